// The receiving half of the HTTP client: finding the end of the response head, interpreting the
// status and headers into the connection's cache record, and reading the body (to the end of the
// connection, length-delimited or chunked) into it. Header lookups on stored heads are in
// protocols/http_header.h.
//
// The head scanner and the body decoder are state machines over the connection's read buffer:
// each call continues where the previous one stopped, so input may arrive in pieces of any size
// and no byte is looked at twice.
#pragma once

#include <cstdint>

struct connection_record;
struct socket_read_buffer;
struct tls_connection;

// A response head (or a chunk line) that has not ended after this many bytes ends the
// connection as a bad response.
constexpr int HTTP_HEAD_LIMIT = 262144;
constexpr int HTTP_LINE_LIMIT = 65536;

// Where the search for the end of a head stands.
struct http_head_scan {
	int position; // bytes of the buffer examined
	int state;    // the bytes just before position (internal)
};
// The length of the head at the start of data (its blank line included), 0 while it has not
// ended, or -1 for a bad head: a NUL byte, a CR not followed by LF, a CR LF CR not followed by
// LF, or no end within HTTP_HEAD_LIMIT bytes. The head ends after LF LF or CR LF CR LF.
[[nodiscard]] int http_scan_head_end(http_head_scan *scan, const unsigned char *data, int length);

// The body framings.
enum {
	HTTP_BODY_TO_EOF = 0, // runs to the end of the connection
	HTTP_BODY_LENGTH = 1, // a known number of bytes
	HTTP_BODY_CHUNKED = 2,
};
// The body decoder's state.
struct http_body_decoder {
	int framing;	 // HTTP_BODY_*
	int phase;	 // where in the chunked framing (internal)
	int64_t left;	 // bytes still expected of the body or of the current chunk
	int line_scanned; // bytes of the current chunk line examined without finding its end
};
// The answers of http_body_step.
enum {
	HTTP_BODY_DATA = 1,    // *take bytes at data are body bytes
	HTTP_BODY_FRAMING = 2, // *take bytes at data are chunk framing, to be skipped
	HTTP_BODY_MORE = 3,    // nothing can be taken before more bytes arrive
	HTTP_BODY_END = 4,     // the body is complete (*take framing bytes consumed)
	HTTP_BODY_BAD = -1,    // bad chunk framing
};
// Starts a body of the framing; length is the length the head announced (-1 for none). A body
// that runs to the end of the connection still owes that many bytes before the end is good.
void http_body_start(http_body_decoder *d, int framing, int64_t length);
// One step over the unconsumed bytes; the caller removes *take bytes and steps again.
[[nodiscard]] int http_body_step(http_body_decoder *d, const unsigned char *data, int length,
				 int *take);

// The length of the first line of data with its line end (LF or CR LF), 0 while it is not
// complete (also when data ends in a lone CR), -1 when a CR is followed by anything but LF or the
// line holds another control byte (TAB included). *scanned (may be none) carries how far an
// incomplete line was examined, so that the next call goes on from there.
[[nodiscard]] int chunk_line_length(const unsigned char *data, int length, int *scanned);

// The continuation after the request was written: takes the head from the buffer and acts on it,
// then reads the body.
void http_parse_response_head(connection_record *c, socket_read_buffer *buffer);
// The continuation while the body arrives.
void http_read_body(connection_record *c, socket_read_buffer *buffer);
// Ends the transfer: with S_OK the cache record is cut at the data offset (unless keep_length)
// and marked complete; the state is set; the socket is parked for reuse unless the response or
// the request forbid it or must_close is set, else the connection is dropped.
void http_finish_request(connection_record *c, int keep_length, int must_close, int state);

// One row of the table of servers that need workarounds.
struct http_server_workaround {
	const char *text; // found anywhere in the Server header
	int host_flags;	  // HOST_FLAG_* to add
};
extern const http_server_workaround http_server_workarounds[];

// The text that describes a TLS connection for the cache record ("256-bit TLSv1.3
// TLS_AES_256_GCM_SHA384"); set by the TLS layer, none until it exists.
extern char *(*http_tls_description)(tls_connection *tls);
