// Cache shrinkers and the out-of-memory report.
#include "runtime/memory.h"

#include <cstdio>
#include <cstring>

#include "document/fcache.h"
#include "net/cache.h"
#include "net/dns.h"
#include "runtime/error.h"
#include "runtime/lists.h"
#include "runtime/string.h"

// One registered cache; the newest is at the front of the list.
struct cache_shrinker {
	list_head list;
	shrink_function function;
	// Only the low eight bits of the registered flags are kept, so a mask given to
	// call_cache_shrinkers can match nothing above them.
	unsigned char flags;
	char name[16];
};

static list_head shrinkers = {&shrinkers, &shrinkers};
static bool extra_retry_used;

void register_cache_shrinker(shrink_function function, int flags, const char *name)
{
	cache_shrinker *s = mem_calloc<cache_shrinker>();
	s->function = function;
	s->flags = (unsigned char)flags;
	copy_bounded(s->name, name, sizeof s->name);
	add_to_list(shrinkers, list_links(s));
}

// Ors the answers, so ST_SOMETHING_FREED in the result means that at least one cache freed
// something. A zero mask asks every registered cache, newest first.
int call_cache_shrinkers(int request, int flag_mask)
{
	int result = 0;
	foreach_record(cache_shrinker, s, shrinkers)
		if (!flag_mask || (s->flags & flag_mask))
			result |= s->function(request);
	return result;
}

// Asks the caches picked by flag_mask first and widens to all of them when those free nothing:
// mask 4 allows two rounds, mask 0 only one.
int handle_allocation_failure(int flag_mask, const char *allocator, size_t size, const char *file,
			      int line)
{
	for (;;) {
		if (call_cache_shrinkers(SH_FREE_SOMETHING, flag_mask) & ST_SOMETHING_FREED)
			return 1;
		if (!flag_mask)
			break;
		flag_mask = 0;
	}
	// One retry is granted although nothing was freed. The flag then stays set, so the next such
	// failure returns 0 or ends in the report.
	if (!extra_retry_used) {
		extra_retry_used = true;
		return 1;
	}
	if (!allocator)
		return 0;
	fputc('\n', stderr);
	fprintf(stderr, "File cache: %lu bytes, %lu files, %lu locked, %lu loading\n", cache_info(1),
		cache_info(2), cache_info(3), cache_info(4));
	fprintf(stderr, "Decompressed cache: %lu bytes, %lu files, %lu locked\n", compress_info(1),
		compress_info(2), compress_info(3));
	fprintf(stderr, "Formatted document cache: %lu documents, %lu locked\n", formatted_info(2),
		formatted_info(3));
	fprintf(stderr, "DNS cache: %lu servers\n", dns_info(2));
	if (file)
		report_fatal_error("ERROR: out of memory (%s(%lu) at %s:%d returned NULL)", allocator,
				   (unsigned long)size, file, line);
	report_fatal_error("ERROR: out of memory (%s(%lu) returned NULL)", allocator,
			   (unsigned long)size);
}

void release_all_caches()
{
	int any, all;
	// Rounds repeat until no cache frees anything, and both variables restart each time, so the
	// check below sees the last round only. Answers 3 and 2 give any 3 and call for another round;
	// 2 and 2 end the loop with all 2.
	do {
		any = 0;
		all = ST_SOMETHING_FREED | ST_CACHE_EMPTY;
		foreach_record(cache_shrinker, s, shrinkers) {
			int r = s->function(SH_FREE_ALL);
			any |= r;
			all &= r;
		}
	} while (any & ST_SOMETHING_FREED);
	if (!list_empty(shrinkers) && !(all & ST_CACHE_EMPTY)) {
		char *names = str_new(nullptr);
		int length = 0;
		foreach_record(cache_shrinker, s, shrinkers) {
			if (!(s->function(SH_FREE_ALL) & ST_CACHE_EMPTY)) {
				if (length)
					str_add(&names, &length, ", ");
				str_add(&names, &length, s->name);
			}
		}
		internal_error("could not release entries from caches: %s", names);
	}
	// From here on call_cache_shrinkers finds no record and returns 0.
	foreach_record_safe(cache_shrinker, s, next, shrinkers) {
		del_from_list(list_links(s));
		mem_free(s);
	}
}

void release_free_heap()
{
	// The C library keeps its own free memory; nothing to hand back here.
}

void reset_memory_state_for_tests()
{
	foreach_record_safe(cache_shrinker, s, next, shrinkers) {
		del_from_list(list_links(s));
		mem_free(s);
	}
	extra_retry_used = false;
}
