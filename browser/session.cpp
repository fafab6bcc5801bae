// Browsing sessions: the window handler, history moves, reloads, the status and title lines,
// the session start data and the coding of URLs on command lines.
#include "browser/session.h"

#include <cstdlib>
#include <cstring>

#include "browser/download.h"
#include "browser/frames.h"
#include "browser/linkmenu.h"
#include "browser/sesload.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "browser/view_move.h"
#include "config/cfgdir.h"
#include "document/fcache.h"
#include "document/fdoc.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/objreq.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "document/html.h"

// Runs browsing sessions from the window's init event to its abort event. The init event unpacks
// start data, as built by build_session_start_info, and opens the first page; later events go to
// the document or redraw it. The front of a session's history list is the current page, and the
// forward list has the next page in front. A history step first loads its page, and
// ses_go_backward moves the entries once data is there, so a failed load leaves the history as it
// was. compose_status_text stores the bottom line that draw_title_and_status paints, so it has to
// run first.
list_head all_sessions = {&all_sessions, &all_sessions};
session_hooks session_component_hooks;

// Both counters are raised before use, so the first id is 1. A base session of 0 in the start data
// therefore finds no session.
static int session_id_counter;
static int location_id_counter;

browsing_session *find_session(int id)
{
	foreach_record(browsing_session, s, all_sessions)
		if (s->id == id)
			return s;
	return nullptr;
}

uint64_t session_terminal_serial(browsing_session *session)
{
	// A session made by create_session_for_tests has no terminal and gets serial 0.
	return session->terminal ? session->terminal->serial : 0;
}

// ---- History locations ----

history_location *alloc_history_location()
{
	history_location *l = mem_calloc<history_location>();
	// The list head must point to itself to count as empty; the zeroed memory of the allocation
	// would not do.
	init_list(l->sublocations);
	l->view = new_view_state();
	l->id = ++location_id_counter;
	return l;
}

// Adds at the front, which makes the new entry the current page. The caller still has to fill in
// its URL and referrer.
history_location *push_history_location(browsing_session *session)
{
	history_location *l = alloc_history_location();
	add_to_list(session->history, &l->list);
	return l;
}

// Frees the entry with its whole tree of sublocations, by way of free_location_list calling back
// here. The entry is not unlinked, so a caller must take it off its list first. Its view may be
// shared with a copied entry and is therefore given up through destroy_vs.
void free_history_location(history_location *location)
{
	free_location_list(location->sublocations);
	free_text(location->frame_name);
	free_text(location->url);
	free_text(location->referrer);
	destroy_vs(location->view);
	mem_free(location);
}

void free_location_list(list_head &head)
{
	// The safe form of the loop fetches the next record beforehand, since the current one is freed
	// in the body.
	foreach_record_safe(history_location, l, next, head) {
		del_from_list(&l->list);
		free_history_location(l);
	}
}

void free_forward_history(browsing_session *session)
{
	free_location_list(session->forward_history);
}

// Every frame below (and including) frame that shows from gets to instead.
static void move_frames_to_location(frame_view *frame, history_location *from, history_location *to)
{
	if (frame->location == from) {
		frame->location = to;
		frame->view = to->view;
	}
	foreach_record(frame_view, sub, frame->subframes)
		move_frames_to_location(sub, from, to);
}

