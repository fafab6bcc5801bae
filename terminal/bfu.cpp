// Dialogs and their controls: the dialog window handler, drawing, focus, text editing with
// history, clipboard and completion, buttons, storing values, and the field validators.

#include "terminal/bfu.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "intl/charsets.h"
#include "intl/language.h"
#include "net/connect.h"
#include "net/dns.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

/* --- terminal facts --- */

int terminal_is_braille(text_terminal *term)
{
	return term && term->spec && term->spec->braille;
}

int ui_charset_of(text_terminal *term)
{
	return terminal_charset(term);
}

text_terminal *dialog_terminal(dialog_instance *dlg)
{
	return dlg->window->terminal;
}

unsigned char dialog_text_color(text_terminal *term)
{
	return terminal_is_braille(term) ? COLOR_BRAILLE : COLOR_DIALOG;
}

static bool is_field(const dialog_control *c)
{
	return c->type == D_FIELD || c->type == D_FIELD_PASS;
}

/* --- characters of a field: bytes, or UTF-8 sequences on a UTF-8 terminal --- */

static int char_end(text_terminal *term, const char *text, int pos)
{
	// The end of the text is its own end, so callers stepping forward cannot pass the NUL.
	if (!text[pos])
		return pos;
	pos++;
	if (terminal_is_utf8(term))
		while ((text[pos] & 0xc0) == 0x80)
			pos++;
	return pos;
}

static int char_start(text_terminal *term, const char *text, int pos)
{
	if (pos <= 0)
		return 0;
	pos--;
	// Continuation bytes are stepped over, so that the result is the first byte of a character: in
	// the UTF-8 text "aé", going back from 3 passes byte 2 and stops at 1.
	if (terminal_is_utf8(term))
		while (pos > 0 && (text[pos] & 0xc0) == 0x80)
			pos--;
	return pos;
}

static int chars_between(text_terminal *term, const char *text, int from, int to)
{
	int n = 0;
	for (int p = from; p < to; p = char_end(term, text, p))
		n++;
	return n;
}

// The byte at which the column-th character after from starts (the text's end at most).
static int char_at_column(text_terminal *term, const char *text, int from, int column)
{
	int p = from;
	while (column-- > 0 && text[p])
		p = char_end(term, text, p);
	return p;
}

// The cell byte of the character at text + pos.
static unsigned char cell_char(text_terminal *term, const char *text, int pos)
{
	unsigned char c = (unsigned char)text[pos];
	if (c < 0x80 || !terminal_is_utf8(term))
		return c;
	const unsigned char *cursor = (const unsigned char *)text + pos;
	int code = utf8_decode_char(&cursor);
	// A cell shows one byte here: a character below 256 keeps its code, a higher or undecodable
	// one shows as a star. The text itself is not changed.
	return code > 0 && code < 256 ? (unsigned char)code : '*';
}

// The first character of a text in upper case, in the terminal's interface charset.
static int first_char_upper(text_terminal *term, const char *text)
{
	int cs = ui_charset_of(term);
	int c = (unsigned char)*text;
	if (c >= 0x80 && terminal_is_utf8(term)) {
		const unsigned char *cursor = (const unsigned char *)text;
		c = utf8_decode_char(&cursor);
	}
	return cp_char_upper(c, cs);
}

/* --- showing a dialog --- */

dialog_desc *dialog_desc_alloc(int controls, size_t extra_size, void **extra)
{
	// Dividing the limit keeps the size computed below from overflowing. One control more than
	// asked for is allocated, for the D_END entry that show_dialog looks for.
	if (controls < 0 || (size_t)controls + 1 > (MAX_BLOCK_SIZE - sizeof(dialog_desc)) /
							   sizeof(dialog_control))
		report_too_large_block(__FILE__, __LINE__);
	size_t size = sizeof(dialog_desc) + ((size_t)controls + 1) * sizeof(dialog_control);
	if (extra_size > MAX_BLOCK_SIZE - size)
		report_too_large_block(__FILE__, __LINE__);
	// One zeroed block holds the description, its controls and the caller's extra bytes, so they
	// are freed together and *extra must not be freed by itself.
	dialog_desc *desc = mem_calloc<dialog_desc>(size + extra_size);
	if (extra)
		*extra = extra_size ? reinterpret_cast<char *>(desc) + size : nullptr;
	return desc;
}

void show_dialog(text_terminal *term, dialog_desc *desc, owned_list *owned)
{
	int count = 0;
	// D_END is the only bound of this search, so a description without it would be read past its
	// end.
	while (desc->controls[count].type != D_END)
		count++;
	if ((size_t)count + 1 > (MAX_BLOCK_SIZE - sizeof(dialog_instance)) /
				    sizeof(dialog_control_state))
		report_too_large_block(__FILE__, __LINE__);
	// Zeroed, so that free_states can tell by a null control pointer that EV_INIT has not filled
	// the states.
	dialog_instance *dlg = mem_calloc<dialog_instance>(
		sizeof(dialog_instance) + ((size_t)count + 1) * sizeof(dialog_control_state));
	dlg->desc = desc;
	dlg->count = count;
	dlg->owned = owned;
	push_window(term, dialog_handler, dlg);
}

