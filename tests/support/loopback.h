// Listening sockets and child test runs for the tests that talk to peers on the loopback.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// A listening TCP socket on the address (127.0.0.1 or ::1; an IPv6 one takes no IPv4) with a
// free port, stored in *port; -1 when it cannot be had.
int loopback_listen(int family, const char *address, int *port, int backlog = 8);

// A peer on 127.0.0.1 with a free port that runs `serve` on every connection it accepts, in its
// own thread: the socket has a receive timeout and is closed after. `accepted` counts the
// connections; `serve` gets the number of each, from 0. The thread ends with the scope; a record
// that holds one as a member declares it last, so that what `serve` uses outlives the thread.
struct loopback_peer {
	int listening_socket = -1;
	int port = 0;
	std::atomic<int> accepted{0};
	std::function<void(int fd, int number)> serve;
	std::atomic<bool> stopping{false};
	std::thread thread;
	explicit loopback_peer(std::function<void(int fd, int number)> serve_,
			       int timeout_seconds = 10, int backlog = 8);
	~loopback_peer();
	loopback_peer(const loopback_peer &) = delete;
	loopback_peer &operator=(const loopback_peer &) = delete;
};

// A free TCP port on 127.0.0.1 (nothing listens there once this returns).
int free_port();

// A port on 127.0.0.1 that refuses every connection for as long as the record lives: it is
// bound but never listened on, so no test running beside this one can take it meanwhile.
struct refusing_port {
	int fd = -1;
	int port = 0;
	refusing_port();
	~refusing_port();
	refusing_port(const refusing_port &) = delete;
	refusing_port &operator=(const refusing_port &) = delete;
};

// The body of a test that checks host names with several addresses: the test program runs the
// current test again in a child process, with libnss-wrapper preloaded to take the host names
// from an empty hosts file; there `checks` runs with that file's name, which the child finds in
// the environment variable `marker`. Skips the test where libnss-wrapper is not installed.
void run_with_nss_wrapper(const char *marker, const std::function<void(const char *hosts)> &checks);
