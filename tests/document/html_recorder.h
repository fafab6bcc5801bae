// A recording stand-in for the layout: runs the parser over a text the way the layout does
// (a root entry, a part's base entry, then the run) and records every callback.
//
// The record is one string: text as it arrives, "\n" for each line end, special notices as
// "<name:data>", and before a text whose top-entry attributes (the aspects asked for) differ
// from those of the previous text, "{attributes}".
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/html.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"

enum record_aspect {
	SHOW_FLAGS = 1,   // b i u f F(frame) v(inverted)
	SHOW_LINK = 2,    // link=URL target=T img=URL
	SHOW_MARGINS = 4, // L<left> R<right>
	SHOW_ALIGN = 8,   // a<alignment>
	SHOW_COLORS = 16, // fg=#rrggbb bg=... link=...
	SHOW_SIZE = 32,   // s<font size> and ^ or _ for the vertical shift
	SHOW_CHUNKS = 64, // "|" after every text callback
};

struct html_recorder {
	int aspects = 0;
	std::string out;
	std::string last_attributes;
	std::vector<std::string> chunks;
	std::vector<int> specials;
	int formatting = 1;
	const char *(*table)(void *context, const char *attributes, const char *after_tag,
			     const char *end) = nullptr;
};


namespace recorder_detail {

inline std::string color_text(int color)
{
	char b[16];
	snprintf(b, sizeof b, "#%02x%02x%02x", color_red(color), color_green(color), color_blue(color));
	return b;
}

inline std::string attributes_of(const open_element *e, int aspects)
{
	std::string s;
	auto add = [&](const std::string &part) {
		if (!s.empty())
			s += ' ';
		s += part;
	};
	if (aspects & SHOW_FLAGS) {
		std::string f;
		if (e->flags & ATTR_BOLD)
			f += 'b';
		if (e->flags & ATTR_ITALIC)
			f += 'i';
		if (e->flags & ATTR_UNDERLINE)
			f += 'u';
		if (e->flags & ATTR_FIXED)
			f += 'f';
		if (e->flags & ATTR_FRAME)
			f += 'F';
		if (e->flags & ATTR_INVERT)
			f += 'v';
		if (!f.empty())
			add(f);
	}
	if (aspects & SHOW_LINK) {
		if (e->link_url)
			add(std::string("link=") + e->link_url);
		if (e->link_target && *e->link_target)
			add(std::string("target=") + e->link_target);
		if (e->image_url)
			add(std::string("img=") + e->image_url);
	}
	if (aspects & SHOW_MARGINS)
		add("L" + std::to_string(e->para.left_margin) + " R" + std::to_string(e->para.right_margin));
	if (aspects & SHOW_ALIGN)
		add("a" + std::to_string(e->para.align));
	if (aspects & SHOW_COLORS)
		add("fg=" + color_text(e->fg) + " bg=" + color_text(e->bg) + " link=" +
		    color_text(e->link_color));
	if (aspects & SHOW_SIZE)
		add("s" + std::to_string(e->font_size) +
		    (e->vertical_shift > 0 ? "^" : e->vertical_shift < 0 ? "_" : ""));
	return s;
}

inline void record_text(void *context, const char *text, int length)
{
	html_recorder *r = static_cast<html_recorder *>(context);
	std::string a = attributes_of(html_top(), r->aspects);
	if (a != r->last_attributes) {
		r->out += "{" + a + "}";
		r->last_attributes = a;
	}
	r->out.append(text, (size_t)length);
	r->chunks.emplace_back(text, (size_t)length);
	if (r->aspects & SHOW_CHUNKS)
		r->out += '|';
}

inline void record_line_end(void *context)
{
	static_cast<html_recorder *>(context)->out += '\n';
}

inline void *record_special(void *context, int code, void *data)
{
	html_recorder *r = static_cast<html_recorder *>(context);
	if (code != HTML_SPECIAL_TABLE && code != HTML_SPECIAL_FORMATTING)
		r->specials.push_back(code);
	switch (code) {
	case HTML_SPECIAL_ANCHOR:
		r->out += std::string("<#") + static_cast<const char *>(data) + ">";
		return nullptr;
	case HTML_SPECIAL_TABLE: {
		const layout_options *o = html_current_options();
		return const_cast<recode_table *>(recode_table_for(o->document_charset, o->output_charset));
	}
	case HTML_SPECIAL_FORMATTING:
		return r->formatting ? (void *)1 : nullptr;
	case HTML_SPECIAL_SCRIPT:
		r->out += std::string("<script:") + (data ? static_cast<const char *>(data) : "") + ">";
		return nullptr;
	case HTML_SPECIAL_NO_WRAP:
		r->out += data ? "<nowrap>" : "</nowrap>";
		return nullptr;
	case HTML_SPECIAL_REFRESH: {
		const html_refresh *h = static_cast<const html_refresh *>(data);
		r->out += std::string("<refresh:") + (h->url ? h->url : "") + "," +
			  std::to_string(h->seconds) + ">";
		return nullptr;
	}
	case HTML_SPECIAL_BASE:
		r->out += std::string("<base:") + static_cast<const char *>(data) + ">";
		return nullptr;
	default:
		r->out += "<special:" + std::to_string(code) + ">";
		return nullptr;
	}
}

inline const char *record_table(void *context, const char *attributes, const char *after_tag,
			 const char *end)
{
	html_recorder *r = static_cast<html_recorder *>(context);
	return r->table(context, attributes, after_tag, end);
}

inline const html_callbacks recorder_table_callbacks = {record_text, record_line_end, record_special,
						 record_table};

} // namespace recorder_detail

