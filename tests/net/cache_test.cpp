// The cache of fetched objects: writes checked against a byte model, truncation, joining, freeing
// below an offset, stamps, size counters, keys, use order and the shrinker "file".
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "net/cache.h"
#include "net/states.h"
#include "runtime/error.h"
#include "runtime/memory.h"

namespace {

// Drives the fragment cache and its shrinker and compares the results with numbers worked out by
// hand or with byte_model, a plain array that follows the same steps. A record from new_record
// carries one reference, which a test must drop before it ends, because TearDown frees the whole
// cache and expects it empty with both size counters at zero. Records from make_records are
// already released, so the shrinker may take them at once. The limit, the fragment page size and
// the allocation fault hook are globals shared with the cache, so the fixture saves the first two
// and clears the hook around each test.
struct cache_test : ::testing::Test {
	int saved_limit = memory_cache_size;
	int saved_page = fragment_page_size;
	void SetUp() override
	{
		error_pause_ms = 0;
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		reset_memory_state_for_tests();
		allocation_fault_hook = nullptr;
	}
	void TearDown() override
	{
		allocation_fault_hook = nullptr;
		memory_cache_size = saved_limit;
		fragment_page_size = saved_page;
		// Only the empty bit is compared, since the something-freed bit depends on whether the
		// test left records behind. A record still referenced survives this call and makes the
		// check fail.
		EXPECT_EQ(file_cache_shrink(SH_FREE_ALL) & ST_CACHE_EMPTY, ST_CACHE_EMPTY);
		EXPECT_EQ(cache_size, 0u);
		EXPECT_EQ(decompressed_cache_size, 0u);
		reset_memory_state_for_tests();
	}
};

cache_record *new_record(const char *url)
{
	cache_record *r;
	EXPECT_EQ(cache_create_entry(url, &r), 0);
	return r;
}

// The shared counter is raised by hand because no decoder runs here; the cache lowers it again
// when it frees the copy, and the zero check in TearDown depends on both sides agreeing. A record
// that already has a copy is refused, as overwriting the pointer would lose the old block.
void give_decoded_copy(cache_record *r, uint32_t n)
{
	ASSERT_EQ(r->decoded, nullptr);
	r->decoded = static_cast<unsigned char *>(checked_malloc(n, 0));
	r->decoded_length = n;
	decompressed_cache_size += n;
}

int add(cache_record *r, int32_t offset, const std::string &bytes)
{
	return cache_add_data(r, offset, bytes.data(), (int32_t)bytes.size());
}

// The pointers are a snapshot in list order. Writing, cutting, joining or trimming may replace or
// free fragments, so take a new list after each such call.
std::vector<cache_fragment *> fragments_of(cache_record *r)
{
	std::vector<cache_fragment *> v;
	foreach_record(cache_fragment, f, r->fragments)
		v.push_back(f);
	return v;
}

// Computes the capacity expected for a new fragment of n bytes: header and data together are
// filled up to the last byte before a page boundary, then the header is taken off. With page 4096
// a sum of 200 becomes 4095; with page 1 the mask is 0 and the capacity is exactly n. The OR
// rounds correctly only for powers of two.
int32_t new_capacity(int32_t n)
{
	return (int32_t)(((size_t)n + CACHE_FRAGMENT_HEADER) | (size_t)(fragment_page_size - 1)) -
	       (int32_t)CACHE_FRAGMENT_HEADER;
}

// The object as the cache should hold it: a byte or -1 per position, the lengths and stamps.
struct byte_model {
	std::vector<int> at = std::vector<int>(1024, -1);
	int32_t length = 0, max_length = 0;
	uint64_t change = 0, rewrite = 0, counter = 0;

