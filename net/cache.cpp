// The cache of fetched objects: records, fragments, stamps and the shrinker "file".
#include "net/cache.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "net/sched.h"
#include "net/states.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"

// Stores fetched objects in memory as records, each with a list of data fragments sorted by
// offset, and limits how much they hold together. A caller gets a record from cache_get_or_create
// with its refcount raised, fills it through cache_add_data and may then fuse the pieces with
// cache_join_fragments. Changes in stored bytes go into both the record's data_size and
// cache_size, and file_cache_shrink stops with an internal error when the sums disagree. Lookups
// move records to the front of the list, so the shrinker works from the back. file_cache_setup has
// to run for that shrinker to be registered.
uint32_t cache_size;
uint32_t decompressed_cache_size;
uint64_t cache_stamp_counter = 1;
int fragment_page_size = 4096;

// All records, most recently used first.
static list_head cache_records = {&cache_records, &cache_records};

constexpr int64_t MAX_OFFSET = 2147483647;
constexpr int64_t H = (int64_t)CACHE_FRAGMENT_HEADER;

static int64_t fragment_end(const cache_fragment *f)
{
	return (int64_t)f->offset + f->length;
}

// On an empty list this yields the list head dressed as a fragment, so callers check list_empty or
// is_fragment before reading its fields.
static cache_fragment *first_fragment(cache_record *r)
{
	return list_record<cache_fragment>(r->fragments.next);
}

static cache_fragment *last_fragment(cache_record *r)
{
	return list_record<cache_fragment>(r->fragments.prev);
}

// The list is circular: stepping past the last fragment arrives at the head inside the record,
// which is what ends a walk.
static bool is_fragment(cache_record *r, cache_fragment *f)
{
	return list_links(f) != &r->fragments;
}

static cache_fragment *next_fragment(cache_fragment *f)
{
	return list_record<cache_fragment>(f->list.next);
}

// A change that is not a pure append.
static void renew_both_stamps(cache_record *r)
{
	r->change_stamp = cache_stamp_counter;
	r->rewrite_stamp = cache_stamp_counter + 1;
	cache_stamp_counter += 2;
}

// Leaves rewrite_stamp alone, so comparing both stamps with remembered ones tells an append from a
// rewrite.
static void renew_change_stamp(cache_record *r)
{
	r->change_stamp = cache_stamp_counter;
	cache_stamp_counter++;
}

// n may be negative. Changing both totals in one place keeps cache_size equal to the sum over the
// records.
static void add_sizes(cache_record *r, int64_t n)
{
	r->data_size = (uint32_t)((int64_t)r->data_size + n);
	cache_size = (uint32_t)((int64_t)cache_size + n);
}

// The block of a new fragment for n bytes: header and data rounded up to the page size.
static int64_t new_block_size(int32_t n)
{
	// The OR needs a power of two as page size. With 4096, a header and data of 5000 bytes give
	// 8191, one byte short of two pages; the surplus becomes capacity for later appends.
	return (n + H) | (int64_t)(fragment_page_size - 1);
}

// Sets only the capacity; the caller fills in offset and length, links the fragment and counts its
// bytes.
static cache_fragment *allocate_fragment(int64_t block_size)
{
	if (block_size > (int64_t)MAX_BLOCK_SIZE)
		return nullptr;
	cache_fragment *f = static_cast<cache_fragment *>(checked_malloc((size_t)block_size, 1));
	if (!f)
		return nullptr;
	f->capacity = (int32_t)(block_size - H);
	return f;
}

static void free_text(char *&text)
{
	if (text)
		mem_free(text);
	text = nullptr;
}

// The length is read for the totals before the block goes. A caller walking the list must already
// have fetched the next link.
static void free_fragment(cache_record *r, cache_fragment *f)
{
	add_sizes(r, -(int64_t)f->length);
	del_from_list(list_links(f));
	mem_free(f);
}

