// The HTTP response: the head scanner, the head's effects on the cache record and the
// connection, and the body decoder.
#include "protocols/http_response.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "config/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "protocols/cookies.h"
#include "protocols/http_header.h"
#include "protocols/http_request.h"
#include "runtime/error.h"
#include "runtime/string.h"

char *(*http_tls_description)(tls_connection *tls);

const http_server_workaround http_server_workarounds[] = {
	{"mod_czech/3.1.0", HOST_FLAG_HTTP10},
	{"Purveyor", HOST_FLAG_HTTP10},
	{"Netscape-Enterprise", HOST_FLAG_HTTP10 | HOST_FLAG_NO_ACCEPT_LANGUAGE},
	{"Apache Coyote", HOST_FLAG_HTTP10},
	{"lighttpd", HOST_FLAG_HTTP10},
	{"FORPSI", HOST_FLAG_NO_RANGE},
	{"Sausalito", HOST_FLAG_HTTP10},
	{nullptr, 0},
};

static const char http09_head[] = "HTTP/0.9 200 OK\r\nContent-Type: text/html\r\n\r\n";

// ---- the head scanner ----

// The states of the head scanner: what the last bytes were.
enum {
	HS_TEXT = 0,   // inside a line
	HS_CR = 1,     // a CR
	HS_LF = 2,     // an LF not preceded by CR
	HS_CRLF = 3,   // CR LF
	HS_CRLFCR = 4, // CR LF CR
};

int http_scan_head_end(http_head_scan *scan, const unsigned char *data, int length)
{
	int state = scan->state;
	for (int i = scan->position; i < length; i++) {
		unsigned char b = data[i];
		if (!b)
			return -1;
		switch (state) {
		case HS_TEXT:
			state = b == '\r' ? HS_CR : b == '\n' ? HS_LF : HS_TEXT;
			break;
		case HS_CR:
			if (b != '\n')
				return -1;
			state = HS_CRLF;
			break;
		case HS_LF:
			if (b == '\n')
				return i + 1;
			state = b == '\r' ? HS_CR : HS_TEXT;
			break;
		case HS_CRLF:
			if (b == '\n')
				return i + 1;
			state = b == '\r' ? HS_CRLFCR : HS_TEXT;
			break;
		case HS_CRLFCR:
			if (b != '\n')
				return -1;
			return i + 1;
		}
		if (i + 1 >= HTTP_HEAD_LIMIT)
			return -1;
	}
	scan->position = length;
	scan->state = state;
	return 0;
}

// ---- chunk lines and the body decoder ----

int chunk_line_length(const unsigned char *data, int length, int *scanned)
{
	int i = scanned ? *scanned : 0;
	for (; i < length; i++) {
		unsigned char b = data[i];
		if (b == '\n')
			return i + 1;
		if (b == '\r') {
			if (i + 1 == length)
				break;
			if (data[i + 1] != '\n')
				return -1;
			return i + 2;
		}
		if (b < ' ')
			return -1;
	}
	if (scanned)
		*scanned = i;
	return 0;
}

// The phases of a chunked body.
enum {
	CH_SIZE = 0,	 // a chunk-size line is due
	CH_DATA = 1,	 // chunk bytes
	CH_DATA_END = 2, // the line end behind a chunk's bytes
	CH_TRAILER = 3,	 // trailer lines up to the empty one
	CH_DONE = 4,
};

void http_body_start(http_body_decoder *d, int framing, int64_t length)
{
	memset(d, 0, sizeof *d);
	d->framing = framing;
	// A body that runs to the end of the connection may still have announced its length: the
	// connection must not end before that much has come.
	d->left = framing != HTTP_BODY_CHUNKED && length > 0 ? length : 0;
	d->phase = CH_SIZE;
}

// A chunk size as the C library's string-to-long reads hexadecimal: blanks and a sign allowed,
// up to the first non-digit. -1 for no digits, a negative value or one beyond 63 bits.
static int64_t parse_chunk_size(const unsigned char *line, int length)
{
	int i = 0;
	while (i < length && (line[i] == ' ' || (line[i] >= 9 && line[i] <= 13)))
		i++;
	bool negative = false;
	if (i < length && (line[i] == '+' || line[i] == '-'))
		negative = line[i++] == '-';
	if (i + 1 < length && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
	    i + 2 < length && isxdigit(line[i + 2]))
		i += 2;
	int64_t value = 0;
	int digits = 0;
	for (; i < length && isxdigit(line[i]); i++, digits++) {
		int v = line[i] <= '9' ? line[i] - '0' : (line[i] | 0x20) - 'a' + 10;
		if (value > (INT64_MAX - v) / 16)
			return -1;
		value = value * 16 + v;
	}
	if (!digits || (negative && value))
		return -1;
	return value;
}

