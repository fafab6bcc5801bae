// Forms, frames, LINK and IFRAME lines and image maps in the parser, through the real layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document/html.h"
#include "document/html_forms.h"
#include "document/html_frames.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "tests/document/layout_support.h"

namespace {

// Lays out small pages with the real formatter and checks the controls, menus, frame grids, link
// lines and image maps that result. A formatted_text object runs parser and layout on a string and
// holds the document, so the pointers read from it are good only while that object lives. A few
// tests go below this level and call the parser, the menu builder, the frame size reader or the
// map reader directly, and then free the results themselves. The globals dump_mode and
// show_select_pulldown are set by some tests and put back, as others depend on their normal
// values.
struct forms : ::testing::Test {
	void SetUp() override { error_pause_ms = 0; }
};

// Makes a missing text visible as "-", apart from an empty one, and keeps a null pointer out of
// std::string.
std::string text_or_dash(const char *t)
{
	return t ? t : "-";
}

// The document's controls in document order.
std::vector<form_field *> fields_of(formatted_document *doc)
{
	// The vector only borrows the records; they still belong to the document.
	std::vector<form_field *> v;
	foreach_record(form_field, f, doc->form_fields)
		v.push_back(f);
	// The tests index controls by their place on the page, so they are sorted by position and the
	// list's own order does not matter.
	std::sort(v.begin(), v.end(), [](const form_field *a, const form_field *b) {
		return a->control_position < b->control_position;
	});
	return v;
}

// "name:action" for every control, comma-separated.
std::string form_actions(const std::string &html, const char *url = "http://host/dir/page.html")
{
	layout_options o = layout_test_options();
	formatted_text t(html, o, nullptr, url);
	std::string s;
	// Everything is copied into the string here, because the document goes away when the function
	// returns.
	for (form_field *f : fields_of(t.doc)) {
		if (!s.empty())
			s += ',';
		s += text_or_dash(f->name) + ":" + text_or_dash(f->action);
	}
	free_layout_options(&o);
	return s;
}

// ---------------------------------------------------------------------------------------------
// Finding the form

struct form_lookup_case {
	const char *html;
	// Written as form_actions gives it, with "-" where the control has no name or no form action.
	const char *expected;
};

// gtest finds this by argument type and uses it in failure messages; without it the row would be
// printed as raw bytes.
void PrintTo(const form_lookup_case &c, std::ostream *os)
{
	*os << '"' << c.html << '"';
}

// Parameterized tests need a fixture with the row type, so the setup is repeated instead of shared
// with the struct above.
struct form_lookup : ::testing::TestWithParam<form_lookup_case> {
	void SetUp() override { error_pause_ms = 0; }
};

// A control belongs to the nearest FORM tag before it in the source, even when that form is
// already closed: c after </form> still gets f1 until the next FORM appears.
TEST_P(form_lookup, belongs_to_the_last_form_tag_before_it)
{
	EXPECT_EQ(form_actions(GetParam().html), GetParam().expected);
}

const form_lookup_case form_lookup_cases[] = {
	// Before any FORM: no form; after </form>: still the form before it.
	{"<input name=a><form action=f1><input name=b></form><input name=c>"
	 "<form action=/f2><input name=d>",
	 "a:-,b:http://host/dir/f1,c:http://host/dir/f1,d:http://host/f2"},
	// A FORM in a comment does not count; one in another control's value neither.
	{"<!-- <form action=x> --><input name=a>", "a:-"},
	{"<form action=f1><input name=a value='<form action=f2>'><input name=b>",
	 "a:http://host/dir/f1,b:http://host/dir/f1"},
	// Every kind of control finds its form, also SELECT, TEXTAREA and BUTTON.
	{"<form action=s><select name=s><option>x</select><textarea name=t>v</textarea>"
	 "<button name=b>B</button>",
	 "s:http://host/dir/s,t:http://host/dir/s,b:http://host/dir/s"},
	// One form per table row (tables laid out as text).
	{"<table><tr><td><form action=r1><input name=a></form></td></tr>"
	 "<tr><td><form action=r2><input name=b></form></td></tr></table><input name=c>",
	 "a:http://host/dir/r1,b:http://host/dir/r2,c:http://host/dir/r2"},
	// Without "action" the document's URL; a FORM tag is found in any case.
	{"<FoRm><input name=a>", "a:http://host/dir/page.html"},
};
INSTANTIATE_TEST_SUITE_P(forms, form_lookup, ::testing::ValuesIn(form_lookup_cases));

TEST_F(forms, form_attributes_and_positions)
{
	// The inner blocks end one document before the next is laid out with the same options.
	layout_options o = layout_test_options();
	{
		formatted_text t("<p><form action=x method=POST enctype=multipart/form-data name=F "
				 "target=T onsubmit=check()><input name=a>",
				 o, nullptr, "http://host/dir/page.html?q=1");
		std::vector<form_field *> f = fields_of(t.doc);
		ASSERT_EQ(f.size(), 1u);
		// The form starts after "<p>", at 3. A control's position is where its attributes begin,
		// not its '<': the INPUT tag starts at 91 and "<input " is 7 long, giving 98. The offset
		// is the distance between the two, 98 - 3 = 95.
		EXPECT_EQ(f[0]->form_position, 3);
		EXPECT_EQ(f[0]->source_position, 98);
		EXPECT_EQ(f[0]->form_offset, 95);
		// Both parts are needed for this kind: the POST method and the multipart encoding.
		EXPECT_EQ(f[0]->method, FORM_POST_MULTIPART);
		EXPECT_STREQ(f[0]->action, "http://host/dir/x");
		EXPECT_STREQ(f[0]->form_name, "F");
		EXPECT_STREQ(f[0]->target, "T");
		EXPECT_STREQ(f[0]->onsubmit, "check()");
	}
	{
		// GET without action: the document URL without its query; POST keeps it.
		formatted_text t("<form><input name=a></form><form method=post><button>b</button>"
				 "<input name=c>",
				 o, nullptr, "http://host/dir/page.html?q=1");
		std::vector<form_field *> f = fields_of(t.doc);
		// The count is asserted first, because the lines below index into the vector.
		ASSERT_EQ(f.size(), 3u);
		EXPECT_EQ(f[0]->method, FORM_GET);
		EXPECT_STREQ(f[0]->action, "http://host/dir/page.html");
		// An INPUT in a form without a target has an empty target, not a null one.
		EXPECT_STREQ(f[0]->target, "");
		EXPECT_EQ(f[1]->method, FORM_POST);
		EXPECT_STREQ(f[1]->action, "http://host/dir/page.html?q=1");
		EXPECT_EQ(f[1]->target, nullptr); // only INPUTs carry the form's target
		EXPECT_STREQ(f[2]->target, "");
	}
	{
		// Outside any form: position 0, offset from the document start, no action.
		formatted_text t("ab<input name=a>", o);
		std::vector<form_field *> f = fields_of(t.doc);
		ASSERT_EQ(f.size(), 1u);
		EXPECT_EQ(f[0]->form_position, 0);
		// Counted from the start of the text: 2 for "ab" and 7 for "<input ".
		EXPECT_EQ(f[0]->form_offset, 9);
		EXPECT_EQ(f[0]->action, nullptr);
		EXPECT_EQ(f[0]->method, FORM_GET);
	}
	free_layout_options(&o);
}

// A layout stand-in that answers "measuring" and keeps the controls it is given.
std::vector<form_field *> measured;
// Returning null for every request, the one for the document included, is what makes the parser
// treat the run as measuring. The controls handed over become the test's to free.
void *measuring_special(void *, int code, void *data)
{
	if (code == HTML_SPECIAL_CONTROL)
		measured.push_back(static_cast<form_field *>(data));
	return nullptr;
}
// Text and line ends are of no interest here, but the parser needs callbacks for them.
void ignore_text(void *, const char *, int)
{
}
void ignore_line(void *)
{
}

TEST_F(forms, measured_controls_belong_to_no_form)
{
	layout_options o = layout_test_options();
	current_layout_options = &o;
	// With no formatter around it the parser has no root element, so the test supplies one with a
	// width and a base URL.
	open_element *root = push_root_element();
	root->para.width = 80;
	set_element_text(&root->base_url, "http://host/");
	const std::string html = "<form action=f><input name=a>";
	static const html_callbacks measuring = {ignore_text, ignore_line, measuring_special, nullptr};
	run_html_parser(html.data(), html.data() + html.size(), &measuring, nullptr, nullptr);
	ASSERT_EQ(measured.size(), 1u);
	// A FORM tag stands directly before the control, yet nothing from it is filled in while
	// measuring.
	EXPECT_EQ(measured[0]->action, nullptr);
	EXPECT_EQ(measured[0]->form_position, 0);
	// No document took the control over, so the test has to free it.
	free_form_field(measured[0]);
	measured.clear();
	// The parser may leave elements open above the root; they are popped first, the root last.
	while (html_top() != root)
		pop_element(html_top());
	pop_element(root);
	current_layout_options = nullptr;
	free_layout_options(&o);
}

// ---------------------------------------------------------------------------------------------
// What each control keeps

struct control_case {
	const char *html;
	int kind;
	const char *name;
	const char *value;
	// For a checkbox or radio button 1 means checked; for a SELECT it is the index of the chosen
	// option.
	int state;
	int size;
	// 0 is an ordinary control, 1 is read-only and 2 is disabled.
	int access;
	int max_length;
};

void PrintTo(const control_case &c, std::ostream *os)
{
	*os << '"' << c.html << '"';
}

struct controls : ::testing::TestWithParam<control_case> {
	void SetUp() override { error_pause_ms = 0; }
};

// What max_length holds when the tag sets no usable limit. A maxlength of 99999 ends up here too.
constexpr int NO_LIMIT = 536870911;

TEST_P(controls, keep_kind_name_value_and_flags)
{
	const control_case &c = GetParam();
	layout_options o = layout_test_options();
	formatted_text t(c.html, o);
	std::vector<form_field *> f = fields_of(t.doc);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0]->kind, c.kind);
	EXPECT_EQ(text_or_dash(f[0]->name), c.name);
	EXPECT_EQ(text_or_dash(f[0]->default_value), c.value);
	EXPECT_EQ(f[0]->default_state, c.state);
	// A TEXTAREA keeps its width in another field, so one column of the table serves both.
	EXPECT_EQ(f[0]->kind == FIELD_TEXTAREA ? f[0]->columns : f[0]->size, c.size);
	EXPECT_EQ(f[0]->access, c.access);
	EXPECT_EQ(f[0]->max_length, c.max_length);
	free_layout_options(&o);
}

