// The screen buffer of a terminal and its redraw output.
#include "terminal/screen.h"

#include <cstring>

#include "dos/dos.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/kbd.h"
#include "terminal/terminal.h"

// Drawing and output are kept apart: the drawing functions clip to the usable area, write into
// term->screen and set dirty, and nothing reaches the terminal until flush_screen runs. That
// function compares screen with last_screen, passes the differing cells through send_cell, which
// translates characters and adds colours, and writes the collected text in one go. Sizes come
// first: terminal_apply_margins computes width and height, then terminal_alloc_screens makes both
// arrays fit them, and drawing relies on that match.
const unsigned char single_box_chars[6] = {218, 191, 192, 217, 179, 196};
const unsigned char double_box_chars[6] = {201, 187, 200, 188, 186, 205};

// Line-drawing characters: the CP437 codes 176 to 223.
constexpr int FRAME_FIRST = 176;
constexpr int FRAME_LAST = 223;
constexpr int FRAME_COUNT = FRAME_LAST - FRAME_FIRST + 1;

// Indexed by code minus FRAME_FIRST: 179 gives index 3, a bar, and 196 gives index 20, a dash. The
// extra element holds the string's NUL.
static const char frame_ascii[FRAME_COUNT + 1] =
	"   ||||++||++++++--|-+||++--|-+----++++++++     ";
// Same indexing, but the letters show as lines only while the terminal's line set is selected: 179
// becomes x and 196 becomes q. send_cell selects that set with byte 14 first.
static const char frame_vt100[FRAME_COUNT + 1] =
	"aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjla    ";
static const unsigned char frame_koi8r[FRAME_COUNT] = {
	0x90, 0x91, 0x92, 0x81, 0x87, 0xB2, 0xB4, 0xA7, 0xA6, 0xB5, 0xA1, 0xA8, 0xAE, 0xAD, 0xAC, 0x83,
	0x84, 0x89, 0x88, 0x86, 0x80, 0x8A, 0xAF, 0xB0, 0xAB, 0xA5, 0xBB, 0xB8, 0xB1, 0xA0, 0xBE, 0xB9,
	0xBA, 0xB6, 0xB7, 0xAA, 0xA9, 0xA2, 0xA4, 0xBD, 0xBC, 0x85, 0x82, 0x8D, 0x8C, 0x8E, 0x8F, 0x8B,
};
static const unsigned char frame_freebsd[FRAME_COUNT] = {
	0x82, 0x8A, 0x80, 0x99, 0x96, 0x96, 0x96, 0x8C, 0x8C, 0x96, 0x99, 0x8C, 0x8B, 0x8B, 0x8B, 0x8C,
	0x8E, 0x97, 0x98, 0x95, 0x92, 0x8F, 0x95, 0x95, 0x8E, 0x8D, 0x97, 0x98, 0x95, 0x92, 0x8F, 0x97,
	0x97, 0x98, 0x98, 0x8E, 0x8E, 0x8D, 0x8D, 0x8F, 0x8F, 0x8B, 0x8D, 0x80, 0x80, 0x80, 0x80, 0x80,
};

// The Linux console restricted to cp850/852: the frame characters those pages lack.
static unsigned char frame_linux_852(int c)
{
	// A substitute keeps the stroke weight of one direction of the original: 181 becomes the
	// single vertical 179, 184 the double horizontal 205. Zero means no substitute, and the caller
	// then keeps its code.
	switch (c) {
	case 181:
	case 198:
	case 216:
		return 179;
	case 182:
	case 183:
	case 189:
	case 199:
	case 211:
	case 214:
	case 215:
		return 186;
	case 184:
	case 190:
	case 207:
	case 209:
	case 212:
	case 213:
		return 205;
	case 208:
	case 210:
		return 196;
	default:
		return 0;
	}
}

// False for a terminal whose screens are not allocated yet, since create_terminal starts them as
// EMPTY_BLOCK. Functions that index the arrays test this first.
static bool has_size(const text_terminal *term)
{
	return term->width > 0 && term->height > 0 && term->screen != EMPTY_BLOCK && term->screen;
}

static bool inside(const text_terminal *term, int x, int y)
{
	return has_size(term) && x >= 0 && y >= 0 && x < term->width && y < term->height;
}

