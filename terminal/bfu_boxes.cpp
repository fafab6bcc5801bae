// Message boxes, input boxes, input histories and owned pointer lists.

#include <cstdarg>
#include <cstring>

#include "intl/text_ref.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

/* --- owned pointers --- */

static owned_list *owned_list_append(owned_list *list, va_list args)
{
	va_list count_args;
	// The arguments are walked twice: the copy is used up by the count, while args still stands at
	// the first pointer for the storing loop. The first null ends the list, so a pointer passed
	// after a null one is not recorded.
	va_copy(count_args, args);
	int n = 0;
	while (va_arg(count_args, void *))
		n++;
	va_end(count_args);
	int old = list ? list->count : 0;
	// The present count is subtracted from the limit instead of being added to n, so the
	// comparison cannot overflow.
	if (n > (int)((MAX_BLOCK_SIZE - sizeof(owned_list)) / sizeof(void *)) - old)
		report_too_large_block(__FILE__, __LINE__);
	size_t size = sizeof(owned_list) + (size_t)(old + n) * sizeof(void *);
	// The block may move, so callers must go on with the returned pointer. The count is written
	// afterwards because a list created here has none yet.
	list = static_cast<owned_list *>(mem_realloc(list ? list : EMPTY_BLOCK, size, 0));
	list->count = old;
	for (void *p; (p = va_arg(args, void *));)
		list->pointers[list->count++] = p;
	return list;
}

owned_list *owned_list_new(void *first, ...)
{
	owned_list *list = mem_calloc<owned_list>(sizeof(owned_list) + sizeof(void *));
	// A null first argument gives a valid empty list, and the arguments after it are not read.
	if (!first)
		return list;
	list->pointers[0] = first;
	list->count = 1;
	va_list args;
	va_start(args, first);
	// va_start begins after first, so first is stored by hand and only the rest is appended. The
	// ending null is needed even when a single pointer is given.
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
	// Each pointer is freed as a block of its own, so a pointer may stand in the list only once.
	for (int i = 0; i < list->count; i++)
		if (list->pointers[i])
			mem_free(list->pointers[i]);
	mem_free(list);
}

/* --- input histories --- */

static void drop_history_entry(input_history *history, input_history_entry *e)
{
	// The links lie inside the entry's block, so it must be unlinked before it is freed.
	del_from_list(list_links(e));
	mem_free(e);
	history->count--;
}

