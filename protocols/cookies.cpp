// The cookie store of the run.
#include "protocols/cookies.h"

#include <cstring>
#include <initializer_list>

#include "net/states.h"
#include "net/suffix.h"
#include "net/url.h"
#include "protocols/http_header.h"
#include "runtime/error.h"
#include "runtime/string.h"

// A domain that some stored cookie had; kept until shutdown.
struct known_domain {
	list_head list;
	char *domain;
};

static list_head cookies = {&cookies, &cookies};
// Lets add_cookie_header give up early for hosts without cookies. Each stored cookie's domain must
// be in here, or the cookie would not be sent. A domain stays after its cookies are gone, so
// finding one does not prove that a cookie exists.
static list_head known_domains = {&known_domains, &known_domains};

list_head *cookie_list_for_tests()
{
	return &cookies;
}

void free_cookie_fields(cookie_record *c)
{
	// Frees the texts alone; the record itself and its links are left to the caller.
	for (char *text : {c->name, c->value, c->server, c->path, c->domain})
		if (text)
			mem_free(text);
}

static void free_cookie(cookie_record *c)
{
	del_from_list(list_links(c));
	free_cookie_fields(c);
	mem_free(c);
}

int cookie_domain_matches(const char *domain, const char *host)
{
	size_t d = strlen(domain), h = strlen(host);
	if (h == d)
		return !strcmp_nocase(domain, host);
	return h > d && host[h - d - 1] == '.' && !strcmp_nocase(host + h - d, domain);
}

int cookie_path_matches(const char *cookie_path, const char *url_path)
{
	size_t n = strlen(cookie_path);
	if (!n)
		return 1;
	if (strncmp(cookie_path, url_path, n))
		return 0;
	// The prefix matched, so index n is at most the terminator. "/a" covers "/a/x" and "/a?q" but
	// not "/ab".
	char next = url_path[n];
	return cookie_path[n - 1] == '/' || next == '/' || next == '?' || next == '&' || !next ||
	       next == POST_CHAR;
}

int cookie_is_stale(const cookie_record *c)
{
	return c->has_expiry && c->expiry < time(nullptr);
}

static void remember_domain(const char *domain)
{
	foreach_record(known_domain, k, known_domains)
		if (!strcmp_nocase(k->domain, domain))
			return;
	known_domain *k = mem_calloc<known_domain>();
	k->domain = heap_copy_string(domain);
	add_to_list(known_domains, list_links(k));
}

void accept_set_cookie(const char *url, const char *value)
{
	size_t item = strcspn(value, ";");
	// Searched only up to the first ";", so in "a; path=/" the "=" belongs to the attribute and
	// the cookie "a" has no value.
	const char *equals = (const char *)memchr(value, '=', item);
	// Refuses an empty item, an empty name and a "=" with nothing after it. The "=" itself does
	// not count towards the limit.
	if (!item || equals == value || (equals && equals + 1 == value + item) ||
	    item - (equals ? 1 : 0) > COOKIE_SIZE_LIMIT)
		return;
	cookie_record *c = mem_calloc<cookie_record>();
	if (equals) {
		c->name = heap_copy_bytes(value, (size_t)(equals - value));
		c->value = heap_copy_bytes(equals + 1, (size_t)(value + item - equals - 1));
	} else {
		c->name = heap_copy_bytes(value, item);
	}
	c->server = url_host(url);
	if (char *expires = http_header_param(value, "expires", 0)) {
		c->has_expiry = parse_http_date(expires, &c->expiry);
		mem_free(expires);
	}
	char *path = http_header_param(value, "path", 0);
	if (!path) {
		c->path = heap_copy_string("/");
	} else if (path[0] != '/') {
		c->path = heap_copy_string("/");
		str_concat(&c->path, path);
		mem_free(path);
	} else {
		c->path = path;
	}
	char *domain = http_header_param(value, "domain", 0);
	if (!domain) {
		c->domain = heap_copy_string(c->server);
	} else {
		c->domain = heap_copy_string(domain + (domain[0] == '.'));
		mem_free(domain);
	}
	if (char *secure = http_header_param(value, "secure", 0)) {
		c->secure = 1;
		mem_free(secure);
	}
	// A domain the server may not use does not lose the cookie; it is narrowed to the server's own
	// host. This must come before the loop below, which looks for old cookies by the final domain.
	if (!cookie_domain_allowed(c->server, c->domain)) {
		mem_free(c->domain);
		c->domain = heap_copy_string(c->server);
	}
	// Name and domain alone identify a cookie, so one with another path replaces the old one as
	// well.
	foreach_record_safe(cookie_record, old, next, cookies)
		if (!strcmp_nocase(old->name, c->name) && !strcmp_nocase(old->domain, c->domain))
			free_cookie(old);
	// The old cookie has just been removed, which completes the deletion. The new record was not
	// linked yet, so free_cookie, which unlinks, cannot be used on it.
	if (c->value && !strcmp_nocase(c->value, "deleted")) {
		free_cookie_fields(c);
		mem_free(c);
		return;
	}
	add_to_list(cookies, list_links(c));
	remember_domain(c->domain);
}

void add_cookie_header(char **text, int *length, const char *url)
{
	const char *data = get_url_data(url);
	if (!data)
		return;
	char *host = url_host(url);
	bool known = false;
	foreach_record(known_domain, k, known_domains)
		if (cookie_domain_matches(k->domain, host))
			known = true;
	if (!known) {
		mem_free(host);
		return;
	}
	// The URL's data part comes without its leading slash, while cookie paths begin with one.
	char *path = heap_copy_string("/");
	str_concat(&path, data);
	bool secure_url = strlen(url) >= 8 && !differs_nocase(url, "https://", 8);
	int written = 0;
	// Walks backwards because new cookies are put at the front: the oldest is written first. l
	// moves on before the cookie is looked at, since a stale one is freed inside the loop.
	for (list_head *l = cookies.prev; l != &cookies;) {
		cookie_record *c = list_record<cookie_record>(l);
		l = l->prev;
		if (!cookie_domain_matches(c->domain, host) || !cookie_path_matches(c->path, path))
			continue;
		if (cookie_is_stale(c)) {
			free_cookie(c);
			continue;
		}
		if (c->secure && !secure_url)
			continue;
		// written picks the opening for the first cookie and the separator for later ones, as in
		// "Cookie: a=1; b=2".
		str_add(text, length, written++ ? "; " : "Cookie: ");
		str_add(text, length, c->name);
		if (c->value) {
			str_add_char(text, length, '=');
			str_add(text, length, c->value);
		}
	}
	if (written)
		str_add(text, length, "\r\n");
	mem_free(path);
	mem_free(host);
}

void free_all_cookies()
{
	while (!list_empty(known_domains)) {
		known_domain *k = list_record<known_domain>(known_domains.next);
		del_from_list(list_links(k));
		mem_free(k->domain);
		mem_free(k);
	}
	while (!list_empty(cookies))
		free_cookie(list_record<cookie_record>(cookies.next));
}

void cookies_startup()
{
}

void cookies_shutdown()
{
	free_all_cookies();
}
