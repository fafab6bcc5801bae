// The link description, the Info and Header info texts, new-window command lines, saving the
// formatted document, and the main menu's File entries and exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>

#include "browser/linkmenu.h"
#include "browser/menu.h"
#include "browser/view_keys.h"
#include "browser/view_move.h"
#include "config/options.h"
#include "net/cache.h"
#include "net/objreq.h"
#include "os/os_dep.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "intl/text_ref.h"
#include "terminal/bfu.h"
#include "tests/browser/form_support.h"
#include "tests/support/terminal_support.h"

namespace {

// Adds what the functions under test read from a session besides the document: the current link of
// the view and the history.
struct linkmenu_fixture : form_fixture {
	// Makes the link with that number (from 0, document order) current.
	void choose(int n) { frame->view->current_link = n; }
	// Only adds a history entry with its own heap copy of the URL; nothing is loaded and the shown
	// document stays. A test can thus pair any URL with the page from show().
	history_location *visit(const char *url)
	{
		history_location *l = push_history_location(session);
		l->url = heap_copy_string(url);
		return l;
	}
};

TEST_F(linkmenu_fixture, the_current_link_is_described)
{
	// A text or password field mentions ENTER only when its form has no submit button, as the two
	// rows with the field q show. The verb follows the form's method: submit for GET, post for
	// POST.
	struct row {
		const char *html;
		const char *text;
	} rows[] = {
		{"<a href=\"/x\">x</a>", "http://host/x"},
		{"<a href=\"/x\"><img src=\"/i.png\" alt=I></a>", "http://host/x"},
		{"<img src=\"/m.png\" usemap=\"#m\" alt=M><map name=m><area href=\"/a\"></map>",
		 "Usemap http://host/dir/page.html#m"},
		{"<form action=\"/s\"><input type=checkbox name=c value=v><input type=submit></form>",
		 "Checkbox, name c, value v"},
		{"<form action=\"/s\"><input name=q></form>",
		 "Text field, name q, hit ENTER to submit to http://host/s"},
		{"<form action=\"/s\" method=post><input type=password name=p></form>",
		 "Password field, name p, hit ENTER to post to http://host/s"},
		{"<form action=\"/s\"><input name=q><input type=submit></form>", "Text field, name q"},
		{"<form action=\"/s\"><textarea name=t></textarea></form>", "Text area, name t"},
		{"<form action=\"/s\"><select name=s><option>a</select></form>", "Select field, name s"},
		{"<form action=\"/s\"><input type=submit name=go></form>",
		 "Submit form to http://host/s"},
		{"<form action=\"/s\" method=post><input type=submit name=go></form>",
		 "Post form to http://host/s"},
		{"<form action=\"/s\"><input type=reset></form>", "Reset form"},
		{"<form action=\"/s\"><input type=button value=b></form>", "Button"},
	};
	for (const row &r : rows) {
		show(r.html);
		// Ends the test if the document has no link, as link 0 is made current next.
		ASSERT_GT(frame->document->link_count, 0) << r.html;
		choose(0);
		EXPECT_EQ(take_text(current_link_text(session)), r.text) << r.html;
	}
	show("<p>no links</p>");
	EXPECT_EQ(take_text(current_link_text(session)), "(none)");
}

TEST_F(linkmenu_fixture, info_and_header_texts_come_from_the_cache)
{
	show("<a href=\"/x\"><img src=\"/i.png\" alt=I></a>", nullptr, "ISO-8859-1");
	// show() puts up a document without a history entry, and both texts need the current entry's
	// URL.
	EXPECT_EQ(take_text(document_info_text(session)), "(none)"); // no history yet
	EXPECT_EQ(take_text(header_info_text(session)), "(none)");
	visit("http://info.test/page\001application/x-www-form-urlencoded\n3d");
	// Without a cache record: the URL (without POST data) and the link.
	choose(0);
	EXPECT_EQ(take_text(document_info_text(session)),
		  "URL: http://info.test/page\n\nLink: http://host/x\nImage: src='http://host/i.png'");
	cache_record *r;
	// Creates the record under the URL without the POST data, which is the part the info text
	// shows.
	ASSERT_EQ(cache_get_or_create("http://info.test/page", &r), 0);
	r->head = heap_copy_string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: test"
				   "\r\nDate: today\r\nLast-Modified: yesterday\r\n\r\n");
	ASSERT_GE(cache_add_data(r, 0, "hello", 5), 0);
	r->incomplete = 1;
	// Drops the reference held on the record since it was obtained; the record stays in the cache
	// and is still used below.
	r->refcount--;
	std::string info = take_text(document_info_text(session));
	// Compared only up to the codepage line, whose content is not checked here. The size is the 5
	// bytes added above, marked because the record is flagged incomplete.
	EXPECT_EQ(info.substr(0, info.find("\nCodepage")),
		  "URL: http://info.test/page\nSize: 5 (incomplete)");
	EXPECT_NE(info.find("\nContent-Type: text/html\nServer: test\nDate: today\n"
			    "Last modified: yesterday\n\nLink: "),
		  std::string::npos)
		<< info;
	// The head is shown with plain newlines, and the blank line that ends it is removed.
	EXPECT_EQ(take_text(header_info_text(session)),
		  "HTTP/1.1 200 OK\nContent-Type: text/html\nServer: test\nDate: today\n"
		  "Last-Modified: yesterday");
	mem_free(r->head);
	r->head = heap_copy_string("\r\n");
	// An empty text means that the record is there but has no header lines, unlike "(none)" above,
	// where there was no history.
	EXPECT_EQ(take_text(header_info_text(session)), ""); // "doesn't have a header"
}

