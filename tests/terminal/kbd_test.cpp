// The console relay: the key decoder as a table fed whole and byte by byte, the lone-Esc timer,
// the init block and the console hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "terminal/kbd.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"
#include "tests/support/test_support.h"

namespace {

std::vector<terminal_event> sent;

void capture(console_relay *, const void *data, int length)
{
	const unsigned char *b = static_cast<const unsigned char *>(data);
	for (int i = 0; i + TERMINAL_EVENT_BYTES <= length; i += TERMINAL_EVENT_BYTES) {
		terminal_event ev;
		terminal_event_from_bytes(b + i, &ev);
		sent.push_back(ev);
	}
}

// A relay record that only decodes: its console input is an idle pipe, its events are captured.
struct decoding_relay {
	fake_platform_scope platform;
	console_relay relay{};
	int pipe[2];
	decoding_relay()
	{
		prepare_event_loop();
		EXPECT_EQ(c_pipe(pipe), 0);
		relay.console_input = pipe[0];
		relay.queue_function = capture;
		relay.event_queue = static_cast<unsigned char *>(EMPTY_BLOCK);
		sent.clear();
	}
	~decoding_relay()
	{
		if (relay.escape_timer)
			remove_timer(relay.escape_timer);
		set_handlers(pipe[0], nullptr, nullptr, nullptr);
		vpipe_close(pipe[0]);
		vpipe_close(pipe[1]);
	}
	void add(const std::string &bytes)
	{
		for (char c : bytes) {
			ASSERT_LT(relay.key_count, RELAY_KEY_BYTES);
			relay.key_bytes[relay.key_count++] = (unsigned char)c;
		}
		while (decode_key_buffer(&relay)) {
		}
	}
};

std::string describe(const std::vector<terminal_event> &events)
{
	std::string s;
	for (const terminal_event &e : events)
		s += std::to_string(e.kind) + ":" + std::to_string(e.x) + "," + std::to_string(e.y) +
		     "," + std::to_string((long)e.b) + " ";
	return s;
}

std::string key(int k, int modifiers = 0)
{
	return "1:" + std::to_string(k) + "," + std::to_string(modifiers) + ",0 ";
}

std::string mouse(int x, int y, int b)
{
	return "2:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(b) + " ";
}

struct decode_case {
	const char *name;
	std::string bytes;
	std::string whole;  // events when the bytes arrive at once
	int left;           // bytes still waiting then
	std::string split;  // events when they arrive one by one ("=": as whole)
};

TEST(RelayDecoder, Table)
{
	environment_scope term("TERM", "xterm");
	const decode_case cases[] = {
		{"up", "\x1b[A", key(KBD_UP), 0, "="},
		{"ss3 F1", "\x1bOP", key(KBD_F1), 0, "="},
		{"15~ is no key", "\x1b[15~", "", 0, "="},
		{"F12 by ~", "\x1b[24~", key(KBD_F12), 0, "="},
		{"delete by ~", "\x1b[3~", key(KBD_DEL), 0, "="},
		{"q: F13 is Shift+F1", "\x1b[013q", key(KBD_F1, KBD_SHIFT), 0, "="},
		{"z: page up", "\x1b[216z", key(KBD_PAGE_UP), 0, "="},
		{"[[ alone is consumed", "\x1b[[", "", 0, "="},
		{"[[A is F1 only when whole", "\x1b[[A", key(KBD_F1), 0, key('A')},
		{"seventh digit is the final", "\x1b[1234567", "", 0, "="},
		{"dos F1", std::string("\0\x3b", 2), key(KBD_F1), 0, "="},
		{"dos Alt+F1", std::string("\0\x68", 2), key(KBD_F1, KBD_ALT), 0, "="},
		{"dos Alt+X", std::string("\0\x2d", 2), key('x', KBD_ALT), 0, "="},
		{"dos Ctrl+Up", std::string("\0\x8d", 2), key(KBD_UP, KBD_CTRL), 0, "="},
		{"dos empty row", std::string("\0\x01", 2), "", 0, "="},
		{"ctrl-c", "\x03", key(KBD_CTRL_C), 0, "="},
		{"ctrl-a", "\x01", key('A', KBD_CTRL), 0, "="},
		{"backspace", "\x7f\b", key(KBD_BS) + key(KBD_BS), 0, "="},
		{"enter tab", "\r\n\t", key(KBD_ENTER) + key(KBD_ENTER) + key(KBD_TAB), 0, "="},
		{"alt x", "\x1bx", key('x', KBD_ALT), 0, "="},
		{"alt ctrl-a", "\x1b\x01", key('A', KBD_ALT | KBD_CTRL), 0, "="},
		{"esc esc", "\x1b\x1b", key(KBD_ESC), 0, "="},
		{"esc esc [A", "\x1b\x1b[A", key(KBD_ESC) + key(KBD_UP), 0,
		 key(KBD_ESC) + key('[') + key('A')},
		{"esc del", "\x1b\x7f", key(KBD_DEL), 0, "="},
		{"esc before a dos key keeps the pair whole", std::string("\x1b\0\x48\x1b\0\x03", 6),
		 key(KBD_ESC) + key(KBD_UP) + key(KBD_ESC), 0, "="},
		{"x10 press and release", "\x1b[M!!!\x1b[M#%&",
		 mouse(0, 0, 1) + mouse(4, 5, 0x11), 0, "="},
		{"x10 drag", "\x1b[M@##", mouse(2, 2, 0x20), 0, "="},
		{"sgr press", "\x1b[<0;11;6M", mouse(10, 5, 0), 0, "="},
		{"sgr release: the remembered button", "\x1b[<2;11;6m", mouse(10, 5, 0x10), 0, "="},
		{"sgr wheel names no button", "\x1b[<64;3;4M", mouse(2, 3, -1), 0, "="},
		{"sgr broken", "\x1b[<0;1x", "", 0, "="},
		{"sgr empty number is 0", "\x1b[<;3;4M", mouse(2, 3, 0), 0, "="},
		{"sgr empty column is off the screen", "\x1b[<0;;4M", "", 0, "="},
		{"dec locator press", "\x1b[5M!\"!!!", mouse(1, 0, 0), 0, "="},
		{"lone esc waits", "\x1b", "", 1, "="},
		{"unfinished waits", "\x1b[12", "", 4, "="},
		{"plain", "ab", key('a') + key('b'), 0, "="},
	};
	for (const decode_case &c : cases) {
		{
			reset_relay_for_tests();
			decoding_relay r;
			r.add(c.bytes);
			EXPECT_EQ(describe(sent), c.whole) << c.name;
			EXPECT_EQ(r.relay.key_count, c.left) << c.name;
			EXPECT_EQ(r.relay.escape_timer != nullptr, c.left > 0) << c.name;
		}
		reset_relay_for_tests();
		decoding_relay r;
		for (char b : c.bytes)
			r.add(std::string(1, b));
		EXPECT_EQ(describe(sent), c.split == "=" ? c.whole : c.split) << c.name << " split";
	}
}

TEST(RelayDecoder, TerminalNamesChangeSomeKeys)
{
	struct {
		const char *term;
		std::string bytes, events;
	} cases[] = {
		{"ibm3151", "\x1bOP", key(KBD_DEL)},
		{"interix", "\x7f", key(KBD_DEL)},
		{"interix", "\x1b[S", key(KBD_PAGE_UP)},
		{"interix", "\x1b" "F2", key(KBD_F2)},
		{"interix", "\x1b" "Fo", key(KBD_F1, KBD_SHIFT | KBD_CTRL)},
		{"interix", "\x1b" "Fl", key('F', KBD_ALT) + key('l')},
		{"xterm", "\x1b[S", key(KBD_F4)},
	};
	for (const auto &c : cases) {
		environment_scope term("TERM", c.term);
		decoding_relay r;
		r.add(c.bytes);
		EXPECT_EQ(describe(sent), c.events) << c.term << " " << c.bytes.substr(1);
	}
}

TEST(RelayDecoder, LoneEscAfterTheTimerAndAnUnfinishedSequenceBecomesKeys)
{
	environment_scope term("TERM", "xterm");
	{
		decoding_relay r;
		r.add("\x1b");
		ASSERT_NE(r.relay.escape_timer, nullptr);
		r.relay.escape_timer = nullptr; // the timer fires (its entry is gone)
		escape_timeout(&r.relay);
		EXPECT_EQ(describe(sent), key(KBD_ESC));
		EXPECT_EQ(r.relay.key_count, 0);
	}
	{
		decoding_relay r;
		r.add("\x1b[12");
		timer_entry *t = r.relay.escape_timer;
		ASSERT_NE(t, nullptr);
		remove_timer(t);
		r.relay.escape_timer = nullptr;
		escape_timeout(&r.relay);
		EXPECT_EQ(describe(sent), key(KBD_ESC) + key('[') + key('1') + key('2'));
	}
	{
		// The waiting bytes of a complete unknown scan are dropped with it.
		decoding_relay r;
		r.add(std::string("\0", 1));
		remove_timer(r.relay.escape_timer);
		r.relay.escape_timer = nullptr;
		escape_timeout(&r.relay);
		EXPECT_EQ(describe(sent), key(KBD_ESC));
	}
}

// A full buffer that waits for the rest of a sequence cannot take the bytes that keep the console
// readable: the timer gives the sequence up all the same, or the keyboard would stall for good.
TEST(RelayDecoder, TheTimerGivesUpAFullWaitingBufferWhileMoreInputWaits)
{
	environment_scope term("TERM", "xterm");
	decoding_relay r;
	r.add("\x1b[[x" + std::string(12, 'a'));
	ASSERT_EQ(r.relay.key_count, RELAY_KEY_BYTES);
	ASSERT_NE(r.relay.escape_timer, nullptr);
	ASSERT_EQ(vpipe_write(r.pipe[1], "z", 1), 1);
	remove_timer(r.relay.escape_timer);
	r.relay.escape_timer = nullptr;
	escape_timeout(&r.relay);
	std::string keys = key(KBD_ESC) + key('x');
	for (int i = 0; i < 12; i++)
		keys += key('a');
	EXPECT_EQ(describe(sent), keys);
	EXPECT_EQ(r.relay.key_count, 0);
	EXPECT_EQ(r.relay.escape_timer, nullptr);
}

TEST(RelayDecoder, TheScanTableHas139Keys)
{
	environment_scope term("TERM", "xterm");
	int keys = 0;
	for (int code = 0; code < 256; code++) {
		decoding_relay r;
		r.add(std::string(1, '\0') + std::string(1, (char)code));
		keys += (int)sent.size();
	}
	EXPECT_EQ(keys, 139);
}

// The whole relay on the fake platform: created over a memory file as console output and a
// virtual pipe as the event output.
TEST(Relay, CreateSendsTheInitBlockAndHandsTheConsoleOver)
{
	fake_platform_scope platform(100, 40);
	prepare_event_loop();
	environment_scope term("TERM", "a-terminal-name-of-exactly-32-ch");
	int keys[2], events[2];
	ASSERT_EQ(c_pipe(keys), 0);
	ASSERT_EQ(c_pipe(events), 0);
	int output = memfd_create("console", 0);
	std::string data(300, 's');
	console_relay *relay = console_relay_create(keys[0], output, output, events[1], 0,
						    reinterpret_cast<const unsigned char *>(data.data()),
						    (int)data.size());
	ASSERT_NE(relay, nullptr);
	EXPECT_EQ(current_relay, relay);
	EXPECT_EQ(pc_fake_console_mode(), 1);
	// The first 512 bytes are in the pipe, the rest waits in the relay's queue.
	std::string got;
	unsigned char buffer[512];
	for (int rounds = 0; rounds < 200; rounds++) {
		ssize_t n = vpipe_read(events[0], buffer, sizeof buffer);
		if (n > 0)
			got.append(reinterpret_cast<char *>(buffer), (size_t)n);
		if (relay->queue_length)
			relay_flush_events(relay);
	}
	ASSERT_EQ(got.size(), (size_t)INIT_BLOCK_HEAD + 300);
	terminal_event ev;
	terminal_event_from_bytes(reinterpret_cast<const unsigned char *>(got.data()), &ev);
	EXPECT_EQ(ev.kind, EV_INIT);
	EXPECT_EQ(ev.x, 100);
	EXPECT_EQ(ev.y, 40);
	// A name of 32 bytes fills its field with no NUL.
	EXPECT_EQ(got.substr(INIT_BLOCK_NAME, 32), "a-terminal-name-of-exactly-32-ch");
	EXPECT_EQ(got[INIT_BLOCK_DIRECTORY], '/');
	EXPECT_EQ(got.substr(INIT_BLOCK_HEAD), data);

	// The init string went to the console; a foreground program takes the console away.
	console_relay_block(keys[0]);
	EXPECT_EQ(console_relay_is_blocked(), 1);
	EXPECT_EQ(pc_fake_console_mode(), 0);
	EXPECT_EQ(console_relay_unblock(keys[0] + 1), -2);
	EXPECT_EQ(console_relay_unblock(keys[0]), 0);
	EXPECT_EQ(console_relay_is_blocked(), 0);
	EXPECT_EQ(pc_fake_console_mode(), 1);
	char console[200] = {0};
	ssize_t n = pread(output, console, sizeof console - 1, 0);
	EXPECT_EQ(std::string(console, (size_t)n),
		  std::string(console_init_string) + relay_exit_string + console_init_string);
	// The unblock asked for a redraw with the size.
	while (vpipe_read(events[0], buffer, 16) == 16) {
		terminal_event_from_bytes(buffer, &ev);
	}
	EXPECT_EQ(ev.kind, EV_RESIZE);

	// End of the console input: one abort event, and no more reading.
	vpipe_close(keys[1]);
	relay_read_keyboard(relay);
	ASSERT_EQ(vpipe_read(events[0], buffer, 16), 16);
	terminal_event_from_bytes(buffer, &ev);
	EXPECT_EQ(ev.kind, EV_ABORT);
	EXPECT_EQ(get_read_handler(keys[0]), nullptr);

	console_relay_free();
	EXPECT_EQ(current_relay, nullptr);
	EXPECT_EQ(pc_fake_console_mode(), 0);
	vpipe_close(keys[0]);
	vpipe_close(events[0]);
	vpipe_close(events[1]);
	close(output);
}

// A stream that is only copied to the console never runs a program or deletes a file.
TEST(Relay, CopiedTerminalOutputRunsNoPrograms)
{
	fake_platform_scope platform;
	prepare_event_loop();
	temp_dir dir;
	int keys[2], events[2], copied[2];
	ASSERT_EQ(c_pipe(keys), 0);
	ASSERT_EQ(c_pipe(events), 0);
	ASSERT_EQ(c_pipe(copied), 0);
	int output = memfd_create("console", 0);
	console_relay *relay = console_relay_create(keys[0], output, copied[0], events[1], 0,
						    nullptr, 0);
	ASSERT_NE(relay, nullptr);
	EXPECT_EQ(get_read_handler(copied[0]), relay_read_terminal_output);
	ftruncate(output, 0);
	lseek(output, 0, SEEK_SET);
	std::string victim = dir.file("victim"), made = dir.file("made");
	write_file(victim, "keep");
	std::string stream = "before";
	stream += std::string(1, '\0') + '\0' + "touch " + made + '\0' + victim + '\0';
	stream += "after";
	ASSERT_EQ(vpipe_write(copied[1], stream.data(), stream.size()), (ssize_t)stream.size());
	relay_read_terminal_output(relay);
	EXPECT_EQ(access(made.c_str(), F_OK), -1);
	EXPECT_EQ(read_file(victim), "keep");
	char console[64] = {0};
	ssize_t n = pread(output, console, sizeof console - 1, 0);
	EXPECT_EQ(std::string(console, n > 0 ? (size_t)n : 0), "beforeafter");
	console_relay_free();
	for (int h : {keys[0], keys[1], events[0], events[1], copied[0], copied[1]})
		vpipe_close(h);
	close(output);
}

} // namespace
