// A session without terminal whose main frame shows a document formatted from HTML (the viewer
// and form tests).
#pragma once

#include <string>

#include "browser/session.h"
#include "browser/view.h"
#include "runtime/error.h"
#include "tests/document/layout_support.h"

// Formats the HTML (layout_test_options of that width and character set, the head lines) into
// *text and answers a new session of that size whose main frame shows it.
inline browsing_session *session_showing(formatted_text **text, const std::string &html,
					 const char *head, const char *charset, int width,
					 int height)
{
	layout_options o = layout_test_options(width, 0, 0, charset);
	*text = new formatted_text(html, o, head);
	free_layout_options(&o);
	browsing_session *session = create_session_for_tests(width, height);
	session->main_frame->document = (*text)->doc;
	session->main_frame->view = new_view_state();
	return session;
}

// Gives back a session of session_showing and its document.
inline void free_session_showing(browsing_session *session, formatted_text *text)
{
	frame_view *frame = session->main_frame;
	view_state *v = frame->view;
	frame->document = nullptr;
	frame->view = nullptr;
	destroy_vs(v);
	destroy_browsing_session(session);
	mem_free(session);
	delete text;
}
