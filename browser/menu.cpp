// The main menu: the menu bar, its pull-downs and the actions behind them.
#include "browser/menu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/bookmark.h"
#include "browser/download.h"
#include "browser/linkmenu.h"
#include "browser/optdlg.h"
#include "browser/search.h"
#include "browser/session.h"
#include "document/html.h"
#include "browser/sesload.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "browser/view_move.h"
#include "config/cfgdir.h"
#include "config/options.h"
#include "document/fcache.h"
#include "document/fdoc.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/dns.h"
#include "net/https.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/block.h"
#include "protocols/typeedit.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

// Draws the menu bar, builds its pull-downs and runs what their entries start: the URL, search,
// exit, version, key and resource boxes, and the file-name question for downloads. Most pull-downs
// are assembled at the moment they open, so their rows follow the current state (anonymous mode,
// colour, open downloads, history), while the bar and the Help menu are static tables. Menu
// actions receive the terminal, the entry's data and the session as untyped pointers; boxes hand
// their own data pointer to the button functions. Texts built on the heap are passed on to the box
// or menu that shows them, which frees them when it closes. main_menu_setup has to run before
// other components can ask for a download target through the hooks.
static input_history download_history = INPUT_HISTORY_INIT(download_history);
static input_history menu_search_history = INPUT_HISTORY_INIT(menu_search_history);

// An unchecked cast: the pointer must be the session that was given to the box or menu as its
// data. Boxes whose data is something else, such as the About box with its terminal, need their
// own cast.
static browsing_session *session_of(void *data)
{
	return (browsing_session *)data;
}

// A menu action that calls the function on the menu's session.
template <void (*action)(browsing_session *)>
static void session_action(text_terminal *, void *, void *session)
{
	action(session_of(session));
}

/* --- actions on the session --- */

static void go_to_url_entered(void *data, char *text)
{
	session_open_url(session_of(data), text);
}

// Opens the URL box with text already filled in; a null text gives an empty field. A session
// without a terminal gets no box. The typed URLs go into the same history as those of the "Save
// URL" box, so each box offers what was typed in the other.
void open_go_to_url_dialog(browsing_session *session, const char *text)
{
	if (!session->terminal)
		return;
	show_input_box(session->terminal, nullptr, TEXT_(T_GO_TO_URL), TEXT_(T_ENTER_URL), session,
		       &typed_url_history, 4096, text ? text : "", 0, 0,
		       (dialog_control_function) nullptr, TEXT_(T_OK), go_to_url_entered,
		       TEXT_(T_CANCEL), (input_box_function) nullptr, (const char *)nullptr);
}

static void save_url_entered(void *data, char *text)
{
	save_url_as_chosen(session_of(data), text);
}

// Works like the "Go to URL" box, but the answer goes to save_url_as_chosen instead of being
// opened in the session.
void open_save_url_dialog(browsing_session *session)
{
	if (!session->terminal)
		return;
	show_input_box(session->terminal, nullptr, TEXT_(T_SAVE_URL), TEXT_(T_ENTER_URL), session,
		       &typed_url_history, 4096, "", 0, 0, (dialog_control_function) nullptr,
		       TEXT_(T_OK), save_url_entered, TEXT_(T_CANCEL),
		       (input_box_function) nullptr, (const char *)nullptr);
}

// Redraws the current frame (when there is one) after a search from the box.
static void redraw_after_search(browsing_session *s)
{
	// The callback is empty on purpose: the call is made for the redraw that
	// apply_to_current_frame does around its callback, not for the callback itself.
	apply_to_current_frame(s, [](browsing_session *, frame_view *, int) {}, 0);
}

// The search must be started before the redraw, since the redraw is what brings its result to the
// screen.
static void search_entered(void *data, char *text)
{
	start_search_forward(session_of(data), text);
	redraw_after_search(session_of(data));
}

static void search_backward_entered(void *data, char *text)
{
	start_search_backward(session_of(data), text);
	redraw_after_search(session_of(data));
}

// One box for both directions: backward picks the title and the function that receives the text,
// while the history is shared, so a text searched forward is offered again for a backward search.
static void open_search_box(browsing_session *s, int backward)
{
	if (!s->terminal)
		return;
	frame_view *f = current_frame_view(s);
	// Searching needs a document to search in. The tests run from left to right, so the document
	// is read after the frame is known to exist; without one, the "no page" box appears instead of
	// the question.
	if (list_empty(s->history) || !f || !f->document) {
		show_no_page_box(s, backward ? TEXT_(T_SEARCH) : TEXT_(T_SEARCH_FOR_TEXT));
		return;
	}
	show_input_box(s->terminal, nullptr, backward ? TEXT_(T_SEARCH_BACKWARD) : TEXT_(T_SEARCH),
		       TEXT_(T_SEARCH_FOR_TEXT), s, &menu_search_history, 4096, "", 0, 0,
		       (dialog_control_function) nullptr, TEXT_(T_OK),
		       backward ? search_backward_entered : search_entered, TEXT_(T_CANCEL),
		       (input_box_function) nullptr, (const char *)nullptr);
}

void open_search_dialog(browsing_session *session)
{
	open_search_box(session, 0);
}

void open_search_backward_dialog(browsing_session *session)
{
	open_search_box(session, 1);
}

/* --- exit --- */

void close_terminal_later(browsing_session *session)
{
	if (session->terminal)
		free_terminal_later(session->terminal);
}

static void exit_yes(void *data)
{
	close_terminal_later(session_of(data));
}

// Clearing the flag makes the next exit request ask again; left set, request_exit would take that
// request as a second one and close the terminal without a question.
static void exit_no(void *data)
{
	session_of(data)->exit_question = 0;
}

// The list of terminals is circular with its head in terminals, so the head's two neighbours are
// both this terminal exactly when it is the sole member. With terminals A and B, next is one of
// them and prev the other, and the result is 0 for both.
static int last_terminal(text_terminal *term)
{
	return terminals.next == &term->links && terminals.prev == &term->links;
}

static void ask_exit_confirmation(text_terminal *term, browsing_session *session)
{
	// Set while the question is open, so that a further exit request is taken as a yes. It goes
	// back to 0 in exit_no.
	session->exit_question = 1;
	// Running downloads are mentioned when this is the last terminal; with another terminal still
	// open, the plain question is asked even if a download is active.
	int downloads = last_terminal(term) && plain_download_active();
	show_message_box(term, nullptr, TEXT_(T_EXIT_ORVIK), AL_CENTER,
			 downloads ? TEXT_(T_REALLY_EXIT_ORVIK_AND_DOWNLOADS)
				   : TEXT_(T_REALLY_EXIT_ORVIK),
			 session, 2, TEXT_(T_YES), exit_yes, B_ENTER, TEXT_(T_NO), exit_no, B_ESC);
}

