// Moving through a frame's document: scrolling, choosing the current link, link steps, frames,
// mouse clicks and following links.
#include "browser/view_move.h"

#include <cstdlib>
#include <cstring>

#include "browser/frames.h"
#include "browser/sesload.h"
#include "browser/session.h"
#include "browser/form.h"
#include "browser/linkmenu.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_forms.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// Changes a frame's view state: the scroll offset, the current link and, on braille terminals, a
// free cursor. A scrolling move sets the new offset first and then settles the link: ordinary
// terminals choose one on the visible lines through select_link_on_screen, while braille terminals
// place the cursor and let sync_cursor_link take the link under it. Link steps try the links on
// the visible lines before falling back to a page move. Clicks and typed link numbers set the
// current link and can then pass it to activate_link, which toggles a form control, opens a menu
// or loads a URL. Frames are chosen through the current_subframe index kept in each parent's view.
static int min_int(int a, int b)
{
	return a < b ? a : b;
}

static int max_int(int a, int b)
{
	return a > b ? a : b;
}

// Sets the actual and the wanted value together, as the next three setters do, so that a move
// leaves no older wanted position behind.
static void set_top(view_state *v, int top)
{
	v->top = v->wanted_top = top;
}

static void set_left(view_state *v, int left)
{
	v->left = v->wanted_left = left;
}

static void set_link(view_state *v, int link)
{
	v->current_link = v->wanted_link = link;
}

static void set_cursor(view_state *v, int x, int y)
{
	v->cursor_x = v->wanted_cursor_x = x;
	v->cursor_y = v->wanted_cursor_y = y;
}

// ---- Tests and selection ----

page_link *current_link(frame_view *frame)
{
	if (!frame || !frame->document || !frame->view)
		return nullptr;
	// An index of -1 stands for no current link; the range test also covers an index beyond the
	// document's link list.
	int i = frame->view->current_link;
	if (i < 0 || i >= frame->document->link_count)
		return nullptr;
	return &frame->document->links[i];
}

static bool line_visible(frame_view *f, int y)
{
	return y >= f->view->top && y < f->view->top + f->height;
}

static bool column_visible(frame_view *f, int x)
{
	return x >= f->view->left && x < f->view->left + f->width;
}

// Columns are ignored here: the link steps use this test and then bring the link into the columns
// with scroll_link_into_columns. A link without positions never passes.
int link_on_visible_lines(frame_view *frame, page_link *link)
{
	for (int i = 0; i < link->position_count; i++)
		if (line_visible(frame, link->positions[i].y))
			return 1;
	return 0;
}

// One position on a visible line and one in a visible column are enough, and they may be different
// positions; not every cell of the link has to be on the screen.
int link_fully_visible(frame_view *frame, page_link *link)
{
	bool line = false, column = false;
	for (int i = 0; i < link->position_count; i++) {
		if (line_visible(frame, link->positions[i].y))
			line = true;
		if (column_visible(frame, link->positions[i].x))
			column = true;
	}
	return line && column;
}

int current_link_visible(frame_view *frame)
{
	page_link *l = current_link(frame);
	return l && link_fully_visible(frame, l);
}

// Only the positions on visible lines count. The right edge is handled first and the left edge
// second, so the left edge wins when the link is wider than the frame. With width 80 and left 0,
// cells 70 to 89 give left 10; if the link began at column 5, the second step would then set left
// to 5.
void scroll_link_into_columns(frame_view *frame, page_link *link)
{
	view_state *v = frame->view;
	int lo = INT32_MAX, hi = INT32_MIN;
	for (int i = 0; i < link->position_count; i++)
		if (line_visible(frame, link->positions[i].y)) {
			lo = min_int(lo, link->positions[i].x);
			hi = max_int(hi, link->positions[i].x);
		}
	// No position lies on a visible line, so the two bounds still have their starting values and
	// there is nothing to scroll to.
	if (lo > hi)
		return;
	if (v->left + frame->width < hi + 1)
		set_left(v, hi + 1 - frame->width);
	if (lo < v->left)
		set_left(v, lo);
}

