// The URL block list: patterns that the user keeps in "imageblock" configuration lines and edits
// in the "Image blocking manager" list window. Every URL that the connection scheduler is asked
// for is tested against it; a matching URL is refused before any connection is made.
//
// Pattern syntax: "*" stands for any run of characters (also none), "?" for exactly one
// character, every other byte for itself (case matters). A pattern matches the whole URL.
#pragma once

#include "runtime/lists.h"

struct list_editor_desc;

struct text_terminal;

// One pattern (a list-editor item of a flat list).
struct blocklist_item {
	list_head list;
	unsigned char flags; // list-editor flags: 0
	int depth;           // 0; the list head has -1
	void *parent;        // none
	char *pattern;       // 7-bit ASCII; none only in the head
};

// The list head (depth -1), in the order the patterns were added.
extern blocklist_item blocklist;

// 1 when the pattern matches the whole URL text.
int blocklist_pattern_matches(const char *pattern, const char *url);
// 1 when any pattern of the list matches the whole URL, else 0.
int blocklist_matches_url(const char *url);
// Appends a copy of the pattern at the end of the list; nothing while the list window is open
// (with a terminal given, its "in use" message is shown there).
void add_blocked_url(text_terminal *term, const char *pattern);
// The list window's description ("Image blocking manager").
extern list_editor_desc blocklist_list_desc;
// Setup menu action: opens the list window on the terminal (data unused; session: the
// session's record).
void open_blocklist_manager(text_terminal *term, void *data, void *session);
// Frees every pattern and item, and the window's search history (shutdown).
void free_blocklist();
