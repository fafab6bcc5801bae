// The event loop: handle handlers, one-shot timers and deferred calls.
#include "runtime/select.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dos/vpipe.h"
#include "intl/language.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/screen.h"

// Drives the program by waiting for ready handles and due timers and calling the functions
// registered for them. Registrations live in a table indexed by handle with matching wanted and
// ready sets, a list of timers sorted by time left, and a list of deferred calls. A caught signal
// takes the same road: the signal handler only notes it and writes to a pipe, whose read handler
// runs the callback from the loop. prepare_event_loop clears the wanted sets, so handlers have to
// be registered after it. end_signal_hooks belongs last, because it may end the process.
int end_flag;

static handle_entry *handles = static_cast<handle_entry *>(EMPTY_BLOCK);
static int handles_allocated;
// One above the highest handle that has a handler, 0 when none has. It bounds the scans and is the
// handle count passed to the select.
static int handle_limit;
// The wanted sets follow the registered handlers; the ready sets start each pass as copies of
// them.
static handle_set wanted_read, wanted_write, ready_read, ready_write;

static list_head timers = {&timers, &timers};
static list_head deferred = {&deferred, &deferred};
static int64_t last_timer_update;

void set_handlers_at(int handle, handle_handler read_handler, handle_handler write_handler,
		     void *data, const char *file, int line)
{
	if (handle < 0)
		internal_error("invalid set_handlers call at %s:%d: %d, %p, %p, %p",
			       source_base_name(file), line, handle,
			       reinterpret_cast<void *>(read_handler),
			       reinterpret_cast<void *>(write_handler), data);
	if (handle >= MAX_HANDLES)
		report_fatal_error("too big handle %d at %s:%d", handle, source_base_name(file), line);
	if (handle >= handles_allocated) {
		handles = mem_realloc_array(handles, (size_t)handle + 1);
		memset(handles + handles_allocated, 0,
		       (size_t)(handle + 1 - handles_allocated) * sizeof(handle_entry));
		handles_allocated = handle + 1;
	}
	handles[handle].read_handler = read_handler;
	handles[handle].write_handler = write_handler;
	handles[handle].data = data;
	if (read_handler || write_handler) {
		if (handle >= handle_limit)
			handle_limit = handle + 1;
	} else if (handle == handle_limit - 1) {
		// Removing the top handle also skips the free entries below it: with handlers on 3 and 7
		// only, removing 7 takes the limit from 8 to 4.
		while (handle_limit > 0 && !handles[handle_limit - 1].read_handler &&
		       !handles[handle_limit - 1].write_handler)
			handle_limit--;
	}
	if (read_handler) {
		hs_set(&wanted_read, handle);
	} else {
		hs_clear(&wanted_read, handle);
		// The ready bit goes too: if the same handle number is registered again within this pass,
		// the old readiness must not trigger the new handler.
		hs_clear(&ready_read, handle);
	}
	if (write_handler) {
		hs_set(&wanted_write, handle);
	} else {
		hs_clear(&wanted_write, handle);
		hs_clear(&ready_write, handle);
	}
}

void *get_handler(int handle, int which)
{
	if (handle < 0)
		internal_error("get_handler: handle %d", handle);
	if (which < H_READ || which > H_DATA)
		internal_error("get_handler: bad type %d", which);
	if (handle >= handle_limit)
		return nullptr;
	switch (which) {
	case H_READ:
		return reinterpret_cast<void *>(handles[handle].read_handler);
	case H_WRITE:
		return reinterpret_cast<void *>(handles[handle].write_handler);
	default:
		return handles[handle].data;
	}
}

// The time left counts from last_timer_update. Keeping the list sorted lets a pass look at the
// first entry only. The returned entry may be given to remove_timer until the timer has fired.
timer_entry *add_timer(int64_t milliseconds, timer_function function, void *data)
{
	timer_entry *t = mem_alloc<timer_entry>();
	t->time_left = milliseconds < 0 ? 0 : milliseconds;
	t->function = function;
	t->data = data;
	// In front of the first timer whose time left is equal or greater: the newest of equal
	// timers fires first.
	list_head *position = &timers;
	foreach_record(timer_entry, other, timers) {
		if (other->time_left >= t->time_left) {
			position = list_links(other);
			break;
		}
	}
	list_insert_after(position->prev, list_links(t));
	return t;
}

void remove_timer(timer_entry *timer)
{
	del_from_list(list_links(timer));
	mem_free(timer);
}

