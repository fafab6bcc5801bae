// The viewer on a 2 MB page, driven through a session window on a terminal that writes to a
// memory file: a key to a redrawn and flushed screen (a link step, which moves only the
// highlight, and a page step, which redraws every row), and a search (the first one builds the
// document's search index). Goals: a key under 5 ms, a search under 50 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "browser/frames.h"
#include "browser/search.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "dos/vpipe.h"
#include "net/cache.h"
#include "net/objreq.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "intl/language.h"
#include "runtime/select.h"
#include "terminal/kbd.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "tests/browser/arriving_page.h"
#include "tests/document/layout_support.h"

namespace {

// A 2 MB page: lines of text with a link on every fourth line, and one rare word near the end.
std::string two_megabyte_page()
{
	std::string s = "<html><head><title>Big</title></head><body>";
	for (int i = 0; s.size() < 2000000; i++) {
		s += "<p>Paragraph " + std::to_string(i) +
		     " holds some ordinary words of text to fill the page, and ";
		if (i % 4 == 0)
			s += "<a href=\"/p" + std::to_string(i) + "\">a link numbered " + std::to_string(i) +
			     "</a>";
		else
			s += "no link at all";
		if (i == 15000)
			s += " and the needle word";
		s += ".</p>\n";
	}
	return s + "</body></html>";
}

struct viewer_setup {
	int pipe_handles[2] = {-1, -1};
	int output = -1;
	text_terminal *term = nullptr;
	browsing_session *session = nullptr;
	formatted_text *text = nullptr;
	view_state *view = nullptr;

