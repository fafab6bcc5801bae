// Listening sockets and child test runs for the tests that talk to peers on the loopback.
#pragma once

#include <string>

// A listening TCP socket on the address (127.0.0.1 or ::1; an IPv6 one takes no IPv4) with a
// free port, stored in *port; -1 when it cannot be had.
int loopback_listen(int family, const char *address, int *port, int backlog = 8);

// A free TCP port on 127.0.0.1 (nothing listens there once this returns).
int free_port();

// The libnss-wrapper library of this machine, or none.
const char *nss_wrapper_library();

// Runs the current test again in a child process of the test program, with libnss-wrapper
// preloaded to take its host names from the hosts file. The child finds the hosts file's name in
// the environment variable `marker` (set only there) and runs its checks instead of starting
// another child. Answers the child's exit status, -1 when it did not exit.
int run_test_with_nss_wrapper(const char *library, const std::string &hosts, const char *marker);
