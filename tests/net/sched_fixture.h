// Shared scaffolding of the scheduler's tests: a fake protocol handler, requesters that record
// what they are told, a server on the loopback, and an event loop whose passes never wait (the
// clock is the fake one).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "net/cache.h"
#include "net/dns.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "pc/pc.h"
#include "protocols/block.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace sched_test {

// What the fake protocol handler does with a connection it is given.
typedef void (*fake_behaviour)(connection_record *c);

struct fake_protocol {
	std::vector<connection_record *> started; // in call order (may hold vanished ones)
	std::vector<uint64_t> serials;
	std::vector<std::string> urls;
	fake_behaviour behaviour = nullptr;
};

inline fake_protocol *fake;

inline void fake_handler(connection_record *c)
{
	fake->started.push_back(c);
	fake->serials.push_back(c->serial);
	fake->urls.push_back(c->url);
	if (fake->behaviour)
		fake->behaviour(c);
	else
		set_connection_state(c, S_CONN);
}

// Fetched schemes get the fake handler; external and unknown ones none.
inline protocol_function fake_lookup(const char *url)
{
	url_parts parts;
	if (split_url(url, &parts))
		return nullptr;
	if (strchr(url, POST_CHAR) && !parts.protocol->allows_post)
		return nullptr;
	for (const char *scheme : {"http", "https", "proxy", "ftp", "finger"})
		if (!strcmp(parts.protocol->scheme, scheme))
			return fake_handler;
	return nullptr;
}

// A requester: a load_status whose end function records every state it is told.
struct requester {
	load_status st{};
	std::vector<int> states;
	void (*on_end)(requester *r) = nullptr;
	void *extra = nullptr;

	static void end(load_status *s, void *data)
	{
		requester *r = static_cast<requester *>(data);
		r->states.push_back(s->state);
		if (r->on_end)
			r->on_end(r);
	}
	requester()
	{
		st.end = end;
		st.end_data = this;
	}
	// A requester that goes away gives up its interest, as a released request does.
	~requester()
	{
		if (st.connection)
			change_connection(&st, nullptr, PRI_CANCEL);
	}
	requester(const requester &) = delete;
	requester &operator=(const requester &) = delete;
	int last() const { return states.empty() ? 1 : states.back(); }
	// Whether the load has ended and the connection is let go.
	bool done() const { return st.state < 0 && !st.connection; }
	// Whether the requester was told the state.
	bool saw(int state) const
	{
		return std::find(states.begin(), states.end(), state) != states.end();
	}
	void load(const char *url, int priority, int cache_mode = NC_RELOAD, int no_compression = 0,
		  int allow_flags = 0, int64_t offset = 0)
	{
		start_url_load(url, nullptr, &st, priority, cache_mode, no_compression, allow_flags,
			       offset);
	}
	void release() { change_connection(&st, nullptr, PRI_CANCEL); }
	// Loads the URL as the main request and runs the event loop until the load has ended: its
	// final state, or 1 when it has not ended after 20 s.
	int load_and_wait(const char *url)
	{
		load(url, PRI_MAIN);
		auto start = std::chrono::steady_clock::now();
		for (;;) {
			run_deferred_calls();
			if (last() < 0 && !st.connection)
				return last();
			if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
				return 1;
			run_event_loop_pass();
		}
	}
};

// Starts a test on the real scheduler and event loop: no pause after error reports, SIGPIPE
// ignored, a fresh loop, scheduler and name lookup, and the protocols that lookup gives.
inline void start_real_scheduler(protocol_function (*lookup)(const char *url))
{
	error_pause_ms = 0;
	signal(SIGPIPE, SIG_IGN);
	reset_event_loop_for_tests();
	prepare_event_loop();
	reset_scheduler_for_tests();
	set_protocol_lookup_for_tests(lookup);
	dns_reset_for_tests();
}

// Ends such a test: every connection killed, the usual protocols back, the host flags, the
// cache and the name lookup emptied, the loop reset.
inline void end_real_scheduler()
{
	kill_all_connections();
	run_deferred_calls();
	set_protocol_lookup_for_tests(nullptr);
	free_host_flags();
	file_cache_shrink(SH_FREE_ALL);
	dns_reset_for_tests();
	reset_event_loop_for_tests();
}