// The smallest and largest link index in the per-line entries of the visible lines (the last
// link and 0 when there are none).
static void visible_link_indexes(frame_view *f, int *lo, int *hi)
{
	formatted_document *d = f->document;
	page_link *first, *last;
	// With two or more links the fallback gives lo above hi, an empty range for
	// find_link_in_direction. With exactly one link it gives 0 to 0, and the caller's test still
	// decides about that link.
	if (!visible_link_range(f, &first, &last)) {
		*lo = d->link_count - 1;
		*hi = 0;
		return;
	}
	*lo = (int)(first - d->links);
	*hi = (int)(last - d->links);
}

// Walks link indexes, not screen positions, and stays within the range of the visible lines. A
// failed search clears the current link, so a caller that needs the old index must save it first.
// If links 3 to 7 are visible, a step forward from 7 starts at 8, leaves the link at -1 and
// returns 0.
int find_link_in_direction(frame_view *frame, int start, int step, link_test test,
			   link_action action)
{
	formatted_document *d = frame->document;
	int lo, hi;
	visible_link_indexes(frame, &lo, &hi);
	for (int i = start; i >= lo && i <= hi && i >= 0 && i < d->link_count; i += step) {
		if (test(frame, &d->links[i])) {
			// The link becomes current before the action runs, so the action sees the new view
			// state.
			set_link(frame->view, i);
			if (action)
				action(frame, &d->links[i]);
			return 1;
		}
	}
	set_link(frame->view, -1);
	return 0;
}

// The order matters: the cursor is first clamped into the document, then the window is scrolled to
// contain it, and only then is the link under it looked up. Because the window follows the cursor,
// a move that changes top or left must place the cursor inside the new window before calling this.
void sync_cursor_link(frame_view *f)
{
	formatted_document *d = f->document;
	view_state *v = f->view;
	if (d->width && v->cursor_x >= d->width)
		v->cursor_x = d->width - 1;
	if (d->line_count && v->cursor_y >= d->line_count)
		v->cursor_y = d->line_count - 1;
	v->cursor_x = max_int(v->cursor_x, 0);
	v->cursor_y = max_int(v->cursor_y, 0);
	v->wanted_cursor_x = v->cursor_x;
	v->wanted_cursor_y = v->cursor_y;
	// Scrolls just far enough to put the cursor in the last column: with width 40 and cursor 45,
	// left becomes 6. The line test below works the same way.
	if (v->cursor_x >= v->left + f->width)
		set_left(v, v->cursor_x - f->width + 1);
	if (v->cursor_x < v->left)
		set_left(v, v->cursor_x);
	if (v->cursor_y >= v->top + f->height)
		set_top(v, v->cursor_y - f->height + 1);
	if (v->cursor_y < v->top)
		set_top(v, v->cursor_y);
	page_link *found = link_at_cell(d, v->cursor_x, v->cursor_y);
	int index = found ? (int)(found - d->links) : -1;
	// The comparison has to come before set_link overwrites the old index; a field stays active
	// only while its link remains current.
	if (index != v->current_link)
		v->field_active = 0;
	set_link(v, index);
}

// Looks through all visible lines and keeps the smallest link index going forwards or the largest
// going backwards, since the order of indexes need not follow the lines. If the top line starts
// with link 12 and the next with link 9, going forwards finds 9. A nonzero scroll takes that link
// and moves the columns to it; otherwise the search goes on to a link that also passes the column
// test.
void select_link_on_screen(frame_view *frame, int direction, int scroll)
{
	if (frame_braille(frame)) {
		sync_cursor_link(frame);
		return;
	}
	formatted_document *d = frame->document;
	view_state *v = frame->view;
	int start = direction > 0 ? max_int(v->top, 0) : min_int(v->top + frame->height - 1,
								 d->line_count - 1);
	int found = -1;
	if (start >= 0 && start < d->line_count && d->first_link_on_line) {
		for (int y = start; y >= v->top && y < v->top + frame->height && y >= 0 &&
				    y < d->line_count;
		     y += direction > 0 ? 1 : -1) {
			page_link *l = direction > 0 ? d->first_link_on_line[y] : d->last_link_on_line[y];
			if (!l)
				continue;
			int i = (int)(l - d->links);
			if (found < 0 || (direction > 0 ? i < found : i > found))
				found = i;
		}
	}
	if (found < 0) {
		set_link(v, -1);
		return;
	}
	if (!scroll) {
		find_link_in_direction(frame, found, direction > 0 ? 1 : -1, link_fully_visible, nullptr);
		return;
	}
	set_link(v, found);
	scroll_link_into_columns(frame, &d->links[found]);
}

