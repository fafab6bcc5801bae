// The list editor: the list model (visibility, insertion, deletion, moving, folders, search),
// its window (layout, drawing with tree glyphs, keys, mouse, buttons) and the item dialog of the
// owners' edit dialogs.

#include "terminal/listedit.h"

#include <cstring>

#include "intl/charsets.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// The items form a ring closed by the head record, so the step after the last item yields the
// head. Loops over the list therefore stop at desc->head, not at a null pointer.
static list_editor_item *next_item(list_editor_item *item)
{
	return list_record<list_editor_item>(item->list.next);
}

static list_editor_item *prev_item(list_editor_item *item)
{
	return list_record<list_editor_item>(item->list.prev);
}

// The depth test keeps a record with a negative depth, whatever its flags, from counting as a
// folder. The first items of a list get the head's depth plus one and are drawn from level 0.
static bool is_folder(const list_editor_item *item)
{
	return item->depth >= 0 && (item->flags & LIST_ITEM_FOLDER);
}

static bool is_open_folder(const list_editor_item *item)
{
	return is_folder(item) && (item->flags & LIST_ITEM_OPEN);
}

static bool is_closed_folder(const list_editor_item *item)
{
	return is_folder(item) && !(item->flags & LIST_ITEM_OPEN);
}

// The last item of the block that item starts: item and every following deeper item.
static list_editor_item *block_end(list_editor_item *item)
{
	list_editor_item *last = item;
	// There is no test for the head here: the walk stops on it because its depth is below that of
	// the items. With depths 0 1 2 1 0, the block of the first item ends at the fourth.
	while (next_item(last)->depth > item->depth)
		last = next_item(last);
	return last;
}

// Steps over the whole hidden block when a tree folder is closed, else goes to the direct
// neighbour. The start must itself be visible, since folders around it are not looked at. The
// result is the head after the last visible item.
list_editor_item *list_item_next_visible(int kind, list_editor_item *item)
{
	if (kind == LIST_TREE && is_closed_folder(item))
		return next_item(block_end(item));
	return next_item(item);
}

// Goes back one visible row. The direct predecessor may lie hidden inside closed folders, in which
// case the outermost closed folder around it is the row that shows.
list_editor_item *list_item_prev_visible(list_editor_desc *desc, list_editor_item *item)
{
	list_editor_item *p = prev_item(item);
	if (desc->kind != LIST_TREE)
		return p;
	list_editor_item *shown = p;
	// Climbing from the predecessor, a later closed folder replaces an earlier one, so the
	// outermost wins. With closed A (depth 0) holding open B (1) holding C (2), the item before D
	// (0) is C, and the climb passes B and ends with A. Ancestors shallower than item are left out
	// because they contain item too.
	for (list_editor_item *a = p->parent; a && a != desc->head && a->depth >= item->depth;
	     a = a->parent)
		if (is_closed_folder(a))
			shown = a;
	return shown;
}

// Moves the cursor one visible item down, scrolling at the window's bottom.
static void cursor_down(list_editor_desc *desc)
{
	desc->current = list_item_next_visible(desc->kind, desc->current);
	// cursor_row is the distance of current from first_shown in visible rows, so both move
	// together. With 10 rows and the cursor on row 9, the increment gives 10, the top item
	// advances and the row returns to 9. While visible_rows is 0, before any layout, nothing
	// scrolls.
	if (++desc->cursor_row >= desc->visible_rows && desc->visible_rows > 0) {
		desc->first_shown = list_item_next_visible(desc->kind, desc->first_shown);
		desc->cursor_row--;
	}
}

// Links item behind insert_after and gives it depth and parent. Behind the head or an open folder
// it becomes the first child; behind anything else it becomes a sibling. Item is taken as a single
// record: no depths of contents are adjusted.
void list_insert_item(list_editor_desc *desc, list_editor_item *insert_after,
		      list_editor_item *item)
{
	list_editor_item *before = list_item_next_visible(desc->kind, insert_after);
	if (insert_after == desc->head || is_open_folder(insert_after)) {
		item->depth = insert_after->depth + 1;
		item->parent = insert_after;
	} else {
		item->depth = insert_after->depth;
		item->parent = insert_after->parent;
	}
	// Linking in front of the next visible item, not directly behind insert_after, puts the new
	// sibling of a closed tree folder after the folder's hidden contents instead of among them.
	list_insert_after(before->list.prev, &item->list);
	desc->changed = 1;
}

// Completion callback for a new item: the list takes the record over. The redraw is skipped when
// the list window has been closed or replaced since the item dialog opened.
void list_add_done(dialog_instance *list_dialog, void *insert_after, list_editor_item *item,
		   list_editor_desc *desc)
{
	list_insert_item(desc, static_cast<list_editor_item *>(insert_after), item);
	// The new item is now the next visible one after insert_after, so one step down from there
	// lands on it and scrolls if it falls below the last row.
	desc->current = static_cast<list_editor_item *>(insert_after);
	cursor_down(desc);
	if (list_dialog && desc->dialog == list_dialog)
		dialog_full_redraw(dialog_terminal(list_dialog), list_dialog);
}

// Completion callback for an edited item. The dialog worked on a separate record, whose values are
// copied into the one in the list; the working record is then deleted. The old item keeps its
// address, so current and first_shown stay valid.
void list_edit_done(dialog_instance *list_dialog, void *old_item, list_editor_item *item,
		    list_editor_desc *desc)
{
	desc->copy_item(item, static_cast<list_editor_item *>(old_item));
	desc->delete_item(item);
	desc->changed = 1;
	if (list_dialog && desc->dialog == list_dialog)
		dialog_full_redraw(dialog_terminal(list_dialog), list_dialog);
}

