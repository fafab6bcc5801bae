// Random keys and mouse events over the toolkit's windows: whatever arrives, no window touches
// freed memory (the sanitizers watch) and the window stack stays sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "intl/charsets.h"
#include "intl/text_ref.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "terminal/bfu.h"
#include "terminal/listedit.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"

namespace {

// Moving and editing keys, characters that can be typed into fields or match hot keys such as O
// and C, and 0xe9 as one beyond ASCII.
const int keys[] = {KBD_ENTER, KBD_BS,	 KBD_TAB,  KBD_ESC,	 KBD_LEFT,     KBD_RIGHT,
		    KBD_UP,    KBD_DOWN, KBD_INS,  KBD_DEL,	 KBD_HOME,     KBD_END,
		    KBD_PAGE_UP, KBD_PAGE_DOWN, KBD_F1, ' ', 'a', 'o', 'c', 'y', 'n', 'N', '/',
		    '?', '*', '+', '-', 'W', 'U', 'K', 'X', 'V', 'B', 0xe9};

// h comes first, so its address is that of the allocation and stress_delete can free the item
// through it.
struct stress_item {
	list_editor_item h;
};

list_editor_item stress_head;
list_editor_item *stress_new(void *)
{
	return &mem_calloc<stress_item>()->h;
}
void stress_delete(list_editor_item *i)
{
	// Unlinking comes first, since the neighbours would otherwise keep pointers to freed memory.
	del_from_list(&i->list);
	mem_free(i);
}
void stress_copy(list_editor_item *, list_editor_item *) {}
char *stress_text(text_terminal *, list_editor_item *i, int)
{
	// New items are zeroed and so have depth 0 at first; the test gives the head -1. The text is a
	// heap copy, not a literal.
	return heap_copy_string(i->depth < 0 ? "head" : "item");
}
// Adds at once: the edit dialog is the done function itself.
void stress_edit(dialog_instance *dlg, list_editor_item *item, list_done_function done,
		 void *data, int)
{
	// The dialog's description carries the list description in udata2, and done needs it along
	// with the item.
	list_editor_desc *desc = static_cast<list_editor_desc *>(dlg->desc->udata2);
	done(dlg, data, item, desc);
}

void open_everything(text_terminal *term, int which, list_editor_desc *desc, char *name,
		     int *check, input_history *history)
{
	// The menus are static because their windows stay open after this function returns, and so the
	// handlers can name sub and items without capturing them.
	static menu_entry sub[] = {
		{"One", "", "O", nullptr, nullptr, 0, 0},
		{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
	};
	static menu_entry items[] = {
		{"Open", ">", "O",
		 [](text_terminal *t, void *, void *) { show_pulldown(t, sub, nullptr); }, nullptr, 1,
		 0},
		{"", "", MENU_SEPARATOR, nullptr, nullptr, 0, 0},
		{"Close", "", "C", nullptr, nullptr, 0, 0},
		{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
	};
	static menu_entry bar[] = {
		{"File", "", "F",
		 [](text_terminal *t, void *, void *) { show_pulldown(t, items, nullptr); }, nullptr,
		 1, 0},
		{"Edit", "", "E",
		 [](text_terminal *t, void *, void *) { show_pulldown(t, items, nullptr); }, nullptr,
		 1, 0},
		{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
	};
	switch (which) {
	case 0:
		// "start" is no number, and of the history entries "12" lies within the bounds 0 and 100
		// while "123" does not, so the validation meets both kinds of value.
		show_input_box(term, nullptr, "T", "Prompt", nullptr, history, 12, "start", 0, 100,
			       validate_int_field, TEXT_(T_OK), nullptr, TEXT_(T_CANCEL), nullptr,
			       nullptr);
		break;
	case 1: {
		static const char *const labels[] = {"Name", "Check", nullptr};
		dialog_desc *d = dialog_desc_alloc(4, 0, nullptr);
		d->title = "Form";
		d->layout = checkbox_dialog_layout;
		d->udata = const_cast<const char **>(labels);
		d->controls[0] = {D_CHECKBOX, 0, 0, nullptr, nullptr, sizeof(int), check, {}, nullptr};
		// The 16 must match the size of the caller's buffer name.
		d->controls[1] = {D_FIELD_PASS, 0, 0, nullptr, nullptr, 16, name, {}, nullptr};
		d->controls[2] = {D_BUTTON, B_ENTER, 0, dialog_accept, nullptr, 0, nullptr, {},
				  TEXT_(T_OK)};
		d->controls[3] = {D_BUTTON, B_ESC, 0, close_dialog_action, nullptr, 0, nullptr, {},
				  TEXT_(T_CANCEL)};
		show_dialog(term, d, owned_list_new(d, nullptr));
		break;
	}
	case 2:
		show_menu_bar(term, bar, nullptr, -1);
		break;
	default:
		// One description serves one list window, so a second is not opened while the first is
		// there.
		if (!desc->open)
			open_list_window(desc, &stress_head, term, nullptr);
		break;
	}
}

} // namespace

class toolkit_stress : public ::testing::TestWithParam<int> {};

TEST_P(toolkit_stress, random_events_never_break_the_windows)
{
	init_codepages();
	test_terminal t(60, 20);
	stress_head = {};
	// An empty list is a ring: the head points at itself both ways. The head is global, so each
	// seed starts by making it empty again.
	stress_head.list = {&stress_head.list, &stress_head.list};
	stress_head.depth = -1;
	list_editor_desc desc{};
	desc.kind = LIST_TREE;
	desc.head = &stress_head;
	desc.new_item = stress_new;
	desc.edit_dialog = stress_edit;
	desc.delete_item = stress_delete;
	desc.copy_item = stress_copy;
	desc.item_text = stress_text;
	desc.item_noun = "item";
	desc.in_use_text = "in use";
	desc.window_title = "List";
	desc.delete_title = "Delete";
	input_history history = INPUT_HISTORY_INIT(history);
	input_history_push(&history, "12", 0);
	input_history_push(&history, "123", 0);
	char name[16] = "";
	int check = 0;
	// The test parameter is the seed, so a failing run can be repeated with the same events.
	std::mt19937 random((unsigned)GetParam());
	size_t deepest = 0;
	for (int step = 0; step < 20000; step++) {
		// About 500 windows or menus are opened over the 20000 steps, on top of whatever the
		// events open themselves.
		if (random() % 40 == 0)
			open_everything(t.term, (int)(random() % 4), &desc, name, &check, &history);
		unsigned r = random() % 10;
		if (r < 7) {
			int key = keys[random() % (sizeof keys / sizeof *keys)];
			// A quarter of the keys get random modifier bits from 0 to 7.
			int mods = random() % 4 == 0 ? (int)(random() % 8) : 0;
			t.key(key, mods);
		} else {
			int buttons[] = {B_LEFT | B_DOWN, B_LEFT | B_UP, B_RIGHT | B_DOWN,
					 B_MIDDLE | B_DRAG, B_LEFT | B_MOVE, B_LEFT | B_DRAG};
			// Columns run from -1 to 60 and rows from -1 to 20, one beyond each edge of the 60 by
			// 20 screen.
			t.mouse((int)(random() % 62) - 1, (int)(random() % 22) - 1,
				buttons[random() % 6]);
		}
		// Calls put off by the event run now, so the checks below see their effects in the same
		// step.
		run_deferred_calls();
		ASSERT_TRUE(t.alive());
		ASSERT_LE(list_size(t.term->windows), 1000u) << "step " << step;
		deepest = std::max(deepest, list_size(t.term->windows));
		ASSERT_EQ(root_window(t.term)->handler, test_root_window_handler);
	}
	EXPECT_GE(deepest, 4u); // windows did stack up: a box over a dialog, menus over the bar
	// The windows hold pointers to desc, name, check and history, so they are closed from the top
	// down to the root while those variables still exist.
	while (top_window(t.term) != root_window(t.term))
		close_window(top_window(t.term));
	EXPECT_EQ(desc.open, 0);
	// stress_delete frees the current item, so the loop must fetch the next one beforehand.
	foreach_record_safe(list_editor_item, i, next, stress_head.list)
		stress_delete(i);
	input_history_free(&history);
	free_own_clipboard();
}

// The end of the range is excluded: seeds 1 to 8, a run each.
INSTANTIATE_TEST_SUITE_P(seeds, toolkit_stress, ::testing::Range(1, 9));
