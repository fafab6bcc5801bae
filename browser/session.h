// Browsing sessions and their frames: the records that the formatted-document cache and the
// filter mode use.
//
// A session shows its documents in a tree of frame views rooted in its main frame; documents
// that no frame shows wait in the session's list of unused documents. The session component
// gives these records the rest of their fields (history, terminal, pending loads, settings);
// until then a frame may exist without a session, as in the "-dump" mode.
#pragma once

#include <cstdint>

#include "runtime/lists.h"

struct formatted_document;
struct history_location;
struct view_state;
struct screen_cell;
struct timer_entry;
struct url_request;
struct browsing_session;

// One frame: the main frame of a session, or a sub-frame of a FRAMESET.
struct frame_view {
	list_head list;              // in the parent's sub-frames
	frame_view *parent;          // none for the main frame
	browsing_session *session;   // or none
	history_location *location;  // or none
	view_state *view;            // the location's view state, or none
	formatted_document *document; // or none
	int width;
	int height;
	int x;
	int y;
	int last_left;               // the viewer's last drawn column and line
	int last_top;
	screen_cell *saved_link_background; // the viewer's saved cells, or none
	int saved_link_background_count;
	int depth;                   // 1 for the main frame
	url_request *request;        // the request whose data the frame shows, or none
	char *fragment_to_go;        // or none
	char *last_fragment;         // or none
	list_head subframes;         // frame_view
	int64_t next_reformat_ms;
	int loaded;
	int final;
	int current_frame;           // the viewer's flag
	int id;
	int margin_width;            // -1 none
	int margin_height;           // -1 none
	timer_entry *refresh_timer;  // or none
	unsigned char scrolling;     // 0 no, 1 yes, 2 default
};

// A browsing session as far as the frames and the document cache need it.
struct browsing_session {
	list_head list;              // in all_sessions, most recent first
	int id;
	frame_view *main_frame;
	frame_view *target_frame;    // of the pending request, or none
	list_head unused_documents;  // formatted_document, most recently released first
};

// All sessions, most recent first.
extern list_head all_sessions;
