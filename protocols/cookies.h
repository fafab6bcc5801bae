// The cookie store of the run: cookies that HTTP responses set, kept in memory only (there is no
// cookie file), offered back in the Cookie line of every ordinary HTTP request. A server may set
// cookies for its own host or a domain above it, never for a public suffix.
#pragma once

#include <ctime>

#include "runtime/lists.h"

// One stored cookie.
struct cookie_record {
	list_head list;
	char *name;
	char *value;  // none for a cookie given without "="
	char *server; // the host of the URL that set it
	char *path;   // begins with "/"
	char *domain; // without a leading "."
	time_t expiry;	// seconds since 1970 from "expires" (any value, 0 and below included)
	int has_expiry; // 1 when "expires" gave a date; 0: the cookie lasts for the run
	int secure;
};

// The most bytes of name and value that one cookie may have; a larger one is dropped.
constexpr size_t COOKIE_SIZE_LIMIT = 4096;

// Parses one Set-Cookie value of a response to the URL and stores, replaces or deletes a cookie
// (the value "deleted" deletes it; one whose expiry date is already past replaces the old one
// but is never sent, and leaves at the next request for its domain).
void accept_set_cookie(const char *url, const char *value);
// Appends "Cookie: ...\r\n" for the URL to a growable string, or nothing when no cookie applies.
// Stale cookies met on the way are removed.
void add_cookie_header(char **text, int *length, const char *url);
// 1 when host is the domain or lies below it (ASCII case ignored).
int cookie_domain_matches(const char *domain, const char *host);
// 1 when the cookie path is empty, or a prefix of the URL path that ends in "/" or is followed by
// "/", "?", "&", the end or POST_CHAR.
int cookie_path_matches(const char *cookie_path, const char *url_path);
// 1 when the cookie has an expiry earlier than now.
int cookie_is_stale(const cookie_record *cookie);
void free_cookie_fields(cookie_record *cookie);
// Forgets every cookie and every known domain.
void free_all_cookies();
// Start-up (nothing is read) and shutdown.
void cookies_startup();
void cookies_shutdown();

// Test seam: the store, most recently stored first.
list_head *cookie_list_for_tests();