// The stored width is one more than asked for: size=5 gives 6, and the default of 20 gives 21. A
// wide field is cut to 80 - 2 * 3 = 74. An unknown type is a text field, but one with onclick is a
// button. A checkbox without a value sends "on". In a TEXTAREA the line break right after the tag
// is dropped, and references are decoded once, so &amp;amp; leaves &amp; and an unknown name stays
// as written.
const control_case control_cases[] = {
	{"<input>", FIELD_TEXT, "-", "", 0, 21, 0, NO_LIMIT},
	{"<input type=PassWord name=p size=5 maxlength=8 readonly>", FIELD_PASSWORD, "p", "", 0, 6, 1,
	 8},
	// Too wide for 80 cells less both margins of 3.
	{"<input size=200 maxlength=99999>", FIELD_TEXT, "-", "", 0, 74, 0, NO_LIMIT},
	{"<input type=bogus value='a\tb'>", FIELD_TEXT, "-", "a b", 0, 21, 0, NO_LIMIT},
	{"<input type=file name=f value=x>", FIELD_FILE, "f", "", 0, 21, 0, NO_LIMIT},
	{"<input type=checkbox name=a>", FIELD_CHECKBOX, "a", "on", 0, 21, 0, NO_LIMIT},
	{"<input type=radio name=r value=v checked disabled>", FIELD_RADIO, "r", "v", 1, 21, 2,
	 NO_LIMIT},
	{"<input type=submit>", FIELD_SUBMIT, "-", "Submit", 0, 21, 0, NO_LIMIT},
	{"<input type=reset value='a\r\nb'>", FIELD_RESET, "-", "a\nb", 0, 21, 0, NO_LIMIT},
	{"<input onclick=f()>", FIELD_BUTTON, "-", "", 0, 21, 0, NO_LIMIT},
	{"<input type=hidden name=h value='a&amp;b'>", FIELD_HIDDEN, "h", "a&b", 0, 21, 0, NO_LIMIT},
	{"<button type=reset name=b>x</button>", FIELD_RESET, "b", "Reset", 0, 0, 0, NO_LIMIT},
	{"<button type=button>x</button>", FIELD_BUTTON, "-", "BUTTON", 0, 0, 0, NO_LIMIT},
	// The text of a TEXTAREA, its character references decoded; cols 3 is too few and gives
	// 40 + 1. An INPUT's value is decoded once, as its attribute is read.
	{"<textarea name=t rows=100 cols=3 wrap=hard>\r\nx&lt;y</textarea>", FIELD_TEXTAREA, "t",
	 "x<y", 0, 41, 0, NO_LIMIT},
	{"<textarea name=t>a &amp; b &lt;x&gt; &#233;&amp;amp;\r\n&bogus; &</textarea>",
	 FIELD_TEXTAREA, "t", "a & b <x> \xe9&amp;\n&bogus; &", 0, 41, 0, NO_LIMIT},
	// A non-breaking space, as a reference or a byte, is a blank there, as in attributes.
	{"<textarea name=t>a&nbsp;b\xa0" "c</textarea>", FIELD_TEXTAREA, "t", "a b c", 0, 41, 0,
	 NO_LIMIT},
	{"<input name=i value='a &amp;amp; &lt;x&gt;'>", FIELD_TEXT, "i", "a &amp; <x>", 0, 21, 0,
	 NO_LIMIT},
	{"<input name=i value='a\xa0" "b'>", FIELD_TEXT, "i", "a b", 0, 21, 0, NO_LIMIT},
	{"<input type=password name=p value='\xa0" "p'>", FIELD_PASSWORD, "p", " p", 0, 21, 0,
	 NO_LIMIT},
	{"<select name=s disabled><option value=a>A<option value=b selected>B</select>",
	 FIELD_SELECT, "s", "b", 1, 0, 2, NO_LIMIT},
};
INSTANTIATE_TEST_SUITE_P(forms, controls, ::testing::ValuesIn(control_cases));

