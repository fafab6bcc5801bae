// Socket connections: address by address, SOCKS 4a, buffered writes and reads.
#include "net/connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dos/vpipe.h"
#include "net/dns.h"
#include "net/https.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"

// Drives a connection from name lookup to an established stream, then moves bytes through a single
// buffer slot. Connecting keeps its state in c->attempt: the lookup yields addresses,
// connect_current_address tries one, and socket_connected judges the result, going through the
// SOCKS exchange or TLS when needed before connection_established hands over to the continuation.
// After that, queue_socket_write and start_socket_read install a typed buffer in c->buffer, and
// the event loop runs the matching handler until the protocol's continuation can go on. State
// changes and continuations can end the connection, so code that needs it afterwards compares its
// serial first. The last part opens listening sockets for FTP data on the control connection's
// local address.
int socket_read_limit = DEFAULT_SOCKET_READ_LIMIT;

// The largest write that queue_socket_write takes.
constexpr size_t MAX_WRITE_LENGTH = 2147483627;

// Takes the pointer by reference so that the caller's variable becomes null and a second call does
// nothing.
static void free_text(char *&text)
{
	if (text)
		mem_free(text);
	text = nullptr;
}

// Sets a state; false when the connection went away meanwhile (a requester let it go).
[[nodiscard]] static bool set_state_and_check(connection_record *c, int state)
{
	// The serial is read beforehand because c may not be readable after the state change.
	uint64_t serial = c->serial;
	set_connection_state(c, state);
	return connection_exists(c, serial);
}

// The state is set first, so that it is already in place when retry_after_error looks at the
// connection.
static void fail_and_retry(connection_record *c, int state)
{
	set_connection_state(c, state);
	retry_after_error(c);
}

static void fail_and_kill(connection_record *c, int state)
{
	set_connection_state(c, state);
	kill_connection(c);
}

// Does not touch the connection: the caller must already have taken the attempt out of c->attempt,
// or clear that field afterwards.
static void free_attempt(connect_attempt *a)
{
	free_text(a->host);
	free_text(a->appended_name);
	mem_free(a);
}

void free_connect_attempt(connection_record *c)
{
	if (!c->attempt)
		return;
	free_attempt(c->attempt);
	c->attempt = nullptr;
}

void free_connection_buffer(connection_record *c)
{
	if (!c->buffer)
		return;
	// Both buffer structs begin with an int kind, so the slot can be read as an int before its
	// real type is known. A new buffer type needs the same first field and a branch here.
	int kind = *static_cast<int *>(c->buffer);
	if (kind == SOCKET_WRITE_BUFFER) {
		socket_write_buffer *w = static_cast<socket_write_buffer *>(c->buffer);
		mem_free(w->data);
		mem_free(w);
	} else if (kind == SOCKET_READ_BUFFER) {
		socket_read_buffer *r = static_cast<socket_read_buffer *>(c->buffer);
		mem_free(r->data);
		mem_free(r);
	} else {
		internal_error("connection buffer of unknown kind %d", kind);
	}
	c->buffer = nullptr;
}

// The attempt starts zeroed, so the address index, the confirmed flag and the SOCKS byte count are
// 0 and both strings are null. Only socks_port needs another start value, because -1 is what means
// that no SOCKS request is pending.
static connect_attempt *new_attempt(connection_record *c, int *socket_slot,
				    connection_continuation continuation)
{
	if (c->attempt)
		internal_error("already making a connection");
	connect_attempt *a = mem_calloc<connect_attempt>();
	a->continuation = continuation;
	a->socket_slot = socket_slot;
	a->socks_port = -1;
	c->attempt = a;
	return a;
}

// The proxy part of a SOCKS setting ("user@host:port"): host and port, or -1 for a bad port.
static int parse_socks_proxy(const char *setting, char **host, int *port)
{
	// With "user@proxy:9050" the host becomes "proxy" and the port 9050; with plain "proxy" the
	// port stays 1080. The user part is skipped here and read again when the request is built.
	const char *at = strchr(setting, '@');
	const char *proxy = at ? at + 1 : setting;
	const char *colon = strchr(proxy, ':');
	*port = 1080;
	if (colon) {
		int value;
		// The port is checked before the host is copied, so the failure return leaves *host unset
		// and the caller has nothing to free.
		if (parse_bounded_decimal(colon + 1, &value, 65536) || value < 1)
			return -1;
		*port = value;
		*host = heap_copy_bytes(proxy, (size_t)(colon - proxy));
	} else {
		*host = heap_copy_string(proxy);
	}
	return 0;
}

