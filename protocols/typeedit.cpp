// The association and extension editors, and the item dialog of list windows.
#include "protocols/typeedit.h"

#include <cstring>

#include "intl/charsets.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/terminal.h"

// The character set of the items' texts: 7-bit ASCII.
constexpr int ASCII_CODEPAGE = 0;

/* --- the item dialog --- */

char *list_text_convert(int from, int to, const char *text)
{
	return convert_cp_string(from, to, text, nullptr);
}

void list_item_unlink(list_editor_item *item)
{
	if (item->list.next && item->list.next != &item->list)
		del_from_list(&item->list);
}

list_item_dialog *new_list_item_dialog(dialog_instance *list_dialog, list_editor_item *item,
				       list_done_function done, void *done_data)
{
	list_item_dialog *d = mem_calloc<list_item_dialog>();
	d->list_dialog = list_dialog;
	d->desc = static_cast<list_editor_desc *>(list_dialog->desc->udata2);
	d->item = item;
	d->done = done;
	d->done_data = done_data;
	return d;
}

static void raise_width(int *width, int value)
{
	if (value > *width)
		*width = value;
}

static int label_width(text_terminal *term, const char *text)
{
	return (int)strlen(translate_text(text, term));
}

// The inner width by the dialog's rule.
static int item_dialog_width(dialog_instance *dlg, list_item_dialog *d, text_terminal *term)
{
	int fields = d->fields, boxes = d->checkboxes;
	dialog_control_state *buttons = dlg->states + fields + boxes;
	int max = 0, min = 0;
	for (int i = 0; i < fields; i++) {
		if (d->width_rule != ITEM_WIDTH_WIDE)
			widen_to_longest_line(term, d->captions[i], &max, 0);
		widen_to_longest_word(term, d->captions[i], &min, 0);
		if (d->width_rule == ITEM_WIDTH_FIELDS)
			raise_width(&max, ITEM_FIELD_SIZE);
	}
	for (int i = 0; i < boxes; i++) {
		// A checkbox entry is its box, a blank and its label.
		int entry = 4 + label_width(term, d->check_labels[i]);
		raise_width(&max, entry);
		raise_width(&min, entry);
	}
	widen_to_button_row(term, buttons, 2, d->width_rule == ITEM_WIDTH_WIDE ? &min : &max);
	widen_to_widest_button(term, buttons, 2, &min);
	int w;
	if (d->width_rule == ITEM_WIDTH_WIDE) {
		w = 9 * term->width / 10 - 12;
		raise_width(&w, min);
	} else {
		w = dialog_inner_width(term, max, min);
		if (d->width_rule == ITEM_WIDTH_TEXTS && w > term->width - 12)
			w = term->width - 12;
	}
	return w < 1 ? 1 : w;
}

// Lays the controls out from row *y at column x (without a terminal only measuring).
static void item_dialog_rows(dialog_instance *dlg, list_item_dialog *d, text_terminal *term,
			     int x, int *y, int w, int *rw)
{
	text_terminal *t = dialog_terminal(dlg);
	unsigned char color = dialog_text_color(t);
	for (int i = 0; i < d->fields; i++) {
		layout_caption_and_field(dlg, term, d->captions[i], &dlg->states[i], x, y, w, rw,
					 color, 0);
		(*y)++;
	}
	if (d->checkboxes) {
		layout_checkbox_column(dlg, term, dlg->states + d->fields, d->checkboxes, x, y, w, rw,
				       d->check_labels);
		(*y)++;
	}
	layout_buttons(dlg, term, dlg->states + d->fields + d->checkboxes, 2, x, y, w, rw,
		       AL_CENTER);
}

static void list_item_dialog_layout(dialog_instance *dlg)
{
	list_item_dialog *d = static_cast<list_item_dialog *>(dlg->desc->udata);
	text_terminal *term = dialog_terminal(dlg);
	bool braille = terminal_is_braille(term);
	int w = item_dialog_width(dlg, d, term);
	int rw = 0, y = braille ? 0 : -1;
	item_dialog_rows(dlg, d, nullptr, 0, &y, w, &rw);
	dlg->width = rw + 12;
	dlg->height = y + 4;
	dialog_center(dlg);
	dialog_draw_frame(dlg);
	y = dlg->y + (braille ? 3 : 2);
	item_dialog_rows(dlg, d, term, dlg->x + 6, &y, rw, nullptr);
}

// OK: the typed texts go into the item, which goes to the list editor.
static void list_item_dialog_ok(void *data)
{
	list_item_dialog *d = static_cast<list_item_dialog *>(data);
	d->store(d, dialog_terminal(d->list_dialog));
	d->stored = 1;
	d->done(d->list_dialog, d->done_data, d->item, d->desc);
}

