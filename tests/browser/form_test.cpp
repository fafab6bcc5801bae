// Form fields: the editing keys, reset, and submissions checked as URLs and, byte for byte, as
// the requests that reach a recording HTTP server on the loopback; multipart bodies are also
// read back by Python's email parser.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/form.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "config/options.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "intl/charsets.h"
#include "net/objreq.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/types.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/terminal.h"
#include "tests/browser/form_support.h"
#include "tests/document/layout_support.h"
#include "tests/protocols/load_helper.h"
#include "tests/net/sched_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/terminal_support.h"
#include "tests/support/test_support.h"

namespace {

// The code k is either a KBD_ constant or a character number, so key('x') types a letter and
// key(0x20ac) a character beyond Latin-1. Modifiers default to none.
terminal_event key(int k, int modifiers = 0)
{
	return {EV_KBD, k, modifiers, 0};
}

// Turns pairs of hexadecimal digits into bytes: "0d0a" gives CR and LF. The bound i + 1 < size
// drops an odd last digit and makes an empty string give an empty result; a pair that starts with
// no hexadecimal digit makes stoi throw.
std::string hex_decode(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
	return out;
}

// ---- URLs ----

TEST_F(form_fixture, submission_urls_over_small_documents)
{
	struct row {
		const char *html;
		const char *control;
		const char *url;
	} rows[] = {
		{"<form action=\"/s?q=1#f\"><input name=a value=\"x y\"><input type=submit name=go "
		 "value=Go></form>",
		 "go", "http://host/s?q=1&a=x+y&go=Go#f"},
		{"<form action=\"/s?\"><input name=a value=1><input type=submit name=go></form>", "go",
		 "http://host/s?a=1&go=Submit"},
		{"<form action=\"/s?a=1&\"><input name=b value=2><input type=submit name=go></form>",
		 "go", "http://host/s?a=1&b=2&go=Submit"},
		{"<form action=\"/s\"><input type=submit></form>", nullptr, "http://host/s?"},
		{"<form action=\"/s\"><input name=\"a b\" value=\"*~-._!\"><input type=submit "
		 "name=go></form>",
		 "go", "http://host/s?a+b=%2A%7E-._%21&go=Submit"},
		// Disabled, nameless and unchecked fields, buttons and the other submit stay out.
		{"<form action=\"/s\"><input name=d value=1 disabled><input value=nameless>"
		 "<input name=\"\" value=empty><input type=checkbox name=c1 value=on1>"
		 "<input type=checkbox name=c2 value=on2 checked><input type=radio name=r value=r1>"
		 "<input type=radio name=r value=r2 checked><input type=button name=b value=B>"
		 "<input type=hidden name=h value=\"l1\nl2\"><input type=submit name=other value=O>"
		 "<input type=submit name=go value=G></form>",
		 "go", "http://host/s?c2=on2&r=r2&h=l1%0D%0Al2&go=G"},
		{"<form action=\"/s\"><input name=a value=1><input type=image name=b value=v "
		 "src=i.png><input name=z value=2></form>",
		 "b", "http://host/s?a=1&b.x=1&b.y=1&b=v&z=2"},
		{"<form action=\"/s\"><input type=image name=b src=i.png></form>", "b",
		 "http://host/s?b.x=1&b.y=1"},
		{"<form action=\"/s\"><select name=s><option value=one>1<option value=two selected>2"
		 "</select><select name=empty></select><input type=submit name=go></form>",
		 "go", "http://host/s?s=two&go=Submit"},
		// Another form's fields are not sent.
		{"<form action=\"/one\"><input name=a value=1></form><form action=\"/two\">"
		 "<input name=b value=2><input type=submit name=go></form>",
		 "go", "http://host/two?b=2&go=Submit"},
		{"<form action=\"/p\" method=post><input name=a value=\"1 2\"><input type=submit "
		 "name=go value=G></form>",
		 "go",
		 "http://host/p\001application/x-www-form-urlencoded\n613d312b3226676f3d47"},
		{"<form action=\"/s\"><input type=reset name=go></form>", "go", "(none)"},
		// A TEXTAREA's text is sent with its references decoded; an INPUT's value as it was
		// read (decoded once).
		{"<form action=\"/s\"><textarea name=t>a &amp; b &lt;x&gt;</textarea>"
		 "<input name=i value=\"&amp;lt;\"><input type=submit name=go></form>",
		 "go", "http://host/s?t=a+%26+b+%3Cx%3E&i=%26lt%3B&go=Submit"},
		// Enter in the only text field of a form without a submit button sends the fields alone.
		{"<form action=\"/s\"><input name=q value=w><input type=checkbox name=c checked>"
		 "</form>",
		 "q", "http://host/s?q=w&c=on"},
	};
	for (const row &r : rows) {
		show(r.html);
		form_field *c = nullptr;
		if (r.control) {
			c = control(r.control);
		} else {
			foreach_record(form_field, f, frame->document->form_fields)
				if (f->kind == FIELD_SUBMIT)
					c = f;
		}
		ASSERT_TRUE(c) << r.html;
		EXPECT_EQ(take_text(form_submit_url(session, frame, c)), r.url) << r.html;
	}
}

TEST_F(form_fixture, text_is_sent_in_the_documents_character_set)
{
	// The output set is ISO-8859-1, the document's UTF-8: typed text is converted, the others
	// go as they stand.
	show("<form action=\"/s\"><input name=t><textarea name=ta></textarea>"
	     "<input type=hidden name=h value=\"\xc3\xa9\"><input type=submit name=go></form>",
	     "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n");
	set("t", "\xe9");
	set("ta", "a\n\xe9");
	// The three values arrive as the same two bytes by different ways: the typed \xe9 is converted
	// from ISO-8859-1 to UTF-8, while the hidden value already held C3 A9. Converting the hidden
	// one too would encode it twice. The line end in the textarea becomes CR LF.
	EXPECT_EQ(submit("go"), "http://host/s?t=%C3%A9&ta=a%0D%0A%C3%A9&h=%C3%A9&go=Submit");
	// A script action is taken as it stands, without the fields.
	form_field *go = control("go");
	// The action is a heap string of the field, so the old one is freed and its replacement comes
	// from heap_copy_string.
	mem_free(go->action);
	go->action = heap_copy_string("JavaScript:send()");
	EXPECT_EQ(submit("go"), "JavaScript:send()");
}

TEST_F(form_fixture, a_textarea_shows_its_text_with_references_decoded)
{
	show("<form action=\"/s\"><textarea name=t cols=20 rows=2>a &amp; b &lt;x&gt;</textarea>"
	     "</form>");
	EXPECT_EQ(value("t"), "a & b <x>");
	test_terminal term(80, 25);
	frame->current_frame = 1;
	draw_frame_view(term.term, frame);
	std::string row;
	for (int y = 0; y < 25 && row.empty(); y++)
		if (term.row_text(y).find("a & b") != std::string::npos)
			row = term.row_text(y);
	EXPECT_NE(row.find("a & b <x>___"), std::string::npos) << row;
}

TEST_F(form_fixture, reset_restores_the_defaults_of_its_form_only)
{
	// Two forms, so that a reset reaching beyond its own form would show in field b.
	show("<form action=\"/a\"><input name=a value=A><input type=checkbox name=c checked>"
	     "<input type=reset name=r></form><form action=\"/b\"><input name=b value=B></form>");
	set("a", "changed");
	// For a checkbox the state is its checked flag, here cleared by hand; for a text field the
	// same member is the cursor.
	state("c")->state = 0;
	set("b", "other");
	// A reset button goes through form_submit_url like a submit button: the call puts the defaults
	// back as a side effect and gives no URL.
	EXPECT_EQ(submit("r"), "(none)");
	EXPECT_EQ(value("a"), "A");
	EXPECT_EQ(state("c")->state, 1);
	EXPECT_EQ(value("b"), "other");
	// The first form has a reset button but no submit button, and the reset button must not be
	// counted as one.
	EXPECT_EQ(form_has_submit(frame->document, control("a")->form_position), 0);
}

// ---- Editing ----

TEST_F(form_fixture, typing_moving_and_deleting_in_a_text_field)
{
	// The three fields cover the three cases of editing: a changeable one with room for two more
	// characters, a read-only one and a disabled one.
	show("<form action=\"/s\"><input name=t value=\"ab\" maxlength=4>"
	     "<input name=ro value=\"fixed\" readonly><input name=off value=x disabled></form>");
	// Home and x give "xab", End and y give "xaby". The z finds the field full and changes
	// nothing, yet is answered 1: the field takes the key even when it has no room for it.
	EXPECT_EQ(keys("t", {key(KBD_HOME), key('x'), key(KBD_END), key('y'), key('z')}), "11111");
	EXPECT_EQ(value("t"), "xaby"); // maxlength 4 counts characters
	// The cursor stands at 4 from the call before, since it is kept between calls. Left moves it
	// to 3, Backspace removes the b before it and leaves it at 2, and Delete removes the y after
	// it.
	EXPECT_EQ(keys("t", {key(KBD_LEFT), key(KBD_BS), key(KBD_DEL)}), "111");
	EXPECT_EQ(value("t"), "xa");
	EXPECT_EQ(cursor("t"), 2);
	// Enter, Up and Down are refused so that they move between links.
	EXPECT_EQ(keys("t", {key(KBD_ENTER), key(KBD_UP), key(KBD_DOWN), key(KBD_F5)}), "0000");
	// Ctrl+A goes to the start, Right to position 1, and Ctrl+K cuts from there to the end, taking
	// the a and leaving "x" with the cursor behind it.
	EXPECT_EQ(keys("t", {key('a', KBD_CTRL), key(KBD_RIGHT), key('k', KBD_CTRL)}), "111");
	EXPECT_EQ(value("t"), "x");
	// The cut text is on the clipboard; pasting it turns newlines into blanks.
	replace_own_clipboard(nullptr, "p\nq");
	// One character plus the three pasted ones makes exactly the four that maxlength allows.
	EXPECT_EQ(keys("t", {key(KBD_INS, KBD_SHIFT)}), "1");
	EXPECT_EQ(value("t"), "xp q");
	// A paste that does not fit is dropped as a whole, not cut to fit, and the key still counts as
	// used.
	EXPECT_EQ(keys("t", {key('v', KBD_CTRL)}), "1"); // 4 + 3 characters exceed maxlength
	EXPECT_EQ(value("t"), "xp q");
	// The cursor is at the end, so Ctrl+U empties the field; the removed text replaces the
	// clipboard's content, as the read below shows.
	EXPECT_EQ(keys("t", {key('u', KBD_CTRL)}), "1");
	EXPECT_EQ(value("t"), "");
	EXPECT_EQ(take_text(read_own_clipboard(nullptr)), "xp q");
	// Read-only: moves and copies count, changes are ignored; disabled: everything is refused.
	EXPECT_EQ(keys("ro", {key('z'), key(KBD_BS), key('x', KBD_CTRL), key(KBD_LEFT)}), "1111");
	EXPECT_EQ(value("ro"), "fixed");
	// Ctrl+X in a read-only field works as a copy: the text is on the clipboard although the field
	// kept it.
	EXPECT_EQ(take_text(read_own_clipboard(nullptr)), "fixed");
	EXPECT_EQ(keys("off", {key('z'), key(KBD_LEFT)}), "00");
	EXPECT_EQ(value("off"), "x");
	// A key of no character of the set is refused.
	EXPECT_EQ(keys("t", {key(0x20ac)}), "0");
	// The clipboard does not belong to the fixture's session, so its text would otherwise stay for
	// the tests that follow.
	free_own_clipboard();
}

TEST_F(form_fixture, utf8_fields_move_and_delete_whole_characters)
{
	// With UTF-8 as the set, one character may take several bytes. The maxlength of 2 shows
	// whether characters or bytes are counted.
	show("<form action=\"/s\"><input name=t maxlength=2></form>", nullptr, "UTF-8");
	// The x would be the third character and is dropped, though the key is answered 1.
	EXPECT_EQ(keys("t", {key(0xe9), key(0x20ac), key('x')}), "111");
	EXPECT_EQ(value("t"), "\xc3\xa9\xe2\x82\xac"); // two characters, five bytes
	EXPECT_EQ(keys("t", {key(KBD_LEFT)}), "1");
	// The cursor is a byte offset: from 5, behind both characters, Left goes back over the three
	// bytes of the second one to 2.
	EXPECT_EQ(cursor("t"), 2);
	// Backspace at offset 2 has to remove both bytes of the first character, and Delete below all
	// three of the other; removing single bytes would leave broken UTF-8.
	EXPECT_EQ(keys("t", {key(KBD_BS)}), "1");
	EXPECT_EQ(value("t"), "\xe2\x82\xac");
	EXPECT_EQ(keys("t", {key(KBD_DEL)}), "1");
	EXPECT_EQ(value("t"), "");
}

// What a field state keeps of its value (its length in bytes and its UTF-8 characters) agrees
// with the value after every kind of change: each editing key in a text field and in textareas
// (a hard-wrapping one writes into its value when it is wrapped), a value set from outside, a
// reset, a submission, a select's choice and its agreement with the options.
TEST_F(form_fixture, the_kept_length_follows_every_change_of_a_value)
{
	auto disagrees = [&](const char *name) {
		field_state *s = state(name);
		size_t length = s->value ? strlen(s->value) : 0;
		int starts = 0;
		for (size_t i = 0; i < length; i++)
			starts += ((unsigned char)s->value[i] & 0xc0) != 0x80;
		if ((size_t)s->length == length && s->utf8_chars == starts)
			return std::string();
		return std::string(name) + ": length " + std::to_string(s->length) + " for " +
		       std::to_string(length) + ", characters " + std::to_string(s->utf8_chars) +
		       " for " + std::to_string(starts);
	};
	const std::vector<terminal_event> edits = {
		key('x'), key(0xe9), key(KBD_LEFT), key(KBD_BS), key(KBD_HOME), key(KBD_DEL),
		key('d', KBD_CTRL), key(KBD_END), key(KBD_ENTER), key(KBD_UP), key('k', KBD_CTRL),
		key(KBD_DOWN), key('v', KBD_CTRL), key(KBD_INS, KBD_SHIFT), key(KBD_LEFT),
		key('u', KBD_CTRL), key(KBD_INS, KBD_SHIFT), key(KBD_RIGHT), key('w', KBD_CTRL),
		key('k', KBD_CTRL), key('b', KBD_CTRL), key('x', KBD_CTRL), key(KBD_INS, KBD_SHIFT),
		key(KBD_DEL, KBD_SHIFT), key('y')};
	for (const char *charset : {"ISO-8859-1", "UTF-8"}) {
		show("<form action=\"/s\"><input name=t value=\"ab\xc3\xa9 cd\">"
		     "<textarea name=a cols=6 rows=3>one two three\nfour\xc3\xa9 five</textarea>"
		     "<textarea name=h cols=5 rows=3 wrap=hard>six seven eight nine ten</textarea>"
		     "<select name=s><option>x<option>yy</select></form>",
		     nullptr, charset);
		int output = frame->document->options.output_charset;
		replace_own_clipboard(nullptr, "pa\xc3\xa9ste\nmore words");
		for (const char *name : {"t", "a", "h"}) {
			form_field *field = control(name);
			for (size_t i = 0; i < edits.size(); i++) {
				keys(name, {edits[i]});
				EXPECT_EQ(disagrees(name), "") << charset << " key " << i;
				if (field->kind != FIELD_TEXTAREA)
					continue;
				int count;
				wrap_field_lines(state(name), field->columns, field->wrap, output, &count);
				EXPECT_EQ(disagrees(name), "") << charset << " wrapped, key " << i;
			}
		}
		set("t", "set \xc3\xa9s");
		EXPECT_EQ(disagrees("t"), "") << charset;
		EXPECT_EQ(keys("t", {key(KBD_BS), key('z')}), "11");
		EXPECT_EQ(value("t"), "set \xc3\xa9z");
		EXPECT_EQ(disagrees("t"), "") << charset;
		submit("t");
		reset_form(frame, control("t")->form_position);
		for (const char *name : {"t", "a", "h", "s"})
			EXPECT_EQ(disagrees(name), "") << charset << " after the reset";
		EXPECT_EQ(value("t"), control("t")->default_value);
		frame->view->current_link = (int)(link_of(control("s")) - frame->document->links);
		select_option_chosen(nullptr, (void *)1, session);
		EXPECT_EQ(disagrees("s"), "") << charset;
		set("s", "none");
		sync_select_value(control("s"), state("s"));
		EXPECT_EQ(value("s"), "x");
		EXPECT_EQ(disagrees("s"), "") << charset;
	}
	free_own_clipboard();
}

TEST_F(form_fixture, textarea_lines_enter_and_maxlength_in_bytes)
{
	show("<form action=\"/s\"><textarea name=ta cols=10 rows=3 maxlength=30>"
	     "</textarea><textarea name=zero maxlength=0></textarea></form>");
	set("ta", "one two three four");
	// Soft wrapping at 10 columns: "one two", "three four".
	state("ta")->state = 0;
	// The cursor was put to 0 by hand because set() leaves it behind the text. Down goes to the
	// second wrapped line and End to its end, 18, the length of the whole text.
	EXPECT_EQ(keys("ta", {key(KBD_DOWN), key(KBD_END)}), "11");
	EXPECT_EQ(cursor("ta"), 18);
	EXPECT_EQ(keys("ta", {key(KBD_HOME)}), "1");
	// The second line starts at 8: "one two" fills offsets 0 to 6 and the blank at 7 ended the
	// line. Home stops at the start of the wrapped line, not of the text.
	EXPECT_EQ(cursor("ta"), 8);
	// Down is refused on the last line and the second Up on the first one, so that these keys can
	// leave the field; the Up between them moves within the text.
	EXPECT_EQ(keys("ta", {key(KBD_DOWN), key(KBD_UP), key(KBD_UP)}), "010");
	EXPECT_EQ(cursor("ta"), 0);
	// Ctrl+K takes the cursor's wrapped line with the blank that ended it.
	EXPECT_EQ(keys("ta", {key('k', KBD_CTRL)}), "1");
	EXPECT_EQ(value("ta"), "three four");
	// The blank that ended the line is deleted from the field but not copied.
	EXPECT_EQ(take_text(read_own_clipboard(nullptr)), "one two");
	// Unlike in a text field, Enter is taken here and inserts a newline at the cursor.
	EXPECT_EQ(keys("ta", {key(KBD_ENTER), key(KBD_ENTER)}), "11");
	EXPECT_EQ(value("ta"), "\n\nthree four");
	// A maxlength of 0 is a real limit, not a missing one: the keys are taken, but nothing gets
	// in.
	EXPECT_EQ(keys("zero", {key('a'), key(KBD_ENTER)}), "11");
	EXPECT_EQ(value("zero"), "");
	// Line ends go as CR LF.
	EXPECT_EQ(submit("ta"), "http://host/s?ta=%0D%0A%0D%0Athree+four&zero=");
	free_own_clipboard();
}

TEST_F(form_fixture, a_key_in_a_textarea_shows_its_whole_box)
{
	// Thirty lines above the textarea put it below the 20 rows of the session, so that the view
	// has to scroll to show it.
	std::string lines;
	for (int i = 0; i < 30; i++)
		lines += "line<br>";
	show("<form action=\"/s\">" + lines + "<textarea name=ta cols=10 rows=4></textarea></form>");
	page_link *l = link_of(control("ta"));
	int y = l->positions[0].y;
	// Without this the box could already be visible and the checks on the scroll position would
	// prove nothing.
	ASSERT_GT(y, 20);
	EXPECT_EQ(keys("ta", {key('a')}), "1");
	// The view scrolls just far enough for the last of the four rows to stand on the bottom line.
	// With y = 31 and a height of 20, top is 15 and rows 15 to 34 are visible, the box taking 31
	// to 34.
	EXPECT_EQ(frame->view->top, y + 4 - frame->height);
	// Both scroll positions have to agree after the key, the wanted one as well as the actual one.
	EXPECT_EQ(frame->view->wanted_top, frame->view->top);
}

TEST_F(form_fixture, a_click_places_the_cursor)
{
	show("<form action=\"/s\"><input name=t size=5 value=\"abcdefgh\"></form>");
	page_link *l = link_of(control("t"));
	// Guards the index 2 used below: the field must have at least three cells.
	ASSERT_GE(l->position_count, 3);
	state("t")->hscroll = 2;
	// With the first two characters scrolled out, the third cell shows the character at 2 + 2 = 4,
	// the e, so the click has to add the scroll offset to the cell number.
	place_field_cursor_at(frame, l, l->positions[2].x, l->positions[2].y);
	EXPECT_EQ(cursor("t"), 4);
	place_field_cursor_at(frame, l, l->positions[2].x, l->positions[2].y + 5);
	EXPECT_EQ(cursor("t"), 4); // no cell there: unchanged
}

TEST_F(form_fixture, choosing_a_select_option)
{
	show("<form action=\"/s\"><select name=s><option value=a>A<option value=b>B</select>"
	     "</form>");
	page_link *l = link_of(control("s"));
	// The functions below get only the session and find the field through its current link, so the
	// select has to be made current first.
	frame->view->current_link = (int)(l - frame->document->links);
	EXPECT_EQ(selected_option_index(session), 0);
	// The menu callback carries the option's index in its data pointer: 1 means the second option,
	// counted from 0.
	select_option_chosen(nullptr, (void *)1, session);
	EXPECT_EQ(selected_option_index(session), 1);
	EXPECT_EQ(value("s"), "b");
	select_option_chosen(nullptr, (void *)7, session); // out of range: unchanged
	EXPECT_EQ(value("s"), "b");
}

// A select whose default value is none of its options: a reset takes the first option (the old
// reset and agreement of value and option called each other until the stack ran out).
TEST_F(form_fixture, a_select_default_that_matches_no_option_gives_the_first)
{
	show("<form action=\"/s\"><select name=s><option value=a>A<option value=b selected>B"
	     "</select></form>");
	form_field *field = control("s");
	ASSERT_TRUE(field);
	EXPECT_EQ(value("s"), "b");
	mem_free(field->default_value);
	field->default_value = heap_copy_string("none of them");
	reset_field_state(field, state("s"));
	EXPECT_EQ(value("s"), "a");
	EXPECT_EQ(cursor("s"), 0);
	// The same from a value that matches nothing.
	set("s", "zz");
	sync_select_value(field, state("s"));
	EXPECT_EQ(value("s"), "a");
	EXPECT_EQ(submit("s"), "http://host/s?s=a");
}

// ---- Typed keys in a burst (a paste) ----

// A page of fields in a session window on a test terminal: keys go through the terminal's
// dispatch to the viewer, either one by one or all written into its input at once.
struct typed_burst : ::testing::Test {
	temp_dir dir;
	int pages = 0;
	void SetUp() override { sched_test::start_real_scheduler(nullptr); }
	void TearDown() override { sched_test::end_real_scheduler(); }

