// Dialogs and controls, message boxes, input boxes and input histories on a test terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

// The clipboard outlives a single test, so it is emptied on both sides of each one; otherwise a
// text cut in one test could satisfy or spoil a check in the next.
struct dialogs : ::testing::Test {
	void SetUp() override
	{
		init_codepages();
		free_own_clipboard();
	}
	void TearDown() override { free_own_clipboard(); }
};

// The handler tells what a window's data is, so it is compared before the cast. A menu on top
// gives nullptr just as no window does. The pointer stays the window's own and must not be used
// once that dialog has closed.
dialog_instance *top_dialog(test_terminal &t)
{
	term_window *w = top_window(t.term);
	return w && w->handler == dialog_handler ? static_cast<dialog_instance *>(w->data) : nullptr;
}

// Copies the text and frees the one that was handed out. "(none)" stands for a null result and
// keeps it apart from an empty text.
std::string clipboard()
{
	char *c = read_own_clipboard(nullptr);
	std::string s = c ? c : "(none)";
	mem_free(c);
	return s;
}

// Sends bytes, not characters. The cast keeps a byte from 0x80 up from turning into a negative key
// where char is signed.
void type(test_terminal &t, const char *text)
{
	for (; *text; text++)
		t.key((unsigned char)*text);
}

// An owner with two text fields (the first with a history), a password field, a checkbox, a
// radio group of two, and OK (Enter) and Cancel (Esc) buttons.
struct form {
	// The buffers' sizes become the controls' data lengths, which count the closing NUL: other[5]
	// takes four characters.
	char name[16] = "old";
	char other[5] = "";
	char secret[16] = "";
	int check = 0;
	// 1 is the value of neither radio control (those are 3 and 4), so a new form opens with no
	// radio checked.
	int radio_a = 1, radio_b = 1;
	int refreshed = 0;
	input_history history = INPUT_HISTORY_INIT(history);
	~form() { input_history_free(&history); }

	static void refresh(void *data) { static_cast<form *>(data)->refreshed++; }

	// The controls point straight at the form's members, so the dialog has to close before the
	// form ends. A test declares its form after the terminal and so loses it first; that is why
	// each one closes its dialogs itself. The validator goes to the first field alone.
	void show(text_terminal *term, dialog_control_function validator = nullptr)
	{
		// The index of a control is what the tests compare with `selected` and use for `states`: 0
		// to 2 are the fields, 3 the checkbox, 4 and 5 the radios, 6 OK, 7 Cancel. A control put
		// in between shifts them all.
		dialog_desc *d = dialog_desc_alloc(8, 0, nullptr);
		d->title = "Form";
		d->layout = group_dialog_layout;
		// Static, because the dialog still reads the labels through udata after this function has
		// returned.
		static const char *const labels[] = {"Name", "Other", "Secret", "Check", "A", "B"};
		d->udata = const_cast<const char **>(labels);
		d->refresh = refresh;
		d->refresh_data = this;
		d->controls[0] = {D_FIELD, 0, 0, validator, &history, sizeof name, name, {}, nullptr};
		d->controls[1] = {D_FIELD, 0, 0, nullptr, nullptr, sizeof other, other, {}, nullptr};
		// Given the same history as the name field on purpose: the password test checks that the
		// dialog does not take it over.
		d->controls[2] = {D_FIELD_PASS, 0, 0, nullptr, &history, sizeof secret, secret, {},
				  nullptr};
		d->controls[3] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), &check, {}, nullptr};
		// The two radios share group 1; the next number, 3 or 4, is the value that choosing the
		// control stores.
		d->controls[4] = {D_CHECKBOX, 1, 3, nullptr, nullptr, sizeof(int), &radio_a, {},
				  nullptr};
		d->controls[5] = {D_CHECKBOX, 1, 4, nullptr, nullptr, sizeof(int), &radio_b, {},
				  nullptr};
		// For a button the group number holds the key flag that triggers it: B_ENTER here, B_ESC
		// for Cancel.
		d->controls[6] = {D_BUTTON, B_ENTER, 0, dialog_accept, nullptr, 0, nullptr, {},
				  TEXT_(T_OK)};
		d->controls[7] = {D_BUTTON, B_ESC, 0, close_dialog_action, nullptr, 0, nullptr, {},
				  TEXT_(T_CANCEL)};
		// The description is handed over in the owned list, so nothing here frees it.
		show_dialog(term, d, owned_list_new(d, nullptr));
	}
};

} // namespace

