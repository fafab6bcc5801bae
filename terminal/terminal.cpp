// Terminals, windows and event dispatch.
#include "terminal/terminal.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "net/connect.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/kbd.h"
#include "terminal/screen.h"

// Turns the bytes arriving on a terminal's input handle into calls of window handlers, and keeps
// the window stacks those calls go to. terminal_input appends to a queue, and dispatch_event
// decodes the record at its front and picks the receivers. Handlers may push or close windows, or
// destroy the terminal, while they run, so terminal_input looks the terminal up again by serial
// before touching it. The redrawing field stops repaints from nesting. Programs and titles share
// one message format, which is run here for the master terminal and written to the output handle
// for the others.
list_head terminals = {&terminals, &terminals};
list_head terminal_specs = {&terminal_specs, &terminal_specs};
// Stands outside terminal_specs, so spec_by_name cannot find it and release_terminal_specs does
// not free it. Terminals fall back to it, and new records start as copies of it.
terminal_spec default_terminal_spec = {{nullptr, nullptr}, "", 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0};

static uint64_t terminal_serial_counter;

// One read asks for at most four 16-byte events, but may end in the middle of one; the partial
// record stays queued until the rest arrives.
constexpr int READ_CHUNK = 64;
constexpr int TITLE_LIMIT = 10000;

// While a key is dispatched: its terminal and the window it went to, so that the keys queued
// behind it are taken early only by that window, and only while it is still the top one.
static text_terminal *key_terminal;
static term_window *key_window;

void put_le32(unsigned char *p, int32_t v)
{
	// The shifts work on the unsigned value, so negative key codes are well defined: KBD_ENTER,
	// -256, becomes the bytes 00 FF FF FF, and get_le32 turns them back into -256.
	uint32_t u = (uint32_t)v;
	p[0] = (unsigned char)u;
	p[1] = (unsigned char)(u >> 8);
	p[2] = (unsigned char)(u >> 16);
	p[3] = (unsigned char)(u >> 24);
}

int32_t get_le32(const unsigned char *p)
{
	return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
			 (uint32_t)p[3] << 24);
}

void terminal_event_to_bytes(const terminal_event *event, unsigned char bytes[16])
{
	put_le32(bytes, event->kind);
	put_le32(bytes + 4, event->x);
	put_le32(bytes + 8, event->y);
	// Only the low 32 bits of b travel. The data pointer of an init event cannot cross the wire
	// this way; dispatch_event sets it on the receiving side.
	put_le32(bytes + 12, (int32_t)event->b);
}

void terminal_event_from_bytes(const unsigned char bytes[16], terminal_event *event)
{
	event->kind = get_le32(bytes);
	event->x = get_le32(bytes + 4);
	event->y = get_le32(bytes + 8);
	event->b = get_le32(bytes + 12);
}

const unsigned char *init_event_start_data(const terminal_event *event, int *length)
{
	// The init event that push_window_on_list makes for a new window has b 0, so its handler gets
	// no data and length 0 here.
	if (event->kind != EV_INIT || !event->b) {
		*length = 0;
		return nullptr;
	}
	const unsigned char *p = reinterpret_cast<const unsigned char *>(event->b);
	*length = get_le32(p);
	return p + 4;
}

int terminal_charset(const text_terminal *term)
{
	const terminal_spec *s = term->spec ? term->spec : &default_terminal_spec;
	return s->charset == -1 ? term->default_charset : s->charset;
}

bool terminal_is_utf8(const text_terminal *term)
{
	int charset = terminal_charset(term);
	// A negative charset does not count as UTF-8, whatever value utf8_codepage holds.
	return charset >= 0 && charset == utf8_codepage;
}

// ---- Terminal settings ----

static terminal_spec *spec_by_name(const char *name)
{
	// Names are compared without regard to case, and the first match from the front of the list
	// wins.
	foreach_record(terminal_spec, s, terminal_specs)
		if (!strcmp_nocase(s->name, name))
			return s;
	return nullptr;
}

void rebind_terminal_specs()
{
	foreach_record(text_terminal, t, terminals) {
		terminal_spec *s = spec_by_name(t->name);
		t->spec = s ? s : &default_terminal_spec;
	}
}

