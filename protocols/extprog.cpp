// External protocol programs: the per-scheme command templates and the hand-off of URLs.
#include "protocols/extprog.h"

#include <cstring>

#include "intl/text_ref.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

// Hands URLs of some schemes to programs that the user has set up. Each scheme has its own list of
// command templates, one entry per system id, and the table program_schemes ties the list to its
// messages. A handler finds the session's terminal, hand_off_to_program turns the URL into
// shell-quoted words or a refusal, and run_protocol_program puts the words into the template and
// runs it. Quoting is done before the template is filled, so the words must go in unchanged.
list_head mailto_programs = {&mailto_programs, &mailto_programs};
list_head telnet_programs = {&telnet_programs, &telnet_programs};
list_head tn3270_programs = {&tn3270_programs, &tn3270_programs};
list_head mms_programs = {&mms_programs, &mms_programs};
list_head magnet_programs = {&magnet_programs, &magnet_programs};

// Per scheme: its list, its message word and the text that refuses a bad URL.
struct program_scheme {
	list_head *programs;
	int word;
	int bad_url;
};
// Indexed directly by the PROGRAM_ constants, so the rows must stay in the order of their values.
static const program_scheme program_schemes[] = {
	{&mailto_programs, T_MAIL, T_BAD_MAILTO_URL},
	{&telnet_programs, T_TELNET, T_BAD_TELNET_URL},
	{&tn3270_programs, T_TN3270, T_BAD_TN3270_URL},
	{&mms_programs, T_MMS, T_MMS_URL_CONTAINS_INACCEPTABLE_CHARACTERS},
	{&magnet_programs, T_MAGNET, T_BAD_URL_SYNTAX},
};

// The entry is linked at the front and owned by the list; the pointer returned is for use, not for
// freeing.
static scheme_program *new_program_entry(list_head *programs, const char *text, int system_id)
{
	scheme_program *p = mem_calloc<scheme_program>();
	copy_bounded(p->program, text, sizeof p->program);
	p->system_id = system_id;
	add_to_list(*programs, list_links(p));
	return p;
}

void set_protocol_program(list_head *programs, const char *text, int system_id)
{
	foreach_record(scheme_program, p, *programs) {
		if (p->system_id == system_id) {
			// The entry is changed in place, so a pointer got earlier from protocol_program_for
			// stays valid and shows the new text. Clearing first leaves no remains of a longer old
			// text behind a shorter one.
			memset(p->program, 0, sizeof p->program);
			copy_bounded(p->program, text, sizeof p->program);
			return;
		}
	}
	new_program_entry(programs, text, system_id);
}

// Gives the template buffer inside the list entry, not a copy: it can be changed through the
// pointer and must not be freed. When this system has no entry yet, an empty one is made, so
// callers test for an empty text instead of null.
char *protocol_program_for(list_head *programs)
{
	foreach_record(scheme_program, p, *programs)
		if (p->system_id == TYPES_SYSTEM_ID)
			return p->program;
	return new_program_entry(programs, "", TYPES_SYSTEM_ID)->program;
}

void free_protocol_programs()
{
	for (const program_scheme &s : program_schemes) {
		foreach_record_safe(scheme_program, p, next, *s.programs) {
			del_from_list(list_links(p));
			mem_free(p);
		}
	}
}

// The mail address of a mailto URL: user "@" host, with every byte that is not safe in file names
// turned into "_"; none when either part is missing or the address would read as an option.
static char *mailto_address(const char *url)
{
	char *user = url_user(url);
	char *host = url_host(url);
	char *address = nullptr;
	if (user && *user && host && *host) {
		int length;
		address = str_new(&length);
		str_add(&address, &length, user);
		str_add_char(&address, &length, '@');
		str_add(&address, &length, host);
		replace_unsafe_filename_chars(address);
		// Quoting would not help here: the shell takes the quotes off, and the program would still
		// see a word that begins with "-".
		if (address[0] == '-') {
			mem_free(address);
			address = nullptr;
		}
	}
	if (user)
		mem_free(user);
	mem_free(host);
	return address;
}

// "host" or "host port" of a telnet or tn3270 URL as quoted words; none when it has no host or
// the host would read as an option.
static char *host_port_words(const char *url)
{
	url_parts u;
	if (split_url(url, &u) || !u.host_length)
		return nullptr;
	char *host = heap_copy_bytes(u.host, (size_t)u.host_length);
	replace_unsafe_filename_chars(host);
	if (host[0] == '-') {
		mem_free(host);
		return nullptr;
	}
	int length;
	char *words = str_new(&length);
	// Host and port are quoted one by one with a plain space between them, so the program receives
	// two arguments. Quoting them together would make a single one.
	add_shell_quoted(&words, &length, host);
	mem_free(host);
	if (u.port_length) {
		char *port = heap_copy_bytes(u.port, (size_t)u.port_length);
		replace_unsafe_filename_chars(port);
		str_add_char(&words, &length, ' ');
		add_shell_quoted(&words, &length, port);
		mem_free(port);
	}
	return words;
}

static char *quoted_word(const char *text)
{
	int length;
	char *word = str_new(&length);
	add_shell_quoted(&word, &length, text);
	return word;
}

