// The viewer's keyboard and mouse commands.
#include "browser/view_keys.h"

#include <cstdio>
#include <cstring>

#include "browser/form.h"
#include "browser/frames.h"
#include "browser/linkmenu.h"
#include "browser/menu.h"
#include "browser/search.h"
#include "browser/sesload.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "intl/text_ref.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/string.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// Runs the move as often as the typed count says, or once when no count is active; a prefix of 12
// calls it 12 times. Nothing is drawn in between: the moves change the view state, and the redraw
// follows in frame_view_event when frame_key has returned 1.
void repeat_move(browsing_session *session, frame_view *frame, view_move move, int argument)
{
	int n = session->count_active ? session->count_prefix : 1;
	if (n < 1)
		n = 1;
	for (int i = 0; i < n; i++)
		move(session, frame, argument);
}

// Looks up the frame at the time of the call, so a caller needs no frame pointer of its own. With
// no current frame neither the function nor the drawing runs. The same pointer is used again for
// the drawing, so the function must leave the frame in existence.
void apply_to_current_frame(browsing_session *session,
			    void (*function)(browsing_session *, frame_view *, int), int argument)
{
	frame_view *f = current_frame_view(session);
	if (!f)
		return;
	function(session, f, argument);
	redraw_frame_as_current(session, f);
}

void frame_to_full_window(browsing_session *session, frame_view *frame)
{
	if (!frame || frame == session->main_frame || !frame->location || !frame->location->url)
		return;
	// The call gets its own copy, so the text stays valid whatever opening the URL does to the
	// frame's location.
	char *url = heap_copy_string(frame->location->url);
	session_open_url_top(session, url, frame);
	mem_free(url);
}

void toggle_source_view(browsing_session *session, frame_view *frame)
{
	if (!frame || !frame->view) {
		show_no_page_box(session, TEXT_(T_TOGGLE_HTML_PLAIN));
		return;
	}
	view_state *v = frame->view;
	// Unset (-1) and HTML (0) both become 1, and 1 becomes 0. The formatting then runs from the
	// main frame down, even when the frame passed in is a sub-frame.
	v->plain = v->plain == -1 ? 1 : !v->plain;
	format_frame_tree(session->main_frame);
	redraw_session_view(session);
}

// ---- New program windows ----

int count_new_window_methods(text_terminal *term)
{
	new_window_method *m = list_new_window_methods(term ? term->environment : 0);
	int n = 0;
	while (m && m[n].text)
		n++;
	if (m)
		mem_free(m);
	// The rows end at one without text. Callers need no more than none, one or several, so five
	// methods give 2.
	return n > 1 ? 2 : n;
}

// Starts the program's own executable through the method with the arguments.
static void start_new_window(text_terminal *term, new_window_method *method, const char *arguments)
{
	char *executable = quote_path_if_needed(program_path());
	method->function(term, executable, arguments);
	mem_free(executable);
}

// The new program is told which session to start from by its number: session 7 gives the arguments
// "-base-session 7". The argument text belongs to this function and is freed once the method has
// returned.
void open_session_in_new_window(text_terminal *term, new_window_method *method,
				browsing_session *session)
{
	int length;
	char *arguments = str_new(&length);
	str_add_format(&arguments, &length, "-base-session %d", session->id);
	start_new_window(term, method, arguments);
	mem_free(arguments);
}

