// HTTP Basic authentication: encoding, the lines for requests, realms of challenges, storing
// and the repeat check.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/options.h"
#include "protocols/auth.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace {

struct auth : ::testing::Test {
	void TearDown() override
	{
		free_all_auth_credentials();
		http_proxy[0] = 0;
	}
};

TEST_F(auth, base64_of_user_and_password)
{
	EXPECT_EQ(take_text(encode_basic_credentials("Aladdin", "open sesame")),
		  "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
	EXPECT_EQ(take_text(encode_basic_credentials("user", "")), "dXNlcjo=");
	EXPECT_EQ(take_text(encode_basic_credentials("ab", "c")), "YWI6Yw==");
	EXPECT_EQ(take_text(encode_basic_credentials("a", "bc")), "YTpiYw==");
}

TEST_F(auth, url_credentials_win_and_directories_scope_remembered_ones)
{
	remember_auth_credential("http://h.test/dir/page", "R", "alice", "pw", 0);
	const std::string alice = "Authorization: Basic " + take_text(encode_basic_credentials("alice", "pw")) + "\r\n";
	struct row {
		const char *url;
		std::string line;
	} rows[] = {
		{"http://h.test/dir/other", alice},
		{"http://h.test/dir/sub/x", alice},
		{"http://H.TEST/dir/x", alice},
		{"http://h.test/sibling/x", "(none)"},
		{"http://h.test/x", "(none)"},
		{"http://h.test:81/dir/x", "(none)"},
		{"https://h.test:80/dir/x", "(none)"}, // the scheme is part of the key
		{"http://bob:secret@h.test/dir/x", "Authorization: Basic Ym9iOnNlY3JldA==\r\n"},
	};
	for (const row &r : rows)
		EXPECT_EQ(take_text(auth_header_for_url(r.url, 0)), r.line) << r.url;
	// Stored directly under the root: every URL of the host and port.
	remember_auth_credential("http://root.test/page", "R", "u", "p", 0);
	EXPECT_NE(take_text(auth_header_for_url("http://root.test/a/b/c", 0)), "(none)");
}

TEST_F(auth, url_credentials_are_sent_decoded_without_control_bytes)
{
	struct row {
		const char *url;
		int proxy;
		const char *user, *password;
	} rows[] = {
		{"http://us%20er:p%20w%40%3a%2F%25@h.test/x", 0, "us er", "p w@:/%"},
		{"http://a%0d%0ab%00:c%0A%0Dd%01@h.test/", 0, "ab", "cd"},
		{"http://plain:pw@h.test/", 0, "plain", "pw"},
		{"proxy://pu:p%40ss%20@127.0.0.1:3129/http://other.test/", 1, "pu", "p@ss "},
	};
	for (const row &r : rows) {
		std::string line = std::string(r.proxy ? "Proxy-" : "") + "Authorization: Basic " +
				   take_text(encode_basic_credentials(r.user, r.password)) + "\r\n";
		EXPECT_EQ(take_text(auth_header_for_url(r.url, r.proxy)), line) << r.url;
	}
}

// The credential that a server gets for a URL with an encoded user and password.
TEST_F(auth, a_server_gets_the_decoded_credential_of_the_url)
{
	std::string request;
	loopback_peer server([&](int fd, int) {
		char buffer[8192];
		ssize_t n;
		while ((n = read(fd, buffer, sizeof buffer)) > 0) {
			request.append(buffer, (size_t)n);
			if (request.find("\r\n\r\n") != std::string::npos)
				break;
		}
		std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
		(void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
	});
	temp_dir home;
	std::string url = "http://a%20user:p%20w%40%3A%2Fx%0d%0aX:%20y@127.0.0.1:" +
			  std::to_string(server.port) + "/page";
	command_result r = run_command("HOME='" + home.path + "' timeout 60 '" + orvik_binary() +
				       "' -source '" + url + "'");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "ok");
	std::string credential = take_text(encode_basic_credentials("a user", "p w@:/xX: y"));
	std::string expected = "\r\nAuthorization: Basic " + credential + "\r\n";
	EXPECT_NE(request.find(expected), std::string::npos) << request;
	EXPECT_EQ(request.rfind("GET /page HTTP/1.", 0), 0u) << request;
}

TEST_F(auth, storing_the_same_realm_again_replaces_the_entry)
{
	remember_auth_credential("http://h.test/a/", "R", "first", "1", 0);
	remember_auth_credential("http://h.test/a/", "R", "second", "2", 0);
	remember_auth_credential("http://h.test/a/", "Other", "third", "3", 0);
	EXPECT_EQ(list_size(*auth_list_for_tests()), 2u);
	EXPECT_EQ(take_text(auth_header_for_url("http://h.test/a/x", 0)),
		  "Authorization: Basic " + take_text(encode_basic_credentials("third", "3")) + "\r\n");
}

TEST_F(auth, realms_of_challenges)
{
	struct row {
		const char *head;
		const char *realm;
	} rows[] = {
		{"HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"Site\"\r\n\r\n", "Site"},
		{"HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"d\"\r\n"
		 "WWW-Authenticate: Basic realm=\"b\"\r\n\r\n",
		 "b"},
		{"HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"d\"\r\n\r\n", "(none)"},
		{"HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"say \\\"hi\\\"\"\r\n\r\n",
		 "say \"hi\""},
		{"HTTP/1.1 401 X\r\nWWW-Authenticate: basic realm=\"open\r\n\r\n", "open"},
		{"HTTP/1.1 401 X\r\nWWW-Authenticate: Basic\r\n\r\n", "h.test"},
		{"HTTP/1.1 401 X\r\n\r\n", "h.test"},
	};
	for (const row &r : rows)
		EXPECT_EQ(take_text(auth_realm_of_challenge("http://h.test/x", r.head, 0)), r.realm)
			<< r.head;
	strcpy(http_proxy, "127.0.0.1:3128");
	EXPECT_EQ(take_text(auth_realm_of_challenge("http://h.test/x", "HTTP/1.1 407 X\r\n\r\n", 1)),
		  "127.0.0.1:3128");
	EXPECT_EQ(take_text(auth_realm_of_challenge(
			  "http://h.test/x",
			  "HTTP/1.1 407 X\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n", 1)),
		  "proxy");
}

TEST_F(auth, proxy_credentials_go_with_the_proxy)
{
	remember_auth_credential("http://h.test/x", "P", "pu", "pp", 1); // no proxy: nothing kept
	EXPECT_TRUE(list_empty(*auth_list_for_tests()));
	strcpy(http_proxy, "127.0.0.1:3128");
	remember_auth_credential("http://h.test/x", "P", "pu", "pp", 1);
	EXPECT_EQ(take_text(auth_header_for_url("proxy://127.0.0.1:3128/http://other.test/", 1)),
		  "Proxy-Authorization: Basic cHU6cHA=\r\n");
	EXPECT_EQ(take_text(auth_header_for_url("http://other.test/", 1)), "(none)");
	EXPECT_EQ(take_text(auth_header_for_url("proxy://127.0.0.1:3129/http://other.test/", 1)),
		  "(none)");
	EXPECT_EQ(take_text(auth_header_for_url("proxy://a:b@127.0.0.1:3129/http://other.test/", 1)),
		  "Proxy-Authorization: Basic YTpi\r\n");
}

TEST_F(auth, a_known_realm_is_extended_to_another_directory_once)
{
	remember_auth_credential("http://h.test/one/", "R", "u", "p", 0);
	EXPECT_EQ(auth_realm_retry_possible("http://h.test/two/x", "Other"), -1);
	EXPECT_EQ(auth_realm_retry_possible("http://h.test/two/x", "R"), 0);
	EXPECT_NE(take_text(auth_header_for_url("http://h.test/two/y", 0)), "(none)");
	// The same directory again failed: the user has to be asked.
	EXPECT_EQ(auth_realm_retry_possible("http://h.test/two/x", "R"), -1);
}

} // namespace
