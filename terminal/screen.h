// The screen buffer of a terminal and its redraw output.
//
// Every terminal keeps two arrays of cells: the screen that windows draw into and the last
// screen, a copy of what the output stream has already put on the real screen. Drawing calls only
// change the screen and set the dirty flag; once per pass of the event loop flush_screen sends
// the changed cells as ANSI escape sequences, in a single write.
//
// Coordinates are cells of the usable area, from 0. Drawing outside the screen does nothing.
#pragma once

#include "document/screen_cell.h"

struct text_terminal;

// Box characters (CP437): top-left, top-right, bottom-left, bottom-right, vertical, horizontal.
extern const unsigned char single_box_chars[6];
extern const unsigned char double_box_chars[6];

void put_cell(text_terminal *term, int x, int y, unsigned char character, int attribute);
// The cell at x, y clamped into the screen; a static blank cell (attribute 0x38) when the
// screen has no size.
screen_cell *cell_at(text_terminal *term, int x, int y);
// Sets the colours (bits 0-6), keeping the line-drawing bit.
void set_cell_color(text_terminal *term, int x, int y, int attribute);
// Sets the character and the line-drawing bit (bit 7 of attribute), keeping the colours.
void set_cell_char(text_terminal *term, int x, int y, unsigned char character, int attribute);
void put_cells(text_terminal *term, int x, int y, int n, const screen_cell *cells);
void set_row_color(text_terminal *term, int x, int y, int n, int attribute);
void fill_rect(text_terminal *term, int x, int y, int width, int height, unsigned char character,
	       int attribute);
// Style 2: the double box, else the single one; the line-drawing bit is added.
void draw_box(text_terminal *term, int x, int y, int width, int height, int attribute, int style);
// At most n characters of text, up to its NUL.
void put_text(text_terminal *term, int x, int y, int n, const char *text, int attribute);
// The wanted cursor; on a block-cursor terminal (not braille) the alternative cell instead.
void set_cursor_pos(text_terminal *term, int x, int y, int alternative_x, int alternative_y);
void terminal_blank_screen(text_terminal *term);
// Foreground 0-15 (bit 3 becomes the bright bit), background 0-7.
int color_attribute(int foreground, int background);
void terminal_apply_margins(text_terminal *term);
void terminal_alloc_screens(text_terminal *term);

void flush_screen(text_terminal *term);
void flush_all_terminals();
