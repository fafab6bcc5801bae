// The terminal decoder of the Linux platform (a table fed whole and byte by byte) and the screen
// stream it draws with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pc/pc.h"
#include "pc/pc_tty.h"

namespace {

// Both callbacks append to this one string, so the order between keys and mouse events is checked
// too. It has to be cleared before each run.
std::string got;

void on_key(void *, int code)
{
	char b[16];
	// The code is written in hexadecimal: 0x148 becomes k148 and a blank. The longest result,
	// eight digits, fits the buffer.
	snprintf(b, sizeof b, "k%X ", code);
	got += b;
}

// The fields are button, action, column and row. In the table action 0 is a press, 1 a release and
// 2 a movement, and button -1 is a movement with none held. Positions count from 0 while the
// terminal counts from 1, so 11;6 is expected as 10,5.
void on_mouse(void *, int button, int action, int x, int y)
{
	got += "m" + std::to_string(button) + "," + std::to_string(action) + "," +
	       std::to_string(x) + "," + std::to_string(y) + " ";
}

const tty_decoder_sink sink = {on_key, on_mouse, nullptr};

// The events are split in two because an escape byte is ambiguous: it may be the Esc key or the
// start of a sequence. What can be settled only by waiting belongs in the last field.
struct tty_case {
	const char *name;
	std::string bytes;
	std::string events; // before any time-out
	std::string after;  // added by the time-out
};

TEST(TtyDecoder, Table)
{
	pc_set_glyphs(cp437_glyphs);
	// In the mouse rows, 34 is 32 for movement plus button 2, and 35 is movement with no button.
	// The older form sends each value plus 32: the # in its release is 3, which names no button,
	// so the decoder has to report the one pressed before, 0.
	const tty_case cases[] = {
		{"up", "\x1b[A", "k148 ", ""},
		{"ss3 up", "\x1bOA", "k148 ", ""},
		{"F1", "\x1bOP", "k13B ", ""},
		{"shift F1", "\x1b[1;2P", "k154 ", ""},
		{"ctrl up", "\x1b[1;5A", "k18D ", ""},
		{"alt up", "\x1b[1;3A", "k198 ", ""},
		{"ctrl right", "\x1b[1;5C", "k174 ", ""},
		{"delete", "\x1b[3~", "k153 ", ""},
		{"ctrl page up", "\x1b[5;5~", "k184 ", ""},
		{"F5 F12", "\x1b[15~\x1b[24~", "k13F k186 ", ""},
		{"alt F12", "\x1b[24;3~", "k18C ", ""},
		{"linux console F1", "\x1b[[A", "k13B ", ""},
		{"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~", "k147 k14F k147 k14F ", ""},
		{"shift tab", "\x1b[Z", "k10F ", ""},
		{"alt x", "\x1bx\x1bX", "k12D k12D ", ""},
		{"alt 1", "\x1b" "1", "k178 ", ""},
		{"alt enter", "\x1b\r", "k11C ", ""},
		{"esc and a key without alt code", "\x1b!", "k1B k21 ", ""},
		{"backspace", "\x7f\b", "k8 k8 ", ""},
		{"controls", "\r\t\x03\x01", "kD k9 k3 k1 ", ""},
		{"utf-8 to the code page", "\xc3\xa9\xc3\xa4\xe2\x94\x80", "k82 k84 kC4 ", ""},
		{"utf-8 without a glyph", "\xe2\x82\xac" "a", "k61 ", ""},
		{"a broken utf-8 byte", "\xff" "a", "k61 ", ""},
		{"unknown sequence", "\x1b[1;2x" "b", "k62 ", ""},
		{"sgr press release", "\x1b[<0;11;6M\x1b[<0;11;6m", "m0,0,10,5 m0,1,10,5 ", ""},
		{"sgr right drag", "\x1b[<2;1;1M\x1b[<34;3;2M", "m2,0,0,0 m2,2,2,1 ", ""},
		{"sgr motion", "\x1b[<35;4;4M", "m-1,2,3,3 ", ""},
		{"sgr wheel", "\x1b[<64;1;1M", "", ""},
		{"x10 press release", "\x1b[M !!\x1b[M#\"\"", "m0,0,0,0 m0,1,1,1 ", ""},
		{"lone esc", "\x1b", "", "k1B "},
		{"cut sequence", "\x1b[", "", "k1B k5B "},
		{"cut utf-8", "\xc3", "", ""},
	};
	for (const tty_case &c : cases) {
		tty_decoder d;
		tty_decoder_init(&d);
		got.clear();
		tty_decoder_feed(&d, reinterpret_cast<const unsigned char *>(c.bytes.data()),
				 (int)c.bytes.size(), 1000, &sink);
		EXPECT_EQ(got, c.events) << c.name;
		// The bytes came at 1000 and are given 50 ms, so at 1010 there are 40 left. With nothing
		// pending the answer is -1. The count is tested as well because a cut UTF-8 character is
		// pending although its time-out adds no event.
		EXPECT_EQ(tty_decoder_wait_ms(&d, 1010), c.after.empty() && !d.count ? -1 : 40)
			<< c.name;
		// One millisecond early nothing may change; at 1050 the pending bytes are settled. A lone
		// escape becomes the Esc key, a cut sequence becomes its single keys and a cut UTF-8
		// character is dropped.
		tty_decoder_timeout(&d, 1049, &sink);
		EXPECT_EQ(got, c.events) << c.name << ": too early";
		tty_decoder_timeout(&d, 1050, &sink);
		EXPECT_EQ(got, c.events + c.after) << c.name << ": time-out";
		EXPECT_EQ(d.count, 0) << c.name;

		// A terminal may deliver a sequence in pieces, so the same bytes go in one at a time to a
		// fresh decoder. All carry the time 1000, so no wait passes between them and the result
		// must be the same.
		tty_decoder_init(&d);
		got.clear();
		for (char b : c.bytes)
			tty_decoder_feed(&d, reinterpret_cast<const unsigned char *>(&b), 1, 1000, &sink);
		tty_decoder_timeout(&d, 1050, &sink);
		EXPECT_EQ(got, c.events + c.after) << c.name << ": byte by byte";
	}
}

TEST(TtyDecoder, AnOverlongSequenceDoesNotStopTheInput)
{
	tty_decoder d;
	tty_decoder_init(&d);
	got.clear();
	// The sequence has 200 digits before its final letter. What becomes of them is left open; the
	// test only demands that the z after them arrives as k7A and that nothing stays pending.
	std::string bytes = "\x1b[" + std::string(200, '1') + "A" + "z";
	tty_decoder_feed(&d, reinterpret_cast<const unsigned char *>(bytes.data()),
			 (int)bytes.size(), 0, &sink);
	tty_decoder_timeout(&d, 100, &sink);
	EXPECT_NE(got.find("k7A "), std::string::npos) << got;
	EXPECT_EQ(d.count, 0);
}

TEST(TtyScreen, StreamSendsOnlyChangedCellsWithGlyphsAndColours)
{
	pc_set_glyphs(cp437_glyphs);
	const int columns = 3, rows = 2;
	// Cells are pairs of character and attribute. The second array is what the terminal already
	// displays, which the function compares with the wanted cells; the null pointer in the first
	// call means that nothing is known and the whole screen is drawn.
	unsigned char cells[columns * rows * 2], shown[columns * rows * 2];
	for (int i = 0; i < columns * rows; i++) {
		cells[2 * i] = ' ';
		cells[2 * i + 1] = 0x07;
	}
	cells[0] = 1;      // the smiling face
	cells[2] = 0xC4;   // a frame line
	// The low three bits, 6, are yellow, which a terminal numbers 3; bit 3 adds brightness; the
	// high part, 1, is blue, numbered 4 there. Hence 33;44;1 in the expected stream.
	cells[3] = 0x1E;   // bright yellow on blue
	cells[10] = 0;     // NUL shows as a blank
	// No cursor position is known yet. The calls keep these two up to date, and a later call uses
	// them to leave out a needless move.
	int cursor_row = -1, cursor_column = -1;
	std::string out;
	tty_screen_update_stream(&out, nullptr, cells, columns, rows, 0, 0, &cursor_row,
				 &cursor_column);
	// Colours are sent only when they change, so the three blanks of the second row need none. At
	// the end the colours are reset and the cursor goes to its wanted place, written from 1: row
	// 0, column 0 is 1;1.
	EXPECT_EQ(out, "\033[1;1H\033[0;37;40m\xe2\x98\xba\033[0;33;44;1m\xe2\x94\x80"
		       "\033[0;37;40m \033[2;1H   \033[0m\033[1;1H");
	memcpy(shown, cells, sizeof cells);

	out.clear();
	tty_screen_update_stream(&out, shown, cells, columns, rows, 0, 0, &cursor_row,
				 &cursor_column);
	EXPECT_EQ(out, "");
	// The cells are the same and only the cursor differs, so a single move is sent: row 1, column
	// 2 becomes 2;3.
	tty_screen_update_stream(&out, shown, cells, columns, rows, 1, 2, &cursor_row,
				 &cursor_column);
	EXPECT_EQ(out, "\033[2;3H");

	out.clear();
	// Byte 8 belongs to cell 4, which is row 1, column 1, so the stream starts at 2;2. Writing x
	// leaves the cursor at column 2, where it is wanted, and no closing move follows.
	cells[8] = 'x';
	cells[9] = 0x70;
	tty_screen_update_stream(&out, shown, cells, columns, rows, 1, 2, &cursor_row,
				 &cursor_column);
	EXPECT_EQ(out, "\033[2;2H\033[0;30;47mx\033[0m");
	// The function itself copied the new cell into the displayed array, so the next call would
	// find no difference.
	EXPECT_EQ(memcmp(shown, cells, sizeof cells), 0);
}

TEST(TtyScreen, UnicodeTypedBecomesTheCodePageByte)
{
	pc_set_glyphs(cp437_glyphs);
	EXPECT_EQ(pc_byte_of_unicode('a'), 'a');
	EXPECT_EQ(pc_byte_of_unicode(0x2550), 0xCD);
	EXPECT_EQ(pc_byte_of_unicode(0x20AC), -1);
}

} // namespace
