// The request text, byte for byte, for a table of URLs, options and host flags; and the same
// text on the wire of a scripted peer.
#include "tests/protocols/http_fixture.h"

#include "config/cfgdir.h"
#include "intl/charsets.h"
#include "runtime/string.h"

namespace http_test {
namespace {

// Checks the request text that http_build_request makes, first by calling it on a connection
// filled in by hand, then by comparing it with what a scripted peer receives. A settings value
// holds one case; build copies it into the global options, calls the builder and returns the text,
// while expand fills in the parts of the expected text that vary with the program's build. The
// options and the host flag list are global and outlive a call, so build writes every option in
// settings each time and empties the flag list first. The wire test needs this order too: its load
// runs under the options that build has just set.
struct settings {
	// The rows below show the referer values at work: 1 names the requested URL itself, 2 the
	// fixed text in fake_referer, 3 passes on any referrer, and 4 passes it on only to the same
	// host, compared without regard to case, or to the image host. With no_charset at 1 the
	// Accept-Charset line is left out, so most expected texts need no {AC}.
	int http10 = 0, firefox = 0, dnt = 0, referer = 4, no_charset = 1, mode = NC_RELOAD;
	int host_flags = 0;
	const char *extra = "";
	const char *referrer = nullptr;
	// Empty means the program's own name, the {UA} text; anything else replaces the whole
	// User-Agent value.
	const char *user_agent = "";
};

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
	// The search goes on behind the inserted text, so a replacement that contains the mark is not
	// expanded again. The mark must not be empty: an empty one is found at every position and the
	// loop would not end.
	for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
		s.replace(at, from.size(), to);
	return s;
}

std::string accept_charset_line()
{
	// The line is made from the codepage table at run time, so adding a codepage does not break
	// the expected text. The order of the names is the order of their indexes.
	std::string line = "Accept-Charset: ";
	// Index 0 gets no comma, so names a and b give "Accept-Charset: a,b" without a blank.
	for (int i = 0; i < CODEPAGE_COUNT; i++)
		line += std::string(i ? "," : "") + codepage_mime_name(i);
	return line + "\r\n";
}

struct request_text : http_exchange {
	// Returns the request as a string, empty when the builder gives no text, and puts the
	// builder's return code in result if asked. With keep the connection record passes to the
	// caller, who then frees its url, its referrer and the record itself; without it all three are
	// freed here.
	std::string build(const std::string &url, const settings &s, int *result = nullptr,
			  connection_record **keep = nullptr)
	{
		http_bugs_http10 = s.http10;
		fake_firefox = s.firefox;
		http_do_not_track = s.dnt;
		http_referer = s.referer;
		http_bugs_no_accept_charset = s.no_charset;
		copy_bounded(http_extra_header, s.extra, sizeof http_extra_header);
		copy_bounded(fake_useragent, s.user_agent, sizeof fake_useragent);
		// The same text is set for every case, so it can show up in a request only through referer
		// 2.
		copy_bounded(fake_referer, "http://fake.test/", sizeof fake_referer);
		// Flags from an earlier row for the same host would otherwise still apply, also to rows
		// whose host_flags is 0.
		free_host_flags();
		if (s.host_flags) {
			url_parts u;
			// The flags belong to the target host, so the proxy part is skipped before the URL is
			// split. The host is a pointer and a length, and the temporary string gives it the
			// ending NUL for the call. A URL that cannot be split gets no flags and still goes to
			// the builder, which has to report it.
			if (!split_url(strip_proxy_prefix(url.c_str()), &u))
				add_host_flags(std::string(u.host, (size_t)u.host_length).c_str(),
					       s.host_flags);
		}
		connection_record *c = mem_calloc<connection_record>();
		c->url = heap_copy_string(url.c_str());
		c->referrer = s.referrer ? heap_copy_string(s.referrer) : nullptr;
		c->socket = c->socket2 = -1;
		c->cache_mode = s.mode;
		http_request_state st{};
		// Starting from null lets a failed build that leaves text alone come out as an empty
		// string with nothing to free.
		char *text = nullptr;
		int length = 0;
		int r = http_build_request(c, &st, &text, &length);
		if (result)
			*result = r;
		// The length is used instead of a search for NUL, because a decoded POST body may hold any
		// byte.
		std::string out = text ? std::string(text, (size_t)length) : "";
		if (text)
			mem_free(text);
		if (keep) {
			*keep = c;
		} else {
			mem_free(c->url);
			if (c->referrer)
				mem_free(c->referrer);
			mem_free(c);
		}
		return out;
	}
	std::string expand(std::string s)
	{
		// The system and compiler names differ between builds, so the rows carry {UA} in their
		// place.
		s = replace_all(s, "{UA}",
				std::string("Orvik (2.13; ") + system_name + "; " + compiler_name + "; dump)");
		s = replace_all(s, "{AC}", accept_charset_line());
		return s;
	}
};

// The two headers that come after User-Agent, and after Referer or Proxy-Authorization where those
// are sent.
const char *const plain_tail = "Accept: */*\r\nAccept-Language: en,*;q=0.1\r\n";

TEST_F(request_text, headers_in_their_order_for_options_and_host_flags)
{
	// A string object, because the rows join it to literals with +, which two plain char pointers
	// do not allow.
	std::string tail = plain_tail;
	struct row {
		const char *name;
		std::string url;
		// The rows name just the fields that differ from the defaults. Such initialisers must
		// follow the order of declaration, so moving a field in settings can stop the rows from
		// compiling.
		settings s;
		std::string expected;
	} rows[] = {
		{"plain", "http://example.org/a b\x7f\xe9?q", {},
		 "GET /a%20b\x7f\xe9?q HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"accept-charset", "http://example.org/", {.no_charset = 0},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\n{AC}Connection: keep-alive\r\n\r\n"},
		{"trailing dot and port", "http://example.org.:8080/x", {},
		 "GET /x HTTP/1.1\r\nHost: example.org:8080\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"ipv6 zone", "http://[fe80::1%eth0]:81/", {},
		 "GET / HTTP/1.1\r\nHost: [fe80::1]:81\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"http10", "http://example.org/", {.http10 = 1},
		 "GET / HTTP/1.0\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\n\r\n"},
		{"host flag 1", "http://example.org/", {.host_flags = HOST_FLAG_HTTP10},
		 "GET / HTTP/1.0\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\n\r\n"},
		{"host flags 2 4 0x20",
		 "http://example.org/",
		 {.no_charset = 0,
		  .host_flags = HOST_FLAG_NO_ACCEPT_LANGUAGE | HOST_FLAG_NO_ACCEPT_CHARSET |
				HOST_FLAG_NO_BZIP2},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\nAccept: */*\r\n"
		 "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n\r\n"},
		{"host flag 0x10", "http://example.org/", {.host_flags = HOST_FLAG_NO_COMPRESSION},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Connection: keep-alive\r\n\r\n"},
		{"compressed file", "http://example.org/f.tar.gz", {},
		 "GET /f.tar.gz HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Connection: keep-alive\r\n\r\n"},
		{"firefox", "http://example.org/",
		 {.http10 = 1, .firefox = 1, .dnt = 1, .referer = 1, .no_charset = 0},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; "
		 "rv:45.0) Gecko/20100101 Firefox/45.0\r\nAccept: "
		 "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
		 "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\nDNT: 1\r\n"
		 "Connection: keep-alive\r\n\r\n"},
		{"fake user agent", "http://example.org/", {.user_agent = "Tester/1"},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: Tester/1\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"proxy", "proxy://127.0.0.1:3128/http://example.org/x", {},
		 "GET http://example.org/x HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" +
			 tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nProxy-Connection: keep-alive\r\n\r\n"},
		{"proxy with password", "proxy://pu:pp@127.0.0.1:3128/http://example.org/x", {},
		 "GET http://example.org/x HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n"
		 "Proxy-Authorization: Basic cHU6cHA=\r\n" +
			 tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nProxy-Connection: keep-alive\r\n\r\n"},
		{"proxy target without credentials", "proxy://127.0.0.1:3128/http://u:p@example.org/x",
		 {},
		 "GET http://example.org/x HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" +
			 tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nProxy-Connection: keep-alive\r\n"
			 "Authorization: Basic dTpw\r\n\r\n"},
		{"connect", "proxy://127.0.0.1:3128/https://secure.test/x", {},
		 "CONNECT secure.test:443 HTTP/1.1\r\nUser-Agent: {UA}\r\n\r\n"},
		{"connect with port", "proxy://127.0.0.1:3128/https://secure.test:8443/x", {.http10 = 1},
		 "CONNECT secure.test:8443 HTTP/1.0\r\nUser-Agent: {UA}\r\n\r\n"},
		// The tunnel names the host as the URL spells it.
		{"connect trailing dot", "proxy://127.0.0.1:3128/https://secure.test./x", {},
		 "CONNECT secure.test.:443 HTTP/1.1\r\nUser-Agent: {UA}\r\n\r\n"},
		{"credentials", "http://user:pw@example.org/", {},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n"
			 "Authorization: Basic dXNlcjpwdw==\r\n\r\n"},
		{"no cache", "http://example.org/", {.mode = NC_PR_NO_CACHE},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n"
			 "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n"},
		{"post", "http://example.org/form\001application/x-www-form-urlencoded\n3d41f", {},
		 "POST /form HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n"
			 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2\r\n\r\n=A"},
		{"extra headers", "http://example.org/", {.extra = "User-Agent: custom\\Cookie: a=b\\nocolon\\\\X-A: 1"},
		 "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: custom\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n"
			 "Cookie: a=b\r\nX-A: 1\r\n\r\n"},
		{"referer same host", "http://example.org/to", {.referrer = "http://u:p@Example.org/from"},
		 "GET /to HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n"
		 "Referer: http://Example.org/from\r\n" +
			 tail + "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"referer other host", "http://example.org/to", {.referrer = "http://other.test/from"},
		 "GET /to HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"referer any host", "http://example.org/to",
		 {.referer = 3, .referrer = "http://other.test/from a\001post"},
		 "GET /to HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n"
		 "Referer: http://other.test/from%20a\r\n" +
			 tail + "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"referer fake", "http://example.org/to", {.referer = 2},
		 "GET /to HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n"
		 "Referer: http://fake.test/\r\n" +
			 tail + "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"referer self", "http://example.org/to", {.referer = 1},
		 "GET /to HTTP/1.1\r\nHost: example.org\r\nUser-Agent: {UA}\r\n"
		 "Referer: http://example.org/to\r\n" +
			 tail + "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
		{"referer image proxy", std::string("http://") + http_referer_image_host + "/i.png",
		 {.referrer = "http://me.blogspot.com/post"},
		 std::string("GET /i.png HTTP/1.1\r\nHost: ") + http_referer_image_host +
			 "\r\nUser-Agent: {UA}\r\nReferer: http://me.blogspot.com/post\r\n" + tail +
			 "Accept-Encoding: gzip, deflate, bzip2\r\nConnection: keep-alive\r\n\r\n"},
	};
	// EXPECT lets the other rows run after a mismatch, and the name tells which one failed. In the
	// post row the part after \001 is the content type up to the newline, then hex: 3d is "=", 41
	// is "A", and the odd f at the end is dropped, so Content-Length is 2. In the extra headers
	// row backslashes part the entries: User-Agent replaces the built-in value in its place, the
	// entry without a colon and the empty one vanish, and the others go to the end.
	for (const row &r : rows)
		EXPECT_EQ(build(r.url, r.s), expand(r.expected)) << r.name;
}

TEST_F(request_text, bad_urls_send_nothing)
{
	// An empty host, a scheme without its two slashes, and an empty host behind a proxy prefix,
	// where the proxy's own address is well formed.
	for (const char *url : {"http://", "http:example.org/", "proxy://127.0.0.1:3128/https:///x"}) {
		int result = 0;
		build(url, {}, &result);
		EXPECT_EQ(result, S_BAD_URL) << url;
	}
}

TEST_F(request_text, conditional_and_range_headers_follow_the_cached_record)
{
	cache_record *r;
	ASSERT_EQ(cache_create_entry("http://example.org/c", &r), 0);
	r->head = heap_copy_string("HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2001 00:00:00 GMT\r\n\r\n");
	// The entry has to look like a finished load before a condition can be based on it. The count
	// goes down by one, yet r is still used until the cache is emptied below.
	r->incomplete = 0;
	r->refcount--;
	settings s;
	s.mode = NC_CONDITIONAL;
	std::string text = build("http://example.org/c", s);
	// With no last_modified in the record, the Date of the stored head serves as the time of the
	// condition.
	EXPECT_NE(text.find("\r\nIf-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n"),
		  std::string::npos);
	// Once set, last_modified is preferred to the Date header, which is still in the head.
	r->last_modified = heap_copy_string("Sun, 31 Dec 2000 00:00:00 GMT");
	EXPECT_NE(build("http://example.org/c", s).find("If-Modified-Since: Sun, 31 Dec 2000"),
		  std::string::npos);
	// The record is still cached, so it is the mode alone that removes the condition.
	s.mode = NC_RELOAD;
	EXPECT_EQ(build("http://example.org/c", s).find("If-Modified-Since"), std::string::npos);
	// The pointer r must not be used after this.
	file_cache_shrink(SH_FREE_ALL);

	// Resuming at an offset.
	connection_record *c = mem_calloc<connection_record>();
	// The record is made by hand because build has no setting for data_offset, and because the
	// same connection is used for two requests.
	c->url = heap_copy_string("http://example.org/r");
	c->socket = c->socket2 = -1;
	c->cache_mode = NC_IF_MOD;
	// The offset becomes the start of an open range: 1234 gives "bytes=1234-", from that byte to
	// the end.
	c->data_offset = 1234;
	http_request_state st{};
	char *t;
	int n;
	ASSERT_EQ(http_build_request(c, &st, &t, &n), 0);
	EXPECT_NE(std::string(t, (size_t)n).find("\r\nRange: bytes=1234-\r\n"), std::string::npos);
	mem_free(t);
	// The last call of build left the flag list empty, so this is the only flag in force.
	add_host_flags("example.org", HOST_FLAG_NO_RANGE);
	// The first request may have left marks in the state, so the second starts from a cleared one.
	// Its text was freed above, since t is about to be overwritten.
	st = {};
	ASSERT_EQ(http_build_request(c, &st, &t, &n), 0);
	EXPECT_EQ(std::string(t, (size_t)n).find("Range:"), std::string::npos);
	mem_free(t);
	mem_free(c->url);
	mem_free(c);
}

TEST_F(request_text, the_wire_carries_the_built_text)
{
	// A length of 0 lets the load end as soon as the head has been read.
	script.answer = [](const std::string &) {
		return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
	};
	// This must come before the load, since it sets the options that the load reads. The default
	// mode, NC_RELOAD, is also the one given to start_url_load.
	std::string expected = build("http://example.org/wire?x=1", {});
	recorder r;
	start_url_load("http://example.org/wire?x=1", nullptr, &r.st, PRI_MAIN, NC_RELOAD, 0, 0, 0);
	// The limit turns a load that never ends into a failed check instead of a test that hangs.
	for (int i = 0; i < 50 && !r.done(); i++)
		pass();
	// ASSERT, because the next line reads the first element. The count also shows that the request
	// was not sent twice.
	ASSERT_EQ(script.requests.size(), 1u);
	EXPECT_EQ(script.requests[0], expected);
	EXPECT_EQ(r.st.state, S_OK);
}

} // namespace
} // namespace http_test
