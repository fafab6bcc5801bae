// Bookmarks: a tree of folders and links edited in the "Bookmark manager" list window, mirrored
// in an HTML file of nested definition lists ("bookmark.htm" in the configuration folder unless
// the bookmarks_file option names another file).
//
// The file is read at start-up, created with a default tree only when it does not exist, read
// again when the window opens after the file changed on disk, and replaced (through a temporary
// file renamed over it) when the window closes after a change or when the file or its character
// set is switched. A file that exists but cannot be read is never replaced. Without a
// configuration folder (and no bookmarks_file set) no file is read or written.
#pragma once

#include "runtime/lists.h"

struct list_editor_desc;
struct text_terminal;

// One folder or link (a list-editor item). The whole tree is one flat list in display order.
struct bookmark_entry {
	list_head list;
	unsigned char flags;    // list-editor flags: bit 0 folder
	int depth;              // 0 at the top level; the root has -1
	bookmark_entry *parent; // the folder holding the entry (the root for the top level)
	char *title;            // UTF-8
	char *url;              // UTF-8; empty for a folder
};

// The root of the tree.
extern bookmark_entry bookmark_root;
// The list window's description; its changed flag says that the file must be written.
extern list_editor_desc bookmark_list_desc;

// Start-up: the file name (the configuration folder + "bookmark.htm" when the option is empty),
// UTF-8 for the tree, and the file read. Also gives the sessions their way to the bookmark
// window (the viewer's "s") and the protocol-program handlers their way to a session's terminal.
void load_bookmarks_at_startup();
// Reads the file into the (empty) tree. A missing file gives the default tree, written at once;
// a file that cannot be read is left alone, its error shown on the terminal when one is given.
// 0 when the tree came from the file.
int read_bookmark_file(text_terminal *term);
// Writes the tree when the changed flag is set: 0 written or nothing to write, -1 when it could
// not be written (shown on the terminal when one is given; the flag stays set).
int write_bookmark_file(text_terminal *term);
// The file text of the tree in the file's character set (a new text).
[[nodiscard]] char *bookmark_file_text(int *length);
// The "Miscellaneous options" dialog changed the file name or its character set.
void switch_bookmark_file(text_terminal *term, const char *file_name, int codepage);
// Frees the tree (keeping the root).
void clear_bookmark_tree();
// Shutdown: the tree and the search history.
void free_bookmarks_at_exit();

// Menu action and the viewer's "s": reads the file again when it changed on disk, then opens
// the list window (data unused; session: the session's record).
void open_bookmark_manager(text_terminal *term, void *data, void *session);

// Appends an entry at the end of the tree: the title as written in the file (its references are
// decoded here), the URL as the attribute reader gives it; both are converted from the file's
// character set (url none: a folder).
void append_bookmark_entry(const char *title, int title_length, const char *url, int depth);