/* --- drawing --- */

static void put_text_cells(text_terminal *term, int x, int y, const char *text, int attribute)
{
	for (; *text; text++)
		put_cell(term, x++, y, (unsigned char)*text, attribute);
}

void display_dlg_item(dialog_instance *dlg, dialog_control_state *s, int selected)
{
	text_terminal *term = dialog_terminal(dlg);
	bool braille = terminal_is_braille(term);
	int cx = s->x, cy = s->y;
	switch (s->control->type) {
	case D_CHECKBOX: {
		int color = braille ? COLOR_BRAILLE_CONTROL : COLOR_DIALOG_CHECKBOX;
		put_text_cells(term, s->x, s->y, s->checked ? "[X]" : "[ ]", color);
		cx = s->x + 1;
		break;
	}
	case D_FIELD:
	case D_FIELD_PASS: {
		int color = braille ? COLOR_BRAILLE_CONTROL : COLOR_DIALOG_FIELD;
		const char *text = s->edited;
		fill_rect(term, s->x, s->y, s->width, 1, ' ', color);
		// Scrolls the text so that the cursor stays visible. With width 10 and the cursor 12
		// characters after first_shown, beyond is 3 and the cursor lands in column 9, the last
		// one. A beyond of 0 or less moves nothing.
		if (s->first_shown > s->cursor)
			s->first_shown = s->cursor;
		if (s->width > 0) {
			int beyond = chars_between(term, text, s->first_shown, s->cursor) - s->width + 1;
			s->first_shown = char_at_column(term, text, s->first_shown, beyond);
		}
		int column = 0;
		for (int p = s->first_shown; text[p] && column < s->width;
		     p = char_end(term, text, p), column++) {
			// A password shows one star per character, so stars and cursor columns still agree
			// when a character takes several bytes.
			unsigned char c = s->control->type == D_FIELD_PASS ? '*' : cell_char(term, text, p);
			put_cell(term, s->x + column, s->y, c, color);
		}
		cx = s->x + chars_between(term, text, s->first_shown, s->cursor);
		break;
	}
	case D_BUTTON: {
		int color = braille ? COLOR_BRAILLE_CONTROL
				    : selected ? COLOR_DIALOG_BUTTON_SELECTED : COLOR_DIALOG_BUTTON;
		const char *label = translate_text(s->control->text, term);
		put_text_cells(term, s->x, s->y, "[ ", color);
		put_text_cells(term, s->x + 2, s->y, label, color);
		put_text_cells(term, s->x + 2 + (int)strlen(label), s->y, " ]", color);
		cx = s->x + 2;
		break;
	}
	default:
		internal_error("display_dlg_item: unknown item: %d", s->control->type);
	}
	if (selected) {
		set_cursor_pos(term, cx, cy, cx, cy);
		set_window_origin(dlg->window, s->x, s->y);
	}
}

void draw_dialog_controls(text_terminal *, dialog_instance *dlg)
{
	for (int i = 0; i < dlg->count; i++)
		display_dlg_item(dlg, &dlg->states[i], i == dlg->selected);
}

// The row of the first control, less 3: how far a braille reader may scroll the text.
static int text_line_limit(dialog_instance *dlg)
{
	return dlg->count ? dlg->states[0].y - 3 : 0;
}

void dialog_full_redraw(text_terminal *term, dialog_instance *dlg)
{
	// The layout gives the controls the positions that the drawing uses, so it runs first. It runs
	// again on each full redraw, because the terminal's size may have changed.
	dlg->desc->layout(dlg);
	draw_dialog_controls(term, dlg);
	// While text_line is below the limit, the cursor sits on that line of the text for the braille
	// reader. At the limit it stays on the selected control, where draw_dialog_controls has put
	// it.
	if (dialog_text_scrolls(dlg) && dlg->text_line < text_line_limit(dlg))
		set_cursor_pos(term, dlg->x + 6, dlg->y + 3 + dlg->text_line, dlg->x + 6,
			       dlg->y + 3 + dlg->text_line);
}

static void full_redraw_callback(text_terminal *term, void *data)
{
	dialog_full_redraw(term, static_cast<dialog_instance *>(data));
}

struct control_redraw {
	dialog_instance *dlg;
	dialog_control_state *state;
	int selected;
};

static void draw_control_callback(text_terminal *, void *data)
{
	control_redraw *r = static_cast<control_redraw *>(data);
	display_dlg_item(r->dlg, r->state, r->selected);
}

void redraw_dialog_control(dialog_instance *dlg, dialog_control_state *state, int selected)
{
	// This lives on the stack, so the callback must have run by the time paint_window returns.
	control_redraw r = {dlg, state, selected};
	paint_window(dlg->window, draw_control_callback, &r);
}

static void redraw_all_controls_callback(text_terminal *term, void *data)
{
	draw_dialog_controls(term, static_cast<dialog_instance *>(data));
}