terminal_spec *terminal_spec_for_name(const char *name)
{
	terminal_spec *s = spec_by_name(name);
	if (s)
		return s;
	s = mem_alloc<terminal_spec>();
	*s = default_terminal_spec;
	// The copied name is replaced before the record is linked, so a lookup cannot meet it under
	// the default's empty name.
	copy_bounded(s->name, name, sizeof s->name);
	add_to_list(terminal_specs, list_links(s));
	// Terminals already running under this name were bound to the default record; they must switch
	// to the new one for its settings to take effect.
	rebind_terminal_specs();
	return s;
}

void release_terminal_specs()
{
	foreach_record_safe(terminal_spec, s, next, terminal_specs) {
		del_from_list(list_links(s));
		mem_free(s);
	}
	// The terminals may still point at the records just freed, so each is put back on the default.
	foreach_record(text_terminal, t, terminals)
		t->spec = &default_terminal_spec;
}

// ---- Windows ----

term_window *top_window(text_terminal *term)
{
	return list_empty(term->windows) ? nullptr : list_record<term_window>(term->windows.next);
}

term_window *root_window(text_terminal *term)
{
	return list_empty(term->windows) ? nullptr : list_record<term_window>(term->windows.prev);
}

term_window *window_below(term_window *window)
{
	// The list is circular through term->windows. Reaching that head, which is no window record,
	// means there is no further window.
	list_head *l = list_links(window)->next;
	return l == &window->terminal->windows ? nullptr : list_record<term_window>(l);
}

term_window *window_above(term_window *window)
{
	list_head *l = list_links(window)->prev;
	return l == &window->terminal->windows ? nullptr : list_record<term_window>(l);
}

void send_window_event(term_window *window, terminal_event *event)
{
	window->handler(window, event, 0);
}

void push_window_on_list(text_terminal *term, window_handler handler, void *data,
			 list_head *position)
{
	term_window *w = mem_calloc<term_window>();
	w->handler = handler;
	w->data = data;
	w->terminal = term;
	// The window is linked before its init, so the handler can already use window_below and
	// window_above. Inserting after another window's links puts the new one directly below that
	// window.
	list_insert_after(position, list_links(w));
	terminal_event ev = {EV_INIT, term->width, term->height, 0};
	handler(w, &ev, 0);
}

void push_window(text_terminal *term, window_handler handler, void *data)
{
	push_window_on_list(term, handler, data, &term->windows);
}

static void free_window(term_window *window)
{
	// The abort goes out while the window is still linked and its data still exists, so the
	// handler can look at its neighbours and release what the data refers to. The data block
	// itself is freed here, not by the handler.
	terminal_event ev = {EV_ABORT, 0, 0, 0};
	window->handler(window, &ev, 1);
	del_from_list(list_links(window));
	if (window->data)
		mem_free(window->data);
	mem_free(window);
}

void close_window(term_window *window)
{
	// The terminal is fetched first because the window is gone after free_window. The windows that
	// remain are then redrawn on a blank screen, which removes the closed one's picture.
	text_terminal *term = window->terminal;
	free_window(window);
	send_redraw_to_all_windows(term, EV_REDRAW);
}

void close_window_forward(term_window *window, terminal_event *event)
{
	// The neighbour must be found before the close frees the links. It gets the event after the
	// redraw, with forward set to 1; a null event makes this a plain close.
	term_window *below = window_below(window);
	close_window(window);
	if (event && below)
		below->handler(below, event, 1);
}

void paint_window(term_window *window, void (*draw)(text_terminal *term, void *data), void *data)
{
	text_terminal *term = window->terminal;
	draw(term, data);
	// During a redraw already under way the draw call alone is enough, as the running pass goes up
	// the stack itself. Without this test, each handler that paints on EV_REDRAW would start
	// another pass over the windows above it.
	if (term->redrawing)
		return;
	term->redrawing = 1;
	terminal_event ev = {EV_REDRAW, term->width, term->height, 0};
	for (term_window *w = window_above(window); w; w = window_above(w))
		w->handler(w, &ev, 0);
	term->redrawing = 0;
}

