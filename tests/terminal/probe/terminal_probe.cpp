// A test-only program: the interactive start of the program with a test root window in place of
// the session window. The window shows the last event it received and opens nothing; a few keys
// drive the exits the tests look at:
//   q  closes the terminal (the normal end)
//   !  runs $PROBE_PROGRAM in the foreground (the console is handed over and taken back)
//   F  a fatal error; I  an internal error
//   f  fills the screen with the next letter (every cell changes)
//   g  shows the code-page bytes 0xDA 0xC4 0xBF 0x82 and the control bytes 1 and 0x1B in row 3 (a blank and ".")
// Row 0: "last <kind> <x> <y> <b>"; row 1: "events <n> size <w>x<h> data <length> <sum>";
// a frame fills the rest of the screen.
// Environment: PROBE_START_DATA (the length of the start data, a byte pattern; default 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/probe_main.h"

static terminal_event last_event = {-1, 0, 0, 0};
static long event_count;
static int start_length = -1;
static unsigned start_sum;

static int fill_letter;

static void draw_probe(text_terminal *term, void *)
{
	if (fill_letter) {
		fill_rect(term, 0, 0, term->width, term->height, (unsigned char)fill_letter, 0x07);
		return;
	}
	fill_rect(term, 0, 0, term->width, term->height, ' ', 0x07);
	char line[160];
	snprintf(line, sizeof line, "last %d %d %d %ld", last_event.kind, last_event.x,
		 last_event.y, (long)last_event.b);
	put_text(term, 0, 0, term->width, line, 0x47);
	snprintf(line, sizeof line, "events %ld size %dx%d data %d %u", event_count, term->width,
		 term->height, start_length, start_sum);
	put_text(term, 0, 1, term->width, line, 0x07);
	draw_box(term, 0, 2, term->width, term->height - 2, 0x38, 1);
	if (last_event.kind == EV_KBD && last_event.x == 'g')
		put_text(term, 1, 3, 6, "\xDA\xC4\xBF\x82\x01\x1B", 0x07);
	set_cursor_pos(term, 0, 0, term->width - 1, term->height - 1);
}

static void run_program(text_terminal *term)
{
	const char *program = getenv("PROBE_PROGRAM");
	run_on_terminal(term, program ? program : "", "", 1);
}

static void probe_root_handler(term_window *window, terminal_event *event, int)
{
	text_terminal *term = window->terminal;
	if (event->kind == EV_ABORT)
		return;
	if (event->kind == EV_INIT) {
		const unsigned char *data = init_event_start_data(event, &start_length);
		start_sum = 0;
		for (int i = 0; i < start_length; i++)
			start_sum = start_sum * 31 + data[i];
	}
	last_event = *event;
	event_count++;
	if (event->kind == EV_KBD && event->x == 'f' && !event->y)
		fill_letter = fill_letter >= 'Z' || fill_letter < 'A' ? 'A' : fill_letter + 1;
	else
		fill_letter = 0;
	draw_probe(term, nullptr);
	if (event->kind != EV_KBD || event->y)
		return;
	switch (event->x) {
	case 'q':
		defer_call(reinterpret_cast<deferred_function>(free_terminal), term);
		break;
	case '!':
		run_program(term);
		break;
	case 'F':
		report_fatal_error("probe: fatal error");
	case 'I':
		internal_error("probe: internal error");
	default:
		break;
	}
}

// The start data: $PROBE_START_DATA bytes of a known pattern.
static unsigned char *probe_start_data(int *length)
{
	const char *length_text = getenv("PROBE_START_DATA");
	*length = length_text ? atoi(length_text) : 0;
	if (*length < 0)
		*length = 0;
	unsigned char *data = mem_alloc_array<unsigned char>((size_t)*length);
	for (int i = 0; i < *length; i++)
		data[i] = (unsigned char)(i * 7 + 3);
	return data;
}

int main(int, char **argv)
{
	static const probe_program probe = {probe_root_handler, nullptr, probe_start_data, nullptr};
	return run_probe(argv, probe);
}