TEST_F(forms, image_button_and_textarea_geometry)
{
	layout_options o = layout_test_options();
	formatted_text t("<input type=image name=n title=T src=go.png>"
			 "<textarea rows=100 wrap=off>x</textarea><textarea wrap=physical></textarea>",
			 o);
	std::vector<form_field *> f = fields_of(t.doc);
	ASSERT_EQ(f.size(), 3u);
	// Without an alt text the title becomes the button's label.
	EXPECT_STREQ(f[0]->label, "T");
	// 100 rows are cut to 25, the page height; without the attribute a TEXTAREA has 7.
	EXPECT_EQ(f[1]->rows, 25);
	EXPECT_EQ(f[1]->wrap, 0);
	EXPECT_EQ(f[2]->rows, 7);
	// wrap=off gives 0 and wrap=physical gives 2.
	EXPECT_EQ(f[2]->wrap, 2);
	// The image button's link carries its image.
	ASSERT_GE(t.doc->link_count, 1);
	EXPECT_STREQ(t.doc->links[0].image_url, "http://host/dir/go.png");
	EXPECT_EQ(t.doc->links[0].kind, LINK_BUTTON);
	free_layout_options(&o);
}

// With MULTIPLE each option becomes a checkbox of its own that carries the SELECT's name and its
// disabled state. The second SELECT has no name and produces no control, which is why three are
// expected.
TEST_F(forms, multiple_select_options_are_checkboxes)
{
	layout_options o = layout_test_options();
	formatted_text t("<select multiple name=m disabled><option value=1 selected>One"
			 "<option> Two <b>2</b> </option><option>x</select>"
			 "<select multiple><option>no name</select>",
			 o);
	std::vector<form_field *> f = fields_of(t.doc);
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(f[0]->kind, FIELD_CHECKBOX);
	EXPECT_STREQ(f[0]->name, "m");
	EXPECT_STREQ(f[0]->default_value, "1");
	EXPECT_EQ(f[0]->default_state, 1);
	EXPECT_EQ(f[0]->access, 2);
	// The content up to the next OPTION, tags skipped, whitespace before a tag dropped.
	EXPECT_STREQ(f[1]->default_value, "Two2");
	EXPECT_STREQ(f[2]->default_value, "x");
	free_layout_options(&o);
}

