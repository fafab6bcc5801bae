// Form fields: editing keys, cursor placement, SELECT menus, reset and submission.
#include "browser/form.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "config/options.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_forms.h"
#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

static bool utf8(int charset)
{
	// Compares codepage numbers. The callers use it to decide whether one character can take
	// several bytes of a value.
	return charset == utf8_codepage;
}

static int document_charset_of(frame_view *f)
{
	// The charset field values are handled in while they are edited; form_submit_url later
	// converts typed text from it to the document's detected charset.
	return f->document->options.output_charset;
}

// The byte offset one character before or after offset.
static int char_before(const char *text, int offset, int charset)
{
	// Offset 0 stays 0, so Left or Backspace at the start of a value has nowhere to go.
	if (offset <= 0)
		return 0;
	offset--;
	// UTF-8 continuation bytes have the form 10xxxxxx, so the loop runs back to the lead byte. For
	// "é" (C3 A9) and offset 2, the first step gives 1, which is a continuation byte, and the loop
	// ends at 0.
	if (utf8(charset))
		while (offset > 0 && ((unsigned char)text[offset] & 0xc0) == 0x80)
			offset--;
	return offset;
}

static int char_after(const char *text, int offset, int charset)
{
	return (int)(skip_chars(text + offset, 1, charset) - text);
}

static int chars_in(const char *text, int charset)
{
	return count_chars(text, text + strlen(text), charset);
}

// The characters of a field's value.
static int value_chars(const field_state *s, int charset)
{
	return utf8(charset) ? s->utf8_chars : s->length;
}

static void to_clipboard(browsing_session *session, const char *start, const char *end)
{
	// The range usually lies inside a field's value and has no zero at its end, so a terminated
	// copy is made for the call and freed after it.
	char *copy = heap_copy_bytes(start, (size_t)(end - start));
	replace_own_clipboard(session ? session->terminal : nullptr, copy);
	mem_free(copy);
}

// ---- Textarea lines ----

static wrapped_line *textarea_lines(form_field *field, field_state *s, int charset, int *count)
{
	return wrap_field_lines(s, field->columns, field->wrap, charset, count);
}

// The offset of the character column in a line, at most the line's end.
static int column_in_line(wrapped_line *line, const char *value, int column, int charset)
{
	const char *p = skip_chars(line->start, column, charset);
	// skip_chars counts through the value and knows nothing of wrapping, so a column beyond a
	// short line would land in a later line. With column 10 and a line of 4 characters, the result
	// is the end of that line.
	if (p > line->end)
		p = line->end;
	return (int)(p - value);
}

// Moves the cursor one wrapped line up (step -1) or down; 0 when there is none that way.
static int textarea_line_step(form_field *field, field_state *s, int step, int charset)
{
	int count;
	wrapped_line *lines = textarea_lines(field, s, charset, &count);
	int line = wrapped_line_of_offset(lines, count, s->value, s->state);
	if (line < 0)
		return 0;
	int to = line + step;
	if (to < 0 || to >= count)
		return 0;
	int column = count_chars(lines[line].start, s->value + s->state, charset);
	s->state = column_in_line(&lines[to], s->value, column, charset);
	return 1;
}

// ---- Cursor placement ----

void place_field_cursor_at(frame_view *f, page_link *l, int x, int y)
{
	form_field *field = l->field;
	if (!field || !l->position_count ||
	    (l->kind != LINK_FIELD && l->kind != LINK_TEXTAREA))
		return;
	view_state *v = f->view;
	int hit = -1, min_x = l->positions[0].x, min_y = l->positions[0].y;
	for (int i = 0; i < l->position_count; i++) {
		if (l->positions[i].x - v->left == x && l->positions[i].y - v->top == y && hit < 0)
			hit = i;
		if (l->positions[i].x < min_x)
			min_x = l->positions[i].x;
		if (l->positions[i].y < min_y)
			min_y = l->positions[i].y;
	}
	if (hit < 0)
		return;
	int dx = l->positions[hit].x - min_x, dy = l->positions[hit].y - min_y;
	field_state *s = field_state_of(f, field);
	if (!s->value)
		return;
	int charset = document_charset_of(f);
	if (l->kind == LINK_FIELD) {
		int from = s->hscroll > s->length ? s->length : s->hscroll;
		s->state = (int)(skip_chars(s->value + from, dx, charset) - s->value);
		return;
	}
	dx += s->hscroll;
	dy += s->vscroll;
	int count;
	wrapped_line *lines = textarea_lines(field, s, charset, &count);
	if (dy >= count)
		s->state = s->length;
	else
		s->state = column_in_line(&lines[dy], s->value, dx, charset);
}

