// Frame views of sessions: creating and emptying them.
#include "browser/frames.h"

#include "browser/session.h"
#include "document/fcache.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "net/objreq.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"

static int frame_id_counter;

frame_view *create_frame_view(browsing_session *session, frame_view *parent)
{
	frame_view *f = mem_calloc<frame_view>();
	f->session = session;
	f->parent = parent;
	f->depth = parent ? parent->depth + 1 : 1;
	f->next_reformat_ms = now_ms();
	f->id = ++frame_id_counter;
	f->margin_width = f->margin_height = -1;
	f->scrolling = 2;
	init_list(f->subframes);
	return f;
}

// The progress function of a request whose frame went away.
static void ignore_progress(url_request *, void *)
{
}

static bool frame_below(const frame_view *frame, const frame_view *ancestor)
{
	for (const frame_view *f = frame ? frame->parent : nullptr; f; f = f->parent)
		if (f == ancestor)
			return true;
	return false;
}

void clear_frame_view(frame_view *frame)
{
	browsing_session *s = frame->session;
	if (s && s->target_frame && frame_below(s->target_frame, frame))
		s->target_frame = nullptr;
	foreach_record_safe(frame_view, sub, next, frame->subframes) {
		del_from_list(&sub->list);
		destroy_frame_view(sub);
	}
	frame->location = nullptr;
	frame->view = nullptr;
	formatted_document *d = frame->document;
	if (d && d->source_request && d->source_request->progress_data == frame) {
		d->source_request->progress = ignore_progress;
		d->source_request->progress_data = nullptr;
	}
	release_frame_document(&frame->document);
	release_url_request(&frame->request);
	if (frame->saved_link_background)
		mem_free(frame->saved_link_background);
	frame->saved_link_background = nullptr;
	frame->saved_link_background_count = 0;
	free_text(frame->fragment_to_go);
	free_text(frame->last_fragment);
	frame->fragment_to_go = frame->last_fragment = nullptr;
	frame->next_reformat_ms = now_ms();
	frame->loaded = frame->final = 0;
	if (frame->refresh_timer) {
		remove_timer(frame->refresh_timer);
		frame->refresh_timer = nullptr;
	}
}

void destroy_frame_view(frame_view *frame)
{
	clear_frame_view(frame);
	mem_free(frame);
}