// Deletes an item, a folder together with its contents, and moves current and first_shown off it
// first. These two are compared with item alone, so they must not point into the contents of a
// folder that is passed in.
void list_delete_item(list_editor_desc *desc, list_editor_item *item)
{
	if (item == desc->head)
		return;
	// The next item is read afresh on each turn, so the loop depends on the owner's delete_item
	// unlinking the record it frees. Contents of closed folders go as well, because depth and not
	// visibility decides.
	if (is_folder(item))
		while (next_item(item)->depth > item->depth)
			desc->delete_item(next_item(item));
	list_editor_item *next = next_item(item);
	// The last item has no successor to take over its row, so the cursor moves up one: the row
	// number drops, or, if the cursor was on the top row, the window scrolls instead. Otherwise
	// the successor slides into the same row and cursor_row stays.
	if (next == desc->head) {
		list_editor_item *prev = list_item_prev_visible(desc, item);
		if (desc->current == item) {
			desc->current = prev;
			if (desc->cursor_row > 0)
				desc->cursor_row--;
			else
				desc->first_shown = prev;
		}
		if (desc->first_shown == item)
			desc->first_shown = prev;
	} else {
		if (desc->current == item)
			desc->current = next;
		if (desc->first_shown == item)
			desc->first_shown = next;
	}
	desc->delete_item(item);
	desc->changed = 1;
}

// Opens or closes a folder; other items are ignored. Neither current nor first_shown is moved, so
// they must not be inside a folder being closed. The callers here pass the item under the cursor,
// which meets this.
void list_set_folder_open(list_editor_desc *desc, list_editor_item *folder, int open)
{
	if (!is_folder(folder))
		return;
	if (open) {
		folder->flags |= LIST_ITEM_OPEN;
		return;
	}
	// Closing also drops the marks inside, so no mark remains on an item that can't be seen.
	// Folders nested inside keep their own open flag and reappear as they were when this one is
	// opened again.
	folder->flags &= ~LIST_ITEM_OPEN;
	for (list_editor_item *i = next_item(folder); i != desc->head && i->depth > folder->depth;
	     i = next_item(i))
		i->flags &= ~LIST_ITEM_MARKED;
}

// Both ends count as part of the run. Last must be reachable from first, or the walk goes round
// the ring without end when item is not met.
static bool block_contains(list_editor_item *first, list_editor_item *last, list_editor_item *item)
{
	for (list_editor_item *i = first;; i = next_item(i)) {
		if (i == item)
			return true;
		if (i == last)
			return false;
	}
}

// Moves the marked items behind destination, or inside it when it is the head or an open tree
// folder. Returns -1 when nothing was marked, else a positive count, which includes marks taken
// off the destination and the folders around it.
int list_move_marked(list_editor_desc *desc, list_editor_item *destination)
{
	list_editor_item *head = desc->head;
	int marked = 0;
	// The destination and every folder around it stay where they are.
	for (list_editor_item *a = destination; a && a != head; a = a->parent) {
		if (a != destination && desc->kind != LIST_TREE)
			break;
		// A block can't be moved behind an item that lies inside it: cutting it out would take the
		// target along. Clearing these marks before the main loop rules that out.
		if (a->flags & LIST_ITEM_MARKED) {
			a->flags &= ~LIST_ITEM_MARKED;
			marked++;
		}
	}
	bool first_moved = false;
	list_editor_item *dest = destination;
	for (list_editor_item *i = next_item(head); i != head;) {
		if (!(i->flags & LIST_ITEM_MARKED)) {
			i = list_item_next_visible(desc->kind, i);
			continue;
		}
		marked++;
		// In a tree the item takes its contents along, so everything from i to last moves as one
		// run and marks inside it do not cause moves of their own.
		list_editor_item *last = desc->kind == LIST_TREE ? block_end(i) : i;
		// The successor is saved before relinking, since last->list.next changes below and the
		// walk must go on from the old place.
		list_editor_item *after = next_item(last);
		// If the top row is part of the run, the item behind the run becomes the top row. Without
		// a following item first_shown stays with the moved run.
		if (block_contains(i, last, desc->first_shown) && after != head) {
			desc->first_shown = after;
			first_moved = true;
		}
		int depth;
		list_editor_item *parent;
		// Onto the head (of a tree or a flat list) or an open folder: inside it.
		if (dest == head || (desc->kind == LIST_TREE && is_open_folder(dest))) {
			depth = dest->depth + 1;
			parent = dest;
		} else {
			depth = dest->depth;
			parent = dest->parent;
		}
		list_editor_item *target = list_item_next_visible(desc->kind, dest);
		// When the run already stands at the target the links stay, but depth and parent are still
		// set below. Example: X is the last child of open folder F, and marked Y follows at depth
		// 0; moving Y to X changes no link but makes Y a child of F.
		if (target != i) {
			// The first two lines close the gap around the run, the rest ties it in before target.
			// Links inside the run are untouched, so its order is kept.
			i->list.prev->next = last->list.next;
			last->list.next->prev = i->list.prev;
			list_head *before = target->list.prev;
			before->next = &i->list;
			i->list.prev = before;
			last->list.next = &target->list;
			target->list.prev = &last->list;
		}
		// The same shift for the whole run keeps its inner structure: a folder going from depth 2
		// to 0 shifts by -2, and its children go from 3 to 1. Clearing the marks here also keeps
		// the walk from moving the run again when it meets it further down.
		int shift = depth - i->depth;
		for (list_editor_item *j = i;; j = next_item(j)) {
			j->depth += shift;
			j->flags &= ~LIST_ITEM_MARKED;
			if (j == last)
				break;
		}
		// Only the first record needs a new parent; those below it point to folders that moved
		// along.
		i->parent = parent;
		// The next run is placed relative to this one, which keeps the order of the marked items.
		// In a flat list A B C D with B and D marked and A as destination, B stays, D goes behind
		// B, and the result is A B D C.
		dest = i;
		i = after;
	}
	if (!marked)
		return -1;
	if (first_moved) {
		desc->current = desc->first_shown;
		desc->cursor_row = 0;
	} else {
		int row = 0;
		// Moves above the cursor change its row, so the row is counted again from first_shown.
		// Coming to the head or round to first_shown before current means that current now lies
		// above the window; it then becomes the top row.
		for (list_editor_item *i = desc->first_shown; i != desc->current; row++) {
			i = list_item_next_visible(desc->kind, i);
			if (i == desc->first_shown || (i == head && desc->current != head)) {
				row = 0;
				desc->first_shown = desc->current;
				break;
			}
		}
		desc->cursor_row = row;
	}
	desc->changed = 1;
	return marked;
}

