// The URL block list: the patterns and their matching.
#include "protocols/block.h"

#include <cstring>

#include "intl/language.h"
#include "intl/text_ref.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/listedit.h"
#include "terminal/terminal.h"

// Tests URLs against a list of wildcard patterns and gives the list editor what it needs to show
// and change them. The list head is itself a blocklist_item with a null pattern, because the
// editor takes the head as an item like the others. blocklist_matches_url runs the matcher over
// the items, while the callbacks gathered in blocklist_list_desc create, copy, edit and delete
// them. The casts between blocklist_item and list_editor_item count on both types beginning with
// the same fields.
blocklist_item blocklist = {{&blocklist.list, &blocklist.list}, 0, -1, nullptr, nullptr};

// Whether the segment's n bytes match the text at position ("?" any one byte; the end of the
// text matches nothing).
static bool segment_matches_at(const char *text, const char *segment, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (!text[i])
			return false;
		if (segment[i] != '?' && segment[i] != text[i])
			return false;
	}
	return true;
}

// The first place from text on where the segment's n bytes match, or none when the text ends
// first.
static const char *blocklist_match_segment(const char *text, const char *segment, size_t n)
{
	size_t left = strlen(text);
	// Written as a sum because left - n would wrap around for a segment longer than the text. An
	// empty segment is found at once at text itself, so "**" works like "*".
	for (size_t at = 0; at + n <= left; at++)
		if (segment_matches_at(text + at, segment, n))
			return text + at;
	return nullptr;
}

int blocklist_pattern_matches(const char *pattern, const char *url)
{
	const char *star = strchr(pattern, '*');
	size_t first = star ? (size_t)(star - pattern) : strlen(pattern);
	if (!segment_matches_at(url, pattern, first))
		return 0;
	const char *position = url + first;
	// Without a star the pattern has to use up the whole URL.
	if (!star)
		return !*position;
	// The segments between two stars, each at its leftmost place after the previous one.
	const char *segment = star + 1;
	while (const char *next = strchr(segment, '*')) {
		size_t n = (size_t)(next - segment);
		const char *found = blocklist_match_segment(position, segment, n);
		if (!found)
			return 0;
		position = found + n;
		segment = next + 1;
	}
	// The last segment ends the URL; it may not overlap what the earlier segments matched.
	size_t n = strlen(segment);
	size_t left = strlen(position);
	// The length test comes first, since left - n would wrap otherwise. "ab*bc" does not match
	// "abc": after "ab" one byte is left and the segment needs two. A pattern that ends in "*" has
	// n = 0 here and accepts whatever is left.
	return n <= left && segment_matches_at(position + left - n, segment, n);
}

int blocklist_matches_url(const char *url)
{
	// The loop covers the items linked to the head but not the head, whose pattern is null.
	foreach_record(blocklist_item, b, blocklist.list)
		if (blocklist_pattern_matches(b->pattern, url))
			return 1;
	return 0;
}

void add_blocked_url(text_terminal *term, const char *pattern)
{
	if (list_window_in_use(&blocklist_list_desc, term))
		return;
	// The zeroed record already has the flags, depth and parent of a flat list's item. Duplicates
	// are not looked for, so a pattern added twice is kept twice.
	blocklist_item *b = mem_calloc<blocklist_item>();
	b->pattern = heap_copy_string(pattern);
	add_to_list_end(blocklist.list, list_links(b));
}

/* --- the list window --- */

// The character set of the patterns: 7-bit ASCII.
constexpr int ASCII_CODEPAGE = 0;

static input_history blocklist_search_history = INPUT_HISTORY_INIT(blocklist_search_history);

static blocklist_item *as_blocked(list_editor_item *item)
{
	return reinterpret_cast<blocklist_item *>(item);
}

static list_editor_item *new_blocklist_item(void *)
{
	blocklist_item *b = mem_calloc<blocklist_item>();
	// An empty text instead of null, because the edit dialog and the search read the pattern of an
	// item directly.
	b->pattern = heap_copy_string("");
	return reinterpret_cast<list_editor_item *>(b);
}

static void delete_blocklist_item(list_editor_item *item)
{
	list_item_unlink(item);
	blocklist_item *b = as_blocked(item);
	mem_free(b->pattern);
	mem_free(b);
}

