// Name resolution and the DNS cache.
#include "net/dns.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"

// Turns host names into address lists and remembers the answers in one circular list, most
// recently used entry first. A lookup tries that list, then numeric parsing, then the system's
// resolver, and every address found passes through add_address_by_preference, which orders and
// filters it. The cached order depends on the address preference, so lookups compare the current
// preference with a stamp and empty the cache when they differ. Connection code feeds results back
// by reordering a cached entry, and the memory component can take entries away through the
// shrinker.
int address_preference = ADDR_PREF_DEFAULT;

// A lookup in progress.
struct dns_query {
	dns_callback callback; // none once cancelled
	void *data;
	dns_query **slot;      // where the caller keeps the query, or none
	address_list *destination;
	int preference;        // the address preference when the lookup began
	char *name;
};

static list_head dns_cache = {&dns_cache, &dns_cache};
// The preference the cache was filled under; -1 before the first use.
static int preference_stamp = -1;
static int ipv6_available;
static int forced_ipv6 = -1;

static void close_retrying(int handle)
{
	while (close(handle) == -1 && errno == EINTR) {
	}
}

int ipv6_sockets_available()
{
	// Zero is a real override meaning "not available"; only a negative value falls back to what
	// the probe in dns_setup found.
	return forced_ipv6 >= 0 ? forced_ipv6 : ipv6_available;
}

void dns_setup()
{
	register_cache_shrinker(dns_cache_shrink, 0, "dns");
	int handle = open_socket(AF_INET6, SOCK_STREAM, 0);
	ipv6_available = handle >= 0;
	if (handle >= 0)
		close_retrying(handle);
}

bool dns_address_equal(const dns_address &a, const dns_address &b)
{
	return a.family == b.family && !memcmp(a.bytes, b.bytes, sizeof a.bytes) &&
	       a.scope_id == b.scope_id;
}

// On failure neither *octet nor *cursor is changed, because both are written only after the
// following character has been checked.
int parse_ipv4_octet(const char **cursor, unsigned char *octet, char follows)
{
	const char *p = *cursor;
	int value = 0;
	if (*p < '0' || *p > '9')
		return -1;
	while (*p >= '0' && *p <= '9') {
		value = value * 10 + (*p++ - '0');
		// Checking after each digit keeps value at 2559 or less, so long digit runs cannot
		// overflow. "256" gives 2, 25, 256 and is refused, while "007" gives 7.
		if (value > 255)
			return -1;
	}
	if (*p != follows)
		return -1;
	*octet = (unsigned char)value;
	*cursor = follows ? p + 1 : p;
	return 0;
}

int parse_ipv4_address(const char *text, unsigned char *output)
{
	// Parts are collected here first so that the output stays untouched when a later part is bad.
	unsigned char bytes[4];
	const char *p = text;
	for (int i = 0; i < 4; i++)
		if (parse_ipv4_octet(&p, &bytes[i], i < 3 ? '.' : 0))
			return -1;
	if (output)
		memcpy(output, bytes, 4);
	return 0;
}

int parse_ipv6_address(const char *text, unsigned char *output, uint32_t *scope)
{
	unsigned char bytes[16];
	if (inet_pton(AF_INET6, text, bytes) == 1) {
		if (output)
			memcpy(output, bytes, 16);
		if (scope)
			*scope = 0;
		return 0;
	}
	// inet_pton does not take a scope, so only texts with "%" go on to getaddrinfo, which can turn
	// an interface name into its number.
	if (!strchr(text, '%'))
		return -1;
	struct addrinfo hints;
	memset(&hints, 0, sizeof hints);
	// Without this flag getaddrinfo could start a real name lookup for text that is not an
	// address.
	hints.ai_flags = AI_NUMERICHOST;
	hints.ai_family = AF_INET6;
	struct addrinfo *result = nullptr;
	if (getaddrinfo(text, nullptr, &hints, &result) || !result)
		return -1;
	int answer = -1;
	if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
		const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(result->ai_addr);
		if (output)
			memcpy(output, &a->sin6_addr, 16);
		if (scope)
			*scope = a->sin6_scope_id;
		answer = 0;
	}
	freeaddrinfo(result);
	return answer;
}

