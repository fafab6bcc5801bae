// Terminals, windows and event dispatch on the fake platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "dos/vpipe.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "terminal/bfu.h"
#include "terminal/kbd.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

// A window above the root that records what it gets; its data is the record list.
struct recorded {
	int kind, x, y, forward;
};
// Shared by the tests of this file, so each test that uses it clears it first. Pushing a window
// delivers EV_INIT at once, which is why many tests expect one record before the event they cause.
std::vector<recorded> top_events;

void recording_handler(term_window *, terminal_event *ev, int forward)
{
	top_events.push_back({ev->kind, ev->x, ev->y, forward});
}

TEST(Terminal, InitBlockInPiecesIsDispatchedOnlyWhole)
{
	test_terminal t(0, 0);
	std::string data(1000, 'd');

	// The head starts as zero bytes, so the fields this test doesn't set are zero. Only the event
	// and the data length are filled in.
	std::string block(INIT_BLOCK_HEAD, '\0');
	terminal_event ev = {EV_INIT, 90, 30, 0};
	terminal_event_to_bytes(&ev, reinterpret_cast<unsigned char *>(&block[0]));
	// The length goes in low byte first: 1000 is 0x3E8, so the two bytes are 0xE8 and 0x03.
	block[INIT_BLOCK_DATA_LENGTH] = (char)(1000 & 0xFF);
	block[INIT_BLOCK_DATA_LENGTH + 1] = (char)(1000 >> 8);
	block += data;
	terminal_event key = {EV_KBD, 'k', 0, 0};
	unsigned char key_bytes[16];
	terminal_event_to_bytes(&key, key_bytes);
	// The key follows the data without a gap. It is recognized only if the init block takes
	// exactly its head and 1000 data bytes from the input and leaves the rest.
	block.append(reinterpret_cast<char *>(key_bytes), 16);
	// Seven does not divide the 16 bytes of an event, so the pieces also cut through the event and
	// the key.
	for (size_t at = 0; at < block.size(); at += 7) {
		t.send_bytes(block.data() + at, std::min<size_t>(7, block.size() - at));
		// at + 7 is the number of bytes sent so far. While it is below head plus data, the block
		// is incomplete and no event may have reached the root.
		if (at + 7 < INIT_BLOCK_HEAD + 1000) {
			ASSERT_TRUE(t.root_events.empty()) << at;
		}
	}
	ASSERT_EQ(t.root_events.size(), 2u);
	EXPECT_EQ(t.root_events[0].kind, EV_INIT);
	EXPECT_EQ(t.root_events[1].kind, EV_KBD);
	EXPECT_EQ(t.root_events[1].x, 'k');
	EXPECT_EQ(t.term->width, 90);
	EXPECT_EQ(t.term->height, 30);
}

TEST(Terminal, InitBlockNameIsCutAndEnded)
{
	test_terminal t(0, 0);
	// The name has 37 characters. 31 of them survive, followed by the NUL.
	t.send_init(90, 30, "vt100-with-a-name-of-forty-bytes-long", 5);
	ASSERT_EQ(t.root_events.size(), 1u);
	EXPECT_STREQ(t.term->name, "vt100-with-a-name-of-forty-byte"); // forced NUL
	EXPECT_EQ(t.term->default_charset, 5);
}

TEST(Terminal, InitEventCarriesTheStartData)
{
	// The pointer is valid only while the event is dispatched: the helper keeps a copy of the
	// event, so look at it through a window of our own instead.
	struct probe {
		// C++ has no local functions, so the handler is a static member of a local struct.
		static void handler(term_window *, terminal_event *ev, int)
		{
			int n;
			const unsigned char *d = init_event_start_data(ev, &n);
			// The record's fields are reused here: kind holds the data length and x the first
			// byte, or -1 without data. "start-data" therefore gives 10 and 's'.
			if (ev->kind == EV_INIT)
				top_events.push_back({n, d ? d[0] : -1, 0, 0});
		}
	};
	test_terminal u(0, 0);
	push_window(u.term, probe::handler, nullptr);
	// Cleared after the push, so that only the init block sent next is counted.
	top_events.clear();
	u.send_init(80, 25, "xterm", 0, "start-data");
	ASSERT_EQ(top_events.size(), 1u);
	EXPECT_EQ(top_events[0].kind, 10);
	EXPECT_EQ(top_events[0].x, 's');
}

