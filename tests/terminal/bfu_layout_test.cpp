// Dialog layout: the measures, wrapped text, button rows and the generic layout functions, on
// hand-built dialogs and on boxes opened on a test terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

// A dialog with buttons only, bound to a terminal through a window of its own (never pushed).
struct hand_dialog {
	// dlg points into block, and the instance in turn points at window and controls, so a copy of
	// this record would still refer to the members of the original.
	term_window window{};
	std::vector<dialog_control> controls;
	std::vector<char> block;
	dialog_instance *dlg;

	hand_dialog(text_terminal *term, const std::vector<const char *> &labels)
	{
		window.terminal = term;
		for (const char *l : labels) {
			dialog_control c{};
			c.type = D_BUTTON;
			c.text = l;
			controls.push_back(c);
		}
		// The control states follow the instance in one piece of memory, so the size is the head
		// plus one state per label. resize fills it with zeros, which leaves the fields not set
		// below at 0.
		block.resize(sizeof(dialog_instance) + labels.size() * sizeof(dialog_control_state));
		dlg = reinterpret_cast<dialog_instance *>(block.data());
		dlg->window = &window;
		dlg->count = (int)labels.size();
		// The addresses are taken in a second pass, because push_back may move the controls while
		// the vector grows.
		for (size_t i = 0; i < labels.size(); i++)
			dlg->states[i].control = &controls[i];
	}
};

struct layout : ::testing::Test {
	void SetUp() override { init_codepages(); }
};

// The inner width (dialog width less 12) of the box on top of the terminal.
int top_inner_width(test_terminal &t)
{
	term_window *w = top_window(t.term);
	// The frame and margin take 6 columns on each side: a dialog 72 wide has 60 columns inside.
	return static_cast<dialog_instance *>(w->data)->width - 12;
}

} // namespace

TEST_F(layout, button_rows_take_as_many_buttons_as_fit)
{
	test_terminal t(80, 25);
	hand_dialog h(t.term, {"OK", "Cancel", "Help"});
	int w = 0;
	// Each label gets 4 columns of brackets and blanks, and 2 columns separate the buttons: 6 + 2
	// + 10 + 2 + 8 = 28.
	widen_to_button_row(t.term, h.dlg->states, 3, &w);
	EXPECT_EQ(w, 28);
	w = 0;
	widen_to_widest_button(t.term, h.dlg->states, 3, &w);
	EXPECT_EQ(w, 10);

	struct row_case {
		int width;
		int rows;		 // the row counter after the buttons
		std::vector<int> x, y; // placements from column 0, row 0
	};
	// At 28 all three buttons share a row. At 27 "Help" moves down, and at 5, narrower than any
	// button, each still gets a row of its own. A button row advances the counter by 2, hence 2, 4
	// and 6.
	for (const row_case &c : std::vector<row_case>{
		     {28, 2, {0, 8, 20}, {0, 0, 0}},
		     {27, 4, {0, 8, 0}, {0, 0, 2}},
		     {5, 6, {0, 0, 0}, {0, 2, 4}},
	     }) {
		int row = 0, rw = 0;
		layout_buttons(h.dlg, t.term, h.dlg->states, 3, 0, &row, c.width, &rw, AL_LEFT);
		EXPECT_EQ(row, c.rows) << "width " << c.width;
		// At width 5 the buttons themselves are wider, yet the measure reported must stay within
		// the width given.
		EXPECT_LE(rw, c.width);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(h.dlg->states[i].x, c.x[i]) << "width " << c.width << " button " << i;
			EXPECT_EQ(h.dlg->states[i].y, c.y[i]) << "width " << c.width << " button " << i;
		}
	}
	// Centred: the row's measure sits in the middle of the width.
	int row = 0;
	// The start column is added to the centring: 10 + 6 puts the first button at column 16. The
	// measure is not wanted here, so its pointer is null.
	layout_buttons(h.dlg, t.term, h.dlg->states, 3, 10, &row, 40, nullptr, AL_CENTER);
	EXPECT_EQ(h.dlg->states[0].x, 10 + (40 - 28) / 2);
}