static history_location *copy_sublocations_rec(browsing_session *session, history_location *copy,
					       history_location *source, history_location *target,
					       history_location **found)
{
	// Walks the source tree and builds its twin below copy. The target node gets just its frame
	// name and keeps its own new view; its URL, referrer and sublocations are left out, because a
	// new document is about to fill it. With children A and B and target B, the result is a tree
	// with a full copy of A and an empty B, and that B is returned.
	copy->frame_name = heap_copy_string(source->frame_name);
	if (source == target) {
		if (*found)
			internal_error("copy_sublocations: crossed references");
		*found = copy;
		return copy;
	}
	copy->url = heap_copy_string(source->url);
	copy->referrer = heap_copy_string(source->referrer);
	// The view made with the new location is exchanged for the source's, so both history entries
	// share one scroll position and form state. The raised count keeps it alive until both have
	// let go.
	destroy_vs(copy->view);
	copy->view = source->view;
	copy->view->refcount++;
	// Frames that showed the old entry now belong to the new one, so that what happens in them
	// later is recorded in the current page.
	move_frames_to_location(session->main_frame, source, copy);
	foreach_record(history_location, sub, source->sublocations) {
		history_location *n = alloc_history_location();
		n->parent = copy;
		add_to_list_end(copy->sublocations, &n->list);
		copy_sublocations_rec(session, n, sub, target, found);
	}
	// Null when the target does not occur in the tree; the caller treats that as an internal
	// error.
	return *found;
}

history_location *copy_sublocations(browsing_session *session, history_location *new_location,
				    history_location *source, history_location *target)
{
	history_location *found = nullptr;
	return copy_sublocations_rec(session, new_location, source, target, &found);
}

// ---- URL coding and start data ----

char *encode_session_url(const char *url)
{
	int length;
	char *text = str_new(&length);
	// The prefix marks a coded text, so that decode_session_url can tell it from a plain URL.
	str_add(&text, &length, "+++");
	for (const unsigned char *p = (const unsigned char *)url; *p; p++) {
		// The plus sign introduces an escape and must be escaped itself, even if file names may
		// contain it. "a+b" becomes "+++a+2Bb".
		if (is_safe_filename_char(*p) && *p != '+')
			str_add_char(&text, &length, (char)*p);
		else
			str_add_format(&text, &length, "+%02X", *p);
	}
	return text;
}

char *decode_session_url(const char *text)
{
	// A text without the prefix is taken as a plain URL and returned as a copy, so the caller
	// frees the result in either case.
	if (strncmp(text, "+++", 3))
		return heap_copy_string(text);
	int length;
	char *out = str_new(&length);
	for (const unsigned char *p = (const unsigned char *)text + 3; *p; p++) {
		int h, l;
		// The second digit is looked at only if the first one is valid, which keeps the reading
		// from passing the end of the text. "+2B" gives 2 * 16 + 11 = 43, the plus sign; an
		// incomplete escape such as "+4" at the end is kept as it stands.
		if (*p == '+' && (h = hex_digit_value(p[1])) >= 0 && (l = hex_digit_value(p[2])) >= 0) {
			str_add_char(&out, &length, (char)(h * 16 + l));
			p += 2;
		} else {
			str_add_char(&out, &length, (char)*p);
		}
	}
	return out;
}

// Packs the start data that session_init reads: three 32-bit numbers (base session, URL length,
// target length), then both texts without terminating zeros. A two-byte URL and a one-byte target
// make 12 + 2 + 1 = 15 bytes. The caller gets a new block and its length.
unsigned char *build_session_start_info(int base_session, const char *url, const char *target,
					int *length)
{
	// The session started with this data has its own window already, so the name "_blank" has
	// nothing left to say.
	if (target && !strcmp(target, "_blank"))
		target = nullptr;
	uint64_t n = url ? strlen(url) : 0, t = target ? strlen(target) : 0;
	// Summed in 64 bits: a length that does not fit an int ends the program.
	uint64_t total = 12 + n + t;
	if (total > MAX_BLOCK_SIZE || n > INT32_MAX || t > INT32_MAX)
		report_too_large_block(__FILE__, __LINE__);
	unsigned char *block = mem_alloc<unsigned char>((size_t)total);
	int32_t words[3] = {base_session, (int32_t)n, (int32_t)t};
	memcpy(block, words, 12);
	if (n)
		memcpy(block + 12, url, n);
	if (t)
		memcpy(block + 12 + n, target, t);
	*length = (int)total;
	return block;
}

// ---- Creating and destroying ----