void redraw_lower_windows(term_window *window)
{
	text_terminal *term = window->terminal;
	// Level 2 means a pass from the root is running, and starting another one inside it could
	// recurse. At level 1 the lower windows are not necessarily being drawn, so the call goes
	// ahead.
	if (term->redrawing > 1)
		return;
	int old = term->redrawing;
	term->redrawing = 2;
	terminal_event ev = {EV_REDRAW, term->width, term->height, 0};
	for (term_window *w = root_window(term); w && w != window; w = window_above(w))
		w->handler(w, &ev, 0);
	// The earlier level is put back rather than 0, since this may run inside a level 1 pass that
	// still has windows to visit.
	term->redrawing = old;
}

void send_redraw_to_all_windows(text_terminal *term, int kind)
{
	terminal_blank_screen(term);
	term->redrawing = 2;
	terminal_event ev = {kind, term->width, term->height, 0};
	// Walks from the root to the top, so that upper windows draw over lower ones.
	foreach_record_back(term_window, w, term->windows)
		w->handler(w, &ev, 0);
	term->redrawing = 0;
}

void set_window_origin(term_window *window, int x, int y)
{
	window->x = x;
	window->y = y;
}

void origin_of_window_below(term_window *window, int *x, int *y)
{
	term_window *below = window_below(window);
	*x = below ? below->x : 0;
	*y = below ? below->y : 0;
}

void oneshot_window_handler(term_window *window, terminal_event *event, int forward)
{
	oneshot_window_data *d = static_cast<oneshot_window_data *>(window->data);
	// Set once the function has been claimed by the default case below, whose close_window sends
	// an abort back to this handler. Returning here keeps the function from running a second time.
	if (d->done)
		return;
	switch (event->kind) {
	case EV_INIT:
	case EV_REDRAW:
	case EV_RESIZE: {
		int x, y;
		origin_of_window_below(window, &x, &y);
		set_window_origin(window, x, y);
		return;
	}
	case EV_ABORT:
		// The window is being closed from elsewhere, for instance by free_terminal, before any key
		// or mouse event came; the function still gets its call.
		d->function(d->data);
		return;
	default: {
		d->done = 1;
		// Everything needed later is copied out now, because close_window frees both the window
		// and d. The order is close, then function, then the event that ended the window, handed
		// on to the one below.
		term_window *below = window_below(window);
		void (*function)(void *) = d->function;
		void *data = d->data;
		close_window(window);
		function(data);
		if (below)
			below->handler(below, event, forward);
		return;
	}
	}
}

void push_oneshot_window(text_terminal *term, void (*function)(void *data), void *data)
{
	oneshot_window_data *d = mem_calloc<oneshot_window_data>();
	d->function = function;
	d->data = data;
	push_window(term, oneshot_window_handler, d);
}

// ---- Terminals ----

text_terminal *create_terminal(int input_handle, int output_handle, window_handler root)
{
	text_terminal *term = mem_calloc<text_terminal>();
	term->serial = ++terminal_serial_counter; // 0 means no terminal to requests
	term->master = output_handle == console_output_handle();
	term->input_handle = input_handle;
	term->output_handle = output_handle;
	// No real cell has these coordinates, so the first wanted cursor position cannot be mistaken
	// for one already sent.
	term->sent_cursor_x = -1;
	term->sent_cursor_y = -1;
	term->dirty = 1;
	term->blocked = -1;
	term->screen = static_cast<screen_cell *>(EMPTY_BLOCK);
	term->last_screen = static_cast<screen_cell *>(EMPTY_BLOCK);
	term->input_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
	term->spec = &default_terminal_spec;
	term->notify_handle = -1;
	init_list(term->windows);
	term_window *w = mem_calloc<term_window>();
	w->handler = root;
	w->terminal = term;
	// The root window is linked without an init event. Its handler gets one when the init block
	// arrives on the input handle and dispatch_event sizes the terminal.
	add_to_list(term->windows, list_links(w));
	add_to_list(terminals, list_links(term));
	set_handlers(input_handle, terminal_input, nullptr, term);
	return term;
}

static void free_terminal_deferred(void *term)
{
	free_terminal(static_cast<text_terminal *>(term));
}

void free_terminal_later(text_terminal *term)
{
	defer_call(free_terminal_deferred, term);
}

// Closes a handle, retrying on EINTR.
static void close_handle(int handle)
{
	while (vpipe_close(handle) == -1 && errno == EINTR) {
	}
}

