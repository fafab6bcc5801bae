// The connection scheduler: one queue of connections, ordered by the best priority of their
// requesters and started within a global and a per-host limit; answers from the cache, joining a
// running connection, suspension of worse priorities, retries, the receive time-out, transfer
// progress, detaching of downloads, parked keep-alive sockets and the per-host flags of the run.
//
// Requesters see a connection only through a `load_status`; every state change of the connection
// is copied to the statuses and their end functions are called. Protocol handlers receive the
// `connection_record` and report through `set_connection_state`, `retry_after_error` and
// `kill_connection`.
#pragma once

#include <cstdint>

#include "net/url.h"
#include "runtime/lists.h"

struct cache_record;
struct connect_attempt;
struct dns_query;
struct timer_entry;
// A live TLS connection of the TLS layer (opaque here).
struct tls_connection;

// Requester priorities: the best is the lowest number.
enum {
	PRI_MAIN = 0,	  // documents, downloads, filter mode
	PRI_FRAME = 1,	  // frames
	PRI_PREFETCH = 4, // documents named by LINK elements
	PRI_CANCEL = 5,	  // nobody waits: the transfer only fills the cache
	N_PRI = 6,
};

// Cache modes of a load.
enum {
	NC_CACHE = 0,	      // use a cached copy
	NC_IF_MOD = 1,	      // use it unless it has expired
	NC_CONDITIONAL = 2,   // fetch with a conditional request
	NC_RELOAD = 3,	      // reload (the DNS cache is bypassed too)
	NC_PR_NO_CACHE = 4,   // reload and forbid caches on the way
};

// Allow flags of a referring document (url_allow_flags).
enum {
	ALLOW_SMB = 1,
	ALLOW_FILE = 2,
};

// Values of connection_record.unrestartable.
enum {
	UNRESTARTABLE_NO_RANGE = 1, // the server cannot resume at an offset
	UNRESTARTABLE_POST = 2,	    // POST data was sent
};

// Values of connection_record.detached.
enum {
	DETACH_SHARED = 0,     // the cache record is shared
	DETACH_PRIVATE = 1,    // the record was made private for a single owner
	DETACH_RESTARTED = 2,  // private and started or restarted at an offset
};

// The TLS-wanted mark in a connection's (or a parked socket's) TLS field: TLS is to be started
// once the TCP connection and any SOCKS step are done. Never dereferenced.
extern tls_connection *const TLS_WANTED;
// Frees a live TLS object; set by the TLS layer when it makes its first object (until then no
// live object can exist).
extern void (*free_tls_object)(tls_connection *tls);

// Byte counts, elapsed time and the ten-second speed window of a transfer. position counts the
// bytes this transfer received, start_offset is the connection's data offset (where the object
// stands, past any resumed part). The current speed is bytes_in_window over the window; the
// average is transfer_average_speed.
struct transfer_progress {
	int valid;
	int64_t expected_size;	// -1 when unknown
	int64_t position;
	int64_t last_position;
	int64_t bytes_in_window;
	int64_t start_offset;
	int64_t elapsed_ms;
	int64_t last_sample_ms;
	int64_t window_ms;
	int64_t per_second[10]; // the last ten seconds, oldest first
	timer_entry *timer;	// the 1000 ms progress timer; none outside "Transferring"
};

struct load_status;
typedef void (*load_status_end_function)(load_status *status, void *data);