void dialog_center(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	if (terminal_is_braille(term)) {
		// Makes the dialog larger than the screen, so that only the top line of its frame is
		// visible. On 80 by 25 cells, dialog_draw_frame then puts the box at columns -3 to 82 and
		// rows 0 to 25, which leaves the sides and the bottom outside.
		dlg->x = -6;
		dlg->y = -1;
		dlg->width = term->width + 12;
		dlg->height = term->height + 3;
		return;
	}
	// Width and height must be set before this call: 60 columns on a terminal of 80 start at
	// column 10.
	dlg->x = (term->width - dlg->width) / 2;
	dlg->y = (term->height - dlg->height) / 2;
}

void dialog_draw_frame(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	unsigned char color = dialog_text_color(term);
	fill_rect(term, dlg->x, dlg->y, dlg->width, dlg->height, ' ', color);
	draw_box(term, dlg->x + 3, dlg->y + 1, dlg->width - 6, dlg->height - 2, color, 2);
	const char *title = translate_text(dlg->desc->title, term);
	int length = (int)strlen(title);
	int x = terminal_is_braille(term) ? 9 : dlg->x + (dlg->width - length) / 2;
	// The blanks on both sides of the title interrupt the frame line.
	put_cell(term, x - 1, dlg->y + 1, ' ', COLOR_DIALOG_TITLE);
	put_text_cells(term, x, dlg->y + 1, title, COLOR_DIALOG_TITLE);
	put_cell(term, x + length, dlg->y + 1, ' ', COLOR_DIALOG_TITLE);
}

int dialog_text_scrolls(dialog_instance *dlg)
{
	return terminal_is_braille(dialog_terminal(dlg)) &&
	       (dlg->desc->layout == message_box_layout ||
		(dialog_scrolling_layout && dlg->desc->layout == dialog_scrolling_layout));
}

void (*dialog_scrolling_layout)(dialog_instance *dlg);

/* --- controls --- */

static void set_focus(dialog_instance *dlg, int index)
{
	if (index == dlg->selected)
		return;
	int old = dlg->selected;
	dlg->selected = index;
	redraw_dialog_control(dlg, &dlg->states[old], 0);
	redraw_dialog_control(dlg, &dlg->states[index], 1);
}

void dialog_toggle_control(dialog_instance *dlg, dialog_control_state *s)
{
	dialog_control *c = s->control;
	if (c->type == D_BUTTON) {
		// The action may close the dialog: nothing of it is touched afterwards.
		redraw_dialog_control(dlg, s, 1);
		c->action(dlg, s);
		return;
	}
	if (c->type != D_CHECKBOX)
		return;
	if (!c->gid) {
		// The edited copy of a checkbox holds an int, so its data_length must be at least
		// sizeof(int). The caller's variable changes only in dialog_store_values.
		int *value = reinterpret_cast<int *>(s->edited);
		*value = !*value;
		s->checked = !s->checked;
	} else {
		// The checkboxes with the same gid act as one choice. Each of them gets the chosen gnum as
		// its value, so whichever is stored last, the result is the same: choosing the one with
		// gnum 2 among 1, 2 and 3 leaves 2 in all three.
		for (int i = 0; i < dlg->count; i++) {
			dialog_control_state *o = &dlg->states[i];
			if (o->control->type != D_CHECKBOX || o->control->gid != c->gid)
				continue;
			*reinterpret_cast<int *>(o->edited) = c->gnum;
			o->checked = 0;
			redraw_dialog_control(dlg, o, o == s);
		}
		s->checked = 1;
	}
	redraw_dialog_control(dlg, s, 1);
}

int dialog_validate(dialog_instance *dlg)
{
	for (int i = 0; i < dlg->count; i++) {
		dialog_control_state *s = &dlg->states[i];
		dialog_control *c = s->control;
		// For fields and checkboxes the action is a validator; for a button it is what pressing
		// does, so it must not run here. The range test depends on the order of the type
		// constants.
		if (c->type < D_CHECKBOX || c->type > D_FIELD_PASS || !c->action)
			continue;
		if (c->action(dlg, s)) {
			// The focus goes to the first refused control and the search stops there, so one
			// problem is shown at a time.
			dlg->selected = i;
			paint_window(dlg->window, redraw_all_controls_callback, dlg);
			return 1;
		}
	}
	return 0;
}

void dialog_store_values(dialog_instance *dlg)
{
	for (int i = 0; i < dlg->count; i++) {
		dialog_control *c = dlg->states[i].control;
		// Copies the whole block, including the bytes after a field's NUL. Until this runs the
		// caller's data is unchanged, which is why closing a dialog without it drops the edits.
		if (c->data && c->data_length > 0)
			memcpy(c->data, dlg->states[i].edited, (size_t)c->data_length);
	}
}

int dialog_accept(dialog_instance *dlg, dialog_control_state *)
{
	// A refused value leaves the dialog open and stores nothing. The refresh function runs after
	// the storing, so that it finds the new values, and the window closes last, because dlg must
	// not be used after that.
	if (dialog_validate(dlg))
		return 1;
	dialog_store_values(dlg);
	if (dlg->desc->refresh)
		dlg->desc->refresh(dlg->desc->refresh_data);
	close_window(dlg->window);
	return 0;
}

