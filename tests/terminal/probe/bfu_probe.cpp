// A test-only program: the interactive start with a test root window that opens the dialog
// toolkit's windows. Row 0 shows what the owner holds: "name=<text> check=<n> input=<text>
// action=<last menu action>", row 1 "clip=<clipboard>".
//   d  a dialog: a text field "Name", a password field "Secret", a checkbox "Check", OK, Cancel
//   i  an input box "Go" with a history
//   m  the menu bar: File (Alpha, More > Deep), View (Beta), Help (About)
//   q  closes the terminal
#include <cstdio>
#include <cstring>

#include "intl/text_ref.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "tests/support/probe_main.h"

// These statics outlive the windows that edit them. The form's controls and the input box's
// callback write here, the menu entries set action, and draw_probe prints the result. name holds
// 20 characters and a terminating zero, input 40. secret is edited by the form but never printed.
static char name[21];
static char secret[21];
static int check;
static char input[41];
// Points at string literals, the first one here and later ones from the menu entries, so nothing
// is copied or freed.
static const char *action = "none";
static input_history go_history = INPUT_HISTORY_INIT(go_history);

static void draw_probe(text_terminal *term)
{
	// Blanks the window first, so a shorter line leaves no tail of a longer one drawn before.
	fill_rect(term, 0, 0, term->width, term->height, ' ', 0x07);
	char line[200];
	snprintf(line, sizeof line, "name=%s check=%d input=%s action=%s", name, check, input,
		 action);
	put_text(term, 0, 0, term->width, line, 0x07);
	char *clip = read_own_clipboard(term);
	// A long clipboard is cut: 200 bytes leave room for "clip=", 194 bytes of text and the
	// terminating zero.
	snprintf(line, sizeof line, "clip=%s", clip ? clip : "none");
	if (clip)
		mem_free(clip);
	put_text(term, 0, 1, term->width, line, 0x07);
	set_cursor_pos(term, 0, 0, term->width - 1, term->height - 1);
}

static void show_form(text_terminal *term)
{
	// Static because the dialog keeps using udata after this function returns. The order follows
	// the first three controls.
	static const char *const labels[] = {"Name", "Secret", "Check"};
	dialog_desc *d = dialog_desc_alloc(5, 0, nullptr);
	d->title = "Probe";
	d->layout = group_dialog_layout;
	d->udata = const_cast<const char **>(labels);
	d->controls[0] = {D_FIELD, 0, 0, nullptr, nullptr, sizeof name, name, {}, nullptr};
	d->controls[1] = {D_FIELD_PASS, 0, 0, nullptr, nullptr, sizeof secret, secret, {}, nullptr};
	d->controls[2] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof check, &check, {}, nullptr};
	d->controls[3] = {D_BUTTON, B_ENTER, 0, dialog_accept, nullptr, 0, nullptr, {},
			  TEXT_(T_OK)};
	d->controls[4] = {D_BUTTON, B_ESC, 0, close_dialog_action, nullptr, 0, nullptr, {},
			  TEXT_(T_CANCEL)};
	// d goes along in a null-ended ownership list, so it is not freed here.
	show_dialog(term, d, owned_list_new(d, nullptr));
}

static void take_input(void *, char *text)
{
	// input also gives the box its size limit, so both sides follow the one array.
	copy_bounded(input, text, sizeof input);
}

static void draw_probe_callback(text_terminal *term, void *)
{
	draw_probe(term);
}

static void set_action(text_terminal *term, void *data, void *)
{
	action = static_cast<const char *>(data);
	// Setting action changes nothing on screen by itself, so row 0 is redrawn through the root
	// window.
	paint_window(root_window(term), draw_probe_callback, nullptr);
}

// The entry with null text ends the array; show_pulldown is given no count.
static menu_entry deeper_menu[] = {
	{"Deep", "", "D", set_action, (void *)"deep", 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

static void open_deeper(text_terminal *term, void *, void *)
{
	show_pulldown(term, deeper_menu, nullptr);
}

// The 1 in "More" marks an entry whose function opens another menu instead of finishing the
// choice.
static menu_entry file_menu[] = {
	{"Alpha", "", "A", set_action, (void *)"alpha", 0, 0},
	{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0},
	{"More", ">", "M", open_deeper, nullptr, 1, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
static menu_entry view_menu[] = {
	{"Beta", "", "B", set_action, (void *)"beta", 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
static menu_entry help_menu[] = {
	{"About", "", "A", set_action, (void *)"about", 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// Serves all three bar entries: each passes its own array as data, so "View" opens view_menu.
static void open_menu(text_terminal *term, void *data, void *)
{
	show_pulldown(term, static_cast<menu_entry *>(data), nullptr);
}

static menu_entry bar_menu[] = {
	{"File", "", "F", open_menu, file_menu, 1, 0},
	{"View", "", "V", open_menu, view_menu, 1, 0},
	{"Help", "", "H", open_menu, help_menu, 1, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

static void probe_root_handler(term_window *window, terminal_event *event, int)
{
	text_terminal *term = window->terminal;
	switch (probe_plain_key(window, event, draw_probe)) {
	case 'd':
		show_form(term);
		break;
	case 'i':
		show_input_box(term, nullptr, "Go", "Where to", nullptr, &go_history, sizeof input,
			       "", 0, 0, nullptr, TEXT_(T_OK), take_input, TEXT_(T_CANCEL), nullptr,
			       nullptr);
		break;
	case 'm':
		// With -1 the bar starts with no pull-down open; an index would open that entry at once.
		show_menu_bar(term, bar_menu, nullptr, -1);
		break;
	case 'q':
		// Deferred, because this handler is still running on the terminal that is to be freed.
		defer_call(reinterpret_cast<deferred_function>(free_terminal), term);
		break;
	default:
		break;
	}
}

static void release_probe()
{
	// The history is static and belongs to no window, so it is released at the program's end.
	input_history_free(&go_history);
	free_own_clipboard();
}

int main(int, char **argv)
{
	static const probe_program probe = {probe_root_handler, nullptr, nullptr, release_probe};
	return run_probe(argv, probe);
}
