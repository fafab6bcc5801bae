// The association and extension editors.
#include "protocols/typeedit.h"

#include "intl/language.h"
#include "intl/text_ref.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/terminal.h"

// The character set of the items' texts: 7-bit ASCII.
constexpr int ASCII_CODEPAGE = 0;

/* --- associations --- */

static input_history association_search_history = INPUT_HISTORY_INIT(association_search_history);
// Both histories live as long as the program, shared by whichever windows search these lists,
// until free_type_editor_histories releases them.
static input_history extension_search_history = INPUT_HISTORY_INIT(extension_search_history);

// The list editor handles items only as list_editor_item. The cast holds only while
// association_item begins with the same members, so the members of its own must come after those.
static association_item *as_association(list_editor_item *item)
{
	return reinterpret_cast<association_item *>(item);
}

// The layout rule of as_association binds extension_item as well.
static extension_item *as_extension(list_editor_item *item)
{
	return reinterpret_cast<extension_item *>(item);
}

// Makes an item that is not yet in the list. The three texts start as empty strings, not null,
// because the row text, the comparison and the dialog read them without a check of their own.
static list_editor_item *new_association_item(void *)
{
	association_item *a = mem_calloc<association_item>();
	a->label = heap_copy_string("");
	a->content_types = heap_copy_string("");
	a->program = heap_copy_string("");
	// These four flags start on; mem_calloc leaves accepts_http and accepts_ftp at 0, so a new
	// association takes no URLs directly until the user ticks them.
	a->run_on_terminal = a->run_in_xwindow = a->block_terminal = a->ask_before_opening = 1;
	a->system_id = TYPES_SYSTEM_ID;
	return reinterpret_cast<list_editor_item *>(a);
}

// Unlinking comes first: freeing a linked item would leave its neighbours pointing at released
// memory.
static void delete_association_item(list_editor_item *item)
{
	list_item_unlink(item);
	free_association_item(as_association(item));
}

// Copies the ten fields that same_association in protocols/types.cpp compares. The target's list
// links and position are left alone, so it stays where it is. A field added to association_item
// has to be added here too.
static void copy_association_item(list_editor_item *source, list_editor_item *target)
{
	association_item *s = as_association(source), *t = as_association(target);
	list_item_copy_text(&t->label, s->label);
	list_item_copy_text(&t->content_types, s->content_types);
	list_item_copy_text(&t->program, s->program);
	t->run_on_terminal = s->run_on_terminal;
	t->run_in_xwindow = s->run_in_xwindow;
	t->block_terminal = s->block_terminal;
	t->ask_before_opening = s->ask_before_opening;
	t->accepts_http = s->accepts_http;
	t->accepts_ftp = s->accepts_ftp;
	t->system_id = s->system_id;
}

// A line in 7-bit ASCII converted for the terminal.
static char *line_for_terminal(text_terminal *term, char *line)
{
	// The conversion answers a separate string, so the ASCII line is released here and the caller
	// must use only the answer.
	char *shown = list_text_convert(ASCII_CODEPAGE, terminal_charset(term), line);
	mem_free(line);
	return shown;
}

// Builds the row as a new heap string that the caller frees. Label PDF, type application/pdf and
// program "xpdf %" give "PDF: application/pdf -> xpdf %" for display and "PDF: application/pdf"
// otherwise.
static char *association_item_text(text_terminal *term, list_editor_item *item, int for_display)
{
	// The head is shown as the title row. It has to be sorted out before the fields are read,
	// since its label and program are null.
	if (item == association_list_desc.head)
		return heap_copy_string(translate_text(TEXT_(T_ASSOCIATIONS), term));
	association_item *a = as_association(item);
	int length;
	char *line = str_new(&length);
	// An entry stored for another system is marked, as matching_associations passes over it
	// although it stays in the list.
	if (a->system_id != TYPES_SYSTEM_ID)
		str_add(&line, &length, "XX ");
	str_add(&line, &length, a->label);
	if (a->content_types && *a->content_types) {
		str_add(&line, &length, ": ");
		str_add(&line, &length, a->content_types);
	}
	if (for_display) {
		str_add(&line, &length, " -> ");
		str_add(&line, &length, a->program);
	}
	return line_for_terminal(term, line);
}

// The search looks at the label and the content types; the program is not searched, although the
// row shows it.
static bool association_matches(list_editor_item *item, const char *text)
{
	association_item *a = as_association(item);
	return contains_nocase(a->label, text) || contains_nocase(a->content_types, text);
}