// ---------------------------------------------------------------------------------------------
// SELECT menus

TEST_F(forms, select_menu_tree_labels_and_values)
{
	// The link-line tests switch this global on; here it must be off, or the menu checked below
	// cannot be relied on.
	ASSERT_EQ(dump_mode, 0);
	layout_options o = layout_test_options();
	formatted_text t("<select name=s><option value=a>Alpha<optgroup label=G><option>Beta"
			 "<option label=L value=c>ignored</optgroup><option disabled>Off"
			 "<option selected value=d> Delta  x <!-- c --></select>",
			 o);
	std::vector<form_field *> f = fields_of(t.doc);
	ASSERT_EQ(f.size(), 1u);
	const form_field *s = f[0];
	EXPECT_EQ(s->kind, FIELD_SELECT);
	// Five options are written, but the disabled one is left out and takes no index, so Delta
	// becomes number 3.
	ASSERT_EQ(s->option_count, 4);
	// An option without a value attribute uses its text, as Beta does.
	const char *values[] = {"a", "Beta", "c", "d"};
	// The option with its own label inside the group gets the group's name in front. In the last
	// one the blanks are collapsed and the comment is dropped, leaving 7 characters, the width of
	// the field in the dump below.
	const char *labels[] = {"Alpha", "Beta", "G L", "Delta x"};
	for (int i = 0; i < 4; i++) {
		EXPECT_STREQ(s->option_values[i], values[i]);
		EXPECT_STREQ(s->option_labels[i], labels[i]);
	}
	EXPECT_EQ(s->default_state, 3);
	EXPECT_STREQ(s->default_value, "d");
	// The menu is a tree: a group is an item with a submenu, and its options are found there,
	// while the option numbers run on across all levels.
	const select_menu_item *m = s->option_menu;
	ASSERT_NE(m, nullptr);
	EXPECT_STREQ(m[0].text, "Alpha");
	EXPECT_EQ(m[0].option, 0);
	EXPECT_STREQ(m[1].text, "G");
	EXPECT_STREQ(m[1].right_text, ">");
	ASSERT_NE(m[1].submenu, nullptr);
	EXPECT_STREQ(m[1].submenu[0].text, "Beta");
	EXPECT_STREQ(m[1].submenu[1].text, "L");
	EXPECT_EQ(m[1].submenu[1].option, 2);
	// A level has no count; it ends at the item whose text is null.
	EXPECT_EQ(m[1].submenu[2].text, nullptr);
	EXPECT_STREQ(m[2].text, "Delta x");
	EXPECT_EQ(m[3].text, nullptr);
	// The search goes into submenus: option 2 exists only inside G.
	EXPECT_EQ(select_menu_has_option(m, 2), 1);
	EXPECT_EQ(select_menu_has_option(m, 9), 0);
	// The field is as wide as its longest label.
	EXPECT_EQ(dump_of(t.doc), "   [_______]\n");
	free_layout_options(&o);
}