	// Takes two consecutive numbers from the counter: at 10, change becomes 10, rewrite 11 and the
	// counter 12.
	void renew_both()
	{
		change = counter;
		rewrite = counter + 1;
		counter += 2;
	}
	int present_count() const
	{
		int n = 0;
		for (int b : at)
			n += b >= 0;
		return n;
	}
	// Gives the offset just behind the last stored byte, or -1 when nothing is stored, so a first
	// write at offset 0 does not count as an append. This can be less than length, because freeing
	// below an offset removes bytes and leaves length alone.
	int last_end() const
	{
		for (int i = (int)at.size(); i > 0; i--)
			if (at[i - 1] >= 0)
				return i;
		return -1;
	}
	bool any_from(int t) const
	{
		for (int i = t; i < (int)at.size(); i++)
			if (at[i] >= 0)
				return true;
		return false;
	}
	// Lowers length but never max_length, and renews the stamps only if stored bytes were really
	// dropped. A cut behind the last byte leaves the stamps as they were.
	void cut(int t)
	{
		if (length > t)
			length = t;
		if (any_from(t)) {
			for (int i = t; i < (int)at.size(); i++)
				at[i] = -1;
			renew_both();
		}
	}
	// Predicts the answer of cache_add_data: 1 when length passes its greatest value so far,
	// otherwise 0. Writing "XX" at 3 over twelve different bytes first renews both stamps, then
	// cuts at 5, which renews them again, so the counter rises by 4 and length ends at 5.
	int write(int o, const std::string &bytes)
	{
		int n = (int)bytes.size();
		if (!n)
			return 0;
		// This must be decided before the bytes are stored, since storing moves the last end. An
		// exact append renews the change stamp alone.
		if (o == last_end())
			change = counter++;
		else
			renew_both();
		// Only positions that already hold a byte are compared, so filling a gap is no difference
		// and keeps the bytes behind it.
		bool differ = false;
		for (int i = 0; i < n; i++) {
			if (at[o + i] >= 0 && at[o + i] != (unsigned char)bytes[i])
				differ = true;
			at[o + i] = (unsigned char)bytes[i];
		}
		if (length < o + n)
			length = o + n;
		if (differ)
			cut(o + n);
		if (length > max_length) {
			max_length = length;
			return 1;
		}
		return 0;
	}
	// Counts the bytes stored without a gap from offset 0, which is the run that joining should
	// turn into one fragment.
	int leading_run() const
	{
		int i = 0;
		while (i < (int)at.size() && at[i] >= 0)
			i++;
		return i;
	}
};

// Everything the record shows agrees with the model.
void expect_matches(cache_record *r, const byte_model &m, const char *step)
{
	SCOPED_TRACE(step);
	ASSERT_EQ(r->length, m.length);
	ASSERT_EQ(r->max_length, m.max_length);
	ASSERT_EQ(r->change_stamp, m.change);
	ASSERT_EQ(r->rewrite_stamp, m.rewrite);
	ASSERT_EQ(cache_stamp_counter, m.counter);
	ASSERT_EQ(r->data_size, (uint32_t)m.present_count());
	// Holds only while this is the one record with data, because cache_size counts the whole
	// cache.
	ASSERT_EQ(cache_size, r->data_size);
	std::vector<int> seen(m.at.size(), -1);
	int64_t previous_end = -1;
	for (cache_fragment *f : fragments_of(r)) {
		ASSERT_GT(f->length, 0);
		ASSERT_LE(f->length, f->capacity);
		// Fragments may touch but not overlap, and they must come in order of offset. Starting
		// from -1 lets the first one begin at 0.
		ASSERT_GE(f->offset, previous_end) << "fragments overlap";
		previous_end = (int64_t)f->offset + f->length;
		for (int i = 0; i < f->length; i++)
			seen[f->offset + i] = fragment_data(f)[i];
	}
	// Comparing whole arrays checks the gaps too: a position without a byte must be -1 on both
	// sides.
	ASSERT_EQ(seen, m.at);
}

std::string random_bytes(std::mt19937 &rng, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += (char)('a' + rng() % 3); // few letters: equal rewrites happen often
	return s;
}

// Applies 400 random steps to one record and to the model and compares them after each. Of 20
// kinds, 12 write, 2 cut, 2 join, 1 frees below an offset, 2 trim and 1 frees all content. The
// generator is seeded, so the seed and page in the trace are enough to repeat a failure.
void run_random_writes(unsigned seed, int page)
{
	SCOPED_TRACE("seed " + std::to_string(seed) + " page " + std::to_string(page));
	fragment_page_size = page;
	std::mt19937 rng(seed);
	cache_record *r = new_record("http://model/");
	byte_model m;
	// The stamp counter is shared by all records and keeps running, so the model starts from the
	// values this record was given instead of zero.
	m.change = r->change_stamp;
	m.rewrite = r->rewrite_stamp;
	m.counter = cache_stamp_counter;
	ASSERT_EQ(m.rewrite, m.change + 1);
	ASSERT_EQ(m.counter, m.change + 2);
	for (int step = 0; step < 400; step++) {
		int kind = (int)(rng() % 20);
		std::string what = "step " + std::to_string(step) + " kind " + std::to_string(kind);
		if (kind < 12) {
			// Kinds 0 to 3 append at the last end if anything is stored; the others pick an offset
			// below 400, giving overlaps, gaps and rewrites.
			int o = kind < 4 && m.last_end() >= 0 ? m.last_end() : (int)(rng() % 400);
			int n = (int)(rng() % 90);
			std::string bytes;
			if (kind % 3 == 0) {
				// Rewrite what is stored, so nothing differs (gaps filled at random).
				for (int i = 0; i < n; i++)
					bytes += m.at[o + i] >= 0 ? (char)m.at[o + i] : 'a';
			} else {
				bytes = random_bytes(rng, n);
			}
			if (!r->decoded && rng() % 2)
				give_decoded_copy(r, 7);
			bool had_decoded = r->decoded != nullptr;
			int expected = m.write(o, bytes);
			// Cleared first so that the checks below can tell a write that sets the flag from an
			// empty one that leaves it.
			r->incomplete = 0;
			ASSERT_EQ(add(r, o, bytes), expected) << what;
			if (n) {
				ASSERT_EQ(r->decoded, nullptr);
				ASSERT_EQ(r->incomplete, 1);
			} else {
				ASSERT_EQ(r->decoded != nullptr, had_decoded);
				ASSERT_EQ(r->incomplete, 0);
			}
		} else if (kind < 14) {
			int t = (int)(rng() % 450);
			bool shrink = rng() % 2;
			// Looked up before the cut, because afterwards no fragment reaches past t. If one did
			// and shrinking was asked for, it must end exactly at t and have no spare capacity.
			bool straddles = false;
			for (cache_fragment *f : fragments_of(r))
				straddles |= f->offset < t && (int64_t)f->offset + f->length > t;
			m.cut(t);
			cache_cut_length(r, t, shrink);
			if (shrink && straddles) {
				cache_fragment *cut = fragments_of(r).back();
				ASSERT_EQ((int64_t)cut->offset + cut->length, t);
				ASSERT_EQ(cut->capacity, cut->length);
			}
		} else if (kind < 16) {
			ASSERT_EQ(cache_join_fragments(r), 0);
			// A run of 0 means that offset 0 holds nothing, so there is no first fragment to
			// check. Otherwise the capacity must equal the run, even if a single fragment held it
			// already.
			int run = m.leading_run();
			if (run) {
				cache_fragment *first = fragments_of(r).front();
				ASSERT_EQ(first->offset, 0);
				ASSERT_EQ(first->length, run);
				ASSERT_EQ(first->capacity, run);
			}
		} else if (kind < 17) {
			// Only the bytes go from the model; length, max_length and both stamps stay, and
			// expect_matches checks that.
			int t = (int)(rng() % 300);
			for (int i = 0; i < t; i++)
				m.at[i] = -1;
			cache_free_below(r, t);
			ASSERT_EQ(r->incomplete, 1);
		} else if (kind < 19) {
			cache_trim_fragments(r);
			for (cache_fragment *f : fragments_of(r))
				ASSERT_EQ(f->capacity, f->length);
		} else {
			// Freeing all content sets length to 0 and renews both stamps even if nothing was
			// stored, while max_length stays.
			m.at.assign(m.at.size(), -1);
			m.length = 0;
			m.renew_both();
			cache_free_content(r);
		}
		expect_matches(r, m, what.c_str());
		// An ASSERT inside expect_matches leaves only that function, so the loop has to look for
		// the failure itself.
		if (::testing::Test::HasFatalFailure())
			break;
	}
	// The reference must go first: destroying a record that is still held ends the process.
	r->refcount--;
	cache_destroy_entry(r);
}

TEST_F(cache_test, random_writes_agree_with_the_model)
{
	// Page 1 leaves no spare room, so appends need new fragments, while larger pages let fragments
	// grow in place.
	for (int page : {1, 16, 64, 4096})
		for (unsigned seed = 1; seed <= 12; seed++) {
			run_random_writes(seed, page);
			if (HasFatalFailure())
				return;
		}
}

TEST_F(cache_test, fragment_capacity_follows_the_header_size_and_page)
{
	cache_record *r = new_record("http://cap/");
	std::string hundred(100, 'x');
	EXPECT_EQ(add(r, 0, hundred), 1);
	cache_fragment *f = fragments_of(r).front();
	// The 4095 is written out and assumes a page size of 4096; the next check then holds
	// new_capacity, which other tests rely on, to the same value.
	EXPECT_EQ(f->capacity, (int32_t)(((100 + CACHE_FRAGMENT_HEADER) | 4095) - CACHE_FRAGMENT_HEADER));
	EXPECT_EQ(f->capacity, new_capacity(100));
	EXPECT_EQ(CACHE_FRAGMENT_HEADER, sizeof(cache_fragment));
	r->refcount--;
}

TEST_F(cache_test, small_appends_fill_page_sized_blocks)
{
	cache_record *r = new_record("http://stream/");
	std::string ten(10, 'z');
	ASSERT_EQ(cache_add_data(r, 0, ten.data(), 10), 1);
	uint64_t rewrite = r->rewrite_stamp;
	for (int i = 1; i < 10000; i++)
		ASSERT_EQ(cache_add_data(r, i * 10, ten.data(), 10), 1);
	EXPECT_EQ(r->rewrite_stamp, rewrite) << "pure appends keep the rewrite stamp";
	size_t per_block = (size_t)new_capacity(10);
	// The division rounds up, because the last block may be only partly filled.
	EXPECT_EQ(fragments_of(r).size(), (100000 + per_block - 1) / per_block);
	EXPECT_EQ(r->data_size, 100000u);
	EXPECT_EQ(cache_join_fragments(r), 0);
	EXPECT_EQ(fragments_of(r).size(), 1u);
	EXPECT_EQ(fragments_of(r).front()->length, 100000);
	r->refcount--;
}

TEST_F(cache_test, overwrites_and_gaps)
{
	fragment_page_size = 1; // exact blocks: no fragment grows in place
	cache_record *r = new_record("http://gaps/");
	EXPECT_EQ(add(r, 0, "aaaa"), 1);
	EXPECT_EQ(add(r, 8, "cccc"), 1);
	// Filling the gap exactly: a fragment of its own that touches both neighbours.
	EXPECT_EQ(add(r, 4, "bbbb"), 0);
	EXPECT_EQ(fragments_of(r).size(), 3u);
	// Equal bytes over a stored range keep what follows.
	EXPECT_EQ(add(r, 2, "aabb"), 0);
	EXPECT_EQ(r->length, 12);
	// A gap of one byte at the end: joining stops at it.
	EXPECT_EQ(add(r, 13, "zzzzzzzzz"), 1);
	EXPECT_EQ(cache_join_fragments(r), 0);
	auto v = fragments_of(r);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(std::string((char *)fragment_data(v[0]), v[0]->length), "aaaabbbbcccc");
	EXPECT_EQ(v[1]->offset, 13);
	// Different bytes drop everything behind the end of the write.
	uint64_t rewrite = r->rewrite_stamp;
	// Offsets 3 and 4 held "ab", so the bytes differ and everything from 5 on goes, the separate
	// fragment at 13 included. The greatest length stays 13 + 9 = 22.
	EXPECT_EQ(add(r, 3, "XX"), 0);
	EXPECT_EQ(r->length, 5);
	EXPECT_EQ(r->max_length, 22);
	EXPECT_EQ(r->data_size, 5u);
	EXPECT_NE(r->rewrite_stamp, rewrite);
	EXPECT_EQ(std::string((char *)fragment_data(fragments_of(r)[0]), 5), "aaaXX");
	// Growing back to the old greatest length is not new data; beyond it is.
	EXPECT_EQ(add(r, 5, std::string(17, 'q')), 0);
	EXPECT_EQ(add(r, 22, "q"), 1);
	r->refcount--;
}

TEST_F(cache_test, zero_bytes_change_nothing)
{
	cache_record *r = new_record("http://zero/");
	give_decoded_copy(r, 3);
	r->incomplete = 0;
	uint64_t change = r->change_stamp, counter = cache_stamp_counter;
	// The offset lies behind the end on purpose: a write of no bytes must not stretch length to 5.
	EXPECT_EQ(cache_add_data(r, 5, "", 0), 0);
	EXPECT_EQ(r->change_stamp, change);
	EXPECT_EQ(cache_stamp_counter, counter);
	EXPECT_NE(r->decoded, nullptr);
	EXPECT_EQ(r->incomplete, 0);
	EXPECT_EQ(r->length, 0);
	r->refcount--;
}

TEST_F(cache_test, offsets_past_the_limit_are_refused)
{
	cache_record *r = new_record("http://big/");
	std::string hundred(100, 'b');
	struct {
		int32_t offset;
		int32_t n;
	} refused[] = {
		{2147483647 - 50, 100},   // the end passes the limit
		{2147483647 - 1000, 100}, // the end fits, the block's end does not
		{-1, 10},
	};
	for (auto c : refused) {
		EXPECT_EQ(cache_add_data(r, c.offset, hundred.data(), c.n), S_LARGE_FILE) << c.offset;
		EXPECT_EQ(r->length, 0);
		EXPECT_TRUE(list_empty(r->fragments));
	}
	// The greatest offset accepted: offset plus block capacity comes to exactly 2147483647. It
	// depends on the current page size through new_capacity.
	int32_t fits = 2147483647 - new_capacity(100);
	EXPECT_EQ(cache_add_data(r, fits, hundred.data(), 100), 1);
	EXPECT_EQ(r->length, fits + 100);
	r->refcount--;
}

size_t fail_size;
// Fails only requests of one exact size, so a test can hit a single allocation and let the others
// through. That needs page size 1, where a block is its data plus the header.
int fail_exact_size(size_t size)
{
	return size == fail_size;
}

TEST_F(cache_test, out_of_memory_keeps_the_earlier_data)
{
	fragment_page_size = 1;
	cache_record *r = new_record("http://oom/");
	EXPECT_EQ(add(r, 0, "0123456789"), 1);
	uint64_t change = r->change_stamp;
	// A new fragment that cannot be allocated: nothing changes but the decoded copy.
	fail_size = 20 + CACHE_FRAGMENT_HEADER;
	allocation_fault_hook = fail_exact_size;
	// The stored block has no spare room, so 20 bytes at offset 5 need a block of their own. The
	// failure must come before the overlapped bytes 5 to 9 are touched.
	EXPECT_EQ(add(r, 5, std::string(20, 'x')), S_OUT_OF_MEM);
	EXPECT_EQ(r->length, 10);
	EXPECT_EQ(r->change_stamp, change);
	EXPECT_EQ(r->data_size, 10u);
	EXPECT_EQ(std::string((char *)fragment_data(fragments_of(r)[0]), 10), "0123456789");

	// A join that cannot get its block fails and leaves the run alone.
	allocation_fault_hook = nullptr;
	EXPECT_EQ(add(r, 10, "abc"), 1);
	ASSERT_EQ(fragments_of(r).size(), 2u);
	// The joined run would be 10 + 3 bytes.
	fail_size = 13 + CACHE_FRAGMENT_HEADER;
	allocation_fault_hook = fail_exact_size;
	reset_memory_state_for_tests();
	EXPECT_EQ(cache_join_fragments(r), S_OUT_OF_MEM);
	EXPECT_EQ(fragments_of(r).size(), 2u);
	EXPECT_EQ(r->data_size, 13u);

	// Merging into the union of two fragments without memory for it: the successor gives up the
	// overlapped bytes and everything stays.
	reset_memory_state_for_tests();
	cache_record *s = new_record("http://oom2/");
	EXPECT_EQ(add(s, 4, "EFGH"), 1);
	fail_size = 8 + CACHE_FRAGMENT_HEADER; // the union [0, 8)
	// The overlapped "EF" is equal, so nothing is cut, and the end stays at 8, so the answer is 0.
	// The successor then starts at 6 with "GH".
	EXPECT_EQ(add(s, 0, "ABCDEF"), 0);
	auto v = fragments_of(s);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(std::string((char *)fragment_data(v[0]), v[0]->length), "ABCDEF");
	EXPECT_EQ(v[1]->offset, 6);
	EXPECT_EQ(std::string((char *)fragment_data(v[1]), v[1]->length), "GH");
	EXPECT_EQ(s->data_size, 8u);
	// Both records count: 13 bytes in the first and 8 in the second.
	EXPECT_EQ(cache_size, 21u);
	allocation_fault_hook = nullptr;
	r->refcount--;
	s->refcount--;
}

TEST_F(cache_test, free_below_keeps_stamps_and_moves_the_straddling_bytes)
{
	cache_record *r = new_record("http://below/");
	EXPECT_EQ(add(r, 0, "abcdef"), 1);
	EXPECT_EQ(add(r, 10, "klmnop"), 1);
	give_decoded_copy(r, 5);
	r->incomplete = 0;
	uint64_t change = r->change_stamp, rewrite = r->rewrite_stamp;
	// Offset 12 falls inside the fragment from 10 to 16, so "kl" goes and "mnop" stays, now
	// starting at 12. The fragment from 0 to 6 goes whole, yet length remains 16.
	cache_free_below(r, 12);
	auto v = fragments_of(r);
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0]->offset, 12);
	EXPECT_EQ(std::string((char *)fragment_data(v[0]), v[0]->length), "mnop");
	EXPECT_EQ(r->data_size, 4u);
	EXPECT_EQ(cache_size, 4u);
	EXPECT_EQ(r->length, 16);
	EXPECT_EQ(r->change_stamp, change);
	EXPECT_EQ(r->rewrite_stamp, rewrite);
	EXPECT_EQ(r->decoded, nullptr);
	EXPECT_EQ(r->incomplete, 1);
	// Nothing at offset 0: joining does nothing.
	EXPECT_EQ(cache_join_fragments(r), 0);
	EXPECT_EQ(fragments_of(r).size(), 1u);
	r->refcount--;
}

