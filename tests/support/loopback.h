// Listening sockets and child test runs for the tests that talk to peers on the loopback.
#pragma once

#include <functional>

// A listening TCP socket on the address (127.0.0.1 or ::1; an IPv6 one takes no IPv4) with a
// free port, stored in *port; -1 when it cannot be had.
int loopback_listen(int family, const char *address, int *port, int backlog = 8);

// A free TCP port on 127.0.0.1 (nothing listens there once this returns).
int free_port();

// The body of a test that checks host names with several addresses: the test program runs the
// current test again in a child process, with libnss-wrapper preloaded to take the host names
// from an empty hosts file; there `checks` runs with that file's name, which the child finds in
// the environment variable `marker`. Skips the test where libnss-wrapper is not installed.
void run_with_nss_wrapper(const char *marker, const std::function<void(const char *hosts)> &checks);