// Resizes a fragment's block to exactly its length plus extra bytes; answers the fragment at its
// new place or none when the allocation failed (the block then stays as it was).
static cache_fragment *resize_fragment(cache_fragment *f, int64_t data_bytes)
{
	if (data_bytes + H > (int64_t)MAX_BLOCK_SIZE)
		return nullptr;
	cache_fragment *g = static_cast<cache_fragment *>(mem_realloc(f, (size_t)(data_bytes + H), 1));
	if (!g)
		return nullptr;
	// The block may have moved, so both neighbours are pointed at the new address. Callers must
	// likewise drop their old pointer.
	g->list.prev->next = list_links(g);
	g->list.next->prev = list_links(g);
	g->capacity = (int32_t)data_bytes;
	return g;
}

void free_decompressed_data(cache_record *r)
{
	if (!r->decoded)
		return;
	// Checked before the subtraction because the counter is unsigned and would wrap round to a
	// huge value.
	if (decompressed_cache_size < r->decoded_length)
		internal_error("free_decompressed_data: decompressed_cache_size underflow %lu, %lu",
			       (unsigned long)r->decoded_length, (unsigned long)decompressed_cache_size);
	decompressed_cache_size -= r->decoded_length;
	mem_free(r->decoded);
	r->decoded = nullptr;
	r->decoded_length = 0;
}

static bool record_locked(cache_record *r)
{
	return r->refcount > 0 || cache_record_in_use(r);
}

const char *cache_key_of_url(const char *url)
{
	if (strlen(url) >= 8 && !differs_nocase(url, "proxy://", 8)) {
		const char *slash = strchr(url + 8, '/');
		if (slash)
			return slash + 1;
	}
	return url;
}

// A hit moves to the front, which keeps the list in order of use, and takes a reference the caller
// must give back. On a miss it returns -1 and leaves *record untouched.
int cache_lookup(const char *url, cache_record **record)
{
	const char *key = cache_key_of_url(url);
	foreach_record(cache_record, r, cache_records) {
		if (r->url[0] && !strcmp(r->url, key)) {
			del_from_list(list_links(r));
			add_to_list(cache_records, list_links(r));
			r->refcount++;
			*record = r;
			return 0;
		}
	}
	return -1;
}

// Does not look for an existing record with the same key; cache_get_or_create does that first. The
// caller owns the one reference set here.
int cache_create_entry(const char *url, cache_record **record)
{
	// Making room comes before the record exists, so the new one cannot be picked for removal.
	call_cache_shrinkers(SH_CHECK_QUOTA, 0);
	cache_record *r = mem_calloc<cache_record>();
	r->url = heap_copy_string(cache_key_of_url(url));
	r->http_code = -1;
	r->incomplete = 1;
	init_list(r->fragments);
	renew_both_stamps(r);
	r->refcount = 1;
	add_to_list(cache_records, list_links(r));
	*record = r;
	return 0;
}

int cache_get_or_create(const char *url, cache_record **record)
{
	if (!cache_lookup(url, record))
		return 0;
	return cache_create_entry(url, record);
}

// cache_lookup skips records with an empty key, so later requests no longer find this one while
// present holders go on using it.
void cache_make_private(cache_record *r)
{
	r->url[0] = 0;
}

// Where a write of n bytes at o goes, found before anything changes.
struct write_place {
	cache_fragment *found;  // the fragment with offset <= o <= its end, or none
	cache_fragment *before; // with no fragment found: the first one beginning after o, or none
};

// With fragments 0..100 and 200..300, a write at 100 finds the first, since touching its end
// counts and lets it grow. A write at 150 finds none and gets the second as before.
static write_place find_write_place(cache_record *r, cache_fragment *start, int64_t o)
{
	write_place p = {nullptr, nullptr};
	for (cache_fragment *f = start; is_fragment(r, f); f = next_fragment(f)) {
		if (f->offset > o) {
			p.before = f;
			break;
		}
		if (o <= fragment_end(f)) {
			p.found = f;
			break;
		}
	}
	return p;
}

// Compares n bytes; answers true when they differ.
static bool bytes_differ(const unsigned char *a, const unsigned char *b, int64_t n)
{
	return n > 0 && memcmp(a, b, (size_t)n) != 0;
}

