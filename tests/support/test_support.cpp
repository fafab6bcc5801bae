/*
 * Isolates tests from the machine and runs other programs for them. The scope types change the
 * platform, the file system or the environment, and undo it in their destructors. run_command
 * passes input and output through files in a temp_dir, using write_file and slurp, while
 * start_background and stop_background form a pair around a longer-lived child.
 */
#include "tests/support/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/pc.h"
#include "runtime/error.h"
#include "runtime/select.h"

fake_platform_scope::fake_platform_scope(int columns, int rows)
{
	error_pause_ms = 0;
	pc_use_backend(&pc_fake_backend);
	pc_fake_reset(columns, rows);
	reset_event_loop_for_tests();
}

fake_platform_scope::~fake_platform_scope()
{
	reset_event_loop_for_tests();
	pc_use_backend(&pc_linux_backend);
}

temp_dir::temp_dir()
{
	char pattern[] = "/tmp/orvik-test-XXXXXX";
	const char *p = mkdtemp(pattern);
	path = p ? p : "/tmp";
}

temp_dir::~temp_dir()
{
	// The fallback path "/tmp" has 4 characters, so this test keeps the shared directory itself
	// from being removed.
	if (path.size() > 5) {
		std::string cmd = "rm -rf '" + path + "'";
		if (system(cmd.c_str())) {
		}
	}
}

void set_environment(const char *name, const char *value)
{
	if (value)
		setenv(name, value, 1);
	else
		unsetenv(name);
}

environment_scope::environment_scope(const char *variable) : name(variable)
{
	const char *value = getenv(variable);
	// Kept apart from the text, since a variable set to "" must come back as empty and not as
	// unset.
	had_value = value;
	old_value = value ? value : "";
}

environment_scope::environment_scope(const char *variable, const char *value)
	: environment_scope(variable)
{
	set(value);
}

static std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

command_result run_command(const std::string &command, const std::string &input)
{
	temp_dir dir;
	std::string in = dir.file("in"), out = dir.file("out"), err = dir.file("err");
	write_file(in, input);
	// The parentheses make the redirections cover the whole command: in "a; b" both parts write to
	// the files.
	std::string full = "( " + command + " ) <'" + in + "' >'" + out + "' 2>'" + err + "'";
	int status = system(full.c_str());
	command_result r;
	// A signal is reported as shells do it: signal 9 gives 137.
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	r.out = slurp(out);
	r.err = slurp(err);
	return r;
}

pid_t start_background(const std::vector<std::string> &argv, const std::string &log)
{
	pid_t pid = fork();
	if (!pid) {
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		dup2(out, 1);
		dup2(out, 2);
		execv(args[0], args.data());
		// _exit skips the exit handlers and stream buffers inherited from the test program; 127 is
		// the shell's status for a command not found.
		_exit(127);
	}
	return pid;
}

void stop_background(pid_t pid)
{
	if (pid <= 0)
		return;
	// A single SIGTERM is not enough: a program that checks its "signal seen" flag and then
	// calls poll() misses a signal that lands in between and sleeps out its poll timeout
	// (OpenSSH's client waits about 300 s there). Repeat the signal until the program is gone,
	// and kill it after 10 s.
	for (int waited = 0; waited < 10000; waited += 20) {
		kill(pid, SIGTERM);
		// Twenty waits of about 1 ms make up the 20 added to waited, so SIGTERM is sent at most
		// 500 times.
		for (int i = 0; i < 20; i++) {
			pid_t r = waitpid(pid, nullptr, WNOHANG);
			// An error other than EINTR means there is no such child left to wait for.
			if (r == pid || (r < 0 && errno != EINTR))
				return;
			usleep(1000);
		}
	}
	kill(pid, SIGKILL);
	// SIGKILL cannot be caught, so a blocking wait is enough here; it is repeated only when a
	// signal interrupts it.
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
}

std::string orvik_binary()
{
	const char *e = getenv("ORVIK_BINARY");
	// The environment wins over the path built in; an empty value counts as unset.
	if (e && *e)
		return e;
#ifdef ORVIK_BINARY
	return ORVIK_BINARY;
#else
	return "orvik";
#endif
}

std::string source_dir()
{
	const char *e = getenv("ORVIK_SOURCE_DIR");
	if (e && *e)
		return e;
#ifdef ORVIK_SOURCE_DIR
	return ORVIK_SOURCE_DIR;
#else
	return ".";
#endif
}

std::string read_file(const std::string &path)
{
	return slurp(path);
}

std::string take_text(char *text)
{
	if (!text)
		return "(none)";
	std::string s(text);
	mem_free(text);
	return s;
}

void write_file(const std::string &path, const std::string &contents)
{
	std::ofstream out(path, std::ios::binary);
	out << contents;
}
