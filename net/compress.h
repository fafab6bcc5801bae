// Content decoding: the usable body of a cache record as one piece of memory.
//
// Readers of a record never look at content encodings themselves. A body in the gzip (x-gzip),
// deflate or bzip2 encoding is decoded on demand with zlib or libbz2 and the decoded copy is kept
// in the record (decoded, decoded_length) until the cache frees it at the next data change or
// under memory pressure; any other body is the record's leading fragments joined into one.
// Decoding failures are shown in a message box and make the host's later requests go out
// without compression.
#pragma once

#include <cstdint>

struct cache_record;
struct text_terminal;
struct url_request;

// The message boxes of this part, and the terminal of a request: the dialog toolkit's message
// boxes and terminals unless a test puts its own record here (none: no box is shown, while error
// flags are still set).
struct decode_box_hooks {
	// The terminal with this serial number, or none.
	text_terminal *(*terminal_by_serial)(uint64_t serial);
	// 1 when a message box with this very title (text reference) is open on the terminal.
	int (*box_is_open)(text_terminal *term, const char *title);
	// Opens a message box with the title, the texts (ended by none; each an interface text
	// reference or an ordinary text that the hook copies) and the one button "Cancel".
	void (*show_box)(text_terminal *term, const char *title, const char *const *texts);
};
extern const decode_box_hooks *decode_boxes;

// The usable body of the record: 0 with [*start, *end) set, or 1 when there is none (no record;
// no fragment at offset 0; an empty first fragment). *error_flag, when given, is set to 0 on
// entry and to 1 when an error was reported. Without a terminal no box is shown. The record must
// be held by the caller; the answer stays valid until the record's data changes.
[[nodiscard]] int get_decoded_body(text_terminal *term, cache_record *record,
				   const unsigned char **start, const unsigned char **end,
				   int *error_flag);

// get_decoded_body for the record that the request shows, on the request's terminal, without an
// error flag; 1 without a request.
[[nodiscard]] int get_request_body(url_request *request, const unsigned char **start,
				   const unsigned char **end);

// Grows a decoding buffer of *size bytes by size / 4 + 1 (halved once when the sum would pass
// 32 bits; an overflow after that is fatal): 0 with *growth set, or -1 when the allocation
// failed (*growth 0, buffer unchanged).
[[nodiscard]] int grow_decode_buffer(unsigned char **buffer, uint32_t size, uint32_t *growth);

// Reports a decoding failure of the record with a library ("zlib", "bzip2") and a message: the
// host loses compression when the head declared a Content-Encoding, the flag is set (when
// given) and the box "Decompression error" is shown on the terminal (when given; without a
// flag only when no such box is open there).
void report_decode_error(text_terminal *term, cache_record *record, const char *library,
			 const char *message, int *error_flag);

// The most bytes a decoding may produce: a multiple of the memory cache's size, within fixed
// bounds. Past it, or when a body expands far beyond what compression gives real documents,
// decoding ends with the error "Decompressed data too large" (what was decoded stays usable).
uint32_t decode_size_limit();

// Where a decoding failure goes when there is no terminal to show it on: the box's whole text
// in English. The filter mode sets it (the text goes to the standard error stream and the run
// ends with status 1); none: nowhere.
extern void (*decode_error_sink)(const char *text);

// Appends "ZLIB (version), BZIP2 (version)" for the version box.
void append_decoder_versions(char **text, int *length);

// Test seam: makes the zlib route believe the library refuses gzip framing, so that the
// program reads the gzip member headers itself.
extern int compress_refuse_gzip_framing_for_tests;