// Builds the command line from the session's number, the optional target and the link's URL, in
// that order. The URL is kept in the session's download_url, replacing the one there before, and
// stays there after a successful start. Without a current link the session is left untouched.
void open_link_in_new_window(text_terminal *term, new_window_method *method,
			     browsing_session *session)
{
	frame_view *f = current_frame_view(session);
	page_link *l = f ? current_link(f) : nullptr;
	if (!l)
		return;
	free_text(session->download_url);
	session->download_url = link_target_url(session, f, l);
	// The flags come from the frame that holds the link, and must be set before the check below,
	// which judges the URL by them.
	session->download_allow_flags = frame_allow_flags(f);
	// Other local users can read a command line: a URL with POST data (a password field's
	// value) is never put there.
	if (!session->download_url || strchr(session->download_url, POST_CHAR) ||
	    url_disallowed(session->download_url, session->download_allow_flags)) {
		free_text(session->download_url);
		session->download_url = nullptr;
		return;
	}
	int length;
	char *arguments = str_new(&length);
	str_add_format(&arguments, &length, "-base-session %d ", session->id);
	if (session->new_window_target && *session->new_window_target) {
		// The target travels as a file-name-safe word, the URL in the session coding.
		char *target = heap_copy_string(session->new_window_target);
		// The replacement works in place, so it is done on a copy and the session's own target
		// keeps its spelling.
		replace_unsafe_filename_chars(target);
		str_add(&arguments, &length, "-target ");
		str_add(&arguments, &length, target);
		str_add(&arguments, &length, " ");
		mem_free(target);
	}
	char *coded = encode_session_url(session->download_url);
	str_add(&arguments, &length, coded);
	mem_free(coded);
	start_new_window(term, method, arguments);
	mem_free(arguments);
	// The target applies to one window: it is dropped after use, so the next link opened this way
	// does not inherit it.
	free_text(session->new_window_target);
	session->new_window_target = nullptr;
}

static void new_window_link_entry(text_terminal *term, void *method, void *session)
{
	open_link_in_new_window(term, (new_window_method *)method, (browsing_session *)session);
}

static void new_window_session_entry(text_terminal *term, void *method, void *session)
{
	open_session_in_new_window(term, (new_window_method *)method, (browsing_session *)session);
}

void new_window_menu(text_terminal *term, int link, browsing_session *session)
{
	new_window_method *m = list_new_window_methods(term->environment);
	int n = 0;
	while (m && m[n].text)
		n++;
	// Both wrappers have the menu's function type, so the same pointer serves as a menu action and
	// as a direct call when there is just one method.
	menu_function action = link ? new_window_link_entry : new_window_session_entry;
	if (n == 1)
		action(term, &m[0], session);
	// No menu takes over the rows here, so they are freed at once. With more than one method the
	// entries point into the array, and freeing it is left to the menu.
	if (n <= 1) {
		if (m)
			mem_free(m);
		return;
	}
	menu_entry *entries = menu_entries_new(MENU_FREE_ARRAY);
	for (int i = 0; i < n; i++)
		menu_entries_add(&entries, m[i].text, "", m[i].hotkey, action, &m[i], 0, i);
	// The method rows live as long as the menu.
	show_pulldown_at(term, entries, session, 0, mem_free, m);
}

// ---- Input boxes that the viewer opens itself ----

static void link_number_entered(void *data, char *text)
{
	browsing_session *s = (browsing_session *)data;
	go_to_link_number(s, text);
	frame_view *f = current_frame_view(s);
	if (f)
		redraw_frame_as_current(s, f);
}

// The digit that opened the box becomes its initial text, so typing can simply go on. A document
// without links gets no box, as the accepted range 1 to link_count would be empty.
static void open_link_number_box(browsing_session *s, frame_view *f, int digit)
{
	if (!s->terminal || !f->document->link_count)
		return;
	char initial[2] = {(char)digit, 0};
	// Printing into no buffer just measures the number: 120 links give 3 digits, and the box is
	// passed a size of 5.
	int digits = snprintf(nullptr, 0, "%d", f->document->link_count);
	show_input_box(s->terminal, nullptr, TEXT_(T_GO_TO_LINK), TEXT_(T_ENTER_LINK_NUMBER), s,
		       nullptr, digits + 2, initial, 1, f->document->link_count, validate_int_field,
		       TEXT_(T_OK), link_number_entered, TEXT_(T_CANCEL),
		       (input_box_function) nullptr, (const char *)nullptr);
}

