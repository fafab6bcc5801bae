// Bookmarks: the tree, the bookmark file and the "Bookmark manager" list window.
#include "browser/bookmark.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "browser/session.h"
#include "config/cfgdir.h"
#include "config/options.h"
#include "document/html.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/states.h"
#include "os/os_dep.h"
#include "protocols/extprog.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/listedit.h"
#include "terminal/terminal.h"

bookmark_entry bookmark_root = {{&bookmark_root.list, &bookmark_root.list}, 0, -1, nullptr,
				nullptr, nullptr};

static const char bookmark_file_name_part[] = "bookmark.htm";

// The file's status as last seen; all zero when it could not be examined.
struct bookmark_file_status {
	struct timespec changed;
	struct timespec modified;
	off_t size;
};
static bookmark_file_status seen_status;

// The error number of the last read, while the file exists but could not be read: such a file
// is never written over.
static int read_failure;

// The terminal of the open window (for the save action's error box).
static text_terminal *window_terminal;

static bookmark_entry *entry_of(list_head *l)
{
	return list_record<bookmark_entry>(l);
}

static void free_entry(bookmark_entry *e)
{
	list_item_unlink(reinterpret_cast<list_editor_item *>(e));
	if (e->title)
		mem_free(e->title);
	if (e->url)
		mem_free(e->url);
	mem_free(e);
}

void clear_bookmark_tree()
{
	foreach_record_safe(bookmark_entry, e, next, bookmark_root.list)
		free_entry(e);
	// The window's places pointed into the tree.
	if (!bookmark_list_desc.open)
		reinit_list_window(&bookmark_list_desc);
}

/* --- the file's status --- */

// The status of the file; all zero when it cannot be examined (*examined 0).
static bookmark_file_status file_status(const char *name, int *examined = nullptr)
{
	bookmark_file_status s = {};
	if (examined)
		*examined = 0;
	struct stat st;
	int r = stat_retrying(name, &st);
	if (!r) {
		s.changed = st.st_ctim;
		s.modified = st.st_mtim;
		s.size = st.st_size;
		if (examined)
			*examined = 1;
	}
	return s;
}