void field_cursor_from_braille(frame_view *f, page_link *l)
{
	// Before the field is active, the braille terminal's free cursor says where an edit should
	// happen. Once it is active, the field's own cursor counts and must not be overwritten, so the
	// editing keys can call this every time.
	if (!frame_braille(f) || f->view->field_active)
		return;
	view_state *v = f->view;
	place_field_cursor_at(f, l, v->cursor_x - v->left, v->cursor_y - v->top);
}

// ---- Editing keys ----

static bool ctrl_letter(const terminal_event *ev, int lower)
{
	// Accepts both cases of the letter: for 'a' (97) also 'A' (65).
	return (ev->y & KBD_CTRL) && (ev->x == lower || ev->x == lower - 32);
}

// Scrolls the frame so that the whole box of the textarea shows; 1 when it scrolled.
static int show_whole_textarea(frame_view *f, page_link *l)
{
	if (!l->position_count)
		return 0;
	form_field *field = l->field;
	view_state *v = f->view;
	int x = l->positions[0].x, y = l->positions[0].y;
	int left = v->left, top = v->top;
	// The right and bottom edges are handled first and the left and top edges last, so a box
	// larger than the frame shows its top left corner. For example, with height 10, top 0, y 5 and
	// 8 rows, 5 + 8 exceeds 10 and top becomes 3.
	if (v->left + f->width < x + field->columns)
		v->left = x + field->columns - f->width;
	if (x < v->left)
		v->left = x;
	if (v->top + f->height < y + field->rows)
		v->top = y + field->rows - f->height;
	if (y < v->top)
		v->top = y;
	// The wanted position follows the actual one, so that both agree after the scroll.
	v->wanted_left = v->left;
	v->wanted_top = v->top;
	return v->left != left || v->top != top;
}

// ---- Typing ----

// The bytes that a typed key inserts, and their number; 0 when the key is no character of the
// character set.
static size_t typed_key_bytes(int key, int charset, char bytes[8])
{
	if (!utf8(charset)) {
		if (key > 0xff)
			return 0;
		bytes[0] = (char)key;
		return 1;
	}
	const char *u = unicode_to_utf8(key);
	size_t n = strlen(u);
	if (!n || n >= 8)
		return 0;
	memcpy(bytes, u, n);
	return n;
}

// Typed keys taken together: what they insert, and the value's size as it grows key by key, so
// that maxlength holds for every key as when it comes alone.
struct typed_run {
	int charset;
	bool textarea;
	bool read_only;
	int max_length;
	int64_t bytes; // the value's length with what the run inserts so far
	int64_t chars; // the same in characters
	char *text;    // what the run inserts
	int text_length;
};

// One key of a run: a typed character, or Enter in a textarea, has the effect it has alone;
// 0 for any other key, which ends the run.
static int add_typed_key(const terminal_event *ev, void *data)
{
	typed_run *r = (typed_run *)data;
	if (ev->x == KBD_ENTER) {
		if (!r->textarea)
			return 0;
		if (!r->read_only && r->bytes < r->max_length) {
			str_add_char(&r->text, &r->text_length, '\n');
			r->bytes++;
			r->chars++;
		}
		return 1;
	}
	char bytes[8];
	size_t n;
	if (ev->x < ' ' || (ev->y & (KBD_CTRL | KBD_ALT)) ||
	    !(n = typed_key_bytes(ev->x, r->charset, bytes)))
		return 0;
	if (r->read_only)
		return 1;
	if (r->chars < r->max_length) {
		str_add_bytes(&r->text, &r->text_length, bytes, n);
		r->bytes += (int64_t)n;
		r->chars++;
	}
	return 1;
}

// Inserts the typed key and the typed keys already waiting behind it (a paste) at the cursor in
// one step, so that a long paste neither copies the value per key nor redraws per key.
static void type_keys(browsing_session *session, frame_view *f, form_field *field, field_state *s,
		      const terminal_event *ev)
{
	int charset = document_charset_of(f);
	typed_run r = {charset, field->kind == FIELD_TEXTAREA, field->access == 1, field->max_length,
		       s->length, value_chars(s, charset), nullptr, 0};
	r.text = str_new(&r.text_length);
	add_typed_key(ev, &r);
	if (session)
		terminal_take_queued_keys(session->terminal, add_typed_key, &r);
	if (r.text_length) {
		splice_field_value(s, s->state, s->state, r.text, (size_t)r.text_length);
		s->state += r.text_length;
	}
	mem_free(r.text);
}