TEST_F(cache_test, proxied_and_direct_urls_share_a_key)
{
	struct {
		const char *url;
		const char *key;
	} cases[] = {
		{"proxy://cache.example:8080/http://site/a", "http://site/a"},
		{"PROXY://p:1/ftp://x/", "ftp://x/"},
		{"proxy://p:1", "proxy://p:1"},
		{"proxy://", "proxy://"},
		{"http://site/a", "http://site/a"},
	};
	for (auto c : cases)
		EXPECT_STREQ(cache_key_of_url(c.url), c.key) << c.url;

	cache_record *direct = new_record("http://site/a");
	cache_record *found = nullptr;
	ASSERT_EQ(cache_lookup("proxy://cache.example:8080/http://site/a", &found), 0);
	EXPECT_EQ(found, direct);
	EXPECT_EQ(direct->refcount, 2);
	cache_record *again;
	ASSERT_EQ(cache_get_or_create("http://site/a", &again), 0);
	EXPECT_EQ(again, direct);
	// From here lookups miss the record, though it lives on while references are held.
	cache_make_private(direct);
	EXPECT_EQ(cache_lookup("http://site/a", &found), -1);
	EXPECT_EQ(cache_lookup("", &found), -1);
	// Three references are given back: from the creation, the successful lookup and
	// cache_get_or_create. The failed lookups added none.
	direct->refcount -= 3;
}