static bool deferred_queued(deferred_function function, void *data)
{
	foreach_record(deferred_call, d, deferred)
		if (d->function == function && d->data == data)
			return true;
	return false;
}

void defer_call(deferred_function function, void *data)
{
	// A function already queued with the same data is not queued twice, so repeated requests
	// before the next run cost one call.
	if (deferred_queued(function, data))
		return;
	deferred_call *d = mem_alloc<deferred_call>();
	d->function = function;
	d->data = data;
	add_to_list(deferred, list_links(d));
}

void cancel_deferred_call(deferred_function function, void *data)
{
	foreach_record_safe(deferred_call, d, next, deferred) {
		if (d->function == function && d->data == data) {
			del_from_list(list_links(d));
			mem_free(d);
		}
	}
}

bool deferred_calls_pending()
{
	return !list_empty(deferred);
}

void run_deferred_calls()
{
	while (!list_empty(deferred)) {
		deferred_call *d = list_record<deferred_call>(deferred.prev);
		// Copied and freed before the call, so that the function may queue itself again: the
		// duplicate test of defer_call would otherwise still find this entry and drop the request.
		deferred_function function = d->function;
		void *data = d->data;
		del_from_list(list_links(d));
		mem_free(d);
		function(data);
	}
}

// Charges the time since the last update to the timers and fires those that reach 0. With 40 ms
// elapsed, a timer of 30 ms becomes 0 and fires, and one of 100 ms is left with 60.
static void check_timers()
{
	int64_t now = now_ms();
	int64_t elapsed = now - last_timer_update;
	foreach_record(timer_entry, t, timers) {
		if ((uint64_t)elapsed > (uint64_t)t->time_left)
			t->time_left = 0;
		else
			t->time_left -= elapsed;
	}
	// The head is fetched anew each round, because a timer function or deferred call may add or
	// remove timers. One added with 0 ms goes to the front and fires in this same loop.
	while (!list_empty(timers)) {
		timer_entry *t = list_record<timer_entry>(timers.next);
		if (t->time_left)
			break;
		t->function(t->data);
		del_from_list(list_links(t));
		mem_free(t);
		if (deferred_calls_pending())
			run_deferred_calls();
	}
	last_timer_update += elapsed;
}

int can_do_io(int handle, int for_writing, int timeout_seconds)
{
	if (handle < 0)
		internal_error("can_do_io: handle %d", handle);
	if (handle >= MAX_HANDLES)
		report_fatal_error("too big handle %d", handle);
	for (;;) {
		handle_set set;
		hs_zero(&set);
		hs_set(&set, handle);
		select_timeout tv = {timeout_seconds, 0};
		int r = emulated_select(handle + 1, for_writing ? nullptr : &set,
					for_writing ? &set : nullptr, nullptr,
					timeout_seconds < 0 ? nullptr : &tv, 0);
		if (r > 0)
			return 1;
		if (!r)
			return 0;
		// An interrupted wait starts over with the full time-out, so it can last longer than
		// timeout_seconds.
		if (errno == EINTR)
			continue;
		report_fatal_error("ERROR: select for %s (%d) failed: %s",
				   for_writing ? "write" : "read", handle, strerror(errno));
	}
}

int handle_writable(int handle)
{
	return can_do_io(handle, 1, 0);
}

int handle_readable(int handle)
{
	return can_do_io(handle, 0, 0);
}

long select_info_info(int kind)
{
	long n = 0;
	switch (kind) {
	case SI_HANDLES:
		for (int i = 0; i < handle_limit; i++)
			if (handles[i].read_handler || handles[i].write_handler)
				n++;
		return n;
	case SI_TIMERS:
		return (long)list_size(timers);
	default:
		internal_error("select_info_info: bad request");
	}
}

void add_event_mechanism_name(char **text, int *length, text_terminal *term)
{
	str_add(text, length, translate_text(TEXT_(T_SELECT_SYSCALL), term));
}

void prepare_event_loop()
{
	struct rlimit limit;
	int r;
	while ((r = getrlimit(RLIMIT_NOFILE, &limit)) == -1 && errno == EINTR) {
	}
	// Caps the soft limit so that the system hands out no new descriptor that the table could not
	// hold: 1024 becomes 256, while 200 is kept. A failure is ignored here; set_handlers_at and
	// can_do_io still check the range.
	if (!r && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > MAX_HANDLES)) {
		limit.rlim_cur = MAX_HANDLES;
		while (setrlimit(RLIMIT_NOFILE, &limit) == -1 && errno == EINTR) {
		}
	}
	hs_zero(&wanted_read);
	hs_zero(&wanted_write);
	handle_limit = 0;
	last_timer_update = now_ms();
	ignore_broken_pipe();
}