// Does no bounds check, so callers clip beforehand. On an 80-column screen, x 3 and y 2 give index
// 163.
static screen_cell *cell(text_terminal *term, int x, int y)
{
	return &term->screen[(size_t)y * (size_t)term->width + (size_t)x];
}

void put_cell(text_terminal *term, int x, int y, unsigned char character, int attribute)
{
	if (!inside(term, x, y))
		return;
	screen_cell *c = cell(term, x, y);
	c->character = character;
	c->attribute = (unsigned char)attribute;
	term->dirty = 1;
}

// The pointer is writable but dirty is not set here, so a caller that changes the cell must set it
// or flush_screen returns early.
screen_cell *cell_at(text_terminal *term, int x, int y)
{
	static screen_cell blank;
	if (!has_size(term)) {
		// Refilled on each such call, because an earlier caller may have written into the shared
		// cell.
		blank = {' ', 0x38};
		return &blank;
	}
	x = x < 0 ? 0 : x >= term->width ? term->width - 1 : x;
	y = y < 0 ? 0 : y >= term->height ? term->height - 1 : y;
	return cell(term, x, y);
}

void set_cell_color(text_terminal *term, int x, int y, int attribute)
{
	if (!inside(term, x, y))
		return;
	screen_cell *c = cell(term, x, y);
	// Old attribute 0x87 with new colours 0x38 gives 0xB8: the line-drawing bit survives, and the
	// same bit in the argument is ignored.
	c->attribute = (unsigned char)((c->attribute & CELL_LINE_DRAWING) | (attribute & 0x7F));
	term->dirty = 1;
}

void set_cell_char(text_terminal *term, int x, int y, unsigned char character, int attribute)
{
	if (!inside(term, x, y))
		return;
	screen_cell *c = cell(term, x, y);
	c->character = character;
	c->attribute = (unsigned char)((c->attribute & 0x7F) | (attribute & CELL_LINE_DRAWING));
	term->dirty = 1;
}

void put_cells(text_terminal *term, int x, int y, int n, const screen_cell *cells)
{
	if (!has_size(term) || y < 0 || y >= term->height || n <= 0)
		return;
	// Clips on the left: with x -3 and n 10, the source moves on by 3 cells, n becomes 7 and x
	// becomes 0. Subtracting the negative x is what advances the pointer.
	if (x < 0) {
		if (n <= -x)
			return;
		cells -= x;
		n += x;
		x = 0;
	}
	if (x >= term->width)
		return;
	if (n > term->width - x)
		n = term->width - x;
	memcpy(cell(term, x, y), cells, (size_t)n * sizeof(screen_cell));
	term->dirty = 1;
}

void set_row_color(text_terminal *term, int x, int y, int n, int attribute)
{
	if (!has_size(term) || y < 0 || y >= term->height)
		return;
	// The end is taken from the unclipped x, so x -2 with n 5 colours columns 0 to 2 and not 0 to
	// 4.
	int end = x + n > term->width ? term->width : x + n;
	if (x < 0)
		x = 0;
	if (x >= end)
		return;
	for (screen_cell *c = cell(term, x, y), *stop = c + (end - x); c < stop; c++)
		c->attribute = (unsigned char)((c->attribute & CELL_LINE_DRAWING) | (attribute & 0x7F));
	term->dirty = 1;
}

void fill_rect(text_terminal *term, int x, int y, int width, int height, unsigned char character,
	       int attribute)
{
	if (!has_size(term))
		return;
	int x1 = x + width > term->width ? term->width : x + width;
	int y1 = y + height > term->height ? term->height : y + height;
	if (x < 0)
		x = 0;
	if (y < 0)
		y = 0;
	// Also catches zero and negative sizes, which draw_box relies on: a box of height 1 asks for
	// sides of height -1.
	if (x >= x1 || y >= y1)
		return;
	for (int row = y; row < y1; row++)
		for (screen_cell *c = cell(term, x, row), *stop = c + (x1 - x); c < stop; c++)
			*c = {character, (unsigned char)attribute};
	term->dirty = 1;
}

