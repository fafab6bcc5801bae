// The console as a terminal, for the Linux backend: the decoder of what the terminal sends (keys
// into BIOS key codes, mouse reports into the mouse driver's model), raw mode with the alternate
// screen and mouse reporting, and the text screen drawn on the terminal through a shadow of what
// it shows.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc.h"

// How long an ESC waits for the rest of a sequence before it counts as the Esc key.
constexpr int TTY_ESCAPE_MS = 50;
constexpr int TTY_DECODER_BYTES = 64;

// What the decoder hands on: BIOS key codes (below 256 a character, 0x100 | scan code an extended
// key) and mouse reports (cell from 0; button 0 left, 1 middle, 2 right; action below).
enum { TTY_MOUSE_PRESS = 0, TTY_MOUSE_RELEASE = 1, TTY_MOUSE_MOVE = 2 };
struct tty_decoder_sink {
	void (*key)(void *data, int code);
	void (*mouse)(void *data, int button, int action, int x, int y);
	void *data;
};

// A resumable decoder: bytes in pieces of any size; an incomplete sequence waits for more bytes
// or for tty_decoder_timeout.
struct tty_decoder {
	unsigned char bytes[TTY_DECODER_BYTES];
	int count;
	int64_t waiting_since; // when the waiting bytes arrived
	int x10_buttons;       // buttons down by X10 reports (their release names none)
};

void tty_decoder_init(tty_decoder *decoder);
void tty_decoder_feed(tty_decoder *decoder, const unsigned char *bytes, int length, int64_t now,
		      const tty_decoder_sink *sink);
// After TTY_ESCAPE_MS an unfinished sequence is given up: a lone ESC is the Esc key, the bytes
// after it are decoded anew. The time left until then (ms), or -1 when nothing waits.
void tty_decoder_timeout(tty_decoder *decoder, int64_t now, const tty_decoder_sink *sink);
int tty_decoder_wait_ms(const tty_decoder *decoder, int64_t now);

// The byte of the glyph table for a character typed, or -1.
int pc_byte_of_unicode(int code_point);

// The escape stream that brings a terminal showing `shown` (or anything, when it is none) to
// `cells`, both columns x rows cells of character and PC attribute, with the cursor at the end;
// `shown` becomes `cells`. Bright is bold; every byte is its glyph's UTF-8 form. The cursor is
// moved when cells were drawn or it is not where *shown_cursor_row, *shown_cursor_column (-1:
// unknown) say; these become the cursor.
void tty_screen_update_stream(std::string *out, unsigned char *shown, const unsigned char *cells,
			      int columns, int rows, int cursor_row, int cursor_column,
			      int *shown_cursor_row, int *shown_cursor_column);

// The Linux backend's console: whether the console is taken, and the pieces the backend calls.
bool tty_console_active();
int tty_console_mode(int on);
int tty_getxkey();
int tty_key_waiting();
void tty_mouse_call(mouse_registers *registers);
pc_cell_screen *tty_screen();
void tty_draw();
int tty_size_changed();
// Waits up to ms for console input (fd 0) or the other poll entries; reads what came.
void tty_wait(struct pollfd *others, int count, int ms);