TEST_F(layout, wrapped_text_breaks_at_blanks_and_cuts_long_words)
{
	test_terminal t(80, 25);
	hand_dialog h(t.term, {});
	struct wrap_case {
		const char *text;
		int width;
		std::vector<std::string> lines;
		int widest;
		int end; // the column after the last line
	};
	// The blank or line feed at a break is dropped, and a word longer than the width is cut:
	// "abcdefgh" at 3 gives "abc", "def", "gh". The end column is the last line's length plus one,
	// so "gh" ends at 3; empty text takes no row and ends at 0.
	for (const wrap_case &c : std::vector<wrap_case>{
		     {"a b", 1, {"a", "b"}, 1, 2},
		     {"abcdefgh", 3, {"abc", "def", "gh"}, 3, 3},
		     {"one two three", 7, {"one two", "three"}, 7, 6},
		     {"one two", 3, {"one", "two"}, 3, 4},
		     {"line\nnext", 20, {"line", "next"}, 4, 5},
		     {"", 10, {}, 0, 0},
	     }) {
		// All cases draw from row 0, so text left by the case before must be wiped first.
		fill_rect(t.term, 0, 0, 80, 10, ' ', 0);
		int row = 0, rw = 0;
		int end = layout_wrapped_text(h.dlg, t.term, c.text, 0, &row, c.width, &rw, 0x38, 0);
		EXPECT_EQ(row, (int)c.lines.size()) << c.text;
		EXPECT_EQ(rw, c.widest) << c.text;
		EXPECT_EQ(end, c.end) << c.text;
		for (size_t i = 0; i < c.lines.size(); i++) {
			// One column more than the line is read, so a character drawn past the break shows up
			// as a mismatch.
			std::string drawn = t.row_text((int)i).substr(0, c.lines[i].size() + 1);
			EXPECT_EQ(drawn, c.lines[i] + " ") << c.text << " line " << i;
		}
	}
	// Centred lines start at (width - length) / 2.
	fill_rect(t.term, 0, 0, 80, 10, ' ', 0);
	int row = 0;
	layout_wrapped_text(h.dlg, t.term, "ab", 0, &row, 10, nullptr, 0x38, AL_CENTER);
	EXPECT_EQ(t.row_text(0).substr(0, 6), "    ab");
}

TEST_F(layout, message_box_width_follows_the_worked_examples)
{
	struct box_case {
		int columns;
		std::string text;
		int inner;
	};
	std::string many_words;
	for (int i = 0; i < 30; i++)
		many_words += "word ";
	// A single word widens the box to its own length, 65 for example, until the screen stops it:
	// 80 less 12 leaves 68. Text with blanks wraps at 60 at the latest. On 10 columns nothing is
	// left after the 12, and the inner width is 1.
	for (const box_case &c : std::vector<box_case>{
		     {80, std::string(50, 'w'), 50},
		     {80, many_words, 60},
		     {80, std::string(65, 'w'), 65},
		     {80, std::string(70, 'w'), 68},
		     {10, "abcde", 1},
	     }) {
		test_terminal t(c.columns, 25);
		show_message_box(t.term, nullptr, "T", AL_CENTER, c.text.c_str(), nullptr, 1,
				 TEXT_(T_OK), nullptr, B_ENTER | B_ESC);
		// Wrapped words need not fill the line: 12 words of "word " take 59 columns and a 13th
		// would take 64, so only the upper bound is checked.
		if (c.inner == 60)
			EXPECT_LE(top_inner_width(t), 60) << c.text;
		else
			EXPECT_EQ(top_inner_width(t), c.inner) << c.columns << " " << c.text.size();
		term_window *w = top_window(t.term);
		dialog_instance *dlg = static_cast<dialog_instance *>(w->data);
		// The inner width of 50 makes a dialog of 62 columns at column 9. On 10 columns the dialog
		// is 13 wide and the division rounds towards zero, giving -1.
		EXPECT_EQ(dlg->x, (c.columns - dlg->width) / 2);
	}
}

TEST_F(layout, input_box_with_a_long_field_is_72_columns_wide_on_80)
{
	test_terminal t(80, 25);
	show_input_box(t.term, nullptr, "T", "Name", nullptr, nullptr, 200, "", 0, 0, nullptr,
		       TEXT_(T_OK), nullptr, TEXT_(T_CANCEL), nullptr, nullptr);
	dialog_instance *dlg = static_cast<dialog_instance *>(top_window(t.term)->data);
	EXPECT_EQ(dlg->width, 72);
	// Prompt on the row below the frame's top, the field under it, the buttons after a blank.
	EXPECT_EQ(dlg->states[0].y, dlg->y + 3);
	EXPECT_EQ(dlg->states[0].x, dlg->x + 6);
	// The field may hold far more than it shows; its visible part is the inner width, 72 less 12.
	EXPECT_EQ(dlg->states[0].width, 60);
	EXPECT_EQ(dlg->states[1].y, dlg->y + 5);
	// The buttons are at offset 5 and two rows follow them: 5 + 1 + 2 = 8.
	EXPECT_EQ(dlg->height, 8);
}

