// The connection scheduler: the queue, priorities, limits, joining and cache answers.
#include "net/sched.h"

#include <cstring>
#include <ctime>

#include "config/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/sched_internal.h"
#include "net/states.h"
#include "net/url.h"
#include "protocols/block.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "runtime/string.h"


// Loads are queued as connection records sorted by priority, started within a total and a per-host
// limit, and reported to the load_status records attached to them. start_url_load answers from the
// cache, joins a queued connection or queues a new one; the deferred queue run then starts it, and
// its protocol handler reports through set_connection_state until drop_connection frees it. The
// queue, the host counters and the active count are shared by these steps and must change
// together. End functions can re-enter this code and free a connection, so whoever calls one must
// check with connection_exists before touching the connection again.
uint64_t network_stamp;

// The address of this byte is a marker that differs from null and from every real TLS object. It
// must not be dereferenced or handed to free_tls_object.
static char tls_wanted_byte;
tls_connection *const TLS_WANTED = reinterpret_cast<tls_connection *>(&tls_wanted_byte);
void (*free_tls_object)(tls_connection *tls);

// Running connections per host (the host text of the connection's URL: for a proxied
// connection the proxy's host).
struct host_counter {
	list_head list;
	char *host;
	// Starts not yet matched by a release. The record is freed at zero, so a listed counter stands
	// for at least one running connection.
	int count;
};

// Kept sorted by connection_priority, best first. suspend_lower_priority and the background sweep
// walk from the tail and stop at the first connection that is too good, so an unsorted queue would
// hide candidates from them.
static list_head queue = {&queue, &queue};
static list_head host_counters = {&host_counters, &host_counters};
// The sum of all host counts: start_connection raises both and release_connection_resources lowers
// both.
static int active_connections;
static uint64_t connection_serial;
// Each notification pass takes a new number; a status already called in the pass carries it.
static uint64_t notification_pass;

static int has_prefix(const char *text, const char *prefix)
{
	return !differs_nocase(text, prefix, strlen(prefix));
}

// Matches the name without regard to case, only at the start of a line and directly before a
// colon: "Accept-Ranges" is found in "accept-ranges: bytes" but not in "X-Accept-Ranges: bytes".
int head_has_line(const char *head, const char *name)
{
	if (!head)
		return 0;
	size_t n = strlen(name);
	for (const char *line = head; *line;) {
		if (!differs_nocase(line, name, n) && line[n] == ':')
			return 1;
		const char *end = strchr(line, '\n');
		if (!end)
			break;
		line = end + 1;
	}
	return 0;
}

static protocol_function (*protocol_lookup)(const char *url);

void set_protocol_lookup_for_tests(protocol_function (*lookup)(const char *url))
{
	protocol_lookup = lookup;
}

protocol_function connection_handler_of(const char *url)
{
	return protocol_lookup ? protocol_lookup(url) : url_protocol_handler(url);
}

list_head *connection_queue_for_tests()
{
	return &queue;
}

// The best priority is the lowest index with a requester: with requesters at 1 and 3 the answer is
// 1. A queued connection must therefore keep at least one requester count, even when no status is
// attached.
int connection_priority(connection_record *c)
{
	for (int i = 0; i < N_PRI; i++)
		if (c->requesters[i])
			return i;
	internal_error("connection has no owner");
}

// The pointer may be stale, so it is only compared, and the serial is read from the queued record.
// The serial also tells apart a new connection that was allocated at the same address.
int connection_exists(connection_record *c, uint64_t serial)
{
	foreach_record(connection_record, q, queue)
		if (q == c && q->serial == serial)
			return 1;
	return 0;
}

// With a memory cache size of 4000000, a background transfer is too large from 1000001 on. An
// unknown expected length is -1 and does not count; the data received so far then decides.
int too_large_for_background(connection_record *c)
{
	if (connection_priority(c) != PRI_CANCEL)
		return 0;
	int64_t quarter = memory_cache_size / 4;
	return c->expected_length > quarter || c->data_offset > quarter;
}

// A connection holds its record without raising the refcount, so a zero refcount alone does not
// mean that the record is unused.
int cache_record_in_use(cache_record *record)
{
	foreach_record(connection_record, c, queue)
		if (c->cached == record)
			return 1;
	return 0;
}