// A box may hang over the screen's edge, as put_cell and fill_rect clip each piece by themselves.
// The sides leave the corners out: width 10 gives horizontal runs of 8 cells.
void draw_box(text_terminal *term, int x, int y, int width, int height, int attribute, int style)
{
	const unsigned char *b = style > 1 ? double_box_chars : single_box_chars;
	attribute |= CELL_LINE_DRAWING;
	put_cell(term, x, y, b[0], attribute);
	put_cell(term, x + width - 1, y, b[1], attribute);
	put_cell(term, x, y + height - 1, b[2], attribute);
	put_cell(term, x + width - 1, y + height - 1, b[3], attribute);
	fill_rect(term, x, y + 1, 1, height - 2, b[4], attribute);
	fill_rect(term, x + width - 1, y + 1, 1, height - 2, b[4], attribute);
	fill_rect(term, x + 1, y, width - 2, 1, b[5], attribute);
	fill_rect(term, x + 1, y + height - 1, width - 2, 1, b[5], attribute);
}

void put_text(text_terminal *term, int x, int y, int n, const char *text, int attribute)
{
	// The count is tested before the character is read, so text without a NUL is fine if it holds
	// at least n bytes.
	for (int i = 0; i < n && text[i]; i++)
		put_cell(term, x + i, y, (unsigned char)text[i], attribute);
}

void set_cursor_pos(text_terminal *term, int x, int y, int alternative_x, int alternative_y)
{
	if (term->spec->block_cursor && !term->spec->braille) {
		x = alternative_x;
		y = alternative_y;
	}
	// The upper limit comes before the lower one, so a width of 0 first gives -1 and then 0.
	if (x >= term->width)
		x = term->width - 1;
	if (y >= term->height)
		y = term->height - 1;
	if (x < 0)
		x = 0;
	if (y < 0)
		y = 0;
	// An unchanged position leaves dirty alone, so repeated calls cause no needless flush.
	if (term->cursor_x != x || term->cursor_y != y) {
		term->cursor_x = x;
		term->cursor_y = y;
		term->dirty = 1;
	}
}

void terminal_blank_screen(text_terminal *term)
{
	fill_rect(term, 0, 0, term->width, term->height, ' ', 0);
	set_cursor_pos(term, 0, 0, 0, 0);
	term->dirty = 1;
}

int color_attribute(int foreground, int background)
{
	return cell_color_attribute(foreground, background);
}

// One axis of the usable area: the margins apply only when the real size leaves room past them.
static void apply_axis_margins(int real, int before, int after, int *start, int *size)
{
	// The test is strict so that at least one cell remains. Size 80 with margins 2 and 3 starts at
	// 2 and has 75 cells; size 5 ignores both margins.
	bool room = real > before + after;
	*start = room ? before : 0;
	*size = room ? real - before - after : real;
}

void terminal_apply_margins(text_terminal *term)
{
	const terminal_spec *s = term->spec;
	apply_axis_margins(term->real_width, s->margin_left, s->margin_right, &term->left,
			   &term->width);
	apply_axis_margins(term->real_height, s->margin_top, s->margin_bottom, &term->top,
			   &term->height);
}

void terminal_alloc_screens(text_terminal *term)
{
	if (term->width < 0)
		term->width = 1;
	if (term->height < 0)
		term->height = 1;
	size_t w = (size_t)term->width, h = (size_t)term->height;
	// Dividing avoids overflow in w * h, and testing h first avoids division by zero.
	if (h && w > ((size_t)1 << 30) / h)
		report_too_large_block(__FILE__, __LINE__);
	size_t cells = w * h;
	if (cells > ((size_t)1 << 30) - 1)
		report_too_large_block(__FILE__, __LINE__);
	size_t bytes = cells * sizeof(screen_cell);
	term->screen = static_cast<screen_cell *>(mem_realloc(term->screen, bytes, 0));
	term->last_screen = static_cast<screen_cell *>(mem_realloc(term->last_screen, bytes, 0));
	if (bytes) {
		// The different fills make the arrays disagree, so the next flush sends the rows afresh
		// and not a difference against a picture of the old size.
		memset(term->screen, 0, bytes);
		memset(term->last_screen, 255, bytes);
	}
	term->dirty = 1;
	// A sent position of -1 means the real cursor is unknown, which forces an absolute move before
	// the next cell.
	term->sent_cursor_x = -1;
	term->sent_cursor_y = -1;
}

