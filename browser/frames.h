// Frame views of sessions: creating and emptying them.
#pragma once

struct browsing_session;
struct frame_view;

// A new frame with no document, below parent (or a main frame): depth parent's + 1 (1 without a
// parent), next reformat time now, flags 0, an id from a counter, margins -1, no timers,
// scrolling 2. It is not linked into the parent's sub-frames.
[[nodiscard]] frame_view *create_frame_view(browsing_session *session, frame_view *parent);
// Empties a frame: its sub-frames are cleared and freed, its location dropped, its document
// handed to the formatted-document cache, its request released; the record stays.
void clear_frame_view(frame_view *frame);
// Clears the frame and frees the record.
void destroy_frame_view(frame_view *frame);