int button_call_and_close(dialog_instance *dlg, dialog_control_state *s)
{
	// Runs before the window closes, while the description holding the callback and its data can
	// still be read.
	if (s->control->udata.message)
		s->control->udata.message(dlg->desc->udata2);
	close_window(dlg->window);
	return 0;
}

int message_box_button(dialog_instance *dlg, dialog_control_state *s)
{
	return button_call_and_close(dlg, s);
}

int close_dialog_action(dialog_instance *dlg, dialog_control_state *)
{
	close_window(dlg->window);
	return 0;
}

static void put_field_text(dialog_control_state *s, const char *text)
{
	// Text longer than data_length - 1 bytes is cut, and the cursor goes behind what was kept.
	copy_bounded(s->edited, text, (size_t)s->control->data_length);
	s->cursor = (int)strlen(s->edited);
	s->first_shown = 0;
}

// The signature is that of a menu action, so that complete_field can attach it to its entries. It
// writes to the control that is selected when it runs and does nothing if that is not a field.
void dialog_set_field_text(text_terminal *term, void *text, void *window)
{
	term_window *win = static_cast<term_window *>(window);
	dialog_instance *dlg = static_cast<dialog_instance *>(win->data);
	dialog_control_state *s = &dlg->states[dlg->selected];
	if (!is_field(s->control))
		return;
	put_field_text(s, static_cast<const char *>(text));
	terminal_event ev = {EV_REDRAW, term->width, term->height, 0};
	dialog_handler(win, &ev, 0);
}

/* --- the handler --- */

static input_history_entry *new_history_copy(const char *text)
{
	// The dialog works on its own copies, so stepping and completion do not depend on the shared
	// history staying unchanged while it is open.
	size_t length = strlen(text);
	input_history_entry *e =
		mem_alloc<input_history_entry>(sizeof(input_history_entry) + length + 1);
	memcpy(e->text, text, length + 1);
	return e;
}

static void init_states(dialog_instance *dlg)
{
	for (int i = 0; i < dlg->count; i++) {
		dialog_control_state *s = &dlg->states[i];
		dialog_control *c = &dlg->desc->controls[i];
		memset(s, 0, sizeof *s);
		s->control = c;
		int length = c->data_length > 0 ? c->data_length : 0;
		// One byte more than data_length, so that a control without data still has a valid empty
		// text.
		s->edited = mem_calloc<char>((size_t)length + 1);
		if (c->data && length)
			memcpy(s->edited, c->data, (size_t)length);
		init_list(s->history);
		// The list head stands for the empty line from which stepping through the history starts.
		s->history_current = &s->history;
		if (c->type == D_CHECKBOX && length >= (int)sizeof(int)) {
			int value = *reinterpret_cast<int *>(s->edited);
			// A member of a group is checked when the stored value equals its own gnum; without a
			// group a non-zero value checks the box.
			s->checked = c->gid ? value == c->gnum : value != 0;
		}
		if (is_field(c)) {
			// The caller's data may come without a NUL, so the last byte is given up for one
			// before strlen reads the text.
			if (length)
				s->edited[length - 1] = 0;
			// A password never comes from, nor goes to, a history.
			if (c->history && c->type == D_FIELD)
				foreach_record(input_history_entry, e, c->history->entries)
					add_to_list(s->history, list_links(new_history_copy(e->text)));
			s->cursor = (int)strlen(s->edited);
		}
	}
	dlg->selected = 0;
}

static void free_states(dialog_instance *dlg)
{
	for (int i = 0; i < dlg->count; i++) {
		dialog_control_state *s = &dlg->states[i];
		if (!s->control)
			continue;
		foreach_record_safe(input_history_entry, e, next, s->history) {
			del_from_list(list_links(e));
			mem_free(e);
		}
		mem_free(s->edited);
		s->edited = nullptr;
	}
}

// The control under a cell, or -1.
static int control_at(dialog_instance *dlg, int x, int y)
{
	text_terminal *term = dialog_terminal(dlg);
	for (int i = 0; i < dlg->count; i++) {
		dialog_control_state *s = &dlg->states[i];
		int width;
		// These widths must match what display_dlg_item draws: "[X]" takes 3 cells, and the
		// brackets and blanks of a button add 4 to its label, so "OK" takes 6.
		switch (s->control->type) {
		case D_CHECKBOX:
			width = 3;
			break;
		case D_FIELD:
		case D_FIELD_PASS:
			width = s->width;
			break;
		case D_BUTTON:
			width = (int)strlen(translate_text(s->control->text, term)) + 4;
			break;
		default:
			continue;
		}
		if (y == s->y && x >= s->x && x < s->x + width)
			return i;
	}
	return -1;
}

