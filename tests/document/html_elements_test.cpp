// Element handlers over the recording harness, and the tokenizer and attribute readers.
#include <gtest/gtest.h>

#include "document/html.h"
#include "document/html_elements.h"
#include "net/url.h"
#include "runtime/error.h"
#include "tests/document/html_recorder.h"

namespace {

// Parses short pieces of HTML and compares the result with an exact expected text or value. The
// parameterized rows share one test body: a row gives the markup, a mask choosing which state the
// record shows, and the record itself, where braces hold the state in force for the text after
// them. The fixture tests further down change layout options or globals, or call the tokenizer and
// the attribute, URL and colour readers directly. Some of that code works through globals such as
// current_layout_options and table_level, so a test that sets one of these puts it back before it
// ends.
struct handlers : record_table {};

// One body serves the five groups instantiated below, so a new group needs only its table of rows
// and an INSTANTIATE line.
TEST_P(handlers, match)
{
	check_row();
}

// A brace group appears only where the selected state changes: in the second row x has {biuf} and
// y, after the end tag, {biu}. The default FONT size is 3, so +9 counts as 3 + 7 = 10 and is held
// at 7, while -9 gives 3 - 7 = -4 and is held at 1. A relative size starts from the enclosing
// FONT: -1 inside size 5 gives 4, not 2.
const record_case format_cases[] = {
	{"<strong>a</strong><em>b</em><strike>c</strike><code>d</code><dfn>e</dfn><q>f</q>",
	 SHOW_FLAGS, "{b}a{i}b{u}c{f}d{b}e{i}f\n"},
	{"<b><i><u><tt>x</tt>y", SHOW_FLAGS, "{biuf}x{biu}y\n"},
	// FONT sizes: relative sizes count at most 7 and the result stays within 1 to 7.
	{"<font size=+9>x", SHOW_SIZE, "{s7}x\n"},
	{"<font size=-9>x", SHOW_SIZE, "{s1}x\n"},
	{"<font size=+>x", SHOW_SIZE, "{s3}x\n"},
	{"<font size=5>x<font size=-1>y", SHOW_SIZE, "{s5}x{s4}y\n"},
	{"<font size=5x>x", SHOW_SIZE, "{s3}x\n"},
	{"<font size=12>x", SHOW_SIZE, "{s7}x\n"},
	{"<basefont size=6>x", SHOW_SIZE, "{s6}x\n"},
	{"a<sup>2</sup>b<sub>i</sub>", SHOW_SIZE, "{s3}a^{s1^}2{s3}b_{s1_}i\n"},
	// Colours: names (any case), #RRGGBB, #RGB, bare digits; anything else is ignored.
	{"<font color=#ABC>x", SHOW_COLORS, "{fg=#aabbcc bg=#000000 link=#ffff55}x\n"},
	{"<font color=RED>x", SHOW_COLORS, "{fg=#ff0000 bg=#000000 link=#ffff55}x\n"},
	{"<font color=LightGrey>x", SHOW_COLORS, "{fg=#d3d3d3 bg=#000000 link=#ffff55}x\n"},
	{"<font color=gray>x<font color=green>y<font color=maroon>z<font color=purple>w",
	 SHOW_COLORS,
	 "{fg=#808080 bg=#000000 link=#ffff55}x{fg=#008000 bg=#000000 link=#ffff55}y"
	 "{fg=#800000 bg=#000000 link=#ffff55}z{fg=#800080 bg=#000000 link=#ffff55}w\n"},
	{"<font color=00ff00>x", SHOW_COLORS, "{fg=#00ff00 bg=#000000 link=#ffff55}x\n"},
	{"<font color=12345>x<font color=#ggg>y<font color=#red>z", SHOW_COLORS,
	 "{fg=#aaaaaa bg=#000000 link=#ffff55}xyz\n"},
	{"<invert>x", SHOW_COLORS | SHOW_FLAGS, "{v fg=#000000 bg=#aaaaaa link=#ffff55}x\n"},
	{"<body text=red link=blue onload=go()>x", SHOW_COLORS,
	 "<script:>{fg=#ff0000 bg=#000000 link=#0000ff}x\n"},
	// A link's foreground (its background when inverted) takes the link colour, also over a
	// FONT colour and after BODY's link attribute.
	{"<font color=red><a href=x>l</a>", SHOW_COLORS, "{fg=#ffff55 bg=#000000 link=#ffff55}l\n"},
	{"<invert><a href=x>l</a>", SHOW_COLORS, "{fg=#000000 bg=#ffff55 link=#ffff55}l\n"},
	{"<body link=blue><a href=x>l</a>x", SHOW_COLORS,
	 "{fg=#0000ff bg=#000000 link=#0000ff}l{fg=#aaaaaa bg=#000000 link=#0000ff}x\n"},
	{"<span class=line-number>1</span>x", 0, "1x\n"},
	{"a<span class=line-number>1</span>", 0, "a\n1\n"},
	{"a<span class=blob-code-inner>x  y</span>", SHOW_FLAGS | SHOW_ALIGN,
	 "{a0}a\n{f a4}x  y\n"},
};
// gtest names the tests by row index, as in formatting/handlers.match/0, so a row added in the
// middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(formatting, handlers, ::testing::ValuesIn(format_cases));

// L and R are the margins and a is the alignment: 0 left, 1 centred, 2 right, 3 justified, 4
// preformatted, 5 preformatted with wrapping. BLOCKQUOTE adds 2 to the left margin of 3 and
// ADDRESS inside it 1 more, hence L5 and L6. From H2 on a heading's margin is 2 * (level - 2) on
// the side it is aligned to: H4 gets L4, a right-aligned H3 gets R2, a justified H6 gets 8 on both
// sides and a centred H5 none.
const record_case block_cases[] = {
	{"<center>x", SHOW_MARGINS | SHOW_ALIGN, "{L0 R0 a1}x\n"},
	{"<caption>x", SHOW_MARGINS | SHOW_ALIGN, "{L0 R0 a1}x\n"},
	// P raises the margins to the part margin; align is read.
	{"<center><p align=right>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L3 R3 a2}x\n"},
	{"<p align=justify>x<p align=middle>y", SHOW_ALIGN, "\n{a3}x\n\n{a0}y\n"},
	{"<div align=center>x", SHOW_MARGINS | SHOW_ALIGN, "{L0 R0 a1}x\n"},
	{"<div class=pre>x</div><div class=Pre>y", SHOW_FLAGS | SHOW_ALIGN, "{f a4}x\n{a0}y\n"},
	{"<div class=diff-x>x</div><div class=diff-view>y</div><div class=diffbar1>z", SHOW_ALIGN,
	 "{a4}x\n{a0}y\nz\n"},
	{"<div class=my-source>x</div><div class=commit-msg>y", SHOW_ALIGN, "{a4}x\ny\n"},
	{"<blockquote>x<address>y", SHOW_MARGINS, "\n{L5 R3}x\n\n{L6 R3}y\n"},
	// PRE: margins 1 when the left margin was above 1; wrapping with "bz_comment".
	{"<pre>x</pre>", SHOW_FLAGS | SHOW_MARGINS | SHOW_ALIGN, "\n{f L1 R1 a4}x\n\n"},
	{"<pre class='a bz_comment'>x", SHOW_ALIGN, "\n{a5}x\n"},
	{"<center><listing>x", SHOW_MARGINS, "\n{L0 R0}x\n"},
	// Headings.
	{"<h1 align=left>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L0 R0 a1}x\n"},
	{"<h2>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L0 R0 a0}x\n"},
	{"<h4>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L4 R0 a0}x\n"},
	{"<h3 align=right>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L0 R2 a2}x\n"},
	{"<h6 align=justify>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L8 R8 a3}x\n"},
	{"<h5 align=center>x", SHOW_MARGINS | SHOW_ALIGN, "\n{L0 R0 a1}x\n"},
	// BR's align changes the element it stands in.
	{"a<br align=right>b", SHOW_ALIGN, "{a0}a\n{a2}b\n"},
	// Inside PRE no element changes alignment, margins or width.
	{"<pre><center>x</center><blockquote>y", SHOW_MARGINS | SHOW_ALIGN,
	 "\n{L1 R1 a4}x\n\ny\n"},
};
INSTANTIATE_TEST_SUITE_P(blocks, handlers, ::testing::ValuesIn(block_cases));

// Byte 1 stands in the record for the fixed blank around an item's label. The literals are split
// after it where a hex digit follows, because a hex escape takes as many digits as it can: "\x01a"
// would be the single byte 0x1a. After its label an item's margin grows by the label's width, so "
// 1. " moves L3 to L7 and "* " moves L8 to L10. The cap for the deep list is 80 * 2 / 3 = 53, and
// the label is added on top of it, giving 55.
const record_case list_cases[] = {
	{"<ul><li>a<li>b</ul>", 0, "*\x01" "a\n*\x01" "b\n"},
	{"<ul type=circle><li>a</ul><ul type=SQUARE><li>b</ul><dir><li>c</dir>", 0,
	 "o\x01" "a\n+\x01" "b\n*\x01" "c\n"},
	// A nested UL indents by 3, a first-level OL not at all.
	{"<ul><ul><li>x", SHOW_MARGINS, "{L8 R3}*\x01{L10 R3}x\n"},
	{"<ol><li>a<li>b</ol>", SHOW_MARGINS,
	 "{L3 R3}\x01" "1.\x01{L7 R3}a\n{L3 R3}\x01" "2.\x01{L7 R3}b\n"},
	{"<ol><ol><li>x", SHOW_MARGINS, "{L4 R3}\x01" "1.\x01{L8 R3}x\n"},
	// Items from 10 on have no leading space; letters always have one.
	{"<ol start=9><li>a<li>b", 0, "\x01" "9.\x01" "a\n10.\x01" "b\n"},
	{"<ol type=a start=26><li>a<li>b", 0, "\x01z.\x01" "a\n\x01" "a.\x01" "b\n"},
	{"<ol type=A start=3><li>x", 0, "\x01" "C.\x01x\n"},
	{"<ol type=i start=1999><li>x<li>y", 0, "mim.\x01x\nmm.\x01y\n"},
	{"<ol type=I start=4><li>x", 0, "IV.\x01x\n"},
	{"<ol type=r start=3999><li>x<li>y", 0, "mmmim.\x01x\n---.\x01y\n"},
	// A counter of 0 means an unordered list; value=0 gives empty letters, "o" and "0".
	{"<ol start=0><li>a<li>b", 0, "*\x01" "a\n*\x01" "b\n"},
	{"<ol type=a><li value=0>x", 0, "\x01.\x01x\n"},
	{"<ol type=i><li value=0>x", 0, "o.\x01x\n"},
	{"<ol><li value=0>x", 0, "\x01" "0.\x01x\n"},
	{"<ol start=5><li>a<li value=9>b<li>c", 0, "\x01" "5.\x01" "a\n\x01" "9.\x01" "b\n10.\x01" "c\n"},
	// Block elements at the start of an item add no lines.
	{"<ul><li><p>x</p>y", 0, "*\x01x\n\ny\n"},
	// A deep list's margin is capped at two thirds of the width.
	{"<ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><ul><li>x",
	 SHOW_MARGINS, "{L53 R3}*\x01{L55 R3}x\n"},
	// Definition lists.
	{"<dl><dt>t<dd>d</dl>", SHOW_MARGINS, "\n{L3 R3}t\n{L11 R3}d\n\n"},
	{"<dl><dt compact>t<dt>u", 0, "\nt\n\nu\n"},
	{"<dl><dd><dl><dt>t<dd>d", SHOW_MARGINS, "\n{L16 R3}t\n{L24 R3}d\n"},
};
INSTANTIATE_TEST_SUITE_P(lists, handlers, ::testing::ValuesIn(list_cases));

const record_case link_cases[] = {
	{"<a href=' x.html '>l</a>", SHOW_LINK, "{link=http://host/dir/x.html}l\n"},
	{"<a href=/x target=t>l</a>", SHOW_LINK, "{link=http://host/x target=t}l\n"},
	{"<a>text</a>", SHOW_LINK, "text\n"},
	{"<a name=x>y</a>", SHOW_LINK, "<#x>y\n"},
	{"<a href=x name=n>y</a>", SHOW_LINK, "<#n>{link=http://host/dir/x}y\n"},
	// An empty link shows its title.
	{"<a href=x title='T t'></a>", SHOW_LINK, "{link=http://host/dir/x}T t\n"},
	{"<a href=x title=T> \n </A>", SHOW_LINK, "{link=http://host/dir/x}T\n"},
	{"<a title=T></a>x", SHOW_LINK, "x\n"},
	// BASE changes the base URL and target of everything that follows.
	{"<base href=/new/ target=w><a href=x>l</a>", SHOW_LINK,
	 "<base:http://host/new/>{link=http://host/new/x target=w}l\n"},
	// Images.
	{"<img src=a.gif alt='A picture'>", SHOW_LINK, "{img=http://host/dir/a.gif}A picture\n"},
	{"<img src=a.gif title=T>", 0, "T\n"},
	{"<img src=a.gif>", SHOW_LINK, "{img=http://host/dir/a.gif}[IMG]\n"},
	{"<img data-original=o.gif src=s.gif alt=x>", SHOW_LINK, "{img=http://host/dir/o.gif}x\n"},
	{"<a href=m><img src=i.gif ismap></a>", SHOW_LINK,
	 "{link=http://host/dir/m?0,0 img=http://host/dir/i.gif}[ISMAP]\n"},
	{"<img src=i.gif usemap=#map>", SHOW_LINK | SHOW_FLAGS,
	 "{b link=MAP@http://host/dir/page.html#map img=http://host/dir/i.gif}[USEMAP]\n"},
	{"<img src=i.gif usemap=#map>x", SHOW_LINK | SHOW_FLAGS,
	 "{b link=MAP@http://host/dir/page.html#map img=http://host/dir/i.gif}[USEMAP]{}x\n"},
	// OBJECT and EMBED give link lines; a codebase applies to their own source only.
	{"<object data=x.swf>alt</object>", SHOW_LINK, "{link=http://host/dir/x.swf}[OBJ]\n{}alt\n"},
	{"a<embed codebase=http://o/c/ src=y.mid><a href=z>z</a>", SHOW_LINK,
	 "a\n{link=http://o/c/y.mid}[EMBED]\n{link=http://host/dir/z}z\n"},
	{"<embed>x", 0, "x\n"},
};
INSTANTIATE_TEST_SUITE_P(links, handlers, ::testing::ValuesIn(link_cases));

// Tables when they are not laid out.
const record_case table_cases[] = {
	{"<table><tr><td>a<td>b</table>c", 0, "\na b\n\nc\n"},
	{"<table><tr><th>h<td>d</table>", SHOW_FLAGS, "\n{b}h{} d\n\n"},
	{"<table><tr><td><b>a<td>b", SHOW_FLAGS, "\n{b}a{} b\n"},
	{"<center><table align=right>x", SHOW_MARGINS | SHOW_ALIGN | SHOW_FLAGS, "\n{L3 R3 a2}x\n"},
	{"<b><table>x", SHOW_FLAGS, "\nx\n"},
	{"<table><tr><td>a</td><td>b</td></tr><tr><td>c</table>", 0, "\na b\nc\n\n"},
};
// In these rows cells are joined by one blank and rows by a line break. A TABLE does not inherit
// the formatting around it: bold from outside is gone, and the margins go from CENTER's 0 back to
// 3. Formatting opened in a cell ends with the cell, so the B left open in the third row does not
// reach the next one.
INSTANTIATE_TEST_SUITE_P(tables_off, handlers, ::testing::ValuesIn(table_cases));

// There is no TearDown, so a test that changes another global has to restore it itself.
struct elements : ::testing::Test {
	void SetUp() override { error_pause_ms = 0; }
};

// With image_names set, the label comes from the URL: the part after the last slash, cut at a
// question mark. A slash inside a parameter counts too, so p.cgi&x=/q gives q.
TEST_F(elements, image_labels_follow_the_image_settings)
{
	layout_options o = recorder_options();
	o.image_names = 1;
	EXPECT_EQ(record_html("<img src=a/b/c.gif?x=1>", 0, &o), "[c.gif]\n");
	EXPECT_EQ(record_html("<img src='p.cgi&x=/q'>", 0, &o), "[q]\n");
	// From here on the generic [IMG] label applies, since names are off.
	o.image_names = 0;
	o.images = 0;
	// Outside a link an image without a label writes nothing; inside one it does.
	EXPECT_EQ(record_html("a<img src=x.gif>b", 0, &o), "ab\n");
	// A link has to show something that can be selected, so here the label is written even with
	// images off.
	EXPECT_EQ(record_html("<a href=l><img src=x.gif></a>", 0, &o), "[IMG]\n");
	// Text given by alt is shown whatever the images setting is.
	EXPECT_EQ(record_html("<img src=x.gif alt=A>", 0, &o), "A\n");
	// On a braille terminal an image outside a link gets no image URL.
	o.images = 1;
	o.braille = 1;
	EXPECT_EQ(record_html("<img src=x.gif>", SHOW_LINK, &o), "[IMG]\n");
	// Inside a link the image URL is kept on a braille terminal too, next to the link's own.
	EXPECT_EQ(record_html("<a href=l><img src=x.gif></a>", SHOW_LINK, &o),
		  "{link=http://host/dir/l img=http://host/dir/x.gif}[IMG]\n");
}

TEST_F(elements, noframes_content_shows_only_without_frames)
{
	layout_options o = recorder_options();
	EXPECT_EQ(record_html("<noframes>n</noframes>x", 0, &o), "nx\n");
	// With frames on, the whole content is skipped, including elements nested in it such as B.
	o.frames = 1;
	EXPECT_EQ(record_html("<noframes>n<b>m</b></noframes>x", 0, &o), "x\n");
}

// The usable width is 80 - 2 * 3 = 74 cells. A rule without a width takes 4 less, 70; a percentage
// is taken of 74, so 50% gives 37; pixels are divided by 7, so 70 gives 10. The 7000 pixels would
// be 1000 cells and are cut to 74. A size of 0 or 1 selects the other line character, and justify
// falls back to centred.
TEST_F(elements, horizontal_rules)
{
	auto rule = [](const char *html) { return record_html(html, SHOW_FLAGS | SHOW_ALIGN); };
	// 80 cells less twice the margin of 3, less 4.
	EXPECT_EQ(rule("x<hr>y"), "{a0}x\n\n<nowrap>{F a1}" + std::string(70, '\xcd') +
					  "</nowrap>\n\n{a0}y\n");
	EXPECT_EQ(rule("<hr size=1>"), "\n<nowrap>{F a1}" + std::string(70, '\xc4') + "</nowrap>\n\n");
	EXPECT_EQ(rule("<hr size=0 width=50%>"), "\n<nowrap>{F a1}" + std::string(37, '\xc4') +
						     "</nowrap>\n\n");
	EXPECT_EQ(rule("<hr width=70 align=right>"), "\n<nowrap>{F a2}" + std::string(10, '\xcd') +
							 "</nowrap>\n\n");
	EXPECT_EQ(rule("<hr width=7000 align=justify>"),
		  "\n<nowrap>{F a1}" + std::string(74, '\xcd') + "</nowrap>\n\n");
}

// Text colours need a color_level of at least 1 and background colours a level of 2. At level 0
// the FONT colour is ignored and the default foreground stays.
TEST_F(elements, colours_only_when_the_document_colours_are_used)
{
	layout_options o = recorder_options();
	o.color_level = 0;
	EXPECT_EQ(record_html("<font color=red>x", SHOW_COLORS, &o),
		  "{fg=#aaaaaa bg=#000000 link=#ffff55}x\n");
	o.color_level = 1;
	int color = 0;
	// The attribute reader is called without a parser run here, so the test has to supply the
	// options through the global.
	current_layout_options = &o;
	EXPECT_EQ(read_bgcolor_attribute("bgcolor=red>", &color), -1);
	o.color_level = 2;
	EXPECT_EQ(read_bgcolor_attribute("bgcolor=red>", &color), 0);
	EXPECT_EQ(color, make_color(255, 0, 0));
	// The global points at a local variable, so it must be cleared before the test returns.
	current_layout_options = nullptr;
}

TEST_F(elements, definition_items_indent_less_inside_tables)
{
	// Setting the level by hand imitates being inside a table. There DD indents by 3 instead of 8,
	// giving L6 rather than L11, and the blank line before the list goes away.
	table_level = 1;
	EXPECT_EQ(record_html("<dl><dt>t<dd>d</dl>", SHOW_MARGINS), "{L3 R3}t\n{L6 R3}d\n\n");
	// Left at 1, the level would change the margins in tests that run later.
	table_level = 0;
}

TEST_F(elements, nested_tables_stop_being_laid_out_after_ten_levels)
{
	// The recorder's table layout parses the cell as a nested part, as the real one does.
	static int deepest;
	// The callback captures nothing, so the depth counter it updates has to be static.
	html_recorder r;
	r.table = [](void *context, const char *, const char *after, const char *end) -> const char * {
		table_level++;
		if (table_level > deepest)
			deepest = table_level;
		// The nested parse moves the line state of the shared run, so a copy is kept to put back
		// afterwards.
		html_run_state saved = html_run;
		open_element *base = push_element_copy();
		// The marked copy is the floor of the nested part: end tags inside the cell must not close
		// elements that belong to the outer parse.
		set_element_unclosable(base, UNCLOSABLE_BASE);
		run_html_parser(after, end, html_run.callbacks, context, nullptr);
		// The cell may leave elements open, as the unclosed tables here do; they have to go before
		// the base can be popped.
		while (html_top() != base)
			pop_element(html_top());
		// The mark is taken off first, so that the base is an ordinary element again when it is
		// popped.
		set_element_unclosable(base, CLOSABLE);
		pop_element(base);
		// Only these four fields go back. The outer text then continues as if the cell had not
		// touched its line.
		html_run.space_state = saved.space_state;
		html_run.line_column = saved.line_column;
		html_run.pending_breaks = saved.pending_breaks;
		html_run.after_br = saved.after_br;
		table_level--;
		// Returning the end tells the outer parser that everything up to there is used up, so the
		// cell is not parsed a second time.
		return end;
	};
	layout_options o = recorder_options();
	o.tables = 1;
	// A static keeps its value when the test is repeated in one process, so it starts from 0
	// explicitly.
	deepest = 0;
	std::string html;
	// Eleven tables are one more than is laid out. The eleventh must not reach the callback, or
	// deepest would be 11, yet its x must still be written as plain text.
	for (int i = 0; i < 11; i++)
		html += "<table>";
	html += "x";
	std::string out = record_html(html, 0, &o, nullptr, &r);
	EXPECT_EQ(deepest, 10);
	EXPECT_NE(out.find('x'), std::string::npos);
}

// The bullet kinds double as letter kinds: LIST_DISC gives lower case and LIST_SQUARE upper case,
// and 27 starts again at a. Roman labels may put a small numeral before a much larger one: 1999 is
// m + im and 49 is il. Above 3999 the label is "---"; 0 gives an empty letter label but "o" for
// roman.
TEST_F(elements, list_labels)
{
	struct {
		int counter, kind;
		const char *label;
	} cases[] = {
		{1, LIST_DECIMAL, "1"},    {26, LIST_DISC, "z"},        {27, LIST_SQUARE, "A"},
		{0, LIST_DISC, ""},        {1999, LIST_ROMAN, "mim"},   {3999, LIST_ROMAN_UPPER, "MMMIM"},
		{4000, LIST_ROMAN, "---"}, {0, LIST_ROMAN, "o"},        {49, LIST_ROMAN, "il"},
		{1990, LIST_ROMAN, "mxm"}, {444, LIST_ROMAN_UPPER, "CDXLIV"},
	};
	for (const auto &c : cases) {
		char label[32];
		format_list_label(label, sizeof label, c.counter, c.kind);
		EXPECT_STREQ(label, c.label) << c.counter;
	}
}

// The root has 80 - 3 - 3 = 74 usable cells and a cell is 7 pixels, so 100 gives 14. Mode 0
// refuses percentages with -1, mode 1 limits the result to 74, and mode 2 lets 200% reach 148. In
// a list such as "100 , 3" the first number counts. A missing, negative, malformed or over-10000
// width gives -1, which keeps it apart from a real 0.
TEST_F(elements, widths)
{
	layout_options o = recorder_options();
	current_layout_options = &o;
	open_element *e = push_root_element();
	e->para.width = 80;
	e->para.left_margin = e->para.right_margin = 3;
	struct {
		const char *attributes;
		int mode;
		int width;
	} cases[] = {
		{"width=100>", 0, 14},   {"width=' 100 , 3'>", 0, 14}, {"width=50%>", 0, -1},
		{"width=50%>", 1, 37},   {"width=200%>", 1, 74},       {"width=200%>", 2, 148},
		{"width=1000>", 1, 74},  {"width=10001>", 1, -1},      {"width=-5>", 1, -1},
		{"width=5px>", 1, -1},   {">", 1, -1},                 {"width=0>", 1, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(read_width_attribute(c.attributes, "width", c.mode), c.width) << c.attributes;
	// The root has to be made closable before it can be popped.
	set_element_unclosable(e, CLOSABLE);
	pop_element(e);
	current_layout_options = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer and attributes

TEST_F(elements, parse_tag_cases)
{
	// Both positions are offsets from the '<'. A second '<' ends a tag without being consumed, so
	// "<b<i>" ends at 2. In quotes a '>' is plain text and a backslash escapes nothing, but in an
	// unquoted value a backslash takes the '>' after it, which leaves that tag unfinished.
	struct {
		const char *text;
		int result;
		const char *name;
		int attributes_at, tag_end;
	} cases[] = {
		{"<b>", 0, "b", 2, 3},
		{"<b", -1, nullptr, 0, 0},
		{"<b ", -1, nullptr, 0, 0},
		{"</b>", 0, "/b", 3, 4},
		{"</>", 0, "/", 2, 3},
		{"</<", 0, "/", 2, 2},
		{"<1>", -1, nullptr, 0, 0},
		{"< b>", -1, nullptr, 0, 0},
		{"<b<i>", 0, "b", 2, 2},
		{"<a b='x>'>", 0, "a", 3, 10},
		{"<a b=x\\>", -1, nullptr, 0, 0},
		{"<a b=\"x\\\">", 0, "a", 3, 10},
		{"<a:b c>", 0, "a", 3, 7},
		{"<br/>", 0, "br", 4, 5},
		{"<h1=x y>", 0, "h1=x", 6, 8},
		{"<a =x>", -1, nullptr, 0, 0},
		{"<a b = 'c' d>", 0, "a", 3, 13},
		{"<a b='c'd>", 0, "a", 3, 10},
		{"<a b=c", -1, nullptr, 0, 0},
		{"<a b='c>", -1, nullptr, 0, 0},
		{"<a \x01>", -1, nullptr, 0, 0},
		{"<a b=\xff\xfe>", 0, "a", 3, 8},
	};
	for (const auto &c : cases) {
		size_t n = strlen(c.text);
		// The copy has exactly n bytes and no terminating zero, so a memory checker can catch a
		// read beyond the given end.
		char *copy = mem_alloc<char>(n);
		memcpy(copy, c.text, n);
		const char *name = nullptr, *attributes = nullptr, *end = nullptr;
		int length = 0;
		int r = parse_tag(copy, copy + n, &name, &length, &attributes, &end);
		EXPECT_EQ(r, c.result) << c.text;
		// Rows that expect failure have a null name, which must not be compared with a string.
		if (!r && !c.result) {
			// The name points into the text and is not terminated; only its length bounds it.
			EXPECT_EQ(std::string(name, (size_t)length), c.name) << c.text;
			EXPECT_EQ(attributes - copy, c.attributes_at) << c.text;
			EXPECT_EQ(end - copy, c.tag_end) << c.text;
		}
		mem_free(copy);
	}
}

TEST_F(elements, comments_end_where_they_should)
{
	// The opening dashes cannot also serve as the closing ones: "<!-->x" runs on to the end of the
	// text, 6, and "<!-->-->x" ends at 8. Extra dashes and whitespace may stand before the closing
	// '>', but two dashes followed by other text do not close. Markup that is never closed takes
	// all the remaining text.
	struct {
		const char *text;
		int end;
	} cases[] = {
		{"<!-- a -->x", 10}, {"<!-- a -- >x", 11}, {"<!-- a ---\n>x", 12}, {"<!-->x", 6},
		{"<!-->-->x", 8},    {"<!-- -- x -->x", 13}, {"<!x>y", 4},        {"<?x?>y", 5},
		{"<!x", 3},          {"<!", 2},             {"<!---->x", 7},      {"<!-- x", 6},
	};
	for (const auto &c : cases) {
		size_t n = strlen(c.text);
		char *copy = mem_alloc<char>(n);
		memcpy(copy, c.text, n);
		EXPECT_EQ(skip_markup_comment(copy, copy + n) - copy, c.end) << c.text;
		mem_free(copy);
	}
}

TEST_F(elements, attribute_values)
{
	layout_options o = recorder_options();
	current_layout_options = &o;
	// A present attribute without a value gives an empty string and a missing one gives null. Of
	// duplicates the first wins. Plain mode turns tabs and newlines into blanks and trims the
	// ends; URL mode removes them altogether, so the same text gives "a b c" or "abc".
	struct {
		const char *attributes;
		const char *name;
		int mode;
		const char *value;
	} cases[] = {
		{"href=\"x y\">", "href", ATTRIBUTE_PLAIN, "x y"},
		{"HREF=x>", "href", ATTRIBUTE_PLAIN, "x"},
		{"hreff=x href=y>", "href", ATTRIBUTE_PLAIN, "y"},
		{"href>", "href", ATTRIBUTE_PLAIN, ""},
		{"a href b>", "href", ATTRIBUTE_PLAIN, ""},
		{"x=1 x=2>", "x", ATTRIBUTE_PLAIN, "1"},
		{"x=1>", "y", ATTRIBUTE_PLAIN, nullptr},
		{"t=\" a\tb\nc\r \">", "t", ATTRIBUTE_PLAIN, "a b c"},
		{"t=\" a\tb\nc\r \">", "t", ATTRIBUTE_URL, "abc"},
		{"t=\"&lt;&amp;&#65;&nbsp;x\">", "t", ATTRIBUTE_PLAIN, "<&A x"},
		{"t='&eacute;'>", "t", ATTRIBUTE_PLAIN, "\xe9"},
		{"t='a&b'>", "t", ATTRIBUTE_PLAIN, "a&b"},
		{"t='<>' u=v>", "u", ATTRIBUTE_PLAIN, "v"},
		{"t=x<", "t", ATTRIBUTE_PLAIN, "x"},
	};
	for (const auto &c : cases) {
		char *v = c.mode == ATTRIBUTE_URL ? read_url_attribute(c.attributes, c.name)
						  : read_attribute_value(c.attributes, c.name);
		// A null result where a value was expected is reported on its own, with the attributes
		// that caused it.
		if (!c.value)
			EXPECT_EQ(v, nullptr) << c.attributes;
		else if (v)
			EXPECT_STREQ(v, c.value) << c.attributes;
		else
			ADD_FAILURE() << c.attributes;
		free_text(v);
	}
	// Value mode keeps every byte; CR LF and a lone CR become LF.
	char *v = read_value_attribute("value=' a\tb\r\nc\rd\n '>");
	EXPECT_STREQ(v, " a\tb\nc\nd\n ");
	// This reader's result is released with mem_free, the results of the two readers above with
	// free_text.
	mem_free(v);
	EXPECT_EQ(tag_has_attribute("checked>", "checked"), 1);
	// The whole name has to match; a shorter one with the same start does not count.
	EXPECT_EQ(tag_has_attribute("check>", "checked"), 0);
	current_layout_options = nullptr;
}

TEST_F(elements, number_attributes)
{
	// 10000 is the largest value accepted. Digits must fill the value apart from blanks around
	// them, and a number too large for an int gives -1 like other bad input instead of wrapping
	// round.
	struct {
		const char *attributes;
		int value;
	} cases[] = {
		{"n=12>", 12},  {"n=10000>", 10000}, {"n=10001>", -1}, {"n=1x>", -1},
		{"n=>", -1},    {"n=' 7 '>", 7},     {"n=-1>", -1},    {"m=1>", -1},
		{"n=0>", 0},    {"n=99999999999999999999>", -1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(read_number_attribute(c.attributes, "n"), c.value) << c.attributes;
}

TEST_F(elements, space_clean_up)
{
	// Both functions work in place, hence writable arrays. The first replaces byte for byte and
	// keeps the length, so CR LF becomes two blanks.
	char a[] = "\x01 a\t\tb\r\n c \f";
	whitespace_to_spaces(a);
	EXPECT_STREQ(a, "  a  b   c  ");
	char b[] = "  a\t\tb\r\n c  ";
	collapse_spaces(b, 1);
	EXPECT_STREQ(b, "a b c");
	// With 0 a single blank is left at each end; with 1, as above, the ends are trimmed.
	char c[] = "  a  b  ";
	collapse_spaces(c, 0);
	EXPECT_STREQ(c, " a b ");
}

TEST_F(elements, plain_references_join_their_base_as_resolving_does)
{
	// The direct join for plain references must give what resolve_url gives, for every kind
	// of base and reference; the bases alternate, so the split base is made again each time.
	const char *bases[] = {
		"http://host/dir/page.html", "http://host/dir/", "http://host/", "http://host/a/./b/c.html",
		"http://host/a/../b/c.html", "https://u:p@host:8080/x/y?q=/z#f/g", "http://host/d;p/e",
		"file:///tmp/dir/page.html", "file:///c:\\dir\\page.html", "ftp://host/pub/",
		"data:text/html,<a>", "http://host/?x", "finger://host/user",
	};
	// Some of these are plain names that can simply be joined; others have dot segments, a scheme,
	// a host or nothing at all and need the full rules.
	const char *references[] = {
		"page2.html", "page2.html#s7", "sub/page.html", "a?b=c/d", "x;y", "%41b", "~user/",
		"/item/7", "/a/b/c", "/a:b", "dir/.hidden", "dir/./x", "../up", "./here", "/./x",
		"//other/x", "http://other/x", "mailto:a@b", "a\\b", "#frag", "?q", "", "a b", "-x", "_y",
	};
	// A base stays the same for a whole run of references and then changes, so both reusing a
	// split base and replacing it are covered. The second round returns to bases that were already
	// used.
	for (int round = 0; round < 2; round++)
		for (const char *base : bases)
			for (const char *reference : references) {
				char *direct = resolve_against_base(base, reference);
				char *shared = resolve_shared_against_base(base, reference);
				char *resolved = resolve_url(base, reference);
				EXPECT_STREQ(direct, resolved) << base << " + " << reference;
				EXPECT_STREQ(shared, resolved) << base << " + " << reference;
				mem_free(direct);
				// The shared result is counted and released through its own function; the other
				// two are plain allocations.
				shared_text_release(shared);
				mem_free(resolved);
			}
}

TEST_F(elements, parse_color_cases)
{
	// 7 is a marker to show whether a call wrote to the variable.
	int color = 7;
	EXPECT_EQ(parse_color("#ABC", &color), 0);
	EXPECT_EQ(color, make_color(0xaa, 0xbb, 0xcc));
	EXPECT_EQ(parse_color("aliceblue", &color), 0);
	EXPECT_EQ(color, make_color(240, 248, 255));
	EXPECT_EQ(parse_color("YellowGreen", &color), 0);
	EXPECT_EQ(color, make_color(154, 205, 50));
	// The successful calls overwrote the marker, so it is set again before the failing ones.
	color = 7;
	// One spelling of a name is known and the other not: "lightgray" and "grey" fail, while
	// LightGrey and gray are accepted in the rows above. Without '#' a colour needs exactly six
	// digits.
	for (const char *bad : {"", "#", "#abcd", "12345", "grey", "#12345g", "lightgray"})
		EXPECT_EQ(parse_color(bad, &color), -1) << bad;
	EXPECT_EQ(color, 7);
	// Red is the first byte in memory.
	unsigned char bytes[4];
	int red = make_color(1, 2, 3);
	// Copying the bytes out checks their order in memory, which comparing integers would not show.
	memcpy(bytes, &red, 4);
	EXPECT_EQ(bytes[0], 1);
	EXPECT_EQ(bytes[2], 3);
	EXPECT_EQ(bytes[3], 0);
}

} // namespace
