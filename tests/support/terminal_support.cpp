/*
 * Runs a real terminal without a console: events enter as bytes through a virtual pipe, and the
 * output collects in a memory file. send_event and send_init encode their block and hand it to
 * send_bytes, which writes it and lets pump call the terminal's read handler in place of the event
 * loop. The root window handler finds its record through the table by_serial. Dispatching can
 * destroy the terminal, so alive() is asked again before term is used after it.
 */
#include "tests/support/terminal_support.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "dos/vpipe.h"
#include "runtime/select.h"
#include "terminal/kbd.h"
#include "terminal/screen.h"

// The test terminals by the serial of their terminal (the root window has no data).
static std::vector<std::pair<uint64_t, test_terminal *>> by_serial;

static test_terminal *owner_of(text_terminal *term)
{
	for (auto &p : by_serial)
		if (p.first == term->serial)
			return p.second;
	return nullptr;
}

void test_root_window_handler(term_window *window, terminal_event *event, int)
{
	test_terminal *t = owner_of(window->terminal);
	if (t)
		t->root_events.push_back(*event);
}

test_terminal::test_terminal(int columns, int rows, const char *name, int default_charset)
	: platform(columns > 0 ? columns : 80, rows > 0 ? rows : 25)
{
	prepare_event_loop();
	int p[2];
	if (c_pipe(p))
		return;
	event_write = p[1];
	output = memfd_create("orvik-terminal-output", 0);
	term = create_terminal(p[0], output, test_root_window_handler);
	serial = term->serial;
	// The entry must exist before the init block is dispatched, or events for the root window
	// would find no owner and go unrecorded.
	by_serial.push_back({serial, this});
	if (columns > 0 && rows > 0)
		send_init(columns, rows, name, default_charset);
}

test_terminal::~test_terminal()
{
	// The terminal goes before its table entry, so the abort of the closing root window is still
	// recorded.
	if (alive())
		free_terminal(term);
	for (size_t i = 0; i < by_serial.size(); i++)
		if (by_serial[i].second == this) {
			by_serial.erase(by_serial.begin() + (long)i);
			break;
		}
	if (event_write >= 0)
		vpipe_close(event_write);
	if (output >= 0)
		close(output);
	release_terminal_specs();
}

bool test_terminal::alive() const
{
	// The saved serial is looked up and the pointer merely compared, so a destroyed terminal is
	// not dereferenced.
	return term && find_terminal(serial) == term;
}

void test_terminal::pump()
{
	// Both conditions are tested anew each round because the handler may destroy the terminal or
	// stop reading.
	while (alive() && handle_readable(term->input_handle)) {
		handle_handler h = get_read_handler(term->input_handle);
		if (!h)
			break;
		h(term);
	}
}

void test_terminal::send_bytes(const void *bytes, size_t length)
{
	const unsigned char *b = static_cast<const unsigned char *>(bytes);
	while (length) {
		ssize_t r = vpipe_write(event_write, b, length);
		if (r < 0) {
			if (errno != EWOULDBLOCK && errno != EAGAIN)
				return;
			// The pipe is full. With no reader left to drain it, retrying would loop forever, so
			// the remaining bytes are dropped.
			if (!alive() || !get_read_handler(term->input_handle))
				return;
			pump();
			continue;
		}
		b += r;
		length -= (size_t)r;
	}
	pump();
}

void test_terminal::send_event(int kind, int x, int y, int b)
{
	terminal_event ev = {kind, x, y, b};
	unsigned char bytes[TERMINAL_EVENT_BYTES];
	terminal_event_to_bytes(&ev, bytes);
	send_bytes(bytes, sizeof bytes);
}

static void put32(std::string &s, size_t at, int32_t v)
{
	// Lowest byte first: 80 becomes 50 00 00 00 in hexadecimal.
	for (int i = 0; i < 4; i++)
		s[at + (size_t)i] = (char)((uint32_t)v >> (8 * i));
}

void test_terminal::send_init(int columns, int rows, const char *name, int default_charset,
			      const std::string &start_data)
{
	std::string block((size_t)INIT_BLOCK_HEAD, '\0');
	put32(block, 0, EV_INIT);
	put32(block, 4, columns);
	put32(block, 8, rows);
	memcpy(&block[INIT_BLOCK_NAME], name, strnlen(name, TERM_NAME_SIZE));
	put32(block, INIT_BLOCK_CHARSET, default_charset);
	put32(block, INIT_BLOCK_DATA_LENGTH, (int32_t)start_data.size());
	block += start_data;
	send_bytes(block.data(), block.size());
}

void test_terminal::flush()
{
	if (alive())
		flush_screen(term);
}

std::string test_terminal::output_bytes() const
{
	std::string s;
	off_t end = lseek(output, 0, SEEK_END);
	s.resize((size_t)end);
	// pread leaves the offset at the end, where the terminal's next write continues.
	if (end > 0 && pread(output, &s[0], (size_t)end, 0) != end)
		s.clear();
	return s;
}

std::string test_terminal::take_output()
{
	std::string s = output_bytes();
	if (ftruncate(output, 0)) {
	}
	// Without this the next write would land at the old offset, behind a gap of zero bytes.
	lseek(output, 0, SEEK_SET);
	return s;
}

std::string test_terminal::row_text(int y) const
{
	std::string s;
	if (!alive() || y < 0 || y >= term->height)
		return s;
	// Cells lie row by row: on 80 columns, column 3 of row 2 is cell 163. The cast keeps one byte
	// per character.
	for (int x = 0; x < term->width; x++)
		s += (char)term->screen[(size_t)y * (size_t)term->width + (size_t)x].character;
	return s;
}