static void run_connection_queue(void *);

// A queue run may halt, start and free connections, which a caller still working on one could not
// survive; hence the run is deferred and not made on the spot.
void defer_queue_run()
{
	defer_call(run_connection_queue, nullptr);
}

// ---- Host counters ----

static host_counter *find_host_counter(const char *host)
{
	foreach_record(host_counter, h, host_counters)
		if (!strcmp(h->host, host))
			return h;
	return nullptr;
}

// ---- Queue order ----

// Before the first queued connection of a worse priority.
static void queue_connection(connection_record *c)
{
	// Passing over equal priorities keeps arrival order: a new 1 in a queue of 1, 1, 3 goes just
	// before the 3. The requester counts must be set before this call.
	int pri = connection_priority(c);
	foreach_record(connection_record, q, queue) {
		if (connection_priority(q) > pri) {
			list_insert_after(list_links(q)->prev, list_links(c));
			return;
		}
	}
	add_to_list_end(queue, list_links(c));
}

// Needed after a requester changes priority in place. Only strictly worse neighbours are swapped,
// so connections of equal priority keep their order.
static void sort_queue()
{
	int changed;
	do {
		changed = 0;
		for (list_head *l = queue.next; l != &queue && l->next != &queue; l = l->next) {
			list_head *n = l->next;
			if (connection_priority(list_record<connection_record>(l)) >
			    connection_priority(list_record<connection_record>(n))) {
				del_from_list(n);
				list_insert_after(l->prev, n);
				changed = 1;
				l = n; // l now follows n; go on after it
			}
		}
	} while (changed);
}

// ---- Notification ----

static void attach_status(connection_record *c, load_status *status)
{
	status->connection = c;
	status->cached = c->cached;
	status->progress = &c->progress;
	// Carries the number of the newest pass, so that pass does not call a status that joins while
	// it is under way.
	status->notified_pass = notification_pass;
	add_to_list(c->statuses, list_links(status));
}

void notify_connection_status(connection_record *c)
{
	// The search restarts at the list head after every call, because an end function may remove
	// statuses, including the next one. The pass number marks those already called.
	uint64_t pass = ++notification_pass;
	uint64_t serial = c->serial;
	for (;;) {
		load_status *next = nullptr;
		foreach_record(load_status, s, c->statuses) {
			if (s->notified_pass != pass) {
				next = s;
				break;
			}
		}
		if (!next)
			return;
		next->notified_pass = pass;
		// The cache record may have been created after the status was attached, so the pointer is
		// refreshed before each call.
		next->cached = c->cached;
		if (next->end)
			next->end(next, next->end_data);
		// The end function may have freed the connection; the serial was saved beforehand so that
		// nothing is read from it here.
		if (!connection_exists(c, serial))
			return;
	}
}

// A negative state is only copied to the statuses; their end functions run later, in
// drop_connection. Any other state notifies at once, and the connection may be gone on return.
void set_connection_state(connection_record *c, int state)
{
	// Leaving an error state, as a retry does, keeps that error for the statuses to show beside
	// the new state.
	if (c->state < 0 && state >= 0)
		c->prev_error = c->state;
	c->state = state;
	if (state == S_TRANS) {
		if (!c->progress.timer && !start_transfer_progress(c))
			return;
	} else {
		stop_transfer_progress(c);
	}
	// All statuses get the new state before the first end function runs, so none of them is seen
	// with the old one.
	foreach_record(load_status, s, c->statuses) {
		s->state = state;
		s->prev_error = c->prev_error;
	}
	if (state >= 0)
		notify_connection_status(c);
}

// ---- Starting, halting, dropping ----