static browsing_session *new_session()
{
	// A document that the cache hands back to a frame reports to the frame's loading.
	frame_progress_function = frame_load_progress;
	browsing_session *s = mem_calloc<browsing_session>();
	// The three lists need real empty heads before anything walks them, for the same reason as the
	// sublocations of a location.
	init_list(s->history);
	init_list(s->forward_history);
	init_list(s->unused_documents);
	s->id = ++session_id_counter;
	s->main_frame = create_frame_view(s, nullptr);
	s->settings = html_defaults;
	// These start values are not zero: level 1 is the one an ordinary open uses, and searching
	// begins in the forward direction.
	s->reload_level = 1;
	s->search_direction = 1;
	add_to_list(all_sessions, &s->list);
	return s;
}

// A session without terminal and window: its frame has the given size and starts at row 1, below
// the title line. Functions that draw return early for it.
browsing_session *create_session_for_tests(int width, int height)
{
	browsing_session *s = new_session();
	frame_view *f = s->main_frame;
	f->width = width;
	f->height = height;
	f->y = 1;
	return s;
}

void destroy_browsing_session(browsing_session *session)
{
	stop_session_downloads(session);
	// Runs while the main frame still exists, because it composes the status line anew and looks
	// at the current frame for that. The status text made here is freed further down.
	abort_pending_load(session);
	// The frames go before the histories, since they hold pointers to the locations and views that
	// are freed with those lists.
	destroy_frame_view(session->main_frame);
	session->main_frame = nullptr;
	foreach_record_safe(formatted_document, d, next, session->unused_documents) {
		del_from_list(&d->list);
		free_formatted_document(d);
	}
	free_location_list(session->history);
	free_location_list(session->forward_history);
	free_text(session->status_text);
	free_text(session->download_url);
	free_text(session->search_text);
	free_text(session->last_search_text);
	free_text(session->image_map_base);
	free_text(session->image_map_target);
	free_text(session->start_target);
	free_text(session->new_window_target);
	release_url_request(&session->type_query_request);
	free_text(session->type_query_program);
	del_from_list(&session->list);
}

// ---- The window ----

static void set_main_frame_area(browsing_session *s)
{
	frame_view *f = s->main_frame;
	f->x = 0;
	f->y = 1;
	f->width = s->terminal->width;
	// One row is kept for the title and one for the status. A terminal of 24 rows gives a frame of
	// 22, on rows 1 to 22, and one with fewer than 2 rows gives height 0 instead of a negative
	// number.
	f->height = s->terminal->height >= 2 ? s->terminal->height - 2 : 0;
}

