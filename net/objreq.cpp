// Object requests: redirects, credentials, certificate questions and paced progress calls.
#include "net/objreq.h"

#include <cstring>

#include "config/options.h"
#include "intl/language.h"
#include "net/cache.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/auth.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"


// The most redirects (and credential repeats) followed for one request.
constexpr int MAX_REDIRECTS = 15;
// From this redirect on the loads bypass the cache.
constexpr int RELOAD_FROM_REDIRECT = 10;

// A request stays on this list from open_url_request until its last release. Dialogs keep a serial
// or a host, state and terminal rather than a pointer, and search here when the answer comes, so
// the request may be gone by then.
static list_head requests = {&requests, &requests};
static list_head open_questions = {&open_questions, &open_questions};
static uint64_t request_serial_counter;

list_head *request_list_for_tests()
{
	return &requests;
}

url_request *find_request_by_serial(uint64_t serial)
{
	foreach_record(url_request, rq, requests)
		if (rq->serial == serial)
			return rq;
	return nullptr;
}

// Serial 0 means a request without a terminal, which can't be asked anything.
static bool terminal_exists(uint64_t serial)
{
	return serial && request_dialogs && request_dialogs->terminal_exists &&
	       request_dialogs->terminal_exists(serial);
}

// Each filled slot (held or shown) counts as one reference on its record, so slots must be changed
// through here. The new record is counted before the old one is released.
static void set_record(cache_record *&slot, cache_record *record)
{
	if (slot == record)
		return;
	if (record)
		record->refcount++;
	if (slot)
		slot->refcount--;
	slot = record;
}

// The held record follows the status.
static void sync_request_cache_entry(url_request *rq)
{
	set_record(rq->held, rq->status.cached);
}

// Keeps at most one timer per request. A delay of 0 makes the progress call come from the event
// loop instead of from inside the function that changed the status.
static void restart_timer(url_request *rq, int64_t ms)
{
	if (rq->timer)
		remove_timer(rq->timer);
	rq->timer = add_timer(ms, request_progress_timer, rq);
}

static void load_again(url_request *rq, int cache_mode)
{
	start_url_load(rq->url, rq->referrer, &rq->status, rq->priority, cache_mode, 0,
		       url_allow_flags(rq->url), 0);
}

void open_url_request(uint64_t terminal_serial, const char *url, const char *referrer,
		      int priority, int cache_mode, int allow_flags,
		      request_progress_function progress, void *progress_data, url_request **where)
{
	url_request *rq = mem_calloc<url_request>();
	rq->refcount = 1;
	rq->serial = request_serial_counter++;
	rq->terminal_serial = terminal_serial;
	rq->status.end = request_status_changed;
	rq->status.end_data = rq;
	rq->first_url = heap_copy_string(url);
	rq->url = heap_copy_string(url);
	rq->referrer = referrer ? heap_copy_string(referrer) : nullptr;
	rq->priority = priority;
	rq->cache_mode = cache_mode;
	rq->progress = progress;
	rq->progress_data = progress_data;
	// Set one second back so that the first timer call during a transfer sees at least 1000 ms
	// elapsed, passes the test for more than 999 and reports at once.
	rq->start_ms = rq->last_call_ms = now_ms() - 1000;
	add_to_list(requests, list_links(rq));
	*where = rq;
	// Started last, when the request is complete, listed and stored in the caller's pointer, so
	// that a status call finds it ready.
	start_url_load(url, referrer, &rq->status, priority, cache_mode, 0, allow_flags, 0);
}

void share_url_request(url_request *rq, url_request **where)
{
	rq->refcount++;
	*where = rq;
}

static void free_text(char *&text)
{
	if (text)
		mem_free(text);
	text = nullptr;
}

