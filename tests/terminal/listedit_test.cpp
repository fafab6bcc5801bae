// The list editor against a fixture tree: visibility, glyphs, adding, deleting, moving, search
// and the window on a test terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "runtime/error.h"
#include "terminal/bfu.h"
#include "terminal/listedit.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

// The owner's item: the header and a name.
struct test_item {
	list_editor_item h;
	char name[32];
};

test_item *as_test(list_editor_item *i)
{
	return reinterpret_cast<test_item *>(i);
}

list_editor_item *next_of(list_editor_item *i)
{
	return list_record<list_editor_item>(i->list.next);
}

test_item head_item;
int saves;
list_done_function pending_done;
void *pending_data;
list_editor_item *pending_item;

list_editor_item *new_test_item(void *)
{
	test_item *t = mem_calloc<test_item>();
	strcpy(t->name, "new");
	return &t->h;
}
void delete_test_item(list_editor_item *i)
{
	del_from_list(&i->list);
	mem_free(i);
}
void copy_test_item(list_editor_item *from, list_editor_item *to)
{
	strcpy(as_test(to)->name, as_test(from)->name);
}
char *test_item_text(text_terminal *, list_editor_item *i, int)
{
	return i->depth < 0 ? heap_copy_string("Root") : heap_copy_string(as_test(i)->name);
}
// Searches forward or backward from the item after start, by upper-cased name.
list_editor_item *find_test_item(list_editor_item *start, const char *text, int direction)
{
	for (list_editor_item *i = start;;) {
		i = list_record<list_editor_item>(direction > 0 ? i->list.next : i->list.prev);
		if (i == start)
			return nullptr;
		if (i->depth < 0)
			continue;
		std::string name = as_test(i)->name;
		for (char &c : name)
			c = (char)toupper((unsigned char)c);
		if (name.find(text) != std::string::npos)
			return i;
	}
}
// The owner's edit dialog stand-in: remembers what to call.
void edit_test_item(dialog_instance *, list_editor_item *item, list_done_function done,
		    void *data, int)
{
	pending_item = item;
	pending_done = done;
	pending_data = data;
}
void save_test_list(void *)
{
	saves++;
}

input_history search_history = INPUT_HISTORY_INIT(search_history);

list_editor_desc make_desc(int kind)
{
	list_editor_desc d{};
	d.kind = (unsigned char)kind;
	d.head = &head_item.h;
	d.new_item = new_test_item;
	d.edit_dialog = edit_test_item;
	d.delete_item = delete_test_item;
	d.copy_item = copy_test_item;
	d.item_text = test_item_text;
	d.find_item = find_test_item;
	d.search_history = &search_history;
	d.item_noun = "item";
	d.in_use_text = "in use";
	d.window_title = "Things";
	d.delete_title = "Delete thing";
	d.save_action = save_test_list;
	return d;
}

// Builds a list from lines of "depth name flags" (flags: f folder, o open, m marked).
struct fixture_list {
	std::vector<test_item *> items;
	explicit fixture_list(const std::vector<std::string> &lines)
	{
		head_item = {};
		head_item.h.list = {&head_item.h.list, &head_item.h.list};
		head_item.h.depth = -1;
		std::vector<list_editor_item *> parents = {&head_item.h};
		for (const std::string &line : lines) {
			test_item *t = mem_calloc<test_item>();
			size_t depth = line.find_first_not_of(' ') / 2;
			std::string rest = line.substr(depth * 2);
			std::string name = rest.substr(0, rest.find(' '));
			std::string flags = rest.find(' ') == std::string::npos ? ""
										  : rest.substr(rest.find(' ') + 1);
			strcpy(t->name, name.c_str());
			t->h.depth = (int)depth;
			for (char f : flags)
				t->h.flags |= f == 'f' ? LIST_ITEM_FOLDER
					      : f == 'o' ? LIST_ITEM_OPEN
					      : f == 'm' ? LIST_ITEM_MARKED
							 : 0;
			parents.resize(depth + 1);
			t->h.parent = parents[depth];
			parents.push_back(&t->h);
			add_to_list_end(head_item.h.list, &t->h.list);
			items.push_back(t);
		}
	}
	~fixture_list()
	{
		foreach_record_safe(list_editor_item, i, next, head_item.h.list)
			delete_test_item(i);
	}
	list_editor_item *operator[](const char *name) const
	{
		foreach_record(list_editor_item, i, head_item.h.list)
			if (!strcmp(as_test(i)->name, name))
				return i;
		return nullptr;
	}
};

