// Content decoding: gzip and deflate through zlib, bzip2 through libbz2, the plain route.
#include "net/compress.h"

#include <bzlib.h>
#include <cstring>
#include <zlib.h>

#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/cache.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "protocols/http_header.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

/* --- the boxes, shown with the dialog toolkit --- */

static int toolkit_box_is_open(text_terminal *term, const char *title)
{
	return message_box_is_open(term, title, nullptr, nullptr);
}

// The texts, translated, make one text that the box owns.
static void toolkit_show_box(text_terminal *term, const char *title, const char *const *texts)
{
	int length;
	char *text = str_new(&length);
	for (; *texts; texts++)
		str_add(&text, &length, translate_text(*texts, term));
	show_message_box(term, owned_list_new(text, nullptr), title, AL_CENTER, text, nullptr, 1,
			 TEXT_(T_CANCEL), nullptr, B_ENTER | B_ESC);
}

static const decode_box_hooks toolkit_boxes = {find_terminal, toolkit_box_is_open,
					       toolkit_show_box};
const decode_box_hooks *decode_boxes = &toolkit_boxes;
int compress_refuse_gzip_framing_for_tests;

namespace {

enum decode_mode {
	MODE_GZIP,     // zlib reads the gzip framing (window bits 31)
	MODE_DEFLATE,  // zlib framing (15)
	MODE_RAW,      // the retry of deflate as raw data (-15)
	MODE_OWN_GZIP, // raw data, the gzip framing read here
};

// One decoding of a record's body.
struct decode_run {
	text_terminal *term;
	cache_record *record;
	int *error_flag;
	int error_reported;
	unsigned char *buffer; // the output; none between attempts
	uint32_t size;	       // its capacity
	uint32_t produced;     // bytes written to it
	uint32_t limit;	       // the most output allowed (decode_size_limit)
	uint64_t taken;	       // compressed bytes of the pieces before the current one
};

// How one attempt of a route ended.
enum attempt_result {
	ATTEMPT_DONE,	   // the output is in the buffer (maybe after a reported error)
	ATTEMPT_MEMORY,	   // out of memory: the memory path
	ATTEMPT_PLAIN,	   // nothing decoded after a reported error: the plain route
	ATTEMPT_RETRY_RAW, // deflate data that is raw deflate after all
};

// How the feeding of one piece of input ended.
enum piece_result {
	PIECE_NEXT,	 // the piece is used up: go on with the next one
	PIECE_STOP,	 // decoding ends here (an error was reported, or the data ended)
	PIECE_MEMORY,
	PIECE_RETRY_RAW,
};

// Beyond this much output, a body may not expand more than DECODE_RATIO_LIMIT times the
// compressed bytes read so far: real documents compress by far less, bombs by far more.
constexpr uint32_t DECODE_RATIO_FLOOR = 1 << 20;
constexpr uint64_t DECODE_RATIO_LIMIT = 200;
// The output limit: DECODE_LIMIT_FACTOR times the memory cache, at least DECODE_LIMIT_FLOOR,
// at most DECODE_LIMIT_CEILING.
constexpr uint64_t DECODE_LIMIT_FACTOR = 8;
constexpr uint64_t DECODE_LIMIT_FLOOR = 16 << 20;
constexpr uint64_t DECODE_LIMIT_CEILING = 1 << 30;

} // namespace

void (*decode_error_sink)(const char *text);

uint32_t decode_size_limit()
{
	uint64_t cache = memory_cache_size > 0 ? (uint64_t)memory_cache_size : 0;
	uint64_t limit = cache * DECODE_LIMIT_FACTOR;
	if (limit < DECODE_LIMIT_FLOOR)
		limit = DECODE_LIMIT_FLOOR;
	if (limit > DECODE_LIMIT_CEILING)
		limit = DECODE_LIMIT_CEILING;
	return (uint32_t)limit;
}

int grow_decode_buffer(unsigned char **buffer, uint32_t size, uint32_t *growth)
{
	uint32_t add = size / 4 + 1;
	if ((uint64_t)size + add > 0xffffffffu) {
		add /= 2;
		if (!add || (uint64_t)size + add > 0xffffffffu)
			report_too_large_block(__FILE__, __LINE__);
	}
	void *p = mem_realloc(*buffer, (size_t)size + add, 1);
	if (!p) {
		*growth = 0;
		return -1;
	}
	*buffer = static_cast<unsigned char *>(p);
	*growth = add;
	return 0;
}