TEST_F(cache_test, statistics)
{
	cache_record *a = new_record("http://a/");
	cache_record *b = new_record("http://b/");
	cache_record *c = new_record("http://c/");
	EXPECT_EQ(add(a, 0, "12345"), 1);
	EXPECT_EQ(add(b, 0, "123"), 1);
	give_decoded_copy(a, 10);
	give_decoded_copy(b, 4);
	b->refcount--;
	c->refcount--;
	// Request 1 gives the stored bytes, 5 + 3, request 2 the records and request 3 those still
	// held, here only a. For the decoded copies compress_info answers the same way: 10 + 4 bytes,
	// two copies, one on a held record.
	EXPECT_EQ(cache_info(1), 8ul);
	EXPECT_EQ(cache_info(2), 3ul);
	EXPECT_EQ(cache_info(3), 1ul);
	EXPECT_EQ(cache_info(4), 0ul);
	EXPECT_EQ(compress_info(1), 14ul);
	EXPECT_EQ(compress_info(2), 2ul);
	EXPECT_EQ(compress_info(3), 1ul);
	EXPECT_DEATH(cache_info(5), "cache_info: bad request");
	EXPECT_DEATH(compress_info(0), "compress_info: bad request");
	a->refcount--;
}

TEST_F(cache_test, destroying_a_held_record_is_an_internal_error)
{
	cache_record *r = new_record("http://held/");
	// The exit happens in a child process, so the record is still intact here and can be released
	// and destroyed properly.
	EXPECT_EXIT(cache_destroy_entry(r), ::testing::ExitedWithCode(127),
		    "deleteing locked cache entry");
	r->refcount--;
	cache_destroy_entry(r);
	EXPECT_EQ(cache_info(2), 0ul);
}