// The list in order as "depth:name" with a "*" for marked items; and a check of the links.
std::vector<std::string> shape()
{
	std::vector<std::string> out;
	std::vector<list_editor_item *> parents = {&head_item.h};
	list_editor_item *prev = &head_item.h;
	foreach_record(list_editor_item, i, head_item.h.list) {
		EXPECT_EQ(list_record<list_editor_item>(i->list.prev), prev);
		EXPECT_LE(i->depth, prev->depth + 1) << as_test(i)->name;
		EXPECT_GE(i->depth, 0);
		parents.resize((size_t)i->depth + 1);
		EXPECT_EQ(i->parent, parents[(size_t)i->depth]) << as_test(i)->name;
		if (i->depth > 0) {
			EXPECT_TRUE(i->parent->flags & LIST_ITEM_FOLDER) << as_test(i)->name;
		}
		parents.push_back(i);
		out.push_back(std::to_string(i->depth) + ":" + as_test(i)->name +
			      (i->flags & LIST_ITEM_MARKED ? "*" : ""));
		prev = i;
	}
	EXPECT_EQ(head_item.h.list.prev, &prev->list);
	return out;
}

std::vector<std::string> visible(list_editor_desc &d)
{
	std::vector<std::string> out;
	for (list_editor_item *i = list_item_next_visible(d.kind, d.head); i != d.head;
	     i = list_item_next_visible(d.kind, i))
		out.push_back(as_test(i)->name);
	// Walking back gives the same items in the reverse order.
	std::vector<std::string> back;
	for (list_editor_item *i = list_item_prev_visible(&d, d.head); i != d.head;
	     i = list_item_prev_visible(&d, i))
		back.insert(back.begin(), as_test(i)->name);
	EXPECT_EQ(out, back);
	return out;
}

const std::vector<std::string> tree = {
	"A f o",
	"  a1",
	"  a2",
	"B f",
	"  b1",
	"  C f",
	"    c1",
	"d",
};

struct listedit : ::testing::Test {
	void SetUp() override
	{
		init_codepages();
		saves = 0;
		pending_done = nullptr;
	}
	void TearDown() override { input_history_free(&search_history); }
};

} // namespace

TEST_F(listedit, visibility_follows_open_and_closed_folders)
{
	fixture_list l(tree);
	list_editor_desc d = make_desc(LIST_TREE);
	EXPECT_EQ(visible(d), (std::vector<std::string>{"A", "a1", "a2", "B", "d"}));
	list_set_folder_open(&d, l["B"], 1);
	EXPECT_EQ(visible(d), (std::vector<std::string>{"A", "a1", "a2", "B", "b1", "C", "d"}));
	list_set_folder_open(&d, l["C"], 1);
	l["c1"]->flags |= LIST_ITEM_MARKED;
	list_set_folder_open(&d, l["B"], 0); // closing clears the marks inside
	EXPECT_FALSE(l["c1"]->flags & LIST_ITEM_MARKED);
	EXPECT_EQ(visible(d), (std::vector<std::string>{"A", "a1", "a2", "B", "d"}));
	list_set_folder_open(&d, l["A"], 0);
	EXPECT_EQ(visible(d), (std::vector<std::string>{"A", "B", "d"}));
	// A flat list shows everything.
	list_editor_desc flat = make_desc(LIST_FLAT);
	EXPECT_EQ(visible(flat).size(), 8u);
	shape();
}

