// Option tables, readers and writers, the tokenizer, the line splitter and the configuration
// files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/cfgdir.h"
#include "config/options.h"
#include "config/optlists.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "net/dns.h"
#include "net/states.h"
#include "protocols/extprog.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"
#include "tests/support/terminal_support.h"
#include "tests/support/test_support.h"

namespace {

// Tests in this file work on the program's real global options, not on copies. apply() feeds one
// configuration line to the readers, table_text() runs the writers over a whole table, and a test
// compares the globals or the written text with what it expects. Because that state is shared, the
// options are reset both before and after a test. The order of apply() calls within a test
// matters, since a later line sees what earlier ones left behind.
struct options_test : ::testing::Test {
	void SetUp() override
	{
		init_codepages();
		init_translations();
		reset_options_for_tests();
		html_defaults.html_assume_codepage = find_codepage_by_name("ISO-8859-1");
		config_error_pause_ms = 0;
	}
	void TearDown() override
	{
		// A test may change options, the language and config_dir, so all three are put back here.
		// -1 is the value that "language default" gives. config_dir is freed here, so a test that
		// sets it must give it heap memory.
		reset_options_for_tests();
		select_language(-1);
		free_config_dir();
	}
};

// Runs the table's writers and returns the whole file text. The buffer from options_file_text
// belongs to the caller; it is copied with its explicit length and then freed, so users of this
// helper have nothing to release.
std::string table_text(const option_entry *table)
{
	int length;
	char *text = options_file_text(table, &length);
	std::string s(text, (size_t)length);
	mem_free(text);
	return s;
}

// What a configuration line does: the reader's message ("" accepted, "?" unknown key).
std::string apply(const std::string &line)
{
	const char *m = apply_config_line(line.c_str(), (int)line.size());
	// The reader has three outcomes: null for an accepted line, an empty string for an unknown key
	// and a message for a refused value. Null becomes "" and the empty string becomes "?", so the
	// two stay distinct in a std::string.
	if (!m)
		return "";
	return *m ? m : "?";
}

TEST_F(options_test, tables_have_their_rows_and_unique_names)
{
	// One counter for each table, indexed by t. The array has to grow if another table is put into
	// option_tables.
	int rows[2] = {0, 0};
	std::vector<std::string> keys, names;
	for (int t = 0; option_tables[t]; t++) {
		// The list of tables ends with a null pointer, and a table ends with a row whose present
		// field is zero.
		for (const option_entry *row = option_tables[t]; row->present; row++) {
			rows[t]++;
			if (row->key)
				keys.push_back(row->key);
			if (row->cmd_name) {
				names.push_back(row->cmd_name);
				EXPECT_NE(row->cmd, nullptr) << row->cmd_name;
			}
			// A row must be reachable from the command line or from a file, otherwise nothing
			// could ever set it.
			EXPECT_TRUE(row->cmd || row->read) << "row " << rows[t] << " of table " << t;
			if (row->write) {
				// A written line starts with the key, so a row that writes without one could not
				// be read back.
				EXPECT_NE(row->key, nullptr);
			}
		}
	}
	EXPECT_EQ(rows[0], MAIN_OPTION_ROWS);
	EXPECT_EQ(rows[1], HTML_OPTION_ROWS);
	EXPECT_EQ(option_tables[2], nullptr);
	// Names are compared without regard to case because the key lookup ignores case too: two keys
	// differing only in capitals would hide one another. Keys and command names are checked
	// separately, so a key may equal a command name.
	for (auto *list : {&keys, &names}) {
		for (size_t i = 0; i < list->size(); i++)
			for (size_t j = i + 1; j < list->size(); j++)
				EXPECT_NE(strcmp_nocase((*list)[i].c_str(), (*list)[j].c_str()), 0)
					<< (*list)[i];
	}
}

TEST_F(options_test, default_files_are_byte_exact)
{
	// The fixtures are checked by hand against the option tables' initial values.
	std::string data = std::string(ORVIK_SOURCE_DIR) + "/tests/config/data/";
	// The comparison covers the line endings as well, so the fixture files must keep their \r\n.
	EXPECT_EQ(table_text(main_options), read_file(data + "default_orvik.cfg"));
	EXPECT_EQ(table_text(html_options), read_file(data + "default_html.cfg"));
}

// Every written line is accepted back and gives the same file again.
TEST_F(options_test, written_files_read_back_unchanged)
{
	// After the C++ escapes the line holds a quoted value with inner quotes and a doubled
	// backslash. This makes the writer escape both characters again.
	apply("http_proxy \"proxy \\\"x\\\" \\\\ y:8080\"");
	apply("memory_cache_size 3k");
	apply("user_gamma 0.5");
	apply("language German");
	apply("terminal vt100 1 3 7 koi8-r 1 2 3 4");
	apply("terminal linux 2 0 1 default");
	apply("association Viewer image/png \"view %\" 21 10");
	apply("extension png image/png");
	apply("mailto \"mutt %\" 10");
	apply("imageblock \"*.ads/*\"");
	apply("video_driver svga 800x600 \"\" cp850");
	for (const option_entry *table : {main_options, html_options}) {
		std::string first = table_text(table);
		config_line_splitter s;
		// This first pass reads the text over the settings that produced it, and any message from
		// a reader fails the test with the line number.
		config_lines_begin(&s, [](void *, int line, const char *text, int length) {
			EXPECT_EQ(apply(std::string(text, (size_t)length)), "") << "line " << line;
		}, nullptr);
		config_lines_feed(&s, first.data(), first.size());
		config_lines_end(&s);
		if (table == main_options) {
			// The list rows read each line to the front and write oldest first; the block
			// list is appended to and written from its end.
			free_kept_option_lists();
			// Terminal records are kept apart from the other option lists and need their own
			// release. With both emptied, the second pass has to rebuild records and order from
			// the text alone.
			release_terminal_specs();
			config_lines_begin(&s, [](void *, int, const char *text, int length) {
				apply(std::string(text, (size_t)length));
			}, nullptr);
			config_lines_feed(&s, first.data(), first.size());
			config_lines_end(&s);
		}
		EXPECT_EQ(table_text(table), first);
	}
	EXPECT_EQ(std::string(http_proxy), "proxy \"x\" \\ y:8080");
	// 3k is stored as 3072, and the writer turns an exact multiple of 1024 back into the short
	// form.
	EXPECT_NE(table_text(main_options).find("\r\nmemory_cache_size 3k\r\n"), std::string::npos);
	EXPECT_NE(table_text(main_options).find("\r\nlanguage \"German\"\r\n"), std::string::npos);
}

struct reader_case {
	std::string line;
	const char *message; // "" accepted, "?" unknown key
};

// The lines run in order against the same globals, so an accepted line would influence those after
// it.
void run_cases(const std::vector<reader_case> &cases)
{
	for (const reader_case &c : cases)
		EXPECT_EQ(apply(c.line), c.message) << c.line;
}

TEST_F(options_test, number_reader)
{
	// 16 is the highest value accepted for retries, so 17 is just outside. The suffix is applied
	// before the range check: 1k becomes 1024 and is refused for its size, not for its form.
	run_cases({
		{"retries 17", "Out of range"},
		{"retries -1", "Out of range"},
		{"retries", "Missing argument"},
		{"retries    ", "Missing argument"},
		{"retries abc", "Number expected"},
		{"retries 3x", "Number expected"},
		{"retries 1k", "Out of range"},
	});
	// A refused line leaves the variable alone; 3 is still the initial value.
	EXPECT_EQ(retries, 3);
	// An empty quoted token counts as the number 0, unlike a missing argument. That is below the
	// minimum of max_connections but allowed for retries.
	EXPECT_EQ(apply("max_connections \"\""), "Out of range");
	EXPECT_EQ(apply("retries \"\""), "");
	EXPECT_EQ(retries, 0);
	EXPECT_EQ(apply("retries 0x10"), "");
	EXPECT_EQ(retries, 16);
	// The reader takes one token and ignores the words after it.
	EXPECT_EQ(apply("RETRIES 3 more words"), "");
	EXPECT_EQ(retries, 3);
	// M multiplies by 1048576, so 4M gives 4194304.
	EXPECT_EQ(apply("memory_cache_size 4M"), "");
	EXPECT_EQ(memory_cache_size, 4194304);
	EXPECT_EQ(apply("memory_cache_size 2k"), "");
	EXPECT_EQ(memory_cache_size, 2048);
	EXPECT_EQ(apply("memory_cache_size 0X1f"), "");
	EXPECT_EQ(memory_cache_size, 31);
	// 0xFFFFFF is 16777215, the largest 24-bit value and the upper limit here; 0x1000000 is one
	// more and is refused.
	EXPECT_EQ(apply("background_color 0xFFFFFF"), "");
	EXPECT_EQ(menu_background_color, 16777215);
	EXPECT_EQ(apply("background_color 0x1000000"), "Out of range");
	EXPECT_EQ(apply("html_margin 9"), "");
	EXPECT_EQ(html_defaults.html_margin, 9);
	EXPECT_EQ(apply("html_margin 10"), "Out of range");
	EXPECT_EQ(apply("js_memory_limit 1023"), "Out of range");
	EXPECT_EQ(apply("ipv6.address_preference 4"), "");
	EXPECT_EQ(address_preference, 4);
}

TEST_F(options_test, string_reader)
{
	copy_bounded(http_proxy, "old:1", sizeof http_proxy);
	// A string key without an argument is accepted and keeps the old value, where the number
	// reader reports a missing argument. Clearing the string takes an explicit pair of quotes.
	EXPECT_EQ(apply("http_proxy"), "");
	EXPECT_EQ(std::string(http_proxy), "old:1");
	EXPECT_EQ(apply("http_proxy \"\""), "");
	EXPECT_EQ(std::string(http_proxy), "");
	// The escaped space belongs to the first token, so the value is "a b"; the quoted second token
	// is ignored.
	EXPECT_EQ(apply("http_proxy a\\ b \"c d\""), "");
	EXPECT_EQ(std::string(http_proxy), "a b");
	EXPECT_EQ(apply("fake_useragent " + std::string(1023, 'u')), "");
	EXPECT_EQ(strlen(fake_useragent), 1023u);
	// 1023 characters is the longest value accepted. A longer one is refused as a whole and not
	// cut short, which is why the text of u's survives.
	EXPECT_EQ(apply("fake_useragent " + std::string(1024, 'v')), "String too long");
	EXPECT_EQ(fake_useragent[0], 'u');
	// Two rows share one variable.
	EXPECT_EQ(apply("client_cert_key /k.pem"), "");
	EXPECT_EQ(std::string(ssl_client_cert_key), "/k.pem");
	EXPECT_EQ(apply("-append_text_to_dns_lookups .x"), "");
	EXPECT_EQ(std::string(append_text_to_dns_lookups), ".x");
}

TEST_F(options_test, codepage_reader)
{
	run_cases({
		{"dump_codepage", "Missing argument"},
		{"dump_codepage klingon", "Unknown codepage"},
		{"dump_codepage utf-8", "UTF-8 can't be here"},
	});
	EXPECT_EQ(dump_codepage, -1);
	EXPECT_EQ(apply("dump_codepage 850"), "");
	// The option stores a codepage index, not the number in the name. This 22, the 15 below and
	// the 23 for cp852 in the terminal test depend on how the codepages are numbered.
	EXPECT_EQ(dump_codepage, 22);
	// Whether UTF-8 is allowed depends on the row: bookmarks_codepage takes it, while
	// dump_codepage refuses it.
	EXPECT_EQ(apply("bookmarks_codepage UTF-8"), "");
	EXPECT_EQ(bookmarks_codepage, utf8_codepage);
	EXPECT_EQ(apply("assume_codepage windows-1250"), "");
	EXPECT_EQ(html_defaults.html_assume_codepage, 15);
}

TEST_F(options_test, real_reader)
{
	// Length is checked apart from value, so 1000 digits get their own message. Ordered
	// comparisons with nan are false, so a range check that only asks "below minimum or above
	// maximum" would let nan through; it must be refused here.
	run_cases({
		{"user_gamma", "Missing argument"},
		{"user_gamma x", "Number expected"},
		{"user_gamma 1.5x", "Number expected"},
		{"user_gamma \"\"", "Out of range"},
		{"user_gamma " + std::string(1000, '1'), "Number is too long"},
		{"user_gamma 0.001", "Out of range"},
		{"user_gamma -1", "Out of range"},
		{"user_gamma 100.5", "Out of range"},
		{"user_gamma nan", "Out of range"},
		{"bfu_aspect 0.2", "Out of range"},
		{"bfu_aspect 4.5", "Out of range"},
	});
	EXPECT_EQ(user_gamma, 1.0);
	EXPECT_EQ(apply("user_gamma 0.01"), "");
	EXPECT_DOUBLE_EQ(user_gamma, 0.01);
	EXPECT_EQ(apply("bfu_aspect 4"), "");
	EXPECT_EQ(bfu_aspect, 4.0);
}

TEST_F(options_test, language_reader)
{
	run_cases({
		{"language", "Missing argument"},
		{"language Klingon", "Unknown language"},
	});
	EXPECT_EQ(apply("language english"), "");
	EXPECT_EQ(current_language, LANGUAGE_ENGLISH);
	// "default" is not the title of a language; it selects -1, in any mix of capitals.
	EXPECT_EQ(apply("language DEFAULT"), "");
	EXPECT_EQ(current_language, -1);
	EXPECT_EQ(apply("language \"Swiss German\""), "");
	EXPECT_STREQ(language_title(current_language), "Swiss German");
}

TEST_F(options_test, refused_address_is_reported_and_not_kept)
{
	EXPECT_EQ(apply("bind_address 127.0.0.1"), "");
	EXPECT_EQ(apply("bind_address 1.2.3"), "Invalid IP address");
	EXPECT_EQ(std::string(bind_address), "127.0.0.1");
	EXPECT_EQ(apply("bind_address 1234567890123456"), "String too long");
	// An empty address is valid and removes the setting.
	EXPECT_EQ(apply("bind_address \"\""), "");
	EXPECT_EQ(std::string(bind_address), "");
	EXPECT_EQ(apply("bind_address_ipv6 ::1"), "");
	EXPECT_EQ(apply("bind_address_ipv6 zz::"), "Invalid IPv6 address");
	EXPECT_EQ(std::string(bind_address_ipv6), "::1");
}

TEST_F(options_test, terminal_lines)
{
	const char *fault = "Error reading terminal specification";
	// The fields after the name are the frame mode, two sums of flags and the character set. In
	// the first sum 1 is switch_11m and 2 is braille, so 3 sets both. In the second 1 is color, 2
	// is restrict_852 and 4 is block_cursor, so 5 sets color and block_cursor.
	EXPECT_EQ(apply("terminal vt100 1 3 5 koi8-r"), "");
	// The line sets the terminal layer's own record of the name.
	terminal_spec *t = terminal_spec_for_name("VT100");
	EXPECT_EQ(list_size(terminal_specs), 1u);
	EXPECT_EQ(t->frame_mode, 1);
	EXPECT_EQ(t->switch_11m + t->braille, 2);
	EXPECT_EQ(t->color + 2 * t->restrict_852 + 4 * t->block_cursor, 5);
	EXPECT_EQ(t->charset, find_codepage_by_name("koi8-r"));
	EXPECT_EQ(apply("terminal vt100 1 3 5 utf-8"), "");
	EXPECT_EQ(t->charset, 0);
	// The flag sums reach 3 and 7, so 4 and 8 are the first values refused. 11 shows that a number
	// of two digits is not taken as its first digit.
	run_cases({
		{"terminal", fault},
		{"terminal vt100 5 0 0 default", fault},
		{"terminal vt100 1 4 0 default", fault},
		{"terminal vt100 1 0 8 default", fault},
		{"terminal vt100 1 0 0 nowhere", fault},
		{"terminal vt100 1 0 0", fault},
		{"terminal vt100 11 0 0 default", fault},
	});
	// The four optional margins come in the order left, right, top, bottom, and 999 is the largest
	// accepted.
	EXPECT_EQ(apply("terminal vt100 2 0 0 default 1 2 3 999"), "");
	EXPECT_EQ(t->margin_right, 2);
	EXPECT_EQ(t->margin_bottom, 999);
	// Three margins: the fields before them are set, the margins stay.
	EXPECT_EQ(apply("terminal vt100 3 1 1 default 5 6 7"), fault);
	EXPECT_EQ(t->frame_mode, 3);
	EXPECT_EQ(t->color, 1);
	EXPECT_EQ(t->charset, -1);
	EXPECT_EQ(t->margin_left, 1);
	// All four margins are checked before one is stored: 5 would be a valid left margin, but the
	// 1000 at the end keeps it out.
	EXPECT_EQ(apply("terminal vt100 3 1 1 default 5 6 7 1000"), fault);
	EXPECT_EQ(t->margin_left, 1);
	// The older form: mode, 11m switch, restriction, colour, character set.
	EXPECT_EQ(apply("terminal2 old 3 0 1 1 cp852"), "");
	terminal_spec *o = terminal_spec_for_name("old");
	EXPECT_EQ(o->frame_mode, 3);
	EXPECT_EQ(o->switch_11m, 0);
	EXPECT_EQ(o->restrict_852, 1);
	EXPECT_EQ(o->color, 1);
	EXPECT_EQ(o->charset, 23);
	EXPECT_EQ(apply("terminal2 old 4 0 1 1 cp852"), fault);
	EXPECT_EQ(list_size(terminal_specs), 2u);
	// The older form is only read; its record is written as an ordinary "terminal" line.
	EXPECT_EQ(table_text(main_options).find("terminal2"), std::string::npos);
}

// The settings that the terminal dialogs change are the ones that "Save options" writes, one
// line per name, oldest first; a line read while the terminal runs takes effect at once.
TEST_F(options_test, terminal_settings_are_the_terminal_layers)
{
	// With no terminal records there is no terminal line at all.
	EXPECT_EQ(table_text(main_options).find("\r\nterminal "), std::string::npos);
	test_terminal term(80, 25, "xterm");
	terminal_spec *x = terminal_spec_for_name("xterm"); // as Setup > Terminal options does
	x->frame_mode = FRAME_LINUX;
	x->switch_11m = 0;
	x->braille = 1;
	x->color = 1;
	x->block_cursor = 1;
	x->charset = find_codepage_by_name("cp850");
	terminal_spec *v = terminal_spec_for_name("vt100");
	v->restrict_852 = 1;
	v->margin_top = 2;
	std::string text = table_text(main_options);
	// For xterm, braille alone gives 2, and color plus block_cursor gives 1 + 4 = 5. The vt100
	// record keeps its initial switch_11m of 1, restrict_852 gives 2, and the top margin is the
	// third of four. Margins are left out when all are zero, as for xterm.
	EXPECT_NE(text.find("\r\nterminal \"xterm\" 2 2 5 cp850\r\nterminal \"vt100\" 0 1 2 "
			    "default 0 0 2 0\r\n"),
		  std::string::npos)
		<< text;

	// Read back after a restart: the same records, in the same order.
	release_terminal_specs();
	// Releasing the records must move an open terminal back to the default record, or its spec
	// would point to freed memory.
	EXPECT_EQ(term.term->spec, &default_terminal_spec);
	config_line_splitter s;
	config_lines_begin(&s, [](void *, int, const char *line, int length) {
		EXPECT_EQ(apply(std::string(line, (size_t)length)), "");
	}, nullptr);
	config_lines_feed(&s, text.data(), text.size());
	config_lines_end(&s);
	EXPECT_EQ(table_text(main_options), text);
	// Reading a line for the name of an open terminal attaches the new record to it without
	// reopening the terminal.
	EXPECT_EQ(term.term->spec, terminal_spec_for_name("xterm"));
	EXPECT_EQ(term.term->spec->braille, 1);
	EXPECT_EQ(terminal_charset(term.term), find_codepage_by_name("cp850"));

	// A line for the running terminal's name, written by hand, is what it uses.
	release_terminal_specs();
	EXPECT_EQ(apply("terminal XTERM 1 0 1 default 3 0 1 0"), "");
	EXPECT_EQ(term.term->spec, terminal_spec_for_name("xterm"));
	EXPECT_EQ(term.term->spec->frame_mode, FRAME_VT100);
	// The margins reach the terminal's size through this call: left 3 takes 80 columns to 77 and
	// top 1 takes 25 rows to 24.
	resize_all_terminals();
	EXPECT_EQ(term.term->width, 77);
	EXPECT_EQ(term.term->height, 24);
}

TEST_F(options_test, association_extension_program_imageblock_and_driver_lines)
{
	run_cases({
		{"association a b c 128 0", "Error reading association specification"},
		{"association a b c 1 256", "Error reading association specification"},
		{"association a b c 1", "Error reading association specification"},
		{"association a b c -1 2", "Error reading association specification"},
		{"extension png", "Error reading extension specification"},
		{"mailto prog", "Error reading program specification"},
		{"telnet prog 256", "Error reading program specification"},
		{"imageblock", "Error reading image block specification"},
		{"video_driver x y z", "Error reading driver mode specification"},
		{"video_driver x y z nowhere", "Error reading driver mode specification"},
	});
	// A refused line must not leave a partly filled record in the list.
	EXPECT_TRUE(list_empty(association_list.list));
	EXPECT_TRUE(list_empty(video_driver_entries));
	// Flags: 1 terminal, 2 X-Window, 4 ask, 16 block (8 off), 32 http, 64 ftp; without 8 and
	// 16 the terminal is blocked unless only X-Window is set.
	struct flag_case {
		int in, out;
	} flags[] = {{0, 16}, {2, 10}, {3, 19}, {4 + 8, 12}, {1 + 16 + 32 + 64, 113}, {24, 16}};
	// Some rows traced: 2 is X-Window alone and gets 8, giving 10; 3 includes the terminal and
	// gets 16, giving 19; 24 has both 8 and 16, and 16 wins. The lists are emptied in each round
	// so that an earlier line cannot satisfy the search.
	for (const flag_case &f : flags) {
		free_kept_option_lists();
		EXPECT_EQ(apply("association l t p " + std::to_string(f.in) + " 10"), "");
		EXPECT_NE(table_text(main_options).find("\r\nassociation \"l\" \"t\" \"p\" " +
							std::to_string(f.out) + " 10\r\n"),
			  std::string::npos)
			<< f.in;
	}
	// An equal line moves to the front instead of adding a copy; empty texts add nothing.
	apply("association m t p 1 10");
	// The last round of the loop left this same association behind, so it is moved ahead of "m"
	// and the count stays at 2.
	apply("association l t p 24 10");
	apply("association \"\" t p 1 10");
	EXPECT_EQ(list_size(association_list.list), 2u);
	// list.next is the front of the list, which holds the record read last.
	EXPECT_STREQ(list_record<association_item>(association_list.list.next)->label, "l");

	apply("extension png image/png");
	apply("extension jpg image/jpeg");
	apply("extension png image/png");
	EXPECT_EQ(list_size(extension_list.list), 2u);
	EXPECT_STREQ(list_record<extension_item>(extension_list.list.next)->extensions, "png");

	apply("mailto \"mutt %\" 10");
	// A program is identified by its number, so the second line with 10 replaces "mutt %" while 7
	// makes a new record.
	apply("mailto \"pine %\" 10");
	apply("mailto other 7");
	EXPECT_EQ(list_size(mailto_programs), 2u);
	std::string text = table_text(main_options);
	EXPECT_NE(text.find("\r\nmailto \"pine %\" 10\r\nmailto \"other\" 7\r\n"), std::string::npos);

	apply("imageblock first");
	apply("imageblock second");
	EXPECT_NE(table_text(main_options).find("imageblock \"first\"\r\nimageblock \"second\""),
		  std::string::npos);

	EXPECT_EQ(apply("video_driver SVGA 640x480 \"sh -c\" default"), "");
	// The lookup ignores case, but the name keeps the spelling of the line and is written as SVGA.
	video_driver_entry *v = find_video_driver_entry("svga");
	EXPECT_STREQ(v->parameter, "640x480");
	EXPECT_STREQ(v->shell, "sh -c");
	EXPECT_EQ(v->codepage, -1);
	EXPECT_EQ(v->not_saved, 0);
	// Looking up an unknown name creates an entry, and not_saved keeps it out of the file. Reading
	// a line clears that mark.
	find_video_driver_entry("fresh"); // not saved: not written
	EXPECT_NE(table_text(main_options).find("\r\nvideo_driver \"SVGA\" \"640x480\" \"sh -c\" "
						"default\r\n"),
		  std::string::npos);
	EXPECT_EQ(table_text(main_options).find("fresh"), std::string::npos);
}

TEST_F(options_test, keys_match_whole_and_ignoring_case)
{
	EXPECT_EQ(apply("Max_Connections 7"), "");
	EXPECT_EQ(max_connections, 7);
	EXPECT_EQ(apply("max_connectionsx 7"), "?");
	EXPECT_EQ(apply("max_connection 7"), "?");
	EXPECT_EQ(apply("version 1"), "?"); // command-line rows have no key
	// The key is read as a token like any other, so it may stand in quotes.
	EXPECT_EQ(apply("\"max_connections\" 8"), "");
	EXPECT_EQ(max_connections, 8);
}

TEST_F(options_test, tokenizer)
{
	struct token_case {
		const char *text;
		std::vector<std::string> tokens;
	} cases[] = {
		{"", {}},
		{" \t ", {}},
		{"a b\tc", {"a", "b", "c"}},
		{"\"a b\" c", {"a b", "c"}},
		{"a\\ b", {"a b"}},
		{"x\"y z\"w", {"xy zw"}},
		{"\"\"", {""}},
		{"\"\" \"\"", {"", ""}},
		{"a\\\"b", {"a\"b"}},
		{"a\\\\", {"a\\"}},
		{"end\\", {"end"}},
		{"\"open quote", {"open quote"}},
	};
	for (const token_case &c : cases) {
		const char *cursor = c.text;
		std::vector<std::string> got;
		// Null means that no token is left, which differs from the empty token made by a pair of
		// quotes. The tokens are heap strings and the caller frees them.
		while (char *t = config_next_token(&cursor)) {
			got.push_back(t);
			mem_free(t);
		}
		EXPECT_EQ(got, c.tokens) << c.text;
		EXPECT_EQ(*cursor, 0);
	}
	const char *cursor = "first  second";
	char *t = config_next_token(&cursor);
	mem_free(t);
	// The cursor stops directly behind the token; the next call skips the separators.
	EXPECT_STREQ(cursor, "  second");
}

TEST_F(options_test, quoting_round_trip)
{
	// The fixed seed gives the same values on each run, so a failing round can be repeated.
	unsigned seed = 12345;
	for (int round = 0; round < 2000; round++) {
		std::string value;
		int n = round % 40;
		for (int i = 0; i < n; i++) {
			seed = seed * 1103515245 + 12345;
			// The result lies between 1 and 255. Zero is left out because it would end the C
			// string early.
			unsigned char c = (unsigned char)(1 + (seed >> 16) % 255);
			// Every third round draws only from blanks, quotes, backslashes and one letter, which
			// random bytes would seldom place side by side.
			if (round % 3 == 0)
				c = " \t\"\\a"[(seed >> 8) % 5];
			value += (char)c;
		}
		int length;
		char *text = config_new_string(&length);
		config_quote_token(&text, &length, value.c_str());
		// The extra word shows that the quoted token ends where it should and does not swallow
		// what follows.
		str_add(&text, &length, " next");
		const char *cursor = text;
		char *token = config_next_token(&cursor);
		ASSERT_NE(token, nullptr);
		EXPECT_EQ(std::string(token), value);
		char *after = config_next_token(&cursor);
		EXPECT_STREQ(after, "next");
		mem_free(after);
		mem_free(token);
		mem_free(text);
	}
}

TEST_F(options_test, next_number_and_bounded_decimal)
{
	// -1 stands for any failure, so "-3" gives -1 as a refused number and not as a value. A
	// missing token fails as well, while an empty quoted one is 0.
	struct number_case {
		const char *text;
		int value;
	} cases[] = {{"12", 12}, {"4M", 4194304}, {"3k", 3072}, {"0x10", 16}, {"-3", -1},
		     {"12a", -1}, {"", -1},         {"\"\"", 0}, {"0x", -1}};
	for (const number_case &c : cases) {
		const char *cursor = c.text;
		EXPECT_EQ(config_next_number(&cursor), c.value) << c.text;
	}
	int v = -5;
	// The limit is exclusive: with 128, 127 passes and 128 fails. The 20-digit number must be
	// refused and not wrap round into the range.
	EXPECT_EQ(parse_bounded_decimal("127", &v, 128), 0);
	EXPECT_EQ(v, 127);
	EXPECT_EQ(parse_bounded_decimal("128", &v, 128), -1);
	EXPECT_EQ(parse_bounded_decimal("", &v, 128), -1);
	EXPECT_EQ(parse_bounded_decimal("+1", &v, 128), -1);
	EXPECT_EQ(parse_bounded_decimal("99999999999999999999", &v, 256), -1);
}

struct split_line {
	int number;
	std::string text;
	bool operator==(const split_line &o) const { return number == o.number && text == o.text; }
};

// Feeds the text in two pieces cut at the given offset and collects the lines. At 0 or at the full
// size one piece is empty. The callback reaches the vector through the data pointer given to
// config_lines_begin.
std::vector<split_line> split(const std::string &text, size_t at)
{
	std::vector<split_line> lines;
	config_line_splitter s;
	config_lines_begin(&s, [](void *data, int number, const char *line, int length) {
		static_cast<std::vector<split_line> *>(data)->push_back(
			{number, std::string(line, (size_t)length)});
	}, &lines);
	config_lines_feed(&s, text.data(), at);
	config_lines_feed(&s, text.data() + at, text.size() - at);
	config_lines_end(&s);
	return lines;
}

TEST_F(options_test, line_splitter_counts_lines_as_they_stand_in_the_file)
{
	std::string text = "a 1\r\n\r\n  \r\n# comment\r\n\tb 2\n\nc 3\rd 4\r\re 5\n\rf 6\x01g\r\n"
			   "\x02 h 7\r\n  # indented comment\nlast";
	std::vector<split_line> expected = {{1, "a 1"},        {5, "b 2"}, {7, "c 3"},
					    {8, "d 4"},        {10, "e 5"}, {11, "f 6\x01g"},
					    {12, "h 7"},       {14, "last"}};
	// Some cuts fall between the two characters of a line end, so the splitter has to remember the
	// last break from one feed to the next.
	for (size_t at = 0; at <= text.size(); at++)
		ASSERT_EQ(split(text, at), expected) << "split at " << at;
	// The length of 4 keeps the zero byte in the std::string. The splitter delivers it as a space,
	// so it cannot cut the line short.
	EXPECT_EQ(split(std::string("x\0y\n", 4), 1), (std::vector<split_line>{{1, "x y"}}));
}

TEST_F(options_test, config_file_reports_bad_lines_with_their_place)
{
	temp_dir dir;
	std::string folder = dir.path + "/";
	write_file(dir.file("orvik.cfg"), "# settings\r\n\r\n   \r\nretries 17\r\n"
					  "max_connections 9\r\nnosuch 1\r\n\r\ndump_codepage utf-8");
	testing::internal::CaptureStderr();
	apply_config_file(folder.c_str(), "orvik.cfg");
	std::string err = testing::internal::GetCapturedStderr();
	std::string path = dir.file("orvik.cfg");
	EXPECT_EQ(err, "Error parsing config file " + path + ", line 4: Out of range\n"
		       "Unknown option in config file " + path + ", line 6\n"
		       "Error parsing config file " + path + ", line 8: UTF-8 can't be here\n\a");
	EXPECT_EQ(max_connections, 9);
	EXPECT_EQ(retries, 3);

	// A file that cannot be read is tried with a "." before its name; good lines say nothing.
	write_file(dir.file(".user.cfg"), "retries 5\n");
	testing::internal::CaptureStderr();
	apply_config_file(folder.c_str(), "user.cfg");
	apply_config_file(folder.c_str(), "missing.cfg");
	// A null folder is skipped without a message, like a missing file.
	apply_config_file(nullptr, "orvik.cfg");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(retries, 5);
}

TEST_F(options_test, load_all_config_files_in_order)
{
	temp_dir dir;
	mkdir(dir.file("dj").c_str(), 0700);
	mkdir(dir.file("dj/etc").c_str(), 0700);
	mkdir(dir.file("cfg").c_str(), 0700);
	write_file(dir.file("dj/etc/orvik.cfg"), "retries 1\nmax_connections 1\nhttp_proxy sys\n");
	write_file(dir.file("cfg/orvik.cfg"), "retries 2\nmax_connections 2\n");
	write_file(dir.file("cfg/html.cfg"), "html_margin 5\nretries 4\n");
	write_file(dir.file("cfg/user.cfg"), "retries 6\n");
	setenv("DJDIR", dir.file("dj").c_str(), 1);
	config_dir = heap_copy_string((dir.path + "/cfg/").c_str());
	// Later files win: retries goes 1, 2, 4, 6 through the system orvik.cfg, then orvik.cfg,
	// html.cfg and user.cfg in config_dir. http_proxy stays "sys" because no later file sets it,
	// and html.cfg may also hold keys of the main table.
	load_all_config_files();
	// Removed before system_config_folder is called below, which is then expected to find no
	// folder.
	unsetenv("DJDIR");
	EXPECT_EQ(retries, 6);
	EXPECT_EQ(max_connections, 2);
	EXPECT_EQ(std::string(http_proxy), "sys");
	EXPECT_EQ(html_defaults.html_margin, 5);
	char *system_folder = system_config_folder();
	EXPECT_EQ(system_folder, nullptr);
}

// Only regular files are read: a FIFO (which would wait for a writer for ever) or a folder in the
// place of a configuration file counts as a file that cannot be read, so the name with "." in
// front is tried, as for a missing file.
TEST_F(options_test, files_that_are_not_regular_are_not_read)
{
	temp_dir dir;
	mkdir(dir.file("cfg").c_str(), 0700);
	ASSERT_EQ(mkfifo(dir.file("cfg/orvik.cfg").c_str(), 0600), 0);
	write_file(dir.file("cfg/.orvik.cfg"), "retries 7\n");
	mkdir(dir.file("cfg/html.cfg").c_str(), 0700);
	ASSERT_EQ(mkfifo(dir.file("cfg/user.cfg").c_str(), 0600), 0);
	alarm(60); // a read that waits ends the test program instead of hanging it
	EXPECT_EQ(read_whole_file(dir.file("cfg/orvik.cfg").c_str(), nullptr), nullptr);
	EXPECT_EQ(read_whole_file(dir.file("cfg/html.cfg").c_str(), nullptr), nullptr);
	// A character device is refused too, although reading it would end at once.
	EXPECT_EQ(read_whole_file("/dev/null", nullptr), nullptr);
	config_dir = heap_copy_string((dir.path + "/cfg/").c_str());
	testing::internal::CaptureStderr();
	load_all_config_files();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	alarm(0);
	EXPECT_EQ(retries, 7);
}

TEST_F(options_test, temporary_names)
{
	struct name_case {
		const char *target;
		int n;
		const char *name;
	} cases[] = {
		{"/h/.orvik/orvik.cfg", 0, "/h/.orvik/orvik.c0"},
		{"orvik.cfg", 1, "orvik.c1"},
		{"orvik.his", 12, "orvik.h12"},
		{"/a.b/file", 3, "/a.b/file3"},
		{"c:\\x.y\\file", 0, "c:\\x.y\\file0"},
		{"name.", 2, "name.2"},
		{"a.tar.gz", 0, "a.tar.g0"},
		{"plain", 2147483647, "plain2147483647"},
	};
	for (const name_case &c : cases) {
		char *name = temporary_file_name(c.target, c.n);
		EXPECT_STREQ(name, c.name);
		mem_free(name);
	}
}

TEST_F(options_test, atomic_write_skips_a_leftover_temporary_and_keeps_the_old_file_on_failure)
{
	temp_dir dir;
	std::string target = dir.file("orvik.cfg");
	write_file(target, "old");
	write_file(dir.file("orvik.c0"), "leftover");
	// orvik.c0 is taken, so the writer goes on to orvik.c1 and renames that over the target. The
	// leftover keeps its content and c1 is gone afterwards.
	EXPECT_EQ(write_file_atomically(target.c_str(), "new text", 8), 0);
	EXPECT_EQ(read_file(target), "new text");
	EXPECT_EQ(read_file(dir.file("orvik.c0")), "leftover");
	struct stat st;
	EXPECT_NE(stat(dir.file("orvik.c1").c_str(), &st), 0);
	ASSERT_EQ(stat(target.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);

	// Renaming over a folder fails: the temporary file is removed, the folder stays.
	std::string folder_target = dir.file("busy.cfg");
	mkdir(folder_target.c_str(), 0700);
	write_file(folder_target + "/inside", "x");
	// rename() cannot put a file over a folder and fails with EISDIR, which the function returns
	// as a connection state.
	EXPECT_EQ(write_file_atomically(folder_target.c_str(), "abc", 3), errno_to_state(EISDIR));
	EXPECT_NE(stat(dir.file("busy.c0").c_str(), &st), 0);
	EXPECT_EQ(read_file(folder_target + "/inside"), "x");

	std::string missing = dir.file("no/such/orvik.cfg");
	// Here the temporary file itself cannot be created, since its folder does not exist.
	EXPECT_EQ(write_file_atomically(missing.c_str(), "abc", 3), errno_to_state(ENOENT));
}

TEST_F(options_test, saving_the_options)
{
	temp_dir dir;
	config_dir = nullptr;
	// Without a configuration folder there is nowhere to save, and the call fails.
	EXPECT_EQ(save_main_options(nullptr), -1);
	config_dir = heap_copy_string((dir.path + "/").c_str());
	retries = 7;
	EXPECT_EQ(save_main_options(nullptr), 0);
	EXPECT_NE(read_file(dir.file("orvik.cfg")).find("\r\nretries 7\r\n"), std::string::npos);
	html_defaults.html_margin = 1;
	EXPECT_EQ(save_html_options(nullptr), 0);
	EXPECT_NE(read_file(dir.file("html.cfg")).find("\r\nhtml_margin 1\r\n"), std::string::npos);

	// Nothing is written in anonymous mode.
	anonymous_mode = 1;
	retries = 8;
	EXPECT_EQ(save_main_options(nullptr), -1);
	// The value 7 from the earlier save shows that the file was left alone.
	EXPECT_NE(read_file(dir.file("orvik.cfg")).find("\r\nretries 7\r\n"), std::string::npos);
	anonymous_mode = 0;

	// A failure is shown on the terminal.
	mem_free(config_dir);
	config_dir = heap_copy_string((dir.path + "/gone/").c_str());
	test_terminal t(80, 25);
	EXPECT_EQ(save_main_options(t.term), -1);
	term_window *w = top_window(t.term);
	// This has to stop the test on failure, because the cast of w->data below is valid only for a
	// dialog window.
	ASSERT_EQ(w->handler, dialog_handler);
	dialog_desc *box = static_cast<dialog_instance *>(w->data)->desc;
	EXPECT_EQ(box->title, TEXT_(T_CONFIG_ERROR));
	// For this message box udata is the array of text pieces: the first is the general message and
	// the third names the cause.
	const char *const *texts = static_cast<const char *const *>(box->udata);
	EXPECT_EQ(texts[0], TEXT_(T_UNABLE_TO_WRITE_TO_CONFIG_FILE));
	EXPECT_EQ(texts[2], connection_state_text(errno_to_state(ENOENT)));
	t.key(KBD_ENTER);
	// Enter closes the box, which leaves the root window on top again.
	EXPECT_EQ(top_window(t.term), root_window(t.term));
}

} // namespace