// The stream of one flush: the text built so far and what it has left on the screen.
struct flush_stream {
	text_terminal *term;
	char *text;
	int length;
	// Where the terminal's cursor will stand once the text has been written, in usable-area cells.
	int cx, cy;
	int attribute;
	int line_drawing;
	int charset;
	bool utf8;
};

static void add_move(flush_stream *s, int x, int y)
{
	// ANSI positions count from 1 on the real screen, row first: with a left margin of 2, x 0 is
	// column 3. Updating cx and cy is left to the caller.
	str_add_format(&s->text, &s->length, "\033[%d;%dH", y + 1 + s->term->top,
		       x + 1 + s->term->left);
}

static void add_attribute(flush_stream *s, int a)
{
	a &= 0x7F;
	int fg = a & 7, bg = (a >> 3) & 7;
	// Equal colours would hide the text, so the foreground becomes black on backgrounds containing
	// green and white on the rest. Attribute 0 is thus sent as 7.
	if (!(a & CELL_BRIGHT) && fg == bg) {
		fg = bg & 2 ? 0 : 7;
		a = (a & ~7) | fg;
	}
	if (a == s->attribute)
		return;
	// Each sequence starts with a reset, so nothing carries over from the previous attribute.
	str_add(&s->text, &s->length, "\033[0");
	if (s->term->spec->color) {
		str_add(&s->text, &s->length, ";3");
		str_add_char(&s->text, &s->length, (char)('0' + fg));
		str_add(&s->text, &s->length, ";4");
		str_add_char(&s->text, &s->length, (char)('0' + bg));
	} else {
		// A colour's weight: its bits rotated left by one (green 4, red 2, blue 1).
		auto weight = [](int c) { return ((c << 1) | (c >> 2)) & 7; };
		// Without colour, a heavier background is shown as reverse video: 0x38, black on white,
		// compares 7 with 0 and is reversed.
		if (weight(bg) > weight(fg))
			str_add(&s->text, &s->length, ";7");
	}
	if (a & CELL_BRIGHT)
		str_add(&s->text, &s->length, ";1");
	str_add_char(&s->text, &s->length, 'm');
	s->attribute = a;
}

// One cell at the stream's cursor, which then moves one cell right.
static void send_cell(flush_stream *s, screen_cell c, int x)
{
	const terminal_spec *spec = s->term->spec;
	int ch = c.character;
	bool frame = c.attribute & CELL_LINE_DRAWING;
	bool frame_char = frame && ch >= FRAME_FIRST && ch <= FRAME_LAST;
	switch (spec->frame_mode) {
	case FRAME_LINUX:
		// The -1 set by flush_screen differs from both values of frame, so the first cell always
		// states its character set.
		if (spec->switch_11m && (int)frame != s->line_drawing) {
			str_add(&s->text, &s->length, frame ? "\033[11m" : "\033[10m");
			s->line_drawing = frame;
		}
		if (frame_char && spec->restrict_852) {
			unsigned char substitute = frame_linux_852(ch);
			if (substitute)
				ch = substitute;
		}
		break;
	case FRAME_VT100:
		if ((int)frame != s->line_drawing) {
			str_add_char(&s->text, &s->length, frame ? 14 : 15);
			s->line_drawing = frame;
		}
		if (frame_char)
			ch = (unsigned char)frame_vt100[ch - FRAME_FIRST];
		break;
	case FRAME_KOI8R:
		if (frame_char)
			ch = frame_koi8r[ch - FRAME_FIRST];
		break;
	case FRAME_FREEBSD:
		if (frame_char)
			ch = frame_freebsd[ch - FRAME_FIRST];
		break;
	default:
		if (frame_char)
			ch = (unsigned char)frame_ascii[ch - FRAME_FIRST];
		break;
	}
	add_attribute(s, c.attribute);
	// Control codes must not reach the terminal as commands. Byte 155 is the 8-bit form of the
	// sequence introducer, so it passes only where the character set has a character there.
	if (ch == 0 || ch == 1)
		ch = ' ';
	else if (ch < 32 || ch == 127)
		ch = '.';
	else if (ch == 155 && (s->utf8 || cp_byte_to_unicode(155, s->charset) < 0))
		ch = '.';
	// Frame cells go out as one byte even with utf8 set, since ch already holds the byte chosen
	// for the frame mode.
	if (ch < 128 || frame || !s->utf8) {
		str_add_char(&s->text, &s->length, (char)ch);
	} else {
		// A terminal that cannot show UTF-8 keeps the substitute in the right place.
		const char *sub = unicode_to_cp_text(ch, 0, 1);
		if (sub && sub[0] > ' ' && sub[0] < 127 && !sub[1])
			str_add_char(&s->text, &s->length, sub[0]);
		else
			str_add_char(&s->text, &s->length, '*');
		// The UTF-8 bytes must land on the substitute, so the cursor steps back. In the last
		// column it may not have advanced, so an absolute move replaces the backspace.
		if (x + 1 < s->term->width)
			str_add_char(&s->text, &s->length, 8);
		else
			add_move(s, x, s->cy);
		str_add(&s->text, &s->length, unicode_to_utf8(ch));
		// The terminal may have advanced by more than one cell if it took the bytes singly, so the
		// position is set outright.
		add_move(s, x + 1, s->cy);
	}
	s->cx++;
}

