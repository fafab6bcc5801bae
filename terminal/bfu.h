// The dialog toolkit: dialogs and their controls, dialog layout, message boxes, input boxes and
// input histories, pull-down menus and the menu bar.
//
// Every dialog is a `dialog_desc` (title, layout function, controls) shown in a window of a
// terminal by `show_dialog`; one window handler serves them all. The handler keeps an edited copy
// of every control's value and copies the copies into the owner's variables only when an OK
// button accepts the dialog (`dialog_accept`). Texts given to the toolkit are interface text
// references or ordinary texts; they are translated when measured or drawn.
//
// The implementation is split by subject: bfu.cpp (dialogs and controls), bfu_layout.cpp
// (layout blocks and the generic layout functions), bfu_boxes.cpp (message and input boxes,
// input histories) and menu.cpp (menus and the menu bar).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/lists.h"

struct text_terminal;
struct term_window;
struct terminal_event;
struct dialog_instance;
struct dialog_control_state;

/* --- owned pointers --- */

// Pointers that a dialog frees when it closes.
struct owned_list {
	int count;
	void *pointers[];
};
// A new list holding the pointers given, ended by none.
[[nodiscard]] owned_list *owned_list_new(void *first, ...);
// Appends the pointers given (ended by none) to *list, creating it when *list is none.
void owned_list_add(owned_list **list, ...);
// Frees every pointer and the list; nothing for none.
void owned_list_free(owned_list *list);

/* --- input histories --- */

// One remembered entry; the text is stored inline.
struct input_history_entry {
	list_head list;
	char text[];
};
// Earlier entries of a text field, newest first (static in its owner).
struct input_history {
	int count;
	list_head entries;
};
// The most entries a history keeps; the oldest go first.
constexpr int INPUT_HISTORY_MAX = 4096;
#define INPUT_HISTORY_INIT(h) {0, {&(h).entries, &(h).entries}}

// Puts a copy of the text at the front; nothing for a missing history or an empty text. With
// drop_duplicates every older equal entry (exact comparison) is removed first.
void input_history_push(input_history *history, const char *text, int drop_duplicates);
// Removes and frees every entry.
void input_history_free(input_history *history);

/* --- dialogs --- */

// Control types.
enum {
	D_END = 0,
	D_CHECKBOX = 1, // a checkbox (gid 0) or a radio button (gid: its group)
	D_FIELD = 2,
	D_FIELD_PASS = 3,
	D_BUTTON = 4,
};
// Button key flags (gid of a button).
enum {
	B_ENTER = 1, // the default button
	B_ESC = 2,   // the cancel button
};
// Bits of dialog_desc.align.
enum {
	AL_LEFT = 0,
	AL_CENTER = 1,
	AL_MASK = 0x1f,
	AL_NOBRLEXP = 0x20, // texts keep their measured width on a braille terminal
	AL_EXTD_TEXT = 0x80, // show_message_box: the texts are a list ended by none
};

// A button's action, or a field's validator (answers nonzero to refuse the value).
typedef int (*dialog_control_function)(dialog_instance *dlg, dialog_control_state *state);
// The owner's functions that message box and input box buttons call.
typedef void (*message_box_function)(void *data);
typedef void (*input_box_function)(void *data, char *text);
// A button's user function: message boxes and dialogs use .message, input boxes .input.
union dialog_user_function {
	message_box_function message;
	input_box_function input;
};

// One control of a dialog.
struct dialog_control {
	int type; // D_*
	int gid;  // checkbox 0 / radio group; button key flags; number field minimum
	int gnum; // radio button value; number field maximum
	dialog_control_function action;
	input_history *history; // of a text field, or none
	int data_length;	// size of the variable (a field's buffer size)
	void *data;		// the owner's variable: an int, or a text buffer
	dialog_user_function udata; // a button's user function
	const char *text;	    // a button's label
};

