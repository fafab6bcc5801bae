// Loading documents for a session and choosing what to do with them: the pending request, its
// progress on the status line, error boxes, and, when data arrives, showing it in the target
// frame or asking the user what to do with an object of another type.
#pragma once

struct browsing_session;
struct frame_view;
struct url_request;
struct load_status;
struct association_item;

typedef void (*session_continuation)(browsing_session *session);

// Opens a URL for the session. The continuation defaults to choose_content_handler; typed marks
// what the user typed or chose, refresh a refresh.
void session_open_url_ex(browsing_session *session, session_continuation continuation,
			 const char *url, const char *target, frame_view *frame, int typed,
			 int refresh);
void session_open_url_top(browsing_session *session, const char *url, frame_view *frame);
int frame_allow_flags(frame_view *frame);
void session_load_progress(url_request *request, void *session);
void show_load_error_box(browsing_session *session, load_status *status, const char *url);
void choose_content_handler(browsing_session *session);
// 0 HTML, 1 plain text, -1 anything else; the type text goes to *type (the caller frees it).
int classify_document_type(url_request *request, char **type);
void enter_loaded_location(browsing_session *session, int display_mode, int replace);
// The pending request (with its permissions) becomes the frame's, which its progress reports to
// from now on; the frame takes a first progress call at once.
void hand_pending_request_to_frame(browsing_session *session, frame_view *frame);
int program_takes_url(const char *url, const association_item *association);
void type_query_display(browsing_session *session);
void type_query_cancel(browsing_session *session);
