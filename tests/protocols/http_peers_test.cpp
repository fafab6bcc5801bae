// Real peers on 127.0.0.1: nginx (keep-alive reuse seen in its access log, chunked bodies,
// ranges, conditional requests, auth_basic, Set-Cookie, the redirect of a directory) and
// tinyproxy (plain requests and CONNECT), through the scheduler and through "orvik -source";
// and the binary's fault paths against a small scripted server of its own.
#include "tests/protocols/http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace http_test {
namespace {

int free_port()
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
	socklen_t n = sizeof a;
	getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
	close(s);
	return ntohs(a.sin_port);
}

bool port_open(int port)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool ok = !connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
	close(s);
	return ok;
}

// A server program started in the background with its own configuration, stopped at the end.
struct server_process {
	pid_t pid = -1;
	bool start(const std::vector<std::string> &argv, int port)
	{
		pid = fork();
		if (!pid) {
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			std::vector<char *> args;
			for (const std::string &a : argv)
				args.push_back(const_cast<char *>(a.c_str()));
			args.push_back(nullptr);
			execvp(args[0], args.data());
			_exit(127);
		}
		for (int i = 0; i < 100; i++) {
			if (port_open(port))
				return true;
			usleep(50000);
		}
		return false;
	}
	~server_process()
	{
		stop_background(pid);
	}
};

bool have(const char *program)
{
	return run_command(std::string("command -v ") + program).status == 0;
}

// nginx and tinyproxy for the whole suite.
struct peers {
	temp_dir dir;
	int nginx_port = 0, proxy_port = 0;
	server_process nginx, proxy;
	std::string big;
	bool nginx_ok = false, proxy_ok = false;

	peers()
	{
		std::string www = dir.file("www");
		run_command("mkdir -p '" + www + "/dir' '" + www + "/private' '" + www + "/chunked'");
		write_file(www + "/a.txt", "hello\n");
		write_file(www + "/dir/index.html", "<p>index</p>\n");
		write_file(www + "/private/secret.txt", "the secret\n");
		for (int i = 0; i < 300000; i++)
			big += (char)('a' + (i * 7 + i / 1000) % 26);
		write_file(www + "/big.txt", big);
		write_file(www + "/chunked/text.txt", std::string(100000, 'x') + "end\n");
		write_file(dir.file("htpasswd"), "alice:{PLAIN}pw\n");
		nginx_port = free_port();
		std::string conf = "daemon off;\npid " + dir.file("nginx.pid") + ";\nerror_log " +
				   dir.file("error.log") + ";\nevents { worker_connections 64; }\nhttp {\n"
				   "  log_format conn '$connection $request $status $http_via';\n"
				   "  access_log " + dir.file("access.log") + " conn;\n"
				   "  client_body_temp_path " + dir.path + "; proxy_temp_path " + dir.path +
				   "; fastcgi_temp_path " + dir.path + "; uwsgi_temp_path " + dir.path +
				   "; scgi_temp_path " + dir.path + ";\n"
				   "  server { listen 127.0.0.1:" + std::to_string(nginx_port) + "; root " +
				   www + ";\n"
				   "    location /private/ { auth_basic \"Vault\"; auth_basic_user_file " +
				   dir.file("htpasswd") + "; }\n"
				   "    location /chunked/ { sub_filter 'end' 'END'; sub_filter_types *; }\n"
				   "    location = /setcookie { add_header Set-Cookie \"k=v; path=/\"; "
				   "return 302 /showcookie; }\n"
				   "    location = /showcookie { default_type text/plain; "
				   "return 200 \"cookie:$http_cookie\"; }\n"
				   "  }\n}\n";
		write_file(dir.file("nginx.conf"), conf);
		if (have("nginx"))
			nginx_ok = nginx.start({"nginx", "-c", dir.file("nginx.conf"), "-p", dir.path},
					       nginx_port);
		proxy_port = free_port();
		std::string tp = "Port " + std::to_string(proxy_port) +
				 "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogFile \"" +
				 dir.file("tinyproxy.log") + "\"\nLogLevel Connect\nConnectPort " +
				 std::to_string(nginx_port) + "\n";
		write_file(dir.file("tinyproxy.conf"), tp);
		if (have("tinyproxy"))
			proxy_ok = proxy.start({"tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")},
					       proxy_port);
	}
	std::string url(const std::string &path) const
	{
		return "http://127.0.0.1:" + std::to_string(nginx_port) + path;
	}
	std::string access_log() const { return read_file(dir.file("access.log")); }
};

