// External protocol programs: the template lists, the texts that replace "%", and what a program
// really receives from /bin/sh for hostile URLs.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "intl/language.h"
#include "os/os_dep.h"
#include "protocols/extprog.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace {

struct extprog_test : ::testing::Test {
	temp_dir dir;
	std::string recorder, record;
	void SetUp() override
	{
		init_translations();
		// Writes every argument followed by a NUL byte.
		recorder = dir.file("recorder");
		record = dir.file("argv");
		write_file(recorder, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + "'\n");
		chmod(recorder.c_str(), 0755);
	}
	void TearDown() override { free_protocol_programs(); }

	// The arguments that the program of the scheme receives for the URL through the shell, or
	// the refusal's text.
	std::vector<std::string> hand_off(int scheme, const char *url, const std::string &program)
	{
		char *text;
		const char *refusal;
		if (protocol_program_text(scheme, url, &text, &refusal))
			return {"refused: " + std::string(english_text(refusal))};
		std::remove(record.c_str());
		char *command = protocol_program_command(program.c_str(), text);
		mem_free(text);
		int status = run_system_command(command);
		mem_free(command);
		EXPECT_EQ(status, 0) << url;
		std::string bytes = read_file(record);
		std::vector<std::string> args;
		for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
		     start = end + 1)
			args.push_back(bytes.substr(start, end - start));
		return args;
	}
};

using args = std::vector<std::string>;

TEST_F(extprog_test, hostile_urls_reach_the_program_as_plain_arguments)
{
	std::string canary = dir.file("canary");
	std::string p = "'" + recorder + "' %";
	struct row {
		int scheme;
		std::string url;
		args expected;
	} rows[] = {
	    {PROGRAM_MAILTO, "mailto:joe@example.com", {"joe@example.com"}},
	    {PROGRAM_MAILTO, "mailto:j'o\"e$(id)`id`;x@h.example", {"j_o_e__id__id__x@h.example"}},
	    {PROGRAM_MAILTO, "mailto:a b@h", {"a_b@h"}},
	    {PROGRAM_MAILTO, "mailto:h.example", {"refused: Bad mailto url"}},
	    {PROGRAM_MAILTO, "mailto:-oProxyCommand=x@h", {"refused: Bad mailto url"}},
	    {PROGRAM_TELNET, "telnet://host.example:2323", {"host.example", "2323"}},
	    {PROGRAM_TELNET, "telnet://host.example", {"host.example"}},
	    {PROGRAM_TELNET, "telnet://h$(touch%20x);ls'", {"h__touch_20x__ls_"}},
	    {PROGRAM_TELNET, "telnet://-lroot", {"refused: Bad telnet url"}},
	    {PROGRAM_TELNET, "telnet:", {"refused: Bad telnet url"}},
	    {PROGRAM_TN3270, "tn3270://mainframe:23", {"mainframe", "23"}},
	    {PROGRAM_TN3270, "tn3270://-e:23", {"refused: Bad tn3270 url"}},
	    {PROGRAM_MMS, "mms://media.example/stream.asf", {"mms://media.example/stream.asf"}},
	    {PROGRAM_MMS, "mms://m/a;touch " + canary, {"refused: MMS url contains inacceptable characters"}},
	    {PROGRAM_MMS, "mms://m/$(id)", {"refused: MMS url contains inacceptable characters"}},
	    {PROGRAM_MMS, "mms://m/`id`", {"refused: MMS url contains inacceptable characters"}},
	    {PROGRAM_MAGNET, "magnet:?xt=urn:btih:0123&dn=a b", {"magnet:?xt=urn:btih:0123&dn=a b"}},
	    {PROGRAM_MAGNET, "magnet:?dn=\"q'$(touch " + canary + ")`touch " + canary + "`;ls&x=-",
	     {"magnet:?dn=\"q'$(touch " + canary + ")`touch " + canary + "`;ls&x=-"}},
	};
	for (const row &r : rows)
		EXPECT_EQ(hand_off(r.scheme, r.url.c_str(), p), r.expected) << r.url;
	struct stat st;
	EXPECT_NE(stat(canary.c_str(), &st), 0) << "a URL ran a command";
}

TEST_F(extprog_test, templates_take_the_text_at_every_percent)
{
	EXPECT_EQ(hand_off(PROGRAM_TELNET, "telnet://h:1", "'" + recorder + "' -x % -y %"),
		  (args{"-x", "h", "1", "-y", "h", "1"}));
	EXPECT_EQ(hand_off(PROGRAM_TELNET, "telnet://h:1", "'" + recorder + "' fixed"),
		  (args{"fixed"}));
	char *text;
	const char *refusal;
	ASSERT_EQ(protocol_program_text(PROGRAM_MAGNET, "magnet:?a'b", &text, &refusal), 0);
	EXPECT_EQ(take_text(text), "'magnet:?a'\\''b'");
}

TEST_F(extprog_test, one_entry_per_system_id_and_only_id_10_is_used)
{
	set_protocol_program(&telnet_programs, "other %", 3);
	EXPECT_EQ(list_size(telnet_programs), 1u);
	char *program = protocol_program_for(&telnet_programs);
	EXPECT_STREQ(program, "");
	EXPECT_EQ(list_size(telnet_programs), 2u);
	set_protocol_program(&telnet_programs, "xterm -e telnet %", TYPES_SYSTEM_ID);
	EXPECT_EQ(protocol_program_for(&telnet_programs), program);
	EXPECT_STREQ(program, "xterm -e telnet %");
	set_protocol_program(&telnet_programs, "t", TYPES_SYSTEM_ID);
	EXPECT_STREQ(program, "t");
	EXPECT_EQ(program[2], 0) << "the buffer is zero-filled behind the text";
	std::string long_text(2000, 'x');
	set_protocol_program(&telnet_programs, long_text.c_str(), 3);
	EXPECT_EQ(std::string(list_record<scheme_program>(telnet_programs.prev)->program).size(),
		  (size_t)PROGRAM_TEXT_SIZE - 1);
}

} // namespace
