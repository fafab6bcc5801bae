// The document viewer: view states, form field states, textarea wrapping and drawing frames.
#include "browser/view.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "browser/search.h"
#include "browser/session.h"
#include "browser/view_move.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "intl/charsets.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// ---- View states ----

view_state *new_view_state()
{
	// The caller owns the one reference. The -1 values mean no link and no sub-frame yet, and
	// fields gets EMPTY_BLOCK rather than null because destroy_vs and field_state_of hand it to
	// mem_free and mem_realloc without a test.
	view_state *v = mem_calloc<view_state>();
	v->refcount = 1;
	v->current_link = v->wanted_link = -1;
	v->current_subframe = -1;
	v->plain = -1;
	v->fields = (field_state *)EMPTY_BLOCK;
	return v;
}

void destroy_vs(view_state *view)
{
	if (!view)
		return;
	if (view->refcount <= 0)
		internal_error("destroy_vs: view_state refcount underflow");
	if (--view->refcount)
		return;
	for (int i = 0; i < view->field_count; i++)
		set_field_value(&view->fields[i], nullptr);
	mem_free(view->fields);
	mem_free(view);
}

// ---- Field values ----

static void forget_wrapped_text(const char *text);
static void wrapped_text_changed(const char *old, char *text, size_t from, size_t removed,
				 size_t inserted);

// The bytes in [start, end) that begin a UTF-8 sequence.
static int utf8_starts(const char *start, const char *end)
{
	int n = 0;
	for (const char *p = start; p < end; p++)
		if (((unsigned char)*p & 0xc0) != 0x80)
			n++;
	return n;
}

void set_field_value(field_state *state, char *value)
{
	if (state->value) {
		forget_wrapped_text(state->value);
		mem_free(state->value);
	}
	state->value = value;
	size_t length = value ? strlen(value) : 0;
	if (length > (size_t)MAX_STRING_LENGTH)
		report_too_large_block(__FILE__, __LINE__);
	state->length = (int)length;
	state->utf8_chars = value ? utf8_starts(value, value + length) : 0;
}

void splice_field_value(field_state *state, int from, int to, const char *insert, size_t n)
{
	size_t removed = (size_t)(to - from), length = (size_t)state->length;
	if (length - removed + n > (size_t)MAX_STRING_LENGTH)
		report_too_large_block(__FILE__, __LINE__);
	char *old = state->value;
	state->utf8_chars += utf8_starts(insert, insert + n) -
			     utf8_starts(old + from, old + to);
	if (n > removed)
		state->value = (char *)mem_realloc(state->value, length - removed + n + 1, 0);
	memmove(state->value + from + n, state->value + to, length - (size_t)to + 1);
	memcpy(state->value + from, insert, n);
	state->length = (int)(length - removed + n);
	wrapped_text_changed(old, state->value, (size_t)from, removed, n);
}

// A select's value and index from its defaults, without making them agree.
static void select_defaults(form_field *field, field_state *state)
{
	set_field_value(state, heap_copy_string(field->default_value ? field->default_value : ""));
	state->state = field->default_state;
}

void sync_select_value(form_field *field, field_state *state)
{
	for (int attempt = 0; attempt < 2; attempt++) {
		if (state->state >= 0 && state->state < field->option_count &&
		    state->value && !strcmp(field->option_values[state->state], state->value))
			return;
		for (int i = 0; i < field->option_count; i++)
			if (state->value && !strcmp(field->option_values[i], state->value)) {
				state->state = i;
				return;
			}
		// Not reset_field_state, which makes them agree through this function again.
		if (!attempt)
			select_defaults(field, state);
	}
	state->state = 0;
	set_field_value(state, heap_copy_string(field->option_count ? field->option_values[0] : ""));
}

void reset_field_state(form_field *field, field_state *state)
{
	set_field_value(state, nullptr);
	switch (field->kind) {
	case FIELD_FILE:
		set_field_value(state, heap_copy_string(""));
		state->state = 0;
		state->hscroll = 0;
		break;
	case FIELD_CHECKBOX:
	case FIELD_RADIO:
		state->state = field->default_state;
		break;
	case FIELD_SELECT:
		select_defaults(field, state);
		sync_select_value(field, state);
		break;
	case FIELD_TEXT:
	case FIELD_PASSWORD:
	case FIELD_TEXTAREA:
		set_field_value(state,
				heap_copy_string(field->default_value ? field->default_value : ""));
		state->state = state->length;
		state->hscroll = 0;
		break;
	default:
		break;
	}
}

field_state *field_state_of(frame_view *frame, form_field *field)
{
	view_state *v = frame->view;
	int i = field->control_position;
	if (i < 0)
		internal_error("field_state_of: bad control position");
	if (i >= v->field_count) {
		v->fields = (field_state *)mem_realloc(v->fields,
						       sizeof(field_state) * ((size_t)i + 1), 0);
		memset(v->fields + v->field_count, 0,
		       sizeof(field_state) * (size_t)(i + 1 - v->field_count));
		v->field_count = i + 1;
	}
	field_state *s = &v->fields[i];
	if (s->value || s->kind) {
		if (s->form_position == field->form_position && s->form_offset == field->form_offset &&
		    s->control_position == field->control_position && s->kind == field->kind)
			return s;
	}
	set_field_value(s, nullptr);
	*s = {};
	s->form_position = field->form_position;
	s->form_offset = field->form_offset;
	s->control_position = field->control_position;
	s->source_position = field->source_position;
	s->kind = field->kind;
	reset_field_state(field, s);
	return s;
}

// ---- Characters ----