int http_body_step(http_body_decoder *d, const unsigned char *data, int length, int *take)
{
	*take = 0;
	switch (d->framing) {
	case HTTP_BODY_TO_EOF:
		if (!length)
			return HTTP_BODY_MORE;
		*take = length;
		d->left -= d->left < length ? d->left : length;
		return HTTP_BODY_DATA;
	case HTTP_BODY_LENGTH:
		if (!d->left)
			return HTTP_BODY_END;
		if (!length)
			return HTTP_BODY_MORE;
		*take = d->left < length ? (int)d->left : length;
		d->left -= *take;
		return HTTP_BODY_DATA;
	default:
		break;
	}
	switch (d->phase) {
	case CH_SIZE:
	case CH_TRAILER: {
		int n = chunk_line_length(data, length, &d->line_scanned);
		if (n < 0)
			return HTTP_BODY_BAD;
		if (!n)
			return d->line_scanned >= HTTP_LINE_LIMIT ? HTTP_BODY_BAD : HTTP_BODY_MORE;
		d->line_scanned = 0;
		*take = n;
		if (d->phase == CH_TRAILER) {
			if (n <= 2) {
				d->phase = CH_DONE;
				return HTTP_BODY_END;
			}
			return HTTP_BODY_FRAMING;
		}
		int64_t size = parse_chunk_size(data, n);
		if (size < 0)
			return HTTP_BODY_BAD;
		if (size) {
			d->left = size;
			d->phase = CH_DATA;
		} else {
			d->phase = CH_TRAILER;
		}
		return HTTP_BODY_FRAMING;
	}
	case CH_DATA:
		if (!length)
			return HTTP_BODY_MORE;
		*take = d->left < length ? (int)d->left : length;
		d->left -= *take;
		if (!d->left)
			d->phase = CH_DATA_END;
		return HTTP_BODY_DATA;
	case CH_DATA_END:
		if (!length)
			return HTTP_BODY_MORE;
		if (data[0] == '\n') {
			*take = 1;
		} else if (data[0] == '\r') {
			if (length < 2)
				return HTTP_BODY_MORE;
			if (data[1] != '\n')
				return HTTP_BODY_BAD;
			*take = 2;
		} else {
			return HTTP_BODY_BAD;
		}
		d->phase = CH_SIZE;
		return HTTP_BODY_FRAMING;
	default:
		return HTTP_BODY_END;
	}
}

// ---- ending ----

static http_request_state *request_state(connection_record *c)
{
	return static_cast<http_request_state *>(c->protocol_data);
}

void http_finish_request(connection_record *c, int keep_length, int must_close, int state)
{
	http_request_state *st = request_state(c);
	if (state == S_OK && c->cached) {
		if (!keep_length)
			cache_cut_length(c->cached, (int32_t)c->data_offset, 1);
		c->cached->incomplete = 0;
	}
	set_connection_state(c, state);
	if (!st || st->close_after || st->no_keepalive || must_close)
		kill_connection(c);
	else
		park_keepalive_socket(c, 300000, 0);
}

static void bad_response(connection_record *c)
{
	end_connection(c, S_HTTP_ERROR);
}

static void fail_and_retry(connection_record *c, int state)
{
	set_connection_state(c, state);
	retry_after_error(c);
}

// The read buffer's end-of-file state for the body as it stands: the end of the connection ends
// the body well only when the body runs to the end and the length it announced (if any) has
// arrived. Any other end is a cut transfer, which the socket layer reports as such.
static int end_of_connection_allowed(const http_body_decoder *d)
{
	return d->framing == HTTP_BODY_TO_EOF && !d->left ? READ_EOF_ACCEPTABLE : READ_EOF_NOT_YET;
}

// ---- reading the body ----

// Stores body bytes at the data offset: false when the connection was ended.
static bool store_body_bytes(connection_record *c, const unsigned char *bytes, int n)
{
	c->received += n;
	return store_connection_data(c, bytes, n);
}

