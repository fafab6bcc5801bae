// The DOS text screen: the escape interpreter of what the terminal code writes to handle 1, the
// copy of the screen from before the program took it over, and the size and its changes.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dos/dos.h"
#include "pc/pc.h"
#include "runtime/error.h"

// Interprets the terminal code's output and draws it with PC screen calls. An armed write that
// starts with the init string makes dos_screen_write save the screen, clear it and enter
// full-screen mode; ESC 8 puts the copy back and leaves. Position and attribute carry over from
// one write to the next, but a partial escape sequence does not, so a write must hold its
// sequences whole.
static unsigned char full_screen;
static unsigned char init_armed;
static int screen_column, screen_row, screen_attribute;

// Non-null cells mean that a copy exists. The attribute stays usable after the copy is freed;
// colour resets and reverse video start from it.
struct saved_text_screen {
	int columns, rows;
	unsigned char *cells;
	int cursor_row, cursor_column;
	int attribute;
};
static saved_text_screen saved;

static void (*resize_watcher)();

void saved_screen_size(int *columns, int *rows)
{
	*columns = saved.cells ? saved.columns : ScreenCols();
	*rows = saved.cells ? saved.rows : ScreenRows();
}

void save_text_screen()
{
	discard_saved_screen();
	saved.columns = ScreenCols();
	saved.rows = ScreenRows();
	saved.attribute = ScreenAttrib();
	// Two bytes per cell, character and attribute: 80 by 25 cells take 4000 bytes.
	saved.cells = mem_alloc_array<unsigned char>((size_t)saved.columns * (size_t)saved.rows * 2);
	ScreenRetrieve(saved.cells);
	ScreenGetCursor(&saved.cursor_row, &saved.cursor_column);
}

void restore_text_screen()
{
	if (!saved.cells)
		return;
	// ScreenUpdate reads as many cells as the screen has now, so a copy of another size is dropped
	// without being drawn.
	if (saved.columns == ScreenCols() && saved.rows == ScreenRows()) {
		ScreenUpdate(saved.cells);
		ScreenSetCursor(saved.cursor_row, saved.cursor_column);
	}
	discard_saved_screen();
}

void discard_saved_screen()
{
	if (saved.cells)
		mem_free(saved.cells);
	saved.cells = nullptr;
}

int query_screen_size(int, int *columns, int *rows)
{
	*columns = ScreenCols();
	*rows = ScreenRows();
	return 0;
}

void watch_screen_resize(int, void (*callback)())
{
	resize_watcher = callback;
}

void unwatch_screen_resize(int)
{
	resize_watcher = nullptr;
}

int deliver_screen_resize()
{
	if (!pc_screen_size_changed() || !resize_watcher)
		return 0;
	resize_watcher();
	return 1;
}

void dos_screen_arm_init()
{
	init_armed = 1;
}

int dos_full_screen()
{
	return full_screen;
}

// Terminal colour order (1 red, 4 blue) to the PC's (1 blue, 4 red) and back.
static int swap_red_blue(int c)
{
	// Its own inverse, so one function serves both directions: 3 (red and green) becomes 2 | 4 =
	// 6, and 6 becomes 3.
	return (c & 2) | (c & 1) << 2 | (c & 4) >> 2;
}

// Applies the numbers from left to right to the current attribute. From 0x07, "1;31" gives 0x0F
// and then 0x08 | 4 = 0x0C. Reverse video swaps the colours of the saved attribute, so 0x07 gives
// 0x70.
static void apply_sgr(const char *p, const char *end)
{
	while (p < end && *p >= '0' && *p <= '8') {
		int n = 0;
		while (p < end && *p >= '0' && *p <= '9') {
			// Stops growing at four digits, so a long number cannot overflow; its remaining digits
			// are still consumed.
			if (n < 1000)
				n = n * 10 + (*p - '0');
			p++;
		}
		if (p < end && *p == ';')
			p++;
		if (n == 0)
			screen_attribute = saved.attribute;
		else if (n == 1)
			screen_attribute |= 8;
		else if (n == 7)
			screen_attribute = (saved.attribute & 0x88) | (saved.attribute & 7) << 4 |
					   (saved.attribute >> 4 & 7);
		else if (n >= 30 && n <= 37)
			screen_attribute = (screen_attribute & 0x78) | swap_red_blue(n - 30);
		else if (n >= 40 && n <= 47)
			screen_attribute = (screen_attribute & 0x0F) | swap_red_blue(n - 40) << 4;
	}
}

