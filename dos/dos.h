// The DOS layer: platform start, Ctrl+Break, console modes, the default language and character
// set from DOS, the random seed from conventional memory, the BIOS keyboard and the mouse.
#pragma once

#include <cstddef>

// The string the terminal code writes first when it takes the console, and its length (measured
// at platform start).
extern const char console_init_string[];
extern int console_init_string_length;

// Platform start: completes the environment as DOS gives it (COMSPEC), wakes the TCP/IP kit,
// sets its break mode, installs the Ctrl+Break handling and ignores the broken-pipe and
// file-size-limit signals (a failed write then reports its error).
void platform_init();
void on_ctrl_break_signal(int signal);
// Ends the program ("Exiting on Ctrl+Break", exit status 4) once Ctrl+Break was pressed, unless
// its end is held.
void poll_ctrl_break();
// While a stored file is written the program does not end: signals from outside wait (blocked)
// and Ctrl+Break waits for the next poll after the release. Holds nest.
void hold_program_end();
void release_program_end();
int console_raw_mode(int handle);
void console_restore_mode(int handle);
// The interface language of the DOS country, or -1.
int dos_country_language();
// The character set of the DOS active code page; 0 (7-bit ASCII) when unknown.
int dos_codepage_charset();
// A 64 KB block of seed material from conventional memory; the caller frees it.
void collect_random_seed(unsigned char **block, size_t *length);

// Keyboard read of handle 0: waits for a key; an extended key is a 0 byte and its scan code, the
// scan code kept for the next read when the buffer has room for one byte only.
long dos_keyboard_read(void *buffer, size_t length);
// Whether such a kept scan code waits.
bool dos_key_byte_pending();
// Mouse: polled at every pipe read and write and every pass of the select.
void poll_mouse();
int mouse_events_queued();
int deliver_mouse_events();
// The mouse driver: attach answers 1 with a mouse (events go to callback(data, events, bytes),
// 16 bytes per event), else 0.
int mouse_attach(int handle, void (*callback)(void *data, const void *events, int length),
		 void *data);
void mouse_detach();
// The pointer's ranges (functions 7 and 8) for a screen of columns x rows, 8 pixels a cell, when
// a mouse is present: mouse_attach sets them for the saved screen, the relay again whenever the
// screen changes its size.
void mouse_set_screen_size(int columns, int rows);
void discard_mouse_events();
void mouse_pointer_off();
void mouse_pointer_on();
void queue_mouse_event(int x, int y, int button);

// The text screen: the copy of the screen before the program took it, the size, and the size
// watch (callback runs from the select when the screen changed its size).
void save_text_screen();
void restore_text_screen();
void discard_saved_screen();
int query_screen_size(int handle, int *columns, int *rows);
void watch_screen_resize(int handle, void (*callback)());
void unwatch_screen_resize(int handle);
// Hands a waiting size change to the watching callback: 1 when one was delivered.
int deliver_screen_resize();
// The size of the saved screen, or of the screen when none is saved.
void saved_screen_size(int *columns, int *rows);
// Writes to handle 1 (not a pipe): outside full-screen mode they pass to the system unchanged
// (its answer is answered); the relay's init write (armed by dos_screen_arm_init just before it)
// enters full-screen mode, in which the bytes are interpreted and the full length answered.
long dos_screen_write(const void *bytes, size_t length);
void dos_screen_arm_init();
int dos_full_screen();
void reset_text_screen_for_tests();

// Test seam: clears the Ctrl+Break and already-ending flags.
void reset_ctrl_break_for_tests();
