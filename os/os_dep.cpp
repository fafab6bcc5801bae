// The OS layer: interrupted calls repeated, close-on-exec handles, the clock, safe names and shell
// quoting, the own clipboard, new-window methods and the platform's constant answers.
#include "os/os_dep.h"

#include "config/options.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/vpipe.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/terminal.h"

// F_SETFD sets the handle's flags as a whole. The result is fcntl's: -1 is left only for errors
// other than an interruption.
int set_close_on_exec(int handle)
{
	int r;
	while ((r = fcntl(handle, F_SETFD, FD_CLOEXEC)) == -1 && errno == EINTR) {
	}
	return r;
}

// Handles are created close-on-exec at once (the flag is never missing between creation and
// marking); files have no text mode on this system, so binary mode needs nothing.
int open_file_handle(const char *path, int flags, int mode)
{
	int h;
	while ((h = open(path, flags | O_CLOEXEC, mode)) == -1 && errno == EINTR) {
	}
	return h;
}

int open_file(const char *path, int flags, int mode)
{
	return open_file_handle(path, flags, mode);
}

int open_file_no_wait(const char *path, int flags, int mode)
{
	int h = open_file(path, flags | O_NONBLOCK | O_NOCTTY, mode);
	if (h < 0)
		return h;
	// Open (a FIFO for writing has its reader): from here on the handle waits like any other.
	int status;
	while ((status = fcntl(h, F_GETFL)) == -1 && errno == EINTR) {
	}
	int r = status;
	if (status != -1)
		while ((r = fcntl(h, F_SETFL, status & ~O_NONBLOCK)) == -1 && errno == EINTR) {
		}
	if (r == -1) {
		int error = errno;
		close(h);
		errno = error;
		return -1;
	}
	return h;
}

// SOCK_CLOEXEC travels in the type argument, so the caller passes a plain type such as
// SOCK_STREAM.
int open_socket(int family, int type, int protocol)
{
	int h;
	while ((h = socket(family, type | SOCK_CLOEXEC, protocol)) == -1 && errno == EINTR) {
	}
	return h;
}

int accept_socket(int listening, struct sockaddr *address, socklen_t *length)
{
	int h;
	while ((h = accept4(listening, address, length, SOCK_CLOEXEC)) == -1 && errno == EINTR) {
	}
	return h;
}

// A plain dup would hand back a copy without the close-on-exec flag. The 0 asks for the lowest
// free handle.
int dup_handle(int handle)
{
	int h;
	while ((h = fcntl(handle, F_DUPFD_CLOEXEC, 0)) == -1 && errno == EINTR) {
	}
	return h;
}

DIR *open_directory(const char *path)
{
	DIR *d;
	do {
		// Cleared on each round so that the loop condition sees only an error of this opendir, not
		// an older EINTR.
		errno = 0;
		d = opendir(path);
	} while (!d && errno == EINTR);
	return d;
}

// With follow_links 0 a symbolic link itself is described, so a dangling link still succeeds.
int stat_retrying(const char *path, struct stat *st, int follow_links)
{
	int r;
	do
		r = follow_links ? stat(path, st) : lstat(path, st);
	while (r && errno == EINTR);
	return r;
}

void set_signal_retrying(int signal, void (*handler)(int))
{
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	// Without SA_RESTART a handled signal makes blocking calls fail with EINTR, which is why the
	// wrappers in this layer loop.
	action.sa_flags = 0;
	while (sigaction(signal, &action, nullptr) == -1 && errno == EINTR) {
	}
}

// Writing to a pipe or socket whose reader is gone then fails with EPIPE instead of ending the
// process.
void ignore_broken_pipe()
{
	set_signal_retrying(SIGPIPE, SIG_IGN);
}

// A negative clock value means failure: interruptions are tried again, anything else is fatal.
int64_t now_ms()
{
	for (;;) {
		int64_t t = pc_clock_ms();
		if (t >= 0)
			return t;
		if (errno != EINTR)
			report_fatal_error("gettimeofday failed: %d", errno);
	}
}

static char program_path_buffer[4096];

void save_program_path(char **argv)
{
	ssize_t n = readlink("/proc/self/exe", program_path_buffer, sizeof program_path_buffer - 1);
	// readlink adds no NUL and cuts silently. A result that fills all 4095 bytes may be a cut
	// path, so at most 4094 are accepted; otherwise argv[0] is used, or "" without one.
	if (n > 0 && (size_t)n < sizeof program_path_buffer - 1) {
		program_path_buffer[n] = 0;
		return;
	}
	program_path_buffer[0] = 0;
	if (argv && argv[0])
		copy_bounded(program_path_buffer, argv[0], sizeof program_path_buffer);
}

const char *program_path()
{
	return program_path_buffer;
}

