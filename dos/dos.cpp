// The DOS layer: platform start, Ctrl+Break, console modes, the random seed from conventional
// memory, the BIOS keyboard and the mouse poll.
#include "dos/dos.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "intl/charsets.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/error.h"

// Connects the program to the DOS console devices and does its start-up work. A signal handler
// merely sets a flag; poll_mouse hands it to poll_ctrl_break first, so Ctrl+Break ends the program
// at a poll and not inside the handler. After mouse_attach has found a driver, poll_mouse turns
// its answers into records in one queue, and deliver_mouse_events passes the whole queue to the
// attached callback. The keyboard read shares one kept byte with the select through
// dos_key_byte_pending.
const char console_init_string[] = "\033)0\0337";
// Zero until platform_init has run. dos_screen_write compares this many bytes, so with 0 an armed
// write of any content would match and take the screen.
int console_init_string_length;

static volatile sig_atomic_t ctrl_break_pressed;
// Set before the fatal error is reported, so a poll made while the program is ending does not
// report a second time.
static unsigned char already_ending;

// The scan code of an extended key that did not fit into the caller's buffer; -1 when none.
static int pending_key_byte = -1;

void platform_init()
{
	pc_supply_environment();
	console_init_string_length = (int)strlen(console_init_string);
	// Opening a TCP socket starts the TCP/IP kit; a failure only means it starts later.
	int probe = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (probe >= 0) {
		// Not repeated on EINTR: the handle is released even when the close is interrupted.
		close(probe);
	}
	tcp_cbreak(1);
	set_signal_retrying(SIGINT, on_ctrl_break_signal);
	ignore_broken_pipe();
	set_signal_retrying(SIGXFSZ, SIG_IGN);
}

void on_ctrl_break_signal(int)
{
	ctrl_break_pressed = 1;
}

// Holds of the program's end (stored files being written) and the signal mask from before the
// first.
static int end_holds;
static sigset_t mask_before_hold;

void hold_program_end()
{
	if (end_holds++)
		return;
	// Every signal that can come from outside waits; a fault of the program itself cannot.
	static const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
	sigset_t all;
	sigfillset(&all);
	for (int fault : faults)
		sigdelset(&all, fault);
	sigprocmask(SIG_BLOCK, &all, &mask_before_hold);
}

