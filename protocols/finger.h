// The protocol handler of "finger" URLs: asks a finger server about the URL's user
// (finger://user@host) and stores the whole answer, as it arrives, in the connection's cache
// record (which gets no head).
#pragma once

struct connection_record;
struct socket_read_buffer;

// Starts the query: connects to the URL's host and port (79 by default).
void finger_protocol_handler(connection_record *c);
// The steps after connecting: the query "/W user\r\n", then the answer until the server closes.
void finger_write_query(connection_record *c);
void finger_query_written(connection_record *c);
void finger_read_reply(connection_record *c, socket_read_buffer *buffer);
