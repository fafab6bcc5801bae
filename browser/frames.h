// Frame views of sessions: creating and emptying them, formatting them, sub-frames of
// framesets, link targets, loading with paced reformatting, refresh and image maps.
#pragma once

struct browsing_session;
struct frame_view;
struct frame_grid;
struct layout_options;
struct formatted_document;
struct url_request;

// A new frame with no document, below parent (or a main frame): depth parent's + 1 (1 without a
// parent), next reformat time now, flags 0, an id from a counter, margins -1, no timers,
// scrolling 2. It is not linked into the parent's sub-frames.
[[nodiscard]] frame_view *create_frame_view(browsing_session *session, frame_view *parent);
// Empties a frame: its sub-frames are cleared and freed, its location dropped, its document
// handed to the formatted-document cache, its request released; the record stays.
void clear_frame_view(frame_view *frame);
// Clears the frame and frees the record.
void destroy_frame_view(frame_view *frame);

// The progress function of a request that nobody follows.
void ignore_request_progress(url_request *request, void *data);

// Formats a frame (a frame without location is left alone), or a frame and all its sub-frames.
void format_frame_view(frame_view *frame);
void format_frame_tree(frame_view *frame);
// Builds the sub-frames of a frameset document from its grid.
void build_subframe_views(frame_view *frame, frame_grid *grid, layout_options *options);
// The frame that a target names, or none (load into the main frame as a new location).
frame_view *resolve_target_frame(browsing_session *session, const char *target, frame_view *frame);
// The progress function of every frame request (data: the frame).
void frame_load_progress(url_request *request, void *frame);
void reload_frame_tree(frame_view *frame, int cache_mode);
void refresh_timer_fired(void *frame);

// 1 when there is a document, its source request has ended and the frame's request too.
int document_loaded(formatted_document *document);
// 1 when there is no document or its source request has not ended.
int document_loading(formatted_document *document);

// Image maps: opens the map's URL; the continuation builds the menu.
void session_open_image_map(browsing_session *session, frame_view *frame, const char *url,
			    char *base_url, char *target);
void image_map_loaded(browsing_session *session);
struct image_map_entry;
// The action of an image-map menu entry.
void session_follow_link(image_map_entry *entry, browsing_session *session);