// Clears the caller's pointer in any case, but only the last holder's release touches the load and
// frees the request. A null pointer is accepted and ignored.
void release_url_request_to(url_request **where, load_status *new_status, int new_priority)
{
	url_request *rq = *where;
	if (!rq)
		return;
	*where = nullptr;
	if (--rq->refcount > 0)
		return;
	if (rq->status.connection || new_status)
		change_connection(&rq->status, new_status, new_priority);
	// The timer carries a bare pointer to the request and must go before the memory does.
	if (rq->timer)
		remove_timer(rq->timer);
	set_record(rq->held, nullptr);
	set_record(rq->shown, nullptr);
	free_text(rq->first_url);
	free_text(rq->url);
	free_text(rq->referrer);
	free_text(rq->fragment);
	del_from_list(list_links(rq));
	mem_free(rq);
}

void release_url_request(url_request **where)
{
	release_url_request_to(where, nullptr, PRI_CANCEL);
}

// Needs a request that has already received data. Nothing happens while it is shared, since the
// other holders still depend on the load.
void detach_object_connection(url_request *rq, int64_t position)
{
	if (rq->state == RQ_LOADING || rq->state == RQ_FAILED)
		internal_error("detach_object_connection: no data received");
	if (rq->refcount != 1 || !rq->status.connection)
		return;
	cache_record *record = rq->status.connection->cached;
	// How many references on the record are this request's own, 0 to 2: when held and shown both
	// point to it, the answer is 2, which lets detach_transfer tell them from those of other
	// users.
	int own = (rq->held == record) + (rq->shown == record);
	detach_transfer(&rq->status, position, own);
}

// ---- certificate questions ----

static int question_flag(int state)
{
	switch (state) {
	case S_INVALID_CERTIFICATE:
		return HOST_FLAG_INVALID_CERTIFICATE;
	case S_DOWNGRADED_METHOD:
		return HOST_FLAG_DOWNGRADED_TLS;
	case S_INSECURE_CIPHER:
		return HOST_FLAG_INSECURE_CIPHER;
	default:
		return 0;
	}
}

// Leaves the terminal out; ask_certificate_question compares it separately, since the same
// question may be open on two terminals.
int same_certificate_question(const certificate_question *a, const certificate_question *b)
{
	return !strcmp(a->host, b->host) && a->state == b->state;
}

static void free_question(certificate_question *q)
{
	del_from_list(list_links(q));
	mem_free(q->host);
	mem_free(q);
}

void certificate_question_closed(certificate_question *q)
{
	free_question(q);
}

static void ask_certificate_question(url_request *rq, int state)
{
	certificate_question *q = mem_calloc<certificate_question>();
	q->terminal_serial = rq->terminal_serial;
	q->host = url_host(rq->url);
	q->host_flag = question_flag(state);
	q->state = state;
	// A question already open on this terminal is not shown twice. The request still waits for it,
	// because the answer is applied to every request that matches its terminal, host and state.
	foreach_record(certificate_question, open, open_questions) {
		if (open->terminal_serial == q->terminal_serial && same_certificate_question(open, q)) {
			mem_free(q->host);
			mem_free(q);
			return;
		}
	}
	add_to_list(open_questions, list_links(q));
	const char *ending = state == S_INVALID_CERTIFICATE ? TEXT_(T_DOESNT_HAVE_A_VALID_CERTIFICATE)
			     : state == S_DOWNGRADED_METHOD ? TEXT_(T_USES_DOWNGRADED_METHOD)
							    : TEXT_(T_USES_INSECURE_CIPHER);
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, translate_text(TEXT_(T_THE_SERVER), nullptr));
	str_add(&text, &length, q->host);
	str_add(&text, &length, translate_text(ending, nullptr));
	if (request_dialogs && request_dialogs->show_certificate_question)
		request_dialogs->show_certificate_question(q, connection_state_text(state), text);
	// The text ends here, so a dialog that needs it longer has to copy it, as the toolkit's one
	// does.
	mem_free(text);
}

