// Loading documents for a session and choosing what to do with them.
#include "browser/sesload.h"

#include <cstring>

#include "browser/download.h"
#include "browser/frames.h"
#include "browser/menu.h"
#include "browser/session.h"
#include "browser/view.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/cache.h"
#include "net/objreq.h"
#include "net/states.h"
#include "net/url.h"
#include "net/urlinput.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

// Turns a URL into a page, a download question or an error box. session_open_url_ex cleans up the
// address, picks cache mode and permissions and starts a request in the session's pending slot.
// session_load_progress then follows that request and, once it is neither loading nor failed, runs
// the session's continuation, by default choose_content_handler. That one either enters the page
// into the history and hands the request to a frame, or parks the request in the type query slot
// while a dialog asks what to do. A request thus moves from slot to slot, and abort_pending_load
// must run before new values are stored, because it clears them.
int frame_allow_flags(frame_view *frame)
{
	if (!frame || !frame->request)
		return 0;
	return url_allow_flags(frame->request->url);
}

// Takes over text: without a terminal it is freed at once, otherwise the box's owned list keeps it
// for as long as the box needs it. Callers must not use or free it afterwards.
static void show_error_message(browsing_session *s, char *text)
{
	if (!s->terminal) {
		mem_free(text);
		return;
	}
	show_message_box(s->terminal, owned_list_new(text, nullptr), TEXT_(T_ERROR), AL_CENTER, text,
			 nullptr, 1, TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
}

// The box that an error of a load shows, for a state.
static void show_load_error_state(browsing_session *s, int state, const char *url)
{
	int length;
	char *text = str_new(&length);
	text_terminal *term = s->terminal;
	str_add(&text, &length, translate_text(TEXT_(T_ERROR_LOADING), term));
	str_add(&text, &length, " ");
	// The box shows the address without its post data, in a copy that is freed as soon as it has
	// been appended.
	char *shown = url_without_post(url);
	str_add(&text, &length, shown);
	mem_free(shown);
	str_add(&text, &length, ":\n\n");
	str_add(&text, &length, translate_text(connection_state_text(state), term));
	show_error_message(s, text);
}

void show_load_error_box(browsing_session *session, load_status *status, const char *url)
{
	show_load_error_state(session, status->state, url);
}

void session_open_url_ex(browsing_session *session, session_continuation continuation,
			 const char *text, const char *target, frame_view *frame, int typed,
			 int refresh)
{
	if (!continuation)
		continuation = choose_content_handler;
	// Some addresses are handled by a function of their own and never become a request of this
	// session, so the pending load stays untouched. With only_proxies set, an address that would
	// go round the proxy gets an error box instead of its handler.
	if (external_function ext = url_external_handler(text)) {
		if (only_proxies && url_escapes_proxy(text)) {
			if (session->terminal)
				show_message_box(session->terminal, nullptr, TEXT_(T_ERROR), AL_CENTER,
						 TEXT_(T_NO_PROXY), nullptr, 1, TEXT_(T_CANCEL),
						 (message_box_function) nullptr, B_ENTER | B_ESC);
		} else {
			ext(session, text);
		}
		return;
	}
	// Each newly opened URL starts again from level 1, so raised levels from earlier reloads do
	// not carry over. A refresh of the same page may raise it again below.
	session->reload_level = 1;
	char *url = url_from_input(text, session->terminal ? session->terminal->directory : nullptr);
	if (!url) {
		show_load_error_state(session, S_BAD_URL, text);
		return;
	}
	// The fragment is split off before any comparison, so that addresses differing only in their
	// fragment count as the same document.
	char *fragment = take_url_fragment(url);
	url_request *p = session->pending_request;
	// Asking again for what is already being loaded, with the same continuation, target and frame,
	// keeps the running request and changes just the place to go to. Opening "page#b" while
	// "page#a" is still pending replaces the fragment "a" by "b" without starting over.
	if (p && continuation == session->continuation && !strcmp(url, p->first_url) &&
	    ((!target && !session->target_name) ||
	     (target && session->target_name && !strcmp(target, session->target_name))) &&
	    frame == session->target_frame) {
		free_text(session->fragment);
		session->fragment = fragment;
		mem_free(url);
		return;
	}
	// This has to come before the assignments that follow, because it resets the continuation,
	// target name, target frame and fragment of the session.
	abort_pending_load(session);
	session->continuation = continuation;
	session->target_name = heap_copy_string(target);
	session->target_frame = frame;
	session->refresh = refresh;
	session->fragment = fragment;
	// What the user typed has no referrer. Otherwise it is the URL of the document in the frame
	// from which the load was started.
	const char *referrer = nullptr;
	if (frame && !typed && frame->request)
		referrer = frame->request->url;
	frame_view *tf = resolve_target_frame(session, target, frame);
	// A refresh that leads back to the URL its frame already shows must fetch the document anew,
	// or the same cached copy would be displayed again.
	if (refresh && continuation == choose_content_handler && tf && tf->location &&
	    tf->location->url && !strcmp(tf->location->url, url))
		session->reload_level = NC_RELOAD;
	int cache_mode = session->reload_level;
	// A followed link to the document already in the target frame, as with a link to another
	// fragment of the same page, is served from the cache. Just the local cache_mode changes, so
	// the session's reload level is kept.
	if (continuation == choose_content_handler && !typed && !refresh) {
		frame_view *f = tf ? tf : session->main_frame;
		if (f && f->request && !strcmp(f->request->url, url))
			cache_mode = NC_CACHE;
	}
	// Typed addresses may reach SMB and local files. For others the permission derives from the
	// URL of the frame's request, and a missing frame or request gives no permission at all.
	int allow = typed ? ALLOW_SMB | ALLOW_FILE : frame_allow_flags(frame);
	char *ref = heap_copy_string(referrer);
	session->pending_allow_flags = allow;
	open_url_request(session_terminal_serial(session), url, ref, PRI_MAIN, cache_mode, allow,
			 session_load_progress, session, &session->pending_request);
	free_text(ref);
	mem_free(url);
}

void session_open_url_top(browsing_session *session, const char *url, frame_view *frame)
{
	session_open_url_ex(session, nullptr, url, "_top", frame, 0, 0);
}

// Progress callback of the pending request, with the session as its data. Loading merely refreshes
// the status line; a failure ends the load; any other state means there is something to show, and
// the continuation decides how.
void session_load_progress(url_request *request, void *data)
{
	browsing_session *s = (browsing_session *)data;
	// The load that a refresh started has got an answer or failed, so the timer still set on the
	// target frame is cancelled and its field cleared, which keeps it from being removed twice.
	if (request->state != RQ_LOADING && s->refresh && s->target_frame &&
	    s->target_frame->refresh_timer) {
		remove_timer(s->target_frame->refresh_timer);
		s->target_frame->refresh_timer = nullptr;
	}
	switch (request->state) {
	case RQ_LOADING:
		compose_status_text(s);
		draw_title_and_status(s);
		return;
	case RQ_FAILED:
		// The box comes before the abort, because the status and URL it shows belong to the
		// request that the abort releases. A rejected request ends without a box.
		if (!request->rejected)
			show_load_error_box(s, &request->status, request->url);
		abort_pending_load(s);
		return;
	default:
		// A fragment that the session asked for wins over the one that the request brought along.
		if (!s->fragment && request->fragment)
			s->fragment = heap_copy_string(request->fragment);
		s->continuation(s);
	}
}

// Without a request or shown object the answer is 1, plain text, and the type stays null. An
// object whose type cannot be told counts as HTML, so a result of -1 implies a type text.
int classify_document_type(url_request *request, char **type_out)
{
	if (type_out)
		*type_out = nullptr;
	if (!request || !request->shown)
		return 1;
	char *type = content_type_of(request->shown->head, request->shown->url);
	int kind;
	if (!type || type_is_html(type))
		kind = 0;
	else if (!strcmp_nocase(type, "text/plain") || !strcmp_nocase(type, "file/txt"))
		kind = 1;
	else
		kind = -1;
	if (type_out)
		*type_out = type;
	else
		free_text(type);
	return kind;
}

int program_takes_url(const char *url, const association_item *association)
{
	if (only_proxies)
		return 0;
	if (association->accepts_http && !differs_nocase(url, "http:", 5))
		return 1;
	if (association->accepts_ftp && !differs_nocase(url, "ftp:", 4))
		return 1;
	return 0;
}

// Shows the parked object as plain text (display mode 1). The abort must come first, since after
// the move it would release the very request that is to be shown. It also clears the target name
// and frame, so the target is resolved without them.
void type_query_display(browsing_session *session)
{
	abort_pending_load(session);
	session->pending_request = session->type_query_request;
	session->type_query_request = nullptr;
	session->pending_allow_flags = session->type_query_allow_flags;
	if (session->pending_request) {
		// The request was set to ignore its progress while the question was open, so its callback
		// is connected again before the page is entered.
		session->pending_request->progress = session_load_progress;
		session->pending_request->progress_data = session;
		enter_loaded_location(session, 1, 0);
	}
}

void type_query_cancel(browsing_session *session)
{
	release_url_request(&session->type_query_request);
}

static void type_query_open(browsing_session *session)
{
	type_query_to_download(session, nullptr, 0);
}

// Saving drops the program chosen earlier, so that the stored query no longer names one when the
// target is asked for.
static void type_query_save_button(browsing_session *session)
{
	free_text(session->type_query_program);
	session->type_query_program = nullptr;
	ask_type_query_target(session);
}

static void display_button(void *data)
{
	type_query_display((browsing_session *)data);
}

static void cancel_button(void *data)
{
	type_query_cancel((browsing_session *)data);
}

static void open_button(void *data)
{
	type_query_open((browsing_session *)data);
}

static void save_button(void *data)
{
	type_query_save_button((browsing_session *)data);
}

// A new growable text: "Content type is" the type ".\n".
static char *content_type_text(text_terminal *term, const char *type, int *length)
{
	char *text = str_new(length);
	str_add(&text, length, translate_text(TEXT_(T_CONTENT_TYPE_IS), term));
	str_add(&text, length, " ");
	str_add(&text, length, type);
	str_add(&text, length, ".\n");
	return text;
}

// The query of a type: no association, or one that asks before opening.
static void ask_about_type(browsing_session *s, const char *type, association_item *one)
{
	text_terminal *term = s->terminal;
	int length;
	char *text = content_type_text(term, type, &length);
	if (one) {
		str_add(&text, &length, translate_text(TEXT_(T_DO_YOU_WANT_TO_OPEN_FILE_WITH), term));
		str_add(&text, &length, " ");
		str_add(&text, &length, one->label ? one->label : "");
		str_add(&text, &length, ", ");
		str_add(&text, &length, translate_text(TEXT_(T_SAVE_IT_OR_DISPLAY_IT), term));
	} else {
		str_add(&text, &length,
			translate_text(TEXT_(T_DO_YOU_WANT_TO_SAVE_OR_DISPLAY_THIS_FILE), term));
	}
	// Without a terminal no box can take over the text, so it is freed here.
	if (!term) {
		mem_free(text);
		return;
	}
	owned_list *owned = owned_list_new(text, nullptr);
	// Saving is not offered in anonymous mode, which leaves the label null. In the box for an
	// unknown type the Enter key then moves from Save to Display, so that there is still a default
	// button.
	const char *save = anonymous_mode ? nullptr : TEXT_(T_SAVE);
	if (one)
		show_message_box(term, owned, TEXT_(T_WHAT_TO_DO), AL_CENTER, text, s, 4,
				 TEXT_(T_OPEN), open_button, B_ENTER, save, save_button, 0,
				 TEXT_(T_DISPLAY), display_button, 0, TEXT_(T_CANCEL), cancel_button,
				 B_ESC);
	else
		show_message_box(term, owned, TEXT_(T_UNKNOWN_TYPE), AL_CENTER, text, s, 3, save,
				 save_button, B_ENTER, TEXT_(T_DISPLAY), display_button,
				 anonymous_mode ? B_ENTER : 0, TEXT_(T_CANCEL), cancel_button, B_ESC);
}

// The several-programs dialog: one button per association; the dialog's user data is the
// choice record.
struct open_with_choice {
	// Memory for the record is allocated with room for count items behind it. It belongs to the
	// dialog's owned list, and the button functions get it as their data.
	browsing_session *session;
	int count;
	association_item associations[];
};

static int open_with_action(dialog_instance *dlg, dialog_control_state *state)
{
	open_with_choice *c = (open_with_choice *)dlg->desc->udata2;
	// The association buttons are the first controls of the dialog and stand in list order, so the
	// control's position is also the index of its association. An index outside the list, or an
	// item without a program, is an internal error.
	int i = (int)(state->control - dlg->desc->controls);
	browsing_session *s = c->session;
	if (i < 0 || i >= c->count || !c->associations[i].program)
		internal_error("This should not happen.\n");
	association_item *a = &c->associations[i];
	free_text(s->type_query_program);
	// The program is copied and the flags are read before the window closes, because the choice
	// record belongs to the dialog. Past close_window just the session pointer, fetched earlier,
	// is used.
	s->type_query_program = heap_copy_string(a->program);
	s->type_query_block = a->block_terminal;
	s->type_query_takes_url =
		s->type_query_request ? program_takes_url(s->type_query_request->url, a) : 0;
	close_window(dlg->window);
	type_query_open(s);
	return 0;
}

static void choice_display(void *data)
{
	type_query_display(((open_with_choice *)data)->session);
}

static void choice_save(void *data)
{
	type_query_save_button(((open_with_choice *)data)->session);
}

static void choice_cancel(void *data)
{
	type_query_cancel(((open_with_choice *)data)->session);
}

static void ask_several(browsing_session *s, const char *type, association_item *list, int count)
{
	text_terminal *term = s->terminal;
	if (!term)
		return;
	int length;
	char *text = content_type_text(term, type, &length);
	str_add(&text, &length,
		translate_text(anonymous_mode ? TEXT_(T_DO_YOU_WANT_TO_OPEN_OR_DISPLAY_THIS_FILE)
					      : TEXT_(T_DO_YOU_WANT_TO_OPEN_SAVE_OR_DISPLAY_THIS_FILE),
			       term));
	// The items are copied since choose_content_handler frees its array right after this function
	// returns, while the dialog is still open. The strings they point to are not duplicated.
	open_with_choice *c = (open_with_choice *)checked_calloc(
		sizeof(open_with_choice) + sizeof(association_item) * (size_t)count, 0);
	c->session = s;
	c->count = count;
	memcpy(c->associations, list, sizeof(association_item) * (size_t)count);
	const char **texts = mem_alloc_array<const char *>(2);
	texts[0] = text;
	texts[1] = nullptr;
	owned_list *owned = owned_list_new(text, texts, c, nullptr);
	// There is room for one button per association plus Save, Display and Cancel. In anonymous
	// mode Save is left out and one fewer control is filled in.
	dialog_desc *desc = dialog_desc_alloc(count + 3, 0, nullptr);
	desc->title = TEXT_(T_WHAT_TO_DO);
	desc->layout = message_box_layout;
	desc->udata = texts;
	desc->udata2 = c;
	desc->align = AL_CENTER;
	dialog_control *b = desc->controls;
	for (int i = 0; i < count; i++, b++) {
		int l2;
		char *label = str_new(&l2);
		str_add(&label, &l2, translate_text(TEXT_(T_OPEN_WITH), term));
		str_add(&label, &l2, " ");
		str_add(&label, &l2, list[i].label ? list[i].label : "");
		// Each label is a text of its own that must live as long as its button, so it joins the
		// owned list. The first association's button reacts to Enter.
		owned_list_add(&owned, label, nullptr);
		b->type = D_BUTTON;
		b->gid = i == 0 ? B_ENTER : 0;
		b->action = open_with_action;
		b->text = label;
	}
	struct {
		const char *label;
		message_box_function function;
		int flags;
	} rest[] = {{anonymous_mode ? nullptr : TEXT_(T_SAVE), choice_save, 0},
		    {TEXT_(T_DISPLAY), choice_display, 0},
		    {TEXT_(T_CANCEL), choice_cancel, B_ESC}};
	for (auto &r : rest) {
		if (!r.label)
			continue;
		b->type = D_BUTTON;
		b->gid = r.flags;
		b->action = message_box_button;
		b->udata.message = r.function;
		b->text = r.label;
		b++;
	}
	// The description itself is owned too, so the list now holds the text, the text array, the
	// choice record, the labels and the description.
	owned_list_add(&owned, desc, nullptr);
	show_dialog(term, desc, owned);
}

// Default continuation of a load. HTML and plain text go straight to the screen. Other types are
// matched with the user's associations: several give the dialog with one button each, a single one
// opens at once or asks first, and none asks whether to save or display.
void choose_content_handler(browsing_session *session)
{
	url_request *rq = session->pending_request;
	char *type = nullptr;
	int kind = classify_document_type(rq, &type);
	if (kind >= 0) {
		free_text(type);
		enter_loaded_location(session, kind, session->refresh);
		return;
	}
	int env = session->terminal ? session->terminal->environment : 0;
	int count = 0;
	association_item *list = matching_associations(env, type, &count);
	// A text type without an association, such as "text/css", is shown as plain text instead of
	// raising a question.
	if (!count && type && strlen(type) >= 4 && !differs_nocase(type, "text", 4)) {
		free_text(type);
		if (list)
			mem_free(list);
		enter_loaded_location(session, 1, session->refresh);
		return;
	}
	// The session can hold one open question at a time, so a second object that needs one is
	// dropped and the first stays parked.
	if (session->type_query_request) {
		abort_pending_load(session);
		free_text(type);
		if (list)
			mem_free(list);
		return;
	}
	// The request changes slots together with its permissions. Emptying the pending slot is what
	// makes the abort below leave it alive, and the ignoring callback keeps it from acting on the
	// session while the user decides.
	session->type_query_request = rq;
	session->type_query_allow_flags = session->pending_allow_flags;
	session->pending_request = nullptr;
	rq->progress = ignore_request_progress;
	rq->progress_data = nullptr;
	// Keep the request: abort_pending_load releases only the pending slot.
	abort_pending_load(session);
	// With no association for the declared type, the file name in the header may suggest another
	// one. The guess serves the search alone; the question still names the declared type.
	if (!count && rq->shown && rq->shown->head) {
		char *file_name = header_file_name(rq->shown->head);
		if (file_name) {
			char *guessed = type_from_url_extension(file_name);
			mem_free(file_name);
			if (guessed) {
				if (list)
					mem_free(list);
				list = matching_associations(env, guessed, &count);
				mem_free(guessed);
			}
		}
	}
	const char *shown_type = type ? type : "unknown";
	free_text(session->type_query_program);
	session->type_query_program = nullptr;
	if (count > 1) {
		ask_several(session, shown_type, list, count);
	} else if (count == 1) {
		session->type_query_program = heap_copy_string(list[0].program);
		// These flags describe the chosen program and are stored before either path, because
		// type_query_open may run at once or later from a button.
		session->type_query_block = list[0].block_terminal;
		session->type_query_takes_url = program_takes_url(rq->url, &list[0]);
		if (!list[0].ask_before_opening)
			type_query_open(session);
		else
			ask_about_type(session, shown_type, &list[0]);
	} else {
		ask_about_type(session, shown_type, nullptr);
	}
	free_text(type);
	if (list)
		mem_free(list);
}

// Makes the pending request the current page. A load into the main frame gets a fresh history
// entry; one into a subframe gets a copy of the whole current entry in which just that frame's
// part is new, so that going back restores the earlier set of frames.
void enter_loaded_location(browsing_session *session, int display_mode, int replace)
{
	// A new page ends the line of pages one could go forward to, and the search text belonged to
	// the page being left.
	free_forward_history(session);
	free_text(session->search_text);
	session->search_text = nullptr;
	frame_view *frame = resolve_target_frame(session, session->target_name, session->target_frame);
	url_request *rq = session->pending_request;
	history_location *location;
	if (!frame || frame == session->main_frame) {
		frame = session->main_frame;
		location = push_history_location(session);
		clear_frame_view(frame);
		frame->location = location;
		frame->view = location->view;
		// The frame name given when the window was started goes to the first main location
		// entered. The pointer changes owner, so the session's field is cleared and not freed.
		if (session->start_target) {
			location->frame_name = session->start_target;
			session->start_target = nullptr;
		}
	} else {
		history_location *replaced = nullptr;
		// A refresh to the URL already shown should not lengthen the history, so the entry on top
		// is remembered for removal.
		if (replace && frame->location && frame->location->url &&
		    !strcmp(frame->location->url, rq->url) && !list_empty(session->history))
			replaced = list_record<history_location>(session->history.next);
		// Both the old top and the frame's location must be read before the push, which puts the
		// new entry in front of them.
		history_location *top = list_empty(session->history)
						? nullptr
						: list_record<history_location>(session->history.next);
		history_location *sub_location = frame->location;
		location = push_history_location(session);
		history_location *copy =
			top ? copy_sublocations(session, location, top, sub_location) : nullptr;
		// The frame's location has to be found within the old top entry. An empty history or a
		// frame that belongs to another entry ends here.
		if (!copy)
			internal_error("copy_location: sublocation not found");
		clear_frame_view(frame);
		frame->location = copy;
		frame->view = copy->view;
		location = copy;
		// The old entry may go once the copy is complete: until then it is the source of the
		// copying, and frames outside the replaced part are moved off it on the way.
		if (replaced) {
			del_from_list(&replaced->list);
			free_history_location(replaced);
		}
	}
	frame->view->plain = display_mode;
	// The fragment passes to the frame. Clearing the session's pointer keeps the next abort from
	// freeing a text that the frame still uses.
	frame->fragment_to_go = session->fragment;
	session->fragment = nullptr;
	free_text(location->url);
	location->url = heap_copy_string(rq->url);
	free_text(location->referrer);
	location->referrer = heap_copy_string(rq->referrer);
	hand_pending_request_to_frame(session, frame);
	redraw_session_view(session);
}

void hand_pending_request_to_frame(browsing_session *session, frame_view *frame)
{
	url_request *rq = session->pending_request;
	// The slot is emptied without a release because the reference moves to the frame. From here
	// on, aborting the session's pending load does not touch this request.
	session->continuation = nullptr;
	session->pending_request = nullptr;
	// The old pointer is overwritten as it is, so the frame must have been cleared beforehand, as
	// enter_loaded_location and ses_go_backward both do.
	frame->request = rq;
	frame->allow_flags = session->pending_allow_flags;
	rq->progress = frame_load_progress;
	rq->progress_data = frame;
	frame_load_progress(rq, frame);
}
