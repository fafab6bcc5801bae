// Dialog layout: width measures, wrapped texts, button rows, checkbox columns, caption and
// field, groups, and the generic layout functions built from them.
//
// Every block takes the dialog and a terminal: with the terminal it draws and places controls,
// with none it only measures. A layout function measures everything once without a terminal,
// sizes, centres and frames the dialog, and lays everything out again with the terminal.

#include <cstring>

#include "intl/language.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

static void raise_to(int *width, int value)
{
	// A null width means that the caller wants no measure, as in the drawing passes, which pass
	// none for rw.
	if (width && value > *width)
		*width = value;
}

static int label_length(text_terminal *term, const char *text)
{
	// The translated text is measured, one cell per byte, which matches the drawing loops that put
	// one byte in each cell.
	return text ? (int)strlen(translate_text(text, term)) : 0;
}

static int button_length(text_terminal *term, dialog_control_state *s)
{
	return label_length(term, s->control->text);
}

static void braille_widen(text_terminal *term, int *width, int align)
{
	if (terminal_is_braille(term) && !(align & AL_NOBRLEXP))
		raise_to(width, term->width);
}

/* --- width measures --- */

// Raises the width to the longest run of the text between separators.
static void widen_to_longest_run(text_terminal *term, const char *text, int *width, int align,
				 const char *separators)
{
	braille_widen(term, width, align);
	text = translate_text(text, term);
	while (*text) {
		// "Save the file?\nReally" gives 14 by line and 6 by word. Separators are skipped one at a
		// time, so two in a row make an empty run, which raises nothing.
		int n = (int)strcspn(text, separators);
		raise_to(width, n);
		text += n;
		if (*text)
			text++;
	}
}

void widen_to_longest_line(text_terminal *term, const char *text, int *width, int align)
{
	widen_to_longest_run(term, text, width, align, "\n");
}

void widen_to_longest_word(text_terminal *term, const char *text, int *width, int align)
{
	widen_to_longest_run(term, text, width, align, " \n");
}

static int button_row_width(text_terminal *term, dialog_control_state *states, int n)
{
	// A button takes its label plus 4 cells, and 2 more part it from the next; the last gap is
	// taken off at the end. Labels of 2 and 6 letters give 8 + 12 - 2 = 18. With no buttons the
	// result would be -2, so callers pass at least one.
	int sum = 0;
	for (int i = 0; i < n; i++)
		sum += button_length(term, &states[i]) + 6;
	return sum - 2;
}

void widen_to_button_row(text_terminal *term, dialog_control_state *states, int n, int *width)
{
	braille_widen(term, width, 0);
	if (n > 0)
		raise_to(width, button_row_width(term, states, n));
}

void widen_to_widest_button(text_terminal *term, dialog_control_state *states, int n, int *width)
{
	braille_widen(term, width, 0);
	// This is the least width, with the buttons stacked one to a row, so gaps do not count.
	for (int i = 0; i < n; i++)
		raise_to(width, button_length(term, &states[i]) + 4);
}

// The width a group entry's control takes: field_extra is added for a field.
static int group_control_width(text_terminal *term, dialog_control_state *s, int checkbox,
			       int field_extra)
{
	// The checkbox width comes from the caller: the measures pass 4, which includes the blank
	// before the label, while layout_group passes 3 and counts that blank with the label.
	switch (s->control->type) {
	case D_CHECKBOX:
		return checkbox;
	case D_BUTTON:
		return button_length(term, s) + 4;
	default:
		return s->control->data_length + field_extra;
	}
}

void widen_to_group_row(text_terminal *term, const char *const *labels,
			dialog_control_state *states, int n, int *width)
{
	braille_widen(term, width, 0);
	// The 2 covers the blank between label and control and the blank before the next entry; the
	// last one is taken off. A field of 10 with a 4-letter label gives 10 + 4 + 2 - 1 = 15, the
	// same as its size in layout_group.
	int sum = 0;
	for (int i = 0; i < n; i++)
		sum += group_control_width(term, &states[i], 4, 0) + label_length(term, labels[i]) + 2;
	if (n > 0)
		raise_to(width, sum - 1);
}