void connect_to_host(connection_record *c, int port, int *socket_slot,
		     connection_continuation continuation)
{
	if (c->attempt)
		internal_error("already making a connection");
	char *host = nullptr;
	int connect_port = port;
	int socks_port = -1;
	const char *appended = "";
	if (c->socks_proxy[0]) {
		if (parse_socks_proxy(c->socks_proxy, &host, &connect_port)) {
			fail_and_kill(c, S_BAD_URL);
			return;
		}
		// With a proxy the two ports swap roles: the socket goes to the proxy's port, while the
		// port the caller asked for is kept for the SOCKS request. For port 443 through
		// "proxy:9050", a->port is 9050 and a->socks_port is 443.
		socks_port = port;
		appended = append_text_to_dns_lookups;
	} else {
		host = url_host(c->url);
		if (!host || !*host) {
			free_text(host);
			fail_and_kill(c, S_INTERNAL);
			return;
		}
	}
	connect_attempt *a = new_attempt(c, socket_slot, continuation);
	a->host = host;
	a->appended_name = heap_copy_string(appended);
	a->port = connect_port;
	a->socks_port = socks_port;

	// The lookup may finish before it returns, and host_lookup_finished can then go as far as
	// ending the connection. The serial tells whether c still exists, and a set c->dns tells that
	// the lookup is still running, so S_DNS does not overwrite a later state.
	uint64_t serial = c->serial;
	if (c->cache_mode > NC_CONDITIONAL)
		lookup_host_uncached(a->host, &a->addresses, &c->dns, host_lookup_finished, c);
	else
		lookup_host(a->host, &a->addresses, &c->dns, host_lookup_finished, c);
	if (connection_exists(c, serial) && c->dns)
		set_connection_state(c, S_DNS);
}

void continue_on_open_socket(connection_record *c, int *socket_slot,
			     connection_continuation continuation)
{
	new_attempt(c, socket_slot, continuation);
	socket_connected(c);
}

void host_lookup_finished(void *connection, int failed)
{
	connection_record *c = static_cast<connection_record *>(connection);
	// A lookup that succeeds with an empty list counts as a failure too, since
	// connect_current_address reads the entry at address_index without checking the count.
	if (failed || !c->attempt->addresses.count) {
		fail_and_kill(c, S_NO_DNS);
		return;
	}
	connect_current_address(c);
}

int open_bound_socket(int family, const char *local_address)
{
	sockaddr_storage local;
	socklen_t local_length = 0;
	// Zeroing the whole structure also leaves the port 0, so the system picks the local port when
	// the socket is bound.
	memset(&local, 0, sizeof local);
	if (local_address && *local_address) {
		if (family == AF_INET) {
			sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&local);
			sin->sin_family = AF_INET;
			if (parse_ipv4_address(local_address,
					       reinterpret_cast<unsigned char *>(&sin->sin_addr))) {
				errno = EINVAL;
				return -1;
			}
			// The length doubles as the mark that there is an address to bind; it stays 0 when no
			// local address was given.
			local_length = sizeof(sockaddr_in);
		} else if (family == AF_INET6) {
			sockaddr_in6 *sin6 = reinterpret_cast<sockaddr_in6 *>(&local);
			sin6->sin6_family = AF_INET6;
			uint32_t scope = 0;
			if (parse_ipv6_address(local_address, sin6->sin6_addr.s6_addr, &scope)) {
				errno = EINVAL;
				return -1;
			}
			sin6->sin6_scope_id = scope;
			local_length = sizeof(sockaddr_in6);
		} else {
			errno = EINVAL;
			return -1;
		}
	}
	int s = open_socket(family, SOCK_STREAM, IPPROTO_TCP);
	if (s < 0)
		return -1;
	if (local_length) {
		int r;
		while ((r = bind(s, reinterpret_cast<sockaddr *>(&local), local_length)) == -1 &&
		       errno == EINTR) {
		}
		if (r == -1) {
			// Closing may change errno, and the caller turns errno into the connection's state, so
			// the error of bind is kept across the close.
			int saved = errno;
			vpipe_close(s);
			errno = saved;
			return -1;
		}
	}
	return s;
}

