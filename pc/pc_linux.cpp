// The PC platform on Linux: the console's bytes as keys, no mouse, the text screen in memory, the
// DOS locale from the environment, conventional memory of random bytes, a yield that sleeps in
// poll() and the monotonic clock.
#include "pc/pc.h"
#include "pc/pc_tty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

// Longest wait of one yield; on the terminal, which wakes the wait with every key, mouse report
// and size change, the time left of the select, up to a second.
constexpr int YIELD_MS = 5;
constexpr int TERMINAL_YIELD_MS = 1000;
constexpr size_t CONVENTIONAL_MEMORY = 655360;


static unsigned char conventional[CONVENTIONAL_MEMORY];
static bool conventional_ready;

// Waits for one byte of handle 0 (or, on the terminal, one decoded key); 0 at its end or on an
// error.
static int linux_getxkey()
{
	if (tty_console_active())
		return tty_getxkey();
	for (;;) {
		unsigned char byte;
		ssize_t r = read(0, &byte, 1);
		if (r == 1)
			return byte;
		if (r == 0)
			return 0;
		if (errno == EINTR)
			continue;
		if (errno == EAGAIN || errno == EWOULDBLOCK) {
			struct pollfd p = {0, POLLIN, 0};
			if (poll(&p, 1, -1) >= 0 || errno == EINTR)
				continue;
		}
		return 0;
	}
}

// The key-waiting query answers none until the console is read as a terminal.
static int linux_bioskey(int command)
{
	switch (command) {
	case 0x00:
	case 0x10:
		return linux_getxkey();
	case 0x01:
	case 0x11:
		return tty_console_active() ? tty_key_waiting() : 0;
	default:
		return 0;
	}
}

// The mouse of the terminal; none while the console is not taken.
static void linux_mouse_call(mouse_registers *registers)
{
	tty_mouse_call(registers);
}

static pc_cell_screen *linux_screen()
{
	return tty_screen();
}

static int linux_screen_rows()
{
	return linux_screen()->rows;
}

static int linux_screen_cols()
{
	return linux_screen()->columns;
}

static void linux_screen_clear()
{
	pc_cells_clear(linux_screen());
}

static void linux_screen_get_cursor(int *row, int *column)
{
	*row = linux_screen()->cursor_row;
	*column = linux_screen()->cursor_column;
}

static void linux_screen_set_cursor(int row, int column)
{
	pc_cells_set_cursor(linux_screen(), row, column);
	tty_draw();
}

static void linux_screen_put_string(const char *text, int attribute, int column, int row)
{
	pc_cells_put_string(linux_screen(), text, attribute, column, row);
}

static void linux_screen_retrieve(void *cells)
{
	pc_cells_retrieve(linux_screen(), cells);
}

static void linux_screen_update(const void *cells)
{
	pc_cells_update(linux_screen(), cells);
}

static int linux_screen_attrib()
{
	return linux_screen()->attribute;
}

// A positive decimal number from the environment: 0 and the number, or -1.
static int number_from_environment(const char *name, int *value)
{
	const char *text = getenv(name);
	if (!text || !*text)
		return -1;
	long n = 0;
	for (const char *p = text; *p; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		n = n * 10 + (*p - '0');
		if (n > 65535)
			return -1;
	}
	if (!n)
		return -1;
	*value = (int)n;
	return 0;
}

static int linux_get_country(int *country_code)
{
	return number_from_environment("ORVIK_DOS_COUNTRY", country_code);
}

static int linux_get_codepage(int *codepage)
{
	if (!getenv("ORVIK_DOS_CODEPAGE")) {
		*codepage = 437;
		return 0;
	}
	return number_from_environment("ORVIK_DOS_CODEPAGE", codepage);
}

static void fill_conventional_memory()
{
	size_t filled = 0;
	while (filled < CONVENTIONAL_MEMORY) {
		ssize_t r = getrandom(conventional + filled, CONVENTIONAL_MEMORY - filled, 0);
		if (r > 0)
			filled += (size_t)r;
		else if (r < 0 && errno != EINTR)
			break;
	}
	conventional_ready = true;
}

// Bytes beyond conventional memory read as 0.
static void linux_memget(unsigned long address, size_t length, void *buffer)
{
	if (!conventional_ready)
		fill_conventional_memory();
	unsigned char *out = static_cast<unsigned char *>(buffer);
	for (size_t i = 0; i < length; i++) {
		unsigned long a = address + i;
		out[i] = a < CONVENTIONAL_MEMORY ? conventional[a] : 0;
	}
}

static void linux_yield(const unsigned char *read_set, const unsigned char *write_set, int count)
{
	struct pollfd fds[257];
	int n = 0;
	bool terminal = tty_console_active();
	if (isatty(0) && !terminal)
		fds[n++] = {0, POLLIN, 0};
	for (int h = 1; h < count && h < 256; h++) {
		short events = 0;
		if (read_set && read_set[h >> 3] & (1 << (h & 7)))
			events |= POLLIN;
		if (write_set && write_set[h >> 3] & (1 << (h & 7)))
			events |= POLLOUT;
		if (events)
			fds[n++] = {h, events, 0};
	}
	// An interrupted wait simply ends the yield.
	if (terminal) {
		int left = pc_watched_time_left();
		tty_wait(fds, n, left < 0 || left > TERMINAL_YIELD_MS ? TERMINAL_YIELD_MS : left);
	} else {
		(void)poll(fds, (nfds_t)n, YIELD_MS);
	}
}

static int64_t linux_clock_ms()
{
	struct timespec t;
	while (clock_gettime(CLOCK_MONOTONIC, &t)) {
		if (errno != EINTR)
			return -1;
	}
	return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

const pc_backend pc_linux_backend = {
	"linux",
	linux_getxkey,
	linux_bioskey,
	linux_mouse_call,
	linux_screen_rows,
	linux_screen_cols,
	linux_screen_clear,
	linux_screen_get_cursor,
	linux_screen_set_cursor,
	linux_screen_put_string,
	linux_screen_retrieve,
	linux_screen_update,
	linux_screen_attrib,
	linux_get_country,
	linux_get_codepage,
	linux_memget,
	linux_yield,
	linux_clock_ms,
	tty_console_mode,
	tty_size_changed,
};