void widen_to_widest_group_entry(text_terminal *term, const char *const *labels,
				 dialog_control_state *states, int n, int *width)
{
	braille_widen(term, width, 0);
	for (int i = 0; i < n; i++)
		raise_to(width,
			 group_control_width(term, &states[i], 4, 1) + label_length(term, labels[i]));
}

void labels_width_by(text_terminal *term, const char *const *labels, int n, int *width,
		     void (*measure)(text_terminal *, const char *, int *, int))
{
	for (int i = 0; i < n; i++) {
		// Each label starts from 0, so the 4 cells for the checkbox and its blank are added to its
		// own length and not to the running width. A label of 10 asks for 14.
		int w = 0;
		measure(term, labels[i], &w, 0);
		raise_to(width, w + 4);
	}
}

int measure_control_labels(dialog_instance *dlg, int *max, int *min)
{
	text_terminal *term = dialog_terminal(dlg);
	const char *const *labels = static_cast<const char *const *>(dlg->desc->udata);
	int n = 0;
	while (labels[n] && n < dlg->count)
		n++;
	*max = *min = 0;
	// The same labels are measured twice: unbroken lines give the width wished for, single words
	// the width needed at least.
	labels_width_by(term, labels, n, max, widen_to_longest_line);
	labels_width_by(term, labels, n, min, widen_to_longest_word);
	return n;
}

/* --- placement blocks --- */

int layout_wrapped_text(dialog_instance *dlg, text_terminal *term, const char *text, int x,
			int *row, int width, int *rw, unsigned char color, int align)
{
	text_terminal *t = dialog_terminal(dlg);
	bool braille = terminal_is_braille(t);
	if (braille && !(align & AL_NOBRLEXP))
		width = t->width;
	// A width of at least 1 makes every forced cut take a character, so the loop always moves on.
	if (width < 1)
		width = 1;
	text = translate_text(text, t);
	int end_column = 0;
	const char *p = text;
	while (*p) {
		// Finds the end of one line: at a newline or the end of the text, else at the last blank
		// that fits, else by cutting the word at the width. "one two three" at width 8 gives "one
		// two" and then "three".
		int last_blank = -1, length;
		for (int k = 0;; k++) {
			char c = p[k];
			if (c == '\n' || !c) {
				length = k;
				break;
			}
			if (k == width) {
				// A blank just past the last cell still counts as a break, so a line may fill the
				// width exactly: "one two" at width 3 gives "one" and "two".
				if (c == ' ')
					last_blank = k;
				length = last_blank > 0 ? last_blank : width;
				break;
			}
			// A blank in the first cell is no break point, since it would leave an empty line.
			if (c == ' ' && k > 0)
				last_blank = k;
		}
		// The length used is reported, not the width allowed, so a dialog can shrink to its text.
		// Outside braille terminals, drawing again at that smaller width breaks the lines at the
		// same places.
		raise_to(rw, length);
		int start = (align & AL_MASK) == AL_CENTER && !braille ? (width - length) / 2 : 0;
		if (term)
			for (int k = 0; k < length; k++)
				put_cell(term, x + start + k, *row, (unsigned char)p[k], color);
		// The column one blank after the end of the line. Only the last line's value is answered,
		// and layout_caption_and_field may put a field there; an empty text answers 0 and takes no
		// row.
		end_column = start + length + 1;
		p += length;
		// Just one separator is dropped, so a second newline makes an empty row, while a newline
		// at the very end adds none.
		if (*p == ' ' || *p == '\n')
			p++;
		(*row)++;
	}
	return end_column;
}

void layout_buttons(dialog_instance *dlg, text_terminal *term, dialog_control_state *states,
		    int n, int x, int *row, int width, int *rw, int align)
{
	text_terminal *t = dialog_terminal(dlg);
	if (terminal_is_braille(t))
		width = t->width;
	int i = 0;
	// Fills each row with as many buttons as fit and leaves a blank row below it. Since k starts
	// at 1, a button wider than the width still gets a row. Labels of 2, 6 and 4 letters at width
	// 20 go two (18 cells) and one, as all three need 28.
	while (i < n) {
		int k = 1;
		while (i + k < n && button_row_width(t, states + i, k + 1) <= width)
			k++;
		int measure = button_row_width(t, states + i, k);
		// Capped, so that one overlong button does not widen the dialog past the width allowed.
		raise_to(rw, measure < width ? measure : width);
		if (term) {
			int bx = (align & AL_MASK) == AL_CENTER ? x + (width - measure) / 2 : x;
			for (int j = i; j < i + k; j++) {
				int length = button_length(t, &states[j]);
				states[j].x = bx;
				states[j].y = *row;
				states[j].width = length + 4;
				bx += length + 6;
			}
		}
		*row += 2;
		i += k;
	}
}

