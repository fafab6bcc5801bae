// The list editor: the list model (visibility, insertion, deletion, moving, folders, search).
// The window (layout, drawing, keys, buttons) is in listedit_window.cpp.

#include "terminal/listedit.h"

#include "runtime/error.h"

static list_editor_item *next_item(list_editor_item *item)
{
	return list_record<list_editor_item>(item->list.next);
}

static list_editor_item *prev_item(list_editor_item *item)
{
	return list_record<list_editor_item>(item->list.prev);
}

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
	while (next_item(last)->depth > item->depth)
		last = next_item(last);
	return last;
}

list_editor_item *list_item_next_visible(int kind, list_editor_item *item)
{
	if (kind == LIST_TREE && is_closed_folder(item))
		return next_item(block_end(item));
	return next_item(item);
}

list_editor_item *list_item_prev_visible(list_editor_desc *desc, list_editor_item *item)
{
	list_editor_item *p = prev_item(item);
	if (desc->kind != LIST_TREE)
		return p;
	list_editor_item *shown = p;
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
	if (++desc->cursor_row >= desc->visible_rows && desc->visible_rows > 0) {
		desc->first_shown = list_item_next_visible(desc->kind, desc->first_shown);
		desc->cursor_row--;
	}
}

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
	list_insert_after(before->list.prev, &item->list);
	desc->changed = 1;
}

void list_add_done(dialog_instance *list_dialog, void *insert_after, list_editor_item *item,
		   list_editor_desc *desc)
{
	list_insert_item(desc, static_cast<list_editor_item *>(insert_after), item);
	desc->current = static_cast<list_editor_item *>(insert_after);
	cursor_down(desc);
	if (list_dialog && desc->dialog == list_dialog)
		dialog_full_redraw(dialog_terminal(list_dialog), list_dialog);
}

void list_edit_done(dialog_instance *list_dialog, void *old_item, list_editor_item *item,
		    list_editor_desc *desc)
{
	desc->copy_item(item, static_cast<list_editor_item *>(old_item));
	desc->delete_item(item);
	desc->changed = 1;
	if (list_dialog && desc->dialog == list_dialog)
		dialog_full_redraw(dialog_terminal(list_dialog), list_dialog);
}

void list_delete_item(list_editor_desc *desc, list_editor_item *item)
{
	if (item == desc->head)
		return;
	if (is_folder(item))
		while (next_item(item)->depth > item->depth)
			desc->delete_item(next_item(item));
	list_editor_item *next = next_item(item);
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

void list_set_folder_open(list_editor_desc *desc, list_editor_item *folder, int open)
{
	if (!is_folder(folder))
		return;
	if (open) {
		folder->flags |= LIST_ITEM_OPEN;
		return;
	}
	folder->flags &= ~LIST_ITEM_OPEN;
	for (list_editor_item *i = next_item(folder); i != desc->head && i->depth > folder->depth;
	     i = next_item(i))
		i->flags &= ~LIST_ITEM_MARKED;
}

static bool block_contains(list_editor_item *first, list_editor_item *last, list_editor_item *item)
{
	for (list_editor_item *i = first;; i = next_item(i)) {
		if (i == item)
			return true;
		if (i == last)
			return false;
	}
}

int list_move_marked(list_editor_desc *desc, list_editor_item *destination)
{
	list_editor_item *head = desc->head;
	int marked = 0;
	// The destination and every folder around it stay where they are.
	for (list_editor_item *a = destination; a && a != head; a = a->parent) {
		if (a != destination && desc->kind != LIST_TREE)
			break;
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
		list_editor_item *last = desc->kind == LIST_TREE ? block_end(i) : i;
		list_editor_item *after = next_item(last);
		if (block_contains(i, last, desc->first_shown) && after != head) {
			desc->first_shown = after;
			first_moved = true;
		}
		int depth;
		list_editor_item *parent;
		if (desc->kind == LIST_TREE && (dest == head || is_open_folder(dest))) {
			depth = dest->depth + 1;
			parent = dest;
		} else {
			depth = dest->depth;
			parent = dest->parent;
		}
		list_editor_item *target = list_item_next_visible(desc->kind, dest);
		if (target != i) {
			i->list.prev->next = last->list.next;
			last->list.next->prev = i->list.prev;
			list_head *before = target->list.prev;
			before->next = &i->list;
			i->list.prev = before;
			last->list.next = &target->list;
			target->list.prev = &last->list;
		}
		int shift = depth - i->depth;
		for (list_editor_item *j = i;; j = next_item(j)) {
			j->depth += shift;
			j->flags &= ~LIST_ITEM_MARKED;
			if (j == last)
				break;
		}
		i->parent = parent;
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
	if (desc->kind == LIST_TREE)
		for (list_editor_item *p = hit->parent; p && p != desc->head; p = p->parent)
			p->flags |= LIST_ITEM_OPEN;
	return 0;
}