static void copy_blocklist_item(list_editor_item *source, list_editor_item *target)
{
	// The address of the target's pointer is passed, so the helper can put another text in its
	// place.
	list_item_copy_text(&as_blocked(target)->pattern, as_blocked(source)->pattern);
}

static char *blocklist_item_text(text_terminal *term, list_editor_item *item, int)
{
	// The head has to be told apart before its pattern is used, since that is null; it is shown as
	// the list's title. The caller gets a new text in this case.
	if (as_blocked(item) == &blocklist)
		return heap_copy_string(translate_text(TEXT_(T_BLOCKED_IMAGES), term));
	return list_text_convert(ASCII_CODEPAGE, terminal_charset(term), as_blocked(item)->pattern);
}

static bool blocklist_item_matches(list_editor_item *item, const char *text)
{
	// Searching in the window ignores case, unlike the matching of URLs.
	return contains_nocase(as_blocked(item)->pattern, text);
}

static list_editor_item *find_blocklist_item(list_editor_item *start, const char *text,
					     int direction)
{
	return list_find_round(blocklist_list_desc.head, start, direction, blocklist_item_matches,
			       text);
}

static void blocklist_edit_ok(list_item_dialog *d, text_terminal *)
{
	// Counterpart of list_item_fill_field in blocklist_edit_dialog: both must use the same field
	// number and character set.
	list_item_take_field(d, 0, &as_blocked(d->item)->pattern, ASCII_CODEPAGE);
}

static void blocklist_edit_cancel(list_editor_item *item)
{
	delete_blocklist_item(item);
}

static void blocklist_edit_dialog(dialog_instance *list_dialog, list_editor_item *item,
				  list_done_function done, void *done_data, int is_new)
{
	// The callbacks, field count and caption are set before the dialog is shown. is_new picks the
	// title here and is otherwise just handed on.
	list_item_dialog *d = new_list_item_dialog(list_dialog, item, done, done_data, is_new);
	d->store = blocklist_edit_ok;
	d->free_item = blocklist_edit_cancel;
	d->width_rule = ITEM_WIDTH_FIELDS;
	d->fields = 1;
	d->captions[0] = TEXT_(T_ENTER_URL);
	list_item_fill_field(d, 0, as_blocked(item)->pattern, ASCII_CODEPAGE);
	show_list_item_dialog(d, TEXT_(is_new ? T_ADD_IMAGE_URL_TO_BLOCK : T_EDIT_IMAGE_URL));
}

static list_editor_desc make_blocklist_desc()
{
	// Members not set below stay zero or null.
	list_editor_desc d = {};
	d.kind = LIST_FLAT;
	d.head = reinterpret_cast<list_editor_item *>(&blocklist);
	d.new_item = new_blocklist_item;
	d.edit_dialog = blocklist_edit_dialog;
	d.delete_item = delete_blocklist_item;
	d.copy_item = copy_blocklist_item;
	d.item_text = blocklist_item_text;
	d.find_item = find_blocklist_item;
	d.search_history = &blocklist_search_history;
	d.charset = ASCII_CODEPAGE;
	d.visible_rows = 15;
	d.item_noun = TEXT_(T_BLOCKED_IMAGES);
	d.in_use_text = TEXT_(T_BLOCKED_IMAGES_ALREADY_OPEN);
	d.window_title = TEXT_(T_IMAGE_BLOCKING_MANAGER);
	d.delete_title = TEXT_(T_REMOVE);
	return d;
}

// Filled by a function call during start-up, so static initialisers in other source files must not
// count on it being ready.
list_editor_desc blocklist_list_desc = make_blocklist_desc();

void open_blocklist_manager(text_terminal *term, void *, void *session)
{
	open_list_window(&blocklist_list_desc, blocklist_list_desc.head, term, session);
}

void free_blocklist()
{
	input_history_free(&blocklist_search_history);
	// Deleting unlinks and frees the current item, so the loop has to fetch the next one
	// beforehand. The static head stays and is left as an empty list.
	foreach_record_safe(blocklist_item, b, next, blocklist.list)
		delete_blocklist_item(reinterpret_cast<list_editor_item *>(b));
}