// Joins into w the fragments behind it that it overlaps.
static bool merge_forward(cache_record *r, cache_fragment *w)
{
	bool differ = false;
	// The strict comparison leaves fragments that merely touch separate; cache_join_fragments is
	// what fuses those.
	while (is_fragment(r, next_fragment(w)) && fragment_end(w) > next_fragment(w)->offset) {
		cache_fragment *s = next_fragment(w);
		int64_t w_end = fragment_end(w);
		int64_t overlap_start = s->offset - (int64_t)w->offset;
		if (fragment_end(s) <= w_end) {
			differ |= bytes_differ(fragment_data(s), fragment_data(w) + overlap_start,
					       s->length);
			free_fragment(r, s);
			continue;
		}
		// With w at 0..150 and s at 100..300, overlap is 50 and union_length 300, so the last 150
		// bytes of s are appended to w. The bytes in w win, being the newer ones.
		int64_t overlap = w_end - s->offset;
		differ |= bytes_differ(fragment_data(s), fragment_data(w) + overlap_start, overlap);
		int64_t union_length = fragment_end(s) - w->offset;
		cache_fragment *g = resize_fragment(w, union_length);
		if (g) {
			w = g;
			memcpy(fragment_data(w) + w->length, fragment_data(s) + overlap,
			       (size_t)(s->length - overlap));
			w->length = (int32_t)union_length;
			// Counts only the bytes w gained; free_fragment then takes off the whole of s, so the
			// totals fall by exactly the overlap.
			add_sizes(r, s->length - overlap);
			free_fragment(r, s);
		} else {
			// No memory for the union: the successor gives up the overlapped bytes instead.
			memmove(fragment_data(s), fragment_data(s) + overlap, (size_t)(s->length - overlap));
			s->offset = (int32_t)w_end;
			s->length = (int32_t)(s->length - overlap);
			add_sizes(r, -overlap);
		}
	}
	return differ;
}

// Returns 0, or 1 when the record grew beyond its max_length, or an S_ error code. New bytes
// replace old ones at the same offsets.
int cache_add_data(cache_record *r, int32_t offset, const void *bytes, int32_t n)
{
	if (!n)
		return 0;
	const unsigned char *data = static_cast<const unsigned char *>(bytes);
	// Any change makes the decoded copy stale. It is dropped here even if the write is refused
	// further down.
	free_decompressed_data(r);
	r->incomplete = 1;
	// Offsets stay within 0 to 2147483647, also for the end of the block a write may get.
	int64_t o = offset, e = o + n;
	if (o < 0 || n < 0 || e > MAX_OFFSET || o + new_block_size(n) - H > MAX_OFFSET)
		return S_LARGE_FILE;

	// Held while blocks are allocated, so that no shrinker takes the record meanwhile.
	r->refcount++;
	// An append starts the search at the last fragment, so filling an object in order does not
	// walk the whole list for each block.
	bool append = !list_empty(r->fragments) && o == fragment_end(last_fragment(r));
	write_place p = find_write_place(r, append ? last_fragment(r) : first_fragment(r), o);
	cache_fragment *f = p.found;
	// In place means that the write ends within f or within its spare capacity. Growing f may run
	// over its successors, which merge_forward settles afterwards.
	bool in_place = f && (e <= fragment_end(f) || (o - f->offset) + n <= f->capacity);
	cache_fragment *fresh = nullptr;
	// The block is allocated before length, stamps or fragments change, so running out of memory
	// leaves the stored bytes as they were.
	if (!in_place) {
		fresh = allocate_fragment(new_block_size(n));
		if (!fresh) {
			r->refcount--;
			return S_OUT_OF_MEM;
		}
	}

	if (r->length < e)
		r->length = (int32_t)e;
	if (append)
		renew_change_stamp(r);
	else
		renew_both_stamps(r);

	bool differ = false;
	cache_fragment *w;
	if (in_place) {
		unsigned char *at = fragment_data(f) + (o - f->offset);
		if (e <= fragment_end(f)) {
			differ = bytes_differ(at, data, n);
		} else {
			// Only the bytes up to the old end are compared; for an append that count is 0 and
			// nothing differs.
			differ = bytes_differ(at, data, fragment_end(f) - o);
			int32_t grown = (int32_t)((o - f->offset) + n);
			add_sizes(r, grown - f->length);
			f->length = grown;
		}
		memcpy(at, data, (size_t)n);
		w = f;
	} else {
		list_head *after;
		if (f) {
			// f cannot grow far enough: it ends at o and the new fragment follows it.
			int64_t overlap = fragment_end(f) - o;
			differ = bytes_differ(fragment_data(f) + (o - f->offset), data, overlap);
			add_sizes(r, -overlap);
			f->length = (int32_t)(o - f->offset);
			after = list_links(f);
			// The write began exactly where f begins, so nothing of f is left. Its predecessor is
			// read before f is freed and becomes the insertion point.
			if (!f->length) {
				after = f->list.prev;
				free_fragment(r, f);
			}
		} else {
			// Inserting before the first later fragment, or at the tail if there is none, keeps
			// the list sorted by offset.
			after = p.before ? p.before->list.prev : r->fragments.prev;
		}
		fresh->offset = (int32_t)o;
		fresh->length = n;
		memcpy(fragment_data(fresh), data, (size_t)n);
		list_insert_after(after, list_links(fresh));
		add_sizes(r, n);
		w = fresh;
	}

	differ |= merge_forward(r, w);
	// If a replaced byte changed, the data behind the write is not kept either: everything from e
	// on is cut off.
	if (differ)
		cache_cut_length(r, (int32_t)e, 0);
	r->refcount--;
	if (r->length > r->max_length) {
		r->max_length = r->length;
		return 1;
	}
	return 0;
}