void answer_certificate_question(certificate_question *q, int accepted)
{
	// The waiver has to be stored before the loads below start, or they would meet the same
	// certificate check without it.
	if (accepted)
		add_host_flags(q->host, q->host_flag);
	// The search begins anew after each match, so no list position is held across calls that
	// cancel and start loads. It ends because a handled request has its dialog mark cleared and no
	// longer matches.
	for (;;) {
		url_request *match = nullptr;
		foreach_record(url_request, rq, requests) {
			if (rq->terminal_serial != q->terminal_serial ||
			    rq->dialog != RQ_CERTIFICATE_QUESTION || rq->status.state != q->state)
				continue;
			char *host = url_host(rq->url);
			bool same = !strcmp(host, q->host);
			mem_free(host);
			if (same) {
				match = rq;
				break;
			}
		}
		if (!match)
			break;
		match->dialog = RQ_NO_DIALOG;
		if (accepted) {
			change_connection(&match->status, nullptr, PRI_CANCEL);
			load_again(match, NC_IF_MOD);
		} else {
			// The status keeps its certificate error; with the dialog mark gone, the timer reports
			// the request as failed.
			match->rejected = 1;
			match->state = RQ_FAILED;
			restart_timer(match, 0);
		}
	}
	free_question(q);
}

void accept_certificate_button(certificate_question *q)
{
	answer_certificate_question(q, 1);
}

void reject_certificate_button(certificate_question *q)
{
	answer_certificate_question(q, 0);
}

// ---- the authentication dialog ----

void auth_dialog_layout(auth_dialog_data *d, url_request *rq, const char *realm, int proxy)
{
	d->proxy = proxy;
	// The serial, not the pointer, lets the dialog outlive its request; both button handlers look
	// it up and do nothing to a request that is gone.
	d->request_serial = rq->serial;
	d->realm = heap_copy_string(realm);
	d->title = proxy ? TEXT_(T_PROXY_AUTHORIZATION_REQUIRED) : TEXT_(T_AUTHORIZATION_REQUIRED);
	char *host = nullptr;
	if (proxy) {
		if (const char *configured = proxy_for_url(rq->url))
			host = heap_copy_string(configured);
	} else {
		url_parts u;
		// The parts point into the URL and have no end mark of their own, so they are copied by
		// length. Host "srv" with port 8080 becomes "srv:8080"; a URL without a port gives just
		// "srv".
		if (!split_url(rq->url, &u) && u.host_length) {
			host = heap_copy_bytes(u.host, (size_t)u.host_length);
			if (u.port_length) {
				str_concat(&host, ":");
				char *port = heap_copy_bytes(u.port, (size_t)u.port_length);
				str_concat(&host, port);
				mem_free(port);
			}
		}
	}
	int length;
	d->message = str_new(&length);
	str_add(&d->message, &length, translate_text(TEXT_(T_ENTER_USERNAME_FOR), nullptr));
	str_add(&d->message, &length, realm);
	if (host) {
		str_add(&d->message, &length, "\n");
		str_add(&d->message, &length, translate_text(TEXT_(T_AT), nullptr));
		str_add(&d->message, &length, host);
		mem_free(host);
	}
}

void free_auth_dialog_data(auth_dialog_data *d)
{
	free_text(d->realm);
	free_text(d->message);
	mem_free(d);
}

void auth_dialog_ok(auth_dialog_data *d)
{
	url_request *rq = find_request_by_serial(d->request_serial);
	if (!rq)
		return;
	// Stored before the reload, which is to send it. The dialog data stays with the window and is
	// freed when that closes.
	remember_auth_credential(rq->url, d->realm, d->user, d->password, d->proxy);
	rq->dialog = RQ_NO_DIALOG;
	change_connection(&rq->status, nullptr, PRI_CANCEL);
	load_again(rq, NC_RELOAD);
}

void auth_dialog_cancel(auth_dialog_data *d)
{
	url_request *rq = find_request_by_serial(d->request_serial);
	if (!rq)
		return;
	rq->dialog = RQ_NO_DIALOG;
	rq->state = RQ_DONE;
	// After a cancel, the page that came with the 401 or 407 is shown, unless another record
	// already is.
	if (!rq->shown)
		set_record(rq->shown, rq->held);
	restart_timer(rq, 0);
}

