// Message boxes, input boxes, input histories and owned pointer lists.

#include <cstdarg>
#include <cstring>

#include "intl/text_ref.h"
#include "runtime/error.h"
#include "terminal/bfu.h"

/* --- owned pointers --- */

static owned_list *owned_list_append(owned_list *list, va_list args)
{
	va_list count_args;
	va_copy(count_args, args);
	int n = 0;
	while (va_arg(count_args, void *))
		n++;
	va_end(count_args);
	int old = list ? list->count : 0;
	if (n > (int)((MAX_BLOCK_SIZE - sizeof(owned_list)) / sizeof(void *)) - old)
		report_too_large_block(__FILE__, __LINE__);
	size_t size = sizeof(owned_list) + (size_t)(old + n) * sizeof(void *);
	list = static_cast<owned_list *>(mem_realloc(list ? list : EMPTY_BLOCK, size, 0));
	list->count = old;
	for (void *p; (p = va_arg(args, void *));)
		list->pointers[list->count++] = p;
	return list;
}

owned_list *owned_list_new(void *first, ...)
{
	owned_list *list = mem_calloc<owned_list>(sizeof(owned_list) + sizeof(void *));
	if (!first)
		return list;
	list->pointers[0] = first;
	list->count = 1;
	va_list args;
	va_start(args, first);
	list = owned_list_append(list, args);
	va_end(args);
	return list;
}

void owned_list_add(owned_list **list, ...)
{
	va_list args;
	va_start(args, list);
	*list = owned_list_append(*list, args);
	va_end(args);
}

void owned_list_free(owned_list *list)
{
	if (!list)
		return;
	for (int i = 0; i < list->count; i++)
		mem_free(list->pointers[i]);
	mem_free(list);
}

/* --- input histories --- */

static void drop_history_entry(input_history *history, input_history_entry *e)
{
	del_from_list(list_links(e));
	mem_free(e);
	history->count--;
}

void input_history_push(input_history *history, const char *text, int drop_duplicates)
{
	if (!history || !text || !*text)
		return;
	if (drop_duplicates) {
		foreach_record_safe(input_history_entry, e, next, history->entries) {
			if (!strcmp(e->text, text))
				drop_history_entry(history, e);
		}
	}
	size_t length = strlen(text);
	input_history_entry *e = mem_alloc<input_history_entry>(sizeof(input_history_entry) + length + 1);
	memcpy(e->text, text, length + 1);
	add_to_list(history->entries, list_links(e));
	history->count++;
	while (history->count > INPUT_HISTORY_MAX) {
		if (list_empty(history->entries))
			internal_error("history is empty");
		drop_history_entry(history, list_record<input_history_entry>(history->entries.prev));
	}
}

void input_history_free(input_history *history)
{
	foreach_record_safe(input_history_entry, e, next, history->entries)
		drop_history_entry(history, e);
	history->count = 0;
}