void keep_or_select_link(frame_view *frame)
{
	if (!current_link_visible(frame))
		select_link_on_screen(frame, 1, 0);
}

// ---- Moves ----

void page_down(browsing_session *, frame_view *f, int flag)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	bool braille = frame_braille(f);
	// While lines remain below the window, the page moves by a full height, so the last page may
	// be partly empty. Once the end is visible, top stays and the last link on the screen, or the
	// last line on braille terminals, is taken instead.
	if (v->top + f->height < d->line_count) {
		set_top(v, v->top + f->height);
		if (!braille)
			select_link_on_screen(f, 1, flag);
	} else if (!braille) {
		select_link_on_screen(f, -1, flag);
	} else {
		set_cursor(v, v->cursor_x, d->line_count - 1);
	}
	if (braille) {
		// sync_cursor_link scrolls to the cursor, so a cursor left above the new top would undo
		// the page move.
		if (v->cursor_y < v->top)
			set_cursor(v, v->cursor_x, v->top);
		sync_cursor_link(f);
	}
}

void page_up(browsing_session *, frame_view *f, int flag)
{
	view_state *v = f->view;
	bool braille = frame_braille(f);
	int old_top = v->top;
	set_top(v, v->top - f->height);
	if (!braille)
		select_link_on_screen(f, -1, flag);
	else if (v->cursor_y >= old_top)
		set_cursor(v, v->cursor_x, old_top - 1);
	if (v->top < 0)
		set_top(v, 0);
	if (braille) {
		if (v->cursor_y < 0)
			set_cursor(v, v->cursor_x, 0);
		sync_cursor_link(f);
	}
}

void scroll_lines(browsing_session *, frame_view *f, int n)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	if (n > 0 && v->top + f->height >= d->line_count)
		return;
	int top = v->top + n;
	// Scrolling down stops when the last line reaches the bottom: with 100 lines, height 20 and
	// top 75, a step of 10 gives 80, not 85. The clamp to 0 that follows covers documents shorter
	// than the frame.
	if (n > 0)
		top = min_int(top, d->line_count - f->height);
	set_top(v, max_int(top, 0));
	if (frame_braille(f)) {
		// The cursor is pulled to the nearest visible line first; otherwise the sync would scroll
		// back to its old line.
		set_cursor(v, v->cursor_x,
			   max_int(min_int(v->cursor_y, v->top + f->height - 1), v->top));
		sync_cursor_link(f);
	} else if (!current_link_visible(f)) {
		select_link_on_screen(f, n >= 0 ? 1 : -1, 0);
	}
}

void scroll_columns(browsing_session *, frame_view *f, int n)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	// The limit is the last document column, not a full window, so at least one column stays
	// visible. A document of width 0 gives -1 here, which the next line raises to 0.
	int left = min_int(v->left + n, d->width - 1);
	set_left(v, max_int(left, 0));
	if (frame_braille(f)) {
		set_cursor(v, max_int(min_int(v->cursor_x, v->left + f->width - 1), v->left),
			   v->cursor_y);
		sync_cursor_link(f);
	} else {
		keep_or_select_link(f);
	}
}

void go_to_top(browsing_session *, frame_view *f, int)
{
	view_state *v = f->view;
	set_top(v, 0);
	set_left(v, 0);
	if (frame_braille(f)) {
		set_cursor(v, 0, 0);
		sync_cursor_link(f);
	} else {
		select_link_on_screen(f, 1, 0);
	}
}