// A dialog as its owner describes it; usually one heap block with its controls and buffers.
struct dialog_desc {
	const char *title;
	void (*layout)(dialog_instance *dlg);
	// Sees every event first; 0 means it handled the event.
	int (*event_hook)(dialog_instance *dlg, terminal_event *ev);
	void (*abort_hook)(dialog_instance *dlg);
	void *udata;  // for the layout function
	void *udata2; // for the button functions
	int align;    // AL_*
	void (*refresh)(void *data);
	void *refresh_data;
	dialog_control controls[]; // ended by a control of type D_END
};

// The state of one control while its dialog is shown.
struct dialog_control_state {
	int x, y;	    // screen cell, set by the layout
	int width;	    // of a text field
	int first_shown;    // first character shown in a text field
	int cursor;	    // in the text
	int checked;	    // checkboxes and radio buttons
	dialog_control *control;
	list_head history;  // the dialog's copy of the field's history, oldest first
	list_head *history_current; // the entry shown, or &history for none
	char *edited;	    // edited copy of the data (data_length bytes)
};

// A shown dialog: the window's data.
struct dialog_instance {
	term_window *window;
	dialog_desc *desc;
	int x, y, width, height;
	int count;
	int selected;
	owned_list *owned;
	int text_line; // reading line of scrolling texts on braille terminals
	dialog_control_state states[];
};

// A zeroed block holding a dialog_desc with room for controls controls plus the terminating one,
// and extra bytes after them (answered in *extra when extra_size is not 0).
[[nodiscard]] dialog_desc *dialog_desc_alloc(int controls, size_t extra_size, void **extra);

// Opens the dialog in a new window; the owned list (or none) is freed when it closes.
void show_dialog(text_terminal *term, dialog_desc *desc, owned_list *owned);
// The window handler of every dialog.
void dialog_handler(term_window *win, terminal_event *ev, int forward);

void display_dlg_item(dialog_instance *dlg, dialog_control_state *state, int selected);
void draw_dialog_controls(text_terminal *term, dialog_instance *dlg);
void dialog_full_redraw(text_terminal *term, dialog_instance *dlg);
void redraw_dialog_control(dialog_instance *dlg, dialog_control_state *state, int selected);
void dialog_center(dialog_instance *dlg);
void dialog_draw_frame(dialog_instance *dlg);
void dialog_toggle_control(dialog_instance *dlg, dialog_control_state *state);
// 1 when a validator refused (the focus is then on that field).
int dialog_validate(dialog_instance *dlg);
void dialog_store_values(dialog_instance *dlg);
// The action of OK buttons: validates, stores, refreshes, closes.
int dialog_accept(dialog_instance *dlg, dialog_control_state *state);
// Call the button's user function with udata2, then close.
int button_call_and_close(dialog_instance *dlg, dialog_control_state *state);
int message_box_button(dialog_instance *dlg, dialog_control_state *state);
int close_dialog_action(dialog_instance *dlg, dialog_control_state *state);
// Puts the text into the focused field of the dialog in the window (the completion menu's
// action; data is the text).
void dialog_set_field_text(text_terminal *term, void *text, void *window);
int dialog_text_scrolls(dialog_instance *dlg);
// The download box's layout function, which also scrolls its text on braille terminals (set by
// the downloads; none until then).
extern void (*dialog_scrolling_layout)(dialog_instance *dlg);
// The character set of a terminal's interface texts.
int ui_charset_of(text_terminal *term);
// 1 on a braille terminal.
int terminal_is_braille(text_terminal *term);
// The terminal of a dialog.
text_terminal *dialog_terminal(dialog_instance *dlg);

// Validators: 0 accepts; a refusal shows a message box and answers 1.
int validate_int_field(dialog_instance *dlg, dialog_control_state *state);
int validate_hex_field(dialog_instance *dlg, dialog_control_state *state);
int validate_float_field(dialog_instance *dlg, dialog_control_state *state);
int validate_nonempty_field(dialog_instance *dlg, dialog_control_state *state);
int validate_local_ipv4(dialog_instance *dlg, dialog_control_state *state);
int validate_local_ipv6(dialog_instance *dlg, dialog_control_state *state);
// 0 when a socket of the family can be bound to the address; refusals show their box.
int validate_bindable_address(dialog_instance *dlg, const char *text, int family);

