// Frame views of sessions: creating, emptying and formatting them, sub-frames of framesets,
// link targets, paced reformatting while data arrives, refresh and reloading.
#include "browser/frames.h"

#include <cstring>

#include "browser/sesload.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_move.h"
#include "document/fcache.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_frames.h"
#include "document/html_r.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/objreq.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

// The counter is raised before use, so the first view gets id 1; all sessions share it.
static int frame_id_counter;

// The new view points to its parent but is not in the parent's list yet; build_grid links it. A
// view without a parent has depth 1.
frame_view *create_frame_view(browsing_session *session, frame_view *parent)
{
	frame_view *f = mem_calloc<frame_view>();
	f->session = session;
	f->parent = parent;
	f->depth = parent ? parent->depth + 1 : 1;
	f->next_reformat_ms = now_ms();
	f->id = ++frame_id_counter;
	// A margin of -1 means not set: build_grid passes the outer frame's margin on when a slot has
	// -1.
	f->margin_width = f->margin_height = -1;
	f->scrolling = 2;
	f->last_left = f->last_top = -1;
	init_list(f->subframes);
	return f;
}

// Replaces frame_load_progress on a request whose frame lets go of it, so that late progress calls
// do not reach a view that was cleared or freed.
void ignore_request_progress(url_request *, void *)
{
}

// Walks up the parent chain from above the frame, so a frame does not count as below itself, and a
// null frame gives false.
static bool frame_below(const frame_view *frame, const frame_view *ancestor)
{
	for (const frame_view *f = frame ? frame->parent : nullptr; f; f = f->parent)
		if (f == ancestor)
			return true;
	return false;
}

static void remove_refresh_timer(frame_view *frame)
{
	// The pointer is cleared together with the timer, so calling this again does nothing.
	if (frame->refresh_timer) {
		remove_timer(frame->refresh_timer);
		frame->refresh_timer = nullptr;
	}
}

// The session's target frame lies among the sub-frames of the frame, which go. A pending load
// keeps the frame that it loads into: that frame itself when it stays, else its name when the
// name finds it again; failing both the load is dropped, so that it never goes into the main
// frame in the place of a sub-frame.
static void forget_target_frame(browsing_session *s, frame_view *frame)
{
	frame_view *into = s->pending_request
				   ? resolve_target_frame(s, s->target_name, s->target_frame)
				   : nullptr;
	s->target_frame = nullptr;
	if (!into) // no pending load, or one that goes into the main frame as a new location
		return;
	if (!frame_below(into, frame)) {
		free_text(s->target_name);
		s->target_name = nullptr;
		s->target_frame = into;
		return;
	}
	const char *name = into->location ? into->location->frame_name : nullptr;
	if (name && *name && resolve_target_frame(s, name, nullptr) == into) {
		free_text(s->target_name);
		s->target_name = heap_copy_string(name);
		return;
	}
	abort_pending_load(s);
}

// Frees the sub-frames; a session target frame among them is forgotten.
static void free_subframes(frame_view *frame)
{
	browsing_session *s = frame->session;
	if (s && s->target_frame && frame_below(s->target_frame, frame))
		forget_target_frame(s, frame);
	foreach_record_safe(frame_view, sub, next, frame->subframes) {
		del_from_list(&sub->list);
		destroy_frame_view(sub);
	}
}

// Empties the view for reuse but keeps its session, parent, place and id. Sub-frames go first,
// while this view is still whole. Location and view state are only let go of, not freed: they stay
// with the history locations, from which build_grid takes them again.
void clear_frame_view(frame_view *frame)
{
	free_subframes(frame);
	frame->location = nullptr;
	frame->view = nullptr;
	formatted_document *d = frame->document;
	// The request may have been handed to another owner, so its callback is changed only while it
	// still points at this frame. This must happen before the release, after which the request may
	// be gone.
	if (d && d->source_request && d->source_request->progress_data == frame) {
		d->source_request->progress = ignore_request_progress;
		d->source_request->progress_data = nullptr;
	}
	release_frame_document(&frame->document);
	if (frame->request && frame->request->progress_data == frame) {
		frame->request->progress = ignore_request_progress;
		frame->request->progress_data = nullptr;
	}
	release_url_request(&frame->request);
	drop_saved_link_background(frame);
	free_text(frame->fragment_to_go);
	free_text(frame->last_fragment);
	frame->fragment_to_go = frame->last_fragment = nullptr;
	// A deadline of now lets the next progress call format without waiting.
	frame->next_reformat_ms = now_ms();
	frame->loaded = frame->final = 0;
	remove_refresh_timer(frame);
}