void go_to_bottom(browsing_session *, frame_view *f, int)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	set_left(v, 0);
	// Keeps a top that is already past the last full page, as page_down can leave it. With 100
	// lines and height 20 the result is normally 80, but a top of 90 stays.
	set_top(v, max_int(max_int(v->top, d->line_count - f->height), 0));
	if (frame_braille(f)) {
		set_cursor(v, 0, d->line_count ? d->line_count - 1 : 0);
		sync_cursor_link(f);
	} else {
		select_link_on_screen(f, -1, 0);
	}
}

// A new current textarea gets its cursor onto its first (up) or last line.
static void move_into_textarea(browsing_session *s, frame_view *f, int before, int key)
{
	page_link *l = current_link(f);
	// Comparing with the earlier index keeps the key away from a textarea that was already
	// current, where it would move the user's cursor.
	if (l && f->view->current_link != before && l->kind == LINK_TEXTAREA)
		send_key_to_textarea(s, f, key);
}

void next_link_down(browsing_session *s, frame_view *f, int)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	if (frame_braille(f)) {
		int y = min_int(v->cursor_y + 1, d->line_count - 1);
		set_cursor(v, v->cursor_x, max_int(y, 0));
		// The cursor has just left the window by one line, so page_down makes that line the new
		// top; inside the window only the link needs refreshing.
		if (v->cursor_y >= v->top + f->height)
			page_down(s, f, 1);
		else
			sync_cursor_link(f);
		return;
	}
	int before = v->current_link;
	// Without a current link there is nothing to step from, and the page move chooses one. The
	// same happens when the visible lines hold no further link.
	if (!(before >= 0 && find_link_in_direction(f, before + 1, 1, link_on_visible_lines,
						    scroll_link_into_columns)))
		page_down(s, f, 1);
	move_into_textarea(s, f, before, KBD_UP);
}

void previous_link_up(browsing_session *s, frame_view *f, int)
{
	view_state *v = f->view;
	if (frame_braille(f)) {
		set_cursor(v, v->cursor_x, max_int(v->cursor_y - 1, 0));
		if (v->cursor_y < v->top)
			page_up(s, f, 0);
		else
			sync_cursor_link(f);
		return;
	}
	int before = v->current_link;
	if (!(before >= 0 && find_link_in_direction(f, before - 1, -1, link_on_visible_lines,
						    scroll_link_into_columns)))
		page_up(s, f, 1);
	move_into_textarea(s, f, before, KBD_DOWN);
}

// ---- The free cursor of braille terminals ----

void braille_cursor_right(browsing_session *s, frame_view *f, int)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	set_cursor(v, min_int(v->cursor_x + 1, d->width ? d->width - 1 : 0), v->cursor_y);
	// scroll_columns synchronizes the cursor itself, so both branches end with the link under the
	// cursor current.
	if (v->cursor_x >= v->left + f->width)
		scroll_columns(s, f, 1);
	else
		sync_cursor_link(f);
}

void braille_cursor_left(browsing_session *s, frame_view *f, int)
{
	view_state *v = f->view;
	set_cursor(v, max_int(v->cursor_x - 1, 0), v->cursor_y);
	if (v->cursor_x < v->left)
		scroll_columns(s, f, -1);
	else
		sync_cursor_link(f);
}

void braille_line_start(browsing_session *, frame_view *f, int)
{
	set_cursor(f->view, 0, f->view->cursor_y);
	sync_cursor_link(f);
}

void braille_line_end(browsing_session *, frame_view *f, int)
{
	formatted_document *d = f->document;
	set_cursor(f->view, d->width ? d->width - 1 : 0, f->view->cursor_y);
	sync_cursor_link(f);
}

// 1 for a cell of a word; -1 when the line lies outside the document (the walk ends).
static int cell_is_word_char(formatted_document *d, int x, int y)
{
	if (y < 0 || y >= d->line_count)
		return -1;
	document_line *l = &d->lines[y];
	// Cells beyond a short line's end are gaps rather than the end of the walk, so the word
	// searches can cross from line to line.
	if (x < 0 || x >= l->length)
		return 0;
	screen_cell c = l->cells[x];
	if (c.attribute & CELL_LINE_DRAWING)
		return 0;
	return c.character != ' ' && c.character != '~' && c.character > 1;
}