// ---- the shrinker ----

struct shrink_case {
	// This pointer holds no reference. Once the shrinker has run, use it only if the record was
	// held or is known to have survived.
	cache_record *r;
	uint32_t size;
};

// Records from the least recently used to the most recently used, each with `size` bytes.
std::vector<shrink_case> make_records(const std::vector<uint32_t> &sizes)
{
	std::vector<shrink_case> v;
	for (size_t i = 0; i < sizes.size(); i++) {
		std::string url = "http://r" + std::to_string(i) + "/";
		cache_record *r = new_record(url.c_str());
		std::string bytes(sizes[i], 'd');
		if (sizes[i]) {
			EXPECT_EQ(add(r, 0, bytes), 1);
		}
		r->refcount--;
		v.push_back({r, sizes[i]});
	}
	return v;
}

// Finds the survivors by looking up the names that make_records gives, up to r63. Each hit takes a
// reference, dropped at once, and also makes the record the most recently used, so calling this
// changes the order for a later shrink.
std::vector<std::string> surviving_urls()
{
	std::vector<std::string> v;
	for (int i = 0; i < 64; i++) {
		std::string url = "http://r" + std::to_string(i) + "/";
		cache_record *r;
		if (!cache_lookup(url.c_str(), &r)) {
			r->refcount--;
			v.push_back(url);
		}
	}
	return v;
}