static void paste_clipboard(dialog_instance *dlg, dialog_control_state *s)
{
	text_terminal *term = dialog_terminal(dlg);
	char *clip = read_own_clipboard(term);
	if (!clip)
		return;
	// A field is a single line, so line ends become blanks.
	for (char *p = clip; *p; p++)
		if (*p == '\n' || *p == '\r')
			*p = ' ';
	size_t add = strlen(clip), have = strlen(s->edited);
	// The clipboard goes in whole or not at all, and the comparison leaves room for the NUL: with
	// data_length 10 and 6 bytes present, 3 more fit and 4 are refused.
	if (add && have + add < (size_t)s->control->data_length) {
		// The tail moves together with its NUL before the gap is filled.
		memmove(s->edited + s->cursor + add, s->edited + s->cursor, have - s->cursor + 1);
		memcpy(s->edited + s->cursor, clip, add);
		s->cursor += (int)add;
	}
	mem_free(clip);
	redraw_dialog_control(dlg, s, 1);
}

static void dialog_mouse(dialog_instance *dlg, terminal_event *ev)
{
	if ((ev->b & B_ACTION) == B_MOVE)
		return;
	int hit = control_at(dlg, ev->x, ev->y);
	if (hit >= 0) {
		dialog_control_state *s = &dlg->states[hit];
		if (is_field(s->control)) {
			text_terminal *term = dialog_terminal(dlg);
			// The clicked column counts from the first character shown; a click behind the text
			// puts the cursor at its end.
			s->cursor = char_at_column(term, s->edited, s->first_shown, ev->x - s->x);
		}
		int old = dlg->selected;
		dlg->selected = hit;
		if (old != hit)
			redraw_dialog_control(dlg, &dlg->states[old], 0);
		redraw_dialog_control(dlg, s, 1);
		// Buttons and checkboxes act on release, while the press only moves the focus. The action
		// may have closed the dialog, so dlg must not be used after it.
		if ((ev->b & B_ACTION) == B_UP && !is_field(s->control)) {
			dialog_toggle_control(dlg, s);
			return;
		}
	}
	dialog_control_state *focus = &dlg->states[dlg->selected];
	// The count is tested before the focused control is read. After a middle click on a field the
	// cursor is already at the click, so the text goes there; elsewhere it goes to the field that
	// has the focus.
	if ((ev->b & B_BUTTON) == B_MIDDLE && (ev->b & B_ACTION) == B_DOWN && dlg->count &&
	    is_field(focus->control))
		paste_clipboard(dlg, focus);
}

// Braille readers scroll a long text line by line; 1 when the key was used.
static int braille_text_key(dialog_instance *dlg, terminal_event *ev)
{
	// The line runs from 0 to the limit, and the limit itself means below the text, with the
	// cursor on the controls. End goes to limit - 1, while Page Down leaves the text.
	int limit = text_line_limit(dlg);
	int line = dlg->text_line;
	bool ctrl = ev->y & KBD_CTRL;
	int key = ev->x;
	if (key == KBD_UP)
		line = line > 0 ? line - 1 : 0;
	else if (key == KBD_DOWN)
		line = line < limit ? line + 1 : limit;
	else if (key == KBD_HOME || key == KBD_PAGE_UP || (ctrl && (key == 'A' || key == 'a')) ||
		 (ctrl && (key == 'B' || key == 'b')))
		line = 0;
	else if (key == KBD_END || (ctrl && (key == 'E' || key == 'e')))
		line = limit - 1;
	else if (key == KBD_PAGE_DOWN || (ctrl && (key == 'F' || key == 'f')))
		line = limit;
	else
		return 0;
	// With a limit of 0, End would give -1.
	dlg->text_line = line < 0 ? 0 : line;
	paint_window(dlg->window, full_redraw_callback, dlg);
	return 1;
}

// Steps through the field's history: direction -1 older, 1 newer. 0 when there is nothing to
// step to.
static int history_entry_into_field(dialog_instance *dlg, dialog_control_state *s, int direction)
{
	// Older entries are reached backwards from the list head and newer ones forwards. Arriving at
	// the head again empties the field; text typed before the stepping began is not brought back.
	list_head *cur = s->history_current;
	list_head *to;
	if (direction < 0) {
		to = cur->prev;
		// The 0 makes field_key give up the arrow key, and dialog_key then moves the focus with
		// it.
		if (to == &s->history)
			return 0;
	} else {
		if (cur == &s->history)
			return 0;
		to = cur->next;
	}
	s->history_current = to;
	put_field_text(s, to == &s->history ? "" : list_record<input_history_entry>(to)->text);
	redraw_dialog_control(dlg, s, 1);
	return 1;
}

static void complete_field(dialog_instance *dlg, dialog_control_state *s)
{
	text_terminal *term = dialog_terminal(dlg);
	// An entry matches when it starts with the whole edited text, in the same case and wherever
	// the cursor is, so an empty field matches every entry.
	size_t length = strlen(s->edited);
	int found = 0;
	const char *only = nullptr;
	foreach_record(input_history_entry, e, s->history)
		if (!strncmp(e->text, s->edited, length)) {
			found++;
			only = e->text;
		}
	if (!found)
		return;
	// A single match goes straight into the field; several are offered in a menu whose action does
	// the same.
	if (found == 1) {
		dialog_set_field_text(term, const_cast<char *>(only), dlg->window);
		return;
	}
	// The entries are given texts of s->history, which stay in place until free_states runs.
	menu_entry *entries = menu_entries_new(MENU_FREE_ARRAY);
	foreach_record(input_history_entry, e, s->history)
		if (!strncmp(e->text, s->edited, length))
			menu_entries_add(&entries, e->text, "", "", dialog_set_field_text, e->text, 0,
					 -1);
	show_pulldown_at(term, entries, dlg->window, found - 1, nullptr, nullptr);
}