void start_connection(connection_record *c)
{
	if (c->running)
		internal_error("connection already running");
	// Copied into the connection, so a later change of the setting does not affect this attempt.
	copy_bounded(c->socks_proxy, socks_proxy, sizeof c->socks_proxy);
	if (only_proxies && !has_prefix(c->url, "proxy://") && !has_prefix(c->url, "data:") &&
	    (!c->socks_proxy[0] || url_escapes_proxy(c->url))) {
		set_connection_state(c, S_NO_PROXY);
		drop_connection(c);
		defer_queue_run();
		return;
	}
	protocol_function handler = connection_handler_of(c->url);
	if (!handler) {
		set_connection_state(c, has_prefix(c->url, "proxy://") ? S_BAD_PROXY : S_BAD_URL);
		drop_connection(c);
		defer_queue_run();
		return;
	}
	// The host text passes to a new counter, or is freed when a counter for it exists.
	char *host = url_host(c->url);
	host_counter *h = find_host_counter(host);
	if (!h) {
		h = mem_calloc<host_counter>();
		h->host = host;
		add_to_list(host_counters, list_links(h));
	} else {
		mem_free(host);
	}
	// Counted and marked running before the handler is called: if the handler ends the connection
	// at once, the release finds the counts and the flag it has to undo. The connection must not
	// be touched after the call.
	h->count++;
	active_connections++;
	c->running = 1;
	handler(c);
}

// Undoes start_connection but leaves the main socket open with its handlers cleared, so closing it
// is up to the caller. halt_connection closes it beforehand.
void release_connection_resources(connection_record *c)
{
	if (c->socket != -1)
		set_handlers(c->socket, nullptr, nullptr, nullptr);
	close_connection_socket(&c->socket2);
	if (!c->running)
		internal_error("connection already suspended");
	c->running = 0;
	if (c->dns)
		cancel_host_lookup(&c->dns);
	free_connection_buffer(c);
	free_connect_attempt(c);
	free_protocol_data(c);
	stop_receive_timer(c);
	if (--active_connections < 0)
		internal_error("active connections underflow");
	// Every start counted the host, whatever state the handler reached since.
	char *host = url_host(c->url);
	// The lookup balances the start only while the URL still names the host it had then.
	host_counter *h = find_host_counter(host);
	mem_free(host);
	if (!h)
		internal_error("suspending connection that is not on the list (state %d)", c->state);
	if (--h->count <= 0) {
		del_from_list(list_links(h));
		mem_free(h->host);
		mem_free(h);
	}
}

// The connection stays queued and can be started again. Its state is left alone, so the caller
// sets S_WAIT, starts it anew or drops it. The TLS object is freed while its socket is still open.
void halt_connection(connection_record *c)
{
	if (c->tls == TLS_WANTED) {
		c->tls = nullptr;
	} else if (c->tls) {
		free_tls_object(c->tls);
		c->tls = nullptr;
	}
	close_connection_socket(&c->socket);
	release_connection_resources(c);
}

// Expects a connection that is not running and already has its final state, which is copied to the
// statuses. The record is freed here.
void drop_connection(connection_record *c)
{
	if (c->running)
		internal_error("dropping a running connection");
	stop_transfer_progress(c);
	cache_record *record = c->cached;
	// This temporary reference keeps the cache record alive while end functions release theirs.
	if (record)
		record->refcount++;
	// Leaving the queue first makes connection_exists answer 0, by which change_connection
	// recognizes, from inside an end function, that the connection is being dropped.
	del_from_list(list_links(c));
	// The statuses leave one by one, each before its end function runs: an end function may
	// start a new load in its status or release other requesters of this connection.
	while (!list_empty(c->statuses)) {
		load_status *s = list_record<load_status>(c->statuses.next);
		del_from_list(list_links(s));
		s->connection = nullptr;
		s->progress = nullptr;
		s->cached = record;
		s->state = c->state;
		s->prev_error = c->prev_error;
		if (s->end)
			s->end(s, s->end_data);
	}
	if (record) {
		record->refcount--;
		// The record of a detached connection is private, so it is destroyed once nobody refers to
		// it. A shared record stays in the cache and is only trimmed.
		if (c->detached) {
			if (!record->refcount && !cache_record_in_use(record))
				cache_destroy_entry(record);
		} else {
			cache_trim_fragments(record);
		}
	}
	if (c->socket != -1)
		close_connection_socket(&c->socket);
	if (c->tls && c->tls != TLS_WANTED)
		free_tls_object(c->tls);
	mem_free(c->url);
	if (c->referrer)
		mem_free(c->referrer);
	mem_free(c);
}

void kill_connection(connection_record *c)
{
	if (c->running)
		halt_connection(c);
	drop_connection(c);
	defer_queue_run();
}