// Returns 0 on a hit and 1 otherwise, also when there is no search text or the list has no search
// function. It changes the position without drawing; the caller redraws.
int list_find_and_show(list_editor_desc *desc, int direction)
{
	if (!desc->search_text || !desc->find_item)
		return 1;
	list_editor_item *hit = desc->find_item(desc->current, desc->search_text, direction);
	if (!hit)
		return 1;
	desc->current = hit;
	desc->first_shown = hit;
	desc->cursor_row = 0;
	// The hit may lie in closed folders. Every folder around it is opened, as the drawing and
	// cursor steps expect current to be a visible item.
	if (desc->kind == LIST_TREE)
		for (list_editor_item *p = hit->parent; p && p != desc->head; p = p->parent)
			p->flags |= LIST_ITEM_OPEN;
	return 0;
}

/* --- the window --- */

static list_editor_desc *desc_of(dialog_instance *dlg)
{
	return static_cast<list_editor_desc *>(dlg->desc->udata2);
}

static bool block_cursor_hidden(text_terminal *term)
{
	return term->spec && term->spec->block_cursor && !terminal_is_braille(term);
}

static void full_redraw_callback(text_terminal *term, void *data)
{
	dialog_full_redraw(term, static_cast<dialog_instance *>(data));
}

static void redraw_list_window(dialog_instance *dlg)
{
	paint_window(dlg->window, full_redraw_callback, dlg);
}

// 1 when a later item stands at the level before the list returns to a shallower one.
static bool level_continues(list_editor_desc *desc, list_editor_item *item, int level)
{
	// Deeper items are passed over, hidden or not. For B in the list A(0) B(1) C(1) D(0), level 0
	// skips C and finds D, so the line goes on; for D the head ends the loop and the line stops.
	for (list_editor_item *i = next_item(item); i != desc->head; i = next_item(i)) {
		if (i->depth == level)
			return true;
		if (i->depth < level)
			return false;
	}
	return false;
}

// Draws one tree or list element, five cells wide, which is why callers advance by 5 columns.
// Kinds 0 and 1 fill a level left of an item, 2 and 3 lead to an item, 4 and 5 show [+], 6 and 7
// show [-]. The fifth cell carries the mark.
void draw_bfu_element(text_terminal *term, int x, int y, int color, int kind, int marked)
{
	int line = color | 0x80;
	static const unsigned char stems[4] = {' ', 179, 192, 195};
	switch (kind) {
	case 0:
	case 1:
	case 2:
	case 3: {
		unsigned char bar = kind >= 2 ? 196 : ' ';
		put_cell(term, x, y, ' ', line);
		put_cell(term, x + 1, y, stems[kind], line);
		put_cell(term, x + 2, y, bar, line);
		put_cell(term, x + 3, y, bar, line);
		put_cell(term, x + 4, y, marked ? '*' : ' ', line);
		break;
	}
	case 4:
	case 5:
	case 6:
	case 7:
		put_cell(term, x, y, '[', color);
		put_cell(term, x + 1, y, kind <= 5 ? '+' : '-', color);
		put_cell(term, x + 2, y, ']', color);
		put_cell(term, x + 3, y, 196, line);
		put_cell(term, x + 4, y, marked ? '*' : ' ', line);
		break;
	default:
		internal_error("draw_bfu_element: unknown BFU element type %d.\n", kind);
	}
}

void draw_list_item(text_terminal *term, dialog_instance *dlg, list_editor_item *item, int y)
{
	list_editor_desc *desc = desc_of(dlg);
	int color = item == desc->current ? 0x07 : dialog_text_color(term);
	// The 6 columns on each side match the 12 that list_window_layout adds to the list width.
	int x = dlg->x + 6, width = dlg->width - 12, column = 0;
	if (item != desc->head) {
		int marked = item->flags & LIST_ITEM_MARKED;
		if (desc->kind == LIST_FLAT) {
			draw_bfu_element(term, x, y, color, next_item(item) != desc->head ? 3 : 2,
					 marked);
			column = 5;
		} else if (desc->kind == LIST_TREE) {
			// One element per enclosing level, then the item's own: at depth 2 the levels take
			// columns 0 to 9, the own element 10 to 14, and the text starts at column 15.
			for (int level = 0; level < item->depth; level++, column += 5)
				draw_bfu_element(term, x + column, y, color,
						 level_continues(desc, item, level) ? 1 : 0, 0);
			// Turns state into an element kind: 3 when a sibling follows and 2 when not. A folder
			// uses 4 or 6 plus one for a following sibling, so an open folder with a later sibling
			// gets 7 and a closed last one 4.
			int kind = level_continues(desc, item, item->depth) ? 3 : 2;
			if (is_folder(item))
				kind = (item->flags & LIST_ITEM_OPEN ? 6 : 4) + (kind == 3);
			draw_bfu_element(term, x + column, y, color, kind, marked);
			column += 5;
		} else
			internal_error("draw_list_item: unknown list kind %d", desc->kind);
	}
	char *text = desc->item_text(term, item, 1);
	for (const char *p = text ? text : ""; *p && column < width; p++)
		put_cell(term, x + column++, y, (unsigned char)*p, color);
	if (text)
		mem_free(text);
	// Blanks the rest of the row, where a longer text may have stood before.
	if (column < width)
		fill_rect(term, x + column, y, width - column, 1, ' ', color);
}

void draw_list_items(text_terminal *term, dialog_instance *dlg)
{
	list_editor_desc *desc = desc_of(dlg);
	list_editor_item *item = desc->first_shown;
	int row = 0;
	for (; row < desc->visible_rows; row++) {
		// The item is drawn before the test for the head, because the head is itself a row when it
		// is first_shown. Meeting it again after a step means the end of the ring; the row just
		// drawn is then counted so that blanking starts below it.
		draw_list_item(term, dlg, item, dlg->y + 2 + row);
		item = list_item_next_visible(desc->kind, item);
		if (item == desc->head) {
			row++;
			break;
		}
	}
	if (row < desc->visible_rows)
		fill_rect(term, dlg->x + 6, dlg->y + 2 + row, dlg->width - 12,
			  desc->visible_rows - row, ' ', dialog_text_color(term));
}

struct line_redraw {
	dialog_instance *dlg;
	int direction;
};