// Copies a piece of a field to the clipboard, unless the field is a password.
static void clip_field(dialog_instance *dlg, dialog_control_state *s, int from, int to)
{
	if (s->control->type == D_FIELD_PASS)
		return;
	char *piece = heap_copy_bytes(s->edited + from, (size_t)(to - from));
	replace_own_clipboard(dialog_terminal(dlg), piece);
	mem_free(piece);
}

static void cut_field(dialog_control_state *s, int from, int to)
{
	// The added byte carries the NUL along, so the text stays terminated even when nothing follows
	// the cut.
	memmove(s->edited + from, s->edited + to, strlen(s->edited + to) + 1);
	s->cursor = from;
}

// The keys of a focused text field; 0 for a key the field does not use.
static int field_key(dialog_instance *dlg, dialog_control_state *s, terminal_event *ev)
{
	text_terminal *term = dialog_terminal(dlg);
	int key = ev->x;
	int mods = (int)ev->y;
	bool ctrl = mods & KBD_CTRL;
	int upper = key >= 'a' && key <= 'z' ? key - 32 : key;
	char *text = s->edited;
	int length = (int)strlen(text);
	// At the end of the history the answer is 0, so the same arrow key leaves the field.
	if (key == KBD_UP)
		return history_entry_into_field(dlg, s, -1);
	if (key == KBD_DOWN)
		return history_entry_into_field(dlg, s, 1);
	if (key == KBD_RIGHT)
		s->cursor = char_end(term, text, s->cursor);
	else if (key == KBD_LEFT)
		s->cursor = char_start(term, text, s->cursor);
	else if (key == KBD_HOME || (ctrl && upper == 'A'))
		s->cursor = 0;
	else if (key == KBD_END || (ctrl && upper == 'E'))
		s->cursor = length;
	else if (key >= ' ' && !(mods & (KBD_CTRL | KBD_ALT))) {
		// On a UTF-8 terminal a key from 0x80 up becomes a sequence, such as 2 bytes for "é". On
		// other terminals a code above 0xff has no byte, and the key is swallowed without a
		// change.
		char bytes[8];
		int n = 1;
		bytes[0] = (char)key;
		if (key >= 0x80 && terminal_is_utf8(term)) {
			const char *u = unicode_to_utf8(key);
			n = (int)strlen(u);
			memcpy(bytes, u, (size_t)n);
		} else if (key > 0xff)
			return 1;
		// Leaves room for the NUL. In a full field the character is dropped, and the key still
		// counts as used.
		if (length + n < s->control->data_length) {
			memmove(text + s->cursor + n, text + s->cursor, (size_t)(length - s->cursor + 1));
			memcpy(text + s->cursor, bytes, (size_t)n);
			s->cursor += n;
		}
	} else if (key == KBD_BS) {
		// Goes back by a character and not by a byte, so that no part of a UTF-8 sequence is left
		// behind.
		if (s->cursor > 0)
			cut_field(s, char_start(term, text, s->cursor), s->cursor);
	} else if (key == KBD_DEL || (ctrl && upper == 'D')) {
		if (s->cursor < length) {
			int at = s->cursor;
			cut_field(s, at, char_end(term, text, at));
			s->cursor = at;
		}
	} else if (ctrl && upper == 'U') {
		// The copy has to come before the cut destroys the text. In a password field clip_field
		// copies nothing, but the cut still happens.
		clip_field(dlg, s, 0, s->cursor);
		cut_field(s, 0, s->cursor);
	} else if (ctrl && upper == 'K') {
		clip_field(dlg, s, s->cursor, length);
		text[s->cursor] = 0;
	} else if (ctrl && upper == 'X') {
		clip_field(dlg, s, 0, length);
		cut_field(s, 0, length);
	} else if ((ctrl && upper == 'B') || (key == KBD_INS && ctrl)) {
		clip_field(dlg, s, 0, length);
		return 1;
	} else if ((key == KBD_INS && (mods & KBD_SHIFT)) || (ctrl && upper == 'V')) {
		paste_clipboard(dlg, s);
		return 1;
	} else if (ctrl && upper == 'W') {
		complete_field(dlg, s);
		return 1;
	} else
		return 0;
	redraw_dialog_control(dlg, s, 1);
	return 1;
}

static int find_button(dialog_instance *dlg, int flag)
{
	// The gid of a button carries its B_ENTER and B_ESC flags. The first match wins, and
	// focus_and_activate ignores the -1 for none.
	for (int i = 0; i < dlg->count; i++)
		if (dlg->states[i].control->type == D_BUTTON && (dlg->states[i].control->gid & flag))
			return i;
	return -1;
}

