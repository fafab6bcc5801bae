// libFuzzer target for a hostile HTTP server: the input is what the server sends, fed in pieces
// of arbitrary sizes to a real connection of the scheduler (the request is written to one end of
// a socket pair, the answer comes from the other), through the head reader, the head's effects on
// the cache record and the connection (redirects, ranges, cookies, expiry, workarounds) and the
// body decoder, until the connection ends.
//
// The first input byte seeds the sizes of the pieces and picks the form of the request (plain,
// through an HTTP proxy, resuming an object of which the cache holds a beginning); the rest is the
// answer. The server closes its end after the last piece.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/sched.h"
#include "net/states.h"
#include "protocols/auth.h"
#include "protocols/cookies.h"
#include "protocols/http_request.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"

namespace {

int server_end = -1;

void pair_handler(connection_record *c)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv)) {
		set_connection_state(c, S_INTERNAL);
		kill_connection(c);
		return;
	}
	if (server_end >= 0)
		close(server_end);
	server_end = sv[1];
	c->socket = sv[0];
	continue_on_open_socket(c, &c->socket, http_write_request);
}

protocol_function pair_lookup(const char *url)
{
	if (!strncmp(url, "http://", 7) || !strncmp(url, "proxy://", 8))
		return pair_handler;
	return url_protocol_handler(url);
}

void nothing(void *) {}

struct ending {
	load_status status;
	bool done = false;
};

void status_changed(load_status *s, void *data)
{
	if (s->state < 0)
		static_cast<ending *>(data)->done = true;
}

// Reads and drops what the client wrote.
void drain(int fd)
{
	char buffer[4096];
	while (read(fd, buffer, sizeof buffer) > 0) {
	}
}

int wake[2] = {-1, -1};

void pass()
{
	run_deferred_calls();
	run_event_loop_pass();
	run_deferred_calls();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started;
	if (!started) {
		error_pause_ms = 0;
		signal(SIGPIPE, SIG_IGN);
		started = true;
	}
	if (!size)
		return 0;
	uint32_t x = data[0];
	int form = data[0] % 3;
	data++;
	size--;

	reset_event_loop_for_tests();
	prepare_event_loop();
	set_protocol_lookup_for_tests(pair_lookup);
	retries = 1;
	http_proxy[0] = 0;
	if (form == 1)
		strcpy(http_proxy, "proxy.test:3128");
	// A handle that is always ready, so that a pass never waits.
	if (wake[0] < 0)
		socketpair(AF_UNIX, SOCK_STREAM, 0, wake);
	set_handlers(wake[0], nullptr, nothing, nullptr);

	const char *url = "http://u:p@h.test/dir/page.html";
	int mode = NC_RELOAD;
	if (form == 2) {
		cache_record *r;
		if (!cache_create_entry(url, &r)) {
			(void)cache_add_data(r, 0, "0123456789", 10);
			r->refcount--;
		}
		mode = NC_CACHE;
	}
	ending e;
	memset(&e.status, 0, sizeof e.status);
	e.status.end = status_changed;
	e.status.end_data = &e;
	start_url_load(url, nullptr, &e.status, PRI_MAIN, mode, 0, 0, 0);

	size_t sent = 0;
	for (int turn = 0; turn < 5000 && !e.done; turn++) {
		pass();
		if (server_end < 0)
			continue;
		drain(server_end);
		if (sent < size) {
			x = x * 1103515245 + 12345;
			size_t piece = 1 + (x >> 16) % 512;
			if (piece > size - sent)
				piece = size - sent;
			ssize_t w = write(server_end, data + sent, piece);
			if (w > 0)
				sent += (size_t)w;
		} else {
			close(server_end);
			server_end = -1;
		}
	}
	if (!e.done)
		change_connection(&e.status, nullptr, PRI_CANCEL);
	kill_all_connections();
	run_deferred_calls();
	if (server_end >= 0) {
		close(server_end);
		server_end = -1;
	}
	set_handlers(wake[0], nullptr, nullptr, nullptr);
	file_cache_shrink(SH_FREE_ALL);
	free_all_cookies();
	free_host_flags();
	reset_event_loop_for_tests();
	set_protocol_lookup_for_tests(nullptr);
	return 0;
}