// The first SELECT has only a disabled option and the second is never closed. Neither leaves a
// control, and their option texts do not leak into the page, so a and b stand side by side.
TEST_F(forms, select_without_usable_options_writes_nothing)
{
	layout_options o = layout_test_options();
	formatted_text t("a<select name=s><option disabled>x</select>b<select name=u><option>y", o);
	EXPECT_TRUE(list_empty(t.doc->form_fields));
	EXPECT_EQ(dump_of(t.doc), "   ab\n");
	free_layout_options(&o);
}

// The pulldown hook is a plain function pointer, so what it receives is kept in globals.
select_menu_item *shown_menu;
int shown_selected;
void record_pulldown(void *, select_menu_item *menu, int selected, void *)
{
	shown_menu = menu;
	shown_selected = selected;
}

TEST_F(forms, select_menu_opens_on_the_current_option)
{
	// The arguments are the text, the option number, with -1 for a group heading, and the nesting
	// level. An item at level 1 goes into the group added before it.
	add_select_menu_item("", -1, 0);
	add_select_menu_item("a", 0, 1);
	add_select_menu_item("  group  ", -1, 0);
	add_select_menu_item("", 1, 1);
	add_select_menu_item(nullptr, -1, 0);
	add_select_menu_item("c", 2, 0);
	// Finishing hands the collected items over as a menu that the test has to free.
	select_menu_item *menu = finish_select_menu();
	EXPECT_STREQ(menu[1].text, "group");
	EXPECT_STREQ(menu[1].submenu[0].text, " "); // an empty text is one blank
	show_select_pulldown = record_pulldown;
	// The selected entry is the top-level position that contains the option: option 1 is inside
	// the second item, so 1 is passed. Option 7 does not exist, and the menu opens on 0.
	open_select_group_menu(nullptr, menu, nullptr, 1);
	EXPECT_EQ(shown_menu, menu);
	EXPECT_EQ(shown_selected, 1);
	open_select_group_menu(nullptr, menu, nullptr, 7);
	EXPECT_EQ(shown_selected, 0);
	// The hook is global and would otherwise still record in later tests.
	show_select_pulldown = nullptr;
	// The labels are stored by option number, one slot for each of the three options, and each
	// becomes the caller's to free.
	char *labels[3] = {};
	label_select_options(menu, "", labels);
	EXPECT_STREQ(labels[1], " ");
	EXPECT_STREQ(labels[2], "c");
	for (char *l : labels)
		free_text(l);
	free_select_menu_items(menu);
}

