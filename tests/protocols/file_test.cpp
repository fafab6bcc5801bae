// file: URLs through the scheduler: files, redirects, errors and directory listings.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/options.h"
#include "runtime/error.h"
#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "protocols/file.h"
#include "tests/protocols/load_helper.h"
#include "tests/support/test_support.h"

using protocol_test::load_result;
using protocol_test::load_url;

namespace {

// 2001-02-03 04:05:06 UTC: old enough to show the year.
constexpr time_t OLD_TIME = 981173106;

// Stamps access and modification time alike. AT_SYMLINK_NOFOLLOW stamps a symbolic link itself,
// which the listing test needs because it expects the old date in the lines of the links. A failed
// ASSERT leaves this helper but not the calling test.
void set_mtime(const std::string &path, time_t when)
{
	struct timespec times[2] = {{when, 0}, {when, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives the size as the listing prints it, right-aligned in eight columns. Directory sizes differ
// between file systems, so the expected page asks for them here instead of spelling them out.
// lstat measures a link itself, not its target.
std::string size_field(const std::string &path)
{
	struct stat st;
	EXPECT_EQ(lstat(path.c_str(), &st), 0);
	char buffer[32];
	snprintf(buffer, sizeof buffer, "%8lld", (long long)st.st_size);
	return buffer;
}

struct file_fixture : protocol_test::protocol_fixture {
	temp_dir tmp;
	environment_scope tz_variable{"TZ"};

	void SetUp() override
	{
		protocol_fixture::SetUp();
		anonymous_mode = 0;
		// The expected dates are in UTC. tzset makes the C library read the new TZ, so it has to
		// follow the change, here and again in TearDown after the old value is back.
		tz_variable.set("UTC");
		tzset();
	}
	void TearDown() override
	{
		protocol_fixture::TearDown();
		tz_variable.restore();
		tzset();
		anonymous_mode = 0;
	}
	std::string url(const std::string &path) { return "file://" + path; }
};

} // namespace

TEST_F(file_fixture, regular_files_are_read_whole)
{
	// Every seventh byte is replaced by a value from 0 to 250, so the file holds NUL bytes and
	// line feeds, and the pattern repeats after 7 * 251 = 1757 bytes. A piece that is lost or
	// stored at a wrong offset therefore shows up in the comparison.
	std::string big(300000, 'x');
	for (size_t i = 0; i < big.size(); i += 7)
		big[i] = (char)(i % 251);
	write_file(tmp.file("big.bin"), big);
	write_file(tmp.file("empty"), "");
	write_file(tmp.file("a b.txt"), "spaced");
	write_file(tmp.file("a:b"), "colon");

	load_result r = load_url(url(tmp.file("big.bin")).c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.head, "");
	EXPECT_EQ(r.incomplete, 0);
	EXPECT_EQ(r.data, big);

	r = load_url(url(tmp.file("empty")).c_str());
	EXPECT_EQ(r.state, S_OK);
	// An empty file must still leave a cache record, with length 0, and not look like a load that
	// brought nothing.
	EXPECT_TRUE(r.has_record);
	EXPECT_EQ(r.head, "");
	EXPECT_EQ(r.data, "");
	EXPECT_EQ(r.length, 0);

	r = load_url(url(tmp.path + "/a%20b.txt").c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.data, "spaced");

	// A colon inside a path is no drive letter.
	r = load_url(url(tmp.file("a:b")).c_str());
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.data, "colon");
}

TEST_F(file_fixture, a_drive_letter_after_the_first_slash_starts_the_name)
{
	// The name left after the first slash, "C:/x.txt", is relative on POSIX, so it is looked up in
	// the working directory. The test moves into the temporary folder for both loads.
	char old[PATH_MAX];
	ASSERT_TRUE(getcwd(old, sizeof old));
	ASSERT_EQ(mkdir(tmp.file("C:").c_str(), 0755), 0);
	write_file(tmp.file("C:/x.txt"), "drive");
	ASSERT_EQ(chdir(tmp.path.c_str()), 0);
	load_result r = load_url("file:///C:/x.txt");
	// A drive's root is listed without a parent line.
	load_result root = load_url("file:///C:/");
	// The working directory belongs to the whole process, so it is put back before the results are
	// checked.
	EXPECT_EQ(chdir(old), 0);
	EXPECT_EQ(r.state, S_OK);
	EXPECT_EQ(r.data, "drive");
	EXPECT_EQ(root.state, S_OK);
	EXPECT_EQ(root.data.find("./../"), std::string::npos);
	EXPECT_NE(root.data.find("<a href=\"./x.txt\">x.txt</a>\n"), std::string::npos) << root.data;
}

TEST_F(file_fixture, failures_end_with_their_states)
{
	ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0644), 0);
	write_file(tmp.file("f"), "x");
	// The rows cover a missing name, a regular file used as a folder, and two existing entries, a
	// FIFO and a device, that are neither file nor folder. The FIFO has no writer, so a load that
	// opened it for blocking reads would hang.
	struct row {
		std::string url;
		int state;
	} rows[] = {
		{url(tmp.file("missing")), errno_to_state(ENOENT)},
		{url(tmp.file("f/below")), errno_to_state(ENOTDIR)},
		{url(tmp.file("fifo")), S_FILE_TYPE},
		{url("/dev/null"), S_FILE_TYPE},
	};
	for (const row &r : rows)
		EXPECT_EQ(load_url(r.url.c_str()).state, r.state) << r.url;