// Stops at the first word cell that follows a gap. In "ab cd" with the cursor on a, it passes b
// and the space and stops at column 3. When the document ends first, the cursor stays where it
// was.
void braille_next_word(browsing_session *, frame_view *f, int)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	int width = d->width > 0 ? d->width : 1;
	int x = v->cursor_x, y = v->cursor_y;
	bool previous_word = true; // the cursor's own cell counts as a word cell
	for (;;) {
		if (++x >= width) {
			x = 0;
			y++;
		}
		int w = cell_is_word_char(d, x, y);
		if (w < 0)
			return;
		if (w && !previous_word) {
			set_cursor(v, x, y);
			sync_cursor_link(f);
			return;
		}
		previous_word = w;
	}
}

// Walks back, remembering the leftmost word cell so far, and settles there once a gap precedes it.
// In " ab cd" from column 4 it passes the gap at 3 and the cells 2 and 1, meets the gap at 0 and
// returns to 1. From inside a word it goes to the start of that same word.
void braille_previous_word(browsing_session *, frame_view *f, int)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	int width = d->width > 0 ? d->width : 1;
	int x = v->cursor_x, y = v->cursor_y;
	int wx = -1, wy = -1;
	bool after_word = false;
	for (;;) {
		if (--x < 0) {
			x = width - 1;
			y--;
		}
		int w = cell_is_word_char(d, x, y);
		if (w < 0)
			break;
		if (!w && after_word) {
			set_cursor(v, wx, wy);
			sync_cursor_link(f);
			return;
		}
		after_word = w;
		if (w) {
			wx = x;
			wy = y;
		}
	}
}

static bool cell_before(cell_position a, cell_position b)
{
	return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// Starts at the first line with links at or below the cursor and keeps the link whose first cell
// comes soonest after the cursor in reading order. The scan runs by link index, which may differ
// from that order, so after finding a candidate it continues to the last link of the candidate's
// line.
void braille_next_link(browsing_session *, frame_view *f, int fields_only)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	if (!d->first_link_on_line)
		return;
	int y = max_int(v->cursor_y, 0);
	while (y < d->line_count && !d->first_link_on_line[y])
		y++;
	if (y >= d->line_count)
		return;
	cell_position cursor = {v->cursor_x, v->cursor_y};
	page_link *best = nullptr;
	page_link *stop = nullptr;
	for (page_link *l = d->first_link_on_line[y]; l < d->links + d->link_count; l++) {
		if (stop && l > stop)
			break;
		if (!l->position_count || (fields_only && !l->field) ||
		    l - d->links == v->current_link || !cell_before(cursor, l->positions[0]))
			continue;
		if (!best || cell_before(l->positions[0], best->positions[0])) {
			best = l;
			stop = d->last_link_on_line[best->positions[0].y];
		}
	}
	if (!best)
		return;
	set_cursor(v, best->positions[0].x, best->positions[0].y);
	int step = f->height ? f->height : 1;
	while (v->cursor_y >= v->top + f->height && v->top < d->line_count - 1)
		set_top(v, min_int(v->top + step, d->line_count - 1));
	scroll_link_into_columns(f, best);
	sync_cursor_link(f);
}

