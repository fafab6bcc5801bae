// The formatted-document cache: which formatted document a frame shows.
//
// A frame keeps its document while it is current and laid out with the same options; otherwise
// an unused document of its session that matches is taken, or a new one is formatted and timed.
// Documents that no frame shows wait in their session's list of unused documents, most recent
// first; the "format" shrinker trims them to format_cache_size.
#pragma once

struct formatted_document;
struct frame_view;
struct layout_options;
struct url_request;

// The document the frame shall show for the request's data (the caller stores it in the frame),
// or none when the request has no cache record yet.
formatted_document *obtain_formatted_document(frame_view *frame, url_request *request,
					      const char *url, layout_options *options);
// 1 while the document's source request still has its record with the change stamp the
// document was formatted from.
int formatted_document_current(const formatted_document *document);
// Takes the document away from a frame's document field: freed when it is still loading, out of
// date, made for a nested frameset or without session; otherwise kept as its session's most
// recent unused document.
void release_frame_document(formatted_document **field);

// The "format" shrinker (requests SH_CHECK_QUOTA, SH_FREE_SOMETHING, SH_FREE_ALL).
int format_cache_shrinker(int request);
// Start-up: registers the shrinker under "format" with flags 1.
void register_format_shrinker();
// 2: formatted documents (unused ones and those shown by frames); 3: those shown by frames.
unsigned long formatted_info(int kind);

// The progress function that a reused document's request gets, with the frame as data; set by
// the session's frame loading. None: the request keeps its progress function.
extern void (*frame_progress_function)(url_request *request, void *frame);
