#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "dos/vpipe.h"
#include "pc/pc.h"
#include "runtime/select.h"
#include "tests/support/test_support.h"

namespace {

std::string trace;

// The data pointer must be a C string that is still valid when the callback runs, which the
// literals passed here are.
void note(void *data)
{
	trace += static_cast<const char *>(data);
	trace += ",";
}

struct event_loop : ::testing::Test {
	// As a member it is constructed before SetUp runs, so the fake platform is already in place
	// when the loop is prepared.
	fake_platform_scope platform;
	void SetUp() override
	{
		trace.clear();
		prepare_event_loop();
	}
};

// The fake platform's clock advances while the select waits, so a pass waits in simulated time
// until the first timer is due.
TEST_F(event_loop, timers_fire_in_time_order_newest_first_among_equals)
{
	add_timer(20, note, (void *)"b20");
	add_timer(10, note, (void *)"a10");
	add_timer(20, note, (void *)"c20");
	add_timer(-5, note, (void *)"neg");
	EXPECT_EQ(select_info_info(SI_TIMERS), 4);
	run_event_loop_pass(); // the negative timer is due at once; then the select waits for a10
	EXPECT_EQ(trace, "neg,a10,");
	run_event_loop_pass();
	EXPECT_EQ(trace, "neg,a10,c20,b20,");
	EXPECT_EQ(select_info_info(SI_TIMERS), 0);
}

void stop_loop(void *)
{
	trace += "stop,";
	end_flag = 1;
}

// Adds a timer from inside a timer callback, so the timer list changes while the loop is working
// through it.
void add_zero_timer(void *)
{
	trace += "outer,";
	add_timer(0, note, (void *)"inner");
}

TEST_F(event_loop, zero_timer_added_by_a_timer_fires_in_the_same_pass)
{
	add_timer(0, add_zero_timer, nullptr);
	add_timer(50, note, (void *)"later");
	run_event_loop_pass();
	// "outer,inner," is 12 characters long. Comparing no more than that leaves open whether the 50
	// ms timer also fired in this pass.
	EXPECT_EQ(trace.substr(0, 12), "outer,inner,");
}

TEST_F(event_loop, clock_going_backwards_makes_every_timer_due)
{
	pc_fake_set_time(100000);
	// Prepared again so that the loop starts from the new clock value and not from the one in
	// SetUp.
	prepare_event_loop();
	add_timer(60000, note, (void *)"x");
	add_timer(3600000, stop_loop, nullptr);
	// The clock falls from 100000 to 5000. Waiting for it to catch up would hold the timers back
	// far too long, so both count as due, even the one an hour away.
	pc_fake_set_time(5000);
	// A pass answers 0 once the end flag is set, here by stop_loop.
	EXPECT_EQ(run_event_loop_pass(), 0);
	EXPECT_EQ(trace, "x,stop,");
}

TEST_F(event_loop, removed_timer_never_fires)
{
	timer_entry *t = add_timer(0, note, (void *)"removed");
	remove_timer(t);
	// Due at the same moment as the removed timer, so "stop," in the trace proves that the pass
	// did fire timers.
	add_timer(0, stop_loop, nullptr);
	EXPECT_EQ(run_event_loop_pass(), 0);
	EXPECT_EQ(trace, "stop,");
}

// Queues another call while the queue is being run. The same run_deferred_calls picks it up, after
// the calls queued earlier.
void queue_again(void *data)
{
	note(data);
	defer_call(note, (void *)"queued-meanwhile");
}

TEST_F(event_loop, deferred_calls_run_oldest_first_once_each)
{
	defer_call(note, (void *)"one");
	defer_call(note, (void *)"two");
	defer_call(note, (void *)"one"); // already queued: nothing happens
	defer_call(queue_again, (void *)"three");
	defer_call(note, (void *)"cancelled");
	cancel_deferred_call(note, (void *)"cancelled");
	run_deferred_calls();
	EXPECT_EQ(trace, "one,two,three,queued-meanwhile,");
	EXPECT_FALSE(deferred_calls_pending());
}

// Two connected sockets with data waiting on both; the first handler removes the second's
// handlers, which must not be called although the second was reported ready.
int socket_pair_a[2], socket_pair_b[2];

void first_reader(void *)
{
	trace += "first,";
	char c;
	if (read(socket_pair_a[0], &c, 1) != 1)
		trace += "read-failed,";
	// The other socket was already reported readable in this pass, so dispatch has to look at the
	// handlers again before calling them.
	set_handlers(socket_pair_b[0], nullptr, nullptr, nullptr);
	// Its place in the trace shows that calls deferred by a handler run before the pass returns.
	defer_call(note, (void *)"deferred-after-first");
}

void second_reader(void *)
{
	trace += "second,";
}

TEST_F(event_loop, handler_removed_during_dispatch_is_not_called)
{
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket_pair_a), 0);
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket_pair_b), 0);
	int lo = std::min(socket_pair_a[0], socket_pair_b[0]);
	int hi = std::max(socket_pair_a[0], socket_pair_b[0]);
	// The lower handle is to be dispatched first. Swapping whole pairs keeps the globals that
	// first_reader uses in step with lo and hi.
	if (socket_pair_a[0] != lo)
		std::swap(socket_pair_a, socket_pair_b);
	ASSERT_EQ(write(socket_pair_a[1], "x", 1), 1);
	ASSERT_EQ(write(socket_pair_b[1], "y", 1), 1);
	set_handlers(lo, first_reader, nullptr, nullptr);
	set_handlers(hi, second_reader, nullptr, nullptr);
	EXPECT_EQ(select_info_info(SI_HANDLES), 2);
	run_event_loop_pass();
	EXPECT_EQ(trace, "first,deferred-after-first,");
	// The slot itself is empty too, so the handler was removed and not merely skipped once.
	EXPECT_EQ(get_handler(hi, H_READ), nullptr);
	set_handlers(lo, nullptr, nullptr, nullptr);
	EXPECT_EQ(select_info_info(SI_HANDLES), 0);
	for (int h : {socket_pair_a[0], socket_pair_a[1], socket_pair_b[0], socket_pair_b[1]})
		close(h);
}

