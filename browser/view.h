// The document viewer: view states and drawing.
//
// A view state is where the user is in one document (scroll position, current link, current
// sub-frame, form field contents, the plain/HTML choice). It belongs to a history location and is
// shared by reference count with the copies of that location. Moves set a position and its
// "wanted" copy; drawing re-applies the wanted values, so a position chosen before a reformat
// survives it as far as the new document allows.
#pragma once

#include <cstddef>

struct browsing_session;
struct frame_view;
struct formatted_document;
struct form_field;
struct page_link;
struct text_terminal;

// The state of one form field that the user has seen; identified by the field's identity.
struct field_state {
	int form_position;
	int form_offset;
	int control_position;
	int source_position;
	int kind;
	char *value;    // text of text, password, file, textarea and select fields, or none
	int state;      // cursor byte offset; checked flag; chosen option
	int hscroll;    // first shown byte (text fields) or column (textareas)
	int vscroll;    // first shown wrapped line of a textarea
	// The value's length in bytes, and its bytes that begin a UTF-8 sequence (its characters in
	// UTF-8): kept by set_field_value and splice_field_value, the only ones to change a value.
	int length;
	int utf8_chars;
};

struct view_state {
	int refcount;
	int top;
	int left;
	int wanted_top;
	int wanted_left;
	int current_link;      // index into the document's links, -1 none
	int wanted_link;
	int current_subframe;  // for framesets, -1 none
	int plain;             // -1 unset, 0 HTML, 1 text
	field_state *fields;   // indexed by control position
	int field_count;
	int cursor_x;          // the free cursor of braille terminals (document coordinates)
	int cursor_y;
	int wanted_cursor_x;
	int wanted_cursor_y;
	int field_active;      // keys go to the field under the cursor
};

[[nodiscard]] view_state *new_view_state();
// Drops one reference; the last one frees the record.
void destroy_vs(view_state *view);
// The field's entry (made or reset when left over from another document).
field_state *field_state_of(frame_view *frame, form_field *field);
void reset_field_state(form_field *field, field_state *state);
void sync_select_value(form_field *field, field_state *state);
// Makes value (a heap text, or none) the field's value; the old one is freed.
void set_field_value(field_state *state, char *value);
// Replaces bytes [from, to) of the value by the n bytes at insert (which lie outside the value),
// in place: only the bytes behind the change move.
void splice_field_value(field_state *state, int from, int to, const char *insert, size_t n);

// The lines of a wrapped textarea value: {start, end} pairs ended by a pair of nulls. Cached
// (5 entries); free_wrap_cache frees the cache at shutdown.
struct wrapped_line {
	char *start;
	char *end;
};
// The lines of a field's value, with their number in *count. The value's changes reach its
// cached wrapping from splice_field_value: it is not compared, and it is wrapped anew only from
// where it changed, as far as its lines differ from those of the last wrap.
wrapped_line *wrap_field_lines(field_state *state, int width, int wrap, int charset, int *count);
// The wrapped line (of count lines) that holds the byte offset of value, or -1. A cursor at the
// end of a line that is broken inside a word belongs to the next line.
int wrapped_line_of_offset(wrapped_line *lines, int count, const char *value, int offset);
void free_wrap_cache();

// The links with cells on the visible lines: [*first, *last]; false (both none) when there are
// none.
bool visible_link_range(frame_view *frame, page_link **first, page_link **last);
// Frees the cells saved under the frame's current link (the frame forgets them).
void drop_saved_link_background(frame_view *frame);
void draw_frame_view(text_terminal *term, frame_view *frame);
void redraw_frame_full(text_terminal *term, frame_view *frame);
// Marks the frame current and draws it whole, with the title and the status line.
void redraw_frame_as_current(browsing_session *session, frame_view *frame);
void redraw_session_view(browsing_session *session);
// After a key that a form field of the frame took: draws the frame (current) into the session
// window, where it shows the same place as before only that field and the current link's
// highlight with the cursor; when the key scrolled it, the whole frame with the title and the
// status line.
void redraw_edited_field(browsing_session *session, frame_view *frame, page_link *field);
void redraw_frame_timed(frame_view *frame);
int frame_is_current(frame_view *main_frame, frame_view *frame);
void check_view_state(frame_view *frame);

// 1 when the frame's terminal is a braille terminal.
int frame_braille(frame_view *frame);
int count_chars(const char *start, const char *end, int charset);
const char *skip_chars(const char *text, int n, int charset);
