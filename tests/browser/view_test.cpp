// The viewer's rules on formatted documents: view states, moves and link choice, searching,
// textarea wrapping and field states; and the session's coding helpers.
#include <gtest/gtest.h>

#include <string>

#include "browser/frames.h"
#include "browser/search.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "browser/view_move.h"
#include "document/fdoc.h"
#include "net/cache.h"
#include "net/objreq.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/memory.h"
#include "runtime/string.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/document/layout_support.h"
#include "tests/browser/arriving_page.h"
#include "tests/support/shown_page.h"
#include "tests/support/terminal_support.h"

namespace {

// A frame of a session without terminal, showing a document formatted from HTML.
struct viewer_fixture : ::testing::Test {
	browsing_session *session = nullptr;
	frame_view *frame = nullptr;
	formatted_text *text = nullptr;

	void SetUp() override { error_pause_ms = 0; }
	void show(const std::string &html, int width = 80, int height = 10,
		  const char *charset = "ISO-8859-1", const char *head = nullptr)
	{
		session = session_showing(&text, html, head, charset, width, height);
		frame = session->main_frame;
	}
	void TearDown() override
	{
		if (session)
			free_session_showing(session, text);
	}
	view_state *vs() { return frame->view; }
	formatted_document *doc() { return frame->document; }
	// The line of the current link's first cell, or -1.
	int link_line()
	{
		page_link *l = current_link(frame);
		return l && l->position_count ? l->positions[0].y : -1;
	}
	std::string link_url()
	{
		page_link *l = current_link(frame);
		std::string u = l && l->url ? l->url : "";
		size_t slash = u.rfind('/');
		return slash == std::string::npos ? u : u.substr(slash);
	}
};

// n paragraphs, each a link to "#i" on its own line, with filler lines between.
std::string numbered_links(int n, int filler = 0)
{
	std::string s = "<pre>";
	for (int i = 0; i < n; i++) {
		s += "<a href=\"#" + std::to_string(i) + "\">link" + std::to_string(i) + "</a>\n";
		for (int k = 0; k < filler; k++)
			s += "text\n";
	}
	return s + "</pre>";
}

TEST_F(viewer_fixture, down_walks_visible_links_then_pages)
{
	show(numbered_links(30, 1), 80, 10); // links on lines 0, 2, 4 ...
	check_view_state(frame);
	EXPECT_EQ(link_line(), 0);
	for (int i = 0; i < 4; i++)
		next_link_down(session, frame, 0);
	EXPECT_EQ(link_line(), 8);
	EXPECT_EQ(vs()->top, 0);
	// The last visible link: the next step scrolls a page and takes the page's first link.
	next_link_down(session, frame, 0);
	EXPECT_EQ(vs()->top, 10);
	EXPECT_EQ(link_line(), 10);
	previous_link_up(session, frame, 0);
	EXPECT_EQ(vs()->top, 0);
	EXPECT_EQ(link_line(), 8);
}

TEST_F(viewer_fixture, down_on_the_last_page_stays_and_takes_the_last_link)
{
	show(numbered_links(6, 1), 80, 10); // 12 lines
	go_to_bottom(session, frame, 0);
	int top = vs()->top;
	EXPECT_EQ(top, doc()->line_count - 10);
	EXPECT_EQ(link_url(), "/page.html#5");
	page_down(session, frame, 0);
	EXPECT_EQ(vs()->top, top);
	EXPECT_EQ(link_url(), "/page.html#5");
}

TEST_F(viewer_fixture, page_up_at_the_top_and_line_scrolling_limits)
{
	show(numbered_links(40), 80, 10);
	page_up(session, frame, 0);
	EXPECT_EQ(vs()->top, 0);
	EXPECT_EQ(vs()->wanted_top, 0);
	int lines = doc()->line_count;
	for (int i = 0; i < 100; i++)
		scroll_lines(session, frame, 2);
	EXPECT_EQ(vs()->top, lines - 10); // the last line stops at the bottom row
	scroll_lines(session, frame, -3);
	EXPECT_EQ(vs()->top, lines - 13); // scrolling up is never refused
	// A current link that scrolled away is replaced by one on the screen.
	EXPECT_TRUE(current_link_visible(frame));
}

TEST_F(viewer_fixture, check_view_state_centres_a_hidden_current_link)
{
	show(numbered_links(100), 80, 10);
	vs()->current_link = 50;
	check_view_state(frame);
	// (first + last + 1) / 2 - height / 2
	EXPECT_EQ(vs()->top, (50 + 50 + 1) / 2 - 5);
	EXPECT_TRUE(current_link_visible(frame));
	// The wanted values stay as they were.
	EXPECT_EQ(vs()->wanted_top, 0);
}

TEST_F(viewer_fixture, wide_links_scroll_sideways_into_view)
{
	std::string pad(120, 'x');
	show("<pre>" + pad + " <a href=\"/far\">far</a>\n<a href=\"/near\">near</a></pre>", 40, 10);
	check_view_state(frame);
	// Page Down's rule: the first link visible without sideways scrolling.
	EXPECT_EQ(link_url(), "/near");
	vs()->current_link = -1;
	select_link_on_screen(frame, 1, 1); // with scrolling: the first link, scrolled to
	EXPECT_EQ(link_url(), "/far");
	EXPECT_GT(vs()->left, 0);
	EXPECT_TRUE(current_link_visible(frame));
}

// With link numbering on, a link whose only blank was cut at the line end stays without cells.
// As current link it is left where it is: its cells, which it has none of, are not read.
TEST(view_state_check, a_current_link_without_cells_is_not_read)
{
	error_pause_ms = 0;
	layout_options o = layout_test_options(80, 0, 1);
	formatted_text *text = new formatted_text("<pre>x<a href=y> </a>\n<a href=z>z</a></pre>", o);
	free_layout_options(&o);
	formatted_document *d = text->doc;
	int empty = -1;
	for (int i = 0; i < d->link_count; i++)
		if (!d->links[i].position_count)
			empty = i;
	ASSERT_GE(empty, 0);
	// No storage at all, as a link record that never had cells.
	d->links[empty].positions = nullptr;
	browsing_session *session = create_session_for_tests(80, 10);
	frame_view *frame = session->main_frame;
	frame->document = d;
	frame->view = new_view_state();
	frame->view->current_link = frame->view->wanted_link = empty;
	check_view_state(frame);
	EXPECT_EQ(frame->view->current_link, empty);
	EXPECT_EQ(frame->view->top, 0);
	frame->document = nullptr;
	destroy_vs(frame->view);
	frame->view = nullptr;
	destroy_browsing_session(session);
	mem_free(session);
	delete text;
}

TEST_F(viewer_fixture, a_document_without_links_keeps_no_current_link)
{
	show("<p>plain text only</p>");
	check_view_state(frame);
	next_link_down(session, frame, 0);
	page_down(session, frame, 0);
	EXPECT_EQ(vs()->current_link, -1);
	EXPECT_EQ(activate_link(session, frame), 1);
}

TEST_F(viewer_fixture, search_finds_pages_and_wraps_around)
{
	std::string html = "<pre>";
	for (int i = 0; i < 50; i++)
		html += i == 35 ? "here is the Needle\n" : (i == 3 ? "another needle\n" : "hay\n");
	show(html + "</pre>", 80, 10);
	session->search_direction = 1;
	start_search_forward(session, "needle");
	EXPECT_STREQ(session->search_text, "NEEDLE");
	EXPECT_EQ(vs()->top, 0); // the first page holds line 3
	search_again(session, frame, 0);
	EXPECT_EQ(vs()->top, 30);
	search_again(session, frame, 0); // past the end: back to the first page
	EXPECT_EQ(vs()->top, 0);
	// Backwards from the first page: the last page of the page grid.
	search_again_backward(session, frame, 0);
	EXPECT_EQ(vs()->top, 30);
	cell_position *cells;
	int count;
	ASSERT_EQ(search_hits_on_screen(frame, &cells, &count), 0);
	EXPECT_EQ(count, 6);
	EXPECT_EQ(cells[0].y, 35);
	mem_free(cells);
}

TEST_F(viewer_fixture, search_of_blanks_is_one_blank)
{
	show("<pre>a b</pre>");
	start_search_forward(session, "   ");
	EXPECT_STREQ(session->search_text, " ");
	EXPECT_STREQ(session->last_search_text, " ");
}

// The lines of a field value of the text (its hard wrapping written back into *text).
std::vector<std::string> wrapped(char *text, int width, int wrap)
{
	field_state s{};
	set_field_value(&s, heap_copy_string(text));
	int count;
	wrapped_line *l = wrap_field_lines(&s, width, wrap, 0, &count);
	std::vector<std::string> got;
	for (int i = 0; l[i].start; i++)
		got.emplace_back(l[i].start, l[i].end);
	strcpy(text, s.value);
	set_field_value(&s, nullptr);
	return got;
}

TEST(view_wrap, soft_and_hard_wrapping)
{
	init_codepages();
	char soft[] = "abcdefghij klm";
	EXPECT_EQ(wrapped(soft, 4, 1), (std::vector<std::string>{"abcd", "efgh", "ij", "klm"}));
	char hard[] = "ab cd ef";
	EXPECT_EQ(wrapped(hard, 5, 2), (std::vector<std::string>{"ab cd", "ef"}));
	EXPECT_STREQ(hard, "ab cd\nef"); // the wrapped blank became a newline
	char lines[] = "one\n\ntwo";
	EXPECT_EQ(wrapped(lines, 0, 0), (std::vector<std::string>{"one", "", "two"}));
	free_wrap_cache();
}

TEST(view_state_test, shared_references_and_underflow)
{
	view_state *v = new_view_state();
	EXPECT_EQ(v->current_link, -1);
	EXPECT_EQ(v->plain, -1);
	v->refcount++;
	destroy_vs(v);
	EXPECT_EQ(v->refcount, 1);
	destroy_vs(v);
}

TEST(session_coding, session_urls_byte_counts_and_start_data)
{
	char *e = encode_session_url("a:b c");
	EXPECT_STREQ(e, "+++a+3Ab+20c");
	char *d = decode_session_url(e);
	EXPECT_STREQ(d, "a:b c");
	mem_free(e);
	mem_free(d);
	d = decode_session_url("plain+2B");
	EXPECT_STREQ(d, "plain+2B");
	mem_free(d);
	d = decode_session_url("+++x+zz+41");
	EXPECT_STREQ(d, "x+zzA");
	mem_free(d);
	struct {
		int64_t bytes;
		const char *text;
	} cases[] = {{999, "999 B"}, {1536, "1.5 kB"}, {15360, "15 kB"}, {3000000, "3.0 MB"},
		     {0, "0 B"}, {12000000000LL, "12 GB"}};
	for (auto &c : cases) {
		int length;
		char *t = str_new(&length);
		append_byte_count(&t, &length, c.bytes, nullptr);
		EXPECT_STREQ(t, c.text) << c.bytes;
		mem_free(t);
	}
	int length;
	unsigned char *block = build_session_start_info(7, "http://x/", "_blank", &length);
	ASSERT_EQ(length, 12 + 9);
	int32_t words[3];
	memcpy(words, block, 12);
	EXPECT_EQ(words[0], 7);
	EXPECT_EQ(words[1], 9);
	EXPECT_EQ(words[2], 0); // "_blank" is no start target
	mem_free(block);
	block = build_session_start_info(0, "", "frame1", &length);
	EXPECT_EQ(length, 18);
	mem_free(block);
}

TEST_F(viewer_fixture, targets_resolve_by_name_and_keyword)
{
	show("<p>x</p>");
	history_location *top = push_history_location(session);
	top->url = heap_copy_string("http://h/");
	frame->location = top;
	frame_view *left = create_frame_view(session, frame);
	frame_view *right = create_frame_view(session, frame);
	add_to_list_end(frame->subframes, &left->list);
	add_to_list_end(frame->subframes, &right->list);
	history_location *ll = alloc_history_location(), *rl = alloc_history_location();
	ll->frame_name = heap_copy_string("Left");
	rl->frame_name = heap_copy_string("right");
	add_to_list_end(top->sublocations, &ll->list);
	add_to_list_end(top->sublocations, &rl->list);
	left->location = ll;
	right->location = rl;
	EXPECT_EQ(resolve_target_frame(session, "left", right), left);
	EXPECT_EQ(resolve_target_frame(session, "RIGHT", nullptr), right);
	EXPECT_EQ(resolve_target_frame(session, "_self", right), right);
	EXPECT_EQ(resolve_target_frame(session, "_top", right), frame);
	EXPECT_EQ(resolve_target_frame(session, "", right), right);
	EXPECT_EQ(resolve_target_frame(session, "_blank", right), nullptr);
	EXPECT_EQ(resolve_target_frame(session, "nowhere", right), nullptr);
	// "_parent": the nearest ancestor with a request of its own, else the main frame.
	EXPECT_EQ(resolve_target_frame(session, "_parent", right), frame);
	del_from_list(&left->list);
	del_from_list(&right->list);
	destroy_frame_view(left);
	destroy_frame_view(right);
	frame->location = nullptr;
}

TEST_F(viewer_fixture, copied_locations_share_view_states)
{
	show("<p>x</p>");
	history_location *top = push_history_location(session);
	top->url = heap_copy_string("http://h/");
	history_location *a = alloc_history_location(), *b = alloc_history_location();
	a->url = heap_copy_string("http://h/a");
	b->url = heap_copy_string("http://h/b");
	a->parent = b->parent = top;
	add_to_list_end(top->sublocations, &a->list);
	add_to_list_end(top->sublocations, &b->list);
	history_location *fresh = alloc_history_location();
	history_location *copy_of_b = copy_sublocations(session, fresh, top, b);
	ASSERT_NE(copy_of_b, nullptr);
	EXPECT_EQ(copy_of_b->url, nullptr); // the target gets only its frame name
	history_location *copy_of_a = list_record<history_location>(fresh->sublocations.next);
	EXPECT_STREQ(copy_of_a->url, "http://h/a");
	EXPECT_EQ(copy_of_a->view, a->view);
	EXPECT_EQ(a->view->refcount, 2);
	EXPECT_EQ(fresh->view, top->view);
	free_history_location(fresh);
	EXPECT_EQ(a->view->refcount, 1);
}

} // namespace