// Shows a box of this part when the rules allow it: with an error flag whenever there is a
// terminal, without one only when no box of that title is open there.
static void show_decode_box(text_terminal *term, const char *title, const char *const *texts,
			    int *error_flag)
{
	if (!term || !decode_boxes)
		return;
	if (!error_flag && decode_boxes->box_is_open(term, title))
		return;
	decode_boxes->show_box(term, title, texts);
}

void report_decode_error(text_terminal *term, cache_record *record, const char *library,
			 const char *message, int *error_flag)
{
	char *encoding = http_header_value(record->head, "Content-Encoding", nullptr);
	if (encoding) {
		mem_free(encoding);
		char *host = url_host(record->url);
		if (host && *host)
			add_host_flags(host, HOST_FLAG_NO_COMPRESSION);
		if (host)
			mem_free(host);
	}
	if (error_flag)
		*error_flag = 1;
	char *url = url_without_post(record->url);
	const char *texts[] = {TEXT_(T_ERROR_DECOMPRESSING), url, TEXT_(T__WITH_), library, ": ",
			       message, nullptr};
	show_decode_box(term, TEXT_(T_DECOMPRESSION_ERROR), texts, error_flag);
	if (!term && decode_error_sink) {
		int length;
		char *text = str_new(&length);
		for (const char *const *t = texts; *t; t++)
			str_add(&text, &length, english_text(*t));
		decode_error_sink(text);
		mem_free(text);
	}
	mem_free(url);
}

static void report(decode_run *d, const char *library, const char *message)
{
	d->error_reported = 1;
	report_decode_error(d->term, d->record, library, message, d->error_flag);
}

// The library's own message when the stream carries one.
static const char *zlib_message(const z_stream *z, const char *message)
{
	return z->msg ? z->msg : message;
}

static uint32_t initial_buffer_size(const cache_record *r)
{
	return r->length >= 1 && r->length <= 2147483646 ? (uint32_t)r->length : 4096;
}

static void start_output(decode_run *d)
{
	d->limit = decode_size_limit();
	d->size = initial_buffer_size(d->record);
	if (d->size > d->limit)
		d->size = d->limit;
	d->buffer = static_cast<unsigned char *>(checked_malloc(d->size, 0));
	d->produced = 0;
	d->taken = 0;
}

static void free_output(decode_run *d)
{
	if (d->buffer)
		mem_free(d->buffer);
	d->buffer = nullptr;
	d->size = d->produced = 0;
}

// How making room for more output ended.
enum room_result {
	ROOM_OK,
	ROOM_MEMORY, // the buffer could not grow
	ROOM_LIMIT,  // the output reached its limit (reported)
};

// Makes room when the output is full, within the output limit.
[[nodiscard]] static room_result make_output_room(decode_run *d, const char *library)
{
	if (d->produced < d->size)
		return ROOM_OK;
	if (d->size >= d->limit) {
		report(d, library, TEXT_(T_DECODED_DATA_TOO_LARGE));
		return ROOM_LIMIT;
	}
	if ((uint64_t)d->size + d->size / 4 + 1 > d->limit) {
		// The limit is the most the output ever needs: the buffer stops there.
		void *p = mem_realloc(d->buffer, d->limit, 1);
		if (!p)
			return ROOM_MEMORY;
		d->buffer = static_cast<unsigned char *>(p);
		d->size = d->limit;
		return ROOM_OK;
	}
	uint32_t growth;
	if (grow_decode_buffer(&d->buffer, d->size, &growth))
		return ROOM_MEMORY;
	d->size += growth;
	return ROOM_OK;
}

// The expansion guard, after each step of a library: false (reported) when the output outgrew
// the compressed bytes read (those of the pieces before plus used of this one) too far.
[[nodiscard]] static bool expansion_allowed(decode_run *d, uint64_t used_of_piece,
					    const char *library)
{
	if (d->produced <= DECODE_RATIO_FLOOR ||
	    d->produced <= (d->taken + used_of_piece) * DECODE_RATIO_LIMIT)
		return true;
	report(d, library, TEXT_(T_DECODED_DATA_TOO_LARGE));
	return false;
}

static piece_result room_piece_result(room_result r)
{
	return r == ROOM_MEMORY ? PIECE_MEMORY : PIECE_STOP;
}

