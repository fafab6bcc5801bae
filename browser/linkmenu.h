// What the viewer offers about the current link and document: the "Link" pull-down, the status
// line's description of the current link, the "Info" and "Header info" boxes, downloading a link
// or its image, and saving the document's source or its formatted text.
#pragma once

struct browsing_session;
struct text_terminal;

// The continuation of the download-target question: the typed name and the mode (0 new file,
// 1 overwrite, 2 continue).
typedef void (*download_target_function)(browsing_session *session, const char *name, int mode);

// Filled by the downloads component. None: the action does nothing.
struct download_hooks {
	// The file-name question for a URL (with its response head or none); offer_continue 2 offers
	// to continue an existing file (download mode), 1 does not (save mode).
	void (*ask_download_target)(browsing_session *session, const char *url, const char *head,
				    download_target_function chosen,
				    void (*cancel)(browsing_session *session), int offer_continue);
	// Starts the download of the session's download URL into the chosen file.
	download_target_function start_link_download;
	// Opens a file for writing in the folder (flags: 2 exclusive, 4 keep, 8 quiet on an existing
	// file): the handle, -1 after a reported failure, -2 for an existing file with flag 8.
	int (*open_download_file)(browsing_session *session, const char *folder, const char *name,
				  int flags);
};
extern download_hooks download_component_hooks;

// Opens the "Link" pull-down for the current link of the current frame.
void open_link_menu(text_terminal *term, browsing_session *session);
// The description of the current link (a new text), or none.
[[nodiscard]] char *current_link_text(browsing_session *session);
void copy_link_text(text_terminal *term, browsing_session *session);

// The box "No page is displayed" with that title on the session's terminal (when it has one).
void show_no_page_box(browsing_session *session, const char *title);
void show_document_info(browsing_session *session);
void show_header_info(browsing_session *session);
// The texts of the two boxes (new texts): none when no page is shown, or (header) when the
// cache does not hold the current location.
[[nodiscard]] char *document_info_text(browsing_session *session);
[[nodiscard]] char *header_info_text(browsing_session *session);

// Keys "d", "i" and "I".
void download_link_key(browsing_session *session);
void view_image_key(browsing_session *session);
void download_image_key(browsing_session *session);

// File > "Save as", the "Save URL" box's answer, File > "Save formatted document" and the
// continuation of its file-name question.
void save_document_source(browsing_session *session);
void save_url_as_chosen(browsing_session *session, const char *text);
void save_formatted_document(browsing_session *session);
void formatted_save_chosen(browsing_session *session, const char *name, int mode);