TEST(Terminal, KeysGoToTheTopWindowCtrlCAndCtrlLAreSpecial)
{
	test_terminal t(20, 5);
	top_events.clear();
	push_window(t.term, recording_handler, nullptr);
	ASSERT_EQ(top_events.size(), 1u);
	EXPECT_EQ(top_events[0].kind, EV_INIT);
	EXPECT_EQ(top_events[0].x, 20);

	t.root_events.clear();
	t.key('a');
	// Ctrl+C goes to the root although another window is on top, so top_events stays at two
	// records.
	t.key(KBD_CTRL_C);
	ASSERT_EQ(top_events.size(), 2u);
	EXPECT_EQ(top_events[1].x, 'a');
	ASSERT_EQ(t.root_events.size(), 1u);
	EXPECT_EQ(t.root_events[0].x, KBD_CTRL_C);

	// Ctrl+L: every window redraws from the bottom up and the whole screen goes out again.
	t.flush();
	t.take_output();
	// This cell belongs to no window's drawing. Finding a blank there after Ctrl+L shows that the
	// old contents were wiped, not just sent again.
	put_cell(t.term, 3, 3, 'x', 7);
	t.key('l', KBD_CTRL);
	ASSERT_EQ(t.root_events.size(), 2u);
	EXPECT_EQ(t.root_events[1].kind, EV_REDRAW);
	EXPECT_EQ(t.root_events[1].x, 20);
	EXPECT_EQ(top_events.back().kind, EV_REDRAW);
	EXPECT_EQ(cell_at(t.term, 3, 3)->character, ' ');
	t.flush();
	std::string out = t.take_output();
	// rfind with position 0 can match only at the start, so this checks that the output begins
	// with clearing the screen and homing the cursor.
	EXPECT_EQ(out.rfind("\033[2J\033[1;1H", 0), 0u) << out;
	// The screen has 20 x 5 = 100 cells, so a full repaint must be longer than 100 bytes.
	EXPECT_GT(out.size(), 20u * 5);
}

TEST(Terminal, MouseEventsAreRelativeToTheUsableArea)
{
	test_terminal t(0, 0);
	terminal_spec *s = terminal_spec_for_name("xterm");
	// The margins are set before the init block, which sizes the terminal. The mouse position 10,
	// 5 then becomes 10 - 3 = 7 and 5 - 2 = 3.
	s->margin_left = 3;
	s->margin_top = 2;
	t.send_init(40, 10);
	top_events.clear();
	push_window(t.term, recording_handler, nullptr);
	t.mouse(10, 5, B_LEFT | B_UP);
	ASSERT_EQ(top_events.size(), 2u);
	EXPECT_EQ(top_events[1].kind, EV_MOUSE);
	EXPECT_EQ(top_events[1].x, 7);
	EXPECT_EQ(top_events[1].y, 3);
}

// A window that, on the terminal's own init (the one carrying the start data), pushes a window
// above itself as the session window pushes the welcome box: a recording window, or a message box.
bool push_a_box;
void pushing_handler(term_window *window, terminal_event *ev, int)
{
	if (ev->kind != EV_INIT || !ev->b)
		return;
	if (push_a_box)
		show_message_box(window->terminal, nullptr, "Welcome", AL_CENTER, "Hello", nullptr, 1,
				 "OK", (message_box_function) nullptr, B_ENTER | B_ESC);
	else
		push_window(window->terminal, recording_handler, nullptr);
}