// Typing changes only the dialog's copy in `edited`. Esc drops that copy without calling refresh;
// Enter writes it to the form's buffer and then refresh has run exactly once.
TEST_F(dialogs, values_reach_the_owner_only_through_ok)
{
	test_terminal t(80, 25);
	form f;
	f.show(t.term);
	dialog_instance *dlg = top_dialog(t);
	ASSERT_TRUE(dlg);
	EXPECT_EQ(dlg->selected, 0);
	EXPECT_STREQ(dlg->states[0].edited, "old");
	type(t, "er");
	EXPECT_STREQ(dlg->states[0].edited, "older");
	t.key(KBD_ESC);
	EXPECT_FALSE(top_dialog(t));
	EXPECT_STREQ(f.name, "old");
	EXPECT_EQ(f.refreshed, 0);

	f.show(t.term);
	type(t, "er");
	t.key(KBD_ENTER); // from a field: the default button
	EXPECT_FALSE(top_dialog(t));
	EXPECT_STREQ(f.name, "older");
	EXPECT_EQ(f.refreshed, 1);
}

TEST_F(dialogs, field_editing_keeps_within_the_buffer)
{
	test_terminal t(80, 25);
	form f;
	f.show(t.term);
	dialog_instance *dlg = top_dialog(t);
	dialog_control_state *other = &dlg->states[1];
	t.key(KBD_TAB);
	EXPECT_EQ(dlg->selected, 1);
	type(t, "abcde"); // data length 5: four characters
	EXPECT_STREQ(other->edited, "abcd");
	// The field is full at "abcd", so the paste is refused and the text stays as it was.
	replace_own_clipboard(nullptr, "z");
	t.key('V', KBD_CTRL); // would make five
	EXPECT_STREQ(other->edited, "abcd");
	// Two steps left put the cursor between b and c. Backspace then takes the b, leaving "acd"
	// with the cursor after a, and Del takes the c.
	t.key(KBD_LEFT);
	t.key(KBD_LEFT);
	t.key(KBD_BS);
	EXPECT_STREQ(other->edited, "acd");
	t.key(KBD_DEL);
	EXPECT_STREQ(other->edited, "ad");
	// Ctrl+K cuts from the cursor to the end, so from Home it moves all of "ad" to the clipboard,
	// ready for the paste below.
	t.key(KBD_HOME);
	t.key('K', KBD_CTRL);
	EXPECT_STREQ(other->edited, "");
	EXPECT_EQ(clipboard(), "ad");
	t.key('V', KBD_CTRL);
	// Ctrl+U cuts the other way, from the start to the cursor, so it needs the cursor at the end
	// to empty the field.
	t.key(KBD_END);
	t.key('U', KBD_CTRL);
	EXPECT_STREQ(other->edited, "");
	EXPECT_EQ(other->cursor, 0);
	type(t, "xy");
	// Ctrl+B copies and leaves the text in place; Ctrl+X below removes it.
	t.key('B', KBD_CTRL);
	EXPECT_EQ(clipboard(), "xy");
	EXPECT_STREQ(other->edited, "xy");
	t.key('X', KBD_CTRL);
	EXPECT_STREQ(other->edited, "");
	// A field has one line: the line feed arrives as a blank. The three characters fit the limit
	// of four.
	replace_own_clipboard(nullptr, "a\nb");
	t.key(KBD_INS, KBD_SHIFT);
	EXPECT_STREQ(other->edited, "a b");
	t.key(KBD_ESC);
}

TEST_F(dialogs, a_password_never_reaches_the_clipboard_or_a_history)
{
	test_terminal t(80, 25);
	form f;
	// Gives the shared history an entry, so that the empty list found at the password field means
	// the history was withheld and not merely unused.
	input_history_push(&f.history, "visible", 0);
	f.show(t.term);
	dialog_instance *dlg = top_dialog(t);
	t.key(KBD_TAB);
	t.key(KBD_TAB);
	ASSERT_EQ(dlg->selected, 2);
	EXPECT_TRUE(list_empty(dlg->states[2].history));
	type(t, "hunter2");
	// A known text in the clipboard makes any write to it visible, be it the password or an empty
	// string.
	replace_own_clipboard(nullptr, "before");
	for (int key : {(int)'B', (int)'U', (int)'K', (int)'X'}) {
		t.key(key, KBD_CTRL);
		EXPECT_EQ(clipboard(), "before") << (char)key;
	}
	EXPECT_STREQ(dlg->states[2].edited, ""); // the cuts still cut
	type(t, "pw");
	// Ctrl+Ins is the second copy key and must hold back the password as well.
	t.key(KBD_INS, KBD_CTRL);
	EXPECT_EQ(clipboard(), "before");
	t.key(KBD_UP); // no history: the focus moves
	EXPECT_EQ(dlg->selected, 1);
	t.key(KBD_ESC);
}