// The fragments that continue each other from offset 0, as the feeding goes through them.
static cache_fragment *first_piece(cache_record *r)
{
	if (list_empty(r->fragments))
		return nullptr;
	cache_fragment *f = list_record<cache_fragment>(r->fragments.next);
	return f->offset == 0 ? f : nullptr;
}

static cache_fragment *next_piece(cache_record *r, cache_fragment *f)
{
	if (f->list.next == &r->fragments)
		return nullptr;
	cache_fragment *n = list_record<cache_fragment>(f->list.next);
	return n->offset == f->offset + f->length ? n : nullptr;
}

// ---- the gzip framing read here (RFC 1952) ----

enum { HEADER_OK = 1, HEADER_SHORT = 0, HEADER_BAD = -1 };

// The length of the member header at p (n bytes available): HEADER_OK with *length, HEADER_SHORT
// when it does not fit, HEADER_BAD with the message.
static int gzip_member_header(const unsigned char *p, size_t n, size_t *length,
			      const char **message)
{
	if (n < 12)
		return HEADER_SHORT;
	if (p[0] != 0x1f || p[1] != 0x8b) {
		*message = TEXT_(T_ERROR_IN_COMPRESSED_DATA);
		return HEADER_BAD;
	}
	int flags = p[3];
	if (p[2] != 8 || (flags & 0xe0)) {
		*message = TEXT_(T_UNKNOWN_COMPRESSION_METHOD);
		return HEADER_BAD;
	}
	size_t h = 10;
	if (flags & 4) {
		size_t extra = (size_t)p[10] | (size_t)p[11] << 8;
		if (n <= extra + 12)
			return HEADER_SHORT;
		h = 12 + extra;
	}
	static const int text_fields[] = {8, 16}; // the name, then the comment
	for (int bit : text_fields) {
		if (!(flags & bit))
			continue;
		const void *nul = h < n ? memchr(p + h, 0, n - h) : nullptr;
		if (!nul)
			return HEADER_SHORT;
		h = (size_t)(static_cast<const unsigned char *>(nul) - p) + 1;
	}
	if (flags & 2)
		h += 2;
	if (h > n)
		return HEADER_SHORT;
	*length = h;
	return HEADER_OK;
}

// Moves the input past a member header: false when decoding ends (a short header ends it
// quietly, a bad one with a report).
static bool skip_member_header(decode_run *d, z_stream *z)
{
	size_t length;
	const char *message;
	int r = gzip_member_header(z->next_in, z->avail_in, &length, &message);
	if (r == HEADER_BAD)
		report(d, "zlib", message);
	if (r != HEADER_OK)
		return false;
	z->next_in += length;
	z->avail_in -= (uInt)length;
	return true;
}

// After a member's end: its trailer (CRC and size) and the next member's header.
static bool next_own_member(decode_run *d, z_stream *z)
{
	if (z->avail_in < 8)
		return false;
	z->next_in += 8;
	z->avail_in -= 8;
	return skip_member_header(d, z);
}

// ---- zlib ----

