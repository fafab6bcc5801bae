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

// Milliseconds of the platform's monotonic clock.
int64_t pc_clock_ms();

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
};

extern const pc_backend pc_linux_backend;
extern const pc_backend pc_fake_backend;
void pc_use_backend(const pc_backend *backend);
const pc_backend *pc_current_backend();
int pc_tcp_cbreak_mode();

// The scripted fake, for tests.
void pc_fake_reset(int columns = 80, int rows = 25);
void pc_fake_push_key(int code);
int pc_fake_keys_pending();
void pc_fake_set_time(int64_t ms);
void pc_fake_advance_time(int64_t ms);
// Mouse: presence, buttons, pointer (pixels) and the press/release counters of each button.
void pc_fake_mouse_present(bool present, int buttons = 2);
void pc_fake_mouse_move(int x_pixels, int y_pixels);
void pc_fake_mouse_press(int button);
void pc_fake_mouse_release(int button);
// The cell buffer: character and attribute at a column and row.
unsigned char pc_fake_cell_char(int column, int row);
unsigned char pc_fake_cell_attr(int column, int row);
void pc_fake_set_country(int code);     // -1: the query fails
void pc_fake_set_codepage(int codepage); // -1: the query fails
int pc_fake_yield_count();
