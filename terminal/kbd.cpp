// The console relay (being built: the interface stands, the bodies follow).
#include "terminal/kbd.h"

console_relay *current_relay;
const char relay_init_string[] = "\033)0\0337";
const char relay_exit_string[] = "\033[2J\0338\r \b";

console_relay *console_relay_create(int, int, int, int, int, const unsigned char *, int)
{
	return nullptr;
}
void console_relay_destroy(console_relay *) {}
void console_relay_free() {}
void console_relay_abort(console_relay *) {}
int console_relay_is_blocked()
{
	return current_relay && current_relay->blocked;
}
void console_relay_send_ctrl_c() {}
void console_relay_block(int) {}
int console_relay_unblock(int)
{
	return -1;
}
void foreground_program_done(void *) {}
void restore_console_before_exit() {}
void relay_resize_command(const char *) {}
void relay_send_resize() {}
void send_console_init_string(int) {}
void send_console_exit_string(int) {}
int term_is_interix()
{
	return 0;
}
int decode_key_buffer(console_relay *)
{
	return 0;
}
void relay_read_keyboard(void *) {}
void escape_timeout(void *) {}
void relay_flush_events(void *) {}
void relay_read_terminal_output(void *) {}
void relay_queue_mouse_events(void *, const void *, int) {}
void relay_queue_event(console_relay *, const void *, int) {}