inline std::vector<connection_record *> queued()
{
	std::vector<connection_record *> v;
	foreach_record(connection_record, c, *connection_queue_for_tests())
		v.push_back(c);
	return v;
}

inline connection_record *queued_url(const char *url)
{
	foreach_record(connection_record, c, *connection_queue_for_tests())
		if (!strcmp(c->url, url))
			return c;
	return nullptr;
}

inline int running_count()
{
	int n = 0;
	for (connection_record *c : queued())
		n += c->running;
	return n;
}

// Ends a connection well, as a protocol does when it cannot keep the socket.
inline void finish(connection_record *c)
{
	set_connection_state(c, S_OK);
	kill_connection(c);
}

inline void noop_handler(void *) {}

// A listening socket on 127.0.0.1 with a free port. The test takes the connections with
// accept_all(), or the event loop takes them as they come after accept_in_event_loop().
struct loopback_server {
	int listener = -1;
	int port = 0;
	std::vector<int> accepted;
	bool in_event_loop = false;

	loopback_server()
	{
		listener = loopback_listen(AF_INET, "127.0.0.1", &port, 64);
		EXPECT_GE(listener, 0);
		fcntl(listener, F_SETFL, O_NONBLOCK);
	}
	~loopback_server()
	{
		if (in_event_loop)
			set_handlers(listener, nullptr, nullptr, nullptr);
		close(listener);
		for (int s : accepted)
			if (s >= 0)
				close(s);
	}
	loopback_server(const loopback_server &) = delete;
	loopback_server &operator=(const loopback_server &) = delete;
	// Takes every pending connection; answers how many there are in all.
	size_t accept_all()
	{
		int a;
		while ((a = accept(listener, nullptr, nullptr)) >= 0)
			accepted.push_back(a);
		return accepted.size();
	}
	void accept_in_event_loop()
	{
		in_event_loop = true;
		set_handlers(listener, accept_ready, nullptr, this);
	}
	static void accept_ready(void *data) { static_cast<loopback_server *>(data)->accept_all(); }
	std::string url(const char *path = "/", const char *user = nullptr) const
	{
		return std::string("http://") + (user ? std::string(user) + "@" : "") + "127.0.0.1:" +
		       std::to_string(port) + path;
	}
	// Whether the server side of the n-th connection saw the client close.
	bool peer_closed(size_t n)
	{
		pollfd p = {accepted[n], POLLIN, 0};
		if (poll(&p, 1, 1000) != 1)
			return false;
		char b;
		return read(accepted[n], &b, 1) == 0;
	}
};

struct scheduler : ::testing::Test {
	fake_platform_scope platform;
	fake_protocol protocol;
	int wake[2] = {-1, -1};

	void SetUp() override
	{
		prepare_event_loop();
		fake = &protocol;
		set_protocol_lookup_for_tests(fake_lookup);
		max_connections = 3;
		max_connections_to_host = 2;
		retries = 3;
		receive_timeout = 120;
		unrestartable_receive_timeout = 600;
		memory_cache_size = 4194304;
		http_proxy[0] = https_proxy[0] = ftp_proxy[0] = socks_proxy[0] = 0;
		only_proxies = 0;
		http_bugs_aggressive_cache = 1;
		http_bugs_no_compression = 0;
		smb_allow_hyperlink_to_smb = 0;
		free_blocklist();
		// An always writable handle: a pass of the loop fires the due timers and never waits.
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, wake), 0);
		set_handlers(wake[0], nullptr, noop_handler, nullptr);
	}
	void TearDown() override
	{
		reset_scheduler_for_tests();
		free_host_flags();
		free_blocklist();
		set_handlers(wake[0], nullptr, nullptr, nullptr);
		close(wake[0]);
		close(wake[1]);
		set_protocol_lookup_for_tests(nullptr);
		file_cache_shrink(SH_FREE_ALL);
		fake = nullptr;
	}
	// Lets time pass in steps, one loop pass per step.
	void advance(int64_t ms, int64_t step = 100)
	{
		for (int64_t done = 0; done < ms; done += step) {
			pc_fake_advance_time(step < ms - done ? step : ms - done);
			run_event_loop_pass();
		}
	}
	void pass() { run_event_loop_pass(); }
};

} // namespace sched_test
