// Shared helpers of the tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// While alive: the fake PC platform (keys, mouse, screen, clock), an empty event loop, no
// pause after error reports. Restores the Linux platform afterwards.
struct fake_platform_scope {
	explicit fake_platform_scope(int columns = 80, int rows = 25);
	~fake_platform_scope();
	fake_platform_scope(const fake_platform_scope &) = delete;
	fake_platform_scope &operator=(const fake_platform_scope &) = delete;
};

// A fresh temporary directory, removed with everything in it when the scope ends.
struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
	std::string file(const std::string &name) const { return path + "/" + name; }
};

// Sets an environment variable, or unsets it for none.
void set_environment(const char *name, const char *value);

// While alive: an environment variable that the test may change (set() or the constructor's
// value; none unsets it). Its old value, or its absence, comes back with restore() and at the end.
struct environment_scope {
	std::string name;
	std::string old_value;
	bool had_value;
	explicit environment_scope(const char *variable);
	environment_scope(const char *variable, const char *value);
	~environment_scope() { restore(); }
	environment_scope(const environment_scope &) = delete;
	environment_scope &operator=(const environment_scope &) = delete;
	void set(const char *value) { set_environment(name.c_str(), value); }
	void restore() { set_environment(name.c_str(), had_value ? old_value.c_str() : nullptr); }
};

// Runs a shell command and answers its exit status; its standard output and error are stored.
struct command_result {
	int status;
	std::string out;
	std::string err;
};
command_result run_command(const std::string &command, const std::string &input = "");

// Starts a program (argv[0] is its path) in the background: standard input from /dev/null,
// output and errors appended to the log file. Answers its process id, -1 when it cannot start.
pid_t start_background(const std::vector<std::string> &argv, const std::string &log);
// Ends a program started by start_background (SIGTERM, repeated until it is gone; SIGKILL
// after 10 s) and waits for it; nothing for -1.
void stop_background(pid_t pid);

// The built orvik binary and the source tree.
std::string orvik_binary();
std::string source_dir();
std::string read_file(const std::string &path);
// Takes over a heap text (it is freed) and answers it as a string; none becomes "(none)".
std::string take_text(char *text);
void write_file(const std::string &path, const std::string &contents);