void free_terminal(text_terminal *term)
{
	// Drops a pending deferred free of this terminal, which would otherwise run later on freed
	// memory.
	cancel_deferred_call(reinterpret_cast<deferred_function>(free_terminal), term);
	cancel_deferred_call(free_terminal_deferred, term);
	// Closes from the top down, while the terminal is still in the list and its screens exist,
	// because each close redraws the windows that are left.
	while (!list_empty(term->windows))
		close_window(top_window(term));
	del_from_list(list_links(term));
	if (term->blocked != -1)
		close_connection_socket(&term->blocked);
	if (term->title)
		mem_free(term->title);
	mem_free(term->screen);
	mem_free(term->last_screen);
	mem_free(term->input_queue);
	// The handlers are removed before the handle is closed, so the event loop does not keep
	// watching a descriptor number that may be reused.
	set_handlers(term->input_handle, nullptr, nullptr, nullptr);
	close_handle(term->input_handle);
	if (!term->master) {
		// Input and output may be the same handle, which must be closed once only. The master's
		// output is the console and is not closed here.
		if (term->output_handle != term->input_handle)
			close_handle(term->output_handle);
	} else {
		release_session_signals();
		console_relay_free();
		if (!list_empty(terminals))
			os_terminal_released();
	}
	if (term->notify_handle >= 0) {
		(void)write_all(term->notify_handle, "x", 1);
		close_handle(term->notify_handle);
	}
	mem_free(term);
	// The terminal was unlinked above, so an empty list means it was the last one, and the program
	// is told to end.
	if (list_empty(terminals))
		end_flag = 1;
}

void free_all_terminals()
{
	// Starts again from the list's front each time, as closing one terminal runs handlers that may
	// change the list.
	while (!list_empty(terminals))
		free_terminal(list_record<text_terminal>(terminals.next));
}

text_terminal *find_terminal(uint64_t serial)
{
	foreach_record(text_terminal, t, terminals)
		if (t->serial == serial)
			return t;
	return nullptr;
}

const char *terminal_user_agent_mode()
{
	if (list_empty(terminals))
		return "dump";
	foreach_record(text_terminal, t, terminals)
		if (t->spec && t->spec->braille)
			return "braille";
	return "text";
}

void terminal_erase_console(text_terminal *term)
{
	// A foreground program has the console while the relay is blocked, so nothing may be written
	// over its output.
	if (term->master && console_relay_is_blocked())
		return;
	// The length 10 in the write below is the 4 bytes of the clear sequence plus the 6 of the
	// cursor-home sequence.
	if (term->master)
		mouse_pointer_off();
	(void)write_all(term->output_handle, "\033[2J\033[1;1H", 10);
	if (term->master)
		mouse_pointer_on();
}

void resize_all_terminals()
{
	foreach_record(text_terminal, t, terminals) {
		terminal_erase_console(t);
		terminal_apply_margins(t);
		terminal_alloc_screens(t);
		send_redraw_to_all_windows(t, EV_RESIZE);
	}
}

// A size event (init, redraw, resize) whose margins are applied: sizes and redraws everything.
static void size_and_redraw(text_terminal *term, terminal_event *ev)
{
	if (ev->x < 0 || ev->y < 0) {
		// Nothing has been resized or erased yet, so the event is simply dropped; dispatch_event
		// still counts its bytes as consumed.
		report_error("ERROR: bad terminal size: %d, %d", ev->x, ev->y);
		return;
	}
	terminal_alloc_screens(term);
	terminal_blank_screen(term);
	terminal_erase_console(term);
	// A window that a handler pushes meanwhile (the welcome box from the root window's init)
	// had its init from push_window: above the old top an init goes on as a redraw.
	term_window *last = top_window(term);
	// Example: the root's init handler pushes a box while root is the only window. The flag turns
	// true after root, the walk then reaches the box, and the box gets EV_REDRAW instead of a
	// second EV_INIT.
	bool pushed_since = false;
	terminal_event redraw = {EV_REDRAW, ev->x, ev->y, 0};
	term->redrawing = 1;
	foreach_record_back(term_window, w, term->windows) {
		w->handler(w, pushed_since && ev->kind == EV_INIT ? &redraw : ev, 0);
		if (w == last)
			pushed_since = true;
	}
	term->redrawing = 0;
}