// The key's effect; 0 when the field refuses it, 1 when used; *moved_vertically for Up and Down.
static int apply_field_key(browsing_session *session, frame_view *f, page_link *l,
			   terminal_event *ev, int repeat, bool *vertical)
{
	form_field *field = l->field;
	field_state *s = field_state_of(f, field);
	int charset = document_charset_of(f);
	bool textarea = field->kind == FIELD_TEXTAREA;
	bool read_only = field->access == 1;
	bool braille = frame_braille(f);
	int key = ev->x;
	int length = s->length;
	if (s->state > length)
		s->state = length;
	if (s->state < 0)
		s->state = 0;
	if (braille && !f->view->field_active &&
	    (key == KBD_LEFT || key == KBD_RIGHT || key == KBD_UP || key == KBD_DOWN ||
	     (textarea && key == KBD_ENTER)))
		return 0;
	if (key == KBD_LEFT) {
		s->state = char_before(s->value, s->state, charset);
		return 1;
	}
	if (key == KBD_RIGHT) {
		s->state = char_after(s->value, s->state, charset);
		return 1;
	}
	if (key == KBD_HOME || ctrl_letter(ev, 'a')) {
		s->state = 0; // a textarea's Home and End are edit_form_field's
		return 1;
	}
	if (key == KBD_END || ctrl_letter(ev, 'e')) {
		s->state = length;
		return 1;
	}
	if (key == KBD_UP || key == KBD_DOWN) {
		if (!textarea)
			return 0;
		int step = key == KBD_UP ? -1 : 1;
		if (!textarea_line_step(field, s, step, charset))
			return 0;
		while (repeat && textarea_line_step(field, s, step, charset)) {
		}
		*vertical = true;
		return 1;
	}
	if ((key == KBD_INS && (ev->y & KBD_CTRL)) || ctrl_letter(ev, 'b')) {
		field_cursor_from_braille(f, l);
		to_clipboard(session, s->value, s->value + length);
		return 1;
	}
	if ((key == KBD_DEL && (ev->y & KBD_SHIFT)) || ctrl_letter(ev, 'x')) {
		field_cursor_from_braille(f, l);
		to_clipboard(session, s->value, s->value + length);
		if (!read_only) {
			splice_field_value(s, 0, length, "", 0);
			s->state = 0;
		}
		return 1;
	}
	if ((key == KBD_INS && (ev->y & KBD_SHIFT)) || ctrl_letter(ev, 'v')) {
		field_cursor_from_braille(f, l);
		char *paste = read_own_clipboard(session ? session->terminal : nullptr);
		if (!paste)
			return 1;
		if (!textarea)
			for (char *p = paste; *p; p++)
				if (*p == '\n')
					*p = ' ';
		if (!read_only &&
		    (int64_t)value_chars(s, charset) + chars_in(paste, charset) <=
			    field->max_length) {
			size_t n = strlen(paste);
			splice_field_value(s, s->state, s->state, paste, n);
			s->state += (int)n;
		}
		mem_free(paste);
		return 1;
	}
	if (key == KBD_ENTER) {
		if (!textarea)
			return 0;
		field_cursor_from_braille(f, l);
		type_keys(session, f, field, s, ev);
		return 1;
	}
	if (key == KBD_BS) {
		field_cursor_from_braille(f, l);
		if (!read_only && s->state > 0) {
			int from = char_before(s->value, s->state, charset);
			splice_field_value(s, from, s->state, "", 0);
			s->state = from;
		}
		return 1;
	}
	if (key == KBD_DEL || ctrl_letter(ev, 'd')) {
		field_cursor_from_braille(f, l);
		if (!read_only && s->state < length)
			splice_field_value(s, s->state, char_after(s->value, s->state, charset), "", 0);
		return 1;
	}
	if (ctrl_letter(ev, 'u')) {
		field_cursor_from_braille(f, l);
		if (!read_only) {
			to_clipboard(session, s->value, s->value + s->state);
			splice_field_value(s, 0, s->state, "", 0);
			s->state = 0;
		}
		return 1;
	}
	if (ctrl_letter(ev, 'k')) {
		field_cursor_from_braille(f, l);
		if (read_only)
			return 1;
		if (!textarea) {
			to_clipboard(session, s->value + s->state, s->value + length);
			splice_field_value(s, s->state, length, "", 0);
			return 1;
		}
		int count;
		wrapped_line *lines = textarea_lines(field, s, charset, &count);
		int line = wrapped_line_of_offset(lines, count, s->value, s->state);
		if (line < 0)
			return 1;
		int from = (int)(lines[line].start - s->value);
		int to = (int)(lines[line].end - s->value);
		bool continues = lines[line + 1].start && lines[line + 1].start == lines[line].end;
		to_clipboard(session, lines[line].start, lines[line].end);
		if (!continues && (s->value[to] == '\n' || s->value[to] == ' '))
			to++;
		splice_field_value(s, from, to, "", 0);
		s->state = from;
		return 1;
	}
	if (key >= ' ' && !(ev->y & (KBD_CTRL | KBD_ALT))) {
		char bytes[8];
		if (!typed_key_bytes(key, charset, bytes))
			return 0;
		field_cursor_from_braille(f, l);
		type_keys(session, f, field, s, ev);
		return 1;
	}
	return 0;
}