void close_connection_socket(int *socket_slot)
{
	if (*socket_slot == -1)
		return;
	// The handlers go before the handle is closed; otherwise the event loop would keep watching a
	// number that the next opened socket may get.
	set_handlers(*socket_slot, nullptr, nullptr, nullptr);
	while (vpipe_close(*socket_slot) == -1 && errno == EINTR) {
	}
	*socket_slot = -1;
}

void connect_current_address(connection_record *c)
{
	connect_attempt *a = c->attempt;
	const dns_address *address = &a->addresses.addresses[a->address_index];
	const char *local;
	if (address->family == AF_INET) {
		local = bind_address;
	} else if (address->family == AF_INET6) {
		local = bind_address_ipv6;
	} else {
		fail_and_kill(c, S_INTERNAL);
		return;
	}
	int s = open_bound_socket(address->family, local);
	if (s < 0) {
		connect_attempt_failed(c, errno_to_state(errno), 0);
		return;
	}
	// Must come before connect, which would otherwise block the whole event loop until the host
	// answers.
	make_handle_nonblocking(s);
	*a->socket_slot = s;
	sockaddr_storage target;
	socklen_t length = dns_address_to_sockaddr(address, a->port, &target);
	int r;
	while ((r = connect(s, reinterpret_cast<sockaddr *>(&target), length)) == -1 &&
	       errno == EINTR) {
	}
	// An immediate success takes the same path as a later one: socket_connected is called directly
	// instead of by the event loop.
	if (!r) {
		socket_connected(c);
		return;
	}
	// EALREADY belongs here because of the loop above: a connect interrupted by a signal goes on
	// in the background, and calling it again then reports EALREADY. Writability later signals the
	// outcome, good or bad.
	if (errno == EINPROGRESS || errno == EALREADY) {
		set_handlers(s, nullptr, socket_connected, c);
		set_connection_state(c, a->address_index ? S_CONN_ANOTHER : S_CONN);
		return;
	}
	connect_attempt_failed(c, errno_to_state(errno), 0);
}

// Runs when the connect has ended, again once a SOCKS proxy has granted the request, and directly
// for a socket that was already open. Writability alone does not mean success, so the socket's
// pending error decides.
void socket_connected(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	connect_attempt *a = c->attempt;
	int s = *a->socket_slot;
	set_handlers(s, nullptr, nullptr, nullptr);
	int error = 0;
	socklen_t length = sizeof error;
	int r;
	// Cleared so that a getsockopt that fails without setting errno can be told from one that
	// gives a reason; the first case is reported as S_STATE.
	errno = 0;
	while ((r = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length)) == -1 && errno == EINTR) {
	}
	if (r == -1) {
		if (!errno) {
			connect_attempt_failed(c, S_STATE, 0);
			return;
		}
		error = errno;
	}
	// The TCP/IP kit numbers its own errors from 10000.
	if (error > 9999)
		error -= 10000;
	// The connect is still unfinished although the handler ran, which is treated as a timeout of
	// this address.
	if (error == EALREADY) {
		connect_attempt_failed(c, errno_to_state(ETIMEDOUT), 0);
		return;
	}
	// EISCONN only says that the socket is already connected, so it counts as success.
	if (error && error != EISCONN) {
		connect_attempt_failed(c, errno_to_state(error), 0);
		return;
	}
	arm_connection_timeout(c);
	// From here on the proxy's address is known to work, so a later failure must not move on to
	// its other addresses. Confirming it first sets the flag that connect_attempt_failed checks.
	if (a->socks_port != -1) {
		confirm_working_address(c);
		a->socks_bytes = 0;
		send_socks4a_request(c);
		return;
	}
	if (c->tls == TLS_WANTED) {
		tls_start_connection(c);
		return;
	}
	connection_established(c);
}