static list_editor_item *find_association_item(list_editor_item *start, const char *text,
					       int direction)
{
	return list_find_round(association_list_desc.head, start, direction, association_matches, text);
}

// Stores the text fields under the numbers that edit_association_dialog gave them. The checkboxes
// need no step here, because the dialog holds the addresses of the flags themselves.
static void association_edit_ok(list_item_dialog *d, text_terminal *)
{
	association_item *a = as_association(d->item);
	list_item_take_field(d, 0, &a->label, ASCII_CODEPAGE);
	list_item_take_field(d, 1, &a->content_types, ASCII_CODEPAGE);
	list_item_take_field(d, 2, &a->program, ASCII_CODEPAGE);
}

// The item is unlinked and released with its texts, so nothing may keep a pointer to it after the
// dialog is cancelled.
static void association_edit_cancel(list_editor_item *item)
{
	delete_association_item(item);
}

// Fills a general item dialog with this item's callbacks, captions, texts and flags, and shows it
// last, when the description is complete. Field and checkbox numbers are array indexes: caption,
// text and value of one number belong together.
static void edit_association_dialog(dialog_instance *list_dialog, list_editor_item *item,
				    list_done_function done, void *done_data, int is_new)
{
	association_item *a = as_association(item);
	list_item_dialog *d = new_list_item_dialog(list_dialog, item, done, done_data, is_new);
	d->store = association_edit_ok;
	d->free_item = association_edit_cancel;
	d->width_rule = ITEM_WIDTH_TEXTS;
	d->fields = 3;
	d->captions[0] = TEXT_(T_LABEL);
	d->captions[1] = TEXT_(T_CONTENT_TYPES);
	d->captions[2] = TEXT_(T_PROGRAM__IS_REPLACED_WITH_FILE_NAME);
	list_item_fill_field(d, 0, a->label, ASCII_CODEPAGE);
	list_item_fill_field(d, 1, a->content_types, ASCII_CODEPAGE);
	list_item_fill_field(d, 2, a->program, ASCII_CODEPAGE);
	// The terminal, window-system and blocking flags are not shown and keep their values.
	d->checkboxes = 3;
	d->check_labels[0] = TEXT_(T_ASK_BEFORE_OPENING);
	d->check_labels[1] = TEXT_(T_ACCEPTS_HTTP_URLS);
	d->check_labels[2] = TEXT_(T_ACCEPTS_FTP_URLS);
	// The dialog gets pointers into the item, so the item must outlive it.
	d->check_values[0] = &a->ask_before_opening;
	d->check_values[1] = &a->accepts_http;
	d->check_values[2] = &a->accepts_ftp;
	show_list_item_dialog(d, TEXT_(is_new ? T_ADD_ASSOCIATION : T_EDIT_ASSOCIATION));
}

/* --- extensions --- */

static list_editor_item *new_extension_item(void *)
{
	// The content type and extension list start as empty strings for the same reason as in
	// new_association_item; the other members stay zero.
	extension_item *e = mem_calloc<extension_item>();
	e->extensions = heap_copy_string("");
	e->content_type = heap_copy_string("");
	return reinterpret_cast<list_editor_item *>(e);
}

static void delete_extension_item(list_editor_item *item)
{
	list_item_unlink(item);
	free_extension_item(as_extension(item));
}

// Only the two texts are copied; the target keeps its own links and place in the list.
static void copy_extension_item(list_editor_item *source, list_editor_item *target)
{
	extension_item *s = as_extension(source), *t = as_extension(target);
	list_item_copy_text(&t->extensions, s->extensions);
	list_item_copy_text(&t->content_type, s->content_type);
}

// The display flag is ignored: a row reads the same in either case, for example "tiff,tif:
// image/tiff". An empty content type leaves out the colon as well.
static char *extension_item_text(text_terminal *term, list_editor_item *item, int)
{
	if (item == extension_list_desc.head)
		return heap_copy_string(translate_text(TEXT_(T_FILE_EXTENSIONS), term));
	extension_item *e = as_extension(item);
	int length;
	char *line = str_new(&length);
	str_add(&line, &length, e->extensions);
	if (e->content_type && *e->content_type) {
		str_add(&line, &length, ": ");
		str_add(&line, &length, e->content_type);
	}
	return line_for_terminal(term, line);
}