// Home and End of a textarea go by wrapped lines.
static int textarea_home_end(frame_view *f, form_field *field, field_state *s, bool end)
{
	int charset = document_charset_of(f);
	int count;
	wrapped_line *lines = textarea_lines(field, s, charset, &count);
	int line = wrapped_line_of_offset(lines, count, s->value, s->state);
	int length = s->length;
	if (line < 0)
		return end ? length : 0;
	if (!end)
		return (int)(lines[line].start - s->value);
	int at = (int)(lines[line].end - s->value);
	bool continues = lines[line + 1].start && lines[line + 1].start == lines[line].end;
	if (continues && at && at < length)
		at = char_before(s->value, at, charset);
	return at;
}

// The free cursor of a braille terminal goes to the cell of the field's cursor.
static void free_cursor_to_field_cursor(frame_view *f, page_link *l, field_state *s)
{
	if (!l->position_count)
		return;
	form_field *field = l->field;
	int charset = document_charset_of(f);
	int length = s->length;
	int at = s->state < 0 ? 0 : s->state > length ? length : s->state;
	int x, y;
	if (field->kind == FIELD_TEXTAREA) {
		int count;
		wrapped_line *lines = textarea_lines(field, s, charset, &count);
		int line = wrapped_line_of_offset(lines, count, s->value, at);
		if (line < 0)
			line = count - 1;
		int column = line < 0 ? 0 : count_chars(lines[line].start, s->value + at, charset);
		x = l->positions[0].x + column - s->hscroll;
		y = l->positions[0].y + line - s->vscroll;
	} else {
		int from = s->hscroll > at ? at : s->hscroll;
		int i = count_chars(s->value + from, s->value + at, charset);
		if (i >= l->position_count)
			i = l->position_count - 1;
		x = l->positions[i].x;
		y = l->positions[i].y;
	}
	view_state *v = f->view;
	v->cursor_x = v->wanted_cursor_x = x < 0 ? 0 : x;
	v->cursor_y = v->wanted_cursor_y = y < 0 ? 0 : y;
}

int edit_form_field(browsing_session *session, frame_view *f, page_link *l, terminal_event *ev,
		    int repeat)
{
	form_field *field = l->field;
	if (!field)
		internal_error("link has no form control");
	field_state *s = field_state_of(f, field);
	bool accepted = false, vertical = false;
	if (field->access != 2 && s->value && ev->kind == EV_KBD) {
		bool textarea = field->kind == FIELD_TEXTAREA;
		bool home = ev->x == KBD_HOME || ctrl_letter(ev, 'a');
		bool end = ev->x == KBD_END || ctrl_letter(ev, 'e');
		if (textarea && (home || end)) {
			if (s->state > s->length)
				s->state = s->length;
			s->state = textarea_home_end(f, field, s, end);
			accepted = true;
		} else {
			accepted = apply_field_key(session, f, l, ev, repeat, &vertical);
		}
	}
	if (!accepted) {
		if (frame_braille(f) && s->value)
			free_cursor_to_field_cursor(f, l, s);
		f->view->field_active = 0;
		return 0;
	}
	if (field->kind == FIELD_TEXTAREA && !(vertical && !frame_braille(f)))
		show_whole_textarea(f, l);
	return 1;
}

void send_key_to_textarea(browsing_session *session, frame_view *f, int key)
{
	page_link *l = current_link(f);
	if (!l || l->kind != LINK_TEXTAREA || !l->field)
		return;
	// Builds a key event without modifiers. The repeat argument 1 makes Up and Down go to the
	// first or last line in a single call.
	terminal_event ev = {EV_KBD, key, 0, 0};
	edit_form_field(session, f, l, &ev, 1);
}

// ---- SELECT menus ----

int selected_option_index(browsing_session *session)
{
	// Gives -1 unless the current link is a SELECT, so callers need no checks of their own.
	frame_view *f = current_frame_view(session);
	if (!f || !f->view || !f->document)
		return -1;
	page_link *l = current_link(f);
	if (!l || l->kind != LINK_SELECT || !l->field)
		return -1;
	return field_state_of(f, l->field)->state;
}