// Builds the session for a new window and decides what it opens: the URL of the start data, else
// the current page of the base session, else the address in WWW_HOME. Data that is too short for
// its own lengths closes the terminal.
static void session_init(term_window *window, terminal_event *event)
{
	browsing_session *s = new_session();
	s->terminal = window->terminal;
	s->window = window;
	window->data = s;
	// The flag is cleared at once, so the welcome box appears in just one session of the run.
	if (config_dir_is_new) {
		config_dir_is_new = 0;
		show_message_box(s->terminal, nullptr, TEXT_(T_WELCOME), AL_CENTER | AL_EXTD_TEXT,
				 TEXT_(T_WELCOME_TO_ORVIK), "\n\n", TEXT_(T_WELCOME_HELP),
				 (const char *)nullptr, nullptr, 1, TEXT_(T_OK),
				 (message_box_function) nullptr, B_ENTER | B_ESC);
	}
	int length = 0;
	const unsigned char *data = init_event_start_data(event, &length);
	if (!data)
		length = 0;
	if (length < 12) {
		free_terminal_later(s->terminal);
		return;
	}
	int32_t words[3];
	// The bytes are copied into the array because the data need not be aligned for 32-bit numbers.
	memcpy(words, data, 12);
	// The lengths come from the start data and are added in 64 bits, so that a huge value fails
	// the comparison with length instead of wrapping round.
	int64_t n = words[1], t = words[2];
	browsing_session *base = find_session(words[0]);
	// The new session is already on the list, so a given id could match the session itself, which
	// has nothing to inherit.
	if (base == s)
		base = nullptr;
	if (base) {
		s->settings = base->settings;
		// A window opened without a URL shows what its base session shows. The base's settings are
		// taken first, so that the load starts with them.
		if (!n && !list_empty(base->history)) {
			history_location *cur = list_record<history_location>(base->history.next);
			session_open_url(s, cur->url);
		}
	}
	if (n > 0) {
		// A target name that does not fit in the data is left out and the page still opens. It is
		// set before the load starts because enter_loaded_location gives it to the first main
		// location.
		if (t > 0 && 12 + n + t <= length)
			s->start_target = heap_copy_bytes(data + 12 + n, (size_t)t);
		if (12 + n > length) {
			free_terminal_later(s->terminal);
			return;
		}
		char *coded = heap_copy_bytes(data + 12, (size_t)n);
		char *url = decode_session_url(coded);
		mem_free(coded);
		session_open_url(s, url);
		mem_free(url);
	} else if (!base) {
		const char *home = getenv("WWW_HOME");
		if (home && *home)
			session_open_url(s, home);
	}
	set_main_frame_area(s);
	format_frame_tree(s->main_frame);
	redraw_frame_timed(s->main_frame);
}

// The window's data is the session, set during the init event. Later events test it for null, so
// one that arrives without a session is passed over.
void session_window_handler(term_window *window, terminal_event *event, int)
{
	browsing_session *s = (browsing_session *)window->data;
	switch (event->kind) {
	case EV_INIT:
		session_init(window, event);
		return;
	case EV_KBD:
	case EV_MOUSE:
		if (s)
			session_document_event(s, event);
		return;
	case EV_REDRAW:
		if (s)
			redraw_session_view(s);
		return;
	case EV_RESIZE:
		if (s) {
			// The new size has to be known before formatting, and the formatted frames before
			// drawing.
			set_main_frame_area(s);
			format_frame_tree(s->main_frame);
			redraw_frame_timed(s->main_frame);
		}
		return;
	case EV_ABORT:
		if (s)
			destroy_browsing_session(s);
		return;
	default:
		report_error("ERROR: unknown event");
	}
}

// ---- History moves and reloads ----

void session_open_url(browsing_session *session, const char *url)
{
	// Counts as typed: no referrer is sent and both SMB and local files are allowed.
	session_open_url_ex(session, nullptr, url, nullptr, nullptr, 1, 0);
}

static history_location *nth_location(list_head &head, int n)
{
	int i = 0;
	// Counts from 0 at the front; a number past the end of the list gives null.
	foreach_record(history_location, l, head)
		if (i++ == n)
			return l;
	return nullptr;
}

// Starts a move of n pages, back when n is positive and forward when it is negative. If a load is
// pending, the call just cancels it and stays on the page.
void session_history_step(browsing_session *session, int n)
{
	session->reload_level = 1;
	if (abort_pending_load(session))
		return;
	if (!n)
		return;
	// In the history, entry 0 is the current page, so one step back is entry 1. The forward list
	// begins with the next page, so -1 maps to entry 0 and -2 to entry 1.
	history_location *l = n > 0 ? nth_location(session->history, n)
				    : nth_location(session->forward_history, -n - 1);
	if (!l)
		return;
	// Stored after the abort above, which clears the continuation. The step count waits here until
	// ses_go_backward runs.
	session->continuation = ses_go_backward;
	session->wtd_num_steps = n;
	session->pending_allow_flags = ALLOW_SMB | ALLOW_FILE;
	open_url_request(session_terminal_serial(session), l->url, l->referrer,
			 PRI_MAIN, NC_CACHE, ALLOW_SMB | ALLOW_FILE, session_load_progress, session,
			 &session->pending_request);
}