// The caller must have taken the view out of its parent's list first, as free_subframes does.
void destroy_frame_view(frame_view *frame)
{
	clear_frame_view(frame);
	mem_free(frame);
}

// ---- Document state ----

static bool request_ended(const url_request *rq)
{
	// Negative states are the final ones. A null request counts as not ended.
	return rq && rq->state < 0;
}

// Stricter than the opposite of document_loading: the request of the frame using the document must
// have ended too. With an ended source but a newer frame request still running, both functions
// return 0.
int document_loaded(formatted_document *document)
{
	if (!document || !request_ended(document->source_request))
		return 0;
	frame_view *f = document->user_frame;
	if (f && f->request && !request_ended(f->request))
		return 0;
	return 1;
}

int document_loading(formatted_document *document)
{
	return !document || !request_ended(document->source_request);
}

// ---- Formatting ----

static int palette_color_value(int index)
{
	// The mask keeps the index within 16 entries: 17 becomes 1.
	const palette_color &c = terminal_palette[index & 15];
	return make_color(c.red, c.green, c.blue);
}

// Collects the layout options from settings, terminal and frame, gets the document formatted for
// them, then rebuilds the sub-frames when they no longer fit it. Without a request the present
// document is kept.
void format_frame_view(frame_view *frame)
{
	if (!frame->location)
		return;
	browsing_session *s = frame->session;
	formatted_document *old = frame->document;
	// The old geometry is read now because frame->document is replaced below. With no old
	// document, -1 matches no real size and so counts as a change.
	int ow = old ? old->options.width : -1, oh = old ? old->options.height : -1;
	int ox = old ? old->options.x : -1, oy = old ? old->options.y : -1;
	layout_options o = {};
	const html_settings &h = s->settings;
	o.assumed_charset = h.html_assume_codepage;
	o.hard_assume = h.html_hard_assume;
	o.tables = h.html_tables;
	o.frames = h.html_frames;
	o.break_long_lines = h.html_break_long_lines;
	o.images = h.html_images;
	o.image_names = h.html_image_names;
	o.margin = h.html_margin;
	o.link_numbering = h.html_numbered_link_refs;
	o.table_order = h.html_table_order;
	o.auto_refresh = h.html_auto_refresh;
	o.font_size = h.html_font_size;
	o.display_images = h.html_display_images;
	o.image_scale = h.html_image_scale;
	o.bare_image_autoscale = h.html_bare_image_autoscale;
	text_terminal *term = s->terminal;
	bool color = term && term->spec->color;
	o.default_fg = palette_color_value(color ? h.html_text_color : 7);
	o.default_bg = palette_color_value(color ? h.html_background_color : 0);
	o.default_link = palette_color_value(color ? h.html_link_color : 15);
	// A sub-frame takes the charset found for its parent as its assumption, unless the user's
	// setting is forced.
	if (frame->parent && frame->parent->document && !o.hard_assume)
		o.assumed_charset = frame->parent->document->detected_charset;
	o.plain = frame->view ? frame->view->plain : 0;
	// A negative value means the type is not settled yet; the text is laid out as plain until
	// frame_load_progress decides.
	if (o.plain < 0)
		o.plain = 1;
	// Unbroken plain text gets the largest int as its size and a fixed origin, so its layout does
	// not depend on the frame's size or place.
	if (o.plain == 1 && !o.break_long_lines) {
		o.width = o.height = 2147483647;
		o.x = o.y = 0;
	} else {
		o.width = frame->width;
		o.height = frame->height;
		o.x = frame->x;
		o.y = frame->y;
	}
	o.scrolling = frame->scrolling;
	if (term) {
		o.color_level = h.html_ignore_document_color ? 0 : term->spec->color;
		o.output_charset = terminal_charset(term);
		o.braille = terminal_is_braille(term);
	} else {
		o.color_level = 3;
		o.output_charset = 0;
		o.braille = 0;
	}
	// The options own this copy until free_layout_options, so the location keeps its own name.
	o.frame_name = heap_copy_string(frame->location->frame_name);
	url_request *rq = frame->request;
	formatted_document *d =
		rq ? obtain_formatted_document(frame, rq, rq->url, &o) : frame->document;
	free_layout_options(&o);
	if (rq)
		frame->document = d;
	if (!d)
		return;
	int subframes = (int)list_size(frame->subframes);
	bool rebuild = false;
	bool loading = document_loading(d);
	// Sub-frames are rebuilt in three cases: the document has no frames but old ones remain; their
	// number differs and the source has ended, since a grid still arriving may grow; or the source
	// has ended and the size or origin changed, say from width 80 to 100.
	if (!d->frames) {
		rebuild = subframes > 0;
	} else if (subframes != d->frames->count && (document_loaded(d) || !loading)) {
		rebuild = true;
	} else if (request_ended(d->source_request) &&
		   (d->options.width != ow || d->options.height != oh || d->options.x != ox ||
		    d->options.y != oy)) {
		rebuild = true;
	}
	if (rebuild) {
		// build_grid appends to the list, so the old views must go first. Their history locations
		// survive, and with them the URLs and view states.
		free_subframes(frame);
		if (d->frames)
			build_subframe_views(frame, d->frames, &d->options);
	}
}

