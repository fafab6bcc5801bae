// The HTTP request: handlers, version and form, headers in their fixed order, the POST body.
#include "protocols/http_request.h"

#include <cstring>

#include "config/cfgdir.h"
#include "config/options.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "protocols/auth.h"
#include "protocols/cookies.h"
#include "protocols/http_header.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"

const char *(*http_user_agent_mode)();

const char http_referer_image_host[] = "images-blogger-opensocial.googleusercontent.com";
const char http_referer_image_domain[] = "blogspot.com";

// The text brings its own CR LF, so add_user_agent appends it whole and adds no line end, unlike
// the text of the fake_useragent setting.
static const char firefox_user_agent[] =
	"Mozilla/5.0 (Windows NT 6.1; rv:45.0) Gecko/20100101 Firefox/45.0\r\n";

// Built at its first use and kept for the run.
static char *accept_charset_line;

static bool has_prefix_nocase(const char *text, const char *prefix)
{
	// The length test comes first: a text shorter than the prefix answers false before any bytes
	// are compared.
	size_t n = strlen(prefix);
	return strlen(text) >= n && !differs_nocase(text, prefix, n);
}

static bool pretends_firefox()
{
	return only_proxies || fake_firefox;
}

char *http_new_empty_string(int *length)
{
	return str_new(length);
}

void add_escaped_url_bytes(char **text, int *length, const char *url)
{
	static const char hex[] = "0123456789ABCDEF";
	for (const unsigned char *p = (const unsigned char *)url; *p && *p != POST_CHAR; p++) {
		// A space (0x20) becomes "%20" and an LF (0x0A) "%0A", so neither can break the request
		// line or start a new header. A "%" passes unchanged, so a URL that is already escaped is
		// not escaped twice.
		if (*p >= 2 && *p <= 32) {
			char escaped[3] = {'%', hex[*p >> 4], hex[*p & 15]};
			str_add_bytes(text, length, escaped, 3);
		} else {
			str_add_char(text, length, (char)*p);
		}
	}
}

// Decides both the Accept-Encoding line and, in add_range, whether a resumed transfer may ask for
// a range. Each test can only refuse; what passes them all may be offered encodings.
int compression_allowed_for(const char *url, connection_record *c)
{
	if (c->no_compression || http_bugs_no_compression)
		return 0;
	char *host = url_host(url);
	int flags = get_host_flags(host);
	mem_free(host);
	if (flags & HOST_FLAG_NO_COMPRESSION)
		return 0;
	if (strstr(url, "/attachment.cgi?"))
		return 0;
	// The search stops at byte 1, so a dot in data behind it is not taken for the start of an
	// extension.
	const char *end = url + strcspn(url, "\001");
	const char *dot = nullptr;
	for (const char *p = url; p < end; p++)
		if (*p == '.')
			dot = p;
	// For a URL ending in "a.tar.gz" the last dot gives "gz". When such an extension names an
	// encoding itself, no further encoding is offered.
	if (dot && extension_encoding(dot + 1, end))
		return 0;
	return 1;
}

// ---- pieces of the request ----

// The host as the Host line names it: one trailing "." off, and the zone of a bracketed IPv6
// literal off.
static void add_host_text(char **text, int *length, const url_parts &u)
{
	const char *host = u.host;
	int n = u.host_length;
	if (n && host[n - 1] == '.')
		n--;
	// "[fe80::1%eth0]" is written in two pieces, "[fe80::1" and "]", because a zone has meaning
	// only on the local machine. Without a "%" before the bracket the host goes out whole.
	if (n && host[0] == '[') {
		const char *percent = (const char *)memchr(host, '%', (size_t)n);
		const char *bracket = (const char *)memchr(host, ']', (size_t)n);
		if (percent && bracket && percent < bracket) {
			str_add_bytes(text, length, host, (size_t)(percent - host));
			str_add_bytes(text, length, bracket, (size_t)(host + n - bracket));
			return;
		}
	}
	str_add_bytes(text, length, host, (size_t)n);
}

