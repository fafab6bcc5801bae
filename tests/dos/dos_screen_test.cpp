// The DOS mouse poll and the text-screen escape interpreter on the fake platform.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "pc/pc.h"
#include "tests/support/test_support.h"

namespace {

struct mouse_event {
	int kind, x, y, b;
	bool operator==(const mouse_event &o) const
	{
		return kind == o.kind && x == o.x && y == o.y && b == o.b;
	}
};
std::vector<mouse_event> delivered;

int32_t le32(const unsigned char *p)
{
	return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
			 (uint32_t)p[3] << 24);
}

void collect(void *, const void *events, int length)
{
	const unsigned char *e = static_cast<const unsigned char *>(events);
	for (int i = 0; i < length; i += 16)
		delivered.push_back({le32(e + i), le32(e + i + 4), le32(e + i + 8), le32(e + i + 12)});
}

struct mouse_scope {
	fake_platform_scope platform;
	mouse_scope()
	{
		delivered.clear();
		pc_fake_mouse_present(true, 3);
		pc_fake_mouse_move(80, 40); // cell 10, 5
		EXPECT_EQ(mouse_attach(0, collect, nullptr), 1);
		EXPECT_TRUE(pc_fake_mouse_pointer_shown());
	}
	~mouse_scope() { mouse_detach(); }
	std::vector<mouse_event> poll()
	{
		delivered.clear();
		poll_mouse();
		deliver_mouse_events();
		return delivered;
	}
};

TEST(DosMouse, ClicksOfOtherButtonsWithin300msOfAttachingAreStale)
{
	mouse_scope m;
	pc_fake_mouse_press(1); // right
	pc_fake_mouse_release(1);
	pc_fake_mouse_press(0); // left
	EXPECT_EQ(m.poll(), (std::vector<mouse_event>{{2, 10, 5, 0}}));
	pc_fake_advance_time(301);
	pc_fake_mouse_release(0);
	pc_fake_mouse_press(1);
	EXPECT_EQ(m.poll(), (std::vector<mouse_event>{{2, 10, 5, 0x10}, {2, 10, 5, 2}}));
	pc_fake_mouse_press(2); // the driver's button 2 is the middle one
	pc_fake_mouse_release(2);
	pc_fake_mouse_release(1);
	std::vector<mouse_event> got = m.poll();
	EXPECT_EQ(got, (std::vector<mouse_event>{{2, 10, 5, 0x12}, {2, 10, 5, 1}}));
	EXPECT_EQ(m.poll(), (std::vector<mouse_event>{{2, 10, 5, 0x11}}));
}

TEST(DosMouse, DragsCollapseAndMovesWithinACellAreNoEvents)
{
	mouse_scope m;
	pc_fake_advance_time(400);
	m.poll();
	pc_fake_mouse_move(87, 47); // the same cell
	EXPECT_TRUE(m.poll().empty());
	pc_fake_mouse_press(0);
	m.poll();
	pc_fake_mouse_move(96, 40);
	poll_mouse();
	pc_fake_mouse_move(120, 64);
	poll_mouse();
	EXPECT_EQ(mouse_events_queued(), 1);
	EXPECT_EQ(m.poll(), (std::vector<mouse_event>{{2, 15, 8, 0x20}}));
	// A move with no button down gives nothing.
	pc_fake_mouse_release(0);
	m.poll();
	pc_fake_mouse_move(300, 100);
	EXPECT_TRUE(m.poll().empty());
	// The pointer is kept inside the ranges the attach set (8 x columns, 8 x rows).
	pc_fake_mouse_move(5000, 5000);
	mouse_registers r = {3, 0, 0, 0};
	mouse_driver_call(&r);
	EXPECT_EQ(r.cx, 639);
	EXPECT_EQ(r.dx, 199);
}

TEST(DosMouse, ANewScreenSizeGivesThePointerItsCells)
{
	mouse_scope m;
	pc_fake_advance_time(400);
	m.poll();
	// The screen grew from 80x25 to 110x32: a click at cell 90, 30 is reported there.
	mouse_set_screen_size(110, 32);
	pc_fake_mouse_move(90 * 8 + 3, 30 * 8);
	pc_fake_mouse_press(0);
	EXPECT_EQ(m.poll(), (std::vector<mouse_event>{{2, 90, 30, 0}}));
	pc_fake_mouse_release(0);
	m.poll();
	// Shrunk to 40x10: the pointer stays on the last cell.
	mouse_set_screen_size(40, 10);
	pc_fake_mouse_move(5000, 5000);
	pc_fake_mouse_press(0);
	EXPECT_EQ(m.poll(), (std::vector<mouse_event>{{2, 39, 9, 0}}));
}

// The screen as text rows of the fake's cells.
std::string row(int y, int width = 20)
{
	std::string s;
	for (int x = 0; x < width; x++)
		s += (char)pc_fake_cell_char(x, y);
	return s;
}

