// Socket connections through the real scheduler and event loop: scripted peers on 127.0.0.1
// (writes resumed after blocking, the end of data in each of its states, the read limit, SOCKS
// 4a replies), a real SOCKS 4a proxy (OpenSSH's dynamic forwarding), several addresses of one
// name (libnss-wrapper in a child process), and the FTP data sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "tests/net/sched_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace {

// ---- peers ----

std::string read_exactly(int fd, size_t n)
{
	// Keeps reading until n bytes are in, since one read may return less. At end of data or on an
	// error the string comes back shorter than n, and no error is raised.
	std::string s;
	char buffer[65536];
	while (s.size() < n) {
		// The cap leaves bytes past n in the socket, so a script can go on reading from there.
		ssize_t r = read(fd, buffer, std::min(sizeof buffer, n - s.size()));
		if (r <= 0)
			break;
		s.append(buffer, (size_t)r);
	}
	return s;
}

// Reads up to and including the first NUL after `skip` bytes.
std::string read_through_nul(int fd, std::string s, int nuls)
{
	// One byte per read, so nothing after the last NUL is taken: the SOCKS script reads the
	// client's "ping" from the same socket next. The bytes already passed in `s` are not searched
	// for NULs.
	char c;
	while (nuls > 0 && read(fd, &c, 1) == 1) {
		s += c;
		if (!c)
			nuls--;
	}
	return s;
}

// A write may take part of the data, so the rest is offered again from `done`. An error ends it
// without notice; the tests notice through what the client received.
void write_all(int fd, const std::string &s)
{
	size_t done = 0;
	while (done < s.size()) {
		ssize_t r = write(fd, s.data() + done, s.size() - done);
		if (r <= 0)
			return;
		done += (size_t)r;
	}
}

// A peer on 127.0.0.1 that runs a script on every connection it accepts, in its own thread.
using scripted_peer = loopback_peer;

// ---- a protocol that uses the connection layer ----

struct client_script {
	std::string request;       // written once connected
	// Copied into the read buffer by on_written; it decides whether a close by the peer counts as
	// success or as S_CANT_READ.
	int eof = READ_EOF_ACCEPTABLE;
	bool consume = true;       // take the data out of the read buffer
	int small_send_buffer = 0; // make the client's socket buffer small
	int data_socket_family = 0; // open an FTP data socket of this family once connected
	std::string got;
	int connected = 0, written = 0, reads = 0;
	std::vector<int> states_seen;
	std::string pasv_text;
};
// The callbacks are plain functions and can't capture the fixture, so they reach it here. SetUp
// points it at the fixture's `s`; a later `s = client_script()` changes the object in place and
// the pointer stays good.
client_script *script;

// Runs for each batch of data and again at the end of data. It re-arms itself with the same buffer
// until eof is READ_EOF_SEEN, then sets S_OK and drops the connection.
void on_read(connection_record *c, socket_read_buffer *b)
{
	script->reads++;
	if (script->consume) {
		script->got.append(reinterpret_cast<char *>(b->data), (size_t)b->length);
		kill_buffer_data(b, b->length);
		EXPECT_EQ(b->length, 0);
	} else {
		// The buffer still holds everything from earlier calls, so the copy is replaced; appending
		// would double the older bytes.
		script->got.assign(reinterpret_cast<char *>(b->data), (size_t)b->length);
	}
	if (b->eof == READ_EOF_SEEN) {
		set_connection_state(c, S_OK);
		kill_connection(c);
		return;
	}
	start_socket_read(c, c->socket, b, on_read);
}

// The buffer's eof must be set before the read starts, because a peer that closes early is judged
// by it.
void on_written(connection_record *c)
{
	script->written++;
	socket_read_buffer *b = new_socket_read_buffer();
	b->eof = script->eof;
	start_socket_read(c, c->socket, b, on_read);
}

