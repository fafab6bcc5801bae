// The configuration folder from HOME and CONFIG_DIR, and the history file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/cfgdir.h"
#include "config/options.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace {

struct cfgdir_test : ::testing::Test {
	environment_scope home_variable{"HOME"}, config_variable{"CONFIG_DIR"};
	temp_dir home;
	void SetUp() override
	{
		config_dir_warning_pause_ms = 0;
		reset_options_for_tests();
	}
	void TearDown() override
	{
		free_config_dir();
		input_history_free(&typed_url_history);
		reset_options_for_tests();
	}
	// Runs locate_config_dir with HOME and CONFIG_DIR; answers what it wrote to stderr.
	std::string locate(const char *home_value, const char *config_value)
	{
		home_variable.set(home_value);
		config_variable.set(config_value);
		testing::internal::CaptureStderr();
		locate_config_dir();
		return testing::internal::GetCapturedStderr();
	}
	std::string folder() const { return config_dir ? config_dir : "(none)"; }
};

bool is_folder(const std::string &path, mode_t mode)
{
	struct stat st;
	return !stat(path.c_str(), &st) && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == mode;
}

TEST_F(cfgdir_test, home_without_config_dir)
{
	std::string slashes = home.path + "///";
	EXPECT_EQ(locate(slashes.c_str(), nullptr), "");
	EXPECT_EQ(folder(), home.path + "/.orvik/");
	EXPECT_EQ(config_dir_is_new, 1);
	EXPECT_TRUE(is_folder(home.path + "/.orvik", 0700));
	chmod((home.path + "/.orvik").c_str(), 0755);
	EXPECT_EQ(locate(home.path.c_str(), nullptr), "");
	EXPECT_EQ(config_dir_is_new, 0);
	EXPECT_TRUE(is_folder(home.path + "/.orvik", 0700));
	EXPECT_NE(system_name[0], 0);
	EXPECT_NE(strstr(system_name, "Linux"), nullptr);
}

TEST_F(cfgdir_test, config_dir_names_a_folder_under_home)
{
	mkdir((home.path + "/conf").c_str(), 0755);
	EXPECT_EQ(locate(home.path.c_str(), "conf//"), "");
	EXPECT_EQ(folder(), home.path + "/conf/orvik/");
	EXPECT_EQ(config_dir_is_new, 1);
	EXPECT_TRUE(is_folder(home.path + "/conf/orvik", 0700));

	std::string err = locate(home.path.c_str(), "missing/");
	EXPECT_EQ(err, "CONFIG_DIR set to missing/. But directory " + home.path +
			       "/missing doesn't exist.\n\a");
	EXPECT_EQ(folder(), home.path + "/.orvik/");
}

TEST_F(cfgdir_test, a_file_in_the_way_gives_orvik_cfg_as_folder)
{
	write_file(home.path + "/.orvik", "not a folder");
	EXPECT_EQ(locate(home.path.c_str(), nullptr), "");
	EXPECT_EQ(folder(), home.path + "/orvik.cfg/");
	EXPECT_TRUE(is_folder(home.path + "/orvik.cfg", 0700));
	EXPECT_EQ(locate(home.path.c_str(), nullptr), "");
	EXPECT_EQ(config_dir_is_new, 0);

	// The same for a file at the CONFIG_DIR candidate.
	temp_dir other;
	mkdir((other.path + "/conf").c_str(), 0700);
	write_file(other.path + "/conf/orvik", "file");
	EXPECT_EQ(locate(other.path.c_str(), "conf"), "");
	EXPECT_EQ(folder(), other.path + "/orvik.cfg/");
}

TEST_F(cfgdir_test, no_folder_when_nothing_can_be_made)
{
	const char *message = "Unable to find or create orvik config directory. Please check, that "
			      "you have $HOME variable set correctly and that you have write "
			      "permission to your home directory.\n\a";
	// Nothing can be created inside /proc, not even by root.
	EXPECT_EQ(locate("/proc", nullptr), message);
	EXPECT_EQ(config_dir, nullptr);
	EXPECT_EQ(locate("/proc", "sys"), message);
	EXPECT_EQ(config_dir, nullptr);
	// Without a folder nothing is read or written.
	read_history_file();
	write_history_file();
	load_all_config_files();
	EXPECT_EQ(save_main_options(nullptr), -1);
}

TEST_F(cfgdir_test, without_home_the_program_folder_is_the_base)
{
	save_program_path(nullptr);
	std::string program = program_path();
	ASSERT_NE(program.rfind('/'), std::string::npos);
	std::string base = program.substr(0, program.rfind('/') + 1);
	struct stat st;
	bool existed = !stat((base + ".orvik").c_str(), &st);
	EXPECT_EQ(locate(nullptr, nullptr), "");
	EXPECT_EQ(folder(), base + ".orvik/");
	if (!existed)
		rmdir((base + ".orvik").c_str());
}