long put(const std::string &bytes)
{
	return (long)vpipe_write(1, bytes.data(), bytes.size());
}

struct screen_scope {
	fake_platform_scope platform{40, 10};
	screen_scope()
	{
		reset_text_screen_for_tests();
		console_init_string_length = 5;
	}
	~screen_scope() { reset_text_screen_for_tests(); }
};

TEST(DosScreen, FullScreenStartsOnlyWithTheArmedInitWrite)
{
	screen_scope s;
	ScreenPutString("before", 0x1E, 0, 0); // the screen before
	// Output beginning with the init string but not the relay's own write passes through.
	int devnull = open("/dev/null", O_WRONLY);
	int out = dup(1);
	dup2(devnull, 1);
	long written = put(std::string("\033)0\0337data"));
	dup2(out, 1);
	EXPECT_EQ(written, 9);
	close(out);
	close(devnull);
	EXPECT_EQ(dos_full_screen(), 0);
	EXPECT_EQ(row(0), "before              ");

	dos_screen_arm_init();
	pc_fake_set_screen_attrib(0x07);
	EXPECT_EQ(put(std::string("\033)0\0337") + "\033[5;10Hab\033[H\033[0;1;33;44mY"), 30);
	EXPECT_EQ(dos_full_screen(), 1);
	EXPECT_EQ(row(0), "                    "); // cleared
	EXPECT_EQ(pc_fake_cell_char(9, 4), 'a');
	EXPECT_EQ(pc_fake_cell_attr(9, 4), 0x07);
	// ESC [ H alone moves nothing: Y follows b; bright yellow (PC brown + bright) on blue.
	EXPECT_EQ(pc_fake_cell_char(11, 4), 'Y');
	EXPECT_EQ(pc_fake_cell_attr(11, 4), 0x1E);
	int r, c;
	ScreenGetCursor(&r, &c);
	EXPECT_EQ(r, 4);
	EXPECT_EQ(c, 12);

	// 7: the saved attribute with its colours exchanged, not the current one.
	put("\033[7m\r\nR\033[2");
	EXPECT_EQ(pc_fake_cell_char(0, 5), 'R');
	EXPECT_EQ(pc_fake_cell_attr(0, 5), 0x70);
	// A sequence cut at the end of a write is lost; control bytes are written as they are.
	put("J\x0e");
	EXPECT_EQ(pc_fake_cell_char(1, 5), 'J');
	EXPECT_EQ(pc_fake_cell_char(2, 5), 0x0e);
	put("\033[2J");
	EXPECT_EQ(pc_fake_cell_char(0, 5), ' ');

	// The exit string gives the screen back as it was.
	put("\033[2J\0338\r \b");
	EXPECT_EQ(dos_full_screen(), 0);
	EXPECT_EQ(row(0), "before              ");
	EXPECT_EQ(pc_fake_cell_attr(0, 0), 0x1E);
}

TEST(DosScreen, AScreenOfAnotherSizeIsNotRestoredAndResizesAreDelivered)
{
	screen_scope s;
	ScreenPutString("old", 0x07, 0, 0);
	dos_screen_arm_init();
	put("\033)0\0337x");
	static int resizes;
	resizes = 0;
	watch_screen_resize(0, [] { resizes++; });
	pc_fake_resize(50, 12);
	EXPECT_EQ(deliver_screen_resize(), 1);
	EXPECT_EQ(deliver_screen_resize(), 0);
	EXPECT_EQ(resizes, 1);
	int columns, rows;
	EXPECT_EQ(query_screen_size(0, &columns, &rows), 0);
	EXPECT_EQ(columns, 50);
	EXPECT_EQ(rows, 12);
	put("\0338");
	EXPECT_EQ(row(0), "                    ");
	unwatch_screen_resize(0);
	pc_fake_resize(40, 10);
	EXPECT_EQ(deliver_screen_resize(), 0);
}

// A colour change keeps only what it should: a foreground change drops the blink bit and keeps
// bright and background; a background change keeps the four foreground bits and drops blink.
TEST(DosScreen, ColourChangesDropTheBlinkBit)
{
	screen_scope s;
	dos_screen_arm_init();
	pc_fake_set_screen_attrib(0x87); // blinking white on black
	put(std::string("\033)0\0337") + "a\033[44mb\033[0;1;31mc\033[0;1mg\033[42md");
	EXPECT_EQ(pc_fake_cell_attr(0, 0), 0x87);
	EXPECT_EQ(pc_fake_cell_attr(1, 0), 0x17);
	EXPECT_EQ(pc_fake_cell_attr(2, 0), 0x0C);
	EXPECT_EQ(pc_fake_cell_attr(3, 0), 0x8F);
	EXPECT_EQ(pc_fake_cell_attr(4, 0), 0x2F);
	put("\0338");
}

} // namespace
