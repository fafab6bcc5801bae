// A scripted HTTP peer without threads: the protocol lookup hands every new http or proxy
// connection one end of a socket pair and keeps the other; between passes of the event loop the
// peer reads complete requests from its ends and answers them through a callback, or the test
// writes bytes itself in pieces. The real HTTP code runs unchanged (the handler below only
// differs from http_protocol_handler in how it gets its socket).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "protocols/auth.h"
#include "protocols/cookies.h"
#include "protocols/http_request.h"
#include "protocols/http_response.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "tests/net/sched_fixture.h"

namespace http_test {

struct peer_end {
	int fd;
	std::string in; // unanswered bytes
};

struct scripted_peer {
	std::vector<peer_end> ends;
	std::vector<std::string> requests;
	// Answers a request (its whole text); "" answers nothing (the test writes itself).
	std::function<std::string(const std::string &request)> answer;
	bool close_after_answer = false;

	// The last end the client got.
	int last_fd() const { return ends.empty() ? -1 : ends.back().fd; }

	static size_t request_length(const std::string &s)
	{
		size_t end = s.find("\r\n\r\n");
		if (end == std::string::npos)
			return 0;
		end += 4;
		size_t cl = s.find("Content-Length: ");
		if (cl != std::string::npos && cl < end)
			end += (size_t)atoi(s.c_str() + cl + 16);
		return s.size() >= end ? end : 0;
	}
	// Reads what the client wrote and answers complete requests.
	void service()
	{
		for (size_t i = 0; i < ends.size(); i++) {
			peer_end &e = ends[i];
			if (e.fd < 0)
				continue;
			char buffer[65536];
			ssize_t r;
			while ((r = read(e.fd, buffer, sizeof buffer)) > 0)
				e.in.append(buffer, (size_t)r);
			while (size_t n = request_length(e.in)) {
				std::string request = e.in.substr(0, n);
				e.in.erase(0, n);
				requests.push_back(request);
				std::string reply = answer ? answer(request) : "";
				if (!reply.empty())
					write_all(e.fd, reply);
				if (close_after_answer) {
					close(e.fd);
					e.fd = -1;
					break;
				}
			}
		}
	}
	// Writes all of s (until an error other than a full socket); when_full runs, if given,
	// whenever the socket is full.
	static void write_all(int fd, const std::string &s,
			      const std::function<void()> &when_full = nullptr)
	{
		size_t done = 0;
		while (done < s.size()) {
			// send with MSG_NOSIGNAL: a client that has gone must not end the test program
			// with SIGPIPE; write for anything that is not a socket.
			ssize_t r = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
			if (r < 0 && errno == ENOTSOCK)
				r = write(fd, s.data() + done, s.size() - done);
			if (r > 0)
				done += (size_t)r;
			else if (r < 0 && errno != EAGAIN)
				return;
			else if (when_full)
				when_full();
		}
	}
	// 1 when the end was closed by the client (EOF), 0 when it is open and silent.
	static int closed_by_client(int fd)
	{
		char c;
		ssize_t r = read(fd, &c, 1);
		return r == 0;
	}
	void close_all()
	{
		for (peer_end &e : ends)
			if (e.fd >= 0)
				close(e.fd);
		ends.clear();
	}
};

inline scripted_peer *peer;

inline void set_nonblocking(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline void pair_handler(connection_record *c)
{
	if (!reuse_keepalive_socket(c, nullptr)) {
		http_write_request(c);
		return;
	}
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)) {
		set_connection_state(c, S_INTERNAL);
		kill_connection(c);
		return;
	}
	set_nonblocking(sv[0]);
	set_nonblocking(sv[1]);
	peer->ends.push_back({sv[1], ""});
	c->socket = sv[0];
	continue_on_open_socket(c, &c->socket, http_write_request);
}

inline protocol_function pair_lookup(const char *url)
{
	if (!strncmp(url, "http://", 7) || !strncmp(url, "proxy://", 8))
		return pair_handler;
	return url_protocol_handler(url);
}

inline void noop(void *) {}

// The scaffolding: the real scheduler and event loop on the Linux platform; a pass never waits
// (an always writable handle), so a test drives the loop pass by pass.
struct http_exchange : ::testing::Test {
	scripted_peer script;
	int wake[2] = {-1, -1};

	void SetUp() override
	{
		error_pause_ms = 0;
		signal(SIGPIPE, SIG_IGN);
		reset_event_loop_for_tests();
		prepare_event_loop();
		reset_scheduler_for_tests();
		set_protocol_lookup_for_tests(pair_lookup);
		peer = &script;
		retries = 1;
		receive_timeout = 120;
		http_proxy[0] = https_proxy[0] = socks_proxy[0] = 0;
		http_bugs_http10 = 0;
		http_bugs_no_accept_charset = 0;
		http_bugs_bug_302_redirect = 1;
		http_referer = 4;
		http_extra_header[0] = 0;
		fake_firefox = 0;
		only_proxies = 0;
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, wake), 0);
		set_handlers(wake[0], nullptr, noop, nullptr);
	}
	void TearDown() override
	{
		kill_all_connections();
		run_deferred_calls();
		script.close_all();
		set_handlers(wake[0], nullptr, nullptr, nullptr);
		close(wake[0]);
		close(wake[1]);
		set_protocol_lookup_for_tests(nullptr);
		peer = nullptr;
		retries = 3;
		free_host_flags();
		free_all_cookies();
		free_all_auth_credentials();
		request_dialogs = nullptr;
		file_cache_shrink(SH_FREE_ALL);
		reset_event_loop_for_tests();
	}
	// One pass of the loop, then the peer's turn.
	void pass()
	{
		run_deferred_calls();
		run_event_loop_pass();
		run_deferred_calls();
		script.service();
	}
	// Writes to the peer's end, letting the client read whenever the socket is full.
	void feed(int fd, const std::string &s)
	{
		scripted_peer::write_all(fd, s, [this] { pass(); });
	}
	void passes(int n)
	{
		for (int i = 0; i < n; i++)
			pass();
	}
};

// A load_status that records every state it is told.
using recorder = sched_test::requester;

inline std::string record_data(const cache_record *r)
{
	std::string s;
	if (!r)
		return s;
	foreach_record(cache_fragment, f, const_cast<cache_record *>(r)->fragments) {
		if ((size_t)f->offset != s.size())
			break;
		s.append(reinterpret_cast<const char *>(fragment_data(f)), (size_t)f->length);
	}
	return s;
}

} // namespace http_test