int run_event_loop_pass()
{
	check_timers();
	flush_all_terminals();
	select_timeout tv, *timeout = nullptr;
	if (!list_empty(timers)) {
		// One millisecond more than the first timer's time left, so that the select does
		// not end just before the timer is due (the largest time left stays as it is).
		int64_t left = list_record<timer_entry>(timers.next)->time_left;
		// For 1500 ms left, t is 1501: 1 second and 501000 microseconds.
		int64_t t = left < INT64_MAX ? left + 1 : left;
		int64_t seconds = t / 1000;
		tv.seconds = seconds > INT_MAX ? INT_MAX : (long)seconds;
		tv.microseconds = (long)(t % 1000) * 1000;
		timeout = &tv;
	}
	ready_read = wanted_read;
	ready_write = wanted_write;
	// Tested just before the wait: otherwise a timer function that set end_flag would leave the
	// loop waiting, without limit if no timer is left.
	if (end_flag)
		return 0;
	int n = emulated_select(handle_limit, &ready_read, &ready_write, nullptr, timeout, 1);
	if (n < 0) {
		if (errno == EINTR)
			return 1;
		report_fatal_error("ERROR: select failed: %s", strerror(errno));
	}
	check_timers();
	// n goes down by one per ready handle, whether it is ready for reading, writing or both, and
	// ends the scan early at 0.
	for (int h = 0; n > 0 && h < handle_limit; h++) {
		bool counted = false;
		if (hs_isset(&ready_read, h)) {
			counted = true;
			if (handles[h].read_handler) {
				handles[h].read_handler(handles[h].data);
				if (deferred_calls_pending())
					run_deferred_calls();
			}
		}
		// The read handler just called may have unregistered the handle or freed the table, so the
		// limit is tested again before the entry is read.
		if (h < handle_limit && hs_isset(&ready_write, h)) {
			counted = true;
			if (handles[h].write_handler) {
				handles[h].write_handler(handles[h].data);
				if (deferred_calls_pending())
					run_deferred_calls();
			}
		}
		if (counted)
			n--;
	}
	return 1;
}

void run_event_loop(void (*first_action)())
{
	prepare_event_loop();
	first_action();
	if (deferred_calls_pending())
		run_deferred_calls();
	while (!end_flag)
		run_event_loop_pass();
}

void free_handle_table()
{
	mem_free(handles);
	handles = static_cast<handle_entry *>(EMPTY_BLOCK);
	handles_allocated = 0;
	handle_limit = 0;
}

/* --- signal hooks --- */

// A signal delivered to a hook: its callback, and the disposition found when the catching
// handler was put in place.
struct signal_hook {
	int signal;
	void (*function)(void *);
	void *data;
	bool caught_here; // our handler is in place
	struct sigaction before;
};
static signal_hook signal_hooks[] = {
	{SIGHUP, nullptr, nullptr, false, {}},
	{SIGTERM, nullptr, nullptr, false, {}},
};
constexpr int SIGNAL_HOOKS = (int)(sizeof signal_hooks / sizeof signal_hooks[0]);
// Set by the handler: per hook, a signal waits for its callback; and the first signal caught,
// which ends the program once it has shut down.
static volatile sig_atomic_t signal_waiting[SIGNAL_HOOKS];
static volatile sig_atomic_t ending_signal;
// The handler writes a byte here so that a waiting select wakes and the loop runs the hooks.
static int signal_pipe[2] = {-1, -1};

static signal_hook *hook_of(int signal)
{
	for (signal_hook &h : signal_hooks)
		if (h.signal == signal)
			return &h;
	return nullptr;
}

// Only notes the signal; the hook runs from the loop.
static void on_hooked_signal(int signal)
{
	// The interrupted code may be about to read errno, which the write below can change.
	int saved_errno = errno;
	for (int i = 0; i < SIGNAL_HOOKS; i++)
		if (signal_hooks[i].signal == signal)
			signal_waiting[i] = 1;
	if (!ending_signal)
		ending_signal = signal;
	if (signal_pipe[1] >= 0) {
		unsigned char byte = (unsigned char)signal;
		ssize_t r = write(signal_pipe[1], &byte, 1);
		(void)r; // a full pipe already wakes the loop
	}
	errno = saved_errno;
}

