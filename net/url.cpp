// URLs: the scheme table, the splitter and its extractors, path normalisation, joining,
// fragments, "#!" rewriting and HTML escaping.
#include "net/url.h"

#include <cstring>

#include "net/https.h"
#include "protocols/data.h"
#include "protocols/extprog.h"
#include "protocols/file.h"
#include "protocols/finger.h"
#include "protocols/ftp.h"
#include "protocols/http_request.h"
#include "runtime/error.h"
#include "runtime/string.h"

// The handlers of the schemes. Each protocol fills in its own row when it is written: the
// protocol handlers of data, file, https, http, proxy, ftp and finger. Until then the field is
// none and a URL of that scheme has no handler, which its loader reports as for any
// URL without one.
const protocol_entry protocol_table[] = {
	// scheme, port, protocol handler, external handler, opaque, "//", "/" after host, POST,
	// bypasses proxy
	{"data", 0, data_protocol_handler, nullptr, 1, 0, 0, 0, 0},
	{"file", 0, file_protocol_handler, nullptr, 1, 1, 0, 0, 1},
	{"https", 443, https_protocol_handler, nullptr, 0, 1, 1, 1, 0},
	{"http", 80, http_protocol_handler, nullptr, 0, 1, 1, 1, 0},
	{"proxy", 3128, proxy_protocol_handler, nullptr, 0, 1, 1, 1, 0},
	{"ftp", 21, ftp_protocol_handler, nullptr, 0, 1, 1, 0, 0},
	{"finger", 79, finger_protocol_handler, nullptr, 0, 1, 1, 0, 0},
	{"mailto", 0, nullptr, mailto_external_handler, 0, 0, 0, 0, 0},
	{"telnet", 0, nullptr, telnet_external_handler, 0, 0, 0, 0, 1},
	{"tn3270", 0, nullptr, tn3270_external_handler, 0, 0, 0, 0, 1},
	{"mms", 0, nullptr, mms_external_handler, 1, 0, 1, 0, 1},
	{"magnet", 0, nullptr, magnet_external_handler, 1, 0, 0, 0, 1},
	{nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

const protocol_entry *find_protocol(const char *scheme, size_t length)
{
	// The length is compared before the bytes, so "http" does not match the start of "https". An
	// empty scheme matches no row, since every row before the end row has a longer name.
	for (const protocol_entry *p = protocol_table; p->scheme; p++)
		if (strlen(p->scheme) == length && !differs_nocase(p->scheme, scheme, length))
			return p;
	return nullptr;
}

static bool has_prefix_nocase(const char *text, const char *prefix)
{
	size_t n = strlen(prefix);
	// The length test comes first so that the comparison never reads past the end of a text
	// shorter than the prefix.
	return strlen(text) >= n && !differs_nocase(text, prefix, n);
}

static bool is_file_url(const char *url)
{
	return has_prefix_nocase(url, "file://");
}

// The separator rule of a URL: the backslash counts only in "file://" URLs.
static bool is_separator_in(bool file_url, char c)
{
	return c == '/' || (file_url && c == '\\');
}

bool is_path_separator(char c)
{
	return c == '/' || c == '\\';
}

bool url_name_ends_at(const char *url, char c)
{
	if (c == '#' || c == POST_CHAR)
		return true;
	if (c == ';' || c == '?')
		return !url || has_prefix_nocase(url, "http");
	return false;
}

const char *end_before_post(const char *text)
{
	return text + strcspn(text, "\001");
}

int split_url(const char *url, url_parts *parts)
{
	url_parts local;
	// A caller's record is cleared here and written again only on success, so after a failure it
	// holds nothing but zeros and null pointers. The pieces are gathered in a separate record for
	// that reason.
	url_parts &u = parts ? *parts : local;
	memset(&u, 0, sizeof u);
	if (!url)
		return -1;
	const char *colon = strchr(url, ':');
	if (!colon)
		return -1;
	const protocol_entry *protocol = find_protocol(url, (size_t)(colon - url));
	if (!protocol)
		return -1;
	const char *rest = colon + 1;
	// The slashes are skipped wherever they occur, also for schemes that do not demand them.
	if (rest[0] == '/' && rest[1] == '/')
		rest += 2;
	else if (protocol->needs_slashes)
		return -1;

	url_parts result;
	memset(&result, 0, sizeof result);
	result.protocol = protocol;
	result.scheme_length = (int)(colon - url);
	// An opaque URL gets neither host nor port. Its data part runs to the NUL, so a POST_CHAR in
	// it counts as data and post stays null.
	if (protocol->opaque) {
		result.data = rest;
		result.data_length = (int)strlen(rest);
		u = result;
		return 0;
	}

	// The authority is read only up to the POST_CHAR: what follows it is no URL syntax.
	const char *end = end_before_post(rest);
	const char *p = rest + strcspn(rest, "@/?\001");
	if (p == end && protocol->needs_slash_after_host)
		return -1;
	const char *host = rest;
	if (p < end && *p == '@') {
		const char *limit = p + strcspn(p, "/?\001");
		const char *at = p;
		for (const char *q = p; q < limit; q++)
			if (*q == '@')
				at = q;
		// The first ":" splits user from password, so later colons belong to the password. With
		// "me:@host" the password pointer is set and its length is 0, which differs from having no
		// password.
		const char *pw = (const char *)memchr(rest, ':', (size_t)(at - rest));
		result.user = rest;
		result.user_length = (int)((pw ? pw : at) - rest);
		if (pw) {
			result.password = pw + 1;
			result.password_length = (int)(at - pw - 1);
		}
		host = at + 1;
	}

	const char *host_end;
	// The colons inside brackets must not be taken for the start of a port: "[::1]:8080" gives the
	// host "[::1]" and the port "8080".
	const char *bracket = host[0] == '[' ? (const char *)memchr(host, ']', (size_t)(end - host))
					     : nullptr;
	if (bracket)
		host_end = bracket + 1;
	else
		host_end = host + strcspn(host, ":/?\001");
	if (host_end == end && protocol->needs_slash_after_host)
		return -1;
	result.host = host;
	result.host_length = (int)(host_end - host);

	const char *after = host_end;
	if (after < end && *after == ':') {
		const char *port = after + 1;
		const char *slash = port + strcspn(port, "/\001");
		if (slash == end && protocol->needs_slash_after_host)
			return -1;
		for (const char *q = port; q < slash; q++)
			if (*q < '0' || *q > '9')
				return -1;
		result.port = port;
		result.port_length = (int)(slash - port);
		after = slash;
	}

	const char *data = after;
	if (after < end && *after != '?')
		data = after + 1;
	result.data = data;
	result.data_length = (int)(end - data);
	if (*end == POST_CHAR)
		result.post = end + 1;
	u = result;
	return 0;
}

char *url_scheme(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	return heap_copy_bytes(url, (size_t)u.scheme_length);
}

char *url_host(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return heap_copy_string("");
	return heap_copy_bytes(u.host ? u.host : "", (size_t)u.host_length);
}

char *url_user(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	return heap_copy_bytes(u.user ? u.user : "", (size_t)u.user_length);
}

char *url_password(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	return heap_copy_bytes(u.password ? u.password : "", (size_t)u.password_length);
}

// A piece of a URL percent-decoded, without control bytes (new text).
static char *decoded_piece(const char *piece, int length)
{
	int n;
	char *text = str_new(&n);
	// A missing piece arrives as null with length 0 and yields an empty text. Control bytes are
	// dropped after decoding, so "%0D%0A" disappears just as the raw bytes would.
	add_html_escaped(&text, &n, piece ? piece : "", (size_t)length, HTML_ESCAPE_RAW_DECODED);
	return text;
}

char *url_login_user(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	return decoded_piece(u.user, u.user_length);
}

char *url_login_password(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	return decoded_piece(u.password, u.password_length);
}

char *url_port_text(const char *url)
{
	url_parts u;
	if (split_url(url, &u) || !u.port || !u.port_length)
		return nullptr;
	return heap_copy_bytes(u.port, (size_t)u.port_length);
}

int url_port(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return -1;
	if (!u.port)
		return u.protocol->default_port;
	if (!u.port_length)
		return -1;
	long value = 0;
	for (int i = 0; i < u.port_length; i++) {
		value = value * 10 + (u.port[i] - '0');
		// Testing after each digit keeps the value small, at most 655359 before the loop leaves,
		// so a long row of digits cannot overflow it.
		if (value > 65535)
			return -1;
	}
	return value >= 1 ? (int)value : -1;
}

const char *get_url_data(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	return u.data;
}

// Where the authority of parsed parts ends: after the port, else after the host; none when the
// URL has neither.
static const char *authority_end(const url_parts &u)
{
	// The port is looked at first because it follows the host. An empty port counts too, so the
	// end then lies just after its ":".
	if (u.port)
		return u.port + u.port_length;
	if (u.host)
		return u.host + u.host_length;
	return nullptr;
}

char *url_keepalive_key(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	const char *end = authority_end(u);
	if (!end)
		return heap_copy_string("");
	if (u.scheme_length == 5 && !differs_nocase(url, "proxy", 5) &&
	    has_prefix_nocase(u.data, "https://")) {
		url_parts target;
		if (!split_url(u.data, &target)) {
			const char *target_end = authority_end(target);
			if (target_end)
				end = target_end;
		}
	}
	return heap_copy_bytes(url, (size_t)(end - url));
}

char *url_without_post(const char *url)
{
	return heap_copy_bytes(url, (size_t)(end_before_post(url) - url));
}

protocol_function url_protocol_handler(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	// The whole text is searched, so a POST_CHAR within the data part of an opaque URL also leaves
	// it without a handler.
	if (strchr(url, POST_CHAR) && !u.protocol->allows_post)
		return nullptr;
	return u.protocol->protocol_handler;
}

external_function url_external_handler(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	if (strchr(url, POST_CHAR) && !u.protocol->allows_post)
		return nullptr;
	return u.protocol->external_handler;
}

int url_escapes_proxy(const char *url)
{
	url_parts u;
	if (split_url(url, &u))
		return 1;
	return u.protocol->bypasses_proxy;
}

void normalize_url_path(char *url)
{
	// The data part of these schemes is no path: "javascript:" and "magnet:" URLs, and data:
	// URLs whose content would be changed by resolving "/." and "/.." in it.
	if (has_prefix_nocase(url, "javascript:") || has_prefix_nocase(url, "magnet:") ||
	    has_prefix_nocase(url, "data:"))
		return;
	url_parts u;
	if (split_url(url, &u))
		return;
	bool file_url = is_file_url(url);
	// The offset turns the read-only pointer from the splitter into a writable one into the same
	// buffer.
	char *start = url + (u.data - url);
	if (!is_separator_in(file_url, *start)) {
		if (start > url && is_separator_in(file_url, start[-1])) {
			start--;
		} else {
			memmove(start + 1, start, strlen(start) + 1);
			*start = '/';
		}
	}

	auto sep = [file_url](char c) { return is_separator_in(file_url, c); };
	auto name_end = [url](char c) { return c == 0 || url_name_ends_at(url, c); };
	// r reads and w writes in the same buffer. Each step writes no more bytes than it reads, so w
	// never passes r and nothing unread is overwritten.
	char *r = start, *w = start;
	while (!name_end(*r)) {
		// For "/./" the first two bytes are skipped and the next separator is looked at afresh. A
		// "/." at the end of the name keeps its slash, so "/a/." becomes "/a/".
		if (sep(r[0]) && r[1] == '.') {
			if (sep(r[2])) {
				r += 2;
				continue;
			}
			if (name_end(r[2])) {
				*w++ = *r;
				r += 2;
				continue;
			}
			if (r[2] == '.' && (sep(r[3]) || name_end(r[3]))) {
				// Going back to the previous separator removes the last segment written:
				// "/a/b/../c" has "/a/b" written, falls back to "/a" and goes on with "/c". At the
				// start there is nothing to remove, so "/../x" becomes "/x".
				while (w > start) {
					w--;
					if (sep(*w))
						break;
				}
				// A ".." at the end of the name still denotes a directory, so its slash is written
				// again: "/a/b/.." becomes "/a/".
				if (name_end(r[3])) {
					*w++ = r[0];
				}
				r += 3;
				continue;
			}
		}
		*w++ = *r++;
	}
	// The query, fragment and POST part are not searched for dots. They are moved down unchanged,
	// with the NUL, to close the gap.
	if (w != r)
		memmove(w, r, strlen(r) + 1);
}

// A new text of the first n bytes of a and then b, with one spare byte for the normaliser.
static char *join_with_spare(const char *a, size_t n, const char *b)
{
	size_t m = strlen(b);
	// The two extra bytes are the NUL and the spare byte that normalize_url_path may need for an
	// inserted "/".
	char *result = static_cast<char *>(checked_malloc(n + m + 2, 0));
	memcpy(result, a, n);
	memcpy(result + n, b, m + 1);
	result[n + m + 1] = 0;
	return result;
}

// A copy of text with one spare byte.
static char *copy_with_spare(const char *text)
{
	return join_with_spare(text, strlen(text), "");
}

static char *normalized(char *url)
{
	normalize_url_path(url);
	return url;
}

// A copy of text with trailing control bytes and spaces removed and a "/" inserted before its
// last "#" when no "/" follows that "#", else at its end (with one spare byte).
static char *with_slash_inserted(const char *text)
{
	size_t n = strlen(text);
	while (n && (unsigned char)text[n - 1] <= ' ')
		n--;
	char *result = static_cast<char *>(checked_malloc(n + 3, 0));
	memcpy(result, text, n);
	result[n] = 0;
	char *hash = strrchr(result, '#');
	size_t at = hash && !strchr(hash, '/') ? (size_t)(hash - result) : n;
	memmove(result + at + 1, result + at, n - at + 1);
	result[at] = '/';
	result[n + 2] = 0;
	return result;
}

[[noreturn]] static void bad_base(const char *base)
{
	internal_error("bad base url: %s", base);
}

// The cases are tried from the most specific reference to a plain relative path, and the order
// matters because later ones assume the earlier were ruled out. Nearly all keep some first n bytes
// of the base and append the reference. Every result passes through the normaliser, so each buffer
// is made with a spare byte.
char *resolve_url(const char *base, const char *reference)
{
	if (!reference[0] || reference[0] == '#') {
		// The base loses its old fragment and its POST part. An empty reference therefore yields
		// the base without both.
		size_t n = strcspn(base, "#\001");
		return normalized(join_with_spare(base, n, reference));
	}

	if (reference[0] == '?' || reference[0] == '&') {
		url_parts u;
		if (split_url(base, &u) || !u.data)
			bad_base(base);
		char stop[3] = {reference[0], POST_CHAR, 0};
		const char *cut = u.data + strcspn(u.data, stop);
		return normalized(join_with_spare(base, (size_t)(cut - base), reference));
	}

	// Such a reference brings its own host and takes just the scheme from the base: "http:" and
	// "//host/x" are joined. A data: base is left out because a "//" in it may be content.
	if (reference[0] == '/' && reference[1] == '/' && !has_prefix_nocase(base, "data:")) {
		const char *slashes = strstr(base, "//");
		size_t n;
		if (slashes) {
			n = (size_t)(slashes - base);
		} else {
			const char *colon = strchr(base, ':');
			if (!colon)
				bad_base(base);
			n = (size_t)(colon + 1 - base);
		}
		char *result = join_with_spare(base, n, reference);
		if (!split_url(result, nullptr))
			return normalized(result);
		mem_free(result);
		// "//host" lacks the slash that http demands after the host, so a second try appends one.
		// The three extra bytes hold that slash, the NUL and the spare. If this fails too, the
		// reference goes on to the cases below.
		char *with_slash = static_cast<char *>(checked_malloc(n + strlen(reference) + 3, 0));
		memcpy(with_slash, base, n);
		strcpy(with_slash + n, reference);
		strcat(with_slash, "/");
		with_slash[strlen(with_slash) + 1] = 0;
		if (!split_url(with_slash, nullptr))
			return normalized(with_slash);
		mem_free(with_slash);
	}

	if (!has_prefix_nocase(reference, "proxy://")) {
		if (!split_url(reference, nullptr))
			return normalized(copy_with_spare(reference));
		char *with_slash = with_slash_inserted(reference);
		if (!split_url(with_slash, nullptr))
			return normalized(with_slash);
		mem_free(with_slash);
	}

	url_parts u;
	if (split_url(base, &u) || !u.data)
		bad_base(base);
	bool file_url = is_file_url(base);
	// The path begins at the separator that starts the data part or comes before it. A data part
	// right after the host ("http://host?x") has none: the path then begins at the data part,
	// and a relative reference gets the "/" that the path lacks.
	const char *path = u.data;
	bool implied_separator = false;
	if (!is_separator_in(file_url, *path)) {
		if (path > base && is_separator_in(file_url, path[-1]))
			path--;
		else
			implied_separator = true;
	}
	size_t n;
	if (u.protocol == find_protocol("data", 4)) {
		n = (size_t)(u.data - 1 - base);
	} else if (url_name_ends_at(base, reference[0])) {
		const char *q = u.data;
		while (*q && !url_name_ends_at(base, *q))
			q++;
		n = (size_t)(q - base);
	} else if (is_separator_in(file_url, reference[0])) {
		n = (size_t)(path - base);
	} else {
		const char *last = nullptr;
		for (const char *q = path; *q && !url_name_ends_at(base, *q); q++)
			if (is_separator_in(file_url, *q))
				last = q;
		if (!last && implied_separator) {
			int length;
			char *result = str_new(&length);
			str_add_bytes(&result, &length, base, (size_t)(path - base));
			str_add_char(&result, &length, '/');
			str_add(&result, &length, reference);
			char *spare = join_with_spare(result, (size_t)length, "");
			mem_free(result);
			return normalized(spare);
		}
		n = (size_t)((last ? last : path) + 1 - base);
	}
	return normalized(join_with_spare(base, n, reference));
}

char *take_url_fragment(char *url)
{
	url_parts u;
	// In a URL that parses, the search starts at the data part, so a "#" in the login or host is
	// left alone. Other text is searched from its beginning.
	char *from = split_url(url, &u) ? url : url + (u.data - url);
	char *end = url + (end_before_post(url) - url);
	char *hash = (char *)memchr(from, '#', end > from ? (size_t)(end - from) : 0);
	if (!hash)
		return nullptr;
	// The copy must be made before the next line moves the POST part, or the NUL, over the
	// fragment.
	char *fragment = heap_copy_bytes(hash + 1, (size_t)(end - hash - 1));
	memmove(hash, end, strlen(end) + 1);
	return fragment;
}

char *rewrite_hashbang_url(char *url)
{
	// This is a cheap first test. The match may lie outside the fragment, for instance in the POST
	// part, so the real decision is made on the fragment itself.
	if (!strstr(url, "#!") && !strstr(url, "#%21"))
		return url;
	// Taking the fragment changes its text in place, so it is done on a copy and the original can
	// still be returned untouched.
	char *copy = heap_copy_string(url);
	char *fragment = take_url_fragment(copy);
	size_t skip = 0;
	if (fragment && fragment[0] == '!')
		skip = 1;
	else if (fragment && !strncmp(fragment, "%21", 3))
		skip = 3;
	if (!skip) {
		if (fragment)
			mem_free(fragment);
		mem_free(copy);
		return url;
	}

	const char *post = strchr(copy, POST_CHAR);
	size_t head = post ? (size_t)(post - copy) : strlen(copy);
	url_parts u;
	const char *data = split_url(copy, &u) ? copy : u.data;
	size_t data_length = (size_t)(copy + head - data);

	int length;
	char *result = str_new(&length);
	str_add_bytes(&result, &length, copy, head);
	char last = data_length ? data[data_length - 1] : 0;
	if (!data_length || (last != '?' && last != '&'))
		str_add_char(&result, &length,
			     memchr(data, '?', data_length) ? '&' : '?');
	str_add(&result, &length, "_escaped_fragment_=");
	for (const char *p = fragment + skip; *p; p++) {
		unsigned char c = (unsigned char)*p;
		// These bytes would end or split the parameter, or be changed by decoding. A "%" is
		// encoded as well, so "%20" in the fragment becomes "%2520" and decodes back to what was
		// written.
		if (c < 0x21 || c > 0x7e || c == '#' || c == '%' || c == '&' || c == '+')
			str_add_format(&result, &length, "%%%02X", c);
		else
			str_add_char(&result, &length, (char)c);
	}
	if (post) {
		str_add_char(&result, &length, POST_CHAR);
		str_add(&result, &length, post + 1);
	}
	// post points into the copy, so the copy may be freed only after the POST part has been
	// appended.
	mem_free(fragment);
	mem_free(copy);
	mem_free(url);
	return result;
}

void add_html_escaped(char **string, int *string_length, const char *text, size_t length,
		      int mode)
{
	for (size_t i = 0; i < length; i++) {
		unsigned char c = (unsigned char)text[i];
		// The length test keeps the two digits inside the given bytes, which need not end in a
		// NUL. A "%" not followed by a hexadecimal digit is kept as it is.
		if (mode < 0 && c == '%' && length - i >= 3 && hex_digit_value(text[i + 1]) >= 0) {
			int value = hex_digit_value(text[i + 1]) * 16;
			int low = hex_digit_value(text[i + 2]);
			if (low >= 0)
				value += low;
			// The decoded byte goes on as the byte it stands for: shown as text, it is
			// escaped like any other.
			c = (unsigned char)value;
			i += 2;
		}
		// The test follows the decoding, so "%0A" is dropped like a raw newline.
		if (c < 0x20)
			continue;
		// With decoding to text, "%3Cb" first becomes "<b" and is then written as "&#60;b". In
		// attribute mode "%" and "#" are percent-encoded instead, so "a%20#b" is written as
		// "a%2520%23b" and one decoding restores it.
		bool markup = c == '&' || c == '\'' || c == '<' || c == '>' || c == '"';
		if (c == ' ' && (mode == HTML_ESCAPE_TEXT || mode == HTML_ESCAPE_TEXT_DECODED))
			str_add(string, string_length, "&nbsp;");
		else if (markup && mode != HTML_ESCAPE_RAW_DECODED)
			str_add_format(string, string_length, "&#%d;", c);
		else if (c == '#' && mode == HTML_ESCAPE_ATTRIBUTE)
			str_add(string, string_length, "%23");
		else if (c == '%' && mode == HTML_ESCAPE_ATTRIBUTE)
			str_add(string, string_length, "%25");
		else
			str_add_char(string, string_length, (char)c);
	}
}