void format_frame_tree(frame_view *frame)
{
	// A sub-frame holding only a nested grid has no request; build_grid gave it its document, so
	// it is skipped here, but its own sub-frames are still visited.
	if (frame->request)
		format_frame_view(frame);
	foreach_record(frame_view, sub, frame->subframes)
		format_frame_tree(sub);
}

// The nearest frame from this one upward that has a request.
static frame_view *frame_with_request(frame_view *frame)
{
	for (frame_view *f = frame; f; f = f->parent)
		if (f->request)
			return f;
	return nullptr;
}

// Creates a sub-frame for each slot, row by row, starts its load or recurses into its nested grid.
// frame->document must be set already, because nested grids copy its options.
static void build_grid(frame_view *frame, frame_grid *grid, history_location *location)
{
	browsing_session *s = frame->session;
	// With equal counts the existing locations are kept, and each sub-frame opens the URL stored
	// there rather than the slot's. Otherwise they are freed and made anew from the slots.
	bool reuse = (int)list_size(location->sublocations) == grid->count;
	if (!reuse)
		free_location_list(location->sublocations);
	list_head *next_location = location->sublocations.next;
	int y = frame->y;
	// The count also bounds both loops, so a last row may be short: 2 rows of 2 columns with a
	// count of 3 put one frame in the second row.
	for (int row = 0, i = 0; row < grid->rows && i < grid->count; row++) {
		int x = frame->x;
		int row_height = 0;
		for (int column = 0; column < grid->columns && i < grid->count; column++, i++) {
			frame_slot *slot = &grid->slots[i];
			frame_view *sub = create_frame_view(s, frame);
			history_location *l;
			if (!reuse) {
				l = alloc_history_location();
				l->parent = location;
				add_to_list_end(location->sublocations, &l->list);
				l->frame_name = heap_copy_string(slot->name);
				l->url = heap_copy_string(slot->url ? slot->url : "");
				// The fragment is taken off the URL before loading; the sub-frame owns it, and
				// clear_frame_view frees it.
				char *fragment = take_url_fragment(l->url);
				sub->fragment_to_go = fragment;
			} else {
				l = list_record<history_location>(next_location);
				next_location = next_location->next;
			}
			sub->x = x;
			sub->y = y;
			sub->width = slot->width;
			sub->height = slot->height;
			sub->scrolling = slot->scrolling;
			sub->location = l;
			sub->view = l->view;
			sub->margin_width = slot->margin_width != -1 ? slot->margin_width
								     : frame->margin_width;
			sub->margin_height = slot->margin_height != -1 ? slot->margin_height
								       : frame->margin_height;
			add_to_list_end(frame->subframes, &sub->list);
			if (!slot->sub_grid) {
				// The main frame has depth 1, so views down to depth 7 are loaded and deeper ones
				// stay empty. This stops a frameset that includes itself from nesting without end.
				if (frame->depth < 7 && l->url && *l->url) {
					// A frame made for a nested grid has no request, so the referrer is the URL of
					// the nearest outer frame that has one.
					frame_view *rf = frame_with_request(frame);
					const char *referrer = rf ? rf->request->url : nullptr;
					char *ref = heap_copy_string(referrer);
					// The permissions come from the referring page and stay in the view, because
					// reload_frame_tree uses them again.
					sub->allow_flags = ref ? url_allow_flags(ref) : 0;
					open_url_request(session_terminal_serial(s), l->url, ref,
							 PRI_FRAME, NC_IF_MOD, sub->allow_flags,
							 frame_load_progress, sub, &sub->request);
					free_text(ref);
				}
			} else {
				layout_options o;
				copy_layout_options(&o, &frame->document->options);
				formatted_document *d = new_formatted_document(&o);
				free_layout_options(&o);
				// The nested grid is copied because the slot belongs to the outer document, which
				// this one may outlive.
				d->frames = copy_frame_grid(slot->sub_grid);
				d->nested_frameset = 1;
				d->session = s;
				d->user_frame = sub;
				sub->document = d;
				build_grid(sub, d->frames, l);
			}
			// One cell is left between frames: a slot at column 0 with width 39 puts the next at
			// column 40.
			x += slot->width + 1;
			row_height = slot->height;
		}
		y += row_height + 1;
	}
}