static void redraw_line_callback(text_terminal *term, void *data)
{
	line_redraw *r = static_cast<line_redraw *>(data);
	dialog_instance *dlg = r->dlg;
	list_editor_desc *desc = desc_of(dlg);
	int y = dlg->y + desc->cursor_row + 2;
	draw_list_item(term, dlg, desc->current, y);
	if (!block_cursor_hidden(term))
		set_cursor_pos(term, dlg->x + 6, y, dlg->x + 6, y);
	// The direction names the neighbour to repaint along with the cursor row: 1 the row below,
	// after a move up, and -1 the row above, after a move down. That neighbour held the cursor
	// before and must lose its highlight.
	if (r->direction == 1) {
		list_editor_item *next = list_item_next_visible(desc->kind, desc->current);
		if (next != desc->head && desc->cursor_row + 1 < desc->visible_rows)
			draw_list_item(term, dlg, next, y + 1);
	} else if (r->direction == -1) {
		if (desc->current != desc->head && desc->cursor_row > 0)
			draw_list_item(term, dlg, list_item_prev_visible(desc, desc->current), y - 1);
	} else if (r->direction != 0)
		internal_error("redraw_list_line: invalid direction %d", r->direction);
}

void redraw_list_line(dialog_instance *dlg, int direction)
{
	// The record lives on this stack frame, so the callback has to run before paint_window
	// returns.
	line_redraw r = {dlg, direction};
	paint_window(dlg->window, redraw_line_callback, &r);
}

// Six buttons are fixed; an extra action and a tree add one each. The count must agree with the
// add_button calls in open_list_window, as it sizes the control array there and bounds the layout
// here.
static int list_button_count(list_editor_desc *desc)
{
	return 6 + (desc->extra_action ? 1 : 0) + (desc->kind == LIST_TREE ? 1 : 0);
}

// Fits the window to the terminal, then draws frame, items and buttons. Buttons are laid out
// twice: first without a terminal to learn how many rows they need, which decides the rows left
// for the list, then at their final place.
void list_window_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	list_editor_desc *desc = desc_of(dlg);
	int n = list_button_count(desc);
	int w = 0;
	widen_to_widest_button(term, dlg->states, n, &w);
	// On 80 columns this gives 19 * 80 / 20 - 12 = 64. Wider buttons may raise it, up to 68, which
	// with the 12 border columns fills the screen. The floor of 5 is the width of one tree
	// element.
	int wide = 19 * term->width / 20 - 12;
	if (w < wide)
		w = wide;
	if (w >= term->width - 11)
		w = term->width - 12;
	if (w < 5)
		w = 5;
	int rows = 0, rw = 0;
	layout_buttons(dlg, nullptr, dlg->states, n, 0, &rows, w, &rw, AL_CENTER);
	int visible = term->height - rows - (terminal_is_braille(term) ? 2 : 6);
	if (visible < 2)
		visible = 2;
	desc->visible_rows = visible;
	// After the terminal shrinks, the cursor may be below the last row. It is pulled up while the
	// top item stays: from row 14 with 10 rows left it takes 5 steps to row 9.
	while (desc->cursor_row >= visible) {
		desc->current = list_item_prev_visible(desc, desc->current);
		desc->cursor_row--;
	}
	dlg->width = w + 12;
	dlg->height = visible + rows + 4;
	dialog_center(dlg);
	dialog_draw_frame(dlg);
	draw_list_items(term, dlg);
	// The list fills the rows from dlg->y + 2 on, so this leaves one blank row between it and the
	// buttons.
	int y = dlg->y + visible + 3;
	layout_buttons(dlg, term, dlg->states, n, dlg->x + 6, &y, w, nullptr, AL_CENTER);
}

/* --- moving the cursor --- */

static void cursor_up(dialog_instance *dlg)
{
	list_editor_desc *desc = desc_of(dlg);
	if (desc->current == desc->head)
		return;
	desc->current = list_item_prev_visible(desc, desc->current);
	// Leaving the top row scrolls by one, which shifts every row and needs a full redraw. Inside
	// the window, repainting the new cursor row and the one below is enough.
	if (--desc->cursor_row < 0) {
		desc->cursor_row = 0;
		desc->first_shown = desc->current;
		redraw_list_window(dlg);
	} else
		redraw_list_line(dlg, 1);
}

static void cursor_down_key(dialog_instance *dlg)
{
	list_editor_desc *desc = desc_of(dlg);
	// On the last item the cursor stays, but its row is still redrawn: the marking keys call this
	// after toggling the mark, which would otherwise not show.
	if (list_item_next_visible(desc->kind, desc->current) == desc->head) {
		redraw_list_line(dlg, 0);
		return;
	}
	list_editor_item *first = desc->first_shown;
	cursor_down(desc);
	if (desc->first_shown != first)
		redraw_list_window(dlg);
	else
		redraw_list_line(dlg, -1);
}

// The head closes the ring, so the visible item before it is the last one, or the outermost closed
// folder that hides the last one.
static list_editor_item *last_visible(list_editor_desc *desc)
{
	return list_item_prev_visible(desc, desc->head);
}

static void show_end(list_editor_desc *desc)
{
	desc->current = last_visible(desc);
	desc->first_shown = desc->current;
	desc->cursor_row = 0;
	// Walks back from the last item until the window is full or the head is the top row. With 10
	// rows and 3 visible items, the head ends up on row 0 and the cursor on row 3.
	while (desc->cursor_row < desc->visible_rows - 1 && desc->first_shown != desc->head) {
		desc->first_shown = list_item_prev_visible(desc, desc->first_shown);
		desc->cursor_row++;
	}
}

// Moves the top item and the cursor up together, so the cursor keeps its row for a full page. If
// the head is already on top with steps still to go, the cursor jumps to the head.
static void page_up(list_editor_desc *desc)
{
	for (int k = 0; k < desc->visible_rows; k++) {
		if (desc->first_shown == desc->head) {
			desc->current = desc->head;
			desc->cursor_row = 0;
			return;
		}
		desc->first_shown = list_item_prev_visible(desc, desc->first_shown);
		desc->current = list_item_prev_visible(desc, desc->current);
	}
}

// How many visible items follow item before the list ends, counting at most limit.
static int items_after(list_editor_desc *desc, list_editor_item *item, int limit)
{
	int n = 0;
	// The limit keeps the walk short on long lists; a result equal to limit means at least that
	// many.
	while (n < limit && (item = list_item_next_visible(desc->kind, item)) != desc->head)
		n++;
	return n;
}