// Continues the chain begun in test_protocol: optional socket settings first, then the request,
// whose completion leads to on_written and from there to on_read.
void on_connected(connection_record *c)
{
	script->connected++;
	EXPECT_EQ(c->attempt, nullptr);
	// Has to come before the write is queued: a request much larger than the socket buffer then
	// can't leave in one go.
	if (script->small_send_buffer) {
		int size = script->small_send_buffer;
		setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
	}
	if (script->data_socket_family == AF_INET6) {
		char text[64];
		// Returns without setting a state or queueing a write, so ending the load is left to the
		// failed call. an_ipv4_control_socket_has_no_ipv6_data_socket expects -EINVAL from it.
		if (get_pasv_socket_ipv6(c, c->socket, &c->socket2, text) < 0)
			return;
		script->pasv_text = text;
	}
	queue_socket_write(c, c->socket, script->request.data(), script->request.size(), on_written);
}

void test_protocol(connection_record *c)
{
	connect_to_host(c, url_port(c->url), &c->socket, on_connected);
}

// The scheme is ignored, so http and https URLs both run test_protocol without TLS and differ just
// in their URL.
protocol_function test_lookup(const char *)
{
	return test_protocol;
}

using sched_test::requester;

// Holds the script and the requester for one test and sets the global options the connection layer
// reads. Tests may change those globals freely after SetUp.
struct connect_test : ::testing::Test {
	client_script s;
	requester r;
	void SetUp() override
	{
		// The threadsafe style runs the death test in a freshly started copy of the program
		// instead of a bare fork, which matters in a program that also runs peer threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		sched_test::start_real_scheduler(test_lookup);
		script = &s;
		// One attempt, so an error reaches the test at once; tests about retrying raise it
		// themselves.
		retries = 1;
		receive_timeout = 5;
		socks_proxy[0] = 0;
		append_text_to_dns_lookups[0] = 0;
		bind_address[0] = 0;
		bind_address_ipv6[0] = 0;
		socket_read_limit = DEFAULT_SOCKET_READ_LIMIT;
	}
	void TearDown() override
	{
		// The scheduler ends first, while the options still have the test's values. The globals
		// outlive the fixture and would otherwise leak into later tests of this process.
		sched_test::end_real_scheduler();
		retries = 3;
		receive_timeout = 120;
		socks_proxy[0] = 0;
		append_text_to_dns_lookups[0] = 0;
		bind_address_ipv6[0] = 0;
		socket_read_limit = DEFAULT_SOCKET_READ_LIMIT;
	}
	// Loads the URL and runs the event loop until the load has ended (or 20 s passed).
	int load(const std::string &url)
	{
		return r.load_and_wait(url.c_str());
	}
	std::string url_of(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
	bool saw(int state) const { return r.saw(state); }
};

TEST_F(connect_test, writes_and_reads_through_the_buffers)
{
	// The pattern repeats every 256 bytes but shifts by one every 4096: byte 0 is 0, byte 4096 is
	// 28672 + 1, which is 1 as a char. A lost, doubled or swapped 4096-byte block therefore shows
	// in the comparison.
	std::string big(1024 * 1024, 0);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + i / 4096);
	std::string server_got;
	scripted_peer peer([&](int fd, int) {
		usleep(200000); // the client's writes block meanwhile
		server_got = read_exactly(fd, big.size());
		std::string answer(300000, 'r');
		// Two writes with a pause between them, so the client has to carry on after a first, short
		// piece of the answer.
		write_all(fd, answer.substr(0, 1000));
		usleep(50000);
		write_all(fd, answer.substr(1000));
	});
	s.request = big;
	s.small_send_buffer = 4096;
	EXPECT_EQ(load(url_of(peer.port)), S_OK);
	EXPECT_EQ(s.connected, 1);
	EXPECT_EQ(s.written, 1) << "the continuation runs once, after the last byte";
	EXPECT_TRUE(server_got == big) << "the request arrived whole and in order";
	EXPECT_EQ(s.got, std::string(300000, 'r'));
	EXPECT_TRUE(saw(S_CONN) || s.connected);
}