void add_address_by_preference(address_list *list, int family, const unsigned char *bytes,
			       uint32_t scope_id, int preference)
{
	if ((preference == ADDR_PREF_IPV6_ONLY && family == AF_INET) ||
	    (preference == ADDR_PREF_IPV4_ONLY && family == AF_INET6))
		return;
	if (list->count >= MAX_ADDRESSES)
		return;
	dns_address a;
	// Clears the 12 bytes an IPv4 address leaves unused; dns_address_equal compares all 16, so
	// leftovers there would hide duplicates.
	memset(&a, 0, sizeof a);
	a.family = family;
	memcpy(a.bytes, bytes, family == AF_INET ? 4 : 16);
	a.scope_id = scope_id;
	int position = list->count;
	// The loop runs to the end even once a position is found, because a duplicate may still
	// follow. Under ADDR_PREF_IPV4, adding IPv4 C to A (IPv4), B (IPv6) stops position at 1 and
	// gives A, C, B. Addresses of one family keep the order in which they arrived.
	for (int i = 0; i < list->count; i++) {
		const dns_address &b = list->addresses[i];
		if (dns_address_equal(a, b))
			return;
		if (position == list->count &&
		    ((preference == ADDR_PREF_IPV4 && family == AF_INET && b.family != AF_INET) ||
		     (preference == ADDR_PREF_IPV6 && family == AF_INET6 && b.family != AF_INET6)))
			position = i;
	}
	// The count check above leaves room for one more record, so moving the tail up by one stays
	// inside the array.
	memmove(&list->addresses[position + 1], &list->addresses[position],
		(size_t)(list->count - position) * sizeof(dns_address));
	list->addresses[position] = a;
	list->count++;
}

static bool is_onion_name(const char *name)
{
	// The length test comes first so that the pointer to the last six characters never starts
	// before the name.
	size_t n = strlen(name);
	return n >= 6 && !differs_nocase(name + n - 6, ".onion", 6);
}

// Adds the answers of the system's resolver.
static void ask_resolver(const char *name, int preference, address_list *list)
{
	struct addrinfo *result = nullptr;
	// With no hints the resolver may list one address several times, once per socket type;
	// add_address_by_preference drops the repeats.
	if (getaddrinfo(name, nullptr, nullptr, &result))
		return;
	for (const struct addrinfo *r = result; r; r = r->ai_next) {
		if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
			const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(r->ai_addr);
			add_address_by_preference(list, AF_INET,
						  reinterpret_cast<const unsigned char *>(&a->sin_addr),
						  0, preference);
		} else if (r->ai_family == AF_INET6 && r->ai_addrlen >= sizeof(sockaddr_in6)) {
			const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(r->ai_addr);
			add_address_by_preference(list, AF_INET6,
						  reinterpret_cast<const unsigned char *>(&a->sin6_addr),
						  a->sin6_scope_id, preference);
		}
	}
	freeaddrinfo(result);
}

void resolve_host_name(const char *name, int preference, address_list *list)
{
	list->count = 0;
	// This comes before any other step so that such a name is never sent to the system's resolver.
	if (is_onion_name(name))
		return;
	// Without IPv6 sockets this replaces whatever the caller asked for, so a numeric IPv6 address
	// then yields an empty list.
	if (!ipv6_sockets_available())
		preference = ADDR_PREF_IPV4_ONLY;
	unsigned char bytes[16];
	uint32_t scope = 0;
	// A numeric address ends the work here even if the preference drops it, leaving the count at 0
	// instead of asking the resolver.
	if (!parse_ipv4_address(name, bytes)) {
		add_address_by_preference(list, AF_INET, bytes, 0, preference);
		return;
	}
	size_t n = strlen(name);
	if (name[0] == '[' && n >= 2 && name[n - 1] == ']') {
		// For "[::1]", n is 5 and the 3 characters "::1" are copied. Bracketed text that does not
		// parse goes on to the resolver as it stands.
		char *inside = heap_copy_bytes(name + 1, n - 2);
		int parsed = parse_ipv6_address(inside, bytes, &scope);
		mem_free(inside);
		if (!parsed) {
			add_address_by_preference(list, AF_INET6, bytes, scope, preference);
			return;
		}
	} else if (!parse_ipv6_address(name, bytes, &scope)) {
		add_address_by_preference(list, AF_INET6, bytes, scope, preference);
		return;
	}
	ask_resolver(name, preference, list);
}

static void copy_address_list(address_list *destination, const address_list *source)
{
	destination->count = source->count;
	memcpy(destination->addresses, source->addresses,
	       (size_t)source->count * sizeof(dns_address));
}

static void free_entry(dns_cache_entry *entry)
{
	del_from_list(&entry->links);
	mem_free(entry);
}

static void flush_cache()
{
	foreach_record_safe(dns_cache_entry, e, next, dns_cache)
		free_entry(e);
}

void check_address_preference_change()
{
	if (address_preference != preference_stamp) {
		flush_cache();
		preference_stamp = address_preference;
	}
}

// Neither reorders the list nor checks the preference; dns_cache_lookup adds both.
static dns_cache_entry *find_entry(const char *name)
{
	foreach_record(dns_cache_entry, e, dns_cache)
		if (!strcmp_nocase(e->name, name))
			return e;
	return nullptr;
}

