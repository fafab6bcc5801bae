// Name resolution: host names and numeric addresses into ordered lists of socket addresses, a
// one-hour cache of the resolver's answers, the user's address preference, learning which
// address of a host works, the numeric address parsers, and the "dns" cache shrinker.
//
// Resolution is synchronous: lookup_host asks the system's resolver and calls the caller's
// callback before it returns. The interface still has a callback and a query slot so that the
// connection code can treat it as a query in progress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/socket.h>

#include "runtime/lists.h"

// One socket address of a host.
struct dns_address {
	int family;                // AF_INET or AF_INET6
	unsigned char bytes[16];   // IPv4 uses the first 4, the rest are zero
	uint32_t scope_id;         // 0 for IPv4 and for IPv6 without scope
};

constexpr int MAX_ADDRESSES = 64;

// The addresses of a host in the order of the address preference.
struct address_list {
	int count;
	dns_address addresses[MAX_ADDRESSES];
};

// Address preferences (the option "ipv6.address_preference").
enum {
	ADDR_PREF_DEFAULT = 0,   // the resolver's order
	ADDR_PREF_IPV4 = 1,      // IPv4 first
	ADDR_PREF_IPV6 = 2,      // IPv6 first
	ADDR_PREF_IPV4_ONLY = 3,
	ADDR_PREF_IPV6_ONLY = 4,
};

// The variable of the option "ipv6.address_preference" (0 to 4, 0 at start).
extern int address_preference;

// Answer of a lookup: called with the caller's data and 1 when nothing was found.
typedef void (*dns_callback)(void *data, int failed);

// A lookup in progress (lives only during the lookup).
struct dns_query;

// A cached answer; the cache is one list, most recently used first.
struct dns_cache_entry {
	list_head links;
	int64_t lookup_time; // now_ms() when the answer was stored
	address_list addresses;
	char *name;          // as it was asked (stored in the same block)
};

// How long a cached answer is used before the resolver is asked again.
constexpr int64_t DNS_CACHE_TIMEOUT_MS = 3600000;

// At start-up: registers the "dns" shrinker and finds out whether IPv6 sockets can be made.
void dns_setup();

// Two addresses are equal when family, all 16 bytes and the scope are equal.
bool dns_address_equal(const dns_address &a, const dns_address &b);

// Reads one decimal part 0 to 255 at *cursor that must be followed by `follows` (NUL for the
// last part); on success 0, the value in *octet and *cursor past the following character.
int parse_ipv4_octet(const char **cursor, unsigned char *octet, char follows);
// 0 for exactly four decimal parts 0 to 255 joined by "." (leading zeros allowed), else -1.
// output (4 bytes) may be none.
int parse_ipv4_address(const char *text, unsigned char *output);
// 0 when the text is an IPv6 address (with "%" a scope too), else -1. output (16 bytes) and
// scope may be none.
int parse_ipv6_address(const char *text, unsigned char *output, uint32_t *scope);

// Fills the list with the addresses of the name under the preference (count 0 when nothing was
// found). Numeric addresses are not asked of the resolver; ".onion" names give nothing.
void resolve_host_name(const char *name, int preference, address_list *list);
// Adds one address by the preference: dropped when the preference excludes its family, when the
// list is full or when it is already there.
void add_address_by_preference(address_list *list, int family, const unsigned char *bytes,
			       uint32_t scope_id, int preference);

// Resolves the name into *destination, from the cache when the answer is under an hour old.
// Always answers 0; the callback has been called when it returns and *slot (when given) is none.
int lookup_host(const char *name, address_list *destination, dns_query **slot,
		dns_callback callback, void *data);
// The same without taking a fresh cached answer (reloads).
int lookup_host_uncached(const char *name, address_list *destination, dns_query **slot,
			 dns_callback callback, void *data);
// Forgets the callback and destination of the query in the slot and empties the slot.
void cancel_host_lookup(dns_query **slot);

// After a connection attempt: in the cached list of the name, moves the address to the front
// (worked 1) or to the end (worked 0). Nothing when the name or the address is not cached.
void reorder_cached_address(const char *name, const dns_address *address, int worked);

// Finds a cached name (ASCII case ignored) and moves it to the front: 0 and *entry, or -1.
// Flushes the cache first when the address preference changed.
int dns_cache_lookup(const char *name, dns_cache_entry **entry);
// Flushes the whole cache when the preference differs from the one it was filled under.
void check_address_preference_change();
// The "dns" shrinker (SH_CHECK_QUOTA, SH_FREE_SOMETHING, SH_FREE_ALL of runtime/memory.h).
int dns_cache_shrink(int request);
// Request 2: the number of cached names. Other requests are an internal error.
unsigned long dns_info(int request);

// 1 when IPv6 sockets are available and a UDP socket can be connected to a global IPv6 address.
int ipv6_route_available();
// 1 when dns_setup found that IPv6 sockets can be created.
int ipv6_sockets_available();

// Appends the address as text: IPv4 dotted, IPv6 as inet_ntop writes it, then "%" and the scope
// id when it is not 0.
void add_address_text(char **string, int *length, const dns_address *address);
// Resolves the name under the preference and writes one line per address to out (the "-lookup"
// output); answers the number of addresses (0: nothing printed).
int print_host_addresses(const char *name, int preference, FILE *out);
// Fills a socket address of the address and port (host byte order); answers its length.
socklen_t dns_address_to_sockaddr(const dns_address *address, int port,
				  struct sockaddr_storage *socket_address);

// Test seams: empties the cache and sets the preference stamp and IPv6 flag back to start;
// and overrides whether IPv6 sockets count as available (-1: as dns_setup found).
void dns_reset_for_tests();
void dns_force_ipv6_available(int available);
