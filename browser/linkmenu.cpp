// The link menu, the link description, the information boxes, link downloads and saving.
#include "browser/linkmenu.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "browser/form.h"
#include "browser/sesload.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "browser/view_move.h"
#include "config/options.h"
#include "document/dump.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "net/urlinput.h"
#include "os/os_dep.h"
#include "protocols/http_header.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

// Turns the current link and page of a session into texts, menus, message boxes and download
// questions. Most entry points first ask link_of for the link under the cursor, then describe it,
// or hand a URL to a download question. Such questions go through the hook table below, whose
// members are tested before each call, so without a downloads component these actions end quietly.
// The URL to download waits in the session's download_url until the user answers, while the
// formatted save instead looks up the current frame again when its answer arrives. Texts built
// here are new heap texts that the receiver must free or pass on to a message box.
download_hooks download_component_hooks;

static const char *tr(const char *text, browsing_session *session)
{
	return translate_text(text, session->terminal);
}

// The current frame's current link, or none (also for a frameset or a frame without document).
static page_link *link_of(browsing_session *session, frame_view **frame)
{
	frame_view *f = current_frame_view(session);
	*frame = f;
	if (!f || !f->document || !f->view || f->document->frames)
		return nullptr;
	return current_link(f);
}

// Tells whether a URL starts with the four characters "MAP@", in either case. A null or shorter
// URL is not a map URL, and a true result therefore also makes url + 4 a valid position, which
// link_description uses to show only what follows the prefix.
static bool is_map_url(const char *url)
{
	return url && strlen(url) >= 4 && !differs_nocase(url, "MAP@", 4);
}

// ---- The link description ----

static void add_words(char **text, int *length, browsing_session *s, const char *a, const char *b)
{
	str_add(text, length, tr(a, s));
	str_add(text, length, " ");
	str_add(text, length, b);
}

// The kind names of the fields that the description names.
struct field_kind_text {
	int kind;
	const char *text;
};
// Holds only kinds that can be described as input fields. control_text handles buttons before it
// looks here, and a kind without a row gets no description at all.
static const field_kind_text field_kind_texts[] = {
	{FIELD_RADIO, TEXT_(T_RADIO_BUTTON)},   {FIELD_CHECKBOX, TEXT_(T_CHECKBOX)},
	{FIELD_SELECT, TEXT_(T_SELECT_FIELD)},  {FIELD_TEXT, TEXT_(T_TEXT_FIELD)},
	{FIELD_TEXTAREA, TEXT_(T_TEXT_AREA)},   {FIELD_FILE, TEXT_(T_FILE_UPLOAD)},
	{FIELD_PASSWORD, TEXT_(T_PASSWORD_FIELD)},
};

static const char *field_kind_name(int kind)
{
	for (const field_kind_text &k : field_kind_texts)
		if (k.kind == kind)
			return k.text;
	return nullptr;
}

// The description of a button or a field, or none.
static char *control_text(browsing_session *s, frame_view *f, page_link *l)
{
	form_field *field = l->field;
	if (!field)
		return nullptr;
	int length;
	char *text = str_new(&length);
	// Plain and reset buttons are described by their kind alone. Other buttons are described by
	// where they send the form, so without an action there is nothing to say and the started text
	// is freed.
	if (l->kind == LINK_BUTTON) {
		if (field->kind == FIELD_BUTTON)
			str_add(&text, &length, tr(TEXT_(T_BUTTON), s));
		else if (field->kind == FIELD_RESET)
			str_add(&text, &length, tr(TEXT_(T_RESET_FORM), s));
		else if (field->action)
			add_words(&text, &length, s,
				  field->method == FORM_GET ? TEXT_(T_SUBMIT_FORM_TO)
							    : TEXT_(T_POST_FORM_TO),
				  field->action);
		else {
			mem_free(text);
			return nullptr;
		}
		return text;
	}
	const char *kind = field_kind_name(field->kind);
	if (!kind) {
		mem_free(text);
		return nullptr;
	}
	str_add(&text, &length, tr(kind, s));
	if (field->name && *field->name) {
		str_add(&text, &length, ", ");
		add_words(&text, &length, s, TEXT_(T_FIELD_NAME), field->name);
	}
	// For check boxes and radio buttons the value is what tells apart fields that share one name,
	// so it is added when it is not empty.
	if ((field->kind == FIELD_CHECKBOX || field->kind == FIELD_RADIO) && field->default_value &&
	    *field->default_value) {
		str_add(&text, &length, ", ");
		add_words(&text, &length, s, TEXT_(T_FIELD_VALUE), field->default_value);
	}
	// The Enter hint appears only where the form has no submit button and the field is one of
	// these three single-line kinds. It also needs an action to name as the destination.
	if ((field->kind == FIELD_TEXT || field->kind == FIELD_PASSWORD ||
	     field->kind == FIELD_FILE) &&
	    !form_has_submit(f->document, field->form_position) && field->action) {
		str_add(&text, &length, ", ");
		str_add(&text, &length, tr(TEXT_(T_HIT_ENTER_TO), s));
		str_add(&text, &length, " ");
		add_words(&text, &length, s,
			  field->method == FORM_GET ? TEXT_(T_SUBMIT_TO) : TEXT_(T_POST_TO),
			  field->action);
	}
	return text;
}

