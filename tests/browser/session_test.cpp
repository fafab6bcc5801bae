// Browsing sessions through their window on a test terminal: start data, loading local pages,
// following links, history moves with the position kept, reloads and malformed start data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "browser/frames.h"
#include "browser/sesload.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "document/fdoc.h"
#include "net/objreq.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/net/sched_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/terminal_support.h"
#include "tests/support/test_support.h"

namespace {

struct session_fixture : ::testing::Test {
	temp_dir dir;
	// Owned by the fixture. open() overwrites the pointer, so a test that opens a second terminal
	// deletes the first one itself.
	test_terminal *t = nullptr;

	void SetUp() override { sched_test::start_real_scheduler(nullptr); }
	void TearDown() override
	{
		close_terminal();
		sched_test::end_real_scheduler();
	}
	// Ends the connections still running (their timers belong to the terminal's event loop),
	// then the terminal.
	void close_terminal()
	{
		kill_all_connections();
		run_deferred_calls();
		delete t;
		t = nullptr;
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
	// Loading made link 0 current, so three steps down reach index 3.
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
	// Going back moved page b's entry out of the history into the forward list.
	EXPECT_EQ(list_size(session()->forward_history), 1u);
	// Forward again, then back with Backspace.
	t->key('x');
	ASSERT_TRUE(shows("This is page b."));
	ASSERT_TRUE(idle());
	t->key(KBD_BS);
	ASSERT_TRUE(shows("to b 0"));
}

TEST_F(session_fixture, a_click_on_a_link_follows_it_and_buttons_3_and_4_move_in_history)
{
	// The link starts at column 3 and "click here" covers columns 3 to 12, so a click at column 5
	// hits it.
	write_file(dir.file("a.html"), "<pre>text\n   <a href=\"b.html\">click here</a></pre>");
	write_file(dir.file("b.html"), "<p>clicked through</p>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("click here"));
	ASSERT_TRUE(idle());
	// Row 0 is the title line: the link's second line is screen row 2.
	t->mouse(5, 2, B_LEFT | B_DOWN);
	t->mouse(5, 2, B_LEFT | B_UP);
	ASSERT_TRUE(shows("clicked through"));
	ASSERT_TRUE(idle());
	t->mouse(0, 5, 3);
	ASSERT_TRUE(shows("click here"));
	ASSERT_TRUE(idle());
	t->mouse(0, 5, 4);
	ASSERT_TRUE(shows("clicked through"));
}

// The viewer's keys: from a start position, a key sequence, and the position it leads to.
TEST_F(session_fixture, viewer_keys_table)
{
	std::string a = "<pre>";
	for (int i = 0; i < 100; i++) {
		if (i % 5 == 0)
			a += "<a href=\"#l" + std::to_string(i) + "\">link " + std::to_string(i) + "</a>";
		a += " " + std::string(100, 'w') + "\n";
	}
	write_file(dir.file("a.html"), a + "</pre>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("link 0"));
	ASSERT_TRUE(idle());
	browsing_session *s = session();
	frame_view *f = s->main_frame;
	// Taken from the document and not assumed to be 100, because End is expected at exactly this
	// count less the 10 visible rows.
	int lines = f->document->line_count;
	ASSERT_EQ(f->height, 10);
	struct key {
		int code;
		int modifiers;
	};
	struct row {
		const char *name;
		int top;          // start
		std::vector<key> keys;
		int want_top;     // -1: not checked
		int want_left;
		int want_link;    // line of the current link's first cell, -1: not checked
	} rows[] = {
		{"Page Down", 0, {{KBD_PAGE_DOWN, 0}}, 10, 0, 10},
		{"Space", 0, {{' ', 0}}, 10, 0, 10},
		{"Ctrl+F", 0, {{'f', KBD_CTRL}}, 10, 0, 10},
		{"Page Up", 20, {{KBD_PAGE_UP, 0}}, 10, 0, -1},
		{"b", 20, {{'b', 0}}, 10, 0, -1},
		{"Down", 0, {{KBD_DOWN, 0}}, 0, 0, 5},
		{"Down Up", 0, {{KBD_DOWN, 0}, {KBD_UP, 0}}, 0, 0, 0},
		{"Insert", 20, {{KBD_INS, 0}}, 18, 0, -1},
		{"Ctrl+P", 20, {{'p', KBD_CTRL}}, 18, 0, -1},
		{"Delete", 20, {{KBD_DEL, 0}}, 22, 0, -1},
		{"Ctrl+N", 20, {{'n', KBD_CTRL}}, 22, 0, -1},
		{"]", 0, {{']', 0}}, 0, 8, -1},
		{"] [", 0, {{']', 0}, {'[', 0}}, 0, 0, -1},
		{"Home", 50, {{KBD_HOME, 0}}, 0, 0, 0},
		{"Ctrl+A", 50, {{'a', KBD_CTRL}}, 0, 0, 0},
		{"End", 0, {{KBD_END, 0}}, lines - 10, 0, 95},
		{"Ctrl+E", 0, {{'e', KBD_CTRL}}, lines - 10, 0, 95},
		{"12 Down", 0, {{'1', 0}, {'2', 0}, {KBD_DOWN, 0}}, -1, 0, 60},
		{"12 Insert", 40, {{'1', 0}, {'2', 0}, {KBD_INS, 0}}, 28, 0, -1},
		{"3 Delete", 40, {{'3', 0}, {KBD_DEL, 0}}, 43, 0, -1},
		{"2 Page Down", 0, {{'2', 0}, {KBD_PAGE_DOWN, 0}}, 20, 0, 20},
	};
	for (const row &r : rows) {
		view_state *v = f->view;
		// The wanted values are reset with the actual ones, or a row would inherit the position
		// its predecessor asked for.
		v->top = v->wanted_top = r.top;
		v->left = v->wanted_left = 0;
		v->current_link = v->wanted_link = -1;
		check_view_state(f);
		for (const key &k : r.keys)
			t->key(k.code, k.modifiers);
		if (r.want_top >= 0) {
			EXPECT_EQ(v->top, r.want_top) << r.name;
		}
		EXPECT_EQ(v->left, r.want_left) << r.name;
		if (r.want_link >= 0) {
			page_link *l = current_link(f);
			ASSERT_NE(l, nullptr) << r.name;
			EXPECT_EQ(l->positions[0].y, r.want_link) << r.name;
		}
		// Every key sequence in the table must use up its count, or the digits would leak into the
		// next row.
		EXPECT_EQ(s->count_active, 0) << r.name;
	}
	// A count is held at 65536.
	for (int i = 0; i < 7; i++)
		t->key('9');
	// The fifth 9 would make 99999, which is cut to 65536; the two further digits leave it there.
	EXPECT_EQ(s->count_prefix, 65536);
	EXPECT_EQ(s->count_active, 1);
	t->key(KBD_HOME);
	EXPECT_EQ(s->count_active, 0);
}

TEST_F(session_fixture, frames_cycle_with_tab_and_follow_a_resize)
{
	write_file(dir.file("set.html"), "<frameset cols=\"50%,50%\"><frame name=l src=\"l.html\">"
					 "<frame name=r src=\"r.html\"></frameset>");
	write_file(dir.file("l.html"), "<p>left side <a href=\"x.html\" target=r>go right</a></p>");
	write_file(dir.file("r.html"), "<p>right side</p>");
	write_file(dir.file("x.html"), "<p>new right</p>");
	open(start_block(0, url("set.html")));
	ASSERT_TRUE(shows("right side"));
	ASSERT_TRUE(shows("left side"));
	browsing_session *s = session();
	ASSERT_EQ(list_size(s->main_frame->subframes), 2u);
	// The list is circular through its head: next is the first subframe and prev the last, which
	// are left and right when there are exactly two.
	frame_view *left = list_record<frame_view>(s->main_frame->subframes.next);
	frame_view *right = list_record<frame_view>(s->main_frame->subframes.prev);
	// One column between the frames belongs to neither, so they share 59 of the 60.
	EXPECT_EQ(left->width + 1 + right->width, 60);
	EXPECT_EQ(current_frame_view(s), left);
	t->key(KBD_TAB);
	EXPECT_EQ(current_frame_view(s), right);
	t->key(KBD_TAB);
	EXPECT_EQ(current_frame_view(s), left);
	// Shift+Tab steps backwards and wraps from the first frame to the last.
	t->key(KBD_TAB, KBD_SHIFT);
	EXPECT_EQ(current_frame_view(s), right);
	// This wraps round to the left frame, whose link the following Enter must act on.
	t->key(KBD_TAB);
	// The targeted link loads into the right frame; the left one stays.
	t->key(KBD_ENTER);
	ASSERT_TRUE(shows("new right"));
	EXPECT_NE(screen_text().find("left side"), std::string::npos);
	// Loading a single subframe still adds an entry to the session's history.
	EXPECT_EQ(list_size(s->history), 2u);
	// A resize rebuilds the frames with the new sizes.
	t->resize(40, 12);
	ASSERT_TRUE(run_until([&] {
		// The frames are looked up afresh on each try, since the rebuild may have replaced the
		// views that left and right point to.
		frame_view *l = list_record<frame_view>(s->main_frame->subframes.next);
		frame_view *r = list_record<frame_view>(s->main_frame->subframes.prev);
		return l->width + 1 + r->width == 40;
	}));
	// The rebuilt right frame shows the page the link brought, not the r.html named in the
	// frameset.
	ASSERT_TRUE(shows("new right"));
}

// A server whose answers wait until they are let go: a slow page, for loads that are pending.
struct held_answers {
	std::atomic<bool> released{false};
	loopback_peer peer{[this](int fd, int) { serve(fd); }};
	~held_answers() { released = true; }
	void serve(int fd)
	{
		std::string in;
		char buffer[4096];
		while (in.find("\r\n\r\n") == std::string::npos) {
			ssize_t r = read(fd, buffer, sizeof buffer);
			if (r <= 0)
				return;
			in.append(buffer, (size_t)r);
		}
		for (int i = 0; i < 2000 && !released; i++)
			usleep(5000);
		std::string body = "<p>the slow answer</p>";
		std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
				     std::to_string(body.size()) + "\r\n\r\n" + body;
		ssize_t w = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
		(void)w;
	}
	std::string url(int n)
	{
		return "http://127.0.0.1:" + std::to_string(peer.port) + "/slow.html?" + std::to_string(n);
	}
};

// A resize while the second frame's load (a link to "_self", or its refresh) is pending rebuilds
// the frames. The load keeps its frame by the frame's name; when that name finds another frame
// first, the load is dropped. Either way the answer never takes the frameset's place in the
// main frame; a link to "_top" still goes there.
TEST_F(session_fixture, a_resize_while_a_frame_loads_keeps_the_frameset)
{
	enum { KEPT, DROPPED, TOP };
	struct row {
		const char *name;
		const char *second_name; // of the second frame; "l" is the first one's too
		bool refresh;
		const char *target;
		int outcome;
	} rows[] = {
		{"a link to _self", "r", false, "_self", KEPT},
		{"a refresh", "r", true, nullptr, KEPT},
		{"a link to _self in a frame whose name finds the first", "l", false, "_self", DROPPED},
		{"a refresh in a frame whose name finds the first", "l", true, nullptr, DROPPED},
		{"a link to _top", "r", false, "_top", TOP},
	};
	int saved_auto_refresh = html_defaults.html_auto_refresh;
	html_defaults.html_auto_refresh = 1;
	write_file(dir.file("a.html"), "<p>first side</p>");
	int n = 0;
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		held_answers server;
		// Each case has pages of its own (the cache keeps the earlier ones).
		std::string set = "set" + std::to_string(n) + ".html", b = "b" + std::to_string(n) + ".html";
		write_file(dir.file(set), std::string("<frameset cols=\"50%,50%\"><frame name=l "
						      "src=\"a.html\"><frame name=") +
						  r.second_name + " src=\"" + b + "\"></frameset>");
		if (r.refresh)
			write_file(dir.file(b), "<meta http-equiv=refresh content=\"1; url=" +
							server.url(n) + "\"><p>second side</p>");
		else
			write_file(dir.file(b), "<p>second side <a href=\"" + server.url(n) +
							"\" target=" + r.target + ">slow</a></p>");
		n++;
		open(start_block(0, url(set)));
		ASSERT_TRUE(shows("first side"));
		ASSERT_TRUE(shows("second side"));
		browsing_session *s = session();
		if (!r.refresh) {
			t->key(KBD_TAB);
			t->key(KBD_ENTER);
		}
		ASSERT_TRUE(run_until([&] { return s->pending_request && server.peer.accepted > 0; }));
		t->resize(40, 12);
		ASSERT_TRUE(run_until([&] {
			if (list_size(s->main_frame->subframes) != 2)
				return false;
			frame_view *first = list_record<frame_view>(s->main_frame->subframes.next);
			frame_view *second = list_record<frame_view>(s->main_frame->subframes.prev);
			return first->width + 1 + second->width == 40;
		}));
		if (r.outcome == DROPPED) {
			EXPECT_EQ(s->pending_request, nullptr);
		} else {
			ASSERT_NE(s->pending_request, nullptr);
			EXPECT_STREQ(s->target_name, r.outcome == KEPT ? "r" : nullptr);
		}
		server.released = true;
		if (r.outcome == TOP) {
			ASSERT_TRUE(shows("the slow answer"));
			EXPECT_EQ(list_size(s->main_frame->subframes), 0u);
		} else {
			if (r.outcome == KEPT || r.refresh) {
				// The answer (after a dropped refresh: the next refresh's) fills the
				// second frame.
				ASSERT_TRUE(shows("the slow answer"));
			} else {
				ASSERT_TRUE(run_until([&] { return !s->pending_request; }));
				EXPECT_NE(screen_text().find("second side"), std::string::npos);
			}
			EXPECT_NE(screen_text().find("first side"), std::string::npos);
			EXPECT_EQ(list_size(s->main_frame->subframes), 2u);
		}
		// The dropped load's connection waits on; the server's thread ends with it.
		close_terminal();
	}
	html_defaults.html_auto_refresh = saved_auto_refresh;
}

TEST_F(session_fixture, a_window_of_a_base_session_opens_its_url_with_its_settings)
{
	write_file(dir.file("a.html"), "<p>the base session's page</p>");
	browsing_session *base = create_session_for_tests(60, 10);
	history_location *l = push_history_location(base);
	// The base session loads nothing here; its history entry alone supplies the URL that the new
	// session takes when its own is empty.
	l->url = heap_copy_string(url("a.html").c_str());
	base->settings.html_margin = 5;
	open(start_block(base->id, ""));
	ASSERT_TRUE(shows("the base session's page"));
	EXPECT_EQ(session()->settings.html_margin, 5);
	EXPECT_EQ(session()->start_target, nullptr);
	delete t;
	// Cleared so that TearDown cannot delete the terminal twice should the test end before the
	// next open.
	t = nullptr;
	destroy_browsing_session(base);
	// destroy_browsing_session leaves the structure itself to the caller.
	mem_free(base);
	// A start target names the first location's frame.
	open(start_block(0, url("a.html"), "side"));
	ASSERT_TRUE(shows("the base session's page"));
	history_location *first = list_record<history_location>(session()->history.next);
	EXPECT_STREQ(first->frame_name, "side");
}

TEST_F(session_fixture, cache_modes_and_a_repeated_open_while_pending)
{
	write_file(dir.file("a.html"), "<p>page a</p>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("page a"));
	ASSERT_TRUE(idle());
	browsing_session *s = session();
	// A link to what the frame shows uses the cached copy; the typed URL checks its age.
	session_open_url_ex(s, nullptr, url("a.html").c_str(), nullptr, s->main_frame, 0, 0);
	ASSERT_NE(s->pending_request, nullptr);
	EXPECT_EQ(s->pending_request->cache_mode, NC_CACHE);
	session_open_url(s, url("a.html").c_str());
	EXPECT_EQ(s->pending_request->cache_mode, NC_IF_MOD);
	// The same open again while pending changes only the fragment.
	url_request *pending = s->pending_request;
	// The request pointer must stay the same, which shows that no second load was started for a
	// URL differing only after the "#".
	session_open_url(s, (url("a.html") + "#there").c_str());
	EXPECT_EQ(s->pending_request, pending);
	EXPECT_STREQ(s->fragment, "there");
	ASSERT_TRUE(idle());
	// Three opens while loading leave one new entry beside the start page.
	EXPECT_EQ(list_size(s->history), 2u);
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
		// Read straight after the key: the reload replaces the frame's request at once, without a
		// pass of the loop. The wait that follows lets each press start from a finished load.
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
	// No loop pass runs between this call and the key, so the load is certain to be pending when
	// the key arrives.
	session_open_url(s, url("b.html").c_str());
	ASSERT_NE(s->pending_request, nullptr);
	t->key(KBD_LEFT);
	EXPECT_EQ(s->pending_request, nullptr);
	// The stopped page never entered the history, and the key did not also move back from the
	// first page.
	EXPECT_EQ(list_size(s->history), 1u);
}

TEST_F(session_fixture, malformed_start_data_closes_the_terminal)
{
	open(std::string("short", 5));
	// The result is ignored because the check on the next line reports a timeout as well.
	run_until([&] { return !t->alive(); });
	EXPECT_FALSE(t->alive());
	delete t;
	// A URL length past the block's end.
	std::string block = start_block(0, "http://x/");
	int32_t n = 1000;
	// The block begins with three 32-bit integers: base session, URL length and target length.
	// Offset 4 is therefore the URL length, here 1000 instead of the true 9.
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

// The status line of a transfer: where the object stands (past a resumed part) and the average
// speed of what this transfer received.
TEST_F(session_fixture, the_status_line_of_a_transfer_shows_its_average_speed)
{
	write_file(dir.file("a.html"), "<p>Shown</p>");
	open(start_block(0, url("a.html")));
	ASSERT_TRUE(shows("Shown"));
	browsing_session *s = session();
	transfer_progress progress{};
	progress.valid = 1;
	progress.expected_size = 400000;
	progress.position = 40000;      // received by this transfer
	// This value is the shown position, 200000 resumed plus 40000 received. The speed counts only
	// the received part: 40000 bytes in 2.05 s is about 19.5 kB/s, shown as 20.
	progress.start_offset = 240000; // resumed at 200000
	progress.elapsed_ms = 2050;
	url_request fake{};
	fake.status.state = S_TRANS;
	fake.status.progress = &progress;
	ASSERT_EQ(s->pending_request, nullptr);
	s->pending_request = &fake;
	compose_status_text(s);
	// The fake request lives on the stack, so it is taken out before an assertion can leave the
	// test and the session is torn down with it.
	s->pending_request = nullptr;
	ASSERT_NE(s->status_text, nullptr);
	EXPECT_STREQ(s->status_text, "Received 240 kB of 400 kB, 20 kB/s");
}

} // namespace
