// Start-up, the filter modes and shutdown: the program-wide state of the run.
#pragma once

struct url_request;
struct timer_entry;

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
