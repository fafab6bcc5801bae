// Steps of the scheduler shared by its units (sched.cpp, progress.cpp, keepalive.cpp); nothing
// outside the scheduler calls these.
#pragma once

#include <cstdint>

#include "net/sched.h"

// Starts a connection now, without looking at the limits (a refusal drops it).
void start_connection(connection_record *c);
// Stops a running connection: TLS, main socket, then release_connection_resources.
void halt_connection(connection_record *c);
// Everything of a running connection except its main socket and TLS object (parking keeps
// them): handlers, second socket, lookup, buffers, protocol data, receive timer, counters.
void release_connection_resources(connection_record *c);
// Takes a halted connection out of the queue, notifies its statuses of the final state and
// frees it.
void drop_connection(connection_record *c);
// Calls the end functions of the attached statuses, each once, in order; an end function may
// detach or free any status. Stops when the connection vanished meanwhile.
void notify_connection_status(connection_record *c);

// The progress counting starts on entering "Transferring" and stops on leaving it.
// start_transfer_progress answers 0 when the connection vanished during its first tick.
[[nodiscard]] int start_transfer_progress(connection_record *c);
void stop_transfer_progress(connection_record *c);
void stop_receive_timer(connection_record *c);

// The protocol handler of a URL (the protocol table, or the tests' lookup).
protocol_function connection_handler_of(const char *url);

// The number of parked sockets.
int parked_socket_count();

// Whether the response head has a header line of that name (ASCII case ignored).
int head_has_line(const char *head, const char *name);
// A priority-5 connection that has grown too large to be kept for the cache alone.
int too_large_for_background(connection_record *c);
