// A terminal for unit tests on the fake PC platform: its events come through a virtual pipe that
// the test feeds, its output goes to a memory file that the test reads, and its root window is
// the test root window, which records every event it receives and draws nothing.
//
//	test_terminal t(80, 25);        // sized: the init block has been dispatched
//	push_window(t.term, my_handler, my_data);
//	t.key(KBD_ENTER);               // reaches the top window
//	t.flush();                      // flush_screen; t.output() then holds the bytes written
//	t.row_text(0);                  // the characters of a screen row
#pragma once

#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "tests/support/test_support.h"

struct test_terminal {
	fake_platform_scope platform;
	text_terminal *term = nullptr;
	int event_write = -1; // the write end of the event pipe
	int output = -1;      // the memory file the terminal writes to
	uint64_t serial = 0;
	// What the root window received, in order; the abort of its closing included.
	std::vector<terminal_event> root_events;

	// columns x rows (0: no init block is sent yet); the terminal name given as TERM would be.
	explicit test_terminal(int columns = 80, int rows = 25, const char *name = "xterm",
			       int default_charset = 0);
	~test_terminal();
	test_terminal(const test_terminal &) = delete;
	test_terminal &operator=(const test_terminal &) = delete;

	// Whether the terminal still exists (an abort or a read failure destroys it).
	bool alive() const;
	// Writes bytes into the event pipe, dispatching as the pipe fills, and at the end.
	void send_bytes(const void *bytes, size_t length);
	void send_event(int kind, int x, int y, int b = 0);
	void send_init(int columns, int rows, const char *name = "xterm", int default_charset = 0,
		       const std::string &start_data = "");
	void key(int key, int modifiers = 0) { send_event(EV_KBD, key, modifiers); }
	void mouse(int x, int y, int button) { send_event(EV_MOUSE, x, y, button); }
	void resize(int columns, int rows) { send_event(EV_RESIZE, columns, rows); }
	// Runs the terminal's read handler while the pipe holds data.
	void pump();
	// flush_screen of the terminal.
	void flush();
	// All bytes written to the output so far, and forgetting them.
	std::string output_bytes() const;
	std::string take_output();
	// The characters of a row of the screen array (what windows drew).
	std::string row_text(int y) const;
};

// The root window handler of test_terminal (its data is the test_terminal).
void test_root_window_handler(term_window *window, terminal_event *event, int forward);