	// "f" exists and is readable, so the refusal can come only from anonymous mode. TearDown
	// switches the mode off again.
	anonymous_mode = 1;
	EXPECT_EQ(load_url(url(tmp.file("f")).c_str()).state, S_BAD_URL);
}

TEST_F(file_fixture, a_directory_without_its_slash_is_redirected)
{
	ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
	load_result r = load_url(url(tmp.file("sub")).c_str());
	EXPECT_EQ(r.state, S_OK);
	// The load itself succeeds and hands back the address with the slash added. Relative links of
	// the listing, such as "./x", resolve below the folder only with that slash.
	EXPECT_EQ(r.redirect, url(tmp.file("sub")) + "/");
	EXPECT_EQ(r.redirect_get, 1);
}

TEST_F(file_fixture, directory_listing_matches_the_expected_page)
{
	// A folder nested deep enough that a 250-byte entry name makes its path too long to be
	// examined: that entry's status cannot be read.
	std::string deep = tmp.path;
	// Each step adds 195 to 201 bytes, slash included. With a PATH_MAX of 4096 the loop ends
	// between 3796 and 3996 bytes, which leaves room for the short names below.
	while (deep.size() < PATH_MAX - 300) {
		deep += "/" + std::string(200 - (deep.size() % 7), 'd');
		ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
	}
	std::string listed = deep + "/listed";
	ASSERT_EQ(mkdir(listed.c_str(), 0755), 0);
	std::string dir = listed + "/";
	ASSERT_EQ(mkdir((dir + "sub").c_str(), 0755), 0);
	write_file(dir + "file.txt", "hello");
	write_file(dir + "a b&<c>#%.txt", "");
	ASSERT_EQ(symlink("file.txt", (dir + "link").c_str()), 0);
	ASSERT_EQ(symlink("sub", (dir + "dirlink").c_str()), 0);
	ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
	std::string long_name(250, 'z');
	// PATH_MAX counts the closing NUL, so a path of exactly that length is already too long.
	ASSERT_GE(dir.size() + long_name.size(), (size_t)PATH_MAX);
	// The full path of the long name would be refused, so the file is created relative to an open
	// descriptor of its folder.
	int listed_fd = open(listed.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(listed_fd, 0);
	int fd = openat(listed_fd, long_name.c_str(), O_CREAT | O_WRONLY, 0644);
	ASSERT_GE(fd, 0);
	close(fd);
	close(listed_fd);
	// The long name is left out because set_mtime works by full path. The stamps come after all
	// entries exist, since creating an entry changes its folder's time.
	for (const char *name : {"sub", "file.txt", "a b&<c>#%.txt", "link", "dirlink", "fifo"})
		set_mtime(dir + name, OLD_TIME);
	set_mtime(listed, OLD_TIME);
	// This is the date of the ".." line: 30 days after February 3 is March 5, as February 2001 has
	// 28 days.
	set_mtime(deep, OLD_TIME + 86400 * 30);

	load_result r = load_url(url(dir).c_str());
	ASSERT_EQ(r.state, S_OK);
	EXPECT_EQ(r.head, "\r\nContent-Type: text/html\r\n");
	EXPECT_EQ(r.incomplete, 0);

	// The blanks take the place of size and date, so the name still starts at column 24 as in the
	// other lines.
	const std::string unreadable = "?          " + std::string(12, ' ') + " ";
	// Links sort among the files, even one that points to a folder, and their size is the length
	// of the target: 3 for "sub", 8 for "file.txt". In the address "#" and "%" become %23 and %25
	// and blanks stay; in the visible text blanks become &nbsp; instead.
	std::string expected = "<html><head><title>" + dir + "</title></head><body><h2>Directory " +
			       dir + "</h2>\n<pre>" +
			       // ".." first, then the folders, then the rest by name.
			       "d " + size_field(listed + "/..") + " Mar  5  2001 <a href=\"./../\">..</a>\n" +
			       "d " + size_field(dir + "sub") + " Feb  3  2001 <a href=\"./sub/\">sub</a>\n" +
			       "-        0 Feb  3  2001 <a href=\"./a b&#38;&#60;c&#62;%23%25.txt\">"
			       "a&nbsp;b&#38;&#60;c&#62;#%.txt</a>\n"
			       "l        3 Feb  3  2001 <a href=\"./dirlink\">dirlink</a>\n"
			       "p        0 Feb  3  2001 <a href=\"./fifo\">fifo</a>\n"
			       "-        5 Feb  3  2001 <a href=\"./file.txt\">file.txt</a>\n"
			       "l        8 Feb  3  2001 <a href=\"./link\">link</a>\n" +
			       unreadable + "<a href=\"./" + long_name + "\">" + long_name + "</a>\n" +
			       "</pre></body></html>\n";
	EXPECT_EQ(r.data, expected);
}

TEST_F(file_fixture, a_folder_name_shown_in_the_title_and_heading_carries_no_markup)
{
	// The name is decoded once more for the title: its "%3Cb%3E" reads as "<b>" there, which
	// is escaped as the "<i>" is.
	std::string dir = tmp.file("<i>%3Cb%3E&\"");
	ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
	load_result r = load_url(url(tmp.path + "/%3Ci%3E%253Cb%253E&%22/").c_str());
	ASSERT_EQ(r.state, S_OK);
	std::string shown = tmp.path + "/&#60;i&#62;&#60;b&#62;&#38;&#34;/";
	EXPECT_EQ(r.data, "<html><head><title>" + shown + "</title></head><body><h2>Directory " +
				  shown + "</h2>\n<pre>" + r.data.substr(r.data.find("<pre>") + 5))
		<< r.data;
	EXPECT_EQ(r.data.find("<b>"), std::string::npos) << r.data;
}

TEST_F(file_fixture, times_show_the_year_outside_the_recent_half_year)
{
	time_t now = time(nullptr);
	// 15552000 seconds are 180 days. The rows keep well away from the limits, so the time the test
	// itself takes cannot move one across. A time slightly in the future still counts as recent.
	struct row {
		const char *name;
		time_t when;
		bool recent;
	} rows[] = {
		{"minute_ago", now - 60, true},
		{"in_half_an_hour", now + 1800, true},
		{"in_two_hours", now + 7200, false},
		{"half_a_year_ago", now - 15552000 - 3600, false},
		{"five_months_ago", now - 150 * 86400, true},
	};
	for (const row &r : rows) {
		write_file(tmp.file(r.name), "");
		set_mtime(tmp.file(r.name), r.when);
	}
	load_result page = load_url(url(tmp.path + "/").c_str());
	ASSERT_EQ(page.state, S_OK);
	for (const row &r : rows) {
		char field[32];
		struct tm *t = gmtime(&r.when);
		// Both formats are twelve characters wide: the year has an extra blank before it to match
		// the five characters of hours and minutes.
		strftime(field, sizeof field, r.recent ? "%b %e %H:%M" : "%b %e  %Y", t);
		std::string line = "-        0 " + std::string(field) + " <a href=\"./" + r.name + "\">";
		EXPECT_NE(page.data.find(line), std::string::npos) << r.name << "\n" << page.data;
	}
}

TEST_F(file_fixture, the_root_is_listed_without_its_parent)
{
	load_result r = load_url("file:///");
	ASSERT_EQ(r.state, S_OK);
	// The root has no folder above it, so there must be no parent line. The next check relies on
	// the machine having a /tmp folder.
	EXPECT_EQ(r.data.find("./../"), std::string::npos);
	EXPECT_NE(r.data.find("<a href=\"./tmp/\">tmp</a>\n"), std::string::npos);
}

TEST(file_listing_order, parent_first_then_folders_then_names)
{
	char up[] = "..", d_attr[] = "d x", f_attr[] = "- x", q_attr[] = "? x";
	char a[] = "a", b[] = "B", z[] = "z";
	// The first character of the attributes tells folders from the rest. "?" gets no group of its
	// own, so unknown_b sorts by name among the files.
	directory_entry parent{d_attr, up}, folder_z{d_attr, z}, file_a{f_attr, a},
		unknown_b{q_attr, b};
	EXPECT_LT(compare_directory_entries(&parent, &folder_z), 0);
	EXPECT_LT(compare_directory_entries(&folder_z, &file_a), 0);
	EXPECT_GT(compare_directory_entries(&file_a, &unknown_b), 0); // byte order: "B" < "a"
	EXPECT_GT(compare_directory_entries(&file_a, &parent), 0);
	EXPECT_EQ(compare_directory_entries(&file_a, &file_a), 0);
}
