// Responses through the real HTTP code and scheduler from a scripted peer: every fixture split
// at every byte offset gives the same cache record and state; the keep-alive matrix; faults (cut
// bodies, giant heads, bad chunks, HTTP/0.9, 100 Continue); the head's effects on the record.
#include "tests/protocols/http_fixture.h"

#include <ctime>

#include "intl/language.h"
#include "protocols/http_header.h"

namespace http_test {
namespace {

// The defaults describe a load that has not ended and left no cache record: state 1, incomplete
// -1, empty strings. Tests compare whole outcomes, so a field added here must also go into
// operator== or differences in it go unnoticed.
struct outcome {
	int state = 1;
	std::string head, data, redirect;
	int incomplete = -1;
	bool operator==(const outcome &o) const
	{
		return state == o.state && head == o.head && data == o.data &&
		       redirect == o.redirect && incomplete == o.incomplete;
	}
};

std::ostream &operator<<(std::ostream &os, const outcome &o)
{
	// PrintToString escapes control characters, so a lost or doubled CR LF is visible in a failure
	// message.
	return os << "state " << o.state << " head " << testing::PrintToString(o.head) << " data "
		  << testing::PrintToString(o.data) << " incomplete " << o.incomplete;
}

struct exchange : http_exchange {
	void close_end(int fd)
	{
		// The number is struck from the script's list before the close, because the system may
		// give it to the next descriptor opened, and a later use through the list would then hit
		// the wrong one.
		for (peer_end &e : script.ends)
			if (e.fd == fd)
				e.fd = -1;
		close(fd);
	}
	// Loads the URL, waits for the request, writes the response in the given pieces (a pass
	// after each), closes the peer's end when asked, and runs until the load has ended.
	outcome run(const std::string &url, const std::vector<std::string> &pieces, bool close_end_after,
		    recorder *rec = nullptr)
	{
		// Used when the caller passes no recorder. A test that wants to look at the cache record
		// after the run must pass its own, since this one ends with the call.
		recorder local;
		recorder &r = rec ? *rec : local;
		// Requests pile up over several runs of one test, so the wait below looks for one more
		// than before, not for a non-empty list. The pass limits turn a stuck load into a failed
		// check instead of a hang.
		size_t before = script.requests.size();
		start_url_load(url.c_str(), nullptr, &r.st, PRI_MAIN, NC_RELOAD, 0, 0, 0);
		for (int i = 0; i < 50 && script.requests.size() == before && !r.done(); i++)
			pass();
		int fd = script.last_fd();
		for (const std::string &piece : pieces) {
			// A bad response can end the load before its last piece, for example a giant head, and
			// the rest is then not written.
			if (r.done())
				break;
			scripted_peer::write_all(fd, piece);
			pass();
		}
		if (close_end_after && !r.done())
			close_end(fd);
		for (int i = 0; i < 100 && !r.done(); i++)
			pass();
		outcome o;
		// A load still running after all passes is reported as 1, so a check for any other
		// expected state fails.
		o.state = r.done() ? r.st.state : 1;
		if (cache_record *c = r.st.cached) {
			// A record without a head reads "(none)", which keeps it apart from an outcome with no
			// record, whose head stays empty.
			o.head = c->head ? c->head : "(none)";
			o.data = record_data(c);
			o.redirect = c->redirect ? c->redirect : "";
			o.incomplete = c->incomplete;
		}
		return o;
	}
	// Clears what one run could leave to the next: connections go first, then the calls put off
	// until later, then the peer's ends, then the cache. Without it a parked connection would be
	// counted in the next row of a table. Tests that count requests from zero also clear
	// script.requests themselves.
	void forget()
	{
		kill_all_connections();
		run_deferred_calls();
		script.close_all();
		file_cache_shrink(SH_FREE_ALL);
	}
};

struct fixture {
	const char *name;
	std::string response;
	bool close_after; // the peer closes once the response is written
	int state;
	// The body after decoding, without chunk sizes or trailers. For a response that fails it is
	// what had been accepted by then: "ab" when the chunk of size 2 is followed by X instead of a
	// line end.
	std::string data;
};

TEST_F(exchange, every_fixture_split_at_every_offset_gives_the_same_record)
{
	// In "chunked", 1a is hexadecimal for the 26 letters, the extension after the semicolon is
	// skipped and the trailer X-T stays out of the data. Under 1.0 without keep-alive the
	// announced length is a lower bound: "1.0 to the end" announces 3 and keeps all 6 bytes, while
	// "1.0 cut body" announces 100, brings 9 and fails.
	const fixture fixtures[] = {
		{"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello",
		 false, S_OK, "hello"},
		{"chunked",
		 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
		 "5\r\nhello\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-T: 1\r\n\r\n",
		 false, S_OK, "helloabcdefghijklmnopqrstuvwxyz"},
		{"lf only", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, S_OK, "abc"},
		{"1.0 to the end", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true, S_OK,
		 "abcdef"},
		{"no length", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, S_OK, "until the end"},
		{"http 0.9", "<p>old server</p>", true, S_OK, "<p>old server</p>"},
		{"100 continue",
		 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
		 S_OK, "ok"},
		{"redirect", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", false,
		 S_OK, ""},
		{"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\t2\r\nx", false,
		 S_HTTP_ERROR, ""},
		{"bad chunk end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX", false,
		 S_HTTP_ERROR, "ab"},
		{"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true,
		 S_CANT_READ, "only this"},
		{"cut chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nonly", true,
		 S_CANT_READ, "only"},
		// A body that runs to the end of the connection still owes the length it announced.
		{"1.0 cut body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true,
		 S_CANT_READ, "only this"},
		{"1.0 whole body", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nall!", true, S_OK,
		 "all!"},
		{"1.0 cut chunks", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nonly",
		 true, S_CANT_READ, "only"},
		{"1.0 keep-alive cut",
		 "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 100\r\n\r\nonly this",
		 true, S_CANT_READ, "only this"},
		{"1.1 close cut", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\nonly",
		 true, S_CANT_READ, "only"},
		{"switching", "HTTP/1.1 101 Switching\r\n\r\n", false, S_HTTP_ERROR, ""},
		{"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, S_HTTP_204, ""},
	};
	for (const fixture &f : fixtures) {
		// The unsplit response is checked against the table first and then serves as the
		// reference, so splits cannot agree with each other on a wrong result.
		outcome whole = run("http://h.test/x", {f.response}, f.close_after);
		EXPECT_EQ(whole.state, f.state) << f.name;
		EXPECT_EQ(whole.data, f.data) << f.name;
		forget();
		// Runs from 1 to size - 1, so neither piece is empty. A split at 1 delivers a lone "H",
		// which must not yet be taken for an HTTP/0.9 body.
		for (size_t split = 1; split < f.response.size(); split++) {
			outcome o = run("http://h.test/x",
					{f.response.substr(0, split), f.response.substr(split)},
					f.close_after);
			// Compares head, redirect and incomplete too, which the table does not list.
			EXPECT_EQ(o, whole) << f.name << " split at " << split;
			forget();
		}
	}
}

TEST_F(exchange, the_head_is_kept_whole_and_http09_gets_a_made_up_one)
{
	outcome o = run("http://h.test/x", {"HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 1\r\n\r\nz"},
			false);
	EXPECT_EQ(o.head, "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 1\r\n\r\n");
	EXPECT_EQ(o.incomplete, 0);
	forget();
	// The first bytes are no status line, so all of them are body and the head is supplied by the
	// client. With no length given, only the close ends the load.
	o = run("http://h.test/x", {"<html>"}, true);
	EXPECT_EQ(o.head, "HTTP/0.9 200 OK\r\nContent-Type: text/html\r\n\r\n");
	EXPECT_EQ(o.data, "<html>");
}

TEST_F(exchange, keep_alive_matrix)
{
	// The rows fix these rules: 1.1 parks unless told to close, 1.0 parks only when told
	// keep-alive, and Proxy-Connection counts only if there is no Connection header. With
	// "Connection: keep-alive" and "Proxy-Connection: close" together the socket is parked.
	// Chunked or not makes no difference to parking.
	struct row {
		const char *version;
		const char *headers;
		bool chunked;
		bool parked;
	} rows[] = {
		{"1.1", "", false, true},
		{"1.1", "", true, true},
		{"1.1", "Connection: close\r\n", false, false},
		{"1.1", "Connection: close\r\n", true, false},
		{"1.1", "Connection: Keep-Alive\r\n", false, true},
		{"1.1", "Proxy-Connection: close\r\n", false, false},
		{"1.1", "Connection: keep-alive\r\nProxy-Connection: close\r\n", true, true},
		{"1.0", "", false, false},
		{"1.0", "", true, false},
		{"1.0", "Connection: keep-alive\r\n", false, true},
		{"1.0", "Connection: keep-alive\r\n", true, true},
		{"1.0", "Proxy-Connection: keep-alive\r\n", false, true},
	};
	for (const row &r : rows) {
		std::string response = std::string("HTTP/") + r.version + " 200 OK\r\n" + r.headers +
				       (r.chunked ? "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
						  : "Content-Length: 3\r\n\r\nabc");
		std::string label = std::string(r.version) + " " + r.headers +
				    (r.chunked ? " chunked" : " length");
		// A body read to the end of the connection needs the peer to close it.
		bool to_the_end = !strcmp(r.version, "1.0") && !strstr(r.headers, "keep-alive");
		// The peer closes only for 1.0 rows with a length and no keep-alive. The strstr above is
		// case-sensitive, so a new 1.0 row has to spell "keep-alive" in lower case.
		outcome o = run("http://h.test/k", {response}, to_the_end && !r.chunked);
		// Chunked bodies end at their last chunk under 1.0 too.
		EXPECT_EQ(o.state, S_OK) << label;
		EXPECT_EQ(o.data, "abc") << label;
		// The load is over, so a connection still counted here is one kept for reuse. forget() at
		// the end of each row keeps earlier rows out of the count.
		EXPECT_EQ(connect_info(8), r.parked ? 1 : 0) << label;
		// Where run() has closed the peer's end itself there is no descriptor left to ask, so the
		// client's close is checked only on one that is still open.
		if (!r.parked && script.last_fd() >= 0 && fcntl(script.last_fd(), F_GETFD) != -1) {
			EXPECT_EQ(scripted_peer::closed_by_client(script.last_fd()), 1) << label;
		}
		forget();
	}
}

TEST_F(exchange, a_parked_socket_carries_the_next_request)
{
	// The script answers each request by itself, so the test writes nothing to the socket.
	script.answer = [](const std::string &) {
		return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
	};
	recorder a, b;
	start_url_load("http://h.test/one", nullptr, &a.st, PRI_MAIN, NC_RELOAD, 0, 0, 0);
	// The first load must end before the second starts, otherwise its socket is not yet free to be
	// reused.
	for (int i = 0; i < 50 && !a.done(); i++)
		pass();
	ASSERT_EQ(a.st.state, S_OK);
	EXPECT_EQ(connect_info(8), 1);
	start_url_load("http://h.test/two", nullptr, &b.st, PRI_MAIN, NC_RELOAD, 0, 0, 0);
	for (int i = 0; i < 50 && !b.done(); i++)
		pass();
	EXPECT_EQ(b.st.state, S_OK);
	// One peer end for two requests proves that no second connection was opened.
	EXPECT_EQ(script.ends.size(), 1u);
	ASSERT_EQ(script.requests.size(), 2u);
	EXPECT_EQ(script.requests[1].substr(0, 9), "GET /two ");
}

TEST_F(exchange, a_giant_head_ends_as_a_bad_response)
{
	std::string head = "HTTP/1.1 200 OK\r\n";
	std::vector<std::string> pieces = {head};
	// Each line is 7 + 4085 + 2 = 4094 bytes, just under 4096. The two extra lines make up for
	// that and for the rounding of the division: a limit of 65536 would give 18 lines, 73692
	// bytes.
	for (int i = 0; i < HTTP_HEAD_LIMIT / 4096 + 2; i++)
		pieces.push_back("X-Big: " + std::string(4085, 'x') + "\r\n");
	// The empty line that ends a head is never sent and the peer stays open, so it has to be the
	// size that ends the load.
	outcome o = run("http://h.test/g", pieces, false);
	EXPECT_EQ(o.state, S_HTTP_ERROR);
}

TEST_F(exchange, an_end_before_any_head_switches_accept_charset_and_tries_again)
{
	// Leaves room for a second attempt, which the client must make on its own: the test starts the
	// load only once.
	retries = 2;
	recorder r;
	start_url_load("http://h.test/c", nullptr, &r.st, PRI_MAIN, NC_RELOAD, 0, 0, 0);
	for (int i = 0; i < 50 && script.requests.empty(); i++)
		pass();
	ASSERT_EQ(script.requests.size(), 1u);
	EXPECT_NE(script.requests[0].find("Accept-Charset: "), std::string::npos);
	// Closes without having written a byte, which is the case that triggers the switch.
	close_end(script.last_fd());
	for (int i = 0; i < 50 && script.requests.size() < 2; i++)
		pass();
	ASSERT_EQ(script.requests.size(), 2u);
	EXPECT_EQ(script.requests[1].find("Accept-Charset: "), std::string::npos);
	// The finding is kept per host, so it outlasts this one load.
	EXPECT_EQ(get_host_flags("h.test") & HOST_FLAG_NO_ACCEPT_CHARSET, HOST_FLAG_NO_ACCEPT_CHARSET);
	// last_fd() now names the second connection, as the first end was closed above.
	scripted_peer::write_all(script.last_fd(), "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!");
	for (int i = 0; i < 50 && !r.done(); i++)
		pass();
	EXPECT_EQ(r.st.state, S_OK);
}

TEST_F(exchange, a_listed_server_is_asked_again_as_http10)
{
	retries = 2;
	// The answer depends on the version in the request: 1.1 gets the Server header that causes the
	// fallback, 1.0 gets the body that must win.
	script.answer = [](const std::string &request) {
		if (request.find(" HTTP/1.1\r\n") != std::string::npos)
			return std::string("HTTP/1.1 200 OK\r\nServer: lighttpd/1.4\r\nContent-Length: 1\r\n\r\nx");
		return std::string("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nold");
	};
	// The 1.0 answer carries no length, so its body ends only when the peer closes.
	script.close_after_answer = true;
	outcome o = run("http://h.test/w", {}, false);
	EXPECT_EQ(o.state, S_OK);
	// Exactly "old": the "x" of the first answer must not remain in the record.
	EXPECT_EQ(o.data, "old");
	ASSERT_EQ(script.requests.size(), 2u);
	EXPECT_NE(script.requests[1].find("GET /w HTTP/1.0\r\n"), std::string::npos);
	EXPECT_TRUE(get_host_flags("h.test") & HOST_FLAG_HTTP10);
}

TEST_F(exchange, redirect_locations_take_credentials_only_to_the_same_server)
{
	// Credentials are added only if the location is absolute, names the same host and port and has
	// no user of its own. Port 81 already makes it another server, and "v@" is left alone. A user
	// without a password comes out as "u:@".
	struct row {
		const char *url;
		const char *location;
		const char *redirect;
	} rows[] = {
		{"http://u:p@h.test/a", "http://h.test/b", "http://u:p@h.test/b"},
		{"http://u@h.test/a", "http://h.test/b", "http://u:@h.test/b"},
		{"http://u:p@h.test/a", "http://other.test/b", "http://other.test/b"},
		{"http://u:p@h.test/a", "http://h.test:81/b", "http://h.test:81/b"},
		{"http://u:p@h.test/a", "http://v@h.test/b", "http://v@h.test/b"},
		{"http://u:p@h.test/a", "/relative", "/relative"},
		{"http://h.test/a", "http://h.test/b", "http://h.test/b"},
	};
	for (const row &r : rows) {
		outcome o = run(r.url,
				{std::string("HTTP/1.1 301 Moved\r\nLocation: ") + r.location +
				 "\r\nContent-Length: 0\r\n\r\n"},
				false);
		EXPECT_EQ(o.redirect, r.redirect) << r.url << " -> " << r.location;
		forget();
	}
}

TEST_F(exchange, expiry_from_the_head)
{
	struct row {
		const char *headers;
		// must-revalidate wins over max-age=60 and gives 1, while no-store gives the same 0 as no
		// header at all.
		int kind; // 0 none, 1 revalidate, 2 about 60 s from now
	} rows[] = {
		{"Cache-Control: private, max-age=60\r\n", 2},
		{"Cache-Control: no-store\r\n", 0},
		{"Cache-Control: max-age=60, must-revalidate\r\n", 1},
		{"Pragma: no-cache\r\n", 1},
		{"", 0},
	};
	for (const row &r : rows) {
		recorder rec;
		outcome o = run("http://h.test/e",
				{std::string("HTTP/1.1 200 OK\r\n") + r.headers + "Content-Length: 0\r\n\r\n"},
				false, &rec);
		ASSERT_TRUE(rec.st.cached) << r.headers;
		// 0 and 1 are special values here, not times. For kind 2 the check allows 5 seconds either
		// way, since the clock runs on between reading the head and this line.
		int32_t e = rec.st.cached->expires;
		if (r.kind == 0)
			EXPECT_EQ(e, 0) << r.headers;
		else if (r.kind == 1)
			EXPECT_EQ(e, 1) << r.headers;
		else
			EXPECT_NEAR((double)e, (double)time(nullptr) + 60, 5) << r.headers;
		forget();
	}
}

TEST_F(exchange, set_cookie_headers_reach_the_store_and_come_back)
{
	// Cookie a has no path and gets the default for /set, which is "/", so it goes to every later
	// request. Cookie b is limited to /in, so /in/x gets both and /out only a.
	script.answer = [](const std::string &request) {
		if (request.find("GET /set ") == 0)
			return std::string("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2; path=/in\r\n"
					   "Content-Length: 0\r\n\r\n");
		return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
	};
	run("http://h.test/set", {}, false);
	run("http://h.test/in/x", {}, false);
	run("http://h.test/out", {}, false);
	ASSERT_EQ(script.requests.size(), 3u);
	EXPECT_EQ(script.requests[0].find("Cookie:"), std::string::npos);
	EXPECT_NE(script.requests[1].find("\r\nCookie: a=1; b=2\r\n"), std::string::npos);
	// The line end straight after a=1 is part of the search, so a header that also carried b would
	// not match.
	EXPECT_NE(script.requests[2].find("\r\nCookie: a=1\r\n"), std::string::npos);
}

// A server deletes its cookie the usual way, with the epoch as expiry date: it is not sent again.
TEST_F(exchange, set_cookie_with_the_epoch_date_deletes_the_cookie)
{
	script.answer = [](const std::string &request) {
		std::string cookie = request.find("GET /login ") == 0 ? "Set-Cookie: sid=42; path=/\r\n"
				     : request.find("GET /logout ") == 0
					     ? "Set-Cookie: sid=42; path=/; expires=Thu, 01 Jan 1970 "
					       "00:00:00 GMT\r\n"
					     : "";
		return "HTTP/1.1 200 OK\r\n" + cookie + "Content-Length: 0\r\n\r\n";
	};
	// The order matters: the first /page shows that the login cookie was stored and sent, the
	// second that the logout removed it.
	for (const char *path : {"/login", "/page", "/logout", "/page"})
		run(std::string("http://h.test") + path, {}, false);
	ASSERT_EQ(script.requests.size(), 4u);
	EXPECT_NE(script.requests[1].find("\r\nCookie: sid=42\r\n"), std::string::npos);
	// The epoch converts to time 0, which has to count as a date in the past and not as a missing
	// date, or the cookie would live on.
	EXPECT_EQ(script.requests[3].find("Cookie:"), std::string::npos) << script.requests[3];
}

// A resumed load: the cache holds the object's first bytes and no head.
struct resume : exchange {
	// Returns void because the ASSERT macros leave the function with a plain return. A failure in
	// here does not stop the calling test.
	void hold(const char *url, const std::string &bytes)
	{
		cache_record *r;
		ASSERT_EQ(cache_create_entry(url, &r), 0);
		ASSERT_GE(cache_add_data(r, 0, bytes.data(), (int32_t)bytes.size()), 0);
		// Gives back the reference that came with the new record, so that it does not stay in use
		// after this function.
		r->refcount--;
	}
	// Expects script.requests to be empty on entry: it waits for the first request and reads
	// element 0. A second call in one test needs a clear() before it.
	outcome load_cached(const char *url, const std::string &answer, std::string *request)
	{
		recorder r;
		// NC_CACHE, unlike the NC_RELOAD in run(), lets the load build on the bytes already held.
		start_url_load(url, nullptr, &r.st, PRI_MAIN, NC_CACHE, 0, 0, 0);
		for (int i = 0; i < 50 && script.requests.empty(); i++)
			pass();
		// Returns the default outcome, whose state 1 fails the caller's check, and leaves *request
		// untouched.
		if (script.requests.empty())
			return {};
		*request = script.requests[0];
		scripted_peer::write_all(script.last_fd(), answer);
		for (int i = 0; i < 100 && !r.done(); i++)
			pass();
		outcome o;
		o.state = r.st.state;
		o.data = record_data(r.st.cached);
		o.incomplete = r.st.cached ? r.st.cached->incomplete : -1;
		return o;
	}
};

TEST_F(resume, a_range_answer_continues_the_held_bytes)
{
	// Five bytes are held at offsets 0 to 4, so the request must ask from 5, and the answer's 5-9
	// joins on without gap or overlap.
	hold("http://h.test/r", "01234");
	std::string request;
	outcome o = load_cached("http://h.test/r",
				"HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-9/10\r\n"
				"Accept-Ranges: bytes\r\nContent-Length: 5\r\n\r\n56789",
				&request);
	EXPECT_NE(request.find("\r\nRange: bytes=5-\r\n"), std::string::npos);
	EXPECT_EQ(o.state, S_OK);
	EXPECT_EQ(o.data, "0123456789");
	EXPECT_EQ(o.incomplete, 0);
}

TEST_F(resume, range_not_satisfiable_is_complete_only_for_the_whole_object)
{
	hold("http://h.test/r", "01234");
	std::string request;
	// The total of 5 equals what is held, so nothing is missing and the refusal counts as success.
	// Below, the total is 900 against the same 5 bytes, and the same status is an error.
	outcome o = load_cached("http://h.test/r",
				"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n"
				"Content-Length: 0\r\n\r\n",
				&request);
	EXPECT_EQ(o.state, S_OK);
	EXPECT_EQ(o.data, "01234");
	EXPECT_EQ(o.incomplete, 0);
	forget();
	script.requests.clear();
	hold("http://h.test/r", "01234");
	o = load_cached("http://h.test/r",
			"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */900\r\n"
			"Content-Length: 0\r\n\r\n",
			&request);
	EXPECT_EQ(o.state, S_HTTP_ERROR);
}

// An HTTP/1.0 answer that announces 10 bytes and closes after 5 is a cut transfer: it is tried
// again, with a range from where it stopped, and only a whole object ends well.
TEST_F(resume, a_body_cut_before_its_announced_length_is_tried_again)
{
	struct row {
		const char *name;
		const char *first_headers; // of the cut answer
		std::string retry_answer;  // "" cuts the retry too
		bool consumed;		   // a requester took the first bytes, as a download does
		int state;
		std::string data;
	} rows[] = {
		{"resumed", "Accept-Ranges: bytes\r\n",
		 "HTTP/1.0 206 Partial\r\nContent-Range: bytes 5-9/10\r\nAccept-Ranges: bytes\r\n"
		 "Content-Length: 5\r\n\r\n56789",
		 false, S_OK, "0123456789"},
		{"taken and resumed", "Accept-Ranges: bytes\r\n",
		 "HTTP/1.0 206 Partial\r\nContent-Range: bytes 5-9/10\r\nAccept-Ranges: bytes\r\n"
		 "Content-Length: 5\r\n\r\n56789",
		 true, S_OK, "0123456789"},
		{"again from the start", "",
		 "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false, S_OK,
		 "0123456789"},
		{"cut every time", "Accept-Ranges: bytes\r\n", "", false, S_CANT_READ, "01234"},
		{"taken, not resumable", "", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
		 true, S_CANT_READ, "01234"},
	};
	for (const row &r : rows) {
		retries = 2;
		script.requests.clear();
		std::string first = std::string("HTTP/1.0 200 OK\r\n") + r.first_headers +
				    "Content-Length: 10\r\n\r\n01234";
		std::string retry = r.retry_answer;
		// Captures first and retry by reference, so it is valid only within this turn of the loop;
		// the next turn replaces it before starting a load. A request with a range gets the retry
		// answer, or the cut one again if that is empty.
		script.answer = [&](const std::string &request) {
			return request.find("Range:") == std::string::npos || retry.empty() ? first
											     : retry;
		};
		script.close_after_answer = true;
		recorder rec;
		if (r.consumed)
			rec.on_end = [](recorder *q) {
				if (q->st.state == S_TRANS && q->st.cached && q->st.cached->length)
					detach_transfer(&q->st, q->st.cached->length);
			};
		start_url_load("http://h.test/cut", nullptr, &rec.st, PRI_MAIN, NC_CACHE, 0, 0, 0);
		for (int i = 0; i < 100 && !rec.done(); i++)
			pass();
		EXPECT_EQ(rec.st.state, r.state) << r.name;
		// The recorder remembers states passed on the way, so a brief S_OK before the final error
		// is caught as well.
		EXPECT_FALSE(rec.saw(S_OK) && r.state != S_OK) << r.name;
		ASSERT_GE(script.requests.size(), 1u) << r.name;
		// Two requests in all, even for "cut every time", and a single one where the taken bytes
		// rule out another try.
		size_t attempts = r.consumed && r.state != S_OK ? 1 : 2;
		EXPECT_EQ(script.requests.size(), attempts) << r.name;
		if (script.requests.size() > 1) {
			// The retry asks from 5 even if the first answer did not announce ranges. In "again
			// from the start" the server replies 200 with the whole object, which must replace the
			// held bytes: 10 in the end, not 15.
			EXPECT_NE(script.requests[1].find("\r\nRange: bytes=5-\r\n"), std::string::npos)
				<< r.name << "\n" << script.requests[1];
		}
		// Detached bytes need not be in the record any more, so its content is checked only where
		// nobody took them.
		if (!r.consumed) {
			EXPECT_EQ(record_data(rec.st.cached), r.data) << r.name;
			ASSERT_TRUE(rec.st.cached) << r.name;
			EXPECT_EQ(rec.st.cached->incomplete, r.state == S_OK ? 0 : 1) << r.name;
		}
		forget();
	}
}

// A continued download asks from its file's end; an answer that starts later than asked would
// leave a hole in the file, and one that ends before it brings nothing of what was asked: both
// are bad responses.
TEST_F(resume, a_range_answer_from_a_later_offset_or_ending_before_it_is_a_bad_response)
{
	// The load asks from 300. An answer of 400-999 would leave 300 to 399 unfilled, and 0-99 stops
	// 200 bytes short of the start.
	for (const char *range : {"400-999", "0-99"}) {
		int first, last;
		ASSERT_EQ(sscanf(range, "%d-%d", &first, &last), 2);
		// Both ends of a range are included: 400-999 is 600 bytes, 0-99 is 100.
		int length = last - first + 1;
		script.requests.clear();
		script.answer = [&](const std::string &) {
			return std::string("HTTP/1.1 206 Partial\r\nContent-Range: bytes ") + range +
			       "/1000\r\nAccept-Ranges: bytes\r\nContent-Length: " +
			       std::to_string(length) + "\r\n\r\n" + std::string((size_t)length, 'x');
		};
		recorder rec;
		// The last argument is the offset to continue from, which shows up as "bytes=300-" in the
		// request.
		start_url_load("http://h.test/later", nullptr, &rec.st, PRI_MAIN, NC_CACHE, 1, 0, 300);
		for (int i = 0; i < 100 && !rec.done(); i++)
			pass();
		ASSERT_EQ(script.requests.size(), 1u) << range;
		EXPECT_NE(script.requests[0].find("\r\nRange: bytes=300-\r\n"), std::string::npos);
		EXPECT_EQ(rec.st.state, S_HTTP_ERROR) << range;
		EXPECT_STREQ(english_text(connection_state_text(rec.st.state)), "Bad HTTP response");
		forget();
	}
}

TEST_F(resume, a_changed_object_is_fetched_again_from_its_start)
{
	retries = 2;
	// Built by hand instead of through hold(), because the record also needs a Last-Modified date
	// to compare with the server's.
	cache_record *r;
	ASSERT_EQ(cache_create_entry("http://h.test/m", &r), 0);
	ASSERT_GE(cache_add_data(r, 0, "old", 3), 0);
	r->last_modified = heap_copy_string("Mon, 01 Jan 2001 00:00:00 GMT");
	r->refcount--;
	// The ranged answer carries a newer date than the held bytes, so its 3-5 belong to a different
	// object. Joining them would give "oldNEW"; the upper case shows which answer the data came
	// from.
	script.answer = [](const std::string &request) {
		if (request.find("Range:") != std::string::npos)
			return std::string("HTTP/1.1 206 Partial\r\nContent-Range: bytes 3-5/6\r\n"
					   "Last-Modified: Tue, 02 Jan 2001 00:00:00 GMT\r\n"
					   "Accept-Ranges: bytes\r\nContent-Length: 3\r\n\r\nNEW");
		return std::string("HTTP/1.1 200 OK\r\nLast-Modified: Tue, 02 Jan 2001 00:00:00 GMT\r\n"
				   "Accept-Ranges: bytes\r\nContent-Length: 6\r\n\r\nnewnew");
	};
	recorder rec;
	start_url_load("http://h.test/m", nullptr, &rec.st, PRI_MAIN, NC_CACHE, 0, 0, 0);
	for (int i = 0; i < 100 && !rec.done(); i++)
		pass();
	EXPECT_EQ(rec.st.state, S_OK);
	ASSERT_EQ(script.requests.size(), 2u);
	// The second request must drop the range, since the three held bytes are of no use for the new
	// object.
	EXPECT_EQ(script.requests[1].find("Range:"), std::string::npos);
	EXPECT_EQ(record_data(rec.st.cached), "newnew");
}

} // namespace
} // namespace http_test