// ---- status changes ----

static bool is_certificate_state(int state)
{
	return state == S_INVALID_CERTIFICATE || state == S_DOWNGRADED_METHOD ||
	       state == S_INSECURE_CIPHER;
}

// 401 asks for credentials for the server, 407 for the proxy.
static bool is_auth_answer(const cache_record *r)
{
	return r->http_code == 401 || r->http_code == 407;
}

// Follows the record's redirect; false when the count ran out ("Cyclic redirect").
static bool follow_redirect(url_request *rq, cache_record *r)
{
	// The count is tested before it is raised: values 0 to 14 pass, so 15 redirects are followed
	// and the sixteenth fails. Repeats with credentials in handle_auth_answer use up the same
	// count.
	if (rq->redirect_count++ >= MAX_REDIRECTS) {
		rq->status.state = S_CYCLIC_REDIRECT;
		return false;
	}
	// Copied first, so that nothing below reads the record once the load is cancelled.
	char *redirect = heap_copy_string(r->redirect);
	int redirect_get = r->redirect_get;
	change_connection(&rq->status, nullptr, PRI_CANCEL);
	char *target = rewrite_hashbang_url(resolve_url(rq->url, redirect));
	mem_free(redirect);
	// The newest fragment wins; a redirect without one keeps the fragment found earlier.
	if (char *fragment = take_url_fragment(target)) {
		free_text(rq->fragment);
		rq->fragment = fragment;
	}
	// The POST data is part of the URL text, from POST_CHAR on. It is carried to the target unless
	// the record asks for a GET or the option turns this off.
	if (!http_bugs_bug_302_redirect && !redirect_get) {
		if (const char *post = strchr(rq->url, POST_CHAR))
			str_concat(&target, post);
	}
	int mode = rq->cache_mode;
	// A redirect back to the current or first URL, or the tenth and later ones, would loop on
	// cached answers, so the cache is bypassed. A mode already beyond NC_CONDITIONAL is kept.
	if (mode <= NC_CONDITIONAL && (!strcmp(target, rq->url) || !strcmp(target, rq->first_url) ||
				       rq->redirect_count >= RELOAD_FROM_REDIRECT))
		mode = NC_RELOAD;
	// Taken from the redirecting URL, not the target, and therefore before that URL is freed.
	int allow = url_allow_flags(rq->url);
	mem_free(rq->url);
	rq->url = target;
	start_url_load(rq->url, rq->referrer, &rq->status, rq->priority, mode, 0, allow, 0);
	return true;
}

// A 401 or 407 answer; true when the request goes on (a repeat or the dialog).
static bool handle_auth_answer(url_request *rq, cache_record *r)
{
	int proxy = r->http_code == 407;
	char *realm = auth_realm_of_challenge(rq->url, r->head, proxy);
	// Without a realm there is nothing to ask for, so the answer's own page is shown.
	if (!realm) {
		rq->state = RQ_DONE;
		set_record(rq->shown, r);
		return false;
	}
	// For a server realm that auth_realm_retry_possible turns down, the request is repeated
	// without a dialog. The shared count stops a server that refuses every repeat.
	if (!proxy && !auth_realm_retry_possible(rq->url, realm)) {
		mem_free(realm);
		if (rq->redirect_count++ >= MAX_REDIRECTS) {
			rq->status.state = S_CYCLIC_REDIRECT;
			return false;
		}
		change_connection(&rq->status, nullptr, PRI_CANCEL);
		load_again(rq, NC_RELOAD);
		return true;
	}
	char *user = url_user(rq->url);
	bool has_user = user && *user;
	free_text(user);
	// No dialog when the URL itself names a user for the server, or when there is no terminal or
	// dialog function to ask with; the error page is then the result.
	if ((!proxy && has_user) || !terminal_exists(rq->terminal_serial) || !request_dialogs ||
	    !request_dialogs->show_auth_dialog) {
		mem_free(realm);
		rq->state = RQ_DONE;
		set_record(rq->shown, r);
		return false;
	}
	auth_dialog_data *d = mem_calloc<auth_dialog_data>();
	auth_dialog_layout(d, rq, realm, proxy);
	mem_free(realm);
	rq->dialog = RQ_AUTH_DIALOG;
	// The user's answer starts a new series, so the repeats after it get the full limit again.
	rq->redirect_count = 0;
	request_dialogs->show_auth_dialog(rq->terminal_serial, d);
	return true;
}

