/*
 * Checks the operating-system layer against the real system: files, pipes, sockets, signals, the
 * clock, names, shell quoting and a few small services. Most tests call a function and compare its
 * result with what the system itself reports, through fcntl, /proc or clock_gettime. The
 * hostile-text test starts this same program as a child of /bin/sh; a constructor that runs before
 * main then turns the child into a printer of its arguments. Temporary directories keep the files
 * of a test apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dos/vpipe.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "tests/support/test_support.h"

// When started with ORVIK_ARGV_OUT set, this program is the argv printer of the shell-quoting
// test: it writes its argument vector, exactly as the kernel passed it, to that file and ends.
__attribute__((constructor)) static void argv_printer()
{
	// The constructor runs before main, so a child started with the variable set never reaches the
	// test runner. In an ordinary run the variable is absent and the function returns at once.
	const char *out = getenv("ORVIK_ARGV_OUT");
	if (!out)
		return;
	int in = open("/proc/self/cmdline", O_RDONLY);
	int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	// /proc/self/cmdline holds the arguments one after another, each ended by a NUL byte. The loop
	// copies it in pieces, so a command line longer than the buffer still arrives whole.
	char buffer[65536];
	ssize_t n;
	while (in >= 0 && o >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
		if (write(o, buffer, (size_t)n) != n)
			break;
	// _exit ends the child here, without static destructors or exit handlers, and status 0 is what
	// the parent test expects from the shell command.
	_exit(0);
}

namespace {

std::string self_executable()
{
	char path[PATH_MAX];
	// readlink adds no terminator, so the string is built from the returned length. A failure
	// gives an empty string.
	ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	return n > 0 ? std::string(path, (size_t)n) : std::string();
}

// The handler changes this counter while the interrupted code may be anywhere, so it is atomic.
// The test resets it before the signals start.
std::atomic<int> interruptions;
void count_interruption(int)
{
	interruptions++;
}

// Opens a FIFO for reading in this thread while a helper sends it two signals, at about 40 and 80
// ms, and opens the writing end at about 120 ms. A wrapper that gave up on EINTR would return -1
// after the first signal, and one that retried only once would fail at the second.
TEST(os_calls, open_is_repeated_when_a_signal_interrupts_it)
{
	temp_dir dir;
	std::string fifo = dir.file("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	struct sigaction action = {}, old;
	action.sa_handler = count_interruption; // no SA_RESTART: the open fails with EINTR
	sigemptyset(&action.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
	interruptions = 0;
	// Taken here and not in the helper, because the signals must hit the thread that is blocked in
	// open.
	pthread_t opener = pthread_self();
	int writer = -1;
	// The reader's open blocks until a writer comes; two signals interrupt it meanwhile.
	std::thread helper([&] {
		for (int i = 0; i < 2; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(40));
			pthread_kill(opener, SIGUSR1);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(40));
		writer = open(fifo.c_str(), O_WRONLY);
	});
	int h = open_file_handle(fifo.c_str(), O_RDONLY, 0);
	// The helper stores the writer handle, so it must be joined before that variable is read. The
	// old signal action is put back only afterwards, when no more signals can come.
	helper.join();
	sigaction(SIGUSR1, &old, nullptr);
	EXPECT_GE(h, 0) << strerror(errno);
	EXPECT_EQ(interruptions.load(), 2);
	EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
	close(h);
	close(writer);
}

bool close_on_exec(int h)
{
	// The range check comes first, so a failed open counts as false and a negative handle is never
	// passed to fcntl.
	return h >= 0 && (fcntl(h, F_GETFD) & FD_CLOEXEC);
}

bool blocking(int h)
{
	return h >= 0 && !(fcntl(h, F_GETFL) & O_NONBLOCK);
}

// A target the user chose: a FIFO without a reader is an error at once (ENXIO), never a wait;
// every handle it opens (a FIFO with its reader, a file, a FIFO read without a writer) is an
// ordinary blocking, close-on-exec one.
TEST(os_calls, a_chosen_target_never_waits_for_the_other_end_of_a_fifo)
{
	temp_dir dir;
	std::string fifo = dir.file("fifo"), file = dir.file("f");
	// The order of the opens below matters. The first finds no reader and must fail; the reader
	// then opens although there is no writer; the writer opens last and succeeds because the
	// reader is now there.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	errno = 0;
	EXPECT_EQ(open_file_no_wait(fifo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), -1);
	EXPECT_EQ(errno, ENXIO);
	int reader = open_file_no_wait(fifo.c_str(), O_RDONLY, 0);
	EXPECT_TRUE(blocking(reader) && close_on_exec(reader));
	int writer = open_file_no_wait(fifo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	EXPECT_TRUE(blocking(writer) && close_on_exec(writer));
	EXPECT_EQ(write(writer, "xyz", 3), 3);
	// Four zeroed bytes for a text of three: the last stays zero and ends the string for the
	// comparison.
	char got[4] = {};
	EXPECT_EQ(read(reader, got, sizeof got), 3);
	EXPECT_STREQ(got, "xyz");
	int regular = open_file_no_wait(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	EXPECT_TRUE(blocking(regular) && close_on_exec(regular));
	// The file exists by now, so O_EXCL must still refuse it. This shows that the caller's flags
	// reach the system call.
	EXPECT_EQ(open_file_no_wait(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
	EXPECT_EQ(errno, EEXIST);
	for (int h : {reader, writer, regular})
		close(h);
}

// Makes one handle with each wrapper and checks the flag on them all in one table. A handle
// without the flag would stay open in programs this process starts.
TEST(os_calls, every_created_handle_is_close_on_exec)
{
	temp_dir dir;
	std::string file = dir.file("f");
	int f1 = open_file_handle(file.c_str(), O_RDWR | O_CREAT, 0600);
	int f2 = open_file(file.c_str(), O_RDONLY, 0);
	int s = open_socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::string socket_path = dir.file("s");
	strcpy(address.sun_path, socket_path.c_str());
	ASSERT_EQ(bind(s, (sockaddr *)&address, sizeof address), 0);
	ASSERT_EQ(listen(s, 1), 0);
	// Plain socket is enough for the client, which is not under test. The connection completes
	// into the listen queue, so connect returns before accept_socket is called and one thread can
	// do both.
	int client = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_EQ(connect(client, (sockaddr *)&address, sizeof address), 0);
	int accepted = accept_socket(s, nullptr, nullptr);
	int plain = dup(f1); // the system's own dup: not close-on-exec
	// The source handle lacks the flag, so the copy can have it only through dup_handle. From here
	// on the local name dup hides the system function, which is why the plain copy is made first.
	int dup = dup_handle(plain);
	int pipe_handles[2] = {-1, -1};
	ASSERT_EQ(c_pipe(pipe_handles), 0);
	DIR *d = open_directory(dir.path.c_str());
	ASSERT_NE(d, nullptr);
	struct case_ {
		const char *what;
		int handle;
	} cases[] = {{"open_file_handle", f1}, {"open_file", f2},	 {"open_socket", s},
		     {"accept_socket", accepted}, {"dup_handle", dup},	 {"pipe read end", pipe_handles[0]},
		     {"pipe write end", pipe_handles[1]}, {"open_directory", dirfd(d)}};
	for (const case_ &c : cases)
		EXPECT_TRUE(close_on_exec(c.handle)) << c.what;
	// The counter-example: it proves that the check can fail, and that dup_handle left its source
	// unchanged. Then set_close_on_exec turns the flag on in place.
	EXPECT_FALSE(close_on_exec(plain));
	EXPECT_EQ(set_close_on_exec(plain), 0);
	EXPECT_TRUE(close_on_exec(plain));
	EXPECT_EQ(open_directory(dir.file("missing").c_str()), nullptr);
	EXPECT_EQ(errno, ENOENT);
	// closedir also closes the handle that dirfd returned, so that one is missing from the list of
	// closes below.
	closedir(d);
	vpipe_close(pipe_handles[0]);
	vpipe_close(pipe_handles[1]);
	for (int h : {f1, f2, s, client, accepted, plain, dup})
		close(h);
}

TEST(os_clock, now_ms_is_the_platform_monotonic_clock)
{
	{
		// The inner block limits the fake platform to the first half: 12345 plus 7 gives 12352
		// there. After it ends, now_ms must follow the real clock again.
		fake_platform_scope platform;
		pc_fake_set_time(12345);
		EXPECT_EQ(now_ms(), 12345);
		pc_fake_advance_time(7);
		EXPECT_EQ(now_ms(), 12352);
	}
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	// Rounded down to whole milliseconds: 5 s and 1999999 ns give 5001. This reading is taken
	// before now_ms is called, so it can't be the larger one; the 1000 ms limit leaves room for a
	// slow machine.
	int64_t mono = (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
	int64_t a = now_ms();
	EXPECT_LE(mono, a);
	EXPECT_LE(a - mono, 1000);
	EXPECT_LE(a, now_ms());
}

TEST(os_program, program_path_is_the_running_executable_not_argv0)
{
	// A name without a slash, so a result taken from argv could neither begin with one nor equal
	// the link in /proc.
	char name[] = "bare-name";
	char *argv[] = {name, nullptr};
	save_program_path(argv);
	EXPECT_EQ(std::string(program_path()), self_executable());
	EXPECT_EQ(program_path()[0], '/');
}

const std::string filename_safe =
	"+,-.0123456789=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

TEST(os_names, safe_character_tables)
{
	// Goes through all 256 byte values, so a wrong entry in either table shows up with its number.
	// The shell set is the filename set plus slash, colon and the bytes from 128 up.
	for (int c = 0; c < 256; c++) {
		bool file_safe = c && filename_safe.find((char)c) != std::string::npos;
		bool shell_safe = file_safe || c == '/' || c == ':' || c >= 128;
		EXPECT_EQ(is_safe_filename_char((unsigned char)c), file_safe) << c;
		EXPECT_EQ(is_safe_shell_char((unsigned char)c), shell_safe) << c;
	}
	EXPECT_EQ(check_shell_safe_string("/usr/bin/x-y_z.1:2+3,4=5@6\x80\xff"), 0);
	for (const char *bad : {"a b", "a'b", "a\"b", "$x", "a;b", "a\\b", "~", "a\nb"})
		EXPECT_EQ(check_shell_safe_string(bad), -1) << bad;

	// The blank, the slash and the four bytes after the dots each become one underscore. Dots
	// stay, and the length does not change because the replacement works in place.
	char name[] = "my file/..\x01\x7f\x80\xe9.txt";
	replace_unsafe_filename_chars(name);
	EXPECT_STREQ(name, "my_file_..____.txt");

	// Byte c is stored at index c - 1. Zero is left out because it would end the C string that the
	// function walks through.
	std::string all;
	for (int c = 1; c < 256; c++)
		all += (char)c;
	std::vector<char> dos(all.begin(), all.end());
	dos.push_back(0);
	replace_dos_forbidden_chars(dos.data());
	for (int c = 1; c < 256; c++) {
		// Since c starts at 1, strchr can't match the terminator of its own list, which it would
		// do for zero.
		bool forbidden = c < 32 || c >= 128 || strchr("\"*/:<>\\|", c);
		EXPECT_EQ((unsigned char)dos[(size_t)c - 1], forbidden ? '_' : c) << c;
	}
	EXPECT_EQ((unsigned char)dos[126], 127); // byte 127 stays

	EXPECT_EQ(take_text(to_dos_path("dir/sub/file.txt")), "dir/sub/file.txt");
	EXPECT_EQ(take_text(os_path_copy("a/b")), "a/b");
}

