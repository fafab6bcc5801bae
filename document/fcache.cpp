// The formatted-document cache.
#include "document/fcache.h"

#include "browser/session.h"
#include "config/options.h"
#include <cstring>
#include "document/fdoc.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/objreq.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"


// Finds the formatted document a frame shows and limits how many unshown ones are kept. A request
// is answered from the frame's own document, then from its session's unused list, and else by
// formatting the request's data anew. A document that a frame gives up goes to that list or is
// freed, and the shrinker trims the lists of the sessions in turn. A stored document matches by
// URL, layout options and change stamp, and its user_frame must be cleared before it is freed.
void (*frame_progress_function)(url_request *request, void *frame);

// Where the next trimming run starts in the session list.
static int session_rotation;

int formatted_document_current(const formatted_document *d)
{
	const url_request *rq = d->source_request;
	return rq && rq->shown && rq->shown->change_stamp == d->change_count;
}

// The usable body of the request's record; an empty range when there is none.
static void request_body(url_request *rq, const char **start, const char **end)
{
	const unsigned char *s, *e;
	if (get_request_body(rq, &s, &e)) {
		*start = *end = "";
		return;
	}
	*start = reinterpret_cast<const char *>(s);
	*end = reinterpret_cast<const char *>(e);
}

void release_frame_document(formatted_document **field)
{
	formatted_document *d = *field;
	if (!d)
		return;
	*field = nullptr;
	if (d->nested_frameset) {
		d->user_frame = nullptr;
		free_formatted_document(d);
		return;
	}
	d->user_frame = nullptr;
	if (!d->source_request || d->source_request->state >= 0 || !formatted_document_current(d) ||
	    !d->session) {
		free_formatted_document(d);
		return;
	}
	// Goes in at the head, so the tail, where the shrinker takes its victims, holds the document
	// that has waited longest.
	add_to_list(d->session->unused_documents, &d->list);
}

static bool same_url(const url_request *rq, const char *url)
{
	return rq && rq->url && url && !strcmp(rq->url, url);
}

formatted_document *obtain_formatted_document(frame_view *frame, url_request *request,
					      const char *url, layout_options *options)
{
	if (frame->margin_width != -1) {
		// Rounds up to units of 8: a margin_width of 10 gives 2, while 65 gives 9, which is out of
		// range and leaves the option alone. This precedes the comparisons because the margin is
		// one of the compared options.
		int margin = (frame->margin_width + 7) / 8;
		if (margin >= 0 && margin <= 8)
			options->margin = margin;
	}
	browsing_session *s = frame->session;
	if (s) {
		formatted_document *own = frame->document;
		if (own && same_url(own->source_request, url) && !layout_options_differ(&own->options, options) &&
		    formatted_document_current(own))
			return own;
		foreach_record_safe(formatted_document, d, next, s->unused_documents) {
			if (!same_url(d->source_request, url) || layout_options_differ(&d->options, options))
				continue;
			// Unlinked before the stamp test because both outcomes need it: a stale document is
			// freed and the search goes on, a current one passes to the frame.
			del_from_list(&d->list);
			if (!formatted_document_current(d)) {
				free_formatted_document(d);
				continue;
			}
			release_frame_document(&frame->document);
			d->user_frame = frame;
			if (frame_progress_function) {
				d->source_request->progress = frame_progress_function;
				d->source_request->progress_data = frame;
			}
			return d;
		}
	}
	// Happens even when the request has no record yet, so an answer of none leaves the frame
	// without a document.
	release_frame_document(&frame->document);
	if (!request->shown)
		return nullptr;
	formatted_document *d = new_formatted_document(options);
	d->user_frame = frame;
	d->session = s;
	int64_t started = now_ms();
	// The request must be attached before formatting, since format_document takes the base URL
	// from it.
	share_url_request(request, &d->source_request);
	cache_record *record = request->shown;
	const char *start, *end;
	request_body(request, &start, &end);
	format_document(record, start, end, d, s && frame != s->main_frame);
	d->change_count = record->change_stamp;
	d->format_time = now_ms() - started;
	call_cache_shrinkers(SH_CHECK_QUOTA, 0);
	return d;
}

int format_cache_shrinker(int request)
{
	int count = 0;
	int freed = 0;
	foreach_record(browsing_session, s, all_sessions) {
		foreach_record_safe(formatted_document, d, next, s->unused_documents) {
			if (request == SH_FREE_ALL || !formatted_document_current(d)) {
				del_from_list(&d->list);
				free_formatted_document(d);
				freed = ST_SOMETHING_FREED;
			} else {
				count++;
			}
		}
	}
	// With 3 current documents and a limit of 5, SH_CHECK_QUOTA ends here but SH_FREE_SOMETHING
	// goes on to free one. After SH_FREE_ALL the count is 0.
	if (count <= format_cache_size && (!count || request != SH_FREE_SOMETHING))
		return (count ? 0 : ST_CACHE_EMPTY) | freed;
	int sessions = (int)list_size(all_sessions);
	int idle = 0;
	// session_rotation outlives the call, so successive runs start at different sessions. idle
	// counts sessions in a row without unused documents; a full round of them ends the loop.
	for (;;) {
		if (session_rotation >= sessions)
			session_rotation = 0;
		browsing_session *s = nullptr;
		int i = 0;
		foreach_record(browsing_session, t, all_sessions)
			if (i++ == session_rotation) {
				s = t;
				break;
			}
		session_rotation++;
		if (s && !list_empty(s->unused_documents)) {
			formatted_document *oldest = list_record<formatted_document>(s->unused_documents.prev);
			del_from_list(&oldest->list);
			free_formatted_document(oldest);
			freed = ST_SOMETHING_FREED;
			count--;
			idle = 0;
			if (request == SH_FREE_SOMETHING || count <= format_cache_size)
				return ST_SOMETHING_FREED | (count ? 0 : ST_CACHE_EMPTY);
		} else if (++idle >= sessions) {
			return freed | (count ? 0 : ST_CACHE_EMPTY);
		}
	}
}

void register_format_shrinker()
{
	register_cache_shrinker(format_cache_shrinker, 1, "format");
}

static unsigned long frames_with_documents(const frame_view *f)
{
	if (!f)
		return 0;
	unsigned long n = f->document ? 1 : 0;
	foreach_record(frame_view, sub, const_cast<frame_view *>(f)->subframes)
		n += frames_with_documents(sub);
	return n;
}

unsigned long formatted_info(int kind)
{
	if (kind != 2 && kind != 3)
		internal_error("formatted_info: bad request");
	unsigned long n = 0;
	foreach_record(browsing_session, s, all_sessions) {
		if (kind == 2)
			n += list_size(s->unused_documents);
		n += frames_with_documents(s->main_frame);
	}
	return n;
}