void build_subframe_views(frame_view *frame, frame_grid *grid, layout_options *)
{
	if (frame->location)
		build_grid(frame, grid, frame->location);
}

// ---- Targets ----

static frame_view *find_named_frame(frame_view *frame, const char *name)
{
	foreach_record(frame_view, sub, frame->subframes)
		if (sub->location && sub->location->frame_name &&
		    !strcmp_nocase(sub->location->frame_name, name))
			return sub;
	foreach_record(frame_view, sub, frame->subframes)
		if (frame_view *f = find_named_frame(sub, name))
			return f;
	return nullptr;
}

// A null result means that no existing frame fits: the target is "_blank" or a name not found in
// the session. An empty target gives the starting frame.
frame_view *resolve_target_frame(browsing_session *session, const char *target, frame_view *frame)
{
	if (!frame)
		frame = session->main_frame;
	if (!target || !*target)
		return frame;
	if (!strcmp_nocase(target, "_blank"))
		return nullptr;
	if (!strcmp_nocase(target, "_top"))
		return session->main_frame;
	if (!strcmp_nocase(target, "_self"))
		return frame;
	if (!strcmp_nocase(target, "_parent")) {
		// Frames without a request only hold a nested grid, so they are passed over as parents.
		for (frame_view *f = frame->parent; f; f = f->parent)
			if (f->request)
				return f;
		return session->main_frame;
	}
	frame_view *m = session->main_frame;
	if (m->location && m->location->frame_name && !strcmp_nocase(m->location->frame_name, target))
		return m;
	return find_named_frame(m, target);
}

// ---- Loading ----

static void arm_refresh(frame_view *frame)
{
	formatted_document *d = frame->document;
	remove_refresh_timer(frame);
	// The cast comes before the multiplication: 3000000 seconds give 3000000000 ms, more than a
	// 32-bit int holds.
	frame->refresh_timer =
		add_timer((int64_t)d->refresh_seconds * 1000, refresh_timer_fired, frame);
}

// The last fragment gone to becomes the fragment to go to again (unless another waits).
static void go_to_fragment_again(frame_view *frame)
{
	if (!frame->last_fragment)
		return;
	// Ownership moves with the pointer: the text is either freed or handed over, so one field
	// holds it afterwards.
	if (frame->fragment_to_go) {
		mem_free(frame->last_fragment);
	} else {
		frame->fragment_to_go = frame->last_fragment;
	}
	frame->last_fragment = nullptr;
}