void braille_previous_link(browsing_session *, frame_view *f, int)
{
	view_state *v = f->view;
	formatted_document *d = f->document;
	if (!d->last_link_on_line || !d->line_count)
		return;
	int y = min_int(v->cursor_y, d->line_count - 1);
	while (y >= 0 && !d->last_link_on_line[y])
		y--;
	if (y < 0)
		return;
	cell_position cursor = {v->cursor_x, v->cursor_y};
	page_link *best = nullptr;
	page_link *stop = nullptr;
	// The mirror of braille_next_link: it goes down through the indexes, keeps the latest first
	// cell before the cursor, and stops at the first link of the candidate's line.
	for (page_link *l = d->last_link_on_line[y]; l >= d->links; l--) {
		if (stop && l < stop)
			break;
		if (!l->position_count || l - d->links == v->current_link ||
		    !cell_before(l->positions[0], cursor))
			continue;
		if (!best || cell_before(best->positions[0], l->positions[0])) {
			best = l;
			stop = d->first_link_on_line[best->positions[0].y];
		}
	}
	if (!best)
		return;
	set_cursor(v, best->positions[0].x, best->positions[0].y);
	int step = f->height ? f->height : 1;
	while (v->cursor_y < v->top)
		set_top(v, max_int(v->top - step, 0));
	scroll_link_into_columns(f, best);
	sync_cursor_link(f);
}

// ---- Frames ----

frame_view *nth_subframe(frame_view *f, int i)
{
	int k = 0;
	foreach_record(frame_view, sub, f->subframes)
		if (k++ == i)
			return sub;
	return list_empty(f->subframes) ? nullptr : list_record<frame_view>(f->subframes.next);
}

// Follows current_subframe down from the main frame. A value of -1 means that the frame itself is
// current, not one of its sub-frames.
frame_view *current_frame_view(browsing_session *session)
{
	frame_view *f = session->main_frame;
	while (f && !list_empty(f->subframes) && f->view && f->view->current_subframe != -1)
		f = nth_subframe(f, f->view->current_subframe);
	return f;
}

static bool is_frameset(frame_view *f)
{
	return f->document && f->document->frames;
}

// Works like a counter with carry: the parent's index moves by one, and only when it runs over its
// end is it wrapped and the next parent up moved too. With two frames and index 1, a step forwards
// wraps to 0 and goes on to the grandparent. A parent that is not a frameset wraps to -1 instead,
// which makes its own document current.
void cycle_frame(browsing_session *session, int direction)
{
	frame_view *f = current_frame_view(session);
	if (!f)
		return;
	frame_view *stop = f;
	for (frame_view *p = f->parent; p; p = p->parent) {
		stop = p;
		view_state *v = p->view;
		if (!v)
			break;
		int n = (int)list_size(p->subframes);
		v->current_subframe += direction;
		if (v->current_subframe >= 0 && v->current_subframe < n)
			break;
		if (v->current_subframe >= n)
			v->current_subframe = is_frameset(p) ? 0 : -1;
		else
			v->current_subframe = n - 1;
	}
	if (!stop->view || stop->view->current_subframe < 0 || list_empty(stop->subframes))
		return;
	// Down to the first (forwards) or last (backwards) frame of the frame reached.
	frame_view *g = nth_subframe(stop, stop->view->current_subframe);
	while (g && !list_empty(g->subframes) && g->view && g->document) {
		int n = (int)list_size(g->subframes);
		g->view->current_subframe = direction > 0 ? 0 : n - 1;
		g = direction > 0 ? list_record<frame_view>(g->subframes.next)
				  : list_record<frame_view>(g->subframes.prev);
	}
}

// ---- Following links ----

char *link_target_url(browsing_session *session, frame_view *frame, page_link *link)
{
	switch (link->kind) {
	case LINK_PLAIN:
		// The link's own URL takes precedence; the image's address is used only when there is
		// none.
		if (link->url)
			return heap_copy_string(link->url);
		return heap_copy_string(link->image_url);
	case LINK_BUTTON:
	case LINK_FIELD:
	case LINK_TEXTAREA:
		if (link->field)
			return form_submit_url(session, frame, link->field);
		return nullptr;
	default:
		return nullptr;
	}
}

// ---- SELECT menus ----

// The copy of a SELECT's menu tree whose root pull-down is being opened; that pull-down frees it.
static select_menu_item *select_menu_root;