void flush_screen(text_terminal *term)
{
	// While the relay is blocked dirty stays set, so the picture waits for a later flush.
	if (!term->dirty || (term->master && console_relay_is_blocked()))
		return;
	flush_stream s;
	s.term = term;
	s.text = str_new(&s.length);
	s.cx = term->sent_cursor_x;
	s.cy = term->sent_cursor_y;
	s.attribute = -1;
	s.line_drawing = -1;
	s.charset = terminal_charset(term);
	s.utf8 = terminal_is_utf8(term);
	if (has_size(term)) {
		size_t w = (size_t)term->width;
		// The bottom-right cell of the real screen is never written: the terminal could scroll.
		bool at_corner = term->left + term->width >= term->real_width &&
				 term->top + term->height >= term->real_height;
		for (int y = 0; y < term->height; y++) {
			screen_cell *row = term->screen + (size_t)y * w;
			screen_cell *last = term->last_screen + (size_t)y * w;
			if (!memcmp(row, last, w * sizeof(screen_cell)))
				continue;
			int end = term->width;
			// The skipped cell never enters last_screen, so this row can compare unequal on each
			// flush without sending anything.
			if (at_corner && y == term->height - 1)
				end--;
			for (int x = 0; x < end; x++) {
				if (!memcmp(&row[x], &last[x], sizeof(screen_cell)))
					continue;
				last[x] = row[x];
				// Short gaps are crossed by sending the unchanged cells again: with the cursor at
				// 10 and a change at 14, cells 10 to 13 are repeated. Larger gaps use a move.
				if (y == s.cy && x > s.cx && x - s.cx <= 9 && s.cx >= 0) {
					for (int k = s.cx; k < x; k++)
						send_cell(&s, row[k], k);
				} else if (x != s.cx || y != s.cy) {
					add_move(&s, x, y);
					s.cx = x;
					s.cy = y;
				}
				send_cell(&s, row[x], x);
			}
		}
	}
	// Leaves the terminal with default attributes and its normal character set, the state each
	// flush assumes nothing about by starting at -1.
	if (s.length) {
		if (term->spec->color)
			str_add(&s.text, &s.length, "\033[37;40m");
		str_add(&s.text, &s.length, "\033[0m");
		if (term->spec->frame_mode == FRAME_LINUX && term->spec->switch_11m)
			str_add(&s.text, &s.length, "\033[10m");
		if (term->spec->frame_mode == FRAME_VT100)
			str_add_char(&s.text, &s.length, 15);
	}
	if (s.cx != term->cursor_x || s.cy != term->cursor_y) {
		add_move(&s, term->cursor_x, term->cursor_y);
		term->sent_cursor_x = term->cursor_x;
		term->sent_cursor_y = term->cursor_y;
	} else {
		term->sent_cursor_x = s.cx;
		term->sent_cursor_y = s.cy;
	}
	// Tested again because a cursor move alone also produces text.
	if (s.length) {
		if (term->master)
			mouse_pointer_off();
		(void)write_all(term->output_handle, s.text, s.length);
		if (term->master)
			mouse_pointer_on();
	}
	mem_free(s.text);
	term->dirty = 0;
}

void flush_all_terminals()
{
	// Cheap when idle, as a terminal that is not dirty returns at once.
	foreach_record(text_terminal, t, terminals)
		flush_screen(t);
}
