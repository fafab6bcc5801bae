// The event loop: handle handlers, one-shot timers and deferred calls.
//
// Every pass fires the due timers, lets the terminals redraw, waits in the DOS layer's select for
// the wanted handles (with the first timer's time left as time-out), fires the due timers again
// and calls the read and write handlers of the ready handles in handle order. Deferred calls run
// after every handler and every timer. The loop returns when `end_flag` is set.
#pragma once

#include <cstdint>

#include "runtime/lists.h"

constexpr int MAX_HANDLES = 256;

typedef void (*handle_handler)(void *data);
typedef void (*timer_function)(void *data);
typedef void (*deferred_function)(void *data);

// The loop's record per handle 0 to 255; free when it has neither handler.
struct handle_entry {
	handle_handler read_handler;
	handle_handler write_handler;
	void *data;
};

// A one-shot timer; the list is sorted by time left.
struct timer_entry {
	list_head list;
	int64_t time_left;
	timer_function function;
	void *data;
};

// A queued call, run after the current handler or timer.
struct deferred_call {
	list_head list;
	deferred_function function;
	void *data;
};

extern int end_flag;

void set_handlers_at(int handle, handle_handler read_handler, handle_handler write_handler,
		     void *data, const char *file, int line);
#define set_handlers(h, rd, wr, data) set_handlers_at(h, rd, wr, data, __FILE__, __LINE__)

enum { H_READ = 0, H_WRITE = 1, H_DATA = 2 };
// The read handler, write handler or data of a handle, as a pointer; none above handle_limit.
void *get_handler(int handle, int which);
inline handle_handler get_read_handler(int h)
{
	return reinterpret_cast<handle_handler>(get_handler(h, H_READ));
}
inline handle_handler get_write_handler(int h)
{
	return reinterpret_cast<handle_handler>(get_handler(h, H_WRITE));
}

timer_entry *add_timer(int64_t milliseconds, timer_function function, void *data);
void remove_timer(timer_entry *timer);

void defer_call(deferred_function function, void *data);
void cancel_deferred_call(deferred_function function, void *data);
void run_deferred_calls();
bool deferred_calls_pending();

// 1 when the handle became ready within the time-out (seconds; negative waits without limit).
int can_do_io(int handle, int for_writing, int timeout_seconds);
int handle_writable(int handle);
int handle_readable(int handle);

// 2: handles with a handler; 5: timers.
enum { SI_HANDLES = 2, SI_TIMERS = 5 };
long select_info_info(int kind);
struct text_terminal;
// Appends the name of the event mechanism ("Select syscall") in the terminal's language.
void add_event_mechanism_name(char **text, int *length, text_terminal *term);

// Runs the loop with first_action as its first action, until end_flag is set.
void run_event_loop(void (*first_action)());
void free_handle_table();

// Signal hooks of the platform. Unlike DOS, this platform can be told to end: a hang-up (the
// terminal went away) and a termination request are caught, noted and handed to their callback
// from the loop (through a pipe that wakes the select), so that the program ends in order. The
// interrupt signal stays the DOS layer's Ctrl+Break, and other signals get no hook. The handler,
// once in place, stays until end_signal_hooks: after its hook was removed a signal ends the loop
// (a second one while the program shuts down only waits for the end).
void set_signal_callback(int signal, void (*function)(void *), void *data, int flag);
void init_signal_handling();
// After shutdown: gives the hooked signals their dispositions from before and, when one was
// caught, ends the program by that signal.
void end_signal_hooks();

// Test seams: resets the loop's state (handles, timers, deferred calls, end_flag), and makes the
// loop's bookkeeping ready without running it.
void reset_event_loop_for_tests();
void prepare_event_loop();
// One pass of the loop (what run_event_loop repeats); answers 0 when end_flag stopped it.
int run_event_loop_pass();
