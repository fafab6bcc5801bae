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
#include "dos/dos.h"
#include "dos/vpipe.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "os/os_dep.h"
#include "protocols/block.h"
#include "protocols/typeedit.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/select.h"
#include "terminal/bfu.h"
#include "terminal/kbd.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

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
	if (event->kind == EV_ABORT)
		return;
	draw_probe(term);
	if (event->kind != EV_KBD || event->y)
		return;
	switch (event->x) {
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

static void start_probe()
{
	init_codepages();
	init_translations();
	locate_config_dir();
	load_all_config_files();
	if (c_pipe(internal_pipe))
		report_fatal_error("ERROR: can't create pipe for internal communication");
	first_terminal_root_handler = probe_root_handler;
	unsigned char *data = mem_alloc_array<unsigned char>(0);
	if (attach_first_terminal(console_input_handle(), console_output_handle(),
				  console_control_handle(), data, 0) < 0)
		report_fatal_error("Could not open initial session");
}

int main(int, char **argv)
{
	platform_init();
	save_program_path(argv);
	run_event_loop(start_probe);
	run_deferred_calls();
	free_all_terminals();
	run_deferred_calls();
	console_relay_free();
	free_kept_option_lists();
	free_video_driver_entries();
	free_own_clipboard();
	release_terminal_specs();
	release_recode_tables();
	release_translation_cache();
	free_handle_table();
	discard_saved_screen();
	return exit_status;
}