void http_read_body(connection_record *c, socket_read_buffer *b)
{
	arm_connection_timeout(c);
	http_request_state *st = request_state(c);
	int position = 0;
	int result = HTTP_BODY_MORE;
	for (;;) {
		int take;
		result = http_body_step(&st->body, b->data + position, b->length - position, &take);
		if (result == HTTP_BODY_DATA) {
			if (!store_body_bytes(c, b->data + position, take))
				return;
		} else if (result == HTTP_BODY_BAD) {
			bad_response(c);
			return;
		}
		position += take;
		if (result == HTTP_BODY_MORE || result == HTTP_BODY_END)
			break;
	}
	kill_buffer_data(b, position);
	if (result == HTTP_BODY_END) {
		http_finish_request(c, 0, 0, S_OK);
		return;
	}
	if (b->eof == READ_EOF_SEEN) {
		http_finish_request(c, 0, 0, S_OK);
		return;
	}
	b->eof = end_of_connection_allowed(&st->body);
	start_socket_read(c, c->socket, b, http_read_body);
	set_connection_state(c, S_TRANS);
}

// ---- reading the head ----

static bool value_is(const char *value, const char *word)
{
	return value && !strcmp_nocase(value, word);
}

static bool value_begins(const char *value, const char *word)
{
	return value && !differs_nocase(value, word, strlen(word)) && strlen(value) >= strlen(word);
}

// A whole decimal value that fits 31 bits, or -1.
static int64_t whole_decimal(const char *value)
{
	if (!value || !*value)
		return -1;
	int64_t n = 0;
	for (const char *p = value; *p; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		n = n * 10 + (*p - '0');
		if (n > 2147483647)
			return -1;
	}
	return n;
}

// The flags the workaround table gives for the Server header.
static int workaround_flags(const char *head)
{
	char *server = http_header_value(head, "Server", nullptr);
	if (!server)
		return 0;
	int flags = 0;
	for (const http_server_workaround *w = http_server_workarounds; w->text; w++)
		if (strstr(server, w->text))
			flags |= w->host_flags;
	mem_free(server);
	return flags;
}

static void pass_cookies(const char *head, const char *url)
{
	const char *from = head;
	const char *at;
	while (char *value = http_header_value(from, "Set-Cookie", &at)) {
		accept_set_cookie(url, value);
		mem_free(value);
		from = at;
	}
}

static void set_expiry(cache_record *r, const char *head)
{
	if (char *expires = http_header_value(head, "Expires", nullptr)) {
		time_t t = parse_http_date_time(expires);
		if (t && r->expires != 1)
			r->expires = (int32_t)t;
		mem_free(expires);
	}
	if (char *pragma = http_header_value(head, "Pragma", nullptr)) {
		if (value_begins(pragma, "no-cache"))
			r->expires = 1;
		mem_free(pragma);
	}
	char *control = http_header_value(head, "Cache-Control", nullptr);
	if (!control)
		return;
	for (const char *p = control; *p;) {
		while (*p == ',' || *p == ' ')
			p++;
		if (!*p)
			break;
		size_t n = strcspn(p, ", ");
		if ((n >= 8 && !differs_nocase(p, "no-cache", 8)) ||
		    (n >= 15 && !differs_nocase(p, "must-revalidate", 15))) {
			r->expires = 1;
		} else if (n >= 8 && !differs_nocase(p, "max-age=", 8) && r->expires != 1) {
			int64_t age = 0;
			for (const char *q = p + 8; q < p + n && *q >= '0' && *q <= '9'; q++)
				if (age < 2147483647)
					age = age * 10 + (*q - '0');
			int64_t at = (int64_t)time(nullptr) + age;
			r->expires = (int32_t)(at > 2147483647 ? 2147483647 : at);
		}
		p += n;
	}
	mem_free(control);
}

static bool same_authority(const url_parts &a, const char *a_url, const url_parts &b,
			   const char *b_url)
{
	return a.protocol == b.protocol && a.host_length == b.host_length &&
	       !differs_nocase(a.host, b.host, (size_t)a.host_length) &&
	       url_port(a_url) == url_port(b_url);
}

