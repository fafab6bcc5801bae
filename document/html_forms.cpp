// Form controls in the parser.
#include "document/html_forms.h"

#include <cstring>

#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_elements.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"

// Holds the form found for the control located last. Its four texts are owned here and freed on
// the next lookup, so a field that outlives the lookup needs its own copies.
current_form form_now;
// Stays null until something installs a menu display; open_select_group_menu then shows nothing.
void (*show_select_pulldown)(void *, select_menu_item *, int, void *);

// Stands for "no limit", so a field's max_length can be compared without testing for a missing
// attribute.
static constexpr int NO_MAX_LENGTH = 536870911;

// ---------------------------------------------------------------------------------------------
// Finding the form

// The FORM tags met so far, in source order, and where the forward scan goes on.
struct form_tag {
	const char *at; // its "<"
	const char *attributes;
};
// The stored pointers point into the document source, so that source must stay in place until
// end_form_state. The forms array is kept in rising address order, which the binary search in
// locate_enclosing_form relies on.
static struct {
	const char *start; // the document source; none outside a document formatting
	const char *end;
	const char *scan_position;
	const char *scanned_to; // the furthest control the scan has reached
	form_tag *forms;
	int count;
	int capacity;
} form_scan;

static void clear_form_now()
{
	free_text(form_now.action);
	free_text(form_now.target);
	free_text(form_now.name);
	free_text(form_now.onsubmit);
	form_now = {};
}

void begin_form_state(const char *document_start, const char *document_end)
{
	// Drops the previous document's array first; overwriting the pointers without this would lose
	// it.
	end_form_state();
	form_scan.start = form_scan.scan_position = form_scan.scanned_to = document_start;
	form_scan.end = document_end;
}

void end_form_state()
{
	clear_form_now();
	if (form_scan.forms)
		mem_free(form_scan.forms);
	// A null start also switches locate_enclosing_form and source_start back to the parser run's
	// own bounds.
	form_scan = {};
}

// Scans from position for FORM tags up to the limit; a tag that reaches beyond the limit (the
// control's own) stays for the next scan. Answers where the next scan begins.
static const char *scan_for_forms(const char *position, const char *limit, const char *end,
				  void (*found)(const char *at, const char *attributes))
{
	for (;;) {
		const char *next = position;
		markup_tag tag;
		// With no tag left the answer is the end, so a later scan from there finds nothing more.
		if (!next_markup_tag(&next, end, &tag))
			return end;
		// The limit is a control's attribute text, which lies inside the control's tag. That tag
		// therefore ends past the limit, and the scan stops at its "<" without consuming it.
		if (tag.end > limit)
			return tag.at;
		if (tag_is_named(&tag, "FORM"))
			found(tag.at, tag.attributes);
		position = next;
	}
}

static void remember_form(const char *at, const char *attributes)
{
	// Scans only move forward, so appending keeps the array sorted by position without any sorting
	// step.
	mem_grow_array(form_scan.forms, form_scan.capacity, form_scan.count + 1);
	form_scan.forms[form_scan.count++] = {at, attributes};
}

static form_tag last_form_seen;
static void note_form(const char *at, const char *attributes)
{
	// Each hit overwrites the one before, so after a scan this holds the last FORM ahead of the
	// limit.
	last_form_seen = {at, attributes};
}

// The document's source start for offsets.
static const char *source_start()
{
	return form_scan.start ? form_scan.start : html_run.start;
}

void locate_enclosing_form(const char *control)
{
	// Clearing comes first so that the early returns below leave "no form found" and not the form
	// of an earlier control.
	clear_form_now();
	if (!call_special(HTML_SPECIAL_FORMATTING, nullptr))
		return;
	form_tag form = {};
	if (form_scan.start) {
		if (control < form_scan.start || control > form_scan.end)
			return;
		// Only a control beyond the furthest one so far needs scanning, and the scan resumes where
		// the last one stopped. An earlier control is answered from the remembered forms, so the
		// source is gone through about once however many controls it has.
		if (control > form_scan.scanned_to) {
			form_scan.scan_position = scan_for_forms(form_scan.scan_position, control,
								 form_scan.end, remember_form);
			form_scan.scanned_to = control;
		}
		// The last FORM before the control.
		int low = 0, high = form_scan.count;
		// Ends with low as the number of forms that start before the control. With forms at 100,
		// 500 and 900 and a control at 600, middle 1 gives low 2, middle 2 gives high 2, and
		// forms[1] at 500 is taken.
		while (low < high) {
			int middle = low + (high - low) / 2;
			if (form_scan.forms[middle].at < control)
				low = middle + 1;
			else
				high = middle;
		}
		if (low > 0)
			form = form_scan.forms[low - 1];
	} else {
		// Outside a document formatting (a parser run of its own): one scan of the run.
		if (control < html_run.start || control > html_run.end)
			return;
		// Must be reset, because note_form does not run when the scan meets no FORM and an older
		// result would be taken for this control's.
		last_form_seen = {};
		scan_for_forms(html_run.start, control, html_run.end, note_form);
		form = last_form_seen;
	}
	if (!form.at)
		return;
	form_now.found = 1;
	// Kept as an offset from the source start, on the same base as new_field uses for the control,
	// so that the two can be subtracted.
	form_now.position = (int)(form.at - source_start());
	read_form_attributes(form.attributes);
}