// Continuation of a history step, run once the page has data. Entries move one by one between the
// fronts of the two lists: from A, B, C with A current, two steps back leave C in the history and
// B, A in the forward list, so one step forward returns to B.
void ses_go_backward(browsing_session *session)
{
	free_text(session->search_text);
	session->search_text = nullptr;
	clear_frame_view(session->main_frame);
	int n = session->wtd_num_steps;
	if (!n)
		internal_error("ses_go_backward: wtd_num_steps is zero");
	if (n > 0) {
		// The current page must remain after n entries have gone, hence n + 1. The check is made
		// here because the history could have changed while the page was loading.
		if ((int)list_size(session->history) < n + 1)
			internal_error("ses_go_backward: session history disappeared");
		for (int i = 0; i < n; i++) {
			list_head *l = session->history.next;
			del_from_list(l);
			add_to_list(session->forward_history, l);
		}
	} else {
		if ((int)list_size(session->forward_history) < -n)
			internal_error("ses_go_backward: session forward history disappeared");
		for (int i = 0; i < -n; i++) {
			list_head *l = session->forward_history.next;
			del_from_list(l);
			add_to_list(session->history, l);
		}
	}
	session->wtd_num_steps = 0;
	frame_view *f = session->main_frame;
	history_location *cur = list_record<history_location>(session->history.next);
	f->location = cur;
	f->view = cur->view;
	hand_pending_request_to_frame(session, f);
}

void session_reload(browsing_session *session, int level)
{
	// A level of -1 means one above the last. As opening a page sets the level to 1, the first
	// such reload uses 2 and the next one 3.
	if (level == -1)
		level = session->reload_level + 1;
	session->reload_level = level;
	reload_frame_tree(session->main_frame, level);
}

// Ends the pending load and forgets its target, fragment and continuation; a caller that wants to
// set these does so afterwards. The result is 1 if there was a request, which lets
// session_history_step treat the call as a cancel.
int abort_pending_load(browsing_session *session)
{
	int pending = session->pending_request != nullptr;
	release_url_request(&session->pending_request);
	session->continuation = nullptr;
	free_text(session->target_name);
	session->target_name = nullptr;
	session->target_frame = nullptr;
	free_text(session->fragment);
	session->fragment = nullptr;
	compose_status_text(session);
	draw_title_and_status(session);
	return pending;
}

// ---- Status and title lines ----

void append_byte_count(char **text, int *length, int64_t bytes, text_terminal *)
{
	static const struct {
		int64_t unit;
		const char *name;
	} units[] = {{1000000000, " G"}, {1000000, " M"}, {1000, " k"}};
	for (const auto &u : units) {
		// The first unit that fits is used, in powers of 1000, and digits are cut off, not
		// rounded. 1536 gives "1.5 kB", 25999 gives "25 kB" and 999 falls through to "999 B".
		if (bytes < u.unit)
			continue;
		int64_t q = bytes / u.unit;
		str_add_format(text, length, "%lld", (long long)q);
		// One decimal is shown while the whole part has one digit. The limit also keeps the
		// product with 10 far below the range of 64 bits.
		if (q <= 9)
			str_add_format(text, length, ".%d", (int)(bytes * 10 / u.unit % 10));
		str_add(text, length, u.name);
		str_add(text, length, "B");
		return;
	}
	str_add_format(text, length, "%lld B", (long long)bytes);
}

void append_received_count(char **text, int *length, const transfer_progress *p,
			   text_terminal *term)
{
	str_add(text, length, translate_text(TEXT_(T_RECEIVED), term));
	str_add(text, length, " ");
	// start_offset is where the object stands (a continued part included).
	append_byte_count(text, length, p->start_offset, term);
	// A negative expected size means that the total is not known, and the part after "of" is left
	// out.
	if (p->expected_size >= 0) {
		str_add(text, length, " ");
		str_add(text, length, translate_text(TEXT_(T_OF), term));
		str_add(text, length, " ");
		append_byte_count(text, length, p->expected_size, term);
	}
}

