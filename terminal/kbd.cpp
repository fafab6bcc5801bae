// The console relay: key decoding, the event pipe, handing the console over and back.
#include "terminal/kbd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "intl/language.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/terminal.h"

// Runs the console side of a terminal: console input becomes fixed-size events on an event pipe,
// and terminal output is copied to the console. Keyboard bytes gather in the relay's key buffer,
// decode_key_buffer takes one key or mouse report at a time from its front, and send_event passes
// the result to queue_function, which writes it or queues it for relay_flush_events. current_relay
// is the one relay the argument-less functions act on. console_relay_block and
// console_relay_unblock lend the console to another program and take it back, and
// console_relay_destroy undoes what console_relay_create set up.
console_relay *current_relay;
// Clears the screen, restores the saved cursor, then blanks the first column. An octal escape ends
// after three digits, so "\0338" is ESC followed by the character 8.
const char relay_exit_string[] = "\033[2J\0338\r \b";

// The button state remembered between terminal mouse reports; -1 before the first.
static int remembered_mouse_button = -1;

// One row of the scan-code table: the key and its modifier bits.
struct scan_key {
	// Zero marks a row with no key; decode_key_buffer turns it into "no event".
	int key;
	int modifiers;
};

struct scan_table {
	scan_key row[256];
};

// Builds the table at compile time, indexed by the byte that follows a 0 byte in the input. Codes
// that are not set stay zero through t{}.
static constexpr scan_table make_scan_table()
{
	scan_table t{};
	auto set = [&t](int code, int key, int modifiers) { t.row[code] = {key, modifiers}; };
	// Gives consecutive codes to the characters of a string: run(30, "asdf...") puts 'a' at 30,
	// 's' at 31 and 'd' at 32.
	auto run = [&set](int first, const char *keys, int modifiers) {
		for (int i = 0; keys[i]; i++)
			set(first + i, (unsigned char)keys[i], modifiers);
	};
	// Gives consecutive codes to consecutive function keys: functions(59, 10, 1, 0) maps 59 to key
	// 1 and 68 to key 10.
	auto functions = [&set](int first, int count, int from, int modifiers) {
		for (int i = 0; i < count; i++)
			set(first + i, kbd_function_key(from + i), modifiers);
	};
	set(2, ' ', KBD_CTRL);
	set(14, KBD_BS, KBD_ALT);
	run(16, "qwertyuiop[]", KBD_ALT);
	set(28, KBD_ENTER, KBD_ALT);
	run(30, "asdfghjkl;'`", KBD_ALT);
	set(43, '\\', KBD_ALT);
	run(44, "zxcvbnm,./", KBD_ALT);
	set(55, '*', KBD_ALT);
	set(57, ' ', KBD_ALT);
	functions(59, 10, 1, 0);
	set(71, KBD_HOME, 0);
	set(72, KBD_UP, 0);
	set(73, KBD_PAGE_UP, 0);
	set(74, '-', KBD_ALT);
	set(75, KBD_LEFT, 0);
	set(76, '5', 0);
	set(77, KBD_RIGHT, 0);
	set(78, '+', KBD_ALT);
	set(79, KBD_END, 0);
	set(80, KBD_DOWN, 0);
	set(81, KBD_PAGE_DOWN, 0);
	set(82, KBD_INS, 0);
	set(83, KBD_DEL, 0);
	functions(84, 10, 1, KBD_SHIFT);
	functions(94, 10, 1, KBD_CTRL);
	functions(104, 10, 1, KBD_ALT);
	set(115, KBD_LEFT, KBD_CTRL);
	set(116, KBD_RIGHT, KBD_CTRL);
	set(117, KBD_END, KBD_CTRL);
	set(118, KBD_PAGE_DOWN, KBD_CTRL);
	set(119, KBD_HOME, KBD_CTRL);
	// The digit 0 follows 9 here, so '1' is code 120, '9' is 128, '0' is 129 and '=' is 131.
	run(120, "1234567890-=", KBD_ALT);
	set(132, KBD_PAGE_UP, KBD_CTRL);
	// Function keys 11 and 12 have their own pairs of codes, apart from the runs of ten above: 133
	// is key 11 and 134 is key 12.
	functions(133, 2, 11, 0);
	functions(135, 2, 11, KBD_SHIFT);
	functions(137, 2, 11, KBD_CTRL);
	functions(139, 2, 11, KBD_ALT);
	set(141, KBD_UP, KBD_CTRL);
	set(142, '-', KBD_CTRL);
	set(143, '5', KBD_CTRL);
	set(144, '+', KBD_CTRL);
	set(145, KBD_DOWN, KBD_CTRL);
	set(146, KBD_INS, KBD_CTRL);
	set(147, KBD_DEL, KBD_CTRL);
	set(148, KBD_TAB, KBD_CTRL);
	set(151, KBD_HOME, KBD_ALT);
	set(152, KBD_UP, KBD_ALT);
	set(153, KBD_PAGE_UP, KBD_ALT);
	set(155, KBD_LEFT, KBD_ALT);
	set(157, KBD_RIGHT, KBD_ALT);
	set(159, KBD_END, KBD_ALT);
	set(160, KBD_DOWN, KBD_ALT);
	set(161, KBD_PAGE_DOWN, KBD_ALT);
	set(162, KBD_INS, KBD_ALT);
	set(163, KBD_DEL, KBD_ALT);
	set(165, KBD_TAB, KBD_ALT);
	set(166, KBD_ENTER, KBD_ALT);
	return t;
}