// ---------------------------------------------------------------------------------------------
// Frame sizes

struct frame_size_case {
	const char *list;
	int available;
	// Pixels per cell in the direction being divided: 10 across and 16 down in these rows.
	int unit;
	std::vector<int> sizes;
};

void PrintTo(const frame_size_case &c, std::ostream *os)
{
	*os << '"' << c.list << "\" in " << c.available;
}

struct frame_sizes : ::testing::TestWithParam<frame_size_case> {};

TEST_P(frame_sizes, fill_the_available_size)
{
	const frame_size_case &c = GetParam();
	int count;
	// The array is allocated for the caller, and count receives its length.
	int *sizes = parse_frame_sizes(c.list, c.available, c.unit, &count);
	EXPECT_EQ(std::vector<int>(sizes, sizes + count), c.sizes);
	mem_free(sizes);
}

// One cell goes to the separator between two neighbours, so sizes and separators add up to the
// available size: 40 + 39 + 1 = 80. For "99999*,1*" in 10 cells 9 are left; each item gets 1, and
// the other 7 are shared 10000:1, giving 6 and 0. The one left over goes to the first: 1 + 6 + 1 =
// 8.
const frame_size_case frame_size_cases[] = {
	// Too much by the separator: scaled down, the first item takes the rounding back.
	{"50%,50%", 80, 10, {40, 39}},
	// Relative shares: each gets 1, then 77 shared 1:2 (25 and 51), the rest of the division
	// goes to the first.
	{"*,2*", 80, 10, {27, 52}},
	// 100 pixels are 10 cells; the relative item takes the rest.
	{"100,*", 80, 10, {10, 69}},
	// Zero items count 1 and are scaled up.
	{"0,0", 25, 16, {12, 12}},
	{"", 80, 10, {80}},
	{"100%", 25, 16, {25}},
	// A missing number is 0 pixels; 20 pixels are 2 cells; 79 cells shared 1:2 plus 1.
	{" abc, 20", 80, 10, {27, 52}},
	// Weights above 10000 count 10000.
	{"99999*,1*", 10, 10, {8, 1}},
	{"3*,*", 3, 10, {1, 1}},
	// Nothing available: no negative sizes.
	{"10%,*", 0, 10, {0, 0}},
};
INSTANTIATE_TEST_SUITE_P(frames, frame_sizes, ::testing::ValuesIn(frame_size_cases));

// ---------------------------------------------------------------------------------------------
// Framesets

layout_options frame_options()
{
	layout_options o = layout_test_options();
	// With frames off the same markup would give link lines instead of a grid.
	o.frames = 1;
	return o;
}

// The second column holds a frameset of its own, so its slot gets a sub-grid that divides that
// slot's size: 39 wide, and 25 rows less one separator make two of 12. A FRAME without a name is
// named by its URL. Settings that are not given stay recognizable: -1 for a margin and 2 for
// scrolling, where NO is 0.
TEST_F(forms, frameset_builds_the_grid)
{
	layout_options o = frame_options();
	formatted_text t("<frameset cols='50%,50%' rows='*'><frame src=l.html name=left scrolling=NO "
			 "marginwidth=2><frameset rows='0,0'><frame src=a.html><frame></frameset>"
			 "</frameset><noframes>hidden</noframes>",
			 o);
	const frame_grid *g = t.doc->frames;
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->depth, 1);
	ASSERT_EQ(g->count, 2);
	EXPECT_EQ(g->slots[0].width, 40);
	EXPECT_EQ(g->slots[1].width, 39);
	EXPECT_EQ(g->slots[0].height, 25);
	EXPECT_STREQ(g->slots[0].name, "left");
	EXPECT_STREQ(g->slots[0].url, "http://host/dir/l.html");
	EXPECT_EQ(g->slots[0].scrolling, 0);
	EXPECT_EQ(g->slots[0].margin_width, 2);
	EXPECT_EQ(g->slots[0].margin_height, -1);
	const frame_grid *sub = g->slots[1].sub_grid;
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->depth, 2);
	ASSERT_EQ(sub->count, 2);
	EXPECT_EQ(sub->slots[0].width, 39);
	EXPECT_EQ(sub->slots[0].height, 12);
	EXPECT_EQ(sub->slots[1].height, 12);
	EXPECT_STREQ(sub->slots[0].name, "http://host/dir/a.html");
	EXPECT_STREQ(sub->slots[1].url, "");
	EXPECT_EQ(sub->slots[1].scrolling, 2);
	// NOFRAMES content is hidden when frames are on.
	EXPECT_EQ(dump_of(t.doc), "");
	free_layout_options(&o);
}

