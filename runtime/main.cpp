// Start-up, the filter modes and shutdown.
//
// main starts the platform, runs the event loop with start_program as its first action, and
// after the loop has ended frees every component in a fixed order. Components are brought up and
// freed at the places marked below; each step stands here once its component exists.
#include "runtime/main.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/cfgdir.h"
#include "config/cmdline.h"
#include "config/options.h"
#include "config/optlists.h"
#include "dos/dos.h"
#include "browser/bookmark.h"
#include "browser/download.h"
#include "browser/menu.h"
#include "browser/frames.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/view_keys.h"
#include "document/dump.h"
#include "document/fcache.h"
#include "document/fdoc.h"
#include "dos/vpipe.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/dns.h"
#include "net/https.h"
#include "net/objreq.h"
#include "net/urlinput.h"
#include "net/sched.h"
#include "net/states.h"
#include "os/os_dep.h"
#include "protocols/auth.h"
#include "protocols/cookies.h"
#include "protocols/http_request.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "terminal/kbd.h"
#include "terminal/terminal.h"

int exit_status;
unsigned char config_loaded;
int dump_mode;
int graphics_requested;
int no_connect;
url_request *dump_request;
long long dump_offset;
int internal_pipe[2] = {-1, -1};
int saved_argc;
char **saved_argv;
timer_entry *foreground_poll_timer;

void decide_graphics_mode()
{
	if (cmdline_driver[0] || cmdline_mode[0])
		graphics_requested = 1;
	if (dump_mode)
		graphics_requested = 0;
}

static void close_internal_pipe()
{
	for (int &h : internal_pipe) {
		if (h >= 0) {
			set_handlers(h, nullptr, nullptr, nullptr);
			vpipe_close(h);
			h = -1;
		}
	}
}

// Into a pipe, a socket or a terminal, "-source" writes at most SOURCE_WRITE_TURN bytes per turn
// of the event loop and goes back to reading, so that the reader of the output and the transfer
// overlap; only while more than SOURCE_BACKLOG_LIMIT bytes wait it writes on, so that reading
// waits for the output. A file or a device takes a fragment per turn.
constexpr long SOURCE_WRITE_TURN = 65536;
constexpr long SOURCE_BACKLOG_LIMIT = 256 << 10;

// The most bytes of one write: SOURCE_WRITE_TURN, or no limit (set when "-source" starts).
static long source_write_limit = SOURCE_WRITE_TURN;

// Whether the write handler of standard output is set.
static bool source_handler_set;

static void source_write_turn(void *);

static void set_source_handler(bool wanted)
{
	if (wanted == source_handler_set)
		return;
	source_handler_set = wanted;
	set_handlers(console_output_handle(), nullptr, wanted ? source_write_turn : nullptr, nullptr);
}

// The end of a filter-mode request: success, or the state's text and status 1.
static void finish_filter_request(url_request *rq)
{
	end_flag = 1;
	if (rq->state == RQ_DONE)
		return;
	fprintf(stderr, "%s\n", english_text(connection_state_text(rq->status.state)));
	exit_status = 1;
}

// The fragment of the shown record that holds the byte at dump_offset, or none.
static cache_fragment *source_fragment(url_request *rq)
{
	if (!rq->shown || rq->state == RQ_FAILED)
		return nullptr;
	foreach_record(cache_fragment, f, rq->shown->fragments)
		if (f->offset <= dump_offset && dump_offset < (long long)f->offset + f->length)
			return f;
	return nullptr;
}

// The shown record's bytes from dump_offset up to the end of the fragment that holds it.
static long source_bytes_at_offset(url_request *rq, const unsigned char **bytes)
{
	cache_fragment *f = source_fragment(rq);
	if (!f)
		return 0;
	*bytes = fragment_data(f) + (dump_offset - f->offset);
	return (long)(f->offset + f->length - dump_offset);
}

// Whether the data written so far should be let go now: the connection must hear of the first
// bytes at once (from then on it never starts the object again); later ones go when their
// fragment is written up, since dropping the front of a fragment moves its rest down (a
// fragment holds at most one read of the socket layer, which bounds what is kept).
static bool source_time_to_let_go(bool fragment_written_up)
{
	static bool let_go_before;
	bool now = !let_go_before || fragment_written_up;
	let_go_before = true;
	return now;
}

// "-source" after a change: with bytes to write the write handler takes them in turns; without,
// a finished request ends the run and an unfinished one waits for the next call.
static void source_progress(url_request *rq)
{
	const unsigned char *bytes;
	if (source_bytes_at_offset(rq, &bytes)) {
		set_source_handler(true);
		return;
	}
	set_source_handler(false);
	if (rq->state < 0)
		finish_filter_request(rq);
}

