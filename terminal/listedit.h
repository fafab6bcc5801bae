// The list editor: one window that shows and edits a list or a tree of items owned by another
// component (the block list, associations, extensions, bookmarks).
//
// The owner keeps its items in one circular list, in display order (a folder is followed by its
// contents), whose records begin with a `list_editor_item` header; the head is an item of depth
// -1 and is shown as the window's first line. The owner describes the list with a static
// `list_editor_desc`; the editor draws the items with tree glyphs, moves a cursor over them,
// marks, opens and closes folders, searches, and runs the owner's dialogs to add and edit.
//
// Also the plumbing that the owners share: the item dialog that every owner builds its edit
// dialog from (captions above text fields, then checkboxes, then "OK" and "Cancel"), the search
// round the list, and the conversions of the items' texts (kept in the owner's character set)
// for the terminal.
#pragma once

#include "runtime/lists.h"
#include "terminal/bfu.h"

struct text_terminal;

// Bits of list_editor_item.flags.
enum {
	LIST_ITEM_FOLDER = 1,
	LIST_ITEM_OPEN = 2,
	LIST_ITEM_MARKED = 4,
};

// The first fields of every owner item, the list head included.
struct list_editor_item {
	list_head list;		 // display order
	unsigned char flags;	 // LIST_ITEM_*
	int depth;		 // 0 at the top level; -1 for the head
	list_editor_item *parent; // the folder holding the item, or the head
};

// List kinds.
enum {
	LIST_FLAT = 0,
	LIST_TREE = 1,
};

struct list_editor_desc;
// The owner's done function of its edit dialog.
typedef void (*list_done_function)(dialog_instance *list_dialog, void *done_data,
				   list_editor_item *item, list_editor_desc *desc);

// What the owner tells the editor about its list (static in the owner).
struct list_editor_desc {
	unsigned char kind; // LIST_FLAT or LIST_TREE
	list_editor_item *head;
	// A new item (for Add, Folder and Edit), or none.
	list_editor_item *(*new_item)(void *defaults);
	// The owner's dialog: on OK it calls done(list dialog, done data, item, desc); on Cancel it
	// frees a new item itself.
	void (*edit_dialog)(dialog_instance *list_dialog, list_editor_item *item,
			    list_done_function done, void *done_data, int is_new);
	void *(*default_values)(void *session); // or none
	void (*delete_item)(list_editor_item *item); // unlinks and frees
	void (*copy_item)(list_editor_item *source, list_editor_item *destination);
	// The line shown for an item, a new text, or none.
	char *(*item_text)(text_terminal *term, list_editor_item *item, int for_display);
	// Searches from start in the direction; the text is upper-cased UTF-8.
	list_editor_item *(*find_item)(list_editor_item *start, const char *text, int direction);
	input_history *search_history;
	int charset; // the owner's; the editor never reads it
	int visible_rows; // set by the layout
	// Interface texts.
	const char *item_noun;
	const char *in_use_text;
	const char *window_title;
	const char *delete_title;
	const char *extra_button;
	void (*extra_action)(void *session, list_editor_item *item, list_editor_desc *desc);
	void (*save_action)(void *session);
	// Where the window was left.
	list_editor_item *current;
	list_editor_item *first_shown;
	int cursor_row;
	int open;
	int changed;
	dialog_instance *dialog;
	char *search_text; // upper-cased UTF-8, or none
	int search_direction; // 1 forward, -1 backward
};

// The item after item as shown: for a closed folder of a tree the first item after its
// contents.
list_editor_item *list_item_next_visible(int kind, list_editor_item *item);
// The item before item as shown (the last visible item for the head).
list_editor_item *list_item_prev_visible(list_editor_desc *desc, list_editor_item *item);

// Opens the window: 0, or 1 when it is open already (then the "in use" message is shown).
int open_list_window(list_editor_desc *desc, list_editor_item *head, text_terminal *term,
		     void *session);
// 0 when the window is not open; else (with a terminal) the "in use" message, and 1.
int list_window_in_use(list_editor_desc *desc, text_terminal *term);
// Starts the next opening at the head (not while the window is open).
void reinit_list_window(list_editor_desc *desc);

// The done functions that the owner's edit dialog calls.
void list_add_done(dialog_instance *list_dialog, void *insert_after, list_editor_item *item,
		   list_editor_desc *desc);
void list_edit_done(dialog_instance *list_dialog, void *old_item, list_editor_item *item,
		    list_editor_desc *desc);

// The list model, without a window (the window's actions use them; so do tests).
// Inserts item as add does: inside an open folder or the head, else beside, after the contents
// of a closed folder.
void list_insert_item(list_editor_desc *desc, list_editor_item *insert_after,
		      list_editor_item *item);
// Moves the marked items after the destination; answers how many blocks moved (-1: none was
// marked). Updates the desc's first shown item and cursor row.
int list_move_marked(list_editor_desc *desc, list_editor_item *destination);
// Deletes the item (a folder with its contents) and moves the cursor.
void list_delete_item(list_editor_desc *desc, list_editor_item *item);
// Opens or closes a folder (closing clears the marks inside it).
void list_set_folder_open(list_editor_desc *desc, list_editor_item *folder, int open);
// The window's parts: its layout function, event hook and abort hook, and drawing.
void list_window_layout(dialog_instance *dlg);
int list_window_handler(dialog_instance *dlg, terminal_event *ev);
void list_window_abort(dialog_instance *dlg);
void draw_list_items(text_terminal *term, dialog_instance *dlg);
void draw_list_item(text_terminal *term, dialog_instance *dlg, list_editor_item *item, int y);
// Redraws the current line; direction 1 (moved up) also the line below, -1 the line above.
void redraw_list_line(dialog_instance *dlg, int direction);
// One glyph of 5 cells: kinds 0 blank, 1 vertical, 2 corner, 3 T-piece, 4-5 [+], 6-7 [-].
void draw_bfu_element(text_terminal *term, int x, int y, int color, int kind, int marked);

// The search step in a direction: 0 found (current and first shown set, folders above it opened),
// 1 not found.
int list_find_and_show(list_editor_desc *desc, int direction);

// ---- The item dialog and the owners' shared plumbing ----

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
// then calls show_list_item_dialog). is_new is the edit dialog's kind, 1 add or 0 edit; any
// other kind is an internal error.
[[nodiscard]] list_item_dialog *new_list_item_dialog(dialog_instance *list_dialog,
						     list_editor_item *item, list_done_function done,
						     void *done_data, int is_new);
// Shows the dialog titled title on the list window's terminal; the record is freed with it.
void show_list_item_dialog(list_item_dialog *d, const char *title);
// Fills a field's buffer with an item text (none: empty) converted from the item's character
// set for the list window's terminal.
void list_item_fill_field(list_item_dialog *d, int field, const char *text, int charset);
// A field's text converted from the list window's terminal's character set to the item's,
// replacing *text.
void list_item_take_field(list_item_dialog *d, int field, char **text, int charset);
// Replaces *target (when set) by a copy of source (none: empty); the owners' copy item.
void list_item_copy_text(char **target, const char *source);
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