TEST_F(cache_test, shrinking_keeps_the_most_recent_records_that_fit)
{
	// Least recently used first: 50, 100, 900, 20. Limit 1000 keeps 9/10 of it: the marking
	// pass reaches the 900-byte record, and the unmarking pass keeps the smaller older ones.
	memory_cache_size = 1000;
	make_records({50, 100, 900, 20});
	EXPECT_EQ(file_cache_shrink(SH_CHECK_QUOTA), ST_SOMETHING_FREED);
	std::vector<std::string> expected = {"http://r0/", "http://r1/", "http://r3/"};
	EXPECT_EQ(surviving_urls(), expected);
	// The total of 1070 exceeds 1000, so the target is 900. Counting from the newest, 20 + 900 is
	// too much, and without the large record 20 + 100 + 50 = 170 remains.
	EXPECT_EQ(cache_size, 170u);
}

TEST_F(cache_test, a_record_looked_up_survives_longer)
{
	// 3000 bytes exceed the limit and 9/10 of it is 2250, room for two records. The lookup makes
	// r0 the newest, which leaves r1 as the oldest and the one to go.
	memory_cache_size = 2500;
	make_records({1000, 1000, 1000});
	cache_record *r;
	ASSERT_EQ(cache_lookup("http://r0/", &r), 0);
	r->refcount--;
	EXPECT_EQ(file_cache_shrink(SH_CHECK_QUOTA), ST_SOMETHING_FREED);
	std::vector<std::string> expected = {"http://r0/", "http://r2/"};
	EXPECT_EQ(surviving_urls(), expected);
}