static void page_down(list_editor_desc *desc)
{
	int rows = desc->visible_rows;
	int after = items_after(desc, desc->first_shown, rows);
	// Fewer followers than rows means that the last item is already in view, so the window stays
	// and the cursor goes to it; its row is the number of items after the top one.
	if (after < rows) {
		desc->current = last_visible(desc);
		desc->cursor_row = after;
		return;
	}
	for (int k = 0; k < rows; k++) {
		// Stops scrolling as soon as the last item is in view. With 5 rows and 8 items after the
		// top one, four steps leave 4 after it, and show_end then puts the cursor on the last
		// item.
		if (items_after(desc, desc->first_shown, rows) < rows) {
			show_end(desc);
			return;
		}
		desc->first_shown = list_item_next_visible(desc->kind, desc->first_shown);
		desc->current = list_item_next_visible(desc->kind, desc->current);
	}
}

/* --- searching --- */

// The list whose search box found a hit: the box's closing redraws the list window, and that
// redraw puts the cursor back on the hit.
static list_editor_desc *hit_awaits_cursor;

// 0 when the search found a hit, which is then current, shown and under the cursor.
static int list_search_step(list_editor_desc *desc, int direction)
{
	dialog_instance *dlg = desc->dialog;
	text_terminal *term = dialog_terminal(dlg);
	if (!desc->search_text) {
		show_message_box(term, nullptr, TEXT_(T_SEARCH), AL_CENTER,
				 TEXT_(T_NO_PREVIOUS_SEARCH), nullptr, 1, TEXT_(T_CANCEL), nullptr,
				 B_ENTER | B_ESC);
		return 1;
	}
	if (list_find_and_show(desc, direction)) {
		show_message_box(term, nullptr, TEXT_(T_SEARCH), AL_CENTER,
				 TEXT_(T_SEARCH_STRING_NOT_FOUND), nullptr, 1, TEXT_(T_CANCEL),
				 nullptr, B_ENTER | B_ESC);
		return 1;
	}
	redraw_list_window(dlg);
	// The full redraw leaves the cursor on the focused button; it goes to the hit.
	redraw_list_line(dlg, 0);
	return 0;
}

static void start_search(list_editor_desc *desc, char *text, int direction)
{
	// The search box holds the descriptor, not the window, so the list may have been closed before
	// the text arrives. An empty text leaves the previous search in place.
	if (!desc->open || !desc->dialog || !text || !*text)
		return;
	if (desc->search_text)
		mem_free(desc->search_text);
	// The text is stored in upper-case UTF-8, the form in which find_item receives it. It is kept
	// along with its direction even when nothing is found, so that n and N can repeat the search.
	desc->search_text = cp_string_to_upper_utf8(text, ui_charset_of(dialog_terminal(desc->dialog)));
	desc->search_direction = direction;
	// The flag is set after the step has drawn the hit, since the search box is still to close and
	// its redraw would move the cursor away again. list_window_handler picks the flag up at that
	// redraw.
	if (!list_search_step(desc, direction))
		hit_awaits_cursor = desc;
}

static void search_forward_box(void *data, char *text)
{
	start_search(static_cast<list_editor_desc *>(data), text, 1);
}

static void search_backward_box(void *data, char *text)
{
	start_search(static_cast<list_editor_desc *>(data), text, -1);
}

static void open_search_box(dialog_instance *dlg, int direction)
{
	list_editor_desc *desc = desc_of(dlg);
	// The box callback receives only the descriptor and the text, so the direction is carried by
	// the choice of callback.
	show_input_box(dialog_terminal(dlg), nullptr,
		       direction > 0 ? TEXT_(T_SEARCH) : TEXT_(T_SEARCH_BACKWARD),
		       TEXT_(T_SEARCH_FOR_TEXT), desc, desc->search_history, 4096, "", 0, 0, nullptr,
		       TEXT_(T_OK), direction > 0 ? search_forward_box : search_backward_box,
		       TEXT_(T_CANCEL), nullptr, nullptr);
}

/* --- keys and mouse --- */

static int list_key(dialog_instance *dlg, terminal_event *ev)
{
	list_editor_desc *desc = desc_of(dlg);
	list_editor_item *cur = desc->current;
	int key = ev->x;
	bool ctrl = ev->y & KBD_CTRL;
	if (desc->kind == LIST_TREE && is_folder(cur) &&
	    (key == ' ' || key == '+' || key == '=' || key == '-')) {
		bool open = cur->flags & LIST_ITEM_OPEN;
		// Space toggles; plus and equals act on a closed folder, minus on an open one. For minus
		// on an open folder both sides are true and it closes; for plus on an open one they differ
		// and nothing changes. The key counts as used either way.
		if (key == ' ' || (key == '-') == open)
			list_set_folder_open(desc, cur, !open);
		redraw_list_window(dlg);
		return 0;
	}
	switch (key) {
	case '/':
	case '?':
		open_search_box(dlg, key == '/' ? 1 : -1);
		return 0;
	case 'n':
	case 'N':
		// N searches against the stored direction without changing it, so a following n goes the
		// original way again.
		list_search_step(desc, key == 'n' ? desc->search_direction
						  : -desc->search_direction);
		return 0;
	case KBD_UP:
		cursor_up(dlg);
		return 0;
	case KBD_DOWN:
		cursor_down_key(dlg);
		return 0;
	case '*':
	case 'i':
	case '8':
	case KBD_INS:
		// The head can't be marked, but the cursor still moves down, so that holding the key marks
		// a run of items.
		if (cur != desc->head)
			cur->flags ^= LIST_ITEM_MARKED;
		cursor_down_key(dlg);
		return 0;
	default:
		break;
	}
	if (key == KBD_HOME || (ctrl && (key == 'A' || key == 'a'))) {
		desc->current = desc->first_shown = desc->head;
		desc->cursor_row = 0;
	} else if (key == KBD_END || (ctrl && (key == 'E' || key == 'e'))) {
		show_end(desc);
	} else if (key == KBD_PAGE_UP || (ctrl && (key == 'B' || key == 'b'))) {
		page_up(desc);
	} else if (key == KBD_PAGE_DOWN || (ctrl && (key == 'F' || key == 'f'))) {
		page_down(desc);
	} else
		return 1;
	redraw_list_window(dlg);
	return 0;
}