// Returns 0 with a new text for the caller to free, or -1 with a refusal message that must not be
// freed. The other pointer is null in each case. A case below only has to leave the text null to
// have the URL refused.
int protocol_program_text(int scheme, const char *url, char **text, const char **refusal)
{
	*text = nullptr;
	*refusal = nullptr;
	switch (scheme) {
	case PROGRAM_MAILTO:
		if (char *address = mailto_address(url)) {
			*text = quoted_word(address);
			mem_free(address);
		}
		break;
	case PROGRAM_TELNET:
	case PROGRAM_TN3270:
		*text = host_port_words(url);
		break;
	case PROGRAM_MMS:
		// A nonzero result means the URL has characters that are not accepted, and the text stays
		// null.
		if (!check_shell_safe_string(url))
			*text = quoted_word(url);
		break;
	// Magnet links commonly join their parameters with "&", which the shell would act on if the
	// URL were not quoted.
	case PROGRAM_MAGNET:
		*text = quoted_word(url);
		break;
	default:
		internal_error("protocol_program_text: unknown scheme %d", scheme);
	}
	if (*text)
		return 0;
	*refusal = TEXT_(program_schemes[scheme].bad_url);
	return -1;
}

// Each "%" in the template is replaced by the text, so "prog % -x" with "h" gives "prog h -x". The
// inserted text is not scanned again, and a "%" inside the URL stays as it is. A template without
// "%" is run without the URL.
char *protocol_program_command(const char *program, const char *text)
{
	int length;
	char *command = str_new(&length);
	for (const char *p = program; *p; p++) {
		if (*p == '%')
			str_add(&command, &length, text);
		else
			str_add_char(&command, &length, *p);
	}
	return command;
}

// text must already be quoted for the shell, because it goes into the command as it stands. An
// empty template leads to a message instead of a command. Without a terminal nothing is run or
// shown.
void run_protocol_program(text_terminal *term, list_head *programs, const char *text,
			  const char *word)
{
	const char *program = protocol_program_for(programs);
	if (!*program) {
		if (term)
			show_message_box(term, nullptr, TEXT_(T_NO_PROGRAM), AL_CENTER | AL_EXTD_TEXT,
					 TEXT_(T_NO_PROGRAM_SPECIFIED_FOR), " ", word, ".", nullptr,
					 nullptr, 1, TEXT_(T_CANCEL), (message_box_function) nullptr,
					 B_ENTER | B_ESC);
		return;
	}
	char *command = protocol_program_command(program, text);
	if (term)
		run_on_terminal(term, command, nullptr, 1);
	mem_free(command);
}

// The refusal of a URL: "Bad URL syntax" and the scheme's text.
static void show_bad_url(text_terminal *term, const char *refusal)
{
	if (term)
		show_message_box(term, nullptr, TEXT_(T_BAD_URL_SYNTAX), AL_CENTER, refusal, nullptr,
				 1, TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
}

// Takes the list and messages as arguments and not a scheme number, so it does not depend on the
// table.
void run_host_port_program(text_terminal *term, const char *url, list_head *programs,
			   const char *word, const char *bad_url)
{
	char *text = host_port_words(url);
	if (!text) {
		show_bad_url(term, bad_url);
		return;
	}
	run_protocol_program(term, programs, text, word);
	mem_free(text);
}

void hand_off_to_program(text_terminal *term, int scheme, const char *url)
{
	// The scheme is used as an index right away, so it must be one of the table's rows.
	const program_scheme &s = program_schemes[scheme];
	// Both schemes need only the host and port words, so they skip protocol_program_text and get
	// their refusal text straight from the table.
	if (scheme == PROGRAM_TELNET || scheme == PROGRAM_TN3270) {
		run_host_port_program(term, url, s.programs, TEXT_(s.word), TEXT_(s.bad_url));
		return;
	}
	char *text;
	const char *refusal;
	if (protocol_program_text(scheme, url, &text, &refusal)) {
		show_bad_url(term, refusal);
		return;
	}
	run_protocol_program(term, s.programs, text, TEXT_(s.word));
	mem_free(text);
}

// Null until it is set from outside. It lets the handlers find a terminal without knowing how a
// session is built.
text_terminal *(*session_terminal_hook)(browsing_session *session);

static text_terminal *session_terminal(browsing_session *session)
{
	// With no session or no hook the terminal is null, and the hand-off then ends without a
	// program or a message.
	return session && session_terminal_hook ? session_terminal_hook(session) : nullptr;
}

// This handler and the four after it differ only in the scheme constant; the checks and messages
// are in hand_off_to_program.
void mailto_external_handler(browsing_session *session, const char *url)
{
	hand_off_to_program(session_terminal(session), PROGRAM_MAILTO, url);
}

void telnet_external_handler(browsing_session *session, const char *url)
{
	hand_off_to_program(session_terminal(session), PROGRAM_TELNET, url);
}

void tn3270_external_handler(browsing_session *session, const char *url)
{
	hand_off_to_program(session_terminal(session), PROGRAM_TN3270, url);
}

void mms_external_handler(browsing_session *session, const char *url)
{
	hand_off_to_program(session_terminal(session), PROGRAM_MMS, url);
}

void magnet_external_handler(browsing_session *session, const char *url)
{
	hand_off_to_program(session_terminal(session), PROGRAM_MAGNET, url);
}
