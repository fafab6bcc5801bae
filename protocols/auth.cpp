// HTTP Basic authentication: remembered credentials, header lines and challenge realms.
#include "protocols/auth.h"

#include <cstring>
#include <initializer_list>

#include "net/sched.h"
#include "net/url.h"
#include "protocols/http_header.h"
#include "runtime/error.h"
#include "runtime/string.h"

// Turns user names and passwords into Basic header lines and keeps typed ones in a list in memory.
// After a refused request, auth_realm_of_challenge gives the realm, auth_realm_retry_possible
// tries to reuse a known entry, and remember_auth_credential stores a new one. auth_header_for_url
// then walks the same list for later requests and takes the first entry that fits, so the list
// order, newest or last reused first, decides between several. Server entries are found by scheme,
// host, port and directory, proxy entries by host and port alone. Texts that the functions return
// are new and belong to the caller.
static list_head credentials = {&credentials, &credentials};

list_head *auth_list_for_tests()
{
	return &credentials;
}

// Joins the two texts with ":" and encodes three bytes at a time into four characters. "a" and "b"
// give the bytes of "a:b" and the result "YTpi"; "a" with an empty password gives "a:", two bytes,
// and "YTo=".
char *encode_basic_credentials(const char *user, const char *password)
{
	static const char alphabet[] =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	size_t n = strlen(user) + 1 + strlen(password);
	if (n > 536870911)
		report_fatal_error("ERROR: attempting to allocate too large block at %s:%d", "auth",
				   __LINE__);
	char *joined = mem_alloc<char>(n + 1);
	strcpy(joined, user);
	strcat(joined, ":");
	strcat(joined, password);
	// Read as unsigned, since a plain char above 127 may be negative and its sign bits would spill
	// over the other bytes of v.
	const unsigned char *in = reinterpret_cast<const unsigned char *>(joined);
	char *out = mem_alloc<char>((n + 2) / 3 * 4 + 1);
	size_t o = 0;
	for (size_t i = 0; i < n; i += 3) {
		unsigned v = (unsigned)in[i] << 16;
		if (i + 1 < n)
			v |= (unsigned)in[i + 1] << 8;
		if (i + 2 < n)
			v |= in[i + 2];
		out[o++] = alphabet[(v >> 18) & 63];
		out[o++] = alphabet[(v >> 12) & 63];
		// Bytes missing from the last group count as zero bits in v, and the characters that would
		// hold nothing else become "=".
		out[o++] = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
		out[o++] = i + 2 < n ? alphabet[v & 63] : '=';
	}
	out[o] = 0;
	mem_free(joined);
	return out;
}

static char *header_line(const char *encoded, int proxy)
{
	int length;
	char *line = str_new(&length);
	if (proxy)
		str_add(&line, &length, "Proxy-");
	str_add(&line, &length, "Authorization: Basic ");
	str_add(&line, &length, encoded);
	str_add(&line, &length, "\r\n");
	return line;
}

char *auth_header_from_url(const char *url, int proxy)
{
	url_parts u;
	if (split_url(url, &u) || !u.user_length)
		return nullptr;
	char *user = url_login_user(url);
	char *password = url_login_password(url);
	char *encoded = encode_basic_credentials(user, password);
	char *line = header_line(encoded, proxy);
	mem_free(user);
	mem_free(password);
	mem_free(encoded);
	return line;
}

// The URL's directory: its data part up to and with its last "/", "" without one.
static char *url_directory(const url_parts &u)
{
	// "a/b/c.html" gives "a/b/", and "c.html" gives "". The kept slash makes the later prefix test
	// stop at whole directory names.
	int n = 0;
	for (int i = 0; i < u.data_length; i++)
		if (u.data[i] == '/')
			n = i + 1;
	return heap_copy_bytes(u.data ? u.data : "", (size_t)n);
}

static char *lower_scheme(const char *url, const url_parts &u)
{
	// Lower case because same_place compares schemes with strcmp, while hosts are compared without
	// regard to case.
	char *scheme = heap_copy_bytes(url, (size_t)u.scheme_length);
	for (char *p = scheme; *p; p++)
		*p = (char)ascii_lower((unsigned char)*p);
	return scheme;
}

static bool same_place(const auth_credential *a, int proxy, const char *scheme, const char *host,
		       int port)
{
	if (a->proxy != proxy || a->port != port || strcmp_nocase(a->host, host))
		return false;
	// A proxy entry has no scheme text, so the test for proxy must come first to keep strcmp away
	// from a null pointer.
	return proxy || !strcmp(a->scheme, scheme);
}

char *auth_header_for_url(const char *url, int proxy)
{
	if (proxy && ascii_lower((unsigned char)url[0]) != 'p')
		return nullptr;
	// For a server, a user name in the URL beats the remembered entries. For a proxy the order is
	// reversed: the list is asked first and the URL's own user is the fallback at the end.
	if (!proxy)
		if (char *line = auth_header_from_url(url, 0))
			return line;
	url_parts u;
	if (split_url(url, &u))
		return nullptr;
	char *host = heap_copy_bytes(u.host ? u.host : "", (size_t)u.host_length);
	char *scheme = lower_scheme(url, u);
	char *directory = proxy ? nullptr : url_directory(u);
	int port = url_port(url);
	char *line = nullptr;
	foreach_record(auth_credential, a, credentials) {
		if (!same_place(a, proxy, scheme, host, port))
			continue;
		// The stored directory has to be a prefix of the URL's: "a/" covers "a/b/" but not "ab/",
		// and "" covers the whole server. The first fitting entry wins, not the one with the
		// longest directory.
		if (!proxy && strncmp(a->directory, directory, strlen(a->directory)))
			continue;
		line = header_line(a->encoded, proxy);
		break;
	}
	mem_free(host);
	mem_free(scheme);
	if (directory)
		mem_free(directory);
	if (!line && proxy)
		line = auth_header_from_url(url, 1);
	return line;
}