// Drops stored bytes from offset t on. With shrink set, a shortened fragment also gives its spare
// capacity back.
void cache_cut_length(cache_record *r, int32_t t, int shrink)
{
	if (r->length > t) {
		r->length = t;
		r->incomplete = 1;
	}
	bool changed = false;
	r->refcount++;
	foreach_record_safe(cache_fragment, f, next, r->fragments) {
		if (fragment_end(f) <= t)
			continue;
		if (f->offset >= t) {
			free_fragment(r, f);
			changed = true;
			continue;
		}
		add_sizes(r, -(fragment_end(f) - t));
		f->length = t - f->offset;
		changed = true;
		// The result can be ignored: a failed resize leaves the fragment valid and linked, merely
		// larger than needed.
		if (shrink && f->length < f->capacity)
			resize_fragment(f, f->length);
	}
	r->refcount--;
	// Stamps and the decoded copy change only if stored bytes went; lowering length alone does not
	// touch them.
	if (changed) {
		free_decompressed_data(r);
		renew_both_stamps(r);
	}
}

// Joins the gapless run that starts at offset 0. With 0..100, 100..250 and 400..500 the first two
// become one fragment of 250 bytes and the third stays. The contents do not change, so no stamp is
// renewed.
int cache_join_fragments(cache_record *r)
{
	if (list_empty(r->fragments) || first_fragment(r)->offset != 0)
		return 0;
	cache_fragment *first = first_fragment(r);
	cache_fragment *end = first; // the last fragment of the run
	int64_t sum = first->length;
	int count = 1;
	for (cache_fragment *f = next_fragment(first); is_fragment(r, f); f = next_fragment(f)) {
		if (f->offset < fragment_end(end))
			internal_error("fragments overlay");
		if (f->offset > fragment_end(end))
			break;
		sum += f->length;
		end = f;
		count++;
	}
	r->refcount++;
	int result = 0;
	if (count == 1) {
		if (first->length < first->capacity)
			resize_fragment(first, first->length);
	} else if (sum > MAX_OFFSET - H) {
		result = S_LARGE_FILE;
	} else {
		cache_fragment *joined = allocate_fragment(sum + H);
		if (!joined) {
			result = S_OUT_OF_MEM;
		} else {
			joined->offset = 0;
			joined->length = (int32_t)sum;
			unsigned char *to = fragment_data(joined);
			// Taken before the loop, because end itself is freed in it.
			list_head *stop = end->list.next;
			for (list_head *l = r->fragments.next; l != stop;) {
				cache_fragment *f = list_record<cache_fragment>(l);
				l = l->next;
				memcpy(to, fragment_data(f), (size_t)f->length);
				to += f->length;
				// Unlinks by hand instead of calling free_fragment, since the bytes live on in
				// joined and the totals must not change.
				del_from_list(list_links(f));
				mem_free(f);
			}
			add_to_list(r->fragments, list_links(joined));
		}
	}
	r->refcount--;
	return result;
}