static constexpr scan_table dos_scan_codes = make_scan_table();

// Matches only the start of TERM, so a name with a suffix also counts. An unset TERM matches
// nothing.
static bool term_begins_with(const char *prefix)
{
	const char *term = getenv("TERM");
	return term && !strncmp(term, prefix, strlen(prefix));
}

int term_is_interix()
{
	return term_begins_with("interix");
}

// ---- Sending events ----

static void abort_deferred(void *data)
{
	// The call runs later, so the pointer is compared with the current relay before it is used.
	if (current_relay == data)
		console_relay_abort(static_cast<console_relay *>(data));
}

// Writes what the pipe takes at once and keeps the rest for relay_flush_events. With 100 bytes of
// which the pipe takes 60, the last 40 go to the queue and the write handler is installed.
static void relay_queue_bytes(console_relay *relay, const unsigned char *data, int length)
{
	int written = 0;
	// Bytes already queued must go out first, so nothing is written directly while the queue holds
	// data; otherwise events would overtake each other.
	if (!relay->queue_length && handle_writable(relay->event_output)) {
		ssize_t r;
		while ((r = vpipe_write(relay->event_output, data, (size_t)length)) == -1 &&
		       errno == EINTR) {
		}
		if (r <= 0) {
			if (r == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
				r = 0;
			} else {
				// The relay is not destroyed here because callers such as the decoding loop go on
				// using it after this returns. A write of 0 bytes counts as a failure too.
				defer_call(abort_deferred, relay);
				return;
			}
		}
		written = (int)r;
	}
	if (written == length)
		return;
	int rest = length - written;
	// Written as a subtraction so that the test itself cannot overflow an int.
	if (relay->queue_length > MAX_STRING_LENGTH - rest)
		report_too_large_block(__FILE__, __LINE__);
	relay->event_queue = static_cast<unsigned char *>(
		mem_realloc(relay->event_queue, (size_t)(relay->queue_length + rest), 0));
	memcpy(relay->event_queue + relay->queue_length, data + written, (size_t)rest);
	relay->queue_length += rest;
	// Only the write handler changes; the read handler of the same handle is passed back in as it
	// was.
	set_handlers(relay->event_output, get_read_handler(relay->event_output),
		     relay_flush_events, relay);
}

void relay_queue_event(console_relay *relay, const void *data, int length)
{
	if (!length)
		return;
	relay_queue_bytes(relay, static_cast<const unsigned char *>(data), length);
}

static void send_event(console_relay *relay, int kind, int x, int y, int b)
{
	terminal_event ev = {kind, x, y, b};
	unsigned char bytes[TERMINAL_EVENT_BYTES];
	terminal_event_to_bytes(&ev, bytes);
	relay->queue_function(relay, bytes, TERMINAL_EVENT_BYTES);
}

