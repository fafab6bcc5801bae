#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace {

void (*handler_of(int signal))(int)
{
	struct sigaction now;
	sigaction(signal, nullptr, &now);
	return now.sa_handler;
}

TEST(platform, start_sets_break_mode_and_signal_handling)
{
	environment_scope comspec("COMSPEC"), shell("SHELL", "/bin/dash");
	comspec.set(nullptr);
	tcp_cbreak(0);
	platform_init();
	EXPECT_STREQ(getenv("COMSPEC"), "/bin/dash"); // DOS names its command interpreter
	EXPECT_EQ(pc_tcp_cbreak_mode(), 1);
	EXPECT_EQ(handler_of(SIGINT), on_ctrl_break_signal);
	EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
	EXPECT_EQ(handler_of(SIGXFSZ), SIG_IGN);
	EXPECT_EQ(console_init_string_length, 5);
	EXPECT_EQ(pc_ctrl_c_signal(), 1);
	EXPECT_EQ(console_raw_mode(0), 0);
	EXPECT_EQ(pc_ctrl_c_signal(), 0); // Ctrl+C now comes as a key
	pc_set_ctrl_c_signal(1);
	set_signal_retrying(SIGINT, SIG_DFL);
}

TEST(platform_death, ctrl_break_ends_the_program_at_the_next_poll)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	error_pause_ms = 0;
	// The real signal, noticed by the next allocation.
	EXPECT_EXIT(
		{
			platform_init();
			raise(SIGINT);
			void *p = checked_malloc(16, 0);
			mem_free(p);
		},
		::testing::ExitedWithCode(4), "Exiting on Ctrl\\+Break");
	// The flag, noticed by the mouse poll of a keyboard read.
	EXPECT_EXIT(
		{
			fake_platform_scope platform;
			on_ctrl_break_signal(SIGINT);
			poll_mouse();
		},
		::testing::ExitedWithCode(4), "Exiting on Ctrl\\+Break");
}

// While a stored file is written nothing from outside ends the program: Ctrl+Break waits for
// the poll after the release, a signal for the release of the outermost hold.
TEST(platform_death, a_held_end_waits_for_the_release)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	error_pause_ms = 0;
	EXPECT_EXIT(
		{
			fake_platform_scope platform;
			hold_program_end();
			on_ctrl_break_signal(SIGINT);
			poll_mouse();
			fprintf(stderr, "went on\n");
			release_program_end();
			poll_mouse();
		},
		::testing::ExitedWithCode(4), "went on\n.*Exiting on Ctrl\\+Break");
	EXPECT_EXIT(
		{
			hold_program_end();
			hold_program_end();
			raise(SIGTERM);
			release_program_end();
			fprintf(stderr, "went on\n");
			release_program_end();
			_exit(0);
		},
		::testing::KilledBySignal(SIGTERM), "went on");
}

TEST(platform, random_seed_sums_the_ten_segments_of_conventional_memory)
{
	{
		fake_platform_scope platform;
		unsigned char *block = nullptr;
		size_t length = 0;
		collect_random_seed(&block, &length);
		ASSERT_EQ(length, 65536u);
		// The fake memory's byte a is bits 24-31 of a * 2654435761.
		std::vector<uint32_t> expected(16384, 0);
		for (uint32_t a = 0; a < 655360; a += 4) {
			uint32_t word = 0;
			for (uint32_t k = 0; k < 4; k++)
				word |= (uint32_t)(((a + k) * 2654435761u) >> 24) << (8 * k);
			expected[(a % 65536) / 4] += word;
		}
		EXPECT_EQ(memcmp(block, expected.data(), 65536), 0);
		mem_free(block);
	}
	unsigned char *block = nullptr;
	size_t length = 0;
	collect_random_seed(&block, &length);
	ASSERT_EQ(length, 65536u);
	size_t zeros = 0;
	for (size_t i = 0; i < length; i++)
		zeros += !block[i];
	EXPECT_LT(zeros, 1024u);
	mem_free(block);
}

TEST(keyboard, extended_key_in_a_one_byte_buffer_comes_in_two_reads)
{
	fake_platform_scope platform;
	pc_fake_push_key(0x148); // Up: scan code 0x48
	pc_fake_push_key('z');
	unsigned char b[2] = {0xAA, 0xAA};
	EXPECT_EQ(vpipe_read(0, b, 1), 1);
	EXPECT_EQ(b[0], 0);
	EXPECT_TRUE(dos_key_byte_pending());
	// The kept scan code makes handle 0 ready although no further key was pressed.
	EXPECT_EQ(pc_fake_keys_pending(), 1);
	handle_set r;
	hs_zero(&r);
	hs_set(&r, 0);
	select_timeout none = {0, 0};
	EXPECT_EQ(emulated_select(1, &r, nullptr, nullptr, &none, 1), 1);
	EXPECT_EQ(vpipe_read(0, b, 1), 1);
	EXPECT_EQ(b[0], 0x48);
	EXPECT_EQ(pc_fake_keys_pending(), 1); // no key was taken for it
	EXPECT_EQ(vpipe_read(0, b, 1), 1);
	EXPECT_EQ(b[0], 'z');

	pc_fake_push_key(0x13B); // F1 into a buffer with room for both bytes
	EXPECT_EQ(vpipe_read(0, b, 2), 2);
	EXPECT_EQ(b[0], 0);
	EXPECT_EQ(b[1], 0x3B);
	EXPECT_FALSE(dos_key_byte_pending());
	pc_fake_push_key('q');
	EXPECT_EQ(vpipe_read(0, b, 0), 0); // a read of nothing takes no key
	EXPECT_EQ(pc_fake_keys_pending(), 1);
	EXPECT_EQ(vpipe_read(0, b, 2), 1);
	EXPECT_EQ(b[0], 'q');
	pc_fake_push_key(0); // a key code 0 gives no bytes
	EXPECT_EQ(vpipe_read(0, b, 2), 0);
}

TEST(mouse, without_a_mouse_nothing_is_queued)
{
	fake_platform_scope platform;
	poll_mouse();
	EXPECT_EQ(mouse_events_queued(), 0);
	EXPECT_EQ(deliver_mouse_events(), 0);
}

} // namespace
