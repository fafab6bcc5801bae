// Virtual pipes and the emulated select.
//
// A virtual pipe lives in memory (512 bytes) but owns two real handles (opened on the null
// device), so its numbers never collide with files or sockets. Every read, write and close of the
// program goes through vpipe_read, vpipe_write and vpipe_close; handle 0 that is not a pipe is the
// keyboard and handle 1 the screen. The emulated select serves pipes itself, the keyboard through
// the BIOS, the mouse through its queue and everything else through the system's select.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr int VPIPE_SIZE = 512;

// A set of handles 0 to 255: bit n of byte n/8.
struct handle_set {
	unsigned char bits[32];
};

inline void hs_zero(handle_set *s)
{
	for (unsigned char &b : s->bits)
		b = 0;
}
inline void hs_set(handle_set *s, int h)
{
	s->bits[h >> 3] |= (unsigned char)(1 << (h & 7));
}
inline void hs_clear(handle_set *s, int h)
{
	s->bits[h >> 3] &= (unsigned char)~(1 << (h & 7));
}
inline bool hs_isset(const handle_set *s, int h)
{
	return s->bits[h >> 3] & (1 << (h & 7));
}

// One pipe's buffer, shared by its two handles.
struct vpipe_buffer {
	unsigned char data[VPIPE_SIZE];
	int length;
	int readers;
	int writers;
};

// Time-out of the select: seconds and microseconds.
struct select_timeout {
	long seconds;
	long microseconds;
};

[[nodiscard]] int c_pipe(int handles[2]);
void make_handle_nonblocking(int handle);
ssize_t vpipe_read(int handle, void *buffer, size_t length);
ssize_t vpipe_write(int handle, const void *bytes, size_t length);
int vpipe_close(int handle);
bool vpipe_is_pipe(int handle);
int emulated_select(int count, handle_set *read_set, handle_set *write_set,
		    handle_set *exception_set, const select_timeout *timeout, int deliver_mouse);
void fdset_clear_below(handle_set *set, int n);