// Colours.
constexpr int COLOR_DIALOG = 0x38;
constexpr int COLOR_DIALOG_TITLE = 0x07;
constexpr int COLOR_DIALOG_FIELD = 0x07;
constexpr int COLOR_DIALOG_CHECKBOX = 0x38;
constexpr int COLOR_DIALOG_BUTTON = 0x38;
constexpr int COLOR_DIALOG_BUTTON_SELECTED = 0x47;
constexpr int COLOR_BRAILLE = 0x07;
constexpr int COLOR_BRAILLE_CONTROL = 0x47;
// The dialog colour of a terminal (0x38; 0x07 on braille).
unsigned char dialog_text_color(text_terminal *term);

/* --- layout --- */

// Width measures: each raises *width (set to the screen width first on a braille terminal).
void widen_to_longest_line(text_terminal *term, const char *text, int *width, int align);
void widen_to_longest_word(text_terminal *term, const char *text, int *width, int align);
void widen_to_button_row(text_terminal *term, dialog_control_state *states, int n, int *width);
void widen_to_widest_button(text_terminal *term, dialog_control_state *states, int n, int *width);
void widen_to_group_row(text_terminal *term, const char *const *labels,
			dialog_control_state *states, int n, int *width);
void widen_to_widest_group_entry(text_terminal *term, const char *const *labels,
				 dialog_control_state *states, int n, int *width);
void labels_width_by(text_terminal *term, const char *const *labels, int n, int *width,
		     void (*measure)(text_terminal *, const char *, int *, int));
// For a dialog whose udata is its controls' labels (ending at a null one, or at the last
// control): the number of labelled controls (the buttons follow them), and the widest label by
// line (*max) and by word (*min), both counted from 0.
int measure_control_labels(dialog_instance *dlg, int *max, int *min);

// Placement blocks: with a terminal they draw and place, with none they only measure. rw (the
// width so far) may be none; *row advances.
int layout_wrapped_text(dialog_instance *dlg, text_terminal *term, const char *text, int x,
			int *row, int width, int *rw, unsigned char color, int align);
void layout_buttons(dialog_instance *dlg, text_terminal *term, dialog_control_state *states,
		    int n, int x, int *row, int width, int *rw, int align);
int place_control(dialog_instance *dlg, text_terminal *term, dialog_control_state *state, int x,
		  int *row, int width, int *rw);
void layout_caption_and_field(dialog_instance *dlg, text_terminal *term, const char *caption,
			      dialog_control_state *state, int x, int *row, int width, int *rw,
			      unsigned char color, int align);
void layout_checkbox_with_label(dialog_instance *dlg, text_terminal *term,
				dialog_control_state *state, int x, int *row, int width, int *rw,
				const char *label);
void layout_checkbox_column(dialog_instance *dlg, text_terminal *term,
			    dialog_control_state *states, int n, int x, int *row, int width,
			    int *rw, const char *const *labels);
void layout_group(dialog_instance *dlg, text_terminal *term, const char *const *labels,
		  dialog_control_state *states, int n, int x, int *row, int width, int *rw);

// The generic layout functions.
void message_box_layout(dialog_instance *dlg);
void input_box_layout(dialog_instance *dlg);
void group_dialog_layout(dialog_instance *dlg);
void checkbox_dialog_layout(dialog_instance *dlg);
// The width rule of the generic layouts: min(max, 9 * terminal width / 10 - 12), at least min.
int dialog_inner_width(text_terminal *term, int max, int min);

/* --- message boxes and input boxes --- */