// The Location of a redirect; the request URL's user and password go in front of its host when
// it names the same scheme, host and port and has no user of its own.
static char *redirect_target(const char *location, const char *inner)
{
	url_parts to, from;
	if (split_url(location, &to) || !to.host_length || to.user || split_url(inner, &from) ||
	    !from.user_length || !same_authority(to, location, from, inner))
		return heap_copy_string(location);
	int length;
	char *text = str_new(&length);
	str_add_bytes(&text, &length, location, (size_t)(to.host - location));
	str_add_bytes(&text, &length, from.user, (size_t)from.user_length);
	str_add_char(&text, &length, ':');
	if (from.password)
		str_add_bytes(&text, &length, from.password, (size_t)from.password_length);
	str_add_char(&text, &length, '@');
	str_add(&text, &length, to.host);
	return text;
}

// The total length a Content-Range value names ("bytes N-M/total", or "bytes */total" in a
// 416 answer), or -1.
static int64_t content_range_total(const char *head)
{
	char *range = http_header_value(head, "Content-Range", nullptr);
	if (!range)
		return -1;
	int64_t total = -1;
	const char *slash = strchr(range, '/');
	if (slash && value_begins(range, "bytes"))
		total = whole_decimal(slash + 1);
	mem_free(range);
	return total;
}

// The first offset of a Content-Range value ("bytes N-M/T"), or -1.
static int64_t content_range_start(const char *head)
{
	char *range = http_header_value(head, "Content-Range", nullptr);
	if (!range)
		return -1;
	int64_t n = -1;
	if (strlen(range) > 6 && !differs_nocase(range, "bytes", 5) && range[6] >= '0' &&
	    range[6] <= '9') {
		n = 0;
		for (const char *q = range + 6; *q >= '0' && *q <= '9'; q++) {
			n = n * 10 + (*q - '0');
			if (n > 2147483647) {
				n = -1;
				break;
			}
		}
	}
	mem_free(range);
	return n;
}

// Whether a header that both heads carry has the same value in both (compared without case);
// true when either lacks it.
static bool same_header_value(const char *old_head, const char *head, const char *name)
{
	char *a = http_header_value(old_head, name, nullptr);
	char *b = http_header_value(head, name, nullptr);
	bool same = !a || !b || !strcmp_nocase(a, b);
	if (a)
		mem_free(a);
	if (b)
		mem_free(b);
	return same;
}

// The whole object's length that a stored head names: the total of its Content-Range, else the
// Content-Length of a 200 answer; -1 when it names none.
static int64_t object_total(const char *head)
{
	int64_t total = content_range_total(head);
	int code, version;
	if (total >= 0 || http_status_code(head, &code, &version) || code != 200)
		return total;
	char *length = http_header_value(head, "Content-Length", nullptr);
	total = whole_decimal(length);
	if (length)
		mem_free(length);
	return total;
}

// After a requester took data: the answer continues the same object exactly where the data
// stopped (a 206 from the asked offset whose validators and total length agree with the first
// answer's, where both name them).
static bool continues_exactly(connection_record *c, http_request_state *st, const char *head,
			      int code)
{
	const char *old_head = c->cached ? c->cached->head : nullptr;
	if (code != 206 || content_range_start(head) != st->resume_from)
		return false;
	if (!same_header_value(old_head, head, "ETag") ||
	    !same_header_value(old_head, head, "Last-Modified"))
		return false;
	int64_t before = old_head ? object_total(old_head) : -1;
	int64_t now = content_range_total(head);
	return before < 0 || now < 0 || before == now;
}

// The connection's record takes over the answer's head in place of the one it had, and drops
// its redirect; none (the head freed, the connection ended) when there is no record to be had.
static cache_record *take_answer_head(connection_record *c, char *head)
{
	cache_record *r;
	if (connection_cache_record(c, &r)) {
		mem_free(head);
		end_connection(c, S_OUT_OF_MEM);
		return nullptr;
	}
	if (r->head)
		mem_free(r->head);
	r->head = head;
	if (r->redirect)
		mem_free(r->redirect);
	r->redirect = nullptr;
	return r;
}