void free_protocol_data(connection_record *c)
{
	if (!c->protocol_data)
		return;
	if (c->protocol_data_free)
		c->protocol_data_free(c->protocol_data);
	else
		mem_free(c->protocol_data);
	c->protocol_data = nullptr;
	c->protocol_data_free = nullptr;
}

// Meant for negative states: set_connection_state then notifies nobody, and each status is called
// once, from drop_connection. The connection is freed on return.
void end_connection(connection_record *c, int state)
{
	set_connection_state(c, state);
	kill_connection(c);
}

int connection_cache_record(connection_record *c, cache_record **record)
{
	if (!c->cached) {
		cache_record *r;
		if (cache_get_or_create(c->url, &r))
			return S_OUT_OF_MEM;
		// The connection gives back its reference and holds the record through cache_record_in_use
		// instead.
		r->refcount--;
		c->cached = r;
	}
	*record = c->cached;
	return 0;
}

// When the answer is false the connection has been ended and freed, so the caller must return
// without touching it.
bool store_connection_data(connection_record *c, const void *bytes, int n)
{
	cache_record *record;
	if (connection_cache_record(c, &record)) {
		end_connection(c, S_OUT_OF_MEM);
		return false;
	}
	// Cache offsets are 32-bit: at offset 2147483000 another 1000 bytes would pass 2147483647, so
	// the load ends before the cast could wrap.
	if (c->data_offset + n > INT32_MAX) {
		end_connection(c, S_LARGE_FILE);
		return false;
	}
	int r = cache_add_data(record, (int32_t)c->data_offset, bytes, n);
	if (r < 0) {
		end_connection(c, r);
		return false;
	}
	// The retry limit thus counts only the attempts made since the cache last answered 1.
	if (r == 1)
		c->tries = 0;
	c->data_offset += n;
	return true;
}

// ---- The queue run ----

// Walks from the tail while the queued connections have a worse priority than c's: halts the
// first running one that may give its place (0), or answers -1.
static int suspend_lower_priority(connection_record *c, const char *host)
{
	int pri = connection_priority(c);
	for (list_head *l = queue.prev; l != &queue; l = l->prev) {
		connection_record *q = list_record<connection_record>(l);
		int q_pri = connection_priority(q);
		// The queue is sorted, so everything further ahead is at least as good. An equal priority
		// is not suspended either; otherwise two equal loads could keep displacing each other.
		if (q_pri <= pri)
			return -1;
		if (!q->running)
			continue;
		// Starting a POST again would send its data twice, so it is spared unless it has only
		// background priority.
		if (q->unrestartable == UNRESTARTABLE_POST && q_pri != PRI_CANCEL)
			continue;
		if (host) {
			char *q_host = url_host(q->url);
			int other = strcmp(q_host, host);
			mem_free(q_host);
			if (other)
				continue;
		}
		// The halted connection waits in the queue for a later run. Setting its state can call end
		// functions that free it, hence the return right after.
		halt_connection(q);
		set_connection_state(q, S_WAIT);
		return 0;
	}
	return -1;
}

// 1 started, -1 another connection was suspended, 0 nothing could be done.
static int try_start_connection(connection_record *c)
{
	char *host = url_host(c->url);
	host_counter *h = find_host_counter(host);
	int result;
	// At the host limit only a connection to the same host can make room; at the total limit any
	// host will do. A suspension starts nothing yet: the caller walks the queue again and then
	// finds the free place.
	if (h && h->count >= max_connections_to_host)
		result = suspend_lower_priority(c, host) ? 0 : -1;
	else if (active_connections >= max_connections)
		result = suspend_lower_priority(c, nullptr) ? 0 : -1;
	else
		result = 1;
	mem_free(host);
	if (result == 1)
		start_connection(c);
	return result;
}