// Decides between asking and closing. Without a session there is nobody to ask for, so the
// terminal is closed at once. A request made while the question is still open closes too.
// Otherwise flag 0 asks, and a nonzero flag closes without a question, unless this is the last
// terminal and a download is active: then it asks regardless of the flag.
void request_exit(text_terminal *term, int flag, browsing_session *session)
{
	if (!session) {
		free_terminal_later(term);
		return;
	}
	if (session->exit_question) {
		close_terminal_later(session);
		return;
	}
	if (!flag || (last_terminal(term) && plain_download_active()))
		ask_exit_confirmation(term, session);
	else
		close_terminal_later(session);
}

static void exit_action(text_terminal *term, void *, void *session)
{
	request_exit(term, 0, session_of(session));
}

/* --- the boxes of the Help menu --- */

static void show_version_box(text_terminal *term, void *, void *);

static void version_button(void *data)
{
	show_version_box((text_terminal *)data, nullptr, nullptr);
}

// The data given to this box is the terminal, not a session, because version_button casts it back
// to a terminal to open the version box.
static void on_menu_about(text_terminal *term, void *, void *)
{
	show_message_box(term, nullptr, TEXT_(T_ABOUT), AL_CENTER, TEXT_(T_ABOUT_TEXT), term, 2,
			 TEXT_(T_OK), (message_box_function) nullptr, B_ENTER | B_ESC,
			 TEXT_(T_VERSION), version_button, 0);
}

// Counts characters of the terminal's interface character set.
static int text_columns(text_terminal *term, const char *text)
{
	// Outside UTF-8 one byte is one character. In UTF-8 the bytes of the form 10xxxxxx continue a
	// character and are not counted: the two bytes c3 a9 add 1, not 2.
	if (ui_charset_of(term) != find_codepage_by_name("utf-8"))
		return (int)strlen(text);
	int n = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p; p++)
		n += (*p & 0xc0) != 0x80;
	return n;
}

// Collects twelve values, measures the translated labels, and joins both into one text in which
// the values line up in a column. values[i] belongs to labels[i], so a new row needs the array
// sizes, both tables and the loop bounds changed together.
static void show_version_box(text_terminal *term, void *, void *)
{
	// Shared by the str_new calls, each of which resets it, so it describes none of the values. It
	// becomes meaningful when the joined text is started below; until then each value is appended
	// with a length of its own.
	int length;
	char *values[12];
	for (char *&v : values)
		v = str_new(&length);
	// Appends to value i. The length is measured from the string itself, since no length is kept
	// per value; on a fresh value it is 0.
	auto set = [&](int i, const char *text) {
		int l = (int)strlen(values[i]);
		str_add(&values[i], &l, text);
	};
	set(0, "2.13");
	set(1, "DOS");
	set(2, system_name);
	set(3, compiler_name);
	{
		int l = 0;
		str_add(&values[4], &l, translate_text(TEXT_(T_MEMORY), term));
		str_add(&values[4], &l, " 32-bit, ");
		str_add(&values[4], &l, translate_text(TEXT_(T_FILE_SIZE), term));
		str_add(&values[4], &l, " 32-bit");
	}
	set(5, "0");
	{
		int l = 0;
		add_event_mechanism_name(&values[6], &l, term);
	}
	set(7, translate_text(!ipv6_sockets_available()	   ? TEXT_(T_NOT_ENABLED_IN_SYSTEM)
			      : ipv6_route_available() ? TEXT_(T_YES)
						       : TEXT_(T_LOCAL_NETWORK_ONLY),
			      term));
	{
		int l = 0;
		append_decoder_versions(&values[8], &l);
	}
	set(9, tls_version_text());
	set(10, translate_text(TEXT_(T_NO), term));
	set(11, translate_text(TEXT_(T_NO), term));
	static const int labels[12] = {T_ORVIK_VERSION,	    T_OPERATING_SYSTEM_TYPE,
				       T_OPERATING_SYSTEM_VERSION, T_COMPILER,
				       T_WORD_SIZE,	    T_DEBUGGING_LEVEL,
				       T_EVENT_HANDLER,	    T_IPV6,
				       T_COMPRESSION_METHODS,   T_ENCRYPTION,
				       T_UTF_8_TERMINAL,	    T_GRAPHICS_MODE};
	// The widest label is measured in characters of the terminal's character set rather than in
	// bytes, as translated labels may hold multi-byte characters that would push their values out
	// of line.
	int widest = 0;
	for (int id : labels) {
		int w = text_columns(term, translate_text(text_ref(id), term));
		if (w > widest)
			widest = w;
	}
	char *text = str_new(&length);
	for (int i = 0; i < 12; i++) {
		const char *label = translate_text(text_ref(labels[i]), term);
		str_add(&text, &length, label);
		str_add(&text, &length, ":  ");
		// Pads after the colon up to the widest label: if the widest has 20 characters, a label of
		// 14 gets 6 extra spaces, and the widest gets none.
		for (int k = text_columns(term, label); k < widest; k++)
			str_add_char(&text, &length, ' ');
		str_add(&text, &length, values[i]);
		if (i < 11)
			str_add(&text, &length, "\n");
		// The value has been copied into text and is no longer needed. The text itself goes to the
		// box in an owned list and is freed when the box closes.
		mem_free(values[i]);
	}
	show_message_box(term, owned_list_new(text, nullptr), TEXT_(T_VERSION_INFORMATION), 0x40,
			 text, nullptr, 1, TEXT_(T_OK), (message_box_function) nullptr,
			 B_ENTER | B_ESC);
}

// With AL_EXTD_TEXT the message is a series of pieces closed by a null pointer, which is why the
// braille call has two nulls in a row: the first ends the pieces, the second is the box's data.
// The other call passes one plain text and so has a single null there.
static void show_keys_box(text_terminal *term, void *, void *)
{
	if (terminal_is_braille(term))
		show_message_box(term, nullptr, TEXT_(T_KEYS), 0x40 | AL_EXTD_TEXT,
				 TEXT_(T_KEYS_DESCRIPTION), "\n", TEXT_(T_KEYS_BRAILLE_DESCRIPTION),
				 (const char *)nullptr, nullptr, 1, TEXT_(T_OK),
				 (message_box_function) nullptr, B_ENTER | B_ESC);
	else
		show_message_box(term, nullptr, TEXT_(T_KEYS), 0x40, TEXT_(T_KEYS_DESCRIPTION),
				 nullptr, 1, TEXT_(T_OK), (message_box_function) nullptr,
				 B_ENTER | B_ESC);
}

void show_keys_for_session(browsing_session *session)
{
	if (session->terminal)
		show_keys_box(session->terminal, nullptr, session);
}

static void on_menu_copying(text_terminal *term, void *, void *)
{
	show_message_box(term, nullptr, TEXT_(T_COPYING), AL_CENTER, TEXT_(T_COPYING_NOTICE),
			 nullptr, 1, TEXT_(T_OK), (message_box_function) nullptr, B_ENTER | B_ESC);
}