// Closing: an item that was not handed over is freed.
static void list_item_dialog_abort(dialog_instance *dlg)
{
	list_item_dialog *d = static_cast<list_item_dialog *>(dlg->desc->udata);
	if (!d->stored && d->item)
		d->free_item(d->item);
	d->item = nullptr;
}

void show_list_item_dialog(list_item_dialog *d, const char *title)
{
	int n = d->fields + d->checkboxes + 2;
	dialog_desc *desc = dialog_desc_alloc(n, 0, nullptr);
	desc->title = title;
	desc->layout = list_item_dialog_layout;
	desc->abort_hook = list_item_dialog_abort;
	desc->udata = d;
	desc->udata2 = d;
	desc->refresh = list_item_dialog_ok;
	desc->refresh_data = d;
	dialog_control *c = desc->controls;
	for (int i = 0; i < d->fields; i++, c++) {
		c->type = D_FIELD;
		c->data_length = ITEM_FIELD_SIZE;
		c->data = d->buffers[i];
	}
	for (int i = 0; i < d->checkboxes; i++, c++) {
		c->type = D_CHECKBOX;
		c->data_length = sizeof(int);
		c->data = d->check_values[i];
	}
	c->type = D_BUTTON;
	c->gid = B_ENTER;
	c->action = dialog_accept;
	c->text = TEXT_(T_OK);
	c++;
	c->type = D_BUTTON;
	c->gid = B_ESC;
	c->action = close_dialog_action;
	c->text = TEXT_(T_CANCEL);
	show_dialog(dialog_terminal(d->list_dialog), desc, owned_list_new(desc, d, nullptr));
}

// Fills a field's buffer with an item text converted from 7-bit ASCII for the terminal.
static void fill_field(list_item_dialog *d, int field, const char *text, text_terminal *term)
{
	char *shown = list_text_convert(ASCII_CODEPAGE, terminal_charset(term), text ? text : "");
	copy_bounded(d->buffers[field], shown, ITEM_FIELD_SIZE);
	mem_free(shown);
}

// A field's text converted from the terminal's character set to 7-bit ASCII, replacing *text.
static void take_field(list_item_dialog *d, int field, char **text, text_terminal *term)
{
	if (*text)
		mem_free(*text);
	*text = list_text_convert(terminal_charset(term), ASCII_CODEPAGE, d->buffers[field]);
}

/* --- associations --- */

static input_history association_search_history = INPUT_HISTORY_INIT(association_search_history);
static input_history extension_search_history = INPUT_HISTORY_INIT(extension_search_history);

static association_item *as_association(list_editor_item *item)
{
	return reinterpret_cast<association_item *>(item);
}

static extension_item *as_extension(list_editor_item *item)
{
	return reinterpret_cast<extension_item *>(item);
}

static list_editor_item *new_association_item(void *)
{
	association_item *a = mem_calloc<association_item>();
	a->list.next = a->list.prev = &a->list;
	a->label = heap_copy_string("");
	a->content_types = heap_copy_string("");
	a->program = heap_copy_string("");
	a->run_on_terminal = a->run_in_xwindow = a->block_terminal = a->ask_before_opening = 1;
	a->system_id = TYPES_SYSTEM_ID;
	return reinterpret_cast<list_editor_item *>(a);
}

static void delete_association_item(list_editor_item *item)
{
	list_item_unlink(item);
	free_association_item(as_association(item));
}

static void replace_text(char **target, const char *source)
{
	if (*target)
		mem_free(*target);
	*target = heap_copy_string(source ? source : "");
}

static void copy_association_item(list_editor_item *source, list_editor_item *target)
{
	association_item *s = as_association(source), *t = as_association(target);
	replace_text(&t->label, s->label);
	replace_text(&t->content_types, s->content_types);
	replace_text(&t->program, s->program);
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
	char *shown = list_text_convert(ASCII_CODEPAGE, terminal_charset(term), line);
	mem_free(line);
	return shown;
}

