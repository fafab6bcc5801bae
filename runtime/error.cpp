// Error reports and checked allocation.
#include "runtime/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "dos/dos.h"
#include "runtime/memory.h"
#include "terminal/kbd.h"

// Prints error reports to standard error and wraps the system allocator. The three reporting
// functions share one printing and pausing step; the fatal and internal ones also restore the
// console first and flush both output streams before exiting. Allocation requests poll for a
// break, answer size 0 with the marker, and otherwise go through one retry loop.
const char *internal_error_file = "";
int internal_error_line = 0;
int error_pause_ms = 1000;
int (*allocation_fault_hook)(size_t size) = nullptr;

void pause_ms(int ms)
{
	if (ms <= 0)
		return;
	// 1500 ms becomes 1 s and 500000000 ns, which keeps the nanosecond part below the one billion
	// that nanosleep requires.
	timespec t = {ms / 1000, (long)(ms % 1000) * 1000000};
	// An interrupted nanosleep stores the time left in t, so the next round waits only for the
	// remainder.
	while (nanosleep(&t, &t) && errno == EINTR) {
	}
}

void print_message_and_pause(int bell, const char *format, va_list args)
{
	vfprintf(stderr, format, args);
	if (bell)
		fputc(7, stderr);
	fputc('\n', stderr);
	fflush(stderr);
	pause_ms(error_pause_ms);
}

void report_error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	fputc('\n', stderr);
	print_message_and_pause(1, format, args);
	va_end(args);
}

void report_fatal_error(const char *format, ...)
{
	restore_console_before_exit();
	va_list args;
	va_start(args, format);
	fputc('\n', stderr);
	print_message_and_pause(1, format, args);
	va_end(args);
	fflush(stdout);
	fflush(stderr);
	exit(4);
}

void report_internal_failure(const char *format, ...)
{
	static char composed[4096];
	// The location becomes part of the format, and the caller's arguments are expanded later; a
	// text beyond 4095 bytes is cut.
	snprintf(composed, sizeof composed, "\nINTERNAL ERROR at %s:%d: %s", internal_error_file,
		 internal_error_line, format);
	restore_console_before_exit();
	va_list args;
	va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	print_message_and_pause(1, composed, args);
#pragma GCC diagnostic pop
	va_end(args);
	fputs("\nExiting\n", stderr);
	fflush(stdout);
	fflush(stderr);
	exit(127);
}

void report_too_large_block(const char *file, int line)
{
	report_fatal_error("ERROR: attempting to allocate too large block at %s:%d",
			   source_base_name(file), line);
}

// Gets a block from the system (a new one, or the block resized), retrying while the
// shrinkers free memory; a block that is too large fails or is fatal.
static void *system_alloc(void *block, size_t size, int may_fail, int zeroed)
{
	if (size > MAX_BLOCK_SIZE) {
		if (may_fail)
			return nullptr;
		report_too_large_block(__FILE__, __LINE__);
	}
	const char *call = block ? "realloc" : zeroed ? "calloc" : "malloc";
	// A failed realloc leaves the old block intact, so each retry may pass it again. The loop ends
	// with a block or when the handler answers 0.
	for (;;) {
		void *p = nullptr;
		if (!allocation_fault_hook || !allocation_fault_hook(size))
			p = block ? realloc(block, size) : zeroed ? calloc(1, size) : malloc(size);
		if (p)
			return p;
		if (!handle_allocation_failure(0, may_fail ? nullptr : call, size, nullptr, 0))
			return nullptr;
	}
}

void *checked_malloc(size_t size, int may_fail)
{
	poll_ctrl_break();
	return size ? system_alloc(nullptr, size, may_fail, 0) : EMPTY_BLOCK;
}

void *checked_calloc(size_t size, int may_fail)
{
	poll_ctrl_break();
	return size ? system_alloc(nullptr, size, may_fail, 1) : EMPTY_BLOCK;
}

void *mem_realloc(void *block, size_t size, int may_fail)
{
	// The marker is no heap address and must not reach realloc or free.
	if (block == EMPTY_BLOCK)
		return checked_malloc(size, may_fail);
	poll_ctrl_break();
	if (!block)
		internal_error("mem_realloc(NULL, %lu)", (unsigned long)size);
	if (!size) {
		free(block);
		return EMPTY_BLOCK;
	}
	// Bytes added by growing are not zeroed, even for a block that came from checked_calloc.
	return system_alloc(block, size, may_fail, 0);
}

void mem_free(void *block)
{
	poll_ctrl_break();
	if (block == EMPTY_BLOCK)
		return;
	if (!block)
		internal_error("mem_free(NULL)");
	free(block);
}

char *heap_copy_bytes(const void *bytes, size_t n)
{
	// Here n + 1 would wrap to 0, yielding the marker, and the writes below would go through it.
	if (n == (size_t)-1)
		report_too_large_block(__FILE__, __LINE__);
	char *copy = static_cast<char *>(checked_malloc(n + 1, 0));
	if (n)
		memcpy(copy, bytes, n);
	copy[n] = 0;
	return copy;
}

char *heap_copy_string(const char *text)
{
	if (!text)
		return nullptr;
	if (text == EMPTY_BLOCK)
		return heap_copy_bytes("", 0);
	return heap_copy_bytes(text, strlen(text));
}