// The read handler of the signal pipe: empties it and runs the callbacks of the signals noted; a
// signal whose hook was removed ends the loop.
static void run_signal_hooks(void *)
{
	unsigned char bytes[64];
	// Emptied before the flags are read: a signal arriving after this leaves a fresh byte, and the
	// loop comes back for it. The other order could lose the wake-up.
	while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
	}
	for (int i = 0; i < SIGNAL_HOOKS; i++) {
		if (!signal_waiting[i])
			continue;
		signal_waiting[i] = 0;
		if (signal_hooks[i].function)
			signal_hooks[i].function(signal_hooks[i].data);
		else
			end_flag = 1;
	}
}

// Opens the pipe once and registers its read end. Both ends are non-blocking: the signal handler
// must not hang on a full pipe, and the emptying loop must end when nothing is left.
static bool open_signal_pipe()
{
	if (signal_pipe[0] < 0) {
		int r;
		while ((r = pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK)) == -1 && errno == EINTR) {
		}
		if (r) {
			signal_pipe[0] = signal_pipe[1] = -1;
			return false;
		}
		// A handle beyond the table would make set_handlers_at report a fatal error. Closing the
		// pipe only costs the hook, and the signal keeps its former disposition.
		if (signal_pipe[0] >= MAX_HANDLES || signal_pipe[1] >= MAX_HANDLES) {
			close(signal_pipe[0]);
			close(signal_pipe[1]);
			signal_pipe[0] = signal_pipe[1] = -1;
			return false;
		}
	}
	set_handlers(signal_pipe[0], run_signal_hooks, nullptr, nullptr);
	return true;
}

// Signals without an entry in signal_hooks are ignored. Once the handler is in place, a further
// call only exchanges the callback, which also keeps the saved disposition from being overwritten
// with our own handler.
void set_signal_callback(int signal, void (*function)(void *), void *data, int)
{
	signal_hook *h = hook_of(signal);
	if (!h)
		return;
	h->function = function;
	h->data = data;
	// Once in place the handler stays until end_signal_hooks: a signal that comes after its hook
	// was removed (on the way out) is noted too, and ends the program after its shutdown.
	if (!function || h->caught_here || !open_signal_pipe())
		return;
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = on_hooked_signal;
	sigemptyset(&action.sa_mask);
	// Blocks the hooked signals while the handler runs, so that SIGHUP and SIGTERM cannot
	// interrupt each other between the test and the store of ending_signal.
	for (signal_hook &other : signal_hooks)
		sigaddset(&action.sa_mask, other.signal);
	int r;
	while ((r = sigaction(signal, &action, &h->before)) == -1 && errno == EINTR) {
	}
	h->caught_here = !r;
}

void init_signal_handling()
{
}

void end_signal_hooks()
{
	// The former dispositions come back before the pipe is closed, so that on_hooked_signal cannot
	// write to a closed handle.
	for (signal_hook &h : signal_hooks) {
		h.function = nullptr;
		h.data = nullptr;
		if (h.caught_here)
			while (sigaction(h.signal, &h.before, nullptr) == -1 && errno == EINTR) {
			}
		h.caught_here = false;
	}
	for (int &handle : signal_pipe) {
		if (handle >= 0) {
			// Skipped when the table is already freed and the limit is 0, because set_handlers_at
			// would allocate it again.
			if (handle < handle_limit)
				set_handlers(handle, nullptr, nullptr, nullptr);
			close(handle);
			handle = -1;
		}
	}
	for (volatile sig_atomic_t &waiting : signal_waiting)
		waiting = 0;
	int signal = ending_signal;
	ending_signal = 0;
	if (!signal)
		return;
	// Ended by the signal, as the one who sent it expects.
	struct sigaction plain;
	// The restored disposition may ignore the signal, and the signal may be blocked. Both are
	// undone, so that raise ends the process with this signal as the cause its parent sees.
	memset(&plain, 0, sizeof plain);
	plain.sa_handler = SIG_DFL;
	sigemptyset(&plain.sa_mask);
	sigaction(signal, &plain, nullptr);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, signal);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	raise(signal);
}

void reset_event_loop_for_tests()
{
	foreach_record_safe(timer_entry, t, next, timers) {
		del_from_list(list_links(t));
		mem_free(t);
	}
	foreach_record_safe(deferred_call, d, next, deferred) {
		del_from_list(list_links(d));
		mem_free(d);
	}
	free_handle_table();
	hs_zero(&wanted_read);
	hs_zero(&wanted_write);
	hs_zero(&ready_read);
	hs_zero(&ready_write);
	end_flag = 0;
	last_timer_update = now_ms();
}
