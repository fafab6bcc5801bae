// URL splitting, extractors, joining, normalisation, fragments, "#!" rewriting and escaping.
#include <gtest/gtest.h>

#include <string>

#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "tests/support/test_support.h"

namespace {

std::string piece(const char *p, int n)
{
	return p ? std::string(p, (size_t)n) : "(none)";
}

struct split_case {
	const char *url;
	int result;
	const char *user, *password, *host, *port, *data;
};

TEST(SplitUrl, Pieces)
{
	// The last "@" ends the user part, so "a@b@host" gives the user "a@b"; the first ":" inside it
	// starts the password, so "u:p:q" gives "u" and "p:q". Brackets protect the colons of an IPv6
	// host. A port may be empty but not hold other characters, and http needs "/" or, without a
	// port, "?" after the host, where telnet needs neither.
	const split_case cases[] = {
		{"http://example.org/a/b?c", 0, "(none)", "(none)", "example.org", "(none)", "a/b?c"},
		{"HTTP://Example/", 0, "(none)", "(none)", "Example", "(none)", ""},
		{"http://host", -1, "", "", "", "", ""},
		{"http://host?x", 0, "(none)", "(none)", "host", "(none)", "?x"},
		{"http://host:80?x", -1, "", "", "", "", ""},
		{"http://host:80", -1, "", "", "", "", ""},
		{"http://a@b@host/x", 0, "a@b", "(none)", "host", "(none)", "x"},
		{"http://u:p:q@h/", 0, "u", "p:q", "h", "(none)", ""},
		{"ftp://u:@h/", 0, "u", "", "h", "(none)", ""},
		{"http://[::1]:8080/x", 0, "(none)", "(none)", "[::1]", "8080", "x"},
		{"http://h:/", 0, "(none)", "(none)", "h", "", ""},
		{"http://h:8x/", -1, "", "", "", "", ""},
		{"file:C:/x", -1, "", "", "", "", ""},
		{"file://C:/x", 0, "(none)", "(none)", "(none)", "(none)", "C:/x"},
		{"data:text/plain,a", 0, "(none)", "(none)", "(none)", "(none)", "text/plain,a"},
		{"mailto:user@example.org", 0, "user", "(none)", "example.org", "(none)", ""},
		{"telnet://host:23", 0, "(none)", "(none)", "host", "23", ""},
		{"gopher://host/", -1, "", "", "", "", ""},
		{"nocolon", -1, "", "", "", "", ""},
		{"", -1, "", "", "", "", ""},
	};
	for (const split_case &c : cases) {
		SCOPED_TRACE(c.url);
		url_parts u;
		ASSERT_EQ(split_url(c.url, &u), c.result);
		// After a failure the pieces are not looked at, and their columns in the table are just
		// fillers.
		if (c.result)
			continue;
		EXPECT_EQ(piece(u.user, u.user_length), c.user);
		EXPECT_EQ(piece(u.password, u.password_length), c.password);
		EXPECT_EQ(piece(u.host, u.host_length), c.host);
		EXPECT_EQ(piece(u.port, u.port_length), c.port);
		EXPECT_EQ(piece(u.data, u.data_length), c.data);
	}
}

// The byte \001 divides the URL proper from the POST part. Data ends before it and post points
// behind it, up to the end of the text.
TEST(SplitUrl, PostPart)
{
	const char *url = "http://h/form\001text/plain\n6869";
	url_parts u;
	ASSERT_EQ(split_url(url, &u), 0);
	EXPECT_EQ(piece(u.data, u.data_length), "form");
	ASSERT_TRUE(u.post);
	EXPECT_STREQ(u.post, "text/plain\n6869");
	// An "@" or ":" behind the POST marker is no authority syntax.
	ASSERT_EQ(split_url("http://h/\001a@b:c", &u), 0);
	EXPECT_EQ(piece(u.host, u.host_length), "h");
	EXPECT_EQ(split_url("http://h\001/x", nullptr), -1);
	// Opaque schemes keep everything in their data part.
	ASSERT_EQ(split_url("data:,x\001y", &u), 0);
	// The four bytes are the comma, "x", the \001 byte and "y": in a data URL the marker is
	// ordinary content and starts no POST part.
	EXPECT_EQ(u.data_length, 4);
	EXPECT_EQ(u.post, nullptr);
}

TEST(UrlExtractors, Table)
{
	EXPECT_EQ(take_text(url_scheme("HTTP://Example/")), "HTTP");
	EXPECT_EQ(take_text(url_scheme("bogus://x/")), "(none)");
	EXPECT_EQ(take_text(url_host("http://[::1]:8080/x")), "[::1]");
	// What comes back for unusable text differs by function: the host is empty, while scheme and
	// password are none. A valid URL without a user or password gives empty text.
	EXPECT_EQ(take_text(url_host("not a url")), "");
	EXPECT_EQ(take_text(url_user("http://h/")), "");
	EXPECT_EQ(take_text(url_user("ftp://me:pw@h/")), "me");
	EXPECT_EQ(take_text(url_password("ftp://me:pw@h/")), "pw");
	EXPECT_EQ(take_text(url_password("ftp://me@h/")), "");
	EXPECT_EQ(take_text(url_password("nonsense")), "(none)");
	// A login takes the user and password decoded, without control bytes; the URL's own
	// pieces stay as written.
	const char *encoded = "ftp://us%40er%3A:p%20w%40%3a%2F%2f%25x@h/";
	EXPECT_EQ(take_text(url_user(encoded)), "us%40er%3A");
	EXPECT_EQ(take_text(url_login_user(encoded)), "us@er:");
	EXPECT_EQ(take_text(url_password(encoded)), "p%20w%40%3a%2F%2f%25x");
	// Decoding is done once: "%25x" becomes "%x" and is not looked at again.
	EXPECT_EQ(take_text(url_login_password(encoded)), "p w@://%x");
	// Control bytes are dropped after decoding. "a%00b%0d%0aPASS%20x" loses the zero byte, CR and
	// LF and becomes "abPASS x", so a name cannot break the FTP command line it is put into.
	EXPECT_EQ(take_text(url_login_user("ftp://a%00b%0d%0aPASS%20x:c%0Ad%01@h/")), "abPASS x");
	EXPECT_EQ(take_text(url_login_password("ftp://a%00b%0d%0aPASS%20x:c%0Ad%01@h/")), "cd");
	EXPECT_EQ(take_text(url_login_user("http://h/")), "");
	EXPECT_EQ(take_text(url_login_password("http://u@h/")), "");
	EXPECT_EQ(take_text(url_login_user("nonsense")), "(none)");
	EXPECT_EQ(take_text(url_login_password("nonsense")), "(none)");
	EXPECT_EQ(take_text(url_port_text("http://[::1]:8080/x")), "8080");
	// An empty port counts as no port here, although split_url reports it as an empty piece.
	EXPECT_EQ(take_text(url_port_text("http://h:/")), "(none)");
	EXPECT_EQ(take_text(url_port_text("http://h/")), "(none)");
	EXPECT_EQ(take_text(url_without_post("http://h/x\001post")), "http://h/x");
	EXPECT_EQ(take_text(url_without_post("plain")), "plain");
}

// -1 stands for an unusable port or URL: an empty port, 0, anything above 65535, and a number too
// long for an int. Without a port the default of the scheme is given, and mailto, which has none,
// gives 0.
TEST(UrlExtractors, Ports)
{
	const struct {
		const char *url;
		int port;
	} cases[] = {
		{"http://[::1]:8080/x", 8080}, {"http://h:/", -1},        {"http://h/", 80},
		{"https://h/", 443},           {"ftp://h/", 21},          {"finger://h/", 79},
		{"proxy://h/x", 3128},         {"http://h:0/", -1},       {"http://h:65535/", 65535},
		{"http://h:65536/", -1},       {"http://h:99999999999/", -1},
		{"mailto:a@b", 0},             {"garbage", -1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(url_port(c.url), c.port) << c.url;
}

TEST(UrlExtractors, DataAndKeepaliveKey)
{
	EXPECT_STREQ(get_url_data("http://h/a/b"), "a/b");
	EXPECT_EQ(get_url_data("x"), nullptr);
	// The key is the URL up to its path, with user and port as written. URLs that differ only in
	// the path get the same key and can share a kept connection.
	EXPECT_EQ(take_text(url_keepalive_key("http://h:81/a")), "http://h:81");
	EXPECT_EQ(take_text(url_keepalive_key("http://u@h/a")), "http://u@h");
	EXPECT_EQ(take_text(url_keepalive_key("data:text/plain,x")), "");
	EXPECT_EQ(take_text(url_keepalive_key("junk")), "(none)");
	// An https target reached through a proxy uses a tunnel that belongs to that target, so the
	// target is part of the key. Plain http requests for different hosts can share one proxy
	// connection, so there the proxy alone is the key.
	EXPECT_EQ(take_text(url_keepalive_key("proxy://p:3128/https://t:8443/x")),
		  "proxy://p:3128/https://t:8443");
	EXPECT_EQ(take_text(url_keepalive_key("proxy://p:3128/https://t/x")),
		  "proxy://p:3128/https://t");
	EXPECT_EQ(take_text(url_keepalive_key("proxy://p:3128/http://t/x")), "proxy://p:3128");
}

// Pins the order and number of the rows; the table ends at a row whose scheme is null.
TEST(ProtocolTable, Rows)
{
	const char *schemes[] = {"data",   "file",   "https",  "http", "proxy", "ftp",
				 "finger", "mailto", "telnet", "tn3270", "mms", "magnet"};
	int i = 0;
	for (const protocol_entry *p = protocol_table; p->scheme; p++, i++)
		EXPECT_STREQ(p->scheme, schemes[i]);
	EXPECT_EQ(i, 12);
	const protocol_entry *ftp = find_protocol("FTP", 3);
	ASSERT_TRUE(ftp);
	EXPECT_EQ(ftp->default_port, 21);
	EXPECT_FALSE(ftp->allows_post);
	// The whole name has to match, not just its beginning: "htt" with length 3 does not find
	// "http".
	EXPECT_EQ(find_protocol("htt", 3), nullptr);
	EXPECT_EQ(url_escapes_proxy("file:///x"), 1);
	EXPECT_EQ(url_escapes_proxy("http://h/"), 0);
	// Text that cannot be parsed counts as escaping the proxy, the stricter answer of the two.
	EXPECT_EQ(url_escapes_proxy("nonsense"), 1);
	EXPECT_EQ(url_protocol_handler("finger://h/x\001p"), nullptr);
	EXPECT_EQ(url_protocol_handler("bogus://h/"), nullptr);
}

struct resolve_case {
	const char *base, *reference, *result;
};

TEST(ResolveUrl, Joins)
{
	// "&r" replaces what follows the last "&" of the base query. ";q" replaces the parameters of
	// an http base, but in ftp a ";" belongs to the file name, so the name is cut back to the last
	// slash. The base's POST part is dropped and the reference's own is kept. A "proxy:" reference
	// is taken as a relative path, not as a URL.
	const resolve_case cases[] = {
		{"http://h/a/b?x", "c", "http://h/a/c"},
		{"http://h/a/b?x", "/c", "http://h/c"},
		{"http://h/a/b?x", "?y", "http://h/a/b?y"},
		{"http://h/a/b?x", "#f", "http://h/a/b?x#f"},
		{"http://h/a/b?x", "", "http://h/a/b?x"},
		{"http://h/a/b?x", "../c", "http://h/c"},
		{"http://h/a/b?x", "//g/p", "http://g/p"},
		{"http://h/a/b?x", "//g", "http://g/"},
		{"http://h/a/b?x", "https://g", "https://g/"},
		{"http://h/a/b?x", "https://g#top", "https://g/#top"},
		{"http://h/a?p&q", "&r", "http://h/a?p&r"},
		{"http://h/a/b#old", "#new", "http://h/a/b#new"},
		{"http://h/a/b\001post", "c", "http://h/a/c"},
		{"http://h/a/b", "c\001post", "http://h/a/c\001post"},
		{"http://h/a/b;p", ";q", "http://h/a/b;q"},
		{"ftp://h/a/b;p", ";q", "ftp://h/a/;q"},
		{"http://h/a/", "proxy://x/y", "http://h/a/proxy://x/y"},
		{"file:///home/u/doc.html", "img/x.png", "file:///home/u/img/x.png"},
		{"file://C:\\dir\\a.htm", "b.htm", "file://C:\\dir\\b.htm"},
		{"http://h/a/b", "ftp://other/file", "ftp://other/file"},
		{"http://h/a/b", "./c/./d/../e", "http://h/a/c/e"},
		// A query right after the host: the path is empty, the host stays whole.
		{"http://host?x", "c", "http://host/c"},
		{"http://host?x", "/c", "http://host/c"},
	};
	for (const resolve_case &c : cases)
		EXPECT_EQ(take_text(resolve_url(c.base, c.reference)), c.result)
			<< c.base << " + " << c.reference;
}

// Dot segments are resolved in the path only: queries and fragments stay as written, and ".." at
// the root is dropped. In ftp "?" does not start a query, so "..?q" is an ordinary name and stays.
TEST(NormalizeUrlPath, Segments)
{
	const struct {
		const char *in, *out;
	} cases[] = {
		{"http://h/a/./b/../c", "http://h/a/c"},
		{"http://h/../x", "http://h/x"},
		{"http://h/a/..?q=/../", "http://h/?q=/../"},
		{"http://h/a/b/..", "http://h/a/"},
		{"http://h/a/b/.", "http://h/a/b/"},
		{"http://h/a/../../../b", "http://h/b"},
		{"http://host?x", "http://host/?x"},
		{"http://h/a/b/../c#x/../y", "http://h/a/c#x/../y"},
		{"ftp://h/a/..?q", "ftp://h/a/..?q"},
		{"file://C:\\a\\..\\b", "file://C:\\b"},
		{"javascript:a/../b", "javascript:a/../b"},
		{"magnet:?xt=../x", "magnet:?xt=../x"},
		{"data:text/plain,a/../b", "data:text/plain,a/../b"},
		{"nonsense/../x", "nonsense/../x"},
	};
	for (const auto &c : cases) {
		char buffer[128];
		strcpy(buffer, c.in);
		buffer[strlen(c.in) + 1] = 0;
		normalize_url_path(buffer);
		EXPECT_STREQ(buffer, c.out) << c.in;
	}
}

TEST(UrlFragments, TakeFragment)
{
	// The tests use arrays because the function cuts the text in place, which must not be done to
	// a string literal. The first "#" starts the fragment and later ones belong to it.
	char a[] = "http://h/p#f#g";
	EXPECT_EQ(take_text(take_url_fragment(a)), "f#g");
	EXPECT_STREQ(a, "http://h/p");
	char b[] = "http://h/p#f\001post#x";
	EXPECT_EQ(take_text(take_url_fragment(b)), "f");
	// The fragment ends at the POST marker, and the POST part moves up to close the gap, so its
	// own "#x" is kept.
	EXPECT_STREQ(b, "http://h/p\001post#x");
	char c[] = "http://h/p";
	EXPECT_EQ(take_url_fragment(c), nullptr);
	char d[] = "not a url#frag";
	EXPECT_EQ(take_text(take_url_fragment(d)), "frag");
	EXPECT_STREQ(d, "not a url");
	// The "#" before the data part (in the user name) does not start a fragment.
	char e[] = "ftp://a#b@h/x#y";
	EXPECT_EQ(take_text(take_url_fragment(e)), "y");
}

TEST(UrlFragments, HashbangRewriting)
{
	// The parameter is joined with "?" when there is no query, with "&" when there is one, and
	// with nothing when the URL already ends in either. "#", "%", "+", "&", spaces and the byte 7f
	// are escaped, while "=" and "/" stay. Only a "!" or "%21" right at the start of the fragment
	// triggers the change.
	const struct {
		const char *in, *out;
	} cases[] = {
		{"http://h/p#!a/b", "http://h/p?_escaped_fragment_=a/b"},
		{"http://h/p?q=1#!x y", "http://h/p?q=1&_escaped_fragment_=x%20y"},
		{"http://h/p?#!x", "http://h/p?_escaped_fragment_=x"},
		{"http://h/p?a&#!x", "http://h/p?a&_escaped_fragment_=x"},
		{"http://h/#%21k=v&w", "http://h/?_escaped_fragment_=k=v%26w"},
		{"http://h/#!a#b%c+d\x7f", "http://h/?_escaped_fragment_=a%23b%25c%2Bd%7F"},
		{"http://h/p#!x\001post", "http://h/p?_escaped_fragment_=x\001post"},
		{"http://h/p#plain", "http://h/p#plain"},
		{"http://h/p#x#!y", "http://h/p#x#!y"},
		{"http://h/p", "http://h/p"},
	};
	// The heap copy is handed over to the rewriting, so the test deals only with the string that
	// comes back, also when nothing was changed.
	for (const auto &c : cases)
		EXPECT_EQ(take_text(rewrite_hashbang_url(heap_copy_string(c.in))), c.out) << c.in;
}

TEST(HtmlEscaping, Modes)
{
	// Mode 1 keeps spaces and writes "#" and "%" as URL escapes; mode 0 does the opposite and
	// turns spaces into &nbsp;. Mode -1 decodes percent escapes once and then escapes for HTML,
	// and -2 only decodes. Control bytes are dropped. One valid first digit is enough to decode,
	// so "%4g" gives byte 40, "@", while "%zz" and a cut-off "%0" stay.
	const struct {
		const char *in;
		int mode;
		const char *out;
	} cases[] = {
		{"a b&<>\"'#%", 1, "a b&#38;&#60;&#62;&#34;&#39;%23%25"},
		{"a b&<#%", 0, "a&nbsp;b&#38;&#60;#%"},
		// Decoded bytes shown as text are escaped like the bytes they stand for.
		{"a%20b%3c%41", -1, "a&nbsp;b&#60;A"},
		{"%3Ch1%3E&%22%27%25%23%0a", -1, "&#60;h1&#62;&#38;&#34;&#39;%#"},
		{"<i>%2541", -1, "&#60;i&#62;%41"},
		{"x y%3C&", -2, "x y<&"},
		{"%0Ax%0", -2, "x%0"},
		{"%4g", -2, "@"},
		{"%zz", -1, "%zz"},
		{"tab\there", 0, "tabhere"},
	};
	for (const auto &c : cases) {
		int length;
		char *s = str_new(&length);
		// The string and its length are passed by address, because appending can move the string
		// and always has to update its length.
		add_html_escaped(&s, &length, c.in, strlen(c.in), c.mode);
		EXPECT_EQ(take_text(s), c.out) << c.in << " mode " << c.mode;
	}
}

} // namespace

namespace {

// Frees a result that may be none.
void free_any(void *p)
{
	if (p)
		mem_free(p);
}

// Every prefix of awkward URLs goes through every function without a fault (the sanitizers
// catch reads beyond the text).
TEST(UrlRobustness, EveryPrefix)
{
	const char *texts[] = {
		"http://u:p@[::1]:80/a/../b/./c?q=/../#!x y\001post#z",
		"file://C:\\a\\..\\b#f",
		"ftp://a@b@[x:21/..;type=i",
		"proxy://p:1/https://t:2/x",
		"data:text/plain;base64,YQ==#%21",
		"mailto:a@b?subject=x",
		"http://[::1",
		"  user:pw@host.co.uk:99/x/..  ",
	};
	for (const char *t : texts) {
		std::string full(t);
		// Starts with the empty string and ends with the full text, so every cut inside a scheme,
		// bracket, port or escape occurs once.
		for (size_t n = 0; n <= full.size(); n++) {
			std::string s = full.substr(0, n);
			const char *c = s.c_str();
			url_parts u;
			(void)split_url(c, &u);
			free_any(url_scheme(c));
			free_any(url_host(c));
			free_any(url_user(c));
			free_any(url_password(c));
			free_any(url_login_user(c));
			free_any(url_login_password(c));
			free_any(url_port_text(c));
			(void)url_port(c);
			(void)get_url_data(c);
			free_any(url_keepalive_key(c));
			free_any(url_without_post(c));
			(void)url_protocol_handler(c);
			(void)url_escapes_proxy(c);
			// The two extra bytes are the terminator and the spare zero that normalize_url_path
			// needs to insert a slash.
			char *copy = static_cast<char *>(checked_malloc(n + 2, 0));
			memcpy(copy, c, n + 1);
			copy[n + 1] = 0;
			normalize_url_path(copy);
			// Runs on the copy as normalised, so the two in-place functions are also tried one
			// after the other. The fragment is a separate string, freed apart from the copy.
			free_any(take_url_fragment(copy));
			mem_free(copy);
			free_any(rewrite_hashbang_url(heap_copy_string(c)));
			free_any(resolve_url("http://h/a/b?x", c));
			free_any(resolve_url("file:///d/e", c));
			int length;
			char *escaped = str_new(&length);
			// All four modes append to the same string, so growing a string that already has
			// content is covered too.
			for (int mode = -2; mode <= 1; mode++)
				add_html_escaped(&escaped, &length, c, n, mode);
			mem_free(escaped);
		}
	}
}

} // namespace
