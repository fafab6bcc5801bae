// Form controls in the parser: finding the form around a control, the control handlers, the
// inline readers of TEXTAREA and single-choice SELECT, and the menu trees of SELECT fields.
//
// Each control becomes a form_field (document/fdoc.h) that is written into the document as its
// placeholder (underscores, brackets, the button label) with the field attached to the top
// element, and handed to the layout with HTML_SPECIAL_CONTROL, which takes it over. Editing,
// choosing and submitting are the viewer's; the field keeps the form, name, value and flags.
#pragma once

struct form_field;

// One entry of a SELECT's menu. Arrays of entries end with an entry whose text is none; the
// fields follow the toolkit's menu entries so that the viewer can show them as a pull-down.
struct select_menu_item {
	char *text;             // the label, in the output charset
	const char *right_text; // "" for an option, ">" for a group (static)
	int option;             // the option's index; -1 for a group
	select_menu_item *submenu; // a group's entries
	unsigned char from_label;  // the option's text came from a "label" attribute
};

// Element handlers (attribute text in).
void elem_input(const char *attributes);
void elem_button(const char *attributes);
void elem_select(const char *attributes);
void elem_option(const char *attributes);
void elem_textarea(const char *attributes);

// The parser's inline readers: a TEXTAREA and a SELECT without "multiple" (outside dump mode),
// whose tags end at after. They answer where parsing goes on.
const char *read_inline_textarea(const char *attributes, const char *after, const char *end);
const char *read_inline_select(const char *attributes, const char *after, const char *end);

// The form state of one document formatting: begin_form_state with the document's source
// before the first run, end_form_state after the last. Without it (a parser run of its own)
// every control scans its run from the start.
void begin_form_state(const char *document_start, const char *document_end);
void end_form_state();

// The form state of the current form (filled by locate_enclosing_form).
struct current_form {
	int found;
	int position;   // source offset of the FORM's "<"
	int method;     // FORM_GET ...
	char *action;
	char *target;
	char *name;
	char *onsubmit;
};
extern current_form form_now;

// Sets form_now for a control whose attribute text is given: the last FORM tag before it in the
// document source, none while only measuring. The source is scanned forward only, so all the
// controls of a document cost one pass over it.
void locate_enclosing_form(const char *control_attributes);
// Fills form_now from a FORM tag's attribute text.
void read_form_attributes(const char *attributes);
// Lowers a width above the available one to it, but not below 6.
void clamp_field_width(int *width);

// Menu building for a SELECT: index -1 with a text opens a group (the first call creates the
// root, whose text is dropped); -1 without text closes the current group; any other index
// appends an option. finish_select_menu answers the root (none when none was opened).
void add_select_menu_item(const char *text, int index, int from_content);
[[nodiscard]] select_menu_item *finish_select_menu();
// labels[option] for every option of the tree: "group label " prefixes for options labelled by
// a "label" attribute, the text alone for options labelled by their content. New texts.
void label_select_options(const select_menu_item *menu, const char *prefix, char **labels);
// Whether an option is in the entries (searching groups too).
int select_menu_has_option(const select_menu_item *menu, int option);
// Frees every entry's text, the groups' entries and the array.
void free_select_menu_items(select_menu_item *menu);

// Opens a SELECT menu (the root, or a group's entries) with the entry that holds the current
// option selected (the first entry when none does), through the hook below.
void open_select_group_menu(void *terminal, select_menu_item *menu, void *session,
			    int current_option);
// Filled by the viewer: shows entries as a pull-down on the terminal with one selected.
extern void (*show_select_pulldown)(void *terminal, select_menu_item *menu, int selected,
				    void *session);