static bool extension_matches(list_editor_item *item, const char *text)
{
	extension_item *e = as_extension(item);
	return contains_nocase(e->extensions, text) || contains_nocase(e->content_type, text);
}

static list_editor_item *find_extension_item(list_editor_item *start, const char *text,
					     int direction)
{
	return list_find_round(extension_list_desc.head, start, direction, extension_matches, text);
}

// The field numbers must agree with those in edit_extension_dialog: 0 for the extensions, 1 for
// the type.
static void extension_edit_ok(list_item_dialog *d, text_terminal *)
{
	extension_item *e = as_extension(d->item);
	list_item_take_field(d, 0, &e->extensions, ASCII_CODEPAGE);
	list_item_take_field(d, 1, &e->content_type, ASCII_CODEPAGE);
}

static void extension_edit_cancel(list_editor_item *item)
{
	delete_extension_item(item);
}

// Works like edit_association_dialog but without checkboxes, and with one title for both new and
// existing items.
static void edit_extension_dialog(dialog_instance *list_dialog, list_editor_item *item,
				  list_done_function done, void *done_data, int is_new)
{
	extension_item *e = as_extension(item);
	list_item_dialog *d = new_list_item_dialog(list_dialog, item, done, done_data, is_new);
	d->store = extension_edit_ok;
	d->free_item = extension_edit_cancel;
	d->width_rule = ITEM_WIDTH_TEXTS;
	d->fields = 2;
	d->captions[0] = TEXT_(T_EXTENSIONS);
	d->captions[1] = TEXT_(T_CONTENT_TYPE);
	list_item_fill_field(d, 0, e->extensions, ASCII_CODEPAGE);
	list_item_fill_field(d, 1, e->content_type, ASCII_CODEPAGE);
	show_list_item_dialog(d, TEXT_(T_EXTENSION_TITLE));
}

/* --- the descriptions and the menu actions --- */

static list_editor_desc make_type_desc(list_editor_item *head, int which)
{
	// Members not set below stay zero or null, so a callback that is not assigned is absent rather
	// than undefined.
	list_editor_desc d = {};
	d.kind = LIST_FLAT;
	d.head = head;
	d.charset = ASCII_CODEPAGE;
	d.visible_rows = 15;
	// 0 selects the associations; any other value selects the extensions. Each branch must set the
	// same members, as both descriptions serve the same window code.
	if (which == 0) {
		d.new_item = new_association_item;
		d.edit_dialog = edit_association_dialog;
		d.delete_item = delete_association_item;
		d.copy_item = copy_association_item;
		d.item_text = association_item_text;
		d.find_item = find_association_item;
		d.search_history = &association_search_history;
		d.item_noun = TEXT_(T_ASSOCIATION);
		d.in_use_text = TEXT_(T_ASSOCIATIONS_ALREADY_IN_USE);
		d.window_title = TEXT_(T_ASSOCIATIONS_MANAGER);
		d.delete_title = TEXT_(T_DELETE_ASSOCIATION);
	} else {
		d.new_item = new_extension_item;
		d.edit_dialog = edit_extension_dialog;
		d.delete_item = delete_extension_item;
		d.copy_item = copy_extension_item;
		d.item_text = extension_item_text;
		d.find_item = find_extension_item;
		d.search_history = &extension_search_history;
		d.item_noun = TEXT_(T_EXTENSION);
		d.in_use_text = TEXT_(T_EXTENSIONS_ALREADY_IN_USE);
		d.window_title = TEXT_(T_EXTENSIONS_MANAGER);
		d.delete_title = TEXT_(T_DELETE_EXTENSION);
	}
	return d;
}

// Only the address of association_list is taken here, so it does not matter which of the two
// source files has its globals initialized first.
list_editor_desc association_list_desc =
    make_type_desc(reinterpret_cast<list_editor_item *>(&association_list), 0);
list_editor_desc extension_list_desc =
    make_type_desc(reinterpret_cast<list_editor_item *>(&extension_list), 1);

// The window is opened on the head, which is the title row of the list.
void open_associations_manager(text_terminal *term, void *, void *session)
{
	open_list_window(&association_list_desc, association_list_desc.head, term, session);
}

void open_extensions_manager(text_terminal *term, void *, void *session)
{
	open_list_window(&extension_list_desc, extension_list_desc.head, term, session);
}

// Releases the history entries only; the list items themselves are released by free_type_tables.
void free_type_editor_histories()
{
	input_history_free(&association_search_history);
	input_history_free(&extension_search_history);
}