TEST(Terminal, AWindowPushedWhileTheInitIsDispatchedGetsOneInit)
{
	test_terminal t(0, 0);
	push_a_box = false;
	push_window(t.term, pushing_handler, nullptr);
	top_events.clear();
	t.send_init(30, 10);
	ASSERT_FALSE(top_events.empty());
	EXPECT_EQ(top_events[0].kind, EV_INIT);
	EXPECT_EQ(top_events[0].x, 30);
	int inits = 0;
	for (const recorded &r : top_events)
		inits += r.kind == EV_INIT;
	EXPECT_EQ(inits, 1);
	// Later size events reach it as every other window.
	t.resize(40, 12);
	EXPECT_EQ(top_events.back().kind, EV_RESIZE);
	EXPECT_EQ(top_events.back().x, 40);
}

// A dialog builds its control states at its init: a second init would leak the first ones (the
// sanitizer build's leak check fails the test then).
TEST(Terminal, ABoxOpenedWhileTheInitIsDispatchedLeaksNothing)
{
	init_codepages();
	test_terminal t(0, 0);
	push_a_box = true;
	push_window(t.term, pushing_handler, nullptr);
	t.send_init(40, 12);
	push_a_box = false;
	term_window *box = top_window(t.term);
	ASSERT_EQ(box->handler, dialog_handler);
	t.flush();
	EXPECT_NE(t.take_output().find("Hello"), std::string::npos);
	t.key(KBD_ENTER);
	EXPECT_NE(top_window(t.term)->handler, dialog_handler);
}

int oneshot_calls;
void count_oneshot(void *)
{
	oneshot_calls++;
}

TEST(Terminal, OneShotWindowClosesOnTheFirstKeyWhichThenReachesTheWindowBelow)
{
	test_terminal t(20, 5);
	top_events.clear();
	push_window(t.term, recording_handler, nullptr);
	oneshot_calls = 0;
	push_oneshot_window(t.term, count_oneshot, nullptr);
	// Drops what the two pushes recorded, so the first record below comes from closing the
	// one-shot window.
	top_events.clear();
	t.key('z');
	EXPECT_EQ(oneshot_calls, 1);
	// The closing redraws what remains, then the key arrives, passed on.
	ASSERT_GE(top_events.size(), 2u);
	EXPECT_EQ(top_events.front().kind, EV_REDRAW);
	EXPECT_EQ(top_events.back().kind, EV_KBD);
	EXPECT_EQ(top_events.back().x, 'z');
	EXPECT_EQ(top_events.back().forward, 0); // passed on with its own forward flag
	t.key('y');
	// The second key must not call the function again: the one-shot window is gone and the key
	// goes straight to the window below.
	EXPECT_EQ(oneshot_calls, 1);
	EXPECT_EQ(top_events.back().x, 'y');
}

TEST(Terminal, CloseWindowAbortsItAndRedrawsTheRest)
{
	test_terminal t(20, 5);
	top_events.clear();
	push_window(t.term, recording_handler, mem_alloc<int>());
	term_window *w = top_window(t.term);
	t.root_events.clear();
	close_window(w);
	// One EV_INIT from the push and one EV_ABORT. The closed window gets no redraw, while the root
	// below it gets exactly one.
	ASSERT_EQ(top_events.size(), 2u);
	EXPECT_EQ(top_events[1].kind, EV_ABORT);
	EXPECT_EQ(top_events[1].forward, 1);
	ASSERT_EQ(t.root_events.size(), 1u);
	EXPECT_EQ(t.root_events[0].kind, EV_REDRAW);
	EXPECT_EQ(top_window(t.term), root_window(t.term));
}

TEST(Terminal, PaintWindowRedrawsTheWindowsAboveOnlyOnce)
{
	test_terminal t(20, 5);
	top_events.clear();
	push_window(t.term, recording_handler, nullptr);
	int drawn = 0;
	// A lambda without captures converts to a plain function pointer, so the counter travels
	// through the void pointer.
	paint_window(
		root_window(t.term), [](text_terminal *, void *d) { ++*static_cast<int *>(d); },
		&drawn);
	EXPECT_EQ(drawn, 1);
	// EV_INIT from the push and a single EV_REDRAW. A second redraw would make this three.
	ASSERT_EQ(top_events.size(), 2u);
	EXPECT_EQ(top_events[1].kind, EV_REDRAW);
	EXPECT_EQ(t.term->redrawing, 0);
}