TEST_F(linkmenu_fixture, no_header_box_in_anonymous_mode)
{
	test_terminal t(80, 25);
	show("<p>page</p>");
	// The fixture's session has no terminal of its own, and the box needs one to open on.
	session->terminal = t.term;
	visit("http://anon.test/");
	cache_record *r;
	ASSERT_EQ(cache_get_or_create("http://anon.test/", &r), 0);
	r->head = heap_copy_string("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n");
	r->refcount--;
	anonymous_mode = 1;
	terminal_event bar = {EV_KBD, '|', 0, 0};
	// Both ways to the box are tried, the key and the direct call, and neither may open it in this
	// mode. The same key opens it once the mode is off, so the key itself works.
	session_document_event(session, &bar);
	show_header_info(session);
	EXPECT_FALSE(message_box_is_open(t.term, TEXT_(T_HEADER_INFO_BOX), nullptr, nullptr));
	anonymous_mode = 0;
	session_document_event(session, &bar);
	EXPECT_TRUE(message_box_is_open(t.term, TEXT_(T_HEADER_INFO_BOX), nullptr, nullptr));
	// The terminal is destroyed when the test body ends, before TearDown frees the session, which
	// must not keep a pointer to it.
	session->terminal = nullptr;
}

// The File menu offers a new window when the terminal has a way to open one: one way starts at
// once (no ">"), several open their menu.
TEST_F(linkmenu_fixture, the_file_menu_offers_a_new_window_when_one_can_be_opened)
{
	// Each bit of the environment stands for one way to open a window: none hides the entry, one
	// shows it without a submenu, and two give it one.
	struct row {
		int environment;
		bool shown;
		bool submenu;
	} rows[] = {{0, false, false}, {1, true, false}, {1 | 2, true, true}};
	for (const row &c : rows) {
		SCOPED_TRACE(c.environment);
		test_terminal t(80, 25);
		show("<p>page</p>");
		session->terminal = t.term;
		t.term->environment = c.environment;
		open_menu_bar(session, 0);
		// Collects the whole screen in all and the row of the entry in found, which stays empty if
		// the entry is missing.
		std::string found, all;
		for (int y = 0; y < 25; y++) {
			all += t.row_text(y);
			if (t.row_text(y).find("New window") != std::string::npos)
				found = t.row_text(y);
		}
		// Makes sure that the File menu is really drawn; otherwise a missing entry could just mean
		// a missing menu.
		ASSERT_NE(all.find("Go to URL"), std::string::npos);
		EXPECT_EQ(!found.empty(), c.shown);
		if (c.shown) {
			EXPECT_EQ(found.find('>') != std::string::npos, c.submenu) << found;
		}
		// The terminal ends with this round, while the session lives until show() in the next one
		// or the teardown.
		session->terminal = nullptr;
	}
}

