// The TLS layer through the connection layer and the event loop, against real peers on
// 127.0.0.1: `openssl s_server` (certificate checks, SNI, client certificates, an old server
// behind a relay that refuses modern client hellos), a TLS peer of the test's own (closes
// without close_notify, data left inside the library) and nginx (keep-alive over TLS, a gzip
// body sent chunked). The test CA and certificates are made with the openssl command at test
// time; OPENSSL_CONF, RANDFILE and HOME point into the test's temporary folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/https.h"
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

// ---- files: the CA, the certificates, the library configuration ----

const char *make_certificates = R"(set -e
leaf() {
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" \
    -out "$1.csr" -subj "$2" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -out "$1.crt" \
    -days 2 -extfile "$1.ext" 2>/dev/null
}
self() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" \
    -out "$1.crt" -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
  -out ca.crt -days 2 -subj "/CN=Orvik Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
leaf good /CN=localhost "subjectAltName=DNS:localhost,DNS:*.tls.test,IP:127.0.0.1,IP:::1"
leaf wrongname /CN=127.0.0.1 "subjectAltName=DNS:other.example"
leaf cn_only /CN=127.0.0.1 "subjectAltName=email:someone@example.com"
leaf dns_ip /CN=127.0.0.1 "subjectAltName=DNS:127.0.0.1"
leaf client /CN=client ""
openssl ec -in client.key -aes128 -passout pass:secret -out client_locked.key 2>/dev/null
self self
self self2
)";

// A library configuration that allows TLS 1.0 and 1.1 (the old server of the downgrade test).
const char *old_protocols_config = R"(openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_section
[ssl_section]
system_default = system_default_section
[system_default_section]
MinProtocol = TLSv1
CipherString = DEFAULT:@SECLEVEL=0
)";

struct tls_files {
	temp_dir dir;
	bool ok = false;
	tls_files()
	{
		setenv("HOME", dir.path.c_str(), 1);
		setenv("RANDFILE", dir.file(".rnd").c_str(), 1);
		write_file(dir.file("openssl.cnf"), old_protocols_config);
		// Before the library reads its configuration in this process.
		setenv("OPENSSL_CONF", dir.file("openssl.cnf").c_str(), 1);
		setenv("SSL_CERT_FILE", dir.file("ca.crt").c_str(), 1);
		unsetenv("SSL_CERT_DIR");
		command_result r = run_command("cd '" + dir.path + "' && " + make_certificates);
		EXPECT_EQ(r.status, 0) << r.err;
		ok = r.status == 0;
		mkdir(dir.file("www").c_str(), 0755);
		chmod(dir.path.c_str(), 0755);
	}
	std::string file(const std::string &name) const { return dir.file(name); }
};

tls_files &files()
{
	static tls_files f;
	return f;
}

// ---- peers ----

int connect_to(int port)
{
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in sin{};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sin.sin_port = htons((uint16_t)port);
	if (connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin)) {
		close(s);
		return -1;
	}
	return s;
}

// Waits up to 20 s (a loaded machine starts servers slowly) for the port to take connections;
// gives up at once when the server process `*pid` (if given) has ended, and forgets it.
bool wait_for_port(int port, pid_t *pid = nullptr)
{
	for (int i = 0; i < 1000; i++) {
		int s = connect_to(port);
		if (s >= 0) {
			close(s);
			return true;
		}
		if (pid && *pid > 0 && waitpid(*pid, nullptr, WNOHANG) == *pid) {
			*pid = -1;
			return false;
		}
		usleep(20000);
	}
	return false;
}

// A server program started by the test and stopped when the scope ends.
struct server_process {
	pid_t pid = -1;
	int port = 0;
	server_process(const std::string &command, int port_, const std::string &folder = "/")
		: port(port_)
	{
		pid = fork();
		if (!pid) {
			std::string line = "cd '" + folder + "' && exec " + command + " >/dev/null 2>&1";
			execl("/bin/sh", "sh", "-c", line.c_str(), (char *)nullptr);
			_exit(127);
		}
		if (port) {
			EXPECT_TRUE(wait_for_port(port, &pid)) << command;
		}
	}
	~server_process()
	{
		stop_background(pid);
	}
};

// `openssl s_server` serving the www folder with the certificate and further options.
struct s_server : server_process {
	s_server(const std::string &certificate, const std::string &options = "", int p = free_port())
		: server_process("openssl s_server -quiet -WWW -accept 127.0.0.1:" + std::to_string(p) +
					 " -cert '" + files().file(certificate + ".crt") + "' -key '" +
					 files().file(certificate + ".key") + "' " + options +
					 " -chainCAfile '" + files().file("ca.crt") + "'",
				 p, files().file("www"))
	{
	}
};

