// The fixture of the form and link-menu tests: a session frame without terminal showing a
// document formatted from HTML, with the real event loop and scheduler for loads.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browser/form.h"
#include "browser/session.h"
#include "browser/view.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "terminal/terminal.h"
#include "tests/document/layout_support.h"
#include "tests/protocols/load_helper.h"
#include "tests/support/shown_page.h"
#include "tests/support/test_support.h"

// A session frame showing a document formatted from HTML, with helpers to reach its controls.
struct form_fixture : protocol_test::protocol_fixture {
	browsing_session *session = nullptr;
	frame_view *frame = nullptr;
	formatted_text *text = nullptr;

	void show(const std::string &html, const char *head = nullptr,
		  const char *charset = "ISO-8859-1", int width = 80)
	{
		drop();
		session = session_showing(&text, html, head, charset, width, 20);
		frame = session->main_frame;
	}
	void drop()
	{
		if (session)
			free_session_showing(session, text);
		session = nullptr;
	}
	void TearDown() override
	{
		drop();
		protocol_fixture::TearDown();
	}
	// The first control (document order) with that name.
	form_field *control(const char *name)
	{
		form_field *found = nullptr;
		foreach_record(form_field, f, frame->document->form_fields)
			if (f->name && !strcmp(f->name, name))
				found = f;
		return found;
	}
	page_link *link_of(form_field *f)
	{
		for (int i = 0; i < frame->document->link_count; i++)
			if (frame->document->links[i].field == f)
				return &frame->document->links[i];
		return nullptr;
	}
	field_state *state(const char *name) { return field_state_of(frame, control(name)); }
	void set(const char *name, const std::string &value)
	{
		field_state *s = state(name);
		set_field_value(s, heap_copy_string(value.c_str()));
		s->state = (int)value.size();
	}
	std::string submit(const char *name)
	{
		form_field *c = control(name);
		EXPECT_TRUE(c) << name;
		return c ? take_text(form_submit_url(session, frame, c)) : "(no control)";
	}
	// Keys into the field; the answers of edit_form_field as a string of 0 and 1.
	std::string keys(const char *name, std::initializer_list<terminal_event> events)
	{
		page_link *l = link_of(control(name));
		frame->view->current_link = (int)(l - frame->document->links);
		std::string used;
		for (terminal_event ev : events)
			used += edit_form_field(session, frame, l, &ev, 0) ? '1' : '0';
		return used;
	}
	std::string value(const char *name) { return state(name)->value; }
	int cursor(const char *name) { return state(name)->state; }
};