// The link's description; for_info: a plain link's image goes on a line of its own after the URL
// ("Image: src='...'"), else it names a link without URL.
static char *link_description(browsing_session *s, frame_view *f, page_link *l, bool for_info)
{
	if (l->kind != LINK_PLAIN)
		return control_text(s, f, l);
	int length;
	char *text = str_new(&length);
	if (is_map_url(l->url))
		add_words(&text, &length, s, TEXT_(T_USEMAP), l->url + 4);
	else if (l->url)
		str_add(&text, &length, l->url);
	else if (l->image_url && !for_info)
		add_words(&text, &length, s, TEXT_(T_IMAGE), l->image_url);
	if (l->image_url && for_info) {
		str_add_char(&text, &length, '\n');
		str_add(&text, &length, tr(TEXT_(T_IMAGE), s));
		str_add(&text, &length, ": src='");
		str_add(&text, &length, l->image_url);
		str_add(&text, &length, "'");
	}
	return text;
}

char *current_link_text(browsing_session *s)
{
	frame_view *f;
	page_link *l = link_of(s, &f);
	return l ? link_description(s, f, l, false) : nullptr;
}

// The clipboard call gets a text that is freed right afterwards, so it must not hold on to the
// pointer.
void copy_link_text(text_terminal *term, browsing_session *session)
{
	char *text = current_link_text(session);
	if (!text)
		return;
	replace_own_clipboard(term, text);
	mem_free(text);
}

// ---- Actions ----

static void ask_for_download(browsing_session *s, frame_view *f, char *url)
{
	free_text(s->download_url);
	s->download_url = url;
	s->download_allow_flags = frame_allow_flags(f);
	if (download_component_hooks.ask_download_target)
		download_component_hooks.ask_download_target(
			s, url, nullptr, download_component_hooks.start_link_download, nullptr, 2);
}

// Feeds the session an Enter key event, so the menu entry takes the same path as the key pressed
// on the link and needs no logic of its own.
static void press_enter(text_terminal *, void *session, void *)
{
	terminal_event ev = {EV_KBD, KBD_ENTER, 0, 0};
	session_document_event((browsing_session *)session, &ev);
}

// Used for fields, where Enter need not mean submitting. The submit URL is a new text and is freed
// once the opening call returns; when there is none, the frame is still redrawn.
static void menu_submit_form(text_terminal *, void *session, void *)
{
	browsing_session *s = (browsing_session *)session;
	frame_view *f;
	page_link *l = link_of(s, &f);
	if (!l || !l->field)
		return;
	char *url = form_submit_url(s, f, l->field);
	if (url) {
		session_open_url_ex(s, nullptr, url, nullptr, f, 0, 0);
		mem_free(url);
	}
	redraw_frame_timed(f);
}

static void menu_reset_form(text_terminal *, void *session, void *)
{
	browsing_session *s = (browsing_session *)session;
	frame_view *f;
	page_link *l = link_of(s, &f);
	if (!l || !l->field)
		return;
	// The form is identified by the field's form_position, so the fields of that form are reset
	// and not just the current one.
	reset_form(f, l->field->form_position);
	redraw_frame_timed(f);
}

// Makes no check for anonymous mode or map URLs itself: open_link_menu leaves the entry out in
// those cases. Another caller would have to make the checks that download_link_key makes.
static void menu_download_link(text_terminal *, void *session, void *)
{
	browsing_session *s = (browsing_session *)session;
	frame_view *f;
	page_link *l = link_of(s, &f);
	char *url = l ? link_target_url(s, f, l) : nullptr;
	if (url)
		ask_for_download(s, f, url);
}