// Slow documents are reformatted less often. A draw time of 20 and a format time of 40 give 140 +
// 600 = 740 ms. The wait is at least 200 ms, and at most 1000 ms when no document was there
// before, so that a first display is soon updated.
static void set_next_reformat(frame_view *frame, bool had_document)
{
	formatted_document *d = frame->document;
	int64_t t;
	if (d) {
		t = 7 * d->draw_time;
		if (!frame->final)
			t += 15 * d->format_time;
		if (t < 200)
			t = 200;
		if (!had_document && t > 1000)
			t = 1000;
	} else {
		t = 200;
	}
	frame->next_reformat_ms = now_ms() + t;
}

static void show_error_of(frame_view *frame, url_request *rq)
{
	browsing_session *s = frame->session;
	if ((rq->state == RQ_FAILED || rq->state == RQ_ERROR) &&
	    (rq == frame->request || rq == s->pending_request) && !rq->rejected)
		show_load_error_box(s, &rq->status, rq->url);
}

// Called as data arrives; formats and redraws at a limited pace. "final" means the complete text
// is formatted and only redrawing is left; "loaded" means the finished document has been handled,
// after which calls only report errors until something loads again.
void frame_load_progress(url_request *rq, void *data)
{
	frame_view *frame = (frame_view *)data;
	browsing_session *s = frame->session;
	if (frame->loaded) {
		if (document_loaded(frame->document)) {
			show_error_of(frame, rq);
			return;
		}
		frame->loaded = 0;
		frame->final = 1;
	}
	// When the source itself is still loading, more text will come, so formatting must go on.
	if (frame->final && document_loading(frame->document))
		frame->final = 0;
	// The undecided type is settled once the request has ended, and before the formatting below,
	// which reads it.
	if (frame->view && frame->view->plain == -1 && request_ended(rq)) {
		int kind = classify_document_type(frame->request, nullptr);
		frame->view->plain = kind == 0 ? 0 : 1;
	}
	// Must be read before format_frame_view, which may set the document.
	bool had_document = frame->document != nullptr;
	bool ended = request_ended(frame->request);
	bool loaded_step = false;
	if (ended && (!frame->document || document_loaded(frame->document))) {
		if (!frame->final) {
			format_frame_view(frame);
			go_to_fragment_again(frame);
		}
		redraw_frame_timed(frame);
		loaded_step = true;
	} else if (now_ms() < frame->next_reformat_ms && !(rq == frame->request && ended)) {
		compose_status_text(s);
		draw_title_and_status(s);
		show_error_of(frame, rq);
		return;
	} else {
		if (!frame->final) {
			format_frame_view(frame);
			// The whole source is now formatted, so later calls can skip formatting; the fragment
			// is gone to again because its place may only now exist.
			if (ended && !document_loading(frame->document)) {
				go_to_fragment_again(frame);
				frame->final = 1;
			}
		}
		redraw_frame_timed(frame);
		if (ended)
			loaded_step = true;
		else
			set_next_reformat(frame, had_document);
	}
	if (loaded_step) {
		if (document_loaded(frame->document)) {
			frame->loaded = 1;
			frame->final = 0;
			if (frame->document->refresh_url)
				arm_refresh(frame);
		} else {
			set_next_reformat(frame, had_document);
		}
	}
	show_error_of(frame, rq);
}

void refresh_timer_fired(void *data)
{
	frame_view *frame = (frame_view *)data;
	browsing_session *s = frame->session;
	// The timer has already fired, so the pointer is dropped without removing it.
	frame->refresh_timer = nullptr;
	// A refresh must not disturb a load in progress; it tries again after 500 ms.
	if (s->pending_request) {
		frame->refresh_timer = add_timer(500, refresh_timer_fired, frame);
		return;
	}
	formatted_document *d = frame->document;
	if (!d || !d->refresh_url)
		return;
	arm_refresh(frame);
	// Opening the URL may replace the document that owns this text, so a copy is passed.
	char *url = heap_copy_string(d->refresh_url);
	session_open_url_ex(s, nullptr, url, "_self", frame, 0, 1);
	mem_free(url);
}