TEST_F(layout, group_and_checkbox_dialogs_place_labels_and_controls)
{
	test_terminal t(80, 25);
	int a = 1, b = 0;
	char field[6] = "12";
	dialog_desc *d = dialog_desc_alloc(5, 0, nullptr);
	// One label for each control that is no button, in the order of the controls; the buttons
	// carry their own text.
	static const char *const labels[] = {"Alpha", "Beta", "Size", nullptr};
	d->title = "Group";
	d->layout = group_dialog_layout;
	d->udata = const_cast<const char **>(labels);
	d->controls[0] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &a, {}, nullptr};
	d->controls[1] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &b, {}, nullptr};
	d->controls[2] = {D_FIELD, 0, 0, nullptr, nullptr, sizeof field, field, {}, nullptr};
	d->controls[3] = {D_BUTTON, B_ENTER, 0, dialog_accept, nullptr, 0, nullptr, {}, TEXT_(T_OK)};
	d->controls[4] = {D_BUTTON, B_ESC, 0, close_dialog_action, nullptr, 0, nullptr, {},
			  TEXT_(T_CANCEL)};
	show_dialog(t.term, d, owned_list_new(d, nullptr));
	dialog_instance *dlg = static_cast<dialog_instance *>(top_window(t.term)->data);
	// One line: "[X] Alpha [ ] Beta Size ______" = 9 + 1 + 8 + 1 + 11 columns.
	EXPECT_EQ(dlg->width - 12, 30);
	int x0 = dlg->x + 6, y0 = dlg->y + 3;
	EXPECT_EQ(dlg->states[0].x, x0);
	EXPECT_EQ(dlg->states[1].x, x0 + 10);
	// The two checkboxes and their gaps take 19 columns, and "Size " takes 5 more before the
	// field.
	EXPECT_EQ(dlg->states[2].x, x0 + 19 + 5);
	EXPECT_EQ(dlg->states[2].width, 6);
	EXPECT_EQ(dlg->states[2].y, y0);
	// The checkbox marks come from the values a = 1 and b = 0, and the field's 6 columns show "12"
	// followed by four blanks.
	EXPECT_EQ(t.row_text(y0).substr(x0, 30), "[X] Alpha [ ] Beta Size 12    ");
	EXPECT_EQ(dlg->states[3].y, y0 + 2);

	// The checkbox column: one checkbox per label, the rest as buttons.
	static const char *const check_labels[] = {"First", "Second", nullptr};
	dialog_desc *c = dialog_desc_alloc(4, 0, nullptr);
	c->title = "Checks";
	c->layout = checkbox_dialog_layout;
	c->udata = const_cast<const char **>(check_labels);
	c->controls[0] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &a, {}, nullptr};
	c->controls[1] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &b, {}, nullptr};
	// The first dialog has not been closed, so its description can still be read to copy the two
	// buttons.
	c->controls[2] = d->controls[3];
	c->controls[3] = d->controls[4];
	show_dialog(t.term, c, owned_list_new(c, nullptr));
	dlg = static_cast<dialog_instance *>(top_window(t.term)->data);
	// The buttons decide the width, 6 + 2 + 10 = 18, as the longer checkbox line "[ ] Second"
	// takes just 10.
	EXPECT_EQ(dlg->width - 12, 18); // the button row "[ OK ]  [ Cancel ]"
	EXPECT_EQ(dlg->states[1].y, dlg->states[0].y + 1);
	EXPECT_EQ(t.row_text(dlg->states[1].y).substr(dlg->states[1].x, 10), "[ ] Second");
	EXPECT_EQ(dlg->states[2].y, dlg->states[1].y + 2);
}

TEST_F(layout, braille_terminals_use_the_whole_screen)
{
	test_terminal t(80, 25);
	// The flag belongs to the spec found by name, not to t. The destructor of t calls
	// release_terminal_specs, so the setting does not outlast this test.
	terminal_spec_for_name("xterm")->braille = 1;
	ASSERT_TRUE(terminal_is_braille(t.term));
	show_message_box(t.term, nullptr, "T", AL_CENTER, "short", nullptr, 1, TEXT_(T_OK), nullptr,
			 B_ENTER | B_ESC);
	dialog_instance *dlg = static_cast<dialog_instance *>(top_window(t.term)->data);
	// With 6 columns off the screen on either side, the inner part starts at column 0 and spans
	// all 80 columns.
	EXPECT_EQ(dlg->x, -6);
	EXPECT_EQ(dlg->width, 80 + 12);
	EXPECT_EQ(t.row_text(dlg->y + 3).substr(0, 5), "short"); // not centred
	t.key(KBD_ENTER);

	int a = 0, b = 0;
	dialog_desc *d = dialog_desc_alloc(4, 0, nullptr);
	static const char *const labels[] = {"A", "B"};
	d->title = "G";
	d->layout = group_dialog_layout;
	d->udata = const_cast<const char **>(labels);
	d->controls[0] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &a, {}, nullptr};
	d->controls[1] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &b, {}, nullptr};
	d->controls[2] = {D_BUTTON, B_ENTER, 0, dialog_accept, nullptr, 0, nullptr, {}, TEXT_(T_OK)};
	d->controls[3] = {D_BUTTON, B_ESC, 0, close_dialog_action, nullptr, 0, nullptr, {},
			  TEXT_(T_CANCEL)};
	show_dialog(t.term, d, owned_list_new(d, nullptr));
	dlg = static_cast<dialog_instance *>(top_window(t.term)->data);
	// The group layout, which put its checkboxes side by side on the ordinary terminal, stacks
	// them here, one per row from the same column.
	EXPECT_EQ(dlg->states[1].y, dlg->states[0].y + 1);
	EXPECT_EQ(dlg->states[1].x, dlg->states[0].x);
	// Every control is drawn bright.
	EXPECT_EQ(cell_at(t.term, dlg->states[0].x, dlg->states[0].y)->attribute, 0x47);
	t.key(KBD_ESC);
}