	// Runs the loop until the condition holds (up to 10 s).
	static bool run_until(test_terminal &t, const std::function<bool()> &done)
	{
		auto start = std::chrono::steady_clock::now();
		while (!done()) {
			if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
				return false;
			t.pump();
			run_deferred_calls();
			add_timer(10, [](void *) {}, nullptr);
			run_event_loop_pass();
		}
		return true;
	}
	std::unique_ptr<test_terminal> t;
	browsing_session *session() { return (browsing_session *)root_window(t->term)->data; }
	// The URL of the loaded document that the main frame shows, or "" while it loads.
	std::string loaded_url()
	{
		browsing_session *s = session();
		if (!s || s->pending_request || !s->main_frame->request ||
		    s->main_frame->request->state >= 0 || !s->main_frame->document ||
		    !s->main_frame->view || !s->main_frame->location)
			return "";
		return s->main_frame->location->url;
	}
	// Opens the page in a session window on a new test terminal; false when it did not load.
	bool open(const std::string &html, int charset)
	{
		// A new name each time: the cache keeps what a name gave.
		std::string name = "form" + std::to_string(pages++) + ".html";
		write_file(dir.file(name), html);
		std::string url = "file://" + dir.file(name);
		int length;
		unsigned char *block = build_session_start_info(0, url.c_str(), "", &length);
		t = std::make_unique<test_terminal>(0, 0);
		root_window(t->term)->handler = session_window_handler;
		t->send_init(60, 20, "xterm", charset, std::string((const char *)block, (size_t)length));
		mem_free(block);
		auto loaded = [&] { return loaded_url() == url && current_link(session()->main_frame); };
		if (run_until(*t, loaded))
			return true;
		ADD_FAILURE() << "the page did not load";
		return false;
	}
	// Sends the keys one by one, or all written into the terminal's input at once.
	void send(const std::vector<terminal_event> &keys, bool burst)
	{
		std::string events;
		for (const terminal_event &ev : keys) {
			unsigned char bytes[TERMINAL_EVENT_BYTES];
			terminal_event_to_bytes(&ev, bytes);
			if (!burst)
				t->send_bytes(bytes, sizeof bytes);
			else
				events.append((const char *)bytes, sizeof bytes);
		}
		if (burst)
			t->send_bytes(events.data(), events.size());
	}
	// The value and cursor of every text field and textarea; what their states keep of the
	// value agrees with it.
	std::string fields()
	{
		frame_view *f = session()->main_frame;
		std::string out;
		foreach_record(form_field, field, f->document->form_fields) {
			field_state *st = field_state_of(f, field);
			out += std::string(field->name) + "=[" + (st->value ? st->value : "(none)") +
			       "]@" + std::to_string(st->state) + "\n";
			EXPECT_EQ((size_t)st->length, st->value ? strlen(st->value) : 0) << field->name;
			const char *v = st->value ? st->value : "";
			EXPECT_EQ(st->utf8_chars, count_chars(v, v + strlen(v), utf8_codepage))
				<< field->name;
		}
		return out;
	}
	// The value and cursor of every text field and textarea, after the keys.
	std::string typed(const std::string &html, int charset, const std::vector<terminal_event> &keys,
			  bool burst)
	{
		if (!open(html, charset))
			return "";
		send(keys, burst);
		std::string out = fields();
		t.reset();
		return out;
	}
	// The keys of a text; a newline is Enter.
	static std::vector<terminal_event> text_keys(const std::string &text)
	{
		std::vector<terminal_event> keys;
		for (unsigned char c : text)
			keys.push_back(key(c == '\n' ? (int)KBD_ENTER : (int)c));
		return keys;
	}
};

// Keys taken in one step from a burst give exactly what typing them one by one gives: maxlength
// in characters and (Enter in a textarea) in bytes, UTF-8 characters, newlines, and a key that
// is not a typed character ending the run (it moves the cursor, or to the next field, first).
TEST_F(typed_burst, gives_what_typing_one_by_one_gives)
{
	struct burst_case {
		const char *html;
		bool utf8;
		std::vector<terminal_event> keys;
		const char *expected; // the first field's value
	};
	auto keys_of = [](std::initializer_list<std::vector<terminal_event>> parts) {
		std::vector<terminal_event> all;
		for (const auto &p : parts)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	};
	std::string long_text;
	for (int i = 0; i < 300; i++)
		long_text += (char)('a' + i % 26);
	for (const burst_case &c : std::vector<burst_case>{
		     {"<form><input name=a maxlength=5><input name=b></form>", false,
		      text_keys("abcdefgh"), "abcde"},
		     {"<form><input name=a value=\"hello\"><input name=b></form>", false,
		      keys_of({{key(KBD_LEFT), key(KBD_LEFT), key(KBD_LEFT)}, text_keys("XY"),
			       {key(KBD_END)}, text_keys("!")}),
		      "heXYllo!"},
		     // Down ends the run: the rest goes into the next field.
		     {"<form><input name=a><br><input name=b></form>", false,
		      keys_of({text_keys("one"), {key(KBD_DOWN)}, text_keys("two")}), "one"},
		     // A key with Ctrl ends the run: Ctrl+A goes home, the rest goes in front.
		     {"<form><input name=a><input name=b></form>", false,
		      keys_of({text_keys("tail"), {key('a', KBD_CTRL)}, text_keys("head ")}),
		      "head tail"},
		     {"<form><input name=a maxlength=3><input name=b></form>", true,
		      {key(0xe9), key(0x20ac), key('x'), key(0xfc), key('y')},
		      "\xc3\xa9\xe2\x82\xac\x78"},
		     // A key that is no character of the set is refused and ends the run.
		     {"<form><input name=a><input name=b></form>", false,
		      {key('p'), key(0x20ac), key('q')}, "pq"},
		     {"<form><textarea name=a cols=10 rows=3></textarea><input name=b></form>", false,
		      text_keys("one two three\n\nfour five six seven\nx"),
		      "one two three\n\nfour five six seven\nx"},
		     // Characters count against maxlength in characters, Enter in bytes.
		     {"<form><textarea name=a maxlength=4></textarea><input name=b></form>", false,
		      text_keys("ab\ncd\nef"), "ab\nc"},
		     {"<form><textarea name=a maxlength=4></textarea><input name=b></form>", true,
		      {key(0xe9), key(0xe9), key(KBD_ENTER), key('x'), key('y'), key('z')},
		      "\xc3\xa9\xc3\xa9xy"},
		     {"<form><textarea name=a readonly>keep</textarea><input name=b></form>", false,
		      text_keys("no\nchange"), "keep"},
		     // More keys than the input pipe holds at once.
		     {"<form><textarea name=a cols=20></textarea><input name=b></form>", false,
		      text_keys(long_text), long_text.c_str()},
	     }) {
		int charset = c.utf8 ? utf8_codepage : 0;
		std::string one_by_one = typed(c.html, charset, c.keys, false);
		std::string burst = typed(c.html, charset, c.keys, true);
		EXPECT_EQ(burst, one_by_one) << c.html;
		size_t a = one_by_one.find("a=[");
		ASSERT_NE(a, std::string::npos) << c.html;
		EXPECT_EQ(one_by_one.substr(a + 3, one_by_one.find("]@", a) - a - 3), c.expected)
			<< c.html;
	}
}

// A textarea's value wrapped as it grows and changes (the lines of the earlier wrap are taken
// over as far as they stand) gives the lines of a wrap from scratch.
TEST(textarea_wrapping, a_changed_value_wraps_as_from_scratch)
{
	init_codepages();
	auto offsets = [](field_state *s, int width, int wrap, int charset) {
		int count;
		wrapped_line *lines = wrap_field_lines(s, width, wrap, charset, &count);
		std::string out;
		for (int i = 0; lines[i].start; i++)
			out += std::to_string(lines[i].start - s->value) + "-" +
			       std::to_string(lines[i].end - s->value) + " ";
		return out;
	};
	const char *pieces[] = {"one ", "two", " three", "\n", "\n", "averyveryverylongword", " x ",
				"\xc3\xa9t\xc3\xa9 ", "  ", "z"};
	for (int charset : {0, utf8_codepage})
		for (int wrap : {0, 1, 2})
			for (int width : {1, 4, 10}) {
				free_wrap_cache();
				field_state value{};
				set_field_value(&value, heap_copy_string(""));
				for (int step = 0; step < 120; step++) {
					const char *piece = pieces[(step * 7 + width) % 10];
					if (step % 13 == 12 && value.length > 8)
						splice_field_value(&value, value.length / 2,
								   value.length / 2 + 3, "", 0); // a change inside
					else if (step % 17 == 16)
						splice_field_value(&value, value.length / 3, value.length / 3,
								   piece, strlen(piece));
					else
						splice_field_value(&value, value.length, value.length, piece,
								   strlen(piece));
					std::string grown = offsets(&value, width, wrap, charset);
					field_state fresh{};
					set_field_value(&fresh, heap_copy_string(value.value));
					EXPECT_EQ(grown, offsets(&fresh, width, wrap, charset))
						<< charset << " " << wrap << " " << width << " " << value.value;
					set_field_value(&fresh, nullptr);
				}
				set_field_value(&value, nullptr);
			}
	free_wrap_cache();
}

// The lines of a wrap as offsets, and whether the pair of nulls ends them.
std::vector<std::pair<long, long>> line_offsets(const char *text, wrapped_line *lines, int count)
{
	std::vector<std::pair<long, long>> out;
	for (int i = 0; i < count; i++)
		out.emplace_back(lines[i].start - text, lines[i].end - text);
	out.emplace_back(!lines[count].start, !lines[count].end);
	return out;
}

// The line that holds the offset, found by a walk over all lines.
int line_by_walk(wrapped_line *lines, const char *value, int offset)
{
	const char *c = value + offset;
	for (int i = 0; lines[i].start; i++) {
		bool continues = lines[i + 1].start && lines[i + 1].start == lines[i].end;
		if (lines[i].start <= c && (c < lines[i].end || (c == lines[i].end && !continues)))
			return i;
	}
	return -1;
}

// A field value changed at random places, wrapped after every few changes, against a copy of it
// wrapped from scratch; the same with a second width every third step.
void check_edited_wraps(int charset, int wrap, int width)
{
	const char *pieces[] = {"one ", "two", " three", "\n", "\n\n", "averyveryverylongword",
				" x ", "\xc3\xa9t\xc3\xa9 ", "  ", "z", "a b c d e f g h ",
				"ab cd\nef gh "};
	unsigned seed = 7;
	auto random = [&](int n) {
		seed = seed * 1103515245u + 12345u;
		return (int)((seed >> 16) % (unsigned)n);
	};
	bool utf = charset == utf8_codepage;
	field_state s{};
	set_field_value(&s, heap_copy_string(""));
	auto char_start = [&](int at) {
		while (utf && at > 0 && at < s.length && ((unsigned char)s.value[at] & 0xc0) == 0x80)
			at--;
		return at;
	};
	for (int step = 0; step < 120 && !::testing::Test::HasFailure(); step++) {
		for (int change = random(3); change >= 0; change--) {
			int at = char_start(random(s.length + 1));
			if (random(4) == 0 && at < s.length) {
				int to = at + 1 + random(8);
				to = to > s.length ? s.length : char_start(to);
				if (to == at)
					to = (int)(skip_chars(s.value + at, 1, charset) - s.value);
				splice_field_value(&s, at, to, "", 0);
			} else {
				const char *piece = pieces[random(12)];
				splice_field_value(&s, at, at, piece, strlen(piece));
			}
		}
		field_state fresh{};
		set_field_value(&fresh, heap_copy_string(s.value));
		std::string trace = std::to_string(charset) + " " + std::to_string(wrap) + " " +
				    std::to_string(width) + " step " + std::to_string(step) + ": " +
				    fresh.value;
		for (int w : {width, width + 3}) {
			if (w != width && step % 3)
				continue;
			int count, fresh_count;
			wrapped_line *lines = wrap_field_lines(&s, w, wrap, charset, &count);
			auto got = line_offsets(s.value, lines, count);
			wrapped_line *expected = wrap_field_lines(&fresh, w, wrap, charset, &fresh_count);
			EXPECT_EQ(got, line_offsets(fresh.value, expected, fresh_count))
				<< trace << " width " << w;
			EXPECT_STREQ(s.value, fresh.value) << trace;
			for (int o = 0; step % 10 == 9 && o <= s.length; o++)
				EXPECT_EQ(wrapped_line_of_offset(lines, count, s.value, o),
					  line_by_walk(lines, s.value, o))
					<< trace << " offset " << o;
		}
		set_field_value(&fresh, nullptr);
	}
	set_field_value(&s, nullptr);
}

// A field value changed anywhere (one to three insertions and deletions between wraps, as the
// editing makes them) and wrapped again from what its cached wrapping was told gives the lines
// of a wrap from scratch, in every wrap mode: the bytes that hard wrapping writes too, also
// with a second width wrapping the same value. The line of every offset is the one a walk over
// all lines finds.
TEST(textarea_wrapping, a_field_value_edited_anywhere_wraps_as_from_scratch)
{
	init_codepages();
	for (int charset : {0, utf8_codepage})
		for (int wrap : {0, 1, 2})
			for (int width : {1, 4, 10}) {
				free_wrap_cache();
				check_edited_wraps(charset, wrap, width);
			}
	free_wrap_cache();
}

// ---- Round trips through a recording server ----

// An HTTP server on 127.0.0.1 that keeps the bytes of every request and answers "ok".
struct recording_server {
	// Guards requests, which serve() fills for the peer while the test reads them through last().
	std::mutex lock;
	std::vector<std::string> requests;
	// Declared last on purpose of order: members are built from top to bottom and destroyed the
	// other way, so the lock and the list exist before the peer can call serve() and outlive it.
	// The callback holds this, so the object must stay where it was made.
	loopback_peer peer{[this](int fd, int) { serve(fd); }};
	void serve(int fd)
	{
		std::string in;
		char buffer[65536];
		// The total size of the request, unknown until the blank line after the headers has
		// arrived; until then the largest value keeps the loop reading.
		size_t need = std::string::npos;
		while (in.size() < need) {
			// A request may arrive in several pieces, so they are gathered until it is complete.
			// An end of the connection or an error stops the loop, and what came so far is still
			// recorded.
			ssize_t r = read(fd, buffer, sizeof buffer);
			if (r <= 0)
				break;
			in.append(buffer, (size_t)r);
			size_t end = in.find("\r\n\r\n");
			if (end != std::string::npos && need == std::string::npos) {
				size_t cl = in.find("Content-Length: ");
				// A missing header gives npos, which is not below end, and a match inside the body
				// lies behind it; both mean no body. The 16 skips "Content-Length: ". With the
				// blank line at offset 100 and a length of 23, need is 100 + 4 + 23 = 127.
				size_t body = cl < end ? std::stoul(in.substr(cl + 16)) : 0;
				need = end + 4 + body;
			}
		}
		{
			std::lock_guard<std::mutex> g(lock);
			// Stored before the answer is written, so a client that has read "ok" finds its
			// request in last().
			requests.push_back(in);
		}
		// Closing after each answer matches serve(), which handles one request per connection.
		std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
		ssize_t w = write(fd, answer.data(), answer.size());
		(void)w;
	}
	std::string last()
	{
		std::lock_guard<std::mutex> g(lock);
		return requests.empty() ? "" : requests.back();
	}
	std::string base() { return "http://127.0.0.1:" + std::to_string(peer.port); }
};

// The bytes behind the blank line that ends the headers, or an empty string if there is no such
// line.
std::string body_of(const std::string &request)
{
	size_t end = request.find("\r\n\r\n");
	return end == std::string::npos ? "" : request.substr(end + 4);
}

std::string header_of(const std::string &request, const std::string &name)
{
	// The line break in front and the colon behind keep the name from matching the tail of a
	// longer header name. The comparison is case-sensitive. The 4 added below covers that line
	// break, the colon and the blank.
	size_t at = request.find("\r\n" + name + ": ");
	if (at == std::string::npos)
		return "";
	at += name.size() + 4;
	return request.substr(at, request.find("\r\n", at) - at);
}

// Values typed in bursts stay when the form is submitted and the history goes back to it, with
// what their states keep of them, and typing goes on from them.
TEST_F(typed_burst, values_come_back_with_the_history)
{
	recording_server server;
	std::string form = server.base() + "/s";
	ASSERT_TRUE(open("<form action=\"" + form + "\"><input name=t><br>"
			 "<textarea name=a cols=12 rows=3></textarea><br>"
			 "<input type=submit name=go value=Send></form>",
			 0));
	std::string page = loaded_url();
	send(text_keys("hello wide world"), true);
	send({key(KBD_DOWN)}, false);
	send(text_keys("one two three four five\nsix"), true);
	// Down from the textarea's last line goes to the button.
	send({key(KBD_DOWN), key(KBD_ENTER)}, false);
	ASSERT_TRUE(run_until(*t, [&] { return loaded_url().rfind(form + "?", 0) == 0; }));
	EXPECT_EQ(loaded_url(),
		  form + "?t=hello+wide+world&a=one+two+three+four+five%0D%0Asix&go=Send");
	send({key(KBD_BS)}, false);
	ASSERT_TRUE(run_until(*t, [&] { return loaded_url() == page; }));
	EXPECT_EQ(fields(), "go=[(none)]@0\na=[one two three four five\nsix]@27\n"
			    "t=[hello wide world]@16\n");
	// Up from the button into the textarea, at its end; up again to the end of the wrapped
	// line "five" before it.
	send({key(KBD_UP)}, false);
	send(text_keys(" seven"), true);
	send({key(KBD_UP)}, false);
	send(text_keys("(x)"), true);
	EXPECT_EQ(fields(), "go=[(none)]@0\na=[one two three four five(x)\nsix seven]@26\n"
			    "t=[hello wide world]@16\n");
	t.reset();
}

TEST_F(form_fixture, get_and_urlencoded_post_reach_the_server_byte_exact)
{
	recording_server server;
	std::string base = server.base();
	// Both forms stand in one document; control() finds the fields by name across forms, so the
	// names have to differ.
	show("<form action=\"" + base + "/get?q=1#f\"><input name=a><input type=submit name=go>"
	     "</form><form method=post action=\"" + base + "/post\"><input name=\"b c\">"
	     "<textarea name=t></textarea><input type=submit name=send value=\"S&d\"></form>");
	set("a", "x y&z");
	std::string url = submit("go");
	EXPECT_EQ(url, base + "/get?q=1&a=x+y%26z&go=Submit#f");
	// The fragment stays here; only the rest goes on the wire.
	char *without = heap_copy_string(url.c_str());
	// Cuts the fragment off the string in place and hands it back, hence the writable copy and the
	// separate free.
	free_text(take_url_fragment(without));
	protocol_test::load_result r = protocol_test::load_url(without);
	mem_free(without);
	EXPECT_EQ(r.data, "ok");
	EXPECT_EQ(server.last().substr(0, server.last().find("\r\n")),
		  "GET /get?q=1&a=x+y%26z&go=Submit HTTP/1.1");

	set("b c", "1+1=2 *~");
	set("t", "line1\nline2\n");
	url = submit("send");
	// The content type and the body travel inside the URL string, so the same call that made a GET
	// above makes a POST here.
	r = protocol_test::load_url(url.c_str());
	EXPECT_EQ(r.data, "ok");
	std::string request = server.last();
	EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /post HTTP/1.1");
	EXPECT_EQ(header_of(request, "Content-Type"), "application/x-www-form-urlencoded");
	// A typed plus goes as %2B because a bare plus means a blank, and the & inside the button's
	// value as %26 because a bare one separates fields. The line end at the very end of the
	// textarea is sent too.
	EXPECT_EQ(body_of(request), "b+c=1%2B1%3D2+%2A%7E&t=line1%0D%0Aline2%0D%0A&send=S%26d");
}

// The parts of a multipart body as Python's email parser reads them: one line per part with
// the name, the file name ("-" for none), the content type ("-") and the bytes in hexadecimal.
std::string parse_multipart(const std::string &content_type, const std::string &body)
{
	// The body goes through a file because it may hold zero bytes, which no command argument can
	// carry. The content type is passed apart, since the parser needs the boundary from it.
	temp_dir dir;
	write_file(dir.file("body"), body);
	write_file(dir.file("read.py"),
		   "import sys, email.parser, email.policy\n"
		   "data = open(sys.argv[1], 'rb').read()\n"
		   "head = ('Content-Type: ' + sys.argv[2] + '\\r\\nMIME-Version: 1.0\\r\\n\\r\\n')\n"
		   "msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(\n"
		   "    head.encode() + data)\n"
		   "assert msg.is_multipart() and not msg.defects, msg.defects\n"
		   "for part in msg.iter_parts():\n"
		   "    assert not part.defects, part.defects\n"
		   "    name = part.get_param('name', header='content-disposition')\n"
		   "    file = part.get_param('filename', header='content-disposition')\n"
		   "    ctype = '-' if part['content-type'] is None else (part.get_content_type() +\n"
		   "        ';' + str(part.get_param('charset')))\n"
		   "    payload = part.get_payload(decode=True) or b''\n"
		   "    print(name, file if file is not None else '-', ctype, payload.hex() or '-',\n"
		   "          sep='|')\n");
	command_result c = run_command("/usr/bin/python3 '" + dir.file("read.py") + "' '" +
				       dir.file("body") + "' '" + content_type + "'");
	// A failed assert in the script ends it with a non-zero status and its message in err. This is
	// an EXPECT because an ASSERT cannot be used in a function that returns a value.
	EXPECT_EQ(c.status, 0) << c.err;
	return c.out;
}

std::string to_hex(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	// Unsigned, as a signed byte from 0x80 up would give a negative index into digits; 0xe9 gives
	// 14 and 9, hence "e9".
	for (unsigned char c : s) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

TEST_F(form_fixture, multipart_with_files_reaches_the_server_byte_exact)
{
	recording_server server;
	temp_dir dir;
	// Every byte value once, so that a change to zero bytes, line ends or bytes above 127 on the
	// way would show.
	std::string all;
	for (int i = 0; i < 256; i++)
		all += (char)i;
	std::string first_boundary = std::string(27, '-') + std::string(29, '0');
	// This file contains the first boundary the builder would try, as a complete delimiter line,
	// so the builder has to move on to another one.
	std::string tricky = "before\r\n--" + first_boundary + "\r\nafter";
	write_file(dir.file("all.bin"), all);
	write_file(dir.file("notes.txt"), tricky);
	show("<form method=post enctype=\"multipart/form-data\" action=\"" + server.base() +
	     "/up\"><input type=file name=bytes><input type=file name=\"no&quot;te\">"
	     "<input type=file name=empty><textarea name=ta></textarea>"
	     "<input name=t value=\"a b\"><input type=submit name=go value=Send></form>");
	set("bytes", dir.file("all.bin"));
	set("no\"te", dir.file("notes.txt"));
	set("ta", "l1\nl2");
	std::string url = submit("go");
	// The \001 parts the address from the content type, and the newline after that from the body
	// in hexadecimal. The substr calls below rely on both.
	ASSERT_NE(url.find('\001'), std::string::npos) << url;
	// The boundary has 56 characters: 27 dashes and a number of 29 digits. Keeping 52 of them and
	// adding "0001" gives the number 1, the next after the one used up by the file.
	std::string boundary = first_boundary.substr(0, 52) + "0001";
	std::string type_line = url.substr(url.find('\001') + 1, url.find('\n') - url.find('\001'));
	EXPECT_EQ(type_line, "multipart/form-data; boundary=" + boundary + "\n");
	protocol_test::load_result r = protocol_test::load_url(url.c_str());
	EXPECT_EQ(r.data, "ok");
	std::string request = server.last();
	std::string body = body_of(request);
	EXPECT_EQ(body, hex_decode(url.substr(url.find('\n') + 1)));
	// Asked of the program instead of written out, because the type for this name is not fixed by
	// the test.
	std::string bin_type = take_text(content_type_of(nullptr, "all.bin"));
	std::string d = "--" + boundary + "\r\nContent-Disposition: form-data; name=";
	// File contents go in unchanged, while line ends in the textarea become CR LF. A quote in a
	// name turns into %22. A file field without a file still gets its part, with an empty file
	// name and no Content-Type.
	std::string expected =
		d + "\"bytes\"; filename=\"all.bin\"\r\nContent-Type: " + bin_type +
		"; charset=ISO-8859-1\r\n\r\n" +
		all + "\r\n" + d +
		"\"no%22te\"; filename=\"notes.txt\"\r\nContent-Type: text/plain; charset=ISO-8859-1"
		"\r\n\r\n" +
		tricky + "\r\n" + d + "\"empty\"; filename=\"\"\r\n\r\n\r\n" + d +
		"\"ta\"\r\n\r\nl1\r\nl2\r\n" + d + "\"t\"\r\n\r\na b\r\n" + d +
		"\"go\"\r\n\r\nSend\r\n--" + boundary + "--\r\n";
	// Compared in hexadecimal so that a difference among control bytes is readable in the failure
	// message.
	EXPECT_EQ(to_hex(body), to_hex(expected));
	EXPECT_EQ(parse_multipart(header_of(request, "Content-Type"), body),
		  "bytes|all.bin|" + bin_type + ";ISO-8859-1|" + to_hex(all) + "\n" +
			  "no%22te|notes.txt|text/plain;ISO-8859-1|" + to_hex(tricky) +
			  "\nempty||-|-\nta|-|-|" + to_hex("l1\r\nl2") + "\nt|-|-|" + to_hex("a b") +
			  "\ngo|-|-|" + to_hex("Send") + "\n");
}

TEST(multipart_body, names_cannot_break_the_part_headers)
{
	// A list head pointing at itself both ways is an empty list.
	list_head entries = {&entries, &entries};
	submission_entry e[2]{};
	e[0].kind = FIELD_HIDDEN;
	// The quote would end the quoted name and the line break the header line, so the three
	// characters have to be escaped for the rest to stay part of the name.
	e[0].name = (char *)"a\"\r\nX-Evil: 1";
	e[0].value = (char *)"v";
	e[1].kind = FIELD_FILE;
	e[1].name = (char *)"f";
	e[1].value = (char *)"";
	add_to_list_end(entries, &e[0].list);
	add_to_list_end(entries, &e[1].list);
	// Room for the 56 characters of a boundary and the terminating zero.
	char boundary[57];
	int length;
	char *body = build_multipart_body(nullptr, &entries, &length, boundary, 0, 0);
	ASSERT_TRUE(body);
	std::string b(body, (size_t)length);
	mem_free(body);
	EXPECT_NE(b.find("name=\"a%22%0D%0AX-Evil: 1\"\r\n\r\nv\r\n"), std::string::npos) << b;
	EXPECT_EQ(b.find("\r\nX-Evil"), std::string::npos);
	EXPECT_NE(b.find("name=\"f\"; filename=\"\"\r\n\r\n\r\n--"), std::string::npos) << b;
}

TEST_F(form_fixture, a_refused_upload_sends_nothing)
{
	temp_dir dir;
	write_file(dir.file("secret"), "secret");
	show("<form method=post enctype=\"multipart/form-data\" action=\"/up\">"
	     "<input type=file name=f><input type=submit name=go></form>");
	set("f", dir.file("missing"));
	// A file that cannot be read stops the whole submission instead of going out as an empty part.
	EXPECT_EQ(submit("go"), "(none)");
	set("f", dir.file("secret"));
	// In anonymous mode even a readable file is refused. The flag is global, so it is put back
	// below, and the last check shows that the mode alone made the difference.
	anonymous_mode = 1;
	EXPECT_EQ(submit("go"), "(none)");
	anonymous_mode = 0;
	EXPECT_NE(submit("go"), "(none)");
}

// A FIFO (with no writer, or one that never ends) or a folder named for an upload is refused at
// once: nothing waits for it. The alarm ends the run should the open or the read wait.
TEST_F(form_fixture, an_upload_of_what_is_not_a_file_is_refused_without_waiting)
{
	temp_dir dir;
	ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
	show("<form method=post enctype=\"multipart/form-data\" action=\"/up\">"
	     "<input type=file name=f><input type=submit name=go></form>");
	alarm(20);
	for (const char *name : {"fifo", ""}) {
		set("f", dir.file(name));
		EXPECT_EQ(submit("go"), "(none)") << name;
	}
	alarm(0);
}

TEST(multipart_boundary, a_body_holding_the_boundary_counts_it_up)
{
	list_head entries = {&entries, &entries};
	submission_entry e{};
	e.kind = FIELD_HIDDEN;
	e.name = (char *)"n";
	// The value holds the boundaries with the numbers 0 and 1, so the builder has to count twice
	// and ends at 2. The string must live until the body is built, as the entry only points into
	// it.
	std::string value = std::string(27, '-') + std::string(29, '0') + " " +
			    std::string(27, '-') + std::string(28, '0') + "1";
	e.value = (char *)value.c_str();
	add_to_list(entries, &e.list);
	char boundary[57];
	int length;
	char *body = build_multipart_body(nullptr, &entries, &length, boundary, 0, 0);
	ASSERT_TRUE(body);
	EXPECT_EQ(std::string(boundary), std::string(27, '-') + std::string(27, '0') + "02");
	// Offset 2 is right behind the two dashes that open the body, so the delimiter written there
	// uses the final boundary and not one tried before.
	EXPECT_EQ(std::string(body, (size_t)length).find(std::string(boundary) + "\r\n"), 2u);
	mem_free(body);
}

} // namespace