std::string read_some(int fd)
{
	char buffer[65536];
	ssize_t r = read(fd, buffer, sizeof buffer);
	return r > 0 ? std::string(buffer, (size_t)r) : "";
}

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

// Copies between the two sockets, both ways, until one side closes or stays silent for 5 s.
void relay_both_ways(int fd, int up)
{
	for (;;) {
		fd_set set;
		FD_ZERO(&set);
		FD_SET(fd, &set);
		FD_SET(up, &set);
		timeval t = {5, 0};
		if (select((fd > up ? fd : up) + 1, &set, nullptr, nullptr, &t) <= 0)
			break;
		int from = FD_ISSET(fd, &set) ? fd : up, to = from == fd ? up : fd;
		std::string data = read_some(from);
		if (data.empty())
			break;
		write_all(to, data);
	}
}

// What a client hello offered: its version field and whether it carries the fallback
// signalling cipher suite value.
struct hello {
	int version;
	bool fallback;
};

// Reads a client hello from the socket; false when it is none.
bool read_client_hello(int fd, std::string *bytes, hello *h)
{
	std::string &b = *bytes;
	while (b.size() < 5) {
		std::string more = read_some(fd);
		if (more.empty())
			return false;
		b += more;
	}
	size_t length = (unsigned char)b[3] << 8 | (unsigned char)b[4];
	while (b.size() < 5 + length) {
		std::string more = read_some(fd);
		if (more.empty())
			return false;
		b += more;
	}
	const unsigned char *p = reinterpret_cast<const unsigned char *>(b.data()) + 5;
	if (b[0] != 22 || p[0] != 1 || length < 43)
		return false;
	h->version = p[4] << 8 | p[5];
	size_t at = 4 + 2 + 32;
	at += 1 + p[at];
	size_t suites = (size_t)(p[at] << 8 | p[at + 1]);
	h->fallback = false;
	for (size_t i = at + 2; i + 1 < at + 2 + suites && i + 1 < length; i += 2)
		if (p[i] == 0x56 && p[i + 1] == 0x00)
			h->fallback = true;
	return true;
}

// A relay in front of a server that closes every connection whose client hello offers more than
// TLS 1.1 (a version-intolerant old server), or every connection when refuse_all is set. It
// records the hellos it saw.
struct intolerant_relay {
	int target = 0;
	bool refuse_all = false;
	std::vector<hello> seen;
	std::mutex lock;
	loopback_peer listener{[this](int fd, int) { serve(fd); }, 5, 16};
	explicit intolerant_relay(int target_port, bool refuse = false)
		: target(target_port), refuse_all(refuse)
	{
	}
	void serve(int fd)
	{
		timeval tv = {5, 0};
		std::string bytes;
		hello h{};
		if (!read_client_hello(fd, &bytes, &h))
			return;
		{
			std::lock_guard<std::mutex> g(lock);
			seen.push_back(h);
		}
		if (refuse_all || h.version > 0x0302)
			return;
		int up = connect_to(target);
		if (up < 0)
			return;
		setsockopt(up, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
		write_all(up, bytes);
		relay_both_ways(fd, up);
		close(up);
	}
	std::vector<hello> hellos()
	{
		std::lock_guard<std::mutex> g(lock);
		return seen;
	}
};

// A TLS peer of the test's own, with the "good" certificate: every connection it accepts runs
// the script on the finished server side, then it closes the socket (without close_notify
// unless the script sent one).
struct own_tls_peer {
	std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> ctx{good_certificate_context(), SSL_CTX_free};
	std::function<void(SSL *)> script;
	loopback_peer listener{[this](int fd, int) { serve(fd); }, 10, 16};
	explicit own_tls_peer(std::function<void(SSL *)> s) : script(std::move(s)) {}
	static SSL_CTX *good_certificate_context()
	{
		SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
		SSL_CTX_use_certificate_file(ctx, files().file("good.crt").c_str(), SSL_FILETYPE_PEM);
		SSL_CTX_use_PrivateKey_file(ctx, files().file("good.key").c_str(), SSL_FILETYPE_PEM);
		return ctx;
	}
	void serve(int fd)
	{
		SSL *ssl = SSL_new(ctx.get());
		SSL_set_fd(ssl, fd);
		if (SSL_accept(ssl) == 1)
			script(ssl);
		SSL_free(ssl);
		ERR_clear_error();
	}
};

std::string ssl_read_exactly(SSL *ssl, size_t n)
{
	std::string s;
	char buffer[16384];
	while (s.size() < n) {
		int r = SSL_read(ssl, buffer, (int)std::min(sizeof buffer, n - s.size()));
		if (r <= 0)
			break;
		s.append(buffer, (size_t)r);
	}
	return s;
}

// ---- a protocol on the connection layer ----

struct client_script {
	std::string request = "GET /hello.txt HTTP/1.0\r\n\r\n";
	int eof = READ_EOF_ACCEPTABLE;
	// Once this many bytes arrived, write the reply and read on to the end.
	size_t reply_after = 0;
	std::string reply;
	bool replied = false;
	// An HTTP/1.1 response whose end is seen in the data: the socket is parked after it.
	bool keep_alive = false;
	std::string got;
	std::string description;
	int connected = 0;
	int reused = 0;
};
client_script *script;

// The end of an HTTP response: a Content-Length or a chunked body.
bool response_complete(const std::string &s)
{
	size_t end = s.find("\r\n\r\n");
	if (end == std::string::npos)
		return false;
	std::string head = s.substr(0, end);
	std::smatch m;
	if (std::regex_search(head, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase)))
		return s.size() >= end + 4 + std::stoul(m[1]);
	return s.size() >= 5 && s.compare(s.size() - 5, 5, "0\r\n\r\n") == 0;
}

