// The cache of fetched objects.
//
// Every fetched object lives in memory as a cache_record: its URL, the response head and its data
// as a sorted list of fragments at byte offsets. Protocols fill records, the scheduler answers
// requests from them, and readers hold them by reference count. The whole cache is kept within
// `memory_cache_size` by the shrinker "file". Single-threaded: every operation runs to its end
// inside one event-loop handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/lists.h"

// One piece of an object's data. The data bytes follow the header in the same block, starting
// at CACHE_FRAGMENT_HEADER bytes from its start (see fragment_data).
struct cache_fragment {
	list_head list;
	int32_t offset;   // position of the first byte in the object
	int32_t length;   // bytes used
	int32_t capacity; // data bytes the block can hold
};

// The size of a fragment block's part before the data bytes.
constexpr size_t CACHE_FRAGMENT_HEADER = sizeof(cache_fragment);

inline unsigned char *fragment_data(cache_fragment *f)
{
	return reinterpret_cast<unsigned char *>(f) + CACHE_FRAGMENT_HEADER;
}
inline const unsigned char *fragment_data(const cache_fragment *f)
{
	return reinterpret_cast<const unsigned char *>(f) + CACHE_FRAGMENT_HEADER;
}

// A cached object. Creation and lookup hand it out with one reference taken; the holder drops
// it (refcount--) when it stops using the record.
struct cache_record {
	list_head list;          // use order: most recently used first
	char *url;               // the key; an empty text marks a private record
	char *head;              // the response head, or none
	int32_t http_code;       // -1 until known
	char *redirect;          // where to go instead, or none
	unsigned char redirect_get; // follow redirect with a plain GET
	int32_t length;          // the object's length as far as known
	int32_t max_length;      // the greatest length the record ever had
	unsigned char incomplete; // 1 until the protocol ends the transfer well
	unsigned char shrink_mark; // used inside the shrinker's pass only
	char *last_modified;     // the response's Last-Modified value, or none
	int32_t expires;         // seconds since 1970; 0 never, 1 revalidate at every use
	uint32_t data_size;      // data bytes held in this record's fragments
	list_head fragments;     // cache_fragment, sorted by offset, never overlapping
	uint64_t change_stamp;   // renewed at every change of the data
	uint64_t rewrite_stamp;  // renewed at every change that is not a pure append
	int32_t refcount;
	unsigned char *decoded;  // the decoded copy of the body, or none
	uint32_t decoded_length;
	char *tls_info;          // the TLS connection the object came over, or none
};

// The setting "memory_cache_size": the bytes the whole cache may hold (defined with the other
// option variables in config/options.cpp).
constexpr int DEFAULT_MEMORY_CACHE_SIZE = 4194304;
extern int memory_cache_size;

// The sum of the data bytes of all records, and of the lengths of all decoded copies.
extern uint32_t cache_size;
extern uint32_t decompressed_cache_size;
// The source of the records' stamps; starts at 1.
extern uint64_t cache_stamp_counter;
// The page size by which fragment blocks are sized (4096 until file_cache_setup).
extern int fragment_page_size;

// The key under which a URL is stored: a "proxy://host:port/URL" shares the key of the URL.
// Points into url.
const char *cache_key_of_url(const char *url);

// 0 and the record (one reference taken, moved to the front), or -1.
[[nodiscard]] int cache_lookup(const char *url, cache_record **record);
// Checks the caches' limits, then makes a new record (one reference taken); answers 0.
int cache_create_entry(const char *url, cache_record **record);
int cache_get_or_create(const char *url, cache_record **record);
// Hides the record from all later lookups.
void cache_make_private(cache_record *record);

// Stores n bytes at offset. 1 when the record grew beyond its greatest length, 0 otherwise, or a
// negative connection state ("Too large file", "Out of memory"). Bytes that differ from data
// already stored make everything behind the end of the write go.
[[nodiscard]] int cache_add_data(cache_record *record, int32_t offset, const void *bytes, int32_t n);
// Truncates the data at offset; with shrink the block of a cut fragment is resized exactly.
void cache_cut_length(cache_record *record, int32_t offset, int shrink);
// Makes the data contiguous from offset 0 one fragment: 0, or a negative connection state.
[[nodiscard]] int cache_join_fragments(cache_record *record);
// Drops the data below offset (written away by a download).
void cache_free_below(cache_record *record, int32_t offset);
// Drops all data, for a response that replaces it.
void cache_free_content(cache_record *record);
// Shrinks the blocks of fragments with spare room to their used size.
void cache_trim_fragments(cache_record *record);
// Frees a record that nobody holds.
void cache_destroy_entry(cache_record *record);

// Frees a record's decoded copy and subtracts its length from decompressed_cache_size.
void free_decompressed_data(cache_record *record);

// 1 cache_size, 2 records, 3 records held, 4 records that a connection is filling.
unsigned long cache_info(int kind);
// 1 decompressed_cache_size, 2 records with a decoded copy, 3 those of them held.
unsigned long compress_info(int kind);

// The shrinker "file": request 0 check the limit, 1 free something, 2 free all.
int file_cache_shrink(int request);
// Start-up: takes the system's page size and registers the shrinker.
void file_cache_setup();