static bool same_time(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static bool same_status(const bookmark_file_status &a, const bookmark_file_status &b)
{
	return same_time(a.changed, b.changed) && same_time(a.modified, b.modified) &&
	       a.size == b.size;
}

static void remember_status()
{
	seen_status = bookmarks_file[0] ? file_status(bookmarks_file) : bookmark_file_status{};
}

/* --- the tree --- */

// A new entry at the end of the list; the parent is the nearest entry before it, following
// parents, whose depth is below the entry's (the root for depth 0). Takes the texts over.
static bookmark_entry *append_entry(char *title, char *url, int folder, int depth)
{
	bookmark_entry *e = mem_calloc<bookmark_entry>();
	e->title = title;
	e->url = url;
	e->flags = folder ? LIST_ITEM_FOLDER : 0;
	e->depth = depth;
	bookmark_entry *parent = entry_of(bookmark_root.list.prev);
	while (parent->depth >= depth)
		parent = parent->parent;
	e->parent = parent;
	add_to_list_end(bookmark_root.list, &e->list);
	return e;
}

void append_bookmark_entry(const char *title, int title_length, const char *url, int depth)
{
	layout_options o = {};
	o.plain = 0;
	o.output_charset = utf8_codepage;
	char *t = convert_text_buffer(recode_table_for(bookmarks_codepage, utf8_codepage), title,
				      title_length, &o);
	whitespace_to_spaces(t);
	char *u;
	if (url) {
		u = convert_cp_string(bookmarks_codepage, utf8_codepage, url, nullptr);
		whitespace_to_spaces(u);
	} else {
		u = heap_copy_string("");
	}
	append_entry(t, u, !url, depth);
}

// The default tree: a top folder with two language folders of three links each.
static void build_default_tree()
{
	static const struct {
		const char *title;
		const char *url; // none: a folder
		int depth;
	} rows[] = {
	    {"Orvik", nullptr, 0},
	    {"English", nullptr, 1},
	    {"Debian", "https://www.debian.org/", 2},
	    {"Wikipedia", "https://en.wikipedia.org/", 2},
	    {"GNU", "https://www.gnu.org/", 2},
	    {"Deutsch", nullptr, 1},
	    {"Debian", "https://www.debian.org/index.de.html", 2},
	    {"Wikipedia", "https://de.wikipedia.org/", 2},
	    {"GNU", "https://www.gnu.org/home.de.html", 2},
	};
	for (const auto &r : rows)
		append_entry(heap_copy_string(r.title), heap_copy_string(r.url ? r.url : ""), !r.url,
			     r.depth);
}

/* --- writing --- */

// Turns tabs, line feeds, form feeds, carriage returns and bytes 1 into blanks, and escapes the
// bytes that would end the text or start markup. Titles also escape "="; URLs keep it.
static void escape_for_bookmark_file(char **out, int *n, const char *utf8, bool title)
{
	char *text = convert_cp_string(utf8_codepage, bookmarks_codepage, utf8, nullptr);
	whitespace_to_spaces(text);
	for (const char *p = text; *p; p++) {
		switch (*p) {
		case '"':
			str_add(out, n, "&quot;");
			break;
		case '&':
			str_add(out, n, "&amp;");
			break;
		case '<':
			str_add(out, n, "&lt;");
			break;
		case '>':
			str_add(out, n, "&gt;");
			break;
		case '=':
			str_add(out, n, title ? "&equals;" : "=");
			break;
		default:
			str_add_char(out, n, *p);
		}
	}
	mem_free(text);
}

char *bookmark_file_text(int *length)
{
	int n;
	char *out = str_new(&n);
	str_add(&out, &n,
		"<HTML>\n<HEAD>\n<!-- This is an automatically generated file.\nIt will be read "
		"and overwritten.\nDo Not Edit! -->\n<TITLE>Orvik bookmarks</TITLE>\n</HEAD>\n"
		"<H1>Orvik bookmarks</H1>\n\n<DL><P>\n");
	int depth = 0;
	foreach_record(bookmark_entry, e, bookmark_root.list) {
		for (; depth > e->depth; depth--)
			str_add(&out, &n, "</DL>\n");
		if (e->flags & LIST_ITEM_FOLDER) {
			str_add(&out, &n, "    <DT><H3>");
			escape_for_bookmark_file(&out, &n, e->title, true);
			str_add(&out, &n, "</H3>\n<DL>\n");
			depth++;
		} else {
			str_add(&out, &n, "    <DT><A HREF=\"");
			escape_for_bookmark_file(&out, &n, e->url, false);
			str_add(&out, &n, "\">");
			escape_for_bookmark_file(&out, &n, e->title, true);
			str_add(&out, &n, "</A>\n");
		}
	}
	for (; depth > 0; depth--)
		str_add(&out, &n, "</DL>\n");
	str_add(&out, &n, "</DL><P>\n</HTML>\n");
	*length = n;
	return out;
}

// The box of a failed write: "Unable to write to bookmark file", the name, ": " and the error.
static void show_write_error(text_terminal *term, int state)
{
	if (!term)
		return;
	char *name = heap_copy_string(bookmarks_file);
	show_message_box(term, owned_list_new(name, nullptr), TEXT_(T_BOOKMARK_ERROR),
			 AL_CENTER | AL_EXTD_TEXT, TEXT_(T_UNABLE_TO_WRITE_TO_BOOKMARK_FILE), " ",
			 name, ": ", connection_state_text(state), nullptr, nullptr, 1,
			 TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
}

int write_bookmark_file(text_terminal *term)
{
	if (!bookmark_list_desc.changed)
		return 0;
	if (!bookmarks_file[0])
		return -1;
	if (read_failure) {
		// The file holds bookmarks that could not be read: they are not replaced.
		show_write_error(term, errno_to_state(read_failure));
		return -1;
	}
	int length;
	char *text = bookmark_file_text(&length);
	int state = write_file_atomically(bookmarks_file, text, length);
	mem_free(text);
	if (!state)
		bookmark_list_desc.changed = 0;
	else
		show_write_error(term, state);
	remember_status();
	return state ? -1 : 0;
}

/* --- reading --- */

// Scanner states.
enum {
	SCAN_OUTSIDE,  // waiting for a DT (or the DL's end)
	SCAN_AFTER_DT, // a link or a folder heading may follow
	SCAN_LINK,     // in a link's title
	SCAN_FOLDER,   // in a folder's title
};

// Whether the tag name (length n) is the name, ASCII case ignored.
static bool tag_is(const char *tag, int n, const char *name)
{
	return (size_t)n == strlen(name) && !differs_nocase(tag, name, (size_t)n);
}

static void scan_bookmark_text(const char *text, int length)
{
	const char *p = text, *end = text + length;
	int depth = 0, state = SCAN_OUTSIDE;
	const char *title = nullptr;
	char *url = nullptr;
	while (p < end) {
		const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
		if (!lt)
			break;
		if (end - lt >= 3 && (lt[1] == '!' || lt[1] == '?')) {
			p = skip_markup_comment(lt, end);
			continue;
		}
		const char *name, *attributes, *tag_end;
		int n;
		if (parse_tag(lt, end, &name, &n, &attributes, &tag_end)) {
			p = lt + 1;
			continue;
		}
		p = tag_end;
		switch (state) {
		case SCAN_OUTSIDE:
			if (tag_is(name, n, "dt")) {
				state = SCAN_AFTER_DT;
			} else if (tag_is(name, n, "/dl") && --depth < 0) {
				p = end;
			}
			break;
		case SCAN_AFTER_DT:
			if (tag_is(name, n, "a")) {
				// The writer escapes the URL's '"', '&', '<' and '>', so its references
				// are decoded (foreign files escape "&" in the same way).
				url = read_attribute_value(attributes, "href");
				if (url) {
					title = tag_end;
					state = SCAN_LINK;
				}
			} else if (n == 2 && (name[0] == 'h' || name[0] == 'H')) {
				title = tag_end;
				state = SCAN_FOLDER;
			}
			break;
		case SCAN_LINK:
			if (tag_is(name, n, "/a")) {
				append_bookmark_entry(title, (int)(lt - title), url, depth);
				mem_free(url);
				url = nullptr;
				state = SCAN_OUTSIDE;
			}
			break;
		case SCAN_FOLDER:
			if (n == 3 && name[0] == '/' && (name[1] == 'h' || name[1] == 'H')) {
				append_bookmark_entry(title, (int)(lt - title), nullptr, depth);
				depth++;
				state = SCAN_OUTSIDE;
			}
			break;
		}
	}
	if (url)
		mem_free(url);
}

// The box of a file that exists but cannot be read.
static void show_read_error(text_terminal *term, int error)
{
	if (!term)
		return;
	char *name = heap_copy_string(bookmarks_file);
	show_message_box(term, owned_list_new(name, nullptr), TEXT_(T_BOOKMARK_ERROR),
			 AL_CENTER | AL_EXTD_TEXT, TEXT_(T_UNABLE_TO_READ_BOOKMARK_FILE), " ", name,
			 ": ", connection_state_text(errno_to_state(error)), nullptr, nullptr, 1,
			 TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
}

// Why the file could not be read: ENOENT when it does not exist.
static int read_error_of(const char *name, int error)
{
	struct stat st;
	int r = stat_retrying(name, &st);
	if (r)
		return errno;
	if (S_ISDIR(st.st_mode))
		return EISDIR;
	return error && error != ENOENT ? error : EIO;
}

int read_bookmark_file(text_terminal *term)
{
	read_failure = 0;
	if (!bookmarks_file[0]) {
		// No configuration folder: the default tree lives in memory only.
		build_default_tree();
		bookmark_list_desc.changed = 1;
		remember_status();
		return -1;
	}
	int length;
	errno = 0;
	char *text = read_whole_file(bookmarks_file, &length);
	if (!text) {
		int error = read_error_of(bookmarks_file, errno);
		if (error == ENOENT) {
			build_default_tree();
			bookmark_list_desc.changed = 1;
			write_bookmark_file(term);
		} else {
			read_failure = error;
			show_read_error(term, error);
			remember_status();
		}
		return -1;
	}
	scan_bookmark_text(text, length);
	mem_free(text);
	bookmark_list_desc.changed = 0;
	remember_status();
	return 0;
}

static void open_bookmarks_of_session(browsing_session *session)
{
	if (session->terminal)
		open_bookmark_manager(session->terminal, nullptr, session);
}

static text_terminal *terminal_of_session(browsing_session *session)
{
	return session->terminal;
}

void load_bookmarks_at_startup()
{
	session_component_hooks.open_bookmarks = open_bookmarks_of_session;
	session_terminal_hook = terminal_of_session;
	seen_status = {};
	if (!bookmarks_file[0] && config_dir) {
		char *name = heap_copy_string(config_dir);
		str_concat(&name, bookmark_file_name_part);
		copy_bounded(bookmarks_file, name, sizeof bookmarks_file);
		mem_free(name);
	}
	bookmark_list_desc.charset = utf8_codepage;
	read_bookmark_file(nullptr);
}

void switch_bookmark_file(text_terminal *term, const char *file_name, int codepage)
{
	if (list_window_in_use(&bookmark_list_desc, term))
		return;
	bool renamed = strcmp(file_name, bookmarks_file) != 0;
	char *text = renamed && *file_name ? read_whole_file(file_name, nullptr) : nullptr;
	copy_bounded(bookmarks_file, file_name, sizeof bookmarks_file);
	bookmarks_codepage = codepage;
	if (text) {
		mem_free(text);
		clear_bookmark_tree();
		read_bookmark_file(term);
		reinit_list_window(&bookmark_list_desc);
		return;
	}
	if (renamed) {
		// A file that exists but cannot be read is not replaced either.
		int error = *file_name ? read_error_of(file_name, 0) : ENOENT;
		read_failure = error == ENOENT ? 0 : error;
	}
	bookmark_list_desc.changed = 1;
	write_bookmark_file(term);
}

void free_bookmarks_at_exit()
{
	clear_bookmark_tree();
	input_history_free(bookmark_list_desc.search_history);
}

/* --- the list window --- */

static input_history bookmark_search_history = INPUT_HISTORY_INIT(bookmark_search_history);

static bookmark_entry *as_entry(list_editor_item *item)
{
	return reinterpret_cast<bookmark_entry *>(item);
}

// A text in the terminal's character set from UTF-8, whitespace turned into blanks.
static char *utf8_for_terminal(text_terminal *term, const char *text)
{
	char *shown = list_text_convert(utf8_codepage, terminal_charset(term), text);
	whitespace_to_spaces(shown);
	return shown;
}

// A text in UTF-8 from the terminal's character set, whitespace turned into blanks.
static char *utf8_from_terminal(text_terminal *term, const char *text)
{
	char *stored = list_text_convert(terminal_charset(term), utf8_codepage, text);
	whitespace_to_spaces(stored);
	return stored;
}

// The default values of a new bookmark: the current page's URL and title.
struct bookmark_values {
	char *url;
	char *title;
};

static void *current_page_bookmark_values(void *session_data)
{
	bookmark_values *v = mem_calloc<bookmark_values>();
	browsing_session *session = static_cast<browsing_session *>(session_data);
	if (!session)
		return v;
	text_terminal *term = session->terminal;
	bool shown = session->main_frame && session->main_frame->document;
	char buffer[4096];
	if (copy_current_url(session, buffer, sizeof buffer))
		v->url = shown && term ? utf8_from_terminal(term, buffer) : heap_copy_string(buffer);
	if (copy_current_title(session, buffer, sizeof buffer))
		v->title = term ? utf8_from_terminal(term, buffer) : heap_copy_string(buffer);
	return v;
}

static list_editor_item *new_bookmark_entry(void *defaults)
{
	bookmark_entry *e = mem_calloc<bookmark_entry>();
	bookmark_values *v = static_cast<bookmark_values *>(defaults);
	e->url = v && v->url ? v->url : heap_copy_string("");
	e->title = v && v->title ? v->title : heap_copy_string("");
	if (v)
		mem_free(v);
	return reinterpret_cast<list_editor_item *>(e);
}

static void unlink_bookmark_entry(list_editor_item *item)
{
	if (as_entry(item) == &bookmark_root)
		return;
	free_entry(as_entry(item));
}

static void copy_bookmark_entry(list_editor_item *source, list_editor_item *target)
{
	bookmark_entry *s = as_entry(source), *t = as_entry(target);
	if (!t->title || !t->url)
		internal_error("Bookmarks inconsistency.\n");
	t->flags = s->flags;
	t->depth = s->depth;
	list_item_copy_text(&t->title, s->title);
	list_item_copy_text(&t->url, s->url);
}

static char *bookmark_entry_label(text_terminal *term, list_editor_item *item, int)
{
	bookmark_entry *e = as_entry(item);
	if (e == &bookmark_root)
		return heap_copy_string(translate_text(TEXT_(T_BOOKMARKS), term));
	int n;
	char *line = str_new(&n);
	str_add(&line, &n, e->title);
	if (!(e->flags & LIST_ITEM_FOLDER)) {
		str_add(&line, &n, "   (");
		str_add(&line, &n, e->url);
		str_add(&line, &n, ")");
	}
	char *shown = utf8_for_terminal(term, line);
	mem_free(line);
	return shown;
}

// Whether the upper-cased title holds the (upper-cased UTF-8) text.
static bool bookmark_text_contains(const char *title, const char *text)
{
	char *upper = utf8_string_upper(title);
	bool found = strstr(upper, text) != nullptr;
	mem_free(upper);
	return found;
}

static bool bookmark_matches(list_editor_item *item, const char *text)
{
	bookmark_entry *e = as_entry(item);
	return bookmark_text_contains(e->title, text) || contains_nocase(e->url, text);
}

static list_editor_item *find_bookmark_entry(list_editor_item *start, const char *text,
					     int direction)
{
	return list_find_round(bookmark_list_desc.head, start, direction, bookmark_matches, text);
}

static void bookmark_dialog_store(list_item_dialog *d, text_terminal *term)
{
	bookmark_entry *e = as_entry(d->item);
	mem_free(e->title);
	e->title = utf8_from_terminal(term, d->buffers[0]);
	if (d->fields > 1) {
		mem_free(e->url);
		e->url = utf8_from_terminal(term, d->buffers[1]);
	}
}

static void bookmark_dialog_cancel(list_editor_item *item)
{
	unlink_bookmark_entry(item);
}

static void fill_bookmark_field(list_item_dialog *d, int field, text_terminal *term,
				const char *text)
{
	char *shown = utf8_for_terminal(term, text);
	copy_bounded(d->buffers[field], shown, ITEM_FIELD_SIZE);
	mem_free(shown);
}

static void open_bookmark_edit_dialog(dialog_instance *list_dialog, list_editor_item *item,
				      list_done_function done, void *done_data, int is_new)
{
	bookmark_entry *e = as_entry(item);
	bool folder = e->flags & LIST_ITEM_FOLDER;
	text_terminal *term = dialog_terminal(list_dialog);
	list_item_dialog *d = new_list_item_dialog(list_dialog, item, done, done_data, is_new);
	d->store = bookmark_dialog_store;
	d->free_item = bookmark_dialog_cancel;
	d->width_rule = ITEM_WIDTH_WIDE;
	d->fields = folder ? 1 : 2;
	d->captions[0] = TEXT_(T_NAME);
	fill_bookmark_field(d, 0, term, e->title);
	if (!folder) {
		d->captions[1] = TEXT_(T_URL);
		fill_bookmark_field(d, 1, term, e->url);
	}
	int title = is_new ? (folder ? T_ADD_FOLDER : T_ADD_BOOKMARK)
			   : (folder ? T_EDIT_FOLDER : T_EDIT_BOOKMARK);
	show_list_item_dialog(d, TEXT_(title));
}

static void open_bookmark_entry(void *session, list_editor_item *item, list_editor_desc *)
{
	if (session)
		session_open_url(static_cast<browsing_session *>(session), as_entry(item)->url);
}

static void save_bookmarks_on_close(void *)
{
	write_bookmark_file(window_terminal);
	window_terminal = nullptr;
}

static list_editor_desc make_bookmark_desc()
{
	list_editor_desc d = {};
	d.kind = LIST_TREE;
	d.head = reinterpret_cast<list_editor_item *>(&bookmark_root);
	d.new_item = new_bookmark_entry;
	d.edit_dialog = open_bookmark_edit_dialog;
	d.default_values = current_page_bookmark_values;
	d.delete_item = unlink_bookmark_entry;
	d.copy_item = copy_bookmark_entry;
	d.item_text = bookmark_entry_label;
	d.find_item = find_bookmark_entry;
	d.search_history = &bookmark_search_history;
	d.visible_rows = 15;
	d.item_noun = TEXT_(T_BOOKMARK);
	d.in_use_text = TEXT_(T_BOOKMARKS_ALREADY_IN_USE);
	d.window_title = TEXT_(T_BOOKMARK_MANAGER);
	d.delete_title = TEXT_(T_DELETE_BOOKMARK);
	d.extra_button = TEXT_(T_GOTO);
	d.extra_action = open_bookmark_entry;
	d.save_action = save_bookmarks_on_close;
	return d;
}

list_editor_desc bookmark_list_desc = make_bookmark_desc();

void open_bookmark_manager(text_terminal *term, void *, void *session)
{
	int examined = 0;
	bookmark_file_status now = bookmarks_file[0] ? file_status(bookmarks_file, &examined)
						      : bookmark_file_status{};
	if (!bookmark_list_desc.open && examined &&
	    (read_failure || !same_status(now, seen_status))) {
		clear_bookmark_tree();
		read_bookmark_file(nullptr);
		reinit_list_window(&bookmark_list_desc);
	}
	if (open_list_window(&bookmark_list_desc, bookmark_list_desc.head, term, session))
		return;
	window_terminal = term;
	// The error of a file that cannot be read, above the window.
	if (read_failure)
		show_read_error(term, read_failure);
}