// The item on a row of the window, the last one when the row is past the end; *past is set when
// it is.
static list_editor_item *item_on_row(list_editor_desc *desc, int row, int *cursor_row, bool *past)
{
	list_editor_item *item = desc->first_shown;
	int r = 0;
	*past = false;
	// Counts visible rows, stopping at the last item. For a click on row 7 with items up to row 4,
	// it returns the item on row 4 and sets the flag.
	while (r < row) {
		list_editor_item *next = list_item_next_visible(desc->kind, item);
		if (next == desc->head) {
			*past = true;
			break;
		}
		item = next;
		r++;
	}
	*cursor_row = r;
	return item;
}

static int list_mouse(dialog_instance *dlg, terminal_event *ev)
{
	// Kept between events, as a middle-button drag moves the cursor by comparing rows; -1 means
	// that no row has been noted yet.
	static int last_middle_row = -1;
	list_editor_desc *desc = desc_of(dlg);
	int top = dlg->y + 2, left = dlg->x + 6;
	if (ev->y < top || ev->y >= top + desc->visible_rows || ev->x < left ||
	    ev->x >= dlg->x + dlg->width - 6)
		return 1;
	int button = (int)(ev->b & B_BUTTON), action = (int)(ev->b & B_ACTION);
	int row;
	bool past;
	if (button == B_LEFT && (action == B_DOWN || action == B_DRAG)) {
		list_editor_item *item = item_on_row(desc, ev->y - top, &row, &past);
		desc->current = item;
		desc->cursor_row = row;
		// A press on the tree element or the lines to its left opens or closes the folder: at
		// depth 1 these are the first 10 columns. Drags and presses below the last item just move
		// the cursor, so a drag across folders doesn't flip them.
		if (desc->kind == LIST_TREE && action == B_DOWN && !past && is_folder(item) &&
		    ev->x < left + 5 * (item->depth + 1))
			list_set_folder_open(desc, item, !(item->flags & LIST_ITEM_OPEN));
		redraw_list_window(dlg);
		return 0;
	}
	if (button == B_RIGHT && action == B_DOWN) {
		list_editor_item *item = item_on_row(desc, ev->y - top, &row, &past);
		if (past)
			return 0;
		if (item != desc->head)
			item->flags ^= LIST_ITEM_MARKED;
		desc->current = item;
		desc->cursor_row = row;
		redraw_list_window(dlg);
		return 0;
	}
	if (button == B_MIDDLE && action == B_DRAG) {
		// One drag event moves the cursor by one item, however many rows the mouse has crossed.
		if (last_middle_row >= 0 && ev->y > last_middle_row)
			cursor_down_key(dlg);
		else if (last_middle_row >= 0 && ev->y < last_middle_row)
			cursor_up(dlg);
		last_middle_row = ev->y;
		return 0;
	}
	if (button == B_MIDDLE)
		last_middle_row = ev->y;
	return 1;
}

int list_window_handler(dialog_instance *dlg, terminal_event *ev)
{
	list_editor_desc *desc = desc_of(dlg);
	// Refreshed on each event, so callbacks that hold only the descriptor can reach the window and
	// check that it is still the same one.
	desc->dialog = dlg;
	if (ev->kind > EV_ABORT || ev->kind < 0)
		internal_error("Unknown event received: %d", ev->kind);
	if (ev->kind == EV_KBD)
		return list_key(dlg, ev);
	if (ev->kind == EV_MOUSE)
		return list_mouse(dlg, ev);
	// The awaited redraw after a search hit: the list is painted and then the cursor row, so the
	// cursor ends on the hit. The flag is cleared first so that this happens once, and 0 replaces
	// the usual handling.
	if (ev->kind == EV_REDRAW && hit_awaits_cursor == desc) {
		hit_awaits_cursor = nullptr;
		redraw_list_window(dlg);
		redraw_list_line(dlg, 0);
		return 0;
	}
	return 1;
}

// Ends the use of the descriptor by this window and frees the search text. Current, first_shown
// and cursor_row survive, so the next opening resumes there. The save action runs on every close,
// whether or not changed is set.
void list_window_abort(dialog_instance *dlg)
{
	list_editor_desc *desc = desc_of(dlg);
	desc->open = 0;
	desc->dialog = nullptr;
	if (hit_awaits_cursor == desc)
		hit_awaits_cursor = nullptr;
	if (desc->search_text)
		mem_free(desc->search_text);
	desc->search_text = nullptr;
	if (desc->save_action)
		desc->save_action(dlg->desc->udata);
}

/* --- buttons --- */

static int list_action_add(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	void *defaults = desc->default_values ? desc->default_values(dlg->desc->udata) : nullptr;
	list_editor_item *item = desc->new_item(defaults);
	if (!item)
		return 0;
	init_list(item->list); // unlinked: the owner's delete item may unlink it harmlessly
	item->flags &= ~(LIST_ITEM_FOLDER | LIST_ITEM_OPEN | LIST_ITEM_MARKED);
	item->depth = 0;
	desc->edit_dialog(dlg, item, list_add_done, desc->current, 1);
	return 0;
}

static int list_action_add_folder(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	list_editor_item *item = desc->new_item(nullptr);
	if (!item)
		return 0;
	init_list(item->list); // unlinked: the owner's delete item may unlink it harmlessly
	item->flags = LIST_ITEM_FOLDER;
	item->depth = 0;
	desc->edit_dialog(dlg, item, list_add_done, desc->current, 1);
	return 0;
}

static int list_action_edit(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	if (desc->current == desc->head)
		return 0;
	list_editor_item *item = desc->new_item(nullptr);
	if (!item)
		return 0;
	init_list(item->list); // unlinked: the owner's delete item may unlink it harmlessly
	// The dialog edits a copy, so Cancel leaves the item in the list as it was. The original goes
	// along as the callback data, where list_edit_done writes the values back.
	desc->copy_item(desc->current, item);
	desc->edit_dialog(dlg, item, list_edit_done, desc->current, 0);
	return 0;
}

// What the delete question remembers.
struct delete_question {
	list_editor_desc *desc;
	dialog_instance *dialog;
	list_editor_item *item;
};

