/*
 * Checks growing strings, number formatting and parsing, and the comparison and copy helpers.
 * Strings are built through a pointer and a separate length, both passed by address to each
 * append. The growth test records the sizes asked of the allocator through the fault hook, so it
 * depends on the exact sequence of reallocations. The others compare results at the edges of the
 * integer ranges and of small buffers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/error.h"
#include "runtime/string.h"

namespace {

std::vector<size_t> sizes;
// Answers 0 so that the allocation goes ahead after its size is noted.
int record_sizes(size_t size)
{
	sizes.push_back(size);
	return 0;
}

TEST(string, growth_reallocates_at_powers_of_two)
{
	int length;
	char *s = str_new(&length);
	// Cleared and hooked only after str_new, so the first allocation of the string is not in the
	// list.
	sizes.clear();
	allocation_fault_hook = record_sizes;
	str_add_bytes(&s, &length, "", 0); // a new string is reallocated even for 0 bytes
	str_add_char(&s, &length, 'a');   // length 1, capacity 2
	str_add(&s, &length, "bc");       // length 3, capacity 4
	str_add_char(&s, &length, 'd');   // length 4, capacity 8
	str_add(&s, &length, "efg");      // length 7: no reallocation
	str_add_char(&s, &length, 'h');   // length 8, capacity 16
	allocation_fault_hook = nullptr;
	// The terminator counts towards the capacity: length 7 fills 8 bytes exactly, and length 8
	// needs 9, which takes the block to 16.
	EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 4, 8, 16}));
	EXPECT_STREQ(s, "abcdefgh");
	EXPECT_EQ(length, 8);
	mem_free(s);
}

TEST(string, numbers_and_sizes)
{
	int length;
	char *s = str_new(&length);
	// Written as a subtraction because 2147483648 does not fit an int, so negating it would not
	// give an int constant.
	str_add_num(&s, &length, -2147483647 - 1);
	str_add_char(&s, &length, ' ');
	str_add_unsigned(&s, &length, 4294967295u);
	// A unit is used only when the value divides evenly: 3072 becomes 3k, but 1536 and 1025 stay
	// as they are.
	for (int32_t n : {0, 4194304, 3072, 1536, -2048, 1048576, 2097152, 1024, 1025}) {
		str_add_char(&s, &length, ' ');
		str_add_size(&s, &length, n);
	}
	EXPECT_STREQ(s, "-2147483648 4294967295 0 4M 3k 1536 -2k 1M 2M 1k 1025");
	mem_free(s);

	// Just enough for the longest int: a sign, 10 digits and the terminator.
	char b[12];
	EXPECT_EQ(format_signed(b, sizeof b, -2147483647 - 1), 0);
	EXPECT_STREQ(b, "-2147483648");
	char small[4];
	// 1 reports that the number was cut. The buffer keeps the leading digits and is still
	// terminated.
	EXPECT_EQ(format_unsigned(small, sizeof small, 123456), 1);
	EXPECT_STREQ(small, "123");
}

TEST(string, parse_int_with_unit)
{
	struct {
		const char *text;
		int32_t value;
		// Counts the characters read, including leading spaces, sign and unit. "0x" without digits
		// stops after the 0, so 1. Values out of range are clamped to 2147483647 on either side of
		// zero: -2048M would be -2147483648 but gives -2147483647.
		int consumed;
	} cases[] = {
		{"4M", 4194304, 2},     {"0x10", 16, 4},       {"0x", 0, 1},
		{" -12k", -12288, 5},   {"3000M", 2147483647, 5}, {"-2048M", -2147483647, 6},
		{"2097152k", 2147483647, 8}, {"12abc", 12, 2},  {"0X1f", 31, 4},
	};
	for (auto &c : cases) {
		const char *end;
		EXPECT_EQ(parse_int_with_unit(c.text, &end), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.consumed) << c.text;
	}
	const char *end;
	EXPECT_EQ(parse_nonneg_int64("9223372036854775807", &end), INT64_MAX);
	// One above INT64_MAX. Since valid results are never negative, -1 can stand for failure.
	EXPECT_EQ(parse_nonneg_int64("9223372036854775808", &end), -1);
	EXPECT_EQ(parse_nonneg_int64("-1", &end), -1);
}

TEST(string, comparisons_and_copies)
{
	EXPECT_EQ(strcmp_nocase("Text/HTML", "text/html"), 0);
	EXPECT_LT(strcmp_nocase("abc", "abd"), 0);
	EXPECT_GT(strcmp_nocase("abc", "ab"), 0);
	EXPECT_EQ(differs_nocase("HeLLo", "hello", 5), 0);
	EXPECT_EQ(differs_nocase("ab", "abc", 3), 1);
	EXPECT_EQ(differs_nocase("\xe9", "\xc9", 1), 1); // only ASCII letters fold
	EXPECT_EQ(contains_nocase("Text/HTML", "html"), 1);
	EXPECT_EQ(contains_nocase("abc", ""), 0);
	EXPECT_EQ(contains_nocase("ab", "abc"), 0);
	char buffer[6];
	// Filled with 'x' so that bytes the copy leaves untouched would show. The copy keeps the last
	// byte for the terminator and fills the rest of the buffer with zeros.
	memset(buffer, 'x', sizeof buffer);
	copy_bounded(buffer, "abcdefgh", sizeof buffer);
	EXPECT_EQ(memcmp(buffer, "abcde\0", 6), 0);
	memset(buffer, 'x', sizeof buffer);
	copy_bounded(buffer, "ab", sizeof buffer);
	EXPECT_EQ(memcmp(buffer, "ab\0\0\0\0", 6), 0);
	char *p = heap_copy_string("ab");
	str_concat(&p, "cd");
	EXPECT_STREQ(p, "abcd");
	mem_free(p);
}

} // namespace