void append_transfer_speeds(char **text, int *length, const transfer_progress *p,
			    text_terminal *term, const char *average_label, const char *current_label)
{
	if (average_label) {
		str_add(text, length, translate_text(average_label, term));
		str_add(text, length, " ");
	}
	append_byte_count(text, length, transfer_average_speed(p), term);
	str_add(text, length, "/s");
	// The current speed appears from 20 seconds on; before that the average stands alone.
	// compose_status_text passes the average label from the same moment, since one number needs no
	// name to tell it from another.
	if (p->elapsed_ms >= 20000) {
		str_add(text, length, ", ");
		str_add(text, length, translate_text(current_label, term));
		str_add(text, length, " ");
		append_byte_count(text, length, p->bytes_in_window / 10, term);
		str_add(text, length, "/s");
	}
}

void compose_status_text(browsing_session *session)
{
	load_status *status = nullptr;
	url_request *rq = session->pending_request;
	// A pending load has priority on the status line; without one, the request of the current
	// frame is described.
	if (!rq) {
		frame_view *f = current_frame_view(session);
		rq = f ? f->request : nullptr;
	}
	if (rq)
		status = &rq->status;
	free_text(session->status_text);
	session->status_text = nullptr;
	if (!status)
		return;
	text_terminal *term = session->terminal;
	// When the object has loaded, the link under the cursor is more useful than the state, which
	// is shown only if there is no link text.
	if (status->state == S_OK) {
		char *text = current_link_text(session);
		if (text) {
			session->status_text = text;
			return;
		}
	}
	transfer_progress *p = status->progress;
	int length;
	char *text = str_new(&length);
	// Within the first 100 ms, or without progress data, the name of the state is shown instead of
	// the counts.
	if (status->state == S_TRANS && p && p->elapsed_ms >= 100) {
		append_received_count(&text, &length, p, term);
		str_add(&text, &length, ", ");
		append_transfer_speeds(&text, &length, p, term,
				       p->elapsed_ms >= 20000 ? TEXT_(T_AVG) : nullptr, TEXT_(T_CUR));
	} else {
		str_add(&text, &length, translate_text(connection_state_text(status->state), term));
	}
	session->status_text = text;
}

int session_color_attribute(browsing_session *session)
{
	// Attribute 7 stands in where there is no terminal or it has no colours.
	if (!session->terminal || !session->terminal->spec->color)
		return 7;
	return color_attribute(session->settings.html_text_color,
			       session->settings.html_background_color);
}

// Returns a new text for the title line, or null if there is neither a position nor a title. The
// position is that of the current frame, while the title comes from the main frame's document.
char *page_position_text(browsing_session *session)
{
	frame_view *f = current_frame_view(session);
	if (!f || !f->document || !f->view)
		return nullptr;
	formatted_document *d = f->document;
	int length;
	char *pos = str_new(&length);
	if (d->line_count > f->height) {
		int pages = 1, page = 1;
		if (f->height) {
			// Pages are rounded up and the page is taken from the middle of the window. With 100
			// lines and height 24 there are (100 + 23) / 24 = 5 pages, and top 30 gives (30 + 12)
			// / 24 + 1 = 2.
			pages = (d->line_count + f->height - 1) / f->height;
			page = (f->view->top + f->height / 2) / f->height + 1;
			if (page > pages)
				page = pages;
			// Once the last line is visible the last page is reported. In the example, top 76
			// would otherwise give (76 + 12) / 24 + 1 = 4 of 5.
			if (f->view->top + f->height >= d->line_count)
				page = pages;
		}
		str_add_format(&pos, &length, "(p%d of %d)", page, pages);
	}
	const char *title = session->main_frame->document ? session->main_frame->document->title
							  : nullptr;
	if (!title || !*title) {
		if (!length) {
			mem_free(pos);
			return nullptr;
		}
		return pos;
	}
	int tl;
	char *text = str_new(&tl);
	// On a braille display the position comes first, where it can be read without moving along the
	// line.
	if (frame_braille(f)) {
		str_add(&text, &tl, pos);
		str_add(&text, &tl, " ");
		str_add(&text, &tl, title);
	} else {
		int width = session->terminal ? session->terminal->width : 80;
		int charset = session->terminal ? terminal_charset(session->terminal) : 0;
		// The title is cut so that the position still fits. At width 80 with the nine characters
		// "(p1 of 5)", 80 - 1 - 9 - 1 = 69 characters remain for it. Characters are counted in the
		// terminal's charset, so a multibyte one is not split.
		int room = width - 1 - count_chars(pos, pos + length, charset) - (length ? 1 : 0);
		if (room < 0)
			room = 0;
		const char *end = skip_chars(title, room, charset);
		str_add_bytes(&text, &tl, title, (size_t)(end - title));
		if (length) {
			str_add(&text, &tl, " ");
			str_add(&text, &tl, pos);
		}
	}
	mem_free(pos);
	return text;
}