TEST_F(dialogs, history_steps_and_completion)
{
	test_terminal t(80, 25);
	form f;
	input_history_push(&f.history, "a", 0);
	input_history_push(&f.history, "b", 0);
	f.show(t.term);
	dialog_instance *dlg = top_dialog(t);
	dialog_control_state *s = &dlg->states[0];
	// Holds copies, since each key overwrites the same `edited` buffer.
	std::vector<std::string> seen;
	for (int key : {KBD_UP, KBD_UP, KBD_DOWN, KBD_DOWN}) {
		t.key(key);
		seen.push_back(s->edited);
	}
	// Up goes from the newest entry to the oldest. Stepping down past the newest gives an empty
	// field, not the "old" it held at first.
	EXPECT_EQ(seen, (std::vector<std::string>{"b", "a", "b", ""}));
	t.key(KBD_DOWN); // nothing newer: the focus moves on
	EXPECT_EQ(dlg->selected, 1);
	t.key(KBD_ESC);

	// Up with an empty history moves the focus to the previous control (the last one).
	form g;
	g.show(t.term);
	dlg = top_dialog(t);
	// The focus wraps: from control 0 the previous one is 7, Cancel.
	t.key(KBD_UP);
	EXPECT_EQ(dlg->selected, 7);
	t.key(KBD_ESC);

	// Completion: several candidates open a menu, oldest first, the newest selected.
	form h;
	input_history_push(&h.history, "abd", 0);
	input_history_push(&h.history, "abc", 0);
	input_history_push(&h.history, "xyz", 0);
	// Set before the dialog opens, because the field takes its copy of the value at that moment.
	strcpy(h.name, "ab");
	h.show(t.term);
	dlg = top_dialog(t);
	t.key('W', KBD_CTRL);
	term_window *top = top_window(t.term);
	// Has to hold before the cast below: the window's data is a menu only under this handler.
	ASSERT_EQ(top->handler, pulldown_handler);
	pulldown_menu *menu = static_cast<pulldown_menu *>(top->data);
	// "xyz" does not begin with "ab" and is left out.
	ASSERT_EQ(menu->count, 2);
	EXPECT_STREQ(menu->entries[0].text, "abd");
	EXPECT_STREQ(menu->entries[1].text, "abc");
	EXPECT_EQ(menu->selected, 1);
	t.key(KBD_ENTER);
	ASSERT_EQ(top_dialog(t), dlg);
	EXPECT_STREQ(dlg->states[0].edited, "abc");
	// One candidate fills the field at once.
	strcpy(dlg->states[0].edited, "x");
	// The text was written straight into the buffer, so the cursor must be set with it; where it
	// stood after "abc" may lie beyond the new one-character text.
	dlg->states[0].cursor = 1;
	t.key('W', KBD_CTRL);
	EXPECT_EQ(top_dialog(t), dlg);
	EXPECT_STREQ(dlg->states[0].edited, "xyz");
	t.key(KBD_ESC);
}

