// The screen cells and the exact bytes of flush_screen.
#include <gtest/gtest.h>

#include <string>

#include "intl/charsets.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

// A 12 x 3 terminal whose first full repaint has been flushed and forgotten; cursor at 0, 0.
struct flushed_terminal : test_terminal {
	explicit flushed_terminal(int color = 0, int frame_mode = FRAME_ASCII, int right = 0)
		: test_terminal(0, 0)
	{
		terminal_spec *s = terminal_spec_for_name("xterm");
		s->color = color;
		s->frame_mode = frame_mode;
		s->margin_right = right;
		send_init(12 + right, 3);
		flush();
		take_output();
	}
};

TEST(ScreenFlush, UnchangedCellsAreResentUpToNineApartElseTheCursorMoves)
{
	flushed_terminal t;
	put_cell(t.term, 2, 1, 'A', 0x07);
	put_cell(t.term, 7, 1, 'B', 0x07);
	t.flush();
	EXPECT_EQ(t.take_output(), "\033[2;3H\033[0mA    B\033[0m\033[1;1H");

	put_cell(t.term, 0, 0, 'C', 0x07);
	put_cell(t.term, 11, 0, 'D', 0x07);
	t.flush();
	EXPECT_EQ(t.take_output(), "\033[0mC\033[1;12HD\033[0m\033[1;1H");

	// The same content again: nothing at all; a moved cursor alone: only the move.
	put_cell(t.term, 0, 0, 'C', 0x07);
	t.flush();
	EXPECT_EQ(t.take_output(), "");
	set_cursor_pos(t.term, 4, 1, 0, 0);
	t.flush();
	EXPECT_EQ(t.take_output(), "\033[2;5H");
	t.flush();
	EXPECT_EQ(t.take_output(), "");
}

TEST(ScreenFlush, TheBottomRightCellIsSentOnlyWithAMargin)
{
	{
		flushed_terminal t;
		put_cell(t.term, 11, 2, 'Z', 0x07);
		t.flush();
		EXPECT_EQ(t.take_output(), "");
	}
	flushed_terminal t(0, FRAME_ASCII, 1);
	ASSERT_EQ(t.term->width, 12);
	put_cell(t.term, 11, 2, 'Z', 0x07);
	t.flush();
	EXPECT_EQ(t.take_output(), "\033[3;12H\033[0mZ\033[0m\033[1;1H");
}

TEST(ScreenFlush, Attributes)
{
	struct {
		int color, attribute;
		const char *sgr;
	} cases[] = {
		{1, color_attribute(4, 4), "\033[0;37;44m"},  // blue on blue: white on blue
		{1, color_attribute(2, 2), "\033[0;30;42m"},  // green has the green bit: black
		{1, color_attribute(12, 4), "\033[0;34;44;1m"}, // bright: kept
		{1, color_attribute(3, 1), "\033[0;33;41m"},
		{0, color_attribute(0, 7), "\033[0;7m"}, // monochrome black on white: reverse
		{0, color_attribute(7, 0), "\033[0m"},
		{0, color_attribute(1, 4), "\033[0m"},   // blue weighs less than red
		{0, color_attribute(4, 1), "\033[0;7m"},
		{0, color_attribute(15, 0), "\033[0;1m"},
	};
	for (const auto &c : cases) {
		flushed_terminal t(c.color);
		put_cell(t.term, 0, 0, 'x', c.attribute);
		t.flush();
		std::string end = c.color ? "\033[37;40m\033[0m" : "\033[0m";
		EXPECT_EQ(t.take_output(), std::string(c.sgr) + "x" + end + "\033[1;1H")
			<< "attribute " << c.attribute;
	}
}

TEST(ScreenFlush, Vt100FramesAreSentBetweenShiftOutAndShiftIn)
{
	flushed_terminal t(0, FRAME_VT100);
	draw_box(t.term, 0, 0, 4, 3, 0x07, 1);
	t.flush();
	EXPECT_EQ(t.take_output(),
		  "\x0e\033[0mlqqk\033[2;1Hx\x0f  \x0ex\033[3;1Hmqqj\033[0m\x0f\033[1;1H");
	// Mode 0 sends the same box as ASCII, double lines too.
	flushed_terminal a;
	draw_box(a.term, 0, 0, 4, 3, 0x07, 2);
	a.flush();
	EXPECT_EQ(a.take_output(), "\033[0m+--+\033[2;1H|  |\033[3;1H+--+\033[0m\033[1;1H");
}