// The end of data in each end-of-file state, and a reset.
TEST_F(connect_test, end_of_data)
{
	struct {
		const char *scheme;
		int eof;
		// The peer resets the connection instead of answering.
		bool reset;
		int state;
		// Whether the load must leave HOST_FLAG_NO_COMPRESSION on the host: expected for the early
		// end over http, but not for https or a reset.
		bool no_compression_flag;
	} cases[] = {
		{"http", READ_EOF_ACCEPTABLE, false, S_OK, false},
		{"http", READ_EOF_NOT_YET, false, S_CANT_READ, true},
		{"https", READ_EOF_NOT_YET, false, S_CANT_READ, false},
		{"http", READ_EOF_NOT_YET, true, -ECONNRESET, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.scheme) + " eof " + std::to_string(c.eof));
		free_host_flags();
		scripted_peer peer([&](int fd, int) {
			read_exactly(fd, 4);
			if (c.reset) {
				// Linger on with a time of zero makes the close send a reset instead of an orderly
				// end, which the client sees as ECONNRESET.
				linger l = {1, 0};
				setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
				return;
			}
			write_all(fd, "hello");
		});
		s = client_script();
		s.request = "ping";
		s.eof = c.eof;
		// The requester collects states over several loads; without this, saw() could answer from
		// an earlier one.
		r.states.clear();
		std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(peer.port) + "/";
		EXPECT_EQ(load(url), c.state);
		if (!c.reset) {
			EXPECT_EQ(s.got, "hello");
		}
		EXPECT_EQ(peer.accepted, 1) << "one attempt with retries 1";
		EXPECT_EQ((get_host_flags("127.0.0.1") & HOST_FLAG_NO_COMPRESSION) != 0,
			  c.no_compression_flag);
	}
}

TEST_F(connect_test, early_close_is_tried_again_while_retries_remain)
{
	retries = 3;
	// Takes the request and closes without a byte of answer. With READ_EOF_NOT_YET that is
	// S_CANT_READ, and it becomes final after the third connection.
	scripted_peer peer([&](int fd, int) { read_exactly(fd, 4); });
	s.request = "ping";
	s.eof = READ_EOF_NOT_YET;
	EXPECT_EQ(load(url_of(peer.port)), S_CANT_READ);
	EXPECT_EQ(peer.accepted, 3);
	EXPECT_EQ(s.connected, 3);
}

TEST_F(connect_test, a_peer_that_floods_the_read_buffer_ends_the_connection)
{
	// The peer sends 2 MiB, eight times this limit, and on_read leaves it all in the buffer.
	// S_LARGE_FILE must come before the buffer grows past 262144 bytes.
	socket_read_limit = 256 * 1024;
	scripted_peer peer([&](int fd, int) {
		read_exactly(fd, 4);
		write_all(fd, std::string(2 * 1024 * 1024, 'f'));
	});
	s.request = "ping";
	s.consume = false;
	EXPECT_EQ(load(url_of(peer.port)), S_LARGE_FILE);
	EXPECT_LE(s.got.size(), (size_t)socket_read_limit);
	EXPECT_GT(s.got.size(), 0u);
}

TEST_F(connect_test, refused_and_unknown_hosts)
{
	refusing_port refusing;
	EXPECT_EQ(load(url_of(refusing.port)), -ECONNREFUSED);
	EXPECT_TRUE(saw(S_CONN) || r.states.size() == 1);
	r.states.clear();
	retries = 3;
	// Names under .onion are never asked of the resolver.
	EXPECT_EQ(load("http://nothing.onion:80/"), S_NO_DNS);
	// Covers both loads: neither the refusal nor the missing name may reach on_connected.
	EXPECT_EQ(s.connected, 0);
}

