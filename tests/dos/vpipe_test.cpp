/*
 * Checks the 512-byte virtual pipes and the select that serves them together with sockets and the
 * keyboard. c_pipe gives a read and a write handle, vpipe_write and vpipe_read move bytes between
 * them, and emulated_select tells which handles are ready. The select overwrites the sets it is
 * given with its answer, so a test builds them anew before each call and lists what is left
 * afterwards. The fake platform is declared before the pipes and sockets, so it is destroyed after
 * them. It supplies the keys and the clock, while the sockets are real.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace {

// A virtual pipe that closes whatever ends are still open.
struct test_pipe {
	// -1 marks an end that is not open, so an end closed during a test is not closed again by the
	// destructor, when its number may already belong to another handle.
	int h[2] = {-1, -1};
	test_pipe() { EXPECT_EQ(c_pipe(h), 0); }
	~test_pipe() { close_read(), close_write(); }
	void close_read()
	{
		if (h[0] >= 0)
			vpipe_close(h[0]);
		h[0] = -1;
	}
	void close_write()
	{
		if (h[1] >= 0)
			vpipe_close(h[1]);
		h[1] = -1;
	}
	int r() const { return h[0]; }
	int w() const { return h[1]; }
};

// A connected pair as the non-pipe handles: a byte written to s[1] makes s[0] readable, and s[1]
// itself stays writable.
struct socket_pair {
	int s[2] = {-1, -1};
	socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0); }
	~socket_pair()
	{
		close(s[0]);
		close(s[1]);
	}
};

// Makes a single read of at most n bytes. Failure and end of data both give an empty string, so a
// caller that must tell them apart looks at errno or calls vpipe_read itself.
std::string read_all(int h, size_t n)
{
	std::string s(n, 0);
	ssize_t got = vpipe_read(h, s.data(), n);
	return got > 0 ? s.substr(0, (size_t)got) : std::string();
}

handle_set set_of(std::initializer_list<int> handles)
{
	handle_set s;
	hs_zero(&s);
	for (int h : handles)
		hs_set(&s, h);
	return s;
}

// Lists the handles in ascending order, so expected vectors must be sorted too.
std::vector<int> members(const handle_set &s)
{
	std::vector<int> v;
	for (int h = 0; h < 256; h++)
		if (hs_isset(&s, h))
			v.push_back(h);
	return v;
}

// The handle count a select takes: the highest handle plus one, so {3, 5} gives 6.
int top(std::initializer_list<int> handles)
{
	int m = 0;
	for (int h : handles)
		m = h + 1 > m ? h + 1 : m;
	return m;
}

// A zero time-out makes the select look once and return, whereas a null pointer lets it wait
// without limit.
const select_timeout no_wait = {0, 0};

TEST(vpipe, holds_at_most_512_bytes_and_keeps_their_order)
{
	fake_platform_scope platform;
	test_pipe p;
	std::string data;
	// The period 251 does not divide 512, so misplaced bytes show: byte 512 is 10 where byte 0 is
	// 0.
	for (int i = 0; i < 600; i++)
		data += (char)(i % 251);
	EXPECT_EQ(vpipe_write(p.w(), data.data(), 600), 512);
	errno = 0;
	EXPECT_EQ(vpipe_write(p.w(), "x", 1), -1);
	EXPECT_EQ(errno, EWOULDBLOCK);
	EXPECT_EQ(read_all(p.r(), 100), data.substr(0, 100));
	// 412 bytes are still held, so the last 88 fit, and bytes 100 to 599 then come out in one
	// read.
	EXPECT_EQ(vpipe_write(p.w(), data.data() + 512, 88), 88);
	EXPECT_EQ(read_all(p.r(), 1000), data.substr(100, 500));
	errno = 0;
	EXPECT_EQ(read_all(p.r(), 10), "");
	EXPECT_EQ(errno, EWOULDBLOCK); // empty, the writer still there
}

TEST(vpipe, end_of_data_after_the_writer_and_broken_pipe_after_the_reader)
{
	fake_platform_scope platform;
	test_pipe a;
	ASSERT_EQ(vpipe_write(a.w(), "tail", 4), 4);
	a.close_write();
	EXPECT_EQ(read_all(a.r(), 2), "ta"); // what was written is still read
	EXPECT_EQ(read_all(a.r(), 10), "il");
	char c;
	// Read directly, because the 0 for end of data must be told from the -1 of an empty pipe.
	EXPECT_EQ(vpipe_read(a.r(), &c, 1), 0);

	test_pipe b;
	b.close_read();
	errno = 0;
	EXPECT_EQ(vpipe_write(b.w(), "x", 1), -1);
	EXPECT_EQ(errno, EPIPE);
}

TEST(vpipe, too_high_handles_are_refused_and_leave_nothing_behind)
{
	std::vector<int> fillers;
	// Uses up the low numbers, since open takes the lowest free one. After 254 no two numbers
	// below 256 are left for a pipe, and a lower process limit ends the loop earlier.
	for (;;) {
		int h = open("/dev/null", O_RDONLY);
		if (h < 0)
			break;
		fillers.push_back(h);
		if (h >= 254)
			break;
	}
	int h[2];
	errno = 0;
	EXPECT_EQ(c_pipe(h), -1);
	EXPECT_EQ(errno, EMFILE);
	int first = fillers.empty() ? 0 : fillers.back() + 1;
	for (int f : fillers)
		close(f);
	// The refused handles were closed and never entered as pipes.
	EXPECT_FALSE(vpipe_is_pipe(first));
	EXPECT_EQ(fcntl(first, F_GETFD), -1);
}

TEST(emulated_select, ready_pipe_wins_over_ready_socket)
{
	fake_platform_scope platform;
	socket_pair sock;
	test_pipe p;
	ASSERT_EQ(write(sock.s[1], "s", 1), 1);
	ASSERT_EQ(vpipe_write(p.w(), "p", 1), 1);
	handle_set r = set_of({sock.s[0], p.r()}), w = set_of({sock.s[1]});
	int n = top({sock.s[0], sock.s[1], p.r()});
	// Both socket ends are ready too, yet they are neither counted nor left in the sets.
	EXPECT_EQ(emulated_select(n, &r, &w, nullptr, nullptr, 1), 1);
	EXPECT_EQ(members(r), std::vector<int>{p.r()});
	EXPECT_TRUE(members(w).empty());
}

TEST(emulated_select, pipes_that_are_not_ready_are_never_reported)
{
	fake_platform_scope platform;
	socket_pair sock;
	test_pipe empty, full;
	std::string block(512, 'f');
	ASSERT_EQ(vpipe_write(full.w(), block.data(), 512), 512);
	int n = top({sock.s[0], sock.s[1], empty.r(), full.w()});

	handle_set r = set_of({empty.r()}), w = set_of({full.w()}), e = set_of({empty.r()});
	EXPECT_EQ(emulated_select(n, &r, &w, &e, &no_wait, 1), 0);
	EXPECT_TRUE(members(r).empty());
	EXPECT_TRUE(members(w).empty());
	EXPECT_TRUE(members(e).empty());

	ASSERT_EQ(write(sock.s[1], "s", 1), 1);
	r = set_of({empty.r(), sock.s[0]});
	w = set_of({full.w(), sock.s[1]});
	EXPECT_EQ(emulated_select(n, &r, &w, nullptr, &no_wait, 1), 2);
	EXPECT_EQ(members(r), std::vector<int>{sock.s[0]});
	EXPECT_EQ(members(w), std::vector<int>{sock.s[1]});

	// Without the other end a pipe is ready: end of data, or a write that fails.
	empty.close_write();
	full.close_read();
	r = set_of({empty.r()});
	w = set_of({full.w()});
	EXPECT_EQ(emulated_select(n, &r, &w, nullptr, &no_wait, 1), 2);
	EXPECT_EQ(members(r), std::vector<int>{empty.r()});
	EXPECT_EQ(members(w), std::vector<int>{full.w()});
}

TEST(emulated_select, key_ends_the_select_with_only_handle_0)
{
	fake_platform_scope platform;
	// If handle 0 were a pipe, the checks below would not be about the keyboard.
	ASSERT_FALSE(vpipe_is_pipe(0));
	socket_pair sock;
	ASSERT_EQ(write(sock.s[1], "s", 1), 1);
	handle_set r = set_of({0, sock.s[0]}), w = set_of({sock.s[1]});
	int n = top({sock.s[0], sock.s[1]});
	EXPECT_EQ(emulated_select(n, &r, &w, nullptr, &no_wait, 1), 2); // no key: the sockets
	EXPECT_EQ(members(r), std::vector<int>{sock.s[0]});
	EXPECT_EQ(members(w), std::vector<int>{sock.s[1]});

	pc_fake_push_key('k');
	r = set_of({0, sock.s[0]});
	w = set_of({sock.s[1]});
	// The unread byte keeps the socket ready, but the waiting key alone is reported.
	EXPECT_EQ(emulated_select(n, &r, &w, nullptr, nullptr, 1), 1);
	EXPECT_EQ(members(r), std::vector<int>{0});
	EXPECT_TRUE(members(w).empty());
	EXPECT_EQ(read_all(0, 4), "k");
}

TEST(emulated_select, waits_yielding_with_the_non_pipe_handles_watched)
{
	fake_platform_scope platform;
	socket_pair sock;
	test_pipe p;
	handle_set r = set_of({0, sock.s[0], p.r()});
	int n = top({sock.s[0], p.r()});
	// 29.5 ms is rounded up to 30, so the clock runs from 1000 to 1030 in 30 yields.
	select_timeout t = {0, 29500}; // 30 ms of the fake clock, which each yield moves by 1
	pc_fake_set_time(1000);
	EXPECT_EQ(emulated_select(n, &r, nullptr, nullptr, &t, 1), 0);
	EXPECT_EQ(pc_clock_ms(), 1030);
	EXPECT_EQ(pc_fake_yield_count(), 30);
	EXPECT_TRUE(members(r).empty());
	EXPECT_TRUE(pc_fake_watched(sock.s[0], 0));
	EXPECT_FALSE(pc_fake_watched(p.r(), 0));
	EXPECT_FALSE(pc_fake_watched(0, 0));

	// Without a time-out it waits until a handle becomes ready.
	std::thread writer([&] {
		// This delay is real time, so the select is normally waiting when the bytes arrive; if
		// they come first, the result is the same.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		EXPECT_EQ(write(sock.s[1], "late", 4), 4);
	});
	r = set_of({sock.s[0], p.r()});
	EXPECT_EQ(emulated_select(n, &r, nullptr, nullptr, nullptr, 1), 1);
	writer.join();
	EXPECT_EQ(members(r), std::vector<int>{sock.s[0]});
}

TEST(emulated_select, closed_handle_is_reported_ready_where_it_was_asked)
{
	fake_platform_scope platform;
	socket_pair sock;
	// Duplicating and closing yields a number that is known not to be open.
	int closed = dup(sock.s[0]);
	close(closed);
	ASSERT_EQ(write(sock.s[1], "s", 1), 1);
	handle_set r = set_of({sock.s[0], closed}), w = set_of({});
	int n = top({sock.s[0], sock.s[1], closed});
	EXPECT_EQ(emulated_select(n, &r, &w, nullptr, &no_wait, 1), 2);
	// dup may return a number below or above the socket's, so the pair is put in ascending order.
	EXPECT_EQ(members(r), (std::vector<int>{std::min(sock.s[0], closed), std::max(sock.s[0], closed)}));
	EXPECT_TRUE(members(w).empty());
}

TEST(vpipe_death, using_the_wrong_end_is_an_internal_error)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The threadsafe style runs the test again from its start in a new process, so this must come
	// before the first EXPECT_EXIT to hold there too.
	error_pause_ms = 0;
	// end is 0 for the read handle and 1 for the write handle. A failed c_pipe exits with 1, which
	// cannot pass for the expected 127.
	auto select_read_on = [](int end) {
		int h[2];
		if (c_pipe(h))
			_exit(1);
		handle_set r = set_of({h[end]});
		(void)emulated_select(h[end] + 1, &r, nullptr, nullptr, &no_wait, 0);
	};
	auto select_write_on = [](int end) {
		int h[2];
		if (c_pipe(h))
			_exit(1);
		handle_set w = set_of({h[end]});
		(void)emulated_select(h[end] + 1, nullptr, &w, nullptr, &no_wait, 0);
	};
	EXPECT_EXIT(select_read_on(1), ::testing::ExitedWithCode(127),
		    "vpipe_may_read: selecting write descriptor [0-9]+ for read");
	EXPECT_EXIT(select_write_on(0), ::testing::ExitedWithCode(127),
		    "vpipe_may_write: selecting read descriptor [0-9]+ for write");
	// If the pipe cannot be made or the read returns, the block ends without exiting, which also
	// fails the test.
	EXPECT_EXIT(
		{
			int h[2];
			if (!c_pipe(h)) {
				char c;
				(void)vpipe_read(h[1], &c, 1);
			}
		},
		::testing::ExitedWithCode(127), "vpipe_read: reading from write pipe descriptor");
	EXPECT_EXIT(
		{
			int h[2];
			if (!c_pipe(h))
				(void)vpipe_write(h[0], "x", 1);
		},
		::testing::ExitedWithCode(127), "vpipe_write: writing to read pipe descriptor");
}

} // namespace