// Redirects and authentication answers are not pages to display yet, so they leave the state
// alone. A record already shown is not replaced.
static void consider_showing(url_request *rq)
{
	cache_record *r = rq->status.cached;
	if (r && !r->redirect && !is_auth_answer(r)) {
		rq->state = RQ_ARRIVING;
		if (!rq->shown)
			set_record(rq->shown, r);
	}
}

// Takes each status change of the load. Negative states are final, S_OK among them; for these it
// tries, in order, a certificate question, a redirect and authentication, and what none of them
// takes over is considered for showing. The progress function is never called from here, only
// through the timer.
void request_status_changed(load_status *status, void *data)
{
	url_request *rq = static_cast<url_request *>(data);
	sync_request_cache_entry(rq);
	int state = status->state;
	cache_record *r = status->cached;
	if (state < 0) {
		// Asked only when no record arrived, the setting is 1 and a terminal is there to answer.
		// Otherwise the error stands and the timer reports it.
		if (!r && rq->state == RQ_LOADING && is_certificate_state(state) &&
		    ssl_certificates == 1 && terminal_exists(rq->terminal_serial)) {
			ask_certificate_question(rq, state);
			rq->dialog = RQ_CERTIFICATE_QUESTION;
			rq->redirect_count = 0;
			restart_timer(rq, 0);
			return;
		}
		if (r && r->redirect && rq->state == RQ_LOADING) {
			if (follow_redirect(rq, r)) {
				restart_timer(rq, 0);
				return;
			}
		}
		// Reads the status afresh, because follow_redirect may just have set S_CYCLIC_REDIRECT
		// while the local state still holds the old value.
		if (r && is_auth_answer(r) && rq->state == RQ_LOADING &&
		    rq->status.state != S_CYCLIC_REDIRECT) {
			if (handle_auth_answer(rq, r)) {
				restart_timer(rq, 0);
				return;
			}
		}
		consider_showing(rq);
	} else if (state == S_TRANS) {
		consider_showing(rq);
	}
	restart_timer(rq, 0);
}