void cache_free_below(cache_record *r, int32_t t)
{
	foreach_record_safe(cache_fragment, f, next, r->fragments) {
		if (fragment_end(f) <= t) {
			free_fragment(r, f);
			continue;
		}
		if (f->offset < t) {
			// With t at 150 and a fragment at 100..300, drop is 50: the last 150 bytes move to the
			// start of the block and the offset becomes 150.
			int32_t drop = t - f->offset;
			memmove(fragment_data(f), fragment_data(f) + drop, (size_t)(f->length - drop));
			f->offset = t;
			f->length -= drop;
			add_sizes(r, -(int64_t)drop);
		}
		// Fragments are sorted, so those behind the first one reaching past t need no change.
		break;
	}
	free_decompressed_data(r);
	r->incomplete = 1;
}

// Empties the record but keeps it listed with its url, head and redirect, so it can be filled
// again.
void cache_free_content(cache_record *r)
{
	foreach_record_safe(cache_fragment, f, next, r->fragments)
		free_fragment(r, f);
	free_text(r->last_modified);
	r->length = 0;
	r->incomplete = 1;
	free_decompressed_data(r);
	renew_both_stamps(r);
}

void cache_trim_fragments(cache_record *r)
{
	r->refcount++;
	foreach_record_safe(cache_fragment, f, next, r->fragments)
		if (f->length < f->capacity)
			resize_fragment(f, f->length);
	r->refcount--;
}

void cache_destroy_entry(cache_record *r)
{
	// Only refcount is checked here; file_cache_shrink tests cache_record_in_use through
	// record_locked before it comes here.
	if (r->refcount > 0)
		internal_error("deleteing locked cache entry");
	cache_free_content(r);
	del_from_list(list_links(r));
	free_text(r->url);
	free_text(r->head);
	free_text(r->redirect);
	free_text(r->tls_info);
	mem_free(r);
}

// How many records the test holds for.
static unsigned long count_records(bool (*test)(cache_record *r))
{
	unsigned long n = 0;
	foreach_record(cache_record, r, cache_records)
		n += test(r);
	return n;
}

unsigned long cache_info(int kind)
{
	switch (kind) {
	case 1:
		return cache_size;
	case 2:
		return list_size(cache_records);
	case 3:
		return count_records([](cache_record *r) { return r->refcount > 0; });
	case 4:
		return count_records([](cache_record *r) { return cache_record_in_use(r) != 0; });
	default:
		internal_error("cache_info: bad request");
	}
}

unsigned long compress_info(int kind)
{
	switch (kind) {
	case 1:
		return decompressed_cache_size;
	case 2:
		return count_records([](cache_record *r) { return r->decoded != nullptr; });
	case 3:
		return count_records([](cache_record *r) { return r->decoded && r->refcount > 0; });
	default:
		internal_error("compress_info: bad request");
	}
}

static uint64_t held_bytes()
{
	return (uint64_t)cache_size + decompressed_cache_size;
}

static int shrink_result(bool freed)
{
	return (freed ? ST_SOMETHING_FREED : 0) | (list_empty(cache_records) ? ST_CACHE_EMPTY : 0);
}