TEST_F(dialogs, buttons_by_letter_alt_letter_and_mouse)
{
	test_terminal t(80, 25);
	form f;
	f.show(t.term);
	dialog_instance *dlg = top_dialog(t);
	// In a field the letter is text, though the same letter chooses Cancel once a button has the
	// focus, as further down.
	type(t, "c"); // into the field
	EXPECT_STREQ(dlg->states[0].edited, "oldc");
	// With Alt the letter reaches the OK button even while a field has the focus.
	t.key('o', KBD_ALT);
	EXPECT_FALSE(top_dialog(t));
	EXPECT_STREQ(f.name, "oldc");

	f.show(t.term);
	dlg = top_dialog(t);
	t.key(KBD_TAB, KBD_SHIFT); // to Cancel
	t.key(KBD_TAB, KBD_SHIFT); // to OK
	EXPECT_EQ(dlg->selected, 6);
	// The focus is on OK, but the letter decides: c picks Cancel.
	t.key('c');
	EXPECT_FALSE(top_dialog(t));

	// A click on radio value 3 stores 3 in both radio variables; a click on the checkbox
	// checks it; a click on OK accepts.
	f.show(t.term);
	dlg = top_dialog(t);
	dialog_control_state *radio = &dlg->states[4], *check = &dlg->states[3];
	EXPECT_FALSE(radio->checked);
	t.mouse(radio->x + 1, radio->y, B_LEFT | B_DOWN);
	t.mouse(radio->x + 1, radio->y, B_LEFT | B_UP);
	EXPECT_TRUE(radio->checked);
	EXPECT_FALSE(dlg->states[5].checked);
	t.mouse(check->x, check->y, B_LEFT | B_UP);
	EXPECT_TRUE(check->checked);
	dialog_control_state *ok = &dlg->states[6];
	// Pressing the mouse button on OK does not accept yet; the dialog closes on the release.
	t.mouse(ok->x + 3, ok->y, B_LEFT | B_DOWN);
	EXPECT_TRUE(top_dialog(t));
	t.mouse(ok->x + 3, ok->y, B_LEFT | B_UP);
	EXPECT_FALSE(top_dialog(t));
	EXPECT_EQ(f.radio_a, 3);
	// The choice is written to every variable of the group, so radio_b gets 3 although its own
	// control stands for 4.
	EXPECT_EQ(f.radio_b, 3);
	EXPECT_EQ(f.check, 1);
}

TEST_F(dialogs, a_refused_value_keeps_the_dialog_and_focuses_the_field)
{
	test_terminal t(80, 25);
	form f;
	strcpy(f.name, "12x");
	f.show(t.term, validate_int_field);
	dialog_instance *dlg = top_dialog(t);
	// For a number field these two hold the lowest and highest value allowed. They can be set
	// after the dialog is shown because the validator runs only on accepting.
	dlg->desc->controls[0].gid = 0;
	dlg->desc->controls[0].gnum = 100;
	// Moves the focus to control 2, so that its return to 0 shows that the refusal moved it.
	t.key(KBD_TAB);
	t.key(KBD_TAB);
	t.key(KBD_ENTER);
	// The validator's box is on top; the dialog stays with the focus on the field.
	dialog_instance *box = top_dialog(t);
	ASSERT_TRUE(box);
	ASSERT_NE(box, dlg);
	// Compares the pointers, not the characters: the box keeps the text reference it was given.
	EXPECT_EQ(box->desc->title, TEXT_(T_BAD_NUMBER));
	EXPECT_EQ(static_cast<const char *const *>(box->desc->udata)[0],
		  TEXT_(T_NUMBER_EXPECTED_IN_FIELD));
	EXPECT_EQ(dlg->selected, 0);
	t.key(KBD_ENTER);
	EXPECT_EQ(top_dialog(t), dlg);
	EXPECT_STREQ(f.name, "12x");
	// The focus is back on the field with the cursor at its end: "12x" becomes "12", then "120", a
	// valid number above the maximum of 100.
	t.key(KBD_BS);
	type(t, "0");
	t.key(KBD_ENTER);
	EXPECT_EQ(static_cast<const char *const *>(top_dialog(t)->desc->udata)[0],
		  TEXT_(T_NUMBER_OUT_OF_RANGE));
	t.key(KBD_ESC);
	// Back to "12", which lies within 0 to 100, so Enter now accepts.
	t.key(KBD_BS);
	t.key(KBD_ENTER);
	EXPECT_FALSE(top_dialog(t));
	EXPECT_STREQ(f.name, "12");
}

