// Moving through a frame's document: scrolling, choosing the current link after a move,
// stepping from link to link, frames, mouse clicks and following a link.
//
// Moves change only the frame's view state (top line, left column, current link and their
// wanted copies); the caller redraws. Coordinates are document coordinates; the visible lines
// are top .. top + height - 1 and the visible columns left .. left + width - 1.
#pragma once

struct browsing_session;
struct frame_view;
struct page_link;
struct terminal_event;

page_link *current_link(frame_view *frame);
int link_on_visible_lines(frame_view *frame, page_link *link);
int link_fully_visible(frame_view *frame, page_link *link);
int current_link_visible(frame_view *frame);
void scroll_link_into_columns(frame_view *frame, page_link *link);
typedef int (*link_test)(frame_view *frame, page_link *link);
typedef void (*link_action)(frame_view *frame, page_link *link);
int find_link_in_direction(frame_view *frame, int start, int step, link_test test,
			   link_action action);
void select_link_on_screen(frame_view *frame, int direction, int scroll);
void keep_or_select_link(frame_view *frame);
// Braille terminals: clamps the free cursor into the document, scrolls it into view and makes the
// link under it current.
void sync_cursor_link(frame_view *frame);

// Moves, called through repeat_move.
typedef void (*view_move)(browsing_session *session, frame_view *frame, int argument);
void page_down(browsing_session *session, frame_view *frame, int flag);
void page_up(browsing_session *session, frame_view *frame, int flag);
void scroll_lines(browsing_session *session, frame_view *frame, int n);
void scroll_columns(browsing_session *session, frame_view *frame, int n);
void go_to_top(browsing_session *session, frame_view *frame, int unused);
void go_to_bottom(browsing_session *session, frame_view *frame, int unused);
void next_link_down(browsing_session *session, frame_view *frame, int unused);
void previous_link_up(browsing_session *session, frame_view *frame, int unused);

// Braille terminals only: the free cursor.
void braille_cursor_right(browsing_session *session, frame_view *frame, int unused);
void braille_cursor_left(browsing_session *session, frame_view *frame, int unused);
void braille_line_start(browsing_session *session, frame_view *frame, int unused);
void braille_line_end(browsing_session *session, frame_view *frame, int unused);
void braille_next_word(browsing_session *session, frame_view *frame, int unused);
void braille_previous_word(browsing_session *session, frame_view *frame, int unused);
// The next link (fields_only: the next form field) after the cursor, and the previous one.
void braille_next_link(browsing_session *session, frame_view *frame, int fields_only);
void braille_previous_link(browsing_session *session, frame_view *frame, int unused);

// The frame's sub-frame number i (the first when there is no such one), or none without any.
frame_view *nth_subframe(frame_view *frame, int i);
frame_view *current_frame_view(browsing_session *session);
void cycle_frame(browsing_session *session, int direction);
// 1: stay (the caller redraws); 2: a new document or dialog was started.
int activate_link(browsing_session *session, frame_view *frame);
// The URL that following the link opens (a new text), or none.
char *link_target_url(browsing_session *session, frame_view *frame, page_link *link);
// A mouse event at (x, y) relative to the frame.
int frame_mouse_click(browsing_session *session, frame_view *frame, terminal_event *event);
// The link-number box's answer.
void go_to_link_number(browsing_session *session, const char *text);
// Fills the parser's hook that shows a SELECT's menu as a pull-down.
void register_select_menu();
