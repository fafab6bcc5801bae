// Loads a URL through the scheduler and the real protocol table, and reports what the cache
// record holds when the load has ended; the fixture of the protocol tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "runtime/error.h"
#include "runtime/select.h"

namespace protocol_test {

struct load_result {
	int state = 1;
	bool has_record = false;
	std::string head;     // "(none)" for a record without a head
	std::string data;     // the bytes from offset 0 on
	std::string redirect; // "" without one
	int redirect_get = 0;
	int incomplete = -1;
	int length = -1;
};

struct requester {
	load_status st{};
	int calls = 0;
	static void end(load_status *, void *data) { static_cast<requester *>(data)->calls++; }
	requester()
	{
		st.end = end;
		st.end_data = this;
	}
};

inline std::string record_data(cache_record *r)
{
	std::string s;
	foreach_record(cache_fragment, f, r->fragments) {
		if ((size_t)f->offset != s.size())
			break;
		s.append(reinterpret_cast<const char *>(fragment_data(f)), (size_t)f->length);
	}
	return s;
}

// Runs passes of the event loop until the load has ended (or the pass budget is used up).
inline load_result load_url(const char *url, int passes = 2000, int cache_mode = NC_RELOAD)
{
	requester r;
	start_url_load(url, nullptr, &r.st, PRI_MAIN, cache_mode, 0, ALLOW_FILE, 0);
	for (int i = 0; i < passes && r.st.state >= 0; i++) {
		run_deferred_calls();
		if (r.st.state >= 0)
			run_event_loop_pass();
	}
	load_result out;
	out.state = r.st.state;
	if (cache_record *c = r.st.cached) {
		out.has_record = true;
		out.head = c->head ? c->head : "(none)";
		out.data = record_data(c);
		out.redirect = c->redirect ? c->redirect : "";
		out.redirect_get = c->redirect_get;
		out.incomplete = c->incomplete;
		out.length = c->length;
	}
	if (r.st.state >= 0)
		change_connection(&r.st, nullptr, PRI_CANCEL);
	return out;
}

// The protocol tests' fixture: the real event loop and scheduler, emptied after each test.
struct protocol_fixture : ::testing::Test {
	void SetUp() override
	{
		error_pause_ms = 0;
		prepare_event_loop();
	}
	void TearDown() override
	{
		reset_scheduler_for_tests();
		file_cache_shrink(2);
	}
};

} // namespace protocol_test
