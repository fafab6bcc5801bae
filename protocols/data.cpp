// data: URLs.
#include "protocols/data.h"

#include <cstring>

#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"

// Unpacks a data: URL into the connection's cache record. The handler reads the media type and
// parameters up to the comma, writes a head from them, then decodes the rest, first from
// percent-encoding and then, if asked, from base64. Each way out ends the connection with a state,
// and the temporary texts are freed on the way.
static int base64_value(unsigned char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

void data_add_base64_decoded(char **string, int *length, const char *text, size_t n)
{
	unsigned bits = 0;
	int bit_count = 0;
	for (size_t i = 0; i < n; i++) {
		int v = base64_value((unsigned char)text[i]);
		if (v < 0)
			continue;
		// At most 6 bits are left over from before, so 12 are enough. For "TQ==" the values 19 and
		// 16 make 1232; shifted right by 4 that is 77, "M". The "=" signs are skipped and the 4
		// spare bits are dropped.
		bits = (bits << 6 | (unsigned)v) & 0xfff;
		bit_count += 6;
		if (bit_count >= 8) {
			bit_count -= 8;
			str_add_char(string, length, (char)(bits >> bit_count & 0xff));
		}
	}
}

void data_protocol_handler(connection_record *c)
{
	const char *p = strchr(c->url, ':');
	if (!p) {
		end_connection(c, S_BAD_URL);
		return;
	}
	p++;
	while (*p == '/')
		p++;
	const char *type = p;
	while (*p && *p != ';' && *p != ',')
		p++;
	int media_length;
	char *media = str_new(&media_length);
	str_add_bytes(&media, &media_length, type, (size_t)(p - type));
	bool base64 = false, have_charset = false;
	while (*p == ';') {
		const char *param = ++p;
		while (*p && *p != ';' && *p != ',')
			p++;
		size_t n = (size_t)(p - param);
		if (n == 6 && !differs_nocase(param, "base64", 6)) {
			base64 = true;
		} else if (!have_charset && n >= 8 && !differs_nocase(param, "charset=", 8)) {
			have_charset = true;
			str_add_char(&media, &media_length, ';');
			str_add_bytes(&media, &media_length, param, n);
		}
	}
	if (*p != ',') {
		mem_free(media);
		end_connection(c, S_BAD_URL);
		return;
	}
	p++;

	cache_record *record;
	if (connection_cache_record(c, &record)) {
		mem_free(media);
		end_connection(c, S_OUT_OF_MEM);
		return;
	}
	int head_length;
	char *head = str_new(&head_length);
	if (media_length) {
		str_add(&head, &head_length, "\r\nContent-type: ");
		str_add(&head, &head_length, media);
		str_add(&head, &head_length, "\r\n");
	}
	mem_free(media);
	if (record->head)
		mem_free(record->head);
	// The record takes over the new head, so it is not freed here.
	record->head = head;

	int length;
	char *bytes = str_new(&length);
	// Percent-decoding has to come first, as base64 characters such as "+" or "=" may be written
	// percent-encoded in a URL.
	add_html_escaped(&bytes, &length, p, strlen(p), HTML_ESCAPE_RAW_DECODED);
	if (base64) {
		int decoded_length;
		char *decoded = str_new(&decoded_length);
		data_add_base64_decoded(&decoded, &decoded_length, bytes, (size_t)length);
		mem_free(bytes);
		bytes = decoded;
		length = decoded_length;
	}
	int r = cache_add_data(record, 0, bytes, length);
	mem_free(bytes);
	if (r < 0) {
		end_connection(c, r);
		return;
	}
	cache_cut_length(record, length, 1);
	// Cleared only after the data was stored, so a failed attempt does not mark the record
	// complete.
	record->incomplete = 0;
	end_connection(c, S_OK);
}