peers *the_peers;

struct real_peers : http_exchange {
	static void SetUpTestSuite() { the_peers = new peers; }
	static void TearDownTestSuite()
	{
		delete the_peers;
		the_peers = nullptr;
	}
	void SetUp() override
	{
		http_exchange::SetUp();
		set_protocol_lookup_for_tests(nullptr); // the real handlers
		if (!the_peers->nginx_ok)
			GTEST_SKIP() << "nginx did not start";
	}
	// Loads through the scheduler and runs until the end (real sockets, up to 10 s).
	int load(const std::string &url, int mode, recorder &r)
	{
		start_url_load(url.c_str(), nullptr, &r.st, PRI_MAIN, mode, 0, 0, 0);
		for (int i = 0; i < 200000 && !r.done(); i++) {
			run_deferred_calls();
			run_event_loop_pass();
		}
		run_deferred_calls();
		return r.st.state;
	}
	command_result source(const std::string &arguments)
	{
		return run_command("HOME='" + the_peers->dir.path + "' '" + orvik_binary() +
				   "' -source " + arguments);
	}
};

TEST_F(real_peers, source_writes_the_object_and_reuses_the_connection_after_a_redirect)
{
	command_result r = source(the_peers->url("/big.txt"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == the_peers->big) << r.out.size();
	// The directory answers with a redirect; the index comes over the same connection.
	r = source(the_peers->url("/dir"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "<p>index</p>\n");
	std::istringstream log(the_peers->access_log());
	std::string line, redirect_conn, index_conn;
	while (std::getline(log, line)) {
		if (line.find("GET /dir HTTP/1.1 301") != std::string::npos)
			redirect_conn = line.substr(0, line.find(' '));
		if (line.find("GET /dir/ HTTP/1.1 200") != std::string::npos)
			index_conn = line.substr(0, line.find(' '));
	}
	ASSERT_FALSE(redirect_conn.empty());
	EXPECT_EQ(index_conn, redirect_conn);
}

TEST_F(real_peers, chunked_bodies_cookies_and_basic_authentication)
{
	command_result r = source(the_peers->url("/chunked/text.txt"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, std::string(100000, 'x') + "END\n");
	r = source(the_peers->url("/setcookie"));
	EXPECT_EQ(r.out, "cookie:k=v");
	r = source("http://alice:pw@127.0.0.1:" + std::to_string(the_peers->nginx_port) +
		   "/private/secret.txt");
	EXPECT_EQ(r.out, "the secret\n");
	r = source(the_peers->url("/private/secret.txt"));
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("401"), std::string::npos);
}

TEST_F(real_peers, ranges_and_conditional_requests)
{
	// The first half is in the cache, incomplete: the load resumes with a range.
	std::string url = the_peers->url("/big.txt");
	cache_record *held;
	ASSERT_EQ(cache_create_entry(url.c_str(), &held), 0);
	ASSERT_GE(cache_add_data(held, 0, the_peers->big.data(), 100000), 0);
	held->refcount--;
	recorder a;
	EXPECT_EQ(load(url, NC_CACHE, a), S_OK);
	ASSERT_TRUE(a.st.cached);
	EXPECT_TRUE(record_data(a.st.cached) == the_peers->big);
	EXPECT_EQ(a.st.cached->http_code, 206);
	// The complete record is asked for again conditionally: 304 keeps it.
	recorder b;
	EXPECT_EQ(load(url, NC_CONDITIONAL, b), S_OK);
	ASSERT_TRUE(b.st.cached);
	EXPECT_EQ(b.st.cached->incomplete, 0);
	EXPECT_TRUE(record_data(b.st.cached) == the_peers->big);
	std::string log = the_peers->access_log();
	EXPECT_NE(log.find("GET /big.txt HTTP/1.1 206"), std::string::npos);
	EXPECT_NE(log.find("GET /big.txt HTTP/1.1 304"), std::string::npos);
}

TEST_F(real_peers, through_tinyproxy)
{
	if (!the_peers->proxy_ok)
		GTEST_SKIP() << "tinyproxy did not start";
	std::string proxy = "127.0.0.1:" + std::to_string(the_peers->proxy_port);
	command_result r = source("-http-proxy " + proxy + " " + the_peers->url("/a.txt"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "hello\n");
	EXPECT_NE(the_peers->access_log().find("(tinyproxy/"),
		  std::string::npos)
		<< the_peers->access_log();
	// An https URL goes through a CONNECT tunnel; the proxy opens it (plain nginx behind it
	// cannot speak TLS, so the fetch itself fails after the tunnel stands).
	r = source("-https-proxy " + proxy + " https://127.0.0.1:" +
		   std::to_string(the_peers->nginx_port) + "/a.txt");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.find("HTTPS forwarding failed"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("Bad HTTP response"), std::string::npos) << r.err;
	EXPECT_NE(read_file(the_peers->dir.file("tinyproxy.log")).find("CONNECT"), std::string::npos);
}

// A one-thread server for the binary: answers every connection with the same bytes, then
// closes it.
struct canned_server {
	int listener = -1, port = 0;
	std::string reply;
	std::thread thread;
	explicit canned_server(std::string answer) : reply(std::move(answer))
	{
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
		listen(listener, 8);
		socklen_t n = sizeof a;
		getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
		port = ntohs(a.sin_port);
		thread = std::thread([this] {
			for (;;) {
				int fd = accept(listener, nullptr, nullptr);
				if (fd < 0)
					return;
				char buffer[4096];
				std::string request;
				while (request.find("\r\n\r\n") == std::string::npos) {
					ssize_t r = read(fd, buffer, sizeof buffer);
					if (r <= 0)
						break;
					request.append(buffer, (size_t)r);
				}
				scripted_peer::write_all(fd, reply);
				close(fd);
			}
		});
	}
	~canned_server()
	{
		shutdown(listener, SHUT_RDWR);
		close(listener);
		thread.join();
	}
	std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }
};

TEST(source_faults, a_cut_transfer_writes_what_arrived_then_the_state)
{
	canned_server server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
	temp_dir home;
	command_result r = run_command("HOME='" + home.path + "' '" + orvik_binary() +
				       "' -source " + server.url());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "only this");
	EXPECT_EQ(r.err, "Error reading from socket\n");
}

TEST(source_faults, a_closed_standard_output_is_reported)
{
	canned_server server("HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\n" +
			     std::string(4000000, 'y'));
	temp_dir home;
	command_result r = run_command("( HOME='" + home.path + "' '" + orvik_binary() +
				       "' -source " + server.url() + " 2>'" + home.file("err") +
				       "'; echo $? >'" + home.file("rc") + "' ) | head -c 10");
	EXPECT_EQ(r.out, "yyyyyyyyyy");
	EXPECT_EQ(read_file(home.file("rc")), "1\n");
	EXPECT_EQ(read_file(home.file("err")), "Error writing to stdout: Broken pipe.\n");
}

TEST(source_faults, http09_and_bad_responses)
{
	temp_dir home;
	{
		canned_server server("plain old text");
		command_result r = run_command("HOME='" + home.path + "' '" + orvik_binary() +
					       "' -source " + server.url());
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "plain old text");
	}
	{
		canned_server server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
		command_result r = run_command("HOME='" + home.path + "' '" + orvik_binary() +
					       "' -source " + server.url());
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "Bad HTTP response\n");
	}
}