static piece_result inflate_piece(decode_run *d, z_stream *z, int mode, const unsigned char *data,
				  uint32_t length, bool last)
{
	z->next_in = const_cast<Bytef *>(data);
	z->avail_in = length;
	if (mode == MODE_OWN_GZIP && !skip_member_header(d, z))
		return PIECE_STOP;
	for (;;) {
		if (room_result room = make_output_room(d, "zlib"))
			return room_piece_result(room);
		z->next_out = d->buffer + d->produced;
		z->avail_out = d->size - d->produced;
		uInt in_before = z->avail_in, out_before = z->avail_out;
		int r = inflate(z, last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
		d->produced = d->size - z->avail_out;
		if (!expansion_allowed(d, (uint64_t)(z->next_in - data), "zlib"))
			return PIECE_STOP;
		bool progress = z->avail_in != in_before || z->avail_out != out_before;
		bool reported = false;
		switch (r) {
		case Z_OK:
		case Z_BUF_ERROR:
			break;
		case Z_STREAM_END:
			// Concatenated members or streams follow one another.
			if (mode == MODE_OWN_GZIP && !next_own_member(d, z))
				return PIECE_STOP;
			if (inflateReset(z) != Z_OK) {
				report(d, "zlib", "Internal error on inflate");
				return PIECE_STOP;
			}
			progress = true;
			break;
		case Z_NEED_DICT:
		case Z_DATA_ERROR:
			if (mode == MODE_DEFLATE)
				return PIECE_RETRY_RAW;
			report(d, "zlib", zlib_message(z, TEXT_(T_ERROR_IN_COMPRESSED_DATA)));
			return PIECE_STOP;
		case Z_STREAM_ERROR:
			report(d, "zlib", zlib_message(z, "Internal error on inflate"));
			return PIECE_STOP;
		case Z_MEM_ERROR:
			return PIECE_MEMORY;
		default:
			report(d, "zlib", zlib_message(z, "Unknown return value on inflate"));
			reported = true;
			break;
		}
		if (!z->avail_in) {
			// The last piece: collect pending output while the library gives some.
			if (last && r == Z_OK && progress)
				continue;
			return PIECE_NEXT;
		}
		if (!progress && z->avail_out) {
			// An answer that neither takes input nor gives output would repeat forever.
			if (!reported)
				report(d, "zlib", "Internal error on inflate");
			return PIECE_STOP;
		}
	}
}

// A failed initialisation (not out of memory): its message.
static const char *inflate_init_message(const z_stream *z, int r)
{
	if (r == Z_VERSION_ERROR)
		return zlib_message(z, "Bad zlib version");
	if (r == Z_STREAM_ERROR)
		return zlib_message(z, "Invalid parameter");
	return zlib_message(z, "Unknown return value on inflateInit2");
}

static int window_bits(int mode)
{
	return mode == MODE_DEFLATE ? 15 : -15;
}

// One attempt of the zlib route in a mode; *mode may switch to the framing read here.
static attempt_result zlib_attempt(decode_run *d, int *mode)
{
	start_output(d);
	z_stream z;
	memset(&z, 0, sizeof z);
	int r = Z_OK;
	if (*mode == MODE_GZIP) {
		r = compress_refuse_gzip_framing_for_tests ? Z_STREAM_ERROR : inflateInit2(&z, 31);
		// A library that does not read gzip framing: it is read here instead.
		if (r == Z_STREAM_ERROR)
			*mode = MODE_OWN_GZIP;
	}
	if (*mode == MODE_OWN_GZIP) {
		// The member headers are read from one piece: the joined data.
		if (cache_join_fragments(d->record))
			return ATTEMPT_MEMORY;
		memset(&z, 0, sizeof z);
		r = inflateInit2(&z, -15);
	} else if (*mode != MODE_GZIP) {
		r = inflateInit2(&z, window_bits(*mode));
	}
	if (r == Z_MEM_ERROR)
		return ATTEMPT_MEMORY;
	if (r != Z_OK) {
		report(d, "zlib", inflate_init_message(&z, r));
		return ATTEMPT_PLAIN;
	}
	cache_fragment *f = first_piece(d->record);
	piece_result p = PIECE_NEXT;
	while (f) {
		cache_fragment *next = *mode == MODE_OWN_GZIP ? nullptr : next_piece(d->record, f);
		p = inflate_piece(d, &z, *mode, fragment_data(f), (uint32_t)f->length, !next);
		if (p != PIECE_NEXT)
			break;
		d->taken += (uint64_t)f->length;
		f = next;
	}
	if (p == PIECE_MEMORY || p == PIECE_RETRY_RAW) {
		inflateEnd(&z);
		return p == PIECE_MEMORY ? ATTEMPT_MEMORY : ATTEMPT_RETRY_RAW;
	}
	r = inflateEnd(&z);
	if (r == Z_MEM_ERROR)
		return ATTEMPT_MEMORY;
	if (r == Z_STREAM_ERROR)
		report(d, "zlib", "Internal error on inflateEnd");
	else if (r != Z_OK)
		report(d, "zlib", "Unknown return value on inflateEnd");
	return ATTEMPT_DONE;
}

// ---- bzip2 ----

// Initialises a stream: BZ_OK, or the failure after it was reported (BZ_MEM_ERROR unreported).
static int bzip2_init(decode_run *d, bz_stream *s)
{
	memset(s, 0, sizeof *s);
	int r = BZ2_bzDecompressInit(s, 0, 0);
	if (r == BZ_OK || r == BZ_MEM_ERROR)
		return r;
	report(d, "bzip2",
	       r == BZ_CONFIG_ERROR  ? "Bzlib is miscompiled"
	       : r == BZ_PARAM_ERROR ? "Invalid parameter"
				     : "Unknown return value on BZ2_bzDecompressInit");
	return r;
}

static piece_result bzip2_piece(decode_run *d, bz_stream *s, const unsigned char *data,
				uint32_t length)
{
	s->next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(data));
	s->avail_in = length;
	for (;;) {
		if (room_result room = make_output_room(d, "bzip2"))
			return room_piece_result(room);
		s->next_out = reinterpret_cast<char *>(d->buffer + d->produced);
		s->avail_out = d->size - d->produced;
		unsigned in_before = s->avail_in, out_before = s->avail_out;
		int r = BZ2_bzDecompress(s);
		d->produced = d->size - s->avail_out;
		if (!expansion_allowed(d, length - s->avail_in, "bzip2"))
			return PIECE_STOP;
		bool progress = s->avail_in != in_before || s->avail_out != out_before;
		bool reported = false;
		switch (r) {
		case BZ_OK:
			break;
		case BZ_STREAM_END: {
			// A new stream for the rest of the input.
			char *rest = s->next_in;
			unsigned rest_length = s->avail_in;
			BZ2_bzDecompressEnd(s);
			int i = bzip2_init(d, s);
			if (i == BZ_MEM_ERROR)
				return PIECE_MEMORY;
			if (i != BZ_OK)
				return PIECE_STOP;
			s->next_in = rest;
			s->avail_in = rest_length;
			progress = true;
			break;
		}
		case BZ_DATA_ERROR:
		case BZ_DATA_ERROR_MAGIC:
			report(d, "bzip2", TEXT_(T_ERROR_IN_COMPRESSED_DATA));
			return PIECE_STOP;
		case BZ_MEM_ERROR:
			return PIECE_MEMORY;
		case BZ_PARAM_ERROR:
			report(d, "bzip2", "Internal error on BZ2_bzDecompress");
			return PIECE_STOP;
		default:
			report(d, "bzip2", "Unknown return value on BZ2_bzDecompress");
			reported = true;
			break;
		}
		if (!s->avail_in)
			return PIECE_NEXT;
		if (!progress && s->avail_out) {
			if (!reported)
				report(d, "bzip2", "Internal error on BZ2_bzDecompress");
			return PIECE_STOP;
		}
	}
}