static char *association_item_text(text_terminal *term, list_editor_item *item, int for_display)
{
	if (item == association_list_desc.head)
		return heap_copy_string(translate_text(TEXT_(T_ASSOCIATIONS), term));
	association_item *a = as_association(item);
	int length;
	char *line = str_new(&length);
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

list_editor_item *list_find_round(list_editor_item *head, list_editor_item *start,
				    int direction, bool (*matches)(list_editor_item *, const char *),
				    const char *text)
{
	list_editor_item *item = start;
	do {
		list_head *l = direction == 1 ? item->list.next : item->list.prev;
		item = list_record<list_editor_item>(l);
		if (item != head && matches(item, text))
			return item;
	} while (item != start);
	return nullptr;
}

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

static void association_edit_ok(list_item_dialog *d, text_terminal *term)
{
	association_item *a = as_association(d->item);
	take_field(d, 0, &a->label, term);
	take_field(d, 1, &a->content_types, term);
	take_field(d, 2, &a->program, term);
}

static void association_edit_cancel(list_editor_item *item)
{
	delete_association_item(item);
}

static void edit_association_dialog(dialog_instance *list_dialog, list_editor_item *item,
				    list_done_function done, void *done_data, int is_new)
{
	if (is_new != 0 && is_new != 1)
		internal_error("Unsupported dialog title.\n");
	text_terminal *term = dialog_terminal(list_dialog);
	association_item *a = as_association(item);
	list_item_dialog *d = new_list_item_dialog(list_dialog, item, done, done_data);
	d->store = association_edit_ok;
	d->free_item = association_edit_cancel;
	d->width_rule = ITEM_WIDTH_TEXTS;
	d->fields = 3;
	d->captions[0] = TEXT_(T_LABEL);
	d->captions[1] = TEXT_(T_CONTENT_TYPES);
	d->captions[2] = TEXT_(T_PROGRAM__IS_REPLACED_WITH_FILE_NAME);
	fill_field(d, 0, a->label, term);
	fill_field(d, 1, a->content_types, term);
	fill_field(d, 2, a->program, term);
	// The terminal, window-system and blocking flags are not shown and keep their values.
	d->checkboxes = 3;
	d->check_labels[0] = TEXT_(T_ASK_BEFORE_OPENING);
	d->check_labels[1] = TEXT_(T_ACCEPTS_HTTP_URLS);
	d->check_labels[2] = TEXT_(T_ACCEPTS_FTP_URLS);
	d->check_values[0] = &a->ask_before_opening;
	d->check_values[1] = &a->accepts_http;
	d->check_values[2] = &a->accepts_ftp;
	show_list_item_dialog(d, TEXT_(is_new ? T_ADD_ASSOCIATION : T_EDIT_ASSOCIATION));
}

/* --- extensions --- */

static list_editor_item *new_extension_item(void *)
{
	extension_item *e = mem_calloc<extension_item>();
	e->list.next = e->list.prev = &e->list;
	e->extensions = heap_copy_string("");
	e->content_type = heap_copy_string("");
	return reinterpret_cast<list_editor_item *>(e);
}

static void delete_extension_item(list_editor_item *item)
{
	list_item_unlink(item);
	free_extension_item(as_extension(item));
}

static void copy_extension_item(list_editor_item *source, list_editor_item *target)
{
	extension_item *s = as_extension(source), *t = as_extension(target);
	replace_text(&t->extensions, s->extensions);
	replace_text(&t->content_type, s->content_type);
}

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

static void extension_edit_ok(list_item_dialog *d, text_terminal *term)
{
	extension_item *e = as_extension(d->item);
	take_field(d, 0, &e->extensions, term);
	take_field(d, 1, &e->content_type, term);
}

static void extension_edit_cancel(list_editor_item *item)
{
	delete_extension_item(item);
}

static void edit_extension_dialog(dialog_instance *list_dialog, list_editor_item *item,
				  list_done_function done, void *done_data, int is_new)
{
	if (is_new != 0 && is_new != 1)
		internal_error("Unsupported dialog title.\n");
	text_terminal *term = dialog_terminal(list_dialog);
	extension_item *e = as_extension(item);
	list_item_dialog *d = new_list_item_dialog(list_dialog, item, done, done_data);
	d->store = extension_edit_ok;
	d->free_item = extension_edit_cancel;
	d->width_rule = ITEM_WIDTH_TEXTS;
	d->fields = 2;
	d->captions[0] = TEXT_(T_EXTENSIONS);
	d->captions[1] = TEXT_(T_CONTENT_TYPE);
	fill_field(d, 0, e->extensions, term);
	fill_field(d, 1, e->content_type, term);
	show_list_item_dialog(d, TEXT_(T_EXTENSION_TITLE));
}

/* --- the descriptions and the menu actions --- */

static list_editor_desc make_type_desc(list_editor_item *head, int which)
{
	list_editor_desc d = {};
	d.kind = LIST_FLAT;
	d.head = head;
	d.charset = ASCII_CODEPAGE;
	d.visible_rows = 15;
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

list_editor_desc association_list_desc =
    make_type_desc(reinterpret_cast<list_editor_item *>(&association_list), 0);
list_editor_desc extension_list_desc =
    make_type_desc(reinterpret_cast<list_editor_item *>(&extension_list), 1);

void open_associations_manager(text_terminal *term, void *, void *session)
{
	open_list_window(&association_list_desc, association_list_desc.head, term, session);
}

void open_extensions_manager(text_terminal *term, void *, void *session)
{
	open_list_window(&extension_list_desc, extension_list_desc.head, term, session);
}

void free_type_editor_histories()
{
	input_history_free(&association_search_history);
	input_history_free(&extension_search_history);
}