int place_control(dialog_instance *dlg, text_terminal *term, dialog_control_state *s, int x,
		  int *row, int width, int *rw)
{
	text_terminal *t = dialog_terminal(dlg);
	if (terminal_is_braille(t))
		width = t->width;
	// A measuring pass leaves the control's position alone but advances the row and raises the
	// width in the same way, so both passes agree.
	if (term) {
		s->x = x;
		s->y = *row;
		s->width = width;
	}
	raise_to(rw, width);
	(*row)++;
	return width;
}

void layout_caption_and_field(dialog_instance *dlg, text_terminal *term, const char *caption,
			      dialog_control_state *s, int x, int *row, int width, int *rw,
			      unsigned char color, int align)
{
	text_terminal *t = dialog_terminal(dlg);
	int end = layout_wrapped_text(dlg, term, caption, x, row, width, rw, color, align);
	// Here the field gets a row of its own right below the caption.
	if (!terminal_is_braille(t)) {
		place_control(dlg, term, s, x, row, width, rw);
		return;
	}
	width = t->width;
	// On a braille terminal the field shares the caption's last line if at least 5 cells are left.
	// A 10-letter caption on a 40-column screen ends at 11, so the field gets 29 cells. An empty
	// caption has no line to share and is excluded by end > 0.
	if (end > 0 && end < width - 4) {
		// The caption has already moved the row past its last line, so the field goes one row back
		// and the row is not advanced again.
		int last = *row - 1;
		if (term) {
			s->x = x + end;
			s->y = last;
			s->width = width - end;
		}
		raise_to(rw, width);
		return;
	}
	place_control(dlg, term, s, x, row, width, rw);
}

void layout_checkbox_with_label(dialog_instance *dlg, text_terminal *term,
				dialog_control_state *s, int x, int *row, int width, int *rw,
				const char *label)
{
	if (term) {
		s->x = x;
		s->y = *row;
	}
	// The label is compared with the width less the 4 cells of the checkbox, which are added back
	// afterwards. With 20 so far and a label line of 18, 16 rises to 18 and ends as 22.
	if (rw)
		*rw -= 4;
	int start = *row;
	// AL_NOBRLEXP keeps the wrapping at width - 4; without it a braille terminal would use the
	// whole screen width from a start 4 cells in.
	layout_wrapped_text(dlg, term, label, x + 4, row, width - 4, rw,
			    dialog_text_color(dialog_terminal(dlg)), AL_NOBRLEXP);
	if (rw)
		*rw += 4;
	// An empty label advances no row, but its checkbox still needs one, or the next control would
	// land on it.
	if (*row == start)
		(*row)++;
}

void layout_checkbox_column(dialog_instance *dlg, text_terminal *term,
			    dialog_control_state *states, int n, int x, int *row, int width,
			    int *rw, const char *const *labels)
{
	text_terminal *t = dialog_terminal(dlg);
	if (terminal_is_braille(t))
		width = t->width;
	for (int i = 0; i < n; i++)
		layout_checkbox_with_label(dlg, term, &states[i], x, row, width, rw, labels[i]);
}

