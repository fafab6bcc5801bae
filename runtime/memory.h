// Cache shrinkers and the out-of-memory path.
//
// Each in-memory cache ("dns", "file", "format") registers a shrink function. The memory
// component asks them to check their limits, to free something after an allocation failed, or to
// free everything, and turns an allocation that still fails into the out-of-memory report.
#pragma once

#include <cstddef>

// Requests to a shrink function.
enum {
	SH_CHECK_QUOTA = 0,
	SH_FREE_SOMETHING = 1,
	SH_FREE_ALL = 2,
};

// Bits of a shrink function's answer.
enum {
	ST_SOMETHING_FREED = 1,
	ST_CACHE_EMPTY = 2,
};

typedef int (*shrink_function)(int request);

void register_cache_shrinker(shrink_function function, int flags, const char *name);
int call_cache_shrinkers(int request, int flag_mask);
// 1: retry the allocation; 0: give up (only when no allocator name is given, the caller allows
// failure). With a name and nothing left to free it ends the program with the report.
int handle_allocation_failure(int flag_mask, const char *allocator, size_t size, const char *file,
			      int line);
void release_all_caches();
void release_free_heap();

// Test seam: forgets every shrinker and the used extra retry.
void reset_memory_state_for_tests();