// Handles the event at the front of the queue: the bytes consumed; 0 while an init block is
// incomplete; -1 when the terminal was destroyed.
static int dispatch_event(text_terminal *term)
{
	terminal_event ev;
	// The caller guarantees at least 16 queued bytes. An init event needs more, so the length is
	// checked again in its case.
	terminal_event_from_bytes(term->input_queue, &ev);
	int used = TERMINAL_EVENT_BYTES;
	switch (ev.kind) {
	case EV_INIT: {
		if (term->queue_length < INIT_BLOCK_HEAD)
			return 0;
		int32_t n = get_le32(term->input_queue + INIT_BLOCK_DATA_LENGTH);
		// The length comes from the input. Bounding it first keeps the sum INIT_BLOCK_HEAD + n
		// from overflowing, and rejects a block the queue could never hold.
		if (n < 0 || n > MAX_STRING_LENGTH - INIT_BLOCK_HEAD) {
			report_error("ERROR: error on terminal: bad event %d", ev.kind);
			free_terminal(term);
			return -1;
		}
		if (term->queue_length < INIT_BLOCK_HEAD + n)
			return 0;
		memcpy(term->name, term->input_queue + INIT_BLOCK_NAME, TERM_NAME_SIZE);
		// The name and directory are raw fixed-size fields, so a terminator is forced in case the
		// sender filled them completely.
		term->name[TERM_NAME_SIZE - 1] = 0;
		memcpy(term->directory, term->input_queue + INIT_BLOCK_DIRECTORY,
		       TERM_DIRECTORY_SIZE);
		term->directory[TERM_DIRECTORY_SIZE - 1] = 0;
		term->environment = get_le32(term->input_queue + INIT_BLOCK_ENVIRONMENT);
		term->default_charset = get_le32(term->input_queue + INIT_BLOCK_CHARSET);
		// Points into the queue itself, at the length word. Reads made inside a handler can move
		// the queue, but terminal_take_queued_keys makes them only during a key's dispatch, so the
		// pointer holds for the whole init.
		ev.b = reinterpret_cast<intptr_t>(term->input_queue + INIT_BLOCK_DATA_LENGTH);
		terminal_spec *s = spec_by_name(term->name);
		term->spec = s ? s : &default_terminal_spec;
		used = INIT_BLOCK_HEAD + n;
	}
		[[fallthrough]];
	case EV_REDRAW:
	case EV_RESIZE:
		// A bad size is dropped before it touches the terminal, whose screens keep theirs.
		if (ev.x >= 0 && ev.y >= 0) {
			term->real_width = ev.x;
			term->real_height = ev.y;
			terminal_apply_margins(term);
		}
		size_and_redraw(term, &ev);
		break;
	case EV_MOUSE: {
		// Converts real screen cells to cells of the usable area: with left 2, column 5 becomes 3.
		// A click in the left or top margin gives a negative coordinate.
		ev.x -= term->left;
		ev.y -= term->top;
		term_window *w = top_window(term);
		if (w)
			w->handler(w, &ev, 0);
		break;
	}
	case EV_KBD: {
		// Handled here without asking a window: Ctrl+L rebuilds the screens, erases the console
		// and redraws the stack.
		if ((ev.x == 'L' || ev.x == 'l') && (ev.y & KBD_CTRL)) {
			terminal_event redraw = {EV_REDRAW, term->width, term->height, 0};
			size_and_redraw(term, &redraw);
			break;
		}
		term_window *w = ev.x == KBD_CTRL_C ? root_window(term) : top_window(term);
		if (w) {
			// Marks the dispatch that terminal_take_queued_keys may serve. Both are cleared after
			// the handler returns, without touching term, which the handler may have destroyed.
			key_terminal = term;
			key_window = w;
			w->handler(w, &ev, 0);
			key_terminal = nullptr;
			key_window = nullptr;
		}
		break;
	}
	case EV_ABORT:
		free_terminal(term);
		return -1;
	default:
		report_error("ERROR: error on terminal: bad event %d", ev.kind);
		break;
	}
	return used;
}

