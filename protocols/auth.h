// HTTP Basic authentication: the credentials that the user typed, kept in memory for the run,
// the Authorization and Proxy-Authorization lines of requests, the realm of a challenge, and the
// decision whether a 401 can be repeated with a credential already known.
#pragma once

#include "runtime/lists.h"

// One remembered credential; the list holds the most recently stored or used first.
struct auth_credential {
	list_head list;
	char *scheme;	 // of the URL it was given for (none for a proxy's)
	char *host;	 // the server's or the proxy's host
	int port;
	char *realm;
	char *user;
	char *password;
	char *directory; // the data part up to its last "/" ("" without one); none for a proxy
	char *encoded;	 // base64 of user ":" password
	int proxy;	 // 1: a proxy's credential
};

// A new text: user ":" password in base64 (RFC 4648, "=" padding, no line breaks).
[[nodiscard]] char *encode_basic_credentials(const char *user, const char *password);
// The header line for the user and password written into the URL, or none when it has no user
// name. With proxy the line is "Proxy-Authorization".
[[nodiscard]] char *auth_header_from_url(const char *url, int proxy);
// The header line a request to the URL carries (proxy: for the proxy of a "proxy://" URL), or
// none.
[[nodiscard]] char *auth_header_for_url(const char *url, int proxy);
// The realm of the response head's Basic challenge (WWW-Authenticate, or Proxy-Authenticate with
// proxy), a stand-in when there is a challenge without realm or none at all, or none when only
// other schemes are offered.
[[nodiscard]] char *auth_realm_of_challenge(const char *url, const char *head, int proxy);
// Remembers what the user typed for the URL and realm (for a proxy: for the proxy the URL goes
// through; nothing without one), replacing an entry of the same realm.
void remember_auth_credential(const char *url, const char *realm, const char *user,
			      const char *password, int proxy);
// 0 when a server credential of the realm known for another directory was extended to the URL's
// directory (a repeat may now succeed); -1 when the user has to be asked.
int auth_realm_retry_possible(const char *url, const char *realm);
void free_auth_credential(auth_credential *credential);
// Shutdown.
void free_all_auth_credentials();

// Test seam: the list.
list_head *auth_list_for_tests();
