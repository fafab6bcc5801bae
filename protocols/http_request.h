// The sending half of the HTTP client: the protocol handler of "http" and "proxy" URLs (and,
// behind the TLS layer, of "https"), the choice of version and request form, and the request text
// with its headers in a fixed order. The response is read by protocols/http_response.h.
//
// A connection's URL is plain or in the proxy form "proxy://host:port/URL"; the inner URL is the
// one the proxy form carries. A URL may carry POST data behind POST_CHAR: a content-type line
// and the body in hexadecimal.
#pragma once

#include <cstdint>

#include "protocols/http_response.h"

struct connection_record;

// The connection's protocol data while one request and its response are under way; a new one is
// made for every request written (the CONNECT of a tunnel and the request inside it each get
// their own).
struct http_request_state {
	int host_flags;	     // HOST_FLAG_* of the inner URL's host (0 for a CONNECT)
	int http10;	     // the request went out as HTTP/1.0
	int tunnel;	     // this request is the CONNECT of a tunnel
	int close_after;     // the connection ends after this response
	int no_keepalive;    // a tunnel or HTTP/1.0: never parked
	int post;	     // the request carried POST data
	int version;	     // 10 * major + minor of the response's status line
	int64_t resume_from; // the data offset the request asked for (0: from the start)
	http_head_scan head_scan;
	http_body_decoder body;
};

// The protocol handlers of the scheme table: reuse a parked socket on a first attempt, else
// connect to the URL's port (the proxy's for the proxy form) and write the request.
void http_protocol_handler(connection_record *c);
void proxy_protocol_handler(connection_record *c);

// Builds the request and queues it on the connection's socket; the state becomes "Request sent"
// and http_request_written runs once the socket took all of it. A URL that cannot be asked for
// ends the connection with "Bad URL syntax".
void http_write_request(connection_record *c);
// Re-arms the receive time-out and starts reading the response head.
void http_request_written(connection_record *c);

// The request text for the connection as it stands, into a new growable string: 0, or
// S_BAD_URL when the URL cannot be asked for, or, after a requester took data, the state to end
// with when no exact continuation can be asked for. Fills st (zeroed by the caller) with the
// version and form chosen; a POST marks the connection unrestartable; a connection without
// cache record gets its URL's record, kept without a reference, for the conditional headers.
[[nodiscard]] int http_build_request(connection_record *c, http_request_state *st, char **text,
				     int *length);

// The validator of a stored head that If-Range can name: its ETag unless weak, else its
// Last-Modified; a new text, or none.
[[nodiscard]] char *http_resume_validator(const char *head);
// The state that ends a connection whose data a requester has taken when the next attempt
// cannot continue it exactly: the error that called for the attempt.
int http_resume_failure_state(connection_record *c);

// 1 when the request may offer content encodings for the URL.
int compression_allowed_for(const char *url, connection_record *c);
// A new empty growable string.
[[nodiscard]] char *http_new_empty_string(int *length);
// Appends the URL up to its end or its POST_CHAR, each byte from 2 to 32 as "%" and two
// upper-case hexadecimal digits.
void add_escaped_url_bytes(char **text, int *length, const char *url);

// The mode named in the User-Agent line: none while no terminal exists (the filter mode, which
// sends "dump"); the terminal layer sets it to answer "braille" or "text".
extern const char *(*http_user_agent_mode)();

// The fixed exception of the referrer rule "same host only": requests to this image-proxy host
// carry the referrer of any page of this domain or below it.
extern const char http_referer_image_host[];
extern const char http_referer_image_domain[];