TEST(ScreenFlush, ControlBytesAndEightBitCharacters)
{
	init_codepages();
	flushed_terminal t;
	const char text[] = {1, 0x1b, 0x7f, 'a', 0};
	put_text(t.term, 0, 0, 4, text, 0x07);
	t.flush();
	EXPECT_EQ(t.take_output(), "\033[0m ..a\033[0m\033[1;1H");

	// UTF-8: a substitute, then the character over it, then the next cell addressed.
	test_terminal u(0, 0);
	u.send_init(12, 3, "xterm", utf8_codepage);
	u.flush();
	u.take_output();
	put_cell(u.term, 0, 0, 0xE9, 0x07);
	put_cell(u.term, 11, 1, 0xE9, 0x07);
	u.flush();
	EXPECT_EQ(u.take_output(), "\033[0me\b\xC3\xA9\033[1;2H\033[2;12He\033[2;12H\xC3\xA9"
				   "\033[2;13H\033[0m\033[1;1H");
	release_recode_tables();
}

TEST(ScreenCells, DrawingIsClippedAndBoxesOfTwoHaveNoSides)
{
	test_terminal t(10, 4);
	fill_rect(t.term, -3, -1, 5, 3, '#', 0x07);
	EXPECT_EQ(t.row_text(0), "##        ");
	EXPECT_EQ(t.row_text(1), "##        ");
	put_text(t.term, 8, 2, 5, "abcdef", 0x07);
	EXPECT_EQ(t.row_text(2), "        ab");
	screen_cell cells[3] = {{'x', 7}, {'y', 7}, {'z', 7}};
	put_cells(t.term, -1, 3, 3, cells);
	EXPECT_EQ(t.row_text(3), "yz        ");

	terminal_blank_screen(t.term);
	draw_box(t.term, 0, 0, 2, 4, 0x38, 1);
	EXPECT_EQ(t.row_text(0), "\xDA\xBF        ");
	EXPECT_EQ(t.row_text(1), "\xB3\xB3        ");
	EXPECT_EQ(t.row_text(3), "\xC0\xD9        ");
	EXPECT_EQ(cell_at(t.term, 0, 1)->attribute, 0x38 | CELL_LINE_DRAWING);
	terminal_blank_screen(t.term);
	draw_box(t.term, 4, 1, 2, 2, 0x38, 2);
	EXPECT_EQ(t.row_text(1), "    \xC9\xBB    ");
	EXPECT_EQ(t.row_text(2), "    \xC8\xBC    ");

	// Colours and characters apart, each keeping the other and the line-drawing bit.
	set_cell_color(t.term, 4, 1, 0x07);
	EXPECT_EQ(cell_at(t.term, 4, 1)->attribute, 0x87);
	set_cell_char(t.term, 4, 1, 'q', 0);
	EXPECT_EQ(cell_at(t.term, 4, 1)->attribute, 0x07);
	EXPECT_EQ(cell_at(t.term, 4, 1)->character, 'q');
	set_row_color(t.term, 3, 1, 100, 0x41);
	EXPECT_EQ(cell_at(t.term, 5, 1)->attribute, 0x80 | 0x41);
	EXPECT_EQ(cell_at(t.term, 99, -5), cell_at(t.term, 9, 0));
}

TEST(ScreenCells, AnUnsizedTerminalAnswersTheStaticBlankCell)
{
	test_terminal t(0, 0);
	screen_cell *c = cell_at(t.term, 3, 3);
	EXPECT_EQ(c->character, ' ');
	EXPECT_EQ(c->attribute, 0x38);
	put_cell(t.term, 0, 0, 'x', 7);
	fill_rect(t.term, 0, 0, 5, 5, 'x', 7);
}

TEST(ScreenCells, BlockCursorTakesTheAlternativeCellAndMarginsShrinkTheArea)
{
	test_terminal t(0, 0);
	terminal_spec *s = terminal_spec_for_name("XTERM"); // names compare without case
	s->block_cursor = 1;
	s->margin_left = 2;
	s->margin_top = 1;
	s->margin_bottom = 1;
	t.send_init(20, 10);
	EXPECT_EQ(t.term->width, 18);
	EXPECT_EQ(t.term->height, 8);
	EXPECT_EQ(t.term->left, 2);
	set_cursor_pos(t.term, 3, 3, 17, 7);
	EXPECT_EQ(t.term->cursor_x, 17);
	EXPECT_EQ(t.term->cursor_y, 7);
	t.flush();
	t.take_output();
	put_cell(t.term, 0, 0, 'm', 0x07);
	t.flush();
	// The cell and the cursor are placed inside the margins.
	EXPECT_EQ(t.take_output(), "\033[2;3H\033[0mm\033[0m\033[9;20H");
}

} // namespace
