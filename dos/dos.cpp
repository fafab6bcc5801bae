// The DOS layer: platform start, Ctrl+Break, console modes, the random seed from conventional
// memory, the BIOS keyboard and the mouse poll.
#include "dos/dos.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/error.h"

const char console_init_string[] = "\033)0\0337";
int console_init_string_length;

static volatile sig_atomic_t ctrl_break_pressed;
static unsigned char already_ending;

// The scan code of an extended key that did not fit into the caller's buffer; -1 when none.
static int pending_key_byte = -1;

void platform_init()
{
	console_init_string_length = (int)strlen(console_init_string);
	// Opening a TCP socket starts the TCP/IP kit; a failure only means it starts later.
	int probe = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (probe >= 0) {
		// Not repeated on EINTR: the handle is released even when the close is interrupted.
		close(probe);
	}
	tcp_cbreak(1);
	set_signal_retrying(SIGINT, on_ctrl_break_signal);
	ignore_broken_pipe();
	set_signal_retrying(SIGXFSZ, SIG_IGN);
}

void on_ctrl_break_signal(int)
{
	ctrl_break_pressed = 1;
}

void poll_ctrl_break()
{
	if (ctrl_break_pressed && !already_ending) {
		already_ending = 1;
		report_fatal_error("Exiting on Ctrl+Break");
	}
}

void reset_ctrl_break_for_tests()
{
	ctrl_break_pressed = 0;
	already_ending = 0;
}

int console_raw_mode(int)
{
	pc_set_ctrl_c_signal(0);
	return 0;
}

void console_restore_mode(int)
{
}

void collect_random_seed(unsigned char **block, size_t *length)
{
	constexpr size_t SEGMENT = 65536;
	constexpr size_t WORDS = SEGMENT / 4;
	unsigned char *sum = static_cast<unsigned char *>(checked_calloc(SEGMENT, 0));
	unsigned char *segment = static_cast<unsigned char *>(checked_malloc(SEGMENT, 0));
	for (unsigned long address = 0; address < 10 * SEGMENT; address += SEGMENT) {
		dosmemget(address, SEGMENT, segment);
		for (size_t i = 0; i < WORDS; i++) {
			uint32_t a, b;
			memcpy(&a, sum + 4 * i, 4);
			memcpy(&b, segment + 4 * i, 4);
			a += b;
			memcpy(sum + 4 * i, &a, 4);
		}
	}
	mem_free(segment);
	*block = sum;
	*length = SEGMENT;
}

long dos_keyboard_read(void *buffer, size_t length)
{
	unsigned char *out = static_cast<unsigned char *>(buffer);
	if (!length)
		return 0;
	if (pending_key_byte >= 0) {
		out[0] = (unsigned char)pending_key_byte;
		pending_key_byte = -1;
		return 1;
	}
	int key = getxkey();
	if (!key)
		return 0;
	if (key < 256) {
		out[0] = (unsigned char)key;
		return 1;
	}
	out[0] = 0;
	if (length >= 2) {
		out[1] = (unsigned char)(key & 0xFF);
		return 2;
	}
	pending_key_byte = key & 0xFF;
	return 1;
}

bool dos_key_byte_pending()
{
	return pending_key_byte >= 0;
}

// With no mouse attached only the Ctrl+Break flag is polled.
void poll_mouse()
{
	poll_ctrl_break();
}

int mouse_events_queued()
{
	return 0;
}

int deliver_mouse_events()
{
	return 0;
}

int mouse_attach(int, void (*)(void *, const void *, int), void *)
{
	return 0;
}
void mouse_detach() {}
void discard_mouse_events() {}
void mouse_pointer_off() {}
void mouse_pointer_on() {}
void queue_mouse_event(int, int, int) {}
void save_text_screen() {}
void restore_text_screen() {}
void discard_saved_screen() {}
int query_screen_size(int, int *columns, int *rows)
{
	*columns = ScreenCols();
	*rows = ScreenRows();
	return 0;
}
void watch_screen_resize(int, void (*)()) {}
void unwatch_screen_resize(int) {}
int deliver_screen_resize()
{
	return 0;
}
long dos_screen_write(const void *, size_t length)
{
	return (long)length;
}
