// Socket connections: connecting a connection to a host address by address, SOCKS 4a, buffered
// writes and reads with continuations, listening sockets for FTP data, and closing handles.
//
// Protocol handlers never touch sockets themselves. They ask connect_to_host for a socket and a
// continuation, then queue writes and start reads on it. All work runs in the read and write
// handlers of the event loop; every failure ends in a connection state and either a retry or the
// end of the connection (net/sched.h).
#pragma once

#include <cstddef>

#include "net/dns.h"

struct connection_record;

typedef void (*connection_continuation)(connection_record *c);

// One connection's attempt to connect (the connection holds at most one).
struct connect_attempt {
	connection_continuation continuation; // called once the connection is established
	address_list addresses;               // of the host, or of the SOCKS proxy
	int address_index;                    // the address being tried, from 0
	int addresses_confirmed;              // a TCP connection worked: no more moving on
	int first_error;                      // the state of the first address's failure
	int port;                             // the TCP port (the SOCKS proxy's with SOCKS)
	int *socket_slot;                     // the connection's socket field the handle goes to
	int socks_port;                       // the port asked of the SOCKS proxy; -1 none pending
	int socks_bytes;                      // SOCKS request bytes written, later reply bytes read
	unsigned char socks_reply[8];
	char *host;                           // the name resolved
	char *appended_name;                  // appended to the SOCKS target name ("" without SOCKS)
};

// Which buffer a connection's buffer slot holds.
enum { SOCKET_WRITE_BUFFER = 1, SOCKET_READ_BUFFER = 2 };

// Data being written to a socket.
struct socket_write_buffer {
	int kind; // SOCKET_WRITE_BUFFER
	int socket;
	int length;
	int position; // bytes written so far
	connection_continuation continuation;
	unsigned char *data; // a copy of what is to be sent
};

// Data read from a socket and not yet consumed by the protocol.
struct socket_read_buffer;
typedef void (*read_continuation)(connection_record *c, socket_read_buffer *buffer);

// End-of-file states of a read buffer.
enum {
	READ_EOF_NOT_YET = 0,    // the peer must not close yet
	READ_EOF_ACCEPTABLE = 1, // a close ends the data (set by the protocol)
	READ_EOF_SEEN = 2,       // the peer has closed
};

struct socket_read_buffer {
	int kind; // SOCKET_READ_BUFFER
	int socket;
	int length; // bytes held
	int eof;    // READ_EOF_*
	read_continuation continuation;
	unsigned char *data;
	int capacity;
};

// One read asks for this much; the buffer is enlarged before each read so that it fits.
constexpr int SOCKET_READ_CHUNK = 64240;
// One handler call reads at most about this much before the continuation runs.
constexpr int SOCKET_READ_PER_CALL = 4128768;
// The unconsumed input a read buffer may hold. A peer that sends more than the protocol consumes
// ends the connection with "Too large file". A variable so that tests can make it small.
constexpr int DEFAULT_SOCKET_READ_LIMIT = 16777216;
extern int socket_read_limit;

// Settings: the local addresses sockets are bound to (empty: none), and the text appended to
// host names asked of a SOCKS proxy.
extern char bind_address[16];
extern char bind_address_ipv6[46];
extern char append_text_to_dns_lookups[1024];

// Starts connecting the connection to its host (or its SOCKS proxy) at port; the handle goes to
// *socket_slot and continuation runs once the connection stands. Failures end in states.
void connect_to_host(connection_record *c, int port, int *socket_slot,
		     connection_continuation continuation);
// Continues on a socket that is already connected (a kept-alive socket, a proxy tunnel).
void continue_on_open_socket(connection_record *c, int *socket_slot,
			     connection_continuation continuation);

// The steps of connecting, in order.
void host_lookup_finished(void *connection, int failed);
void connect_current_address(connection_record *c);
void socket_connected(void *connection);
// A failure of the current address: the same address again, the next one, or the retry with the
// first address's error.
void connect_attempt_failed(connection_record *c, int state, int same_address);
void send_socks4a_request(void *connection);
void read_socks4a_reply(void *connection);
void connection_established(connection_record *c);
// Moves the addresses tried before the working one behind it in the name's cached list.
void confirm_working_address(connection_record *c);

// A TCP socket (AF_INET or AF_INET6) bound to the local address when one is given and not empty;
// -1 with errno on failure (an address that does not parse: EINVAL).
[[nodiscard]] int open_bound_socket(int family, const char *local_address);
// Removes the handle's handlers, closes it and sets it to -1; nothing for -1.
void close_connection_socket(int *socket_slot);

// Copies the data and writes it out; the continuation runs after the last byte.
void queue_socket_write(connection_record *c, int handle, const void *data, size_t length,
			connection_continuation continuation);
[[nodiscard]] socket_read_buffer *new_socket_read_buffer();
// Reads from the handle into the buffer (which goes into the connection's buffer slot); the
// continuation runs whenever data or the end of the stream arrived.
void start_socket_read(connection_record *c, int handle, socket_read_buffer *buffer,
		       read_continuation continuation);
// Removes n bytes from the front of the buffer.
void kill_buffer_data(socket_read_buffer *buffer, int n);
void socket_write_handler(void *connection);
void socket_read_handler(void *connection);

// Frees what the connection's buffer slot holds, and its connect attempt (for the scheduler).
void free_connection_buffer(connection_record *c);
void free_connect_attempt(connection_record *c);

// 1 when the socket's local address is IPv6.
int socket_is_ipv6(int handle);
// A listening socket on the control socket's local IPv4 address with a free port: 0 with the
// address and port (network order) in the 6 bytes; -1 after the connection got the error state
// and went to retry.
int listen_data_socket_ipv4(connection_record *c, int control_socket, int *socket_slot,
			    unsigned char address_and_port[6]);
// The same for IPv6, writing the EPRT argument "|2|address|port|" into text (at least 64
// bytes); answers its length or -1.
int get_pasv_socket_ipv6(connection_record *c, int control_socket, int *socket_slot, char *text);