// Compares the title of the language in effect, so a default that resolves to Czech or Slovak
// counts as well. The two names must match the titles in the language table exactly; a null title
// gives 0.
static int czech_or_slovak()
{
	const char *lang = language_title(effective_language());
	return lang && (!strcmp(lang, "Czech") || !strcmp(lang, "Slovak"));
}

static void open_manual(text_terminal *, void *, void *session)
{
	session_open_url(session_of(session), czech_or_slovak()
						       ? "http://orvik.invalid/cz/manual/"
						       : "http://orvik.invalid/manual/");
}

static void open_home_page(text_terminal *, void *, void *session)
{
	session_open_url(session_of(session),
			 czech_or_slovak() ? "http://orvik.invalid/cz/" : "http://orvik.invalid/");
}

/* --- the Resources box --- */

struct resources_box_state {
	// The terminal the box is on; its translations and character set are used for each new text.
	text_terminal *terminal;
	// The window showing the text. The close hook compares it with the window being closed before
	// it frees anything.
	term_window *box;
	// A heap text owned by this state. It is kept for as long as the box is open, so that the next
	// tick can tell whether the numbers have changed.
	char *text;
	// The pending tick, or null while the tick itself is running.
	timer_entry *timer;
};

// Appends one "number word" item, with a comma in front unless it is the first on its line: 5 and
// 2 with first set to 1 and then 0 give "5 handles, 2 timers" in an English interface.
static void add_count(char **text, int *length, text_terminal *term, unsigned long n, int word,
		      int first)
{
	if (!first)
		str_add(text, length, ", ");
	str_add_format(text, length, "%lu ", n);
	str_add(text, length, translate_text(text_ref(word), term));
}

// Builds the whole text afresh from the current counters. The caller owns the result. Since it is
// compared as a string in resources_tick, two calls with equal counters must give equal texts.
static char *resources_text(text_terminal *term)
{
	int length;
	char *t = str_new(&length);
	auto label = [&](int id) {
		str_add(&t, &length, translate_text(text_ref(id), term));
		str_add(&t, &length, ": ");
	};
	label(T_RESOURCES);
	add_count(&t, &length, term, (unsigned long)select_info_info(SI_HANDLES), T_HANDLES, 1);
	add_count(&t, &length, term, (unsigned long)select_info_info(SI_TIMERS), T_TIMERS, 0);
	str_add(&t, &length, ".\n");
	label(T_CONNECTIONS);
	// Waiting connections are not counted directly but are what is left of the total: 7 in all
	// with 2 connecting and 3 transferring leave 2 waiting. The total must include both other
	// groups, because a negative rest would turn into a huge number when cast to unsigned.
	long queued = connect_info(2), connecting = connect_info(7), transferring = connect_info(6);
	add_count(&t, &length, term, (unsigned long)(queued - connecting - transferring), T_WAITING,
		  1);
	add_count(&t, &length, term, (unsigned long)connecting, T_CONNECTING, 0);
	add_count(&t, &length, term, (unsigned long)transferring, T_TRANSFERRING_COUNT, 0);
	add_count(&t, &length, term, (unsigned long)connect_info(8), T_KEEPALIVE, 0);
	str_add(&t, &length, ".\n");
	label(T_MEMORY_CACHE);
	add_count(&t, &length, term, cache_info(1), T_BYTES, 1);
	add_count(&t, &length, term, cache_info(2), T_FILES, 0);
	add_count(&t, &length, term, cache_info(3), T_LOCKED, 0);
	add_count(&t, &length, term, cache_info(4), T_LOADING, 0);
	str_add(&t, &length, ".\n");
	label(T_DECOMPRESSED_CACHE);
	add_count(&t, &length, term, compress_info(1), T_BYTES, 1);
	add_count(&t, &length, term, compress_info(2), T_FILES, 0);
	add_count(&t, &length, term, compress_info(3), T_LOCKED, 0);
	str_add(&t, &length, ".\n");
	label(T_FORMATTED_DOCUMENT_CACHE);
	add_count(&t, &length, term, formatted_info(2), T_DOCUMENTS, 1);
	add_count(&t, &length, term, formatted_info(3), T_LOCKED, 0);
	str_add(&t, &length, ".\n");
	label(T_DNS_CACHE);
	add_count(&t, &length, term, dns_info(2), T_SERVERS, 1);
	str_add(&t, &length, ".");
	return t;
}

static void resources_tick(void *data);

// Runs when a Resources box closes, by its button, with its terminal, or because a tick replaced
// it. The state is found through the data pointer given to the box. The timer has to go before the
// state is freed, or it would later fire with a dangling pointer.
static void resources_box_closed(dialog_instance *dlg)
{
	resources_box_state *st = (resources_box_state *)dlg->desc->udata2;
	if (st->box != dlg->window)
		return;
	if (st->timer)
		remove_timer(st->timer);
	mem_free(st->text);
	mem_free(st);
}

// Shows st->text and ties the state to the new box, which owns it from here on. The text is not
// put in an owned list, because the close hook frees it along with the state.
static void open_resources_box(resources_box_state *st)
{
	show_message_box(st->terminal, nullptr, TEXT_(T_RESOURCES), AL_LEFT, st->text, st, 1,
			 TEXT_(T_OK), (message_box_function) nullptr, B_ENTER | B_ESC);
	// Relies on the box just opened being the top window; nothing may be opened between the two
	// calls, or the hook would land in another window's data.
	term_window *w = top_window(st->terminal);
	dialog_instance *dlg = (dialog_instance *)w->data;
	dlg->desc->abort_hook = resources_box_closed;
	// Must be set before the box can close: with another value here the close hook returns early
	// and frees neither the state nor its text.
	st->box = w;
	st->timer = add_timer(100, resources_tick, st);
}

// Compares a fresh text with the one on screen. If they are equal, the box stays and the timer is
// set again; otherwise a second state with its own box takes over.
static void resources_tick(void *data)
{
	resources_box_state *st = (resources_box_state *)data;
	// The timer that called this function has already fired. Without the reset, the close hook
	// would try to remove a timer that no longer exists.
	st->timer = nullptr;
	char *text = resources_text(st->terminal);
	if (!strcmp(text, st->text)) {
		mem_free(text);
		st->timer = add_timer(100, resources_tick, st);
		return;
	}
	// A new box with the new text replaces the old one.
	resources_box_state *next = mem_calloc<resources_box_state>();
	next->terminal = st->terminal;
	next->text = text;
	// The window is remembered and the new box opened first; closing the old one comes last
	// because its close hook frees st. Nothing may use st after that call.
	term_window *old = st->box;
	open_resources_box(next);
	close_window(old);
}