TEST_F(connect_test, bad_socks_settings_end_with_bad_url_syntax)
{
	// Each port is unusable in its own way: zero, empty, above 65535, followed by a letter,
	// negative. The valid target URL shows that the error comes from the setting.
	for (const char *setting : {"proxy:0", "proxy:", "user@proxy:65536", "proxy:12a", "p:-1"}) {
		SCOPED_TRACE(setting);
		strcpy(socks_proxy, setting);
		r.states.clear();
		EXPECT_EQ(load("http://127.0.0.1:9/"), S_BAD_URL);
	}
}

// A scripted SOCKS 4a proxy: checks the request, answers with the given reply (split into
// single bytes when asked) and then acts as the target.
TEST_F(connect_test, socks4a_replies)
{
	struct {
		// Built with an explicit length, since the replies contain NUL bytes that would end a
		// plain C string.
		std::string reply;
		bool split;
		int state;
		// Connections the proxy should see with retries at 2: a 2 means the failure is tried
		// again, a 1 that the first answer is final.
		int attempts;
	} cases[] = {
		{std::string("\0\x5a\0\0\0\0\0\0", 8), false, S_OK, 1},
		{std::string("\0\x5a\0\0\0\0\0\0", 8), true, S_OK, 1},
		{std::string("\0\x5b\0\0\0\0\0\0", 8), false, S_SOCKS_REJECTED, 2},
		{std::string("\0\x5c\0\0\0\0\0\0", 8), true, S_SOCKS_NO_IDENTD, 1},
		{std::string("\0\x5d\0\0\0\0\0\0", 8), false, S_SOCKS_BAD_USERID, 1},
		{std::string("\0\x63\0\0\0\0\0\0", 8), false, S_SOCKS_UNKNOWN_ERROR, 2},
		{std::string("\x04\x5a\0\0\0\0\0\0", 8), false, S_BAD_SOCKS_VERSION, 1},
		{std::string("\0\x5a\0", 3), false, S_CANT_READ, 2}, // the proxy closes mid-reply
	};
	retries = 2;
	for (auto &c : cases) {
		SCOPED_TRACE("reply code " + std::to_string((unsigned char)c.reply[1]) +
			     (c.split ? " split" : ""));
		std::string request;
		scripted_peer proxy([&](int fd, int) {
			// The first eight bytes are read by count because the address among them contains NULs
			// itself. Two NUL-ended strings follow, the user and the host name.
			request = read_through_nul(fd, read_exactly(fd, 8), 2);
			for (char byte : c.reply) {
				// Every byte is its own write in both modes; the 20 ms pause in split mode makes
				// the client meet an incomplete reply and wait for more.
				write_all(fd, std::string(1, byte));
				if (c.split)
					usleep(20000);
				else
					continue;
			}
			// After any other reply the script returns at once, and the client must already have
			// its verdict from the reply bytes.
			if (c.state == S_OK) {
				std::string ping = read_exactly(fd, 4);
				write_all(fd, "pong:" + ping);
			}
		});
		snprintf(socks_proxy, sizeof socks_proxy, "someone@127.0.0.1:%d", proxy.port);
		// The suffix goes onto the name sent to the proxy: target.test is requested as
		// target.test.exit.
		strcpy(append_text_to_dns_lookups, ".exit");
		s = client_script();
		s.request = "ping";
		r.states.clear();
		EXPECT_EQ(load("http://target.test:4660/"), c.state);
		EXPECT_EQ(proxy.accepted, c.attempts);
		EXPECT_TRUE(saw(S_SOCKS_NEG));
		std::string expected("\x04\x01\x12\x34\0\0\0\x01someone\0target.test.exit\0", 33);
		EXPECT_EQ(request, expected);
		if (c.state == S_OK) {
			EXPECT_EQ(s.got, "pong:ping");
		}
	}
}