TEST_F(dialogs, validators_accept_and_refuse)
{
	test_terminal t(80, 25);
	struct validator_case {
		dialog_control_function validator;
		const char *text;
		// The range is in the validator's own unit. For validate_float_field that is hundredths:
		// "1.5" counts as 150 and lies within 100 to 200, while "2.5" counts as 250 and is above
		// 200.
		int minimum, maximum;
		const char *refusal; // none: accepted
	};
	// The hexadecimal rows are read in base 16: "-1f" is -31, within -255 to 0, and "100" is 256,
	// one above 255. A number too long for any integer type must be reported as out of range, not
	// as a syntax error.
	for (const validator_case &c : std::vector<validator_case>{
		     {validate_int_field, "42", 0, 100, nullptr},
		     {validate_int_field, "", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "101", 0, 100, TEXT_(T_NUMBER_OUT_OF_RANGE)},
		     {validate_int_field, "-5", -10, 0, nullptr},
		     // The whole text is the number: no sign but a minus, no blanks, no base prefix.
		     {validate_int_field, "007", 0, 100, nullptr},
		     {validate_int_field, "+5", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "0x1F", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "5 ", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, " 5", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "\n5", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "\v5", 0, 100, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "-", -10, 10, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "--5", -10, 10, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_int_field, "- 5", -10, 10, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     // A negative number is a number: out of a range that starts at 0.
		     {validate_int_field, "-5", 0, 100, TEXT_(T_NUMBER_OUT_OF_RANGE)},
		     {validate_int_field, "99999999999999999999999", 0, 100,
		      TEXT_(T_NUMBER_OUT_OF_RANGE)},
		     {validate_hex_field, "ff", 0, 255, nullptr},
		     {validate_hex_field, "1F", 0, 255, nullptr},
		     {validate_hex_field, "-1f", -255, 0, nullptr},
		     {validate_hex_field, "fg", 0, 255, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_hex_field, "0x1F", 0, 255, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_hex_field, "+1F", 0, 255, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_hex_field, "100", 0, 255, TEXT_(T_NUMBER_OUT_OF_RANGE)},
		     {validate_float_field, "1.5", 100, 200, nullptr},
		     {validate_float_field, ".5", 0, 200, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_float_field, "-1", -200, 200, TEXT_(T_NUMBER_EXPECTED_IN_FIELD)},
		     {validate_float_field, "2.5", 0, 200, TEXT_(T_NUMBER_OUT_OF_RANGE)},
		     {validate_nonempty_field, " x", 0, 0, nullptr},
		     {validate_nonempty_field, "  ", 0, 0, TEXT_(T_EMPTY_STRING_NOT_ALLOWED)},
		     {validate_local_ipv4, "", 0, 0, nullptr},
		     {validate_local_ipv4, "127.0.0.1", 0, 0, nullptr},
		     {validate_local_ipv4, "127.0.0", 0, 0, TEXT_(T_INVALID_IP_ADDRESS_SYNTAX)},
		     {validate_local_ipv6, "::1", 0, 0, nullptr},
		     {validate_local_ipv6, "1.2.3.4", 0, 0, TEXT_(T_INVALID_IP_ADDRESS_SYNTAX)},
	     }) {
		show_input_box(t.term, nullptr, "T", "P", nullptr, nullptr, 40, c.text, c.minimum,
			       c.maximum, c.validator, TEXT_(T_OK), nullptr, TEXT_(T_CANCEL), nullptr,
			       nullptr);
		dialog_instance *box = top_dialog(t);
		// Accepting leaves no dialog at all; a refusal puts a message box above the input box,
		// which stays open.
		t.key(KBD_ENTER);
		dialog_instance *now = top_dialog(t);
		if (!c.refusal) {
			EXPECT_FALSE(now) << c.text;
			continue;
		}
		ASSERT_TRUE(now && now != box) << c.text;
		EXPECT_EQ(static_cast<const char *const *>(now->desc->udata)[0], c.refusal) << c.text;
		// The first Esc closes the message, the second the input box through its Cancel button, so
		// the next case starts with no dialog open.
		t.key(KBD_ESC);
		t.key(KBD_ESC);
		EXPECT_FALSE(top_dialog(t)) << c.text;
	}
	// An address this machine does not have cannot be bound.
	show_input_box(t.term, nullptr, "T", "P", nullptr, nullptr, 40, "192.0.2.77", 0, 0,
		       validate_local_ipv4, TEXT_(T_OK), nullptr, nullptr);
	// The syntax is right, so the refusal comes from trying the address and carries another title
	// than the syntax errors above.
	t.key(KBD_ENTER);
	dialog_instance *box = top_dialog(t);
	ASSERT_TRUE(box);
	EXPECT_EQ(box->desc->title, TEXT_(T_BAD_IP_ADDRESS));
	std::string text = static_cast<const char *const *>(box->desc->udata)[0];
	// The address, a colon and the system's text, with no blank between those two.
	EXPECT_EQ(text.rfind("Unable to use local IP address 192.0.2.77:", 0), 0u) << text;
	// Neither the words before it nor a dotted address contains a colon, so the first one found is
	// the one after the address.
	EXPECT_NE(text[text.find(':') + 1], ' ') << text;
}

TEST_F(dialogs, message_boxes)
{
	test_terminal t(80, 25);
	// Static, since a lambda that captures nothing can still reach it and only such a lambda
	// converts to a plain function pointer. It is reset because it keeps its value when the test
	// is repeated.
	static int pressed;
	pressed = 0;
	auto yes = [](void *data) { pressed = *static_cast<int *>(data); };
	int value = 7;
	static const char title[] = "Q";
	// With AL_EXTD_TEXT the message comes in pieces up to a nullptr, and the data follows. Three
	// buttons are announced, but the one without a text is skipped, so the box has two and "No" is
	// at index 1.
	show_message_box(t.term, nullptr, title, AL_CENTER | AL_EXTD_TEXT, "Really ", "go?", nullptr,
			 &value, 3, "Yes", (message_box_function)yes, B_ENTER, nullptr, nullptr, 0,
			 "No", nullptr, B_ESC);
	dialog_instance *box = top_dialog(t);
	ASSERT_EQ(box->count, 2);
	EXPECT_EQ(std::string(box->states[1].control->text), "No");
	int y = box->y + 3;
	EXPECT_NE(t.row_text(y).find("Really go?"), std::string::npos);
	EXPECT_EQ(message_box_is_open(t.term, title, nullptr, nullptr), 1);
	EXPECT_EQ(message_box_is_open(t.term, "q", nullptr, nullptr), 0);
	auto is_seven = [](void *, void *box_data) -> int { return *static_cast<int *>(box_data) == 7; };
	auto is_eight = [](void *, void *box_data) -> int { return *static_cast<int *>(box_data) == 8; };
	EXPECT_EQ(message_box_is_open(t.term, title, is_seven, nullptr), 1);
	EXPECT_EQ(message_box_is_open(t.term, title, is_eight, nullptr), 0);
	// Esc presses "No", which has no function, so the box closes and `pressed` stays 0.
	t.key(KBD_ESC);
	EXPECT_EQ(pressed, 0);
	EXPECT_FALSE(top_dialog(t));
	// Without AL_EXTD_TEXT the message is a single string and the data comes directly after it.
	show_message_box(t.term, nullptr, title, 0, "Sure?", &value, 2, "Yes",
			 (message_box_function)yes, B_ENTER, "No", nullptr, B_ESC);
	t.key(KBD_ENTER);
	EXPECT_EQ(pressed, 7);
	EXPECT_EQ(message_box_is_open(t.term, title, nullptr, nullptr), 0);
}

TEST_F(dialogs, input_boxes)
{
	test_terminal t(80, 25);
	static std::string got;
	got = "(none)";
	// One function serves both buttons: OK passes the text, Cancel passes nullptr.
	auto take = [](void *, char *text) { got = text ? text : "(cancel)"; };
	input_history history = INPUT_HISTORY_INIT(history);
	// A 15-character default in a 10-byte buffer keeps 9.
	show_input_box(t.term, nullptr, "T", "P", nullptr, &history, 10, "123456789abcdef", 0, 0,
		       nullptr, "Only", (input_box_function)take, nullptr);
	dialog_instance *box = top_dialog(t);
	EXPECT_STREQ(box->states[0].edited, "123456789");
	// The field and one button: the nullptr after the first pair ends the list. The first button
	// gets the Enter key.
	ASSERT_EQ(box->count, 2);
	EXPECT_EQ(box->states[1].control->gid, B_ENTER);
	t.key(KBD_ESC); // a single button is no cancel button
	EXPECT_EQ(top_dialog(t), box);
	t.key(KBD_ENTER);
	EXPECT_FALSE(top_dialog(t));
	EXPECT_EQ(got, "123456789");
	// Accepting stored the text in the history; the cancelled box below leaves the count at 1.
	ASSERT_EQ(history.count, 1);

	show_input_box(t.term, nullptr, "T", "P", nullptr, &history, 10, "", 0, 0, nullptr,
		       TEXT_(T_OK), (input_box_function)take, TEXT_(T_CANCEL),
		       (input_box_function)take, nullptr);
	t.key(KBD_UP);
	EXPECT_STREQ(top_dialog(t)->states[0].edited, "123456789");
	t.key(KBD_ESC);
	EXPECT_EQ(got, "(cancel)");
	EXPECT_EQ(history.count, 1);
	input_history_free(&history);

	// A text longer than the field scrolls so that the cursor stays inside it.
	show_input_box(t.term, nullptr, "T", "P", nullptr, nullptr, 200, "", 0, 0, nullptr,
		       TEXT_(T_OK), nullptr, nullptr);
	dialog_control_state *s = &top_dialog(t)->states[0];
	ASSERT_EQ(s->width, 60);
	for (int i = 0; i < 70; i++)
		t.key('a' + i % 26);
	// After 70 characters the cursor stands at 70 and must fall on the last of the 60 cells,
	// number 59: 70 - 59 = 11. The row thus shows 59 characters and a blank for the cursor.
	EXPECT_EQ(s->first_shown, 11);
	EXPECT_EQ(t.row_text(s->y).substr(s->x, 60), std::string(s->edited + 11, 59) + " ");
	t.key(KBD_HOME);
	EXPECT_EQ(s->first_shown, 0);
	t.key(KBD_END);
	EXPECT_EQ(s->first_shown, 11);
	// With OK as the only button Esc has no effect; it is Enter that closes the box.
	t.key(KBD_ESC);
	t.key(KBD_ENTER);
}

TEST_F(dialogs, input_history_drops_duplicates_and_keeps_a_bounded_number)
{
	input_history h = INPUT_HISTORY_INIT(h);
	input_history_push(&h, "x", 1);
	input_history_push(&h, "y", 1);
	input_history_push(&h, "", 1);
	input_history_push(&h, "x", 1);
	// With the last argument 1 the empty text is not stored, and the second "x" replaces the first
	// at the front: "x" is the newest, "y" the oldest.
	ASSERT_EQ(h.count, 2);
	EXPECT_STREQ(list_record<input_history_entry>(h.entries.next)->text, "x");
	EXPECT_STREQ(list_record<input_history_entry>(h.entries.prev)->text, "y");
	// With 0 no duplicate is looked for, and the count grows.
	input_history_push(&h, "x", 0);
	EXPECT_EQ(h.count, 3);
	for (int i = 0; i < INPUT_HISTORY_MAX + 10; i++)
		input_history_push(&h, std::to_string(i).c_str(), 0);
	EXPECT_EQ(h.count, INPUT_HISTORY_MAX);
	EXPECT_EQ(list_size(h.entries), (size_t)INPUT_HISTORY_MAX);
	// The numbers pushed run from 0 to INPUT_HISTORY_MAX + 9. The last INPUT_HISTORY_MAX of them
	// remain, so the oldest left is 10, and the earlier entries are gone too.
	EXPECT_STREQ(list_record<input_history_entry>(h.entries.prev)->text, "10");
	input_history_free(&h);
	EXPECT_TRUE(list_empty(h.entries));
}

TEST_F(dialogs, utf8_text_is_edited_by_characters)
{
	test_terminal t(80, 25, "xterm", utf8_codepage);
	ASSERT_EQ(ui_charset_of(t.term), utf8_codepage);
	char buffer[8] = "";
	show_input_box(t.term, nullptr, "T", "P", nullptr, nullptr, sizeof buffer, "", 0, 0,
		       nullptr, TEXT_(T_OK), nullptr, nullptr);
	dialog_instance *box = top_dialog(t);
	dialog_control_state *s = &box->states[0];
	t.key('a');
	// A key above ASCII is a character number and is stored as UTF-8: two bytes for this one and
	// three for the next, which with the a makes six bytes of text.
	t.key(0xe9);
	t.key(0x20ac);
	EXPECT_STREQ(s->edited, "a\xc3\xa9\xe2\x82\xac");
	t.key(0x20ac); // would need 9 bytes with the NUL
	EXPECT_STREQ(s->edited, "a\xc3\xa9\xe2\x82\xac");
	// One step left passes all three bytes of the euro sign, and Backspace removes both bytes of
	// the accented letter; working by bytes would leave broken sequences.
	t.key(KBD_LEFT);
	t.key(KBD_BS);
	EXPECT_STREQ(s->edited, "a\xe2\x82\xac");
	EXPECT_EQ(s->cursor, 1);
	// One cell per character: the euro sign has no cell byte of its own.
	EXPECT_EQ(t.row_text(s->y).substr(s->x, 3), "a* ");
	t.key(KBD_ESC);
}