// With three addresses, failures at index 0 and 1 each close the socket and try the next; the
// failure at index 2 raises the index to 3, which equals the count, and the connection goes to
// retry with the error kept from index 0.
void connect_attempt_failed(connection_record *c, int state, int same_address)
{
	connect_attempt *a = c->attempt;
	if (!a->address_index)
		a->first_error = state;
	// A TLS object belongs to the socket it was started on. Putting TLS_WANTED back makes
	// socket_connected start a new handshake on the next socket.
	if (c->tls && c->tls != TLS_WANTED) {
		free_tls_object(c->tls);
		c->tls = TLS_WANTED;
	}
	if (same_address) {
		close_connection_socket(a->socket_slot);
		connect_current_address(c);
		return;
	}
	a->address_index++;
	if (a->address_index < a->addresses.count && !a->addresses_confirmed) {
		close_connection_socket(a->socket_slot);
		connect_current_address(c);
		return;
	}
	fail_and_retry(c, a->first_error);
}

// The SOCKS 4a request for the connection as it stands now.
static char *build_socks4a_request(connection_record *c, int *length)
{
	connect_attempt *a = c->attempt;
	char *request = str_new(length);
	str_add_char(&request, length, 4);
	str_add_char(&request, length, 1);
	// The port goes out high byte first: 443 is 0x01bb, sent as 1 and 187.
	str_add_char(&request, length, (char)(a->socks_port >> 8));
	str_add_char(&request, length, (char)(a->socks_port & 0xff));
	str_add_bytes(&request, length, "\0\0\0\1", 4);
	const char *at = strchr(c->socks_proxy, '@');
	if (at)
		str_add_bytes(&request, length, c->socks_proxy, (size_t)(at - c->socks_proxy));
	// This zero ends the user id and is needed even when the setting has no user part; without it
	// the proxy would read the host name as the user.
	str_add_char(&request, length, 0);
	char *host = url_host(c->url);
	if (host) {
		str_add(&request, length, host);
		mem_free(host);
	}
	str_add(&request, length, a->appended_name);
	str_add_char(&request, length, 0);
	return request;
}

// Also serves as the write handler, so it is entered again after a partial write. The request is
// built anew each time, and socks_bytes says how much of it has already gone out.
void send_socks4a_request(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	connect_attempt *a = c->attempt;
	int s = *a->socket_slot;
	if (!set_state_and_check(c, S_SOCKS_NEG))
		return;
	arm_connection_timeout(c);
	int length;
	char *request = build_socks4a_request(c, &length);
	// The request can come out shorter than what was sent if its inputs changed between two calls.
	// The subtraction below would then be negative and turn into a huge size.
	if (length < a->socks_bytes) {
		mem_free(request);
		fail_and_retry(c, S_MODIFIED);
		return;
	}
	ssize_t r;
	while ((r = vpipe_write(s, request + a->socks_bytes, (size_t)(length - a->socks_bytes))) ==
		       -1 &&
	       errno == EINTR) {
	}
	// Saved because freeing the request may change errno before it is examined.
	int error = errno;
	mem_free(request);
	if (r == -1 && (error == EAGAIN || error == EWOULDBLOCK)) {
		set_handlers(s, nullptr, send_socks4a_request, c);
		return;
	}
	if (r <= 0) {
		fail_and_retry(c, r ? errno_to_state(error) : S_CANT_WRITE);
		return;
	}
	a->socks_bytes += (int)r;
	if (a->socks_bytes < length) {
		set_handlers(s, nullptr, send_socks4a_request, c);
		return;
	}
	// The same counter now counts reply bytes, so it has to start again from 0 before the read
	// handler is set.
	a->socks_bytes = 0;
	set_handlers(s, read_socks4a_reply, nullptr, c);
}

