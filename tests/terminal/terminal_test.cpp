// Terminals, windows and event dispatch on the fake platform.
#include <gtest/gtest.h>

#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

TEST(Terminal, InitSizesTheScreenAndReachesTheRoot)
{
	test_terminal t(80, 25);
	ASSERT_TRUE(t.alive());
	EXPECT_EQ(t.term->width, 80);
	EXPECT_EQ(t.term->height, 25);
	ASSERT_EQ(t.root_events.size(), 1u);
	EXPECT_EQ(t.root_events[0].kind, EV_INIT);
	EXPECT_STREQ(t.term->name, "xterm");
}