TEST_F(connect_test, data_sockets_for_ftp)
{
	// IPv4: the control socket's local address and a free port.
	int port;
	int listener = loopback_listen(AF_INET, "127.0.0.1", &port);
	int control = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons((uint16_t)port);
	inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
	// Needs no accept: the kernel completes the connection from the listen queue. Connecting also
	// gives the control socket the local address that the data socket takes over.
	ASSERT_EQ(connect(control, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
	connection_record dummy{};
	int data = -1;
	unsigned char address[6];
	ASSERT_EQ(listen_data_socket_ipv4(&dummy, control, &data, address), 0);
	EXPECT_EQ(socket_is_ipv6(data), 0);
	EXPECT_EQ(memcmp(address, "\x7f\0\0\x01", 4), 0);
	// The port comes high byte first: bytes 156 and 64 mean 156 * 256 + 64 = 40000.
	int data_port = address[4] << 8 | address[5];
	sockaddr_in back{};
	socklen_t length = sizeof back;
	// Asks the kernel which port was really bound, so the reported one isn't checked against
	// itself.
	getsockname(data, reinterpret_cast<sockaddr *>(&back), &length);
	EXPECT_EQ(ntohs(back.sin_port), data_port);
	EXPECT_NE(data_port, 0);
	close_connection_socket(&data);
	EXPECT_EQ(data, -1);
	close_connection_socket(&data); // nothing for -1
	close(control);
	close(listener);

	// IPv6: the EPRT argument.
	int listener6 = loopback_listen(AF_INET6, "::1", &port);
	if (listener6 < 0)
		GTEST_SKIP() << "no IPv6 loopback here";
	int control6 = socket(AF_INET6, SOCK_STREAM, 0);
	sockaddr_in6 to6{};
	to6.sin6_family = AF_INET6;
	to6.sin6_port = htons((uint16_t)port);
	inet_pton(AF_INET6, "::1", &to6.sin6_addr);
	ASSERT_EQ(connect(control6, reinterpret_cast<sockaddr *>(&to6), sizeof to6), 0);
	char text[64];
	// Returns the length of the text. With a five-digit port that is 3 + 39 + 1 + 5 + 1 = 49
	// characters, within the 64 given.
	int n = get_pasv_socket_ipv6(&dummy, control6, &data, text);
	EXPECT_EQ(socket_is_ipv6(data), 1);
	sockaddr_in6 back6{};
	length = sizeof back6;
	getsockname(data, reinterpret_cast<sockaddr *>(&back6), &length);
	// The address is written as eight full groups of four digits, not in the short form ::1.
	std::string expected = "|2|0000:0000:0000:0000:0000:0000:0000:0001|" +
			       std::to_string(ntohs(back6.sin6_port)) + "|";
	EXPECT_EQ(std::string(text), expected);
	EXPECT_EQ(n, (int)expected.size());
	close_connection_socket(&data);
	close(control6);
	close(listener6);
}

TEST_F(connect_test, an_ipv4_control_socket_has_no_ipv6_data_socket)
{
	scripted_peer peer([&](int fd, int) { read_exactly(fd, 4); });
	// Makes on_connected ask for an IPv6 data socket although the control connection runs over
	// IPv4.
	s.data_socket_family = AF_INET6;
	EXPECT_EQ(load(url_of(peer.port)), -EINVAL);
}

TEST_F(connect_test, open_bound_socket_checks_the_local_address)
{
	// An empty or null address means no particular local address. One of the other family, or an
	// incomplete one such as 127.0.0, must give EINVAL instead of a socket bound elsewhere.
	struct {
		int family;
		const char *address;
		int error; // 0: a socket
	} cases[] = {
		{AF_INET, "", 0},	   {AF_INET, nullptr, 0},	 {AF_INET, "127.0.0.1", 0},
		{AF_INET, "::1", EINVAL}, {AF_INET, "127.0.0", EINVAL}, {AF_INET6, "::1", 0},
		{AF_INET6, "127.0.0.1", EINVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.address ? c.address : "(none)");
		// Cleared so that a value left by the previous case can't pass for this one's error.
		errno = 0;
		int h = open_bound_socket(c.family, c.address);
		if (c.error) {
			EXPECT_EQ(h, -1);
			EXPECT_EQ(errno, c.error);
		} else if (c.family == AF_INET6 && h < 0 && errno == EADDRNOTAVAIL) {
			continue; // no IPv6 loopback here
		} else {
			EXPECT_GE(h, 0);
			if (h >= 0)
				close(h);
		}
	}
}

TEST_F(connect_test, kill_buffer_data_bounds)
{
	socket_read_buffer *b = new_socket_read_buffer();
	// A bare record that owns the buffer, because free_connection_buffer releases it through its
	// connection.
	connection_record c{};
	c.buffer = b;
	b->data = static_cast<unsigned char *>(checked_malloc(16, 0));
	b->capacity = 16;
	memcpy(b->data, "abcdef", 6);
	b->length = 6;
	// Removing 2 of 6 bytes moves the remaining four to the front of the buffer.
	kill_buffer_data(b, 2);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), (size_t)b->length), "cdef");
	// Four bytes are left, so 5 is one too many. The death happens in a child process; the buffer
	// here still holds its four bytes for the next calls.
	EXPECT_DEATH(kill_buffer_data(b, 5), "called kill_buffer_data with bad value");
	EXPECT_DEATH(kill_buffer_data(b, -1), "called kill_buffer_data with bad value");
	kill_buffer_data(b, 4);
	EXPECT_EQ(b->length, 0);
	free_connection_buffer(&c);
	EXPECT_EQ(c.buffer, nullptr);
}

