// Form fields: editing text fields and textareas by key and mouse, choosing SELECT options,
// resetting a form, and turning a form into the URL that submitting it opens.
//
// Field contents live in the frame's view state (browser/view.h), in the document's output
// character set; cursor and scroll positions are byte offsets, and in UTF-8 every move and
// deletion takes whole sequences. A submission URL is a GET URL with a query, or a URL with POST
// data: the URL, the byte 1, a content-type line ended by a newline and the body as lowercase
// hexadecimal.
#pragma once

#include "runtime/lists.h"

struct browsing_session;
struct frame_view;
struct form_field;
struct formatted_document;
struct page_link;
struct terminal_event;
struct text_terminal;

// One value sent with a submission; a list of them is sorted by position before use.
struct submission_entry {
	list_head list;
	int kind;     // the control's kind (FIELD_TEXT ...)
	char *name;
	char *value;
	int position; // the control's form position + its offset: the document order
};

// Gives a key to the text field or textarea of the link: 1 used, 0 refused. repeat: Up and Down
// move on to the first or last line.
int edit_form_field(browsing_session *session, frame_view *frame, page_link *link,
		    terminal_event *event, int repeat);
// A key (no modifiers, repeated) to the current link when it is a textarea.
void send_key_to_textarea(browsing_session *session, frame_view *frame, int key);
// Moves the cursor of a text field or textarea to the clicked cell (x, y relative to the frame).
void place_field_cursor_at(frame_view *frame, page_link *link, int x, int y);
// On braille terminals, while the field is not active: the cursor to the free cursor's cell.
void field_cursor_from_braille(frame_view *frame, page_link *link);

// The menu action of a SELECT option: data is the option index, menu_data the session.
void select_option_chosen(text_terminal *term, void *option, void *session);
// The chosen option of the select under the current link, or -1.
int selected_option_index(browsing_session *session);

void reset_form(frame_view *frame, int form_position);
// 1 when a control of the form is a submit or image control; a form without controls is an
// internal error.
int form_has_submit(formatted_document *document, int form_position);
// The URL that submitting through the control opens (a new text), or none; a reset control
// resets its form and gives none.
[[nodiscard]] char *form_submit_url(browsing_session *session, frame_view *frame,
				    form_field *control);

// The multipart/form-data body of the entries (a new block of *length bytes) and its 56-byte
// boundary (boundary has room for 57); none when a file cannot be read (a box has been shown
// when the session has a terminal).
[[nodiscard]] char *build_multipart_body(browsing_session *session, list_head *entries,
					 int *length, char *boundary, int terminal_charset,
					 int document_charset);
// Appends text urlencoded: blanks as "+", 0-9 A-Z a-z "-" "." "_" as they are, the rest "%XX".
void url_encode_append(const char *text, char **string, int *length);
// A copy with every newline as CR LF.
[[nodiscard]] char *crlf_copy(const char *text);