// Fills in everything of form_now except found and position, which stay with the caller. The old
// texts are freed here too, so it can also be called without a preceding lookup.
void read_form_attributes(const char *attributes)
{
	free_text(form_now.action);
	free_text(form_now.target);
	free_text(form_now.name);
	free_text(form_now.onsubmit);
	form_now.method = FORM_GET;
	char *method = read_attribute_value(attributes, "method");
	if (method && !strcmp_nocase(method, "post")) {
		form_now.method = FORM_POST;
		// The encoding matters only for a post form; with "get" or no method it is not even read.
		char *enctype = read_attribute_value(attributes, "enctype");
		if (enctype && !strcmp_nocase(enctype, "multipart/form-data"))
			form_now.method = FORM_POST_MULTIPART;
		free_text(enctype);
	}
	free_text(method);
	const open_element *top = html_top();
	char *action = read_url_attribute(attributes, "action");
	if (action) {
		form_now.action = resolve_against_base(top->base_url, action);
		mem_free(action);
	} else if (top->base_url) {
		const char *base = top->base_url;
		// The copy stops at a byte of value 1, and for GET also at the query. A base ending in
		// "page?x=1" gives "page" for GET, where the submitted fields form a new query, but keeps
		// "page?x=1" for POST.
		size_t n = strcspn(base, form_now.method == FORM_GET ? "\001?" : "\001");
		form_now.action = heap_copy_bytes(base, n);
	}
	form_now.target = read_attribute_value(attributes, "target");
	// A form without a target of its own inherits the default target in force at this place.
	if (!form_now.target)
		form_now.target = heap_copy_string(top->base_target);
	form_now.name = read_attribute_value(attributes, "name");
	form_now.onsubmit = read_attribute_value(attributes, "onsubmit");
}

// Limits a field to the room there is, but not below 6 cells. With a paragraph width of 80 and
// margins of 5 and 5, a field of 101 becomes 70; with only 4 cells available it becomes 6.
void clamp_field_width(int *width)
{
	int available;
	if (table_level > 0) {
		// Inside a table the limit comes from the whole document width less 2, not from the top
		// entry's width and margins.
		available = html_current_options()->width - 2;
	} else {
		const open_element *top = html_top();
		available = top->para.width - top->para.left_margin - top->para.right_margin;
	}
	if (*width > available)
		*width = available < 6 ? 6 : available;
}

// ---------------------------------------------------------------------------------------------
// Fields

static int read_access(const char *attributes)
{
	// Disabled wins when both attributes are present, so 2 is the strongest restriction and 0
	// means freely usable.
	if (tag_has_attribute(attributes, "disabled"))
		return 2;
	return tag_has_attribute(attributes, "readonly") ? 1 : 0;
}

// A new field of a control: its form (found here), positions and name.
static form_field *new_field(const char *attributes, int kind, bool with_target)
{
	// Has to come first: the position, method, action and other form data below are read from
	// form_now, which this call fills. The attribute pointer doubles as the control's place in the
	// source.
	locate_enclosing_form(attributes);
	form_field *f = mem_calloc<form_field>();
	const char *start = source_start();
	f->source_position = (int)(attributes - start);
	f->form_position = form_now.found ? form_now.position : 0;
	// The distance from the form's tag: a form at 100 and a control at 340 give 240. Without a
	// form, form_position is 0 and this equals source_position.
	f->form_offset = f->source_position - f->form_position;
	f->method = form_now.method;
	// These are copies because form_now is cleared when the next control is located.
	f->action = heap_copy_string(form_now.action);
	// Of the callers here only elem_input asks for the target.
	if (with_target)
		f->target = heap_copy_string(form_now.target);
	f->onsubmit = heap_copy_string(form_now.onsubmit);
	f->form_name = heap_copy_string(form_now.name);
	f->kind = kind;
	f->name = read_attribute_value(attributes, "name");
	f->access = read_access(attributes);
	// Kinds that have no maxlength attribute keep this; the others call read_max_length
	// afterwards.
	f->max_length = NO_MAX_LENGTH;
	return f;
}

