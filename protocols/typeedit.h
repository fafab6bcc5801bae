// The association and extension editors: the list-window descriptions of the two lists of
// protocols/types.h, their item callbacks and edit dialogs, and the menu actions that open them.
//
// Also the edit dialog that every owner of a list window builds its item dialog from
// (`open_list_item_dialog`): captions above text fields, then checkboxes, then "OK" and
// "Cancel". The texts of the items are kept in 7-bit ASCII (the bookmarks: UTF-8); the owner's
// store function converts what was typed from the terminal's character set.
#pragma once

#include "terminal/listedit.h"

struct text_terminal;

extern list_editor_desc association_list_desc;
extern list_editor_desc extension_list_desc;

// Setup menu actions: open the list window on the terminal (data unused; session: the
// session's record).
void open_associations_manager(text_terminal *term, void *data, void *session);
void open_extensions_manager(text_terminal *term, void *data, void *session);
// Frees the two search histories (shutdown).
void free_type_editor_histories();

// ---- The item dialog of list windows ----

constexpr int ITEM_DIALOG_FIELDS = 3;
constexpr int ITEM_DIALOG_CHECKBOXES = 3;
constexpr int ITEM_FIELD_SIZE = 1024;

// How the dialog's inner width is found.
enum {
	ITEM_WIDTH_TEXTS,  // widest caption line, checkbox row and button row, capped
	ITEM_WIDTH_FIELDS, // the same, also the fields' capacity
	ITEM_WIDTH_WIDE,   // widest caption word and button row, at least 9/10 of the screen - 12
};

// One edit dialog of a list window's item. The owner fills the texts and the buffers; the
// dialog owns the item until OK hands it to the done function.
struct list_item_dialog {
	dialog_instance *list_dialog;
	list_editor_desc *desc;
	list_editor_item *item;
	list_done_function done;
	void *done_data;
	// Moves the fields' texts into the item (the buffers hold what was typed).
	void (*store)(list_item_dialog *d, text_terminal *term);
	// Frees an item that was never handed over (Cancel, or the dialog closed otherwise).
	void (*free_item)(list_editor_item *item);
	int stored;
	int width_rule;
	int fields;
	const char *captions[ITEM_DIALOG_FIELDS];
	char buffers[ITEM_DIALOG_FIELDS][ITEM_FIELD_SIZE];
	int checkboxes;
	const char *check_labels[ITEM_DIALOG_CHECKBOXES];
	int *check_values[ITEM_DIALOG_CHECKBOXES]; // edited in place by OK
};

// A zeroed dialog record for the item (the caller fills captions, buffers and checkboxes and
// then calls show_list_item_dialog).
[[nodiscard]] list_item_dialog *new_list_item_dialog(dialog_instance *list_dialog,
						     list_editor_item *item, list_done_function done,
						     void *done_data);
// Shows the dialog titled title on the list window's terminal; the record is freed with it.
void show_list_item_dialog(list_item_dialog *d, const char *title);
// The search of the list windows: from the item after start (direction 1: following next, else
// prev) round the list, start itself last, the head skipped; the first item that matches.
list_editor_item *list_find_round(list_editor_item *head, list_editor_item *start, int direction,
				  bool (*matches)(list_editor_item *item, const char *text),
				  const char *text);
// Takes the item out of its list when it is in one; a working copy that the list editor made
// for an edit dialog is in none (its links point to itself).
void list_item_unlink(list_editor_item *item);
// A new text: text converted from one character set to another (UTF-8 and 7-bit ASCII
// included), none for none.
[[nodiscard]] char *list_text_convert(int from, int to, const char *text);