static attempt_result bzip2_attempt(decode_run *d)
{
	start_output(d);
	bz_stream s;
	int r = bzip2_init(d, &s);
	if (r == BZ_MEM_ERROR)
		return ATTEMPT_MEMORY;
	if (r != BZ_OK)
		return ATTEMPT_PLAIN;
	piece_result p = PIECE_NEXT;
	for (cache_fragment *f = first_piece(d->record); f; f = next_piece(d->record, f)) {
		p = bzip2_piece(d, &s, fragment_data(f), (uint32_t)f->length);
		if (p != PIECE_NEXT)
			break;
		d->taken += (uint64_t)f->length;
	}
	if (p == PIECE_MEMORY) {
		BZ2_bzDecompressEnd(&s);
		return ATTEMPT_MEMORY;
	}
	r = BZ2_bzDecompressEnd(&s);
	if (r == BZ_MEM_ERROR)
		return ATTEMPT_MEMORY;
	if (r == BZ_PARAM_ERROR)
		report(d, "bzip2", "Internal error on BZ2_bzDecompressEnd");
	else if (r != BZ_OK)
		report(d, "bzip2", "Unknown return value on BZ2_bzDecompressEnd");
	return ATTEMPT_DONE;
}

// ---- choosing and finishing ----

enum route { ROUTE_PLAIN, ROUTE_GZIP, ROUTE_DEFLATE, ROUTE_BZIP2 };

static int route_of(const cache_record *r)
{
	char *encoding = content_encoding_of(r->head, r->url);
	if (!encoding)
		return ROUTE_PLAIN;
	int route = ROUTE_PLAIN;
	if (!strcmp_nocase(encoding, "gzip") || !strcmp_nocase(encoding, "x-gzip"))
		route = ROUTE_GZIP;
	else if (!strcmp_nocase(encoding, "deflate"))
		route = ROUTE_DEFLATE;
	else if (!strcmp_nocase(encoding, "bzip2"))
		route = ROUTE_BZIP2;
	mem_free(encoding);
	return route;
}

