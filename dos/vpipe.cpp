// Virtual pipes and the emulated select.
#include "dos/vpipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dos/dos.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "runtime/select.h"

// Emulates pipes inside one process and a select that also watches keyboard, mouse and screen
// size. c_pipe enters two null-device handles in pipe_table with a shared buffer; read, write and
// close look a handle up there and otherwise pass it on to the keyboard, the screen or the system.
// emulated_select answers ready pipes at once, and otherwise repeats its device tests and an
// instant system select, yielding between passes, until something happens or the time is up.
enum {
	PIPE_WRITE_END = 1,
	PIPE_NONBLOCKING = 2,
};

// The pipe a handle belongs to, and the handle's flags.
struct pipe_slot {
	// Shared by both ends of the pipe; null marks a free slot.
	vpipe_buffer *buffer;
	int flags;
};

constexpr int PIPE_HANDLES = 256;
// Indexed by the handle number itself.
static pipe_slot pipe_table[PIPE_HANDLES];

static pipe_slot *slot_of(int handle)
{
	if (handle < 0 || handle >= PIPE_HANDLES || !pipe_table[handle].buffer)
		return nullptr;
	return &pipe_table[handle];
}

bool vpipe_is_pipe(int handle)
{
	return slot_of(handle) != nullptr;
}

int c_pipe(int handles[2])
{
	// Opening the null device reserves real handle numbers, so the system gives them to nothing
	// else while the pipe lives.
	int r = open_file_handle("/dev/null", O_RDONLY, 0);
	if (r < 0)
		return -1;
	int w = open_file_handle("/dev/null", O_WRONLY, 0);
	if (w < 0) {
		close(r);
		return -1;
	}
	if (r >= PIPE_HANDLES || w >= PIPE_HANDLES) {
		close(r);
		close(w);
		errno = EMFILE;
		return -1;
	}
	vpipe_buffer *buffer = static_cast<vpipe_buffer *>(checked_malloc(sizeof(vpipe_buffer), 1));
	if (!buffer) {
		close(r);
		close(w);
		return -1;
	}
	buffer->length = 0;
	buffer->readers = 1;
	buffer->writers = 1;
	// The system has just handed out these numbers, so an entry still in the table means that a
	// pipe handle was closed without vpipe_close.
	if (pipe_table[r].buffer || pipe_table[w].buffer)
		internal_error("c_pipe: pipe handles %d, %d already used: %p, %d, %p, %d", r, w,
			       static_cast<void *>(pipe_table[r].buffer), pipe_table[r].flags,
			       static_cast<void *>(pipe_table[w].buffer), pipe_table[w].flags);
	pipe_table[r] = {buffer, PIPE_NONBLOCKING};
	pipe_table[w] = {buffer, PIPE_NONBLOCKING | PIPE_WRITE_END};
	handles[0] = r;
	handles[1] = w;
	return 0;
}

void make_handle_nonblocking(int handle)
{
	// Pipe calls never wait, and the flag would only reach the null device behind the handle.
	if (vpipe_is_pipe(handle))
		return;
	int flags;
	while ((flags = fcntl(handle, F_GETFL)) == -1 && errno == EINTR) {
	}
	if (flags == -1)
		return;
	while (fcntl(handle, F_SETFL, flags | O_NONBLOCK) == -1 && errno == EINTR) {
	}
}

ssize_t vpipe_read(int handle, void *buffer, size_t length)
{
	poll_mouse();
	pipe_slot *slot = slot_of(handle);
	if (!slot) {
		if (handle == 0)
			return dos_keyboard_read(buffer, length);
		return read(handle, buffer, length);
	}
	if (slot->flags & PIPE_WRITE_END)
		internal_error("vpipe_read: reading from write pipe descriptor");
	vpipe_buffer *p = slot->buffer;
	// Data comes before the writer test, so what a closed writer left is still read; only then
	// does 0 report the end.
	if (p->length) {
		size_t n = length < (size_t)p->length ? length : (size_t)p->length;
		memcpy(buffer, p->data, n);
		// The rest moves to the front, so data always starts at offset 0: reading 4 of 10 bytes
		// leaves 6 there.
		memmove(p->data, p->data + n, (size_t)p->length - n);
		p->length -= (int)n;
		return (ssize_t)n;
	}
	if (!p->writers)
		return 0;
	errno = EWOULDBLOCK;
	return -1;
}