TEST(Terminal, BadEventsAreDroppedAbortAndEndOfInputDestroyTheTerminal)
{
	{
		test_terminal t(20, 5);
		t.root_events.clear();
		// A width of -1 and the event kind 9 are both refused without ending the terminal, and the
		// width stays 20.
		t.send_event(EV_RESIZE, -1, 7);
		t.send_event(9, 0, 0);
		EXPECT_TRUE(t.alive());
		EXPECT_TRUE(t.root_events.empty());
		EXPECT_EQ(t.term->width, 20);
		// end_flag is global, so it is reset before each of the two ways to end the terminal.
		end_flag = 0;
		t.send_event(EV_ABORT, 0, 0);
		EXPECT_FALSE(t.alive());
		EXPECT_EQ(end_flag, 1); // the last terminal ended the loop
		// The record list belongs to the helper and can still be read after the terminal is
		// destroyed.
		EXPECT_EQ(t.root_events.back().kind, EV_ABORT);
	}
	test_terminal t(20, 5);
	end_flag = 0;
	// With the write end closed, the terminal reads end of input, which must have the same effect
	// as EV_ABORT.
	vpipe_close(t.event_write);
	t.event_write = -1;
	t.pump();
	EXPECT_FALSE(t.alive());
	EXPECT_EQ(end_flag, 1);
}

TEST(Terminal, TitlesAreSentOnceAndWithoutControlCharacters)
{
	test_terminal t(20, 5);
	t.take_output();
	// The literal is split before "c" because a hex escape would take that letter as another
	// digit. Without ESC, BEL, 0x9B and 0x01 the title is "a]0;evilbc".
	set_title(t.term, heap_copy_string("a\033]0;evil\007b\x9b" "c\x01"));
	// Equal to the title already set once that was filtered, so this call must add no output. The
	// 15 bytes expected are 4 of message head, 10 of title and the closing NUL.
	set_title(t.term, heap_copy_string("a]0;evilbc"));
	// Not the console's own terminal: the title goes out as a terminal command message.
	EXPECT_EQ(t.take_output(), std::string("\0\0\0\x01" "a]0;evilbc\0", 15));
	EXPECT_STREQ(t.term->title, "a]0;evilbc");
}

// Only what is a control in the terminal's character set is dropped: bytes 128-159 are letters
// (or frames) in the DOS code pages, KOI8 and the Windows sets, C1 controls in the ISO 8859 sets;
// in UTF-8 the C1 controls are C2 80 to C2 9F.
TEST(Terminal, TitlesKeepTheLettersOfTheirCharacterSet)
{
	init_codepages();
	struct title_case {
		const char *charset;
		const char *title;
		const char *sent;
	} cases[] = {
		{"cp437", "Caf\x82 \x9b\x9f\x80", "Caf\x82 \x9b\x9f\x80"},
		{"cp850", "Caf\x82 \x9c\x1b]0;x\x07\x7f", "Caf\x82 \x9c]0;x"},
		{"cp852", "\x8f\x9f", "\x8f\x9f"},
		{"koi8-r", "\x80\x9a\xc1", "\x80\x9a\xc1"},
		{"windows-1252", "\x80\x81\x9c", "\x80\x9c"}, // 0x81 is not a character there
		{"iso-8859-1", "Caf\xe9\x9b\x9c\x80 \xa0", "Caf\xe9 \xa0"},
		{"iso-8859-2", "\x85\x90x", "x"},
		{"us-ascii", "a\x82\x9b" "b", "ab"},
		{"utf-8", "Caf\xc3\xa9\xc2\x9b\xc2\x85\xc2\xa0", "Caf\xc3\xa9\xc2\xa0"},
	};
	for (const title_case &c : cases) {
		int charset = find_codepage_by_name(c.charset);
		ASSERT_GE(charset, 0) << c.charset;
		test_terminal t(20, 5, "xterm", charset);
		t.take_output();
		set_title(t.term, heap_copy_string(c.title));
		EXPECT_EQ(t.take_output(), std::string("\0\0\0\x01", 4) + c.sent + std::string("\0", 1))
			<< c.charset;
	}
}

