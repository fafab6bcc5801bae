// Browsing sessions through their window on a test terminal: start data, loading local pages,
// following links, history moves with the position kept, reloads and malformed start data.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "browser/frames.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "document/fdoc.h"
#include "net/objreq.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/net/sched_fixture.h"
#include "tests/support/terminal_support.h"
#include "tests/support/test_support.h"

namespace {

struct session_fixture : ::testing::Test {
	temp_dir dir;
	test_terminal *t = nullptr;

	void SetUp() override { sched_test::start_real_scheduler(nullptr); }
	void TearDown() override
	{
		delete t;
		sched_test::end_real_scheduler();
	}
	std::string url(const std::string &name) { return "file://" + dir.file(name); }
	std::string start_block(int base, const std::string &u, const std::string &target = "")
	{
		int length;
		unsigned char *b = build_session_start_info(base, u.c_str(), target.c_str(), &length);
		std::string s((const char *)b, (size_t)length);
		mem_free(b);
		return s;
	}
	// A terminal whose root window is a session window, started with the block.
	void open(const std::string &block)
	{
		t = new test_terminal(0, 0);
		root_window(t->term)->handler = session_window_handler;
		t->send_init(60, 12, "xterm", 0, block);
	}
	browsing_session *session()
	{
		return t && t->alive() ? (browsing_session *)root_window(t->term)->data : nullptr;
	}
	std::string screen_text()
	{
		std::string s;
		for (int y = 0; y < 12; y++)
			s += t->row_text(y) + "\n";
		return s;
	}
	// Runs the loop until the condition holds (up to 10 s).
	bool run_until(const std::function<bool()> &done)
	{
		auto start = std::chrono::steady_clock::now();
		while (!done()) {
			if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
				return false;
			t->pump();
			run_deferred_calls();
			// A pass waits no longer than 10 ms.
			add_timer(10, [](void *) {}, nullptr);
			run_event_loop_pass();
		}
		return true;
	}
	bool shows(const std::string &text)
	{
		if (run_until([&] { return t->alive() && screen_text().find(text) != std::string::npos; }))
			return true;
		ADD_FAILURE() << "waiting for \"" << text << "\" on\n" << (t->alive() ? screen_text() : "");
		return false;
	}
	bool idle()
	{
		return run_until([&] {
			browsing_session *s = session();
			return s && !s->pending_request && s->main_frame->request &&
			       s->main_frame->request->state < 0;
		});
	}
};

TEST_F(session_fixture, opens_follows_goes_back_and_forward_keeping_the_position)
{
	std::string a = "<title>First</title><pre>";
	for (int i = 0; i < 30; i++)
		a += "<a href=\"b.html#x" + std::to_string(i) + "\">to b " + std::to_string(i) + "</a>\n";
	write_file(dir.file("a.html"), a + "</pre>");
	write_file(dir.file("b.html"), "<p>This is page b.</p>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("to b 0"));
	EXPECT_NE(t->row_text(0).find("First"), std::string::npos);
	ASSERT_TRUE(idle());
	// Three links down, then follow the current one.
	for (int i = 0; i < 3; i++)
		t->key(KBD_DOWN);
	EXPECT_EQ(session()->main_frame->view->current_link, 3);
	t->key(KBD_ENTER);
	ASSERT_TRUE(shows("This is page b."));
	ASSERT_TRUE(idle());
	EXPECT_EQ(list_size(session()->history), 2u);
	// Back: the same link is current again.
	t->key(KBD_LEFT);
	ASSERT_TRUE(shows("to b 0"));
	ASSERT_TRUE(idle());
	EXPECT_EQ(session()->main_frame->view->current_link, 3);
	EXPECT_EQ(list_size(session()->forward_history), 1u);
	// Forward again, then back with Backspace.
	t->key('x');
	ASSERT_TRUE(shows("This is page b."));
	ASSERT_TRUE(idle());
	t->key(KBD_BS);
	ASSERT_TRUE(shows("to b 0"));
}

TEST_F(session_fixture, a_fragment_puts_its_anchor_on_top)
{
	std::string a = "<pre>";
	for (int i = 0; i < 50; i++)
		a += "line " + std::to_string(i) + "\n";
	a += "<a name=\"spot\">THE SPOT</a>\n";
	for (int i = 0; i < 50; i++)
		a += "after " + std::to_string(i) + "\n";
	write_file(dir.file("a.html"), a + "</pre>");
	open(start_block(0, url("a.html") + "#spot"));
	ASSERT_TRUE(shows("THE SPOT"));
	ASSERT_TRUE(idle());
	ASSERT_TRUE(shows("THE SPOT"));
	EXPECT_NE(t->row_text(1).find("THE SPOT"), std::string::npos);
}

TEST_F(session_fixture, reloads_raise_the_cache_mode)
{
	write_file(dir.file("a.html"), "<p>reload me</p>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("reload me"));
	ASSERT_TRUE(idle());
	std::vector<int> modes;
	for (int i = 0; i < 3; i++) {
		t->key('r', KBD_CTRL);
		modes.push_back(session()->main_frame->request->cache_mode);
		ASSERT_TRUE(idle());
	}
	EXPECT_EQ(modes, (std::vector<int>{2, 3, 4}));
}

TEST_F(session_fixture, a_history_key_while_loading_only_stops_the_load)
{
	write_file(dir.file("a.html"), "<p>one</p><p><a href=\"b.html\">b</a></p>");
	write_file(dir.file("b.html"), "<p>two</p>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("one"));
	ASSERT_TRUE(idle());
	browsing_session *s = session();
	session_open_url(s, url("b.html").c_str());
	ASSERT_NE(s->pending_request, nullptr);
	t->key(KBD_LEFT);
	EXPECT_EQ(s->pending_request, nullptr);
	EXPECT_EQ(list_size(s->history), 1u);
}

TEST_F(session_fixture, malformed_start_data_closes_the_terminal)
{
	open(std::string("short", 5));
	run_until([&] { return !t->alive(); });
	EXPECT_FALSE(t->alive());
	delete t;
	// A URL length past the block's end.
	std::string block = start_block(0, "http://x/");
	int32_t n = 1000;
	memcpy(&block[4], &n, 4);
	open(block);
	run_until([&] { return !t->alive(); });
	EXPECT_FALSE(t->alive());
}

TEST_F(session_fixture, an_error_page_shows_the_error_box)
{
	open(start_block(0, url("missing.html")));
	ASSERT_TRUE(shows("Error loading"));
}

} // namespace