ssize_t vpipe_write(int handle, const void *bytes, size_t length)
{
	poll_mouse();
	pipe_slot *slot = slot_of(handle);
	if (!slot) {
		// Handle 1 is the screen: its escape interpreter takes what the terminal code
		// writes in full-screen mode; everything else goes out as it is.
		if (handle == 1)
			return dos_screen_write(bytes, length);
		return write(handle, bytes, length);
	}
	if (!(slot->flags & PIPE_WRITE_END))
		internal_error("vpipe_write: writing to read pipe descriptor");
	vpipe_buffer *p = slot->buffer;
	if (!p->readers) {
		errno = EPIPE;
		return -1;
	}
	size_t room = (size_t)(VPIPE_SIZE - p->length);
	if (!room) {
		errno = EWOULDBLOCK;
		return -1;
	}
	// A write may be partial: with 10 bytes of room, 25 bytes store 10 and answer 10, and the
	// caller must send the rest again.
	size_t n = length < room ? length : room;
	memcpy(p->data + p->length, bytes, n);
	p->length += (int)n;
	return (ssize_t)n;
}

int vpipe_close(int handle)
{
	pipe_slot *slot = slot_of(handle);
	if (slot) {
		vpipe_buffer *p = slot->buffer;
		if (slot->flags & PIPE_WRITE_END) {
			if (!p->writers)
				internal_error("vpipe_close: write counter underflow");
			p->writers--;
		} else {
			if (!p->readers)
				internal_error("vpipe_close: read counter underflow");
			p->readers--;
		}
		*slot = {nullptr, 0};
		// The buffer lives until both ends are closed, so a reader can empty it after the writer
		// has gone. The slot is cleared before the handle is released and its number can be
		// reused.
		if (!p->readers && !p->writers)
			mem_free(p);
	}
	// Not repeated on EINTR: the handle is released even when the close is interrupted.
	return close(handle);
}

void fdset_clear_below(handle_set *set, int n)
{
	for (int h = 0; h < n && h < MAX_HANDLES; h++)
		hs_clear(set, h);
}

static void clear_sets(handle_set *r, handle_set *w, handle_set *e)
{
	if (r)
		hs_zero(r);
	if (w)
		hs_zero(w);
	if (e)
		hs_zero(e);
}

// Pipes in the sets: the ready ones, and every pipe handle taken out of the sets the system
// select gets (a pipe's handle is the null device, which always selects ready). The answer is
// the number of ready pipes; with any, the sets hold only them.
static int select_pipes(int n, handle_set *r, handle_set *w, handle_set *e)
{
	handle_set ready_r, ready_w;
	hs_zero(&ready_r);
	hs_zero(&ready_w);
	int ready = 0;
	for (int h = 0; h < n; h++) {
		pipe_slot *slot = slot_of(h);
		if (!slot)
			continue;
		vpipe_buffer *p = slot->buffer;
		if (r && hs_isset(r, h)) {
			if (slot->flags & PIPE_WRITE_END)
				internal_error("vpipe_may_read: selecting write descriptor %d for read", h);
			// Ready means that a read would not answer EWOULDBLOCK: there is data, or the end is
			// to be reported. The write test below likewise counts a pipe without readers, whose
			// write fails with EPIPE.
			if (p->length || !p->writers) {
				hs_set(&ready_r, h);
				ready++;
			}
			hs_clear(r, h);
		}
		if (w && hs_isset(w, h)) {
			if (!(slot->flags & PIPE_WRITE_END))
				internal_error("vpipe_may_write: selecting read descriptor %d for write", h);
			if (p->length < VPIPE_SIZE || !p->readers) {
				hs_set(&ready_w, h);
				ready++;
			}
			hs_clear(w, h);
		}
		if (e)
			hs_clear(e, h);
	}
	if (ready) {
		// Requests for other handles are dropped from this answer; the caller asks for them again
		// in its next select.
		clear_sets(r, w, e);
		if (r)
			*r = ready_r;
		if (w)
			*w = ready_w;
	}
	return ready;
}