void on_read(connection_record *c, socket_read_buffer *b)
{
	script->got.append(reinterpret_cast<char *>(b->data), (size_t)b->length);
	kill_buffer_data(b, b->length);
	if (script->keep_alive && response_complete(script->got)) {
		set_connection_state(c, S_OK);
		park_keepalive_socket(c, 300000, 0);
		return;
	}
	if (b->eof == READ_EOF_SEEN) {
		set_connection_state(c, S_OK);
		kill_connection(c);
		return;
	}
	if (script->reply_after && !script->replied && script->got.size() >= script->reply_after) {
		script->replied = true;
		queue_socket_write(c, c->socket, script->reply.data(), script->reply.size(),
				   [](connection_record *cc) {
					   socket_read_buffer *nb = new_socket_read_buffer();
					   nb->eof = script->eof;
					   start_socket_read(cc, cc->socket, nb, on_read);
				   });
		return;
	}
	start_socket_read(c, c->socket, b, on_read);
}

void on_written(connection_record *c)
{
	socket_read_buffer *b = new_socket_read_buffer();
	b->eof = script->eof;
	start_socket_read(c, c->socket, b, on_read);
}

void on_connected(connection_record *c)
{
	script->connected++;
	EXPECT_NE(c->tls, nullptr);
	EXPECT_NE(c->tls, TLS_WANTED);
	if (c->tls && c->tls != TLS_WANTED) {
		char *d = tls_describe_connection(c->tls);
		script->description = d;
		mem_free(d);
	}
	queue_socket_write(c, c->socket, script->request.data(), script->request.size(), on_written);
}

// Where the test protocol gets its socket: connect_to_host, or a socket it connects itself
// (as a proxy tunnel stands when TLS starts).
bool own_socket;

// As https_protocol_handler does: TLS wanted, a parked socket reused when there is one.
void test_protocol(connection_record *c)
{
	c->tls = TLS_WANTED;
	if (own_socket) {
		c->socket = connect_to(url_port(c->url));
		ASSERT_GE(c->socket, 0);
		continue_on_open_socket(c, &c->socket, on_connected);
		return;
	}
	if (!reuse_keepalive_socket(c, nullptr)) {
		script->reused++;
		continue_on_open_socket(c, &c->socket, on_connected);
		return;
	}
	connect_to_host(c, url_port(c->url), &c->socket, on_connected);
}

protocol_function test_lookup(const char *)
{
	return test_protocol;
}

using sched_test::requester;

struct https_test : ::testing::Test {
	client_script s;
	requester r;
	void SetUp() override
	{
		ASSERT_TRUE(files().ok);
		sched_test::start_real_scheduler(test_lookup);
		script = &s;
		own_socket = false;
		socks_proxy[0] = 0;
		retries = 1;
		receive_timeout = 10;
		ssl_certificates = 2;
		ssl_client_cert_key[0] = ssl_client_cert_crt[0] = ssl_client_cert_password[0] = 0;
		only_proxies = fake_firefox = 0;
		tls_passphrase_asked = 0;
		write_file(files().file("www/hello.txt"), "Hello over TLS\n");
	}
	void TearDown() override
	{
		sched_test::end_real_scheduler();
		own_socket = false;
		socks_proxy[0] = 0;
		retries = 3;
		receive_timeout = 120;
		ssl_certificates = 1;
		ssl_client_cert_key[0] = ssl_client_cert_crt[0] = ssl_client_cert_password[0] = 0;
		tls_free_context();
	}
	int load(const std::string &url)
	{
		r.states.clear();
		return r.load_and_wait(url.c_str());
	}
	bool saw(int state) const { return r.saw(state); }
	std::string body() const
	{
		size_t end = s.got.find("\r\n\r\n");
		return end == std::string::npos ? "" : s.got.substr(end + 4);
	}
	void again()
	{
		s.got.clear();
		s.description.clear();
	}
};

