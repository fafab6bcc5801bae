// The layout through the real parser: text, wrapping, alignment, links, anchors and specials;
// the dump of the documents it makes.
#include <gtest/gtest.h>

#include <cerrno>
#include <tuple>
#include <vector>
#include <fcntl.h>

#include "document/html.h"
#include "document/html_head.h"
#include "runtime/string.h"
#include "tests/document/layout_support.h"

namespace {

struct layout_fixture : ::testing::Test {
	void SetUp() override { error_pause_ms = 0; }
};

struct dump_case {
	const char *name;
	const char *html;
	int width;
	int numbering;
	const char *expected;
};

void PrintTo(const dump_case &c, std::ostream *os)
{
	*os << c.name;
}

struct dumps : ::testing::TestWithParam<dump_case> {
	void SetUp() override { error_pause_ms = 0; }
};

TEST_P(dumps, match)
{
	const dump_case &c = GetParam();
	layout_options o = layout_test_options(c.width, 3, c.numbering);
	EXPECT_EQ(dump_html(c.html, o), c.expected);
	free_layout_options(&o);
}

// Each expected text follows from the rules of the layout and the element handlers; the
// comment names the rule that decides it.
const dump_case dump_cases[] = {
	// The part's first line end is swallowed; trailing empty lines are dropped.
	{"paragraph", "<p>Hello world</p>", 80, 0, "   Hello world\n"},
	// Break at the rightmost blank within the limit (20 - 3 = 17); the blank at the break
	// goes; a line end right after the wrap adds no empty line.
	{"wrap", "<p>aaaa bbbb cccc <br>e", 20, 0, "   aaaa bbbb cccc\n   e\n"},
	{"wrap_moves_word", "<p>aaaa bbbb cccc dddd</p>", 20, 0, "   aaaa bbbb cccc\n   dddd\n"},
	// A word longer than the line runs past the edge and breaks at the first blank after it.
	{"long_word", "<p>abcdefghijklmnopqrstuvwxyz and more</p>", 20, 0,
	 "   abcdefghijklmnopqrstuvwxyz\n   and more\n"},
	// H1 centres with margins 0: (80 - 5) / 2 = 37.
	{"heading_centred", "<h1>Title</h1>x", 80, 0,
	 "                                     Title\n\n   x\n"},
	// Right alignment ends the text at the limit 80 - 3.
	{"right", "<p align=right>right</p>", 80, 0,
	 "                                                                        right\n"},
	// HR: width 30 - 2 * 3 - 4 = 20, centred in 27 with the 3 margin cells as content:
	// shift (27 - 23) / 2 = 2.
	{"rule", "<hr><hr size=3>", 30, 0, "     --------------------\n\n     --------------------\n"},
	// Tabs to multiples of 8, empty lines kept in PRE, whose margin is 1.
	{"pre_tab", "<pre>a\tb\n\nc  d</pre>", 80, 0, " a       b\n\n c  d\n"},
	{"lists", "<ul><li>one<li>two</ul><ol><li>a<li>b</ol>", 80, 0,
	 "     * one\n     * two\n    1. a\n    2. b\n"},
	// Numbered references: the marker is plain text in front of the link.
	{"links_numbered", "x<a href=\"l.html\">link</a> y <a href=/z>zz</a>", 80, 1,
	 "   x[1]link y [2]zz\n\nLinks:\n1. http://host/dir/l.html\n2. http://host/z\n"},
	{"links_unnumbered", "x<a href=\"l.html\">link</a>", 80, 0, "   xlink\n"},
	{"numbering_without_links", "plain", 80, 1, "   plain\n"},
	// A link without URL but with an image is listed by its image.
	{"image_link", "<img src=i.png alt=pic> <a href=x><img src=j.png></a>", 80, 1,
	 "   [1]pic [2][IMG]\n\nLinks:\n1. Image: http://host/dir/i.png\n2. http://host/dir/x\n"},
	{"entities", "&amp; &lt;b&gt; &eacute;&#233;", 80, 0, "   & <b> \xe9\xe9\n"},
	// A Refresh line from META becomes a link line when refreshing is off.
	{"meta_refresh", "<meta http-equiv=refresh content='5; url=next.html'>text", 80, 1,
	 "   Refresh: [1]next.html\n   text\n\nLinks:\n1. http://host/dir/next.html\n"},
	// DEL in the text and ESC in a URL reach the output as ".".
	{"control_bytes", "a\x7f<a href='u\x1bv'>e</a>", 80, 1,
	 "   a.[1]e\n\nLinks:\n1. http://host/dir/u%1Bv\n"},
};

INSTANTIATE_TEST_SUITE_P(layout, dumps, ::testing::ValuesIn(dump_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(layout_fixture, refresh_from_head_and_header_charset_beats_meta)
{
	layout_options o = layout_test_options(80, 3, 0, "us-ascii");
	// 0xB1 is "a" with ogonek in ISO-8859-2, a capital letter in KOI8-R.
	const char *head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=iso-8859-2\r\n"
			   "Refresh: 0; URL=http://other/\r\n";
	formatted_text t("<meta charset=koi8-r>\xb1", o, head);
	EXPECT_EQ(t.doc->detected_charset, find_codepage_by_name("ISO-8859-2"));
	EXPECT_EQ(t.doc->charset_origin, CHARSET_FROM_DOCUMENT);
	EXPECT_EQ(dump_of(t.doc), "   Refresh: http://other/\n   a\n");
	free_layout_options(&o);
}

TEST_F(layout_fixture, auto_refresh_records_the_first_refresh)
{
	layout_options o = layout_test_options();
	o.auto_refresh = 1;
	formatted_text t("<meta http-equiv=Refresh content='7; url=b.html'>x", o,
			 "HTTP/1.0 200 OK\r\nRefresh: 3\r\n");
	// The head's line is seen first; the META line comes after it in the head text.
	ASSERT_NE(t.doc->refresh_url, nullptr);
	EXPECT_STREQ(t.doc->refresh_url, "http://host/dir/page.html");
	EXPECT_EQ(t.doc->refresh_seconds, 3);
	EXPECT_EQ(dump_of(t.doc), "   x\n");
	free_layout_options(&o);
}

TEST_F(layout_fixture, link_cells_exclude_marker_and_trailing_blank)
{
	layout_options o = layout_test_options(80, 3, 1);
	formatted_text t("<a href=a>one two </a><br><a href=b>x</a>", o);
	formatted_document *d = t.doc;
	ASSERT_EQ(d->link_count, 2);
	const page_link &a = d->links[0];
	EXPECT_EQ(a.number, 1);
	EXPECT_EQ(a.kind, LINK_PLAIN);
	EXPECT_STREQ(a.url, "http://host/dir/a");
	// "[1]" takes cells 3 to 5; "one two" covers 6 to 12; the blank after it went at the end
	// of the line, and its position with it.
	ASSERT_EQ(a.position_count, 7);
	EXPECT_EQ(a.positions[0].x, 6);
	EXPECT_EQ(a.positions[6].x, 12);
	EXPECT_EQ(d->lines[0].length, 13);
	EXPECT_EQ(link_at_cell(d, 6, 0), &d->links[0]);
	EXPECT_EQ(link_at_cell(d, 5, 0), nullptr);
	EXPECT_EQ(link_at_cell(d, 6, 1), &d->links[1]);
	free_layout_options(&o);
}

// Links sorted by number keep the order of equal numbers; the arena hands texts their bytes only
// and records their alignment, and grows only its newest block in place.
TEST_F(layout_fixture, link_sort_and_arena_alignment)
{
	layout_options o = layout_test_options(80, 3, 1);
	formatted_document *d = new_formatted_document(&o);
	document_grow_lines(d, 1);
	const int numbers[] = {3, 1, 2, 1, 5, 4};
	const char *names[] = {"c", "a1", "b", "a2", "e", "d"};
	for (int i = 0; i < 6; i++) {
		page_link *l = document_new_link(d);
		l->number = numbers[i];
		l->url = arena_copy(&d->link_arena, names[i]);
	}
	build_link_line_index(d);
	ASSERT_EQ(d->link_count, 6);
	const char *sorted[] = {"a1", "a2", "b", "c", "d", "e"};
	for (int i = 0; i < 6; i++)
		EXPECT_STREQ(d->links[i].url, sorted[i]);

	document_arena *a = &d->cell_arena;
	char *text = static_cast<char *>(arena_alloc(a, 3, 1));
	char *next_text = static_cast<char *>(arena_alloc(a, 2, 1));
	EXPECT_EQ(next_text, text + 3);
	void *record = arena_alloc(a, 24, 16);
	EXPECT_EQ((uintptr_t)record % 16, 0u);
	EXPECT_GE(static_cast<char *>(record), next_text + 2);
	EXPECT_TRUE(arena_grow_in_place(a, record, 24, 40, 16));
	char *after = static_cast<char *>(arena_alloc(a, 1, 1));
	EXPECT_EQ(after, static_cast<char *>(record) + 48);
	EXPECT_FALSE(arena_grow_in_place(a, record, 40, 64, 16));
	void *positions = arena_alloc(a, 8, 4);
	EXPECT_EQ((uintptr_t)positions % 4, 0u);
	EXPECT_TRUE(arena_grow_in_place(a, positions, 8, 12, 4));
	EXPECT_TRUE(document_arena_owns(d, positions));
	free_formatted_document(d);
	free_layout_options(&o);
}

TEST_F(layout_fixture, wrapped_link_positions_follow_their_cells)
{
	layout_options o = layout_test_options(20, 3, 0);
	formatted_text t("<p>aaaa bbbb <a href=l>cccc dddd</a> eeee", o);
	formatted_document *d = t.doc;
	ASSERT_EQ(lines_of(d), "   aaaa bbbb cccc\n   dddd eeee\n");
	ASSERT_EQ(d->link_count, 1);
	const page_link &l = d->links[0];
	// "cccc" on line 0 (13-16), the blank at the break removed, "dddd" on line 1 (3-6).
	ASSERT_EQ(l.position_count, 8);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(l.positions[i].x, 13 + i);
		EXPECT_EQ(l.positions[i].y, 0);
		EXPECT_EQ(l.positions[4 + i].x, 3 + i);
		EXPECT_EQ(l.positions[4 + i].y, 1);
	}
	EXPECT_EQ(d->first_link_on_line[0], &d->links[0]);
	EXPECT_EQ(d->last_link_on_line[1], &d->links[0]);
	free_layout_options(&o);
}

TEST_F(layout_fixture, centred_link_moves_with_its_line)
{
	layout_options o = layout_test_options(80, 3, 0);
	formatted_text t("<center><a href=x>abcdef</a></center>", o);
	const page_link &l = t.doc->links[0];
	ASSERT_EQ(l.position_count, 6);
	EXPECT_EQ(l.positions[0].x, 37); // (80 - 6) / 2
	free_layout_options(&o);
}

TEST_F(layout_fixture, anchors)
{
	layout_options o = layout_test_options();
	// An anchor followed only by line ends moves to the start of the line that gets text;
	// names are unescaped like fragments.
	formatted_text t("<p>text<a name=here></a><p>more <a name='a%41b'>x</a>", o);
	std::vector<std::tuple<std::string, int, int>> anchors;
	foreach_record(document_anchor, a, t.doc->anchors)
		anchors.emplace_back(a->name, a->x, a->y);
	ASSERT_EQ(anchors.size(), 2u);
	EXPECT_EQ(anchors[0], std::make_tuple(std::string("here"), 0, 2));
	EXPECT_EQ(anchors[1], std::make_tuple(std::string("aAb"), 8, 2));
	free_layout_options(&o);
}

TEST_F(layout_fixture, anchors_of_table_cells_move_with_their_text)
{
	// Many anchors above a table, then a row whose cells wrap and end lines: each cell's anchors
	// follow its own text, and the anchors above stay where they were (the cells need not walk
	// them again).
	layout_options o = layout_test_options(40);
	o.tables = 1;
	std::string html;
	for (int i = 0; i < 50; i++)
		html += "<p id=a" + std::to_string(i) + ">x";
	html += "<table><tr><td>one two three four five six <span id=left>seven</span></td>"
		"<td>alpha <span id=right>beta</span><br><span id=next></span><p>gamma</td></tr>"
		"</table>";
	formatted_text t(html, o);
	std::vector<std::tuple<std::string, int, int>> anchors;
	foreach_record(document_anchor, a, t.doc->anchors)
		anchors.emplace_back(a->name, a->x, a->y);
	ASSERT_EQ(anchors.size(), 53u);
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(anchors[i], std::make_tuple("a" + std::to_string(i), 0, 2 * i)) << i;
	// Each named cell text starts where its anchor is.
	std::string lines = lines_of(t.doc);
	auto text_at = [&](int x, int y) {
		std::string line;
		size_t at = 0;
		for (int k = 0; k < y; k++)
			at = lines.find('\n', at) + 1;
		line = lines.substr(at, lines.find('\n', at) - at);
		return x < (int)line.size() ? line.substr((size_t)x) : std::string();
	};
	EXPECT_EQ(text_at(std::get<1>(anchors[50]), std::get<2>(anchors[50])).substr(0, 5), "seven");
	EXPECT_EQ(text_at(std::get<1>(anchors[51]), std::get<2>(anchors[51])).substr(0, 4), "beta");
	EXPECT_EQ(text_at(std::get<1>(anchors[52]), std::get<2>(anchors[52])).substr(0, 5), "gamma");
	free_layout_options(&o);
}

TEST_F(layout_fixture, title_and_plain_text)
{
	layout_options o = layout_test_options();
	{
		formatted_text t("<title> A  &amp;\nB </title><p>x", o);
		EXPECT_STREQ(t.doc->title, "A & B");
	}
	o.plain = 1;
	formatted_text t("<title>T</title>\n<b>x</b>\n\n  y", o);
	EXPECT_STREQ(t.doc->title, "");
	EXPECT_EQ(lines_of(t.doc), "<title>T</title>\n<b>x</b>\n\n  y\n");
	free_layout_options(&o);
}

TEST_F(layout_fixture, trailing_empty_lines_are_dropped)
{
	layout_options o = layout_test_options();
	formatted_text t("<p>x</p><br><br><br><p></p>", o);
	EXPECT_EQ(t.doc->line_count, 1);
	EXPECT_EQ(t.doc->width, 4);
	free_layout_options(&o);
}

TEST_F(layout_fixture, transliteration_to_ascii)
{
	layout_options o = layout_test_options(80, 3, 0, "us-ascii");
	EXPECT_EQ(dump_html("caf\xe9 &mdash; &#8364;5 &copy;", o), "   cafe - EUR5 (c)\n");
	free_layout_options(&o);
}

TEST_F(layout_fixture, search_index)
{
	layout_options o = layout_test_options();
	formatted_text t("<pre>a   b\n\n  cd</pre>", o);
	ASSERT_EQ(get_search_data(t.doc), 0);
	formatted_document *d = t.doc;
	EXPECT_EQ(std::string(d->search_text, (size_t)d->search_length), "A B CD");
	ASSERT_EQ(d->search_position_count, 5);
	const search_position &blank = d->search_positions[1];
	EXPECT_EQ(blank.text_index, 1);
	EXPECT_EQ(blank.x, 2);
	EXPECT_EQ(blank.cells, 3);
	// The line's end is a blank that stands for no cell.
	EXPECT_EQ(d->search_positions[3].text_index, 3);
	EXPECT_EQ(d->search_positions[3].cells, 0);
	EXPECT_EQ(d->search_positions[4].text_index, 4); // "CD" is one record of two cells
	EXPECT_EQ(d->search_positions[4].length, 2);
	EXPECT_EQ(d->search_line_first[0], 0);
	EXPECT_EQ(d->search_line_last[0], 3);
	EXPECT_EQ(d->search_line_first[1], -1);
	EXPECT_EQ(d->search_line_first[2], 4);
	EXPECT_EQ(d->search_line_last[2], 5);
	EXPECT_EQ(get_search_data(t.doc), 0); // built once

	// A run longer than a record can hold goes into two records.
	formatted_text long_run("<pre>" + std::string(70000, 'x') + "</pre>", o);
	ASSERT_EQ(get_search_data(long_run.doc), 0);
	ASSERT_EQ(long_run.doc->search_position_count, 2);
	EXPECT_EQ(long_run.doc->search_positions[0].length, 65535);
	EXPECT_EQ(long_run.doc->search_positions[1].text_index, 65535);
	EXPECT_EQ(long_run.doc->search_positions[1].x, 65535 + long_run.doc->search_positions[0].x);
	free_layout_options(&o);
}

TEST_F(layout_fixture, options_compare)
{
	layout_options a = layout_test_options();
	layout_options b;
	copy_layout_options(&b, &a);
	b.document_charset = 5;
	EXPECT_FALSE(layout_options_differ(&a, &b));
	free_text(b.frame_name);
	b.frame_name = heap_copy_string("");
	EXPECT_FALSE(layout_options_differ(&a, &b));
	free_text(a.frame_name);
	free_text(b.frame_name);
	a.frame_name = heap_copy_string("Main");
	b.frame_name = heap_copy_string("mAIN");
	EXPECT_FALSE(layout_options_differ(&a, &b));
	free_text(b.frame_name);
	b.frame_name = nullptr;
	EXPECT_TRUE(layout_options_differ(&a, &b));
	b.frame_name = heap_copy_string("main");
	const struct {
		int layout_options::*field;
	} fields[] = {{&layout_options::width},        {&layout_options::auto_refresh},
		      {&layout_options::image_scale},  {&layout_options::default_link},
		      {&layout_options::plain},        {&layout_options::output_charset}};
	for (const auto &f : fields) {
		b.*f.field += 1;
		EXPECT_TRUE(layout_options_differ(&a, &b));
		b.*f.field -= 1;
	}
	EXPECT_FALSE(layout_options_differ(&a, &b));
	free_layout_options(&a);
	free_layout_options(&b);
}

TEST_F(layout_fixture, document_charset_choice)
{
	init_codepages();
	int l1 = find_codepage_by_name("ISO-8859-1"), l2 = find_codepage_by_name("ISO-8859-2");
	int koi = find_codepage_by_name("KOI8-R");
	const struct {
		const char *head;
		int hard;
		int charset;
		int origin;
	} cases[] = {
		// The first Content-Type naming a known set wins.
		{"HTTP/1.1 200\r\nContent-Type: text/html; charset=nonesuch\r\n"
		 "Content-Type: text/html; charset=iso-8859-2\r\n",
		 0, l2, CHARSET_FROM_DOCUMENT},
		{"HTTP/1.1 200\r\nContent-Charset: koi8-r\r\nCharset: iso-8859-2\r\n", 0, koi,
		 CHARSET_FROM_DOCUMENT},
		{"HTTP/1.1 200\r\n\nCharset: iso-8859-2\r\n", 0, l2, CHARSET_FROM_DOCUMENT},
		{"HTTP/1.1 200\r\nContent-Type: text/html\r\n", 0, l1, CHARSET_ASSUMED},
		// Hard assume overrides a named set.
		{"HTTP/1.1 200\r\nContent-Type: text/html; charset=koi8-r\r\n", 1, l1,
		 CHARSET_OVERRIDDEN},
		{"HTTP/1.1 200\r\n", 1, l1, CHARSET_ASSUMED},
	};
	for (const auto &c : cases) {
		int charset = -2, origin = -2;
		document_charset_table(c.head, l1, l1, &charset, &origin, c.hard);
		EXPECT_EQ(charset, c.charset) << c.head;
		EXPECT_EQ(origin, c.origin) << c.head;
	}
}

TEST_F(layout_fixture, head_scan)
{
	const std::string html = "<html><head><title>One</title><title>Two</title>"
				 "<script>x='<title>No</title><meta charset=bad>'</script>"
				 "<meta http-equiv='Content-Type' content='text/html; charset=koi8-r'>"
				 "<meta charset=utf-8><meta http-equiv=X-Empty>"
				 "<style>pre { white-space: pre-wrap }</style></head>"
				 "<body bgcolor=red background=b.png><body bgcolor=blue>";
	int length;
	char *header = str_new(&length);
	str_add(&header, &length, "HTTP/1.0 200 OK");
	char *title, *background, *bgcolor;
	int wrap;
	scan_document_head(html.data(), html.data() + html.size(), &header, &length, &title,
			   &background, &bgcolor, &wrap);
	EXPECT_STREQ(header, "HTTP/1.0 200 OK\nContent-Type: text/html; charset=koi8-r\r\n"
			     "Charset: utf-8\r\nX-Empty\r\n");
	EXPECT_STREQ(title, "One");
	EXPECT_STREQ(background, "b.png");
	EXPECT_STREQ(bgcolor, "red");
	EXPECT_EQ(wrap, 1);
	mem_free(header);
	mem_free(title);
	mem_free(background);
	mem_free(bgcolor);
}

// The scan walks the whole document: a META or a first TITLE after BODY still counts, and
// only the first BODY gives the colours.
TEST_F(layout_fixture, head_scan_goes_past_the_body)
{
	const std::string html = "<meta charset=koi8-r><body bgcolor=red>"
				 "<meta http-equiv=Refresh content=1><title>later</title>"
				 "<body bgcolor=blue background=x.png>";
	int length;
	char *header = str_new(&length);
	char *title, *background, *bgcolor;
	int wrap;
	scan_document_head(html.data(), html.data() + html.size(), &header, &length, &title,
			   &background, &bgcolor, &wrap);
	EXPECT_STREQ(header, "\nCharset: koi8-r\r\nRefresh: 1\r\n");
	EXPECT_STREQ(title, "later");
	EXPECT_STREQ(bgcolor, "red");
	EXPECT_EQ(background, nullptr);
	mem_free(header);
	mem_free(title);
	mem_free(bgcolor);
}

TEST_F(layout_fixture, head_scan_split_never_reads_past_end)
{
	// A document cut anywhere gives a scan that stays inside it.
	const std::string html = "<title>a b</title><meta charset=x><script>y";
	for (size_t n = 0; n <= html.size(); n++) {
		char *copy = static_cast<char *>(checked_malloc(n ? n : 1, 0));
		memcpy(copy, html.data(), n);
		int length;
		char *header = str_new(&length);
		char *title;
		scan_document_head(copy, copy + n, &header, &length, &title, nullptr, nullptr, nullptr);
		mem_free(header);
		mem_free(title);
		mem_free(copy);
	}
}

TEST_F(layout_fixture, write_failure_is_reported)
{
	layout_options o = layout_test_options();
	formatted_text t("<p>x", o);
	int h = open("/dev/full", O_WRONLY);
	ASSERT_GE(h, 0);
	errno = 0;
	EXPECT_EQ(dump_document(t.doc, h), -1);
	EXPECT_EQ(errno, ENOSPC);
	close(h);
	free_layout_options(&o);
}

TEST_F(layout_fixture, big_dump_goes_out_whole)
{
	// More than the output buffer of 65536 bytes.
	std::string html = "<pre>";
	std::string expected;
	for (int i = 0; i < 5000; i++) {
		std::string line = "line " + std::to_string(i) + " of the preformatted text";
		html += line + "\n";
		expected += " " + line + "\n";
	}
	layout_options o = layout_test_options();
	EXPECT_EQ(dump_html(html, o), expected);
	free_layout_options(&o);
}

} // namespace

namespace {

// A part that writes into a document, for calling the special notices directly.
struct special_scope {
	layout_options options = layout_test_options();
	formatted_document *doc = new_formatted_document(&options);
	document_part part{};
	special_scope()
	{
		part.document = doc;
		init_list(part.measured_fields);
	}
	~special_scope()
	{
		free_formatted_document(doc);
		free_layout_options(&options);
	}
};

TEST_F(layout_fixture, frameset_and_frames)
{
	special_scope s;
	const int widths[] = {40, 39}, heights[] = {24};
	frameset_description outer = {nullptr, 2, 1, widths, heights};
	frame_grid *g = static_cast<frame_grid *>(html_special(&s.part, HTML_SPECIAL_FRAMESET, &outer));
	ASSERT_EQ(g, s.doc->frames);
	EXPECT_EQ(g->count, 2);
	EXPECT_EQ(g->slots[1].width, 39);
	EXPECT_EQ(g->slots[1].height, 24);
	// A second outermost FRAMESET is ignored.
	EXPECT_EQ(html_special(&s.part, HTML_SPECIAL_FRAMESET, &outer), nullptr);
	frame_description left = {g, "left", "http://h/l", 2, -1, 0};
	html_special(&s.part, HTML_SPECIAL_FRAME, &left);
	const int one[] = {10};
	frameset_description inner = {g, 1, 1, one, one};
	frame_grid *sub = static_cast<frame_grid *>(html_special(&s.part, HTML_SPECIAL_FRAMESET, &inner));
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(g->slots[1].sub_grid, sub);
	EXPECT_EQ(g->next_row, 1);
	// The grid is full: a further frame is ignored, a further FRAMESET has nowhere to go.
	html_special(&s.part, HTML_SPECIAL_FRAME, &left);
	EXPECT_EQ(html_special(&s.part, HTML_SPECIAL_FRAMESET, &inner), nullptr);
	EXPECT_STREQ(g->slots[0].name, "left");
	EXPECT_EQ(g->slots[0].margin_width, 2);
	EXPECT_EQ(g->slots[0].scrolling, 0);
	frame_grid *copy = copy_frame_grid(g);
	EXPECT_STREQ(copy->slots[0].url, "http://h/l");
	EXPECT_NE(copy->slots[1].sub_grid, sub);
	EXPECT_EQ(copy->slots[1].sub_grid->slots[0].width, 10);
	free_frame_grid(copy);
}

TEST_F(layout_fixture, form_controls_are_numbered_and_converted)
{
	special_scope s;
	s.doc->options.output_charset = find_codepage_by_name("ISO-8859-1");
	layout_recode_table = recode_table_for(utf8_codepage, s.doc->options.output_charset);
	layout_form_counter = 4;
	form_field *area = mem_calloc<form_field>();
	area->kind = FIELD_TEXTAREA;
	area->default_value = heap_copy_string("a\r\nb\rc\xc3\xa9");
	html_special(&s.part, HTML_SPECIAL_CONTROL, area);
	EXPECT_EQ(area->control_position, 4);
	EXPECT_STREQ(area->default_value, "a\nb\nc\xe9");
	form_field *box = mem_calloc<form_field>();
	box->kind = FIELD_CHECKBOX;
	box->default_value = heap_copy_string("\xc3\xa9");
	html_special(&s.part, HTML_SPECIAL_CONTROL, box);
	EXPECT_EQ(box->control_position, 5);
	EXPECT_STREQ(box->default_value, "\xc3\xa9");
	// Most recent first.
	EXPECT_EQ(list_record<form_field>(s.doc->form_fields.next), box);
	layout_recode_table = nullptr;
	// While measuring the part keeps the control until it is finished.
	document_part measuring{};
	init_list(measuring.measured_fields);
	form_field *m = mem_calloc<form_field>();
	html_special(&measuring, HTML_SPECIAL_CONTROL, m);
	EXPECT_EQ(list_record<form_field>(measuring.measured_fields.next), m);
	del_from_list(&m->list);
	free_form_field(m);
	EXPECT_EQ(html_special(&s.part, HTML_SPECIAL_FORMATTING, nullptr), (void *)1);
	EXPECT_EQ(html_special(&measuring, HTML_SPECIAL_FORMATTING, nullptr), nullptr);
}

TEST_F(layout_fixture, measuring_computes_the_widths_of_formatting)
{
	layout_options o = layout_test_options(20);
	current_layout_options = &o;
	open_element *root = push_root_element();
	root->para.width = 20;
	const std::string text = "<p>aaaa bbbb cccc dddd";
	document_part *p = format_html_part(text.data(), text.data() + text.size(), ALIGN_LEFT, 3, 20,
					    nullptr, 0, 0, nullptr, 1);
	EXPECT_EQ(p->x_reached, 20);
	EXPECT_EQ(p->unwrapped_width, 25);
	EXPECT_EQ(p->height, 2);
	free_document_part(p);
	const std::string pre = "<pre>abc\n\n</pre>";
	p = format_html_part(pre.data(), pre.data() + pre.size(), ALIGN_PRE, 0, 20, nullptr, 0, 0,
			     nullptr, 1);
	EXPECT_EQ(p->unwrapped_width, 3); // PRE in a part of margin 0 has margins 0
	// In a preformatted part no line end is swallowed and the trailing ones count: PRE's
	// opening break, "abc", two newlines, PRE's closing break.
	EXPECT_EQ(p->height, 4);
	free_document_part(p);
	pop_element(root);
	current_layout_options = nullptr;
	free_layout_options(&o);
}

TEST_F(layout_fixture, palette_and_readability)
{
	const struct {
		int red, green, blue, n, expected;
	} nearest[] = {
		{170, 170, 170, 16, 7}, {255, 255, 255, 16, 15}, {255, 255, 255, 8, 7},
		{0, 0, 0, 16, 0},       {240, 80, 80, 16, 9},    {240, 80, 80, 8, 3},
		{128, 0, 0, 16, 1},
	};
	for (const auto &c : nearest) {
		EXPECT_EQ(nearest_palette_color(make_color(c.red, c.green, c.blue), c.n), c.expected);
		// A second lookup comes from the cache and agrees.
		EXPECT_EQ(nearest_palette_color(make_color(c.red, c.green, c.blue), c.n), c.expected);
	}
	EXPECT_EQ(readable_color_pair(7, 0), 7);
	EXPECT_EQ(readable_color_pair(0, 0), 7);
	EXPECT_EQ(readable_color_pair(4, 0), 6);
	EXPECT_EQ(readable_color_pair(12, 8 & 7), 6);
	EXPECT_EQ(readable_color_pair(7, 7), 0);
	EXPECT_EQ(readable_color_pair(3, 5), 7);
	EXPECT_EQ(readable_color_pair(6, 2), 0);
}

TEST_F(layout_fixture, pre_wrap_breaks_long_preformatted_lines)
{
	layout_options o = layout_test_options(20);
	o.break_long_lines = 1;
	EXPECT_EQ(dump_html("<pre>aaaa bbbb cccc dddd eeee</pre>", o),
		  " aaaa bbbb cccc\n dddd eeee\n");
	free_layout_options(&o);
}

} // namespace

namespace {

TEST_F(layout_fixture, dump_draws_frame_characters_as_ascii)
{
	layout_options o = layout_test_options();
	formatted_document *d = new_formatted_document(&o);
	document_grow_lines(d, 1);
	const unsigned char chars[] = {201, 196, 205, 187, 177, 179, 186, 219, 1, 'x', 196};
	document_line &l = d->lines[0];
	l.cells = mem_alloc_array<screen_cell>(sizeof chars);
	l.allocated = l.length = (int)sizeof chars;
	for (size_t i = 0; i < sizeof chars; i++)
		l.cells[i] = {chars[i], (unsigned char)(i + 1 < sizeof chars ? CELL_LINE_DRAWING | 7 : 7)};
	// The last 196 has no line-drawing bit: it is a byte of the output set like any other.
	EXPECT_EQ(dump_of(d), "+--+ ||  x\xc4\n");
	free_formatted_document(d);
	free_layout_options(&o);
}

// A document of one line with the given cell characters.
static formatted_document *document_of_cells(const layout_options &o, const std::string &chars)
{
	formatted_document *d = new_formatted_document(&o);
	document_grow_lines(d, 1);
	document_line &l = d->lines[0];
	l.cells = mem_alloc_array<screen_cell>(chars.size());
	l.allocated = l.length = (int)chars.size();
	for (size_t i = 0; i < chars.size(); i++)
		l.cells[i] = {(unsigned char)chars[i], 7};
	return d;
}

TEST_F(layout_fixture, dump_writes_only_printable_characters_of_the_output_set)
{
	// Whatever reaches the cells, the dump writes characters of its set and no controls.
	struct cells_case {
		const char *charset;
		std::string cells;
		const char *out;
	};
	const cells_case cases[] = {
		{"ISO-8859-1", "a\x9b" "b\x9d\xe9\x1b\x7f\x01", "a*b*\xe9.. \n"},
		{"us-ascii", "caf\xc3\xa9", "caf**\n"},
		{"windows-1252", "\x80\x81\x9b", "\x80*\x9b\n"},
		{"utf-8", "\xc3\xa9\xc2\x9b\xe2\x82\xac\xc3" "a\x80", "\xc3\xa9*\xe2\x82\xac*a*\n"},
	};
	for (const cells_case &c : cases) {
		layout_options o = layout_test_options(80, 3, 0, c.charset);
		formatted_document *d = document_of_cells(o, c.cells);
		EXPECT_EQ(dump_of(d), c.out) << c.charset;
		free_formatted_document(d);
		free_layout_options(&o);
	}
}

TEST_F(layout_fixture, dump_link_list_escapes_urls_and_converts_names)
{
	layout_options o = layout_test_options(80, 3, 1, "ISO-8859-1");
	formatted_document *d = document_of_cells(o, "x");
	d->detected_charset = utf8_codepage;
	page_link *a = document_new_link(d);
	a->url = heap_copy_string("http://h/caf\xc3\xa9 x\x1b\x9b%41");
	page_link *b = document_new_link(d);
	b->image_url = heap_copy_string("/\x7f.png");
	form_field *f = mem_calloc<form_field>();
	f->kind = FIELD_CHECKBOX;
	f->name = heap_copy_string("n\xc3\xa9\xc2\x9b");
	f->default_value = heap_copy_string("v\x1b");
	add_to_list(d->form_fields, &f->list);
	page_link *c = document_new_link(d);
	c->kind = LINK_CHECKBOX;
	c->field = f;
	EXPECT_EQ(dump_of(d), "x\n\nLinks:\n"
			      "1. http://h/caf%C3%A9 x%1B%9B%41\n"
			      "2. Image: /%7F.png\n"
			      "3. Checkbox, Name n\xe9*, Value v.\n");
	free_formatted_document(d);
	free_layout_options(&o);
}

// What a part laid out: its lines, its link positions and its measures.
static std::string layout_of_texts(const std::vector<std::string> &texts, int width, int align,
				   bool link)
{
	layout_options o = layout_test_options(width, 0);
	current_layout_options = &o;
	formatted_document *d = new_formatted_document(&o);
	open_element *root = push_root_element();
	root->para.width = width;
	root->para.left_margin = 1;
	root->para.align = align;
	// Plain text into a measuring part forgets the link of earlier text.
	document_part measuring{};
	measuring.column = -1;
	init_list(measuring.measured_fields);
	layout_write_text(&measuring, "x", 1);
	if (link)
		set_element_text(&root->link_url, "http://h/");
	document_part p{};
	p.document = d;
	p.column = -1;
	init_list(p.measured_fields);
	for (const std::string &t : texts) {
		if (t == "\n")
			layout_end_line(&p);
		else
			layout_write_text(&p, t.data(), (int)t.size());
	}
	layout_end_line(&p);
	std::string out = lines_of(d);
	for (int i = 0; i < d->link_count; i++)
		for (int k = 0; k < d->links[i].position_count; k++)
			out += std::to_string(d->links[i].positions[k].x) + "," +
			       std::to_string(d->links[i].positions[k].y) + " ";
	out += "|" + std::to_string(p.x_reached) + " " + std::to_string(p.height) + " " +
	       std::to_string(p.unwrapped_width) + " " + std::to_string(p.line);
	if (p.break_map)
		mem_free(p.break_map);
	set_element_text(&root->link_url, nullptr);
	layout_write_text(&measuring, "x", 1);
	if (measuring.break_map)
		mem_free(measuring.break_map);
	set_element_unclosable(root, CLOSABLE);
	pop_element(root);
	free_formatted_document(d);
	current_layout_options = nullptr;
	free_layout_options(&o);
	return out;
}

TEST_F(layout_fixture, a_run_lays_out_as_its_words_one_by_one)
{
	// The parser hands over runs; the layout must give what it gave for word-by-word calls
	// (a word ending after its blank): wraps, blanks at a line start, long words, links.
	struct run_case {
		const char *text;
		int width;
		int align;
	};
	const run_case cases[] = {
		{"aaa bbb ccc ddd eee fff ggg", 10, ALIGN_LEFT},
		{"a  b   c    d e", 4, ALIGN_LEFT},
		{"xxxxxxxxxxxxxxx yy zz w", 8, ALIGN_LEFT},
		{"  lead and trail  ", 6, ALIGN_LEFT},
		{"centre these words please", 12, ALIGN_CENTER},
		{"right these words please", 12, ALIGN_RIGHT},
		{"pre  with  blanks and more", 9, ALIGN_PRE_WRAP},
	};
	for (const run_case &c : cases) {
		for (bool link : {false, true}) {
			std::string text = c.text;
			std::vector<std::string> words;
			bool pre = c.align == ALIGN_PRE_WRAP;
			for (size_t i = 0; i < text.size();) {
				size_t blank = pre ? std::string::npos : text.find(' ', i);
				size_t end = blank == std::string::npos ? text.size() : blank + 1;
				words.push_back(text.substr(i, end - i));
				i = end;
			}
			std::vector<std::string> runs = {text, "\n", text.substr(0, 5), text.substr(5)};
			std::vector<std::string> pieces = words;
			pieces.push_back("\n");
			for (size_t i = 0; i < 5 && i < text.size(); i++)
				pieces.push_back(text.substr(i, 1));
			if (text.size() > 5)
				pieces.push_back(text.substr(5));
			EXPECT_EQ(layout_of_texts(runs, c.width, c.align, link),
				  layout_of_texts(pieces, c.width, c.align, link))
				<< c.text << (link ? " (link)" : "");
		}
	}
}

TEST_F(layout_fixture, cut_at_edge_drops_runs_that_cross_the_limit)
{
	layout_options o = layout_test_options(10, 0);
	current_layout_options = &o;
	formatted_document *d = new_formatted_document(&o);
	open_element *root = push_root_element();
	root->para.width = 10;
	document_part p{};
	p.document = d;
	p.column = -1;
	init_list(p.measured_fields);
	html_special(&p, HTML_SPECIAL_NO_WRAP, (void *)1);
	layout_write_text(&p, "123456", 6);
	layout_write_text(&p, "7890a", 5); // would end at 11 > 10
	layout_write_text(&p, "7890", 4);
	html_special(&p, HTML_SPECIAL_NO_WRAP, nullptr);
	EXPECT_EQ(lines_of(d), "1234567890\n");
	layout_write_text(&p, "ab cd", 5); // without the cut the line wraps at the blank
	EXPECT_EQ(lines_of(d), "1234567890ab\ncd\n");
	mem_free(p.break_map);
	pop_element(root);
	free_formatted_document(d);
	current_layout_options = nullptr;
	free_layout_options(&o);
}

} // namespace