static void show_resources_box(text_terminal *term, void *, void *)
{
	// The zeroed record leaves box and timer null until open_resources_box fills them.
	resources_box_state *st = mem_calloc<resources_box_state>();
	st->terminal = term;
	st->text = resources_text(term);
	open_resources_box(st);
}

/* --- the file-name question --- */

// The download-target question on its way through its boxes: one heap block with its texts.
// Each box owns a copy and frees it when it closes, by a button or with its terminal; a box that
// leads to another gives that one a copy of its own.
struct download_target_request {
	// Receives the session, the name and the mode; with none, an accepted name has no effect.
	download_target_continuation continuation;
	// Called with the session when the question is given up, or none.
	download_target_cancel cancel;
	// The value 2 adds a "Continue" button when the file exists; other values leave just
	// overwriting, renaming and cancelling.
	int offer_continue;
	browsing_session *session;
	const char *file_name; // the name chosen, or none
	const char *url;
	const char *head; // or none
};

// A copy of the request with the file name given (or none), in one block.
static download_target_request *copy_target_request(const download_target_request *from,
						    const char *file_name)
{
	// The sizes include the terminating zeros, and an absent text takes 0 bytes. A URL "ab"
	// without a head and the name "c.txt" need 3 + 0 + 6 = 9 bytes after the record. The name
	// comes from the parameter alone: one stored in the source request is not carried over.
	size_t url = strlen(from->url) + 1;
	size_t head = from->head ? strlen(from->head) + 1 : 0;
	size_t name = file_name ? strlen(file_name) + 1 : 0;
	download_target_request *r =
		mem_alloc<download_target_request>(sizeof *r + url + head + name);
	*r = *from;
	// The texts lie directly behind the record, so freeing the block frees them too. The
	// assignment above also copied the source's pointers, so all three must be replaced here: the
	// source block goes away with its own box.
	char *text = (char *)(r + 1);
	r->url = (const char *)memcpy(text, from->url, url);
	text += url;
	r->head = from->head ? (const char *)memcpy(text, from->head, head) : nullptr;
	text += head;
	r->file_name = file_name ? (const char *)memcpy(text, file_name, name) : nullptr;
	return r;
}

static void download_target_chosen(void *data, char *text);

static void target_cancelled(void *data)
{
	download_target_request *r = (download_target_request *)data;
	if (r->cancel)
		r->cancel(r->session);
}

static void target_input_cancelled(void *data, char *)
{
	target_cancelled(data);
}

// Asks for the file name; the box owns r.
static void show_target_question(download_target_request *r)
{
	text_terminal *term = r->session->terminal;
	char *name = download_file_name(r->url, r->head, 0);
	// The suggested name comes from the URL and, if present, the response head; when none can be
	// made, the field shows just the folder.
	if (!name)
		name = heap_copy_string("");
	// Applied to the bare name, before the folder is put in front, so that the folder part is left
	// as it was.
	replace_dos_forbidden_chars(name);
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, download_dir);
	// Adds a separator unless the folder already ends in one: "C:/DL" and "a.zip" give
	// "C:/DL/a.zip", and "C:/DL/" gives the same. The test for an empty folder must come first,
	// since strlen - 1 would otherwise index before the start of the array.
	if (*download_dir && !strchr("/\\", download_dir[strlen(download_dir) - 1]))
		str_add(&text, &length, "/");
	str_add(&text, &length, name);
	mem_free(name);
	// The owned list hands over both the suggested text and the request, so neither is freed here;
	// both live until this box closes.
	show_input_box(term, owned_list_new(text, r, nullptr), TEXT_(T_DOWNLOAD),
		       TEXT_(T_SAVE_TO_FILE), r, &download_history, 4096, text, 0, 0,
		       (dialog_control_function) nullptr, TEXT_(T_OK), download_target_chosen,
		       TEXT_(T_CANCEL), target_input_cancelled, (const char *)nullptr);
}

// Entry to the question. Without a terminal it counts as cancelled at once, so the caller still
// gets its cancel call. The request on the stack is just a pattern to copy from: url and head are
// duplicated before the return, so the caller need not keep them, but the session pointer is kept
// as it is.
void ask_download_target(browsing_session *session, const char *url, const char *head,
			 download_target_continuation continuation, download_target_cancel cancel,
			 int offer_continue)
{
	if (!session->terminal) {
		if (cancel)
			cancel(session);
		return;
	}
	download_target_request request = {continuation, cancel, offer_continue, session, nullptr,
					   url ? url : "", head};
	show_target_question(copy_target_request(&request, nullptr));
}

// Ends the question: remembers the folder and calls the continuation with the name as typed. The
// folder is everything up to and including the last slash or backslash: "C:\DL\a.zip" stores
// "C:\DL\", and "a.zip" stores an empty folder.
static void accept_target(download_target_request *r, const char *name, int mode)
{
	if (!r->continuation)
		return;
	const char *slash = nullptr;
	for (const char *p = name; *p; p++)
		if (*p == '/' || *p == '\\')
			slash = p;
	size_t n = slash ? (size_t)(slash - name + 1) : 0;
	// Leaves room for the terminating zero, which lands at index 1023 at most. A longer folder
	// part leaves the remembered folder unchanged, while the full name is still passed on.
	if (n < 1024) {
		memcpy(download_dir, name, n);
		download_dir[n] = 0;
	}
	r->continuation(r->session, name, mode);
}

static void target_continue(void *data)
{
	download_target_request *r = (download_target_request *)data;
	accept_target(r, r->file_name, 2);
}

static void target_overwrite(void *data)
{
	download_target_request *r = (download_target_request *)data;
	accept_target(r, r->file_name, 1);
}

// Starts over with a copy that has no file name. The new question again suggests the name derived
// from the URL, not the one just rejected, but with the folder as last remembered.
static void target_rename(void *data)
{
	show_target_question(copy_target_request((download_target_request *)data, nullptr));
}