std::string url(const std::string &host, int port, const std::string &path = "/")
{
	return "https://" + host + ":" + std::to_string(port) + path;
}

// ---- the rules on their own ----

TEST(tls_rules, host_patterns)
{
	struct {
		const char *pattern, *host;
		int result;
	} cases[] = {
		{"*.example.com", "shop.example.com", 0},
		{"*.example.com", "SHOP.EXAMPLE.COM.", 0},
		{"*.example.com", "example.com", -1},
		{"*.example.com", "a.b.example.com", -1},
		{"f*.example.com", "foo.example.com", 0},
		{"f*.example.com", "f.example.com", -1},
		{"*o.example.com", "foo.example.com", 0},
		{"s*p.*.com", "shop.example.com", -1},
		{"shop.*.com", "shop.example.com", -1},
		{"example.com.", "example.com", 0},
		{"example.com", "example.com.", 0},
		{"Example.COM", "example.com", 0},
		{"example.com", "example.org", -1},
		{"example.com", "www.example.com", -1},
		{"*", "localhost", 0},
		{"*", "a.b", -1},
		{"", "", 0},
		{"*.com", ".com", -1},
	};
	for (auto &c : cases)
		EXPECT_EQ(tls_host_matches_pattern(c.pattern, c.host), c.result)
			<< c.pattern << " / " << c.host;
}