// Reads a chunk of what waits on the input handle onto the queue: the read's result (with
// errno when it failed). The queue must have room for a chunk.
static ssize_t read_into_queue(text_terminal *term)
{
	// The block may move, so pointers into the queue must be fetched again after this call.
	term->input_queue = static_cast<unsigned char *>(
		mem_realloc(term->input_queue, (size_t)term->queue_length + READ_CHUNK, 0));
	ssize_t r;
	while ((r = vpipe_read(term->input_handle, term->input_queue + term->queue_length,
			       READ_CHUNK)) == -1 &&
	       errno == EINTR) {
	}
	if (r > 0)
		term->queue_length += (int)r;
	return r;
}

// Reads what waits on the input handle onto the queue; false when nothing more came (a failure
// or the end of the input is left for terminal_input to find).
static bool read_waiting_events(text_terminal *term)
{
	return term->queue_length <= MAX_STRING_LENGTH - READ_CHUNK && read_into_queue(term) > 0;
}

int terminal_take_queued_keys(text_terminal *term, int (*take)(const terminal_event *key, void *data),
			      void *data)
{
	// Fails as soon as the handler has pushed a window or closed its own, since the waiting keys
	// then belong to another window.
	if (!term || term != key_terminal || top_window(term) != key_window)
		return 0;
	// The key being dispatched is the queue's front; the ones behind it follow.
	int taken = 0;
	for (;;) {
		// Two records are needed: the key being dispatched at offset 0 and a candidate at offset
		// 16.
		while (term->queue_length < 2 * TERMINAL_EVENT_BYTES)
			if (!read_waiting_events(term))
				break;
		if (term->queue_length < 2 * TERMINAL_EVENT_BYTES)
			break;
		terminal_event ev;
		terminal_event_from_bytes(term->input_queue + TERMINAL_EVENT_BYTES, &ev);
		// Ctrl-C goes to the root window and Ctrl+L redraws: they end a run.
		if (ev.kind != EV_KBD || ev.x == KBD_CTRL_C ||
		    ((ev.x == 'L' || ev.x == 'l') && (ev.y & KBD_CTRL)) || !take(&ev, data))
			break;
		// Closes the gap behind the front key. With 48 bytes queued, taking the second key moves
		// the third from offset 32 to 16 and leaves 32 bytes. The front record stays, because
		// terminal_input drops it by the count dispatch_event returns.
		memmove(term->input_queue + TERMINAL_EVENT_BYTES,
			term->input_queue + 2 * TERMINAL_EVENT_BYTES,
			(size_t)(term->queue_length - 2 * TERMINAL_EVENT_BYTES));
		term->queue_length -= TERMINAL_EVENT_BYTES;
		taken++;
	}
	return taken;
}

void terminal_input(void *data)
{
	text_terminal *term = static_cast<text_terminal *>(data);
	// Kept apart from the terminal, which a handler may free. Comparing the pointer alone could
	// match a new terminal at the same address; serials are not reused.
	uint64_t serial = term->serial;
	if (term->queue_length > MAX_STRING_LENGTH - READ_CHUNK)
		report_too_large_block(__FILE__, __LINE__);
	ssize_t r = read_into_queue(term);
	if (r == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
		return;
	// 0 is the end of the input and ends the terminal without a message, as does a connection
	// reset; other errors are reported first.
	if (r <= 0) {
		if (r < 0 && errno != ECONNRESET)
			report_error("ERROR: error %d on terminal: could not read event", errno);
		free_terminal(term);
		return;
	}
	int start = 0;
	while (term->queue_length - start >= TERMINAL_EVENT_BYTES) {
		// Dispatch works on the queue's front; what has been handled is dropped first.
		if (start) {
			memmove(term->input_queue, term->input_queue + start,
				(size_t)(term->queue_length - start));
			term->queue_length -= start;
			start = 0;
		}
		int used = dispatch_event(term);
		// Both ways of losing the terminal end the loop: dispatch_event freed it, or a handler did
		// so during the dispatch. The queue is gone with it.
		if (used < 0 || find_terminal(serial) != term)
			return;
		// An incomplete init block stays at the front, and is tried again from its start when more
		// bytes come.
		if (!used)
			break;
		start = used;
	}
	if (start) {
		memmove(term->input_queue, term->input_queue + start,
			(size_t)(term->queue_length - start));
		term->queue_length -= start;
	}
}

// ---- Programs and titles ----

// Deletes the named file, if one is named.
static void delete_file(const char *file)
{
	if (file && *file)
		while (unlink(file) == -1 && errno == EINTR) {
		}
}

// Runs the command in a child process that first puts itself in a process group of its own,
// and waits for it: the body runs in the browser's own process, whose group must stay as it is.
// When no child can be made the command runs as any other.
static void run_in_new_process_group(const char *command)
{
	pid_t child = fork();
	if (child < 0) {
		(void)run_system_command(command);
		return;
	}
	if (!child) {
		while (setpgid(0, 0) == -1 && errno == EINTR) {
		}
		// Uses _exit so that the forked copy does not run the parent's exit handlers or flush its
		// copied stdio buffers. The mask keeps the low 8 bits, which is all an exit status holds.
		_exit(run_system_command(command) & 0xFF);
	}
	// Waiting here keeps exec_job_body from deleting the file while the command still uses it.
	while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
	}
}