// Handles the OK of the file-name box. An empty name asks again, a name that is not taken is
// accepted with mode 0, and a taken one leads to a second box whose buttons choose between
// continuing, overwriting, renaming and cancelling, as far as they apply.
static void download_target_chosen(void *data, char *text)
{
	download_target_request *r = (download_target_request *)data;
	if (!*text) {
		show_target_question(copy_target_request(r, nullptr));
		return;
	}
	text_terminal *term = r->session->terminal;
	const char *folder = term->directory;
	const char *exists = TEXT_(T_ALREADY_EXISTS);
	int kind = 0; // 0 none, 1 regular file or download, 2 directory, 3 other
	// Active downloads are checked before the disk, because a target in use needs its own wording
	// in the box. It is then treated like an existing regular file.
	if (download_target_busy(text, folder, 0)) {
		exists = TEXT_(T_ALREADY_EXISTS_AS_AN_ACTIVE_DOWNLOAD);
		kind = 1;
	} else {
		struct stat st;
		// The typed name may be relative, so it is looked up in the terminal's folder, after a
		// home prefix has been expanded.
		int rc = in_folder(folder, [&] {
			char *path = expand_home_path(text);
			// This r is the result of the stat call and hides the request r outside the lambda.
			int r = stat_retrying(path, &st);
			mem_free(path);
			return r;
		});
		// st is filled in just when the call succeeds, so its mode may not be read on failure. Any
		// failure counts as nothing being there.
		if (rc)
			kind = 0;
		else if (S_ISDIR(st.st_mode))
			kind = 2;
		else
			kind = S_ISREG(st.st_mode) ? 1 : 3;
	}
	if (!kind) {
		accept_target(r, text, 0);
		return;
	}
	// Both r and text belong to the input box, which is about to close, so the next box needs its
	// own copy with the name in it. The shown name points into that copy and is valid as long as
	// the box is.
	download_target_request *named = copy_target_request(r, text);
	const char *shown = named->file_name;
	owned_list *owned = owned_list_new(named, nullptr);
	// A directory can be neither overwritten nor continued, so it offers just a new name or
	// cancelling. A regular file with offer_continue 2 gets four buttons with Enter on "Continue";
	// the remaining cases, special files included, get three with Enter on "Overwrite".
	if (kind == 2) {
		show_message_box(term, owned, TEXT_(T_FILE_ALREADY_EXISTS), AL_CENTER | AL_EXTD_TEXT,
				 TEXT_(T_DIRECTORY), " ", shown, " ", TEXT_(T_ALREADY_EXISTS),
				 (const char *)nullptr, named, 2, TEXT_(T_RENAME), target_rename,
				 B_ENTER, TEXT_(T_CANCEL), target_cancelled, B_ESC);
	} else if (kind == 1 && named->offer_continue == 2) {
		show_message_box(term, owned, TEXT_(T_FILE_ALREADY_EXISTS), AL_CENTER | AL_EXTD_TEXT,
				 TEXT_(T_FILE), " ", shown, " ", exists, " ",
				 TEXT_(T_CONTINUE_OR_OVERWRITE), (const char *)nullptr, named, 4,
				 TEXT_(T_CONTINUE), target_continue, B_ENTER, TEXT_(T_OVERWRITE),
				 target_overwrite, 0, TEXT_(T_RENAME), target_rename, 0,
				 TEXT_(T_CANCEL), target_cancelled, B_ESC);
	} else {
		show_message_box(term, owned, TEXT_(T_FILE_ALREADY_EXISTS), AL_CENTER | AL_EXTD_TEXT,
				 TEXT_(T_FILE), " ", shown, " ", exists, " ",
				 TEXT_(T_WISH_TO_OVERWRITE), (const char *)nullptr, named, 3,
				 TEXT_(T_OVERWRITE), target_overwrite, B_ENTER, TEXT_(T_RENAME),
				 target_rename, 0, TEXT_(T_CANCEL), target_cancelled, B_ESC);
	}
}

/* --- menus built on the fly --- */

static void history_entry_chosen(text_terminal *, void *data, void *session)
{
	// The entry carries the location's id instead of a pointer, because the history may change
	// while the menu is open; an id no longer found does nothing.
	browsing_session *s = session_of(session);
	int id = (int)(intptr_t)data;
	// The current location is first in the history, so n is the number of steps back: the third
	// entry gives 2. The current one gives 0 and is left alone.
	int n = 0;
	foreach_record(history_location, l, s->history) {
		if (l->id == id) {
			if (n)
				session_history_step(s, n);
			return;
		}
		n++;
	}
	// Forward steps are negative and start at -1, so the second location of the forward list gives
	// -2.
	n = -1;
	foreach_record(history_location, l, s->forward_history) {
		if (l->id == id) {
			session_history_step(s, n);
			return;
		}
		n--;
	}
}

// Lists the forward locations from the farthest to the nearest, then the current one, then the
// older ones, which puts the newest at the top.
static void build_history_menu(text_terminal *term, void *, void *session)
{
	browsing_session *s = session_of(session);
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY | MENU_FREE_TEXT);
	int selected = 0, n = 0;
	foreach_record_back(history_location, l, s->forward_history) {
		menu_entries_add(&m, url_without_post(l->url), "", "", history_entry_chosen,
				 (void *)(intptr_t)l->id, 0, -1);
		n++;
	}
	// The number of forward rows is also the row of the current location: with two forward entries
	// in rows 0 and 1, the current one is row 2 and starts out selected.
	selected = n;
	foreach_record(history_location, l, s->history)
		menu_entries_add(&m, url_without_post(l->url), "", "", history_entry_chosen,
				 (void *)(intptr_t)l->id, 0, -1);
	// An empty first text means that no row was added. The array is replaced by one without
	// MENU_FREE_TEXT, since the "no history" text is a text reference and must not be freed.
	if (!m[0].text) {
		mem_free(m);
		m = menu_entries_new(MENU_FREE_ARRAY);
		menu_entries_add(&m, TEXT_(T_NO_HISTORY), "", MENU_SEPARATOR, nullptr, nullptr, 0,
				 -1);
		selected = 0;
	}
	show_pulldown_at(term, m, s, selected, nullptr, nullptr);
}

// The download may have ended while the menu was open. Its pointer is therefore compared with the
// live list and not followed until it has been found there.
static void download_entry_chosen(text_terminal *term, void *data, void *session)
{
	foreach_record(download_job, d, all_downloads)
		if (d == data) {
			open_download_box(term, d, session_of(session));
			return;
		}
}

static char *download_entry_text(download_job *d)
{
	char *source = d->program ? url_without_post(d->url) : heap_copy_string(d->file_name);
	const char *start = source;
	for (const char *p = source; *p; p++)
		if ((*p == '/' || *p == '\\' || (!d->program && *p == ':')) && p[1])
			start = p + 1;
	// A separate copy is needed because start may point into the middle of source, and the menu
	// can free just a pointer to the beginning of a block.
	char *text = heap_copy_string(start);
	mem_free(source);
	return text;
}

// The name and the percentage are both new heap texts, hence the two free flags besides the
// array's. The replacement menu for an empty list holds constant texts and drops those flags.
static void build_downloads_menu(text_terminal *term, void *, void *session)
{
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY | MENU_FREE_TEXT | MENU_FREE_SHORTCUT);
	foreach_record_back(download_job, d, all_downloads)
		menu_entries_add(&m, download_entry_text(d), download_percent_text(d, 1), "",
				 download_entry_chosen, d, 0, -1);
	if (!m[0].text) {
		mem_free(m);
		m = menu_entries_new(MENU_FREE_ARRAY);
		menu_entries_add(&m, TEXT_(T_NO_DOWNLOADS), "", MENU_SEPARATOR, nullptr, nullptr, 0,
				 -1);
	}
	show_pulldown(term, m, session);
}

