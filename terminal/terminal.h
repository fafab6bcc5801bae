// Terminals, windows and event dispatch.
//
// A terminal is one character screen with its own stack of windows. It reads 16-byte event
// records from its input handle (the pipe fed by the console relay, terminal/kbd.h), keeps the
// screen cells that windows draw into (terminal/screen.h) and writes the changed cells as an
// escape stream to its output handle. Windows are handlers with private data: the root window at
// the bottom, dialogs and menus pushed on top of it. Only the top window gets keys and mouse
// events (Ctrl+C goes to the root window); every window gets init, redraw and resize events,
// from the bottom up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/screen_cell.h"
#include "runtime/error.h"
#include "runtime/lists.h"

// Event kinds.
enum {
	EV_INIT = 0,
	EV_KBD = 1,
	EV_MOUSE = 2,
	EV_REDRAW = 3,
	EV_RESIZE = 4,
	EV_ABORT = 5,
};

// Keys: a character code, or one of these negative codes.
enum {
	KBD_ENTER = -256,
	KBD_BS = -257,
	KBD_TAB = -258,
	KBD_ESC = -259,
	KBD_LEFT = -260,
	KBD_RIGHT = -261,
	KBD_UP = -262,
	KBD_DOWN = -263,
	KBD_INS = -264,
	KBD_DEL = -265,
	KBD_HOME = -266,
	KBD_END = -267,
	KBD_PAGE_UP = -268,
	KBD_PAGE_DOWN = -269,
	KBD_F1 = -288,
	KBD_F2 = -289,
	KBD_F3 = -290,
	KBD_F4 = -291,
	KBD_F5 = -292,
	KBD_F6 = -293,
	KBD_F7 = -294,
	KBD_F8 = -295,
	KBD_F9 = -296,
	KBD_F10 = -297,
	KBD_F11 = -298,
	KBD_F12 = -299,
	KBD_CTRL_C = -512,
};
// F1 + n - 1 for n in 1 .. 12.
constexpr int kbd_function_key(int n)
{
	return KBD_F1 - (n - 1);
}

// Modifier bits of a key event (in y).
enum {
	KBD_SHIFT = 1,
	KBD_CTRL = 2,
	KBD_ALT = 4,
};

// The button word of a mouse event (in b): the button in the low bits, plus the action.
enum {
	B_LEFT = 0,
	B_MIDDLE = 1,
	B_RIGHT = 2,
	B_BUTTON = 0x0F,
	B_DOWN = 0x00,
	B_UP = 0x10,
	B_DRAG = 0x20,
	B_MOVE = 0x30,
	B_ACTION = 0x30,
};
// A mouse report that names no button.
constexpr int B_NONE = -1;

// One event. On the wire (pipes, the mouse queue) it is 16 bytes: kind, x, y and b as 32-bit
// little-endian integers (terminal_event_to_bytes, terminal_event_from_bytes).
// - init, redraw, resize: x, y the real screen size; in an init event b points at the start
//   data's length word (32-bit little-endian), which the data follows; valid while the event is
//   dispatched (see init_event_start_data).
// - key: x the key, y the modifier bits.
// - mouse: x, y the cell in the terminal's usable area, b the button word.
struct terminal_event {
	int kind;
	int x, y;
	intptr_t b;
};
constexpr int TERMINAL_EVENT_BYTES = 16;
// A 32-bit little-endian field of the wire format (events and the init block).
void put_le32(unsigned char *p, int32_t v);
int32_t get_le32(const unsigned char *p);
void terminal_event_to_bytes(const terminal_event *event, unsigned char bytes[16]);
void terminal_event_from_bytes(const unsigned char bytes[16], terminal_event *event);
// The session start data carried by an init event, and its length; none for another event.
const unsigned char *init_event_start_data(const terminal_event *event, int *length);

struct text_terminal;
struct term_window;

// A window's handler: the window, the event, and 1 when the event was passed on from another
// window (close_window_forward) or is the abort of close_window.
typedef void (*window_handler)(term_window *window, terminal_event *event, int forward);

// The settings of one terminal name. A heap record in the global list (newest first), or the
// default record (empty name, every setting 0, the 11m switch 1, charset -1).
struct terminal_spec {
	list_head links;
	char name[32];
	int frame_mode;      // 0 ASCII, 1 VT100, 2 Linux console, 3 KOI8-R, 4 FreeBSD console
	int switch_11m;      // mode 2: ESC [11m / ESC [10m around line-drawing cells
	int restrict_852;    // mode 2: only the frame characters of cp850/852
	int block_cursor;    // the cursor goes to the alternative position
	int color;           // colour terminal
	int braille;         // braille terminal
	int charset;         // the terminal's character set; -1: its default charset
	int margin_left, margin_right, margin_top, margin_bottom;
};
enum {
	FRAME_ASCII = 0,
	FRAME_VT100 = 1,
	FRAME_LINUX = 2,
	FRAME_KOI8R = 3,
	FRAME_FREEBSD = 4,
};

constexpr int TERM_NAME_SIZE = 32;
constexpr int TERM_DIRECTORY_SIZE = 4096;