static void menu_view_image(text_terminal *, void *session, void *)
{
	view_image_key((browsing_session *)session);
}

static void menu_download_image(text_terminal *, void *session, void *)
{
	browsing_session *s = (browsing_session *)session;
	frame_view *f;
	page_link *l = link_of(s, &f);
	if (l && l->image_url)
		ask_for_download(s, f, heap_copy_string(l->image_url));
}

static void new_window_for_link(text_terminal *term, void *session, void *)
{
	new_window_menu(term, 1, (browsing_session *)session);
}

static void menu_copy_link(text_terminal *term, void *session, void *)
{
	copy_link_text(term, (browsing_session *)session);
}

void download_link_key(browsing_session *s)
{
	frame_view *f;
	page_link *l = link_of(s, &f);
	// A key can arrive in a state for which the menu would show no entry, so the conditions are
	// tested here again.
	if (anonymous_mode || !l || (l->kind != LINK_PLAIN && l->kind != LINK_BUTTON))
		return;
	char *url = link_target_url(s, f, l);
	if (!url)
		return;
	// A map URL names a menu to build and not something to fetch into a file. It is refused before
	// ask_for_download takes ownership, hence the free here.
	if (is_map_url(url)) {
		mem_free(url);
		return;
	}
	ask_for_download(s, f, url);
}

void download_image_key(browsing_session *s)
{
	frame_view *f;
	page_link *l = link_of(s, &f);
	if (anonymous_mode || !l || (l->kind != LINK_PLAIN && l->kind != LINK_BUTTON) ||
	    !l->image_url)
		return;
	ask_for_download(s, f, heap_copy_string(l->image_url));
}

void view_image_key(browsing_session *s)
{
	frame_view *f;
	page_link *l = link_of(s, &f);
	if (!l || (l->kind != LINK_PLAIN && l->kind != LINK_BUTTON) || !l->image_url)
		return;
	// The copy stays valid during the opening call, whatever that call does to the document that
	// owns the link.
	char *url = heap_copy_string(l->image_url);
	session_open_url_top(s, url, f);
	mem_free(url);
}

// ---- The "Link" pull-down ----

void open_link_menu(text_terminal *term, browsing_session *s)
{
	// Happens before the terminal test, so the old target is dropped even when no menu can be
	// shown. Setting the pointer to null keeps a later free from releasing it twice.
	free_text(s->new_window_target);
	s->new_window_target = nullptr;
	if (!term)
		return;
	frame_view *f;
	page_link *l = link_of(s, &f);
	int ways = count_new_window_methods(term);
	menu_entry *entries = menu_entries_new(MENU_FREE_ARRAY);
	auto add = [&](const char *text, const char *key, const char *hotkey, menu_function action,
		       int submenu = 0) {
		menu_entries_add(&entries, text, key, hotkey, action, s, submenu, -1);
	};
	// The new-window entry: a sub-menu of the ways to open one, or the one way at once.
	auto add_new_window = [&](const char *text) {
		if (ways)
			add(text, ways > 1 ? ">" : "", "W", new_window_for_link, ways > 1);
	};
	if (l) {
		form_field *field = l->field;
		if (l->kind == LINK_PLAIN && l->url) {
			if (is_map_url(l->url)) {
				add(TEXT_(T_DISPLAY_USEMAP), ">", "U", press_enter);
			} else {
				add(TEXT_(T_FOLLOW_LINK), "Enter", "F", press_enter);
				add_new_window(TEXT_(T_OPEN_IN_NEW_WINDOW));
				if (!anonymous_mode)
					add(TEXT_(T_DOWNLOAD_LINK), "d", "D", menu_download_link);
				if (clipboard_is_system())
					add(TEXT_(T_COPY_LINK_LOCATION), "", "C", menu_copy_link);
			}
		} else if (field && (l->kind == LINK_CHECKBOX || l->kind == LINK_SELECT ||
				     l->kind == LINK_FIELD || l->kind == LINK_TEXTAREA)) {
			add(TEXT_(T_SUBMIT_FORM), "", "S", menu_submit_form);
			if (field->method == FORM_GET)
				add_new_window(TEXT_(T_SUBMIT_FORM_AND_OPEN_IN_NEW_WINDOW));
			add(TEXT_(T_RESET_FORM), "", "R", menu_reset_form);
		} else if (field && l->kind == LINK_BUTTON && field->kind == FIELD_RESET) {
			add(TEXT_(T_RESET_FORM), "", "R", press_enter);
		} else if (field && l->kind == LINK_BUTTON &&
			   (field->kind == FIELD_SUBMIT || field->kind == FIELD_IMAGE)) {
			add(TEXT_(T_SUBMIT_FORM), "", "S", press_enter);
			if (field->method == FORM_GET)
				add_new_window(TEXT_(T_SUBMIT_FORM_AND_OPEN_IN_NEW_WINDOW));
			if (!anonymous_mode)
				add(TEXT_(T_SUBMIT_FORM_AND_DOWNLOAD), "d", "D", menu_download_link);
		}
		if (l->image_url) {
			add(TEXT_(T_VIEW_IMAGE), "i", "I", menu_view_image);
			if (!anonymous_mode)
				add(TEXT_(T_DOWNLOAD_IMAGE), "I", "G", menu_download_image);
		}
	}
	// An empty first text means that nothing was added. That covers no link at all, and also a
	// link that has neither a matching branch nor an image.
	if (!entries[0].text)
		add(TEXT_(T_NO_LINK_SELECTED), "", "", nullptr);
	show_pulldown(term, entries, s);
}