// Only frames without sub-frames are reloaded; a frameset passes the call down. Frames whose
// document is still loading are left alone.
void reload_frame_tree(frame_view *frame, int cache_mode)
{
	if (!list_empty(frame->subframes)) {
		foreach_record(frame_view, sub, frame->subframes)
			reload_frame_tree(sub, cache_mode);
		return;
	}
	if (!frame->request)
		return;
	if (frame->document && !document_loaded(frame->document))
		return;
	browsing_session *s = frame->session;
	// The frame's own permissions, not those of a typed URL: a file: frame refused inside a
	// remote frameset stays refused after a reload.
	int allow = frame->allow_flags;
	// The URL belongs to the request released below, so it is copied first.
	char *url = heap_copy_string(frame->request->url);
	url_request *old = frame->request;
	old->progress = ignore_request_progress;
	old->progress_data = nullptr;
	release_url_request(&frame->request);
	if (frame->document)
		release_url_request(&frame->document->source_request);
	open_url_request(session_terminal_serial(s), url, nullptr, PRI_MAIN, cache_mode,
			 allow, frame_load_progress, frame, &frame->request);
	mem_free(url);
	// The old document stays in place but follows the new request, so document_loaded reports 0
	// until the new data is complete.
	if (frame->document)
		share_url_request(frame->request, &frame->document->source_request);
	frame->next_reformat_ms = now_ms();
	frame->loaded = frame->final = 0;
}

// ---- Image maps ----

void session_open_image_map(browsing_session *session, frame_view *frame, const char *url,
			    char *base_url, char *target)
{
	free_text(session->image_map_base);
	free_text(session->image_map_target);
	// The session takes over both texts and frees them at the next map. They are stored before the
	// load starts because image_map_loaded reads them.
	session->image_map_base = base_url;
	session->image_map_target = target;
	session_open_url_ex(session, image_map_loaded, url, nullptr, frame, 0, 0);
}

static void free_map_menu(void *menu)
{
	free_image_map_menu((image_map_menu *)menu);
}

static void map_entry_chosen(text_terminal *, void *entry, void *session)
{
	session_follow_link((image_map_entry *)entry, (browsing_session *)session);
}

void image_map_loaded(browsing_session *session)
{
	url_request *rq = session->pending_request;
	// Earlier progress states are ignored and the request keeps running.
	if (!rq || (rq->state != RQ_ERROR && rq->state != RQ_DONE))
		return;
	frame_view *f = current_frame_view(session);
	const unsigned char *start, *end;
	image_map_menu *menu = nullptr;
	// Both calls return 0 on success; the menu is shown only when the body could be had and a map
	// built from it.
	if (f && f->document && session->terminal && !get_request_body(rq, &start, &end) &&
	    !build_image_map_menu(rq->shown && rq->shown->head ? rq->shown->head : "",
				  (const char *)start, (const char *)end, session->fragment, &menu,
				  session->image_map_base, session->image_map_target,
				  session->settings.html_assume_codepage,
				  session->settings.html_hard_assume,
				  f->document->options.output_charset)) {
		menu_entry *entries = menu_entries_new(MENU_FREE_ARRAY);
		for (int i = 0; i < menu->count; i++)
			menu_entries_add(&entries, menu->entries[i].label ? menu->entries[i].label : "",
					 "", "", map_entry_chosen, &menu->entries[i], 0, i);
		// The menu owns the map's entries while it is shown.
		show_pulldown_at(session->terminal, entries, session, 0, free_map_menu, menu);
	}
	// Done last, since the map is built from this request's body. It also ends the load when no
	// menu was shown.
	abort_pending_load(session);
}

// The script runs before the link opens; an entry may have either, both or neither.
void session_follow_link(image_map_entry *entry, browsing_session *session)
{
	if (entry->onclick && session_component_hooks.run_script)
		session_component_hooks.run_script(session, entry->onclick);
	if (entry->url)
		session_open_url_ex(session, nullptr, entry->url, entry->target,
				    current_frame_view(session), 0, 0);
}