void read_socks4a_reply(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	connect_attempt *a = c->attempt;
	int s = *a->socket_slot;
	arm_connection_timeout(c);
	ssize_t r;
	// Asks only for the rest of the 8 reply bytes. What the target sends after them stays in the
	// socket for TLS or the protocol to read.
	while ((r = vpipe_read(s, a->socks_reply + a->socks_bytes,
			       sizeof a->socks_reply - (size_t)a->socks_bytes)) == -1 &&
	       errno == EINTR) {
	}
	if (r == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
		return;
	if (r <= 0) {
		fail_and_retry(c, r ? errno_to_state(errno) : S_CANT_READ);
		return;
	}
	a->socks_bytes += (int)r;
	// A short reply leaves the handler in place: after 3 bytes the next call reads up to 5 more at
	// offset 3.
	if (a->socks_bytes < (int)sizeof a->socks_reply)
		return;
	set_handlers(s, nullptr, nullptr, nullptr);
	if (a->socks_reply[0]) {
		fail_and_kill(c, S_BAD_SOCKS_VERSION);
		return;
	}
	switch (a->socks_reply[1]) {
	case 90:
		// Marks the SOCKS step as done, so the second pass through socket_connected goes on to TLS
		// or the continuation instead of sending the request again.
		a->socks_port = -1;
		socket_connected(c);
		return;
	case 91:
		fail_and_retry(c, S_SOCKS_REJECTED);
		return;
	case 92:
		fail_and_kill(c, S_SOCKS_NO_IDENTD);
		return;
	case 93:
		fail_and_kill(c, S_SOCKS_BAD_USERID);
		return;
	default:
		fail_and_retry(c, S_SOCKS_UNKNOWN_ERROR);
		return;
	}
}

void confirm_working_address(connection_record *c)
{
	connect_attempt *a = c->attempt;
	if (a->addresses_confirmed)
		return;
	a->addresses_confirmed = 1;
	// At index 0 the first address worked and the order is already right. The upper check keeps
	// the index inside the list, since connect_attempt_failed can raise it to the count.
	if (!a->address_index || a->address_index >= a->addresses.count)
		return;
	// If index 2 worked, addresses 0 and 1 are passed with 0 and address 2 with 1. The calls
	// change the name's cached list, not the attempt's own copy, so the indexes here stay valid.
	for (int i = 0; i < a->address_index; i++)
		reorder_cached_address(a->host, &a->addresses.addresses[i], 0);
	reorder_cached_address(a->host, &a->addresses.addresses[a->address_index], 1);
}

void connection_established(connection_record *c)
{
	// A nonzero answer from the TLS check stops here, with the attempt still in place and the
	// continuation not run.
	if (c->tls && c->tls != TLS_WANTED && tls_check_connection(c))
		return;
	confirm_working_address(c);
	connect_attempt *a = c->attempt;
	// The attempt is taken out of the connection before the continuation runs, because that may
	// start another attempt, which new_attempt refuses while one is present. The local pointer
	// keeps it reachable for freeing even if the connection is gone by then.
	c->attempt = nullptr;
	a->continuation(c);
	free_attempt(a);
}

// ---- buffered writes and reads ----

// Puts a buffer into the connection's slot, freeing the one that was there.
static void install_buffer(connection_record *c, void *buffer)
{
	// A protocol that reads on passes the buffer it already has in the slot; freeing it then would
	// destroy the data still to be used.
	if (c->buffer != buffer)
		free_connection_buffer(c);
	c->buffer = buffer;
}

void queue_socket_write(connection_record *c, int handle, const void *data, size_t length,
			connection_continuation continuation)
{
	if (length > MAX_WRITE_LENGTH)
		report_too_large_block(__FILE__, __LINE__);
	socket_write_buffer *w = mem_calloc<socket_write_buffer>();
	w->kind = SOCKET_WRITE_BUFFER;
	w->socket = handle;
	w->length = (int)length;
	w->continuation = continuation;
	// The copy is made before install_buffer frees the old buffer, so data may point into the
	// buffer now in the slot. With length 0 nothing is copied, and the continuation still runs at
	// the next writability.
	w->data = static_cast<unsigned char *>(checked_malloc(length, 0));
	if (length)
		memcpy(w->data, data, length);
	install_buffer(c, w);
	set_handlers(handle, nullptr, socket_write_handler, c);
}

void socket_write_handler(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	socket_write_buffer *w = static_cast<socket_write_buffer *>(c->buffer);
	if (!w || w->kind != SOCKET_WRITE_BUFFER)
		internal_error("write socket has no buffer");
	arm_connection_timeout(c);
	// TLS_WANTED only marks that TLS is to be started and is no object to write through; until it
	// is replaced, bytes go straight to the socket.
	bool tls = c->tls && c->tls != TLS_WANTED;
	while (w->position < w->length) {
		ssize_t r;
		if (tls) {
			int state;
			r = tls_write(c->tls, w->data + w->position, (size_t)(w->length - w->position),
				      &state);
			// The write handler stays set and position is unchanged, so the next call offers the
			// same remaining bytes again.
			if (r == TLS_IO_WAIT)
				return;
			if (r == TLS_IO_FATAL) {
				fail_and_kill(c, S_SSL_ERROR);
				return;
			}
			if (r <= 0) {
				fail_and_retry(c, r == TLS_IO_ERROR ? state : S_CANT_WRITE);
				return;
			}
			w->position += (int)r;
			continue;
		}
		while ((r = vpipe_write(w->socket, w->data + w->position,
					(size_t)(w->length - w->position))) == -1 &&
		       errno == EINTR) {
		}
		if (r == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return; // the handler stays: the rest goes at the next writability
		if (r <= 0) {
			fail_and_retry(c, r ? errno_to_state(errno) : S_CANT_WRITE);
			return;
		}
		w->position += (int)r;
	}
	// The continuation is copied out and the slot emptied before the buffer is freed. The
	// continuation can then queue another write or start a read without install_buffer freeing
	// this one a second time.
	connection_continuation continuation = w->continuation;
	c->buffer = nullptr;
	set_handlers(w->socket, nullptr, nullptr, nullptr);
	mem_free(w->data);
	mem_free(w);
	continuation(c);
}

socket_read_buffer *new_socket_read_buffer()
{
	socket_read_buffer *b = mem_calloc<socket_read_buffer>();
	b->kind = SOCKET_READ_BUFFER;
	b->socket = -1;
	// Until the first read makes room, data is this placeholder with capacity 0, and it is what
	// mem_realloc or mem_free receives.
	b->data = static_cast<unsigned char *>(EMPTY_BLOCK);
	return b;
}

// Called again by the protocol's continuation each time it wants more, since the read handler
// removes itself before it reads. Unconsumed bytes stay at the front and new ones are appended.
void start_socket_read(connection_record *c, int handle, socket_read_buffer *buffer,
		       read_continuation continuation)
{
	buffer->socket = handle;
	buffer->continuation = continuation;
	install_buffer(c, buffer);
	set_handlers(handle, socket_read_handler, nullptr, c);
}

void kill_buffer_data(socket_read_buffer *buffer, int n)
{
	if (n < 0 || n > buffer->length)
		internal_error("called kill_buffer_data with bad value");
	memmove(buffer->data, buffer->data + n, (size_t)(buffer->length - n));
	buffer->length -= n;
}

// Room for one more read; false when the buffer is at its limit.
static bool make_room_for_read(socket_read_buffer *b)
{
	// A full chunk must fit even if less arrives. At the default limit of 16777216, reading stops
	// being possible once more than 16712976 bytes are held unconsumed.
	int64_t needed = (int64_t)b->length + SOCKET_READ_CHUNK;
	if (needed > socket_read_limit)
		return false;
	if (needed <= b->capacity)
		return true;
	// Doubling keeps the number of reallocations low: the first read gets 64240 bytes, and with
	// 100 bytes left over the next needs 64340 and gets 128480. Cutting back to the limit cannot
	// go below what is needed, as that was checked above.
	int64_t capacity = b->capacity ? 2 * (int64_t)b->capacity : SOCKET_READ_CHUNK;
	if (capacity < needed)
		capacity = needed;
	if (capacity > socket_read_limit)
		capacity = socket_read_limit;
	b->data = static_cast<unsigned char *>(mem_realloc(b->data, (size_t)capacity, 0));
	b->capacity = (int)capacity;
	return true;
}

// The peer closed while the protocol still expected data. On the last attempt for an http URL the
// host is marked to get no compression in later requests; earlier attempts just retry.
static void end_of_stream_too_early(connection_record *c)
{
	if (is_final_attempt(c)) {
		char *scheme = url_scheme(c->url);
		if (scheme && !strcmp_nocase(scheme, "http")) {
			char *host = url_host(c->url);
			if (host) {
				add_host_flags(host, HOST_FLAG_NO_COMPRESSION);
				mem_free(host);
			}
		}
		free_text(scheme);
	}
	fail_and_retry(c, S_CANT_READ);
}

void socket_read_handler(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	socket_read_buffer *b = static_cast<socket_read_buffer *>(c->buffer);
	if (!b || b->kind != SOCKET_READ_BUFFER)
		internal_error("read socket has no buffer");
	// The handler is one-shot: nothing more is read until the continuation calls start_socket_read
	// again, so a protocol that is finished need not remove it.
	set_handlers(b->socket, nullptr, nullptr, nullptr);
	bool tls = c->tls && c->tls != TLS_WANTED;
	// The library's end of the stream or error behind data of this call: the socket shows it
	// no more, so the handler runs once more right away when the protocol reads on.
	bool tls_outcome_pending = false;
	int64_t read_now = 0;
	for (;;) {
		if (!make_room_for_read(b)) {
			// With data from this call in hand, a full buffer is not yet an error: the
			// continuation gets the chance to consume some. Only a call that starts without room
			// fails.
			if (read_now)
				break;
			// The peer sent more than the protocol could take.
			fail_and_kill(c, S_LARGE_FILE);
			return;
		}
		ssize_t r;
		if (tls) {
			// Read until the library wants more from the socket, so that no decrypted
			// data stays inside it; past the per-call amount only what it already holds.
			int state;
			r = tls_read(c->tls, b->data + b->length, SOCKET_READ_CHUNK, &state);
			if (r > 0) {
				b->length += (int)r;
				read_now += r;
				// With full chunks the total after 64 reads is 4111360, still within the per-call
				// amount, so a 65th follows and brings it to 4175600. Beyond that, only data
				// already decrypted keeps the loop going.
				if (read_now <= SOCKET_READ_PER_CALL || tls_has_pending(c->tls))
					continue;
				break;
			}
			if (read_now) {
				tls_outcome_pending = r != TLS_IO_WAIT;
				break;
			}
			if (r == TLS_IO_WAIT) {
				set_handlers(b->socket, socket_read_handler, nullptr, c);
				return;
			}
			if (r == TLS_IO_FATAL) {
				fail_and_kill(c, S_SSL_ERROR);
				return;
			}
			if (r == TLS_IO_ERROR) {
				fail_and_retry(c, state);
				return;
			}
			if (b->eof == READ_EOF_NOT_YET) {
				end_of_stream_too_early(c);
				return;
			}
			b->eof = READ_EOF_SEEN;
			break;
		}
		while ((r = vpipe_read(b->socket, b->data + b->length, SOCKET_READ_CHUNK)) == -1 &&
		       errno == EINTR) {
		}
		if (r > 0) {
			b->length += (int)r;
			read_now += r;
			// A short read suggests that the socket is drained, so another is made only after a
			// full chunk and only when the handle reports more to read.
			if (r == SOCKET_READ_CHUNK && read_now <= SOCKET_READ_PER_CALL &&
			    handle_readable(b->socket))
				continue;
			break;
		}
		// An end or error found after data is left for the next call, so that the protocol gets
		// the data first; the socket will report it again.
		if (read_now)
			break;
		if (r == 0) {
			// A close is accepted only if the protocol has set eof beforehand; then the
			// continuation runs with no new bytes and READ_EOF_SEEN.
			if (b->eof == READ_EOF_NOT_YET) {
				end_of_stream_too_early(c);
				return;
			}
			b->eof = READ_EOF_SEEN;
			break;
		}
		if (errno == EAGAIN || errno == EWOULDBLOCK) {
			// Nothing after all: wait for the next readability.
			set_handlers(b->socket, socket_read_handler, nullptr, c);
			return;
		}
		fail_and_retry(c, errno_to_state(errno));
		return;
	}
	// The continuation may free both the connection and the buffer, so the serial and the socket
	// are copied out before it runs.
	uint64_t serial = c->serial;
	int s = b->socket;
	b->continuation(c, b);
	// The handler is run again only if the protocol asked to read on: same connection, a read
	// buffer in the slot on the same socket, and this handler set for c. Otherwise the outcome is
	// of no interest to whoever uses the socket now.
	if (tls_outcome_pending && connection_exists(c, serial) && c->buffer &&
	    *static_cast<int *>(c->buffer) == SOCKET_READ_BUFFER &&
	    static_cast<socket_read_buffer *>(c->buffer)->socket == s &&
	    get_read_handler(s) == socket_read_handler && get_handler(s, H_DATA) == c)
		socket_read_handler(c);
}

// ---- listening sockets for FTP data ----

int socket_is_ipv6(int handle)
{
	sockaddr_storage local;
	socklen_t length = sizeof local;
	if (getsockname(handle, reinterpret_cast<sockaddr *>(&local), &length))
		return 0;
	return local.ss_family == AF_INET6;
}

// A listening socket on the control socket's local address of the family with a free port;
// its local address in *local, or -1 with errno.
static int listen_on_control_address(int control_socket, int family, int *socket_slot,
				     sockaddr_storage *local)
{
	socklen_t length = sizeof *local;
	if (getsockname(control_socket, reinterpret_cast<sockaddr *>(local), &length))
		return -1;
	// The address commands differ by family, so a control connection of the other family is
	// refused with EINVAL.
	if (local->ss_family != family) {
		errno = EINVAL;
		return -1;
	}
	// The control socket's own port is in use; 0 lets the system choose a free one while the
	// address stays the one the server already talks to.
	if (family == AF_INET)
		reinterpret_cast<sockaddr_in *>(local)->sin_port = 0;
	else
		reinterpret_cast<sockaddr_in6 *>(local)->sin6_port = 0;
	int s = open_socket(family, SOCK_STREAM, IPPROTO_TCP);
	if (s < 0)
		return -1;
	*socket_slot = s;
	// The slot is filled before the steps that can still fail, so data_socket_failed can close the
	// socket through it.
	make_handle_nonblocking(s);
	socklen_t bind_length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
	int r;
	while ((r = bind(s, reinterpret_cast<sockaddr *>(local), bind_length)) == -1 &&
	       errno == EINTR) {
	}
	if (r)
		return -1;
	// The port was 0 when bound, so the address is read back to learn which one the system chose.
	length = sizeof *local;
	if (getsockname(s, reinterpret_cast<sockaddr *>(local), &length))
		return -1;
	if (listen(s, 1))
		return -1;
	return 0;
}

static int data_socket_failed(connection_record *c, int *socket_slot)
{
	// The errno of the failed step is turned into a state first, because closing the socket may
	// change it.
	int state = errno_to_state(errno);
	close_connection_socket(socket_slot);
	fail_and_retry(c, state);
	return -1;
}

int listen_data_socket_ipv4(connection_record *c, int control_socket, int *socket_slot,
			    unsigned char address_and_port[6])
{
	sockaddr_storage local;
	if (listen_on_control_address(control_socket, AF_INET, socket_slot, &local))
		return data_socket_failed(c, socket_slot);
	const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&local);
	memcpy(address_and_port, &sin->sin_addr, 4);
	// Both parts are already in network order, so they are copied as bytes: port 5001 (0x1389)
	// gives 19 and 137.
	memcpy(address_and_port + 4, &sin->sin_port, 2);
	return 0;
}

int get_pasv_socket_ipv6(connection_record *c, int control_socket, int *socket_slot, char *text)
{
	sockaddr_storage local;
	if (listen_on_control_address(control_socket, AF_INET6, socket_slot, &local))
		return data_socket_failed(c, socket_slot);
	const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(&local);
	const unsigned char *b = sin6->sin6_addr.s6_addr;
	// The address is written in full, without shortening zeros, so the longest text is 3 + 39 + 1
	// + 5 + 1 = 49 characters and fits in the 64 bytes with its ending zero.
	return snprintf(text, 64,
			"|2|%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x|%d|",
			b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
			b[13], b[14], b[15], ntohs(sin6->sin6_port));
}
