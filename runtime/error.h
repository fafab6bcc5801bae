// Error reports at three levels, and checked allocation.
//
// Reports go to the standard error stream, ring the bell and pause so that a user on the text
// screen sees them. A fatal error ends the program with exit status 4, an internal error (a broken
// invariant) with 127. Allocation never hands a null pointer to a caller that did not allow
// failure; a request of 0 bytes yields the empty-block marker.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#define ORVIK_PRINTF(f, a) __attribute__((format(printf, f, a)))

// The pointer with all bits set: the block of 0 bytes. Freeing it does nothing, reallocating it
// allocates; it is never dereferenced.
#define EMPTY_BLOCK ((void *)~(uintptr_t)0)

// Sizes above this are refused as too large.
constexpr size_t MAX_BLOCK_SIZE = 2147483647;

void report_error(const char *format, ...) ORVIK_PRINTF(1, 2);
[[noreturn]] void report_fatal_error(const char *format, ...) ORVIK_PRINTF(1, 2);
// Call through `internal_error`, which records the caller's file and line first.
[[noreturn]] void report_internal_failure(const char *format, ...) ORVIK_PRINTF(1, 2);
void print_message_and_pause(int bell, const char *format, va_list args);
// Waits that many milliseconds (not at all for 0 or less); signals do not cut the wait short.
void pause_ms(int ms);

// Where the next internal error is reported from (set by `internal_error`).
extern const char *internal_error_file;
extern int internal_error_line;

// The file name of a __FILE__ without its directories.
constexpr const char *source_base_name(const char *path)
{
	const char *base = path;
	for (const char *p = path; *p; p++)
		if (*p == '/')
			base = p + 1;
	return base;
}

#define internal_error(...)                                                                    \
	(internal_error_file = source_base_name(__FILE__), internal_error_line = __LINE__,        \
	 report_internal_failure(__VA_ARGS__))

// Test seams: the pause after every report (1000 ms), and a hook that may make the system
// allocator's answer a failure (returns nonzero to fail an allocation of that size).
extern int error_pause_ms;
extern int (*allocation_fault_hook)(size_t size);

[[nodiscard]] void *checked_malloc(size_t size, int may_fail);
[[nodiscard]] void *checked_calloc(size_t size, int may_fail);
[[nodiscard]] void *mem_realloc(void *block, size_t size, int may_fail);
void mem_free(void *block);
// n bytes and a NUL in a new block.
[[nodiscard]] char *heap_copy_bytes(const void *bytes, size_t n);
// A new copy of text; none for none; a new empty text for the empty-block marker.
[[nodiscard]] char *heap_copy_string(const char *text);

// Typed forms. The array forms check the multiplication and treat an overflow as too large.
[[noreturn]] void report_too_large_block(const char *file, int line);

template <typename T> [[nodiscard]] inline T *mem_alloc(size_t bytes = sizeof(T))
{
	return static_cast<T *>(checked_malloc(bytes, 0));
}

template <typename T> [[nodiscard]] inline T *mem_calloc(size_t bytes = sizeof(T))
{
	return static_cast<T *>(checked_calloc(bytes, 0));
}

template <typename T> [[nodiscard]] inline T *mem_alloc_array(size_t n)
{
	if (n && sizeof(T) > MAX_BLOCK_SIZE / n)
		report_too_large_block(__FILE__, __LINE__);
	return static_cast<T *>(checked_malloc(n * sizeof(T), 0));
}

template <typename T> [[nodiscard]] inline T *mem_calloc_array(size_t n)
{
	if (n && sizeof(T) > MAX_BLOCK_SIZE / n)
		report_too_large_block(__FILE__, __LINE__);
	return static_cast<T *>(checked_calloc(n * sizeof(T), 0));
}

template <typename T> [[nodiscard]] inline T *mem_realloc_array(T *block, size_t n)
{
	if (n && sizeof(T) > MAX_BLOCK_SIZE / n)
		report_too_large_block(__FILE__, __LINE__);
	return static_cast<T *>(mem_realloc(block, n * sizeof(T), 0));
}

// Grows an array geometrically so that it holds at least `needed` elements; `capacity` is updated.
template <typename T> inline void mem_grow_array(T *&array, int &capacity, int needed)
{
	if (needed <= capacity)
		return;
	int c = capacity < 8 ? 8 : capacity;
	while (c < needed) {
		if (c > (int)(MAX_BLOCK_SIZE / 2))
			report_too_large_block(__FILE__, __LINE__);
		c *= 2;
	}
	if (!array)
		array = static_cast<T *>(EMPTY_BLOCK);
	array = mem_realloc_array(array, (size_t)c);
	capacity = c;
}