static void language_chosen(text_terminal *, void *data, void *)
{
	select_language((int)(intptr_t)data);
	resize_all_terminals();
}

static void on_menu_language(text_terminal *term, void *, void *session)
{
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY);
	menu_entries_add(&m, TEXT_(T_DEFAULT), language_title(pick_default_language()), "",
			 language_chosen, (void *)(intptr_t)-1, 0, -1);
	for (int i = 0; i < language_count(); i++)
		menu_entries_add(&m, language_title(i), "", "", language_chosen, (void *)(intptr_t)i,
				 0, -1);
	// Row 0 is the default, so language i stands in row i + 1: language 3 selects row 4, and a
	// negative current language selects row 0.
	show_pulldown_at(term, m, session, current_language < 0 ? 0 : current_language + 1, nullptr,
			 nullptr);
}

// Opens a menu of character sets; function gets the chosen index as its data, or -1 for the
// default row. With with_default set, UTF-8 is left out of the list.
void charset_menu(text_terminal *term, int selected, int with_default,
		  void (*function)(text_terminal *, void *, void *), void *menu_data)
{
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY | MENU_FREE_SHORTCUT);
	int utf8 = find_codepage_by_name("utf-8");
	int chosen = 0, n = 0;
	if (with_default) {
		const char *name = codepage_display_name(term->default_charset);
		// Shortens the terminal's default to the part before the bracket: "X (Y)" is shown as "X".
		// A name without one is used whole.
		const char *cut = strstr(name, " (");
		char *key = cut ? heap_copy_bytes(name, (size_t)(cut - name)) : heap_copy_string(name);
		menu_entries_add(&m, TEXT_(T_DEFAULT), key, "", function, (void *)(intptr_t)-1, 0,
				 -1);
		n++;
	}
	for (int i = 0; i < CODEPAGE_COUNT; i++) {
		if (with_default && i == utf8)
			continue;
		// Rows and indices differ once the default row is added and UTF-8 is skipped, so the row
		// counter is stored. With UTF-8 at index 3, index 2 is row 3 and index 5 is row 5. A
		// selected value that is not listed, such as -1, leaves row 0 chosen.
		if (i == selected)
			chosen = n;
		// MENU_FREE_SHORTCUT makes the menu free the key text of its rows, so even an empty key
		// has to be a heap copy; a literal would be handed to the allocator.
		menu_entries_add(&m, codepage_display_name(i), heap_copy_string(""), "", function,
				 (void *)(intptr_t)i, 0, -1);
		n++;
	}
	show_pulldown_at(term, m, menu_data, chosen, nullptr, nullptr);
}

// The setting is stored under the terminal's name, not in the terminal itself, so terminals of the
// same name share it; that is why all terminals are refreshed. The value -1 stands for the default
// row.
static void terminal_charset_chosen(text_terminal *term, void *data, void *)
{
	terminal_spec *spec = terminal_spec_for_name(term->name);
	spec->charset = (int)(intptr_t)data;
	resize_all_terminals();
}

static void on_menu_charset(text_terminal *term, void *, void *session)
{
	terminal_spec *spec = terminal_spec_for_name(term->name);
	charset_menu(term, spec->charset, 1, terminal_charset_chosen, session);
}

/* --- plain actions --- */

static void go_to_url_action(text_terminal *, void *, void *session)
{
	open_go_to_url_dialog(session_of(session), "");
}

static void go_back_action(text_terminal *, void *, void *session)
{
	session_history_step(session_of(session), 1);
}

// The sign follows the history menu: positive steps go back, negative ones forward.
static void go_forward_action(text_terminal *, void *, void *session)
{
	session_history_step(session_of(session), -1);
}

static void reload_action(text_terminal *, void *, void *session)
{
	session_reload(session_of(session), -1);
}

static void bookmarks_action(text_terminal *term, void *, void *session)
{
	open_bookmark_manager(term, nullptr, session);
}

static void new_window_action(text_terminal *term, void *, void *session)
{
	new_window_menu(term, 0, session_of(session));
}

static void kill_background_action(text_terminal *, void *, void *)
{
	kill_background_connections();
}

static void kill_all_action(text_terminal *, void *, void *)
{
	kill_all_connections();
	close_all_keepalive_sockets();
}

static void flush_caches_action(text_terminal *, void *, void *)
{
	kill_background_connections();
	call_cache_shrinkers(SH_FREE_ALL, 0);
}

static void os_shell_action(text_terminal *term, void *, void *)
{
	// COMSPEC names the command interpreter on DOS. Unset or empty, it falls back to command.com,
	// to be found by the usual program search.
	const char *shell = getenv("COMSPEC");
	run_on_terminal(term, shell && *shell ? shell : "command.com", nullptr, 1);
}

static void find_next_action(text_terminal *, void *, void *session)
{
	apply_to_current_frame(session_of(session),
			       [](browsing_session *s, frame_view *f, int) { search_again(s, f, 0); },
			       0);
}

static void find_previous_action(text_terminal *, void *, void *session)
{
	apply_to_current_frame(
		session_of(session),
		[](browsing_session *s, frame_view *f, int) { search_again_backward(s, f, 0); }, 0);
}

// Takes the main frame, unlike the search and full-screen actions, which work on the current
// frame.
static void toggle_html_action(text_terminal *, void *, void *session)
{
	browsing_session *s = session_of(session);
	toggle_source_view(s, s->main_frame);
}

static void full_screen_action(text_terminal *, void *, void *session)
{
	apply_to_current_frame(session_of(session),
			       [](browsing_session *s, frame_view *f, int) {
				       frame_to_full_window(s, f);
			       },
			       0);
}

// The session's settings first become the defaults in memory and are then saved, so they apply to
// the running program as well as to the stored options.
static void on_menu_save_html_options(text_terminal *term, void *, void *session)
{
	html_defaults = session_of(session)->settings;
	save_html_options(term);
}

static void save_options_action(text_terminal *term, void *, void *)
{
	save_main_options(term);
}

static void link_menu_action(text_terminal *term, void *, void *session)
{
	open_link_menu(term, session_of(session));
}

/* --- the menus --- */

// One entry of a pull-down built on opening, added when shown is set. A separator row has an
// empty text, the separator marker and no action.
struct menu_row {
	// Zero leaves the row out of the menu.
	int shown;
	const char *text;
	// The key text shown beside the entry. Rows that open a further menu carry ">" here.
	const char *key;
	const char *hotkey;
	menu_function action;
	// Nonzero when the action opens another menu instead of doing its work at once.
	int submenu;
};

// A separator row, added when shown is set.
static menu_row separator_row(int shown)
{
	return {shown, "", "", MENU_SEPARATOR, nullptr, 0};
}