TEST(Terminal, SpecsAreSharedByNameAndRebound)
{
	test_terminal t(20, 5, "Linux");
	// No spec named "Linux" exists yet, so the terminal uses the default. Creating one below must
	// also switch terminals that are already open, whatever the case of the name.
	EXPECT_EQ(t.term->spec, &default_terminal_spec);
	terminal_spec *s = terminal_spec_for_name("linux");
	EXPECT_EQ(t.term->spec, s);
	EXPECT_EQ(terminal_spec_for_name("LINUX"), s);
	EXPECT_EQ(s->charset, -1);
	EXPECT_EQ(s->switch_11m, 1);
	s->charset = 7;
	EXPECT_EQ(terminal_charset(t.term), 7);
	// Terminals must go back to the default spec here, or their pointers would refer to released
	// specs.
	release_terminal_specs();
	EXPECT_EQ(t.term->spec, &default_terminal_spec);
}

// Mode 2 runs the program in a new process group: the child's, while the browser (this test)
// keeps its own. The named file goes when the program is done.
TEST(Terminal, AProgramInANewProcessGroupLeavesOursAlone)
{
	temp_dir dir;
	std::string group_file = dir.file("group"), named = dir.file("named");
	std::string command =
		"read -r a b c d group rest < /proc/$$/stat; echo $group > '" + group_file + "'";
	pid_t ours = getpgrp();
	for (int mode : {2, 0}) {
		write_file(named, "x");
		unlink(group_file.c_str());
		std::string message = std::string(1, (char)mode) + command + '\0' + named + '\0';
		exec_job_body(message.data(), -1);
		EXPECT_EQ(getpgrp(), ours) << mode;
		long group = atol(read_file(group_file).c_str());
		EXPECT_GT(group, 0) << mode;
		if (mode == 2) {
			EXPECT_NE(group, (long)ours);
		} else {
			EXPECT_EQ(group, (long)ours);
		}
		EXPECT_NE(access(named.c_str(), F_OK), 0) << mode;
	}
}

TEST(Terminal, WriteAllAndReadAll)
{
	fake_platform_scope platform;
	int p[2];
	ASSERT_EQ(c_pipe(p), 0);
	// A pipe holds 512 bytes: a longer write fails once it is full.
	std::string big(600, 'b');
	// The result is -1 although the first 512 bytes went in. They stay in the pipe and are read
	// below.
	EXPECT_EQ(write_all(p[1], big.data(), 600), -1);
	char buffer[700];
	// Closing the write end lets read_all stop at end of input with 512 bytes, short of the 700
	// asked for.
	vpipe_close(p[1]);
	EXPECT_EQ(read_all(p[0], buffer, 700), 512);
	vpipe_close(p[0]);
	char *d = current_directory();
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d[0], '/');
	// The caller owns the returned string and must free it.
	mem_free(d);
	EXPECT_EQ(change_directory(nullptr), 0);
}

} // namespace

TEST(Terminal, TheUserAgentModeFollowsTheTerminals)
{
	// The list of terminals is global. The test holds only if every earlier test has destroyed its
	// terminals.
	ASSERT_TRUE(list_empty(terminals));
	EXPECT_STREQ(terminal_user_agent_mode(), "dump");
	{
		test_terminal t(80, 25);
		EXPECT_STREQ(terminal_user_agent_mode(), "text");
		// The flag is read from the spec at each call, so changing it takes effect on the open
		// terminal.
		terminal_spec_for_name("xterm")->braille = 1;
		EXPECT_STREQ(terminal_user_agent_mode(), "braille");
		terminal_spec_for_name("xterm")->braille = 0;
	}
	EXPECT_STREQ(terminal_user_agent_mode(), "dump");
}