// The first choice that applies wins: the Firefox line, then the text of the setting, then the
// program's own name with the mode.
static void add_user_agent(char **text, int *length)
{
	str_add(text, length, "User-Agent: ");
	if (pretends_firefox()) {
		str_add(text, length, firefox_user_agent);
		return;
	}
	if (fake_useragent[0]) {
		str_add(text, length, fake_useragent);
		str_add(text, length, "\r\n");
		return;
	}
	const char *mode = http_user_agent_mode ? http_user_agent_mode() : nullptr;
	str_add_format(text, length, "Orvik (2.13; %s; %s; %s)\r\n", system_name, compiler_name,
		       mode ? mode : "dump");
}

// The line is appended exactly as the auth layer hands it over, so it must bring its own line end.
// With proxy set, the callers pass the connection's full URL; otherwise they pass the inner one.
static void add_auth_line(char **text, int *length, const char *url, int proxy)
{
	char *line = auth_header_for_url(url, proxy);
	if (line) {
		str_add(text, length, line);
		mem_free(line);
	}
}

// A copy of the URL without its user and password.
static char *url_without_credentials(const char *url)
{
	url_parts u;
	// A URL that does not split, or that has no user, is copied as it is.
	if (split_url(url, &u) || !u.user)
		return heap_copy_string(url);
	int length;
	char *text = str_new(&length);
	str_add_bytes(&text, &length, url, (size_t)(u.user - url));
	str_add(&text, &length, u.host);
	return text;
}

static bool host_equals(const url_parts &a, const url_parts &b)
{
	// Two empty hosts do not count as equal.
	return a.host_length == b.host_length && a.host_length &&
	       !differs_nocase(a.host, b.host, (size_t)a.host_length);
}

// Whether the host of parts is the domain or lies below it.
static bool host_within(const url_parts &u, const char *domain)
{
	size_t n = strlen(domain);
	size_t h = (size_t)u.host_length;
	if (h < n || differs_nocase(u.host + h - n, domain, n))
		return false;
	// The byte before the matched tail must be a dot: "a.blogspot.com" (h 14, n 12) has one at
	// index 1 and passes, while "myblogspot.com" has a "y" there and fails.
	return h == n || u.host[h - n - 1] == '.';
}

static bool host_is(const url_parts &u, const char *host)
{
	return (size_t)u.host_length == strlen(host) &&
	       !differs_nocase(u.host, host, (size_t)u.host_length);
}

// Setting 1 sends the requested URL itself, 2 a fixed text, 3 the referring page, and 4 the
// referring page only when its host equals the target's or the image host exception applies. With
// other values no line is written.
static void add_referer(char **text, int *length, connection_record *c, const char *inner,
			const url_parts &target)
{
	if (pretends_firefox())
		return;
	switch (http_referer) {
	case 1:
		str_add(text, length, "Referer: ");
		add_escaped_url_bytes(text, length, inner);
		str_add(text, length, "\r\n");
		return;
	case 2:
		str_add(text, length, "Referer: ");
		str_add(text, length, fake_referer);
		str_add(text, length, "\r\n");
		return;
	case 3:
	case 4: {
		if (!c->referrer)
			return;
		if (http_referer == 4) {
			url_parts from;
			if (split_url(c->referrer, &from) || !from.host_length || !target.host_length)
				return;
			if (!host_equals(from, target) &&
			    !(host_is(target, http_referer_image_host) &&
			      host_within(from, http_referer_image_domain)))
				return;
		}
		// Without this copy the user and password of the referring page would be sent to the
		// target's host.
		char *plain = url_without_credentials(c->referrer);
		str_add(text, length, "Referer: ");
		add_escaped_url_bytes(text, length, plain);
		str_add(text, length, "\r\n");
		mem_free(plain);
		return;
	}
	default:
		return;
	}
}

