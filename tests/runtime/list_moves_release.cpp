// Moves between two lists whose heads sit inside an owner record, built at the release
// optimisation with the code options of every build (not in runtime_tests, which is a debug
// build). g++ 12 with strict aliasing kept the first head of such a loop in a register and moved
// one entry n times; the loops here have the shape of the session's history moves.
#include "runtime/lists.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An owner with its heads at an offset, as a session keeps its back and forward history.
struct owner_record {
	list_head list;
	list_head back;
	list_head forward;
	int steps;
};

// A listed record.
struct entry_record {
	list_head list;
	int id;
};

// Moves steps entries from the front of back to the front of forward (or the other way for a
// negative count), as one history jump does.
__attribute__((noinline)) void move_entries(owner_record *o)
{
	int n = o->steps;
	if (n > 0) {
		for (int i = 0; i < n; i++) {
			list_head *l = o->back.next;
			del_from_list(l);
			add_to_list(o->forward, l);
		}
	} else {
		for (int i = 0; i < -n; i++) {
			list_head *l = o->forward.next;
			del_from_list(l);
			add_to_list(o->back, l);
		}
	}
}

std::vector<int> ids(list_head &head)
{
	std::vector<int> out;
	foreach_record(entry_record, e, head)
		out.push_back(e->id);
	return out;
}

TEST(list_moves_release, every_entry_moves_once_in_both_directions)
{
	owner_record o;
	init_list(o.list);
	init_list(o.back);
	init_list(o.forward);
	entry_record e[4];
	for (int i = 0; i < 4; i++) {
		e[i].id = i + 1;
		add_to_list(o.back, list_links(&e[i]));
	}
	struct step_case {
		int steps;
		std::vector<int> back;
		std::vector<int> forward;
	} cases[] = {
		{3, {1}, {2, 3, 4}},
		{-2, {3, 2, 1}, {4}},
		{1, {2, 1}, {3, 4}},
		{-2, {4, 3, 2, 1}, {}},
	};
	for (const step_case &c : cases) {
		o.steps = c.steps;
		move_entries(&o);
		EXPECT_EQ(ids(o.back), c.back) << c.steps;
		EXPECT_EQ(ids(o.forward), c.forward) << c.steps;
	}
}

} // namespace