void exec_job_body(void *data, int)
{
	const unsigned char *message = static_cast<const unsigned char *>(data);
	int mode = message[0];
	const char *command = reinterpret_cast<const char *>(message + 1);
	// The file name starts after the command's NUL. In the message 01 'l' 's' 00 00 the command is
	// "ls" and the file is empty, so delete_file does nothing.
	const char *file = command + strlen(command) + 1;
	if (mode == 2)
		run_in_new_process_group(command);
	else
		(void)run_system_command(command);
	delete_file(file);
}

void close_program_pipe(void *data)
{
	// The handle number itself was packed into the pointer by terminal_run_program. A local copy
	// gives close_connection_socket the address it needs.
	int handle = (int)reinterpret_cast<intptr_t>(data);
	close_connection_socket(&handle);
}

// Mode byte, command and file, each NUL-ended, as one heap block of *length bytes.
static unsigned char *program_message(int mode, const char *command, const char *file,
				      int *length)
{
	char *m = str_new(length);
	str_add_char(&m, length, (char)mode);
	str_add(&m, length, command);
	str_add_char(&m, length, 0);
	str_add(&m, length, file);
	str_add_char(&m, length, 0);
	return reinterpret_cast<unsigned char *>(m);
}

void terminal_run_program(text_terminal *term, const char *command, const char *file, int mode)
{
	if (!command)
		command = "";
	if (!file)
		file = "";
	// Another process owns this terminal's console: the request goes out as a single NUL byte
	// followed by the message.
	if (!term->master) {
		int length;
		unsigned char *m = program_message(mode, command, file, &length);
		(void)write_all(term->output_handle, "", 1);
		(void)write_all(term->output_handle, m, length);
		mem_free(m);
		return;
	}
	// An empty command marks a control message from send_terminal_command, whose code and text
	// travel in the file argument; no file is meant and none is deleted.
	if (!*command) {
		relay_resize_command(file);
		return;
	}
	// While a foreground program has the console, modes 1 and 2 are refused, and the file is
	// deleted because no job will do it. Mode 0 still runs.
	if (mode && console_relay_is_blocked()) {
		delete_file(file);
		return;
	}
	int length;
	unsigned char *m = program_message(mode, command, file, &length);
	// The relay lets go of the console before the program starts; both the failure path and the
	// normal end below give it back.
	if (mode == 1)
		console_relay_block(term->input_handle);
	release_free_heap();
	int pipe = run_thread_inline(exec_job_body, m);
	mem_free(m);
	if (pipe < 0) {
		if (mode == 1)
			(void)console_relay_unblock(term->input_handle);
		return;
	}
	if (mode == 1) {
		term->blocked = pipe;
		close_connection_socket(&term->blocked);
		term->blocked = -1;
		set_handlers(term->input_handle, terminal_input, nullptr, term);
		(void)console_relay_unblock(term->input_handle);
		term->dirty = 0;
		return;
	}
	// Modes 0 and 2 leave the pipe to the event loop, which closes it through close_program_pipe
	// when it becomes readable.
	set_handlers(pipe, close_program_pipe, nullptr, reinterpret_cast<void *>((intptr_t)pipe));
}

void run_on_terminal(text_terminal *term, const char *command, const char *file, int mode)
{
	// An empty command must not get through, as terminal_run_program would take the file name for
	// a control message.
	if (!command || !*command)
		return;
	terminal_run_program(term, command, file, mode);
}