static void focus_and_activate(dialog_instance *dlg, int index)
{
	if (index < 0)
		return;
	set_focus(dlg, index);
	dialog_toggle_control(dlg, &dlg->states[index]);
}

static void move_focus(dialog_instance *dlg, int step)
{
	text_terminal *term = dialog_terminal(dlg);
	// Adding the count keeps the remainder from going negative: among 3 controls, one step back
	// from index 0 gives 2, the last one.
	if (dlg->count > 1)
		set_focus(dlg, (dlg->selected + step + dlg->count) % dlg->count);
	if (terminal_is_braille(term)) {
		// Moving the focus leaves the text, so that the cursor goes to the controls. With a single
		// control set_focus is not called, and the window has to be redrawn for the cursor to
		// move.
		dlg->text_line = text_line_limit(dlg);
		if (dlg->count <= 1)
			paint_window(dlg->window, full_redraw_callback, dlg);
	}
}

static void dialog_key(dialog_instance *dlg, terminal_event *ev)
{
	text_terminal *term = dialog_terminal(dlg);
	if (!dlg->count)
		return;
	dialog_control_state *s = &dlg->states[dlg->selected];
	// Keys are offered to the scrolling text first, then to the focused field, and what neither
	// uses works on the dialog. So the vertical arrows scroll a braille message box instead of
	// moving the focus.
	if (dialog_text_scrolls(dlg) && braille_text_key(dlg, ev))
		return;
	bool in_field = is_field(s->control);
	if (in_field && field_key(dlg, s, ev))
		return;
	int key = ev->x;
	int mods = (int)ev->y;
	if (key == KBD_ENTER) {
		if (s->control->type == D_BUTTON)
			dialog_toggle_control(dlg, s);
		else
			focus_and_activate(dlg, find_button(dlg, B_ENTER));
	} else if (key == ' ' && !in_field) {
		dialog_toggle_control(dlg, s);
	} else if (key > ' ' && (!in_field || (mods & (KBD_CTRL | KBD_ALT)))) {
		// A button's hot key is the first letter of its translated label, in either case. Inside a
		// field it needs Ctrl or Alt, because plain letters are text, and combinations that
		// field_key uses do not get here.
		int wanted = cp_char_upper(key, ui_charset_of(term));
		for (int i = 0; i < dlg->count; i++) {
			dialog_control *c = dlg->states[i].control;
			if (c->type != D_BUTTON)
				continue;
			const char *label = translate_text(c->text, term);
			if (*label && first_char_upper(term, label) == wanted) {
				focus_and_activate(dlg, i);
				// The button may have closed the dialog, so the loop must not read another state.
				return;
			}
		}
	} else if (key == KBD_ESC) {
		focus_and_activate(dlg, find_button(dlg, B_ESC));
	} else if ((key == KBD_TAB && !mods) || key == KBD_DOWN || key == KBD_RIGHT) {
		move_focus(dlg, 1);
	} else if (key == KBD_TAB || key == KBD_UP || key == KBD_LEFT) {
		move_focus(dlg, -1);
	}
}

void dialog_handler(term_window *win, terminal_event *ev, int)
{
	dialog_instance *dlg = static_cast<dialog_instance *>(win->data);
	// The window is not known when show_dialog creates the instance, so it is taken from the
	// event. The hook and the drawing below rely on it.
	dlg->window = win;
	// A hook that answers 0 swallows the event. It has to let EV_INIT and EV_ABORT through, or the
	// states are not set up or not freed.
	if (dlg->desc->event_hook && !dlg->desc->event_hook(dlg, ev))
		return;
	switch (ev->kind) {
	case EV_INIT:
		init_states(dlg);
		[[fallthrough]];
	case EV_RESIZE:
		paint_window(win, full_redraw_callback, dlg);
		[[fallthrough]];
	case EV_REDRAW:
		paint_window(win, full_redraw_callback, dlg);
		break;
	case EV_ABORT:
		// The hook runs first, while the edited texts can still be read. The owned list goes last,
		// since it may hold texts that the description refers to.
		if (dlg->desc->abort_hook)
			dlg->desc->abort_hook(dlg);
		free_states(dlg);
		owned_list_free(dlg->owned);
		dlg->owned = nullptr;
		break;
	case EV_MOUSE:
		dialog_mouse(dlg, ev);
		break;
	case EV_KBD:
		dialog_key(dlg, ev);
		break;
	default:
		break;
	}
}

/* --- validators --- */

static int refuse(dialog_instance *dlg, const char *title, const char *text)
{
	// The answer 1 is what a validator returns for a refusal, so that callers can return this
	// result directly.
	show_message_box(dialog_terminal(dlg), nullptr, title, AL_CENTER, text, nullptr, 1,
			 TEXT_(T_CANCEL), nullptr, B_ENTER | B_ESC);
	return 1;
}