// ---- Information boxes ----

static history_location *current_location(browsing_session *s)
{
	return list_empty(s->history) ? nullptr : list_record<history_location>(s->history.next);
}

void show_no_page_box(browsing_session *s, const char *title)
{
	if (s->terminal)
		show_message_box(s->terminal, nullptr, title, AL_CENTER, TEXT_(T_NO_PAGE_IS_DISPLAYED),
				 nullptr, 1, TEXT_(T_OK), (message_box_function) nullptr,
				 B_ENTER | B_ESC);
}

static void add_label(char **text, int *length, browsing_session *s, const char *label)
{
	// The newline goes before a label and not after a value, so the text neither starts nor ends
	// with a blank line.
	if (*length)
		str_add_char(text, length, '\n');
	str_add(text, length, tr(label, s));
	str_add(text, length, ": ");
}

// A header that is absent from the head adds neither label nor line.
static void add_header_line(char **text, int *length, browsing_session *s, const char *head,
			    const char *header, const char *label)
{
	char *value = http_header_value(head, header, nullptr);
	if (!value)
		return;
	add_label(text, length, s, label);
	str_add(text, length, value);
	mem_free(value);
}

// Puts together the page's URL, what the cache knows about it, and the current link. Only the
// cache part is optional for a shown page: if the lookup fails, the box still has the URL and the
// link.
char *document_info_text(browsing_session *s)
{
	history_location *location = current_location(s);
	frame_view *f = current_frame_view(s);
	if (!location || !f || !f->document || !f->view)
		return nullptr;
	int length;
	char *text = str_new(&length);
	// The URL without its POST data is both what the user sees and the key for the cache lookup.
	char *url = url_without_post(location->url);
	add_label(&text, &length, s, TEXT_(T_INFO_URL));
	str_add(&text, &length, url);
	cache_record *record;
	// A zero result means found, and the record then carries a reference that is given back by the
	// decrement at the end of this block. A new early return inside the block would have to give
	// it back too.
	if (!cache_lookup(url, &record)) {
		const unsigned char *start, *end;
		add_label(&text, &length, s, TEXT_(T_SIZE));
		if (!get_decoded_body(s->terminal, record, &start, &end, nullptr)) {
			str_add_num(&text, &length, (int32_t)(end - start));
			// The body points into record->decoded only when it was actually decompressed. Then
			// both sizes are shown: 12000 decoded bytes from 3000 stored ones read as "12000 (3000
			// ... gzip)", with the translated words between.
			if (record->decoded && start == record->decoded) {
				char *encoding = content_encoding_of(record->head, record->url);
				if (encoding) {
					str_add(&text, &length, " (");
					str_add_num(&text, &length, record->length);
					str_add(&text, &length, " ");
					add_words(&text, &length, s, TEXT_(T_COMPRESSED_WITH), encoding);
					str_add(&text, &length, ")");
					mem_free(encoding);
				}
			}
		} else {
			str_add_num(&text, &length, 0);
		}
		if (record->incomplete) {
			str_add(&text, &length, " (");
			str_add(&text, &length, tr(TEXT_(T_INCOMPLETE), s));
			str_add(&text, &length, ")");
		}
		formatted_document *d = f->document;
		add_label(&text, &length, s, TEXT_(T_CODEPAGE));
		str_add(&text, &length, codepage_display_name(d->detected_charset));
		if (d->charset_origin == CHARSET_ASSUMED || d->charset_origin == CHARSET_OVERRIDDEN) {
			str_add(&text, &length, " (");
			str_add(&text, &length,
				tr(d->charset_origin == CHARSET_ASSUMED ? TEXT_(T_ASSUMED)
									: TEXT_(T_IGNORING_SERVER_SETTING),
				   s));
			str_add(&text, &length, ")");
		}
		const char *head = record->head;
		// A head that begins with a line break has no header lines before its end, so no content
		// type is looked for.
		if (head && *head != '\r' && *head != '\n')
			add_header_line(&text, &length, s, head, "Content-Type",
					TEXT_(T_INFO_CONTENT_TYPE));
		add_header_line(&text, &length, s, head, "Server", TEXT_(T_SERVER));
		add_header_line(&text, &length, s, head, "Date", TEXT_(T_DATE));
		add_header_line(&text, &length, s, head, "Last-Modified", TEXT_(T_LAST_MODIFIED));
		if (record->tls_info) {
			add_label(&text, &length, s, TEXT_(T_SSL_CIPHER));
			str_add(&text, &length, record->tls_info);
		}
		record->refcount--;
	}
	mem_free(url);
	// A frameset has no current link of its own, so the link part is skipped for it.
	page_link *l = f->document->frames ? nullptr : current_link(f);
	char *link = l ? link_description(s, f, l, true) : nullptr;
	if (link && *link) {
		str_add(&text, &length, "\n\n");
		// A leading newline means an image without URL: the newline is skipped and the image line
		// stands alone. Otherwise the text follows the "Link" label, with any image on the next
		// line.
		if (*link == '\n') {
			str_add(&text, &length, link + 1);
		} else {
			str_add(&text, &length, tr(TEXT_(T_LINK), s));
			str_add(&text, &length, ": ");
			str_add(&text, &length, link);
		}
	}
	free_text(link);
	return text;
}