// One turn of "-source" output: one write of at most source_write_limit bytes (more only while
// the backlog is above SOURCE_BACKLOG_LIMIT), after which the connection may drop them.
static void source_write_turn(void *)
{
	url_request *rq = dump_request;
	const unsigned char *bytes;
	long n;
	long written;
	for (;;) {
		n = rq && !end_flag ? source_bytes_at_offset(rq, &bytes) : 0;
		if (!n) {
			set_source_handler(false);
			if (rq && !end_flag)
				source_progress(rq);
			return;
		}
		bool up_to_fragment_end = n <= source_write_limit;
		if (!up_to_fragment_end)
			n = source_write_limit;
		errno = 0;
		written = write_all(console_output_handle(), bytes, n);
		if (written != n)
			break;
		dump_offset += n;
		if (source_time_to_let_go(up_to_fragment_end))
			detach_object_connection(rq, dump_offset);
		if (rq->shown->length - dump_offset <= SOURCE_BACKLOG_LIMIT) {
			source_progress(rq);
			return;
		}
	}
	int error = errno;
	detach_object_connection(rq, dump_offset);
	if (written < 0)
		fprintf(stderr, "Error writing to stdout: %s.\n", strerror(error));
	else
		fprintf(stderr, "Can't write to stdout.\n");
	set_source_handler(false);
	exit_status = 1;
	end_flag = 1;
}

// The filter mode's report of a decoding failure (no terminal shows it): the first one is
// printed, and the run ends with status 1.
static void report_filter_decode_error(const char *text)
{
	static bool reported;
	if (!reported)
		fprintf(stderr, "%s\n", text);
	reported = true;
	exit_status = 1;
}

// "-dump": formats what the shown record holds and writes it out; false when writing failed (the
// run is then ended).
static bool write_formatted_dump(url_request *rq)
{
	frame_view *frame = create_frame_view(nullptr, nullptr);
	layout_options options;
	fill_dump_layout_options(&options, dump_width, dump_codepage);
	frame->document = obtain_formatted_document(frame, rq, rq->url, &options);
	free_layout_options(&options);
	bool written = true;
	if (frame->document) {
		errno = 0;
		if (dump_document(frame->document, console_output_handle())) {
			int error = errno;
			if (error)
				fprintf(stderr, "Error writing to stdout: %s.\n", strerror(error));
			else
				fprintf(stderr, "Can't write to stdout.\n");
			exit_status = 1;
			end_flag = 1;
			written = false;
		}
	}
	destroy_frame_view(frame);
	return written;
}

void dump_request_progress(url_request *rq, void *)
{
	if (rq->state == RQ_LOADING || (rq->state == RQ_ARRIVING && dump_mode == 1))
		return;
	if (dump_mode == 2) {
		if (rq->shown)
			source_progress(rq);
		else if (rq->state < 0)
			finish_filter_request(rq);
		return;
	}
	if (rq->state >= 0)
		return;
	if (rq->shown && !write_formatted_dump(rq))
		return;
	finish_filter_request(rq);
}

void (*first_terminal_root_handler)(term_window *window, terminal_event *event, int forward);

int attach_first_terminal(int console_input, int console_output, int control,
			  unsigned char *start_data, int start_length)
{
	if (!first_terminal_root_handler) {
		mem_free(start_data);
		close_internal_pipe();
		return -1;
	}
	make_handle_nonblocking(internal_pipe[0]);
	make_handle_nonblocking(internal_pipe[1]);
	console_relay_create(console_input, console_output, console_output, internal_pipe[1],
			     control, start_data, start_length);
	mem_free(start_data);
	text_terminal *term =
		create_terminal(internal_pipe[0], console_output, first_terminal_root_handler);
	install_session_signals(term);
	return internal_pipe[1];
}

// The session's signal callbacks. A hang-up or a termination request closes the terminal as an
// exit from the menu does, so that shutdown saves what an exit saves; the interrupt signal is
// Ctrl+Break, which the DOS layer's flag handles (the hook delivers it on no platform of ours).
static text_terminal *signal_terminal;

static void on_hangup_signal(void *)
{
	text_terminal *term = signal_terminal; // the removal forgets it
	remove_session_signals();
	if (term)
		free_terminal_later(term);
	else
		end_flag = 1;
}

static void on_interrupt_signal(void *)
{
	if (!console_relay_is_blocked())
		console_relay_send_ctrl_c();
}

void install_session_signals(text_terminal *term)
{
	signal_terminal = term;
	set_signal_callback(SIGHUP, on_hangup_signal, nullptr, 0);
	set_signal_callback(SIGTERM, on_hangup_signal, nullptr, 0);
	set_signal_callback(SIGINT, on_interrupt_signal, nullptr, 0);
}

void remove_session_signals()
{
	set_signal_callback(SIGHUP, nullptr, nullptr, 0);
	set_signal_callback(SIGTERM, nullptr, nullptr, 0);
	set_signal_callback(SIGINT, nullptr, nullptr, 0);
	signal_terminal = nullptr;
	if (foreground_poll_timer) {
		remove_timer(foreground_poll_timer);
		foreground_poll_timer = nullptr;
	}
}