static void read_max_length(form_field *f, const char *attributes)
{
	int n = read_number_attribute(attributes, "maxlength");
	// Only a negative number lifts the limit, so an explicit 0 is kept as 0.
	f->max_length = n < 0 ? NO_MAX_LENGTH : n;
}

// Pushes the entry that carries a control's placeholder text.
static open_element *push_control(form_field *f, bool replace_flags, bool font_size)
{
	// Text emitted between this and the matching pop belongs to f, because the entry carries the
	// field. Callers must pop it before writing anything that should lie outside the control.
	open_element *e = push_element_copy();
	// The entry only borrows the field; popping it leaves f for the later HTML_SPECIAL_CONTROL
	// call.
	e->field = f;
	// Replacing drops the flags inherited from the surrounding text, which a textarea does; the
	// other controls add to them.
	if (replace_flags)
		e->flags = ATTR_BOLD | ATTR_FIXED;
	else
		e->flags |= ATTR_BOLD | ATTR_FIXED;
	if (font_size)
		e->font_size = 3;
	return e;
}

static void emit_repeated(char c, int n)
{
	char buffer[256];
	memset(buffer, c, sizeof buffer);
	while (n > 0) {
		// Output goes out in pieces of at most 256: for n = 600 these are 256, 256 and 88. A zero
		// or negative n writes nothing.
		int k = n < (int)sizeof buffer ? n : (int)sizeof buffer;
		emit_chars(buffer, k);
		n -= k;
	}
}

static void emit_button_label(const char *label)
{
	// The non-breaking spaces keep each bracket on the same line as the label's edge.
	emit_text("[&nbsp;");
	emit_text(label);
	emit_text("&nbsp;]");
}

static int input_kind(const char *attributes)
{
	static const struct {
		const char *name;
		int kind;
	} kinds[] = {
		{"text", FIELD_TEXT},         {"password", FIELD_PASSWORD}, {"file", FIELD_FILE},
		{"checkbox", FIELD_CHECKBOX}, {"radio", FIELD_RADIO},       {"submit", FIELD_SUBMIT},
		{"image", FIELD_IMAGE},       {"reset", FIELD_RESET},       {"hidden", FIELD_HIDDEN},
		{"button", FIELD_BUTTON},
	};
	char *type = read_attribute_value(attributes, "type");
	if (!type)
		return tag_has_attribute(attributes, "onclick") ? FIELD_BUTTON : FIELD_TEXT;
	// An unknown type ends up as a text field, since no name in the table replaces this start
	// value.
	int kind = FIELD_TEXT;
	for (const auto &k : kinds)
		if (!strcmp_nocase(type, k.name))
			kind = k.kind;
	mem_free(type);
	return kind;
}

// Builds the field, draws a placeholder for it in the text and then hands it over. A hidden
// control skips the drawing but is handed over all the same.
void elem_input(const char *attributes)
{
	int kind = input_kind(attributes);
	form_field *f = new_field(attributes, kind, true);
	if (kind == FIELD_TEXT || kind == FIELD_PASSWORD)
		f->default_value = read_attribute_value(attributes, "value");
	else if (kind != FIELD_FILE)
		f->default_value = read_value_attribute(attributes);
	if (!f->default_value)
		f->default_value = heap_copy_string(kind == FIELD_CHECKBOX ? "on"
						    : kind == FIELD_SUBMIT ? "Submit"
						    : kind == FIELD_RESET  ? "Reset"
									   : "");
	int size = read_number_attribute(attributes, "size");
	// One cell more than asked for: size 30 gives 31, and a missing, zero or negative size gives
	// 21.
	f->size = (size > 0 ? size : 20) + 1;
	// Fields of 6 cells or fewer skip the clamp, whose minimum of 6 could otherwise widen them.
	if (f->size > 6)
		clamp_field_width(&f->size);
	read_max_length(f, attributes);
	if (kind == FIELD_CHECKBOX || kind == FIELD_RADIO)
		f->default_state = tag_has_attribute(attributes, "checked");
	if (kind == FIELD_IMAGE) {
		// The first of alt, title and name that is present becomes the label; if none is, the
		// drawing below falls back to "Submit".
		f->label = read_attribute_value(attributes, "alt");
		if (!f->label)
			f->label = read_attribute_value(attributes, "title");
		if (!f->label)
			f->label = read_attribute_value(attributes, "name");
	}
	if (kind != FIELD_HIDDEN) {
		// The spaces before and after are written outside the pushed entry, so they separate the
		// control from the text without being part of it.
		emit_chars(" ", 1);
		push_control(f, false, kind != FIELD_IMAGE);
		switch (kind) {
		case FIELD_TEXT:
		case FIELD_PASSWORD:
		case FIELD_FILE:
			emit_repeated('_', f->size);
			break;
		case FIELD_CHECKBOX:
		case FIELD_RADIO:
			emit_text("[&nbsp;]");
			break;
		case FIELD_SUBMIT:
		case FIELD_RESET:
		case FIELD_BUTTON:
			emit_button_label(f->default_value);
			break;
		case FIELD_IMAGE: {
			char *source = read_url_attribute(attributes, "src");
			if (!source)
				source = read_url_attribute(attributes, "dynsrc");
			// This is the entry push_control has just made, so the image URL applies to the
			// placeholder only and goes away with the pop.
			open_element *top = html_top();
			if (source) {
				// The resolved text passes to the entry, so only the unresolved source is freed
				// here.
				set_element_text_adopt(&top->image_url,
						       resolve_against_base(top->base_url, source));
				mem_free(source);
			}
			emit_button_label(f->label ? f->label : "Submit");
			break;
		}
		default:
			// input_kind yields no kind that lands here. A kind added to its table needs a case in
			// this switch as well.
			internal_error("bad control type");
		}
		pop_element(html_top());
		emit_chars(" ", 1);
	}
	call_special(HTML_SPECIAL_CONTROL, f);
}