int frame_braille(frame_view *frame)
{
	// A frame without a session or terminal counts as not braille, so callers need no test of
	// their own.
	browsing_session *s = frame ? frame->session : nullptr;
	return s && s->terminal && terminal_is_braille(s->terminal);
}

static bool is_utf8(int charset)
{
	return charset == utf8_codepage;
}

int count_chars(const char *start, const char *end, int charset)
{
	if (!is_utf8(charset))
		return (int)(end - start);
	return utf8_starts(start, end);
}

// Moves n characters on but stops at the terminating zero, so a count past the end is harmless. In
// UTF-8 the continuation bytes are skipped with their lead byte, which keeps the result on a
// character boundary.
const char *skip_chars(const char *text, int n, int charset)
{
	const char *p = text;
	if (!is_utf8(charset)) {
		while (n-- > 0 && *p)
			p++;
		return p;
	}
	while (n > 0 && *p) {
		p++;
		while (((unsigned char)*p & 0xc0) == 0x80)
			p++;
		n--;
	}
	return p;
}

// The cell byte of the character at *cursor (moved past it): one byte, or in UTF-8 one sequence
// whose code point becomes the cell's character when the cell can hold it.
static unsigned char next_cell_char(const char **cursor, int charset)
{
	if (!is_utf8(charset))
		return (unsigned char)*(*cursor)++;
	const unsigned char *p = (const unsigned char *)*cursor;
	int c = utf8_decode_char(&p);
	*cursor = (const char *)p;
	// Code points 1 to 255 go into the cell as they are. Anything else, such as U+20AC, takes one
	// cell as '*', so cell counts still match count_chars.
	if (c < 256 && c > 0)
		return (unsigned char)c;
	return '*';
}

// ---- Textarea wrapping ----

// The wrapping of a field value (wrap_field_lines). It keeps no copy of the value: it is told of
// every change of the value (wrapped_text_changed) and of its end (forget_wrapped_text), and is
// found by the value's address. A changed value is wrapped anew only from the line where it
// changed on, and the lines of the old wrap behind the change are taken over, moved, where the
// new wrap meets one of them (rewrap).
struct wrap_cache_entry {
	list_head list;
	const char *text; // the value's address
	size_t length;
	int width;
	int wrap;
	int charset;
	wrapped_line *lines; // ended by a pair of nulls
	int count;           // the lines before the nulls
	int capacity;        // room for lines, the nulls included
	uintptr_t base;      // where the text was when the lines were made
	// When changed_from is not NO_CHANGE, the text changed since: the bytes before changed_from
	// are as they were, and the old bytes from tail (an offset in the old text) on are there
	// still, moved by shift.
	size_t changed_from;
	size_t tail;
	ptrdiff_t shift;
};

constexpr size_t NO_CHANGE = SIZE_MAX;

// The most recently used entry comes first; wrap_text_lines keeps at most five.
static list_head wrap_cache = {&wrap_cache, &wrap_cache};

static void free_wrap_entry(wrap_cache_entry *e)
{
	del_from_list(&e->list);
	mem_free(e->lines);
	mem_free(e);
}

// Line arrays handed out by wrap_text_lines are freed here too, so none may be used afterwards.
void free_wrap_cache()
{
	while (!list_empty(wrap_cache))
		free_wrap_entry(list_record<wrap_cache_entry>(wrap_cache.next));
}

static void forget_wrapped_text(const char *text)
{
	foreach_record_safe(wrap_cache_entry, e, next, wrap_cache)
		if (e->text == text)
			free_wrap_entry(e);
}

// Notes that bytes [from, from + removed) of the entry's text, as it is now, became inserted
// bytes.
static void note_text_change(wrap_cache_entry *e, size_t from, size_t removed, size_t inserted)
{
	if (e->changed_from == NO_CHANGE) {
		e->changed_from = from;
		e->tail = from + removed;
		e->shift = 0;
	} else {
		if (from < e->changed_from)
			e->changed_from = from;
		// The end of the change in the old text, when it lies in the unchanged tail.
		ptrdiff_t end = (ptrdiff_t)(from + removed) - e->shift;
		if (end > (ptrdiff_t)e->tail)
			e->tail = (size_t)end;
	}
	e->shift += (ptrdiff_t)inserted - (ptrdiff_t)removed;
	e->length = e->length - removed + inserted;
}

static void wrapped_text_changed(const char *old, char *text, size_t from, size_t removed,
				 size_t inserted)
{
	foreach_record(wrap_cache_entry, e, wrap_cache)
		if (e->text == old) {
			e->text = text;
			note_text_change(e, from, removed, inserted);
		}
}

static const char *next_char(const char *p, int charset)
{
	return skip_chars(p, 1, charset);
}

// Offsets into the text for which an entry's lines were made.
static size_t line_start_at(const wrap_cache_entry *e, int i)
{
	return (uintptr_t)e->lines[i].start - e->base;
}

static size_t line_end_at(const wrap_cache_entry *e, int i)
{
	return (uintptr_t)e->lines[i].end - e->base;
}

// How many leading lines of an entry hold when its text changed from the byte at offset from
// on. A line's break is decided by bytes before the start of the line after the next one, so
// those lines stand when that start lies at or before from.
static int lines_that_stand(const wrap_cache_entry *e, size_t from)
{
	// The first line from the third on that starts behind from (line starts grow).
	int low = 2, high = e->count;
	while (low < high) {
		int middle = low + (high - low) / 2;
		if (line_start_at(e, middle) <= from)
			low = middle + 1;
		else
			high = middle;
	}
	return low - 2;
}