static void add_accept_language(char **text, int *length)
{
	str_add(text, length, "Accept-Language: ");
	if (pretends_firefox()) {
		str_add(text, length, "en-US,en;q=0.5\r\n");
		return;
	}
	// Kept as an offset because appending may move the text; the pointer is taken only after both
	// appends.
	int start = *length;
	str_add(text, length, translate_text(TEXT_(T__ACCEPT_LANGUAGE), nullptr));
	// The comma goes in before the search so that an "en" at the end of the list is found as
	// "en,". A translation of "de" gives "de,en;q=0.2,*;q=0.1", one of "en" gives "en,*;q=0.1".
	str_add(text, length, ",");
	const char *added = *text + start;
	if (!strstr(added, "en,") && !strstr(added, "en;"))
		str_add(text, length, "en;q=0.2,");
	str_add(text, length, "*;q=0.1\r\n");
}

// The Accept-Charset line, built once; none when its memory cannot be had.
static const char *accept_charset()
{
	if (accept_charset_line)
		return accept_charset_line;
	size_t n = strlen("Accept-Charset: \r\n");
	// Each name is counted with one byte for a comma; the first needs none, so one byte stays
	// spare besides the one added for the terminator.
	for (int i = 0; i < CODEPAGE_COUNT; i++)
		n += strlen(codepage_mime_name(i)) + 1;
	char *line = static_cast<char *>(checked_malloc(n + 1, 1));
	if (!line)
		return nullptr;
	strcpy(line, "Accept-Charset: ");
	for (int i = 0; i < CODEPAGE_COUNT; i++) {
		if (i)
			strcat(line, ",");
		strcat(line, codepage_mime_name(i));
	}
	strcat(line, "\r\n");
	// Set only once the line is complete. After a failed allocation it stays null, and the next
	// request tries again.
	accept_charset_line = line;
	return line;
}

// The status code of a stored head, or -1 when it has none that parses.
static int head_code(const char *head)
{
	int code, version;
	if (!head || http_status_code(head, &code, &version))
		return -1;
	return code;
}

static void add_if_modified_since(char **text, int *length, connection_record *c)
{
	cache_record *r = c->cached;
	// Only a complete record may be asked about: a 304 answer ends in http_finish_request, which
	// keeps the stored length and clears the incomplete flag, so a partial copy would pass for a
	// whole one.
	if (!r || !r->head || r->incomplete || c->cache_mode > NC_CONDITIONAL)
		return;
	int code = head_code(r->head);
	if (code < 0 || code > 399)
		return;
	// The dates are tried in order: the record's last_modified, then the head's Date, then its
	// Expires. When none is there, the request goes out unconditional.
	char *date = r->last_modified ? heap_copy_string(r->last_modified) : nullptr;
	if (!date)
		date = http_header_value(r->head, "Date", nullptr);
	if (!date)
		date = http_header_value(r->head, "Expires", nullptr);
	if (!date)
		return;
	str_add(text, length, "If-Modified-Since: ");
	str_add(text, length, date);
	str_add(text, length, "\r\n");
	mem_free(date);
}

char *http_resume_validator(const char *head)
{
	char *tag = http_header_value(head, "ETag", nullptr);
	// A weak tag promises only equivalent content, not the same bytes, so pieces of two answers
	// could not be joined on it. An empty tag is passed over too.
	if (tag && *tag && strncmp(tag, "W/", 2))
		return tag;
	if (tag)
		mem_free(tag);
	char *modified = http_header_value(head, "Last-Modified", nullptr);
	if (modified && !*modified) {
		mem_free(modified);
		modified = nullptr;
	}
	return modified;
}

// The Range line of a resumed transfer: true when it was written. Data that a requester has
// taken already, and a download continuing a file, are continued with If-Range naming the
// object the data came from, when its head gave a validator.
static bool add_range(char **text, int *length, connection_record *c, const char *inner,
		      int host_flags)
{
	// An offset of 0 needs no range. A cache mode beyond NC_IF_MOD normally forces a fresh start,
	// but data already consumed cannot be taken back, so there the range is still asked for.
	if (!c->data_offset || (c->cache_mode > NC_IF_MOD && !c->consumed) ||
	    (host_flags & HOST_FLAG_NO_RANGE))
		return false;
	const char *head = c->cached ? c->cached->head : nullptr;
	// A missing or unparsable head gives -1 and passes this test; only the head of a redirect or
	// an error answer stops the range.
	if (head_code(head) > 299)
		return false;
	if (!compression_allowed_for(inner, c) && http_has_header(head, "Transfer-Encoding"))
		return false;
	// A download continuing a file names the object the file came from in the head it gave
	// its private record.
	char *validator = c->consumed || c->detached == DETACH_RESTARTED
				  ? http_resume_validator(head)
				  : nullptr;
	// The offset equals the number of bytes held: with bytes 0 to 499 stored, "bytes=500-" asks
	// for the next one.
	str_add_format(text, length, "Range: bytes=%lld-\r\n", (long long)c->data_offset);
	// If the object has changed, a server honouring If-Range answers with the whole object instead
	// of a part, and the response side then sees a 200 rather than a 206.
	if (validator) {
		str_add(text, length, "If-Range: ");
		str_add(text, length, validator);
		str_add(text, length, "\r\n");
		mem_free(validator);
	}
	return true;
}