// Builds the shown rows into a menu and opens it as the session's pull-down.
template <size_t n>
static void show_menu_rows(text_terminal *term, const menu_row (&rows)[n], void *session)
{
	// Just the array is marked to be freed: the rows' texts are literals or text references. The
	// rows themselves live on the caller's stack and are gone once the menu is open, so their
	// contents are taken over here.
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY);
	for (const menu_row &r : rows)
		if (r.shown)
			menu_entries_add(&m, r.text, r.key, r.hotkey, r.action, nullptr, r.submenu,
					 -1);
	show_pulldown(term, m, session);
}

static void build_file_menu(text_terminal *term, void *, void *session)
{
	int anon = anonymous_mode;
	// With one way to open a window it starts at once; with several the entry opens their menu.
	int ways = count_new_window_methods(term);
	// Also decides about the separator behind the shell entry; without that, two separators would
	// stand next to each other when the shell is not offered.
	int shell = !anon && os_shell_available();
	const menu_row rows[] = {
		{1, TEXT_(T_GO_TO_URL), "g", TEXT_(T_HK_GO_TO_URL), go_to_url_action, 0},
		{1, TEXT_(T_GO_BACK), "z", TEXT_(T_HK_GO_BACK), go_back_action, 0},
		{1, TEXT_(T_GO_FORWARD), "x", TEXT_(T_HK_GO_FORWARD), go_forward_action, 0},
		{1, TEXT_(T_HISTORY), ">", TEXT_(T_HK_HISTORY), build_history_menu, 1},
		{1, TEXT_(T_RELOAD), "Ctrl-R", TEXT_(T_HK_RELOAD), reload_action, 0},
		{!anon, TEXT_(T_BOOKMARKS), "s", TEXT_(T_HK_BOOKMARKS), bookmarks_action, 0},
		{ways > 0, TEXT_(T_NEW_WINDOW), ways > 1 ? ">" : "", TEXT_(T_HK_NEW_WINDOW),
		 new_window_action, ways > 1},
		separator_row(!anon),
		{!anon, TEXT_(T_SAVE_AS), "", TEXT_(T_HK_SAVE_AS),
		 session_action<save_document_source>, 0},
		{!anon, TEXT_(T_SAVE_URL_AS), "", TEXT_(T_HK_SAVE_URL_AS),
		 session_action<open_save_url_dialog>, 0},
		{!anon, TEXT_(T_SAVE_FORMATTED_DOCUMENT), "", TEXT_(T_HK_SAVE_FORMATTED_DOCUMENT),
		 session_action<save_formatted_document>, 0},
		separator_row(1),
		{1, TEXT_(T_KILL_BACKGROUND_CONNECTIONS), "",
		 TEXT_(T_HK_KILL_BACKGROUND_CONNECTIONS), kill_background_action, 0},
		{1, TEXT_(T_KILL_ALL_CONNECTIONS), "", TEXT_(T_HK_KILL_ALL_CONNECTIONS),
		 kill_all_action, 0},
		{1, TEXT_(T_FLUSH_ALL_CACHES), "", TEXT_(T_HK_FLUSH_ALL_CACHES),
		 flush_caches_action, 0},
		{1, TEXT_(T_RESOURCE_INFO), "", TEXT_(T_HK_RESOURCE_INFO), show_resources_box, 0},
		separator_row(1),
		{shell, TEXT_(T_OS_SHELL), "", TEXT_(T_HK_OS_SHELL), os_shell_action, 0},
		separator_row(shell),
		{1, TEXT_(T_EXIT), "q", TEXT_(T_HK_EXIT), exit_action, 0},
	};
	show_menu_rows(term, rows, session);
}

// Anonymous mode hides the header box and the saving of HTML options, and the colour entry appears
// on colour terminals alone.
static void build_view_menu(text_terminal *term, void *, void *session)
{
	int anon = anonymous_mode;
	// A terminal without a spec counts as one without colour.
	int color = term->spec && term->spec->color;
	const menu_row rows[] = {
		{1, TEXT_(T_SEARCH), "/", TEXT_(T_HK_SEARCH),
		 session_action<open_search_dialog>, 0},
		{1, TEXT_(T_SEARCH_BACKWARD), "?", TEXT_(T_HK_SEARCH_BACKWARD),
		 session_action<open_search_backward_dialog>, 0},
		{1, TEXT_(T_FIND_NEXT), "n", TEXT_(T_HK_FIND_NEXT), find_next_action, 0},
		{1, TEXT_(T_FIND_PREVIOUS), "N", TEXT_(T_HK_FIND_PREVIOUS),
		 find_previous_action, 0},
		separator_row(1),
		{1, TEXT_(T_TOGGLE_HTML_PLAIN), "\\", TEXT_(T_HK_TOGGLE_HTML_PLAIN),
		 toggle_html_action, 0},
		{1, TEXT_(T_DOCUMENT_INFO), "=", TEXT_(T_HK_DOCUMENT_INFO),
		 session_action<show_document_info>, 0},
		{!anon, TEXT_(T_HEADER_INFO), "|", TEXT_(T_HK_HEADER_INFO),
		 session_action<show_header_info>, 0},
		{1, TEXT_(T_FRAME_AT_FULL_SCREEN), "f", TEXT_(T_HK_FRAME_AT_FULL_SCREEN),
		 full_screen_action, 0},
		separator_row(1),
		{1, TEXT_(T_HTML_OPTIONS), "", TEXT_(T_HK_HTML_OPTIONS),
		 open_html_options_dialog, 0},
		{color, TEXT_(T_COLOR), "", TEXT_(T_HK_COLOR), open_color_dialog, 0},
		{!anon, TEXT_(T_SAVE_HTML_OPTIONS), "", TEXT_(T_HK_SAVE_HTML_OPTIONS),
		 on_menu_save_html_options, 0},
	};
	show_menu_rows(term, rows, session);
}

// The IPv6 entry is left out when the system offers no such sockets. The menu is reached from the
// Setup menu, which hides it in anonymous mode.
static void build_network_menu(text_terminal *term, void *, void *session)
{
	const menu_row rows[] = {
		{1, TEXT_(T_CONNECTIONS), "", TEXT_(T_HK_CONNECTIONS),
		 open_connection_options_dialog, 0},
		{ipv6_sockets_available(), TEXT_(T_IPV6_OPTIONS), "", TEXT_(T_HK_IPV6_OPTIONS),
		 open_ipv6_options_dialog, 0},
		{1, TEXT_(T_PROXIES), "", TEXT_(T_HK_PROXIES), open_proxies_dialog, 0},
		{1, TEXT_(T_SSL_OPTIONS), "", TEXT_(T_HK_SSL_OPTIONS), open_ssl_options_dialog, 0},
		{1, TEXT_(T_HTTP_OPTIONS), "", TEXT_(T_HK_HTTP_OPTIONS),
		 open_http_options_dialog, 0},
		{1, TEXT_(T_FTP_OPTIONS), "", TEXT_(T_HK_FTP_OPTIONS), open_ftp_options_dialog, 0},
	};
	show_menu_rows(term, rows, session);
}