void layout_group(dialog_instance *dlg, text_terminal *term, const char *const *labels,
		  dialog_control_state *states, int n, int x, int *row, int width, int *rw)
{
	text_terminal *t = dialog_terminal(dlg);
	bool braille = terminal_is_braille(t);
	if (braille)
		width = t->width;
	unsigned char color = dialog_text_color(t);
	int column = 0;
	for (int i = 0; i < n; i++) {
		dialog_control_state *s = &states[i];
		const char *label = labels[i] ? translate_text(labels[i], t) : "";
		int length = (int)strlen(label);
		// The blank between control and label is counted only when there is a label: a checkbox
		// with 5 letters takes 3 + 6 = 9 cells.
		int size = group_control_width(t, s, 3, 0) + (length ? length + 1 : 0);
		// Starts a new row when the entry does not fit, or for each entry after the first on a
		// braille terminal. Sizes 9, 15 and 9 at width 30 put two entries in the first row,
		// because the third would end at 26 + 9 = 35.
		if (i > 0 && (braille || column + size > width)) {
			if (braille || column > 0) {
				*row += braille ? 1 : 2;
				column = 0;
			}
		}
		if (term) {
			// A checkbox stands before its label, which begins 4 cells on; other controls follow
			// their label after one blank, so a field with a 4-letter label starts 5 cells on.
			int cx = x + column, lx = x + column;
			if (s->control->type == D_CHECKBOX)
				lx = cx + 4;
			else
				cx = lx + (length ? length + 1 : 0);
			for (int k = 0; k < length; k++)
				put_cell(term, lx + k, *row, (unsigned char)label[k], color);
			s->x = cx;
			s->y = *row;
			if (s->control->type == D_FIELD || s->control->type == D_FIELD_PASS)
				s->width = s->control->data_length;
		}
		int end = column + size;
		raise_to(rw, end < width ? end : width);
		// One blank parts the entries of a row.
		column = end + 1;
	}
	(*row)++;
}

/* --- layout functions --- */

int dialog_inner_width(text_terminal *term, int max, int min)
{
	// On 80 columns the limit is 72 - 12 = 60: a max of 45 stays, 100 becomes 60, and a min of 64
	// wins over the limit.
	int limit = 9 * term->width / 10 - 12;
	int w = max < limit ? max : limit;
	return w < min ? min : w;
}

// The cap of message boxes and group dialogs: never wider than the screen less 12.
static int cap_to_screen(text_terminal *term, int w, int least)
{
	// The 12 cells are what size_and_frame adds around the contents. On 80 columns 69 or more
	// becomes 68, so the framed dialog is just 80 wide.
	if (w >= term->width - 11)
		w = term->width - 12;
	return w < least ? least : w;
}

// Sizes the dialog from the measured width and rows, centres and frames it.
static void size_and_frame(dialog_instance *dlg, int rw, int rows)
{
	// 6 columns on each side, matching the dlg->x + 6 at which the drawing passes start. The size
	// must be set before centring, and callers read dlg->x and dlg->y only after this call.
	dlg->width = rw + 12;
	dlg->height = rows + 4;
	dialog_center(dlg);
	dialog_draw_frame(dlg);
}

void message_box_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	int length;
	char *text = str_new(&length);
	// The pieces are translated one by one and joined with nothing between them, so they must
	// bring their own blanks and newlines.
	for (const char *const *p = static_cast<const char *const *>(dlg->desc->udata); *p; p++)
		str_add(&text, &length, translate_text(*p, term));
	int align = dlg->desc->align;
	int max = 0, min = 0;
	widen_to_longest_line(term, text, &max, align);
	widen_to_longest_word(term, text, &min, align);
	widen_to_button_row(term, dlg->states, dlg->count, &max);
	widen_to_widest_button(term, dlg->states, dlg->count, &min);
	int w = cap_to_screen(term, dialog_inner_width(term, max, min), 1);
	unsigned char color = dialog_text_color(term);
	// The measuring pass runs from row 0 and collects in rw the width really used, which may be
	// less than w.
	int rw = 0, y = 0;
	layout_wrapped_text(dlg, nullptr, text, 0, &y, w, &rw, color, align);
	y++;
	layout_buttons(dlg, nullptr, dlg->states, dlg->count, 0, &y, w, &rw, AL_CENTER);
	size_and_frame(dlg, rw, y);
	// The drawing pass repeats the same blocks and the same blank row at the final position; a
	// step changed in one pass must be changed in the other, or the height no longer fits the
	// contents.
	y = dlg->y + 3;
	layout_wrapped_text(dlg, term, text, dlg->x + 6, &y, rw, nullptr, color, align);
	y++;
	layout_buttons(dlg, term, dlg->states, dlg->count, dlg->x + 6, &y, rw, nullptr, AL_CENTER);
	mem_free(text);
}