static void run_connection_queue(void *)
{
	prune_keepalive_sockets();
again:
	for (list_head *group = queue.next; group != &queue;) {
		int pri = connection_priority(list_record<connection_record>(group));
		list_head *group_end = group;
		// A group is a run of equal priority: 1, 1, 3 gives two groups. Parked sockets are thus
		// preferred within a priority, but do not let a worse one go first.
		while (group_end != &queue &&
		       connection_priority(list_record<connection_record>(group_end)) == pri)
			group_end = group_end->next;
		// First those that can reuse a parked socket, then all.
		for (int pass = 0; pass < 2; pass++) {
			for (list_head *l = group; l != group_end; l = l->next) {
				connection_record *c = list_record<connection_record>(l);
				if (c->running)
					continue;
				if (!pass && !find_keepalive_socket(c->url))
					continue;
				if (try_start_connection(c))
					goto again;
			}
		}
		group = group_end;
	}
	// Transfers that nobody waits for: waiting ones and large running ones go.
background:
	for (list_head *l = queue.prev; l != &queue; l = l->prev) {
		connection_record *c = list_record<connection_record>(l);
		if (connection_priority(c) != PRI_CANCEL)
			break;
		// Still not running here means that the walk above found no place for it, and nobody is
		// waiting for it.
		if (!c->running) {
			set_connection_state(c, S_INTERRUPTED);
			drop_connection(c);
			// Dropping runs end functions that may change the queue, so the sweep begins again at
			// the tail.
			goto background;
		}
		if (too_large_for_background(c)) {
			set_connection_state(c, S_INTERRUPTED);
			kill_connection(c);
			goto background;
		}
	}
}

// ---- Loads ----

static void end_status(load_status *status, int state)
{
	if (!status)
		return;
	status->state = state;
	if (status->end)
		status->end(status, status->end_data);
}

// The record's data contiguous from offset 0.
static int64_t contiguous_length(cache_record *record)
{
	// Relies on fragments being listed by ascending offset. Fragments 0 to 100, 100 to 150 and 200
	// to 210 give 150, since the gap ends the walk.
	int64_t end = 0;
	foreach_record(cache_fragment, f, record->fragments) {
		if (f->offset > end)
			break;
		if (f->offset + f->length > end)
			end = f->offset + f->length;
	}
	return end;
}

