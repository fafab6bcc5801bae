// FTP listings as HTML: real listing lines of Unix, DOS and VMS servers, each listing also fed
// through the client's 16384-byte listing buffer in pieces of many sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/cache.h"
#include "net/states.h"
#include "protocols/ftp_list.h"
#include "tests/protocols/load_helper.h"

namespace {

struct listing_fixture : protocol_test::protocol_fixture {
	// Gives each conversion a URL of its own, so that no page is written into the record of an
	// earlier one.
	int serial = 0;
	// The name column after the last conversion, for the test that checks how it carries over.
	int final_column = 0;

	// The page text that the listing gives when it arrives in pieces of `piece` bytes, buffered
	// as the FTP client buffers it.
	std::string convert(const std::string &listing, size_t piece, int no_parent = 0)
	{
		cache_record *record;
		std::string url = "ftp://listing.test/" + std::to_string(serial++) + "/";
		EXPECT_EQ(cache_create_entry(url.c_str(), &record), 0);
		unsigned char buffer[FTP_LISTING_BUFFER];
		// The value of tries only has to differ from 0: the converter must have cleared it by the
		// time it has written any page text.
		int fill = 0, column = 0, tries = 5;
		int64_t offset = 0;
		size_t at = 0;
		while (at < listing.size()) {
			// Limited by the piece, by what is left of the listing and by the room in the buffer.
			// A full buffer therefore has to be used up at least in part by the converter, or n
			// would be 0 and the loop would not end.
			size_t n = std::min({piece, listing.size() - at, (size_t)(FTP_LISTING_BUFFER - fill)});
			memcpy(buffer + fill, listing.data() + at, n);
			fill += (int)n;
			at += n;
			// Returns how many bytes it has used; the column, the offset and the tries live on
			// between calls.
			int r = ftp_format_listing_line(record, &offset, &column, buffer, fill, 0,
							no_parent, &tries);
			EXPECT_GE(r, 0);
			// The unfinished line moves to the front, where the next piece continues it. The two
			// areas can overlap, hence memmove().
			memmove(buffer, buffer + r, (size_t)(fill - r));
			fill -= r;
		}
		// The 1 after the fill says that the listing has ended, so that a last line without a line
		// feed is converted too and nothing may stay in the buffer.
		int r = ftp_format_listing_line(record, &offset, &column, buffer, fill, 1, no_parent,
						&tries);
		EXPECT_EQ(r, fill);
		std::string page = protocol_test::record_data(record);
		// The converter moves the offset on with each write; a difference would mean a gap or an
		// overlap in the page.
		EXPECT_EQ((int64_t)page.size(), offset);
		if (!page.empty()) {
			EXPECT_EQ(tries, 0);
		}
		final_column = column;
		// The reference from the creation is dropped before the entry is destroyed.
		record->refcount--;
		cache_destroy_entry(record);
		return page;
	}
};

struct listing_case {
	const char *name;
	const char *listing;
	int no_parent;
	// The expected page, with "_" for a blank in the text. Blanks inside an href are written as
	// they are, because the converter leaves those alone.
	const char *page;
};

// Blanks in page text are written as "&nbsp;"; the tables read better with them as "_".
std::string with_nbsp(const char *text)
{
	// Every "_" is replaced, so a name in the tables cannot contain a real underscore.
	std::string out;
	for (const char *p = text; *p; p++) {
		if (*p == '_')
			out += "&nbsp;";
		else
			out += *p;
	}
	return out;
}

// The parent link is written once, before the first entry that has a name, and is indented to the
// column where names begin: 33 blanks for "-rw-r--r-- 1 u g 10 Mar  3 10:00 ". Lines without a
// name, such as a total or a VMS heading, are plain text and come before it.
const listing_case cases[] = {
	{"unix names with blanks and a total line",
	 "total 8\r\n"
	 "drwxr-xr-x    2 0        0            4096 Dec 26 12:30 sub dir\r\n"
	 "-rw-r--r--    1 0        0          300000 Dec 26  2019 file one.bin\r\n",
	 0,
	 "total_8\n"
	 "                                                        <a href=\"../\">..</a>\n"
	 "drwxr-xr-x____2_0________0____________4096_Dec_26_12:30_"
	 "<a href=\"./sub dir/\">sub_dir</a>\n"
	 "-rw-r--r--____1_0________0__________300000_Dec_26__2019_"
	 "<a href=\"./file one.bin\">file_one.bin</a>\n"},
	{"the root has no parent link",
	 "-rw-r--r--    1 ftp      ftp             6 Jan  5 09:01 a\n", 1,
	 "-rw-r--r--____1_ftp______ftp_____________6_Jan__5_09:01_<a href=\"./a\">a</a>\n"},
	{"symbolic links: the arrow and the target stay text",
	 "lrwxrwxrwx    1 0        0               7 Jan  5  2020 the link -> target dir\n", 1,
	 "lrwxrwxrwx____1_0________0_______________7_Jan__5__2020_"
	 "<a href=\"./the link\">the_link</a>_-&#62;_target_dir\n"},
	{"a name shaped like a date is cut at the real date column",
	 "-rw-r--r--   1 u   g   10 Mar  3 10:00 Jan  5  2020 notes\n"
	 "-rw-r--r--   1 u   g   10 Mar  3 10:00 x\n",
	 1,
	 "-rw-r--r--___1_u___g___10_Mar__3_10:00_<a href=\"./Jan  5  2020 notes\">"
	 "Jan__5__2020_notes</a>\n"
	 "-rw-r--r--___1_u___g___10_Mar__3_10:00_<a href=\"./x\">x</a>\n"},
	{"a first entry named . writes no parent link",
	 "drwxr-xr-x 2 u g 4096 Mar  3 10:00 .\n"
	 "drwxr-xr-x 2 u g 4096 Mar  3 10:00 ..\n",
	 0,
	 "drwxr-xr-x_2_u_g_4096_Mar__3_10:00_<a href=\"./\x2e/\">.</a>\n"
	 "drwxr-xr-x_2_u_g_4096_Mar__3_10:00_<a href=\"./../\">..</a>\n"},
	{"DOS lines with <DIR> and with sizes",
	 "01-02-03  10:20AM       <DIR>          Program Files\r\n"
	 "12-31-99  11:59PM              1234567 read me.txt\r\n",
	 1,
	 "01-02-03__10:20AM_______&#60;DIR&#62;__________"
	 "<a href=\"./Program Files/\">Program_Files</a>\n"
	 "12-31-99__11:59PM______________1234567_<a href=\"./read me.txt\">read_me.txt</a>\n"},
	{"a DOS listing below the root",
	 "06-15-21  09:05AM                  512 notes\r\n", 0,
	 "                                       <a href=\"../\">..</a>\n"
	 "06-15-21__09:05AM__________________512_<a href=\"./notes\">notes</a>\n"},
	{"VMS entries, a .DIR name and a continuation line",
	 "Directory DISK$USER:[ME]\r\n"
	 "\r\n"
	 "SUBDIR.DIR;1         1/3       12-JAN-2003 10:20:30  [ME]  (RWE,RWE,RE,)\r\n"
	 "README.TXT;2         4/5       13-FEB-2004 11:00:00  [ME]\r\n"
	 "    continued\r\n",
	 0,
	 "Directory_DISK$USER:[ME]\n"
	 "\n"
	 "<a href=\"../\">..</a>\n"
	 "<a href=\"./SUBDIR/\">SUBDIR</a>.DIR;1_________1/3_______12-JAN-2003_10:20:30__[ME]__"
	 "(RWE,RWE,RE,)\n"
	 "<a href=\"./README.TXT\">README.TXT</a>;2_________4/5_______13-FEB-2004_11:00:00__[ME]\n"
	 "____continued\n"},
	{"a name that is only .DIR is text", ".DIR;1  1/3\n", 0, ".DIR;1__1/3\n"},
	{"markup, # and % in names are escaped",
	 "-rw-r--r-- 1 u g 10 Mar  3 10:00 <b>&'\"#%.txt\n", 1,
	 "-rw-r--r--_1_u_g_10_Mar__3_10:00_<a href=\"./&#60;b&#62;&#38;&#39;&#34;%23%25.txt\">"
	 "&#60;b&#62;&#38;&#39;&#34;#%.txt</a>\n"},
	{"bare names get one parent link",
	 "alpha\nbeta\n", 0,
	 "<a href=\"../\">..</a>\n<a href=\"./alpha\">alpha</a>\n<a href=\"./beta\">beta</a>\n"},
	{"a bare name between entries keeps the one parent link",
	 "-rw-r--r-- 1 u g 10 Mar  3 10:00 a\n"
	 "bare\n"
	 "-rw-r--r-- 1 u g 10 Mar  3 10:00 b\n",
	 0,
	 "                                 <a href=\"../\">..</a>\n"
	 "-rw-r--r--_1_u_g_10_Mar__3_10:00_<a href=\"./a\">a</a>\n"
	 "<a href=\"./bare\">bare</a>\n"
	 "-rw-r--r--_1_u_g_10_Mar__3_10:00_<a href=\"./b\">b</a>\n"},
	{"a last line without its line feed", "-rw-r--r-- 1 u g 10 Mar  3 10:00 end", 1,
	 "-rw-r--r--_1_u_g_10_Mar__3_10:00_<a href=\"./end\">end</a>\n"},
	{"blank lines and an empty listing", "\n  \n", 0, "\n__\n"},
};

} // namespace