// ---- a real SOCKS 4a proxy: OpenSSH's dynamic forwarding ----

struct ssh_socks_proxy {
	// The constructor doesn't throw or fail the test for a missing tool; it stores the reason here
	// and returns, and the test skips itself when this isn't empty.
	std::string why_not; // set when it cannot run here
	temp_dir dir;
	// Stay at -1 when the constructor returns early; the destructor passes them to stop_background
	// all the same.
	pid_t sshd = -1, ssh = -1;
	int socks_port = 0;

	// Tries to connect every 50 ms, so 5000 ms allows up to 100 tries. A successful probe is
	// closed at once and shows just that something listens there.
	static bool wait_for_port(int port, int ms)
	{
		for (int waited = 0; waited < ms; waited += 50) {
			int s = socket(AF_INET, SOCK_STREAM, 0);
			sockaddr_in to{};
			to.sin_family = AF_INET;
			to.sin_port = htons((uint16_t)port);
			inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
			bool up = !connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
			close(s);
			if (up)
				return true;
			usleep(50000);
		}
		return false;
	}
	ssh_socks_proxy()
	{
		if (access("/usr/sbin/sshd", X_OK) || access("/usr/bin/ssh", X_OK)) {
			why_not = "openssh-server and openssh-client are not installed";
			return;
		}
		const passwd *me = getpwuid(getuid());
		if (!me) {
			why_not = "the current user has no passwd entry";
			return;
		}
		// sshd started as root wants its privilege-separation directory.
		if (!getuid())
			mkdir("/run/sshd", 0755);
		std::string host_key = dir.file("host_key"), user_key = dir.file("user_key");
		auto r1 = run_command("ssh-keygen -q -t ed25519 -N '' -f " + host_key);
		auto r2 = run_command("ssh-keygen -q -t ed25519 -N '' -f " + user_key);
		if (r1.status || r2.status) {
			why_not = "ssh-keygen failed: " + r1.err + r2.err;
			return;
		}
		// The new user key is the one key this sshd accepts, so the login needs nothing from the
		// user's own SSH setup.
		write_file(dir.file("authorized_keys"), read_file(user_key + ".pub"));
		int sshd_port = free_port();
		// StrictModes is off because sshd would otherwise check the ownership and modes of the key
		// file and the directories above it, which a temporary directory need not meet.
		write_file(dir.file("sshd_config"),
			   "Port " + std::to_string(sshd_port) +
				   "\nListenAddress 127.0.0.1\nHostKey " + host_key +
				   "\nAuthorizedKeysFile " + dir.file("authorized_keys") +
				   "\nPidFile " + dir.file("sshd.pid") +
				   "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
				   "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
				   "AllowTcpForwarding yes\nPermitTTY no\nLogLevel ERROR\n");
		// -D keeps sshd in the foreground, so the pid stored here is the server itself and can be
		// stopped later.
		sshd = start_background({"/usr/sbin/sshd", "-D", "-e", "-f", dir.file("sshd_config")},
			     dir.file("log"));
		// ssh makes its connection as soon as it starts, so sshd must be listening before it is
		// launched.
		if (!wait_for_port(sshd_port, 5000)) {
			why_not = "sshd did not start: " + read_file(dir.file("log"));
			return;
		}
		socks_port = free_port();
		// BatchMode keeps ssh from waiting for a prompt, ExitOnForwardFailure ends it if the SOCKS
		// port can't be opened, and the /dev/null files keep the user's own configuration and
		// known hosts out of it.
		ssh = start_background({"/usr/bin/ssh", "-F", "/dev/null", "-N", "-D",
			     "127.0.0.1:" + std::to_string(socks_port), "-p", std::to_string(sshd_port),
			     "-i", user_key, "-o", "StrictHostKeyChecking=no", "-o",
			     "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o",
			     "ExitOnForwardFailure=yes", "-o", "LogLevel=ERROR",
			     std::string(me->pw_name) + "@127.0.0.1"},
			    dir.file("log"));
		if (!wait_for_port(socks_port, 10000))
			why_not = "ssh -D did not open its SOCKS port: " + read_file(dir.file("log"));
	}
	// The client goes before its server. `dir` is destroyed after this body, so both programs are
	// stopped while their files still exist.
	~ssh_socks_proxy()
	{
		stop_background(ssh);
		stop_background(sshd);
	}
};

