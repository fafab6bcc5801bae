// Bookmarks: the file written byte for byte after edits in the bookmark window, read back after
// a restart and after an edit on disk; files that cannot be read are left alone; escaping and
// character sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/bookmark.h"
#include "config/cfgdir.h"
#include "config/options.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/listedit.h"
#include "tests/support/terminal_support.h"
#include "tests/support/terminal_typing.h"

namespace {

const std::string file_head = "<HTML>\n<HEAD>\n<!-- This is an automatically generated file.\n"
			      "It will be read and overwritten.\nDo Not Edit! -->\n"
			      "<TITLE>Orvik bookmarks</TITLE>\n</HEAD>\n<H1>Orvik bookmarks</H1>"
			      "\n\n<DL><P>\n";
const std::string file_tail = "</DL><P>\n</HTML>\n";

struct bookmark_test : ::testing::Test {
	temp_dir dir;
	std::string file;
	void SetUp() override
	{
		init_codepages();
		init_translations();
		file = dir.file("bookmark.htm");
		copy_bounded(bookmarks_file, file.c_str(), sizeof bookmarks_file);
		bookmarks_codepage = utf8_codepage;
		bookmark_list_desc.charset = utf8_codepage;
		bookmark_list_desc.changed = 0;
		reinit_list_window(&bookmark_list_desc);
	}
	void TearDown() override
	{
		free_bookmarks_at_exit();
		bookmarks_file[0] = 0;
		bookmark_list_desc.changed = 0;
		reinit_list_window(&bookmark_list_desc);
	}
	// depth, title and URL of every entry ("+" marks a folder).
	static std::vector<std::string> tree()
	{
		std::vector<std::string> rows;
		foreach_record(bookmark_entry, e, bookmark_root.list)
			rows.push_back(std::to_string(e->depth) + (e->flags & 1 ? "+" : " ") + e->title +
				       "|" + e->url);
		return rows;
	}
	static bool is_fifo(const std::string &path)
	{
		struct stat st;
		return !stat(path.c_str(), &st) && S_ISFIFO(st.st_mode);
	}
};

TEST_F(bookmark_test, window_edits_give_the_file_byte_for_byte_and_it_reads_back)
{
	write_file(file, "<DL><P>\n</DL><P>\n");
	load_bookmarks_at_startup();
	EXPECT_TRUE(tree().empty());
	test_terminal t(80, 25);
	open_bookmark_manager(t.term, nullptr, nullptr);
	ASSERT_EQ(bookmark_list_desc.open, 1);
	const std::string title = "Tom & Jerry <\"=>", url = "http://x/?a=1&amp;b=\"2\"<";
	t.key('a'); // Add, on the root: the first entry of the top level
	type_text(t, title);
	t.key(KBD_TAB);
	type_text(t, url);
	t.key(KBD_ENTER);
	t.key('f'); // a folder after it, opened, and a link inside
	type_text(t, "Fold");
	t.key(KBD_ENTER);
	t.key(' ');
	t.key('a');
	type_text(t, "Inner");
	t.key(KBD_TAB);
	type_text(t, "http://in/");
	t.key(KBD_ENTER);
	t.key('e'); // edit the link: its name grows
	type_text(t, "2");
	t.key(KBD_ENTER);
	EXPECT_EQ(tree(), (std::vector<std::string>{"0 " + title + "|" + url, "0+Fold|",
						    "1 Inner2|http://in/"}));
	EXPECT_EQ(read_file(file), "<DL><P>\n</DL><P>\n") << "nothing written before closing";
	t.key(KBD_ESC);
	EXPECT_EQ(bookmark_list_desc.open, 0);
	const std::string expected =
	    file_head +
	    "    <DT><A HREF=\"http://x/?a=1&amp;amp;b=&quot;2&quot;&lt;\">Tom &amp; Jerry "
	    "&lt;&quot;&equals;&gt;</A>\n"
	    "    <DT><H3>Fold</H3>\n<DL>\n    <DT><A HREF=\"http://in/\">Inner2</A>\n</DL>\n" +
	    file_tail;
	EXPECT_EQ(read_file(file), expected);
	EXPECT_EQ(bookmark_list_desc.changed, 0);

	// A restart reads the same tree and writes nothing.
	std::vector<std::string> before = tree();
	clear_bookmark_tree();
	load_bookmarks_at_startup();
	EXPECT_EQ(tree(), before);
	EXPECT_EQ(read_file(file), expected);

	// Opening the window without a change on disk keeps the very entries.
	bookmark_entry *first = list_record<bookmark_entry>(bookmark_root.list.next);
	open_bookmark_manager(t.term, nullptr, nullptr);
	t.key(KBD_ESC);
	EXPECT_EQ(list_record<bookmark_entry>(bookmark_root.list.next), first);
	EXPECT_EQ(read_file(file), expected) << "closing without a change writes nothing";

	// An edit on disk is read when the window opens.
	write_file(file, "<dl><dt><a href=\"http://new/\">New &amp; shiny</a><dt><h2>Foreign</h2>"
			 "<dl><dt><A HREF='http://deep/'>Deep</A></dl></dl><dt><a href=x>after</a>");
	open_bookmark_manager(t.term, nullptr, nullptr);
	EXPECT_EQ(tree(), (std::vector<std::string>{"0 New & shiny|http://new/", "0+Foreign|",
						    "1 Deep|http://deep/"}));
	t.key(KBD_ESC);
}

TEST_F(bookmark_test, a_missing_file_is_created_with_the_default_tree)
{
	load_bookmarks_at_startup();
	std::vector<std::string> rows = tree();
	ASSERT_EQ(rows.size(), 9u);
	EXPECT_EQ(rows[0].substr(0, 2), "0+");
	EXPECT_EQ(rows[1].substr(0, 2), "1+");
	EXPECT_EQ(rows[2].substr(0, 2), "2 ");
	EXPECT_EQ(rows[5].substr(0, 2), "1+");
	std::string text = read_file(file);
	EXPECT_EQ(text.substr(0, file_head.size()), file_head);
	EXPECT_EQ(bookmark_list_desc.changed, 0);
	clear_bookmark_tree();
	load_bookmarks_at_startup();
	EXPECT_EQ(tree(), rows);
}

// A file that exists but cannot be read (here a FIFO and a folder: the tests run as root, whom
// permissions do not stop) is never replaced, neither at start-up nor by later writes.
TEST_F(bookmark_test, an_unreadable_file_is_left_untouched)
{
	ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
	load_bookmarks_at_startup();
	EXPECT_TRUE(tree().empty());
	EXPECT_TRUE(is_fifo(file));
	bookmark_list_desc.changed = 1;
	EXPECT_EQ(write_bookmark_file(nullptr), -1);
	EXPECT_TRUE(is_fifo(file));
	EXPECT_EQ(bookmark_list_desc.changed, 1);

	test_terminal t(80, 25);
	open_bookmark_manager(t.term, nullptr, nullptr);
	EXPECT_NE(screen_text(t).find("Unable to read bookmark file"), std::string::npos);
	t.key(KBD_ESC); // the message box
	t.key(KBD_ESC); // the window: its save refuses
	EXPECT_TRUE(is_fifo(file));
	EXPECT_NE(screen_text(t).find("Unable to write to bookmark file"), std::string::npos);
	t.key(KBD_ESC);

	std::string folder = dir.file("folder.htm");
	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
	switch_bookmark_file(nullptr, folder.c_str(), utf8_codepage);
	struct stat st;
	ASSERT_EQ(stat(folder.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_TRUE(tree().empty());

	// A new name whose file does not exist takes the tree.
	std::string fresh = dir.file("fresh.htm");
	switch_bookmark_file(nullptr, fresh.c_str(), utf8_codepage);
	EXPECT_EQ(read_file(fresh), file_head + file_tail);
}

TEST_F(bookmark_test, titles_and_urls_round_trip_in_the_file_character_set)
{
	int latin1 = find_codepage_by_name("ISO-8859-1");
	ASSERT_GE(latin1, 0);
	write_file(file, "<DL></DL>");
	load_bookmarks_at_startup();
	switch_bookmark_file(nullptr, file.c_str(), latin1);
	// Titles come with their references, URLs as the attribute reader gives them.
	const char folder[] = "Gr\xfc\xdf" "e\tand &lt;tags&gt; a&equals;b";
	append_bookmark_entry(folder, (int)strlen(folder), nullptr, 0);
	append_bookmark_entry("caf\xe9", 4, "http://h/caf\xe9?q=\"x\"&y", 1);
	EXPECT_EQ(tree(), (std::vector<std::string>{"0+Gr\xc3\xbc\xc3\x9f" "e and <tags> a=b|",
						    "1 caf\xc3\xa9|http://h/caf\xc3\xa9?q=\"x\"&y"}));
	// Changing only the character set rewrites the file in it.
	switch_bookmark_file(nullptr, file.c_str(), latin1);
	std::string text = read_file(file);
	EXPECT_NE(text.find("<H3>Gr\xfc\xdf" "e and &lt;tags&gt; a&equals;b</H3>"), std::string::npos)
	    << text;
	EXPECT_NE(text.find("HREF=\"http://h/caf\xe9?q=&quot;x&quot;&amp;y\">caf\xe9</A>"),
		  std::string::npos);
	std::vector<std::string> before = tree();
	clear_bookmark_tree();
	EXPECT_EQ(read_bookmark_file(nullptr), 0);
	EXPECT_EQ(tree(), before);
	switch_bookmark_file(nullptr, file.c_str(), utf8_codepage);
	EXPECT_NE(read_file(file).find("caf\xc3\xa9</A>"), std::string::npos);
}

TEST_F(bookmark_test, malformed_files_lose_only_what_cannot_be_recognised)
{
	write_file(file, "stray <DT>no link <DT><A>no href</A> <DT><A HREF=\"u1\">one</A>"
			 "<!-- <DT><A HREF=\"c\">commented</A> --><DT><H3>F<b>x</b></H3><DL>"
			 "<DT><A HREF=\"u2\">two</A></DL></DL><DT><A HREF=\"u3\">late</A>");
	load_bookmarks_at_startup();
	EXPECT_EQ(tree(), (std::vector<std::string>{"0 one|u1", "0+F<b>x</b>|", "1 two|u2"}));
	EXPECT_EQ(bookmark_list_desc.changed, 0);
}

// No configuration folder: no bookmark file is read from or written to the current directory.
TEST_F(bookmark_test, no_configuration_folder_means_no_file)
{
	char *saved_dir = config_dir;
	config_dir = nullptr;
	bookmarks_file[0] = 0;
	char cwd[4096];
	ASSERT_TRUE(getcwd(cwd, sizeof cwd));
	ASSERT_EQ(chdir(dir.path.c_str()), 0);
	write_file(dir.file("bookmark.htm"), "<DL><DT><A HREF=\"cwd\">from cwd</A></DL>");
	load_bookmarks_at_startup();
	EXPECT_EQ(tree().size(), 9u) << "the default tree, in memory";
	EXPECT_EQ(write_bookmark_file(nullptr), -1);
	EXPECT_EQ(read_file(dir.file("bookmark.htm")), "<DL><DT><A HREF=\"cwd\">from cwd</A></DL>");
	ASSERT_EQ(chdir(cwd), 0);
	config_dir = saved_dir;
}

// The program itself: the file made at the first start is kept as it is by later starts, also
// after an edit on disk.
TEST(bookmark_program, restarts_read_and_keep_the_file)
{
	temp_dir home;
	std::string run = "HOME='" + home.path + "' timeout 60 '" + orvik_binary() +
			  "' -dump 'data:text/html,x' >/dev/null";
	ASSERT_EQ(run_command(run).status, 0);
	std::string path = home.file(".orvik/bookmark.htm");
	std::string first = read_file(path);
	EXPECT_NE(first.find("<H3>Orvik</H3>"), std::string::npos);
	ASSERT_EQ(run_command(run).status, 0);
	EXPECT_EQ(read_file(path), first);
	write_file(path, "<DL><DT><A HREF=\"mine\">Mine</A></DL>");
	ASSERT_EQ(run_command(run).status, 0);
	EXPECT_EQ(read_file(path), "<DL><DT><A HREF=\"mine\">Mine</A></DL>");
}

} // namespace