// The result of a handler's read or write: true when bytes moved; false when the handle was not
// ready after all, or when it failed or ended (the relay is then destroyed).
static bool relay_transfer_done(console_relay *relay, ssize_t r)
{
	if (r > 0)
		return true;
	if (r == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
		return false;
	console_relay_abort(relay);
	return false;
}

void relay_flush_events(void *data)
{
	console_relay *relay = static_cast<console_relay *>(data);
	if (!relay->queue_length)
		internal_error("event queue empty");
	// At most 128 bytes go out per call; the handler stays installed while bytes remain, so the
	// next call continues from there.
	int n = relay->queue_length > 128 ? 128 : relay->queue_length;
	ssize_t r;
	while ((r = vpipe_write(relay->event_output, relay->event_queue, (size_t)n)) == -1 &&
	       errno == EINTR) {
	}
	// On false the relay may already be freed, so nothing below may touch it.
	if (!relay_transfer_done(relay, r))
		return;
	memmove(relay->event_queue, relay->event_queue + r, (size_t)(relay->queue_length - r));
	relay->queue_length -= (int)r;
	// An empty queue goes back to EMPTY_BLOCK and drops the write handler; leaving it installed
	// would lead to the internal error above on the next call.
	if (!relay->queue_length) {
		mem_free(relay->event_queue);
		relay->event_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
		set_handlers(relay->event_output, get_read_handler(relay->event_output), nullptr,
			     get_handler(relay->event_output, H_DATA));
	}
}

void relay_queue_mouse_events(void *data, const void *events, int length)
{
	console_relay *relay = static_cast<console_relay *>(data);
	// Mouse events are dropped while another program has the console.
	if (relay->blocked)
		return;
	relay->queue_function(relay, events, length);
}

// ---- Creating and destroying ----

static void send_init_block(console_relay *relay, int columns, int rows,
			    const unsigned char *start_data, int start_length)
{
	// The receiver gets one continuous message: the init event, the fixed block of fields, then
	// start_length bytes of start data. The three sends must keep this order.
	send_event(relay, EV_INIT, columns, rows, 0);
	unsigned char *block = mem_calloc<unsigned char>(INIT_BLOCK_HEAD - TERMINAL_EVENT_BYTES);
	// The INIT_BLOCK_ offsets count from the start of the event, which has already been sent, so
	// the base lies that many bytes before the block.
	unsigned char *fields = block - TERMINAL_EVENT_BYTES;
	const char *term = getenv("TERM");
	if (term)
		memcpy(fields + INIT_BLOCK_NAME, term, strnlen(term, TERM_NAME_SIZE));
	char *directory = current_directory();
	if (directory) {
		// A longer path is cut at TERM_DIRECTORY_SIZE, and in that case no terminating zero is
		// copied. The name above is handled in the same way.
		memcpy(fields + INIT_BLOCK_DIRECTORY, directory,
		       strnlen(directory, TERM_DIRECTORY_SIZE));
		mem_free(directory);
	}
	// Shifts bind tighter than |, so the screen flag lands in bit 1 and the twterm flag in bit 4
	// when the functions return 0 or 1.
	int environment = env_has_xterm() | env_has_screen() << 1 | env_has_twterm() << 4 |
			  os_extra_env_flags();
	put_le32(fields + INIT_BLOCK_ENVIRONMENT, environment);
	put_le32(fields + INIT_BLOCK_CHARSET, pick_default_charset());
	put_le32(fields + INIT_BLOCK_DATA_LENGTH, start_length);
	relay->queue_function(relay, block, INIT_BLOCK_HEAD - TERMINAL_EVENT_BYTES);
	mem_free(block);
	relay->queue_function(relay, start_data, start_length);
}

// Returns null, with nothing changed on the console, when the size cannot be read. The relay keeps
// the handles it is given, and destroying it removes their handlers but does not close them.
console_relay *console_relay_create(int console_input, int console_output,
				    int terminal_output_input, int event_output, int control,
				    const unsigned char *start_data, int start_length)
{
	int columns, rows;
	if (query_screen_size(control, &columns, &rows)) {
		report_error("ERROR: could not get terminal size");
		return nullptr;
	}
	console_relay *relay = mem_calloc<console_relay>();
	relay->console_input = console_input;
	relay->console_output = console_output;
	relay->terminal_output_input = terminal_output_input;
	relay->event_output = event_output;
	relay->control = control;
	// Must be set before send_init_block, which already sends through it.
	relay->queue_function = relay_queue_event;
	relay->event_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
	relay->free_function = console_relay_destroy;
	current_relay = relay;
	console_raw_mode(control);
	set_handlers(console_input, relay_read_keyboard, nullptr, relay);
	// When both handles are the same there is no separate stream to copy, so no reader is
	// installed.
	if (terminal_output_input != console_output)
		set_handlers(terminal_output_input, relay_read_terminal_output, nullptr, relay);
	watch_screen_resize(control, relay_send_resize);
	send_init_block(relay, columns, rows, start_data, start_length);
	relay->saved_title = os_title_get();
	os_title_set("Orvik");
	send_console_init_string(console_output);
	relay->mouse_handle = mouse_attach(console_input, relay_queue_mouse_events, relay);
	return relay;
}

// Gives back the console and removes everything that holds the relay's address (handlers, the
// escape timer, the deferred abort) before freeing it. Anything left registered would later be
// called with a dead pointer.
void console_relay_destroy(console_relay *relay)
{
	if (relay->saved_title) {
		os_title_set(relay->saved_title);
		mem_free(relay->saved_title);
	}
	unwatch_screen_resize(relay->control);
	mouse_detach();
	send_console_exit_string(relay->console_output);
	console_restore_mode(relay->control);
	set_handlers(relay->console_input, nullptr, nullptr, nullptr);
	set_handlers(relay->terminal_output_input, nullptr, nullptr, nullptr);
	set_handlers(relay->console_output, nullptr, nullptr, nullptr);
	set_handlers(relay->event_output, nullptr, nullptr, nullptr);
	if (relay->escape_timer)
		remove_timer(relay->escape_timer);
	cancel_deferred_call(abort_deferred, relay);
	mem_free(relay->event_queue);
	if (current_relay == relay)
		current_relay = nullptr;
	mem_free(relay);
}

void console_relay_free()
{
	if (current_relay)
		current_relay->free_function(current_relay);
}

// Goes through free_function, so the relay is gone on return; end_flag is set as well.
void console_relay_abort(console_relay *relay)
{
	relay->free_function(relay);
	end_flag = 1;
}

int console_relay_is_blocked()
{
	return current_relay && current_relay->blocked;
}

void console_relay_send_ctrl_c()
{
	if (current_relay)
		send_event(current_relay, EV_KBD, KBD_CTRL_C, 0, 0);
}

// Does nothing without a relay or when the console is already lent out, so a second block does not
// replace the first holder.
void console_relay_block(int h)
{
	console_relay *relay = current_relay;
	if (!relay || relay->blocked)
		return;
	// Stored plus one so that holder 0 differs from "not blocked": h = 0 is kept as 1. It is set
	// first so that mouse events and key handlers see the blocked state at once.
	relay->blocked = h + 1;
	os_input_block();
	unwatch_screen_resize(relay->control);
	mouse_detach();
	relay->mouse_handle = 0;
	send_console_exit_string(relay->console_output);
	console_restore_mode(relay->control);
	set_handlers(relay->console_input, nullptr, nullptr, nullptr);
}

// Returns 0 on success, -1 without a relay or when raw mode fails, and -2 when h is not the holder
// that blocked the console. After a raw mode failure the relay stays blocked, so the call can be
// repeated.
int console_relay_unblock(int h)
{
	console_relay *relay = current_relay;
	if (!relay)
		return -1;
	if (relay->blocked != h + 1)
		return -2;
	if (console_raw_mode(relay->control))
		return -1;
	relay->blocked = 0;
	send_console_init_string(relay->console_output);
	set_handlers(relay->console_input, relay_read_keyboard, nullptr, relay);
	watch_screen_resize(relay->control, relay_send_resize);
	os_input_unblock();
	relay->mouse_handle = mouse_attach(relay->console_input, relay_queue_mouse_events, relay);
	// The size may have changed while the resize watch was off. This comes after mouse_attach
	// because the new mouse handle decides whether the pointer's limits are updated.
	relay_send_resize();
	return 0;
}

void foreground_program_done(void *data)
{
	close_program_pipe(data);
	if (current_relay)
		(void)console_relay_unblock(0);
}

// Restores the console mode but leaves the relay allocated and its handlers installed.
void restore_console_before_exit()
{
	discard_mouse_events();
	if (current_relay)
		console_restore_mode(current_relay->control);
	restore_text_screen();
}

// The first byte picks the command: 1 sets the title to the rest of the text, 2 resizes the
// window, and others are ignored. After byte 2, "80,25" gives 80 columns and 25 rows, since atoi
// stops at the comma.
void relay_resize_command(const char *text)
{
	if (text[0] == 1) {
		os_title_set(text + 1);
		return;
	}
	if (text[0] != 2)
		return;
	const char *comma = strchr(text + 1, ',');
	if (!comma)
		return;
	int columns = atoi(text + 1), rows = atoi(comma + 1);
	(void)os_window_resize(columns, rows);
	// Sent whatever os_window_resize returned, so the event carries the size the screen really
	// has.
	relay_send_resize();
}

void relay_send_resize()
{
	console_relay *relay = current_relay;
	if (!relay)
		return;
	int columns, rows;
	if (query_screen_size(relay->console_output, &columns, &rows))
		return;
	// The pointer reaches every cell of the new size (and none beyond it).
	if (relay->mouse_handle)
		mouse_set_screen_size(columns, rows);
	send_event(relay, EV_RESIZE, columns, rows, 0);
}

static void send_console_string(int h, const char *text)
{
	// The pointer is hidden during the write so that it is not drawn over, or left behind in, the
	// changing text.
	mouse_pointer_off();
	(void)write_all(h, text, (long)strlen(text));
	mouse_pointer_on();
}

void send_console_init_string(int h)
{
	// Only this write takes the screen into full-screen mode; output that merely begins
	// with the same bytes passes through unchanged.
	if (h == console_output_handle())
		dos_screen_arm_init();
	send_console_string(h, console_init_string);
}

void send_console_exit_string(int h)
{
	send_console_string(h, relay_exit_string);
}

// ---- Decoding keys ----

static bool is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

// A key of the escape-sequence table by its final character and parameter; -1 for none.
static void sequence_key(unsigned char final, int v, int *key, int *modifiers)
{
	*key = -1;
	switch (final) {
	case 'A':
		*key = KBD_UP;
		break;
	case 'B':
		*key = KBD_DOWN;
		break;
	case 'C':
		*key = KBD_RIGHT;
		break;
	case 'D':
		*key = KBD_LEFT;
		break;
	case 'H':
	case 0:
		*key = KBD_HOME;
		break;
	case 'F':
	case 'K':
	case 'e':
		*key = KBD_END;
		break;
	case '@':
	case 'L':
		*key = KBD_INS;
		break;
	case 'I':
	case 'V':
		*key = KBD_PAGE_UP;
		break;
	case 'G':
		*key = KBD_PAGE_DOWN;
		break;
	case 'P':
		*key = term_begins_with("ibm") ? KBD_DEL : KBD_F1;
		break;
	case 'Q':
		*key = KBD_F2;
		break;
	case 'S':
		*key = term_is_interix() ? KBD_PAGE_UP : KBD_F4;
		break;
	case 'T':
		*key = term_is_interix() ? KBD_PAGE_DOWN : KBD_F5;
		break;
	case 'U':
		*key = term_is_interix() ? KBD_END : KBD_PAGE_DOWN;
		break;
	case 'W':
		*key = KBD_F8;
		break;
	case 'X':
		*key = KBD_F9;
		break;
	case 'Y':
		*key = KBD_F11;
		break;
	case 'R':
		// This reply stands for no key: it sends the current size as an event and leaves *key at
		// -1.
		relay_send_resize();
		break;
	case '~':
		switch (v) {
		case 1:
		case 7:
			*key = KBD_HOME;
			break;
		case 2:
			*key = KBD_INS;
			break;
		case 3:
			*key = KBD_DEL;
			break;
		case 4:
		case 8:
			*key = KBD_END;
			break;
		case 5:
			*key = KBD_PAGE_UP;
			break;
		case 6:
			*key = KBD_PAGE_DOWN;
			break;
		case 17:
		case 18:
		case 19:
		case 20:
		case 21:
			*key = kbd_function_key(v - 11);
			break;
		case 23:
		case 24:
			*key = kbd_function_key(v - 12);
			break;
		default:
			break;
		}
		break;
	case 'z':
		switch (v) {
		case 214:
			*key = KBD_HOME;
			break;
		case 216:
			*key = KBD_PAGE_UP;
			break;
		case 220:
			*key = KBD_END;
			break;
		case 222:
			*key = KBD_PAGE_DOWN;
			break;
		case 247:
			*key = KBD_INS;
			break;
		case 249:
			*key = KBD_DEL;
			break;
		default:
			break;
		}
		break;
	case 'q':
		if (v == 139)
			*key = KBD_INS;
		else if (v == 146)
			*key = KBD_END;
		else if (v == 150)
			*key = KBD_PAGE_UP;
		else if (v == 154)
			*key = KBD_PAGE_DOWN;
		else if (v >= 1 && v <= 48) {
			*key = kbd_function_key(1 + (v - 1) % 12);
			// Parameters 1 to 48 are four groups of twelve keys, one group per modifier. For v =
			// 15, 14 % 12 + 1 gives key 3 and 14 / 12 = 1 gives Shift.
			static const int mods[4] = {0, KBD_SHIFT, KBD_CTRL, KBD_ALT};
			*modifiers = mods[(v - 1) / 12];
		}
		break;
	default:
		break;
	}
}

// The button word of a report's button byte (X10 and SGR forms); -1 when it names none.
static int report_button_word(int b)
{
	// Bytes of 64 and above change no button, so the remembered one is left alone.
	if (b >= 64)
		return B_NONE;
	// Low bits of 3 mean a release without saying which button, so the remembered one is used;
	// with none remembered, button 0 is assumed.
	int word = (b & 0x20) | (b & 3);
	if ((b & 3) == 3)
		word = (remembered_mouse_button < 0 ? 0 : remembered_mouse_button) | B_UP;
	remembered_mouse_button = word & 0x0F;
	return word;
}

enum decode_result { DECODED, WAIT };

// ESC [ < b ; x ; y M/m from k[3] on. *used is the sequence's length; no event when *kind is -1.
static decode_result decode_sgr_mouse(const unsigned char *k, int n, int *used, terminal_event *ev)
{
	int values[3] = {0, 0, 0};
	int i = 3;
	for (int f = 0; f < 3; f++) {
		while (i < n && is_digit(k[i])) {
			// Digits past this limit are consumed but not added, so a value stays below 1000000
			// and cannot overflow.
			if (values[f] < 100000)
				values[f] = values[f] * 10 + (k[i] - '0');
			i++;
		}
		if (i >= n)
			return WAIT;
		unsigned char c = k[i++];
		bool want_semicolon = f < 2;
		// An empty number counts as 0.
		if ((want_semicolon && c != ';') || (!want_semicolon && c != 'M' && c != 'm')) {
			*used = i;
			// With the kind still EV_KBD, an x of -1 makes decode_key_buffer drop the bytes up to
			// here without sending an event.
			ev->x = -1;
			return DECODED;
		}
		// Setting both low bits makes this release look like the older form's, so
		// report_button_word treats them alike.
		if (!want_semicolon && c == 'm')
			values[0] |= 3;
	}
	*used = i;
	// Reports count cells from 1 and events from 0: "10;5" becomes x = 9, y = 4. An empty or zero
	// coordinate gives -1 and is refused below.
	int x = values[1] - 1, y = values[2] - 1;
	if (x < 0 || y < 0) {
		ev->x = -1;
		return DECODED;
	}
	ev->kind = EV_MOUSE;
	ev->x = x;
	ev->y = y;
	ev->b = report_button_word(values[0]);
	return DECODED;
}

// Two bytes, low part first, each offset by 33: bytes 43 and 34 give 10 and 1, so 1 * 128 + 10 =
// 138. A small negative result has bit 0x2000 set as well and becomes 0.
static int decode_dec_locator_coordinate(const unsigned char *p)
{
	int low = p[0] - 33, high = p[1] - 33;
	int value = high * 128 + low;
	return value & 0x2000 ? 0 : value;
}

// Takes one key or report from the front of the buffer, sends its event if it has one, and returns
// the bytes used. Returns 0 when the buffer is empty or the sequence is incomplete; in the second
// case the bytes stay and the escape timer is started.
int decode_key_buffer(console_relay *relay)
{
	unsigned char *k = relay->key_bytes;
	int n = relay->key_count;
	terminal_event ev = {EV_KBD, -1, 0, 0};
	int used = 0;
	bool control_mapping = false;
	if (!n)
		goto done;
	if (k[0] == 27) {
		if (n == 1)
			goto wait;
		if (k[1] == '[' || k[1] == 'O') {
			if (n >= 4 && k[2] == '[') {
				if (k[3] < 'A' || k[3] > 'L')
					goto wait;
				ev.x = kbd_function_key(k[3] - 'A' + 1);
				used = 4;
				goto send;
			}
			int i = 2, v = 0;
			// Stopping at index 8 allows six digits at most, so v cannot exceed 999999.
			while (i < n && i < 8 && is_digit(k[i]))
				v = v * 10 + (k[i++] - '0');
			if (i >= n)
				goto wait;
			bool has_v = i > 2;
			unsigned char final = k[i];
			used = i + 1;
			if (final == 'M') {
				if (has_v && v == 5) {
					// Five more bytes belong to this report: the button state, then two bytes for
					// each coordinate.
					if (n < used + 5)
						goto wait;
					const unsigned char *p = k + used;
					int state = p[0] - 32;
					int x = decode_dec_locator_coordinate(p + 1);
					int y = decode_dec_locator_coordinate(p + 3);
					used += 5;
					int old = remembered_mouse_button < 0 ? 0 : remembered_mouse_button;
					// The state has one bit per held button, so the exclusive-or shows which
					// changed. From 0 to 2 gives change 2, a press of button 1; going back to 0
					// gives the same button with B_UP.
					int change = (state ^ old) & 7;
					int word = 0;
					if (!change)
						word = B_DRAG;
					else if (change == 1 || change == 2 || change == 4) {
						int button = change == 1 ? 0 : change == 2 ? 1 : 2;
						word = state & change ? button : button | B_UP;
					}
					remembered_mouse_button = state;
					ev = {EV_MOUSE, x, y, word};
					goto send;
				}
				if (n < used + 3)
					goto wait;
				// The three bytes are offset by 32 and the coordinates also start at 1: bytes 32,
				// 42 and 37 give b = 0, x = 9, y = 4.
				int b = k[used] - 32, x = k[used + 1] - 32 - 1, y = k[used + 2] - 32 - 1;
				used += 3;
				// A byte below its offset makes the report invalid; its bytes are still removed,
				// but no event is sent.
				if (b < 0 || x < 0 || y < 0)
					goto send;
				ev = {EV_MOUSE, x, y, report_button_word(b)};
				goto send;
			}
			if (final == '<' && i == 2) {
				if (decode_sgr_mouse(k, n, &used, &ev) == WAIT)
					goto wait;
				goto send;
			}
			int modifiers = 0;
			sequence_key(final, v, &ev.x, &modifiers);
			ev.y = modifiers;
			goto send;
		}
		if (k[1] == 0) {
			// A DOS extended key (0 and its scan code) right after the Esc key: the pair
			// must stay whole, or its scan code would be read as a key of its own (row 3,
			// Ctrl+@, as Ctrl+C).
			ev.x = KBD_ESC;
			used = 1;
			goto send;
		}
		if (k[1] == 27) {
			ev.x = KBD_ESC;
			// When [ or O follows, the second Esc starts a sequence of its own and must stay in
			// the buffer. Otherwise the two bytes count as a single Esc key.
			used = n >= 3 && (k[2] == '[' || k[2] == 'O') ? 1 : 2;
			goto send;
		}
		if (k[1] == 127) {
			ev.x = KBD_DEL;
			used = 2;
			goto send;
		}
		if (k[1] == 'F' && term_is_interix()) {
			if (n == 2)
				goto wait;
			unsigned char c = k[2];
			int f = 0, modifiers = 0;
			if (c >= '1' && c <= '9')
				f = c - '0';
			else if (c >= 'A' && c <= 'C')
				f = 10 + c - 'A';
			else if (c >= 'D' && c <= 'O')
				f = 1 + c - 'D', modifiers = KBD_SHIFT;
			else if (c >= 'P' && c <= 'Z')
				f = 1 + c - 'P', modifiers = KBD_ALT;
			else if (c == 'a')
				f = 12, modifiers = KBD_ALT;
			else if (c >= 'b' && c <= 'k')
				f = 1 + c - 'b', modifiers = KBD_CTRL;
			else if (c == 'm' || c == 'n')
				f = 11 + c - 'm', modifiers = KBD_CTRL;
			else if (c >= 'o' && c <= 'z')
				f = 1 + c - 'o', modifiers = KBD_SHIFT | KBD_CTRL;
			// The third character gives both key and modifier: 'E' is 1 + 'E' - 'D' = 2 with
			// Shift. An unknown character leaves f at 0, and the pair is then read as Alt+F below.
			if (f) {
				ev.x = kbd_function_key(f);
				ev.y = modifiers;
				used = 3;
				goto send;
			}
		}
		// Esc followed by another byte means that key with Alt; the mapping below still applies,
		// so Esc and 13 become Alt+Enter.
		ev.x = k[1];
		ev.y = KBD_ALT;
		used = 2;
		control_mapping = true;
	} else if (k[0] == 0) {
		if (n == 1)
			goto wait;
		ev.x = dos_scan_codes.row[k[1]].key ? dos_scan_codes.row[k[1]].key : -1;
		ev.y = dos_scan_codes.row[k[1]].modifiers;
		used = 2;
	} else {
		ev.x = k[0];
		used = 1;
		control_mapping = true;
	}
	if (control_mapping) {
		// The control codes with keys of their own must be tested before the general rule, which
		// turns byte 1 into Ctrl+A by adding '@'.
		if (ev.x == 3)
			ev.x = KBD_CTRL_C;
		else if (ev.x == 8)
			ev.x = KBD_BS;
		else if (ev.x == 9)
			ev.x = KBD_TAB;
		else if (ev.x == 10 || ev.x == 13)
			ev.x = KBD_ENTER;
		else if (ev.x == 127)
			ev.x = term_is_interix() ? KBD_DEL : KBD_BS;
		else if (ev.x >= 0 && ev.x < 32) {
			ev.x += '@';
			ev.y |= KBD_CTRL;
		}
	}
send:
	if (used > n)
		internal_error("event queue underflow");
	// An unknown key sends nothing, yet its bytes are removed below, so it cannot block the keys
	// after it.
	if (ev.x != -1 || ev.kind == EV_MOUSE)
		send_event(relay, ev.kind, ev.x, ev.y, (int)ev.b);
	memmove(k, k + used, (size_t)(n - used));
	relay->key_count = n - used;
done:
	// The read handler is taken away while the buffer is full, so it is put back once there is
	// room, but not while another program has the console.
	if (relay->key_count < RELAY_KEY_BYTES && !relay->blocked)
		set_handlers(relay->console_input, relay_read_keyboard, nullptr, relay);
	return used;
wait:
	// At most one timer runs per relay; each new wait starts the full time again.
	if (relay->escape_timer)
		remove_timer(relay->escape_timer);
	relay->escape_timer = add_timer(RELAY_ESCAPE_MS, escape_timeout, relay);
	return 0;
}

static void decode_all(console_relay *relay)
{
	while (decode_key_buffer(relay)) {
	}
}

// Appends to the key buffer without going past its end. False means end of input or a failed read,
// and the buffer is then unchanged.
static bool read_more(console_relay *relay)
{
	ssize_t r;
	while ((r = vpipe_read(relay->console_input, relay->key_bytes + relay->key_count,
			       (size_t)(RELAY_KEY_BYTES - relay->key_count))) == -1 &&
	       errno == EINTR) {
	}
	if (r <= 0)
		return false;
	if (r > RELAY_KEY_BYTES - relay->key_count) {
		report_error("ERROR: too many bytes read");
		r = RELAY_KEY_BYTES - relay->key_count;
	}
	relay->key_count += (int)r;
	return true;
}

void relay_read_keyboard(void *data)
{
	console_relay *relay = static_cast<console_relay *>(data);
	if (!handle_readable(relay->console_input))
		return;
	// New bytes may complete the waiting sequence, so the old timeout no longer applies; decoding
	// starts another if it is still incomplete.
	if (relay->escape_timer) {
		remove_timer(relay->escape_timer);
		relay->escape_timer = nullptr;
	}
	if (relay->key_count == RELAY_KEY_BYTES) {
		// Removed before decoding, because decode_key_buffer installs it again as soon as bytes
		// leave the buffer.
		set_handlers(relay->console_input, nullptr, nullptr, nullptr);
		decode_all(relay);
		return;
	}
	if (!read_more(relay)) {
		set_handlers(relay->console_input, nullptr, nullptr, nullptr);
		// End of input or a read error before anything new arrived is reported as an abort event,
		// and the keyboard is no longer watched.
		send_event(relay, EV_ABORT, 0, 0, 0);
		return;
	}
	// Reading all that is ready before decoding keeps a sequence that arrives in pieces from
	// starting the timer needlessly.
	while (relay->key_count < RELAY_KEY_BYTES && handle_readable(relay->console_input))
		if (!read_more(relay))
			break;
	decode_all(relay);
}

void escape_timeout(void *data)
{
	console_relay *relay = static_cast<console_relay *>(data);
	relay->escape_timer = nullptr;
	// Fresh input may finish the sequence, but only while there is room for it: a full buffer
	// reads nothing, and waiting on would stall the keyboard for as long as input is pending.
	if (relay->key_count < RELAY_KEY_BYTES && handle_readable(relay->console_input)) {
		relay_read_keyboard(relay);
		return;
	}
	int n = relay->key_count;
	if (!n)
		internal_error("timeout on empty queue");
	// The sequence was not finished in time, so its first byte is reported as the Esc key.
	send_event(relay, EV_KBD, KBD_ESC, 0, 0);
	int drop = 1;
	if (n >= 2) {
		int i = 2;
		while (i < n && i < 8 && is_digit(relay->key_bytes[i]))
			i++;
		// A sequence that already has its final character is dropped up to and including it: Esc [
		// M drops 3 bytes. For Esc [ 5 there is none, so only Esc goes, and [ and 5 are decoded as
		// ordinary keys.
		if (i < n)
			drop = i + 1;
	}
	memmove(relay->key_bytes, relay->key_bytes + drop, (size_t)(n - drop));
	relay->key_count = n - drop;
	decode_all(relay);
}

// ---- Copying the terminal's output ----

// The next byte of a program message: from the buffer, then from the handle.
static bool message_byte(console_relay *relay, const unsigned char *buffer, long length, long *at,
			 unsigned char *byte)
{
	if (*at < length) {
		*byte = buffer[(*at)++];
		return true;
	}
	return read_all(relay->terminal_output_input, byte, 1) == 1;
}

// Copies plain text to the console and takes out the messages that begin with a zero byte. A
// message may run past the end of the buffer; message_byte then reads the rest from the handle.
void relay_read_terminal_output(void *data)
{
	console_relay *relay = static_cast<console_relay *>(data);
	static unsigned char buffer[10240];
	ssize_t r;
	while ((r = vpipe_read(relay->terminal_output_input, buffer, sizeof buffer)) == -1 &&
	       errno == EINTR) {
	}
	if (!relay_transfer_done(relay, r))
		return;
	long length = r, at = 0;
	while (at < length) {
		const unsigned char *nul =
			static_cast<const unsigned char *>(memchr(buffer + at, 0, (size_t)(length - at)));
		long end = nul ? nul - buffer : length;
		// While the console is lent out, text is discarded, but messages are still parsed so that
		// the stream stays in step.
		if (end > at && !relay->blocked) {
			mouse_pointer_off();
			(void)write_all(relay->console_output, buffer + at, end - at);
			mouse_pointer_on();
		}
		at = end;
		if (!nul)
			break;
		at++;
		// The message: mode byte, command, file name.
		int message_length;
		char *message = str_new(&message_length);
		unsigned char byte;
		int nuls = 0;
		// The mode byte may itself be zero, so it must not count as one of the two zeros that end
		// the command and the file name.
		bool first = true;
		while (nuls < 2) {
			if (!message_byte(relay, buffer, length, &at, &byte)) {
				mem_free(message);
				console_relay_abort(relay);
				return;
			}
			str_add_char(&message, &message_length, (char)byte);
			if (!first && !byte)
				nuls++;
			first = false;
		}
		// Both strings keep their zeros inside the message, so these lookups end within it even
		// when the command is empty.
		const char *command = message + 1;
		const char *file = command + strlen(command) + 1;
		// Only the terminal commands are obeyed: this stream is merely being copied to the
		// console (the handler is never installed for the terminal's own output), so its
		// programs and file deletions are not.
		if (!*command)
			relay_resize_command(file);
		mem_free(message);
		// If the relay is no longer the current one it may have been freed, so the rest of the
		// buffer is left alone.
		if (current_relay != relay)
			return;
	}
}

// The remembered button is kept outside the relay, so it would otherwise carry over from one relay
// to the next.
void reset_relay_for_tests()
{
	remembered_mouse_button = -1;
}