void input_history_push(input_history *history, const char *text, int drop_duplicates)
{
	if (!history || !text || !*text)
		return;
	if (drop_duplicates) {
		// The safe form of the loop fetches the next entry first, since the body may free the
		// current one. Equal entries go before the text is copied, so text must not point into an
		// entry of this history.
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
	// New entries go to the front, so the one before the list head is the oldest. A push onto 4096
	// entries makes 4097 and drops one.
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

/* --- message boxes --- */

void show_message_box(text_terminal *term, owned_list *owned, const char *title, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	const char **texts;
	if (flags & AL_EXTD_TEXT) {
		va_list count_args;
		va_copy(count_args, args);
		int n = 0;
		while (va_arg(count_args, const char *))
			n++;
		va_end(count_args);
		texts = mem_alloc_array<const char *>((size_t)n + 1);
		for (int i = 0; i < n; i++)
			texts[i] = va_arg(args, const char *);
		// Steps over the ending null, so that the next read gets the user data.
		va_arg(args, const char *);
		texts[n] = nullptr;
	} else {
		texts = mem_alloc_array<const char *>(2);
		texts[0] = va_arg(args, const char *);
		texts[1] = nullptr;
	}
	void *data = va_arg(args, void *);
	int buttons = va_arg(args, int);
	// Room is made for every button, but those without a label take no slot. The block is zeroed,
	// so the unused slots stay D_END and end the list early.
	dialog_desc *desc = dialog_desc_alloc(buttons, 0, nullptr);
	desc->title = title;
	desc->layout = message_box_layout;
	desc->udata = texts;
	desc->udata2 = data;
	desc->align = flags & ~AL_EXTD_TEXT;
	dialog_control *c = desc->controls;
	for (int i = 0; i < buttons; i++) {
		const char *label = va_arg(args, const char *);
		message_box_function function = va_arg(args, message_box_function);
		int key_flags = va_arg(args, int);
		// All three arguments are read before this test; skipping sooner would shift the reads of
		// the following buttons.
		if (!label)
			continue;
		c->type = D_BUTTON;
		c->gid = key_flags;
		c->action = message_box_button;
		c->udata.message = function;
		c->text = label;
		c++;
	}
	va_end(args);
	// Adding may move or create the list, so the updated pointer is the one handed to show_dialog.
	// The strings in texts are not added, only the array.
	owned_list_add(&owned, desc, texts, nullptr);
	show_dialog(term, desc, owned);
}

int message_box_is_open(text_terminal *term, const char *title,
			int (*match)(void *data, void *box_data), void *data)
{
	foreach_record(term_window, win, term->windows) {
		// Other handlers keep other data in their windows, so this test must come before the cast.
		if (win->handler != dialog_handler || !win->data)
			continue;
		dialog_desc *desc = static_cast<dialog_instance *>(win->data)->desc;
		// Titles are compared by address: an equal text stored elsewhere does not match.
		if (desc->layout == message_box_layout && desc->title == title &&
		    (!match || match(data, desc->udata2)))
			return 1;
	}
	return 0;
}

/* --- input boxes --- */

// The cancel button of an input box: its function gets the user data and no text.
static int input_box_cancel(dialog_instance *dlg, dialog_control_state *s)
{
	// Nothing is validated, remembered or stored here. The call comes before closing, because
	// closing frees the owned list and desc with it.
	if (s->control->udata.input)
		s->control->udata.input(dlg->desc->udata2, nullptr);
	close_window(dlg->window);
	return 0;
}

int input_box_accept(dialog_instance *dlg, dialog_control_state *s)
{
	// On refusal the box stays open, with no history entry, no call and no stored value.
	if (dialog_validate(dlg))
		return 1;
	dialog_control_state *field = &dlg->states[0];
	// Text from a D_FIELD_PASS field is kept out of the history.
	if (field->control->type == D_FIELD)
		input_history_push(field->control->history, field->edited, 1);
	// The function gets the edited copy; the buffer behind the field is written only afterwards by
	// dialog_store_values.
	if (s->control->udata.input)
		s->control->udata.input(dlg->desc->udata2, field->edited);
	dialog_store_values(dlg);
	if (dlg->desc->refresh)
		dlg->desc->refresh(dlg->desc->refresh_data);
	close_window(dlg->window);
	return 0;
}

void show_input_box(text_terminal *term, owned_list *owned, const char *title, const char *prompt,
		    void *data, input_history *history, int buffer_size, const char *default_text,
		    int minimum, int maximum, dialog_control_function validator, ...)
{
	va_list args;
	va_start(args, validator);
	va_list count_args;
	va_copy(count_args, args);
	int buttons = 0;
	while (va_arg(count_args, const char *)) {
		va_arg(count_args, input_box_function);
		buttons++;
	}
	va_end(count_args);
	if (buffer_size < 1)
		buffer_size = 1;
	void *buffer;
	// The text buffer lies in the same block as the description, so owning desc alone is enough to
	// free both.
	dialog_desc *desc = dialog_desc_alloc(1 + buttons, (size_t)buffer_size, &buffer);
	copy_bounded(static_cast<char *>(buffer), default_text ? default_text : "",
		     (size_t)buffer_size);
	desc->title = title;
	desc->layout = input_box_layout;
	desc->udata = const_cast<char *>(prompt);
	desc->udata2 = data;
	dialog_control *field = &desc->controls[0];
	field->type = D_FIELD;
	field->gid = minimum;
	field->gnum = maximum;
	field->action = validator;
	field->history = history;
	field->data_length = buffer_size;
	field->data = buffer;
	for (int i = 0; i < buttons; i++) {
		dialog_control *c = &desc->controls[1 + i];
		c->type = D_BUTTON;
		c->text = va_arg(args, const char *);
		c->udata.input = va_arg(args, input_box_function);
		c->gid = i == 0 ? B_ENTER : 0;
		c->action = input_box_accept;
		// With three buttons the first accepts on Enter, the second accepts without a key flag and
		// the third cancels on Esc. A lone button stays an accepting one.
		if (buttons > 1 && i == buttons - 1) {
			c->gid = B_ESC;
			c->action = input_box_cancel;
		}
	}
	va_end(args);
	owned_list_add(&owned, desc, nullptr);
	show_dialog(term, desc, owned);
}