void release_program_end()
{
	if (end_holds <= 0 || --end_holds)
		return;
	sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void poll_ctrl_break()
{
	if (ctrl_break_pressed && !already_ending && !end_holds) {
		already_ending = 1;
		report_fatal_error("Exiting on Ctrl+Break");
	}
}

void reset_ctrl_break_for_tests()
{
	ctrl_break_pressed = 0;
	already_ending = 0;
	while (end_holds)
		release_program_end();
}

// The glyphs of the active code page: its characters above 127, the CP437 glyphs elsewhere.
static void set_codepage_glyphs()
{
	int glyphs[256];
	int charset = dos_codepage_charset();
	for (int b = 0; b < 256; b++) {
		// Charset 0 means an unknown code page and leaves all 256 glyphs CP437; a byte without a
		// Unicode value (a negative answer) falls back the same way.
		int u = b >= 128 && charset ? cp_byte_to_unicode(b, charset) : -1;
		glyphs[b] = u >= 0 ? u : cp437_glyphs[b];
	}
	pc_set_glyphs(glyphs);
}

int console_raw_mode(int)
{
	pc_set_ctrl_c_signal(0);
	set_codepage_glyphs();
	return pc_console_mode(1);
}

void console_restore_mode(int)
{
	(void)pc_console_mode(0);
}

void collect_random_seed(unsigned char **block, size_t *length)
{
	constexpr size_t SEGMENT = 65536;
	constexpr size_t WORDS = SEGMENT / 4;
	unsigned char *sum = static_cast<unsigned char *>(checked_calloc(SEGMENT, 0));
	unsigned char *segment = static_cast<unsigned char *>(checked_malloc(SEGMENT, 0));
	// Adds ten segments, 640 KB from address 0, word by word: word i of the result is the sum,
	// modulo 2^32, of word i of each segment. The sum must therefore start zeroed.
	for (unsigned long address = 0; address < 10 * SEGMENT; address += SEGMENT) {
		dosmemget(address, SEGMENT, segment);
		for (size_t i = 0; i < WORDS; i++) {
			uint32_t a, b;
			memcpy(&a, sum + 4 * i, 4);
			memcpy(&b, segment + 4 * i, 4);
			a += b;
			memcpy(sum + 4 * i, &a, 4);
		}
	}
	mem_free(segment);
	*block = sum;
	*length = SEGMENT;
}

long dos_keyboard_read(void *buffer, size_t length)
{
	unsigned char *out = static_cast<unsigned char *>(buffer);
	// Tested before getxkey, which would wait for a key and take it although there is no room to
	// return it.
	if (!length)
		return 0;
	if (pending_key_byte >= 0) {
		out[0] = (unsigned char)pending_key_byte;
		pending_key_byte = -1;
		return 1;
	}
	int key = getxkey();
	if (!key)
		return 0;
	if (key < 256) {
		out[0] = (unsigned char)key;
		return 1;
	}
	// A key of 0x13B gives the bytes 0 and 0x3B. With room for one byte the caller gets the 0 now
	// and 0x3B from its next read, before any new key is fetched.
	out[0] = 0;
	if (length >= 2) {
		out[1] = (unsigned char)(key & 0xFF);
		return 2;
	}
	pending_key_byte = key & 0xFF;
	return 1;
}

// The select needs this beside its BIOS test, because the key has already left the BIOS buffer
// when its second byte is kept here.
bool dos_key_byte_pending()
{
	return pending_key_byte >= 0;
}

// ---- Mouse ----

enum { MOUSE_NONE = 0, MOUSE_JUST_ATTACHED = 1, MOUSE_IN_USE = 2 };
constexpr int STALE_CLICK_MS = 300;
constexpr int MOUSE_EVENT_BYTES = 16;

static int mouse_state;
static int mouse_buttons;
// Bit i is set while button i is held, as far as the queued events have told; it can lag behind
// the driver's own state.
static int mouse_down_bits;
static int mouse_cell_x, mouse_cell_y;
static int64_t mouse_attach_time;
// Queued events: 16-byte records (kind 2, x, y, button word; 32-bit little-endian).
static unsigned char *mouse_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
static int mouse_queue_count;
static void (*mouse_callback)(void *data, const void *events, int length);
static void *mouse_callback_data;

static void mouse_call(int function, int bx, mouse_registers *r)
{
	*r = {function, bx, 0, 0};
	mouse_driver_call(r);
}

// Driver button i: 0 left, 1 right, 2 middle; the button word of each.
static int driver_button_word(int i)
{
	static const int words[3] = {0, 2, 1};
	return words[i];
}

static void put32(unsigned char *p, int32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)((uint32_t)v >> (8 * i));
}

static int32_t get32(const unsigned char *p)
{
	return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
			 (uint32_t)p[3] << 24);
}

void queue_mouse_event(int x, int y, int button)
{
	// In the button word 0x10 marks a release and 0x20 a move. A move directly after a move
	// replaces it: moves to (3,4) and (5,4) leave one record at (5,4). A press or release in
	// between keeps its place and starts a new record.
	if (mouse_queue_count && (button & 0x20)) {
		unsigned char *last = mouse_queue + (size_t)(mouse_queue_count - 1) * MOUSE_EVENT_BYTES;
		if ((get32(last + 12) & 0x30) == (button & 0x30)) {
			put32(last + 4, x);
			put32(last + 8, y);
			put32(last + 12, button);
			return;
		}
	}
	mouse_queue = static_cast<unsigned char *>(mem_realloc(
		mouse_queue, (size_t)(mouse_queue_count + 1) * MOUSE_EVENT_BYTES, 0));
	unsigned char *e = mouse_queue + (size_t)mouse_queue_count * MOUSE_EVENT_BYTES;
	put32(e, 2);
	put32(e + 4, x);
	put32(e + 8, y);
	put32(e + 12, button);
	mouse_queue_count++;
}

int mouse_attach(int, void (*callback)(void *data, const void *events, int length), void *data)
{
	mouse_registers r;
	mouse_call(0, 0, &r);
	if ((r.ax & 0xFFFF) != 0xFFFF) {
		mouse_state = MOUSE_NONE;
		return 0;
	}
	mouse_buttons = r.bx == 3 ? 3 : 2;
	mouse_state = MOUSE_JUST_ATTACHED;
	int columns, rows;
	saved_screen_size(&columns, &rows);
	mouse_set_screen_size(columns, rows);
	mouse_call(3, 0, &r);
	mouse_cell_x = r.cx / 8;
	mouse_cell_y = r.dx / 8;
	mouse_down_bits = r.bx & ((1 << mouse_buttons) - 1);
	mouse_attach_time = now_ms();
	mouse_call(1, 0, &r);
	mouse_callback = callback;
	mouse_callback_data = data;
	return 1;
}