static void delete_answered_yes(void *data)
{
	delete_question *q = static_cast<delete_question *>(data);
	list_editor_desc *desc = q->desc;
	// The question may outlive the list window it was asked in; then nothing is deleted.
	if (!desc->open || desc->dialog != q->dialog)
		return;
	list_delete_item(desc, q->item);
	redraw_list_window(q->dialog);
}

static void list_delete_current(void *data)
{
	delete_answered_yes(data);
}

static void list_delete_folder(void *data)
{
	delete_answered_yes(data);
}

static int list_action_delete(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	list_editor_item *item = desc->current;
	if (item == desc->head)
		return 0;
	text_terminal *term = dialog_terminal(dlg);
	// A missing name becomes an empty string, because the text pieces passed to the message box
	// end at the first null pointer.
	char *name = desc->item_text(term, item, 0);
	if (!name)
		name = heap_copy_string("");
	delete_question *q = mem_alloc<delete_question>();
	*q = {desc, dlg, item};
	// Name and question record are handed to the box's owned list, as both are needed until the
	// question is answered.
	owned_list *owned = owned_list_new(name, q, nullptr);
	int flags = AL_EXTD_TEXT | AL_CENTER;
	// Contents are recognised by the depth of the next record, so a closed folder with hidden
	// items also gets the stronger question.
	if (desc->kind == LIST_TREE && is_folder(item) && next_item(item)->depth > item->depth)
		show_message_box(term, owned, TEXT_(T_DELETE_FOLDER), flags, TEXT_(T_FOLDER), " \"",
				 name, "\" ", TEXT_(T_NOT_EMPTY_REALLY_DELETE), nullptr, q, 2,
				 TEXT_(T_NO), nullptr, B_ESC, TEXT_(T_YES), list_delete_folder,
				 B_ENTER);
	else if (desc->kind == LIST_TREE && is_folder(item))
		show_message_box(term, owned, TEXT_(T_DELETE_FOLDER), flags,
				 TEXT_(T_ARE_YOU_SURE_TO_DELETE), " ", TEXT_(T_FOLDER_NOUN), " \"",
				 name, "\"?", nullptr, q, 2, TEXT_(T_YES), list_delete_current,
				 B_ENTER, TEXT_(T_NO), nullptr, B_ESC);
	else
		show_message_box(term, owned, desc->delete_title, flags,
				 TEXT_(T_ARE_YOU_SURE_TO_DELETE), " ", desc->item_noun, " \"", name,
				 "\"?", nullptr, q, 2, TEXT_(T_YES), list_delete_current, B_ENTER,
				 TEXT_(T_NO), nullptr, B_ESC);
	return 0;
}

static int list_action_move(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	// The item under the cursor is the destination. A negative result means that no mark was
	// found, and the list is unchanged.
	if (list_move_marked(desc, desc->current) < 0) {
		show_message_box(dialog_terminal(dlg), nullptr, TEXT_(T_MOVE), AL_CENTER,
				 TEXT_(T_NO_ITEMS_SELECTED), nullptr, 1, TEXT_(T_CANCEL), nullptr,
				 B_ENTER | B_ESC);
		return 0;
	}
	redraw_list_window(dlg);
	return 0;
}

static int list_action_unmark_all(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	// Walks every record, not just the visible ones, so the contents of closed folders are covered
	// too.
	for (list_editor_item *i = next_item(desc->head); i != desc->head; i = next_item(i))
		i->flags &= ~LIST_ITEM_MARKED;
	redraw_list_window(dlg);
	return 0;
}

static int list_action_extra(dialog_instance *dlg, dialog_control_state *)
{
	list_editor_desc *desc = desc_of(dlg);
	list_editor_item *item = desc->current;
	if (!desc->extra_action)
		internal_error("list_action_extra: no extra action");
	if (item == desc->head)
		return 0;
	// Folders have no extra action: the button opens or closes them and the window stays. For
	// other items the window is closed after the action, because the call still needs the session
	// pointer from dlg.
	if (desc->kind == LIST_TREE && is_folder(item)) {
		list_set_folder_open(desc, item, !(item->flags & LIST_ITEM_OPEN));
		redraw_list_window(dlg);
		return 0;
	}
	desc->extra_action(dlg->desc->udata, item, desc);
	close_window(dlg->window);
	return 0;
}

/* --- opening --- */

int list_window_in_use(list_editor_desc *desc, text_terminal *term)
{
	// Without a terminal this is a silent test; with one, the user is also told why the window
	// does not open.
	if (!desc->open)
		return 0;
	if (term)
		show_message_box(term, nullptr, TEXT_(T_INFO), AL_CENTER, desc->in_use_text, nullptr,
				 1, TEXT_(T_CANCEL), nullptr, B_ENTER | B_ESC);
	return 1;
}

// Sends the remembered position back to the head. A caller that replaces the list must do this
// before opening the window again, since open_list_window keeps an existing current, which would
// still point into the old list.
void reinit_list_window(list_editor_desc *desc)
{
	if (desc->open)
		internal_error("reinit_list_window: calling reinit while open");
	desc->current = desc->first_shown = desc->head;
	desc->cursor_row = 0;
}

// Fills the control at *c and moves *c on, so successive calls fill the array in display order.
static void add_button(dialog_control **c, const char *label, dialog_control_function action,
		       int key_flags)
{
	(*c)->type = D_BUTTON;
	(*c)->gid = key_flags;
	(*c)->action = action;
	(*c)->text = label;
	(*c)++;
}

