/*
 * Gives network tests local endpoints: listening sockets, a port that refuses connections, a peer
 * thread that serves connections in turn, and a rerun of a test under a substitute hosts file.
 * Ports are picked by the kernel and read back after binding, so tests need no fixed numbers. The
 * endpoint objects own their sockets and release them on destruction. The hosts rerun starts the
 * test binary again as a child, and an environment variable tells the two processes apart.
 */
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

// Answers the listening socket, which the caller must close, or -1 when bind or listen fails;
// *port is then left unset.
int loopback_listen(int family, const char *address, int *port, int backlog)
{
	int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int one = 1;
	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	// Zeroed, so the port stays 0 and bind picks a free one.
	sockaddr_storage ss{};
	socklen_t length;
	if (family == AF_INET) {
		sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&ss);
		sin->sin_family = AF_INET;
		inet_pton(AF_INET, address, &sin->sin_addr);
		length = sizeof *sin;
	} else {
		// Keeps the socket to IPv6, so that the same port number on IPv4 remains separate.
		setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
		sockaddr_in6 *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
		sin6->sin6_family = AF_INET6;
		inet_pton(AF_INET6, address, &sin6->sin6_addr);
		length = sizeof *sin6;
	}
	if (bind(s, reinterpret_cast<sockaddr *>(&ss), length) || listen(s, backlog)) {
		close(s);
		return -1;
	}
	// getsockname reads this as the size of the buffer and overwrites it with the size of the
	// address.
	length = sizeof ss;
	getsockname(s, reinterpret_cast<sockaddr *>(&ss), &length);
	*port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
					: reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
	return s;
}

// The socket is closed again before returning, so nothing reserves the port for the caller.
int free_port()
{
	int port;
	int s = loopback_listen(AF_INET, "127.0.0.1", &port);
	close(s);
	return port;
}

// Binds but never listens, so connections to the port are refused. Keeping the socket open stops
// others from taking the port while the object lives.
refusing_port::refusing_port()
{
	fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t n = sizeof a;
	if (fd >= 0 && !bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) &&
	    !getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n))
		port = ntohs(a.sin_port);
}

refusing_port::~refusing_port()
{
	if (fd >= 0)
		close(fd);
}

loopback_peer::loopback_peer(std::function<void(int fd, int number)> serve_, int timeout_seconds,
			     int backlog)
	: serve(std::move(serve_))
{
	// Opened before the thread starts, so the port is known and connections can queue as soon as
	// the constructor returns.
	listening_socket = loopback_listen(AF_INET, "127.0.0.1", &port, backlog);
	thread = std::thread([this, timeout_seconds] {
		for (;;) {
			int fd = accept(listening_socket, nullptr, nullptr);
			if (fd < 0 || stopping)
				break;
			// Bounds each receive in serve, so a silent client cannot hold the thread forever. A
			// value of 0 would mean no limit.
			timeval tv = {timeout_seconds, 0};
			setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
			// Connections are served one at a time and numbered from 0. The loop closes fd
			// afterwards, so serve must not close it.
			serve(fd, accepted++);
			close(fd);
		}
	});
}

loopback_peer::~loopback_peer()
{
	// The order matters: the flag is set before shutdown wakes the blocked accept, and the socket
	// is closed only after the join, so the thread never uses a handle number that has been
	// reused.
	stopping = true;
	shutdown(listening_socket, SHUT_RDWR);
	thread.join();
	close(listening_socket);
}

static const char *nss_wrapper_library()
{
	static const char *paths[] = {"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
				      "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so",
				      "/usr/lib/libnss_wrapper.so"};
	for (const char *p : paths)
		if (!access(p, R_OK))
			return p;
	return nullptr;
}

// Runs the current test in a child with the wrapper; answers its exit status, -1 when it did
// not exit.
static int run_wrapped_child(const char *library, const std::string &hosts, const char *marker)
{
	const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
	std::string filter =
		std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
	// The preloaded library comes ahead of the sanitizer's runtime, which would otherwise refuse
	// to start. The option is appended so that existing ones are kept.
	std::string asan = "verify_asan_link_order=0";
	if (const char *old = getenv("ASAN_OPTIONS"))
		asan = std::string(old) + ":" + asan;
	pid_t child = fork();
	if (child < 0)
		return -1;
	if (!child) {
		setenv("NSS_WRAPPER_HOSTS", hosts.c_str(), 1);
		// With the marker set, run_with_nss_wrapper in the child runs the checks instead of
		// starting another child.
		setenv(marker, hosts.c_str(), 1);
		setenv("LD_PRELOAD", library, 1);
		// The sanitizers refuse libraries opened with RTLD_DEEPBIND.
		setenv("NSS_WRAPPER_DISABLE_DEEPBIND", "1", 1);
		setenv("ASAN_OPTIONS", asan.c_str(), 1);
		execl("/proc/self/exe", program_invocation_name, filter.c_str(), (char *)nullptr);
		// Reached only when execl fails. _exit skips the exit handlers and buffers copied from the
		// parent, and 99 makes the caller's comparison with 0 fail.
		_exit(99);
	}
	int status = 0;
	if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// Runs twice: the parent finds no marker and starts the child, and the child finds it and runs the
// checks on the hosts path it holds.
void run_with_nss_wrapper(const char *marker, const std::function<void(const char *hosts)> &checks)
{
	if (const char *hosts = getenv(marker)) {
		checks(hosts);
		return;
	}
	const char *library = nss_wrapper_library();
	if (!library)
		GTEST_SKIP() << "libnss-wrapper is not installed";
	// Must outlive the child, which uses the hosts file inside. run_wrapped_child waits for it, so
	// the directory is still there.
	temp_dir dir;
	std::string hosts = dir.file("hosts");
	write_file(hosts, "");
	EXPECT_EQ(run_wrapped_child(library, hosts, marker), 0)
		<< "the checks in the wrapped child failed (see above)";
}