// The position after the tag whose attribute text is given.
static const char *after_tag(const char *attributes)
{
	const char *p = attributes_end(attributes);
	return *p == '>' ? p + 1 : p;
}

// Whether a BUTTON has no content of its own: whitespace and tags up to the document's end,
// another BUTTON tag or the BUTTON's end tag, with no text and no IMG first.
static bool button_is_empty(const char *p, const char *end)
{
	while (p < end) {
		if (is_html_space(*p)) {
			p++;
			continue;
		}
		// Anything that is not a tag counts as content, including a character entity such as a
		// non-breaking space.
		if (*p != '<')
			return false;
		if (end - p >= 2 && (p[1] == '!' || p[1] == '?')) {
			p = skip_markup_comment(p, end);
			continue;
		}
		const char *name, *tag_end;
		int length;
		// A "<" that does not start a proper tag is shown as text, so the button is not empty.
		if (parse_tag(p, end, &name, &length, nullptr, &tag_end))
			return false;
		if (tag_name_is(name, length, "BUTTON") || tag_name_is(name, length, "/BUTTON"))
			return true;
		if (tag_name_is(name, length, "IMG"))
			return false;
		p = tag_end;
	}
	return true;
}

void elem_button(const char *attributes)
{
	// A missing type means submit, while an unknown one makes the tag no control at all.
	char *type = read_attribute_value(attributes, "type");
	int kind = FIELD_SUBMIT;
	if (type && !strcmp_nocase(type, "reset"))
		kind = FIELD_RESET;
	else if (type && !strcmp_nocase(type, "button"))
		kind = FIELD_BUTTON;
	else if (type && strcmp_nocase(type, "submit"))
		kind = 0;
	free_text(type);
	// Leaving before new_field means there is nothing to free and form_now is untouched.
	if (!kind)
		return;
	form_field *f = new_field(attributes, kind, false);
	f->default_value = read_value_attribute(attributes);
	if (!f->default_value)
		f->default_value = heap_copy_string(kind == FIELD_SUBMIT  ? "Submit"
						    : kind == FIELD_RESET ? "Reset"
									  : "BUTTON");
	// Unlike the other controls, the field is handed over before its text is written, because the
	// button's content is still to be parsed.
	call_special(HTML_SPECIAL_CONTROL, f);
	open_element *top = html_top();
	// Nothing is pushed or popped here: the content that follows the tag is formatted with this
	// entry and so becomes the control's text.
	top->field = f;
	top->flags |= ATTR_BOLD | ATTR_FIXED;
	// A submit or reset button without content would be invisible, so its default label is drawn.
	// A plain button without content draws nothing.
	if (kind != FIELD_BUTTON && button_is_empty(after_tag(attributes), html_run.end)) {
		emit_button_label(f->default_value);
		html_run.space_state = -1;
	}
}

void elem_textarea(const char *)
{
	internal_error("This should be never called");
}