void select_option_chosen(text_terminal *, void *option, void *session_data)
{
	browsing_session *session = (browsing_session *)session_data;
	int index = (int)(intptr_t)option;
	frame_view *f = current_frame_view(session);
	if (!f || !f->view || !f->document)
		return;
	page_link *l = current_link(f);
	if (!l || l->kind != LINK_SELECT || !l->field)
		return;
	form_field *field = l->field;
	field_state *s = field_state_of(f, field);
	if (index >= 0 && index < field->option_count) {
		s->state = index;
		set_field_value(s, heap_copy_string(field->option_values[index]));
	}
	sync_select_value(field, s);
	redraw_frame_as_current(session, f);
}

// ---- Reset ----

void reset_form(frame_view *f, int form_position)
{
	// The controls of one form share its form_position, which serves as the form's identity here
	// and on submission.
	foreach_record(form_field, field, f->document->form_fields)
		if (field->form_position == form_position)
			reset_field_state(field, field_state_of(f, field));
}

int form_has_submit(formatted_document *d, int form_position)
{
	bool any = false;
	foreach_record(form_field, field, d->form_fields) {
		if (field->form_position != form_position)
			continue;
		any = true;
		if (field->kind == FIELD_SUBMIT || field->kind == FIELD_IMAGE)
			return 1;
	}
	// Finding no control at all means the caller passed a position that belongs to no form, which
	// is a program error and not an answer of 0.
	if (!any)
		internal_error("form is not on list");
	return 0;
}

// ---- Submission ----

void url_encode_append(const char *text, char **string, int *length)
{
	static const char hex[] = "0123456789ABCDEF";
	// The bytes are read as unsigned, since those from 0x80 up would otherwise give a negative
	// index into hex. As an example, "a b&c" becomes "a+b%26c" and the byte E9 becomes "%E9".
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		unsigned char c = *p;
		if (c == ' ')
			str_add_char(string, length, '+');
		else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
			 c == '-' || c == '.' || c == '_')
			str_add_char(string, length, (char)c);
		else {
			char e[3] = {'%', hex[c >> 4], hex[c & 15]};
			str_add_bytes(string, length, e, 3);
		}
	}
}

// Line breaks of form values are sent as CR LF: "a\nb" becomes "a\r\nb". The caller frees the new
// text.
char *crlf_copy(const char *text)
{
	int length;
	char *copy = str_new(&length);
	for (const char *p = text; *p; p++) {
		if (*p == '\n')
			str_add_char(&copy, &length, '\r');
		str_add_char(&copy, &length, *p);
	}
	return copy;
}

// Copies the name but takes over the value, which must be a heap text and is freed by
// free_entries.
static void add_entry(list_head &entries, form_field *field, const char *name, char *value)
{
	submission_entry *e = mem_calloc<submission_entry>();
	e->kind = field->kind;
	e->name = heap_copy_string(name);
	e->value = value;
	// The control's place in the document, by which sort_entries orders the submission.
	e->position = field->form_position + field->form_offset;
	add_to_list(entries, &e->list);
}

static void free_entries(list_head &entries)
{
	while (!list_empty(entries)) {
		submission_entry *e = list_record<submission_entry>(entries.next);
		del_from_list(&e->list);
		mem_free(e->name);
		mem_free(e->value);
		mem_free(e);
	}
}

// A stable sort by position (entries of one position keep their order), in n log n time even
// when table layout has mixed the controls' order.
static void sort_entries(list_head &entries)
{
	size_t n = list_size(entries);
	if (n < 2)
		return;
	submission_entry **all = mem_alloc_array<submission_entry *>(n);
	size_t i = 0;
	foreach_record(submission_entry, e, entries)
		all[i++] = e;
	std::stable_sort(all, all + n, [](const submission_entry *a, const submission_entry *b) {
		return a->position < b->position;
	});
	// The array holds all entries, so the list can be emptied and linked again in sorted order;
	// the entries themselves do not move.
	init_list(entries);
	for (i = 0; i < n; i++)
		add_to_list_end(entries, &all[i]->list);
	mem_free(all);
}