// The exit request: with the question, or at once.
static void request_exit(browsing_session *s, int without_question)
{
	// This is the overload that takes a terminal, not a call of this function itself.
	if (s->terminal)
		request_exit(s->terminal, without_question, s);
}

// ---- The frame level ----

static bool is_key(const terminal_event *ev, int key)
{
	return ev->x == key;
}

static bool letter(const terminal_event *ev, int lower)
{
	// Upper case lies 32 below lower case in ASCII, so 'f' (102) also matches 'F' (70). The
	// argument must be a lower-case letter.
	return ev->x == lower || ev->x == lower - 32;
}

static bool ctrl_letter(const terminal_event *ev, int lower)
{
	return (ev->y & KBD_CTRL) && letter(ev, lower);
}

static bool no_ctrl_alt(const terminal_event *ev)
{
	return !(ev->y & (KBD_CTRL | KBD_ALT));
}

// Tries the frame's keys from top to bottom, and the first match wins, so the order matters where
// keys overlap. The result follows the codes of frame_view_event; 0 passes the key on to the
// session level. Digits that build a count set *keep_count, which stops the caller from clearing
// it.
static int frame_key(browsing_session *s, frame_view *f, terminal_event *ev, bool *keep_count)
{
	formatted_document *d = f->document;
	bool braille = frame_braille(f);
	int k = ev->x;
	int numbering = d->options.link_numbering;
	// A zero can extend a count but not start one. When links are numbered, plain digits 1 to 9
	// fall through to the link number box further down, and a count needs Ctrl or Alt with the
	// digit.
	if ((k >= '1' && k <= '9') || (k == '0' && s->count_active)) {
		if (!numbering || (ev->y & (KBD_CTRL | KBD_ALT))) {
			int c = s->count_active ? s->count_prefix : 0;
			c = c * 10 + (k - '0');
			// Typing 7 and then 0 gives 70. The cap keeps the next step within an int, as 65536 *
			// 10 + 9 is 655369, and it also bounds the repetitions in repeat_move.
			if (c > 65536)
				c = 65536;
			s->count_prefix = c;
			s->count_active = 1;
			*keep_count = true;
			return 1;
		}
	}
	// For scrolling, a count changes the unit as well: without one, Ins and Del move 2 lines and
	// the brackets 8 columns; with a count of 5 they move 5 single lines or columns.
	bool count = s->count_active;
	if (is_key(ev, KBD_PAGE_DOWN) || (k == ' ' && !(ev->y & KBD_ALT)) || ctrl_letter(ev, 'f')) {
		repeat_move(s, f, page_down, 0);
		return 1;
	}
	if (is_key(ev, KBD_PAGE_UP) || (letter(ev, 'b') && !(ev->y & KBD_ALT))) {
		repeat_move(s, f, page_up, 0);
		return 1;
	}
	if (is_key(ev, KBD_DOWN)) {
		repeat_move(s, f, next_link_down, 0);
		return 1;
	}
	if (is_key(ev, KBD_UP)) {
		repeat_move(s, f, previous_link_up, 0);
		return 1;
	}
	// On braille terminals these keys move the free cursor. The table must come before the test
	// for Right below. Tab is taken only in a frame without a parent; inside a frameset it falls
	// through to session_key, which changes the frame. There, as here, any modifier reverses the
	// direction.
	if (braille) {
		struct {
			bool match;
			view_move move;
			int argument;
		} moves[] = {
			{is_key(ev, KBD_LEFT), braille_cursor_left, 0},
			{is_key(ev, KBD_RIGHT), braille_cursor_right, 0},
			{k == '{', braille_line_start, 0},
			{k == '}', braille_line_end, 0},
			{letter(ev, 'y') && no_ctrl_alt(ev), braille_next_word, 0},
			{letter(ev, 't') && no_ctrl_alt(ev), braille_previous_word, 0},
			{ctrl_letter(ev, 'y') || (is_key(ev, KBD_TAB) && !ev->y && !f->parent),
			 braille_next_link, 0},
			{ctrl_letter(ev, 't') || (is_key(ev, KBD_TAB) && ev->y && !f->parent),
			 braille_previous_link, 0},
			{ctrl_letter(ev, 'o'), braille_next_link, 1},
		};
		for (auto &m : moves)
			if (m.match) {
				repeat_move(s, f, m.move, m.argument);
				return 1;
			}
	}
	// Must precede the next test, which accepts Ins with any modifier.
	if ((is_key(ev, KBD_INS) && (ev->y & KBD_CTRL)) || ctrl_letter(ev, 'c')) {
		copy_link_text(s->terminal, s);
		return 2;
	}
	if (is_key(ev, KBD_INS) || ctrl_letter(ev, 'p')) {
		if (count)
			repeat_move(s, f, scroll_lines, -1);
		else
			scroll_lines(s, f, -2);
		return 1;
	}
	if (is_key(ev, KBD_DEL) || ctrl_letter(ev, 'n')) {
		if (count)
			repeat_move(s, f, scroll_lines, 1);
		else
			scroll_lines(s, f, 2);
		return 1;
	}
	if (k == '[' || k == ']') {
		int sign = k == '[' ? -1 : 1;
		if (count)
			repeat_move(s, f, scroll_columns, sign);
		else
			scroll_columns(s, f, 8 * sign);
		return 1;
	}
	if (is_key(ev, KBD_HOME) || ctrl_letter(ev, 'a')) {
		repeat_move(s, f, go_to_top, 0);
		return 1;
	}
	if (is_key(ev, KBD_END) || ctrl_letter(ev, 'e')) {
		repeat_move(s, f, go_to_bottom, 0);
		return 1;
	}
	if ((is_key(ev, KBD_RIGHT) && !braille) || is_key(ev, KBD_ENTER))
		return activate_link(s, f);
	if (k == '*') {
		// Changes the setting for the session and formats the whole frame tree again. The result
		// is 2 because the view has already been redrawn here.
		s->settings.html_images = !s->settings.html_images;
		format_frame_tree(s->main_frame);
		redraw_session_view(s);
		return 2;
	}
	if (k == 'i' && !(ev->y & KBD_ALT)) {
		view_image_key(s);
		return 2;
	}
	if (k == 'I' && !(ev->y & KBD_ALT)) {
		// In anonymous mode the key does nothing but still counts as handled, so it does not reach
		// the session level.
		if (!anonymous_mode)
			download_image_key(s);
		return 2;
	}
	if (letter(ev, 'd') && !(ev->y & KBD_ALT)) {
		if (!anonymous_mode)
			download_link_key(s);
		return 2;
	}
	if (k == '/' || k == '?') {
		if (k == '?')
			open_search_backward_dialog(s);
		else
			open_search_dialog(s);
		return 2;
	}
	if (k == 'n' && !(ev->y & KBD_ALT)) {
		search_again(s, f, 0);
		return 1;
	}
	if (k == 'N' && !(ev->y & KBD_ALT)) {
		search_again_backward(s, f, 0);
		return 1;
	}
	// Ctrl+F was already taken as page down above, and Alt+F goes on to the session level, where
	// it can open a menu.
	if (letter(ev, 'f') && no_ctrl_alt(ev)) {
		frame_to_full_window(s, f);
		return 2;
	}
	if (k >= '1' && k <= '9' && no_ctrl_alt(ev) && numbering) {
		open_link_number_box(s, f, k);
		return 2;
	}
	return 0;
}