// ESC [ ... letter at p (p at the "["): false when it is cut off.
static bool control_sequence(const char **cursor, const char *end)
{
	const char *p = *cursor + 1;
	const char *letter = p;
	while (letter < end && !((*letter >= 'A' && *letter <= 'Z') || (*letter >= 'a' && *letter <= 'z')))
		letter++;
	// The limit of 127 leaves room for the closing zero in the 128-byte text below.
	if (letter >= end || letter - p > 127)
		return false;
	switch (*letter) {
	case 'J':
		if (letter - p == 1 && *p == '2')
			ScreenClear();
		break;
	case 'm':
		apply_sgr(p, letter);
		break;
	case 'H': {
		char text[128];
		memcpy(text, p, (size_t)(letter - p));
		text[letter - p] = 0;
		char *after;
		long row = strtol(text, &after, 10);
		if (after != text && *after == ';') {
			char *second = after + 1, *stop;
			long column = strtol(second, &stop, 10);
			// Both numbers must be there with nothing after them. They count from 1 and the screen
			// from 0: "5;10" sets row 4, column 9.
			if (stop != second && !*stop) {
				screen_row = (int)row - 1;
				screen_column = (int)column - 1;
			}
		}
		break;
	}
	default:
		break;
	}
	*cursor = letter + 1;
	return true;
}

long dos_screen_write(const void *bytes, size_t length)
{
	const char *data = static_cast<const char *>(bytes);
	if (!full_screen) {
		bool takes = init_armed && length >= (size_t)console_init_string_length &&
			     !memcmp(data, console_init_string, (size_t)console_init_string_length);
		// Arming lasts for one write, whether it matched or not.
		init_armed = 0;
		// What the system's write took, not the whole length: a partial write to a pipe is
		// then finished by the caller instead of losing the rest of the output.
		if (!takes)
			return (long)write(1, bytes, length);
		// The copy must be taken before the clear, and its attribute is the starting colour.
		save_text_screen();
		ScreenClear();
		screen_column = screen_row = 0;
		screen_attribute = saved.attribute;
		full_screen = 1;
	}
	const char *p = data, *end = data + length;
	while (p < end) {
		unsigned char c = (unsigned char)*p;
		if (c == 10) {
			screen_row++;
			screen_column = 0;
			p++;
		} else if (c == 13) {
			screen_column = 0;
			p++;
		} else if (c == 7) {
			p++;
		} else if (c == 27) {
			if (p + 1 >= end)
				break;
			char next = p[1];
			if (next == '8') {
				screen_row = screen_column = 0;
				ScreenSetCursor(0, 0);
				restore_text_screen();
				full_screen = 0;
				return (long)length;
			}
			if (next == '[') {
				p++;
				if (!control_sequence(&p, end))
					break;
			} else if (next == ')') {
				// The init string itself comes through here: ESC ) 0 takes three bytes, and its
				// ESC 7 falls to the two-byte case below.
				if (end - p < 3)
					break;
				p += 3;
			} else {
				p += 2;
			}
		} else {
			char run[128];
			int n = 0;
			// The first byte is taken without a test, so every pass advances even on a control
			// character not handled above. A run ends at 127 bytes or at the next control
			// character.
			run[n++] = (char)c;
			p++;
			while (p < end && n < 127 && (unsigned char)*p >= 32)
				run[n++] = *p++;
			run[n] = 0;
			ScreenPutString(run, screen_attribute, screen_column, screen_row);
			screen_column += n;
		}
	}
	// The visible cursor moves once per write, after all the drawing.
	ScreenSetCursor(screen_row, screen_column);
	return (long)length;
}

void reset_text_screen_for_tests()
{
	full_screen = 0;
	init_armed = 0;
	discard_saved_screen();
	resize_watcher = nullptr;
}