// Steps after the status: the response's effects on the record and the connection. Answers
// false when the connection was ended or handed on.
static bool interpret_head(connection_record *c, http_request_state *st, socket_read_buffer *b,
			   char *head, int code)
{
	const char *inner = strip_proxy_prefix(c->url);
	if (st->tunnel) {
		if (code >= 200 && code <= 299) {
			mem_free(head);
			free_protocol_data(c);
			c->tls = TLS_WANTED;
			continue_on_open_socket(c, &c->socket, http_write_request);
			return false;
		}
		// Any other answer is the proxy's own: its body never stands for the origin's
		// content. A 407 keeps only its head, whose challenge the request layer answers
		// with the proxy's credentials.
		if (code == 407) {
			cache_record *r = take_answer_head(c, head);
			if (!r)
				return false;
			r->http_code = code;
			cache_cut_length(r, 0, 0);
		} else {
			mem_free(head);
		}
		end_connection(c, S_HTTPS_FWD_ERROR);
		return false;
	}
	bool internal_error_retry = (code == 500 || code == 502 || code == 503 || code == 504) &&
				    http_bugs_retry_internal_errors && connection_may_retry(c);
	if (c->consumed && code != 416 && !internal_error_retry &&
	    !continues_exactly(c, st, head, code)) {
		// Bytes of the first answer have gone to a requester: anything but their exact
		// continuation ends the transfer with the error that called for this attempt.
		mem_free(head);
		end_connection(c, http_resume_failure_state(c));
		return false;
	}
	switch (code) {
	case 204:
		mem_free(head);
		http_finish_request(c, 0, 0, S_HTTP_204);
		return false;
	case 304:
		mem_free(head);
		http_finish_request(c, 1, 0, S_OK);
		return false;
	case 416:
		if (c->data_offset) {
			// Complete only when the object is exactly what is held already.
			bool whole = content_range_total(head) == c->data_offset;
			mem_free(head);
			if (whole)
				http_finish_request(c, 0, 1, S_OK);
			else
				bad_response(c);
			return false;
		}
		break;
	case 500:
	case 502:
	case 503:
	case 504:
		if (internal_error_retry) {
			mem_free(head);
			if (is_final_attempt(c)) {
				char *host = url_host(inner);
				add_host_flags(host, HOST_FLAG_NO_BZIP2);
				mem_free(host);
			}
			fail_and_retry(c, S_RESTART);
			return false;
		}
		break;
	default:
		break;
	}

	cache_record *r = take_answer_head(c, head);
	if (!r)
		return false;
	int previous_code = r->http_code;
	r->http_code = code;

	set_expiry(r, head);
	if (c->tls && c->tls != TLS_WANTED && http_tls_description) {
		if (r->tls_info)
			mem_free(r->tls_info);
		r->tls_info = http_tls_description(c->tls);
	}

	r->redirect_get = 0;
	if (code == 301 || code == 302 || code == 303 || code == 307) {
		if (code != 301 && !r->expires)
			r->expires = 1;
		char *location = http_header_value(head, "Location", nullptr);
		if (location && !*location) {
			// An empty Location names no target: the answer is shown as it is.
			mem_free(location);
			location = nullptr;
		}
		if (location) {
			r->redirect = redirect_target(location, inner);
			mem_free(location);
			r->redirect_get = code == 303;
		}
	}
	if (st->post && !r->expires)
		r->expires = 1;

	st->close_after = 0;
	char *connection = http_header_value(head, "Connection", nullptr);
	if (!connection)
		connection = http_header_value(head, "Proxy-Connection", nullptr);
	if (connection)
		st->close_after = value_is(connection, "close");
	else if (st->version <= 10)
		st->close_after = 1;
	if (connection)
		mem_free(connection);

	int64_t resume = c->data_offset;
	c->data_offset = 0;
	int64_t range_start = content_range_start(head);
	if (range_start >= 0)
		c->data_offset = range_start;
	else if (code == 206 && !http_has_header(head, "Content-Range"))
		c->data_offset = resume;
	if (resume && !c->data_offset && !c->unrestartable)
		c->unrestartable = UNRESTARTABLE_NO_RANGE;
	if (c->data_offset > resume || c->data_offset < 0) {
		bad_response(c);
		return false;
	}

	int64_t body_length = -1;
	char *content_length = http_header_value(head, "Content-Length", nullptr);
	int64_t declared = whole_decimal(content_length);
	if (content_length)
		mem_free(content_length);
	if (declared >= 0) {
		// A part that ends before the asked offset brings nothing of what was asked.
		if (code == 206 && c->data_offset + declared < resume) {
			bad_response(c);
			return false;
		}
		if (!(st->close_after && st->version <= 10))
			body_length = declared;
		c->expected_length = c->data_offset + declared;
	}

	char *ranges = http_header_value(head, "Accept-Ranges", nullptr);
	if ((value_is(ranges, "none") || (!ranges && !c->data_offset) ||
	     (st->host_flags & HOST_FLAG_NO_RANGE)) &&
	    !c->unrestartable)
		c->unrestartable = UNRESTARTABLE_NO_RANGE;
	if (ranges)
		mem_free(ranges);

	int framing = body_length >= 0 ? HTTP_BODY_LENGTH : HTTP_BODY_TO_EOF;
	char *transfer = http_header_value(head, "Transfer-Encoding", nullptr);
	if (value_is(transfer, "chunked"))
		framing = HTTP_BODY_CHUNKED;
	if (transfer)
		mem_free(transfer);
	if (!st->close_after && framing == HTTP_BODY_TO_EOF)
		st->close_after = 1;
	http_body_start(&st->body, framing, framing == HTTP_BODY_TO_EOF ? declared : body_length);

	char *modified = http_header_value(head, "Last-Modified", nullptr);
	if (modified && r->last_modified && strcmp_nocase(r->last_modified, modified)) {
		cache_free_content(r);
		if (resume) {
			mem_free(modified);
			c->data_offset = 0;
			fail_and_retry(c, S_MODIFIED);
			return false;
		}
	}
	if (!r->last_modified && modified) {
		r->last_modified = modified;
		modified = nullptr;
	}
	if (modified)
		mem_free(modified);
	if (!r->last_modified)
		r->last_modified = http_header_value(head, "Date", nullptr);

	b->eof = end_of_connection_allowed(&st->body);

	if (http_has_header(head, "Content-Encoding") || previous_code == 401 || previous_code == 407)
		cache_cut_length(r, (int32_t)c->data_offset, 0);
	return true;
}