// One terminal: a heap record, zeroed at creation, in the global list (newest first).
struct text_terminal {
	list_head links;
	uint64_t serial;
	int width, height;     // the usable screen, after margins
	int master;            // 1 when the output handle is the console output
	int input_handle, output_handle;
	int environment;       // environment flags from the init block
	char name[TERM_NAME_SIZE];
	char directory[TERM_DIRECTORY_SIZE];
	screen_cell *screen;      // what the windows draw; EMPTY_BLOCK until sized
	screen_cell *last_screen; // what the output stream has put on the real screen
	terminal_spec *spec;
	int default_charset;
	int cursor_x, cursor_y;           // the wanted cursor
	int sent_cursor_x, sent_cursor_y; // where the stream left it; -1, -1 when unknown
	int dirty;
	int redrawing; // 0; 1 redrawing windows above a painted one or after a size event; 2 all
	int blocked;   // the pipe of a foreground program while it runs, else -1
	unsigned char *input_queue;
	int queue_length;
	int real_width, real_height;
	int left, top; // where the usable area starts in the real screen
	list_head windows; // next: the top window, prev: the bottom (root) window
	char *title;
	int notify_handle; // gets "x" when the terminal is destroyed; -1 for none
};

// A window: a heap record, zeroed. next goes toward the bottom, prev toward the top.
struct term_window {
	list_head links;
	window_handler handler;
	void *data; // freed with the window when not none
	int x, y;   // the origin, for windows that follow another window
	text_terminal *terminal;
};

// The data of a one-shot window.
struct oneshot_window_data {
	void (*function)(void *data);
	void *data;
	int done;
};

// All terminals, newest first.
extern list_head terminals;

// Terminals.
text_terminal *create_terminal(int input_handle, int output_handle, window_handler root);
void free_terminal(text_terminal *term);
// Queues free_terminal as a deferred call; a terminal freed before it runs cancels it.
void free_terminal_later(text_terminal *term);
void free_all_terminals();
text_terminal *find_terminal(uint64_t serial);
// The mode word of the program's User-Agent: "dump" without a terminal (the filter mode),
// "braille" when any terminal's settings have braille mode, else "text".
const char *terminal_user_agent_mode();
void terminal_erase_console(text_terminal *term);
void resize_all_terminals();
// The read handler of a terminal's input handle (data: the terminal).
void terminal_input(void *data);
// For the window that a key is being dispatched to, while it is the top window: hands it the
// keys already waiting behind that key, in order, while take answers 1 (a paste is then taken in
// one step). Ctrl-C, Ctrl+L and any event that is not a key end the run and are dispatched as
// usual. Answers the number of keys taken; 0 outside a key's dispatch.
int terminal_take_queued_keys(text_terminal *term, int (*take)(const terminal_event *key, void *data),
			      void *data);
// The top and the bottom window; none for an empty stack.
term_window *top_window(text_terminal *term);
term_window *root_window(text_terminal *term);
// The character set in force: the terminal settings', or the default charset when they say -1.
int terminal_charset(const text_terminal *term);
// Whether that character set is UTF-8.
bool terminal_is_utf8(const text_terminal *term);

// Terminal settings.
extern terminal_spec default_terminal_spec;
extern list_head terminal_specs;
terminal_spec *terminal_spec_for_name(const char *name);
void rebind_terminal_specs();
void release_terminal_specs();

// Windows.
void push_window(text_terminal *term, window_handler handler, void *data);
// Links the window after position (a window's links, or &term->windows for the top).
void push_window_on_list(text_terminal *term, window_handler handler, void *data,
			 list_head *position);
void close_window(term_window *window);
void close_window_forward(term_window *window, terminal_event *event);
// Draws through draw(term, data), then redraws every window above this one.
void paint_window(term_window *window, void (*draw)(text_terminal *term, void *data), void *data);
void redraw_lower_windows(term_window *window);
void send_redraw_to_all_windows(text_terminal *term, int kind);
void set_window_origin(term_window *window, int x, int y);
void origin_of_window_below(term_window *window, int *x, int *y);
void push_oneshot_window(text_terminal *term, void (*function)(void *data), void *data);
void oneshot_window_handler(term_window *window, terminal_event *event, int forward);
// The window below (toward the root) and above; none at the end.
term_window *window_below(term_window *window);
term_window *window_above(term_window *window);
// Sends an event to one window with forward flag 0.
void send_window_event(term_window *window, terminal_event *event);

// Programs and titles. Modes: 0 background, 1 foreground with the console, 2 background in a
// new process group.
void terminal_run_program(text_terminal *term, const char *command, const char *file, int mode);
void run_on_terminal(text_terminal *term, const char *command, const char *file, int mode);
void send_terminal_command(text_terminal *term, int code, const char *text);
// Takes over the heap text title (freed before returning).
void set_title(text_terminal *term, char *title);
// The body of a program run (run_thread_inline): data is the mode byte, the command and the file
// name, each NUL-ended. Mode 2 gives the program a process group of its own (never this
// process's); the named file is deleted when the program is done.
void exec_job_body(void *data, int handle);
void close_program_pipe(void *data);

// Input and output utilities.
// The bytes written, or -1; a write of 0 bytes stops with errno ENOSPC.
long write_all(int handle, const void *buffer, long length);
// The bytes read (less at the end of the data), or -1.
long read_all(int handle, void *buffer, long length);
[[nodiscard]] char *current_directory();
int change_directory(const char *path);
// Runs the function in the folder (none or empty: where we are) and answers its result; the
// current directory is put back afterwards.
template <typename F> inline auto in_folder(const char *folder, F function)
{
	char *saved = folder && *folder ? current_directory() : nullptr;
	if (saved)
		change_directory(folder);
	auto result = function();
	if (saved) {
		change_directory(saved);
		mem_free(saved);
	}
	return result;
}
