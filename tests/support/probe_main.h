// The start and end shared by the interactive test programs (the probes): a terminal on the
// console whose root window is the probe's own, the event loop, and the releases after it.
#pragma once

#include "dos/dos.h"
#include "dos/vpipe.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/select.h"
#include "terminal/kbd.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// What a probe adds to the common start and end.
struct probe_program {
	// The root window's handler.
	void (*root_handler)(term_window *window, terminal_event *event, int forward);
	// After the code pages and translations, before the terminal opens (or nullptr).
	void (*prepare)();
	// The terminal's start data (heap, taken over) and its length; nullptr: none.
	unsigned char *(*start_data)(int *length);
	// After the terminals and the console relay are gone, before the common releases (or
	// nullptr).
	void (*release)();
};

inline const probe_program *running_probe;

// For a root handler: draws the probe's screen again (for every event but the abort) and answers
// the event's plain key, 0 for the abort and for events that are no plain key.
inline int probe_plain_key(term_window *window, terminal_event *event,
			   void (*draw)(text_terminal *term))
{
	if (event->kind == EV_ABORT)
		return 0;
	draw(window->terminal);
	return event->kind == EV_KBD && !event->y ? event->x : 0;
}

inline void start_running_probe()
{
	init_codepages();
	init_translations();
	if (running_probe->prepare)
		running_probe->prepare();
	if (c_pipe(internal_pipe))
		report_fatal_error("ERROR: can't create pipe for internal communication");
	int length = 0;
	unsigned char *data = running_probe->start_data ? running_probe->start_data(&length)
							 : mem_alloc_array<unsigned char>(0);
	first_terminal_root_handler = running_probe->root_handler;
	if (attach_first_terminal(console_input_handle(), console_output_handle(),
				  console_control_handle(), data, length) < 0)
		report_fatal_error("Could not open initial session");
}

// The probe's main: runs it to its end and gives the program's exit status.
inline int run_probe(char **argv, const probe_program &probe)
{
	running_probe = &probe;
	platform_init();
	save_program_path(argv);
	run_event_loop(start_running_probe);
	run_deferred_calls();
	free_all_terminals();
	run_deferred_calls();
	console_relay_free();
	if (probe.release)
		probe.release();
	release_terminal_specs();
	release_recode_tables();
	release_translation_cache();
	free_handle_table();
	discard_saved_screen();
	end_signal_hooks();
	return exit_status;
}
