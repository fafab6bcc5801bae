// External protocol programs: mailto, telnet, tn3270, mms and magnet URLs are not fetched but
// handed to programs that the user configures, one command template per scheme and system
// family. Each "%" of the template is replaced by a text built from the URL: the mail address,
// the host (and port), or the URL itself. Every such text reaches /bin/sh as single-quoted
// words, so no byte of a URL is ever read as shell syntax.
#pragma once

#include "runtime/lists.h"

struct browsing_session;
struct text_terminal;

// The size of a program buffer: at most 1023 characters, zero-filled behind.
constexpr int PROGRAM_TEXT_SIZE = 1024;

// One command template of a scheme for one system family.
struct scheme_program {
	list_head list;
	char program[PROGRAM_TEXT_SIZE];
	int system_id; // only TYPES_SYSTEM_ID (10) is used; others are kept and written back
};

// The five schemes' lists, newest first.
extern list_head mailto_programs;
extern list_head telnet_programs;
extern list_head tn3270_programs;
extern list_head mms_programs;
extern list_head magnet_programs;

// Replaces the program of that system id, or puts a new entry at the list's front.
void set_protocol_program(list_head *programs, const char *text, int system_id);
// The program buffer of the entry with system id 10 (created empty when missing): a buffer of
// PROGRAM_TEXT_SIZE bytes that may be edited in place.
char *protocol_program_for(list_head *programs);
// Frees the five lists.
void free_protocol_programs();

// The schemes handed to programs.
enum {
	PROGRAM_MAILTO,
	PROGRAM_TELNET,
	PROGRAM_TN3270,
	PROGRAM_MMS,
	PROGRAM_MAGNET,
};
// The text that replaces "%" for a URL of the scheme, already quoted for /bin/sh: 0 and a new
// text in *text, or -1 with the interface text of the refusal in *refusal ("Bad mailto url",
// "Bad telnet url", "Bad tn3270 url", "MMS url contains inacceptable characters"). An address
// or host beginning with "-" is refused: it would become an option of the program.
[[nodiscard]] int protocol_program_text(int scheme, const char *url, char **text,
					const char **refusal);
// The command for a program template: each "%" replaced by the (quoted) text as it stands. A new
// text.
[[nodiscard]] char *protocol_program_command(const char *program, const char *text);
// Hands a URL of the scheme to its program on the terminal: the refusals and a missing program
// are shown in message boxes there, else the command runs in the foreground.
void hand_off_to_program(text_terminal *term, int scheme, const char *url);
// The common body of the telnet and tn3270 hand-offs: "host" or "host port" of the URL, or
// the box with the bad-URL text.
void run_host_port_program(text_terminal *term, const char *url, list_head *programs,
			   const char *word, const char *bad_url);
// The common end of every hand-off: the program of the list for the text, or the "No program"
// box with the message word.
void run_protocol_program(text_terminal *term, list_head *programs, const char *text,
			  const char *word);

// The terminal of a session, set by the browser layer at start-up (the bookmarks' start-up);
// without it a handler has no terminal, shows nothing and runs nothing.
extern text_terminal *(*session_terminal_hook)(browsing_session *session);

// The handlers of the protocol table's external rows.
void mailto_external_handler(browsing_session *session, const char *url);
void telnet_external_handler(browsing_session *session, const char *url);
void tn3270_external_handler(browsing_session *session, const char *url);
void mms_external_handler(browsing_session *session, const char *url);
void magnet_external_handler(browsing_session *session, const char *url);
