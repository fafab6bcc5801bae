// libFuzzer target for what an HTTP server sends: the end of the response head, the status
// line, header values and their parameters, and the body decoder (length-limited, chunked or to
// the end), each fed in pieces of arbitrary sizes.
//
// The first input byte seeds the sizes of the pieces; the rest is the response. The head scanner
// and the body decoder are run twice, over the whole input at once and over the same bytes in
// pieces, the way the read buffer grows and loses its consumed front; both runs must agree
// byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "protocols/http_header.h"
#include "protocols/http_response.h"
#include "runtime/error.h"

namespace {

// The sizes of the pieces: a small generator seeded by the input.
struct pieces {
	uint32_t x;
	size_t next()
	{
		x = x * 1103515245 + 12345;
		uint32_t r = x >> 16;
		return r % 4 == 0 ? 1 + r % 7 : 1 + r % 300;
	}
};

// The head's length as the scanner finds it: whole, or resumed over a growing buffer.
int scan_head(const unsigned char *data, int size, pieces *p)
{
	http_head_scan scan = {0, 0};
	if (!p)
		return http_scan_head_end(&scan, data, size);
	int have = 0;
	for (;;) {
		have += (int)p->next();
		if (have > size)
			have = size;
		int r = http_scan_head_end(&scan, data, have);
		if (r || have == size)
			return r;
	}
}

// What the body decoder makes of the bytes: the body, then a mark of how it ended.
std::string decode_body(int framing, int64_t length, const unsigned char *data, int size,
			pieces *p)
{
	http_body_decoder d;
	http_body_start(&d, framing, length);
	std::string body;
	std::string buffer; // unconsumed bytes, as in the read buffer
	int fed = 0;
	for (;;) {
		int add = p ? (int)p->next() : size;
		if (add > size - fed)
			add = size - fed;
		buffer.append(reinterpret_cast<const char *>(data) + fed, (size_t)add);
		fed += add;
		int result;
		size_t position = 0;
		for (;;) {
			int take;
			result = http_body_step(&d, reinterpret_cast<const unsigned char *>(buffer.data()) +
							    position,
						(int)(buffer.size() - position), &take);
			if (take < 0 || (size_t)take > buffer.size() - position)
				__builtin_trap();
			if (result == HTTP_BODY_DATA)
				body.append(buffer, position, (size_t)take);
			position += (size_t)take;
			if (result == HTTP_BODY_BAD)
				return body + "|bad";
			if (result == HTTP_BODY_END)
				return body + "|end";
			if (result == HTTP_BODY_MORE)
				break;
		}
		buffer.erase(0, position);
		if (fed == size)
			return body + "|more";
	}
}

void read_headers(const char *head)
{
	int code, version;
	(void)http_status_code(head, &code, &version);
	for (const char *name : {"Content-Type", "Content-Length", "Transfer-Encoding", "Location",
				 "Set-Cookie", "Content-Range", "Content-Disposition", "ETag"}) {
		const char *from = head;
		const char *at;
		int count = 0;
		while (char *value = http_header_value(from, name, &at)) {
			for (const unsigned char *v = reinterpret_cast<const unsigned char *>(value); *v; v++)
				if (*v < ' ')
					__builtin_trap();
			for (const char *param : {"charset", "filename", "path", "expires", ""}) {
				for (int from_start : {0, 1}) {
					char *p = http_header_param(value, param, from_start);
					if (p)
						mem_free(p);
				}
			}
			mem_free(value);
			if (at <= from || count++ > 1000)
				__builtin_trap();
			from = at;
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	error_pause_ms = 0;
	if (!size)
		return 0;
	uint32_t seed = data[0];
	data++;
	size--;
	// An exact block, so that reads past the end are seen.
	unsigned char *response = mem_alloc<unsigned char>(size ? size : 1);
	memcpy(response, data, size);
	int n = (int)size;

	pieces p = {seed};
	int whole = scan_head(response, n, nullptr);
	if (scan_head(response, n, &p) != whole)
		__builtin_trap();
	int head_length = whole > 0 ? whole : 0;
	char *head = heap_copy_bytes(reinterpret_cast<const char *>(response), (size_t)head_length);
	read_headers(head);

	// The framing that the head asks for, and also the other two.
	const unsigned char *body = response + head_length;
	int body_length = n - head_length;
	int64_t declared = body_length / 2;
	if (char *length = http_header_value(head, "Content-Length", nullptr)) {
		declared = strtoll(length, nullptr, 10) & 0xffffff;
		mem_free(length);
	}
	for (int framing : {HTTP_BODY_CHUNKED, HTTP_BODY_LENGTH, HTTP_BODY_TO_EOF}) {
		pieces q = {seed * 7 + 1};
		std::string at_once = decode_body(framing, declared, body, body_length, nullptr);
		std::string in_pieces = decode_body(framing, declared, body, body_length, &q);
		// Fed in pieces, a body that ended (well or badly) ends the same way; one that waits
		// for more may only have taken less so far.
		if (at_once != in_pieces)
			__builtin_trap();
	}

	// Chunk lines on their own, resumed at every piece boundary.
	int scanned = 0;
	for (int have = 0; have <= body_length; have++) {
		int r = chunk_line_length(body, have, &scanned);
		if (r)
			break;
	}
	mem_free(head);
	mem_free(response);
	return 0;
}