// Turns the load's status into the request's state and calls the progress function: once for a
// final status, and repeatedly while the load goes on.
void request_progress_timer(void *data)
{
	url_request *rq = static_cast<url_request *>(data);
	// The timer has fired, so its handle must be dropped before restart_timer or a release could
	// remove it a second time.
	rq->timer = nullptr;
	sync_request_cache_entry(rq);
	int64_t previous_length = rq->last_length;
	if (rq->shown)
		rq->last_length = rq->shown->length;
	int state = rq->status.state;
	if (state < 0) {
		// An open dialog keeps the request undecided. Otherwise, no record or too many redirects
		// means failure, a redirect record leaves the state as it is, S_OK means done, and any
		// other status with a record is an error with partial data.
		if (!rq->dialog) {
			if (!rq->held || state == S_CYCLIC_REDIRECT)
				rq->state = RQ_FAILED;
			else if (rq->held->redirect)
				;
			else if (state == S_OK)
				rq->state = RQ_DONE;
			else
				rq->state = RQ_ERROR;
		}
		rq->last_call_ms = rq->start_ms;
		// The last use of the request on this path, as on the others, so the progress function may
		// release it.
		rq->progress(rq, rq->progress_data);
		return;
	}
	if (state == S_TRANS) {
		// Set before the progress call, so that a release from inside it finds the timer and
		// removes it.
		rq->timer = add_timer(100, request_progress_timer, rq);
		int64_t now = now_ms();
		int64_t elapsed = now - rq->last_call_ms;
		// A clock set back gives a negative time; this round is skipped and the timer just set
		// looks again.
		if (elapsed < 0)
			return;
		// With a terminal, growth from 4096 to 8192 bytes is reported once 100 ms have passed
		// since the last call; without growth, the call waits for 1000 ms.
		bool grown = rq->shown && rq->last_length > previous_length;
		// Without a terminal nothing is drawn: arriving data is handed on at once, so that
		// the filter mode writes it out (and lets it go) before more piles up.
		if (elapsed > 999 || (grown && (elapsed > 99 || !rq->terminal_serial))) {
			rq->last_call_ms = now;
			rq->progress(rq, rq->progress_data);
		}
		return;
	}
	// Before data flows, for instance while connecting, one call a second is enough to keep the
	// status display moving.
	rq->timer = add_timer(1000, request_progress_timer, rq);
	rq->last_call_ms = rq->start_ms;
	rq->progress(rq, rq->progress_data);
}

// ---- the dialogs, shown with the dialog toolkit ----

static int toolkit_terminal_exists(uint64_t serial)
{
	return find_terminal(serial) != nullptr;
}

// The certificate question's box. An answer frees the question; a box that closes without one
// (its terminal went away) lets the question go.
struct question_box {
	certificate_question *question;
};

static void question_answered(void *data, int accepted)
{
	question_box *box = static_cast<question_box *>(data);
	certificate_question *q = box->question;
	// Cleared before the answer frees the question, so that question_box_closed doesn't free it
	// again when the box goes away.
	box->question = nullptr;
	if (q)
		answer_certificate_question(q, accepted);
}

static void question_yes(void *data)
{
	question_answered(data, 1);
}

static void question_no(void *data)
{
	question_answered(data, 0);
}

static void question_box_closed(dialog_instance *dlg)
{
	question_box *box = static_cast<question_box *>(dlg->desc->udata2);
	if (box->question)
		certificate_question_closed(box->question);
	box->question = nullptr;
}

static void toolkit_show_certificate_question(certificate_question *q, const char *title,
					      const char *text)
{
	text_terminal *term = find_terminal(q->terminal_serial);
	// The question was handed over with the call, so it must be closed here when no box can take
	// it.
	if (!term) {
		certificate_question_closed(q);
		return;
	}
	question_box *box = mem_calloc<question_box>();
	box->question = q;
	char *copy = heap_copy_string(text);
	// The box record and the text copy go on the owned list because both are needed as long as the
	// dialog is open.
	show_message_box(term, owned_list_new(box, copy, nullptr), title, AL_CENTER, copy, box, 2,
			 TEXT_(T_NO), question_no, B_ESC, TEXT_(T_YES), question_yes, B_ENTER);
	// The new box is the top window now; its dialog is reached that way to attach the hook for
	// closing without an answer.
	term_window *w = top_window(term);
	static_cast<dialog_instance *>(w->data)->desc->abort_hook = question_box_closed;
}