void release_session_signals()
{
	remove_session_signals();
}

void poll_foreground_terminal(void *)
{
	foreground_poll_timer = nullptr;
	if (console_relay_unblock(0) == -1)
		foreground_poll_timer = add_timer(500, poll_foreground_terminal, nullptr);
}

// Start-up stops early: the loop ends at its next check.
static void end_start_up()
{
	register_format_shrinker();
	end_flag = 1;
}

void start_program()
{
	// 1. Character sets, translations, system name and configuration folder, name resolution,
	//    the cache.
	init_codepages();
	init_translations();
	locate_config_dir();
	dns_setup();
	file_cache_setup();
	http_user_agent_mode = terminal_user_agent_mode;
	// 2. The default layout options.
	// 3. The pipe of the first terminal.
	if (c_pipe(internal_pipe))
		report_fatal_error("ERROR: can't create pipe for internal communication");
	// 4. First command-line pass.
	const char *url = parse_command_line(saved_argc - 1, saved_argv + 1);
	if (!url) {
		exit_status = 3;
		end_start_up();
		return;
	}
	// 5.
	decide_graphics_mode();
	// 6. No running instance to hand the session to on this platform.
	// 7. The assumed document character set.
	int iso_8859_1 = find_codepage_by_name("ISO-8859-1");
	html_defaults.html_assume_codepage = iso_8859_1 < 0 ? 0 : iso_8859_1;
	// 8. Configuration files.
	load_all_config_files();
	config_loaded = 1;
	// 9. Bookmarks, built-in extensions, history of typed URLs.
	load_bookmarks_at_startup();
	add_default_extensions();
	read_history_file();
	cookies_startup();
	// 10. Second command-line pass: the command line wins over the configuration files.
	url = parse_command_line(saved_argc - 1, saved_argv + 1);
	if (!url) {
		exit_status = 3;
		end_start_up();
		return;
	}
	decide_graphics_mode();
	// 11. The way to run.
	if (graphics_requested) {
		close_internal_pipe();
		fprintf(stderr, "Graphics not enabled when compiling\n");
		exit_status = 3;
		end_start_up();
		return;
	}
	if (dump_mode) {
		close_internal_pipe();
		if (!*url) {
			fprintf(stderr, "URL expected after %s\n", dump_mode == 1 ? "-dump" : "-source");
			exit_status = 3;
			end_start_up();
			return;
		}
		register_format_shrinker();
		decode_error_sink = report_filter_decode_error;
		if (dump_mode == 2) {
			int out = console_output_handle();
			if (handle_waits_for_reader(out))
				enlarge_pipe_buffer(out);
			else
				source_write_limit = MAX_BLOCK_SIZE;
		}
		char *directory = current_directory();
		char *target = url_from_input(url, directory);
		if (!target)
			target = heap_copy_string(url);
		open_url_request(0, target, nullptr, PRI_MAIN, NC_RELOAD, ALLOW_SMB | ALLOW_FILE,
				 dump_request_progress, nullptr, &dump_request);
		mem_free(target);
		if (directory)
			mem_free(directory);
		return;
	}
	// Interactive: the first terminal on the console, with the session window as its root.
	register_format_shrinker();
	int length;
	unsigned char *start_data = build_session_start_info(base_session, url, cmdline_target,
							    &length);
	main_menu_setup();
	first_terminal_root_handler = session_window_handler;
	if (attach_first_terminal(console_input_handle(), console_output_handle(),
				  console_control_handle(), start_data, length) < 0)
		report_fatal_error("Could not open initial session");
}

int orvik_main(int argc, char **argv)
{
	saved_argc = argc;
	saved_argv = argv;
	platform_init();
	save_program_path(argv);
	run_event_loop(start_program);

	// Shutdown, strictly in this order.
	run_deferred_calls();
	tls_free_context();
	run_deferred_calls();
	free_downloads_at_exit();
	free_all_terminals();
	run_deferred_calls();
	console_relay_free();
	release_url_request(&dump_request);
	kill_all_connections();
	release_all_caches();
	free_wrap_cache();
	if (config_loaded)
		write_history_file();
	free_dialog_histories();
	input_history_free(&typed_url_history);
	free_kept_option_lists();
	release_terminal_specs();
	free_type_tables();
	if (config_loaded)
		free_bookmarks_at_exit();
	release_recode_tables();
	free_host_flags();
	if (config_loaded)
		cookies_shutdown();
	free_all_auth_credentials();
	run_deferred_calls();
	free_video_driver_entries();
	free_errno_texts();
	release_translation_cache();
	free_own_clipboard();
	if (foreground_poll_timer) {
		remove_timer(foreground_poll_timer);
		foreground_poll_timer = nullptr;
	}
	free_handle_table();
	discard_saved_screen();
	// A run ended by a hang-up or a termination request ends by that signal, now that
	// everything is saved.
	end_signal_hooks();
	return exit_status;
}
