// Pull-down menus and the menu bar on a test terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "intl/charsets.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

std::vector<std::string> ran;

void record(text_terminal *, void *data, void *)
{
	ran.push_back(static_cast<const char *>(data));
}

menu_entry *sub_entries;

void open_sub(text_terminal *term, void *, void *)
{
	show_pulldown(term, sub_entries, nullptr);
}

std::vector<menu_entry> sub = {
	{"Inner", "", "I", record, (void *)"inner", 0, 0},
	{"Deeper", ">", "D", record, (void *)"deeper", 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

std::vector<menu_entry> file_menu = {
	{"New", "Ctrl-N", "N", record, (void *)"new", 0, 0},
	{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0},
	{"More", ">", "M", open_sub, nullptr, 1, 0},
	{"Quit", "Q", "Q", record, (void *)"quit", 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
std::vector<menu_entry> view_menu = {
	{"Zoom", "", "Z", record, (void *)"zoom", 0, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

void open_file(text_terminal *term, void *, void *)
{
	show_pulldown(term, file_menu.data(), nullptr);
}
void open_view(text_terminal *term, void *, void *)
{
	show_pulldown(term, view_menu.data(), nullptr);
}

std::vector<menu_entry> bar_entries = {
	{"File", "", "F", open_file, nullptr, 1, 0},
	{"View", "", "V", open_view, nullptr, 1, 0},
	{"Help", "", "H", record, (void *)"help", 1, 0},
	{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

struct menus : ::testing::Test {
	void SetUp() override
	{
		init_codepages();
		ran.clear();
		sub_entries = sub.data();
	}
};

term_window *top(test_terminal &t)
{
	return top_window(t.term);
}
pulldown_menu *top_menu(test_terminal &t)
{
	term_window *w = top(t);
	return w->handler == pulldown_handler ? static_cast<pulldown_menu *>(w->data) : nullptr;
}
menu_bar *top_bar(test_terminal &t)
{
	term_window *w = top(t);
	return w->handler == menu_bar_handler ? static_cast<menu_bar *>(w->data) : nullptr;
}
int depth(test_terminal &t)
{
	return (int)list_size(t.term->windows) - 1;
}

} // namespace

TEST_F(menus, hotkeys_are_chosen_once_per_menu_and_from_the_text)
{
	test_terminal t(80, 25);
	std::vector<menu_entry> m = {
		{"Save", "", "S", record, (void *)"save", 0, 0},
		{"Save as", "", "SA", record, (void *)"save as", 0, 0},
		{"Setup", "", "SXU", record, (void *)"setup", 0, 0},
		{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0},
		{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
	};
	show_pulldown(t.term, m.data(), nullptr);
	pulldown_menu *menu = top_menu(t);
	ASSERT_TRUE(menu);
	EXPECT_EQ(menu->hotkeys[0], 'S');
	EXPECT_EQ(menu->hotkeys[1], 'A');
	EXPECT_EQ(menu->hotkeys[2], 'U'); // X does not occur in "Setup"
	EXPECT_EQ(menu->hotkeys[3], 0);
	t.key('u');
	EXPECT_EQ(ran, (std::vector<std::string>{"setup"}));
	EXPECT_EQ(depth(t), 0);
	int used[] = {'A'};
	EXPECT_EQ(choose_hotkey(t.term, nullptr, "ab", used, 1), 'B');
	EXPECT_EQ(choose_hotkey(t.term, "x", MENU_SEPARATOR, used, 0), 0);
}

TEST_F(menus, selection_skips_separators_and_scrolls_with_a_margin)
{
	test_terminal t(80, 12); // 10 rows shown
	std::vector<std::string> names;
	std::vector<menu_entry> m;
	for (int i = 0; i < 30; i++)
		names.push_back("item" + std::to_string(i));
	for (int i = 0; i < 30; i++)
		m.push_back({names[(size_t)i].c_str(), "", "", record, (void *)names[(size_t)i].c_str(),
			     0, 0});
	m.push_back({nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0});
	show_pulldown(t.term, m.data(), nullptr);
	pulldown_menu *menu = top_menu(t);
	EXPECT_EQ(menu->shown_rows, 10);
	for (int i = 0; i < 8; i++)
		t.key(KBD_DOWN);
	EXPECT_EQ(menu->selected, 8);
	EXPECT_EQ(menu->first_shown, 1); // two rows stay below the selection
	t.key(KBD_END);
	EXPECT_EQ(menu->selected, 29);
	EXPECT_EQ(menu->first_shown, 20);
	t.key(KBD_UP);
	t.key(KBD_UP);
	t.key(KBD_UP);
	t.key(KBD_UP);
	t.key(KBD_UP);
	t.key(KBD_UP);
	t.key(KBD_UP);
	t.key(KBD_UP);
	EXPECT_EQ(menu->selected, 21);
	EXPECT_EQ(menu->first_shown, 19);
	t.key(KBD_HOME);
	EXPECT_EQ(menu->first_shown, 0);
	t.key(KBD_PAGE_DOWN);
	EXPECT_EQ(menu->selected, 10);
	t.key(KBD_ESC);

	// Separators are stepped over; a menu of separators only has no selection.
	std::vector<menu_entry> seps = {
		{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0},
		{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0},
		{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
	};
	show_pulldown(t.term, seps.data(), nullptr);
	EXPECT_EQ(top_menu(t)->selected, -1);
	t.key(KBD_ENTER);
	t.key(KBD_DOWN);
	EXPECT_EQ(top_menu(t)->selected, -1);
	t.key(KBD_ESC);
	show_pulldown(t.term, file_menu.data(), nullptr);
	menu = top_menu(t);
	t.key(KBD_DOWN);
	EXPECT_EQ(menu->selected, 2);
	t.key(KBD_UP);
	EXPECT_EQ(menu->selected, 0);
	t.key(KBD_END);
	t.key(KBD_DOWN); // stays on the last entry
	EXPECT_EQ(menu->selected, 3);
	t.key(KBD_ESC);
}

// A step that lands on a separator is taken again: a page step goes on a whole page further.
TEST_F(menus, a_step_onto_a_separator_is_taken_again)
{
	test_terminal t(80, 12); // 10 rows shown
	struct step_case {
		std::vector<int> separators;
		int from;
		int key;
		int expected;
	};
	for (const step_case &c : std::vector<step_case>{
		     {{10}, 0, KBD_PAGE_DOWN, 20},
		     {{10, 20}, 0, KBD_PAGE_DOWN, 29}, // past the end: the last entry
		     {{15}, 25, KBD_PAGE_UP, 5},
		     {{5, 15}, 25, KBD_PAGE_UP, 0},
		     {{10}, 0, 'F', 20}, // Ctrl+F
		     {{11}, 10, KBD_DOWN, 12},
		     {{11, 12}, 13, KBD_UP, 10},
		     {{28, 29}, 20, KBD_PAGE_DOWN, 27}, // only separators on to the end
	     }) {
		std::vector<std::string> names;
		std::vector<menu_entry> m;
		for (int i = 0; i < 30; i++)
			names.push_back("item" + std::to_string(i));
		for (int i = 0; i < 30; i++) {
			bool separator = std::find(c.separators.begin(), c.separators.end(), i) !=
					 c.separators.end();
			m.push_back(separator ? menu_entry{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0}
					      : menu_entry{names[(size_t)i].c_str(), "", "", record,
							   (void *)names[(size_t)i].c_str(), 0, 0});
		}
		m.push_back({nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0});
		show_pulldown(t.term, m.data(), nullptr);
		pulldown_menu *menu = top_menu(t);
		ASSERT_TRUE(menu);
		menu->selected = c.from;
		t.key(c.key == 'F' ? 'f' : c.key, c.key == 'F' ? KBD_CTRL : 0);
		EXPECT_EQ(menu->selected, c.expected) << c.from << " " << c.key;
		t.key(KBD_ESC);
		EXPECT_FALSE(top_menu(t));
	}
}

TEST_F(menus, pulldown_is_framed_with_shortcuts_on_the_right)
{
	test_terminal t(80, 25);
	show_pulldown(t.term, file_menu.data(), nullptr);
	pulldown_menu *menu = top_menu(t);
	// "New" + "Ctrl-N" + 4 + 2.
	EXPECT_EQ(menu->width, 15);
	EXPECT_EQ(menu->height, 6);
	std::string row1 = t.row_text(menu->y + 1).substr(0, 15);
	EXPECT_EQ(row1.substr(0, 6), std::string("\xb3 New ", 6));
	EXPECT_EQ(row1.substr(6, 9), std::string(" Ctrl-N \xb3"));
	EXPECT_EQ(t.row_text(menu->y + 2).substr(0, 15),
		  "\xc3" + std::string(13, '\xc4') + "\xb4");
	// The selected row in the selection colour.
	EXPECT_EQ(cell_at(t.term, menu->x + 2, menu->y + 1)->attribute & 0x7f, 0x07);
	EXPECT_EQ(cell_at(t.term, menu->x + 3, menu->y + 4)->attribute & 0x7f, 0x38);
	EXPECT_EQ(cell_at(t.term, menu->x + 2, menu->y + 4)->attribute & 0x7f, 0x07); // the hotkey
}

TEST_F(menus, bar_and_pulldowns_forward_keys)
{
	test_terminal t(80, 25);
	show_menu_bar(t.term, bar_entries.data(), nullptr, -1);
	menu_bar *bar = top_bar(t);
	ASSERT_TRUE(bar);
	EXPECT_EQ(t.row_text(0).substr(0, 20), "    File    View    ");
	// Left wraps to the last entry, Right back to the first.
	t.key(KBD_LEFT);
	EXPECT_EQ(bar->selected, 2);
	t.key(KBD_RIGHT);
	EXPECT_EQ(bar->selected, 0);
	// Enter opens File below its entry; Right passes to the bar, which opens View.
	t.key(KBD_ENTER);
	pulldown_menu *menu = top_menu(t);
	ASSERT_TRUE(menu);
	EXPECT_EQ(menu->x, 2);
	EXPECT_EQ(menu->y, 1);
	t.key(KBD_RIGHT);
	menu = top_menu(t);
	ASSERT_TRUE(menu);
	EXPECT_EQ(menu->entries, view_menu.data());
	EXPECT_EQ(menu->x, 10);
	EXPECT_EQ(depth(t), 2);
	t.key(KBD_LEFT);
	menu = top_menu(t);
	EXPECT_EQ(menu->entries, file_menu.data());
	// A submenu opens beside its row (Right would go to the bar); Right on its plain entry
	// runs it.
	t.key(KBD_DOWN);
	t.key(KBD_ENTER);
	pulldown_menu *inner = top_menu(t);
	ASSERT_TRUE(inner);
	EXPECT_EQ(inner->entries, sub.data());
	EXPECT_EQ(inner->x, menu->x + menu->width);
	EXPECT_EQ(depth(t), 3);
	t.key(KBD_LEFT); // closes only the submenu
	EXPECT_EQ(depth(t), 2);
	t.key(KBD_ENTER);
	t.key(KBD_RIGHT);
	EXPECT_EQ(ran, (std::vector<std::string>{"inner"}));
	EXPECT_EQ(depth(t), 0);

	// Esc in a pull-down of the bar closes both.
	show_menu_bar(t.term, bar_entries.data(), nullptr, 1);
	EXPECT_EQ(depth(t), 2);
	EXPECT_EQ(top_menu(t)->entries, view_menu.data());
	t.key(KBD_ESC);
	EXPECT_EQ(depth(t), 0);

	// Hotkeys in the bar open their entry; a plain entry runs and closes the bar.
	show_menu_bar(t.term, bar_entries.data(), nullptr, -1);
	t.key('h');
	EXPECT_EQ(ran.back(), "help");
	EXPECT_EQ(depth(t), 1); // it opens a submenu: the bar stays
	t.key(KBD_ESC);
	EXPECT_EQ(depth(t), 0);
	show_menu_bar(t.term, bar_entries.data(), nullptr, -1);
	t.key('x'); // no such hotkey: nothing
	EXPECT_EQ(depth(t), 1);
	t.key(KBD_F1);
	EXPECT_EQ(depth(t), 0);
}

TEST_F(menus, the_mouse_selects_runs_and_closes)
{
	test_terminal t(80, 25);
	show_menu_bar(t.term, bar_entries.data(), nullptr, -1);
	t.mouse(12, 0, B_LEFT | B_DOWN); // on "View": opens at once (the entries open submenus)
	pulldown_menu *menu = top_menu(t);
	ASSERT_TRUE(menu);
	EXPECT_EQ(menu->entries, view_menu.data());
	t.mouse(3, 0, B_LEFT | B_UP); // on the bar's "File": closes View, the bar opens File
	menu = top_menu(t);
	ASSERT_TRUE(menu);
	EXPECT_EQ(menu->entries, file_menu.data());
	t.mouse(menu->x + 3, menu->y + 2, B_LEFT | B_UP); // the separator: nothing
	EXPECT_EQ(menu->selected, 0);
	t.mouse(menu->x + 3, menu->y + 4, B_LEFT | B_MOVE);
	EXPECT_EQ(menu->selected, 0);
	t.mouse(menu->x + 3, menu->y + 4, B_LEFT | B_UP);
	EXPECT_EQ(ran, (std::vector<std::string>{"quit"}));
	EXPECT_EQ(depth(t), 0);
	// A press elsewhere closes a pull-down and reaches the window below.
	show_pulldown(t.term, file_menu.data(), nullptr);
	size_t before = t.root_events.size();
	t.mouse(60, 20, B_LEFT | B_DOWN);
	EXPECT_EQ(depth(t), 0);
	ASSERT_EQ(t.root_events.size(), before + 2); // the redraw after closing, then the press
	EXPECT_EQ(t.root_events.back().kind, EV_MOUSE);
}

TEST_F(menus, growable_entry_arrays_are_freed_with_their_menu)
{
	test_terminal t(80, 25);
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY | MENU_FREE_TEXT);
	menu_entries_add(&m, heap_copy_string("one"), "", "", record, (void *)"one", 0, -1);
	menu_entries_add(&m, heap_copy_string("two"), "", "", record, (void *)"two", 0, 1);
	EXPECT_EQ(m[2].text, nullptr);
	EXPECT_EQ(m[2].free_flags, MENU_FREE_ARRAY | MENU_FREE_TEXT);
	static int freed, marker = 5;
	freed = 0;
	show_pulldown_at(t.term, m, nullptr, 1, [](void *v) { freed = *static_cast<int *>(v); },
			 &marker);
	EXPECT_EQ(top_menu(t)->selected, 1);
	t.key(KBD_ENTER); // the sanitizer's leak check sees that the texts went
	EXPECT_EQ(ran, (std::vector<std::string>{"two"}));
	EXPECT_EQ(freed, 0); // a deferred call
	run_deferred_calls();
	EXPECT_EQ(freed, 5);
}
