// The HTTP parsers on their own: the head scanner, chunk lines and the body decoder, each fed
// every input whole and split at every offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/http_response.h"

namespace {

const unsigned char *bytes(const std::string &s)
{
	return reinterpret_cast<const unsigned char *>(s.data());
}

// Scans the text as it grows piece by piece (a buffer that only gains bytes at its end).
int scan_in_pieces(const std::string &text, size_t split)
{
	http_head_scan scan{};
	if (split) {
		int r = http_scan_head_end(&scan, bytes(text), (int)split);
		if (r)
			return r;
	}
	return http_scan_head_end(&scan, bytes(text), (int)text.size());
}

TEST(http_head_scan, ends_and_faults_at_every_split)
{
	struct row {
		std::string text;
		int expected; // head length, 0 not ended, -1 bad
	} rows[] = {
		{"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 25},
		{"HTTP/1.0 200 OK\nA: b\n\nbody", 22},
		{"HTTP/1.1 200 OK\r\nA: b\r\n\nx", 24},	    // CR LF LF
		{"HTTP/1.1 200 OK\nA: b\r\n\r\n", 24},	    // mixed line ends
		{"HTTP/1.1 200 OK\n\r\nA: b\n\n", 24},	    // LF CR LF is no end
		{"HTTP/1.1 200 OK\r\nA: b\r\n", 0},
		{"HTTP/1.1 200 OK\rA: b\r\n\r\n", -1},	    // CR without LF
		{"HTTP/1.1 200 OK\r\n\rX\r\n\r\n", -1},    // CR LF CR without LF
	};
	for (auto &r : rows) {
		std::string text = r.text;
		for (size_t split = 0; split <= text.size(); split++)
			EXPECT_EQ(scan_in_pieces(text, split), r.expected)
				<< "split " << split << " of " << testing::PrintToString(text);
	}
	// A NUL anywhere in the head.
	std::string nul = std::string("HTTP/1.1 200 OK\r\nA: ") + '\0' + "b\r\n\r\n";
	for (size_t split = 0; split <= nul.size(); split++)
		EXPECT_EQ(scan_in_pieces(nul, split), -1);
}

TEST(http_head_scan, a_head_without_end_is_bounded)
{
	std::string head = "HTTP/1.1 200 OK\r\n";
	while (head.size() < (size_t)HTTP_HEAD_LIMIT - 100)
		head += "X-Filler: 0123456789012345678901234567890123456789\r\n";
	http_head_scan scan{};
	EXPECT_EQ(http_scan_head_end(&scan, bytes(head), (int)head.size()), 0);
	head += std::string(200, 'y');
	EXPECT_EQ(http_scan_head_end(&scan, bytes(head), (int)head.size()), -1);
	// Just under the limit a head still ends.
	std::string fits = head.substr(0, HTTP_HEAD_LIMIT - 4) + "\r\n\r\n";
	fits[fits.size() - 5] = 'z';
	http_head_scan again{};
	EXPECT_EQ(http_scan_head_end(&again, bytes(fits), (int)fits.size()), HTTP_HEAD_LIMIT);
}

TEST(http_chunk_line, lengths_and_faults)
{
	struct row {
		std::string text;
		int expected;
	} rows[] = {
		{"1a\r\nxyz", 4}, {"1a;ext=1\n", 9}, {"1a\r", 0},  {"1a", 0},
		{"1a\rx", -1},	  {"1\ta\r\n", -1},  {"\r\n", 2}, {"\n", 1},
	};
	for (auto &r : rows) {
		EXPECT_EQ(chunk_line_length(bytes(r.text), (int)r.text.size(), nullptr), r.expected)
			<< r.text;
		// Resumed scanning answers the same.
		int scanned = 0;
		for (size_t n = 0; n < r.text.size(); n++) {
			int partial = chunk_line_length(bytes(r.text), (int)n, &scanned);
			if (partial)
				break;
		}
		if (r.expected) {
			EXPECT_EQ(chunk_line_length(bytes(r.text), (int)r.text.size(), &scanned),
				  r.expected)
				<< r.text;
		}
	}
}

struct decoded {
	std::string body;
	int end = 0; // HTTP_BODY_END, HTTP_BODY_BAD or 0 while more is wanted
	size_t consumed = 0;
	bool operator==(const decoded &o) const
	{
		return body == o.body && end == o.end && consumed == o.consumed;
	}
};

// Runs the decoder over the input as a read buffer would hold it: bytes arrive in the pieces
// given by the cut points, unconsumed bytes stay at the front.
decoded decode(int framing, int64_t length, const std::string &input, std::vector<size_t> cuts)
{
	http_body_decoder d;
	http_body_start(&d, framing, length);
	decoded out;
	std::string buffer;
	size_t fed = 0;
	cuts.push_back(input.size());
	for (size_t cut : cuts) {
		buffer += input.substr(fed, cut - fed);
		fed = cut;
		for (;;) {
			int take;
			int r = http_body_step(&d, bytes(buffer), (int)buffer.size(), &take);
			if (r == HTTP_BODY_DATA)
				out.body += buffer.substr(0, (size_t)take);
			buffer.erase(0, (size_t)take);
			out.consumed += (size_t)take;
			if (r == HTTP_BODY_BAD || r == HTTP_BODY_END) {
				out.end = r;
				return out;
			}
			if (r == HTTP_BODY_MORE)
				break;
		}
	}
	return out;
}

TEST(http_body_decoder, every_split_gives_the_same_body)
{
	struct row {
		int framing;
		int64_t length;
		std::string input;
		std::string body;
		int end;
	} rows[] = {
		{HTTP_BODY_CHUNKED, 0, "5\r\nhello\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
		 "helloabcdefghijklmnopqrstuvwxyz", HTTP_BODY_END},
		{HTTP_BODY_CHUNKED, 0, "3\nabc\n0\nX-Trailer: 1\n\n", "abc", HTTP_BODY_END},
		{HTTP_BODY_CHUNKED, 0, "+3\r\nabc\r\n0\r\nT: v\r\n\r\nleft", "abc", HTTP_BODY_END},
		{HTTP_BODY_CHUNKED, 0, "  A\r\n0123456789\r\n0\r\n\r\n", "0123456789", HTTP_BODY_END},
		{HTTP_BODY_CHUNKED, 0, "3\r\nabcX", "abc", HTTP_BODY_BAD},  // no line end after data
		{HTTP_BODY_CHUNKED, 0, "3\r\nabc\rX", "abc", HTTP_BODY_BAD}, // CR and no LF
		{HTTP_BODY_CHUNKED, 0, "1\t2\r\nx", "", HTTP_BODY_BAD},	     // TAB in the size line
		{HTTP_BODY_CHUNKED, 0, "zz\r\n", "", HTTP_BODY_BAD},	     // no digits
		{HTTP_BODY_CHUNKED, 0, "-5\r\n", "", HTTP_BODY_BAD},	     // negative
		{HTTP_BODY_CHUNKED, 0, "80000000000000000\r\n", "", HTTP_BODY_BAD}, // beyond 63 bits
		{HTTP_BODY_CHUNKED, 0, "3\r\nab", "ab", 0},		     // cut short
		{HTTP_BODY_LENGTH, 5, "hello and more", "hello", HTTP_BODY_END},
		{HTTP_BODY_LENGTH, 0, "x", "", HTTP_BODY_END},
		{HTTP_BODY_TO_EOF, 0, "everything", "everything", 0},
	};
	for (auto &r : rows) {
		decoded whole = decode(r.framing, r.length, r.input, {});
		EXPECT_EQ(whole.body, r.body) << r.input;
		EXPECT_EQ(whole.end, r.end) << r.input;
		for (size_t split = 1; split < r.input.size(); split++)
			EXPECT_TRUE(decode(r.framing, r.length, r.input, {split}) == whole)
				<< "split " << split << " of " << r.input;
		std::vector<size_t> every;
		for (size_t i = 1; i < r.input.size(); i++)
			every.push_back(i);
		EXPECT_TRUE(decode(r.framing, r.length, r.input, every) == whole) << r.input;
	}
}

TEST(http_body_decoder, a_chunk_line_without_end_is_bounded)
{
	std::string line(HTTP_LINE_LIMIT + 10, '0');
	decoded d = decode(HTTP_BODY_CHUNKED, 0, line, {1000, 30000});
	EXPECT_EQ(d.end, HTTP_BODY_BAD);
	std::string trailer = "0\r\n" + std::string(HTTP_LINE_LIMIT + 10, 'T');
	EXPECT_EQ(decode(HTTP_BODY_CHUNKED, 0, trailer, {3}).end, HTTP_BODY_BAD);
	// A big chunk (beyond 31 bits) is framed correctly; only the cache refuses to hold it.
	http_body_decoder big;
	http_body_start(&big, HTTP_BODY_CHUNKED, 0);
	int take;
	std::string size_line = "100000000\r\n";
	ASSERT_EQ(http_body_step(&big, bytes(size_line), (int)size_line.size(), &take),
		  HTTP_BODY_FRAMING);
	EXPECT_EQ(big.left, 4294967296LL);
}

} // namespace
