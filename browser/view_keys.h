// The viewer's keyboard and mouse commands: the frame level (moves, links, search, frames, the
// count prefix) and the session level (history, reload, dialogs, exit, routing of mouse events).
#pragma once

struct browsing_session;
struct frame_view;
struct terminal_event;

struct text_terminal;
struct new_window_method;

typedef void (*view_move)(browsing_session *session, frame_view *frame, int argument);

// 0 not handled, 1 handled and redrawn, 2 handled without redraw.
int frame_view_event(browsing_session *session, terminal_event *event);
void session_document_event(browsing_session *session, terminal_event *event);
void repeat_move(browsing_session *session, frame_view *frame, view_move move, int argument);
void apply_to_current_frame(browsing_session *session,
			    void (*function)(browsing_session *, frame_view *, int), int argument);
void frame_to_full_window(browsing_session *session, frame_view *frame);
void toggle_source_view(browsing_session *session, frame_view *frame);

// New program windows: 0 when this terminal has no way to open one, 1 for one, 2 for several.
int count_new_window_methods(text_terminal *term);
// With several ways a menu of them, with one that way at once: a copy of the session, or the
// current link of the current frame (link 1) in a copy of the session.
void new_window_menu(text_terminal *term, int link, browsing_session *session);
void open_session_in_new_window(text_terminal *term, new_window_method *method,
				browsing_session *session);
void open_link_in_new_window(text_terminal *term, new_window_method *method,
			     browsing_session *session);