TEST_F(listedit, adding_goes_inside_open_folders_and_after_closed_ones)
{
	fixture_list l(tree);
	list_editor_desc d = make_desc(LIST_TREE);
	d.visible_rows = 10;
	struct add_case {
		const char *at; // none: the head
		std::vector<std::string> expected;
	};
	list_editor_item *n = new_test_item(nullptr);
	strcpy(as_test(n)->name, "x");
	d.current = l["A"];
	d.cursor_row = 0;
	list_add_done(nullptr, l["A"], n, &d);
	EXPECT_EQ(d.current, n);
	EXPECT_EQ(d.cursor_row, 1);
	n = new_test_item(nullptr);
	strcpy(as_test(n)->name, "y");
	list_add_done(nullptr, l["B"], n, &d);
	n = new_test_item(nullptr);
	strcpy(as_test(n)->name, "z");
	list_add_done(nullptr, l["c1"], n, &d);
	n = new_test_item(nullptr);
	strcpy(as_test(n)->name, "top");
	list_add_done(nullptr, d.head, n, &d);
	EXPECT_EQ(shape(), (std::vector<std::string>{"0:top", "0:A", "1:x", "1:a1", "1:a2", "0:B",
						     "1:b1", "1:C", "2:c1", "2:z", "0:y", "0:d"}));
	EXPECT_TRUE(d.changed);
	// At the window's bottom the view scrolls.
	d.visible_rows = 2;
	d.first_shown = l["x"];
	d.current = l["a1"];
	d.cursor_row = 1;
	n = new_test_item(nullptr);
	strcpy(as_test(n)->name, "w");
	list_add_done(nullptr, l["a1"], n, &d);
	EXPECT_EQ(d.current, n);
	EXPECT_EQ(d.cursor_row, 1);
	EXPECT_EQ(d.first_shown, l["a1"]);
}

TEST_F(listedit, deleting_moves_the_cursor_and_takes_folder_contents)
{
	fixture_list l(tree);
	list_editor_desc d = make_desc(LIST_TREE);
	d.visible_rows = 10;
	d.first_shown = d.head;
	d.current = l["d"];
	d.cursor_row = 5;
	list_delete_item(&d, l["d"]); // the last item: the cursor goes to the one before
	EXPECT_EQ(d.current, l["B"]);
	EXPECT_EQ(d.cursor_row, 4);
	list_delete_item(&d, l["B"]); // with everything inside
	EXPECT_EQ(shape(), (std::vector<std::string>{"0:A", "1:a1", "1:a2"}));
	EXPECT_EQ(d.current, l["a2"]);
	EXPECT_EQ(d.cursor_row, 3);
	d.first_shown = l["a2"];
	d.cursor_row = 0;
	list_delete_item(&d, l["a2"]); // on the top row: the view moves up with it
	EXPECT_EQ(d.current, l["a1"]);
	EXPECT_EQ(d.first_shown, l["a1"]);
	EXPECT_EQ(d.cursor_row, 0);
	d.current = d.first_shown = l["A"];
	list_delete_item(&d, l["A"]);
	EXPECT_TRUE(list_empty(head_item.h.list));
	EXPECT_EQ(d.current, d.head);
	EXPECT_EQ(d.first_shown, d.head);
}