// Opens the editor on the given list, or returns 1 when the descriptor already has a window. One
// descriptor serves one window at a time, as it holds the cursor, the scroll position and the
// search text.
int open_list_window(list_editor_desc *desc, list_editor_item *head, text_terminal *term,
		     void *session)
{
	if (list_window_in_use(desc, term))
		return 1;
	desc->head = head;
	desc->open = 1;
	// A position left by an earlier window is kept; just the first opening starts at the head.
	if (!desc->current) {
		desc->current = desc->first_shown = head;
		desc->cursor_row = 0;
	}
	dialog_desc *d = dialog_desc_alloc(list_button_count(desc), 0, nullptr);
	d->title = desc->window_title;
	d->layout = list_window_layout;
	d->event_hook = list_window_handler;
	d->abort_hook = list_window_abort;
	d->udata = session;
	d->udata2 = desc;
	dialog_control *c = d->controls;
	if (desc->extra_action)
		add_button(&c, desc->extra_button, list_action_extra, 0);
	if (desc->kind == LIST_TREE)
		add_button(&c, TEXT_(T_FOLDER), list_action_add_folder, 0);
	add_button(&c, TEXT_(T_ADD), list_action_add, 0);
	add_button(&c, TEXT_(T_DELETE), list_action_delete, 0);
	add_button(&c, TEXT_(T_EDIT), list_action_edit, 0);
	add_button(&c, TEXT_(T_MOVE), list_action_move, 0);
	add_button(&c, TEXT_(T_UNSELECT_ALL), list_action_unmark_all, 0);
	add_button(&c, TEXT_(T_CLOSE), close_dialog_action, B_ESC);
	show_dialog(term, d, owned_list_new(d, nullptr));
	return 0;
}

/* --- the item dialog and the owners' shared plumbing --- */

char *list_text_convert(int from, int to, const char *text)
{
	return convert_cp_string(from, to, text, nullptr);
}

void list_item_unlink(list_editor_item *item)
{
	// Null links mean a record that was never set up, links to itself one that is in no list; both
	// are left alone. This lets an owner's delete function serve items in a list and loose working
	// copies alike.
	if (item->list.next && item->list.next != &item->list)
		del_from_list(&item->list);
}

void list_item_copy_text(char **target, const char *source)
{
	// The old text is freed before the copy is made, so source must not point into *target. A null
	// source is stored as an empty string.
	if (*target)
		mem_free(*target);
	*target = heap_copy_string(source ? source : "");
}

list_editor_item *list_find_round(list_editor_item *head, list_editor_item *start,
				    int direction, bool (*matches)(list_editor_item *, const char *),
				    const char *text)
{
	// Begins beside start and tests start last, so a sole match under the cursor is found again.
	// The head is passed over without ending the search. Starting from the head also works: the
	// loop ends on returning to it.
	list_editor_item *item = start;
	do {
		list_head *l = direction == 1 ? item->list.next : item->list.prev;
		item = list_record<list_editor_item>(l);
		if (item != head && matches(item, text))
			return item;
	} while (item != start);
	return nullptr;
}

// Allocates a zeroed dialog record bound to the list window, whose udata2 must hold the list
// descriptor. The owner still has to set the store and free_item functions and any captions,
// buffers and counts before showing it.
list_item_dialog *new_list_item_dialog(dialog_instance *list_dialog, list_editor_item *item,
				       list_done_function done, void *done_data, int is_new)
{
	if (is_new != 0 && is_new != 1)
		internal_error("Unsupported dialog title.\n");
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
	// The states stand in the order of the controls: fields, checkboxes, then the two buttons.
	dialog_control_state *buttons = dlg->states + fields + boxes;
	// Max collects the width that shows texts unbroken, min the width below which words or buttons
	// no longer fit.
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
		// The wide rule ignores the texts' full length: 80 columns give 72 - 12 = 60, raised if
		// the longest word or the button row needs more.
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
	// Runs once to measure and once to draw, so both passes agree on the rows. The groups must
	// follow the order of the states, with a blank row after each field and after the checkboxes.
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
	// Measuring starts 3 rows before the drawing start relative to dlg->y: -1 here becomes dlg->y
	// + 2 below, and 0 becomes dlg->y + 3 in braille mode. The height of y + 4 depends on this
	// fixed distance.
	int rw = 0, y = braille ? 0 : -1;
	item_dialog_rows(dlg, d, nullptr, 0, &y, w, &rw);
	dlg->width = rw + 12;
	dlg->height = y + 4;
	dialog_center(dlg);
	dialog_draw_frame(dlg);
	y = dlg->y + (braille ? 3 : 2);
	// The second pass uses the measured width rw, not w, so the contents fit the window that was
	// just sized by it.
	item_dialog_rows(dlg, d, term, dlg->x + 6, &y, rw, nullptr);
}

// OK: the typed texts go into the item, which goes to the list editor.
static void list_item_dialog_ok(void *data)
{
	list_item_dialog *d = static_cast<list_item_dialog *>(data);
	// The item must hold the typed values before done receives it. Stored is set before the
	// hand-over, because done links the item into the list or deletes it, and the abort hook must
	// not free it again.
	d->store(d, dialog_terminal(d->list_dialog));
	d->stored = 1;
	d->done(d->list_dialog, d->done_data, d->item, d->desc);
}

// Closing: an item that was not handed over is freed.
static void list_item_dialog_abort(dialog_instance *dlg)
{
	list_item_dialog *d = static_cast<list_item_dialog *>(dlg->desc->udata);
	// Covers Cancel and any other close without OK. The dialog record itself is freed through the
	// owned list.
	if (!d->stored && d->item)
		d->free_item(d->item);
	d->item = nullptr;
}

// Builds the controls from the record and shows the dialog. Their order, fields, checkboxes, OK,
// Cancel, is what the width and layout functions count on.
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
	add_button(&c, TEXT_(T_OK), dialog_accept, B_ENTER);
	add_button(&c, TEXT_(T_CANCEL), close_dialog_action, B_ESC);
	// The controls point into the buffers of d, so d is owned by the dialog and lives as long as
	// the window.
	show_dialog(dialog_terminal(d->list_dialog), desc, owned_list_new(desc, d, nullptr));
}

// Puts an item's text into a field buffer, converted to the terminal's character set. Null shows
// as an empty field, and text too long for ITEM_FIELD_SIZE is cut.
void list_item_fill_field(list_item_dialog *d, int field, const char *text, int charset)
{
	text_terminal *term = dialog_terminal(d->list_dialog);
	char *shown = list_text_convert(charset, terminal_charset(term), text ? text : "");
	copy_bounded(d->buffers[field], shown, ITEM_FIELD_SIZE);
	mem_free(shown);
}

// The way back from a field: the old text is freed and replaced by a new string in the item's
// character set, which the item then owns.
void list_item_take_field(list_item_dialog *d, int field, char **text, int charset)
{
	text_terminal *term = dialog_terminal(d->list_dialog);
	if (*text)
		mem_free(*text);
	*text = list_text_convert(terminal_charset(term), charset, d->buffers[field]);
}
