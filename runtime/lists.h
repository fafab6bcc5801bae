// Intrusive circular doubly linked lists.
//
// A record that lives in a list begins with a `list_head` (its next and prev links); the owner
// keeps a `list_head` of the same shape as the sentinel head. An empty list is a head pointing at
// itself. Records are reached from their links by `list_record<T>`, which requires the links to
// be the record's first member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The links at the start of every listed record, and the shape of a list's head.
struct list_head {
	list_head *next;
	list_head *prev;
};

// Debug builds poison the links of a removed record, so a use after removal faults at once.
#ifndef NDEBUG
#define LIST_POISON ((list_head *)(uintptr_t)0xdead10c0dead10c0ULL)
#endif

inline void init_list(list_head &head)
{
	head.next = &head;
	head.prev = &head;
}

inline bool list_empty(const list_head &head)
{
	return head.next == &head;
}

// Inserts item right after position (at the front when position is the head).
inline void list_insert_after(list_head *position, list_head *item)
{
	item->next = position->next;
	item->prev = position;
	position->next->prev = item;
	position->next = item;
}

inline void add_to_list(list_head &head, list_head *item)
{
	list_insert_after(&head, item);
}

inline void add_to_list_end(list_head &head, list_head *item)
{
	list_insert_after(head.prev, item);
}

inline void del_from_list(list_head *item)
{
	item->prev->next = item->next;
	item->next->prev = item->prev;
#ifndef NDEBUG
	item->next = LIST_POISON;
	item->prev = LIST_POISON;
#endif
}

inline size_t list_size(const list_head &head)
{
	size_t n = 0;
	for (const list_head *l = head.next; l != &head; l = l->next)
		n++;
	return n;
}

// The record whose first member is the links l.
template <typename T> inline T *list_record(list_head *l)
{
	static_assert(std::is_standard_layout_v<T>, "listed records must be standard-layout");
	return reinterpret_cast<T *>(l);
}

template <typename T> inline list_head *list_links(T *record)
{
	static_assert(std::is_standard_layout_v<T>, "listed records must be standard-layout");
	return reinterpret_cast<list_head *>(record);
}

// Iteration over the records of a list: `foreach_record(T, var, head) { ... }`.
// The _safe form allows the loop body to remove (and free) the current record.
#define foreach_record(T, var, head)                                                            \
	for (T *var = list_record<T>((head).next); list_links(var) != &(head);                    \
	     var = list_record<T>(list_links(var)->next))

#define foreach_record_safe(T, var, next_links, head)                                           \
	for (list_head *next_links, *var##_l = (head).next;                                       \
	     var##_l != &(head) && ((next_links = var##_l->next), true);                         \
	     var##_l = next_links)                                                                \
		if (T *var = list_record<T>(var##_l); false) {                                     \
		} else

#define foreach_record_back(T, var, head)                                                       \
	for (T *var = list_record<T>((head).prev); list_links(var) != &(head);                    \
	     var = list_record<T>(list_links(var)->prev))