void show_document_info(browsing_session *s)
{
	char *text = document_info_text(s);
	if (!text) {
		show_no_page_box(s, TEXT_(T_INFO));
		return;
	}
	if (!s->terminal) {
		mem_free(text);
		return;
	}
	// The text is handed to the box in the owned list, because the box still shows it after this
	// function returns. It must not be freed here.
	show_message_box(s->terminal, owned_list_new(text, nullptr), TEXT_(T_INFO), AL_LEFT, text,
			 nullptr, 1, TEXT_(T_OK), (message_box_function) nullptr, B_ENTER | B_ESC);
}

// The response head as the Header info box shows it (a new text), or none when the cache does
// not hold the current location.
char *header_info_text(browsing_session *s)
{
	history_location *location = current_location(s);
	if (!location)
		return nullptr;
	char *url = url_without_post(location->url);
	cache_record *record;
	int missing = cache_lookup(url, &record);
	mem_free(url);
	if (missing)
		return nullptr;
	// The copy lets the reference be given back at once and the text be edited without touching
	// the cached head. A record without head gives an empty text, which differs from the null for
	// a page that is not cached.
	char *head = heap_copy_string(record->head ? record->head : "");
	record->refcount--;
	// Drops the CR of each CR LF pair in place, which works because the write position never
	// passes the read position, then strips the newlines at the end. "A: 1\r\nB: 2\r\n\r\n"
	// becomes "A: 1\nB: 2". Heads of one character are left alone, so a lone newline can remain.
	if (strlen(head) > 1) {
		char *to = head;
		for (const char *p = head; *p; p++)
			if (!(p[0] == '\r' && p[1] == '\n'))
				*to++ = *p;
		*to = 0;
		while (to > head && to[-1] == '\n')
			*--to = 0;
	}
	return head;
}