// Nesting far beyond the limit must neither fail nor build more than FRAMESET_MAX_DEPTH levels.
TEST_F(forms, nested_framesets_are_capped)
{
	layout_options o = frame_options();
	std::string html;
	for (int i = 0; i < 100000; i++)
		html += "<frameset rows='*,*'>";
	formatted_text t(html, o);
	int depth = 0;
	// No FRAME tag comes first, so each inner frameset fills the first slot of the one around it,
	// and following slot 0 visits the whole chain.
	for (const frame_grid *g = t.doc->frames; g; g = g->slots[0].sub_grid)
		depth++;
	EXPECT_EQ(depth, FRAMESET_MAX_DEPTH);
	// Copying and freeing are run on the deepest grid the parser builds.
	frame_grid *copy = copy_frame_grid(t.doc->frames);
	free_frame_grid(copy);
	// A grid of too many frames is ignored.
	std::string wide = "<frameset cols='" + std::string(5000, ',') + "'><frame src=x>";
	formatted_text w(wide, o);
	EXPECT_EQ(w.doc->frames, nullptr);
	free_layout_options(&o);
}

// ---------------------------------------------------------------------------------------------
// Link lines

struct link_line_case {
	// Becomes part of the gtest name, so it must be unique and hold only letters, digits and
	// underscores.
	const char *name;
	const char *html;
	const char *expected;
};

void PrintTo(const link_line_case &c, std::ostream *os)
{
	*os << c.name;
}

// In dump mode, so that prefetching LINKs start no loads.
struct link_lines : ::testing::TestWithParam<link_line_case> {
	void SetUp() override
	{
		error_pause_ms = 0;
		dump_mode = 1;
	}
	// Runs after a failed check too, so the mode does not stay on for tests that need it off.
	void TearDown() override { dump_mode = 0; }
};

TEST_P(link_lines, match)
{
	layout_options o = layout_test_options(80, 3, 1);
	EXPECT_EQ(dump_html(GetParam().html, o), GetParam().expected);
	free_layout_options(&o);
}

// A label is the relation, with the title after a colon, or the language after a blank; without a
// relation the file name is used. Style sheets, icons and prefetch links give no line. An IFRAME
// with an empty or missing src is left out, and one without a name uses the word IFrame itself as
// the link text.
const link_line_case link_line_cases[] = {
	{"link_with_title", "<link rel=next href=b.html title=Next>",
	 "   Link: [1]next: Next\n\nLinks:\n1. http://host/dir/b.html\n"},
	{"hidden_relations",
	 "<link rel=stylesheet href=a.css><link rel=ICON href=i><link rel=apple-touch-icon-x href=i>"
	 "<link rel=schema.dc href=s><link rel='https://api.w.org/' href=w>"
	 "<link rel=next href=n type=text/css><link rel=prefetch href=p>x",
	 "   x\n"},
	{"label_fallbacks",
	 "<link rev=made2 hreflang=de href=r><link href=plain.html><link rel=up href=u "
	 "type=TEXT/HTML>",
	 "   Link: [1]made2 de\n   Link: [2]plain.html\n   Link: [3]up\n\nLinks:\n"
	 "1. http://host/dir/r\n2. http://host/dir/plain.html\n3. http://host/dir/u\n"},
	{"iframes", "<iframe src=i.html name=box><iframe src=j.html><iframe src=''><iframe>",
	 "   IFrame: [1]box\n   [2]IFrame\n\nLinks:\n1. http://host/dir/i.html\n"
	 "2. http://host/dir/j.html\n"},
	// Frames off: each FRAME is a link line named by "name" or else its URL.
	{"frames_off", "<frameset cols=*,*><frame src=a.html name=left><frame src=b.html></frameset>",
	 "   Frame: [1]left\n   Frame: [2]http://host/dir/b.html\n\nLinks:\n"
	 "1. http://host/dir/a.html\n2. http://host/dir/b.html\n"},
};
// The generator names tests by the row's name instead of its index, so adding a row does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(frames, link_lines, ::testing::ValuesIn(link_line_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Image maps