void input_box_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	const char *prompt = static_cast<const char *>(dlg->desc->udata);
	bool braille = terminal_is_braille(term);
	int max = 0, min = 0;
	widen_to_longest_line(term, prompt, &max, 0);
	widen_to_longest_word(term, prompt, &min, 0);
	// The field is control 0, so the buttons start at 1.
	widen_to_button_row(term, dlg->states + 1, dlg->count - 1, &max);
	widen_to_widest_button(term, dlg->states + 1, dlg->count - 1, &min);
	// The buffer size raises only the width wished for, so a buffer of 1000 bytes still gives 60
	// cells on an 80-column screen unless min is larger.
	raise_to(&max, dlg->states[0].control->data_length);
	int w = dialog_inner_width(term, max, min);
	unsigned char color = dialog_text_color(term);
	// The width starts at w because the field fills it. Starting at -1 goes with drawing from
	// dlg->y + 2 instead of 3: a one-line prompt, the field, a blank row and one button row end at
	// 4, for a height of 8.
	int rw = w, y = braille ? 0 : -1;
	layout_caption_and_field(dlg, nullptr, prompt, &dlg->states[0], 0, &y, w, &rw, color, 0);
	y++;
	layout_buttons(dlg, nullptr, dlg->states + 1, dlg->count - 1, 0, &y, w, &rw, AL_CENTER);
	size_and_frame(dlg, rw, y);
	y = dlg->y + (braille ? 3 : 2);
	layout_caption_and_field(dlg, term, prompt, &dlg->states[0], dlg->x + 6, &y, rw, nullptr,
				 color, 0);
	y++;
	layout_buttons(dlg, term, dlg->states + 1, dlg->count - 1, dlg->x + 6, &y, rw, nullptr,
		       AL_CENTER);
}

void group_dialog_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	const char *const *labels = static_cast<const char *const *>(dlg->desc->udata);
	// The last two controls must be the buttons; the labels belong to the n controls before them.
	int n = dlg->count - 2;
	dialog_control_state *buttons = dlg->states + n;
	int max = 0, min = 0;
	widen_to_group_row(term, labels, dlg->states, n, &max);
	widen_to_widest_group_entry(term, labels, dlg->states, n, &min);
	widen_to_button_row(term, buttons, 2, &max);
	widen_to_widest_button(term, buttons, 2, &min);
	int w = cap_to_screen(term, dialog_inner_width(term, max, min), 1);
	int rw = 0, y = 0;
	// Measuring here and drawing below at rw put the same entries in each row: a row's entries fit
	// in rw, and an entry that did not fit in w does not fit in the smaller width either.
	layout_group(dlg, nullptr, labels, dlg->states, n, 0, &y, w, &rw);
	y++;
	layout_buttons(dlg, nullptr, buttons, 2, 0, &y, w, &rw, AL_CENTER);
	size_and_frame(dlg, rw, y);
	y = dlg->y + 3;
	layout_group(dlg, term, labels, dlg->states, n, dlg->x + 6, &y, rw, nullptr);
	y++;
	layout_buttons(dlg, term, buttons, 2, dlg->x + 6, &y, rw, nullptr, AL_CENTER);
}

void checkbox_dialog_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	const char *const *labels = static_cast<const char *const *>(dlg->desc->udata);
	int max, min;
	// Sets both widths, so they need no starting values, and answers how many controls have
	// labels; the rest are laid out as buttons.
	int n = measure_control_labels(dlg, &max, &min);
	dialog_control_state *buttons = dlg->states + n;
	widen_to_button_row(term, buttons, dlg->count - n, &max);
	widen_to_widest_button(term, buttons, dlg->count - n, &min);
	// At least 5, so that a label keeps one cell beside the 4 of its checkbox even on a very
	// narrow screen.
	int w = cap_to_screen(term, dialog_inner_width(term, max, min), 5);
	int rw = 0, y = 0;
	layout_checkbox_column(dlg, nullptr, dlg->states, n, 0, &y, w, &rw, labels);
	y++;
	layout_buttons(dlg, nullptr, buttons, dlg->count - n, 0, &y, w, &rw, AL_CENTER);
	size_and_frame(dlg, rw, y);
	y = dlg->y + 3;
	// The labels wrap at rw - 4 here, and the row left by the last one places the buttons, so the
	// column must come before them.
	layout_checkbox_column(dlg, term, dlg->states, n, dlg->x + 6, &y, rw, nullptr, labels);
	y++;
	layout_buttons(dlg, term, buttons, dlg->count - n, dlg->x + 6, &y, rw, nullptr, AL_CENTER);
}
