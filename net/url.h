// URLs: the table of known schemes, splitting a URL into its pieces, the extractors built on the
// splitter, "." and ".." segments, joining a reference to a base, fragments, "#!" rewriting and
// HTML escaping of texts written into generated pages.
//
// A URL is a NUL-terminated text: scheme ":" ["//"] [user [":" password] "@"] host [":" port]
// ["/" data part] [POST_CHAR POST part]. Nothing here keeps state. Returned texts are new heap
// texts (runtime/error.h) that the caller frees with mem_free, except where a comment says that a
// pointer into the given text is returned.
#pragma once

#include <cstddef>

struct connection_record;
struct browsing_session;

// The byte that separates a URL from the POST data that it carries ("content-type line" and
// the body in hexadecimal). Bytes after it are never parsed as URL syntax.
constexpr char POST_CHAR = 1;

// Fetches the URL of a connection (the protocol layers).
typedef void (*protocol_function)(connection_record *connection);
// Hands the URL to a configured external program.
typedef void (*external_function)(browsing_session *session, const char *url);

// One row of the scheme table.
struct protocol_entry {
	const char *scheme;                      // lower case; none in the end row
	int default_port;                        // 0 when the scheme has none
	protocol_function protocol_handler;      // none for external schemes
	external_function external_handler;      // none for fetched schemes
	unsigned char opaque;                    // the whole rest is the data part, no authority
	unsigned char needs_slashes;             // "//" must follow the ":"
	unsigned char needs_slash_after_host;    // "/" (or "?" without port) must follow the host
	unsigned char allows_post;               // may carry a POST part
	unsigned char bypasses_proxy;            // never sent through an HTTP proxy
};

// The twelve known schemes in lookup order, ended by a row whose every field is empty.
extern const protocol_entry protocol_table[];

// The row whose scheme equals the first `length` bytes of `scheme` (ASCII case ignored), or none.
const protocol_entry *find_protocol(const char *scheme, size_t length);

// The pieces of a parsed URL: pointers into the parsed text with their lengths. Pieces that the
// URL lacks are none with length 0.
struct url_parts {
	const protocol_entry *protocol; // the scheme's row
	int scheme_length;              // bytes before the first ":"
	const char *user;
	int user_length;
	const char *password;
	int password_length;
	const char *host; // square brackets of an IPv6 address kept
	int host_length;
	const char *port; // decimal digits, maybe empty
	int port_length;
	const char *data; // the data part; for opaque schemes the POST_CHAR and the rest included
	int data_length;
	const char *post; // after the POST_CHAR; none when there is none or the scheme is opaque
};

// Parses a URL of a known scheme: 0, or -1 when the text is no such URL. `parts` may be none;
// when given it is cleared first.
[[nodiscard]] int split_url(const char *url, url_parts *parts);

// "/" always; in "file://" URLs the backslash too (callers decide which URLs that is).
bool is_path_separator(char c);
// Whether c ends the file name of the URL's path: "#" and POST_CHAR always; ";" and "?" only
// when the URL begins with "http" (any case) or when url is none.
bool url_name_ends_at(const char *url, char c);

// Extractors. Each answers a new text (none when the URL does not parse) unless said otherwise.
[[nodiscard]] char *url_scheme(const char *url);   // as written, case kept
[[nodiscard]] char *url_host(const char *url);     // brackets kept; "" when the URL does not parse
[[nodiscard]] char *url_user(const char *url);     // "" when none
[[nodiscard]] char *url_password(const char *url); // "" when none
// The user and password as a login or a credential takes them: percent sequences decoded and
// control bytes dropped, so that none can end a command line; "" when none.
[[nodiscard]] char *url_login_user(const char *url);
[[nodiscard]] char *url_login_password(const char *url);
[[nodiscard]] char *url_port_text(const char *url); // none also without a port or with an empty one
// The explicit port (1 to 65535; -1 for any other explicit value), else the scheme's default
// port; -1 when the URL does not parse.
int url_port(const char *url);
// A pointer into the URL at the start of its data part, or none.
const char *get_url_data(const char *url);
// The URL up to the end of its port (or host): the key of kept-alive sockets. A "proxy://" URL
// whose target is "https://" is keyed up to the target's port or host. "" for a URL without
// host and port; none when it does not parse.
[[nodiscard]] char *url_keepalive_key(const char *url);
// A copy of any text cut before its POST_CHAR.
[[nodiscard]] char *url_without_post(const char *url);
// The end of any text before its POST_CHAR (its NUL when it has none).
const char *end_before_post(const char *text);

// The scheme's handlers; none when the URL does not parse or carries POST data its scheme does
// not take.
protocol_function url_protocol_handler(const char *url);
external_function url_external_handler(const char *url);
// 1 when the scheme never goes through an HTTP proxy, and for a URL that does not parse.
int url_escapes_proxy(const char *url);

// Resolves "." and ".." segments of the path in place. The text may grow by one byte: the
// buffer must have one spare byte beyond its NUL.
void normalize_url_path(char *url);
// The reference joined to the base and normalised (new text). A base that the join cannot parse
// is an internal error.
[[nodiscard]] char *resolve_url(const char *base, const char *reference);
// Removes the fragment from the URL in place and answers it without its "#" (new text), or none.
[[nodiscard]] char *take_url_fragment(char *url);
// Takes the URL over and answers it, or a new text in its place (the old one freed) in which a
// "#!" fragment became an "_escaped_fragment_=" query parameter.
[[nodiscard]] char *rewrite_hashbang_url(char *url);

// Escaping modes of add_html_escaped.
enum {
	HTML_ESCAPE_RAW_DECODED = -2, // percent sequences decoded, nothing escaped
	HTML_ESCAPE_TEXT_DECODED = -1, // percent sequences decoded, the result shown as text
	HTML_ESCAPE_TEXT = 0,          // a name shown as text
	HTML_ESCAPE_ATTRIBUTE = 1,     // a URL inside an attribute value
};
// Appends length bytes of text to a growable string, escaped for HTML by mode. Control bytes
// below 0x20 are dropped.
void add_html_escaped(char **string, int *string_length, const char *text, size_t length,
		      int mode);