// Consumes the whole element and answers where parsing goes on: after the end tag, or at the end
// of the source when there is none.
const char *read_inline_textarea(const char *attributes, const char *after, const char *end)
{
	const char *body = after;
	// Line breaks right after the tag are not part of the value; leading spaces and tabs are.
	while (body < end && (*body == '\n' || *body == '\r'))
		body++;
	const char *close = nullptr, *next = end;
	for (const char *p = body; p < end;) {
		const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
		if (!lt)
			break;
		const char *name, *tag_end;
		int length;
		// Only the element's own end tag stops the search. Other tags are part of the value, and a
		// stray "<" is stepped over by one character.
		if (!parse_tag(lt, end, &name, &length, nullptr, &tag_end) &&
		    tag_name_is(name, length, "/TEXTAREA")) {
			close = lt;
			next = tag_end;
			break;
		}
		p = lt + 1;
	}
	// No field exists yet at this point, so an unclosed textarea leaves nothing behind.
	if (!close)
		return end;
	form_field *f = new_field(attributes, FIELD_TEXTAREA, false);
	f->default_value = heap_copy_bytes(body, (size_t)(close - body));
	int columns = read_number_attribute(attributes, "cols");
	// One cell more than asked for: cols 20 gives 21, while a missing value or one up to 5 gives
	// 41.
	f->columns = (columns <= 5 ? 40 : columns) + 1;
	clamp_field_width(&f->columns);
	int rows = read_number_attribute(attributes, "rows");
	if (rows < 1)
		rows = 7;
	if (rows > html_current_options()->height) {
		// The height itself may be below 1, hence the second test; at least one row is needed to
		// draw the control.
		rows = html_current_options()->height;
		if (rows < 1)
			rows = 1;
	}
	f->rows = rows;
	// The wrap modes are 0 for off, 1 by default and 2 for hard or physical.
	f->wrap = 1;
	char *wrap = read_attribute_value(attributes, "wrap");
	if (wrap && (!strcmp_nocase(wrap, "hard") || !strcmp_nocase(wrap, "physical")))
		f->wrap = 2;
	else if (wrap && !strcmp_nocase(wrap, "off"))
		f->wrap = 0;
	free_text(wrap);
	read_max_length(f, attributes);
	// A single row sits within the line like a text input; more rows start on a line of their own.
	if (rows == 1)
		emit_chars(" ", 1);
	else
		request_line_breaks(1);
	push_control(f, true, true);
	// The rows are written under one pushed entry, so together they form one control although
	// there are line breaks between them.
	for (int i = 0; i < rows; i++) {
		if (i)
			request_line_breaks(1);
		emit_repeated('_', f->columns);
	}
	pop_element(html_top());
	if (rows == 1)
		emit_chars(" ", 1);
	else
		request_line_breaks(1);
	call_special(HTML_SPECIAL_CONTROL, f);
	html_run.after_br = 0;
	return next;
}

// ---------------------------------------------------------------------------------------------
// SELECT menus

// One level of the menu being built.
struct menu_level {
	select_menu_item *items;
	int count;
	int capacity;
	int group_entry; // the index of its group entry in the level below
};
// A stack with the root menu at index 0 and the innermost open group on top. There is one for the
// whole program, so a menu must be finished before the next is begun.
static struct {
	menu_level *levels;
	int depth;
	int capacity;
} menu_build;

// A level's entries as an array ended by an entry without text.
static select_menu_item *close_level(menu_level *l)
{
	// Makes room for the terminator without counting it. The array then belongs to the caller, and
	// a level without entries gives an array holding just the terminator, not null.
	mem_grow_array(l->items, l->capacity, l->count + 1);
	l->items[l->count] = {};
	select_menu_item *items = l->items;
	l->items = nullptr;
	l->count = l->capacity = 0;
	return items;
}

static select_menu_item *append_entry(menu_level *l)
{
	// The array may move when it grows, so a returned entry is good only until the next append to
	// the same level. That is why group_entry is an index.
	mem_grow_array(l->items, l->capacity, l->count + 1);
	select_menu_item *e = &l->items[l->count++];
	*e = {};
	return e;
}

static char *clean_menu_text(const char *text)
{
	char *t = heap_copy_string(text);
	collapse_spaces(t, 1);
	// Blank text becomes one space, so an entry has something to show.
	if (!*t) {
		mem_free(t);
		return heap_copy_string(" ");
	}
	if (*t == 1)
		*t = ' ';
	return t;
}