// Reads a request head from a peer's socket; "" when the client went away.
std::string read_request(int fd)
{
	std::string request;
	char buffer[4096];
	while (request.find("\r\n\r\n") == std::string::npos) {
		ssize_t r = read(fd, buffer, sizeof buffer);
		if (r <= 0)
			return "";
		request.append(buffer, (size_t)r);
	}
	return request;
}

command_result source_of(const std::string &arguments)
{
	temp_dir home;
	return run_command("HOME='" + home.path + "' '" + orvik_binary() + "' " + arguments);
}

// The first answer is cut after 100 of 200 bytes once "-source" had time to write them; the
// retry is answered with a continuation of the object or with something else. Only the exact
// continuation goes on; anything else ends with the cut's error, the first bytes written once.
TEST(source_faults, a_retry_never_splices_two_answers)
{
	struct row {
		const char *name;
		std::string retry_answer;
		int status;
		std::string out;
	} rows[] = {
		{"continued", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\n"
			      "ETag: \"v1\"\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'),
		 0, std::string(100, 'a') + std::string(100, 'b')},
		{"a new body", "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'c'), 1,
		 std::string(100, 'a')},
		{"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 1,
		 std::string(100, 'a')},
		{"shorter", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n" + std::string(50, 'd'), 1,
		 std::string(100, 'a')},
	};
	// An HTTP/1.0 answer runs to the end of the connection; cut before its length it is cut
	// all the same.
	for (const char *version : {"HTTP/1.1", "HTTP/1.0"})
	for (const row &r : rows) {
		std::string label = std::string(version) + " " + r.name;
		std::string retry_request;
		loopback_peer server([&](int fd, int number) {
			std::string request = read_request(fd);
			if (number == 0) {
				scripted_peer::write_all(
					fd, std::string(version) +
						    " 200 OK\r\nContent-Length: 200\r\nAccept-Ranges: "
						    "bytes\r\nETag: \"v1\"\r\n\r\n" +
						    std::string(100, 'a'));
				usleep(300000);
				return;
			}
			retry_request = request;
			scripted_peer::write_all(fd, r.retry_answer);
		});
		command_result got =
			source_of("-source http://127.0.0.1:" + std::to_string(server.port) + "/f");
		EXPECT_EQ(got.status, r.status) << label << " " << got.err;
		EXPECT_TRUE(got.out == r.out) << label << ": " << got.out.size() << " bytes";
		if (r.status) {
			EXPECT_EQ(got.err, "Error reading from socket\n") << label;
		}
		EXPECT_NE(retry_request.find("\r\nRange: bytes=100-\r\nIf-Range: \"v1\"\r\n"),
			  std::string::npos)
			<< label << "\n" << retry_request;
	}
}

