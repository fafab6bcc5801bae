/*
 * Exercises the platform layer through both of its backends. Tests with a fake_platform_scope
 * drive a simulated mouse, screen, keyboard and clock: pc_fake functions feed in events or inspect
 * state, while the ordinary platform calls are what is being checked. The pc_linux tests run
 * without that scope and need the Linux backend to be current. The last test covers how a missing
 * COMSPEC is filled in from the environment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "pc/pc.h"
#include "tests/support/test_support.h"

namespace {

// Puts the function number in ax with its arguments, makes the driver call and returns the
// registers as the driver left them. The default zeros let a test name only the registers it
// needs.
mouse_registers call(int ax, int bx = 0, int cx = 0, int dx = 0)
{
	mouse_registers r = {ax, bx, cx, dx};
	mouse_driver_call(&r);
	return r;
}

TEST(pc_fake, mouse_driver_reports_presence_counters_and_positions)
{
	fake_platform_scope platform;
	// Function 0 asks for the driver. With no mouse ax stays 0; with one it becomes 0xFFFF and bx
	// holds the number of buttons.
	EXPECT_EQ(call(0).ax, 0); // no mouse
	pc_fake_mouse_present(true, 3);
	mouse_registers r = call(0);
	EXPECT_EQ(r.ax, 0xFFFF);
	EXPECT_EQ(r.bx, 3);
	// Functions 7 and 8 set the horizontal and vertical ranges, with the lowest value in cx and
	// the highest in dx. Function 1 shows the pointer and 2 hides it.
	call(7, 0, 0, 639);
	call(8, 0, 0, 199);
	call(1);
	EXPECT_TRUE(pc_fake_mouse_pointer_shown());

	// The left button goes down at 100,50, up at 200,60 and down again there, then the right one
	// goes down. That gives two left presses, the last at 200,60, one left release and one right
	// press.
	pc_fake_mouse_move(100, 50);
	pc_fake_mouse_press(0);
	pc_fake_mouse_move(200, 60);
	pc_fake_mouse_release(0);
	pc_fake_mouse_press(0);
	pc_fake_mouse_press(1);

	r = call(5, 0); // presses of the left button
	// ax is the state of the buttons, one bit each: left 1 plus right 2 gives 3. bx is the count
	// for the button asked about, and cx and dx are where it was last pressed.
	EXPECT_EQ(r.ax, 3);
	EXPECT_EQ(r.bx, 2);
	EXPECT_EQ(r.cx, 200);
	EXPECT_EQ(r.dx, 60);
	EXPECT_EQ(call(5, 0).bx, 0); // the counter starts again
	// Releases have their own counter, which reading the presses did not clear.
	r = call(6, 0);
	EXPECT_EQ(r.bx, 1);
	EXPECT_EQ(r.cx, 200);
	EXPECT_EQ(r.dx, 60);
	EXPECT_EQ(call(5, 1).bx, 1);
	EXPECT_EQ(call(6, 2).bx, 0);

	r = call(3);
	EXPECT_EQ(r.bx, 3);
	EXPECT_EQ(r.cx, 200);
	EXPECT_EQ(r.dx, 60);
	pc_fake_mouse_move(5000, -3); // kept in the ranges
	r = call(3);
	EXPECT_EQ(r.cx, 639);
	EXPECT_EQ(r.dx, 0);
	// Narrowing the range moves a pointer that is already outside it: from 639 to 79, with no
	// mouse movement in between.
	call(7, 0, 79);
	EXPECT_EQ(call(3).cx, 79);
	call(2);
	EXPECT_FALSE(pc_fake_mouse_pointer_shown());
	pc_fake_mouse_present(true, 2);
	pc_fake_mouse_press(2); // no middle button on a two-button mouse
	EXPECT_EQ(call(0).bx, 2);
	EXPECT_EQ(call(5, 2).bx, 0);
}

TEST(pc_fake, text_screen_cells_cursor_and_attribute)
{
	fake_platform_scope platform(10, 3);
	EXPECT_EQ(ScreenCols(), 10);
	EXPECT_EQ(ScreenRows(), 3);
	EXPECT_EQ(pc_fake_cell_char(0, 0), ' ');
	EXPECT_EQ(pc_fake_cell_attr(0, 0), 0x07);
	// Two cells are left in the first row, so h and e go there and llo starts the second row at
	// column 0. The arguments are column, then row.
	ScreenPutString("hello", 0x1e, 8, 0); // runs on into the next row
	EXPECT_EQ(pc_fake_cell_char(8, 0), 'h');
	EXPECT_EQ(pc_fake_cell_char(9, 0), 'e');
	EXPECT_EQ(pc_fake_cell_char(0, 1), 'l');
	EXPECT_EQ(pc_fake_cell_char(2, 1), 'o');
	EXPECT_EQ(pc_fake_cell_attr(2, 1), 0x1e);
	EXPECT_EQ(pc_fake_cell_char(3, 1), ' ');
	ScreenPutString("xyz", 0x70, 9, 2); // stops at the end of the screen
	EXPECT_EQ(pc_fake_cell_char(9, 2), 'x');
	ScreenPutString("off", 0x70, 0, 3); // off the screen: nothing
	ScreenPutString("off", 0x70, -1, 0);
	EXPECT_EQ(pc_fake_cell_char(0, 0), ' ');

	// Two bytes for each cell, the character and then its attribute, row after row. The cell at
	// column 8 of row 0 is thus at bytes 16 and 17.
	std::vector<unsigned char> cells(10 * 3 * 2);
	ScreenRetrieve(cells.data());
	EXPECT_EQ(cells[2 * 8], 'h');
	EXPECT_EQ(cells[2 * 8 + 1], 0x1e);
	// ScreenClear fills the cells with the current attribute, not with the initial 0x07.
	// ScreenUpdate then brings back the saved characters together with their own attributes.
	pc_fake_set_screen_attrib(0x17);
	EXPECT_EQ(ScreenAttrib(), 0x17);
	ScreenClear();
	EXPECT_EQ(pc_fake_cell_char(8, 0), ' ');
	EXPECT_EQ(pc_fake_cell_attr(8, 0), 0x17);
	ScreenUpdate(cells.data());
	EXPECT_EQ(pc_fake_cell_char(0, 1), 'l');
	EXPECT_EQ(pc_fake_cell_attr(9, 2), 0x70);

	// The cursor calls take the row first, the reverse of ScreenPutString. Different values for
	// the two make a swap show.
	ScreenSetCursor(2, 7);
	int row = -1, column = -1;
	ScreenGetCursor(&row, &column);
	EXPECT_EQ(row, 2);
	EXPECT_EQ(column, 7);
}

TEST(pc_fake, keys_clock_locale_and_yields)
{
	fake_platform_scope platform;
	EXPECT_EQ(bioskey(0x11), 0);
	EXPECT_EQ(getxkey(), 0); // no key: nothing to wait for
	pc_fake_push_key('a');
	// Codes from 0x100 up stand for keys without a character, so they can't collide with a typed
	// byte.
	pc_fake_push_key(0x148);
	EXPECT_EQ(pc_fake_keys_pending(), 2);
	// This call only looks: both keys are still there for the two reads that follow, in the order
	// they were pushed.
	EXPECT_NE(bioskey(0x11), 0);
	EXPECT_EQ(getxkey(), 'a');
	EXPECT_EQ(getxkey(), 0x148);
	EXPECT_EQ(bioskey(0x11), 0);

	pc_fake_set_time(1000);
	pc_fake_advance_time(25);
	EXPECT_EQ(pc_clock_ms(), 1025);

	// The country is unknown until a test sets one, whereas the code page starts at 437. Setting
	// -1 makes the code page query fail.
	int value = 0;
	EXPECT_EQ(dos_get_country(&value), -1);
	EXPECT_EQ(dos_get_active_codepage(&value), 0);
	EXPECT_EQ(value, 437);
	pc_fake_set_country(49);
	pc_fake_set_codepage(-1);
	EXPECT_EQ(dos_get_country(&value), 0);
	EXPECT_EQ(value, 49);
	EXPECT_EQ(dos_get_active_codepage(&value), -1);

	// A handle is bit h & 7 of byte h >> 3, so these are handle 5 for reading and handle 9 for
	// writing. The count of 9 covers handles 0 to 8 and leaves the second one out although its bit
	// is set.
	unsigned char read_set[32] = {}, write_set[32] = {};
	read_set[0] = 1 << 5;
	write_set[1] = 1 << 1;
	pc_watch_handles(read_set, write_set, 9);
	__dpmi_yield();
	EXPECT_EQ(pc_fake_yield_count(), 1);
	EXPECT_EQ(pc_clock_ms(), 1026); // a yield lets 1 ms pass
	EXPECT_TRUE(pc_fake_watched(5, 0));
	EXPECT_FALSE(pc_fake_watched(5, 1));
	EXPECT_FALSE(pc_fake_watched(9, 1)); // beyond the count
	// Watching ends with null sets and a count of 0; after the next yield handle 5 is no longer
	// reported.
	pc_watch_handles(nullptr, nullptr, 0);
	__dpmi_yield();
	EXPECT_FALSE(pc_fake_watched(5, 0));
}

TEST(pc_linux, locale_comes_from_the_environment)
{
	// The values below come from the environment only under the Linux backend, so the test stops
	// here if another one is active.
	ASSERT_EQ(pc_current_backend(), &pc_linux_backend);
	// The two settings differ when unset: the country query fails, the code page falls back to
	// 437. Text that isn't wholly a number, such as x1 or 12a, is an error, and so is country 0.
	struct {
		const char *country, *codepage;
		int country_result, country_value, codepage_result, codepage_value;
	} cases[] = {
		{nullptr, nullptr, -1, 0, 0, 437},
		{"49", "850", 0, 49, 0, 850},
		{"x1", "", -1, 0, -1, 0},
		{"0", "12a", -1, 0, -1, 0},
	};
	for (const auto &c : cases) {
		set_environment("ORVIK_DOS_COUNTRY", c.country);
		set_environment("ORVIK_DOS_CODEPAGE", c.codepage);
		int value = 0;
		EXPECT_EQ(dos_get_country(&value), c.country_result) << c.country;
		// The value is compared only after a success; a failed query is judged by its result
		// alone.
		if (!c.country_result) {
			EXPECT_EQ(value, c.country_value);
		}
		value = 0;
		EXPECT_EQ(dos_get_active_codepage(&value), c.codepage_result);
		if (!c.codepage_result) {
			EXPECT_EQ(value, c.codepage_value);
		}
	}
	unsetenv("ORVIK_DOS_COUNTRY");
	unsetenv("ORVIK_DOS_CODEPAGE");
}

TEST(pc_linux, conventional_memory_is_random_and_stable)
{
	// The 65536 bytes from 0x90000 end exactly at 655360, the top of conventional memory. The fill
	// of 0xAA in the third buffer shows that the zeros checked later were really written.
	std::vector<unsigned char> a(65536), b(65536), beyond(16, 0xAA);
	dosmemget(0x90000, a.size(), a.data());
	dosmemget(0x90000, b.size(), b.data());
	EXPECT_EQ(a, b);
	size_t zeros = 0;
	for (unsigned char c : a)
		zeros += !c;
	// Among 65536 random bytes about one in 256 is zero, so 1024 is far above chance yet catches
	// memory that is mostly blank.
	EXPECT_LT(zeros, 1024u); // about 256 expected
	// Starts 8 bytes below the top, so the first 8 bytes are inside and the other 8 lie beyond it.
	// Only the latter must be zero.
	dosmemget(655360 - 8, beyond.size(), beyond.data());
	for (size_t i = 8; i < beyond.size(); i++)
		EXPECT_EQ(beyond[i], 0);
}

// 40 idle yields wait (about 5 ms each); with a watched handle ready they return at once.
TEST(pc_linux, yield_waits_briefly_unless_a_watched_handle_is_ready)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	unsigned char read_set[32] = {};
	read_set[pair[0] >> 3] |= (unsigned char)(1 << (pair[0] & 7));
	auto time_yields = [&] {
		auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < 40; i++) {
			pc_watch_handles(read_set, nullptr, pair[0] + 1);
			__dpmi_yield();
		}
		// Ends the watch, so no handle of this test stays registered when it closes the pair.
		pc_watch_handles(nullptr, nullptr, 0);
		return std::chrono::duration_cast<std::chrono::milliseconds>(
			       std::chrono::steady_clock::now() - start)
			.count();
	};
	// 40 waits of about 5 ms make 200 ms; the limit of 150 leaves room for waits that end a little
	// early.
	EXPECT_GE(time_yields(), 150);
	// The byte makes the other end readable and is never read, so that handle stays ready through
	// all 40 yields.
	ASSERT_EQ(write(pair[1], "x", 1), 1);
	EXPECT_LT(time_yields(), 150);
	close(pair[0]);
	close(pair[1]);
}

TEST(pc_linux, recorded_modes_and_defaults)
{
	// Both values are set in turn, so a recorded mode that merely kept its default would fail one
	// of the two checks.
	tcp_cbreak(0);
	EXPECT_EQ(pc_tcp_cbreak_mode(), 0);
	tcp_cbreak(1);
	EXPECT_EQ(pc_tcp_cbreak_mode(), 1);
	mouse_registers r = {0, 0, 0, 0};
	mouse_driver_call(&r);
	EXPECT_EQ(r.ax, 0); // no mouse driver
	EXPECT_EQ(bioskey(0x11), 0);
	EXPECT_EQ(ScreenCols(), 80);
	EXPECT_EQ(ScreenRows(), 25);
	EXPECT_GT(pc_clock_ms(), 0);
}

// DOS always names its command interpreter; the stand-in names the user's shell where the
// environment does not.
TEST(pc_platform, comspec_is_supplied_where_the_environment_has_none)
{
	// A null pointer means that the variable is unset. A COMSPEC that names a shell is kept,
	// otherwise SHELL is taken, and /bin/sh is the last resort.
	struct comspec_case {
		const char *comspec, *shell, *expected;
	};
	static const comspec_case cases[] = {
		{nullptr, "/bin/bash", "/bin/bash"}, {nullptr, nullptr, "/bin/sh"},
		{nullptr, "", "/bin/sh"},	      {"", "/bin/dash", "/bin/dash"},
		{"/usr/bin/zsh", "/bin/bash", "/usr/bin/zsh"},
	};
	environment_scope comspec("COMSPEC"), shell("SHELL");
	for (const comspec_case &c : cases) {
		comspec.set(c.comspec);
		shell.set(c.shell);
		pc_supply_environment();
		const char *now = getenv("COMSPEC");
		EXPECT_STREQ(now, c.expected) << (c.comspec ? c.comspec : "(unset)") << ", "
					      << (c.shell ? c.shell : "(unset)");
	}
}

} // namespace