// Gathers what the form submits when this control sends it, leaving out controls without a name
// and those with access 2. A reset button must be dealt with before, as form_submit_url does,
// because a named one would reach the default case.
static void collect_entries(frame_view *f, form_field *control, list_head &entries)
{
	foreach_record(form_field, field, f->document->form_fields) {
		if (field->form_position != control->form_position)
			continue;
		int k = field->kind;
		// Of several buttons, only the one that was used may take part, so that the server can
		// tell which it was.
		if ((k == FIELD_SUBMIT || k == FIELD_IMAGE || k == FIELD_RESET || k == FIELD_BUTTON) &&
		    field != control)
			continue;
		if (!field->name || !*field->name || field->access == 2)
			continue;
		if (k == FIELD_CHECKBOX || k == FIELD_RADIO) {
			if (!field_state_of(f, field)->state)
				continue;
		}
		if (k == FIELD_BUTTON || (k == FIELD_SELECT && !field->option_count))
			continue;
		const char *default_value = field->default_value ? field->default_value : "";
		switch (k) {
		case FIELD_TEXT:
		case FIELD_PASSWORD:
		case FIELD_FILE: {
			field_state *s = field_state_of(f, field);
			add_entry(entries, field, field->name, heap_copy_string(s->value ? s->value : ""));
			break;
		}
		case FIELD_TEXTAREA: {
			field_state *s = field_state_of(f, field);
			add_entry(entries, field, field->name, crlf_copy(s->value ? s->value : ""));
			break;
		}
		case FIELD_CHECKBOX:
		case FIELD_RADIO:
		case FIELD_SUBMIT:
		case FIELD_HIDDEN:
			add_entry(entries, field, field->name, crlf_copy(default_value));
			break;
		case FIELD_SELECT: {
			field_state *s = field_state_of(f, field);
			// Brings state and value into line with the options before the value is read.
			sync_select_value(field, s);
			add_entry(entries, field, field->name, crlf_copy(s->value ? s->value : ""));
			break;
		}
		case FIELD_IMAGE: {
			// An image sends its value, if it has one, and then the two coordinates under the
			// field's name with a suffix, always as 1. For a field "go" these are "go.y" and
			// "go.x"; the buffer has room for the two characters and the zero.
			if (*default_value)
				add_entry(entries, field, field->name, heap_copy_string(default_value));
			size_t n = strlen(field->name);
			char *name = mem_alloc<char>(n + 3);
			memcpy(name, field->name, n);
			memcpy(name + n, ".y", 3);
			add_entry(entries, field, name, heap_copy_string("1"));
			name[n + 1] = 'x';
			add_entry(entries, field, name, heap_copy_string("1"));
			mem_free(name);
			break;
		}
		default:
			internal_error("bad form control type");
		}
	}
	sort_entries(entries);
}

// Only text the user can type is converted. Values that come from the page, and file names, are
// passed on unchanged.
static bool converted_kind(int kind)
{
	return kind == FIELD_TEXT || kind == FIELD_PASSWORD || kind == FIELD_TEXTAREA;
}

// The entry's value in the document's character set (a new text).
static char *entry_value(submission_entry *e, int terminal_charset, int document_charset)
{
	if (converted_kind(e->kind))
		return convert_cp_string(terminal_charset, document_charset, e->value, nullptr);
	return heap_copy_string(e->value);
}

// 27 dashes and 29 digits, as choose_boundary lays them out; the caller's buffer needs one byte
// more for the zero.
constexpr int BOUNDARY_LENGTH = 56;

// A quoted header parameter: the double quote, CR and LF of a name are escaped, so that no name
// ends the parameter or the header.
static void add_quoted(char **body, int *length, const char *text)
{
	str_add_char(body, length, '"');
	for (const char *p = text; *p; p++) {
		if (*p == '"')
			str_add(body, length, "%22");
		else if (*p == '\r')
			str_add(body, length, "%0D");
		else if (*p == '\n')
			str_add(body, length, "%0A");
		else
			str_add_char(body, length, *p);
	}
	str_add_char(body, length, '"');
}

static void posting_error(browsing_session *session, const char *text, const char *name,
			  int error)
{
	if (!session || !session->terminal)
		return;
	if (!name) {
		show_message_box(session->terminal, nullptr, TEXT_(T_ERROR_WHILE_POSTING_FORM),
				 AL_CENTER, text, nullptr, 1, TEXT_(T_CANCEL),
				 (message_box_function) nullptr, B_ENTER | B_ESC);
		return;
	}
	// The box stays after this function returns, and strerror may reuse its buffer, so both texts
	// are copied and handed to the box through the owned list.
	char *copy = heap_copy_string(name);
	char *reason = heap_copy_string(strerror(error));
	show_message_box(session->terminal, owned_list_new(copy, reason, nullptr),
			 TEXT_(T_ERROR_WHILE_POSTING_FORM), AL_CENTER | AL_EXTD_TEXT, text, " ",
			 copy, ": ", reason, (const char *)nullptr, nullptr, 1, TEXT_(T_CANCEL),
			 (message_box_function) nullptr, B_ENTER | B_ESC);
}