// Exit queues the terminal's destruction; a terminal that goes first (its peer hung up in the
// same read) takes the queued destruction with it.
TEST_F(linkmenu_fixture, a_terminal_gone_before_its_queued_close_is_not_freed_twice)
{
	test_terminal t(80, 25);
	show("<p>page</p>");
	session->terminal = t.term;
	// Only queues the destruction; the terminal is still alive until the deferred calls run.
	close_terminal_later(session);
	session->terminal = nullptr;
	// The abort event destroys the terminal at once, with its close still in the queue.
	t.send_event(EV_ABORT, 0, 0);
	ASSERT_FALSE(t.alive());
	// If the queued close had been left behind, it would now run on a terminal already freed.
	run_deferred_calls();
	EXPECT_FALSE(deferred_calls_pending());
}

// The new-window launcher records its arguments instead of starting anything.
std::string launched;
void record_launch(text_terminal *, const char *, const char *arguments)
{
	// Kept in a global because the launcher is a plain function pointer and cannot capture
	// anything.
	launched = arguments;
}

TEST_F(linkmenu_fixture, a_new_window_never_gets_post_data)
{
	show("<form action=\"/s\" method=post><input type=password name=p><input type=submit "
	     "name=go></form><form action=\"/g\"><input name=q><input type=submit name=look>"
	     "</form>");
	set("p", "secret");
	set("q", "word");
	new_window_method method = {"test", "t", record_launch};
	// A marker that no launch would leave, so that it still stands if the launcher was not called.
	launched = "(nothing)";
	// The distance from the start of the link array is the link's index.
	choose(link_of(control("go")) - frame->document->links);
	open_link_in_new_window(nullptr, &method, session);
	// The POST form would carry the password in its URL string, and so onto a command line;
	// nothing is started at all. The GET form below is opened with its fields in the query.
	EXPECT_EQ(launched, "(nothing)");
	choose(link_of(control("look")) - frame->document->links);
	open_link_in_new_window(nullptr, &method, session);
	EXPECT_EQ(launched, "-base-session " + std::to_string(session->id) + " " +
				    take_text(encode_session_url("http://host/g?q=word&look=Submit")));
	// Freed and cleared together, so that the session keeps no pointer to the freed string when
	// the fixture drops it.
	free_text(session->download_url);
	session->download_url = nullptr;
}

// What the download-target question was asked for.
struct asked_download {
	// The defaults mark a question that was never asked, and assigning {} brings them back between
	// checks.
	std::string url = "(not asked)";
	int offer_continue = -1;
	download_target_function chosen = nullptr;
};
asked_download asked;
void record_question(browsing_session *, const char *url, const char *, download_target_function chosen,
		     void (*)(browsing_session *), int offer_continue)
{
	// The order follows the members of asked_download, not the parameters.
	asked = {url, offer_continue, chosen};
}
// Does nothing, as only its address matters: the test compares it with the function handed to the
// question.
void started(browsing_session *, const char *, int) {}

TEST_F(linkmenu_fixture, download_keys_ask_for_the_links_target)
{
	// The hooks are global, so the whole set is saved here and put back at the end for the tests
	// that follow.
	download_hooks saved = download_component_hooks;
	download_component_hooks.ask_download_target = record_question;
	download_component_hooks.start_link_download = started;
	show("<a href=\"/file.zip\">zip</a> <img src=\"/m.png\" usemap=\"#m\" alt=M>"
	     "<map name=m><area href=\"/a\"></map> <a href=\"/p\"><img src=\"/pic.png\" alt=P></a>");
	// The links count in document order: 0 is the archive, 1 the image map and 2 the linked
	// picture.
	struct row {
		void (*key)(browsing_session *);
		int link;
		const char *url;
	} rows[] = {
		{download_link_key, 0, "http://host/file.zip"},
		{download_link_key, 1, "(not asked)"}, // an image map is not downloaded
		{download_image_key, 0, "(not asked)"}, // no image
		{download_image_key, 2, "http://host/pic.png"},
	};
	for (const row &r : rows) {
		// Clears the answer of the row before, which would otherwise pass for a question asked in
		// this one.
		asked = {};
		choose(r.link);
		r.key(session);
		EXPECT_EQ(asked.url, r.url) << r.link;
		// Only set when the question was asked. The session then has to remember the same URL for
		// the download that follows.
		if (asked.chosen) {
			EXPECT_EQ(asked.offer_continue, 2);
			EXPECT_EQ(asked.chosen, started);
			EXPECT_EQ(std::string(session->download_url), r.url);
		}
	}
	anonymous_mode = 1;
	asked = {};
	choose(0);
	download_link_key(session);
	EXPECT_EQ(asked.url, "(not asked)");
	anonymous_mode = 0;
	// "Save URL": what was typed, made a URL.
	asked = {};
	save_url_as_chosen(session, "http://typed.test/x");
	EXPECT_EQ(asked.url, "http://typed.test/x");
	EXPECT_EQ(session->download_allow_flags, 3);
	download_component_hooks = saved;
}

