// Our stand-in for the PC platform interfaces this machine lacks: the BIOS keyboard, the mouse
// driver (interrupt 33h), the runtime's direct text-screen functions, the DOS country and code
// page queries, conventional memory, the DPMI time-slice release and the TCP/IP kit's break mode.
//
// The calls have the shapes the DOS layer uses. Behind them stands a backend: the Linux one
// (console and clock of this machine) or the scripted fake that tests drive.
#pragma once

#include <cstddef>
#include <cstdint>

// Keyboard. getxkey waits for a key: codes below 256 are characters, 256 and above extended keys
// (0x100 | scan code). bioskey(0x11) answers nonzero while a key waits.
int getxkey();
int bioskey(int command);

// Mouse driver: an int 33h call with function number in ax.
struct mouse_registers {
	int ax, bx, cx, dx;
};
void mouse_driver_call(mouse_registers *registers);

// Text screen: cells of two bytes (character, attribute), rows × columns.
int ScreenRows();
int ScreenCols();
void ScreenClear();
void ScreenGetCursor(int *row, int *column);
void ScreenSetCursor(int row, int column);
void ScreenPutString(const char *text, int attribute, int column, int row);
void ScreenRetrieve(void *cells);
void ScreenUpdate(const void *cells);
int ScreenAttrib();

// DOS queries: 0 and the value on success, -1 when DOS has no answer.
int dos_get_country(int *country_code);
int dos_get_active_codepage(int *codepage);
// Copies length bytes of conventional memory (0 .. 655359) from address.
void dosmemget(unsigned long address, size_t length, void *buffer);
// Gives up the rest of the time slice: waits briefly for console input or the watched handles.
void __dpmi_yield();
void tcp_cbreak(int mode);

// What __dpmi_yield watches besides the console: 256-bit sets of handles (bit n of byte n/8),
// published by the select before it yields; none to watch nothing.
void pc_watch_handles(const unsigned char *read_set, const unsigned char *write_set, int count);
// How long the waiter may sleep at most (ms; -1: no limit), published with the handles: a backend
// that is woken by everything it must notice (the terminal) sleeps up to that instead of polling.
void pc_watch_time_left(int ms);
int pc_watched_time_left();

// What DOS gives every program and this machine's environment may lack: COMSPEC, the command
// interpreter, which is the user's shell (SHELL, else /bin/sh) where it is unset or empty. The
// DOS layer's platform start calls it first.
void pc_supply_environment();

// Milliseconds of the platform's monotonic clock; -1 with errno when the clock fails.
int64_t pc_clock_ms();

// The runtime's turning of Ctrl+C into the interrupt signal (on at start); the console's raw
// mode turns it off so that Ctrl+C arrives as a key.
void pc_set_ctrl_c_signal(int on);
int pc_ctrl_c_signal();

// The console as a terminal: on takes it (raw mode, the alternate screen, mouse reporting, the
// screen drawn there); off gives it back with the settings exactly as found. 0, or -1 when it
// cannot be set. A console that is no terminal stays as it is and answers 0.
int pc_console_mode(int on);
// 1 once after the screen changed its size (the cells are then blank at the new size).
int pc_screen_size_changed();
// The Unicode character shown for each byte of the text screen (the active code page's glyphs;
// CP437 until set). Bytes typed as UTF-8 become the byte of their character.
void pc_set_glyphs(const int unicode[256]);
extern const int cp437_glyphs[256];

// A backend: one const record of functions per implementation.
struct pc_backend {
	const char *name;
	int (*getxkey)();
	int (*bioskey)(int command);
	void (*mouse_call)(mouse_registers *registers);
	int (*screen_rows)();
	int (*screen_cols)();
	void (*screen_clear)();
	void (*screen_get_cursor)(int *row, int *column);
	void (*screen_set_cursor)(int row, int column);
	void (*screen_put_string)(const char *text, int attribute, int column, int row);
	void (*screen_retrieve)(void *cells);
	void (*screen_update)(const void *cells);
	int (*screen_attrib)();
	int (*get_country)(int *country_code);
	int (*get_codepage)(int *codepage);
	void (*memget)(unsigned long address, size_t length, void *buffer);
	void (*yield)(const unsigned char *read_set, const unsigned char *write_set, int count);
	int64_t (*clock_ms)();
	int (*console_mode)(int on);
	int (*size_changed)();
};