// "/" is not in the set, so a text that passes is a single path component. Ranges are spelled out
// to stay independent of the locale.
bool is_safe_filename_char(unsigned char c)
{
	return c == '+' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '=' ||
	       c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

// Bytes from 128 up pass so that UTF-8 names need no quoting. The parameter must be unsigned for
// that test to work.
bool is_safe_shell_char(unsigned char c)
{
	return is_safe_filename_char(c) || c == '/' || c == ':' || c >= 128;
}

// Works byte for byte and keeps the length: "a b/c" becomes "a_b_c", and a two-byte UTF-8
// character becomes "__".
void replace_unsafe_filename_chars(char *text)
{
	for (; *text; text++)
		if (!is_safe_filename_char((unsigned char)*text))
			*text = '_';
}

void replace_dos_forbidden_chars(char *text)
{
	for (; *text; text++) {
		unsigned char c = (unsigned char)*text;
		if (c < 32 || c >= 128 || strchr("\"*/:<>\\|", c))
			*text = '_';
	}
}

// An empty text passes too; callers for whom that matters must test it themselves.
int check_shell_safe_string(const char *text)
{
	for (; *text; text++)
		if (!is_safe_shell_char((unsigned char)*text))
			return -1;
	return 0;
}

void add_shell_quoted(char **string, int *length, const char *text)
{
	str_add_char(string, length, '\'');
	for (; *text; text++) {
		// Nothing can be escaped inside single quotes, so a quote closes the string, adds an
		// escaped quote and reopens it: it's becomes 'it'\''s'.
		if (*text == '\'')
			str_add(string, length, "'\\''");
		else
			str_add_char(string, length, *text);
	}
	str_add_char(string, length, '\'');
}

char *quote_path_if_needed(const char *path)
{
	// An empty path is quoted to '', since unquoted it would vanish from the command line. Both
	// ways give a new text.
	if (*path && !check_shell_safe_string(path))
		return heap_copy_string(path);
	int length;
	char *quoted = str_new(&length);
	add_shell_quoted(&quoted, &length, path);
	return quoted;
}

char *to_dos_path(const char *path)
{
	return heap_copy_string(path);
}

char *os_path_copy(const char *path)
{
	return heap_copy_string(path);
}

// The interpreter runs the command with "-c"; while it runs, the interrupt and quit signals of
// the terminal are its alone. The wait status, or -1.
static int run_with_interpreter(const char *shell, const char *command)
{
	struct sigaction ignore, old_int, old_quit;
	memset(&ignore, 0, sizeof ignore);
	ignore.sa_handler = SIG_IGN;
	sigaction(SIGINT, &ignore, &old_int);
	sigaction(SIGQUIT, &ignore, &old_quit);
	// Stays -1 when fork or the wait fails, which run_system_command reports as failure.
	int status = -1;
	pid_t child = fork();
	if (child == 0) {
		// Ignored signals stay ignored across exec, so the child takes back the saved handling
		// first.
		sigaction(SIGINT, &old_int, nullptr);
		sigaction(SIGQUIT, &old_quit, nullptr);
		execl(shell, shell, "-c", command, (char *)nullptr);
		// Reached only when exec failed. _exit leaves the parent's stdio buffers and exit handlers
		// alone; 127 is the shell's own code for a command it cannot run.
		_exit(127);
	}
	if (child > 0)
		while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
		}
	sigaction(SIGINT, &old_int, nullptr);
	sigaction(SIGQUIT, &old_quit, nullptr);
	return status;
}

