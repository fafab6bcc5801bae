// The cookie store: accepting, domain and path rules with public-suffix refusal, secure cookies,
// replacement, deletion and staleness.
#include <gtest/gtest.h>

#include <string>

#include "protocols/cookies.h"
#include "runtime/error.h"
#include "runtime/string.h"

namespace {

struct cookies : ::testing::Test {
	void TearDown() override { free_all_cookies(); }
	std::string header(const char *url)
	{
		int length;
		char *text = str_new(&length);
		add_cookie_header(&text, &length, url);
		std::string s = text;
		mem_free(text);
		return s;
	}
};

TEST_F(cookies, domains_below_a_registrable_domain_and_public_suffixes)
{
	accept_set_cookie("http://a.b.example.com/", "wide=1; domain=.example.com");
	accept_set_cookie("http://a.b.example.com/", "own=2");
	accept_set_cookie("http://shop.example.co.uk/", "suffix=3; domain=co.uk");
	accept_set_cookie("http://www.example.org/", "foreign=4; domain=other.org");
	struct row {
		const char *url;
		const char *line;
	} rows[] = {
		{"http://example.com/", "Cookie: wide=1\r\n"},
		{"http://x.example.com/", "Cookie: wide=1\r\n"},
		{"http://a.b.example.com/", "Cookie: wide=1; own=2\r\n"},
		{"http://badexample.com/", ""},
		{"http://shop.example.co.uk/", "Cookie: suffix=3\r\n"},
		{"http://other.co.uk/", ""},
		{"http://www.example.org/", "Cookie: foreign=4\r\n"},
		{"http://other.org/", ""},
	};
	for (const row &r : rows)
		EXPECT_EQ(header(r.url), r.line) << r.url;
}

TEST_F(cookies, paths)
{
	accept_set_cookie("http://h.test/", "p=1; path=/a");
	for (const char *url : {"http://h.test/a", "http://h.test/a/b", "http://h.test/a?x",
				"http://h.test/a&x", "http://h.test/a\001post"})
		EXPECT_EQ(header(url), "Cookie: p=1\r\n") << url;
	EXPECT_EQ(header("http://h.test/ab"), "");
	EXPECT_EQ(header("http://h.test/"), "");
	accept_set_cookie("http://h.test/", "q=2; path=nolead");
	EXPECT_EQ(header("http://h.test/nolead/x"), "Cookie: q=2\r\n");
	EXPECT_TRUE(cookie_path_matches("", "/anything"));
	EXPECT_TRUE(cookie_path_matches("/a/", "/a/b"));
}

TEST_F(cookies, secure_cookies_only_over_https)
{
	accept_set_cookie("https://h.test/", "s=1; Secure");
	accept_set_cookie("https://h.test/", "plain=2");
	EXPECT_EQ(header("http://h.test/"), "Cookie: plain=2\r\n");
	EXPECT_EQ(header("https://h.test/"), "Cookie: s=1; plain=2\r\n");
	EXPECT_EQ(header("HTTPS://h.test/"), "Cookie: s=1; plain=2\r\n");
}

TEST_F(cookies, replacing_deleting_and_odd_values)
{
	accept_set_cookie("http://h.test/", "a=1; path=/x");
	accept_set_cookie("http://h.test/", "a=2; path=/y"); // same name and domain: replaces
	EXPECT_EQ(list_size(*cookie_list_for_tests()), 1u);
	EXPECT_EQ(header("http://h.test/y"), "Cookie: a=2\r\n");
	accept_set_cookie("http://h.test/", "a=deleted");
	EXPECT_EQ(header("http://h.test/y"), "");
	accept_set_cookie("http://h.test/", "empty=; path=/");
	accept_set_cookie("http://h.test/", "=nameless");
	EXPECT_TRUE(list_empty(*cookie_list_for_tests()));
	accept_set_cookie("http://h.test/", "bare; path=/");
	EXPECT_EQ(header("http://h.test/"), "Cookie: bare\r\n");
}

TEST_F(cookies, expired_cookies_are_not_sent_and_leave_the_store)
{
	accept_set_cookie("http://h.test/", "old=1; expires=Thu, 01 Jan 1998 00:00:00 GMT");
	accept_set_cookie("http://h.test/", "new=2; expires=Fri, 01 Jan 2100 00:00:00 GMT");
	EXPECT_EQ(list_size(*cookie_list_for_tests()), 2u);
	EXPECT_EQ(header("http://h.test/"), "Cookie: new=2\r\n");
	EXPECT_EQ(list_size(*cookie_list_for_tests()), 1u);
}

// The usual deletion: the same cookie again with the epoch as its expiry date. "No expiry" is
// kept apart from every real date, the epoch included.
TEST_F(cookies, an_epoch_date_deletes_the_cookie)
{
	for (const char *date : {"Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01-Jan-70 00:00:00 GMT",
				 "Wed, 31 Dec 1969 23:59:59 GMT"}) {
		accept_set_cookie("http://h.test/", "id=1");
		accept_set_cookie("http://h.test/", "keep=2; expires=nonsense");
		EXPECT_EQ(header("http://h.test/"), "Cookie: id=1; keep=2\r\n");
		accept_set_cookie("http://h.test/", (std::string("id=1; expires=") + date).c_str());
		EXPECT_EQ(header("http://h.test/"), "Cookie: keep=2\r\n") << date;
		EXPECT_EQ(list_size(*cookie_list_for_tests()), 1u) << date;
		free_all_cookies();
	}
}

// A cookie of more than 4096 bytes of name and value is dropped and leaves the stored one alone.
TEST_F(cookies, an_oversized_cookie_is_dropped)
{
	accept_set_cookie("http://h.test/", "big=small");
	std::string fits = "big=" + std::string(COOKIE_SIZE_LIMIT - 3, 'v');
	std::string over = "big=" + std::string(COOKIE_SIZE_LIMIT - 2, 'v');
	accept_set_cookie("http://h.test/", (over + "; path=/").c_str());
	EXPECT_EQ(header("http://h.test/"), "Cookie: big=small\r\n");
	accept_set_cookie("http://h.test/", std::string(COOKIE_SIZE_LIMIT + 1, 'n').c_str());
	EXPECT_EQ(list_size(*cookie_list_for_tests()), 1u);
	accept_set_cookie("http://h.test/", fits.c_str());
	EXPECT_EQ(header("http://h.test/"), "Cookie: " + fits + "\r\n");
}

TEST_F(cookies, numeric_hosts_keep_their_cookies_to_themselves)
{
	accept_set_cookie("http://10.1.2.3/", "n=1; domain=2.3");
	EXPECT_EQ(header("http://10.1.2.3/"), "Cookie: n=1\r\n");
	EXPECT_EQ(header("http://9.1.2.3/"), "");
}

} // namespace