TEST_F(cache_test, limit_zero_drops_every_unlocked_record_with_data)
{
	memory_cache_size = 0;
	auto v = make_records({10, 20, 30, 40});
	v[1].r->refcount++; // held
	give_decoded_copy(v[1].r, 5); // held: its copy stays
	give_decoded_copy(v[2].r, 6);
	int result = file_cache_shrink(SH_CHECK_QUOTA);
	// The empty bit is missing because the held record is still in the cache.
	EXPECT_EQ(result, ST_SOMETHING_FREED);
	std::vector<std::string> expected = {"http://r1/"};
	EXPECT_EQ(surviving_urls(), expected);
	EXPECT_EQ(cache_size, 20u);
	EXPECT_EQ(decompressed_cache_size, 5u);
	v[1].r->refcount--;
	// Request 1 frees the decoded copy first, then the record.
	EXPECT_EQ(file_cache_shrink(SH_FREE_SOMETHING), ST_SOMETHING_FREED);
	EXPECT_EQ(decompressed_cache_size, 0u);
	EXPECT_EQ(cache_info(2), 1ul);
	EXPECT_EQ(file_cache_shrink(SH_FREE_SOMETHING), ST_SOMETHING_FREED | ST_CACHE_EMPTY);
	EXPECT_EQ(file_cache_shrink(SH_FREE_SOMETHING), ST_CACHE_EMPTY);
}

TEST_F(cache_test, within_the_limit_nothing_goes)
{
	// 40 + 40 + 20 is exactly 100, and a total equal to the limit frees nothing.
	memory_cache_size = 100;
	auto v = make_records({40, 40});
	give_decoded_copy(v[0].r, 20);
	EXPECT_EQ(file_cache_shrink(SH_CHECK_QUOTA), 0);
	EXPECT_EQ(cache_info(2), 2ul);
	EXPECT_EQ(decompressed_cache_size, 20u);
	// Decoded copies go first, least recently used first, while the total exceeds the limit;
	// the records themselves fit.
	give_decoded_copy(v[1].r, 20);
	// The second copy brings the total to 120; freeing the older copy returns it to 100, so the
	// newer one stays.
	EXPECT_EQ(file_cache_shrink(SH_CHECK_QUOTA), ST_SOMETHING_FREED);
	EXPECT_EQ(v[0].r->decoded, nullptr);
	EXPECT_NE(v[1].r->decoded, nullptr);
	EXPECT_EQ(cache_info(2), 2ul);
}