void show_header_info(browsing_session *s)
{
	if (anonymous_mode)
		return;
	if (!current_location(s)) {
		show_no_page_box(s, TEXT_(T_HEADER_INFO_BOX));
		return;
	}
	char *head = header_info_text(s);
	// A page that is not in the cache shows no box at all, unlike an empty history or an empty
	// head, which each get a message.
	if (!head)
		return;
	if (!s->terminal) {
		mem_free(head);
		return;
	}
	// A lone newline counts as no header, as does an empty text.
	if (!*head || *head == '\n') {
		mem_free(head);
		show_message_box(s->terminal, nullptr, TEXT_(T_HEADER_INFO_BOX), AL_CENTER,
				 TEXT_(T_THE_DOCUMENT_DOESN_T_HAVE_A_HEADER), nullptr, 1, TEXT_(T_OK),
				 (message_box_function) nullptr, B_ENTER | B_ESC);
		return;
	}
	show_message_box(s->terminal, owned_list_new(head, nullptr), TEXT_(T_HEADER_INFO_BOX),
			 AL_LEFT, head, nullptr, 1, TEXT_(T_OK), (message_box_function) nullptr,
			 B_ENTER | B_ESC);
}

// ---- Saving ----

void save_document_source(browsing_session *s)
{
	frame_view *m = s->main_frame;
	if (!current_location(s) || !m || !m->request)
		return;
	free_text(s->download_url);
	s->download_url = heap_copy_string(m->request->url);
	s->download_allow_flags = 3;
	// Prefers the record that is being shown and falls back to the held one; with neither, the
	// question is asked without a head.
	cache_record *record = m->request->shown ? m->request->shown : m->request->held;
	char *head = record && record->head ? heap_copy_string(record->head) : nullptr;
	const char *value_at = nullptr;
	char *encoding = head ? http_header_value(head, "Content-Encoding", &value_at) : nullptr;
	if (encoding) {
		// The saved copy is not decoded: its header must not name an encoding.
		char *line = (char *)value_at;
		// Walks back from the value to the start of its line, or of the head, and overwrites the
		// first letter: "Content-Encoding: gzip" becomes "Xontent-Encoding: gzip". The length
		// stays the same, so nothing has to be moved, and only this private copy changes.
		while (line > head && line[-1] != '\n')
			line--;
		*line = 'X';
		mem_free(encoding);
	}
	if (download_component_hooks.ask_download_target)
		download_component_hooks.ask_download_target(
			s, s->download_url, head, download_component_hooks.start_link_download, nullptr,
			2);
	// The head is freed as soon as the question has been put, so the hook must copy whatever it
	// needs for later.
	free_text(head);
}

void save_url_as_chosen(browsing_session *s, const char *text)
{
	const char *folder = s->terminal ? s->terminal->directory : "";
	char *url = url_from_input(text, folder);
	// Input that gives no URL is reported with the typed text, and the session's earlier
	// download_url stays as it was.
	if (!url) {
		load_status status{};
		status.state = S_BAD_URL;
		show_load_error_box(s, &status, text);
		return;
	}
	free_text(s->download_url);
	s->download_url = url;
	s->download_allow_flags = 3;
	if (download_component_hooks.ask_download_target)
		download_component_hooks.ask_download_target(
			s, url, nullptr, download_component_hooks.start_link_download, nullptr, 2);
}

void save_formatted_document(browsing_session *s)
{
	frame_view *f = current_frame_view(s);
	if (!f || !f->document || !f->request)
		return;
	if (download_component_hooks.ask_download_target)
		download_component_hooks.ask_download_target(s, f->request->url, nullptr,
							     formatted_save_chosen, nullptr, 1);
}

void formatted_save_chosen(browsing_session *s, const char *name, int mode)
{
	// The answer comes after the question, and the frame may have changed or lost its document
	// since, so both are looked up and tested again.
	frame_view *f = current_frame_view(s);
	if (!f || !f->document || !download_component_hooks.open_download_file)
		return;
	const char *folder = s->terminal ? s->terminal->directory : "";
	// Mode 0, a new file, passes flag 2 so that an existing file is not overwritten; other modes
	// pass no flags. A negative handle needs no message here, since the opener reports its own
	// failures.
	int h = download_component_hooks.open_download_file(s, folder, name, mode ? 0 : 2);
	if (h < 0)
		return;
	// A nonzero result means that writing failed. The handle is closed after success and failure
	// alike.
	if (dump_document(f->document, h) && s->terminal)
		show_message_box(s->terminal, nullptr, TEXT_(T_SAVE_ERROR), AL_CENTER,
				 TEXT_(T_ERROR_WRITING_TO_FILE), nullptr, 1, TEXT_(T_CANCEL),
				 (message_box_function) nullptr, B_ENTER | B_ESC);
	while (close(h) < 0 && errno == EINTR) {
	}
}
