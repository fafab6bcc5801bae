// Searching in the current frame's document over its search index.
#include "browser/search.h"

#include <cstring>

#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "runtime/error.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

static int min_int(int a, int b)
{
	return a < b ? a : b;
}

static int max_int(int a, int b)
{
	return a > b ? a : b;
}

static void search_box(browsing_session *s, const char *text)
{
	// A session without a terminal gets no box; the message is dropped.
	if (s->terminal)
		show_message_box(s->terminal, nullptr, TEXT_(T_SEARCH), AL_CENTER, text, nullptr, 1,
				 TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
}

search_position *search_lookup(formatted_document *d, int index)
{
	// The result may point to this one static copy, which the next call can overwrite, so callers
	// must finish with it first.
	static search_position copy;
	int lo = 0, hi = d->search_position_count - 1;
	while (lo <= hi) {
		int mid = lo + (hi - lo) / 2;
		search_position *p = &d->search_positions[mid];
		if (index < p->text_index) {
			hi = mid - 1;
		} else if (index >= p->text_index + p->length) {
			lo = mid + 1;
		} else {
			if (index == p->text_index)
				return p;
			// Inside a run the column is derived: for a run starting at index 100 in column 10,
			// index 103 gives column 13.
			copy = *p;
			copy.x += index - p->text_index;
			return &copy;
		}
	}
	internal_error("search_lookup: invalid index: %d, %d", index, d->search_length);
}

int search_range_for_lines(formatted_document *d, int first, int n, int length, int *from, int *to)
{
	if (d->search_length < length)
		return -1;
	int lo = -1, hi = -1;
	for (int y = max_int(first, 0); y < first + n && y < d->line_count; y++) {
		// A negative entry marks a line without indexed text and is skipped.
		if (d->search_line_first[y] >= 0 && (lo < 0 || d->search_line_first[y] < lo))
			lo = d->search_line_first[y];
		if (d->search_line_last[y] >= 0 && d->search_line_last[y] > hi)
			hi = d->search_line_last[y];
	}
	// The range starts one length early to catch a hit running in from the line above, and ends
	// where a full comparison still fits. With lo 200, hi 260, length 5 and 262 characters it is
	// 195 to 257.
	if (lo < 0 || hi < 0)
		return -1;
	*from = max_int(lo - length, 0);
	*to = min_int(hi, d->search_length - length);
	return *to < *from ? -1 : 0;
}

static void drop_search_text(browsing_session *s)
{
	free_text(s->search_text);
	s->search_text = nullptr;
}

int search_hits_on_screen(frame_view *f, cell_position **cells, int *count)
{
	browsing_session *s = f->session;
	*cells = nullptr;
	*count = 0;
	// The outputs are already empty here, so move_to_search_hit can ignore the return value. The
	// caller frees the cells.
	if (!s || !s->search_text || !f->document)
		return -1;
	formatted_document *d = f->document;
	if (get_search_data(d)) {
		drop_search_text(s);
		return -1;
	}
	int len = (int)strlen(s->search_text);
	view_state *v = f->view;
	int from, to;
	if (search_range_for_lines(d, v->top, f->height, len, &from, &to) < 0)
		return 0;
	int capacity = 0;
	bool braille = frame_braille(f);
	// Hits may overlap: "AA" in "AAA" matches twice and lists the middle cell twice.
	for (int i = from; i <= to; i++) {
		if (memcmp(d->search_text + i, s->search_text, (size_t)len))
			continue;
		// In braille mode only the first character counts, as the cursor goes there.
		for (int k = 0; k < (braille ? 1 : len); k++) {
			search_position *p = search_lookup(d, i + k);
			for (int c = 0; c < p->cells; c++) {
				int x = p->x + c, y = p->y;
				if (y < v->top || y >= v->top + f->height || x < v->left ||
				    x >= v->left + f->width)
					continue;
				if (*count == capacity) {
					cell_position *grown = (cell_position *)mem_realloc(
						*cells == nullptr ? EMPTY_BLOCK : *cells,
						sizeof(cell_position) * (size_t)(capacity + 64), 1);
					// If growing fails, the cells collected so far are still returned.
					if (!grown)
						return 0;
					*cells = grown;
					capacity += 64;
				}
				(*cells)[(*count)++] = {x, y};
			}
		}
	}
	return 0;
}

// A quick filter shared by all calls; it must be all zero again when move_to_search_hit returns.
static unsigned char hit_flags[4096];

static int hit_slot(int x, int y)
{
	// Different cells can share a slot: column 5 of row 2 and column 69 of row 1 both give 133.
	// That is why link_covers_hit compares the real coordinates afterwards.
	return (int)(((unsigned)y * 64u + (unsigned)x) % 4096u);
}

static bool link_covers_hit(page_link *l, cell_position *cells, int count)
{
	for (int i = 0; i < l->position_count; i++) {
		if (!hit_flags[hit_slot(l->positions[i].x, l->positions[i].y)])
			continue;
		for (int k = 0; k < count; k++)
			if (cells[k].x == l->positions[i].x && cells[k].y == l->positions[i].y)
				return true;
	}
	return false;
}

int move_to_search_hit(frame_view *f, int direction)
{
	cell_position *cells;
	int count;
	search_hits_on_screen(f, &cells, &count);
	view_state *v = f->view;
	int result = 1;
	if (frame_braille(f)) {
		int best = -1;
		for (int i = 0; i < count; i++) {
			cell_position c = cells[i];
			bool after = c.y > v->cursor_y || (c.y == v->cursor_y && c.x > v->cursor_x);
			bool before = c.y < v->cursor_y || (c.y == v->cursor_y && c.x < v->cursor_x);
			// Directions 1 and -1 continue from the cursor; 2 and -2 accept any cell on the
			// screen, for a page just reached.
			if (direction > 0 && direction != 2 && !after)
				continue;
			if (direction < 0 && direction != -2 && !before)
				continue;
			if (best < 0)
				best = i;
			else {
				cell_position b = cells[best];
				bool smaller = c.y < b.y || (c.y == b.y && c.x < b.x);
				// Forward keeps the topmost, leftmost cell, backward the last one.
				if (direction > 0 ? smaller : !smaller)
					best = i;
			}
		}
		if (best >= 0) {
			v->cursor_x = v->wanted_cursor_x = cells[best].x;
			v->cursor_y = v->wanted_cursor_y = cells[best].y;
			sync_cursor_link(f);
			result = 0;
		}
		if (cells)
			mem_free(cells);
		return result;
	}
	int step = direction > 0 ? 1 : -1;
	bool found;
	if (direction == 2 || direction == -2) {
		select_link_on_screen(f, step, 0);
		found = v->current_link >= 0;
	} else {
		found = find_link_in_direction(f, v->current_link + step, step, link_fully_visible,
					       nullptr);
	}
	for (int i = 0; i < count; i++)
		hit_flags[hit_slot(cells[i].x, cells[i].y)] = 1;
	formatted_document *d = f->document;
	while (found) {
		if (link_covers_hit(&d->links[v->current_link], cells, count)) {
			result = 0;
			break;
		}
		found = find_link_in_direction(f, v->current_link + step, step, link_fully_visible,
					       nullptr);
	}
	// Clearing the same slots runs after success and failure alike.
	for (int i = 0; i < count; i++)
		hit_flags[hit_slot(cells[i].x, cells[i].y)] = 0;
	// No link covers a hit: select one on screen afresh, and let the result 1 send search_again to
	// another page.
	if (result)
		select_link_on_screen(f, step, 0);
	if (cells)
		mem_free(cells);
	return result;
}

void search_again(browsing_session *s, frame_view *f, int starting)
{
	if (!f || !f->document || !f->view) {
		search_box(s, TEXT_(T_NO_PAGE_IS_DISPLAYED));
		return;
	}
	formatted_document *d = f->document;
	view_state *v = f->view;
	int dir = s->search_direction;
	// A zero height would keep the page loop from advancing.
	int height = f->height ? f->height : 1;
	int page = v->top;
	if (!starting && s->search_text) {
		// A repeated search first tries the remaining hits on this screen and turns the page only
		// when there are none.
		if (!move_to_search_hit(f, dir))
			return;
		page = v->top + dir * f->height;
	}
	if (!s->search_text) {
		if (!s->last_search_text) {
			search_box(s, TEXT_(T_NO_PREVIOUS_SEARCH));
			return;
		}
		// The active text may have been dropped, so the remembered one revives it.
		s->search_text = heap_copy_string(s->last_search_text);
	}
	if (get_search_data(d)) {
		drop_search_text(s);
		search_box(s, TEXT_(T_OUT_OF_MEMORY));
		return;
	}
	int len = (int)strlen(s->search_text);
	// The extra height covers the wrap-around: 50 lines in pages of 20 take four steps, enough
	// from any starting line.
	for (int stepped = 0; stepped < height + d->line_count; stepped += height) {
		if (page >= d->line_count)
			page = 0;
		if (page < 0)
			page = (d->line_count + height - 1) / height * height - height;
		int from, to;
		bool counted = false;
		int lo = INT32_MAX, hi = INT32_MIN;
		if (search_range_for_lines(d, page, f->height, len, &from, &to) == 0) {
			for (int i = from; i <= to; i++) {
				if (memcmp(d->search_text + i, s->search_text, (size_t)len))
					continue;
				bool on_page = false;
				for (int k = 0; k < len; k++) {
					search_position *p = search_lookup(d, i + k);
					if (!p->cells)
						continue;
					if (p->y >= page && p->y < page + f->height)
						on_page = true;
				}
				// The range can include hits that lie wholly outside this page; those are ignored.
				if (!on_page)
					continue;
				counted = true;
				for (int k = 0; k < len; k++) {
					search_position *p = search_lookup(d, i + k);
					if (!p->cells)
						continue;
					lo = min_int(lo, p->x);
					hi = max_int(hi, p->x + p->cells);
				}
			}
		}
		if (counted) {
			v->top = v->wanted_top = page;
			if (lo < hi) {
				// The right edge is adjusted first, so the left one wins when both do not fit:
				// width 80 and columns 5 to 95 move left to 15, then to 5.
				if (v->left + f->width < hi)
					v->left = hi - f->width;
				if (lo < v->left)
					v->left = lo;
				v->wanted_left = v->left;
			}
			if (!frame_braille(f))
				keep_or_select_link(f);
			move_to_search_hit(f, 2 * dir);
			return;
		}
		page += dir * height;
	}
	search_box(s, TEXT_(T_SEARCH_STRING_NOT_FOUND));
}

void search_again_backward(browsing_session *s, frame_view *f, int starting)
{
	// The direction is flipped for this call only, so a later plain repeat keeps its original
	// sense.
	s->search_direction = -s->search_direction;
	search_again(s, f, starting);
	s->search_direction = -s->search_direction;
}

static void start_search(browsing_session *s, const char *text, int direction)
{
	frame_view *f = current_frame_view(s);
	if (!f || !text || !*text)
		return;
	// Copied before the old texts are freed, so the caller may pass one of them.
	char *t = heap_copy_string(text);
	// Hits are found by exact byte comparison, so spaces and letter case are normalized
	// beforehand.
	collapse_spaces(t, 0);
	string_upper_in_place(&t, s->terminal ? terminal_charset(s->terminal) : 0);
	free_text(s->search_text);
	s->search_text = t;
	free_text(s->last_search_text);
	// A separate copy, because the active text can be freed on its own.
	s->last_search_text = heap_copy_string(t);
	s->search_direction = direction;
	search_again(s, f, 1);
}

void start_search_forward(browsing_session *session, const char *text)
{
	start_search(session, text, 1);
}

void start_search_backward(browsing_session *session, const char *text)
{
	start_search(session, text, -1);
}