static int hex_digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	// Other characters count as 0 and do not stop the decoding, so the decoded length always
	// matches the Content-Length sent.
	return 0;
}

// The POST part's body: behind the content-type line when there is one.
static const char *post_body(const char *post)
{
	const char *lf = strchr(post, '\n');
	return lf ? lf + 1 : post;
}

// Without an LF the whole part is the body and no Content-Type is written.
static void add_post_headers(char **text, int *length, const char *post)
{
	const char *lf = strchr(post, '\n');
	if (lf) {
		str_add(text, length, "Content-Type: ");
		str_add_bytes(text, length, post, (size_t)(lf - post));
		str_add(text, length, "\r\n");
	}
	// Two digits make one byte: "6869" is announced as 2 and add_post_body sends "hi". Both
	// functions halve the same length, so an odd last digit is left out of the count and the body
	// alike.
	str_add_format(text, length, "Content-Length: %lu\r\n",
		       (unsigned long)(strlen(post_body(post)) / 2));
}

static void add_post_body(char **text, int *length, const char *post)
{
	const char *body = post_body(post);
	size_t pairs = strlen(body) / 2;
	for (size_t i = 0; i < pairs; i++)
		str_add_char(text, length,
			     (char)(hex_digit_value(body[2 * i]) * 16 + hex_digit_value(body[2 * i + 1])));
}

// The extra headers of the setting, split at backslashes.
static void add_extra_headers(char **text, int *length)
{
	// A piece whose header is already in the request replaces that header's value in place; other
	// pieces are appended as new lines. With "X-A: 1\Accept: text/plain" the first becomes a new
	// line and the second changes the existing Accept line. Empty pieces and those without a colon
	// are skipped.
	const char *p = http_extra_header;
	while (*p) {
		size_t n = strcspn(p, "\\");
		const char *colon = (const char *)memchr(p, ':', n);
		if (n && colon) {
			char *piece = heap_copy_bytes(p, n);
			char *name = heap_copy_bytes(p, (size_t)(colon - p));
			const char *value = piece + (colon - p) + 1;
			while (*value == ' ')
				value++;
			const char *at;
			// Cookie pieces are added as lines of their own, so they never overwrite the cookies
			// add_cookie_header wrote. For the other names the request line takes the place of the
			// status line that http_header_value skips.
			char *old = has_prefix_nocase(piece, "Cookie:")
					    ? nullptr
					    : http_header_value(*text, name, &at);
			if (old) {
				// Turned into an offset into the old text, which is freed once its parts before
				// and behind the value are copied.
				size_t start = (size_t)(at - *text);
				size_t end = start;
				// The cast keeps bytes above 127 from reading as negative and ending the value
				// early; the scan stops at the CR, so the line end is kept.
				while ((unsigned char)(*text)[end] >= ' ')
					end++;
				int new_length;
				char *rebuilt = str_new(&new_length);
				str_add_bytes(&rebuilt, &new_length, *text, start);
				str_add(&rebuilt, &new_length, value);
				str_add(&rebuilt, &new_length, *text + end);
				mem_free(*text);
				*text = rebuilt;
				*length = new_length;
				mem_free(old);
			} else {
				str_add(text, length, piece);
				str_add(text, length, "\r\n");
			}
			mem_free(name);
			mem_free(piece);
		}
		p += n;
		if (*p == '\\')
			p++;
	}
}