// The first line from line from on that starts at offset at or behind it, or count.
static int first_line_from(const wrap_cache_entry *e, int from, size_t at)
{
	int low = from, high = e->count;
	while (low < high) {
		int middle = low + (high - low) / 2;
		if (line_start_at(e, middle) < at)
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

static void add_wrapped_line(wrap_cache_entry *e, char *start, char *end)
{
	if (e->count + 2 > e->capacity) {
		if (e->capacity > 1 << 28)
			report_too_large_block(__FILE__, __LINE__);
		e->capacity *= 2;
		size_t size = sizeof(wrapped_line) * (size_t)e->capacity;
		e->lines = (wrapped_line *)mem_realloc(e->lines, size, 0);
	}
	e->lines[e->count++] = {start, end};
}

// Brings the entry's lines up to its text, now at text, after the changes noted in it.
//
// A line starts where the walk below starts it for a newline, a cut word or a blank, and its
// break depends only on the bytes from its start on; a line of the old wrap that starts in the
// unchanged tail and at the place where the new wrap starts a line therefore begins the same
// lines as then, moved. Hard wrapping writes newlines (and blanks) into the text as it goes, but
// not into the bytes of the lines that it has already made; the lines of an old hard wrap are
// ones that a walk over the text as it was left then makes again without writing. So the lines
// of a hard wrap are taken over too, only not at a place where this walk has written behind.
static void rewrap(wrap_cache_entry *e, char *text)
{
	if (e->changed_from == NO_CHANGE) {
		if (e->base != (uintptr_t)text) {
			for (int i = 0; i < e->count; i++)
				e->lines[i] = {text + line_start_at(e, i), text + line_end_at(e, i)};
			e->base = (uintptr_t)text;
		}
		return;
	}
	int stand = lines_that_stand(e, e->changed_from);
	size_t from = stand ? line_start_at(e, stand) : 0;
	// The old lines that start in the unchanged tail, as offsets into the old text.
	int first_old = first_line_from(e, stand + 1, e->tail);
	int old_count = e->count > first_old ? e->count - first_old : 0;
	size_t *old = old_count > 0 ? mem_alloc_array<size_t>(2 * (size_t)old_count) : nullptr;
	for (int i = 0; i < old_count; i++) {
		old[2 * i] = line_start_at(e, first_old + i);
		old[2 * i + 1] = line_end_at(e, first_old + i);
	}
	if (e->base != (uintptr_t)text)
		for (int i = 0; i < stand; i++)
			e->lines[i] = {text + line_start_at(e, i), text + line_end_at(e, i)};
	e->count = stand;
	ptrdiff_t shift = e->shift;
	int width = e->width, wrap = e->wrap, charset = e->charset;
	size_t written_from = NO_CHANGE, written_to = 0; // what hard wrapping wrote
	auto write = [&](char *at, char c) {
		*at = c;
		size_t offset = (size_t)(at - text);
		if (written_from == NO_CHANGE || offset < written_from)
			written_from = offset;
		if (offset + 1 > written_to)
			written_to = offset + 1;
	};
	int next_old = 0;
	// Whether a line starting at start begins the old lines from next_old on.
	auto meets_old = [&](char *start) {
		ptrdiff_t at = start - text;
		if (written_from != NO_CHANGE && (ptrdiff_t)written_to > at)
			return false;
		while (next_old < old_count && (ptrdiff_t)old[2 * next_old] + shift < at)
			next_old++;
		return next_old < old_count && (ptrdiff_t)old[2 * next_old] + shift == at;
	};
	char *start = text + from;
	char *p = start;
	int column = 0; // the characters from start to p
	bool utf = is_utf8(charset), met = false;
	while (*p && !met) {
		if (*p == '\n') {
			add_wrapped_line(e, start, p);
			start = ++p;
			column = 0;
			met = meets_old(start);
			continue;
		}
		if (wrap && width > 0 && column >= width) {
			char *blank = nullptr;
			for (char *b = p + 1; b > start;) {
				b--;
				if (*b == ' ') {
					blank = b;
					break;
				}
			}
			if (!blank) {
				// A word longer than the width is cut.
				add_wrapped_line(e, start, p);
				start = p;
				column = 0;
				met = meets_old(start);
				continue;
			}
			add_wrapped_line(e, start, blank);
			start = blank + 1;
			if (wrap == 2) {
				write(blank, '\n');
				for (char *q = start; *q; q++)
					if (*q == '\n') {
						if (q[1] != '\n')
							write(q, ' ');
						break;
					}
			}
			if (blank == p)
				p = start;
			column = count_chars(start, p, charset);
			met = meets_old(start);
			continue;
		}
		if (!utf || ((unsigned char)*p & 0xc0) != 0x80)
			column++;
		p = (char *)next_char(p, charset);
	}
	if (met) {
		for (int i = next_old; i < old_count; i++)
			add_wrapped_line(e, text + old[2 * i] + shift, text + old[2 * i + 1] + shift);
	} else {
		add_wrapped_line(e, start, p);
	}
	e->lines[e->count] = {nullptr, nullptr};
	e->base = (uintptr_t)text;
	e->changed_from = NO_CHANGE;
	if (old)
		mem_free(old);
	// Other wraps of a field value see what hard wrapping wrote.
	if (written_from != NO_CHANGE)
		foreach_record(wrap_cache_entry, other, wrap_cache)
			if (other != e && other->text == text)
				note_text_change(other, written_from, written_to - written_from,
						 written_to - written_from);
}

// A new entry at the head of the cache, without lines: its text changed from 0 on.
static wrap_cache_entry *new_wrap_entry(const char *text, size_t length, int width, int wrap,
					int charset)
{
	wrap_cache_entry *e = mem_calloc<wrap_cache_entry>();
	e->text = text;
	e->length = length;
	e->width = width;
	e->wrap = wrap;
	e->charset = charset;
	e->capacity = 8;
	e->lines = mem_alloc_array<wrapped_line>((size_t)e->capacity);
	e->base = (uintptr_t)text;
	e->changed_from = 0;
	add_to_list(wrap_cache, &e->list);
	return e;
}

static void limit_wrap_cache()
{
	if (list_size(wrap_cache) > 5)
		free_wrap_entry(list_record<wrap_cache_entry>(wrap_cache.prev));
}

wrapped_line *wrap_field_lines(field_state *state, int width, int wrap, int charset, int *count)
{
	char *text = state->value;
	size_t length = (size_t)state->length;
	wrap_cache_entry *found = nullptr;
	foreach_record(wrap_cache_entry, e, wrap_cache)
		if (e->text == text && e->width == width && e->wrap == wrap &&
		    e->charset == charset) {
			found = e;
			break;
		}
	if (found && found->length != length) {
		// Changed without a word: wrapped anew.
		found->length = length;
		found->count = 0;
		found->changed_from = 0;
	}
	if (found) {
		del_from_list(&found->list);
		add_to_list(wrap_cache, &found->list);
	} else {
		found = new_wrap_entry(text, length, width, wrap, charset);
	}
	rewrap(found, text);
	limit_wrap_cache();
	*count = found->count;
	return found->lines;
}

int wrapped_line_of_offset(wrapped_line *lines, int count, const char *value, int offset)
{
	const char *c = value + offset;
	// The last line that starts at or before the offset (line starts grow): no line before it
	// can hold the offset, and it holds it up to its end, which the next line does not start at
	// (that line would be the last one then).
	int low = 0, high = count;
	while (low < high) {
		int middle = low + (high - low) / 2;
		if (lines[middle].start <= c)
			low = middle + 1;
		else
			high = middle;
	}
	int i = low - 1;
	return i >= 0 && c <= lines[i].end ? i : -1;
}

// ---- Keeping the view state consistent ----

static int min_int(int a, int b)
{
	return a < b ? a : b;
}

static int max_int(int a, int b)
{
	return a > b ? a : b;
}

void check_view_state(frame_view *frame)
{
	view_state *v = frame->view;
	formatted_document *d = frame->document;
	if (!v || !d)
		return;
	if (d->frames) {
		int n = (int)list_size(frame->subframes);
		if (!n)
			v->current_subframe = -1;
		else if (v->current_subframe < 0)
			v->current_subframe = 0;
		else if (v->current_subframe >= n)
			v->current_subframe = n - 1;
		return;
	}
	int wt = v->wanted_top, wl = v->wanted_left, wlink = v->wanted_link;
	int wcx = v->wanted_cursor_x, wcy = v->wanted_cursor_y;
	if (v->current_link >= d->link_count)
		v->current_link = d->link_count - 1;
	if (v->current_link >= 0 && !current_link_visible(frame)) {
		page_link *l = &d->links[v->current_link];
		scroll_link_into_columns(frame, l);
		if (l->position_count) {
			int first = l->positions[0].y, last = first;
			for (int i = 0; i < l->position_count; i++) {
				first = min_int(first, l->positions[i].y);
				last = max_int(last, l->positions[i].y);
			}
			int top = min_int(d->line_count - frame->height,
					  (first + last + 1) / 2 - frame->height / 2);
			v->top = max_int(top, 0);
		}
	}
	if (v->current_link < 0)
		select_link_on_screen(frame, 1, 0);
	if (frame_braille(frame)) {
		if (v->cursor_x >= d->width)
			v->cursor_x = d->width - 1;
		v->cursor_x = max_int(min_int(v->cursor_x, v->left + frame->width - 1), v->left);
		if (v->cursor_y >= d->line_count)
			v->cursor_y = d->line_count - 1;
		v->cursor_y = max_int(min_int(v->cursor_y, v->top + frame->height - 1), v->top);
		v->cursor_x = max_int(v->cursor_x, 0);
		v->cursor_y = max_int(v->cursor_y, 0);
		// The current link is the one under the free cursor.
		page_link *under = link_at_cell(d, v->cursor_x, v->cursor_y);
		int index = under ? (int)(under - d->links) : -1;
		if (index != v->current_link)
			v->field_active = 0;
		v->current_link = v->wanted_link = index;
	}
	v->wanted_top = wt;
	v->wanted_left = wl;
	if (!frame_braille(frame))
		v->wanted_link = wlink;
	v->wanted_cursor_x = wcx;
	v->wanted_cursor_y = wcy;
}

// ---- Drawing ----

int frame_is_current(frame_view *main_frame, frame_view *frame)
{
	// Follows the chosen sub-frame at each level down from the main frame. The frame is current if
	// that path meets it; the path ends at a frame without sub-frames or without a choice.
	frame_view *f = main_frame;
	while (f != frame) {
		if (list_empty(f->subframes) || !f->view || f->view->current_subframe < 0)
			return 0;
		f = nth_subframe(f, f->view->current_subframe);
	}
	return 1;
}

static int session_attribute(browsing_session *s)
{
	return color_attribute(s->settings.html_text_color, s->settings.html_background_color);
}

// Draws a character into a document cell of the frame when it lies inside the frame.
static void field_cell(text_terminal *term, frame_view *f, int column, int line, unsigned char c)
{
	view_state *v = f->view;
	// Turns document coordinates into screen ones: column 12 with left 10 in a frame at x 5 lands
	// on 7. Cells outside the frame are dropped, so the callers can draw partly visible fields
	// whole.
	int x = f->x + column - v->left, y = f->y + line - v->top;
	if (x < f->x || x >= f->x + f->width || y < f->y || y >= f->y + f->height)
		return;
	set_cell_char(term, x, y, c, 0);
}

static bool is_char_start(unsigned char c, int charset)
{
	return !is_utf8(charset) || (c & 0xc0) != 0x80;
}

// Makes the scroll position of a text field fit its cursor: fewer characters than the field's
// size between them. Only the characters before the cursor that the field shows are walked.
static void fit_text_scroll(form_field *field, field_state *s, int charset)
{
	int len = s->length;
	if (s->hscroll > len)
		s->hscroll = len;
	if (s->state > len)
		s->state = len;
	if (s->hscroll < s->state) {
		// The start of the character size - 1 characters before the cursor, unless the
		// scroll position comes first.
		int shown = field->size > 1 ? field->size - 1 : 0, n = 0, at = s->state;
		while (n < shown && at > s->hscroll) {
			at--;
			while (at > 0 && !is_char_start((unsigned char)s->value[at], charset))
				at--;
			n++;
		}
		if (n == shown && at > s->hscroll)
			s->hscroll = at;
	}
	if (s->state < s->hscroll) {
		s->hscroll = s->state;
		while (s->hscroll > 0 && !is_char_start((unsigned char)s->value[s->hscroll], charset))
			s->hscroll--;
	}
}

static int textarea_cursor_cell(frame_view *f, form_field *field, field_state *s)
{
	formatted_document *d = f->document;
	int charset = d->options.output_charset;
	int count;
	wrapped_line *lines = wrap_field_lines(s, field->columns, field->wrap, charset, &count);
	char *cursor = s->value + s->state;
	int line = wrapped_line_of_offset(lines, count, s->value, s->state);
	if (line < 0)
		line = count - 1;
	int column = count_chars(lines[line].start, cursor < lines[line].start ? lines[line].start : cursor,
			     charset);
	if (field->wrap && column == field->columns)
		column--;
	if (column >= s->hscroll + field->columns)
		s->hscroll = column - field->columns + 1;
	if (column < s->hscroll)
		s->hscroll = column;
	if (line >= s->vscroll + field->rows)
		s->vscroll = line - field->rows + 1;
	if (line < s->vscroll)
		s->vscroll = line;
	return column - s->hscroll + field->columns * (line - s->vscroll);
}

static void draw_form_field(text_terminal *term, frame_view *f, page_link *l)
{
	form_field *field = l->field;
	if (!field)
		internal_error("link %d has no form", (int)(l - f->document->links));
	field_state *s = field_state_of(f, field);
	int charset = f->document->options.output_charset;
	if (!l->position_count)
		return;
	switch (field->kind) {
	case FIELD_TEXT:
	case FIELD_PASSWORD:
	case FIELD_FILE: {
		fit_text_scroll(field, s, charset);
		const char *p = s->value + s->hscroll;
		for (int i = 0; i < field->size && i < l->position_count; i++) {
			unsigned char c = '_';
			if (*p) {
				c = next_cell_char(&p, charset);
				if (field->kind == FIELD_PASSWORD)
					c = '*';
			}
			field_cell(term, f, l->positions[i].x, l->positions[i].y, c);
		}
		break;
	}
	case FIELD_TEXTAREA: {
		textarea_cursor_cell(f, field, s);
		int count;
		wrapped_line *lines = wrap_field_lines(s, field->columns, field->wrap, charset, &count);
		int k = s->vscroll < 0 ? 0 : s->vscroll < count ? s->vscroll : count;
		int x0 = l->positions[0].x, y0 = l->positions[0].y;
		for (int row = 0; row < field->rows; row++) {
			const char *p = nullptr, *end = nullptr;
			if (lines[k].start) {
				p = skip_chars(lines[k].start, s->hscroll, charset);
				end = lines[k].end;
				if (p > end)
					p = end;
				k++;
			}
			for (int c = 0; c < field->columns; c++) {
				unsigned char ch = '_';
				if (p && p < end)
					ch = next_cell_char(&p, charset);
				field_cell(term, f, x0 + c, y0 + row, ch);
			}
		}
		break;
	}
	case FIELD_CHECKBOX:
	case FIELD_RADIO:
		if (l->position_count >= 2)
			field_cell(term, f, l->positions[1].x, l->positions[1].y, s->state ? 'X' : ' ');
		break;
	case FIELD_SELECT: {
		sync_select_value(field, s);
		const char *label = s->state >= 0 && s->state < field->option_count
					    ? field->option_labels[s->state]
					    : "";
		// The label is drawn character by character in the output character set.
		const char *p = label ? label : "";
		for (int i = 0; i < l->position_count; i++) {
			unsigned char c = *p ? next_cell_char(&p, charset) : '_';
			field_cell(term, f, l->positions[i].x, l->positions[i].y, c);
		}
		break;
	}
	default:
		break;
	}
}

// Finds the first and last link in the array that touch the visible lines, both inclusive; false
// when there are none. The pointers compare by array order, so links in between need not be on the
// screen themselves.
bool visible_link_range(frame_view *f, page_link **first, page_link **last)
{
	formatted_document *d = f->document;
	view_state *v = f->view;
	*first = *last = nullptr;
	if (!d->first_link_on_line)
		return false;
	for (int y = max_int(v->top, 0); y < d->line_count && y < v->top + f->height; y++) {
		page_link *a = d->first_link_on_line[y], *b = d->last_link_on_line[y];
		if (a && (!*first || a < *first))
			*first = a;
		if (b && (!*last || b > *last))
			*last = b;
	}
	if (!*first != !*last)
		internal_error("get_first_link == %p, get_last_link == %p", (void *)*first,
			       (void *)*last);
	return *first != nullptr;
}

static void draw_visible_fields(text_terminal *term, frame_view *f)
{
	page_link *first, *last;
	if (!visible_link_range(f, &first, &last))
		return;
	// Fields in the range but off the screen are harmless, since field_cell clips them.
	for (page_link *l = first; l <= last; l++)
		if (l->kind != LINK_PLAIN)
			draw_form_field(term, f, l);
}

void drop_saved_link_background(frame_view *frame)
{
	if (frame->saved_link_background)
		mem_free(frame->saved_link_background);
	frame->saved_link_background = nullptr;
	frame->saved_link_background_count = 0;
}

// Highlights the current link and saves the attributes beneath it. The earlier saved cells must
// have been dropped first, or this is an internal error.
static void draw_current_link(text_terminal *term, frame_view *f)
{
	if (f->saved_link_background)
		internal_error("link background not empty");
	page_link *l = current_link(f);
	if (!l)
		return;
	if (l->kind > LINK_TEXTAREA)
		internal_error("bad link type");
	view_state *v = f->view;
	int charset = f->document->options.output_charset;
	// -1 matches no cell, for links without a text cursor.
	int cursor_cell = -1;
	field_state *fs = nullptr;
	if (l->kind == LINK_FIELD && l->field) {
		fs = field_state_of(f, l->field);
		fit_text_scroll(l->field, fs, charset);
		cursor_cell = count_chars(fs->value + fs->hscroll, fs->value + fs->state, charset);
	} else if (l->kind == LINK_TEXTAREA && l->field) {
		fs = field_state_of(f, l->field);
		cursor_cell = textarea_cursor_cell(f, l->field, fs);
	}
	f->saved_link_background = mem_alloc_array<saved_link_cell>((size_t)max_int(l->position_count, 1));
	f->saved_link_background_count = l->position_count;
	bool braille = terminal_is_braille(term);
	bool placed = false;
	for (int i = 0; i < l->position_count; i++) {
		int x = f->x + l->positions[i].x - v->left, y = f->y + l->positions[i].y - v->top;
		saved_link_cell &saved = f->saved_link_background[i];
		// An invisible cell is saved with x = -1, which the restoring loop in draw_frame_view
		// skips.
		if (x < f->x || x >= f->x + f->width || y < f->y || y >= f->y + f->height) {
			saved = {-1, -1, 0};
			continue;
		}
		screen_cell *c = cell_at(term, x, y);
		saved = {x, y, c->attribute};
		if (!braille || v->field_active) {
			// The first visible cell gets the cursor as a fallback. A more exact cell met later
			// moves it: the second of a checkbox, the third of a button, or the text cursor of a
			// field.
			bool here = !placed || (l->kind == LINK_CHECKBOX && i == 1) ||
				    (l->kind == LINK_BUTTON && i == 2) ||
				    ((l->kind == LINK_FIELD || l->kind == LINK_TEXTAREA) && i == cursor_cell);
			if (here) {
				bool text_like = l->kind == LINK_FIELD || l->kind == LINK_TEXTAREA;
				// 0x38 covers the background bits. If the highlight changes them, the link stands
				// out by itself and the frame's last cell is given as the second position; text
				// fields give the cursor's own cell for both.
				bool differs = ((l->highlight ^ c->attribute) & 0x38) != 0;
				if (!text_like && differs)
					set_cursor_pos(term, x, y, f->x + f->width - 1, f->y + f->height - 1);
				else
					set_cursor_pos(term, x, y, x, y);
				if (f->session && f->session->window)
					set_window_origin(f->session->window, x, y);
				placed = true;
			}
		}
		set_cell_color(term, x, y, l->highlight);
	}
}

static int compare_cells(const void *a, const void *b)
{
	const cell_position *p = (const cell_position *)a, *q = (const cell_position *)b;
	if (p->y != q->y)
		return p->y < q->y ? -1 : 1;
	return p->x < q->x ? -1 : p->x > q->x;
}

// Swaps the colours of the cells of search hits on the screen, once for each cell (matches that
// overlap report their common cells twice).
static void draw_search_hits(text_terminal *term, frame_view *f)
{
	cell_position *cells;
	int count;
	if (search_hits_on_screen(f, &cells, &count) < 0)
		return;
	if (count > 1)
		qsort(cells, (size_t)count, sizeof *cells, compare_cells);
	view_state *v = f->view;
	for (int i = 0; i < count; i++) {
		if (i && !compare_cells(&cells[i - 1], &cells[i]))
			continue;
		int x = f->x + cells[i].x - v->left, y = f->y + cells[i].y - v->top;
		if (x < f->x || x >= f->x + f->width || y < f->y || y >= f->y + f->height)
			continue;
		screen_cell *c = cell_at(term, x, y);
		int a = c->attribute;
		int swapped = ((a & 7) << 3) | ((a >> 3) & 7);
		set_cell_color(term, x, y, swapped);
	}
	if (cells)
		mem_free(cells);
}

static const unsigned char border_rows[2][4] = {{179, 195, 180, 197}, {196, 194, 193, 197}};

static void join_frame_border(text_terminal *term, int x, int y, int direction)
{
	if (x < 0 || y < 0 || x >= term->width || y >= term->height)
		return;
	screen_cell *c = cell_at(term, x, y);
	// Only cells marked as line drawing are joined, so page text with the same byte stays as it
	// is.
	if (!(c->attribute & CELL_LINE_DRAWING))
		return;
	// The direction picks the row by its half and the side by its parity. For direction 3, entry 0
	// of row 1 becomes entry 2, and entry 1, which already branches the other way, becomes entry
	// 3.
	const unsigned char *row = border_rows[direction / 2];
	int b = direction % 2;
	if (c->character == row[0])
		c->character = row[1 + b];
	else if (c->character == row[2 - b])
		c->character = row[3];
	// The cell is written directly here, so the terminal must be marked as changed by hand.
	term->dirty = 1;
}

static void draw_frame_borders(text_terminal *term, frame_view *f)
{
	frame_grid *g = f->document->frames;
	int attr = session_attribute(f->session) | CELL_LINE_DRAWING;
	// h and m are the border line above and the border column left of the current slot. They start
	// just outside the frame, where nothing is drawn but an enclosing border can be joined. At x 0
	// a first slot 39 wide moves m from -1 to 39, the column of the first vertical line.
	int h = f->y - 1;
	for (int row = 0; row < g->rows; row++) {
		int k = g->slots[row * g->columns].height;
		int m = f->x - 1;
		for (int j = 0; j < g->columns; j++) {
			int w = g->slots[row * g->columns + j].width;
			if (j > 0) {
				fill_rect(term, m, h + 1, 1, k, 179, attr);
				if (row == g->rows - 1)
					join_frame_border(term, m, h + k + 1, 3);
				if (row == 0)
					join_frame_border(term, m, h, 2);
			}
			if (row > 0) {
				if (j == 0)
					join_frame_border(term, m, h, 0);
				fill_rect(term, m + 1, h, w, 1, 196, attr);
				if (j == g->columns - 1)
					join_frame_border(term, m + w + 1, h, 1);
				// The crossing lies between the ranges of the vertical and horizontal fills, so it
				// is set separately.
				if (j > 0)
					put_cell(term, m, h, 197, attr);
			}
			m += w + 1;
		}
		h += k + 1;
	}
}

// Goes to the frame's pending fragment when its anchor is laid out.
static void go_to_fragment(frame_view *f)
{
	formatted_document *d = f->document;
	view_state *v = f->view;
	int length;
	char *name = str_new(&length);
	add_html_escaped(&name, &length, f->fragment_to_go, strlen(f->fragment_to_go),
			 HTML_ESCAPE_RAW_DECODED);
	document_anchor *found = nullptr;
	// Searches from the end of the list, ignoring case, and accepts an anchor name with or without
	// a leading '#'.
	foreach_record_back(document_anchor, a, d->anchors)
		if (!strcmp_nocase(a->name, name) ||
		    (a->name[0] == '#' && !strcmp_nocase(a->name + 1, name))) {
			found = a;
			break;
		}
	mem_free(name);
	// The fragment stays pending, so the next draw tries again when more of the document may be
	// laid out.
	if (!found || found->y == -1)
		return;
	int line = found->y;
	if (d->line_count < line)
		line = d->line_count - 1;
	line = max_int(line, 0);
	v->top = v->wanted_top = line;
	v->left = v->wanted_left = 0;
	if (frame_braille(f)) {
		v->cursor_x = v->wanted_cursor_x = 0;
		v->cursor_y = v->wanted_cursor_y = line;
	}
	keep_or_select_link(f);
	free_text(f->last_fragment);
	// The text changes owner here without a copy; clearing fragment_to_go keeps it from being
	// freed twice and ends the search.
	f->last_fragment = f->fragment_to_go;
	f->fragment_to_go = nullptr;
}

static void lower_top_past_end(frame_view *f)
{
	view_state *v = f->view;
	int n = f->document->line_count;
	// Goes back by whole screens: top 45 with 30 lines and height 20 becomes 25. A height of 0
	// steps by 1 so that the loop ends.
	while (v->top >= n && v->top > 0)
		v->top -= f->height ? f->height : 1;
	if (v->top < 0)
		v->top = 0;
}

static void place_frame_cursor(text_terminal *term, frame_view *f)
{
	view_state *v = f->view;
	if (frame_braille(f)) {
		int x = f->x + v->cursor_x - v->left, y = f->y + v->cursor_y - v->top;
		set_cursor_pos(term, x, y, x, y);
		if (f->session->window)
			set_window_origin(f->session->window, x, y);
	} else {
		set_cursor_pos(term, f->x + f->width - 1, f->y + f->height - 1,
			       f->x + f->width - 1, f->y + f->height - 1);
		if (f->session->window)
			set_window_origin(f->session->window, f->x, f->y);
	}
}

// Draws a frame: whole, or when it shows the same place as at its last full drawing, only its
// fields and the highlight of its current link; with edited, of its fields only that one. True
// when it was drawn whole.
static bool draw_frame(text_terminal *term, frame_view *f, page_link *edited)
{
	browsing_session *s = f->session;
	view_state *v = f->view;
	formatted_document *d = f->document;
	if (!v || !d) {
		if (f->current_frame)
			set_cursor_pos(term, f->parent ? f->x : 0, f->parent ? f->y : 0,
				       f->parent ? f->x : 0, f->parent ? f->y : 0);
		fill_rect(term, f->x, f->y, f->width, f->height, ' ', session_attribute(s));
		if (f->current_frame && s->window)
			set_window_origin(s->window, f->x, f->y);
		return true;
	}
	if (f->current_frame)
		place_frame_cursor(term, f);
	check_view_state(f);
	if (d->frames) {
		fill_rect(term, f->x, f->y, f->width, f->height, ' ', d->line_count ? d->background : 0);
		draw_frame_borders(term, f);
		int i = 0;
		foreach_record(frame_view, sub, f->subframes) {
			sub->current_frame = f->current_frame && i == v->current_subframe;
			draw_frame_view(term, sub);
			i++;
		}
		return true;
	}
	if (f->fragment_to_go)
		go_to_fragment(f);
	bool braille = frame_braille(f);
	if (v->wanted_top != v->top || v->wanted_left != v->left || v->wanted_link != v->current_link ||
	    (braille && (v->wanted_cursor_x != v->cursor_x || v->wanted_cursor_y != v->cursor_y))) {
		v->top = v->wanted_top;
		v->left = v->wanted_left;
		if (v->wanted_link < d->link_count)
			v->current_link = v->wanted_link;
		if (braille) {
			v->cursor_x = v->wanted_cursor_x;
			v->cursor_y = v->wanted_cursor_y;
		}
		lower_top_past_end(f);
		int wanted_link = v->wanted_link;
		if (!braille)
			keep_or_select_link(f);
		check_view_state(f);
		if (braille) {
			v->wanted_link = v->current_link;
			if (f->current_frame)
				place_frame_cursor(term, f);
		} else {
			v->wanted_link = wanted_link;
		}
	}
	if (v->left == f->last_left && v->top == f->last_top && f->last_left != -1 &&
	    f->last_top != -1 && !s->search_text) {
		for (int i = f->saved_link_background_count - 1; i >= 0; i--) {
			saved_link_cell &c = f->saved_link_background[i];
			if (c.x >= 0)
				set_cell_color(term, c.x, c.y, c.attribute);
		}
		drop_saved_link_background(f);
		if (edited)
			draw_form_field(term, f, edited);
		else
			draw_visible_fields(term, f);
		if (f->current_frame)
			draw_current_link(term, f);
		return false;
	}
	drop_saved_link_background(f);
	f->last_left = v->left;
	f->last_top = v->top;
	fill_rect(term, f->x, f->y, f->width, f->height, ' ',
		  d->line_count ? d->background : session_attribute(s));
	if (!d->line_count)
		return true;
	int old_top = v->top;
	lower_top_past_end(f);
	if (v->top != old_top)
		check_view_state(f);
	int end = min_int(d->line_count, v->top + f->height);
	for (int line = v->top; line < end; line++) {
		document_line *dl = &d->lines[line];
		int from = max_int(v->left, 0), to = min_int(dl->length, v->left + f->width);
		if (to > from)
			put_cells(term, f->x + (v->left < 0 ? -v->left : 0), f->y + line - v->top, to - from,
				  dl->cells + from);
	}
	draw_visible_fields(term, f);
	if (f->current_frame) {
		// Hits show in the frame being searched only, under the current link's highlight.
		if (s->search_text)
			draw_search_hits(term, f);
		draw_current_link(term, f);
	}
	if (s->search_text)
		f->last_left = f->last_top = -1;
	return true;
}

void draw_frame_view(text_terminal *term, frame_view *f)
{
	draw_frame(term, f, nullptr);
}

// Sub-frames are included, since each decides by its own last position whether to repaint.
static void invalidate_frames(frame_view *f)
{
	f->last_left = f->last_top = -1;
	foreach_record(frame_view, sub, f->subframes)
		invalidate_frames(sub);
}

void redraw_frame_full(text_terminal *term, frame_view *frame)
{
	invalidate_frames(frame);
	draw_frame_view(term, frame);
}

static void draw_frame_full_callback(text_terminal *term, void *frame)
{
	redraw_frame_full(term, (frame_view *)frame);
}

// Draws the whole frame into the session's window, then the title and the status line.
static void paint_frame_and_lines(browsing_session *session, frame_view *frame)
{
	if (session->window)
		paint_window(session->window, draw_frame_full_callback, frame);
	compose_status_text(session);
	draw_title_and_status(session);
}

// Marks the frame as current without checking that the path of chosen sub-frames leads to it;
// redraw_frame_timed works that out itself.
void redraw_frame_as_current(browsing_session *session, frame_view *frame)
{
	frame->current_frame = 1;
	paint_frame_and_lines(session, frame);
}

// A drawing after a field took a key: the frame, the field, and whether the frame was drawn whole.
struct edited_field_drawing {
	frame_view *frame;
	page_link *field;
	bool whole;
};

static void draw_edited_field(text_terminal *term, void *data)
{
	edited_field_drawing *d = (edited_field_drawing *)data;
	d->whole = draw_frame(term, d->frame, d->field);
}

void redraw_edited_field(browsing_session *session, frame_view *frame, page_link *field)
{
	frame->current_frame = 1;
	edited_field_drawing drawing = {frame, field, true};
	if (session->window)
		paint_window(session->window, draw_edited_field, &drawing);
	if (drawing.whole) {
		compose_status_text(session);
		draw_title_and_status(session);
	}
}

void redraw_session_view(browsing_session *session)
{
	redraw_frame_as_current(session, session->main_frame);
}

void redraw_frame_timed(frame_view *frame)
{
	browsing_session *s = frame->session;
	formatted_document *d = frame->document;
	if (d)
		d->draw_time = -now_ms();
	frame->current_frame = frame_is_current(s->main_frame, frame);
	paint_frame_and_lines(s, frame);
	// The time is added only if the frame still shows the same document after painting.
	if (d && frame->document == d)
		d->draw_time += now_ms();
}