using namespace recorder_detail;

// The callbacks the recorder plugs into the parser.
inline const html_callbacks recorder_callbacks = {record_text, record_line_end, record_special, nullptr};

// Options like a terminal's: 80 x 25, colours, ISO-8859-1 document and output, tables off,
// images on, margin 3.
inline layout_options recorder_options()
{
	init_codepages();
	layout_options o{};
	o.width = 80;
	o.height = 25;
	o.color_level = 2;
	o.output_charset = find_codepage_by_name("ISO-8859-1");
	o.document_charset = o.output_charset;
	o.assumed_charset = o.output_charset;
	o.images = 1;
	o.margin = 3;
	return o;
}

// Formats text through the parser and answers the record. The options default to
// recorder_options(); the document's URL is http://host/dir/page.html.
inline std::string record_html(const std::string &text, int aspects = 0,
			       const layout_options *options = nullptr, const char *head = nullptr,
			       html_recorder *recorder = nullptr)
{
	layout_options defaults = recorder_options();
	if (!options)
		options = &defaults;
	html_recorder local;
	html_recorder *r = recorder ? recorder : &local;
	r->aspects = aspects;
	const layout_options *saved_options = current_layout_options;
	current_layout_options = options;

	// The document's root entry, as the layout makes it.
	open_element *root = push_root_element();
	root->fg = make_color(170, 170, 170);
	root->bg = make_color(0, 0, 0);
	root->link_color = make_color(255, 255, 85);
	root->flags = options->plain ? ATTR_FIXED : 0;
	set_element_text(&root->base_url, "http://host/dir/page.html");
	set_element_text(&root->base_target, options->frame_name);
	root->para.align = options->plain ? (options->break_long_lines ? ALIGN_PRE_WRAP : ALIGN_PRE)
					  : ALIGN_LEFT;
	root->para.left_margin = root->para.right_margin = options->plain ? 0 : options->margin;
	root->para.width = options->width;
	root->para.dd_margin = options->margin;
	root->para.bgcolor = root->bg;
	root->para.wrap_pre = options->break_long_lines;
	set_element_unclosable(root, UNCLOSABLE);
	// The part's base entry.
	open_element *base = push_element_copy();
	set_element_unclosable(base, UNCLOSABLE_BASE);
	base->para.list_level = base->para.list_counter = base->para.dd_margin = 0;
	part_margin = root->para.left_margin;

	// The text is copied to a block of its exact size, so reading past its end is caught.
	char *copy = mem_alloc<char>(text.size() ? text.size() : 1);
	memcpy(copy, text.data(), text.size());
	run_html_parser(copy, copy + text.size(), r->table ? &recorder_table_callbacks : &recorder_callbacks,
			r, head);
	mem_free(copy);

	while (html_top() != base)
		pop_element(html_top());
	set_element_unclosable(base, CLOSABLE);
	pop_element(base);
	set_element_unclosable(root, CLOSABLE);
	pop_element(root);
	current_layout_options = saved_options;
	return r->out;
}

// One row of a record table: the HTML, the aspects shown and the record expected.
struct record_case {
	const char *html;
	int aspects;
	const char *expected;
};

inline void PrintTo(const record_case &c, std::ostream *os)
{
	*os << '"' << c.html << '"';
}

// The fixture of the record tables: each row's record must come out as expected.
struct record_table : ::testing::TestWithParam<record_case> {
	void SetUp() override { error_pause_ms = 0; }
	void check_row()
	{
		const record_case &c = GetParam();
		EXPECT_EQ(record_html(c.html, c.aspects), c.expected);
	}
};