// Runs a decoding route with its retries: true when the buffer holds the decoded copy to keep.
static bool decode(decode_run *d, int route)
{
	const char *library = route == ROUTE_BZIP2 ? "bzip2" : "zlib";
	int mode = route == ROUTE_DEFLATE ? MODE_DEFLATE : MODE_GZIP;
	for (;;) {
		attempt_result a = route == ROUTE_BZIP2 ? bzip2_attempt(d) : zlib_attempt(d, &mode);
		if (a == ATTEMPT_RETRY_RAW) {
			// Raw deflate data sent as "deflate": once more from the start, as raw data
			// (the raw mode never asks again).
			mode = MODE_RAW;
			free_output(d);
			continue;
		}
		if (a == ATTEMPT_MEMORY) {
			// A growth beyond the largest block cannot be helped by freeing memory.
			bool too_large = d->size > MAX_BLOCK_SIZE - d->size / 4 - 1;
			free_output(d);
			if (!too_large && handle_allocation_failure(0, nullptr, 0, nullptr, 0))
				continue;
			report(d, library, connection_state_text(S_OUT_OF_MEM));
			return false;
		}
		if (a == ATTEMPT_PLAIN) {
			free_output(d);
			return false;
		}
		if (d->error_reported && !d->produced) {
			free_output(d);
			return false;
		}
		return true;
	}
}

// Keeps the decoded output in the record.
static void store_decoded_copy(decode_run *d)
{
	unsigned char *copy = d->buffer;
	if (d->produced < d->size) {
		void *p = mem_realloc(d->buffer, d->produced, 1);
		if (p)
			copy = static_cast<unsigned char *>(p);
	}
	d->buffer = nullptr;
	d->record->decoded = copy;
	d->record->decoded_length = d->produced;
	decompressed_cache_size += d->produced;
}

static int plain_body(text_terminal *term, cache_record *r, const unsigned char **start,
		      const unsigned char **end, int *error_flag)
{
	int state = cache_join_fragments(r);
	if (state) {
		char *url = url_without_post(r->url);
		const char *texts[] = {TEXT_(T_ERROR_LOADING), " ", url, ":\n\n",
				       connection_state_text(state), nullptr};
		if (error_flag)
			*error_flag = 1;
		show_decode_box(term, TEXT_(T_ERROR), texts, error_flag);
		mem_free(url);
	}
	cache_fragment *f = first_piece(r);
	if (!f || !f->length)
		return 1;
	*start = fragment_data(f);
	*end = *start + f->length;
	return 0;
}

int get_decoded_body(text_terminal *term, cache_record *record, const unsigned char **start,
		     const unsigned char **end, int *error_flag)
{
	*start = *end = nullptr;
	if (error_flag)
		*error_flag = 0;
	if (!record)
		return 1;
	if (record->decoded) {
		*start = record->decoded;
		*end = *start + record->decoded_length;
		return 0;
	}
	int route = route_of(record);
	if (route == ROUTE_PLAIN)
		return plain_body(term, record, start, end, error_flag);
	// Held while decoding, so that no shrinker asked for memory takes the record.
	record->refcount++;
	decode_run d = {term, record, error_flag, 0, nullptr, 0, 0, 0, 0};
	bool keep = decode(&d, route);
	record->refcount--;
	if (!keep)
		return plain_body(term, record, start, end, error_flag);
	store_decoded_copy(&d);
	*start = record->decoded;
	*end = *start + record->decoded_length;
	return 0;
}

int get_request_body(url_request *request, const unsigned char **start, const unsigned char **end)
{
	*start = *end = nullptr;
	if (!request)
		return 1;
	text_terminal *term = nullptr;
	if (request->terminal_serial && decode_boxes && decode_boxes->terminal_by_serial)
		term = decode_boxes->terminal_by_serial(request->terminal_serial);
	return get_decoded_body(term, request->shown, start, end, nullptr);
}

void append_decoder_versions(char **text, int *length)
{
	str_add(text, length, "ZLIB");
	str_add(text, length, " (");
	str_add(text, length, zlibVersion());
	str_add(text, length, ")");
	str_add(text, length, ", ");
	str_add(text, length, "BZIP2");
	str_add(text, length, " (");
	const char *v = BZ2_bzlibVersion();
	const char *comma = strchr(v, ',');
	str_add_bytes(text, length, v, comma ? (size_t)(comma - v) : strlen(v));
	str_add(text, length, ")");
}