// A FIFO as configuration or history file neither blocks the start of the program nor is read:
// "-dump" runs as without the files.
TEST_F(cfgdir_test, fifos_in_the_configuration_folder_do_not_block_the_start)
{
	mkdir(home.file(".orvik").c_str(), 0700);
	for (const char *name : {"orvik.cfg", "html.cfg", "user.cfg", "orvik.his"})
		ASSERT_EQ(mkfifo(home.file(std::string(".orvik/") + name).c_str(), 0600), 0);
	write_file(home.file("page.html"), "<p>Hello");
	command_result r = run_command("HOME='" + home.path + "' timeout 60 '" + orvik_binary() +
				       "' -dump -codepage us-ascii '" + home.file("page.html") + "'");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "   Hello\n");
	EXPECT_EQ(r.err, "");
	home_variable.set(home.path.c_str());
	config_variable.set(nullptr);
	locate_config_dir();
	alarm(60);
	read_history_file();
	alarm(0);
	EXPECT_TRUE(list_empty(typed_url_history.entries));
}

std::vector<std::string> history_entries()
{
	std::vector<std::string> entries;
	foreach_record(input_history_entry, e, typed_url_history.entries)
		entries.push_back(e->text);
	return entries;
}

TEST_F(cfgdir_test, history_file_reads_any_line_end_and_writes_only_fit_entries)
{
	locate(home.path.c_str(), nullptr);
	std::string his = home.path + "/.orvik/orvik.his";
	write_file(his, "http://a/\r\n\r\nhttp://b/\nhttp://c/\rhttp://d/\n\r\n\n http://e/");
	read_history_file();
	EXPECT_EQ(history_entries(), (std::vector<std::string>{" http://e/", "http://d/",
								"http://c/", "http://b/",
								"http://a/"}));
	input_history_push(&typed_url_history, "ftp://user:secret@host/", 0);
	input_history_push(&typed_url_history, "ftp://user:@host/", 0);
	input_history_push(&typed_url_history, "host:8080/x", 0);
	input_history_push(&typed_url_history, "line\nbreak", 0);
	input_history_push(&typed_url_history, "example.org", 0);
	write_history_file();
	EXPECT_EQ(read_file(his), "http://a/\r\nhttp://b/\r\nhttp://c/\r\nhttp://d/\r\n"
				  "example.org\r\n");

	// Switched off, in only-proxies mode or anonymous mode the file keeps its contents.
	for (int *flag : {&save_url_history, &only_proxies, &anonymous_mode}) {
		int old = *flag;
		*flag = flag == &save_url_history ? 0 : 1;
		input_history_push(&typed_url_history, "http://new/", 0);
		write_history_file();
		EXPECT_EQ(read_file(his).find("new"), std::string::npos);
		*flag = old;
	}
	anonymous_mode = 1;
	input_history_free(&typed_url_history);
	read_history_file();
	EXPECT_TRUE(history_entries().empty());
}

TEST_F(cfgdir_test, history_keeps_at_most_4096_entries)
{
	for (int i = 0; i < 4100; i++)
		input_history_push(&typed_url_history, ("http://h/" + std::to_string(i)).c_str(), 0);
	EXPECT_EQ(typed_url_history.count, 4096);
	EXPECT_EQ(history_entries().front(), "http://h/4099");
	EXPECT_EQ(history_entries().back(), "http://h/4");
	input_history_push(&typed_url_history, "http://h/10", 1);
	EXPECT_EQ(typed_url_history.count, 4096);
	input_history_push(&typed_url_history, "", 0);
	EXPECT_EQ(typed_url_history.count, 4096);
}

// The names in a folder, sorted.
std::vector<std::string> folder_entries(const std::string &path)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(path.c_str())) {
		while (dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// A signal that ends the program while the history is written waits for the rename: the file is
// whole and no temporary file is left, whatever the moment.
TEST_F(cfgdir_test, a_signal_during_the_history_write_leaves_the_whole_file_and_no_temporary)
{
	locate(home.path.c_str(), nullptr);
	std::string folder_path = home.path + "/.orvik";
	std::string long_path(4000, 'p');
	for (int i = 0; i < 4096; i++)
		input_history_push(&typed_url_history,
				   ("http://h/" + std::to_string(i) + "/" + long_path).c_str(), 0);
	int length;
	char *text = history_file_text(&typed_url_history, &length);
	std::string whole(text, (size_t)length);
	mem_free(text);
	for (int signal : {SIGTERM, SIGHUP, SIGUSR1}) {
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (!child) {
			for (;;)
				write_history_file();
		}
		// Struck while the temporary file is there.
		std::string temporary = folder_path + "/orvik.h0";
		struct stat st;
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (stat(temporary.c_str(), &st) && std::chrono::steady_clock::now() < deadline) {
		}
		kill(child, signal);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
		EXPECT_EQ(folder_entries(folder_path), (std::vector<std::string>{"orvik.his"}))
			<< strsignal(signal);
		EXPECT_TRUE(read_file(folder_path + "/orvik.his") == whole) << strsignal(signal);
	}
}

} // namespace