// The whole text must be a number in the base: digits, with a minus sign before them for a
// negative one (no blanks, no plus sign, no "0x"); strtol alone would take all of those.
static int check_number(dialog_instance *dlg, dialog_control_state *s, int base)
{
	const char *p = s->edited;
	bool negative = *p == '-';
	if (negative)
		p++;
	if (!*p)
		return refuse(dlg, TEXT_(T_BAD_NUMBER), TEXT_(T_NUMBER_EXPECTED_IN_FIELD));
	int64_t value = 0;
	bool too_large = false;
	for (; *p; p++) {
		int d = hex_digit_value((unsigned char)*p);
		// hex_digit_value accepts digits up to 15, so the comparison with the base is what refuses
		// "a" in a decimal field.
		if (d < 0 || d >= base)
			return refuse(dlg, TEXT_(T_BAD_NUMBER), TEXT_(T_NUMBER_EXPECTED_IN_FIELD));
		// The largest value let through, INT64_MAX / 16, times 16 plus 15 is exactly INT64_MAX, so
		// neither base can overflow. The scan goes on after that, so that a wrong character
		// further on still gets the message about the syntax.
		if (value > INT64_MAX / 16)
			too_large = true;
		else
			value = value * base + d;
	}
	if (negative)
		value = -value;
	// For these fields gid and gnum hold the smallest and the largest number allowed, both
	// included.
	if (too_large || value < s->control->gid || value > s->control->gnum)
		return refuse(dlg, TEXT_(T_BAD_NUMBER), TEXT_(T_NUMBER_OUT_OF_RANGE));
	return 0;
}

int validate_int_field(dialog_instance *dlg, dialog_control_state *s)
{
	return check_number(dlg, s, 10);
}

int validate_hex_field(dialog_instance *dlg, dialog_control_state *s)
{
	return check_number(dlg, s, 16);
}

int validate_float_field(dialog_instance *dlg, dialog_control_state *s)
{
	const char *text = s->edited;
	bool ok = *text && *text != '.';
	for (const char *p = text; ok && *p; p++)
		ok = (*p >= '0' && *p <= '9') || *p == '.';
	char *end = nullptr;
	double value = ok ? strtod(text, &end) : 0;
	// end is null when the character test failed, so ok must be tested first. "1.2.3" passes that
	// test, but strtod stops at the second point and the text is refused.
	if (!ok || *end)
		return refuse(dlg, TEXT_(T_BAD_NUMBER), TEXT_(T_NUMBER_EXPECTED_IN_FIELD));
	// The limits are in hundredths: with gid 0 and gnum 1000, "2.5" gives 250 and passes, and "11"
	// gives 1100 and is refused.
	double scaled = value * 100;
	if (scaled < s->control->gid || scaled > s->control->gnum)
		return refuse(dlg, TEXT_(T_BAD_NUMBER), TEXT_(T_NUMBER_OUT_OF_RANGE));
	return 0;
}

int validate_nonempty_field(dialog_instance *dlg, dialog_control_state *s)
{
	// Blanks and control characters do not count as content. The bytes are read as unsigned, so
	// that those above 0x7f do count.
	for (const unsigned char *p = (const unsigned char *)s->edited; *p; p++)
		if (*p > ' ')
			return 0;
	return refuse(dlg, TEXT_(T_BAD_STRING), TEXT_(T_EMPTY_STRING_NOT_ALLOWED));
}

int validate_bindable_address(dialog_instance *dlg, const char *text, int family)
{
	// The syntax is checked first, so that a mistyped address gets its own message instead of a
	// socket error.
	int parsed = family == AF_INET6 ? parse_ipv6_address(text, nullptr, nullptr)
					: parse_ipv4_address(text, nullptr);
	if (parsed)
		return refuse(dlg, TEXT_(T_BAD_IP_ADDRESS), TEXT_(T_INVALID_IP_ADDRESS_SYNTAX));
	int handle = open_bound_socket(family, text);
	if (handle >= 0) {
		// The socket was only opened to try the address and is closed at once.
		close_connection_socket(&handle);
		return 0;
	}
	// Kept in a variable, because the calls that build the message may change errno.
	int error = errno;
	// Running out of handles or memory says nothing about the address, so it is accepted.
	if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS)
		return 0;
	text_terminal *term = dialog_terminal(dlg);
	int length;
	char *message = str_new(&length);
	str_add(&message, &length, translate_text(TEXT_(T_UNABLE_TO_USE_LOCAL_IP_ADDRESS), term));
	str_add(&message, &length, " ");
	str_add(&message, &length, text);
	str_add(&message, &length, ":");
	str_add(&message, &length, strerror(error));
	// The message is handed over in an owned list, because the box still shows it after this
	// function has returned.
	show_message_box(term, owned_list_new(message, nullptr), TEXT_(T_BAD_IP_ADDRESS), AL_CENTER,
			 message, nullptr, 1, TEXT_(T_CANCEL), nullptr, B_ENTER | B_ESC);
	return 1;
}

int validate_local_ipv4(dialog_instance *dlg, dialog_control_state *s)
{
	// An empty field passes without a test, so giving a local address is optional.
	return *s->edited ? validate_bindable_address(dlg, s->edited, AF_INET) : 0;
}

int validate_local_ipv6(dialog_instance *dlg, dialog_control_state *s)
{
	return *s->edited ? validate_bindable_address(dlg, s->edited, AF_INET6) : 0;
}