// Index -1 with text opens a level and -1 with null closes one; another index appends an option.
// Opening the root, adding 0, opening "Fruit", adding 1 and closing gives option 0 followed by
// "Fruit" with option 1 in its submenu.
void add_select_menu_item(const char *text, int index, int from_content)
{
	if (index == -1 && text) {
		mem_grow_array(menu_build.levels, menu_build.capacity, menu_build.depth + 1);
		menu_level *l = &menu_build.levels[menu_build.depth];
		*l = {};
		l->group_entry = -1;
		// The root has no entry above it to carry its text, so that text is dropped.
		if (menu_build.depth > 0) {
			menu_level *below = &menu_build.levels[menu_build.depth - 1];
			select_menu_item *e = append_entry(below);
			e->text = clean_menu_text(text);
			e->right_text = ">";
			e->option = -1;
			l->group_entry = below->count - 1;
		}
		menu_build.depth++;
		return;
	}
	if (index == -1) {
		// Closing with only the root open does nothing, so read_inline_select can ask for a close
		// at an OPTGROUP tag without knowing whether a group is open.
		if (menu_build.depth < 2)
			return;
		menu_level *l = &menu_build.levels[--menu_build.depth];
		menu_level *below = &menu_build.levels[menu_build.depth - 1];
		// The submenu is attached only now, because the level's array can still move while options
		// are being added.
		below->items[l->group_entry].submenu = close_level(l);
		return;
	}
	// An option that arrives before any level was opened gets a root of its own.
	if (!menu_build.depth)
		add_select_menu_item("", -1, 0);
	select_menu_item *e = append_entry(&menu_build.levels[menu_build.depth - 1]);
	e->text = clean_menu_text(text ? text : "");
	e->right_text = "";
	e->option = index;
	e->from_label = !from_content;
}

// Closes groups left open, passes the root array to the caller and resets the builder. Answers
// null when no level was opened.
select_menu_item *finish_select_menu()
{
	while (menu_build.depth > 1)
		add_select_menu_item(nullptr, -1, 0);
	select_menu_item *root = nullptr;
	if (menu_build.depth)
		root = close_level(&menu_build.levels[0]);
	if (menu_build.levels)
		mem_free(menu_build.levels);
	menu_build = {};
	return root;
}

// Labels must have a slot for the highest option index, holding null or an owned text. In group
// "Fruit", an entry with label attribute "Apple" becomes "Fruit Apple", while one named by its
// content "Pear" stays "Pear".
void label_select_options(const select_menu_item *menu, const char *prefix, char **labels)
{
	for (const select_menu_item *e = menu; e && e->text; e++) {
		if (e->submenu) {
			int length;
			char *inner = str_new(&length);
			str_add(&inner, &length, prefix);
			str_add(&inner, &length, e->text);
			str_add(&inner, &length, " ");
			label_select_options(e->submenu, inner, labels);
			mem_free(inner);
		} else if (e->option >= 0) {
			free_text(labels[e->option]);
			int length;
			char *label = str_new(&length);
			if (e->from_label)
				str_add(&label, &length, prefix);
			str_add(&label, &length, e->text);
			labels[e->option] = label;
		}
	}
}

int select_menu_has_option(const select_menu_item *menu, int option)
{
	// A group matches through its submenu only; its own option is -1 and is not compared.
	for (const select_menu_item *e = menu; e && e->text; e++)
		if (e->submenu ? select_menu_has_option(e->submenu, option) : e->option == option)
			return 1;
	return 0;
}

void free_select_menu_items(select_menu_item *menu)
{
	if (!menu)
		return;
	for (select_menu_item *e = menu; e->text; e++) {
		// Only text is owned: right_text points to string literals and must not be freed.
		mem_free(e->text);
		free_select_menu_items(e->submenu);
	}
	mem_free(menu);
}

void open_select_group_menu(void *terminal, select_menu_item *menu, void *session,
			    int current_option)
{
	// The entry to highlight is the first that is the current option or whose submenu contains it.
	// Without a match the first entry is used.
	int selected = 0;
	for (int i = 0; menu && menu[i].text; i++) {
		const select_menu_item &e = menu[i];
		if (e.submenu ? select_menu_has_option(e.submenu, current_option)
			      : e.option == current_option) {
			selected = i;
			break;
		}
	}
	if (show_select_pulldown)
		show_select_pulldown(terminal, menu, selected, session);
}

// ---------------------------------------------------------------------------------------------
// SELECT read inline

// The option being read and the options so far.
struct select_reader {
	const recode_table *table;
	// A null value marks an option without a value attribute, to be filled from its text by
	// finish_option.
	char **values;
	int count;
	int capacity;
	int selected;
	bool open;       // an option's text is being collected
	bool has_label;  // its menu entry came from a "label" attribute
	int option;      // its index
	char *label;     // converted text
	int label_length;
	char *raw;       // unconverted text
	int raw_length;
};

