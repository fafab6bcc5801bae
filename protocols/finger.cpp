// finger URLs.
#include "protocols/finger.h"

#include <cstdint>

#include "net/cache.h"
#include "net/connect.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"

void finger_protocol_handler(connection_record *c)
{
	int port = url_port(c->url);
	if (port == -1) {
		end_connection(c, S_BAD_URL);
		return;
	}
	// Each attempt stores the answer from the start of the record.
	c->data_offset = 0;
	connect_to_host(c, port, &c->socket, finger_write_query);
}

void finger_write_query(connection_record *c)
{
	int length;
	char *query = str_new(&length);
	str_add(&query, &length, "/W ");
	if (char *user = url_login_user(c->url)) {
		str_add(&query, &length, user);
		mem_free(user);
	}
	str_add(&query, &length, "\r\n");
	queue_socket_write(c, c->socket, query, (size_t)length, finger_query_written);
	mem_free(query);
	set_connection_state(c, S_SENT);
}

void finger_query_written(connection_record *c)
{
	arm_connection_timeout(c);
	socket_read_buffer *buffer = new_socket_read_buffer();
	// The answer carries no length: the server's close is its normal end, not an error.
	buffer->eof = READ_EOF_ACCEPTABLE;
	start_socket_read(c, c->socket, buffer, finger_read_reply);
}

void finger_read_reply(connection_record *c, socket_read_buffer *buffer)
{
	// Rearmed for each piece, so the timeout runs anew whenever data arrives.
	arm_connection_timeout(c);
	cache_record *record;
	if (connection_cache_record(c, &record)) {
		end_connection(c, S_OUT_OF_MEM);
		return;
	}
	if (buffer->eof == READ_EOF_SEEN) {
		// The offset now marks the end of the answer; older data beyond it is cut off.
		cache_cut_length(record, (int32_t)c->data_offset, 1);
		record->incomplete = 0;
		end_connection(c, S_OK);
		return;
	}
	int n = buffer->length;
	// On false the handler leaves at once and touches neither the connection nor the buffer.
	if (!store_connection_data(c, buffer->data, n))
		return;
	c->received += n;
	// Stored bytes are removed before the next read, or they would be stored again.
	kill_buffer_data(buffer, n);
	start_socket_read(c, c->socket, buffer, finger_read_reply);
	set_connection_state(c, S_TRANS);
}