TEST_F(cache_test, tiny_limits_under_random_use)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 200; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		int limit = (int)(rng() % 4) == 0 ? 0 : (int)(rng() % 300);
		// Raised while the records are made, so that the random limit applies only to the shrink
		// under test.
		memory_cache_size = 1 << 30;
		int count = 1 + (int)(rng() % 8);
		std::vector<uint32_t> sizes;
		for (int i = 0; i < count; i++)
			sizes.push_back(rng() % 4 ? (uint32_t)(rng() % 120) : 0);
		auto v = make_records(sizes);
		std::vector<bool> held(count);
		for (int i = 0; i < count; i++) {
			if (rng() % 4 == 0) {
				held[i] = true;
				v[i].r->refcount++;
			}
			if (rng() % 3 == 0)
				give_decoded_copy(v[i].r, 1 + rng() % 50);
		}
		uint64_t total = (uint64_t)cache_size + decompressed_cache_size;
		memory_cache_size = limit;
		int result = file_cache_shrink(SH_CHECK_QUOTA);
		auto survivors = surviving_urls();
		uint64_t unlocked_left = 0;
		bool unheld_copy_left = false;
		for (int i = 0; i < count; i++) {
			std::string url = "http://r" + std::to_string(i) + "/";
			// Survival is decided by name before the pointer is used, since the shrinker may have
			// freed the record behind v[i].r.
			bool survived = std::find(survivors.begin(), survivors.end(), url) != survivors.end();
			if (held[i]) {
				EXPECT_TRUE(survived) << "held record " << i;
				EXPECT_EQ(v[i].r->data_size, sizes[i]);
			} else if (survived) {
				unlocked_left += sizes[i];
				unheld_copy_left |= v[i].r->decoded != nullptr;
			}
		}
		if (total <= (uint64_t)limit) {
			EXPECT_EQ(result, 0);
			EXPECT_EQ(survivors.size(), (size_t)count);
		} else {
			// What is not held fits the limit, and 9/10 of it once records had to go;
			// decoded copies that nobody holds went until the total fitted the limit.
			EXPECT_LE(unlocked_left, (uint64_t)limit);
			if (survivors.size() < (size_t)count) {
				EXPECT_LE(unlocked_left, 9ull * limit / 10);
			}
			EXPECT_TRUE(!unheld_copy_left ||
				    (uint64_t)cache_size + decompressed_cache_size <= (uint64_t)limit);
		}
		// Unheld records without data may outlive a limit of 0, so the bytes are checked here and
		// not the number of survivors.
		if (limit == 0) {
			EXPECT_EQ(unlocked_left, 0u);
		}
		// Held records must be released first, or the cache could not report itself empty below.
		for (int i = 0; i < count; i++)
			if (held[i])
				v[i].r->refcount--;
		EXPECT_EQ(file_cache_shrink(SH_FREE_ALL) & ST_CACHE_EMPTY, ST_CACHE_EMPTY);
		if (HasFailure())
			return;
	}
}

TEST_F(cache_test, free_all_spares_only_held_records)
{
	auto v = make_records({5, 6, 7});
	v[1].r->refcount++;
	EXPECT_EQ(file_cache_shrink(SH_FREE_ALL), ST_SOMETHING_FREED);
	EXPECT_EQ(cache_info(2), 1ul);
	EXPECT_EQ(cache_size, 6u);
	v[1].r->refcount--;
	EXPECT_EQ(file_cache_shrink(SH_FREE_ALL), ST_SOMETHING_FREED | ST_CACHE_EMPTY);
}

TEST_F(cache_test, setup_takes_the_page_size_and_registers_the_shrinker)
{
	fragment_page_size = 4096;
	file_cache_setup();
	long page = sysconf(_SC_PAGESIZE);
	// A system page size from 1 to 65535 is taken over; for other answers the 4096 set above must
	// remain.
	EXPECT_EQ(fragment_page_size, page > 0 && page <= 65535 ? page : 4096);
	// The shrinker is asked through the memory component now: creation checks the limits.
	memory_cache_size = 0;
	make_records({10});
	// With limit 0, creating this record makes the shrinker drop the released 10-byte one. The new
	// record is held, so it is the one counted.
	cache_record *r = new_record("http://after/");
	EXPECT_EQ(cache_info(2), 1ul) << "creating a record asked the shrinker to check its limit";
	r->refcount--;
}

} // namespace
