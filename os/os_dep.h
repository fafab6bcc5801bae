// The OS layer: system calls retried on EINTR with close-on-exec handles, the millisecond clock,
// safe file names and shell quoting, the program's own clipboard, new-window methods, the console
// handles and the platform's constant answers.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/types.h>

struct stat;
struct text_terminal;

// Handles of files, sockets and directories; each is close-on-exec.
int set_close_on_exec(int handle);
int open_file_handle(const char *path, int flags, int mode);
int open_file(const char *path, int flags, int mode);
// open_file for a path the user chose: it never waits for the other end of a FIFO (one opened
// for writing without a reader fails with ENXIO) and never takes a terminal as the controlling
// one; once open, the handle blocks as usual.
int open_file_no_wait(const char *path, int flags, int mode);
int open_socket(int family, int type, int protocol);
int accept_socket(int listening, struct sockaddr *address, socklen_t *length);
int dup_handle(int handle);
DIR *open_directory(const char *path);
// stat (follow_links) or lstat of a path: 0, or -1 with errno.
int stat_retrying(const char *path, struct stat *st, int follow_links = 1);
void set_signal_retrying(int signal, void (*handler)(int));
void ignore_broken_pipe();

// Milliseconds of a monotonic clock, for timers and intervals. Dates use the wall clock.
int64_t now_ms();

// The program's path, taken from the kernel (the running executable), argv[0] when that fails.
void save_program_path(char **argv);
const char *program_path();

bool is_safe_filename_char(unsigned char c);
bool is_safe_shell_char(unsigned char c);
void replace_unsafe_filename_chars(char *text);
void replace_dos_forbidden_chars(char *text);
int check_shell_safe_string(const char *text);
// Appends text to a growable string quoted for /bin/sh: in single quotes, a ' as '\''.
void add_shell_quoted(char **string, int *length, const char *text);
// A new text: the path as one word for /bin/sh (unchanged when every byte is shell-safe).
[[nodiscard]] char *quote_path_if_needed(const char *path);
// The DOS form of a path; on this system the same path.
[[nodiscard]] char *to_dos_path(const char *path);
[[nodiscard]] char *os_path_copy(const char *path);
int run_system_command(const char *command);

// The program's own clipboard.
[[nodiscard]] char *read_own_clipboard(text_terminal *term);
void replace_own_clipboard(text_terminal *term, const char *text);
int clipboard_is_system();
void free_own_clipboard();

// Ways to open a new window; the array ends with a row whose text is none.
struct new_window_method {
	const char *text;
	const char *hotkey;
	void (*function)(text_terminal *term, const char *executable, const char *arguments);
};
[[nodiscard]] new_window_method *list_new_window_methods(int environment_flags);
void run_in_new_window(text_terminal *term, const char *launcher, const char *executable,
		       const char *arguments);
void new_window_via_xterm(text_terminal *term, const char *executable, const char *arguments);
void new_window_via_twterm(text_terminal *term, const char *executable, const char *arguments);
void new_window_via_screen(text_terminal *term, const char *executable, const char *arguments);
int env_has_xterm();
int env_has_screen();
int env_has_twterm();
int os_extra_env_flags();

int console_input_handle();
int console_output_handle();
// Whether writing to the handle may wait for a reader at the other end (a pipe, a socket, a
// terminal), as opposed to a file or a device that takes the bytes at once.
bool handle_waits_for_reader(int handle);
// Gives a pipe the largest buffer the system allows an ordinary program (1 MiB), so that a
// writer and its reader overlap; nothing for other handles or when the system refuses.
void enlarge_pipe_buffer(int handle);
int console_control_handle();
void os_title_set(const char *text);
char *os_title_get();
int os_window_resize(int columns, int rows);
int terminal_resize_available();
int os_shell_available();
void os_input_block();
void os_input_unblock();
void prepare_os_terminal();
void os_terminal_released();
// Calls function(data, write handle) at once and answers the read handle of a pipe holding what
// it wrote, or -1.
int run_thread_inline(void (*function)(void *data, int handle), void *data);

// The interface language of a DOS country code, or -1.
int language_from_country(int country_code);
