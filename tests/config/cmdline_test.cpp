// The command line in the process, and the exit statuses and messages of the built program.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config/cfgdir.h"
#include "config/cmdline.h"
#include "config/helptext.h"
#include "config/options.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"
#include "tests/support/test_support.h"

namespace {

struct cmdline_test : ::testing::Test {
	void SetUp() override
	{
		init_codepages();
		init_translations();
		reset_options_for_tests();
		config_error_pause_ms = 0;
	}
	void TearDown() override
	{
		reset_options_for_tests();
		free_config_dir();
	}
};

struct parse_result {
	bool accepted;
	std::string url;
	std::string err;
};

parse_result parse(std::vector<std::string> args)
{
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	testing::internal::CaptureStderr();
	const char *url = parse_command_line((int)args.size(), argv.data());
	parse_result r{url != nullptr, url ? url : "", testing::internal::GetCapturedStderr()};
	return r;
}

TEST_F(cmdline_test, refusals_and_their_messages)
{
	struct refusal {
		std::vector<std::string> args;
		const char *err;
	} cases[] = {
		{{"-retries"}, "Error parsing option -retries: Parameter expected\n"},
		{{"-retries", "many"}, "Error parsing option -retries: Number expected\n"},
		{{"-retries", "17"}, "Error parsing option -retries: Out of range\n"},
		{{"-dump", "-source"}, "Error parsing option -source: Can't use both -dump and -source\n"},
		{{"-source", "x", "-DUMP"},
		 "Error parsing option -DUMP: Can't use both -dump and -source\n"},
		{{"one", "two"}, "Unknown option two\n"},
		{{"-nosuch"}, "Unknown option -nosuch\n"},
		{{"-"}, "Unknown option -\n"},
		{{"-lookup"}, "Error parsing option -lookup: Parameter expected\n"},
		{{"-lookup", "host", "more"}, "Error parsing option -lookup: Too many parameters\n"},
		{{"-driver"}, "Error parsing option -driver: Parameter expected\n"},
		{{"-codepage", "utf8"}, "Error parsing option -codepage: UTF-8 can't be here\n"},
		{{"-bind-address", "10.0.0"}, "Error parsing option -bind-address: Invalid IP address\n"},
		{{"-append_text_to_dns_lookups", "x"}, "Unknown option -append_text_to_dns_lookups\n"},
		{{"-aspect_on", "1"}, "Unknown option -aspect_on\n"},
	};
	for (const refusal &c : cases) {
		reset_options_for_tests();
		parse_result r = parse(c.args);
		EXPECT_FALSE(r.accepted) << c.args[0];
		EXPECT_EQ(r.err, c.err);
	}
}

TEST_F(cmdline_test, accepted_command_lines)
{
	parse_result r = parse({"-RETRIES", "5", "http://a/", "-html-margin", "0x2", "-No-Connect"});
	EXPECT_TRUE(r.accepted);
	EXPECT_EQ(r.url, "http://a/");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(retries, 5);
	EXPECT_EQ(html_defaults.html_margin, 2);
	EXPECT_EQ(no_connect, 1);

	r = parse({});
	EXPECT_TRUE(r.accepted);
	EXPECT_EQ(r.url, "");

	r = parse({"-dump", "-dump", "file"});
	EXPECT_TRUE(r.accepted);
	EXPECT_EQ(dump_mode, 1);
	reset_options_for_tests();
	r = parse({"-source"});
	EXPECT_EQ(dump_mode, 2);
	EXPECT_EQ(no_connect, 1);

	// An argument with quotes and backslashes reaches the reader as one token, unchanged.
	r = parse({"-http-proxy", "a \"b\" \\c\\", "-ftp.anonymous-password", ""});
	EXPECT_TRUE(r.accepted);
	EXPECT_EQ(std::string(http_proxy), "a \"b\" \\c\\");
	EXPECT_EQ(std::string(ftp_anonymous_password), "");

	// Text arguments are cut to their buffer.
	r = parse({"-target", std::string(2000, 't'), "-g", "-no-g", "-anonymous"});
	EXPECT_TRUE(r.accepted);
	EXPECT_EQ(strlen(cmdline_target), 1023u);
	EXPECT_EQ(graphics_requested, 0);
	EXPECT_EQ(anonymous_mode, 1);

	r = parse({"-ssl.client-cert-password", "secret", "-base-session", "12", "-language",
		   "french"});
	EXPECT_TRUE(r.accepted);
	EXPECT_EQ(std::string(ssl_client_cert_password), "secret");
	EXPECT_EQ(base_session, 12);
	EXPECT_STREQ(language_title(current_language), "French");
	int length;
	char *text = options_file_text(main_options, &length);
	EXPECT_EQ(strstr(text, "secret"), nullptr);
	mem_free(text);
	select_language(-1);
}

// A configuration line loses against the command line, which is applied again after the files.
TEST_F(cmdline_test, command_line_wins_over_configuration_files)
{
	temp_dir dir;
	write_file(dir.file("orvik.cfg"), "retries 9\nmax_connections 9\nhttp_proxy file:1\n");
	config_dir = heap_copy_string((dir.path + "/").c_str());
	std::vector<std::string> args = {"-retries", "2", "-http-proxy", "cmd:2"};
	EXPECT_TRUE(parse(args).accepted);
	load_all_config_files();
	EXPECT_EQ(retries, 9);
	EXPECT_TRUE(parse(args).accepted);
	EXPECT_EQ(retries, 2);
	EXPECT_EQ(std::string(http_proxy), "cmd:2");
	EXPECT_EQ(max_connections, 9);
}

// The help text names only options that exist, and each default is the option's own.
TEST_F(cmdline_test, help_names_existing_options_with_their_defaults)
{
	std::string help;
	for (const char *piece : help_text_pieces)
		help += piece;
	EXPECT_EQ(help.rfind("orvik [options] URL\n\nOptions are:\n\n", 0), 0u);
	// The written value of a row (as its configuration line shows it).
	std::map<std::string, std::string> written;
	for (const option_entry *table : {main_options, html_options}) {
		int length;
		char *text = options_file_text(table, &length);
		std::string s(text, (size_t)length);
		mem_free(text);
		std::regex line("([^ \r\n]+) ([^\r\n]*)\r\n");
		for (std::sregex_iterator i(s.begin(), s.end(), line), end; i != end; ++i)
			written[(*i)[1]] = (*i)[2];
	}
	std::regex entry("\n -([^ \n]+)[^\n]*\n((?:  [^\n]*\n)*)");
	int entries = 0;
	for (std::sregex_iterator i(help.begin(), help.end(), entry), end; i != end; ++i) {
		std::string name = (*i)[1], body = (*i)[2];
		entries++;
		const option_entry *row = nullptr;
		for (int t = 0; option_tables[t] && !row; t++)
			for (const option_entry *r = option_tables[t]; r->present; r++)
				if (r->cmd_name && r->cmd_name == name)
					row = r;
		ASSERT_NE(row, nullptr) << name;
		std::smatch d;
		if (!std::regex_search(body, d, std::regex("\\(default: ([^)]*)\\)")) || !row->key ||
		    !written.count(row->key))
			continue;
		std::string shown = d[1], value = written[row->key];
		if (row->read == opt_read_number) {
			const char *end;
			int32_t help_value = parse_int_with_unit(shown.c_str(), &end);
			EXPECT_EQ(help_value, *static_cast<int *>(row->variable)) << name;
		} else if (row->read == opt_read_double) {
			EXPECT_DOUBLE_EQ(strtod(shown.c_str(), nullptr),
					 *static_cast<double *>(row->variable))
				<< name;
		} else if (value.size() >= 2 && value[0] == '"') {
			std::string inner = value.substr(1, value.size() - 2);
			EXPECT_EQ(shown, inner.empty() ? "empty" : inner) << name;
		} else {
			EXPECT_EQ(shown, value) << name;
		}
	}
	EXPECT_EQ(entries, 106);
	EXPECT_NE(help.find("\nKeys:\n\t"), std::string::npos);
	EXPECT_NE(help.find("\nKeys for braille terminal:\n\t"), std::string::npos);
}

/* --- through the built program --- */

// Runs the built program with HOME set to a fresh folder, CONFIG_DIR unset and DJDIR unset
// unless given.
struct run_env {
	temp_dir home;
	std::string prefix(const std::string &djdir = "") const
	{
		std::string dj = djdir.empty() ? "-u DJDIR" : "DJDIR='" + djdir + "'";
		return "env -u CONFIG_DIR " + dj + " HOME='" + home.path + "' '" + orvik_binary() + "'";
	}
};

TEST(orvik_binary, exit_statuses_and_messages)
{
	run_env env;
	struct run_case {
		const char *args;
		int status;
		const char *out;
		const char *err;
	} cases[] = {
		{"-version", 0, "Orvik 2.13\n", ""},
		{"-VERSION extra-url", 0, "Orvik 2.13\n", ""},
		{"-nosuch", 3, "", "Unknown option -nosuch\n"},
		{"a b", 3, "", "Unknown option b\n"},
		{"-retries", 3, "", "Error parsing option -retries: Parameter expected\n"},
		{"-retries x", 3, "", "Error parsing option -retries: Number expected\n"},
		{"-dump -source x", 3, "", "Error parsing option -source: Can't use both -dump and -source\n"},
		{"-source -dump x", 3, "", "Error parsing option -dump: Can't use both -dump and -source\n"},
		{"-dump", 3, "", "URL expected after -dump\n"},
		{"-source", 3, "", "URL expected after -source\n"},
		{"-g", 3, "", "Graphics not enabled when compiling\n"},
		{"-driver vga", 3, "", "Graphics not enabled when compiling\n"},
		{"-mode 640x480x256", 3, "", "Graphics not enabled when compiling\n"},
		{"-g -no-g -driver '' -dump", 3, "", "URL expected after -dump\n"},
		{"-g -dump", 3, "", "URL expected after -dump\n"},
		{"-lookup 127.0.0.1", 0, "127.0.0.1\n", ""},
		{"-lookup ::1", 0, "::1\n", ""},
		{"-lookup hidden.onion", 1, "", "error: host not found\n"},
		{"-lookup a b", 3, "", "Error parsing option -lookup: Too many parameters\n"},
		{"-lookup", 3, "", "Error parsing option -lookup: Parameter expected\n"},
	};
	for (const run_case &c : cases) {
		command_result r = run_command(env.prefix() + " " + c.args);
		EXPECT_EQ(r.status, c.status) << c.args;
		EXPECT_EQ(r.out, c.out) << c.args;
		EXPECT_EQ(r.err, c.err) << c.args;
	}
	for (const char *help : {"-help", "-h", "-?", "--help", "-HeLp"}) {
		command_result r = run_command(env.prefix() + " '" + help + "'");
		EXPECT_EQ(r.status, 0) << help;
		EXPECT_EQ(r.out.rfind("orvik [options] URL\n", 0), 0u) << help;
		std::string tail = "\n\tw\tcursor to the title line\n";
		ASSERT_GT(r.out.size(), tail.size());
		EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << help;
	}
}

// The configuration folder is made, the files are read between the two command-line passes,
// and the history is read at start-up and written at shutdown.
TEST(orvik_binary, configuration_and_history_at_start_and_end)
{
	run_env env;
	command_result r = run_command(env.prefix() + " -dump");
	EXPECT_EQ(r.status, 3);
	struct stat st;
	ASSERT_EQ(stat((env.home.path + "/.orvik").c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0700u);

	std::string cfg = env.home.path + "/.orvik/orvik.cfg";
	write_file(cfg, "\r\n\r\nretries 17\r\nnosuch\r\n");
	r = run_command(env.prefix() + " -dump");
	EXPECT_EQ(r.err, "Error parsing config file " + cfg + ", line 3: Out of range\n"
			 "Unknown option in config file " + cfg + ", line 4\n\aURL expected after -dump\n");
	write_file(cfg, "");

	temp_dir dj;
	mkdir((dj.path + "/etc").c_str(), 0700);
	write_file(dj.path + "/etc/orvik.cfg", "bogus 1\n");
	r = run_command(env.prefix(dj.path) + " -dump");
	EXPECT_EQ(r.err, "Unknown option in config file " + dj.path + "/etc/orvik.cfg, line 1\n\a"
			 "URL expected after -dump\n");

	std::string his = env.home.path + "/.orvik/orvik.his";
	write_file(his, "http://one/\n\nftp://user:pw@host/\r\n http://blank/\rhttp://two/");
	r = run_command(env.prefix() + " -anonymous -dump");
	EXPECT_EQ(read_file(his), "http://one/\n\nftp://user:pw@host/\r\n http://blank/\rhttp://two/");
	r = run_command(env.prefix() + " -dump");
	EXPECT_EQ(read_file(his), "http://one/\r\nhttp://two/\r\n");
	write_file(cfg, "save_url_history 0\n");
	write_file(his, "kept\n");
	r = run_command(env.prefix() + " -dump");
	EXPECT_EQ(read_file(his), "kept\n");
}

} // namespace
