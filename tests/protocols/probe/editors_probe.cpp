// A test-only program: the interactive start with a root window that opens the list windows
// that the Setup menu will offer, after reading the configuration files as the program does.
// Row 0 shows "editors saved=<result of the last save, or none>".
//   A  the associations, E  the extensions, B  the block list
//   S  saves the main configuration file ("Save options")
//   q  closes the terminal
#include <cstdio>

#include "config/cfgdir.h"
#include "config/options.h"
#include "config/optlists.h"
#include "protocols/block.h"
#include "protocols/typeedit.h"
#include "protocols/types.h"
#include "terminal/bfu.h"
#include "tests/support/probe_main.h"

static const char *saved = "none";

static void draw_probe(text_terminal *term)
{
	fill_rect(term, 0, 0, term->width, term->height, ' ', 0x07);
	char line[100];
	snprintf(line, sizeof line, "editors saved=%s", saved);
	put_text(term, 0, 0, term->width, line, 0x07);
	set_cursor_pos(term, 0, 0, term->width - 1, term->height - 1);
}

static void draw_probe_callback(text_terminal *term, void *)
{
	draw_probe(term);
}

static void probe_root_handler(term_window *window, terminal_event *event, int)
{
	text_terminal *term = window->terminal;
	switch (probe_plain_key(window, event, draw_probe)) {
	case 'A':
		open_associations_manager(term, nullptr, nullptr);
		break;
	case 'E':
		open_extensions_manager(term, nullptr, nullptr);
		break;
	case 'B':
		open_blocklist_manager(term, nullptr, nullptr);
		break;
	case 'S':
		saved = save_main_options(term) ? "failed" : "ok";
		paint_window(window, draw_probe_callback, nullptr);
		break;
	case 'q':
		defer_call(reinterpret_cast<deferred_function>(free_terminal), term);
		break;
	default:
		break;
	}
}

static void prepare_probe()
{
	locate_config_dir();
	load_all_config_files();
}

static void release_probe()
{
	free_kept_option_lists();
	free_video_driver_entries();
	free_own_clipboard();
}

int main(int, char **argv)
{
	static const probe_program probe = {probe_root_handler, prepare_probe, nullptr, release_probe};
	return run_probe(argv, probe);
}
