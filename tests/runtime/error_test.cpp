/*
 * Checks checked allocation and error reporting: zero-size blocks, heap copies, oversized
 * requests, and the text and exit status of fatal reports. The shared fixture sets the error pause
 * to zero before each test. Expected exits happen in death-test children, so the test process
 * itself goes on, and the patterns are matched against what the child wrote to stderr.
 */
#include <gtest/gtest.h>

#include "runtime/error.h"
#include "runtime/memory.h"

namespace {

struct quiet_errors : ::testing::Test {
	void SetUp() override
	{
		error_pause_ms = 0;
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}
};

TEST_F(quiet_errors, empty_block_marker_round_trips)
{
	void *p = checked_malloc(0, 0);
	EXPECT_EQ(p, EMPTY_BLOCK);
	mem_free(p);
	p = mem_realloc(EMPTY_BLOCK, 10, 0);
	ASSERT_NE(p, EMPTY_BLOCK);
	ASSERT_NE(p, nullptr);
	// Writing all 10 bytes shows that growing from the marker gave a real block.
	memset(p, 'x', 10);
	// Resizing to 0 gives the marker back, so p must not be used or freed after this.
	EXPECT_EQ(mem_realloc(p, 0, 0), EMPTY_BLOCK);
	EXPECT_EQ(checked_calloc(0, 1), EMPTY_BLOCK);
}

TEST_F(quiet_errors, copies)
{
	char *e = heap_copy_string(static_cast<const char *>(EMPTY_BLOCK));
	EXPECT_STREQ(e, "");
	mem_free(e);
	EXPECT_EQ(heap_copy_string(nullptr), nullptr);
	// The explicit length carries the copy past the embedded NUL. Comparing 6 bytes also covers
	// the terminator added after the 5 copied ones.
	char *b = heap_copy_bytes("ab\0cd", 5);
	EXPECT_EQ(memcmp(b, "ab\0cd\0", 6), 0);
	mem_free(b);
}

int allocator_calls;
int count_calls(size_t)
{
	allocator_calls++;
	return 0;
}

TEST_F(quiet_errors, too_large_with_may_fail_answers_none_without_asking_the_allocator)
{
	allocator_calls = 0;
	allocation_fault_hook = count_calls;
	EXPECT_EQ(checked_malloc(2147483648u, 1), nullptr);
	EXPECT_EQ(checked_calloc((size_t)-1, 1), nullptr);
	void *p = checked_malloc(16, 1);
	allocation_fault_hook = nullptr;
	// Only the 16-byte request reached the hook. The two larger ones were turned down before it,
	// so the count is 1, not 3.
	EXPECT_EQ(allocator_calls, 1);
	void *q = mem_realloc(p, 2147483648u, 1);
	EXPECT_EQ(q, nullptr);
	// The refused resize left p allocated, so it still has to be freed.
	mem_free(p);
}

TEST_F(quiet_errors, fatal_and_internal_reports)
{
	// The two kinds of report differ in exit status: 4 for fatal errors, 127 for internal ones.
	EXPECT_EXIT(static_cast<void>(checked_malloc(2147483648u, 0)), ::testing::ExitedWithCode(4),
		    "\nERROR: attempting to allocate too large block at error.cpp:[0-9]+\a\n");
	EXPECT_EXIT(mem_free(nullptr), ::testing::ExitedWithCode(127),
		    "\nINTERNAL ERROR at error.cpp:[0-9]+: mem_free\\(NULL\\)\a\n\nExiting\n");
	EXPECT_EXIT(static_cast<void>(mem_realloc(nullptr, 7, 0)), ::testing::ExitedWithCode(127),
		    "INTERNAL ERROR at error.cpp:[0-9]+: mem_realloc\\(NULL, 7\\)");
	EXPECT_EXIT(internal_error("broken %d", 5), ::testing::ExitedWithCode(127),
		    "^\nINTERNAL ERROR at error_test.cpp:[0-9]+: broken 5\a\n\nExiting\n$");
	EXPECT_EXIT(report_fatal_error("gone %s", "away"), ::testing::ExitedWithCode(4),
		    "^\ngone away\a\n$");
}

TEST_F(quiet_errors, typed_array_overflow_is_too_large)
{
	// 2^60 elements of 8 bytes make 2^63 bytes, reported like any other oversized block.
	EXPECT_EXIT(static_cast<void>(mem_alloc_array<uint64_t>((size_t)1 << 60)),
		    ::testing::ExitedWithCode(4), "too large block");
}

} // namespace
