// Browsing sessions: what one terminal window shows.
//
// A session is the root window of its terminal. It holds a tree of frame views rooted in its
// main frame, the history of visited locations with a forward history, the request being opened,
// its own copy of the HTML settings, and the state of the questions it may ask. Documents that
// no frame shows wait in the session's list of unused documents. A frame may exist without a
// session, as in the "-dump" mode.
#pragma once

#include <cstdint>

#include "config/options.h"
#include "runtime/lists.h"

struct formatted_document;
struct history_location;
struct view_state;
struct screen_cell;
struct timer_entry;
struct url_request;
struct browsing_session;
struct text_terminal;
struct term_window;
struct terminal_event;
struct load_status;
struct transfer_progress;

// A cell under the current link's highlight, with its attribute before highlighting.
struct saved_link_cell {
	int x;
	int y;
	unsigned char attribute;
};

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
	int last_left;               // the viewer's last drawn column and line (-1: draw all)
	int last_top;
	saved_link_cell *saved_link_background; // the viewer's saved cells, or none
	int saved_link_background_count;
	int depth;                   // 1 for the main frame
	url_request *request;        // the request whose data the frame shows, or none
	char *fragment_to_go;        // or none
	char *last_fragment;         // or none
	list_head subframes;         // frame_view
	int64_t next_reformat_ms;
	int loaded;                  // the document is complete and shown; its refresh is armed
	int final;                   // the last formatting had complete data
	int current_frame;           // the viewer's flag
	int id;
	int margin_width;            // -1 none
	int margin_height;           // -1 none
	timer_entry *refresh_timer;  // or none
	unsigned char scrolling;     // 0 no, 1 yes, 2 default
	int allow_flags;             // the permissions the frame's request was opened with
};

// A visited location. Copies of a location share its view state.
struct history_location {
	list_head list;              // in a history, or in the parent's sub-locations
	history_location *parent;    // none for a top-level location
	char *frame_name;            // or none
	char *url;
	char *referrer;              // or none
	list_head sublocations;      // history_location, one per frame of a FRAMESET, in grid order
	view_state *view;            // a counted reference
	int id;
};

// What the pending request calls when it has data.
typedef void (*session_continuation)(browsing_session *session);

struct browsing_session {
	list_head list;              // in all_sessions, most recent first
	list_head history;           // history_location, the current one first
	list_head forward_history;   // history_location, the next one forward first
	text_terminal *terminal;
	term_window *window;
	int id;
	char *status_text;           // the last composed status line, or none
	frame_view *main_frame;
	url_request *pending_request; // being opened, or none
	int pending_allow_flags;     // the permissions it was opened with
	session_continuation continuation;
	char *target_name;           // of the pending request, or none
	frame_view *target_frame;    // of the pending request, or none
	char *start_target;          // the frame name of the first location, or none
	int refresh;                 // 1 while the pending request was opened by a refresh
	int wtd_num_steps;           // history steps of a pending history move (> 0 back)
	char *fragment;              // of the pending URL, or none
	html_settings settings;      // the session's HTML settings
	int count_prefix;            // the viewer's count prefix, 0 to 65536
	int count_active;
	int reload_level;            // the cache mode of the next reload
	url_request *type_query_request; // whose type is being asked about, or none
	char *type_query_program;    // or none
	int type_query_block;
	int type_query_takes_url;
	int type_query_allow_flags;
	char *download_url;          // for the download-target dialog, or none
	int download_allow_flags;
	char *search_text;           // or none
	char *last_search_text;      // or none
	int search_direction;        // +1 or -1
	int exit_question;
	list_head unused_documents;  // formatted_document, most recently released first
	char *image_map_base;        // or none
	char *image_map_target;      // or none
	int braille_line_mode;       // 0 none, 1 cursor on the title line, 2 on the status line
	char *new_window_target;     // or none
};

// All sessions, most recent first.
extern list_head all_sessions;

// The root window of a terminal's window stack.
void session_window_handler(term_window *window, terminal_event *event, int forward);

// The start data block: base session id, URL length n, target length t (32 bits each, this
// machine's byte order), the URL and the target. A target "_blank" is stored as empty. The
// caller frees the block.
[[nodiscard]] unsigned char *build_session_start_info(int base_session, const char *url,
						     const char *target, int *length);

void destroy_browsing_session(browsing_session *session);

// Opens what the user typed or chose.
void session_open_url(browsing_session *session, const char *url);
// Back (n > 0) or forward (n < 0) n locations; while a request is pending only stops it.
void session_history_step(browsing_session *session, int n);
// The continuation of a history step.
void ses_go_backward(browsing_session *session);
// Reloads the frames with cache mode level; -1: one above the previous reload level.
void session_reload(browsing_session *session, int level);
// 1 when a pending request was dropped.
int abort_pending_load(browsing_session *session);

void compose_status_text(browsing_session *session);
void draw_title_and_status(browsing_session *session);
// The page position text of the title line (a new text, or none).
[[nodiscard]] char *page_position_text(browsing_session *session);

// The current location's URL without its POST part, cut to size - 1 bytes; 0 when the history
// is empty. The main frame's document title likewise (0 when there is none).
int copy_current_url(browsing_session *session, char *buffer, int size);
int copy_current_title(browsing_session *session, char *buffer, int size);

// The coding by which a URL travels in a command line ("+++" and "+XX" escapes).
[[nodiscard]] char *encode_session_url(const char *url);
[[nodiscard]] char *decode_session_url(const char *text);

// Appends "999 B", "1.5 kB", "12 kB", "3.0 MB"...
void append_byte_count(char **text, int *length, int64_t bytes, text_terminal *term);
// Appends "Received <bytes>", and " of <size>" when the size is known: the progress's common
// opening in the status line and in the download window.
void append_received_count(char **text, int *length, const transfer_progress *p,
			   text_terminal *term);
// Appends the average speed "<label> 12 kB/s" (no label when none), and after 20 s
// ", <current label> 9.5 kB/s": the status line's and the download window's speeds.
void append_transfer_speeds(char **text, int *length, const transfer_progress *p,
			    text_terminal *term, const char *average_label, const char *current_label);

[[nodiscard]] history_location *alloc_history_location();
history_location *push_history_location(browsing_session *session);
void free_history_location(history_location *location);
// Takes every location off the list and frees it.
void free_location_list(list_head &head);
void free_forward_history(browsing_session *session);
// Copies the location tree of source into the new location for a new history entry when a
// sub-frame gets a new document; answers the copy of target.
history_location *copy_sublocations(browsing_session *session, history_location *new_location,
				    history_location *source, history_location *target);

// The colour attribute of the session's text on its background.
int session_color_attribute(browsing_session *session);
// The session with this id, or none.
browsing_session *find_session(int id);
// The serial of the session's terminal, 0 without one (what requests are tagged with).
uint64_t session_terminal_serial(browsing_session *session);

// Hooks that later components fill. None: the action does nothing.
struct session_hooks {
	void (*open_bookmarks)(browsing_session *session);
	// Scripts are not run: an image map's onclick text goes here.
	void (*run_script)(browsing_session *session, const char *script);
};
extern session_hooks session_component_hooks;

// Test seam: a session without a terminal (its window and terminal stay none).
browsing_session *create_session_for_tests(int width, int height);