// The command's exit status, or -1 when it could not run or did not exit normally. The command
// interpreter is the system's, /bin/sh, whatever COMSPEC names (the user's own shell, which the
// OS shell runs): command lines are quoted for it (add_shell_quoted), and another shell's
// quoting rules could let a substituted text out of its quotes. The broken-pipe signal is set
// back to its default for the command (an ignored signal stays ignored across exec) and ignored
// again afterwards.
int run_system_command(const char *command)
{
	struct sigaction before;
	memset(&before, 0, sizeof before);
	while (sigaction(SIGPIPE, nullptr, &before) == -1 && errno == EINTR) {
	}
	set_signal_retrying(SIGPIPE, SIG_DFL);
	int status = run_with_interpreter("/bin/sh", command);
	if (before.sa_handler == SIG_IGN)
		ignore_broken_pipe();
	if (status == -1 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// Owned heap text, or none while the clipboard is empty.
static char *own_clipboard;

char *read_own_clipboard(text_terminal *)
{
	return own_clipboard ? heap_copy_string(own_clipboard) : nullptr;
}

void replace_own_clipboard(text_terminal *, const char *text)
{
	// The old text goes before the new one is copied, so text must not point into it. Readers get
	// copies and cannot hold such a pointer.
	free_own_clipboard();
	own_clipboard = text ? heap_copy_string(text) : nullptr;
}

int clipboard_is_system()
{
	return 0;
}

void free_own_clipboard()
{
	if (own_clipboard) {
		mem_free(own_clipboard);
		own_clipboard = nullptr;
	}
}

// The ways to open a new window, by the environment bits they need.
struct new_window_row {
	int environment_bit;
	void (*function)(text_terminal *term, const char *executable, const char *arguments);
	const char *text;
	const char *hotkey;
};

static constexpr new_window_row new_window_table[] = {
	{1, new_window_via_xterm, "Xterm", "X"},
	{16, new_window_via_twterm, "Twterm", "T"},
	{2, new_window_via_screen, "Screen", "S"},
};

// None in anonymous mode.
new_window_method *list_new_window_methods(int environment_flags)
{
	if (anonymous_mode)
		return nullptr;
	// This bit displaces all others. No row needs only it, so the count stays 0 and none is
	// returned.
	if (environment_flags & 32768)
		environment_flags = 32768;
	int n = 0;
	// A row fits when none of its bits is missing: flags 3 admit the rows with 1 and 2 but not 16,
	// giving n = 2.
	for (const new_window_row &row : new_window_table)
		if (!(row.environment_bit & ~environment_flags))
			n++;
	if (!n)
		return nullptr;
	new_window_method *methods = mem_alloc_array<new_window_method>((size_t)n + 1);
	int i = 0;
	for (const new_window_row &row : new_window_table) {
		// Must be the same test as in the count, or the array would overflow.
		if (row.environment_bit & ~environment_flags)
			continue;
		methods[i].text = row.text;
		methods[i].hotkey = row.hotkey;
		methods[i].function = row.function;
		i++;
	}
	// The empty row ends the list for callers, who get no count.
	methods[i] = {nullptr, nullptr, nullptr};
	return methods;
}

// The parts are joined unquoted: executable and arguments must arrive ready for the shell, and
// launcher may carry its own options.
void run_in_new_window(text_terminal *term, const char *launcher, const char *executable,
		       const char *arguments)
{
	int length;
	char *command = str_new(&length);
	if (*launcher)
		str_add_format(&command, &length, "%s %s %s", launcher, executable, arguments);
	else
		str_add_format(&command, &length, "%s %s", executable, arguments);
	// In the background, in a new process group, with no file to delete afterwards.
	run_on_terminal(term, command, "", 2);
	mem_free(command);
}

// A variable set to "" is returned as such, and run_in_new_window then leaves the launcher out.
static const char *launcher_from_environment(const char *name, const char *fallback)
{
	const char *value = getenv(name);
	return value ? value : fallback;
}

void new_window_via_xterm(text_terminal *term, const char *executable, const char *arguments)
{
	run_in_new_window(term, launcher_from_environment("ORVIK_XTERM", "xterm -e"), executable,
			  arguments);
}

void new_window_via_twterm(text_terminal *term, const char *executable, const char *arguments)
{
	run_in_new_window(term, launcher_from_environment("ORVIK_TWTERM", "twterm -e"), executable,
			  arguments);
}

void new_window_via_screen(text_terminal *term, const char *executable, const char *arguments)
{
	run_in_new_window(term, "screen", executable, arguments);
}

int env_has_xterm()
{
	return 0;
}

int env_has_screen()
{
	return 0;
}

int env_has_twterm()
{
	return 0;
}

int os_extra_env_flags()
{
	return 0;
}

int console_input_handle()
{
	return 0;
}

int console_output_handle()
{
	return 1;
}

// True for pipes, sockets and terminals, and for a handle that cannot be examined. Regular files,
// block devices and other character devices such as /dev/null give false.
bool handle_waits_for_reader(int handle)
{
	struct stat st;
	if (fstat(handle, &st))
		return true;
	if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
		return false;
	return !S_ISCHR(st.st_mode) || isatty(handle);
}

void enlarge_pipe_buffer(int handle)
{
	struct stat st;
	if (fstat(handle, &st) || !S_ISFIFO(st.st_mode))
		return;
#ifdef F_SETPIPE_SZ
	// Asks for 1 MiB (1048576 bytes). The result is ignored: on refusal the pipe keeps its size
	// and still works.
	fcntl(handle, F_SETPIPE_SZ, 1 << 20);
#endif
}

int console_control_handle()
{
	return 0;
}

void os_title_set(const char *)
{
}

char *os_title_get()
{
	return nullptr;
}

int os_window_resize(int, int)
{
	return -1;
}

int terminal_resize_available()
{
	return 0;
}

int os_shell_available()
{
	return 1;
}

void os_input_block()
{
}

void os_input_unblock()
{
}

void prepare_os_terminal()
{
}

void os_terminal_released()
{
}

// The function has finished before the caller gets the read end, so the pipe must hold what it
// writes. Closing the write end lets the reader see the end of the data.
int run_thread_inline(void (*function)(void *data, int handle), void *data)
{
	int pipe_handles[2];
	if (c_pipe(pipe_handles))
		return -1;
	function(data, pipe_handles[1]);
	vpipe_close(pipe_handles[1]);
	return pipe_handles[0];
}