static void draw_lines(text_terminal *term, void *data)
{
	browsing_session *s = (browsing_session *)data;
	int attr = session_color_attribute(s);
	int w = term->width, h = term->height;
	if (h < 1)
		return;
	// The status row is painted before the title row. On a terminal with a single row both fall on
	// row 0 and the title remains.
	fill_rect(term, 0, h - 1, w, 1, ' ', attr);
	if (s->status_text)
		put_text(term, 0, h - 1, w, translate_text(s->status_text, term), 56);
	fill_rect(term, 0, 0, w, 1, ' ', attr);
	char *pos = page_position_text(s);
	if (pos) {
		int n = count_chars(pos, pos + strlen(pos), terminal_charset(term));
		// The text is set to the right with one free column: 20 characters on a width of 80 start
		// at column 59. A text too long for the row, or a braille terminal, starts at column 0.
		int x = w - 1 - n;
		if (x < 0 || terminal_is_braille(term))
			x = 0;
		put_text(term, x, 0, w - x, pos, attr);
		mem_free(pos);
	}
	// In braille line mode the cursor is put on the line being read, 1 for the title and 2 for the
	// status.
	if (s->braille_line_mode == 1)
		set_cursor_pos(term, 0, 0, 0, 0);
	else if (s->braille_line_mode == 2)
		set_cursor_pos(term, 0, h - 1, 0, h - 1);
}

void draw_title_and_status(browsing_session *session)
{
	// A session without a terminal or window has nothing to paint, which lets abort_pending_load
	// call this in any case.
	if (!session->terminal || !session->window)
		return;
	paint_window(session->window, draw_lines, session);
	int length;
	char *title = str_new(&length);
	str_add(&title, &length, "Orvik");
	formatted_document *d = session->main_frame ? session->main_frame->document : nullptr;
	if (d && d->title && *d->title) {
		str_add(&title, &length, " - ");
		str_add(&title, &length, d->title);
	}
	set_title(session->terminal, title);
}

// Copies the address of the current page, without its post data, into the caller's buffer. Without
// a page or room the result is 0 and the buffer is left as it was.
int copy_current_url(browsing_session *session, char *buffer, int size)
{
	if (list_empty(session->history) || size <= 0)
		return 0;
	history_location *l = list_record<history_location>(session->history.next);
	char *u = url_without_post(l->url);
	copy_bounded(buffer, u, (size_t)size);
	mem_free(u);
	return 1;
}

int copy_current_title(browsing_session *session, char *buffer, int size)
{
	// The main frame can be null while a session is being destroyed, so it is tested before its
	// document. A result of 0 leaves the buffer unchanged.
	formatted_document *d = session->main_frame ? session->main_frame->document : nullptr;
	if (!d || !d->title || size <= 0)
		return 0;
	copy_bounded(buffer, d->title, (size_t)size);
	return 1;
}