int dns_cache_lookup(const char *name, dns_cache_entry **entry)
{
	check_address_preference_change();
	dns_cache_entry *e = find_entry(name);
	if (!e)
		return -1;
	// Moving each hit to the front keeps the least recently used entry at dns_cache.prev, which is
	// where the shrinker takes from.
	del_from_list(&e->links);
	add_to_list(dns_cache, &e->links);
	*entry = e;
	return 0;
}

// A new entry for the name at the front of the cache; the name is kept in the same block.
static void add_entry(const char *name, const address_list *list)
{
	size_t n = strlen(name);
	dns_cache_entry *e = static_cast<dns_cache_entry *>(
		checked_malloc(sizeof(dns_cache_entry) + n + 1, 0));
	e->lookup_time = now_ms();
	copy_address_list(&e->addresses, list);
	// The name begins right after the record, which is why free_entry needs a single free and why
	// n + 1 bytes were added to the size.
	e->name = reinterpret_cast<char *>(e + 1);
	memcpy(e->name, name, n + 1);
	add_to_list(dns_cache, &e->links);
}

int lookup_host(const char *name, address_list *destination, dns_query **slot,
		dns_callback callback, void *data)
{
	dns_cache_entry *e;
	// An expired entry is left in the cache here, since lookup_host_uncached falls back on it if
	// the resolver finds nothing.
	if (!dns_cache_lookup(name, &e) && now_ms() - e->lookup_time <= DNS_CACHE_TIMEOUT_MS) {
		copy_address_list(destination, &e->addresses);
		if (slot)
			*slot = nullptr;
		callback(data, 0);
		return 0;
	}
	return lookup_host_uncached(name, destination, slot, callback, data);
}

int lookup_host_uncached(const char *name, address_list *destination, dns_query **slot,
			 dns_callback callback, void *data)
{
	size_t n = strlen(name);
	// May fail: the memory component first asks the caches to make room.
	dns_query *q = static_cast<dns_query *>(checked_malloc(sizeof(dns_query) + n + 1, 1));
	if (!q) {
		if (slot)
			*slot = nullptr;
		callback(data, 1);
		return 0;
	}
	q->callback = callback;
	q->data = data;
	q->slot = slot;
	q->destination = destination;
	q->preference = address_preference;
	q->name = reinterpret_cast<char *>(q + 1);
	memcpy(q->name, name, n + 1);
	if (slot)
		*slot = q;

	address_list *found = mem_alloc<address_list>();
	resolve_host_name(q->name, q->preference, found);
	// A cancelled query has lost its callback and destination but not its memory, so it is freed
	// here without answering.
	if (!q->callback) {
		mem_free(found);
		mem_free(q);
		return 0;
	}
	int failed = found->count == 0;
	dns_cache_entry *e;
	// Fixed before the fallback below clears failed, so an old answer that is reused is not stored
	// again with a new time. It stays expired and the next lookup_host asks the resolver again.
	bool store = !failed;
	if (!dns_cache_lookup(q->name, &e)) {
		if (failed) {
			copy_address_list(found, &e->addresses);
			failed = 0;
		} else {
			// The new answer replaces the old entry; keeping both would leave two entries for one
			// name.
			free_entry(e);
		}
	}
	// If the preference changed during the lookup, this list is ordered for the old one and must
	// not enter a cache now stamped with the new one. The caller still receives it.
	if (store && address_preference == q->preference)
		add_entry(q->name, found);
	copy_address_list(q->destination, found);
	mem_free(found);

	// The slot is emptied and the query freed before the callback runs, so the callback can start
	// another lookup with the same slot and a cancel there finds nothing to touch.
	if (q->slot)
		*q->slot = nullptr;
	dns_callback cb = q->callback;
	void *cb_data = q->data;
	mem_free(q);
	cb(cb_data, failed);
	return 0;
}

void cancel_host_lookup(dns_query **slot)
{
	if (!slot || !*slot)
		return;
	dns_query *q = *slot;
	// The query is only marked, not freed: lookup_host_uncached still holds it and frees it when
	// it sees the missing callback.
	q->callback = nullptr;
	q->destination = nullptr;
	q->slot = nullptr;
	*slot = nullptr;
}

void reorder_cached_address(const char *name, const dns_address *address, int worked)
{
	dns_cache_entry *e = find_entry(name);
	if (!e)
		return;
	address_list &list = e->addresses;
	int i = 0;
	while (i < list.count && !dns_address_equal(list.addresses[i], *address))
		i++;
	if (i == list.count)
		return;
	// Copied out first because the moves below overwrite its place. With A, B, C, success of C (i
	// = 2) gives C, A, B; failure of A (i = 0) gives B, C, A.
	dns_address a = list.addresses[i];
	if (worked) {
		memmove(&list.addresses[1], &list.addresses[0], (size_t)i * sizeof(dns_address));
		list.addresses[0] = a;
	} else {
		memmove(&list.addresses[i], &list.addresses[i + 1],
			(size_t)(list.count - i - 1) * sizeof(dns_address));
		list.addresses[list.count - 1] = a;
	}
}