void mouse_set_screen_size(int columns, int rows)
{
	if (mouse_state == MOUSE_NONE)
		return;
	mouse_registers r = {7, 0, 0, 8 * columns - 1};
	mouse_driver_call(&r);
	r = {8, 0, 0, 8 * rows - 1};
	mouse_driver_call(&r);
}

void discard_mouse_events()
{
	mem_free(mouse_queue);
	mouse_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
	mouse_queue_count = 0;
	if (mouse_state != MOUSE_NONE) {
		mouse_registers r;
		mouse_call(2, 0, &r);
	}
}

void mouse_detach()
{
	discard_mouse_events();
	// The driver state stays as it is; the null callback is what stops poll_mouse and the
	// delivery.
	mouse_callback = nullptr;
	mouse_callback_data = nullptr;
}

void mouse_pointer_off()
{
	if (mouse_state != MOUSE_NONE) {
		mouse_registers r;
		mouse_call(2, 0, &r);
	}
}

void mouse_pointer_on()
{
	if (mouse_state != MOUSE_NONE) {
		mouse_registers r;
		// The driver counts hides and shows: after two calls of function 2, one call of function 1
		// still leaves the pointer hidden.
		mouse_call(1, 0, &r);
	}
}

// One answer of functions 5 or 6 for button i: flips the remembered bit and queues the event
// while the driver reports events and its state keeps agreeing.
static void poll_mouse_button(int i)
{
	int bit = 1 << i;
	mouse_registers r;
	// A held button can only be released next, so function 6 is asked; otherwise function 5, for
	// presses. Each answers the count in bx, the place in cx and dx and the current buttons in ax,
	// and resets its count.
	mouse_call(mouse_down_bits & bit ? 6 : 5, i, &r);
	while (r.bx >= 1) {
		mouse_cell_x = r.cx / 8;
		mouse_cell_y = r.dx / 8;
		mouse_down_bits ^= bit;
		queue_mouse_event(mouse_cell_x, mouse_cell_y,
				  driver_button_word(i) | (mouse_down_bits & bit ? 0 : 0x10));
		// On a quick click the press arrives with its bit in ax already 0. The press is queued and
		// the release is left to the next poll, which then asks function 6.
		if ((r.ax & bit) != (mouse_down_bits & bit))
			return;
		mouse_call(mouse_down_bits & bit ? 6 : 5, i, &r);
		if ((r.ax & bit) == (mouse_down_bits & bit))
			return;
	}
}

void poll_mouse()
{
	// Comes before the mouse tests so that Ctrl+Break also works without a mouse.
	poll_ctrl_break();
	if (mouse_state == MOUSE_NONE || !mouse_callback)
		return;
	if (mouse_state == MOUSE_JUST_ATTACHED && now_ms() - mouse_attach_time > STALE_CLICK_MS)
		mouse_state = MOUSE_IN_USE;
	for (int i = 0; i < mouse_buttons; i++) {
		if (mouse_state == MOUSE_JUST_ATTACHED && i) {
			// Clicks of the other buttons from before the attach are stale.
			mouse_registers r;
			// Reading the counts is enough to reset them; the answers are dropped.
			mouse_call(5, i, &r);
			mouse_call(6, i, &r);
			continue;
		}
		poll_mouse_button(i);
	}
	mouse_registers r;
	mouse_call(3, 0, &r);
	int x = r.cx / 8, y = r.dx / 8;
	if (x != mouse_cell_x || y != mouse_cell_y) {
		// Movement is queued only while a button is held, once, for the lowest held one: with the
		// right button down the word is 2 | 0x20 = 0x22. Otherwise only the new cell is
		// remembered.
		for (int i = 0; i < mouse_buttons; i++)
			if (mouse_down_bits & (1 << i)) {
				queue_mouse_event(x, y, driver_button_word(i) | 0x20);
				break;
			}
		mouse_cell_x = x;
		mouse_cell_y = y;
	}
}

int mouse_events_queued()
{
	return mouse_queue_count;
}

int deliver_mouse_events()
{
	if (!mouse_queue_count || !mouse_callback)
		return 0;
	unsigned char *events = mouse_queue;
	int count = mouse_queue_count;
	// The queue is detached before the call, so events queued during the callback go into a new
	// block. The old one is freed afterwards, so the callback must copy what it keeps.
	mouse_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
	mouse_queue_count = 0;
	mouse_callback(mouse_callback_data, events, count * MOUSE_EVENT_BYTES);
	mem_free(events);
	return 1;
}
