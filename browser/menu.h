// The main menu and its actions: the menu bar of a session window with its pull-downs, the
// information boxes, the exit question, the "Go to URL", "Save URL" and search boxes, the
// question where a download goes, and the menus built on the fly (History, Downloads, Language,
// Character set).
#pragma once

struct browsing_session;
struct text_terminal;
struct menu_entry;
struct terminal_event;

// Fills the link menu's hooks for the download-target question and downloads.
void main_menu_setup();

// Opens the menu bar with that pull-down open (-1: none).
void open_menu_bar(browsing_session *session, int pulldown);
// The viewer's entry: the bar (with the first pull-down open), given the key or mouse event when
// there is one; 1 when the menu took the event (a key it does not use closes the bar again).
int open_menu_bar_with_event(browsing_session *session, int first_pulldown, terminal_event *event);
// The type question's "Save": where the type-query request's data go.
void ask_type_query_target(browsing_session *session);
void open_go_to_url_dialog(browsing_session *session, const char *text);
void open_save_url_dialog(browsing_session *session);
void open_search_dialog(browsing_session *session);
void open_search_backward_dialog(browsing_session *session);
void show_keys_for_session(browsing_session *session);
// The exit path: flag 0 asks; 1 asks only when the last terminal has a plain download running.
void request_exit(text_terminal *term, int flag, browsing_session *session);
void close_terminal_later(browsing_session *session);

// The file-name question of every save and download path. continuation gets the typed name and
// the mode (0 new, 1 overwrite, 2 continue); offer_continue 2 offers "Continue".
typedef void (*download_target_continuation)(browsing_session *session, const char *name, int mode);
typedef void (*download_target_cancel)(browsing_session *session);
void ask_download_target(browsing_session *session, const char *url, const char *head,
			 download_target_continuation continuation, download_target_cancel cancel,
			 int offer_continue);

// The character-set menu: with_default adds "Default" first and leaves out UTF-8. Choosing calls
// function(term, index as data, menu_data).
void charset_menu(text_terminal *term, int selected, int with_default,
		  void (*function)(text_terminal *, void *, void *), void *menu_data);

void free_dialog_histories();