int frame_view_event(browsing_session *session, terminal_event *ev)
{
	frame_view *f = current_frame_view(session);
	if (!f || !f->view || !f->document)
		return 0;
	page_link *link = current_link(f);
	// A current form field gets the event first, so digits and letters that it accepts become text
	// instead of a count or a command. What it refuses is treated as an ordinary key or click.
	if (link && (link->kind == LINK_FIELD || link->kind == LINK_TEXTAREA) &&
	    edit_form_field(session, f, link, ev, 0)) {
		f->view->field_active = 1;
		redraw_edited_field(session, f, link);
		return 1;
	}
	int result;
	bool keep_count = false;
	if (ev->kind == EV_MOUSE) {
		result = frame_mouse_click(session, f, ev);
		keep_count = session->count_active;
	} else {
		result = frame_key(session, f, ev, &keep_count);
	}
	// Any key that did not extend the count ends it, even one that is not handled here. Mouse
	// events leave it alone.
	if (!keep_count && ev->kind == EV_KBD) {
		session->count_prefix = 0;
		session->count_active = 0;
	}
	// A new document may have been entered: the frame is then redrawn by the loading.
	if (result == 1 && current_frame_view(session) == f)
		redraw_frame_as_current(session, f);
	return result;
}

// ---- The session level ----