TEST_F(listedit, moving_marked_items_keeps_their_order_and_never_enters_itself)
{
	struct move_case {
		std::vector<std::string> list;
		const char *destination; // none: the head
		int moved;
		std::vector<std::string> expected;
		int kind = LIST_TREE;
	};
	for (const move_case &c : std::vector<move_case>{
		     // Two marked items to an open folder: the first inside, the second after it.
		     {{"A f o", "  a1", "p m", "q m"}, "A", 2,
		      {"0:A", "1:p", "1:q", "1:a1"}},
		     // Beside a plain item, with a folder's contents; depths follow.
		     {{"F f m", "  f1 f o", "    g", "x", "y"}, "x", 1,
		      {"0:x", "0:F", "1:f1", "2:g", "0:y"}},
		     // A marked folder onto its own item: only unmarked.
		     {{"F f o m", "  f1", "  f2 m", "x"}, "f1", 2,
		      {"0:F", "1:f1", "1:f2", "0:x"}},
		     // A closed destination folder: beside it, after its contents.
		     {{"F f", "  f1", "x m"}, "F", 1, {"0:F", "1:f1", "0:x"}},
		     // To the head: first at the top level.
		     {{"A f o", "  a1 m", "b"}, nullptr, 1, {"0:a1", "0:A", "0:b"}},
		     // Nothing marked.
		     {{"a", "b"}, "a", -1, {"0:a", "0:b"}},
		     // Already in place: nothing moves, the mark goes.
		     {{"a", "b m"}, "a", 1, {"0:a", "0:b"}},
		     // A flat list: onto its head the items go first, at depth 0 with the head as
		     // their parent; beside an item they take its depth and parent.
		     {{"a", "b m", "c m"}, nullptr, 2, {"0:b", "0:c", "0:a"}, LIST_FLAT},
		     {{"a m", "b", "c"}, "b", 1, {"0:b", "0:a", "0:c"}, LIST_FLAT},
	     }) {
		fixture_list l(c.list);
		list_editor_desc d = make_desc(c.kind);
		d.visible_rows = 10;
		d.first_shown = d.head;
		d.current = c.destination ? l[c.destination] : d.head;
		d.cursor_row = 0;
		for (list_editor_item *i = d.first_shown; i != d.current;
		     i = list_item_next_visible(d.kind, i))
			d.cursor_row++;
		EXPECT_EQ(list_move_marked(&d, d.current), c.moved) << c.list[0];
		EXPECT_EQ(shape(), c.expected) << c.list[0];
		// The cursor row still counts from the first shown item to the current one.
		int row = 0;
		for (list_editor_item *i = d.first_shown; i != d.current;
		     i = list_item_next_visible(d.kind, i))
			row++;
		EXPECT_EQ(d.cursor_row, row) << c.list[0];
	}
}

TEST_F(listedit, search_opens_every_folder_above_the_hit)
{
	fixture_list l(tree);
	list_editor_desc d = make_desc(LIST_TREE);
	d.current = d.first_shown = d.head;
	d.search_text = heap_copy_string("C1");
	EXPECT_EQ(list_find_and_show(&d, 1), 0);
	EXPECT_EQ(d.current, l["c1"]);
	EXPECT_EQ(d.first_shown, l["c1"]);
	EXPECT_TRUE(l["B"]->flags & LIST_ITEM_OPEN);
	EXPECT_TRUE(l["C"]->flags & LIST_ITEM_OPEN);
	mem_free(d.search_text);
	d.search_text = heap_copy_string("NOTHING");
	EXPECT_EQ(list_find_and_show(&d, -1), 1);
	EXPECT_EQ(d.current, l["c1"]);
	mem_free(d.search_text);
}

namespace {

std::string glyphs_of_row(test_terminal &t, dialog_instance *dlg, int row)
{
	return t.row_text(dlg->y + 2 + row).substr((size_t)dlg->x + 6, 14);
}

} // namespace