// The target of a request to a proxy: the whole inner URL without its user and password, with
// the appended DNS text behind the host name when one is set and no SOCKS proxy is used.
static void add_proxy_target(char **text, int *length, connection_record *c, const char *inner)
{
	char *target = url_without_credentials(inner);
	url_parts u;
	if (c->socks_proxy[0] || !append_text_to_dns_lookups[0] || split_url(target, &u) ||
	    !u.host_length) {
		add_escaped_url_bytes(text, length, target);
		mem_free(target);
		return;
	}
	size_t host_end = (size_t)(u.host + u.host_length - target);
	char *joined = heap_copy_bytes(target, host_end);
	str_concat(&joined, append_text_to_dns_lookups);
	str_concat(&joined, target + host_end);
	add_escaped_url_bytes(text, length, joined);
	mem_free(joined);
	mem_free(target);
}

// The form is settled first, because the later headers depend on the flags in st. A CONNECT
// returns early with only its User-Agent and proxy credentials. When a call fails, no text is left
// for the caller to free.
int http_build_request(connection_record *c, http_request_state *st, char **text, int *length)
{
	const char *inner = strip_proxy_prefix(c->url);
	int to_proxy = has_prefix_nocase(c->url, "proxy://") && !c->tls;
	st->tunnel = to_proxy && has_prefix_nocase(inner, "https://");
	url_parts u;
	if (split_url(inner, &u))
		return S_BAD_URL;
	if (!st->tunnel) {
		char *host = url_host(inner);
		st->host_flags = get_host_flags(host);
		mem_free(host);
	}
	// For a CONNECT host_flags is still 0, so the workarounds noted for the origin do not change
	// how the proxy is spoken to.
	st->http10 = (http_bugs_http10 && !pretends_firefox()) || (st->host_flags & HOST_FLAG_HTTP10);
	st->no_keepalive = st->tunnel || st->http10;
	const char *version = st->http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
	if (!c->cached) {
		cache_record *r;
		if (!cache_lookup(c->url, &r)) {
			r->refcount--;
			c->cached = r;
		}
	}

	*text = http_new_empty_string(length);
	if (st->tunnel) {
		if (!u.host_length) {
			mem_free(*text);
			*text = nullptr;
			return S_BAD_URL;
		}
		str_add(text, length, "CONNECT ");
		str_add_bytes(text, length, u.host, (size_t)u.host_length);
		str_add(text, length, ":");
		if (u.port_length)
			str_add_bytes(text, length, u.port, (size_t)u.port_length);
		else
			str_add(text, length, "443");
		str_add(text, length, version);
		add_user_agent(text, length);
		// Only the proxy's credentials go here. The origin's, with cookies and referrer, wait for
		// the request inside the tunnel, where the proxy cannot read them.
		add_auth_line(text, length, c->url, 1);
		str_add(text, length, "\r\n");
		return 0;
	}

	const char *post = strchr(inner, POST_CHAR);
	// A POST_CHAR before the start of the path means that it sits in the host part, so there is no
	// usable target in front of the data.
	if (post && u.data > post) {
		mem_free(*text);
		*text = nullptr;
		return S_BAD_URL;
	}
	st->post = post != nullptr;
	if (post) {
		post++;
		c->unrestartable = UNRESTARTABLE_POST;
	}
	str_add(text, length, post ? "POST " : "GET ");
	if (to_proxy) {
		add_proxy_target(text, length, c, inner);
	} else {
		str_add(text, length, "/");
		add_escaped_url_bytes(text, length, u.data);
	}
	str_add(text, length, version);
	if (u.host_length) {
		str_add(text, length, "Host: ");
		add_host_text(text, length, u);
		if (u.port_length) {
			str_add(text, length, ":");
			str_add_bytes(text, length, u.port, (size_t)u.port_length);
		}
		str_add(text, length, "\r\n");
	}
	add_user_agent(text, length);
	if (to_proxy)
		add_auth_line(text, length, c->url, 1);
	add_referer(text, length, c, inner, u);
	if (pretends_firefox())
		str_add(text, length,
			"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n");
	else
		str_add(text, length, "Accept: */*\r\n");
	if (!(st->host_flags & HOST_FLAG_NO_ACCEPT_LANGUAGE))
		add_accept_language(text, length);
	if (compression_allowed_for(inner, c)) {
		str_add(text, length, "Accept-Encoding: gzip, deflate");
		if (!pretends_firefox() && !(st->host_flags & HOST_FLAG_NO_BZIP2))
			str_add(text, length, ", bzip2");
		str_add(text, length, "\r\n");
	}
	if (!pretends_firefox() && !(st->host_flags & HOST_FLAG_NO_ACCEPT_CHARSET) &&
	    !http_bugs_no_accept_charset) {
		if (const char *line = accept_charset())
			str_add(text, length, line);
	}
	if (http_do_not_track)
		str_add(text, length, "DNT: 1\r\n");
	if (!st->http10) {
		str_add(text, length, to_proxy ? "Proxy-Connection: " : "Connection: ");
		str_add(text, length, st->no_keepalive ? "close\r\n" : "keep-alive\r\n");
	}
	add_if_modified_since(text, length, c);
	if (!add_range(text, length, c, inner, st->host_flags) && c->consumed) {
		// What a requester took cannot be continued: the attempt ends with the error
		// that called for it, never with another answer spliced behind the data.
		mem_free(*text);
		*text = nullptr;
		return http_resume_failure_state(c);
	}
	if (c->cache_mode == NC_PR_NO_CACHE)
		str_add(text, length, "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
	add_auth_line(text, length, inner, 0);
	if (post)
		add_post_headers(text, length, post);
	add_cookie_header(text, length, inner);
	// Placed after every other header so that a piece can replace any of them, and before the
	// body, because the rebuilding copies the text as a terminated string and would cut a body at
	// its first zero byte.
	add_extra_headers(text, length);
	str_add(text, length, "\r\n");
	if (post)
		add_post_body(text, length, post);
	return 0;
}

int http_resume_failure_state(connection_record *c)
{
	// Error states are negative; when no earlier error is recorded, a general read error is
	// reported.
	return c->prev_error < 0 ? c->prev_error : S_CANT_READ;
}

// ---- the handlers ----

static void free_request_state(void *data)
{
	mem_free(data);
}

void http_write_request(connection_record *c)
{
	arm_connection_timeout(c);
	free_protocol_data(c);
	// The zeroed state matters: the head scanner starts at position 0, and a CONNECT leaves
	// host_flags untouched.
	http_request_state *st = mem_calloc<http_request_state>();
	c->protocol_data = st;
	c->protocol_data_free = free_request_state;
	// Noted here because reading the answer resets c->data_offset; the response side compares a
	// 206's starting offset with this value.
	st->resume_from = c->data_offset;
	char *text;
	int length;
	int r = http_build_request(c, st, &text, &length);
	if (r) {
		// No text exists after a failure, so the connection is ended without freeing one.
		end_connection(c, r);
		return;
	}
	queue_socket_write(c, c->socket, text, (size_t)length, http_request_written);
	mem_free(text);
	set_connection_state(c, S_SENT);
}

void http_request_written(connection_record *c)
{
	arm_connection_timeout(c);
	socket_read_buffer *b = new_socket_read_buffer();
	// A server closing before it answers thus reaches http_parse_response_head as an end it can
	// see, and that function decides on the retry.
	b->eof = READ_EOF_ACCEPTABLE;
	start_socket_read(c, c->socket, b, http_parse_response_head);
}

void http_protocol_handler(connection_record *c)
{
	// Zero means a parked socket was taken over, so the request is written at once without
	// connecting.
	if (!reuse_keepalive_socket(c, nullptr)) {
		http_write_request(c);
		return;
	}
	int port = url_port(c->url);
	if (port == -1) {
		end_connection(c, S_BAD_URL);
		return;
	}
	connect_to_host(c, port, &c->socket, http_write_request);
}

void proxy_protocol_handler(connection_record *c)
{
	// Both schemes share one path, since http_build_request recognises the proxy form by the URL's
	// prefix.
	http_protocol_handler(c);
}