// "Save as" hands over the response head with its Content-Encoding header renamed, as the
// saved copy is not decoded.
std::string asked_head;
TEST_F(linkmenu_fixture, save_as_renames_the_content_encoding)
{
	download_hooks saved = download_component_hooks;
	download_component_hooks.ask_download_target =
		[](browsing_session *, const char *url, const char *head, download_target_function,
		   void (*)(browsing_session *), int offer_continue) {
			asked = {url, offer_continue, nullptr};
			asked_head = head ? head : "(none)";
		};
	show("<p>page</p>");
	visit("http://save.test/p.gz");
	// The record and the request live on the stack and hold just the members this test sets; the
	// rest is zero.
	cache_record record{};
	record.head = (char *)"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nServer: s\r\n\r\n";
	url_request request{};
	request.url = (char *)"http://save.test/p.gz";
	request.shown = &record;
	frame->request = &request;
	save_document_source(session);
	// Detached before the local request goes out of scope and before the teardown frees the frame.
	frame->request = nullptr;
	EXPECT_EQ(asked.url, "http://save.test/p.gz");
	EXPECT_EQ(asked.offer_continue, 2);
	// Only the first letter changes, so the head keeps its length and the other lines stay as they
	// were, while a reader looking for Content-Encoding no longer finds it.
	EXPECT_EQ(asked_head, "HTTP/1.1 200 OK\r\nXontent-Encoding: gzip\r\nServer: s\r\n\r\n");
	EXPECT_EQ(session->download_allow_flags, 3);
	download_component_hooks = saved;
}

// The downloads component's file opening, as far as saving needs it.
int open_in_folder(browsing_session *, const char *folder, const char *name, int flags)
{
	std::string path = std::string(folder) + "/" + name;
	// With bit 2 in flags the open fails if the file exists; without it an existing file is
	// emptied first.
	return open_file(path.c_str(), O_WRONLY | O_CREAT | (flags & 2 ? O_EXCL : O_TRUNC), 0666);
}

TEST_F(linkmenu_fixture, the_formatted_save_is_the_dump)
{
	show("<h1>Title</h1><p>Some <a href=\"/x\">linked</a> text that is long enough to be "
	     "wrapped at the width of forty columns.</p><form><input name=q value=typed></form>",
	     nullptr, "ISO-8859-1", 40);
	temp_dir dir;
	download_hooks saved = download_component_hooks;
	download_component_hooks.open_download_file = [](browsing_session *s, const char *,
							 const char *name, int flags) {
		// The hook cannot capture the folder, so it reads it from an environment variable that is
		// set before the first save.
		return open_in_folder(s, getenv("ORVIK_TEST_SAVE_DIR"), name, flags);
	};
	environment_scope folder("ORVIK_TEST_SAVE_DIR", dir.path.c_str());
	formatted_save_chosen(session, "page.txt", 0);
	// The saved file has to match the dump of the same document byte for byte, with the wrapping
	// at 40 columns.
	EXPECT_EQ(read_file(dir.file("page.txt")), dump_of(frame->document));
	// Mode 0 asks for a new file: an existing one is not written over.
	write_file(dir.file("page.txt"), "kept");
	formatted_save_chosen(session, "page.txt", 0);
	EXPECT_EQ(read_file(dir.file("page.txt")), "kept");
	// Mode 1 writes over the existing file, and nothing of "kept" may remain.
	formatted_save_chosen(session, "page.txt", 1);
	EXPECT_EQ(read_file(dir.file("page.txt")), dump_of(frame->document));
	download_component_hooks = saved;
}

} // namespace