void send_terminal_command(text_terminal *term, int code, const char *text)
{
	int length;
	char *t = str_new(&length);
	// The code leads the text as one character, so it must not be 0, which would end the string at
	// once. Title "Hi" with code 1 becomes 01 'H' 'i'.
	str_add_char(&t, &length, (char)code);
	str_add(&t, &length, text);
	terminal_run_program(term, "", t, 0);
	mem_free(t);
}

// Removes from a title in place what the terminal would take as a control: C0 and DEL always;
// in UTF-8 the C1 code points U+0080-U+009F (C2 80 to C2 9F); in a single-byte set the bytes
// 128-159 that are no printable character of it (the C1 controls of the ISO 8859 sets, all of
// them in 7-bit ASCII), while the DOS code pages and the other sets with letters or frames there
// keep them.
static void remove_control_chars(char *title, int charset)
{
	bool utf8 = charset >= 0 && charset == utf8_codepage;
	// Writing in place works because out never gets ahead of p: each step copies at most as many
	// bytes as it reads.
	unsigned char *out = reinterpret_cast<unsigned char *>(title);
	for (const unsigned char *p = out; *p; p++) {
		if (*p < 32 || *p == 127)
			continue;
		if (!utf8 && *p >= 128 && *p < 160 && !cp_byte_is_printable(*p, charset))
			continue;
		// Reading p[1] stays inside the string, since at worst it is the final NUL, which fails
		// the test. C2 9B loses both bytes, while C2 A0 is kept.
		if (utf8 && p[0] == 0xC2 && p[1] >= 0x80 && p[1] < 0xA0) {
			p++;
			continue;
		}
		*out++ = *p;
	}
	*out = 0;
}

void set_title(text_terminal *term, char *title)
{
	if (strlen(title) > TITLE_LIMIT)
		title[TITLE_LIMIT] = 0;
	// Cleaning comes before the comparison, so titles that differ only in removed characters count
	// as equal and nothing is sent again.
	remove_control_chars(title, terminal_charset(term));
	if (term->title && !strcmp(term->title, title)) {
		mem_free(title);
		return;
	}
	if (term->title)
		mem_free(term->title);
	term->title = heap_copy_string(title);
	send_terminal_command(term, 1, title);
	mem_free(title);
}

// ---- Input and output utilities ----

long write_all(int handle, const void *buffer, long length)
{
	const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
	long done = 0;
	while (done < length) {
		// A write may take only part of the data; the loop goes on from the first byte not yet
		// written. An error gives -1 even if earlier parts went out.
		ssize_t r = vpipe_write(handle, bytes + done, (size_t)(length - done));
		if (r < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		if (!r) {
			errno = ENOSPC;
			return done;
		}
		done += r;
	}
	return done;
}

long read_all(int handle, void *buffer, long length)
{
	unsigned char *bytes = static_cast<unsigned char *>(buffer);
	long done = 0;
	while (done < length) {
		ssize_t r = vpipe_read(handle, bytes + done, (size_t)(length - done));
		if (r < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		// The end of the data is no error: the caller sees it as a count smaller than length.
		if (!r)
			break;
		done += r;
	}
	return done;
}

char *current_directory()
{
	size_t size = 128;
	for (;;) {
		char *buffer = mem_alloc<char>(size);
		if (getcwd(buffer, size))
			return buffer;
		// Saved before mem_free, which could change errno.
		int error = errno;
		mem_free(buffer);
		if (error == EINTR)
			continue;
		// ERANGE alone means the buffer was too small, and the next try gets 128 bytes more: a
		// path of 200 characters fails at 128 and fits at 256. Other errors give null. The caller
		// frees a returned buffer.
		if (error != ERANGE)
			return nullptr;
		if (size > MAX_BLOCK_SIZE - 128)
			report_too_large_block(__FILE__, __LINE__);
		size += 128;
	}
}

int change_directory(const char *path)
{
	if (!path)
		return 0;
	int r;
	while ((r = chdir(path)) == -1 && errno == EINTR) {
	}
	// Answers 1 for success and 0 for failure, the reverse of chdir's own convention; a null path
	// counts as failure.
	return r == 0;
}