// One fetch of one URL in the scheduler's queue.
struct connection_record {
	list_head list;
	uint64_t serial;
	char *url;		 // the proxied form when a proxy applies
	char *referrer;		 // or none
	int running;		 // 1 while a protocol handler works on it
	int state;		 // the connection state
	int prev_error;		 // the last negative state, kept across a retry
	int64_t data_offset;	 // where this connection's data begins in the object
	int requesters[N_PRI];	 // requester counts per priority
	int cache_mode;
	int socket;		 // main socket, -1 for none
	int socket2;		 // second socket (FTP data), -1 for none
	dns_query *dns;		 // the pending lookup's slot
	int tries;		 // attempts before the current one; -1 after a reused parked socket
	uint64_t net_stamp;	 // copy of network_stamp at creation
	list_head statuses;	 // load_status records attached
	void *protocol_data;	 // owned by the protocol handler; freed when the connection stops
	void (*protocol_data_free)(void *data); // frees protocol_data; none: mem_free
	// The connection layer's buffer slot: a write buffer or a read buffer (net/connect.h). It
	// frees the buffer and the attempt through free_connection_buffer / free_connect_attempt.
	void *buffer;
	connect_attempt *attempt;
	cache_record *cached;	 // the record being filled, or none
	int64_t received;	 // position reached in the object (set by the protocols)
	int64_t expected_length; // -1 when unknown
	int unrestartable;	 // 0, UNRESTARTABLE_NO_RANGE or UNRESTARTABLE_POST
	int no_compression;	 // the request must not ask for content encodings
	transfer_progress progress;
	timer_entry *receive_timer;
	int detached;		 // DETACH_*
	// How far a requester has taken the data away (written it out, saved it): from then on an
	// attempt may only continue the same object exactly at its data offset, never start again.
	int64_t consumed;
	char socks_proxy[1024];	 // copied from the socks_proxy setting when started
	tls_connection *tls;	 // none, TLS_WANTED or a live TLS connection
	int tls_downgrade;	 // TLS downgrade count (0 to 3)
};

// A requester's view of a connection, embedded in its owner (an object request or a download).
struct load_status {
	list_head list;			   // on the connection's status list
	connection_record *connection;	   // none when not attached
	cache_record *cached;		   // none until known
	int state;
	int prev_error;
	int priority;
	load_status_end_function end;	   // called at every notification
	void *end_data;
	transfer_progress *progress;	   // the connection's progress, or none
	uint64_t notified_pass;		   // the scheduler's bookkeeping of a notification pass
};

// One parked keep-alive socket.
struct keepalive_socket {
	list_head list;				  // the parked list, newest first
	protocol_function handler;		  // the protocol handler that may reuse it
	char *key;				  // url_keepalive_key of the URL
	int port;				  // url_port of the URL
	int socket;
	int64_t timeout_ms;
	int64_t parked_at_ms;			  // wall-clock milliseconds
	int protocol_word;			  // kept for the protocol (FTP's control state)
	tls_connection *tls;			  // none, TLS_WANTED or the live TLS connection
};

// Host flag bits, kept per host for the run.
enum {
	HOST_FLAG_HTTP10 = 0x1,		      // send requests as HTTP/1.0
	HOST_FLAG_NO_ACCEPT_LANGUAGE = 0x2,
	HOST_FLAG_NO_ACCEPT_CHARSET = 0x4,
	HOST_FLAG_NO_RANGE = 0x8,
	HOST_FLAG_NO_COMPRESSION = 0x10,
	HOST_FLAG_NO_BZIP2 = 0x20,
	HOST_FLAG_INVALID_CERTIFICATE = 0x40, // accept an invalid certificate
	HOST_FLAG_DOWNGRADED_TLS = 0x80,      // accept a downgraded TLS protocol
	HOST_FLAG_INSECURE_CIPHER = 0x100,    // accept an insecure cipher
};

// One host's flags.
struct host_flags_entry {
	list_head list;
	int flags;
	char *host; // compared without regard to ASCII case
};

// Advanced whenever network settings change; connections started before are not parked.
extern uint64_t network_stamp;

// ---- The queue (sched.cpp) ----

// Begins a load; every outcome reaches the status through its end function (none: no status).
void start_url_load(const char *url, const char *referrer, load_status *status, int priority,
		    int cache_mode, int no_compression, int allow_flags, int64_t start_offset);