TEST_F(listing_fixture, real_listing_lines_in_pieces_of_any_size)
{
	for (const listing_case &c : cases) {
		std::string expected = with_nbsp(c.page);
		// The small pieces cut lines at many places; 100000 is more than any listing here, so that
		// one delivers everything in a single call.
		for (size_t piece : {(size_t)1, (size_t)2, (size_t)3, (size_t)7, (size_t)64, (size_t)100000})
			EXPECT_EQ(convert(c.listing, piece, c.no_parent), expected)
				<< c.name << ", pieces of " << piece;
	}
}

TEST_F(listing_fixture, the_name_column_carries_over_to_later_lines)
{
	// The second line has no date of its own: it is cut at the column of the first, which a
	// fresh look would put after the last blank.
	std::string page = convert("-rw-r--r-- 1 u g 10 Mar  3 10:00 first\n" +
				   std::string(32, 'w') + " a b\n",
				   5, 1);
	EXPECT_NE(page.find(std::string(32, 'w') + "&nbsp;<a href=\"./a b\">a&nbsp;b</a>\n"),
		  std::string::npos)
		<< page;
	// The first line has 33 characters before its name, and so has the second: 32 times "w" and a
	// blank.
	EXPECT_EQ(final_column, 33);
}

TEST_F(listing_fixture, a_line_longer_than_the_buffer_is_converted_once_it_fills)
{
	std::string name(20000, 'n');
	// In pieces of 1000 the buffer fills with the seventeenth, which is cut to 384 bytes; with
	// 100000 it fills at once. Both must split the 20000 bytes into 16384 and 3616.
	for (size_t piece : {(size_t)1000, (size_t)100000}) {
		std::string page = convert(name, piece, 1);
		// The first 16384 bytes make one line, the rest another.
		std::string first(FTP_LISTING_BUFFER, 'n'), rest(20000 - FTP_LISTING_BUFFER, 'n');
		EXPECT_EQ(page, "<a href=\"./" + first + "\">" + first + "</a>\n<a href=\"./" + rest +
					"\">" + rest + "</a>\n");
	}
}
