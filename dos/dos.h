// The DOS layer: platform start, Ctrl+Break, console modes, the default language and character
// set from DOS, the random seed from conventional memory, the BIOS keyboard and the mouse.
#pragma once

#include <cstddef>

// Platform start: wakes the TCP/IP kit, sets its break mode, installs the Ctrl+Break handling.
void platform_init();
void on_ctrl_break_signal(int signal);
// Ends the program ("Exiting on Ctrl+Break", exit status 4) once Ctrl+Break was pressed.
void poll_ctrl_break();
int console_raw_mode(int handle);
void console_restore_mode(int handle);
// The interface language of the DOS country, or -1.
int dos_country_language();
// The character set of the DOS active code page; 0 (7-bit ASCII) when unknown.
int dos_codepage_charset();
// A 64 KB block of seed material from conventional memory; the caller frees it.
void collect_random_seed(unsigned char **block, size_t *length);

// Keyboard read of handle 0 (a 0 byte and the scan code for an extended key).
long dos_keyboard_read(void *buffer, size_t length);
// Mouse: polled at every pipe read and write and every pass of the select.
void poll_mouse();
int mouse_events_queued();
int deliver_mouse_events();

// Test seam: clears the Ctrl+Break and already-ending flags.
void reset_ctrl_break_for_tests();