std::string map_entries(const char *html, const char *name, int output = -1,
			const char *head = nullptr)
{
	// The charset is looked up by name next, so the tables have to be ready.
	init_codepages();
	int latin1 = find_codepage_by_name("ISO-8859-1");
	image_map_menu *menu;
	// A negative output stands for Latin-1. The URLs resolve against the page address given here,
	// and "dt" is the target for entries without one.
	int r = build_image_map_menu(head, html, html + strlen(html), name, &menu,
				     "http://h/d/page.html", "dt", latin1, 0,
				     output < 0 ? latin1 : output);
	// On failure the menu is not looked at or freed.
	if (r < 0)
		return "none";
	std::string s;
	for (int i = 0; i < menu->count; i++) {
		const image_map_entry &e = menu->entries[i];
		s += std::string(e.label) + "|" + e.url + "|" + e.target + "\n";
	}
	free_image_map_menu(menu);
	return s;
}

TEST_F(forms, image_map_entries)
{
	// An entry is a duplicate only when URL and target both match: "dup" repeats a.html with
	// target t and is dropped, while "again" has the default target and stays. An A element is
	// labelled by its text with the tags taken out, and an entry without a label shows its URL.
	// The empty href with onclick points at the page itself.
	const char *html =
		"<map name=other><area href=x alt=X></map>"
		"<MAP NAME=m><!-- <area href=c> --><area href=a.html alt=' First  one ' target=t>"
		"<area href=a.html alt=dup target=t><area href=a.html alt=again><a href=b.html>Bee "
		"<b>text</b></a><area nohref alt=none><area href='' onclick=go()><area href=c.html>"
		"</map>";
	EXPECT_EQ(map_entries(html, "m"), "First one|http://h/d/a.html|t\n"
					  "again|http://h/d/a.html|dt\n"
					  "Bee text|http://h/d/b.html|dt\n"
					  "http://h/d/page.html|http://h/d/page.html|dt\n"
					  "http://h/d/c.html|http://h/d/c.html|dt\n");
	// Any map without a name; none for a missing or unfinished one.
	EXPECT_EQ(map_entries(html, ""), "X|http://h/d/x|dt\n");
	EXPECT_EQ(map_entries(html, "nothere"), "none");
	// A map has to be closed to count, even if it already holds complete areas.
	EXPECT_EQ(map_entries("<map name=m><area href=x alt=X>", "m"), "none");
	EXPECT_EQ(map_entries("<map name=m><a href=x>unended", "m"), "none");
	// AREA labels are converted from the document's charset (here named by META).
	EXPECT_EQ(map_entries("<meta charset=utf-8><map name=m><area href=x alt='caf&eacute; "
			      "\xc3\xa9'></map>",
			      "m"),
		  "caf\xe9 \xe9|http://h/d/x|dt\n");
}

// 20,000 areas name only 5,000 different URLs. The first of each is kept in source order, so the
// last entry is u4999.
TEST_F(forms, many_map_areas_are_deduplicated)
{
	std::string html = "<map name=m>";
	for (int i = 0; i < 20000; i++)
		html += "<area href=u" + std::to_string(i % 5000) + " alt=a>";
	html += "</map>";
	image_map_menu *menu;
	ASSERT_EQ(build_image_map_menu(nullptr, html.data(), html.data() + html.size(), "m", &menu,
				       "http://h/", nullptr, 0, 0, 0),
		  0);
	EXPECT_EQ(menu->count, 5000);
	EXPECT_STREQ(menu->entries[4999].url, "http://h/u4999");
	// With no default target given, the entry has an empty string, not null.
	EXPECT_STREQ(menu->entries[0].target, "");
	free_image_map_menu(menu);
}

} // namespace