// The message, the two fields under their captions, then the buttons.
static void auth_window_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	auth_dialog_data *d = static_cast<auth_dialog_data *>(dlg->desc->udata2);
	const char *captions[2] = {TEXT_(T_USER_ID), TEXT_(T_PASSWORD)};
	int max = 0, min = 0;
	widen_to_longest_line(term, d->message, &max, 0);
	widen_to_longest_word(term, d->message, &min, 0);
	for (const char *caption : captions) {
		widen_to_longest_line(term, caption, &max, 0);
		widen_to_longest_word(term, caption, &min, 0);
	}
	widen_to_button_row(term, dlg->states + 2, 2, &max);
	widen_to_widest_button(term, dlg->states + 2, 2, &min);
	if (max < (int)sizeof d->user)
		max = (int)sizeof d->user;
	int w = dialog_inner_width(term, max, min);
	unsigned char color = dialog_text_color(term);
	// Pass 0 draws nothing and finds the width and height; the frame is then sized, centred and
	// drawn, and pass 1 draws the contents at the resulting position. A measured width of 40 gives
	// a dialog of 52, six columns free on each side.
	for (int pass = 0, rw = w; pass < 2; pass++) {
		text_terminal *draw = pass ? term : nullptr;
		int x = pass ? dlg->x + 6 : 0;
		int y = pass ? dlg->y + 3 : 0;
		int *width = pass ? nullptr : &rw;
		layout_wrapped_text(dlg, draw, d->message, x, &y, pass ? rw : w, width, color, 0);
		y++;
		for (int i = 0; i < 2; i++)
			layout_caption_and_field(dlg, draw, captions[i], &dlg->states[i], x, &y,
						 pass ? rw : w, width, color, 0);
		y++;
		layout_buttons(dlg, draw, dlg->states + 2, 2, x, &y, pass ? rw : w, width, AL_CENTER);
		if (!pass) {
			dlg->width = rw + 12;
			dlg->height = y + 4;
			dialog_center(dlg);
			dialog_draw_frame(dlg);
		}
	}
}

static int auth_ok_action(dialog_instance *dlg, dialog_control_state *)
{
	// The field values must reach the dialog data before auth_dialog_ok reads them. Closing the
	// window comes last, since its hook frees that data.
	dialog_store_values(dlg);
	auth_dialog_ok(static_cast<auth_dialog_data *>(dlg->desc->udata2));
	close_window(dlg->window);
	return 0;
}

static int auth_cancel_action(dialog_instance *dlg, dialog_control_state *)
{
	auth_dialog_cancel(static_cast<auth_dialog_data *>(dlg->desc->udata2));
	close_window(dlg->window);
	return 0;
}

static void auth_window_closed(dialog_instance *dlg)
{
	free_auth_dialog_data(static_cast<auth_dialog_data *>(dlg->desc->udata2));
}

static void toolkit_show_auth_dialog(uint64_t terminal_serial, auth_dialog_data *d)
{
	text_terminal *term = find_terminal(terminal_serial);
	// This function owns the data from the call on, so it frees it when the terminal is gone;
	// otherwise auth_window_closed does.
	if (!term) {
		free_auth_dialog_data(d);
		return;
	}
	// The order of the four controls is fixed: auth_window_layout expects the user and password
	// fields at 0 and 1 and the buttons from 2 on.
	dialog_desc *desc = dialog_desc_alloc(4, 0, nullptr);
	desc->title = d->title;
	desc->layout = auth_window_layout;
	desc->abort_hook = auth_window_closed;
	desc->udata2 = d;
	desc->controls[0] = {D_FIELD, 0, 0, nullptr, nullptr, (int)sizeof d->user, d->user, {},
			     nullptr};
	desc->controls[1] = {D_FIELD_PASS, 0, 0, nullptr, nullptr, (int)sizeof d->password,
			     d->password, {}, nullptr};
	desc->controls[2] = {D_BUTTON, B_ENTER, 0, auth_ok_action, nullptr, 0, nullptr, {},
			     TEXT_(T_OK)};
	desc->controls[3] = {D_BUTTON, B_ESC, 0, auth_cancel_action, nullptr, 0, nullptr, {},
			     TEXT_(T_CANCEL)};
	show_dialog(term, desc, owned_list_new(desc, nullptr));
}

static const request_dialog_ops toolkit_dialogs = {
	toolkit_terminal_exists, toolkit_show_certificate_question, toolkit_show_auth_dialog};
// May be pointed at other operations or at null; callers test it, and without it no terminal
// counts as existing, so nothing is asked.
const request_dialog_ops *request_dialogs = &toolkit_dialogs;