// Does nothing when no option is open, so it can be called at each tag that might end one.
static void finish_option(select_reader *r)
{
	if (!r->open)
		return;
	r->open = false;
	if (!r->values[r->option])
		r->values[r->option] = heap_copy_bytes(r->raw, (size_t)r->raw_length);
	if (!r->has_label)
		add_select_menu_item(r->label, r->option, 1);
	mem_free(r->label);
	mem_free(r->raw);
	r->label = r->raw = nullptr;
}

static char *convert_option_text(const select_reader *r, const char *text, size_t length)
{
	return convert_text_buffer(r->table, text, (int)length, html_current_options());
}

static void start_option(select_reader *r, const char *attributes)
{
	finish_option(r);
	// A disabled option gets no index, and as none is open afterwards, its text is skipped too.
	if (tag_has_attribute(attributes, "disabled"))
		return;
	// The first option marked selected wins. The count is the index this option is about to get.
	if (r->selected < 0 && tag_has_attribute(attributes, "selected"))
		r->selected = r->count;
	if (r->count >= r->capacity) {
		// Checked before adding 64 so that the byte size of the array stays within the block
		// limit.
		if (r->capacity > (int)(MAX_BLOCK_SIZE / sizeof(char *)) - 64)
			report_too_large_block(__FILE__, __LINE__);
		r->capacity += 64;
		r->values = mem_realloc_array(r->values ? r->values : static_cast<char **>(EMPTY_BLOCK),
					      (size_t)r->capacity);
	}
	int index = r->count++;
	char *value = read_value_attribute(attributes);
	r->values[index] = value;
	char *label = read_attribute_value(attributes, "label");
	r->has_label = label != nullptr;
	if (label) {
		char *converted = convert_option_text(r, label, strlen(label));
		add_select_menu_item(converted, index, 0);
		mem_free(converted);
		mem_free(label);
	}
	// With both attributes given the text is not needed. With a label but no value it is still
	// collected, to serve as the value.
	if (value && r->has_label)
		return;
	r->open = true;
	r->option = index;
	r->label = str_new(&r->label_length);
	r->raw = str_new(&r->raw_length);
}

static void free_select_reader(select_reader *r)
{
	r->open = false;
	free_text(r->label);
	free_text(r->raw);
	for (int i = 0; i < r->count; i++)
		free_text(r->values[i]);
	if (r->values)
		mem_free(r->values);
	// Finishing the menu is also what empties the shared builder, so a half-read menu does not
	// leak into the next one.
	free_select_menu_items(finish_select_menu());
}

