// The parser over the recording harness: spaces and line breaks, closing rules, entities,
// comments and malformed tags, text chunks, and reading every prefix of the input.
#include <gtest/gtest.h>

#include "document/html.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "tests/document/html_recorder.h"

namespace {

struct records : record_table {};

TEST_P(records, match)
{
	check_row();
}

// Spaces between words and around tags, leading whitespace, line breaks.
const record_case spacing_cases[] = {
	// The space before a tag is written before it, in the attributes from before the tag.
	{"a  <b>b</b>", SHOW_FLAGS, "a {b}b\n"},
	// A space before an end tag is written once the next text comes, after the end tag.
	{"<b>x </b>y", SHOW_FLAGS, "{b}x{} y\n"},
	// ... and dropped at the end of a line.
	{"<b>x </b>", SHOW_FLAGS, "{b}x\n"},
	// Before an opening tag the pending space is written (the layout drops a blank at a line end).
	{"<b>x </b><br>y", SHOW_FLAGS, "{b}x{} \ny\n"},
	// Leading whitespace of a line is dropped; line ends outside PRE are spaces.
	{"   \n\t x", 0, "x\n"},
	{"x\n\ny", 0, "x y\n"},
	{"x \n y", 0, "x y\n"},
	{"x\ty", 0, "x y\n"},
	// A word directly before an opening tag followed by whitespace: the space goes before the
	// element (it is not part of the link).
	{"word<a href=x> link</a>", SHOW_LINK, "word {link=http://host/dir/x}link\n"},
	{"word<b><i> x", SHOW_FLAGS, "word {bi}x\n"},
	// An end tag in the run of tags cancels that.
	{"word<b></b> x", SHOW_FLAGS, "word x\n"},
	{"word<b>x", SHOW_FLAGS, "word{b}x\n"},
	// BR: the second in a row gives one empty line, a third adds nothing.
	{"a<br>b", 0, "a\nb\n"},
	{"a<br><br>b", 0, "a\n\nb\n"},
	{"a<br><br><br>b", 0, "a\n\nb\n"},
	{"a<br>b<br>c", 0, "a\nb\nc\n"},
	// Paragraphs: one empty line between, never repeated.
	{"a<p>b<p>c", 0, "a\n\nb\n\nc\n"},
	{"<p>a</p><p>b</p>", 0, "\na\n\nb\n\n"},
	{"a<div>b</div>c", 0, "a\nb\nc\n"},
	// PRE: a newline right after the start adds nothing; consecutive newlines give empty lines.
	{"<pre>\nx\n\ny</pre>z", 0, "\nx\n\ny\n\nz\n"},
	{"<pre>x\r\ny\rz</pre>", 0, "\nx\ny\nz\n\n"},
	{"<pre>a<br><br>b</pre>", 0, "\na\n\nb\n\n"},
	{"<pre>a  b</pre>", 0, "\na  b\n\n"},
	{"<pre>ab\tc\td</pre>", 0, "\nab      c       d\n\n"},
	{"<pre>&#9;x&#10;y</pre>", 0, "\n        x\ny\n\n"},
	{"<pre>&#65;</pre>", 0, "\nA\n\n"},
	// Control bytes are dots.
	{"a\x01\x02" "b", 0, "a..b\n"},
	{"<pre>a\fb</pre>", 0, "\na.b\n\n"},
};
INSTANTIATE_TEST_SUITE_P(spacing, records, ::testing::ValuesIn(spacing_cases));

// Closing rules and implied ends.
const record_case closing_cases[] = {
	// A second P closes the first and the B inside it.
	{"<p>a<b>b<p>c", SHOW_FLAGS, "\na{b}b\n\n{}c\n"},
	// UL is unclosable: the end of B inside the list is ignored.
	{"<b><ul><li>x</b>y", SHOW_FLAGS, "{b}*\x01xy\n"},
	// An inline end tag that crosses a block closes only the inline element.
	{"<i>a<p>b</i>c</p>d", SHOW_FLAGS, "{i}a\n\nbc\n\n{}d\n"},
	// End tags of empty elements and list items do nothing.
	{"<b>a</li></br></img>b", SHOW_FLAGS, "{b}ab\n"},
	// An end tag without an open element is ignored.
	{"a</b>b</p>c", 0, "abc\n"},
	// A is closed by the next A, and only when it is on top.
	{"<a href=1>x<a href=2>y", SHOW_LINK, "{link=http://host/dir/1}x{link=http://host/dir/2}y\n"},
	{"<a href=1><b>x<a href=2>y", SHOW_LINK,
	 "{link=http://host/dir/1}x{link=http://host/dir/2}y\n"},
	// LI closes the previous item of the same list, not of an outer list.
	{"<ul><li>a<li>b</ul>c", SHOW_MARGINS,
	 "{L5 R3}*\x01{L7 R3}a\n{L5 R3}*\x01{L7 R3}b\n{L3 R3}c\n"},
	{"<ul><li>a<ul><li>b</ul>c</ul>", SHOW_MARGINS,
	 "{L5 R3}*\x01{L7 R3}a\n{L10 R3}*\x01{L12 R3}b\n{L7 R3}c\n"},
	// Closing an element ends its lines as its line breaks say.
	{"<h2>a</h2>b", 0, "\na\n\nb\n"},
	// A heading's end tag closes the inline elements above it.
	{"<h3>a<b>b</h3>c", SHOW_FLAGS, "\na{b}b\n\n{}c\n"},
	// DT and DD close everything above their list.
	{"<dl><dt>t<b>x<dd>d</dl>e", SHOW_FLAGS | SHOW_MARGINS,
	 "\n{L3 R3}t{b L3 R3}x\n{L11 R3}d\n\n{L3 R3}e\n"},
	{"<dl compact><dt>a<dd>b<dt>c</dl>", SHOW_MARGINS, "{L3 R3}a\n{L11 R3}b\n{L3 R3}c\n"},
	// Unknown elements are dropped; an id gives an anchor.
	{"a<blink>b</blink>c", 0, "abc\n"},
	{"a<foo id=x>b", 0, "a<#x>b\n"},
	{"<b id=y>b", SHOW_FLAGS, "<#y>{b}b\n"},
	// display:none hides an element.
	{"a<span style='display: none'>b<b>c</b></span>d", 0, "ad\n"},
	{"a<br style=display:none>b", 0, "a\nb\n"},
};
INSTANTIATE_TEST_SUITE_P(closing, records, ::testing::ValuesIn(closing_cases));

// Comments, declarations and malformed tags.
const record_case markup_cases[] = {
	{"a<!-- x -->b", 0, "ab\n"},
	{"a<!-- x -- >b", 0, "ab\n"},
	{"a<!-- x ---  >b", 0, "ab\n"},
	{"a<!-->b-->c", 0, "ac\n"},
	{"a<!-- x", 0, "a\n"},
	{"a<!DOCTYPE html>b", 0, "ab\n"},
	{"a<?xml x?>b", 0, "ab\n"},
	{"a<!", 0, "a\n"},
	// A backslash before the end makes it text.
	{"<b\\>x", SHOW_FLAGS, "<b\\>x\n"},
	// A tag cut short by the next one.
	{"<b<i>x", SHOW_FLAGS, "{bi}x\n"},
	// Not tags: "<" with no letter, unterminated tags, a NUL inside a quoted value.
	{"a < b", 0, "a < b\n"},
	{"1<2", 0, "1<2\n"},
	{"a<b", 0, "a<b\n"},
	{"a<b x='y", 0, "a<b x='y\n"},
	// Attribute forms.
	{"<a href=\"x y\">l</a>", SHOW_LINK, "{link=http://host/dir/x y}l\n"},
	{"<a href='x'>l</a>", SHOW_LINK, "{link=http://host/dir/x}l\n"},
	{"<a href = x >l</a>", SHOW_LINK, "{link=http://host/dir/x}l\n"},
	{"<a x=\"<>\" href=y>l</a>", SHOW_LINK, "{link=http://host/dir/y}l\n"},
	{"<a/href=y>l</a>", SHOW_LINK, "{link=http://host/dir/y}l\n"},
	// SCRIPT: only its end tag counts, and comments are skipped inside it.
	{"<script>a<b>c</b></script>d", SHOW_FLAGS, "<script:>d\n"},
	{"<script>a<!--</script>-->b</script>c", 0, "<script:>c\n"},
	{"<script src=s.js></script>x", 0, "<script:s.js>x\n"},
	// STYLE: comments are not skipped, so its end tag ends it anywhere.
	{"<style>a<!--</style>-->b", 0, "-->b\n"},
	// TITLE is hidden, except as <title/>.
	{"<title>t</title>x", 0, "x\n"},
	{"<title/>x", 0, "x\n"},
	{"<noembed>t</noembed>x", 0, "x\n"},
	{"<noscript>t</noscript>", 0, "t\n"},
	// Inside hidden content paired elements nest so that their end tags match.
	{"<title><div>a</div>b</title>c", 0, "c\n"},
};
INSTANTIATE_TEST_SUITE_P(markup, records, ::testing::ValuesIn(markup_cases));

// Entities and numeric references (ISO-8859-1 output).
const record_case entity_cases[] = {
	{"&lt;b&gt;", 0, "<b>\n"},
	{"a&amp", 0, "a&\n"},
	{"&amp;&amp;", 0, "&&\n"},
	{"&foo;", 0, "&foo;\n"},
	{"&#65;&#x42;&#X43", 0, "ABC\n"},
	{"&eacute;", 0, "\xe9\n"},
	{"a&nbsp;b", 0, "a\x01" "b\n"},
	{"AT&T", 0, "AT&T\n"},
	{"&", 0, "&\n"},
};
INSTANTIATE_TEST_SUITE_P(entities, records, ::testing::ValuesIn(entity_cases));

struct parser : ::testing::Test {
	void SetUp() override { error_pause_ms = 0; }
};

TEST_F(parser, text_reaches_the_layout_in_runs)
{
	// A run of text goes over whole (the layout finds its words); whitespace that is more than
	// one blank ends a run.
	html_recorder r;
	record_html("one two  three", 0, nullptr, nullptr, &r);
	EXPECT_EQ(r.chunks, (std::vector<std::string>{"one two ", "three"}));
}

TEST_F(parser, long_words_come_in_pieces_that_never_split_a_utf8_sequence)
{
	layout_options o = recorder_options();
	o.document_charset = o.output_charset = utf8_codepage;
	html_recorder r;
	record_html(std::string(300, 'x'), 0, &o, nullptr, &r);
	ASSERT_EQ(r.chunks.size(), 2u);
	EXPECT_EQ(r.chunks[0].size(), 256u);
	EXPECT_EQ(r.chunks[1].size(), 44u);

	std::string two_byte;
	for (int i = 0; i < 150; i++)
		two_byte += "\xc3\xa9";
	html_recorder u;
	record_html(two_byte, 0, &o, nullptr, &u);
	ASSERT_EQ(u.chunks.size(), 2u);
	EXPECT_LE(u.chunks[0].size(), 256u);
	EXPECT_EQ(u.chunks[0].size() % 2, 0u);
	EXPECT_EQ(u.chunks[0] + u.chunks[1], two_byte);
}

TEST_F(parser, utf8_output_counts_cells_not_bytes)
{
	// A tab in PRE goes to the next multiple of 8 cells: after "é" (one cell) that is 7 spaces.
	layout_options o = recorder_options();
	o.document_charset = o.output_charset = utf8_codepage;
	EXPECT_EQ(record_html("<pre>\xc3\xa9\tx</pre>", 0, &o), "\n\xc3\xa9       x\n\n");
	// The byte-order mark is skipped.
	EXPECT_EQ(record_html("\xef\xbb\xbfx", 0, &o), "x\n");
	// Entities in UTF-8.
	EXPECT_EQ(record_html("&eacute;", 0, &o), "\xc3\xa9\n");
}

TEST_F(parser, document_bytes_are_converted_to_the_output_charset)
{
	layout_options o = recorder_options();
	o.document_charset = utf8_codepage;
	EXPECT_EQ(record_html("caf\xc3\xa9", 0, &o), "caf\xe9\n");
	// A sequence cut off by the end of the run is one unknown character, never its raw bytes.
	EXPECT_EQ(record_html("<pre>a\xc3</pre>", 0, &o), "\na*\n\n");
	EXPECT_EQ(record_html("a\xe2\x80<b>b</b>", 0, &o), "a*b\n");
	// UTF-8 into UTF-8 passes well-formed printable characters only.
	o.output_charset = utf8_codepage;
	EXPECT_EQ(record_html("\xc3\xa9\xc2\x9b\xc3<b>b</b>", 0, &o), "\xc3\xa9**b\n");
}

TEST_F(parser, control_bytes_give_at_most_240_dots_at_a_time)
{
	html_recorder r;
	std::string out = record_html("a" + std::string(300, '\x01') + "b", SHOW_CHUNKS, nullptr, nullptr, &r);
	EXPECT_EQ(out, "a|" + std::string(240, '.') + "|" + std::string(60, '.') + "|b|\n");
}

TEST_F(parser, refresh_header_gives_a_link_line_or_a_notice)
{
	const char *head = "HTTP/1.0 200 OK\r\nRefresh: 5; URL=next.html\r\n";
	EXPECT_EQ(record_html("x", SHOW_LINK, nullptr, head),
		  "Refresh: {link=http://host/dir/next.html}next.html\n{}x\n");
	layout_options o = recorder_options();
	o.auto_refresh = 1;
	EXPECT_EQ(record_html("x", 0, &o, head), "<refresh:next.html,5>x\n");
	EXPECT_EQ(record_html("x", 0, &o, "HTTP/1.0 200 OK\r\nRefresh: 0\r\n"), "<refresh:,1>x\n");
	EXPECT_EQ(record_html("x", 0, &o, "HTTP/1.0 200 OK\r\nRefresh: 3;other.html\r\n"),
		  "<refresh:other.html,3>x\n");
	// No URL and no automatic refresh: nothing.
	EXPECT_EQ(record_html("x", 0, nullptr, "HTTP/1.0 200 OK\r\nRefresh: 3\r\n"), "x\n");
	// The status line never counts as a header.
	EXPECT_EQ(record_html("x", 0, &o, "Refresh: 3\r\n"), "x\n");
}

TEST_F(parser, nul_bytes)
{
	// A NUL inside a quoted value makes it no tag; NUL bytes in text are dots like other
	// control bytes.
	EXPECT_EQ(record_html(std::string("<b x=\"a\0b\">c", 12), SHOW_FLAGS), "<b x=\"a.b\">c\n");
	EXPECT_EQ(record_html(std::string("<b x=a\0b>c", 10), SHOW_FLAGS), "{b}c\n");
}

TEST_F(parser, plain_text_keeps_markup_and_lines)
{
	layout_options o = recorder_options();
	o.plain = 1;
	EXPECT_EQ(record_html("a <b>&amp;\n\nc", SHOW_FLAGS, &o), "{f}a <b>&amp;\n\nc\n");
}

TEST_F(parser, every_prefix_of_every_case_is_parsed_within_its_bounds)
{
	// record_html gives the parser a block of exactly the text's size; AddressSanitizer stops
	// any read past it.
	std::vector<std::string> texts;
	for (const auto &c : spacing_cases)
		texts.push_back(c.html);
	for (const auto &c : closing_cases)
		texts.push_back(c.html);
	for (const auto &c : markup_cases)
		texts.push_back(c.html);
	for (const auto &c : entity_cases)
		texts.push_back(c.html);
	texts.push_back("<a href=\"x\" title='t'></a><img src=a/b.gif alt=x><ol start=3><li>a</ol>");
	texts.push_back("<pre>&#10;&#9;&#x41;\r\n</pre><hr size=1 width=50%><font size=+2 color=#abc>");
	for (const auto &t : texts)
		for (size_t n = 0; n <= t.size(); n++)
			record_html(t.substr(0, n), SHOW_FLAGS | SHOW_LINK | SHOW_MARGINS);
}

TEST_F(parser, the_stack_is_left_as_it_was_and_deep_nesting_is_handled)
{
	std::string deep;
	for (int i = 0; i < 20000; i++)
		deep += "<b><div><i>x";
	for (int i = 0; i < 20000; i++)
		deep += "</b></i></div>";
	record_html(deep);
	EXPECT_TRUE(list_empty(html_stack));
}

} // namespace