TEST_F(listedit, window_draws_glyphs_and_edits_through_its_keys)
{
	test_terminal t(80, 25);
	fixture_list l(tree);
	list_editor_desc d = make_desc(LIST_TREE);
	EXPECT_EQ(open_list_window(&d, d.head, t.term, nullptr), 0);
	EXPECT_EQ(list_window_in_use(&d, nullptr), 1);
	term_window *w = top_window(t.term);
	dialog_instance *dlg = static_cast<dialog_instance *>(w->data);
	EXPECT_EQ(dlg->count, 7);
	EXPECT_EQ(d.visible_rows, 25 - 4 - 6); // the seven buttons take two rows on 80 columns
	EXPECT_EQ(glyphs_of_row(t, dlg, 0).substr(0, 4), "Root");
	// A is an open folder with later siblings; a1 continues its level; a2 ends it.
	EXPECT_EQ(glyphs_of_row(t, dlg, 1).substr(0, 6), "[-]\xc4 A");
	EXPECT_EQ(glyphs_of_row(t, dlg, 2).substr(0, 12), " \xb3   \x20\xc3\xc4\xc4 a1");
	EXPECT_EQ(glyphs_of_row(t, dlg, 3).substr(0, 12), " \xb3   \x20\xc0\xc4\xc4 a2");
	EXPECT_EQ(glyphs_of_row(t, dlg, 4).substr(0, 6), "[+]\xc4 B");
	EXPECT_EQ(glyphs_of_row(t, dlg, 5).substr(0, 6), " \xc0\xc4\xc4 d");
	EXPECT_EQ(cell_at(t.term, dlg->x + 6, dlg->y + 2)->attribute & 0x7f, 0x07);

	// Down four times to B, blank opens it; "*" marks b1 and moves on.
	for (int i = 0; i < 4; i++)
		t.key(KBD_DOWN);
	EXPECT_EQ(d.current, l["B"]);
	EXPECT_EQ(d.cursor_row, 4);
	t.key(' ');
	EXPECT_TRUE(l["B"]->flags & LIST_ITEM_OPEN);
	t.key(KBD_DOWN);
	t.key('*');
	EXPECT_TRUE(l["b1"]->flags & LIST_ITEM_MARKED);
	EXPECT_EQ(d.current, l["C"]);
	EXPECT_EQ(glyphs_of_row(t, dlg, 5).substr(0, 12), " \xb3   \x20\xc3\xc4\xc4*b1");

	// Move: b1 goes beside C, after its contents.
	dialog_control_state *move = nullptr;
	for (int i = 0; i < dlg->count; i++)
		if (dlg->states[i].control->text == TEXT_(T_MOVE))
			move = &dlg->states[i];
	ASSERT_TRUE(move);
	t.mouse(move->x + 1, move->y, B_LEFT | B_UP);
	EXPECT_EQ(shape(), (std::vector<std::string>{"0:A", "1:a1", "1:a2", "0:B", "1:C", "2:c1",
						     "1:b1", "0:d"}));
	// Move with nothing marked shows its box.
	t.mouse(move->x + 1, move->y, B_LEFT | B_UP);
	term_window *box = top_window(t.term);
	ASSERT_NE(box, w);
	t.key(KBD_ESC);
	ASSERT_EQ(top_window(t.term), w);

	// End, then Delete with its question; Yes deletes d.
	t.key(KBD_END);
	EXPECT_EQ(d.current, l["d"]);
	for (int i = 0; i < dlg->count; i++)
		if (dlg->states[i].control->text == TEXT_(T_DELETE)) {
			t.mouse(dlg->states[i].x + 1, dlg->states[i].y, B_LEFT | B_UP);
			break;
		}
	dialog_instance *q = static_cast<dialog_instance *>(top_window(t.term)->data);
	ASSERT_NE(q, dlg);
	EXPECT_STREQ(q->desc->title, "Delete thing");
	t.key(KBD_ENTER);
	EXPECT_EQ(l["d"], nullptr);
	EXPECT_EQ(d.current, l["b1"]); // the item before, in the open folder B

	// Add through the owner's dialog: the new item goes beside the current one.
	for (int i = 0; i < dlg->count; i++)
		if (dlg->states[i].control->text == TEXT_(T_ADD)) {
			t.mouse(dlg->states[i].x + 1, dlg->states[i].y, B_LEFT | B_UP);
			break;
		}
	ASSERT_TRUE(pending_done);
	pending_done(dlg, pending_data, pending_item, &d);
	EXPECT_EQ(shape().back(), "1:new");
	EXPECT_EQ(d.current, next_of(l["b1"]));

	// Search: "/" opens the box; OK finds a1 and puts it on the top row.
	t.key('/');
	dialog_instance *search = static_cast<dialog_instance *>(top_window(t.term)->data);
	ASSERT_EQ(search->desc->title, TEXT_(T_SEARCH));
	t.key('a');
	t.key('1');
	t.key(KBD_ENTER);
	ASSERT_EQ(top_window(t.term), w);
	EXPECT_EQ(d.current, l["a1"]);
	EXPECT_EQ(d.first_shown, l["a1"]);
	EXPECT_STREQ(d.search_text, "A1");
	t.key('n'); // no other a1
	ASSERT_NE(top_window(t.term), w);
	t.key(KBD_ESC);

	// Esc closes the window and saves; it opens again where it was.
	t.key(KBD_ESC);
	EXPECT_EQ(saves, 1);
	EXPECT_EQ(d.open, 0);
	EXPECT_EQ(d.dialog, nullptr);
	EXPECT_EQ(d.current, l["a1"]);
	reinit_list_window(&d);
	EXPECT_EQ(d.current, d.head);
}