namespace {

void quiet_window(term_window *, terminal_event *, int)
{
}

// A session drawn into a test terminal of 40 x 12 (the main frame 40 x 10 at row 1).
struct drawn_fixture : viewer_fixture {
	test_terminal *t = nullptr;
	void show_drawn(const std::string &html, const char *charset = "ISO-8859-1",
			const char *head = nullptr)
	{
		t = new test_terminal(40, 12);
		show(html, 40, 10, charset, head);
		push_window(t->term, quiet_window, nullptr);
		session->terminal = t->term;
		session->window = top_window(t->term);
	}
	// The terminal's settings with braille on, until the test ends.
	terminal_spec braille_spec{};
	terminal_spec *saved_spec = nullptr;
	void use_braille()
	{
		braille_spec = *t->term->spec;
		braille_spec.braille = 1;
		saved_spec = t->term->spec;
		t->term->spec = &braille_spec;
	}
	void TearDown() override
	{
		if (saved_spec)
			t->term->spec = saved_spec;
		viewer_fixture::TearDown();
		session = nullptr;
		delete t;
	}
	std::string row(int y) { return t->row_text(y); }
	unsigned char attribute_at(int x, int y) { return cell_at(t->term, x, y)->attribute; }
};

TEST_F(drawn_fixture, title_page_rows_and_fragment_on_top)
{
	std::string html = "<title>Drawn</title><pre>";
	for (int i = 0; i < 40; i++)
		html += "line " + std::to_string(i) + "\n";
	html += "<a name=\"Here\">anchor line</a>\n";
	for (int i = 0; i < 40; i++)
		html += "more " + std::to_string(i) + "\n";
	show_drawn(html + "</pre>");
	redraw_session_view(session);
	EXPECT_EQ(row(1).rfind("line 0", 0), 0u);
	EXPECT_NE(row(0).find("Drawn"), std::string::npos);
	EXPECT_NE(row(0).find("(p1 of"), std::string::npos);
	// A fragment names its anchor ignoring case and puts it on top; it is then gone to.
	frame->fragment_to_go = heap_copy_string("here");
	redraw_session_view(session);
	EXPECT_EQ(row(1).rfind("anchor line", 0), 0u);
	EXPECT_EQ(frame->fragment_to_go, nullptr);
	EXPECT_STREQ(frame->last_fragment, "here");
	// A fragment that names no anchor leaves the position and stays pending.
	frame->fragment_to_go = heap_copy_string("nowhere");
	go_to_top(session, frame, 0);
	redraw_session_view(session);
	EXPECT_EQ(row(1).rfind("line 0", 0), 0u);
	EXPECT_STREQ(frame->fragment_to_go, "nowhere");
}

TEST_F(drawn_fixture, moving_the_highlight_restores_the_cells_it_left)
{
	show_drawn("<pre><a href=\"/a\">first</a>\n<a href=\"/b\">second</a>\nplain</pre>");
	redraw_session_view(session);
	unsigned char plain = attribute_at(0, 3);
	unsigned char highlighted = attribute_at(0, 1);
	unsigned char second_before = attribute_at(0, 2);
	EXPECT_NE(highlighted, second_before);
	next_link_down(session, frame, 0);
	draw_frame_view(t->term, frame); // the quick redraw: only the highlight moves
	EXPECT_EQ(attribute_at(0, 2), highlighted);
	EXPECT_EQ(attribute_at(0, 1), second_before);
	EXPECT_EQ(attribute_at(0, 3), plain);
}

TEST_F(drawn_fixture, search_hits_are_drawn_swapped)
{
	show_drawn("<pre>find the word here</pre>");
	redraw_session_view(session);
	unsigned char normal = attribute_at(9, 1);
	start_search_forward(session, "word");
	redraw_session_view(session);
	unsigned char hit = attribute_at(9, 1);
	EXPECT_EQ(hit & 7, (normal >> 3) & 7);
	EXPECT_EQ((hit >> 3) & 7, normal & 7);
	EXPECT_EQ(attribute_at(0, 1), normal);
}

TEST_F(drawn_fixture, select_labels_are_drawn_as_characters_of_the_output_set)
{
	show_drawn("<form><select name=s><option>\xc3\xa9t\xc3\xa9<option>b</select></form>",
		   "UTF-8", "\r\nContent-Type: text/html; charset=utf-8\r\n");
	redraw_session_view(session);
	ASSERT_GE(doc()->link_count, 1);
	page_link *l = &doc()->links[0];
	ASSERT_EQ(l->kind, LINK_SELECT);
	ASSERT_GE(l->position_count, 3);
	auto cell = [&](int i) { return cell_at(t->term, l->positions[i].x, 1 + l->positions[i].y)->character; };
	// Three characters, one cell each (not the label's five bytes).
	EXPECT_EQ(cell(0), 0xe9);
	EXPECT_EQ(cell(1), 't');
	EXPECT_EQ(cell(2), 0xe9);
}

TEST_F(drawn_fixture, braille_cursor_words_and_links)
{
	show_drawn("<pre>one two <a href=\"/a\">alpha</a>\nthree <a href=\"/b\">beta</a></pre>");
	use_braille();
	redraw_session_view(session);
	EXPECT_EQ(vs()->cursor_x, 0);
	braille_next_word(session, frame, 0);
	EXPECT_EQ(vs()->cursor_x, 4); // "two"
	braille_next_word(session, frame, 0);
	EXPECT_EQ(vs()->cursor_x, 8); // "alpha", a link: it becomes current
	EXPECT_EQ(link_url(), "/a");
	braille_previous_word(session, frame, 0);
	EXPECT_EQ(vs()->cursor_x, 4);
	EXPECT_EQ(vs()->current_link, -1);
	braille_next_link(session, frame, 0);
	EXPECT_EQ(link_url(), "/a");
	braille_next_link(session, frame, 0);
	EXPECT_EQ(link_url(), "/b");
	EXPECT_EQ(vs()->cursor_y, 1);
	EXPECT_EQ(vs()->cursor_x, 6);
	braille_previous_link(session, frame, 0);
	EXPECT_EQ(link_url(), "/a");
	braille_line_end(session, frame, 0);
	EXPECT_EQ(vs()->cursor_x, doc()->width - 1);
	braille_line_start(session, frame, 0);
	braille_cursor_right(session, frame, 0);
	EXPECT_EQ(vs()->cursor_x, 1);
}

// A key that a form field takes draws only the field, with the cursor in it, while the frame
// stays where it was drawn: the rest of the frame is not drawn again (a mark put into a
// document cell stays). A key that scrolls the frame to show a textarea's whole box draws the
// frame whole at its new place.
TEST_F(drawn_fixture, a_field_key_draws_only_the_field_unless_the_frame_scrolls)
{
	std::string html = "<form action=\"/s\"><pre>top line</pre><input name=t size=8><pre>";
	for (int i = 0; i < 4; i++)
		html += "filler " + std::to_string(i) + "\n";
	show_drawn(html + "</pre><textarea name=a cols=10 rows=4></textarea></form>");
	redraw_session_view(session);
	page_link *field = nullptr, *area = nullptr;
	for (int i = 0; i < doc()->link_count; i++) {
		if (doc()->links[i].kind == LINK_FIELD)
			field = &doc()->links[i];
		if (doc()->links[i].kind == LINK_TEXTAREA)
			area = &doc()->links[i];
	}
	ASSERT_TRUE(field && area);
	ASSERT_EQ(vs()->current_link, field - doc()->links);
	int area_line = area->positions[0].y;
	// The textarea's first row shows; its box reaches below the frame's 10 rows.
	ASSERT_LT(area_line, 10);
	ASSERT_GT(area_line + 4, 10);
	auto character = [&](int x, int y) { return cell_at(t->term, x, y)->character; };
	int fx = field->positions[0].x, fy = 1 + field->positions[0].y;
	std::string title = row(0), status = row(11);
	cell_at(t->term, 0, 1)->character = '#';
	terminal_event ev = {EV_KBD, 'x', 0, 0};
	EXPECT_EQ(frame_view_event(session, &ev), 1);
	EXPECT_EQ(character(fx, fy), 'x');
	EXPECT_EQ(character(fx + 1, fy), '_');
	EXPECT_EQ(attribute_at(fx, fy), field->highlight);
	EXPECT_EQ(t->term->cursor_x, fx + 1);
	EXPECT_EQ(t->term->cursor_y, fy);
	EXPECT_EQ(character(0, 1), '#');
	EXPECT_EQ(row(0), title);
	EXPECT_EQ(row(11), status);
	// More keys, and one that only moves the cursor, the same.
	ev.x = 'y';
	EXPECT_EQ(frame_view_event(session, &ev), 1);
	ev.x = KBD_LEFT;
	EXPECT_EQ(frame_view_event(session, &ev), 1);
	EXPECT_EQ(character(fx + 1, fy), 'y');
	EXPECT_EQ(t->term->cursor_x, fx + 1);
	EXPECT_EQ(character(0, 1), '#');
	EXPECT_EQ(vs()->top, 0);
	// The textarea: its first key scrolls the frame so that the whole box shows.
	vs()->current_link = vs()->wanted_link = (int)(area - doc()->links);
	redraw_session_view(session);
	ASSERT_EQ(vs()->top, 0);
	cell_at(t->term, 0, 1)->character = '#';
	ev.x = 'z';
	EXPECT_EQ(frame_view_event(session, &ev), 1);
	int top = area_line + 4 - 10;
	EXPECT_EQ(vs()->top, top);
	document_line *shown = &doc()->lines[top];
	EXPECT_EQ(character(0, 1), shown->length ? shown->cells[0].character : ' ');
	EXPECT_EQ(character(area->positions[0].x, 1 + area_line - top), 'z');
	EXPECT_EQ(t->term->cursor_x, area->positions[0].x + 1);
	EXPECT_EQ(t->term->cursor_y, 1 + area_line - top);
}

// On braille terminals a search puts the cursor on the hit and the link under it becomes current,
// even when another link was current before.
TEST_F(drawn_fixture, braille_search_makes_the_link_under_the_hit_current)
{
	show_drawn("<pre>one <a href=\"/a\">alpha</a>\nzzz <a href=\"/b\">beta</a>\nzzz gamma</pre>");
	use_braille();
	redraw_session_view(session);
	braille_next_link(session, frame, 0);
	ASSERT_EQ(link_url(), "/a");
	start_search_forward(session, "beta");
	EXPECT_EQ(vs()->cursor_y, 1);
	EXPECT_EQ(vs()->cursor_x, 4);
	EXPECT_EQ(link_url(), "/b");
	// A hit on no link leaves no link current.
	start_search_forward(session, "gamma");
	EXPECT_EQ(vs()->cursor_y, 2);
	EXPECT_EQ(vs()->current_link, -1);
}

// On braille terminals the current link is the link under the free cursor: after a fragment has
// moved the cursor off a link that is still on the screen, the next drawing drops that link.
TEST_F(drawn_fixture, braille_view_check_takes_the_link_under_the_cursor)
{
	show_drawn("<pre>filler\n<a name=\"x\">anchor</a>\n<a href=\"/a\">alpha</a>\nmore</pre>");
	use_braille();
	redraw_session_view(session);
	braille_next_link(session, frame, 0);
	ASSERT_EQ(link_url(), "/a");
	frame->fragment_to_go = heap_copy_string("x");
	redraw_session_view(session);
	EXPECT_EQ(vs()->cursor_y, 1);
	redraw_session_view(session);
	EXPECT_EQ(vs()->current_link, -1);
	// Back on the link's cell, it is current again.
	vs()->cursor_y = vs()->wanted_cursor_y = 2;
	check_view_state(frame);
	EXPECT_EQ(link_url(), "/a");
}

// Data arriving for 2 s in pieces every 50 ms: the frame is formatted at most every 200 ms (its
// format and draw times are 0 on the fake clock), and once more with the complete data.
TEST(frame_pacing, reformats_are_spaced_while_data_arrives)
{
	fake_platform_scope platform;
	init_codepages();
	browsing_session *s = create_session_for_tests(80, 23);
	frame_view *f = s->main_frame;
	cache_record *record;
	url_request *rq = start_arriving_page(s, "http://host/slow.html", &record);
	int formats = 0, calls = 0;
	uint64_t last = 0;
	int64_t at = 0;
	for (int piece = 0; piece < 40; piece++) {
		std::string text;
		for (int i = 0; i < 50; i++)
			text += "<p>piece " + std::to_string(piece) + " line " + std::to_string(i) + "</p>\n";
		ASSERT_GE(cache_add_data(record, (int32_t)at, text.data(), (int32_t)text.size()), 0);
		at += (int64_t)text.size();
		if (piece == 39) {
			record->incomplete = 0;
			rq->state = RQ_DONE;
		}
		frame_load_progress(rq, f);
		calls++;
		// Each formatting takes the record's change stamp of the moment.
		if (f->document && f->document->change_count != last) {
			formats++;
			last = f->document->change_count;
		}
		pc_fake_advance_time(50);
	}
	EXPECT_EQ(calls, 40);
	// At 0, 200, ... 1800 ms, and the complete data.
	EXPECT_GE(formats, 8) << formats;
	EXPECT_LE(formats, 11);
	ASSERT_NE(f->document, nullptr);
	EXPECT_EQ(f->loaded, 1);
	// The complete document is shown.
	EXPECT_GE(f->document->line_count, 40 * 50);
	destroy_browsing_session(s);
	mem_free(s);
	file_cache_shrink(SH_FREE_ALL);
}

} // namespace