static select_menu_item *copy_select_menu(const select_menu_item *menu)
{
	int n = 0;
	while (menu && menu[n].text)
		n++;
	// The extra zeroed entry is the terminator, whose empty text pointer ends every loop over a
	// menu. Submenus are copied recursively, so the copy shares no text or submenu with the
	// document's menu.
	select_menu_item *copy = mem_calloc_array<select_menu_item>((size_t)n + 1);
	for (int i = 0; i < n; i++) {
		copy[i] = menu[i];
		copy[i].text = heap_copy_string(menu[i].text);
		copy[i].submenu = menu[i].submenu ? copy_select_menu(menu[i].submenu) : nullptr;
	}
	return copy;
}

static void free_select_copy(void *menu)
{
	free_select_menu_items((select_menu_item *)menu);
}

static void select_group_chosen(text_terminal *term, void *group, void *session)
{
	browsing_session *s = (browsing_session *)session;
	// Looks up the current field again when the group is chosen, so the submenu opens with the
	// field's state at that moment, or 0 without a field.
	frame_view *f = current_frame_view(s);
	page_link *l = f ? current_link(f) : nullptr;
	int current = l && l->field ? field_state_of(f, l->field)->state : 0;
	open_select_group_menu(term, (select_menu_item *)group, session, current);
}

static void show_select_menu(void *terminal, select_menu_item *menu, int selected, void *session)
{
	text_terminal *term = (text_terminal *)terminal;
	menu_entry *entries = menu_entries_new(MENU_FREE_ARRAY);
	int n = 0;
	for (; menu[n].text; n++) {
		if (menu[n].submenu)
			menu_entries_add(&entries, menu[n].text, ">", "", select_group_chosen,
					 menu[n].submenu, 1, n);
		else
			menu_entries_add(&entries, menu[n].text, "", "", select_option_chosen,
					 (void *)(intptr_t)menu[n].option, 0, n);
	}
	// Only the root pull-down owns the tree; submenus point into it and must not free it. Clearing
	// select_menu_root tells activate_link that the copy has been taken.
	bool root = menu == select_menu_root;
	if (root)
		select_menu_root = nullptr;
	show_pulldown_at(term, entries, session, selected, root ? free_select_copy : nullptr,
			 root ? menu : nullptr);
}

// Fills the parser's hook through which a SELECT's menu is shown.
void register_select_menu()
{
	show_select_pulldown = show_select_menu;
}

static bool same_radio_name(const char *a, const char *b)
{
	// A missing and an empty name count as equal, so unnamed radio buttons of one form make up a
	// single group.
	if (!a || !*a || !b || !*b)
		return (!a || !*a) && (!b || !*b);
	return !strcmp(a, b);
}

