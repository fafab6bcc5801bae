// Connection states and their texts, HTTP dates and command templates.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "intl/text_ref.h"
#include "net/states.h"
#include "runtime/error.h"

namespace {

// A system error becomes its negated number, such as 22 to -22. Zero, negative numbers and those
// from 2000000000 to 2000000900 give S_UNKNOWN_ERROR; the neighbours 1999999999 and 2000000901 are
// negated as usual.
TEST(ErrnoToState, Edges)
{
	const struct {
		int error_number;
		int32_t state;
	} cases[] = {
		{0, S_UNKNOWN_ERROR},          {-5, S_UNKNOWN_ERROR},
		{2000000100, S_UNKNOWN_ERROR}, {2000000000, S_UNKNOWN_ERROR},
		{2000000900, S_UNKNOWN_ERROR}, {1999999999, -1999999999},
		{2000000901, -2000000901},     {22, -22},
		{ECONNREFUSED, -ECONNREFUSED}, {1, -1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(errno_to_state(c.error_number), c.state) << c.error_number;
}

// These texts come back as references into the text table, not as readable strings, so they are
// compared by number. States without an entry, such as 11 or S_OK - 20, fall back to
// T_UNKNOWN_ERROR.
TEST(ConnectionStateText, TableTexts)
{
	const struct {
		int32_t state;
		int text;
	} cases[] = {
		{S_WAIT, T_WAITING_IN_QUEUE},       {S_TRANS, T_TRANSFERRING},
		{S_OK, T_OK},                        {S_NO_DNS, T_HOST_NOT_FOUND},
		{S_BAD_URL, T_BAD_URL_SYNTAX},       {S_WAIT_REDIR, T_WAITING_FOR_REDIRECT_CONFIRMATION},
		{S_NO_PROXY, T_NO_PROXY},            {S_SMB_NOT_ALLOWED, T_SMB_NOT_ALLOWED},
		{S_UNKNOWN_ERROR, T_UNKNOWN_ERROR},  {11, T_UNKNOWN_ERROR},
		{S_OK - 20, T_UNKNOWN_ERROR},        {S_OWN_FIRST, T_UNKNOWN_ERROR},
	};
	for (const auto &c : cases) {
		const char *text = connection_state_text(c.state);
		ASSERT_TRUE(is_text_ref(text)) << c.state;
		EXPECT_EQ(text_ref_number(text), c.text) << c.state;
	}
}

// The checks compare pointers, not just contents: asking again for the same error must return the
// same string, which stays valid until free_errno_texts.
TEST(ConnectionStateText, SystemErrorsAreCached)
{
	const char *refused = connection_state_text(errno_to_state(ECONNREFUSED));
	ASSERT_FALSE(is_text_ref(refused));
	EXPECT_STREQ(refused, strerror(ECONNREFUSED));
	EXPECT_EQ(connection_state_text(-ECONNREFUSED), refused);
	// A number beyond the system's table gets its generic text, handed out once.
	const char *odd = connection_state_text(-123456);
	ASSERT_FALSE(is_text_ref(odd));
	EXPECT_NE(strstr(odd, "123456"), nullptr) << odd;
	EXPECT_EQ(connection_state_text(-123456), odd);
	EXPECT_NE(odd, refused);
	// INT32_MIN has no positive counterpart in 32 bits, so it cannot be turned back into an error
	// number.
	const char *lowest = connection_state_text(INT32_MIN);
	ASSERT_TRUE(is_text_ref(lowest));
	EXPECT_EQ(text_ref_number(lowest), T_UNKNOWN_ERROR);
	free_errno_texts();
	// After the cache was freed, texts are made afresh.
	EXPECT_STREQ(connection_state_text(-ECONNREFUSED), strerror(ECONNREFUSED));
	free_errno_texts();
}

// Two-digit years go with the dashed form and four-digit years with the spaced ones; mixing them
// gives 0. The years 94 and 70 mean 1994 and 1970, while 38 means 2038. The zone may be missing,
// but text glued to the seconds is refused.
TEST(HttpDate, Forms)
{
	const struct {
		const char *text;
		time_t time;
	} cases[] = {
		{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
		{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
		{"Sun Nov  6 08:49:37 1994", 784111777},
		{"Sun Nov 6 08:49:37 1994", 784111777},
		{"Sun Nov 06 08:49:37 1994", 784111777},
		{"Sun, 06 nov 1994 08:49:37 GMT", 784111777},
		{"Sun, 06 NOV 1994 08:49:37", 784111777},
		{"Sun, 06-Nov-1994 08:49:37 GMT", 0},
		{"Thu, 01-Jan-70 00:00:01 GMT", 1},
		{"Fri, 01-Jan-38 00:00:00 GMT", 2145916800},
		{"Sat, 01 Jan 2000 00:00:00 GMT", 946684800},
		{"Sun, 6 Nov 1994 08:49:37 GMT", 0},
		{"06 Nov 1994 08:49:37 GMT", 0},
		{"Thu, 01-Jan-70 00:00:00 GMT", 0},
		{"Sun,06 Nov 1994 08:49:37 GMT", 0},
		{"Sun, 06 Xyz 1994 08:49:37 GMT", 0},
		{"Sun, 06 Nov 94 08:49:37 GMT", 0},
		{"Sun, 06 Nov 1994 8:49:37 GMT", 0},
		{"Sun, 06 Nov 1994 08:49:37GMT", 0},
		{"Sun, 06 Nov 1994 08:49", 0},
		{"Sun Nov  6 08:49:37 94", 0},
		{"Sun, 06 Nov", 0},
		{"Sun,", 0},
		{"", 0},
		{"Sun, ", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parse_http_date_time(c.text), c.time) << "\"" << c.text << "\"";
}

// The epoch itself, and dates before it, are dates: only a text that is none is told apart.
TEST(HttpDate, TheEpochIsADateAndNoDateIsNone)
{
	struct {
		const char *text;
		int parsed;
		time_t time;
	} cases[] = {
		{"Thu, 01 Jan 1970 00:00:00 GMT", 1, 0},
		{"Thu, 01-Jan-70 00:00:00 GMT", 1, 0},
		{"Wed, 31 Dec 1969 23:59:59 GMT", 1, -1},
		{"Mon, 01 Jan 1968 00:00:00 GMT", 1, -63158400},
		{"Sat, 01 Jan 2000 00:00:00 GMT", 1, 946684800},
		{"tomorrow", 0, 0},
		{"", 0, 0},
	};
	for (const auto &c : cases) {
		// A preset value no case expects, so a parser that reports success without storing a time
		// is caught even where the answer is 0.
		time_t t = 12345;
		EXPECT_EQ(parse_http_date(c.text, &t), c.parsed) << c.text;
		if (c.parsed) {
			EXPECT_EQ(t, c.time) << c.text;
		}
	}
}

// Day 32 of a month with 31 days runs over by one, into the first of the next month.
TEST(HttpDate, FieldsAreNotRangeChecked)
{
	// 32 Oct is 1 Nov; the reader leaves such checks to the calendar conversion.
	EXPECT_EQ(parse_http_date_time("Sun, 32 Oct 1994 00:00:00 GMT"),
		  parse_http_date_time("Sun, 01 Nov 1994 00:00:00 GMT"));
}

// Copies the heap string and frees it, so the cases can compare plain values.
std::string substitute(const char *command, const char *name, int dos)
{
	char *s = substitute_file_name(command, name, dos);
	std::string r(s);
	mem_free(s);
	return r;
}

// Every % becomes the file name in single quotes, and a command without one stays as it is. There
// is no escape: %% gives the name twice. A nonzero dos turns slashes into backslashes. A quote
// inside the name is written as '\'', which closes the quoting, adds a literal quote and opens it
// again.
TEST(SubstituteFileName, Templates)
{
	EXPECT_EQ(substitute("viewer % --title %", "a/b.txt", 1),
		  "viewer 'a\\b.txt' --title 'a\\b.txt'");
	EXPECT_EQ(substitute("viewer %", "a/b.txt", 0), "viewer 'a/b.txt'");
	EXPECT_EQ(substitute("viewer", "a/b.txt", 0), "viewer");
	EXPECT_EQ(substitute("%%", "x", 0), "'x''x'");
	// Outside text never reaches the shell unquoted.
	EXPECT_EQ(substitute("mail %", "a'; rm -rf ~; echo '", 0),
		  "mail 'a'\\''; rm -rf ~; echo '\\'''");
	EXPECT_EQ(substitute("telnet %", "$(reboot)`x`", 0), "telnet '$(reboot)`x`'");
}

} // namespace