// OpenSSH's client can miss a SIGTERM that lands just before its poll() and sleep out the
// poll's 300 s; stopping the proxy must not wait for that. This shell misses the first one
// the same way (its trap only puts the default action back) and ends by itself after 10 s.
TEST(stop_background, a_program_that_misses_the_first_sigterm_is_stopped_at_once)
{
	temp_dir dir;
	// The shell creates this file after setting its trap, so once it exists the first SIGTERM is
	// sure to meet the trap.
	std::string ready = dir.file("ready");
	pid_t pid = start_background({"/bin/sh", "-c",
				      "trap 'trap - TERM' TERM; : >'" + ready +
					      "'; i=0; while [ $i -lt 200 ]; do sleep 0.05; "
					      "i=$((i+1)); done"},
				     dir.file("log"));
	ASSERT_GT(pid, 0);
	// Waits at most 500 * 10 ms = 5 s for the shell to get that far.
	for (int i = 0; i < 500 && access(ready.c_str(), F_OK); i++)
		usleep(10000);
	auto start = std::chrono::steady_clock::now();
	stop_background(pid);
	// Half of the loop's 200 * 0.05 s = 10 s, so a shell that merely ran to its end would fail
	// here.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	// Signal 0 tests for existence. A dead child that nobody has waited for still exists, so -1
	// shows it was reaped too.
	EXPECT_EQ(kill(pid, 0), -1) << "the program was waited for";
}

TEST_F(connect_test, through_openssh_as_a_socks4a_proxy)
{
	ssh_socks_proxy proxy;
	if (!proxy.why_not.empty())
		GTEST_SKIP() << proxy.why_not;
	scripted_peer target([&](int fd, int) {
		std::string ping = read_exactly(fd, 4);
		write_all(fd, "pong:" + ping);
	});
	snprintf(socks_proxy, sizeof socks_proxy, "orvik@127.0.0.1:%d", proxy.socks_port);
	s.request = "ping";
	EXPECT_EQ(load(url_of(target.port)), S_OK);
	EXPECT_EQ(s.got, "pong:ping");
	EXPECT_TRUE(saw(S_SOCKS_NEG));
	EXPECT_EQ(target.accepted, 1);

	// A target that refuses: the proxy gives up on the tunnel.
	s = client_script();
	s.request = "ping";
	r.states.clear();
	refusing_port refusing;
	// Any negative state will do, as the test doesn't fix how the proxy reports the refusal. What
	// counts is that on_connected isn't reached.
	EXPECT_LT(load(url_of(refusing.port)), 0);
	EXPECT_EQ(s.connected, 0);
}