	viewer_setup()
	{
		error_pause_ms = 0;
		init_codepages();
		init_translations();
		pc_use_backend(&pc_fake_backend);
		pc_fake_reset(80, 25);
		reset_event_loop_for_tests();
		prepare_event_loop();
		if (c_pipe(pipe_handles))
			abort();
		output = memfd_create("orvik-bench-output", 0);
		term = create_terminal(pipe_handles[0], output, session_window_handler);
		// The init block: 80 x 25, "xterm", empty start data (no URL).
		std::string block((size_t)INIT_BLOCK_HEAD, '\0');
		auto put32 = [&](size_t at, int32_t v) { memcpy(&block[at], &v, 4); };
		put32(0, EV_INIT);
		put32(4, 80);
		put32(8, 25);
		memcpy(&block[INIT_BLOCK_NAME], "xterm", 5);
		put32(INIT_BLOCK_DATA_LENGTH, 12);
		block += std::string(12, '\0');
		size_t sent = 0;
		while (sent < block.size()) {
			ssize_t r = vpipe_write(pipe_handles[1], block.data() + sent, block.size() - sent);
			if (r > 0)
				sent += (size_t)r;
			while (handle_readable(term->input_handle))
				get_read_handler(term->input_handle)(term);
		}
		session = (browsing_session *)root_window(term)->data;
		if (!session) {
			fprintf(stderr, "viewer_bench: the session window did not start\n");
			abort();
		}
		layout_options o = layout_test_options(80, 3);
		text = new formatted_text(two_megabyte_page(), o);
		free_layout_options(&o);
		frame_view *f = session->main_frame;
		view = new_view_state();
		f->document = text->doc;
		f->view = view;
		redraw_session_view(session);
		flush_screen(term);
	}
	~viewer_setup()
	{
		frame_view *f = session->main_frame;
		f->document = nullptr;
		f->view = nullptr;
		destroy_vs(view);
		free_terminal(term);
		delete text;
		vpipe_close(pipe_handles[1]);
		close(output);
	}
	void key(int k)
	{
		terminal_event ev = {EV_KBD, k, 0, 0};
		session_document_event(session, &ev);
		flush_screen(term);
		lseek(output, 0, SEEK_SET);
		ftruncate(output, 0);
	}
};

viewer_setup *setup;

viewer_setup &get_setup()
{
	if (!setup)
		setup = new viewer_setup();
	return *setup;
}

void BM_link_step_to_flushed_screen(benchmark::State &state)
{
	viewer_setup &v = get_setup();
	v.key(KBD_HOME);
	int n = 0;
	for (auto _ : state) {
		v.key(KBD_DOWN);
		if (++n == 200) {
			state.PauseTiming();
			v.key(KBD_HOME);
			n = 0;
			state.ResumeTiming();
		}
	}
}
BENCHMARK(BM_link_step_to_flushed_screen)->Unit(benchmark::kMillisecond);

void BM_page_step_to_flushed_screen(benchmark::State &state)
{
	viewer_setup &v = get_setup();
	v.key(KBD_HOME);
	int n = 0;
	for (auto _ : state) {
		v.key(KBD_PAGE_DOWN);
		if (++n == 1000) {
			state.PauseTiming();
			v.key(KBD_HOME);
			n = 0;
			state.ResumeTiming();
		}
	}
}
BENCHMARK(BM_page_step_to_flushed_screen)->Unit(benchmark::kMillisecond);

void BM_first_search_with_index_build(benchmark::State &state)
{
	viewer_setup &v = get_setup();
	formatted_document *d = v.session->main_frame->document;
	for (auto _ : state) {
		state.PauseTiming();
		// Drop the index so that the search builds it again.
		for (void *p : {(void *)d->search_positions, (void *)d->search_text,
				(void *)d->search_line_first, (void *)d->search_line_last})
			if (p)
				mem_free(p);
		d->search_positions = nullptr;
		d->search_text = nullptr;
		d->search_line_first = d->search_line_last = nullptr;
		d->search_position_count = d->search_length = 0;
		v.key(KBD_HOME);
		state.ResumeTiming();
		start_search_forward(v.session, "needle");
	}
	if (v.session->main_frame->view->top == 0)
		state.SkipWithError("the needle was not found");
	state.counters["lines"] = d->line_count;
	state.counters["top"] = v.session->main_frame->view->top;
}
BENCHMARK(BM_first_search_with_index_build)->Unit(benchmark::kMillisecond);

void BM_search_across_the_page(benchmark::State &state)
{
	viewer_setup &v = get_setup();
	start_search_forward(v.session, "needle");
	for (auto _ : state) {
		state.PauseTiming();
		v.key(KBD_HOME);
		state.ResumeTiming();
		start_search_forward(v.session, "needle");
		flush_screen(v.term);
	}
}
BENCHMARK(BM_search_across_the_page)->Unit(benchmark::kMillisecond);

// A 10 MB page arriving at 2 MB/s in pieces of 20 kB: how often the frame is formatted while
// the data arrives. The pacing allows at most one formatting per 200 ms (and more than that
// when formatting takes longer), plus the final one.
void BM_slow_ten_megabyte_load(benchmark::State &state)
{
	viewer_setup &v = get_setup();
	std::string page = "<html><body>";
	for (int i = 0; page.size() < 10000000; i++)
		page += "<p>Line " + std::to_string(i) + " of the slowly arriving page, with <a href=\"/l" +
			std::to_string(i) + "\">a link</a>.</p>\n";
	page += "</body></html>";
	// The machine's clock: the pacing reads the real format and draw times.
	pc_use_backend(&pc_linux_backend);
	for (auto _ : state) {
		frame_view *f = v.session->main_frame;
		f->document = nullptr;
		f->view = nullptr;
		cache_record *record;
		url_request *rq = start_arriving_page(v.session, "http://slow.example/page.html", &record);
		int formats = 0;
		uint64_t last = 0;
		int64_t start = now_ms();
		const size_t piece = 20000;
		for (size_t at = 0; at < page.size(); at += piece) {
			size_t n = std::min(piece, page.size() - at);
			if (cache_add_data(record, (int32_t)at, page.data() + at, (int32_t)n) < 0)
				break;
			if (at + n >= page.size()) {
				record->incomplete = 0;
				rq->state = RQ_DONE;
			}
			frame_load_progress(rq, f);
			if (f->document && f->document->change_count != last) {
				formats++;
				last = f->document->change_count;
			}
			// 20 kB every 10 ms: 2 MB/s.
			pause_ms(10);
		}
		int64_t elapsed = now_ms() - start;
		state.counters["formats"] = formats;
		state.counters["seconds"] = (double)elapsed / 1000;
		state.counters["allowed"] = (double)elapsed / 200 + 1;
		state.counters["last_format_ms"] = f->document ? (double)f->document->format_time : 0;
		clear_frame_view(f);
	}
	pc_use_backend(&pc_fake_backend);
	// Back to the 2 MB page for any later benchmark.
	v.session->main_frame->document = v.text->doc;
	v.session->main_frame->view = v.view;
}
BENCHMARK(BM_slow_ten_megabyte_load)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