int dns_cache_shrink(int request)
{
	int freed = 0;
	if (request == SH_FREE_ALL) {
		freed = !list_empty(dns_cache);
		flush_cache();
	} else if (request == SH_FREE_SOMETHING && !list_empty(dns_cache)) {
		// The list is circular, so the head's prev is the entry unused for longest. It goes even
		// if its answer is still fresh.
		free_entry(list_record<dns_cache_entry>(dns_cache.prev));
		freed = 1;
	} else {
		// Also reached by SH_FREE_SOMETHING on an empty cache, where the loop does nothing. An
		// answer exactly at the time limit is kept, matching the test in lookup_host.
		int64_t now = now_ms();
		foreach_record_safe(dns_cache_entry, e, next, dns_cache) {
			if (now - e->lookup_time > DNS_CACHE_TIMEOUT_MS) {
				free_entry(e);
				freed = 1;
			}
		}
	}
	// Both flags can be set together, for instance when the last entry was just freed.
	return (freed ? ST_SOMETHING_FREED : 0) | (list_empty(dns_cache) ? ST_CACHE_EMPTY : 0);
}

unsigned long dns_info(int request)
{
	if (request != 2)
		internal_error("dns_info: bad request");
	return (unsigned long)list_size(dns_cache);
}

int ipv6_route_available()
{
	if (!ipv6_sockets_available())
		return 0;
	int handle = open_socket(AF_INET6, SOCK_DGRAM, 0);
	if (handle < 0)
		return 0;
	// Connecting a datagram socket sends nothing: it only asks the routing table.
	sockaddr_in6 target;
	memset(&target, 0, sizeof target);
	target.sin6_family = AF_INET6;
	target.sin6_port = htons(1024);
	inet_pton(AF_INET6, "2001:500:2f::f", &target.sin6_addr);
	int r;
	do {
		r = connect(handle, reinterpret_cast<sockaddr *>(&target), sizeof target);
	} while (r == -1 && errno == EINTR);
	close_retrying(handle);
	return r == 0;
}

void add_address_text(char **string, int *length, const dns_address *address)
{
	const unsigned char *b = address->bytes;
	if (address->family == AF_INET) {
		str_add_format(string, length, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
	} else {
		// 46 bytes hold the longest IPv6 text with its final NUL.
		char text[46];
		if (inet_ntop(AF_INET6, b, text, sizeof text)) {
			str_add(string, length, text);
		} else {
			for (int i = 0; i < 8; i++)
				str_add_format(string, length, i ? ":%x" : "%x", b[2 * i] << 8 | b[2 * i + 1]);
		}
	}
	if (address->scope_id)
		str_add_format(string, length, "%%%u", address->scope_id);
}

int print_host_addresses(const char *name, int preference, FILE *out)
{
	address_list *list = mem_alloc<address_list>();
	resolve_host_name(name, preference, list);
	// Kept apart because the list is freed before the count is returned.
	int count = list->count;
	for (int i = 0; i < count; i++) {
		int length;
		char *line = str_new(&length);
		add_address_text(&line, &length, &list->addresses[i]);
		str_add_char(&line, &length, '\n');
		fputs(line, out);
		mem_free(line);
	}
	fflush(out);
	mem_free(list);
	return count;
}

socklen_t dns_address_to_sockaddr(const dns_address *address, int port,
				  struct sockaddr_storage *socket_address)
{
	// Clears the padding and the fields not set below, such as the IPv6 flow information.
	memset(socket_address, 0, sizeof *socket_address);
	if (address->family == AF_INET) {
		sockaddr_in *a = reinterpret_cast<sockaddr_in *>(socket_address);
		a->sin_family = AF_INET;
		a->sin_port = htons((uint16_t)port);
		memcpy(&a->sin_addr, address->bytes, 4);
		// The length is that of the family's own structure, not of the larger storage, as socket
		// calls such as connect expect.
		return sizeof *a;
	}
	sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(socket_address);
	a->sin6_family = AF_INET6;
	a->sin6_port = htons((uint16_t)port);
	memcpy(&a->sin6_addr, address->bytes, 16);
	a->sin6_scope_id = address->scope_id;
	return sizeof *a;
}

void dns_reset_for_tests()
{
	flush_cache();
	// No valid preference is -1, so the next lookup stamps the cache afresh. What dns_setup found
	// about IPv6 is kept.
	preference_stamp = -1;
	forced_ipv6 = -1;
}

void dns_force_ipv6_available(int available)
{
	forced_ipv6 = available;
}