static void to_fd_set(const handle_set *s, int n, fd_set *out)
{
	FD_ZERO(out);
	for (int h = 0; h < n; h++)
		if (hs_isset(s, h))
			FD_SET(h, out);
}

static void from_fd_set(const fd_set *in, int n, handle_set *s)
{
	hs_zero(s);
	for (int h = 0; h < n; h++)
		if (FD_ISSET(h, in))
			hs_set(s, h);
}

// The system's select over the sets with a zero time-out; the sets become its answer.
static int system_select_now(int n, handle_set *r, handle_set *w, handle_set *e)
{
	fd_set fr, fw, fe;
	if (r)
		to_fd_set(r, n, &fr);
	if (w)
		to_fd_set(w, n, &fw);
	if (e)
		to_fd_set(e, n, &fe);
	// The system select never waits, because keyboard and mouse are not among its handles; the
	// waiting is done in emulated_select.
	struct timeval zero = {0, 0};
	int result = select(n, r ? &fr : nullptr, w ? &fw : nullptr, e ? &fe : nullptr, &zero);
	// On an error the caller's sets stay as they were.
	if (result < 0)
		return result;
	if (r)
		from_fd_set(&fr, n, r);
	if (w)
		from_fd_set(&fw, n, w);
	if (e)
		from_fd_set(&fe, n, e);
	return result;
}

// After a bad handle spoilt the select: each handle asked about is tried on its own; one whose
// test fails counts as ready where it was asked, so that its handler meets the error.
static int select_one_by_one(int n, handle_set *r, handle_set *w, handle_set *e,
			     const handle_set *saved_r, const handle_set *saved_w,
			     const handle_set *saved_e)
{
	clear_sets(r, w, e);
	int marked = 0;
	// Starts at 1 because handle 0 is the keyboard, which emulated_select tests itself.
	for (int h = 1; h < n; h++) {
		bool in_r = r && hs_isset(saved_r, h), in_w = w && hs_isset(saved_w, h),
		     in_e = e && hs_isset(saved_e, h);
		if (!in_r && !in_w && !in_e)
			continue;
		handle_set one_r, one_w, one_e;
		hs_zero(&one_r);
		hs_zero(&one_w);
		hs_zero(&one_e);
		if (in_r)
			hs_set(&one_r, h);
		if (in_w)
			hs_set(&one_w, h);
		if (in_e)
			hs_set(&one_e, h);
		int result = system_select_now(h + 1, in_r ? &one_r : nullptr, in_w ? &one_w : nullptr,
					       in_e ? &one_e : nullptr);
		bool any = false;
		if (result < 0) {
			if (in_r)
				hs_set(r, h);
			if (in_w)
				hs_set(w, h);
			if (in_e)
				hs_set(e, h);
			any = true;
		} else if (result > 0) {
			if (in_r && hs_isset(&one_r, h)) {
				hs_set(r, h);
				any = true;
			}
			if (in_w && hs_isset(&one_w, h)) {
				hs_set(w, h);
				any = true;
			}
			if (in_e && hs_isset(&one_e, h)) {
				hs_set(e, h);
				any = true;
			}
		}
		// Counts a handle once however many sets it is ready in, as count_ready_handles does.
		if (any)
			marked++;
	}
	return marked;
}

// The system counts set bits, this counts handles: handle 5 both readable and writable is 2 there
// and 1 here.
static int count_ready_handles(int n, const handle_set *r, const handle_set *w,
			       const handle_set *e)
{
	int ready = 0;
	for (int h = 0; h < n; h++)
		if ((r && hs_isset(r, h)) || (w && hs_isset(w, h)) || (e && hs_isset(e, h)))
			ready++;
	return ready;
}

