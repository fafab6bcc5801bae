// Connection states and their texts, HTTP dates, and command templates.
//
// A connection state is a signed 32-bit number: 0 to 10 progress, S_OK success, S_OK - n for n
// from 1 to 900 the program's own errors, and any other negative value -e the system error
// number e (socket errors included).
#pragma once

#include <cstdint>
#include <ctime>

enum connection_state : int32_t {
	// progress
	S_WAIT = 0,             // "Waiting in queue"
	S_DNS = 1,              // "Looking up host"
	S_CONN = 2,             // "Making connection"
	S_CONN_ANOTHER = 3,     // "Making connection to another address"
	S_SOCKS_NEG = 4,        // "Making Socks connection"
	S_SSL_NEG = 5,          // "SSL negotiation"
	S_SENT = 6,             // "Request sent"
	S_LOGIN = 7,            // "Logging in"
	S_GETH = 8,             // "Getting headers"
	S_PROC = 9,             // "Server is processing request"
	S_TRANS = 10,           // "Transferring"

	S_OK = -2000000000,
	// the program's own errors
	S_INTERRUPTED = -2000000001,
	S_EXCEPT = -2000000002,
	S_INTERNAL = -2000000003,
	S_OUT_OF_MEM = -2000000004,
	S_NO_DNS = -2000000005,
	S_CANT_WRITE = -2000000006,
	S_CANT_READ = -2000000007,
	S_MODIFIED = -2000000008,
	S_BAD_URL = -2000000009,
	S_BAD_PROXY = -2000000010,
	S_TIMEOUT = -2000000011,
	S_RESTART = -2000000012,
	S_STATE = -2000000013,
	S_CYCLIC_REDIRECT = -2000000014,
	S_LARGE_FILE = -2000000015,
	S_BLOCKED_URL = -2000000016,
	S_SMB_NOT_ALLOWED = -2000000017,
	S_FILE_NOT_ALLOWED = -2000000018,
	S_NO_PROXY = -2000000019,

	S_HTTP_ERROR = -2000000100,
	S_HTTP_100 = -2000000101,
	S_HTTP_204 = -2000000102,
	S_HTTPS_FWD_ERROR = -2000000103,
	S_INVALID_CERTIFICATE = -2000000104,
	S_DOWNGRADED_METHOD = -2000000105,
	S_INSECURE_CIPHER = -2000000106,

	S_FILE_TYPE = -2000000200,
	S_FILE_ERROR = -2000000201,

	S_FTP_ERROR = -2000000300,
	S_FTP_UNAVAIL = -2000000301,
	S_FTP_LOGIN = -2000000302,
	S_FTP_PORT = -2000000303,
	S_FTP_NO_FILE = -2000000304,
	S_FTP_FILE_ERROR = -2000000305,

	S_SSL_ERROR = -2000000400,
	S_NO_SSL = -2000000401,

	S_BAD_SOCKS_VERSION = -2000000500,
	S_SOCKS_REJECTED = -2000000501,
	S_SOCKS_NO_IDENTD = -2000000502,
	S_SOCKS_BAD_USERID = -2000000503,
	S_SOCKS_UNKNOWN_ERROR = -2000000504,

	S_NO_SMB_CLIENT = -2000000600,

	S_WAIT_REDIR = -2000000700, // set by sessions only

	S_UNKNOWN_ERROR = -2000000800, // has no text: reads "Unknown error"
};

// The band of the program's own states.
constexpr int32_t S_OWN_FIRST = -2000000900;
constexpr int32_t S_OWN_LAST = S_OK;

// The state of a system error number: its negation; S_UNKNOWN_ERROR for numbers that are not
// positive or whose negation would fall into the program's own band.
int32_t errno_to_state(int error_number);

// The text to show for a state. States of the table give an interface text reference
// (intl/text_ref.h; the caller translates it); system errors give the system's English text,
// which lives in a cache until free_errno_texts (the same copy for an equal text; never freed by
// the caller). States without a text give the reference of "Unknown error".
const char *connection_state_text(int32_t state);
// Frees the cache of system error texts (at shutdown).
void free_errno_texts();

// Seconds since the epoch of an HTTP date in any of its three forms (RFC 1123, RFC 850,
// asctime), or 0 when the text is none of them.
time_t parse_http_date_time(const char *text);
// The same, telling a date apart from no date: 1 with *when set (which may be 0, the epoch
// itself, or earlier), or 0 when the text is no date.
int parse_http_date(const char *text, time_t *when);

// A new text: the command template with every "%" replaced by the file name quoted for /bin/sh.
// With dos_form set the name has its "/" turned into backslashes first.
[[nodiscard]] char *substitute_file_name(const char *command_template, const char *file_name,
					 int dos_form);