const char *read_inline_select(const char *attributes, const char *after, const char *end)
{
	select_reader r = {};
	r.table = static_cast<const recode_table *>(call_special(HTML_SPECIAL_TABLE, nullptr));
	r.selected = -1;
	form_field *f = new_field(attributes, FIELD_SELECT, false);
	// Discards what an earlier use may have left in the shared builder before a fresh root is
	// opened.
	free_select_menu_items(finish_select_menu());
	add_select_menu_item("", -1, 0);
	const char *p = after;
	bool closed = false;
	while (p < end && !closed) {
		if (*p != '<') {
			const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
			const char *stop = lt ? lt : end;
			// Text outside an option, such as line breaks between the tags, is skipped.
			if (r.open) {
				const char *a = p, *b = stop;
				while (a < b && is_html_space(*a))
					a++;
				while (b > a && is_html_space(b[-1]))
					b--;
				char *converted = convert_option_text(&r, a, (size_t)(b - a));
				str_add(&r.label, &r.label_length, converted);
				mem_free(converted);
				str_add_bytes(&r.raw, &r.raw_length, a, (size_t)(b - a));
			}
			p = stop;
			continue;
		}
		if (end - p >= 2 && (p[1] == '!' || p[1] == '?')) {
			p = skip_markup_comment(p, end);
			continue;
		}
		const char *name, *tag_attributes, *tag_end;
		int length;
		if (parse_tag(p, end, &name, &length, &tag_attributes, &tag_end)) {
			// A "<" that starts no proper tag is passed over, and what follows is read as text.
			p++;
			continue;
		}
		p = tag_end;
		if (tag_name_is(name, length, "OPTION")) {
			start_option(&r, tag_attributes);
		} else if (tag_name_is(name, length, "/OPTION")) {
			finish_option(&r);
		} else if (tag_name_is(name, length, "OPTGROUP") ||
			   tag_name_is(name, length, "/OPTGROUP")) {
			finish_option(&r);
			// An open group is closed before a new one begins, so groups read here do not nest.
			add_select_menu_item(nullptr, -1, 0);
			if (*name != '/') {
				char *label = read_attribute_value(tag_attributes, "label");
				char *converted = convert_option_text(&r, label ? label : "",
								      label ? strlen(label) : 0);
				add_select_menu_item(converted, -1, 0);
				mem_free(converted);
				free_text(label);
			}
		} else if (tag_name_is(name, length, "/SELECT")) {
			finish_option(&r);
			closed = true;
		}
	}
	// An unclosed or empty menu yields no control: the options, the menu and the field are all
	// freed.
	if (!closed || !r.count) {
		free_select_reader(&r);
		free_form_field(f);
		return closed ? p : end;
	}
	// With no option marked, the first one is the default; the count is at least 1 here, so index
	// 0 exists.
	f->default_state = r.selected < 0 ? 0 : r.selected;
	f->default_value = heap_copy_string(r.values[f->default_state] ? r.values[f->default_state]
									: "");
	f->option_count = r.count;
	// The values now belong to the field, so the reader must not be freed from here on.
	f->option_values = r.values;
	f->option_menu = finish_select_menu();
	// The slots must start as null, because label_select_options frees the old text of a slot
	// before filling it.
	f->option_labels = mem_calloc_array<char *>((size_t)r.count);
	label_select_options(f->option_menu, "", f->option_labels);
	int widest = 0;
	int charset = html_current_options()->output_charset;
	for (int i = 0; i < r.count; i++) {
		if (!f->option_labels[i])
			f->option_labels[i] = heap_copy_string("");
		if (!f->option_values[i])
			f->option_values[i] = heap_copy_string("");
		// Measured in characters of the output charset and not in bytes, so the placeholder fits
		// the widest label as displayed.
		int n = text_length_in_chars(charset, f->option_labels[i]);
		if (n > widest)
			widest = n;
	}
	// Two entries are used so that the brackets share the fixed font but only the underscores
	// between them carry the field. The inner entry has to be popped first.
	open_element *frame = push_element_copy();
	frame->flags |= ATTR_FIXED;
	frame->font_size = 3;
	emit_chars("[", 1);
	push_control(f, false, false);
	emit_repeated('_', widest);
	pop_element(html_top());
	emit_chars("]", 1);
	pop_element(frame);
	call_special(HTML_SPECIAL_CONTROL, f);
	html_run.after_br = 0;
	return p;
}

// ---------------------------------------------------------------------------------------------
// SELECT with "multiple" (every SELECT in dump mode) and its options

void elem_select(const char *attributes)
{
	open_element *top = html_top();
	char *name = read_attribute_value(attributes, "name");
	if (!name) {
		// Clearing the name makes elem_option create no controls for this menu.
		set_element_text(&top->select_name, nullptr);
		return;
	}
	set_element_unclosable(top, UNCLOSABLE);
	set_element_text_adopt(&top->select_name, name);
	// A disabled menu passes its state on to its options through the entry.
	top->select_group = tag_has_attribute(attributes, "disabled") ? 2 : 0;
}

// The text of an OPTION without value: raw source up to the next OPTION, SELECT or OPTGROUP tag
// or end tag, with tags and comments skipped and whitespace before a tag dropped.
static char *option_content(const char *p, const char *end)
{
	static const char *const stops[] = {"OPTION", "SELECT", "OPTGROUP", nullptr};
	while (p < end && is_html_space(*p))
		p++;
	int stopped;
	return collect_text_before_tags(&p, end, stops, 1, &stopped);
}

void elem_option(const char *attributes)
{
	open_element *top = html_top();
	// Without a named menu around it the option yields no field; the lookup only brings form_now
	// up to date.
	if (!top->select_name) {
		locate_enclosing_form(attributes);
		return;
	}
	// Each option becomes a checkbox of its own that submits under the menu's name, which replaces
	// the name new_field read from the OPTION tag.
	form_field *f = new_field(attributes, FIELD_CHECKBOX, false);
	free_text(f->name);
	f->name = heap_copy_string(top->select_name);
	f->default_value = read_value_attribute(attributes);
	if (!f->default_value)
		f->default_value = option_content(after_tag(attributes), html_run.end);
	f->default_state = tag_has_attribute(attributes, "selected");
	// The option's own disabled attribute comes first, then the state of the menu.
	f->access = tag_has_attribute(attributes, "disabled") ? 2 : top->select_group;
	emit_chars(" ", 1);
	push_control(f, false, false);
	emit_text("[ ]");
	pop_element(html_top());
	emit_chars(" ", 1);
	call_special(HTML_SPECIAL_CONTROL, f);
}
