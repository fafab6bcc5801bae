// Start-up, the filter modes and shutdown: the program-wide state of the run.
#pragma once

struct url_request;
struct timer_entry;
struct text_terminal;
struct term_window;
struct terminal_event;

// What main returns: 0, or 1 and 3 set on the paths of start-up and the filter mode.
extern int exit_status;
// Set right after the configuration files were read.
extern unsigned char config_loaded;
// 0 interactive, 1 "-dump", 2 "-source".
extern int dump_mode;
extern int graphics_requested;
extern int no_connect;
extern url_request *dump_request;
extern long long dump_offset;
// The virtual pipe of the first terminal's events: read end, write end; -1 when closed.
extern int internal_pipe[2];
extern int saved_argc;
extern char **saved_argv;
extern timer_entry *foreground_poll_timer;

// The program's main: what `main` of the executable calls.
int orvik_main(int argc, char **argv);
void start_program();
void decide_graphics_mode();
// The progress routine of the filter-mode request: "-source" writes the object's bytes to
// standard output as they arrive and lets the connection drop what was written; at the end an
// unfinished request prints its state and sets exit status 1.
void dump_request_progress(url_request *request, void *data);

// The handler of the first terminal's root window. The session window fills it in when it lands;
// until then the interactive start has no root window (and the binary answers that interactive
// mode is not available). Tests put a test root window here.
extern void (*first_terminal_root_handler)(term_window *window, terminal_event *event,
					   int forward);
// The console relay and the first terminal over internal_pipe, with the root handler above; the
// start data (heap) is taken over and freed. The pipe's write handle, or -1.
int attach_first_terminal(int console_input, int console_output, int control,
			  unsigned char *start_data, int start_length);
// The hang-up, termination and interrupt hooks of the first terminal, and their removal.
void install_session_signals(text_terminal *term);
void remove_session_signals();
void release_session_signals();
void poll_foreground_terminal(void *data);