// ---- several addresses of one name, through libnss-wrapper in a child process ----

std::string cached_order(const char *name)
{
	// Gives the cached addresses in their stored order, separated by spaces, so a test can compare
	// the order as one string.
	dns_cache_entry *e;
	if (dns_cache_lookup(name, &e))
		return "(not cached)";
	std::string text;
	for (int i = 0; i < e->addresses.count; i++) {
		int length;
		// The text belongs to this loop and is freed with mem_free once copied into the
		// std::string.
		char *t = str_new(&length);
		add_address_text(&t, &length, &e->addresses.addresses[i]);
		text += (i ? " " : "") + std::string(t);
		mem_free(t);
	}
	return text;
}

void run_wrapped_connections(connect_test *t, const char *hosts)
{
	dns_force_ipv6_available(1);
	// The server listens on ::1 only; 127.0.0.1 and the mapped form of it refuse.
	int port;
	int listener = loopback_listen(AF_INET6, "::1", &port);
	ASSERT_GE(listener, 0) << "no IPv6 loopback";
	// Atomic because the server thread writes it while the test thread reads it.
	std::atomic<int> accepted{0};
	std::thread server([&] {
		int fd = accept(listener, nullptr, nullptr);
		if (fd < 0)
			return;
		accepted++;
		std::string ping = read_exactly(fd, 4);
		write_all(fd, "pong:" + ping);
		close(fd);
	});
	// ::1, the one address that answers, stands last for multi.test, so the load has refusing
	// addresses to get past. For refusing.test it stands first, where its bind error differs from
	// the later refusals.
	write_file(hosts, "127.0.0.1 multi.test\n::ffff:127.0.0.1 multi.test\n::1 multi.test\n"
			  "::1 refusing.test\n::ffff:127.0.0.1 refusing.test\n127.0.0.1 refusing.test\n");
	std::string url = "http://multi.test:" + std::to_string(port) + "/";
	t->s.request = "ping";
	EXPECT_EQ(t->load(url), S_OK);
	EXPECT_EQ(t->s.got, "pong:ping");
	EXPECT_EQ(accepted, 1);
	// States 2, 3, 3 when the refusals take their time; a refusal may also come at once.
	EXPECT_TRUE(t->saw(S_CONN) || t->saw(S_CONN_ANOTHER) || t->r.states.size() == 1);
	// ::1 is now in front although the file lists it last; the other two keep their order.
	EXPECT_EQ(cached_order("multi.test"), "::1 127.0.0.1 ::ffff:127.0.0.1");
	// Wakes the server thread if it is still in accept because no connection came; otherwise join
	// would hang. The descriptor is closed after the join, when the thread no longer uses it.
	shutdown(listener, SHUT_RDWR);
	server.join();
	close(listener);

	// Every address fails: the first one's error counts, not the last one's. IPv6 sockets
	// cannot be bound to an address this host lacks; 127.0.0.1 refuses.
	strcpy(bind_address_ipv6, "2001:db8::5");
	t->s = client_script();
	t->r.states.clear();
	refusing_port refusing;
	url = "http://refusing.test:" + std::to_string(refusing.port) + "/";
	EXPECT_EQ(t->load(url), -EADDRNOTAVAIL);
	EXPECT_EQ(t->s.connected, 0);
}

TEST_F(connect_test, several_addresses_through_nss_wrapper)
{
	// The wrapper runs the function with the path of a hosts file, which run_wrapped_connections
	// fills before its first lookup.
	run_with_nss_wrapper("ORVIK_TEST_CONNECT_HOSTS",
			     [this](const char *hosts) { run_wrapped_connections(this, hosts); });
}

} // namespace