static void build_setup_menu(text_terminal *term, void *, void *session)
{
	// In anonymous mode four entries remain: language, character set, terminal options and
	// margins. The separator is tied to the same condition, so it does not end up as the last row.
	int anon = anonymous_mode;
	const menu_row rows[] = {
		{1, TEXT_(T_LANGUAGE), ">", TEXT_(T_HK_LANGUAGE), on_menu_language, 1},
		{1, TEXT_(T_CHARACTER_SET), ">", TEXT_(T_HK_CHARACTER_SET), on_menu_charset, 1},
		{1, TEXT_(T_TERMINAL_OPTIONS), "", TEXT_(T_HK_TERMINAL_OPTIONS),
		 open_terminal_options_dialog, 0},
		{1, TEXT_(T_SCREEN_MARGINS), "", TEXT_(T_HK_SCREEN_MARGINS),
		 open_margins_dialog, 0},
		{!anon, TEXT_(T_NETWORK_OPTIONS), ">", TEXT_(T_HK_NETWORK_OPTIONS),
		 build_network_menu, 1},
		{!anon, TEXT_(T_MISCELLANEOUS_OPTIONS), "", TEXT_(T_HK_MISCELLANEOUS_OPTIONS),
		 open_misc_options_dialog, 0},
		{!anon, TEXT_(T_CACHE), "", TEXT_(T_HK_CACHE), open_cache_options_dialog, 0},
		{!anon, TEXT_(T_MAIL_AND_TELNET), "", TEXT_(T_HK_MAIL_AND_TELNET),
		 open_programs_dialog, 0},
		{!anon, TEXT_(T_ASSOCIATIONS), "", TEXT_(T_HK_ASSOCIATIONS),
		 open_associations_manager, 0},
		{!anon, TEXT_(T_FILE_EXTENSIONS), "", TEXT_(T_HK_FILE_EXTENSIONS),
		 open_extensions_manager, 0},
		{!anon, TEXT_(T_BLOCKED_IMAGES), "", TEXT_(T_HK_BLOCKED_IMAGES),
		 open_blocklist_manager, 0},
		separator_row(!anon),
		{!anon, TEXT_(T_SAVE_OPTIONS), "", TEXT_(T_HK_SAVE_OPTIONS),
		 save_options_action, 0},
	};
	show_menu_rows(term, rows, session);
}

// A static table shared by all terminals, so unlike the menus built on opening it must never be
// freed. The row with a null text marks its end.
static menu_entry help_menu[] = {
	{TEXT_(T_ABOUT), "", TEXT_(T_HK_ABOUT), on_menu_about, nullptr, 0, 0},
	{TEXT_(T_KEYS), "F1", TEXT_(T_HK_KEYS), show_keys_box, nullptr, 0, 0},
	{TEXT_(T_USERS_MANUAL), "", TEXT_(T_HK_USERS_MANUAL), open_manual, nullptr, 0, 0},
	{TEXT_(T_HOME_PAGE), "", TEXT_(T_HK_HOME_PAGE), open_home_page, nullptr, 0, 0},
	{TEXT_(T_COPYING), "", TEXT_(T_HK_COPYING), on_menu_copying, nullptr, 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

static void open_help_menu(text_terminal *term, void *, void *session)
{
	show_pulldown(term, help_menu, session);
}

// The actions here open the pull-downs, and the 1 in each row marks it as leading to a menu. The
// order of the rows is their order on the bar, so the first one is what opens for pull-down 0.
static menu_entry main_menu_bar[] = {
	{TEXT_(T_FILE), "", TEXT_(T_HK_FILE), build_file_menu, nullptr, 1, 0},
	{TEXT_(T_VIEW), "", TEXT_(T_HK_VIEW), build_view_menu, nullptr, 1, 0},
	{TEXT_(T_LINK), "", TEXT_(T_HK_LINK), link_menu_action, nullptr, 1, 0},
	{TEXT_(T_DOWNLOADS), "", TEXT_(T_HK_DOWNLOADS), build_downloads_menu, nullptr, 1, 0},
	{TEXT_(T_SETUP), "", TEXT_(T_HK_SETUP), build_setup_menu, nullptr, 1, 0},
	{TEXT_(T_HELP), "", TEXT_(T_HK_HELP), open_help_menu, nullptr, 1, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// pulldown is the number of the pull-down to open with the bar, or -1 for the bar alone.
void open_menu_bar(browsing_session *session, int pulldown)
{
	if (session->terminal)
		show_menu_bar(session->terminal, main_menu_bar, session, pulldown);
}

static int is_menu_window(term_window *w)
{
	return w && (w->handler == menu_bar_handler || w->handler == pulldown_handler);
}

// Opens the bar and passes it the event that called for it. The result is 1 when the menu has
// taken over and 0 when the caller should treat the event as unused; without a terminal it is 0 as
// well.
int open_menu_bar_with_event(browsing_session *session, int first_pulldown, terminal_event *event)
{
	text_terminal *term = session->terminal;
	if (!term)
		return 0;
	open_menu_bar(session, first_pulldown ? 0 : -1);
	if (!event)
		return 1;
	term_window *bar = top_window(term);
	// The event may open a pull-down, run an action that opens a box, or close the bar, so the top
	// window has to be read again afterwards.
	send_window_event(bar, event);
	term_window *top = top_window(term);
	// A key that left the bar alone on top meant nothing to it, so the bar is taken away again.
	// The handler is read after the window is known to be the bar. A mouse event that leaves the
	// bar on top does not come here: the bar stays and the result is 1.
	if (event->kind == EV_KBD && top == bar && top->handler == menu_bar_handler) {
		close_window(bar);
		return 0;
	}
	return is_menu_window(top) || top != bar;
}

/* --- the type question and the link menu --- */

void ask_type_query_target(browsing_session *session)
{
	url_request *r = session->type_query_request;
	if (!r)
		return;
	cache_record *record = r->status.cached;
	ask_download_target(session, r->url, record ? record->head : nullptr,
			    type_query_to_download, type_query_cancel, 2);
}

static int open_download_file_hook(browsing_session *session, const char *folder,
				   const char *name, int flags)
{
	return open_download_file(session, folder, name, flags);
}

// Fills the hooks through which other components reach the file-name question and the download
// functions. Until it has run they are empty, and the actions that depend on them do nothing.
void main_menu_setup()
{
	download_component_hooks.ask_download_target = ask_download_target;
	download_component_hooks.start_link_download = start_link_download;
	download_component_hooks.open_download_file = open_download_file_hook;
}

// Frees the two histories kept here. The history of typed URLs, though used by two of the boxes
// above, is not among them.
void free_dialog_histories()
{
	input_history_free(&download_history);
	input_history_free(&menu_search_history);
}