void http_parse_response_head(connection_record *c, socket_read_buffer *b)
{
	arm_connection_timeout(c);
	http_request_state *st = request_state(c);
	int waiting_state = c->state == S_PROC ? S_PROC : S_GETH;
	if (b->eof == READ_EOF_SEEN) {
		if (!c->tries) {
			char *host = url_host(strip_proxy_prefix(c->url));
			if (get_host_flags(host) & HOST_FLAG_NO_ACCEPT_CHARSET) {
				clear_host_flags(host, HOST_FLAG_NO_ACCEPT_CHARSET);
			} else {
				add_host_flags(host, HOST_FLAG_NO_ACCEPT_CHARSET);
				c->tries = -1;
			}
			mem_free(host);
		}
		fail_and_retry(c, S_CANT_READ);
		return;
	}
	b->eof = READ_EOF_NOT_YET;
	for (;;) {
		if (!b->length || (b->length < 4 && !memcmp(b->data, "HTTP", (size_t)b->length)))
			break;
		char *head;
		if (memcmp(b->data, "HTTP", 4)) {
			head = heap_copy_string(http09_head);
		} else {
			int n = http_scan_head_end(&st->head_scan, b->data, b->length);
			if (n < 0) {
				bad_response(c);
				return;
			}
			if (!n)
				break;
			head = heap_copy_bytes(b->data, (size_t)n);
			kill_buffer_data(b, n);
			st->head_scan.position = 0;
			st->head_scan.state = 0;
		}
		int code, version;
		if (http_status_code(head, &code, &version) || code == 101) {
			mem_free(head);
			bad_response(c);
			return;
		}
		st->version = version;
		if (http_bugs_allow_blacklist && !st->http10) {
			if (int flags = workaround_flags(head)) {
				char *host = url_host(strip_proxy_prefix(c->url));
				add_host_flags(host, flags);
				mem_free(host);
				if ((flags & ~HOST_FLAG_NO_RANGE) && connection_may_retry(c)) {
					mem_free(head);
					fail_and_retry(c, S_RESTART);
					return;
				}
			}
		}
		// A proxy's answer to CONNECT sets no cookie for the origin.
		if (!st->tunnel)
			pass_cookies(head, strip_proxy_prefix(c->url));
		if (code == 100) {
			mem_free(head);
			waiting_state = S_PROC;
			continue;
		}
		if (code < 200) {
			mem_free(head);
			bad_response(c);
			return;
		}
		if (!interpret_head(c, st, b, head, code))
			return;
		http_read_body(c, b);
		return;
	}
	start_socket_read(c, c->socket, b, http_parse_response_head);
	if (c->state != waiting_state)
		set_connection_state(c, waiting_state);
}