// The status's end function must be set beforehand: a refusal or a cache answer calls it before
// this returns. A null status loads without reporting.
void start_url_load(const char *url, const char *referrer, load_status *status, int priority,
		    int cache_mode, int no_compression, int allow_flags, int64_t start_offset)
{
	if (priority < 0 || priority >= N_PRI)
		internal_error("start_url_load: bad priority %d", priority);
	if (status) {
		status->connection = nullptr;
		status->cached = nullptr;
		status->state = S_OUT_OF_MEM;
		status->prev_error = 0;
		status->priority = priority;
		status->progress = nullptr;
	}
	// Refusals come before the cache lookup, so a cached copy does not get round them.
	if (blocklist_matches_url(url)) {
		end_status(status, S_BLOCKED_URL);
		return;
	}
	if (int refusal = url_disallowed(url, allow_flags)) {
		end_status(status, refusal);
		return;
	}

	int force_private = 0;
	int64_t resume_at = 0;
	if (cache_mode <= NC_IF_MOD) {
		cache_record *record;
		if (!cache_lookup(url, &record)) {
			if (record->incomplete) {
				// An incomplete record is continued from its first gap instead of being loaded
				// again from the start.
				resume_at = contiguous_length(record);
			} else if (!http_bugs_aggressive_cache && cache_mode == NC_IF_MOD &&
				   record->expires && (record->expires == 1 ||
						       record->expires < (int64_t)time(nullptr))) {
				// An expires value of 1 counts as already expired and 0 as no expiry. A stale
				// record is asked for again conditionally instead of being shown as it is.
				cache_mode = NC_CONDITIONAL;
			} else if (no_compression && head_has_line(record->head, "Content-Encoding")) {
				// The cached body is encoded but the caller wants it plain, so a separate private
				// copy is fetched.
				force_private = 1;
			} else {
				if (status) {
					status->cached = record;
					end_status(status, S_OK);
				}
				// The reference from the lookup is held until the end function has run, so the
				// record cannot vanish under it.
				record->refcount--;
				return;
			}
			record->refcount--;
		}
	}
	if (has_prefix(url, "proxy://")) {
		end_status(status, S_BAD_URL);
		return;
	}
	char *fetch_url = proxied_url(url);

	if (!force_private) {
		foreach_record(connection_record, c, queue) {
			// A detached connection has a private record that may have lost its beginning, so it
			// cannot be shared.
			if (c->detached || strcmp(c->url, fetch_url) || c->data_offset < start_offset)
				continue;
			// Before the transfer state the answer's encoding is not yet known, so a caller who
			// needs plain data cannot count on this connection and gets a private one.
			if (no_compression && !c->no_compression &&
			    ((c->state >= 0 && c->state < S_TRANS) || !c->cached ||
			     head_has_line(c->cached->head, "Content-Encoding"))) {
				force_private = 1;
				break;
			}
			mem_free(fetch_url);
			if (priority < connection_priority(c)) {
				// The connection leaves the queue before its count changes and is inserted again
				// at its better place: one at 3 joined at 1 moves ahead of the 3s. A worse or
				// equal joiner does not alter the order.
				del_from_list(list_links(c));
				c->requesters[priority]++;
				queue_connection(c);
				defer_queue_run();
			} else {
				c->requesters[priority]++;
			}
			if (status) {
				attach_status(c, status);
				// Setting the same state again passes it to the new status and calls the end
				// functions. The connection may be gone afterwards.
				set_connection_state(c, c->state);
			}
			return;
		}
	}

	// Data that starts at an offset, or in another encoding, must not mix with the shared record
	// of the same URL.
	int make_private = start_offset != 0 || force_private;
	connection_record *c = mem_calloc<connection_record>();
	c->serial = connection_serial++;
	c->url = fetch_url;
	c->referrer = referrer ? heap_copy_string(referrer) : nullptr;
	c->state = S_WAIT;
	// A private load starts at start_offset and a cacheable one where the stored data ends, for
	// instance at 150; a reload starts at 0.
	c->data_offset = make_private ? start_offset : cache_mode <= NC_IF_MOD ? resume_at : 0;
	c->requesters[priority] = 1;
	c->cache_mode = cache_mode;
	c->socket = -1;
	c->socket2 = -1;
	c->net_stamp = network_stamp;
	init_list(c->statuses);
	c->expected_length = -1;
	c->no_compression = no_compression || http_bugs_no_compression;
	if (make_private) {
		cache_record *record;
		if (cache_create_entry(c->url, &record)) {
			mem_free(c->url);
			if (c->referrer)
				mem_free(c->referrer);
			mem_free(c);
			end_status(status, S_OUT_OF_MEM);
			return;
		}
		cache_make_private(record);
		record->refcount--; // the connection keeps it through cache_record_in_use
		c->cached = record;
		// Marks the connection as already restarted, so detach_transfer frees consumed data
		// without moving the offset or restarting again, and later loads do not join it.
		c->detached = DETACH_RESTARTED;
	}
	if (status)
		attach_status(c, status);
	// Queued before the state is set, because the notification looks the connection up in the
	// queue after each end function.
	queue_connection(c);
	set_connection_state(c, S_WAIT);
	defer_queue_run();
}

void change_connection(load_status *old_status, load_status *new_status, int new_priority)
{
	if (!old_status)
		internal_error("change_connection: oldstat == NULL");
	connection_record *c = old_status->connection;
	// drop_connection unlinks a connection before calling its statuses, so a status not yet called
	// can still point to a connection outside the queue. Unlinking such a status here keeps the
	// drop from calling it later.
	if (old_status->state < 0 && (!c || !connection_exists(c, c->serial))) {
		// Finished (or its connection is being dropped right now).
		if (c) {
			del_from_list(list_links(old_status));
			old_status->connection = nullptr;
			old_status->progress = nullptr;
		}
		if (new_status) {
			cache_record *record = old_status->cached;
			// Holds the record while the new status's end function runs, which may release the old
			// owner's reference.
			if (record)
				record->refcount++;
			new_status->cached = record;
			new_status->state = old_status->state;
			new_status->prev_error = old_status->prev_error;
			new_status->priority = new_priority;
			new_status->connection = nullptr;
			new_status->progress = nullptr;
			if (new_status->end)
				new_status->end(new_status, new_status->end_data);
			if (record)
				record->refcount--;
		}
		return;
	}
	if (!c)
		internal_error("change_connection: status without connection");
	// The status must still carry the priority it was counted under, or another requester's count
	// is taken away.
	if (--c->requesters[old_status->priority] < 0)
		internal_error("priority counter underflow");
	// The count moves even without a new status, which lets an ordinary load go on at new_priority
	// to fill the cache.
	c->requesters[new_priority]++;
	del_from_list(list_links(old_status));
	old_status->connection = nullptr;
	old_status->progress = nullptr;
	old_status->state = S_INTERRUPTED;
	if (new_status) {
		new_status->priority = new_priority;
		new_status->state = c->state;
		new_status->prev_error = c->prev_error;
		attach_status(c, new_status);
	} else if (c->detached) {
		set_connection_state(c, S_INTERRUPTED);
		kill_connection(c);
	}
	// The connection may already be freed here, so only the queue is used.
	sort_queue();
	defer_queue_run();
}