// Request SH_FREE_SOMETHING frees one thing and returns, SH_CHECK_QUOTA frees only what the limit
// demands, and other requests remove each record that is not locked.
int file_cache_shrink(int request)
{
	uint64_t limit = memory_cache_size > 0 ? (uint64_t)memory_cache_size : 0;
	if (request == SH_CHECK_QUOTA && held_bytes() <= limit)
		return shrink_result(false);

	// First pass, least recently used first: what is not locked, and the decoded copies.
	bool freed = false;
	// Starts with all data bytes and loses those of locked records, so the limit is weighed only
	// against what could be freed.
	uint64_t unlocked = cache_size;
	uint64_t data_sum = 0, decoded_sum = 0;
	for (list_head *l = cache_records.prev; l != &cache_records; l = l->prev) {
		cache_record *r = list_record<cache_record>(l);
		bool locked = record_locked(r);
		if (locked) {
			if (unlocked < r->data_size)
				internal_error("cache_size underflow: %lu, %lu", (unsigned long)unlocked,
					       (unsigned long)r->data_size);
			unlocked -= r->data_size;
		} else if (request == SH_FREE_SOMETHING) {
			// A decoded copy goes first, as it duplicates data still held; the record itself can
			// go in a later call.
			if (r->decoded)
				free_decompressed_data(r);
			else
				cache_destroy_entry(r);
			return shrink_result(true);
		}
		// Tests refcount alone, so a record that is merely in use may lose its decoded copy though
		// not its data.
		if (r->refcount <= 0 && r->decoded && held_bytes() > limit) {
			free_decompressed_data(r);
			freed = true;
		}
		data_sum += r->data_size;
		decoded_sum += r->decoded_length;
	}
	if (data_sum != cache_size)
		internal_error("cache size badly computed: %lu != %lu", (unsigned long)cache_size,
			       (unsigned long)data_sum);
	if (decoded_sum != decompressed_cache_size)
		internal_error("decompressed cache size badly computed: %lu != %lu",
			       (unsigned long)decompressed_cache_size, (unsigned long)decoded_sum);
	if (request == SH_CHECK_QUOTA && unlocked <= limit)
		return shrink_result(freed);

	// Marking pass, least recently used first; with request 0 until 9/10 of the limit is reached.
	uint64_t target = 9 * limit / 10;
	list_head *reached = &cache_records; // the most recently used record the pass reached
	for (list_head *l = cache_records.prev; l != &cache_records; l = l->prev) {
		if (request == SH_CHECK_QUOTA && unlocked <= target)
			break;
		cache_record *r = list_record<cache_record>(l);
		if (record_locked(r)) {
			r->shrink_mark = 0;
		} else {
			r->shrink_mark = 1;
			unlocked -= r->data_size;
		}
		reached = l;
	}
	// When the pass got through to the front, the bytes of all unlocked records have been taken
	// off, so a remainder means the totals are wrong.
	if (reached == cache_records.next && unlocked)
		internal_error("cache_size(%lu) is larger than size of all objects(%lu)",
			       (unsigned long)cache_size, (unsigned long)(cache_size - unlocked));

	// Unmarking pass, most recently used of the reached first: keep what still fits.
	if (request == SH_CHECK_QUOTA && reached != &cache_records) {
		// With a target of 900 and 1000 unlocked bytes, marking records of 60 and then 300 leaves
		// 640. The 300 would make 940 and stays marked; the 60 makes 700 and is kept.
		for (list_head *l = reached; l != &cache_records; l = l->next) {
			cache_record *r = list_record<cache_record>(l);
			if (r->data_size && unlocked + r->data_size <= target) {
				r->shrink_mark = 0;
				unlocked += r->data_size;
			}
		}
	}

	// Deleting pass over the reached records.
	if (reached != &cache_records) {
		list_head *l = cache_records.prev;
		for (;;) {
			// The neighbour and the end test are read before the record may be destroyed. Stopping
			// at reached matters because records beyond it were not marked in this call.
			list_head *toward_front = l->prev;
			bool last = l == reached;
			cache_record *r = list_record<cache_record>(l);
			if (r->shrink_mark) {
				cache_destroy_entry(r);
				freed = true;
			}
			if (last)
				break;
			l = toward_front;
		}
	}
	return shrink_result(freed);
}

void file_cache_setup()
{
	long size;
	do {
		errno = 0;
		size = sysconf(_SC_PAGESIZE);
	} while (size < 0 && errno == EINTR);
	// Only a power of two is accepted, as new_block_size relies on it; otherwise the preset 4096
	// stays.
	if (size >= 1 && size <= 65535 && !(size & (size - 1)))
		fragment_page_size = (int)size;
	register_cache_shrinker(file_cache_shrink, 0, "file");
}