int activate_link(browsing_session *session, frame_view *frame)
{
	page_link *link = current_link(frame);
	if (!link)
		return 1;
	if (link->kind > LINK_TEXTAREA)
		internal_error("bad link type %d", link->kind);
	form_field *field = link->field;
	if (link->kind == LINK_BUTTON && field && field->kind == FIELD_BUTTON)
		return 1;
	if (link->kind == LINK_CHECKBOX && field) {
		if (field->access)
			return 1;
		field_state *fs = field_state_of(frame, field);
		if (field->kind == FIELD_CHECKBOX) {
			fs->state = !fs->state;
			return 1;
		}
		formatted_document *d = frame->document;
		// Clears every radio button of the same form and name, including the chosen one, so its
		// state must be set after the loop.
		for (int i = 0; i < d->link_count; i++) {
			form_field *o = d->links[i].field;
			if (o && o->kind == FIELD_RADIO && o->form_position == field->form_position &&
			    same_radio_name(o->name, field->name))
				field_state_of(frame, o)->state = 0;
		}
		field_state_of(frame, field)->state = 1;
		return 1;
	}
	if (link->kind == LINK_SELECT && field) {
		if (field->access || !field->option_menu || !session->terminal)
			return 1;
		register_select_menu();
		// Must be set before the menu opens, because show_select_menu recognizes the root by
		// comparing with this pointer.
		select_menu_root = copy_select_menu(field->option_menu);
		open_select_group_menu(session->terminal, select_menu_root, session,
				       field_state_of(frame, field)->state);
		if (select_menu_root) {
			// The hook did not take the copy.
			free_select_menu_items(select_menu_root);
			select_menu_root = nullptr;
		}
		return 1;
	}
	// When the form has a submit control, following a text field only moves on to the next link;
	// without one it falls through and submits the form by its URL.
	if ((link->kind == LINK_FIELD || link->kind == LINK_TEXTAREA) && field &&
	    form_has_submit(frame->document, field->form_position)) {
		if (!frame_braille(frame)) {
			next_link_down(session, frame, 0);
			return 1;
		}
		// The next link entry, with the cursor on its first cell.
		int next = frame->view->current_link + 1;
		if (next < frame->document->link_count) {
			page_link *n = &frame->document->links[next];
			set_link(frame->view, next);
			if (n->position_count)
				set_cursor(frame->view, n->positions[0].x, n->positions[0].y);
		}
		return 1;
	}
	char *url = link_target_url(session, frame, link);
	if (!url)
		return 1;
	// The prefix is matched without regard to case, and the rest of the text after its four
	// characters names the map.
	if (strlen(url) > 3 && !differs_nocase(url, "MAP@", 4)) {
		session_open_image_map(session, frame, url + 4, heap_copy_string(url + 4),
				       heap_copy_string(link->target));
		mem_free(url);
		return 2;
	}
	// A new window is considered only if the target name matches no existing frame and the
	// terminal has a way to open one; otherwise the URL is opened through the session as usual.
	if (session->settings.html_target_in_new_window && link->target && *link->target &&
	    !resolve_target_frame(session, link->target, frame) && session->terminal &&
	    count_new_window_methods(session->terminal)) {
		// The name stays until a way to open the window is taken.
		free_text(session->new_window_target);
		session->new_window_target = heap_copy_string(link->target);
		new_window_menu(session->terminal, 1, session);
		mem_free(url);
		return 2;
	}
	session_open_url_ex(session, nullptr, url, link->target, frame, 0, 0);
	mem_free(url);
	return 2;
}

int frame_mouse_click(browsing_session *session, frame_view *frame, terminal_event *event)
{
	formatted_document *d = frame->document;
	view_state *v = frame->view;
	int x = v->left + event->x, y = v->top + event->y;
	page_link *l = link_at_cell(d, x, y);
	if (!l)
		return 1;
	set_link(v, (int)(l - d->links));
	int result = 1;
	// Links act when the button is released, the left one following the link and others opening
	// its menu. Text fields are left out, so a click only selects them and places their cursor.
	if (l->kind != LINK_FIELD && l->kind != LINK_TEXTAREA && event->b != B_NONE &&
	    (event->b & B_ACTION) == B_UP) {
		redraw_frame_as_current(session, frame);
		if ((event->b & B_BUTTON) == B_LEFT)
			result = activate_link(session, frame);
		else
			open_link_menu(session->terminal, session);
	}
	// Activation may have changed the current frame or link, so the cursor is placed only if both
	// are still the clicked ones.
	if (result == 1 && current_frame_view(session) == frame && current_link(frame) == l)
		place_field_cursor_at(frame, l, event->x, event->y);
	return result;
}

void go_to_link_number(browsing_session *session, const char *text)
{
	frame_view *f = current_frame_view(session);
	if (!f || !f->view || !f->document)
		return;
	// Numbers shown to the user start at 1, while indexes start at 0. Text without a leading
	// number gives 0 and is rejected with the rest of the range.
	int n = atoi(text);
	if (n < 1 || n > f->document->link_count)
		return;
	view_state *v = f->view;
	set_link(v, n - 1);
	page_link *l = &f->document->links[n - 1];
	if (frame_braille(f) && l->position_count)
		set_cursor(v, l->positions[0].x, l->positions[0].y);
	// check_view_state may adjust the offsets for the new link, so its results are copied into the
	// wanted values afterwards.
	check_view_state(f);
	v->wanted_top = v->top;
	v->wanted_left = v->left;
	// Text fields are only selected, ready for typing; other links are followed at once.
	if (l->kind != LINK_FIELD && l->kind != LINK_TEXTAREA)
		activate_link(session, f);
}
