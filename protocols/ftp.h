// The protocol handler of "ftp" URLs. It logs in on a control connection, prepares a data
// connection in passive or active mode (PASV or PORT, or the extended EPSV or EPRT), changes to
// the right directory and either retrieves a file (resuming it with REST where it may) or lists a
// directory, which protocols/ftp_list turns into an HTML page. The data arrive in the
// connection's cache record. After a transfer the control connection stays parked for reuse,
// with a note whether it is in the root directory. Commands go one at a time, or, with the
// "ftp.fast" setting, all in one write without waiting for the replies.
//
// Replies are read as a stream from the control connection's read buffer: several replies may
// arrive in one read, and the final reply may come before or after the data connection ends.
#pragma once

#include <cstdint>

#include "protocols/ftp_list.h"

struct connection_record;
struct socket_read_buffer;

// Values of ftp_session_state.end_state.
enum {
	FTP_TRANSFER_RUNNING = 0,
	FTP_FINAL_REPLY_FIRST = 1, // the final reply arrived before the data connection closed
	FTP_DATA_CLOSED_FIRST = 2, // the data connection closed before the final reply
};

// A reply line longer than this without its line end, or a reply longer than FTP_MAX_REPLY that
// has not ended, makes the reply malformed.
constexpr int FTP_MAX_REPLY_LINE = 8192;
constexpr int FTP_MAX_REPLY = 65536;

// The FTP state of a connection (its protocol data), made when the handler starts.
struct ftp_session_state {
	int replies_pending; // transfer-command replies still expected
	int commands;	     // the number of transfer commands built; 0 until they are
	int passive;	     // the client makes the data connection (PASV or EPSV)
	int extended;	     // EPSV or EPRT instead of PASV or PORT
	int directory_listing;
	int rest_sent;	     // the file resumes at the data offset: REST sent and not refused
	int in_root;	     // the control connection's current directory is "/"
	int end_state;	     // FTP_TRANSFER_RUNNING, FTP_FINAL_REPLY_FIRST, FTP_DATA_CLOSED_FIRST
	int data_connected;  // the data socket is the connection itself, not a listener
	int listing_column;  // the name column of the listing converter
	int listing_fill;    // bytes held in listing_buffer
	int greeting_seen;   // ftp.fast: the greeting was read before the USER reply
	int skip_pass_reply; // ftp.fast: the PASS reply is taken without a look at its code
	int final_seen;	     // the first reply to LIST or RETR was looked at
	// The control connection's read buffer while a write holds the connection's buffer slot,
	// so that replies already read stay.
	socket_read_buffer *control_buffer;
	unsigned char *file_buffer; // reads of a file's data
	char *command_text;	    // the transfer commands still to send, each ending in "\r\n"
	int command_length;
	unsigned char listing_buffer[FTP_LISTING_BUFFER];
};

// Starts a transfer: a parked control connection for the URL, or a new one.
void ftp_protocol_handler(connection_record *c);

// The first complete reply in data: its code (100 to 999) and in *reply_length the bytes it
// takes, 0 when none is complete yet, -1 for a malformed or overlong reply. A reply is complete
// at its line feed; a code followed by "-" opens a multi-line reply that ends with a line of the
// same code and a blank.
[[nodiscard]] int ftp_scan_reply(const unsigned char *data, int length, int *reply_length);
// Modes of ftp_parse_reply.
enum {
	FTP_TAKE_REPLY = 0, // remove complete replies, skipping preliminary (1xx) ones
	FTP_PEEK_REPLY = 2, // look at the first complete reply, removing nothing
};
// The code of the next reply in the control buffer as the mode says; 0 when no complete one is
// buffered yet, -1 for a malformed reply. Re-arms the receive time-out.
[[nodiscard]] int ftp_parse_reply(connection_record *c, socket_read_buffer *buffer, int mode);

// The data port of a PASV ("(h1,h2,h3,h4,p1,p2)", or two numbers for the port alone) or EPSV
// ("(|||port|)") reply text; -1 when it names none.
[[nodiscard]] int ftp_reply_port(const char *text, int length);
// The size from a "150 ... (N bytes)" reply's first line; -1 without one.
[[nodiscard]] int64_t ftp_reply_size(const char *text, int length);

// Appends "PASV" or "EPSV" in passive mode, else "PORT " or "EPRT " and the address text; then
// "\r\n".
void ftp_append_port_command(char **text, int *length, const ftp_session_state *st,
			     const char *address);
// Builds the transfer commands into the connection's FTP state: the state, or none when the
// active-mode listener could not be made (the connection then went to its retry).
ftp_session_state *ftp_build_transfer_commands(connection_record *c, int in_root);

// The steps of a transfer, in order.
void ftp_await_greeting(connection_record *c);
void ftp_send_login(connection_record *c);
void ftp_send_transfer_commands(connection_record *c, int state, int in_root);
void ftp_finish_request(connection_record *c);
void ftp_read_data(void *connection);
// A malformed reply: "Bad FTP response" and the connection dropped.
void ftp_bad_reply(connection_record *c);

// A new empty growable string.
[[nodiscard]] char *ftp_new_empty_string(int *length);
