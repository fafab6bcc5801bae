/*
 * Checks how allocation failures, cache shrinkers and the release of all caches work together. A
 * fault hook makes a chosen number of allocations fail, and pretend caches answer the shrink
 * requests that follow, so each retry can be counted. The fixture resets the memory state before
 * and after each test, because shrinkers are registered globally. Tests set the globals for
 * entries and failures first and then allocate.
 */
#include <gtest/gtest.h>

#include "runtime/error.h"
#include "runtime/memory.h"

namespace {

// A pretend cache holding `entries` things; request 1 frees one, request 2 frees all.
int entries;
// Indexed by the request value itself, so requests passed to pretend_cache must lie between 0 and
// 2.
int requests[3];
int pretend_cache(int request)
{
	requests[request]++;
	if (request == SH_FREE_SOMETHING && entries) {
		entries--;
		// With 2 entries the first call answers only that something was freed. The second frees
		// the last entry and adds ST_CACHE_EMPTY.
		return ST_SOMETHING_FREED | (entries ? 0 : ST_CACHE_EMPTY);
	}
	if (request == SH_FREE_ALL) {
		int freed = entries ? ST_SOMETHING_FREED : 0;
		entries = 0;
		return freed | ST_CACHE_EMPTY;
	}
	return entries ? 0 : ST_CACHE_EMPTY;
}

// Answers neither that it freed something nor that it is empty, which is how a cache with entries
// it cannot give up looks to the caller.
int stuck_cache(int)
{
	return 0;
}

// Fails the next `failures` allocations.
int failures;
// A nonzero answer makes the allocation fail. The count drops with each failure, so a retry
// succeeds once it reaches 0.
int fail_some(size_t)
{
	if (failures > 0) {
		failures--;
		return 1;
	}
	return 0;
}

struct memory : ::testing::Test {
	void SetUp() override
	{
		error_pause_ms = 0;
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		reset_memory_state_for_tests();
		entries = 0;
		memset(requests, 0, sizeof requests);
		// SetUp does not reset the failure count, so a test that raises it has to leave it at 0.
		allocation_fault_hook = fail_some;
	}
	void TearDown() override
	{
		allocation_fault_hook = nullptr;
		reset_memory_state_for_tests();
	}
};

TEST_F(memory, failure_retries_while_a_cache_frees_then_once_more)
{
	register_cache_shrinker(pretend_cache, 0, "file");
	entries = 2;
	failures = 2; // both retried because the cache gave something back
	void *p = checked_malloc(100, 0);
	ASSERT_NE(p, nullptr);
	mem_free(p);
	EXPECT_EQ(entries, 0);
	// One request per failed attempt: both failures took an entry, and the third attempt
	// succeeded.
	EXPECT_EQ(requests[SH_FREE_SOMETHING], 2);

	failures = 1; // nothing left to free: the run's one extra retry
	p = checked_malloc(100, 1);
	ASSERT_NE(p, nullptr);
	mem_free(p);

	failures = 1; // extra retry spent: a caller that allows failure gets none
	EXPECT_EQ(checked_malloc(100, 1), nullptr);
	// Allocated before the failure is armed, so that the failure hits the resize and not this
	// call.
	void *block = checked_malloc(8, 0);
	failures = 1;
	EXPECT_EQ(mem_realloc(block, 64, 1), nullptr); // the old block stays usable
	memset(block, 1, 8);
	mem_free(block);

	// Far more failures than there are retries, so the allocation must end in the fatal report.
	failures = 1000;
	EXPECT_EXIT(static_cast<void>(checked_malloc(100, 0)), ::testing::ExitedWithCode(4),
		    "ERROR: out of memory \\(malloc\\(100\\) returned NULL\\)");
	EXPECT_EXIT(static_cast<void>(checked_calloc(5, 0)), ::testing::ExitedWithCode(4),
		    "ERROR: out of memory \\(calloc\\(5\\) returned NULL\\)");
	// The statistics of every cache come first, in this order.
	EXPECT_EXIT(static_cast<void>(checked_malloc(100, 0)), ::testing::ExitedWithCode(4),
		    "\nFile cache: [0-9]+ bytes, [0-9]+ files, [0-9]+ locked, [0-9]+ loading\n"
		    "Decompressed cache: [0-9]+ bytes, [0-9]+ files, [0-9]+ locked\n"
		    "Formatted document cache: 0 documents, 0 locked\n"
		    "DNS cache: [0-9]+ servers\n\nERROR: out of memory");
	// The children used up their own copies of the count. Here it is still 1000 and would break
	// later allocations.
	failures = 0;
}

TEST_F(memory, shrinkers_run_newest_first_and_by_mask)
{
	// Static because the shrinkers are plain function pointers: a lambda converts to one only if
	// it captures nothing.
	static std::string order;
	order.clear();
	register_cache_shrinker([](int) { order += "dns,"; return 0; }, 0, "dns");
	register_cache_shrinker([](int) { order += "file,"; return 0; }, 0, "file");
	register_cache_shrinker([](int) { order += "format,"; return 0; }, 1, "format");
	// Mask 0 reaches all three shrinkers, while mask 1 below leaves out those registered with 0.
	call_cache_shrinkers(SH_CHECK_QUOTA, 0);
	EXPECT_EQ(order, "format,file,dns,");
	order.clear();
	call_cache_shrinkers(SH_CHECK_QUOTA, 1);
	EXPECT_EQ(order, "format,");
}

TEST_F(memory, release_all_caches)
{
	register_cache_shrinker(pretend_cache, 0, "file");
	entries = 3;
	release_all_caches();
	EXPECT_EQ(entries, 0);

	register_cache_shrinker(pretend_cache, 0, "file");
	register_cache_shrinker(stuck_cache, 0, "dns");
	register_cache_shrinker(stuck_cache, 1, "format");
	// The message names the stuck caches newest first. "file" is absent because pretend_cache
	// reports itself empty when asked to free everything.
	EXPECT_EXIT(release_all_caches(), ::testing::ExitedWithCode(127),
		    "could not release entries from caches: format, dns\a");
}

} // namespace