// Appends the file's contents; false (with errno) when it cannot be read.
static bool add_file_contents(browsing_session *session, char **body, int *length,
			      const char *name)
{
	int error = 0;
	int h = in_folder(session && session->terminal ? session->terminal->directory : nullptr, [&] {
		int r = open_file_no_wait(name, O_RDONLY, 0);
		error = errno;
		return r;
	});
	if (h < 0) {
		errno = error;
		return false;
	}
	// Only a file's contents are sent: a FIFO or a device could keep the program waiting for
	// data that never ends.
	struct stat st;
	if (fstat(h, &st))
		error = errno;
	else
		error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
	if (error) {
		close(h);
		errno = error;
		return false;
	}
	char block[1024];
	for (;;) {
		ssize_t r = read(h, block, sizeof block);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0) {
			error = errno;
			close(h);
			errno = error;
			return false;
		}
		if (!r)
			break;
		if ((int64_t)*length + r > MAX_STRING_LENGTH - 64) {
			close(h);
			errno = EFBIG;
			return false;
		}
		str_add_bytes(body, length, block, (size_t)r);
	}
	close(h);
	return true;
}

// Counts the boundary up until the body does not hold it.
static void choose_boundary(const char *body, int length, char *boundary)
{
	// Works on the finished body, in which the boundary's places still hold only 'x'. The boundary
	// never contains that letter, so the places themselves cannot count as hits.
	memset(boundary, '-', 27);
	memset(boundary + 27, '0', 29);
	boundary[BOUNDARY_LENGTH] = 0;
	for (;;) {
		const char *hit = nullptr;
		for (int i = 0; i + BOUNDARY_LENGTH <= length; i++)
			if (body[i] == boundary[0] && !memcmp(body + i, boundary, BOUNDARY_LENGTH)) {
				hit = body + i;
				break;
			}
		if (!hit)
			return;
		// Adds one to the digits from the right with carry: a tail of "09" becomes "10". When all
		// 29 digits have overflowed, the carry reaches a dash, which sorts below '0' and becomes
		// '0'. The error comes only after the first character too has overflowed.
		int i = BOUNDARY_LENGTH - 1;
		for (;;) {
			if (boundary[i] < '0') {
				boundary[i] = '0';
				break;
			}
			if (boundary[i] < '9') {
				boundary[i]++;
				break;
			}
			boundary[i] = '0';
			if (!i--)
				internal_error("Could not assign boundary");
		}
	}
}

// Returns a new body with its length, or null after an error has been shown; the entries stay the
// caller's in both cases. The length must be used instead of strlen, since file contents can hold
// zero bytes.
char *build_multipart_body(browsing_session *session, list_head *entries, int *length,
			   char *boundary, int terminal_charset, int document_charset)
{
	int n;
	char *body = str_new(&n);
	int count = 0, capacity = 8;
	int *placeholders = mem_alloc_array<int>((size_t)capacity);
	auto placeholder = [&]() {
		if (count == capacity) {
			capacity *= 2;
			placeholders = (int *)mem_realloc(placeholders, sizeof(int) * (size_t)capacity, 0);
		}
		// An offset is kept and not a pointer, because the body can move as it grows.
		placeholders[count++] = n;
		for (int i = 0; i < BOUNDARY_LENGTH; i++)
			str_add_char(&body, &n, 'x');
	};
	foreach_record(submission_entry, e, *entries) {
		str_add(&body, &n, "--");
		placeholder();
		str_add(&body, &n, "\r\nContent-Disposition: form-data; name=");
		add_quoted(&body, &n, e->name);
		if (e->kind == FIELD_FILE) {
			// Only the last part of the path is sent, with either slash as separator:
			// "/home/u/a.txt" gives "a.txt". The full name is still used for opening the file.
			const char *base = e->value;
			for (const char *p = e->value; *p; p++)
				if (*p == '/' || *p == '\\')
					base = p + 1;
			str_add(&body, &n, "; filename=");
			add_quoted(&body, &n, base);
			char *type = *e->value ? content_type_of(nullptr, e->value) : nullptr;
			if (type) {
				str_add(&body, &n, "\r\nContent-Type: ");
				str_add(&body, &n, type);
				// The length test keeps the comparison of 4 characters within the type; text types
				// also name the charset.
				if (strlen(type) > 3 && !differs_nocase(type, "text", 4)) {
					str_add(&body, &n, "; charset=");
					str_add(&body, &n, codepage_mime_name(terminal_charset));
				}
				mem_free(type);
			}
		}
		str_add(&body, &n, "\r\n\r\n");
		if (e->kind == FIELD_FILE) {
			// With no file chosen the part is still sent, with an empty file name and no contents.
			if (*e->value) {
				const char *failure = nullptr;
				int error = 0;
				if (anonymous_mode)
					failure = TEXT_(T_READING_FILES_IS_NOT_ALLOWED);
				else if (!add_file_contents(session, &body, &n, e->value))
					error = errno, failure = TEXT_(T_COULD_NOT_GET_FILE);
				if (failure) {
					posting_error(session, failure, anonymous_mode ? nullptr : e->value,
						      error);
					mem_free(body);
					mem_free(placeholders);
					return nullptr;
				}
			}
		} else {
			char *value = entry_value(e, terminal_charset, document_charset);
			str_add(&body, &n, value);
			mem_free(value);
		}
		str_add(&body, &n, "\r\n");
	}
	str_add(&body, &n, "--");
	placeholder();
	str_add(&body, &n, "--\r\n");
	// This has to wait until every part is in the body, for any of them could contain a candidate.
	// The places have the boundary's exact length, so filling them moves nothing.
	choose_boundary(body, n, boundary);
	for (int i = 0; i < count; i++)
		memcpy(body + placeholders[i], boundary, BOUNDARY_LENGTH);
	mem_free(placeholders);
	*length = n;
	return body;
}