// A text screen kept in memory: the cells, the cursor and the current attribute. The backends
// keep their screen in one (the Linux one until it draws on a real terminal).
constexpr int PC_MAX_COLUMNS = 256;
constexpr int PC_MAX_ROWS = 128;
struct pc_cell_screen {
	int columns, rows;
	int cursor_row, cursor_column;
	int attribute;
	unsigned char cells[PC_MAX_COLUMNS * PC_MAX_ROWS * 2];
};
// Sizes are clamped to 1 .. the maxima; the cells become blanks in attribute 0x07.
void pc_cells_init(pc_cell_screen *screen, int columns, int rows);
void pc_cells_clear(pc_cell_screen *screen);
// Writes the text's bytes from the column and row on, with the attribute, running on into the
// next rows and stopping at the end of the screen; a position off the screen writes nothing.
void pc_cells_put_string(pc_cell_screen *screen, const char *text, int attribute, int column,
			 int row);
void pc_cells_retrieve(const pc_cell_screen *screen, void *cells);
void pc_cells_update(pc_cell_screen *screen, const void *cells);
void pc_cells_set_cursor(pc_cell_screen *screen, int row, int column);

// A mouse driver's model: presence, the pointer in virtual pixels kept in the ranges of
// functions 7 and 8, and per button (the driver's: 0 left, 1 right, 2 middle) its state and the
// press and release counters with the last positions. Serves functions 0, 1, 2, 3, 5, 6, 7, 8.
struct pc_mouse_button {
	bool down;
	int presses, releases;
	int press_x, press_y, release_x, release_y;
};
struct pc_mouse_model {
	bool present;
	int buttons;
	bool pointer_shown;
	int x, y;
	int min_x, max_x, min_y, max_y;
	int reset_max_x, reset_max_y; // the ranges function 0 sets
	pc_mouse_button button[3];
};
void pc_mouse_model_call(pc_mouse_model *mouse, mouse_registers *registers);
void pc_mouse_model_move(pc_mouse_model *mouse, int x_pixels, int y_pixels);
void pc_mouse_model_press(pc_mouse_model *mouse, int button);
void pc_mouse_model_release(pc_mouse_model *mouse, int button);

// The Linux backend: keys are the bytes of handle 0 (bioskey(0x11) answers 0) until the console
// is taken as a terminal (pc_console_mode, pc/pc_tty.h): then keys and a three-button mouse are
// decoded from what the terminal sends and the screen is drawn on it. The screen is kept in
// memory (the terminal's size, else 80 x 25). The DOS country and code page
// from ORVIK_DOS_COUNTRY and ORVIK_DOS_CODEPAGE (without the first the country query fails,
// without the second the code page is 437; a value that is not a positive number makes the query
// fail), conventional memory filled from getrandom() at first use, and a yield that waits up to
// 5 ms in poll() for the console (when it is a terminal) and the watched handles.
extern const pc_backend pc_linux_backend;
extern const pc_backend pc_fake_backend;
void pc_use_backend(const pc_backend *backend);
const pc_backend *pc_current_backend();
int pc_tcp_cbreak_mode();

// The scripted fake, for tests. Reset: no keys, no mouse, a blank screen of the size with the
// cursor at 0,0 and attribute 0x07, clock at 0, country query failing, code page 437. Each
// __dpmi_yield counts and lets 1 ms pass on the fake clock, so that a wait with a time-out ends
// in simulated time.
// Conventional memory holds a fixed pattern: byte a is bits 24-31 of a * 2654435761.
void pc_fake_reset(int columns = 80, int rows = 25);
// getxkey takes keys in order (0 when none is left); bioskey(0x11) answers 1 while one waits.
void pc_fake_push_key(int code);
int pc_fake_keys_pending();
void pc_fake_set_time(int64_t ms);
void pc_fake_advance_time(int64_t ms);
// Mouse: presence, buttons, pointer (pixels) and the press/release counters of each button.
// Buttons are the driver's: 0 left, 1 right, 2 middle. Functions 0 (reset), 1 and 2 (show,
// hide), 3 (position and buttons), 5 and 6 (presses and releases of button bx since the last
// query, with the position of the last one), 7 and 8 (horizontal and vertical range) are served.
void pc_fake_mouse_present(bool present, int buttons = 2);
void pc_fake_mouse_move(int x_pixels, int y_pixels);
void pc_fake_mouse_press(int button);
void pc_fake_mouse_release(int button);
bool pc_fake_mouse_pointer_shown();
// The cell buffer: character and attribute at a column and row; the cursor and the current
// attribute are read with ScreenGetCursor and ScreenAttrib.
unsigned char pc_fake_cell_char(int column, int row);
unsigned char pc_fake_cell_attr(int column, int row);
void pc_fake_set_screen_attrib(int attribute);
void pc_fake_set_country(int code);     // -1: the query fails
void pc_fake_set_codepage(int codepage); // -1: the query fails
// A new screen size: the cells become blank, and the size change is reported once.
void pc_fake_resize(int columns, int rows);
// What pc_console_mode asked for last (-1: never asked).
int pc_fake_console_mode();
int pc_fake_yield_count();
// Whether the handle was in the read (or write) set watched by the last __dpmi_yield.
bool pc_fake_watched(int handle, int for_writing);