// A path of safe characters comes back bare; another is put in single quotes. A quote inside can't
// be escaped there, so it closes the quotes, adds an escaped quote and opens them again: it's
// becomes 'it'\''s'.
TEST(os_shell, quoting_forms)
{
	struct {
		const char *path, *quoted;
	} cases[] = {
		{"/usr/bin/orvik", "/usr/bin/orvik"},
		{"C:x/\xe9\xff", "C:x/\xe9\xff"},
		{"a b", "'a b'"},
		{"it's", "'it'\\''s'"},
		{"say \"hi\"", "'say \"hi\"'"},
		{"", "''"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(take_text(quote_path_if_needed(c.path)), c.quoted) << c.path;
	int length;
	char *s = str_new(&length);
	str_add(&s, &length, "echo ");
	add_shell_quoted(&s, &length, "x'y");
	EXPECT_EQ(std::string(s, (size_t)length), "echo 'x'\\''y'");
	mem_free(s);
}

// Hostile texts pass through /bin/sh as single words, byte for byte, and nothing in them runs.
TEST(os_shell, hostile_texts_reach_the_program_unchanged)
{
	const std::vector<std::string> texts = {
		"plain",      "a b",	   "  lead and trail  ", "tab\there", "it's", "'", "''",
		"\"",	      "\"quoted\"", "$(touch PWNED)",	  "`touch PWNED`", "$HOME", "${HOME}",
		"$((1+1))",   "a\nb",	   "line\n",		  ";touch PWNED", "a&&touch PWNED",
		"|touch PWNED", "*",	   "?",			  "[ab]", "~", "~root/x", "\\", "\\'",
		"a\\",	      "\\n",	   "<in",		  ">PWNED", "#comment", "!x", "%s",
		"{a,b}",      "a=b",	   "-n",		  "\xc3\xa9\xff\x80\xfe", "\x01\x1b[1m",
		"",	      " ",
	};
	temp_dir dir;
	std::string out = dir.file("argv");
	int length;
	char *command = str_new(&length);
	// Builds: cd to the directory, then the output variable as a prefix of one command, then this
	// program and its arguments. The prefix sets the variable for that child alone. The cd makes a
	// stray PWNED land in the temporary directory, where the end of the test looks for it.
	str_add(&command, &length, "cd ");
	add_shell_quoted(&command, &length, dir.path.c_str());
	str_add(&command, &length, " && ORVIK_ARGV_OUT=");
	add_shell_quoted(&command, &length, out.c_str());
	str_add(&command, &length, " ");
	char *program = quote_path_if_needed(self_executable().c_str());
	str_add(&command, &length, program);
	mem_free(program);
	// Each text is passed twice, once through each quoting function, so both are tested by a
	// single run of the shell.
	for (const std::string &t : texts) {
		char *q = quote_path_if_needed(t.c_str());
		str_add(&command, &length, " ");
		str_add(&command, &length, q);
		mem_free(q);
		str_add(&command, &length, " ");
		add_shell_quoted(&command, &length, t.c_str());
	}
	EXPECT_EQ(run_system_command(command), 0);
	mem_free(command);

	std::string received = read_file(out);
	std::vector<std::string> argv;
	size_t start = 0;
	for (size_t i = 0; i < received.size(); i++) {
		// Splits at the NUL that ends each argument. Newlines and blanks inside a text therefore
		// can't be taken for separators, and an empty argument still yields an entry.
		if (!received[i]) {
			argv.push_back(received.substr(start, i - start));
			start = i + 1;
		}
	}
	// One entry for the program name and two for each text: text 0 is at 1 and 2, text 3 at 7 and
	// 8. The count is asserted first because a lost or split word would shift all later positions
	// and could make the indexing run past the end.
	ASSERT_EQ(argv.size(), 1 + 2 * texts.size());
	for (size_t i = 0; i < texts.size(); i++) {
		EXPECT_EQ(argv[1 + 2 * i], texts[i]) << "quote_path_if_needed, case " << i;
		EXPECT_EQ(argv[2 + 2 * i], texts[i]) << "add_shell_quoted, case " << i;
	}
	EXPECT_EQ(access(dir.file("PWNED").c_str(), F_OK), -1);
}

TEST(os_shell, command_gets_the_default_broken_pipe_signal_and_the_program_keeps_ignoring_it)
{
	// An ignored signal stays ignored across exec. If the command inherited that, the shell would
	// survive its own kill and exit with 0, so the -1 below shows that the default was restored
	// for the child.
	ignore_broken_pipe();
	EXPECT_EQ(run_system_command("exit 3"), 3);
	// A shell whose broken-pipe signal is at its default dies of it.
	EXPECT_EQ(run_system_command("kill -PIPE $$; exit 0"), -1);
	struct sigaction now;
	// A null new action only reads the current one. It is checked after the commands, to see that
	// running them did not change this process.
	sigaction(SIGPIPE, nullptr, &now);
	EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// Command lines are quoted for /bin/sh, so they run through it even where COMSPEC names the
// user's own shell (which may quote otherwise): the quoted words arrive as they were.
TEST(os_shell, commands_run_through_sh_whatever_comspec_names)
{
	temp_dir dir;
	std::string shell = dir.file("shell");
	// This shell leaves a file named ran beside itself and exits with 5, so its use would show
	// both in the status and on disk.
	write_file(shell, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\nexit 5\n");
	chmod(shell.c_str(), 0755);
	environment_scope comspec("COMSPEC", shell.c_str());
	std::string out = dir.file("out");
	const char *word = "it's a\\' ; $(x) `y` \\";
	int length;
	char *command = str_new(&length);
	// printf with %s adds no newline, so the output file must equal the word exactly.
	str_add(&command, &length, "printf %s ");
	add_shell_quoted(&command, &length, word);
	str_add(&command, &length, " > ");
	add_shell_quoted(&command, &length, out.c_str());
	EXPECT_EQ(run_system_command(command), 0);
	mem_free(command);
	EXPECT_EQ(read_file(out), word);
	EXPECT_NE(access(dir.file("ran").c_str(), F_OK), 0); // COMSPEC's shell did not run it
	comspec.set(nullptr);
	EXPECT_EQ(run_system_command("exit 4"), 4);
}

void write_greeting(void *data, int handle)
{
	// The data pointer carries the text. Its terminator is not written, so the reader gets the
	// visible bytes only.
	const char *text = static_cast<const char *>(data);
	ssize_t n = vpipe_write(handle, text, strlen(text));
	EXPECT_EQ(n, (ssize_t)strlen(text));
}

TEST(os_misc, run_thread_inline_hands_back_what_the_function_wrote)
{
	// The cast drops const to fit the callback's pointer type; write_greeting only reads the text.
	// The returned handle is the reading end and belongs to the caller, who closes it.
	int h = run_thread_inline(write_greeting, (void *)"done 42");
	ASSERT_GE(h, 0);
	char buffer[32];
	ssize_t n = vpipe_read(h, buffer, sizeof buffer);
	EXPECT_EQ(std::string(buffer, n > 0 ? (size_t)n : 0), "done 42");
	EXPECT_EQ(vpipe_read(h, buffer, sizeof buffer), 0); // the writer is gone
	vpipe_close(h);
}

// The order of the list doesn't follow the flag values: 16, 2 and 1 together give Xterm, Twterm,
// Screen. Flag 32768 leaves the list without methods even when 1 and 2 are set.
TEST(os_misc, new_window_methods_by_environment_flags)
{
	struct {
		int flags;
		const char *expected;
	} cases[] = {
		{0, ""},	      {1, "Xterm/X,"}, {2, "Screen/S,"}, {16 | 2 | 1, "Xterm/X,Twterm/T,Screen/S,"},
		{16 | 4, "Twterm/T,"}, {32768 | 1 | 2, ""},
	};
	for (const auto &c : cases) {
		new_window_method *m = list_new_window_methods(c.flags);
		std::string got;
		// The array ends at an entry whose text is null, and the pointer itself may be null when
		// there is nothing to list. The loop condition covers both.
		for (new_window_method *r = m; r && r->text; r++)
			got += std::string(r->text) + "/" + r->hotkey + ",";
		EXPECT_EQ(got, c.expected) << c.flags;
		if (m)
			mem_free(m);
		else
			EXPECT_STREQ(c.expected, "");
	}
	// The results are joined with a bitwise or, so a set bit in one of them makes the check fail.
	EXPECT_EQ(env_has_xterm() | env_has_screen() | env_has_twterm() | os_extra_env_flags(), 0);
}

TEST(os_misc, own_clipboard_keeps_a_copy)
{
	EXPECT_EQ(read_own_clipboard(nullptr), nullptr);
	char text[] = "copied";
	replace_own_clipboard(nullptr, text);
	// Changes the caller's buffer after the store. A clipboard that kept the pointer would now
	// return Xopied.
	text[0] = 'X';
	EXPECT_EQ(take_text(read_own_clipboard(nullptr)), "copied");
	replace_own_clipboard(nullptr, "second");
	EXPECT_EQ(take_text(read_own_clipboard(nullptr)), "second");
	free_own_clipboard();
	EXPECT_EQ(read_own_clipboard(nullptr), nullptr);
}

} // namespace
