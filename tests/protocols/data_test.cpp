// data: URLs through the scheduler.
#include <gtest/gtest.h>

#include <string>

#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "protocols/data.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "tests/protocols/load_helper.h"

using protocol_test::load_result;
using protocol_test::load_url;

namespace {

struct data_fixture : protocol_test::protocol_fixture {};

std::string base64(const char *text)
{
	int length;
	char *s = str_new(&length);
	data_add_base64_decoded(&s, &length, text, strlen(text));
	std::string out(s, (size_t)length);
	mem_free(s);
	return out;
}

} // namespace

TEST_F(data_fixture, urls_decode_into_the_record)
{
	struct row {
		const char *url;
		const char *head;
		std::string data;
	} rows[] = {
		{"data:,A%20brief%20note", "", "A brief note"},
		{"data:text/plain,x", "\r\nContent-type: text/plain\r\n", "x"},
		{"data://text/html,<b>", "\r\nContent-type: text/html\r\n", "<b>"},
		// The first charset parameter goes with the type; others are ignored.
		{"data:text/plain;foo=1;CHARSET=utf-8;charset=latin1,hi",
		 "\r\nContent-type: text/plain;CHARSET=utf-8\r\n", "hi"},
		{"data:text/plain;base64,SGVsbG8=", "\r\nContent-type: text/plain\r\n", "Hello"},
		// Padding, blanks, line breaks and percent-encoded characters change nothing.
		{"data:;BASE64,SGV sbG8", "", "Hello"},
		{"data:;base64,SGVs%0AbG%38%3D", "", "Hello"},
		// A trailing incomplete group is dropped.
		{"data:;base64,SGVsbG8gd", "", "Hello "},
		{"data:image/png;base64,AAEC/w==", "\r\nContent-type: image/png\r\n",
		 std::string("\x00\x01\x02\xff", 4)},
		// Without base64, encoded bytes below 32 are dropped; others are stored decoded.
		{"data:,a%0Ab%41%7e%FF", "", "abA~\xff"},
		{"data:,", "", ""},
	};
	for (const row &r : rows) {
		load_result out = load_url(r.url);
		EXPECT_EQ(out.state, S_OK) << r.url;
		EXPECT_EQ(out.head, r.head) << r.url;
		EXPECT_EQ(out.data, r.data) << r.url;
		EXPECT_EQ(out.incomplete, 0) << r.url;
		EXPECT_EQ(out.length, (int)r.data.size()) << r.url;
	}
}

TEST_F(data_fixture, a_url_without_comma_is_bad_syntax)
{
	for (const char *url : {"data:text/plain", "data:text/plain;base64", "data:"})
		EXPECT_EQ(load_url(url).state, S_BAD_URL) << url;
}

TEST(data_base64, standard_alphabet_other_characters_skipped)
{
	EXPECT_EQ(base64("TWFu"), "Man");
	EXPECT_EQ(base64("TWE="), "Ma");
	EXPECT_EQ(base64("TQ=="), "M");
	EXPECT_EQ(base64("T"), "");
	EXPECT_EQ(base64("-_TW!Fu*"), "Man");
	EXPECT_EQ(base64("+/+/"), "\xfb\xff\xbf");
}