static bool frame_contains(frame_view *f, int x, int y)
{
	// The right and bottom edges are exclusive: x 10 with width 5 covers columns 10 to 14, so a
	// neighbour starting at 15 does not overlap.
	return x >= f->x && x < f->x + f->width && y >= f->y && y < f->y + f->height;
}

// Counts the frames without sub-frames; framesets add nothing themselves. A set of one plain frame
// and a nested set of three gives 4.
static int count_leaf_frames(frame_view *f)
{
	if (list_empty(f->subframes))
		return 1;
	int n = 0;
	foreach_record(frame_view, sub, f->subframes)
		n += count_leaf_frames(sub);
	return n;
}

static void session_mouse(browsing_session *s, terminal_event *ev)
{
	int button = (int)ev->b;
	// B_NONE is ruled out before masking, so that its bits are not read as a button and an action.
	// This button takes the same history step as Backspace, and the next one the opposite step.
	if (button != B_NONE && (button & B_BUTTON) == 3 && (button & B_ACTION) == B_DOWN) {
		session_history_step(s, 1);
		return;
	}
	if (button != B_NONE && (button & B_BUTTON) == 4 && (button & B_ACTION) == B_DOWN) {
		session_history_step(s, -1);
		return;
	}
	// The top row belongs to the menu bar: a press opens it and a plain move is swallowed.
	// Releases and drags pass through, so an action begun in the document can end on that row.
	int action = button == B_NONE ? B_MOVE : (button & B_ACTION);
	if (ev->y == 0 && s->terminal && ev->x < s->terminal->width && action != B_UP &&
	    action != B_DRAG) {
		if (action == B_DOWN)
			open_menu_bar_with_event(s, 0, ev);
		return;
	}
	frame_view *f = current_frame_view(s);
	if (!f)
		return;
	if (!frame_contains(f, ev->x, ev->y)) {
		// The pointer is outside the current frame, so frames are made current in turn until one
		// contains it. The number of leaf frames bounds the search, which would otherwise not end
		// for a point in no frame.
		int tries = count_leaf_frames(s->main_frame);
		bool found = false;
		for (int i = 0; i < tries; i++) {
			cycle_frame(s, 1);
			f = current_frame_view(s);
			if (frame_contains(f, ev->x, ev->y)) {
				found = true;
				break;
			}
		}
		if (!found)
			return;
		redraw_session_view(s);
	}
	// The frame level expects coordinates relative to the frame: in a frame at (20, 1) a click at
	// (25, 4) becomes (5, 3). The caller's event stays unchanged.
	terminal_event local = *ev;
	local.x -= f->x;
	local.y -= f->y;
	frame_view_event(s, &local);
}