// show_message_box(term, owned, title, flags, texts, user data, button count,
//                  then per button: const char *text, message_box_function, int key flags)
// flags AL_EXTD_TEXT: texts is a list of texts ended by none, otherwise one text; the other bits
// go to the dialog's align. Buttons whose text is none are left out. The owned list (or a new
// one) receives the dialog_desc and the texts array.
void show_message_box(text_terminal *term, owned_list *owned, const char *title, int flags, ...);
// 1 when one of the terminal's windows is a message box with this very title and the match
// function (when given) answers nonzero for (data, the box's user data).
int message_box_is_open(text_terminal *term, const char *title,
			int (*match)(void *data, void *box_data), void *data);
// show_input_box(term, owned, title, prompt, user data, history, buffer size, default text,
//                minimum, maximum, validator, then pairs of button text and
//                input_box_function, ended by a none text)
// The first button is the default; with several the last is the cancel button, whose function
// (when not none) gets the user data and a none text. The others accept the text: it goes to
// the history and to the button's function, then into the buffer.
void show_input_box(text_terminal *term, owned_list *owned, const char *title, const char *prompt,
		    void *data, input_history *history, int buffer_size, const char *default_text,
		    int minimum, int maximum, dialog_control_function validator, ...);
// The action of an input box's accepting buttons.
int input_box_accept(dialog_instance *dlg, dialog_control_state *state);

/* --- menus --- */

typedef void (*menu_function)(text_terminal *term, void *data, void *menu_data);

// One entry of a menu; arrays end with an entry whose text is none.
struct menu_entry {
	const char *text;     // empty for a separator
	const char *shortcut; // shown right-aligned; ">" for a submenu
	const char *hotkey;   // candidate hotkey letters, or MENU_SEPARATOR
	menu_function action;
	void *data;
	int submenu; // 1: opens a submenu (the menus stay open)
	int free_flags; // growable arrays: 2 frees texts, 4 shortcut texts; any: the array
};
// The hotkey text of separator entries.
extern const char menu_separator_marker[];
#define MENU_SEPARATOR menu_separator_marker
enum {
	MENU_FREE_ARRAY = 1,
	MENU_FREE_TEXT = 2,
	MENU_FREE_SHORTCUT = 4,
};

// A pull-down window's data.
struct pulldown_menu {
	int selected;
	int first_shown;
	int shown_rows;
	int wanted_x, wanted_y;
	int x, y, width, height;
	int count;
	void *data;
	term_window *window;
	menu_entry *entries;
	void (*free_function)(void *);
	void *free_value;
	int hotkeys[];
};

// The menu bar window's data.
struct menu_bar {
	int selected;
	int selected_column;
	int count;
	void *data;
	term_window *window;
	menu_entry *entries;
	int hotkeys[];
};

void show_menu_bar(text_terminal *term, menu_entry *entries, void *data, int selected);
void show_pulldown_at(text_terminal *term, menu_entry *entries, void *data, int selected,
		      void (*free_function)(void *), void *free_value);
void show_pulldown(text_terminal *term, menu_entry *entries, void *data);
int choose_hotkey(text_terminal *term, const char *text, const char *hotkey, const int *used,
		  int count);
[[nodiscard]] menu_entry *menu_entries_new(int free_flags);
void menu_entries_add(menu_entry **entries, const char *text, const char *shortcut,
		      const char *hotkey, menu_function action, void *data, int submenu,
		      int position);
void menu_bar_open_selected(text_terminal *term, menu_bar *bar);
void pulldown_run_selected(text_terminal *term, pulldown_menu *menu);
void pulldown_step_selection(pulldown_menu *menu, int step);
void pulldown_layout(text_terminal *term, pulldown_menu *menu);
void draw_menu_bar(text_terminal *term, void *bar);
void draw_pulldown(text_terminal *term, void *menu);
void menu_bar_handler(term_window *win, terminal_event *ev, int forward);
void pulldown_handler(term_window *win, terminal_event *ev, int forward);
