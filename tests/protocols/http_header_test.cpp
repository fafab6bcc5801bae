// Reading stored response heads: status lines, header values and parameters.
#include <gtest/gtest.h>

#include <string>

#include "protocols/http_header.h"
#include "tests/support/test_support.h"

// Feeds literal text to the status line, header value and parameter readers and compares what they
// return. The status and parameter cases run from tables, and each failing row prints its input;
// the header cases share one head.
TEST(http_header, status_lines)
{
	struct row {
		const char *line;
		// Major and minor digits joined, so 1.1 gives 11; HTTP/2, with no minor part, gives 0. The
		// codes 2x4 and 099 both read as 200.
		int result, code, version;
	} rows[] = {
		{"HTTP/1.1 404 Not Found\r\n", 0, 404, 11},
		{"  http/1.0 301\r\n", 0, 301, 10},
		{"HTTP/1.1 200", 0, 200, 11},
		{"HTTP/1.1 2x4 odd\r\n", 0, 200, 11},
		{"HTTP/1.1 099 low\r\n", 0, 200, 11},
		{"HTTP/2 204\r\n", 0, 204, 0},
		{"HTTP/1.1\r\n", -1, 0, 11},
		{"HTTP/1.1\t200\r\n", -1, 0, 11},
		{"\r\nContent-Type: text/html\r\n", -1, 0, 0},
		{"FTP/1.0 200\r\n", -1, 0, 0},
	};
	for (const row &r : rows) {
		// No row expects -7, so an output left unwritten on success fails the comparison.
		int code = -7, version = -7;
		EXPECT_EQ(http_status_code(r.line, &code, &version), r.result) << r.line;
		if (!r.result) {
			EXPECT_EQ(code, r.code) << r.line;
			EXPECT_EQ(version, r.version) << r.line;
		}
	}
}

TEST(http_header, values_after_the_status_line)
{
	// The first line stands where the status line would, so its value must not be found although
	// it looks like a header.
	const char *head = "Content-Type: x/status-line\r\n"
			   "content-type:   text/html  \r\n"
			   "X-Tab: a\tb\r\n"
			   "Set-Cookie: a=1\r\n"
			   "Set-Cookie: b=2\r\n"
			   "Content-TypeX: no\r\n\r\n";
	EXPECT_EQ(take_text(http_header_value(head, "Content-Type", nullptr)), "text/html");
	EXPECT_EQ(take_text(http_header_value(head, "x-tab", nullptr)), "a");
	// A name has to match whole; a mere prefix of Content-Type finds nothing.
	EXPECT_EQ(take_text(http_header_value(head, "Content", nullptr)), "(none)");
	EXPECT_EQ(take_text(http_header_value(nullptr, "Content-Type", nullptr)), "(none)");
	const char *at = nullptr;
	EXPECT_EQ(take_text(http_header_value(head, "Set-Cookie", &at)), "a=1");
	// The position stored by the first search serves as the head for the next, which then yields
	// the second cookie.
	ASSERT_NE(at, nullptr);
	EXPECT_EQ(take_text(http_header_value(at, "Set-Cookie", nullptr)), "b=2");
	// Made-up heads begin with an empty line, so their first header is found.
	EXPECT_EQ(take_text(http_header_value("\r\nContent-type: image/png\r\n", "Content-Type", nullptr)),
		  "image/png");
}

TEST(http_header, parameters_of_a_value)
{
	struct row {
		const char *value, *name;
		// With 0 the text before the first semicolon is no parameter, so filename=first is found
		// only with 1.
		int from_start;
		// "(none)" means the parameter is absent, while an empty string means it is present
		// without a value.
		const char *result;
	} rows[] = {
		{"attachment; filename=\"a b.txt\"; size=3", "filename", 0, "a b.txt"},
		{"attachment; FILENAME = 'x;y'", "filename", 0, "x;y"},
		{"attachment;;  filename=plain;x", "filename", 0, "plain"},
		{"attachment; filename*=UTF-8''a", "filename", 0, "(none)"},
		{"attachment; filename*=UTF-8''a", "filename*", 0, "UTF-8''a"},
		{"filename=first", "filename", 0, "(none)"},
		{"filename=first", "filename", 1, "first"},
		{"text/plain; charset=\"utf-8", "charset", 0, "utf-8"},
		{"text/plain; charset", "charset", 0, ""},
		{"text/plain", "charset", 0, "(none)"},
	};
	for (const row &r : rows)
		EXPECT_EQ(take_text(http_header_param(r.value, r.name, r.from_start)), r.result)
			<< r.value << " / " << r.name;
}