static void session_key(browsing_session *s, terminal_event *ev)
{
	if (frame_view_event(s, ev))
		return;
	int k = ev->x;
	bool braille = s->terminal && terminal_is_braille(s->terminal);
	// The menu bar is offered the key without Alt. If it declines, the tests below still see the
	// original event with Alt set. Tab is left out, so that Alt+Tab reaches the frame change
	// below.
	if ((ev->y & KBD_ALT) && k != KBD_TAB) {
		terminal_event plain = *ev;
		plain.y &= ~KBD_ALT;
		if (open_menu_bar_with_event(s, 0, &plain))
			return;
	}
	bool handled = true;
	if (k == KBD_F1) {
		show_keys_for_session(s);
	} else if (k == KBD_F9 || k == KBD_ESC) {
		open_menu_bar_with_event(s, 0, nullptr);
	} else if (k == KBD_F10) {
		open_menu_bar_with_event(s, 1, nullptr);
	} else if (k == KBD_TAB) {
		cycle_frame(s, ev->y ? -1 : 1);
		redraw_session_view(s);
	} else if ((k == KBD_LEFT && !braille) || k == KBD_BS ||
		   ((k == 'z' || k == 'Z') && !(ev->y & (KBD_CTRL | KBD_ALT)))) {
		session_history_step(s, 1);
	} else if (k == '\'' || ((k == 'x' || k == 'X') && !(ev->y & (KBD_CTRL | KBD_ALT)))) {
		session_history_step(s, -1);
	} else if (braille && (k == 'a' || k == 'A')) {
		// session_document_event resets this mode before it dispatches an event, so the value set
		// here lasts until the next one.
		s->braille_line_mode = 2;
		draw_title_and_status(s);
	} else if (braille && (k == 'w' || k == 'W')) {
		s->braille_line_mode = 1;
		draw_title_and_status(s);
	} else if ((k == 'r' || k == 'R') && (ev->y & KBD_CTRL)) {
		session_reload(s, -1);
	} else if (k == 'g' && !(ev->y & (KBD_CTRL | KBD_ALT))) {
		open_go_to_url_dialog(s, "");
	} else if (k == 'G' && !(ev->y & (KBD_CTRL | KBD_ALT))) {
		frame_view *m = s->main_frame;
		// Both branches yield a new text, so one mem_free serves either. Without history or a
		// request the dialog starts empty.
		char *url = !list_empty(s->history) && m->request ? url_without_post(m->request->url)
								 : heap_copy_string("");
		open_go_to_url_dialog(s, url);
		mem_free(url);
	} else if ((k == 'g' || k == 'G') && (ev->y & KBD_CTRL)) {
		frame_view *f = current_frame_view(s);
		page_link *l = f ? current_link(f) : nullptr;
		char *url = l && l->url ? url_without_post(l->url) : heap_copy_string("");
		open_go_to_url_dialog(s, url);
		mem_free(url);
	} else if ((k == 's' || k == 'S') && !(ev->y & (KBD_CTRL | KBD_ALT))) {
		if (!anonymous_mode && session_component_hooks.open_bookmarks)
			session_component_hooks.open_bookmarks(s);
	} else if (k == 'q' && !(ev->y & (KBD_CTRL | KBD_ALT))) {
		request_exit(s, 0);
	} else if ((k == 'Q' && !(ev->y & (KBD_CTRL | KBD_ALT))) || k == KBD_CTRL_C) {
		request_exit(s, 1);
	} else if (k == '=') {
		show_document_info(s);
	} else if (k == '|') {
		// Like its menu entry, the header box is not offered in anonymous mode.
		if (!anonymous_mode)
			show_header_info(s);
	} else if (k == '\\') {
		// Applies to the main frame, even when a sub-frame is current.
		toggle_source_view(s, s->main_frame);
	} else {
		handled = false;
	}
	// Needed where frame_view_event returned early for want of a view or document, before it could
	// clear the count.
	if (handled) {
		s->count_prefix = 0;
		s->count_active = 0;
	}
}

void session_document_event(browsing_session *session, terminal_event *event)
{
	// Any event, mouse or key, ends the special braille line. This must happen before the
	// dispatch, or a key that selects such a mode would have it cleared at once.
	if (session->braille_line_mode) {
		session->braille_line_mode = 0;
		draw_title_and_status(session);
	}
	if (event->kind == EV_KBD)
		session_key(session, event);
	else if (event->kind == EV_MOUSE)
		session_mouse(session, event);
}