// The realm of a Basic value with a quote: the text between the first quote and the next one,
// a backslash taking the next character literally.
static char *quoted_realm(const char *value)
{
	const char *p = strchr(value, '"');
	int length;
	char *realm = str_new(&length);
	// The caller has already found a quote, so strchr cannot give null here. For realm="a\"b" the
	// result is a"b.
	for (p++; *p && *p != '"'; p++) {
		if (*p == '\\') {
			// A backslash as the last character ends the realm; stepping over it would carry p
			// past the end of the text.
			if (!p[1])
				break;
			p++;
		}
		str_add_char(&realm, &length, *p);
	}
	return realm;
}

char *auth_realm_of_challenge(const char *url, const char *head, int proxy)
{
	const char *name = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
	bool other_scheme = false, basic = false;
	const char *from = head;
	const char *at;
	// Goes through the repeated header lines, each search starting where the last one stopped. The
	// first Basic value with a quote decides at once, even after lines for other schemes; a Basic
	// value without a quote is only noted.
	while (char *value = http_header_value(from, name, &at)) {
		from = at;
		if (differs_nocase(value, "Basic", 5) || strlen(value) < 5) {
			other_scheme = true;
		} else if (strchr(value, '"')) {
			char *realm = quoted_realm(value);
			mem_free(value);
			return realm;
		} else {
			basic = true;
		}
		mem_free(value);
	}
	if (other_scheme && !basic)
		return nullptr;
	if (proxy) {
		const char *configured = proxy_for_url(url);
		return heap_copy_string(configured ? configured : "");
	}
	return url_host(url);
}

void free_auth_credential(auth_credential *a)
{
	del_from_list(list_links(a));
	// A proxy entry has neither scheme nor directory, hence the test for null.
	for (char *text : {a->scheme, a->host, a->realm, a->user, a->password, a->directory,
			   a->encoded})
		if (text)
			mem_free(text);
	mem_free(a);
}

void remember_auth_credential(const char *url, const char *realm, const char *user,
			      const char *password, int proxy)
{
	char *proxied = nullptr;
	const char *place = url;
	if (proxy) {
		proxied = proxied_url(url);
		if (ascii_lower((unsigned char)proxied[0]) != 'p') {
			mem_free(proxied);
			return;
		}
		// The parts in u point into this text, so proxied may be freed only after the host, scheme
		// and directory have been copied.
		place = proxied;
	}
	url_parts u;
	if (split_url(place, &u)) {
		if (proxied)
			mem_free(proxied);
		return;
	}
	auth_credential *a = mem_calloc<auth_credential>();
	a->host = heap_copy_bytes(u.host ? u.host : "", (size_t)u.host_length);
	a->port = url_port(place);
	a->proxy = proxy;
	if (!proxy) {
		a->scheme = lower_scheme(place, u);
		a->directory = url_directory(u);
	}
	a->realm = heap_copy_string(realm);
	a->user = heap_copy_string(user);
	a->password = heap_copy_string(password);
	a->encoded = encode_basic_credentials(user, password);
	// Old entries go before the new one is linked, or the loop would find and free the new one
	// too. The directory is not compared, so a new password for a realm replaces the old one
	// wherever on the server it was given.
	foreach_record_safe(auth_credential, old, next, credentials)
		if (same_place(old, proxy, a->scheme, a->host, a->port) && !strcmp(old->realm, realm))
			free_auth_credential(old);
	add_to_list(credentials, list_links(a));
	if (proxied)
		mem_free(proxied);
}

int auth_realm_retry_possible(const char *url, const char *realm)
{
	url_parts u;
	if (split_url(url, &u))
		return -1;
	char *host = heap_copy_bytes(u.host ? u.host : "", (size_t)u.host_length);
	char *scheme = lower_scheme(url, u);
	char *directory = url_directory(u);
	int port = url_port(url);
	int result = -1;
	foreach_record(auth_credential, a, credentials) {
		// Proxy entries fail same_place here, so the scheme and directory are present in those
		// compared. An entry already set to this very directory has nothing to change and is
		// passed over.
		if (!same_place(a, 0, scheme, host, port) || strcmp(a->realm, realm) ||
		    !strcmp(a->directory, directory))
			continue;
		mem_free(a->directory);
		// The directory is replaced, not added: an entry moved from "a/" to "b/" no longer fits
		// "a/x.html" until a retry there moves it back. The entry now owns the text, and the null
		// keeps the clean-up below from freeing it.
		a->directory = directory;
		directory = nullptr;
		// Moved to the front so that the repeated request finds this entry before others that fit.
		// Relinking inside the loop works because the break follows.
		del_from_list(list_links(a));
		add_to_list(credentials, list_links(a));
		result = 0;
		break;
	}
	mem_free(host);
	mem_free(scheme);
	if (directory)
		mem_free(directory);
	return result;
}

void free_all_auth_credentials()
{
	while (!list_empty(credentials))
		free_auth_credential(list_record<auth_credential>(credentials.next));
}