// Moves a requester's interest from old_status to new_status (or none, keeping the connection
// alive at new_priority).
void change_connection(load_status *old_status, load_status *new_status, int new_priority);
// Records a state and passes it to the statuses; non-negative states are notified at once,
// negative ones when the connection is dropped.
void set_connection_state(connection_record *c, int state);
// Halts (when running) and drops the connection; a queue run is deferred.
void kill_connection(connection_record *c);
// Frees the protocol's state of the connection (protocol_data_free, else mem_free), if any.
void free_protocol_data(connection_record *c);
// Sets the final state and drops the connection: how a protocol ends its work.
void end_connection(connection_record *c, int state);
// The cache record the connection fills, made (and kept by the cache) when it has none:
// 0, or S_OUT_OF_MEM.
[[nodiscard]] int connection_cache_record(connection_record *c, cache_record **record);
// Stores n bytes at the data offset in the connection's cache record and advances the offset;
// new data resets the tries counter. False when that ended the connection ("Out of memory",
// "Too large file", or the cache's refusal).
[[nodiscard]] bool store_connection_data(connection_record *c, const void *bytes, int n);
void kill_all_connections();
void kill_background_connections();
// Defers a run of the queue (a pending one is not queued twice): waiting connections start as
// far as the limits allow, as after a change of the limits.
void defer_queue_run();
// 2: connections in the queue; 6: in "Transferring"; 7: in states 1 to 9; 8: parked sockets.
[[nodiscard]] long connect_info(int request);
// The configured proxy for the URL's scheme, or none (points into the setting).
const char *proxy_for_url(const char *url);
// "proxy://" + proxy + "/" + url when a proxy applies, else a copy; the caller frees it.
[[nodiscard]] char *proxied_url(const char *url);
// The target URL of a "proxy://" URL (a pointer into it), else the URL itself.
const char *strip_proxy_prefix(const char *url);
int url_allow_flags(const char *referring_url);
// 0, or the refusal state for an smb: or file: URL without its allow flag.
int url_disallowed(const char *url, int allow_flags);
// Whether a connection is filling this record (the cache counts it as locked).
int cache_record_in_use(cache_record *record);
// The priority of a connection: the lowest one with requesters.
int connection_priority(connection_record *c);
// Whether a connection with this serial is still in the queue.
int connection_exists(connection_record *c, uint64_t serial);

// ---- Retries, receive time-out, progress and detaching (progress.cpp) ----

// Called after a failure state was set, when the attempt may be repeated.
void retry_after_error(connection_record *c);
int connection_may_retry(connection_record *c);
// The next attempt will be the last one (protocols switch on their last-attempt workarounds).
int is_final_attempt(connection_record *c);
// (Re)starts the receive time-out: two timers of half its length each.
void arm_connection_timeout(connection_record *c);
void transfer_progress_tick(void *connection);
// Bytes per second: the bytes this transfer received over its elapsed time taken in whole
// hundreds of milliseconds; 0 before the first hundred.
int64_t transfer_average_speed(const transfer_progress *p);
// A single owner that consumed the data up to position lets the connection drop it and, where
// the server allows, resume there. own_references: how many references the status's owner
// itself holds on the connection's cache record (anybody else holding it prevents detaching).
void detach_transfer(load_status *status, int64_t position, int own_references = 0);
int connection_can_resume(connection_record *c);

// ---- Keep-alive sockets and host flags (keepalive.cpp) ----

// Parks the connection's socket for timeout_ms (HTTP 300000 with word 0, FTP's control
// connection 600000); the connection is dropped in any case.
void park_keepalive_socket(connection_record *c, int64_t timeout_ms, int protocol_word);
// 0 when a parked socket was taken over (c->socket and c->tls are now its), -1 to connect.
[[nodiscard]] int reuse_keepalive_socket(connection_record *c, int *protocol_word);
keepalive_socket *find_keepalive_socket(const char *url);
void prune_keepalive_sockets();
void keepalive_prune_timer(void *data);
void close_keepalive_socket(keepalive_socket *k);
void close_all_keepalive_sockets();

void add_host_flags(const char *host, int flags);
void clear_host_flags(const char *host, int flags);
[[nodiscard]] int get_host_flags(const char *host);
void free_host_flags();

// Test seams: the queue's head, and a full reset of the scheduler's state (queue must be empty).
list_head *connection_queue_for_tests();
void reset_scheduler_for_tests();
// Test seam: where the scheduler finds a URL's protocol handler (none: the protocol table).
void set_protocol_lookup_for_tests(protocol_function (*lookup)(const char *url));