// A time-out in milliseconds of the program's clock, rounded up.
static int64_t timeout_ms(const select_timeout *t)
{
	int64_t seconds = t->seconds < 0 ? 0 : t->seconds;
	int64_t us = t->microseconds < 0 ? 0 : t->microseconds;
	// Rounding up keeps a short wait from becoming none: 1 microsecond gives 1 ms, and 1 s with
	// 1500 microseconds gives 1002 ms.
	return seconds * 1000 + (us + 999) / 1000;
}

int emulated_select(int count, handle_set *read_set, handle_set *write_set,
		    handle_set *exception_set, const select_timeout *timeout, int deliver_mouse)
{
	poll_mouse();
	if (count < 0) {
		errno = EINVAL;
		return -1;
	}
	int n = count > MAX_HANDLES ? MAX_HANDLES : count;
	handle_set *r = read_set, *w = write_set, *e = exception_set;

	// One test before the loop is enough: wherever the loop runs callbacks, which could fill a
	// pipe, it returns straight afterwards.
	int ready = select_pipes(n, r, w, e);
	if (ready)
		return ready;

	// Copied after the pipes were taken out. The system select overwrites the sets with its
	// answer, so each further pass needs the questions back.
	handle_set saved_r, saved_w, saved_e;
	hs_zero(&saved_r);
	hs_zero(&saved_w);
	hs_zero(&saved_e);
	if (r)
		saved_r = *r;
	if (w)
		saved_w = *w;
	if (e)
		saved_e = *e;
	int64_t deadline = timeout ? now_ms() + timeout_ms(timeout) : 0;

	for (;;) {
		if (r && n > 0 && hs_isset(r, 0)) {
			// The BIOS test looks for a waiting key without taking it. A key makes handle 0 the
			// sole answer, and queued mouse events are delivered along with it.
			if (dos_key_byte_pending() || bioskey(0x11)) {
				clear_sets(r, w, e);
				hs_set(r, 0);
				if (deliver_mouse && deliver_mouse_events())
					run_deferred_calls();
				return 1;
			}
			hs_clear(r, 0);
		}
		if (deliver_mouse && deliver_screen_resize()) {
			// Cleared before the callbacks run, with 0 as the answer, so the caller finds no
			// handle ready and can ask again with sets that fit what the callbacks changed.
			clear_sets(r, w, e);
			run_deferred_calls();
			return 0;
		}
		if (deliver_mouse && mouse_events_queued()) {
			clear_sets(r, w, e);
			deliver_mouse_events();
			run_deferred_calls();
			return 0;
		}
		int result = system_select_now(n, r, w, e);
		if (result < 0) {
			if (errno != EBADF)
				return -1;
			// The saved sets still name every handle asked about, which is what the single tests
			// need.
			return select_one_by_one(n, r, w, e, &saved_r, &saved_w, &saved_e);
		}
		if (result > 0)
			return count_ready_handles(n, r, w, e);
		// Tested after a full pass, so a zero time-out still checks every source once. The sets
		// are empty here, as the system found nothing.
		if (timeout && now_ms() >= deadline)
			return 0;
		if (r)
			*r = saved_r;
		if (w)
			*w = saved_w;
		if (e)
			*e = saved_e;
		poll_mouse();
		// The console is watched by the platform itself; pipes are already out of the sets.
		handle_set watch_r = saved_r;
		hs_clear(&watch_r, 0);
		pc_watch_handles(r ? watch_r.bits : nullptr, w ? saved_w.bits : nullptr, n);
		int64_t left = timeout ? deadline - now_ms() : -1;
		// -1 means no limit. A deadline that has just passed gives 0 instead of a negative number,
		// which would read as no limit, and a very long wait is cut to the largest int.
		pc_watch_time_left(left < 0 && timeout ? 0 : left > INT32_MAX ? INT32_MAX : (int)left);
		__dpmi_yield();
		// The watch was given pointers into local sets, so it is withdrawn before they go out of
		// scope.
		pc_watch_handles(nullptr, nullptr, 0);
		pc_watch_time_left(-1);
		poll_mouse();
	}
}