TEST_F(listedit, flat_lists_page_and_take_the_mouse)
{
	std::vector<std::string> lines;
	for (int i = 0; i < 40; i++)
		lines.push_back("i" + std::to_string(i));
	fixture_list l(lines);
	test_terminal t(80, 25);
	list_editor_desc d = make_desc(LIST_FLAT);
	open_list_window(&d, d.head, t.term, nullptr);
	dialog_instance *dlg = static_cast<dialog_instance *>(top_window(t.term)->data);
	EXPECT_EQ(dlg->count, 6);
	int rows = d.visible_rows;
	EXPECT_EQ(glyphs_of_row(t, dlg, 1).substr(0, 7), " \xc3\xc4\xc4 i0");
	t.key(KBD_PAGE_DOWN);
	EXPECT_EQ(d.first_shown, l[("i" + std::to_string(rows - 1)).c_str()]);
	t.key(KBD_PAGE_DOWN);
	t.key(KBD_PAGE_DOWN);
	EXPECT_EQ(d.current, l["i39"]);
	EXPECT_EQ(d.cursor_row, rows - 1);
	EXPECT_EQ(glyphs_of_row(t, dlg, rows - 1).substr(0, 8), " \xc0\xc4\xc4 i39");
	t.key(KBD_PAGE_UP);
	t.key(KBD_PAGE_UP);
	t.key(KBD_PAGE_UP);
	EXPECT_EQ(d.current, d.head);
	EXPECT_EQ(d.cursor_row, 0);
	// A right click marks, a left click makes current; past the end selects the last.
	t.mouse(dlg->x + 8, dlg->y + 4, B_RIGHT | B_DOWN);
	EXPECT_TRUE(l["i1"]->flags & LIST_ITEM_MARKED);
	EXPECT_EQ(d.current, l["i1"]);
	t.key(KBD_HOME);
	t.mouse(dlg->x + 8, dlg->y + 5, B_LEFT | B_DOWN);
	EXPECT_EQ(d.current, l["i2"]);
	EXPECT_EQ(d.cursor_row, 3);
	// On 100 columns the six buttons fit in one row: 25 - 2 - 6 rows of items.
	EXPECT_EQ(rows, 25 - 4 - 6);
	t.resize(100, 25);
	EXPECT_EQ(d.visible_rows, 25 - 2 - 6);
	// A second opening is refused with the "in use" box.
	EXPECT_EQ(open_list_window(&d, d.head, t.term, nullptr), 1);
	t.key(KBD_ESC);
	t.key(KBD_ESC);
	EXPECT_EQ(d.open, 0);
}

// A search hit takes the terminal cursor to its line (a braille reader follows the cursor),
// whether the search came from the box or from "n" and "N"; the focused button keeps the focus.
TEST_F(listedit, a_search_hit_takes_the_cursor)
{
	std::vector<std::string> lines;
	for (int i = 0; i < 40; i++)
		lines.push_back("i" + std::to_string(i));
	fixture_list l(lines);
	test_terminal t(80, 25);
	list_editor_desc d = make_desc(LIST_FLAT);
	open_list_window(&d, d.head, t.term, nullptr);
	term_window *w = top_window(t.term);
	dialog_instance *dlg = static_cast<dialog_instance *>(w->data);
	int selected = dlg->selected;
	auto cursor_on_hit = [&](const char *name) {
		EXPECT_EQ(d.current, l[name]);
		EXPECT_EQ(d.cursor_row, 0);
		EXPECT_EQ(t.term->cursor_x, dlg->x + 6) << name;
		EXPECT_EQ(t.term->cursor_y, dlg->y + 2) << name;
		EXPECT_EQ(dlg->selected, selected);
	};
	t.key('/');
	ASSERT_NE(top_window(t.term), w);
	for (char c : std::string("i2"))
		t.key(c);
	t.key(KBD_ENTER);
	ASSERT_EQ(top_window(t.term), w);
	cursor_on_hit("i2");
	t.key('n');
	cursor_on_hit("i20");
	t.key('N');
	cursor_on_hit("i2");
	t.key(KBD_ESC);
}