// Returns a new URL that the caller frees, or null when there is nothing to load: after a reset,
// for a control without an action, or when the multipart body failed.
char *form_submit_url(browsing_session *session, frame_view *f, form_field *control)
{
	if (control->kind == FIELD_RESET) {
		reset_form(f, control->form_position);
		return nullptr;
	}
	if (!control->action)
		return nullptr;
	list_head entries = {&entries, &entries};
	collect_entries(f, control, entries);
	int terminal_charset = document_charset_of(f);
	int document_charset = f->document->detected_charset;
	char boundary[BOUNDARY_LENGTH + 1] = {};
	int body_length;
	char *body;
	if (control->method == FORM_POST_MULTIPART) {
		body = build_multipart_body(session, &entries, &body_length, boundary, terminal_charset,
					    document_charset);
		if (!body) {
			free_entries(entries);
			return nullptr;
		}
	} else {
		body = str_new(&body_length);
		bool first = true;
		// Joins the pairs as name=value with '&' between them. Values are converted to the
		// document's charset before encoding, so the percent codes stand for the bytes of that
		// charset.
		foreach_record(submission_entry, e, entries) {
			if (!first)
				str_add_char(&body, &body_length, '&');
			first = false;
			url_encode_append(e->name, &body, &body_length);
			str_add_char(&body, &body_length, '=');
			char *value = entry_value(e, terminal_charset, document_charset);
			url_encode_append(value, &body, &body_length);
			mem_free(value);
		}
	}
	free_entries(entries);
	int length;
	char *url = str_new(&length);
	// A script action is passed on as it stands, without the collected values.
	if (strlen(control->action) >= 11 && !differs_nocase(control->action, "javascript:", 11)) {
		str_add(&url, &length, control->action);
	} else if (control->method == FORM_GET) {
		char *action = heap_copy_string(control->action);
		// The fragment is cut off first and put back behind the query; otherwise the form's data
		// would become part of the fragment.
		char *fragment = take_url_fragment(action);
		const char *data = get_url_data(action);
		if (!data)
			data = action;
		size_t n = strlen(data);
		// Picks the separator: "p" gets '?', "p?a=1" gets '&', and "p?" or "p?a=1&" needs none.
		if (!n || (data[n - 1] != '&' && data[n - 1] != '?'))
			str_add(&url, &length, action),
				str_add_char(&url, &length, strchr(data, '?') ? '&' : '?');
		else
			str_add(&url, &length, action);
		str_add_bytes(&url, &length, body, (size_t)body_length);
		if (fragment) {
			str_add_char(&url, &length, '#');
			str_add(&url, &length, fragment);
			mem_free(fragment);
		}
		mem_free(action);
	} else {
		// A POST travels inside the URL: the action, POST_CHAR, a line with the content type, then
		// the body with two hex digits for each byte. "a=1" becomes "613d31", and zero bytes or
		// newlines of a file cannot disturb the text.
		str_add(&url, &length, control->action);
		str_add_char(&url, &length, POST_CHAR);
		if (control->method == FORM_POST_MULTIPART) {
			str_add(&url, &length, "multipart/form-data; boundary=");
			str_add(&url, &length, boundary);
			str_add_char(&url, &length, '\n');
		} else {
			str_add(&url, &length, "application/x-www-form-urlencoded\n");
		}
		static const char hex[] = "0123456789abcdef";
		for (int i = 0; i < body_length; i++) {
			unsigned char c = (unsigned char)body[i];
			char pair[2] = {hex[c >> 4], hex[c & 15]};
			str_add_bytes(&url, &length, pair, 2);
		}
	}
	mem_free(body);
	return url;
}
