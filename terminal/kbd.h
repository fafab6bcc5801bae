// The console relay: between the physical console and the terminal that shows on it.
//
// The relay reads raw bytes from the console input (plain keys, escape sequences of a character
// terminal, DOS extended keys as a 0 byte and a scan code), receives mouse events and screen-size
// changes from the DOS layer, turns all of them into 16-byte event records and writes these to
// the terminal's event pipe. It first sends the init block (size, name, directory, environment
// flags, default character set, session start data). It hands the console to a foreground
// program and takes it back, and puts the console back in order before the program ends.
#pragma once

#include <cstddef>

#include "terminal/terminal.h"

struct timer_entry;
struct console_relay;

// Layout of the init block on the event pipe (integers 32-bit little-endian).
constexpr int INIT_BLOCK_NAME = 16;
constexpr int INIT_BLOCK_DIRECTORY = 48;
constexpr int INIT_BLOCK_ENVIRONMENT = 4144;
constexpr int INIT_BLOCK_CHARSET = 4148;
constexpr int INIT_BLOCK_DATA_LENGTH = 4152;
constexpr int INIT_BLOCK_HEAD = 4156; // the data follows

constexpr int RELAY_KEY_BYTES = 16;
// How long the decoder waits for the rest of a sequence before an ESC counts as the Esc key.
constexpr int RELAY_ESCAPE_MS = 200;

// The one relay of a run (the console).
struct console_relay {
	int console_input;
	int console_output;
	int terminal_output_input; // the terminal's output to copy; nothing when = console_output
	int event_output;          // the write end of the terminal's event pipe
	int control;               // size queries and console modes
	int blocked;               // 0 while the relay owns the console, else the blocker + 1
	int flags;
	unsigned char key_bytes[RELAY_KEY_BYTES];
	int key_count;
	timer_entry *escape_timer;
	void (*queue_function)(console_relay *relay, const void *data, int length);
	unsigned char *event_queue;
	int queue_length;
	int mouse_handle;
	char *saved_title;
	void (*free_function)(console_relay *relay);
};

// The relay in force, or none.
extern console_relay *current_relay;

// The console strings: the init string (console_init_string of dos/dos.h) takes the console
// (line-drawing set as G1, cursor saved), the exit string gives it back (clear, cursor restored,
// at the start of its line).
extern const char relay_exit_string[];

// Creates the relay and sends the init block with the start data (copied); none when the screen
// size cannot be measured ("ERROR: could not get terminal size").
console_relay *console_relay_create(int console_input, int console_output,
				    int terminal_output_input, int event_output, int control,
				    const unsigned char *start_data, int start_length);
void console_relay_destroy(console_relay *relay);
void console_relay_free();
void console_relay_abort(console_relay *relay);
int console_relay_is_blocked();
void console_relay_send_ctrl_c();
void console_relay_block(int h);
// 0; -1 without a relay or when raw mode fails; -2 when not blocked by h.
int console_relay_unblock(int h);
void foreground_program_done(void *data);
void restore_console_before_exit();
void relay_resize_command(const char *text);
void relay_send_resize();
void send_console_init_string(int h);
void send_console_exit_string(int h);
int term_is_interix();
// Decodes at most one event from the key bytes; the bytes consumed (0: none, or waiting).
int decode_key_buffer(console_relay *relay);

// Handlers.
void relay_read_keyboard(void *data);
void escape_timeout(void *data);
void relay_flush_events(void *data);
void relay_read_terminal_output(void *data);
void relay_queue_mouse_events(void *data, const void *events, int length);
void relay_queue_event(console_relay *relay, const void *data, int length);

// Test seam: forgets the remembered mouse button of the terminal mouse reports.
void reset_relay_for_tests();