// Kills the connections that exist now and match, one at a time (end functions may create
// new ones, which are left alone).
static void kill_connections_below(uint64_t serial_limit, int only_background)
{
	for (;;) {
		connection_record *victim = nullptr;
		foreach_record(connection_record, c, queue) {
			// Serials only grow: with a limit of 12, connections up to 11 go, while those created
			// by end functions get 12 or more. This also guarantees that the loop ends.
			if (c->serial < serial_limit &&
			    (!only_background || connection_priority(c) == PRI_CANCEL)) {
				victim = c;
				break;
			}
		}
		if (!victim)
			break;
		set_connection_state(victim, S_INTERRUPTED);
		kill_connection(victim);
	}
}

void kill_all_connections()
{
	kill_connections_below(connection_serial, 0);
	close_all_keepalive_sockets();
}

void kill_background_connections()
{
	kill_connections_below(connection_serial, 1);
	close_all_keepalive_sockets();
}

long connect_info(int request)
{
	long n = 0;
	switch (request) {
	case 2:
		return (long)list_size(queue);
	case 6:
		foreach_record(connection_record, c, queue)
			n += c->state == S_TRANS;
		return n;
	case 7:
		foreach_record(connection_record, c, queue)
			n += c->state > S_WAIT && c->state < S_TRANS;
		return n;
	case 8:
		prune_keepalive_sockets();
		return parked_socket_count();
	default:
		internal_error("connect_info: bad request");
	}
}

// ---- Proxies and allowed targets ----

const char *proxy_for_url(const char *url)
{
	// Returns the setting itself, not a copy, so the caller must not free it. An empty setting
	// means no proxy for that scheme.
	if (has_prefix(url, "http://") && http_proxy[0])
		return http_proxy;
	if (has_prefix(url, "ftp://") && ftp_proxy[0])
		return ftp_proxy;
	if (has_prefix(url, "https://") && https_proxy[0])
		return https_proxy;
	return nullptr;
}

// The result is a new string that the caller frees. The target URL follows the proxy's name whole,
// so strip_proxy_prefix can recover it.
char *proxied_url(const char *url)
{
	const char *proxy = proxy_for_url(url);
	if (!proxy)
		return heap_copy_string(url);
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, "proxy://");
	str_add(&text, &length, proxy);
	str_add_char(&text, &length, '/');
	str_add(&text, &length, url);
	return text;
}

// Returns a pointer into the given text, valid only as long as that text.
const char *strip_proxy_prefix(const char *url)
{
	if (has_prefix(url, "proxy://")) {
		const char *data = get_url_data(url);
		if (data)
			return data;
	}
	return url;
}

int url_allow_flags(const char *referring_url)
{
	if (!referring_url)
		return 0;
	if (has_prefix(referring_url, "smb://"))
		return ALLOW_SMB;
	if (has_prefix(referring_url, "file://"))
		return ALLOW_FILE;
	return 0;
}

int url_disallowed(const char *url, int allow_flags)
{
	if (has_prefix(url, "smb://") && !(allow_flags & ALLOW_SMB) && !smb_allow_hyperlink_to_smb)
		return S_SMB_NOT_ALLOWED;
	if (has_prefix(url, "file://") && !(allow_flags & ALLOW_FILE))
		return S_FILE_NOT_ALLOWED;
	return 0;
}

void reset_scheduler_for_tests()
{
	kill_all_connections();
	// Killing defers a queue run, so that run must finish before the counters are checked. They
	// are back at zero only if every start had its release.
	run_deferred_calls();
	if (!list_empty(host_counters) || active_connections)
		internal_error("scheduler counters left after the reset");
	network_stamp = 0;
}