TEST(tls_rules, weak_ciphers)
{
	struct {
		int bits;
		const char *name;
		int version;
		int weak;
	} cases[] = {
		{56, "DES-CBC-SHA", TLS1_VERSION, 1},
		{128, "RC4-MD5", TLS1_VERSION, 1},
		{128, "ECDHE-RSA-RC4-SHA", TLS1_2_VERSION, 1},
		{112, "DES-CBC3-SHA", TLS1_2_VERSION, 0},
		{111, "X", TLS1_2_VERSION, 1},
		{256, "AES256-SHA", SSL3_VERSION, 1},
		{256, "AES256-SHA", SSL2_VERSION, 1},
		{128, "TLS_AES_128_GCM_SHA256", TLS1_3_VERSION, 0},
		{128, "RC4", TLS1_2_VERSION, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(tls_cipher_is_weak(c.bits, c.name, c.version), c.weak) << c.name;
}

TEST(tls_rules, pass_phrase_callback)
{
	strcpy(ssl_client_cert_password, "secret");
	tls_passphrase_asked = 0;
	char buffer[8] = "xxxxxxx";
	EXPECT_EQ(tls_supply_passphrase(buffer, 4, 0, nullptr), 4);
	EXPECT_EQ(std::string(buffer, 5), "secrx") << "cut to the buffer, no NUL";
	EXPECT_EQ(tls_passphrase_asked, 1);
	EXPECT_EQ(tls_supply_passphrase(buffer, 8, 0, nullptr), 6);
	ssl_client_cert_password[0] = 0;
	EXPECT_EQ(tls_supply_passphrase(buffer, 8, 0, nullptr), 0);
	EXPECT_TRUE(std::string(tls_version_text()).find("OpenSSL 3") == 0) << tls_version_text();
}

// ---- real peers ----

TEST_F(https_test, trusted_certificate_gives_the_data)
{
	s_server server("good");
	for (const char *host : {"127.0.0.1", "localhost"}) {
		SCOPED_TRACE(host);
		again();
		// The negotiation state is transient: a requester may see only the later states.
		EXPECT_EQ(load(url(host, server.port, "/hello.txt")), S_OK);
		EXPECT_EQ(body(), "Hello over TLS\n");
		EXPECT_TRUE(std::regex_match(s.description,
					     std::regex(R"(\d+-bit TLSv1\.3 TLS_[A-Z0-9_]+)")))
			<< s.description;
	}
}

// A bracketed IPv6 host is compared with the certificate's IP entries without its brackets.
TEST_F(https_test, bracketed_ipv6_host)
{
	int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in6 sin6{};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr = in6addr_loopback;
	socklen_t length = sizeof sin6;
	if (bind(fd, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) ||
	    getsockname(fd, reinterpret_cast<sockaddr *>(&sin6), &length)) {
		close(fd);
		GTEST_SKIP() << "no IPv6 loopback";
	}
	int port = ntohs(sin6.sin6_port);
	close(fd);
	dns_force_ipv6_available(1);
	server_process server("openssl s_server -quiet -WWW -accept '[::1]:" + std::to_string(port) +
				      "' -cert '" + files().file("good.crt") + "' -key '" +
				      files().file("good.key") + "'",
			      0, files().file("www"));
	std::string address = "https://[::1]:" + std::to_string(port) + "/hello.txt";
	int state = 1;
	for (int i = 0; i < 50 && state != S_OK; i++) {
		state = load(address);
		if (state != S_OK)
			usleep(20000); // the server may not listen yet
	}
	EXPECT_EQ(state, S_OK);
	EXPECT_EQ(body(), "Hello over TLS\n");
}

// Certificates against the host 127.0.0.1 under the three settings: 0 checks nothing, 1 and 2
// end an invalid one with "Invalid certificate" (no host flag waives it here).
TEST_F(https_test, certificate_checks)
{
	struct {
		const char *certificate;
		bool valid;
	} cases[] = {
		{"good", true},	      // IP entry 127.0.0.1
		{"cn_only", true},    // only an e-mail entry: the commonName 127.0.0.1 counts
		{"wrongname", false}, // a DNS entry for another name, although the commonName matches
		{"dns_ip", false},    // a DNS entry 127.0.0.1 is no IP entry
		{"self", false},      // not signed by a trusted CA
	};
	for (auto &c : cases) {
		s_server server(c.certificate);
		for (int mode : {0, 1, 2}) {
			SCOPED_TRACE(std::string(c.certificate) + " mode " + std::to_string(mode));
			ssl_certificates = mode;
			again();
			int expected = c.valid || !mode ? S_OK : S_INVALID_CERTIFICATE;
			EXPECT_EQ(load(url("127.0.0.1", server.port, "/hello.txt")), expected);
			EXPECT_EQ(s.connected, 0 + (expected == S_OK)) << "a failed check is not retried";
			EXPECT_EQ(body(), expected == S_OK ? "Hello over TLS\n" : "");
			s.connected = 0;
		}
	}
}

// The server picks its certificate by the name the client indicates; a numeric host sends none.
TEST_F(https_test, server_name_indication)
{
	s_server server("wrongname", "-servername localhost -cert2 '" + files().file("good.crt") +
					     "' -key2 '" + files().file("good.key") + "'");
	EXPECT_EQ(load(url("localhost", server.port, "/hello.txt")), S_OK);
	EXPECT_EQ(load(url("127.0.0.1", server.port, "/hello.txt")), S_INVALID_CERTIFICATE);
}

// Accepting the certificate question waives the check for that certificate of that host only.
TEST_F(https_test, an_accepted_certificate_is_waived_and_no_other)
{
	ssl_certificates = 1;
	int port = free_port();
	{
		s_server server("self", "", port);
		EXPECT_EQ(load(url("127.0.0.1", port, "/hello.txt")), S_INVALID_CERTIFICATE);
		add_host_flags("127.0.0.1", HOST_FLAG_INVALID_CERTIFICATE); // the user's "Yes"
		again();
		EXPECT_EQ(load(url("127.0.0.1", port, "/hello.txt")), S_OK);
		EXPECT_EQ(body(), "Hello over TLS\n");
		ssl_certificates = 2;
		EXPECT_EQ(load(url("127.0.0.1", port, "/hello.txt")), S_INVALID_CERTIFICATE)
			<< "mode 2 waives nothing";
		ssl_certificates = 1;
	}
	{
		s_server server("self2", "", port);
		EXPECT_EQ(load(url("127.0.0.1", port, "/hello.txt")), S_INVALID_CERTIFICATE)
			<< "another certificate of the same host";
		add_host_flags("127.0.0.1", HOST_FLAG_INVALID_CERTIFICATE);
		EXPECT_EQ(load(url("127.0.0.1", port, "/hello.txt")), S_OK);
	}
	{
		s_server server("self", "", port);
		EXPECT_EQ(load(url("127.0.0.1", port, "/hello.txt")), S_OK)
			<< "the first accepted certificate stays accepted";
	}
}

// An old server (TLS 1.1 at most) behind a relay that closes connections whose hello offers
// more: the first two handshakes fail, the third (TLS 1.2 disabled too) works, and without
// host flag 0x80 the connection ends with "Downgraded SSL/TLS method". After the user accepts,
// the reload starts at downgrade 0 again and succeeds with two downgrades.
TEST_F(https_test, downgrades_reach_an_old_server)
{
	s_server old("good", "-tls1_1");
	intolerant_relay relay(old.port);
	ssl_certificates = 1;
	EXPECT_EQ(load(url("127.0.0.1", relay.listener.port, "/hello.txt")), S_DOWNGRADED_METHOD);
	std::vector<hello> h = relay.hellos();
	ASSERT_EQ(h.size(), 3u);
	EXPECT_FALSE(h[0].fallback);
	EXPECT_EQ(h[1].version, 0x0303);
	EXPECT_TRUE(h[1].fallback);
	EXPECT_EQ(h[2].version, 0x0302);
	EXPECT_TRUE(h[2].fallback);
	add_host_flags("127.0.0.1", HOST_FLAG_DOWNGRADED_TLS);
	again();
	EXPECT_EQ(load(url("127.0.0.1", relay.listener.port, "/hello.txt")), S_OK);
	EXPECT_EQ(body(), "Hello over TLS\n");
	h = relay.hellos();
	ASSERT_EQ(h.size(), 6u);
	EXPECT_FALSE(h[3].fallback) << "a new connection starts without downgrade";
	EXPECT_EQ(h[5].version, 0x0302);
	ssl_certificates = 2;
	EXPECT_EQ(load(url("127.0.0.1", relay.listener.port, "/hello.txt")), S_DOWNGRADED_METHOD);
}

// Every handshake refused on the only address: four handshakes (downgrades 0 to 3), then the
// retry of the whole connection starts at 0 again; the state is "SSL error".
TEST_F(https_test, refused_handshakes_go_through_all_downgrades)
{
	intolerant_relay relay(0, true);
	retries = 2;
	EXPECT_EQ(load(url("127.0.0.1", relay.listener.port)), S_SSL_ERROR);
	std::vector<hello> h = relay.hellos();
	ASSERT_EQ(h.size(), 8u);
	int versions[] = {0x0303, 0x0303, 0x0302, 0x0301};
	for (size_t i = 0; i < 8; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(h[i].version, versions[i % 4]);
		EXPECT_EQ(h[i].fallback, i % 4 != 0);
	}
	EXPECT_EQ(s.connected, 0);
}

TEST_F(https_test, client_certificate_with_a_pass_phrase)
{
	s_server server("good", "-Verify 1 -CAfile '" + files().file("ca.crt") + "'");
	strcpy(ssl_client_cert_key, files().file("client_locked.key").c_str());
	strcpy(ssl_client_cert_crt, files().file("client.crt").c_str());
	strcpy(ssl_client_cert_password, "secret");
	EXPECT_EQ(load(url("127.0.0.1", server.port, "/hello.txt")), S_OK);
	EXPECT_EQ(body(), "Hello over TLS\n");
	EXPECT_EQ(tls_passphrase_asked, 1);
	// A wrong pass phrase: the key does not load, the server refuses the connection.
	strcpy(ssl_client_cert_password, "wrong");
	again();
	EXPECT_EQ(load(url("127.0.0.1", server.port, "/hello.txt")), S_SSL_ERROR);
	EXPECT_EQ(body(), "");
}

// A peer that closes without close_notify ends the data where an end is acceptable; a large
// answer arrives whole; data inside the library is not left behind while the peer waits.
TEST_F(https_test, reads_and_the_end_of_the_stream)
{
	std::string big(3 * 1024 * 1024 + 17, 0);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 13 + i / 1000);
	own_tls_peer peer([&](SSL *ssl) {
		std::string request = ssl_read_exactly(ssl, 4);
		if (request == "big?") {
			SSL_write(ssl, big.data(), (int)big.size());
		} else if (request == "wait") {
			// Three small records, then nothing until the client answers.
			for (const char *part : {"one,", "two,", "three"})
				SSL_write(ssl, part, (int)strlen(part));
			std::string answer = ssl_read_exactly(ssl, 2);
			SSL_write(ssl, answer == "ok" ? "|done" : "|lost", 5);
		}
	});
	s.request = "big?";
	EXPECT_EQ(load(url("127.0.0.1", peer.listener.port)), S_OK);
	EXPECT_TRUE(s.got == big) << s.got.size();

	s = client_script();
	s.request = "big?";
	s.eof = READ_EOF_NOT_YET;
	EXPECT_EQ(load(url("127.0.0.1", peer.listener.port)), S_CANT_READ);

	s = client_script();
	s.request = "wait";
	s.reply_after = strlen("one,two,three");
	s.reply = "ok";
	EXPECT_EQ(load(url("127.0.0.1", peer.listener.port)), S_OK);
	EXPECT_EQ(s.got, "one,two,three|done");
}

// A SOCKS 4a proxy of the test's own: grants every request and relays to 127.0.0.1 at the asked
// port.
struct socks_relay {
	loopback_peer listener{[this](int fd, int) { serve(fd); }, 5, 16};
	void serve(int fd)
	{
		std::string request;
		char c;
		int nuls = 0;
		while (nuls < 2 && read(fd, &c, 1) == 1) {
			request += c;
			if (!c && request.size() > 8)
				nuls++;
		}
		if (nuls < 2)
			return;
		int target = (unsigned char)request[2] << 8 | (unsigned char)request[3];
		int up = connect_to(target);
		write_all(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
		if (up < 0)
			return;
		relay_both_ways(fd, up);
		close(up);
	}
};

// Behind a SOCKS proxy and on a socket that was already open (a proxy tunnel) a failed
// handshake cannot simply connect the same address again: the connection is tried again as a
// whole, and the downgrade count it reached goes with it.
TEST_F(https_test, handshakes_through_socks_and_on_open_sockets)
{
	s_server server("good");
	socks_relay socks;
	snprintf(socks_proxy, sizeof socks_proxy, "127.0.0.1:%d", socks.listener.port);
	EXPECT_EQ(load(url("127.0.0.1", server.port, "/hello.txt")), S_OK);
	EXPECT_EQ(body(), "Hello over TLS\n");
	EXPECT_TRUE(saw(S_SOCKS_NEG));

	for (bool through_socks : {true, false}) {
		SCOPED_TRACE(through_socks ? "SOCKS" : "open socket");
		intolerant_relay refusing(0, true);
		own_socket = !through_socks;
		if (!through_socks)
			socks_proxy[0] = 0;
		retries = 3;
		EXPECT_EQ(load(url("127.0.0.1", refusing.listener.port)), S_SSL_ERROR);
		std::vector<hello> h = refusing.hellos();
		ASSERT_EQ(h.size(), 3u) << "one handshake per attempt";
		EXPECT_FALSE(h[0].fallback);
		EXPECT_EQ(h[1].version, 0x0303);
		EXPECT_TRUE(h[1].fallback);
		EXPECT_EQ(h[2].version, 0x0302);
	}
}

// The seed file of the library is read into the random pool and rewritten with new bytes.
TEST_F(https_test, random_seed_file)
{
	std::string seed = files().file(".rnd");
	std::string old(1024, 0);
	for (size_t i = 0; i < old.size(); i++)
		old[i] = (char)(i * 31 + 7);
	write_file(seed, old);
	tls_connection *tls = tls_create_ssl();
	ASSERT_NE(tls, nullptr);
	tls_free_connection(tls);
	std::string now = read_file(seed);
	EXPECT_FALSE(now.empty());
	EXPECT_NE(now, old) << "rewritten with new random bytes";
	tls_free_context();
	unlink(seed.c_str());
	tls = tls_create_ssl();
	ASSERT_NE(tls, nullptr);
	tls_free_connection(tls);
	EXPECT_NE(access(seed.c_str(), F_OK), 0) << "nothing read, nothing written";
}

// ---- two addresses of one name, through libnss-wrapper in a child process ----

// The first address refuses every handshake: after four (downgrades 0 to 3) the second address
// gets the fifth, without downgrade again (a downgraded one would fail under setting 2).
void run_two_addresses(https_test *t, const char *hosts)
{
	dns_force_ipv6_available(1);
	intolerant_relay refusing(0, true);
	write_file(hosts, "127.0.0.1 a.tls.test\n::1 a.tls.test\n");
	// The server on ::1 at the relay's port.
	server_process six("openssl s_server -quiet -WWW -accept '[::1]:" +
				   std::to_string(refusing.listener.port) + "' -cert '" +
				   files().file("good.crt") + "' -key '" + files().file("good.key") + "'",
			   0, files().file("www"));
	bool up = false;
	for (int i = 0; i < 200 && !up; i++) {
		int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in6 sin6{};
		sin6.sin6_family = AF_INET6;
		sin6.sin6_addr = in6addr_loopback;
		sin6.sin6_port = htons((uint16_t)refusing.listener.port);
		up = !connect(fd, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6);
		close(fd);
		if (!up)
			usleep(20000);
	}
	ASSERT_TRUE(up) << "no server on ::1";
	EXPECT_EQ(t->load(url("a.tls.test", refusing.listener.port, "/hello.txt")), S_OK);
	EXPECT_EQ(t->body(), "Hello over TLS\n");
	EXPECT_EQ(refusing.hellos().size(), 4u);
}

TEST_F(https_test, a_refusing_first_address_then_the_second)
{
	run_with_nss_wrapper("ORVIK_TEST_TLS_HOSTS",
			     [this](const char *hosts) { run_two_addresses(this, hosts); });
}

// ---- verdicts through the program: orvik -source https://... ----

TEST_F(https_test, orvik_source_verdicts)
{
	s_server good("good"), self("self"), wrongname("wrongname"), old("good", "-tls1_1");
	intolerant_relay capped(old.port);
	struct {
		std::string url;
		std::string options;
		int status;
		std::string out, err;
	} cases[] = {
		{url("127.0.0.1", good.port, "/hello.txt"), "", 0, "Hello over TLS\n", ""},
		{url("localhost", good.port, "/hello.txt"), "", 0, "Hello over TLS\n", ""},
		{url("127.0.0.1", self.port, "/hello.txt"), "", 1, "", "Invalid certificate\n"},
		{url("127.0.0.1", wrongname.port, "/hello.txt"), "-ssl.certificates 2", 1, "",
		 "Invalid certificate\n"},
		{url("127.0.0.1", self.port, "/hello.txt"), "-ssl.certificates 0", 0,
		 "Hello over TLS\n", ""},
		{url("127.0.0.1", capped.listener.port, "/hello.txt"), "", 1, "",
		 "Downgraded SSL/TLS method\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.url + " " + c.options);
		command_result r = run_command("'" + orvik_binary() + "' " + c.options + " -source '" +
					       c.url + "'");
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
	}
}

// ---- nginx: keep-alive over TLS and a gzip body sent chunked ----

struct nginx_server {
	temp_dir dir;
	std::unique_ptr<server_process> process;
	int port = free_port();
	nginx_server()
	{
		chmod(dir.path.c_str(), 0755);
		mkdir(dir.file("www").c_str(), 0755);
		mkdir(dir.file("tmp").c_str(), 0755);
		std::string conf = std::string(geteuid() ? "" : "user root;\n") +
				   "daemon off;\nmaster_process off;\npid " + dir.file("nginx.pid") +
				   ";\nerror_log " + dir.file("error.log") +
				   ";\nevents { worker_connections 64; }\nhttp {\n"
				   "  log_format conn '$connection $connection_requests $request';\n"
				   "  access_log " + dir.file("access.log") + " conn;\n"
				   "  client_body_temp_path " + dir.file("tmp") + ";\n"
				   "  proxy_temp_path " + dir.file("tmp") + ";\n"
				   "  fastcgi_temp_path " + dir.file("tmp") + ";\n"
				   "  uwsgi_temp_path " + dir.file("tmp") + ";\n"
				   "  scgi_temp_path " + dir.file("tmp") + ";\n"
				   "  types { text/plain txt; }\n"
				   "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
				   "    ssl_certificate " + files().file("good.crt") + ";\n"
				   "    ssl_certificate_key " + files().file("good.key") + ";\n"
				   "    root " + dir.file("www") + ";\n"
				   "    gzip on;\n    gzip_types text/plain;\n    gzip_min_length 0;\n"
				   "    keepalive_timeout 60;\n  }\n}\n";
		write_file(dir.file("nginx.conf"), conf);
	}
	void start()
	{
		process = std::make_unique<server_process>("nginx -e '" + dir.file("error.log") +
								   "' -p '" + dir.path + "' -c '" +
								   dir.file("nginx.conf") + "'",
							   port);
	}
};

// Takes the chunked body of an HTTP/1.1 response apart.
std::string dechunk(const std::string &body)
{
	std::string out;
	size_t at = 0;
	for (;;) {
		size_t line = body.find("\r\n", at);
		if (line == std::string::npos)
			return out;
		size_t n = std::stoul(body.substr(at, line - at), nullptr, 16);
		if (!n)
			return out;
		out += body.substr(line + 2, n);
		at = line + 2 + n + 2;
	}
}

TEST_F(https_test, nginx_keep_alive_and_gzip)
{
	if (access("/usr/sbin/nginx", X_OK))
		GTEST_SKIP() << "nginx is not installed (tools/packages.txt)";
	nginx_server nginx;
	std::string text;
	for (int i = 0; i < 4000; i++)
		text += "line " + std::to_string(i) + " of a page sent compressed\n";
	write_file(nginx.dir.file("www/page.txt"), text);
	nginx.start();
	std::string address = url("127.0.0.1", nginx.port, "/page.txt");
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		again();
		s.keep_alive = true;
		s.request = "GET /page.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n";
		EXPECT_EQ(load(address), S_OK);
		size_t end = s.got.find("\r\n\r\n");
		ASSERT_NE(end, std::string::npos);
		std::string head = s.got.substr(0, end + 4);
		EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
		EXPECT_NE(head.find("Content-Encoding: gzip"), std::string::npos);
		// The body through the cache and the decoder.
		cache_record *record;
		ASSERT_EQ(cache_create_entry(address.c_str(), &record), 0);
		record->head = heap_copy_string(head.c_str());
		std::string compressed = dechunk(s.got.substr(end + 4));
		ASSERT_EQ(cache_add_data(record, 0, compressed.data(), (int32_t)compressed.size()), 1);
		const unsigned char *start, *stop;
		int error;
		ASSERT_EQ(get_decoded_body(nullptr, record, &start, &stop, &error), 0);
		EXPECT_EQ(error, 0);
		EXPECT_TRUE(std::string(reinterpret_cast<const char *>(start), (size_t)(stop - start)) ==
			    text);
		record->refcount--;
		EXPECT_EQ(connect_info(8), 1) << "the TLS socket is parked";
	}
	EXPECT_EQ(s.connected, 2);
	EXPECT_EQ(s.reused, 1) << "the second request went over the parked TLS socket";
	close_all_keepalive_sockets();
	nginx.process.reset();
	std::string log = read_file(nginx.dir.file("access.log"));
	std::smatch m;
	ASSERT_TRUE(std::regex_search(log, m, std::regex("^(\\d+) 1 GET /page.txt.*\\n\\1 2 GET "
							 "/page.txt")))
		<< log;
}

} // namespace