// An HTTP/1.0 body runs to the end of the connection, but one that ends before the length it
// announced is cut: "-source" writes what came and ends with the error, and so does a document.
TEST(source_faults, an_http10_body_shorter_than_its_length_is_an_error)
{
	canned_server server("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
			     std::string(500000, 'z'));
	command_result r = source_of("-source " + server.url());
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(r.out == std::string(500000, 'z')) << r.out.size() << " bytes";
	EXPECT_EQ(r.err, "Error reading from socket\n");

	canned_server page("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n"
			   "\r\n<p>the first half</p>");
	r = source_of("-dump " + page.url());
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("the first half"), std::string::npos) << r.out;
	EXPECT_EQ(r.err, "Error reading from socket\n");
}

// A gzip bomb (1 GiB of zeros in about 1 MB: 64 members of 16 MiB each) served compressed:
// "-dump" ends with the decompression error and status 1, bounded, and never shows the
// compressed bytes.
TEST(source_faults, a_gzip_bomb_ends_with_the_decompression_error)
{
	temp_dir dir;
	command_result made = run_command("head -c 16777216 /dev/zero | gzip -9 >'" +
					  dir.file("member.gz") + "' && for i in $(seq 64); do cat '" +
					  dir.file("member.gz") + "'; done >'" + dir.file("bomb.gz") + "'");
	ASSERT_EQ(made.status, 0);
	std::string bomb = read_file(dir.file("bomb.gz"));
	canned_server server("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
			     "Content-Length: " +
			     std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
	command_result r = run_command("HOME='" + dir.path + "' timeout 120 '" + orvik_binary() +
				       "' -dump -codepage us-ascii " + server.url() +
				       " | grep -c -a -F \"$(printf '\\037\\213')\"");
	EXPECT_EQ(r.out, "0\n") << "compressed bytes in the dump";
	r = run_command("HOME='" + dir.path + "' timeout 120 '" + orvik_binary() +
			"' -dump -codepage us-ascii " + server.url() + " >/dev/null");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error decompressing " + server.url() +
				 " with zlib: Decompressed data too large\n");
}

// An https URL through a proxy that answers CONNECT with 407 and a page of its own: the page is
// not the URL's content; without a terminal to ask for credentials the forwarding failed.
TEST(source_faults, a_proxy_answer_to_connect_is_not_the_page)
{
	canned_server proxy("HTTP/1.1 407 Proxy Authentication Required\r\n"
			    "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 10\r\n\r\nproxy page");
	command_result r = source_of("-source -https-proxy 127.0.0.1:" + std::to_string(proxy.port) +
				     " https://origin.test/x");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "HTTPS forwarding failed\n");
}

// A redirect whose Location is empty is shown as it is.
TEST(source_faults, an_empty_location_is_no_redirect)
{
	canned_server server("HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 5\r\n\r\nhello");
	command_result r = source_of("-source " + server.url());
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "hello");
}

} // namespace
} // namespace http_test