int pipe_handles[2];
// Ends the loop on end of data or an error as well, so that a broken pipe cannot leave the test
// running forever. The data pointer leads to an int, where 1 means stop after this read.
void pipe_reader(void *data)
{
	char buffer[16];
	ssize_t n = vpipe_read(pipe_handles[0], buffer, sizeof buffer);
	trace += std::string(buffer, n > 0 ? (size_t)n : 0) + ",";
	if (n <= 0 || *static_cast<int *>(data) == 1)
		end_flag = 1;
}

int stop_after_first_read = 1;
void start_writing()
{
	// The loop forgets handlers set before it starts: the first action sets them.
	set_handlers(pipe_handles[0], pipe_reader, nullptr, &stop_after_first_read);
	// Written after the handler is set, while the loop is starting. The loop then finds the pipe
	// readable and calls pipe_reader.
	ASSERT_EQ(vpipe_write(pipe_handles[1], "hello", 5), 5);
}

TEST_F(event_loop, loop_reads_a_virtual_pipe_until_the_end_flag)
{
	ASSERT_EQ(c_pipe(pipe_handles), 0);
	run_event_loop(start_writing);
	EXPECT_EQ(trace, "hello,");
	set_handlers(pipe_handles[0], nullptr, nullptr, nullptr);
	vpipe_close(pipe_handles[0]);
	vpipe_close(pipe_handles[1]);
}

void pipe_writable(void *)
{
	trace += "writable,";
}

// The select's time-out of a timer with the largest time left: no overflow, and the timer is not
// taken as due.
TEST_F(event_loop, timer_with_the_largest_time_left_waits)
{
	ASSERT_EQ(c_pipe(pipe_handles), 0);
	timer_entry *far = add_timer(INT64_MAX, note, (void *)"far");
	// The write end of an empty pipe is ready at once, which ends the wait without the timer.
	set_handlers(pipe_handles[1], nullptr, pipe_writable, nullptr);
	// The answer is 1 because nothing set the end flag.
	EXPECT_EQ(run_event_loop_pass(), 1);
	EXPECT_EQ(trace, "writable,");
	remove_timer(far);
	set_handlers(pipe_handles[1], nullptr, nullptr, nullptr);
	vpipe_close(pipe_handles[0]);
	vpipe_close(pipe_handles[1]);
}

void (*disposition_of(int signal))(int)
{
	struct sigaction now;
	sigaction(signal, nullptr, &now);
	return now.sa_handler;
}

// A hang-up or a termination request reaches its callback from the loop, which it wakes; once
// caught it keeps being caught after its hook is removed, and the program ends by it only when
// end_signal_hooks is called after shutdown. The interrupt signal gets no hook.
TEST_F(event_loop, hooked_signals_run_from_the_loop_and_end_the_program_after_shutdown)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			void (*interrupt)(int) = disposition_of(SIGINT);
			set_signal_callback(SIGINT, note, (void *)"int", 0);
			if (disposition_of(SIGINT) != interrupt)
				_exit(1);
			set_signal_callback(SIGTERM, note, (void *)"term", 0);
			set_signal_callback(SIGHUP, note, (void *)"hup", 0);
			raise(SIGTERM);
			if (!trace.empty())
				_exit(2); // the handler only notes it
			run_event_loop_pass(); // no timer: only the signal ends the wait
			if (trace != "term,")
				_exit(3);
			set_signal_callback(SIGTERM, nullptr, nullptr, 0);
			raise(SIGTERM);
			raise(SIGHUP);
			run_event_loop_pass();
			if (trace != "term,hup,")
				_exit(4);
			fprintf(stderr, "shut down\n");
			end_signal_hooks();
			_exit(5);
		},
		::testing::KilledBySignal(SIGTERM), "shut down");
	// Without a signal caught, the end gives back the dispositions and the program goes on.
	set_signal_callback(SIGHUP, note, (void *)"hup", 0);
	EXPECT_NE(disposition_of(SIGHUP), SIG_DFL);
	end_signal_hooks();
	EXPECT_EQ(disposition_of(SIGHUP), SIG_DFL);
	EXPECT_EQ(trace, "");
}

TEST_F(event_loop, bad_handles)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// A negative handle is an internal error with status 127, while one that is too big is a fatal
	// error with status 4. Both messages name the caller's file, not the loop's.
	EXPECT_EXIT(set_handlers(-1, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(127),
		    "invalid set_handlers call at select_test.cpp:[0-9]+: -1");
	EXPECT_EXIT(set_handlers(256, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(4),
		    "too big handle 256 at select_test.cpp:[0-9]+");
	EXPECT_EXIT(get_handler(3, 7), ::testing::ExitedWithCode(127), "get_handler: bad type 7");
}

} // namespace
