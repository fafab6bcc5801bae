// The association, extension and block-list windows on a test terminal: their lines, the edit
// dialogs (the flags they do not show keep their values), search, and the boxes of the
// protocol-program hand-off.
#include <gtest/gtest.h>

#include <string>

#include "intl/charsets.h"
#include "intl/language.h"
#include "protocols/block.h"
#include "protocols/extprog.h"
#include "protocols/typeedit.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "terminal/bfu.h"
#include "terminal/listedit.h"
#include "tests/support/terminal_support.h"
#include "tests/support/terminal_typing.h"

namespace {

// Works the association and block-list windows with key presses on a test terminal, and checks the
// screen as well as the lists behind it. The lists and the window descriptors are global, so a
// test adds its own items and TearDown clears both. Line texts and searches are checked without a
// window, by calling the functions that the descriptors hold. Where keys are used their order
// matters, since each one goes to the field or box that has the focus at that moment.
struct editors : ::testing::Test {
	void SetUp() override
	{
		init_codepages();
		init_translations();
	}
	// This runs after a failed ASSERT as well, so a window left open by one test does not count as
	// open in the next.
	void TearDown() override
	{
		free_type_tables();
		free_blocklist();
		free_protocol_programs();
		reinit_list_window(&association_list_desc);
		reinit_list_window(&extension_list_desc);
		reinit_list_window(&blocklist_list_desc);
	}
	// The line of one item as the descriptor words it: with for_display 1 an association shows its
	// program, with 0 the line stops after the content types.
	static std::string line(list_editor_desc &d, test_terminal &t, list_editor_item *item,
				int for_display)
	{
		return take_text(d.item_text(t.term, item, for_display));
	}
};

association_item *first_association()
{
	// The list must hold an item, because the node behind the head is taken as one without a
	// check.
	return list_record<association_item>(association_list.list.next);
}

TEST_F(editors, association_edit_keeps_the_hidden_flags)
{
	association_item a{};
	// The casts only satisfy the field types: the list keeps copies, so the literals are not
	// written to.
	a.label = const_cast<char *>("viewer");
	a.content_types = const_cast<char *>("image/png");
	a.program = const_cast<char *>("display %");
	// The values differ on purpose from those of a new association, which has all four run and ask
	// flags at 1 and both accept flags at 0. A dialog that reset a flag it does not show would
	// therefore be noticed.
	a.run_on_terminal = 0;
	a.run_in_xwindow = 1;
	a.block_terminal = 0;
	a.ask_before_opening = 1;
	a.accepts_http = 0;
	a.accepts_ftp = 1;
	a.system_id = TYPES_SYSTEM_ID;
	add_association(&a);
	test_terminal t(80, 25);
	open_associations_manager(t.term, nullptr, nullptr);
	ASSERT_EQ(association_list_desc.open, 1);
	EXPECT_NE(screen_text(t).find("viewer: image/png -> display %"), std::string::npos);
	// Moves from the heading to the only item, so that "e" has something to edit.
	t.key(KBD_DOWN);
	t.key('e');
	EXPECT_NE(screen_text(t).find("Edit association"), std::string::npos);
	// The cursor stands at the end of the field, so the digit is appended: "viewer" becomes
	// "viewer2".
	type_text(t, "2");	  // the label grows
	// From the label over the content types and the program to the first check box.
	t.key(KBD_TAB);
	t.key(KBD_TAB);
	t.key(KBD_TAB);	  // "Ask before opening"
	// Space flips the box: asking goes from 1 to 0 here, and accepting HTTP from 0 to 1 below.
	t.key(' ');
	t.key(KBD_TAB);	  // "Accepts HTTP URLs"
	t.key(' ');
	t.key(KBD_ENTER); // OK
	association_item *e = first_association();
	EXPECT_STREQ(e->label, "viewer2");
	EXPECT_STREQ(e->content_types, "image/png");
	EXPECT_STREQ(e->program, "display %");
	EXPECT_EQ(e->ask_before_opening, 0);
	EXPECT_EQ(e->accepts_http, 1);
	EXPECT_EQ(e->accepts_ftp, 1);
	EXPECT_EQ(e->run_on_terminal, 0);
	EXPECT_EQ(e->run_in_xwindow, 1);
	EXPECT_EQ(e->block_terminal, 0);
	EXPECT_EQ(e->system_id, TYPES_SYSTEM_ID);
	// The edit changes the item in place and does not add a second one.
	EXPECT_EQ(list_size(association_list.list), 1u);
	EXPECT_EQ(association_list_desc.changed, 1);
	// Cancel leaves the item alone.
	t.key('e');
	type_text(t, "zzz");
	t.key(KBD_ESC);
	EXPECT_STREQ(first_association()->label, "viewer2");
	// Adding: a new association with the default flags.
	t.key('a');
	EXPECT_NE(screen_text(t).find("Add association"), std::string::npos);
	type_text(t, "pdf");
	t.key(KBD_TAB);
	type_text(t, "application/pdf");
	t.key(KBD_TAB);
	type_text(t, "xpdf %");
	t.key(KBD_ENTER);
	EXPECT_EQ(list_size(association_list.list), 2u);
	// The window puts the new item behind the selected one, here at the end, whereas
	// add_association puts it at the front.
	association_item *n = list_record<association_item>(association_list.list.prev);
	EXPECT_STREQ(n->label, "pdf");
	// Each flag is 0 or 1, so a sum of 4 means that all four are set.
	EXPECT_EQ(n->run_on_terminal + n->run_in_xwindow + n->block_terminal +
		      n->ask_before_opening, 4);
	EXPECT_EQ(n->accepts_http + n->accepts_ftp, 0);
	t.key(KBD_ESC);
	EXPECT_EQ(association_list_desc.open, 0);
}

TEST_F(editors, association_and_extension_lines_and_search)
{
	test_terminal t(80, 25);
	association_item a{};
	a.label = const_cast<char *>("old");
	a.content_types = const_cast<char *>("video/x");
	a.program = const_cast<char *>("play %");
	// An id other than this system's, which the line marks with "XX".
	a.system_id = 11;
	add_association(&a);
	a.label = const_cast<char *>("new");
	a.content_types = const_cast<char *>("");
	a.system_id = TYPES_SYSTEM_ID;
	add_association(&a); // refused: no content types
	a.content_types = const_cast<char *>("audio/x");
	add_association(&a);
	list_editor_item *head = association_list_desc.head;
	// New items go to the front, so the first is "new", although "old" was added before it.
	list_editor_item *first = list_record<list_editor_item>(head->list.next);
	list_editor_item *second = list_record<list_editor_item>(first->list.next);
	EXPECT_EQ(line(association_list_desc, t, head, 1), "Associations");
	EXPECT_EQ(line(association_list_desc, t, first, 1), "new: audio/x -> play %");
	EXPECT_EQ(line(association_list_desc, t, second, 1), "XX old: video/x -> play %");
	EXPECT_EQ(line(association_list_desc, t, second, 0), "XX old: video/x");
	// The search starts after the current item and tests it last.
	EXPECT_EQ(association_list_desc.find_item(second, "VIDEO", 1), second);
	// Both directions reach the other item of a list of two, and case is ignored. A full round
	// without a match gives null.
	EXPECT_EQ(association_list_desc.find_item(first, "OLD", -1), second);
	EXPECT_EQ(association_list_desc.find_item(first, "NOWHERE", 1), nullptr);

	add_default_extensions();
	list_editor_item *e = list_record<list_editor_item>(extension_list_desc.head->list.next);
	EXPECT_EQ(line(extension_list_desc, t, extension_list_desc.head, 1), "File extensions");
	EXPECT_EQ(line(extension_list_desc, t, e, 1), "aif,aiff,aifc: audio/x-aiff");
	list_editor_item *found = extension_list_desc.find_item(e, "TIFF", 1);
	ASSERT_TRUE(found);
	// The found item is the list part at the start of an extension_item, which is what makes the
	// cast valid.
	EXPECT_STREQ(reinterpret_cast<extension_item *>(found)->extensions, "tiff,tif");
}

TEST_F(editors, blocklist_window_adds_edits_and_refuses_while_open)
{
	// With the window closed the pattern goes straight into the list, and no terminal is needed.
	add_blocked_url(nullptr, "http://ads.*");
	test_terminal t(80, 25);
	open_blocklist_manager(t.term, nullptr, nullptr);
	EXPECT_NE(screen_text(t).find("Image blocking manager"), std::string::npos);
	EXPECT_NE(screen_text(t).find("http://ads.*"), std::string::npos);
	add_blocked_url(t.term, "*.gif");
	EXPECT_EQ(list_size(blocklist.list), 1u) << "nothing is added while the window is open";
	EXPECT_NE(screen_text(t).find("Blocked images is already open"), std::string::npos);
	// The box has the focus and would take the next keys if it stayed.
	t.key(KBD_ESC); // the in-use box
	t.key(KBD_DOWN);
	t.key('a');
	EXPECT_NE(screen_text(t).find("Add Image URL to block"), std::string::npos);
	type_text(t, "*/banner?.png");
	t.key(KBD_ENTER);
	EXPECT_EQ(blocklist_matches_url("http://x/banner1.png"), 1);
	t.key('e');
	EXPECT_NE(screen_text(t).find("Edit Image URL"), std::string::npos);
	type_text(t, "*");
	t.key(KBD_ENTER);
	EXPECT_STREQ(list_record<blocklist_item>(blocklist.list.prev)->pattern, "*/banner?.png*");
	t.key(KBD_ESC);
	// The same call that was refused above succeeds once the window is closed, making three
	// patterns with the two already there.
	add_blocked_url(t.term, "*.gif");
	EXPECT_EQ(list_size(blocklist.list), 3u);
}

TEST_F(editors, hand_off_boxes)
{
	test_terminal t(80, 25);
	hand_off_to_program(t.term, PROGRAM_TELNET, "telnet://host.example");
	EXPECT_NE(screen_text(t).find("No program specified for telnet."), std::string::npos);
	t.key(KBD_ESC);
	// No program is set for mailto either, yet the message is about the URL: the URL is checked
	// before the program is looked up.
	hand_off_to_program(t.term, PROGRAM_MAILTO, "mailto:host.example");
	EXPECT_NE(screen_text(t).find("Bad mailto url"), std::string::npos);
	t.key(KBD_ESC);
	// The blank in the path is what is refused.
	hand_off_to_program(t.term, PROGRAM_MMS, "mms://h/a b");
	EXPECT_NE(screen_text(t).find("MMS url contains inacceptable characters"), std::string::npos);
	t.key(KBD_ESC);
}

} // namespace
