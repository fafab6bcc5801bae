// Searching in the current frame's document, forwards and backwards, over the document's
// search index. While a search text is set every hit on the screen is drawn with swapped
// colours.
#pragma once

struct browsing_session;
struct frame_view;
struct formatted_document;
struct search_position;
struct cell_position;

void start_search_forward(browsing_session *session, const char *text);
void start_search_backward(browsing_session *session, const char *text);
void search_again(browsing_session *session, frame_view *frame, int starting);
void search_again_backward(browsing_session *session, frame_view *frame, int starting);
// The position record holding the text index (a copy advanced to the index when inside one).
search_position *search_lookup(formatted_document *document, int index);
// The text indexes at which a match of length can start and touch lines first .. first + n - 1;
// -1 when there are none.
int search_range_for_lines(formatted_document *document, int first, int n, int length, int *from,
			   int *to);
// The document cells of hits on the frame's visible part (a new array), or -1 when there is no
// search text.
int search_hits_on_screen(frame_view *frame, cell_position **cells, int *count);
// 0 when a link on a hit became current, 1 when not.
int move_to_search_hit(frame_view *frame, int direction);
