// Parked keep-alive sockets and the per-host flags of the run.
#include <cstring>

#include "net/connect.h"
#include "config/options.h"
#include "net/sched.h"
#include "net/sched_internal.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"

// Sockets of finished connections are kept on one list, found again by protocol handler, port and
// a key text made from the URL, so that a later request to the same place can skip connecting.
// Parking moves the socket and its TLS object from the connection to a list entry; reuse moves
// both back and frees the entry. Pruning closes entries that are too old, readable or over the
// limit, and sets its own timer again while entries remain. A separate list keeps flag bits per
// host name.
constexpr int MAX_PARKED_SOCKETS = 30;
constexpr int64_t PRUNE_INTERVAL_MS = 20000;

static list_head parked = {&parked, &parked};
static timer_entry *prune_timer;
static list_head host_flags = {&host_flags, &host_flags};

int parked_socket_count()
{
	return (int)list_size(parked);
}

// TLS_WANTED is a marker, not an object, so it must not reach free_tls_object.
static void free_live_tls(tls_connection *tls)
{
	if (tls && tls != TLS_WANTED)
		free_tls_object(tls);
}

void park_keepalive_socket(connection_record *c, int64_t timeout_ms, int protocol_word)
{
	if (c->socket == -1)
		internal_error("keepalive connection not connected");
	release_connection_resources(c);
	protocol_function handler = connection_handler_of(c->url);
	int port = url_port(c->url);
	char *key = url_keepalive_key(c->url);
	// Without a usable key, port or handler, or after a change of the network stamp, the socket is
	// closed instead of parked. The key is freed here because no entry takes it over.
	if (c->net_stamp != network_stamp || port < 0 || !handler || !key) {
		if (key)
			mem_free(key);
		free_live_tls(c->tls);
		c->tls = nullptr;
		close_connection_socket(&c->socket);
		drop_connection(c);
		defer_queue_run();
		return;
	}
	keepalive_socket *k = mem_calloc<keepalive_socket>();
	k->handler = handler;
	k->key = key;
	k->port = port;
	k->socket = c->socket;
	k->timeout_ms = timeout_ms;
	k->parked_at_ms = now_ms();
	k->protocol_word = protocol_word;
	k->tls = c->tls;
	add_to_list(parked, list_links(k));
	// The entry owns both now, so the connection must let go of them before it is dropped.
	c->socket = -1;
	c->tls = nullptr;
	drop_connection(c);
	defer_queue_run();
}

keepalive_socket *find_keepalive_socket(const char *url)
{
	protocol_function handler = connection_handler_of(url);
	int port = url_port(url);
	if (!handler || port < 0 || list_empty(parked))
		return nullptr;
	char *key = url_keepalive_key(url);
	if (!key)
		return nullptr;
	keepalive_socket *found = nullptr;
	foreach_record(keepalive_socket, k, parked) {
		if (k->handler == handler && k->port == port && !strcmp(k->key, key)) {
			found = k;
			break;
		}
	}
	mem_free(key);
	return found;
}

int reuse_keepalive_socket(connection_record *c, int *protocol_word)
{
	if (c->tries > 0 || c->unrestartable)
		return -1;
	keepalive_socket *k = find_keepalive_socket(c->url);
	if (!k)
		return -1;
	del_from_list(list_links(k));
	if (c->socket != -1)
		close_connection_socket(&c->socket);
	c->socket = k->socket;
	free_live_tls(c->tls);
	c->tls = k->tls;
	if (protocol_word)
		*protocol_word = k->protocol_word;
	mem_free(k->key);
	mem_free(k);
	// With a limit of one try, the count starts one lower, as the parked socket may turn out to be
	// dead.
	if (retries == 1)
		c->tries = -1;
	return 0;
}

void close_keepalive_socket(keepalive_socket *k)
{
	del_from_list(list_links(k));
	free_live_tls(k->tls);
	close_connection_socket(&k->socket);
	mem_free(k->key);
	mem_free(k);
}

void keepalive_prune_timer(void *)
{
	// This timer has fired; prune_keepalive_sockets must not remove it again.
	prune_timer = nullptr;
	prune_keepalive_sockets();
}

void prune_keepalive_sockets()
{
	if (prune_timer) {
		remove_timer(prune_timer);
		prune_timer = nullptr;
	}
	int64_t now = now_ms();
	foreach_record_safe(keepalive_socket, k, next, parked) {
		// Unsigned on purpose: if the clock was set back from 5000 to 1000, the age wraps to a
		// huge number and the entry is closed. An idle socket that is readable was closed by the
		// server or holds unasked-for data.
		uint64_t age = (uint64_t)now - (uint64_t)k->parked_at_ms;
		if (handle_readable(k->socket) || age > (uint64_t)k->timeout_ms)
			close_keepalive_socket(k);
	}
	for (int n = parked_socket_count(); n > MAX_PARKED_SOCKETS; n--)
		close_keepalive_socket(list_record<keepalive_socket>(parked.prev));
	if (!list_empty(parked))
		prune_timer = add_timer(PRUNE_INTERVAL_MS, keepalive_prune_timer, nullptr);
}

void close_all_keepalive_sockets()
{
	while (!list_empty(parked))
		close_keepalive_socket(list_record<keepalive_socket>(parked.next));
	// With the list empty, this only cancels the pending timer.
	prune_keepalive_sockets();
}

// ---- Host flags ----

static host_flags_entry *find_host_flags(const char *host)
{
	foreach_record(host_flags_entry, h, host_flags)
		if (!strcmp_nocase(h->host, host))
			return h;
	return nullptr;
}

void add_host_flags(const char *host, int flags)
{
	host_flags_entry *h = find_host_flags(host);
	if (!h) {
		h = mem_calloc<host_flags_entry>();
		h->host = heap_copy_string(host);
		add_to_list(host_flags, list_links(h));
	}
	h->flags |= flags;
}

static void free_host_flags_entry(host_flags_entry *h)
{
	del_from_list(list_links(h));
	mem_free(h->host);
	mem_free(h);
}

void clear_host_flags(const char *host, int flags)
{
	host_flags_entry *h = find_host_flags(host);
	if (!h)
		return;
	h->flags &= ~flags;
	// An entry lasts while a bit is set: clearing 4 from 5 leaves 1, and clearing 1 then frees it.
	if (!h->flags)
		free_host_flags_entry(h);
}

int get_host_flags(const char *host)
{
	host_flags_entry *h = find_host_flags(host);
	return h ? h->flags : 0;
}

void free_host_flags()
{
	while (!list_empty(host_flags))
		free_host_flags_entry(list_record<host_flags_entry>(host_flags.next));
}
