// FTP directory listings as HTML.
#include "protocols/ftp_list.h"

#include <cstring>

#include "net/cache.h"
#include "net/states.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"

// Turns raw listing text into HTML lines and appends them to a cache record.
// ftp_format_listing_line cuts the input into lines, convert_line finds where the name stands in
// each, and add_entry makes it a link with the rest of the line kept around it. The listing
// column, passed by pointer through these calls, carries what earlier lines taught to later lines
// and later calls: a positive column is tried first on the next line, and the special values steer
// the VMS form and the parent link. Output gathers in one growable string, stored once per call.
static const char parent_link[] = "<a href=\"../\">..</a>\n";

// TAB, line feed, form feed, carriage return and blank; the vertical tab is none.
static bool is_listing_space(unsigned char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static bool is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

static bool is_letter(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One line of the listing, without its line end.
struct listing_line {
	const unsigned char *text;
	int length;
	// Answers 0 outside the line, so the date and time checks can probe back past the line start
	// and simply fail to match.
	unsigned char at(int i) const { return i >= 0 && i < length ? text[i] : 0; }
	const char *chars(int i) const { return reinterpret_cast<const char *>(text + i); }
	bool has_at(int i, const char *word) const
	{
		int n = (int)strlen(word);
		return i >= 0 && i + n <= length && !memcmp(text + i, word, (size_t)n);
	}
};

static int find_text(const listing_line &l, int from, const char *word, bool ignore_case)
{
	int n = (int)strlen(word);
	for (int i = from; i + n <= l.length; i++) {
		if (ignore_case ? !differs_nocase(l.chars(i), word, (size_t)n) : l.has_at(i, word))
			return i;
	}
	return -1;
}

// The VMS form: the first word holds ";" and a version digit 1 to 9, not at its start. The name
// runs to that ";"; -1 when the line is no VMS entry.
static int vms_name_end(const listing_line &l)
{
	// Starting at 1 keeps a leading ";" from giving an empty name. "README.TXT;1" answers 10, the
	// index of the semicolon; "a;0" is refused.
	for (int i = 1; i < l.length && !is_listing_space(l.text[i]); i++)
		if (l.text[i] == ';' && l.at(i + 1) >= '1' && l.at(i + 1) <= '9')
			return i;
	return -1;
}

// Whether the text before position i (a whitespace character) ends in a date with a year or in
// a time of day.
static bool date_or_time_before(const listing_line &l, int i)
{
	// One or two blanks may part day and year. In "Jan 12  2020" position i - 6 is a blank and d
	// steps back to the 2 of 12; with one blank, i - 6 is that digit already.
	unsigned char c = l.at(i - 6);
	int d = c == ' ' ? i - 7 : i - 6;
	int examined = -1;
	if (is_digit(l.at(d - 1)) && is_digit(l.at(d)))
		examined = d - 2;
	else if (l.at(d) >= '1' && l.at(d) <= '9' && l.at(d - 1) == ' ')
		examined = l.at(d - 2) == ' ' ? d - 2 : d - 1;
	// Here examined is the position before the day, with a padding blank stepped over: in "Jan  5
	// 2020" it is 3, and the letter check meets the "n" of Jan at 2.
	if (examined >= 0) {
		unsigned char e = l.at(examined);
		bool day_follows_month = e == ':' || (e == ' ' && is_letter(l.at(examined - 1)));
		if (day_follows_month && l.at(i - 5) == ' ' &&
		    (l.has_at(i - 4, "19") || l.has_at(i - 4, "20")) && is_digit(l.at(i - 2)) &&
		    is_digit(l.at(i - 1)))
			return true;
	}
	if (c != ' ')
		return false;
	unsigned char h = l.at(i - 5);
	return ((h >= '0' && h <= '2') || h == ' ') && is_digit(l.at(i - 4)) && l.at(i - 3) == ':' &&
	       l.at(i - 2) >= '0' && l.at(i - 2) <= '5' && is_digit(l.at(i - 1));
}

// The name column after the date or time nearest the line start; -1 without one.
static int column_after_date(const listing_line &l)
{
	int end = l.length;
	while (end > 0 && is_listing_space(l.text[end - 1]))
		end--;
	int start = end < l.length ? end : l.length - 1;
	int found = -1;
	// Going right to left, a later hit overwrites an earlier one, so a date inside the file name
	// loses to the one in front of it.
	for (int i = start; i >= 10; i--) {
		if (!is_listing_space(l.text[i]) || !date_or_time_before(l, i))
			continue;
		found = i + 1;
		// Two blanks before the name count as padding; with three or more, those after the first
		// stay in the name.
		if (i + 2 < l.length && l.text[i + 1] == ' ' && l.text[i + 2] != ' ')
			found = i + 2;
	}
	return found;
}

// The name after the first "<DIR>" that something other than whitespace follows; -1 without.
static int column_after_dir_marker(const listing_line &l)
{
	for (int at = find_text(l, 0, "<DIR>", true); at >= 0; at = find_text(l, at + 1, "<DIR>", true)) {
		int i = at + 5;
		while (i < l.length && is_listing_space(l.text[i]))
			i++;
		if (i < l.length)
			return i;
	}
	return -1;
}

// The name after the longest word of digits that whitespace follows; -1 without.
static int column_after_number(const listing_line &l)
{
	int best_end = -1, best_length = 0;
	for (int i = 0; i < l.length;) {
		if (is_listing_space(l.text[i])) {
			i++;
			continue;
		}
		int start = i;
		bool digits = true;
		for (; i < l.length && !is_listing_space(l.text[i]); i++)
			digits = digits && is_digit(l.text[i]);
		// The strict comparison keeps the first of equally long numbers. In "01-02-20 10:00AM 1234
		// a.txt" only 1234 is all digits, so the name starts at "a.txt".
		if (digits && i < l.length && i - start > best_length) {
			best_length = i - start;
			best_end = i;
		}
	}
	if (best_end < 0)
		return -1;
	int i = best_end;
	while (i < l.length && is_listing_space(l.text[i]))
		i++;
	return i < l.length ? i : -1;
}

// After the last whitespace (trailing whitespace not counted) that is no part of a " -> ".
static int column_after_last_space(const listing_line &l)
{
	int end = l.length;
	while (end > 0 && is_listing_space(l.text[end - 1]))
		end--;
	for (int j = end - 1; j >= 0; j--) {
		if (!is_listing_space(l.text[j]))
			continue;
		// The first test catches the blank before an arrow, the second the one after it, so "a ->
		// b" answers 0.
		if (l.has_at(j, " -> ") || l.has_at(j - 3, " -> "))
			continue;
		return j + 1;
	}
	return 0;
}

// Whether the line is text without an entry: a "total" line, a "Directory " title, blanks.
static bool is_plain_text_line(const listing_line &l)
{
	// Six characters at least, so that an entry named just "total" is not taken for a summary
	// line.
	if (l.length >= 6 && !differs_nocase(l.chars(0), "total", 5))
		return true;
	if (l.length > 10 && l.has_at(0, "Directory "))
		return true;
	for (int i = 0; i < l.length; i++)
		if (!is_listing_space(l.text[i]))
			return false;
	return true;
}

static int detect_name_column(const listing_line &l)
{
	// The order matters: in a DIR line with the name "2020 photos", the number search would cut
	// off "2020". The last step answers at least 0, so some column always results.
	int column = column_after_date(l);
	if (column < 0)
		column = column_after_dir_marker(l);
	if (column < 0)
		column = column_after_number(l);
	if (column < 0)
		column = column_after_last_space(l);
	return column;
}

static void add_text(char **out, int *out_length, const listing_line &l, int from, int to,
		     int mode)
{
	// Without this test a negative length would turn into a huge size_t.
	if (to > from)
		add_html_escaped(out, out_length, l.chars(from), (size_t)(to - from), mode);
}

static void add_entry(char **out, int *out_length, const listing_line &l, int name_start,
		      int name_end, bool directory)
{
	add_text(out, out_length, l, 0, name_start, HTML_ESCAPE_TEXT);
	str_add(out, out_length, "<a href=\"./");
	add_text(out, out_length, l, name_start, name_end, HTML_ESCAPE_ATTRIBUTE);
	if (directory)
		str_add_char(out, out_length, '/');
	str_add(out, out_length, "\">");
	add_text(out, out_length, l, name_start, name_end, HTML_ESCAPE_TEXT);
	str_add(out, out_length, "</a>");
	add_text(out, out_length, l, name_end, l.length, HTML_ESCAPE_TEXT);
	str_add_char(out, out_length, '\n');
}

static void add_plain_line(char **out, int *out_length, const listing_line &l)
{
	add_text(out, out_length, l, 0, l.length, HTML_ESCAPE_TEXT);
	str_add_char(out, out_length, '\n');
}

static void convert_vms_line(char **out, int *out_length, const listing_line &l, int name_end,
			     int *column, int no_parent)
{
	bool directory = false;
	// "SUB.DIR;1" arrives with name_end 7 and goes on with 3: the link leads to "./SUB/" and
	// ".DIR;1" follows as text. A bare ".DIR" would leave no name, hence the plain line.
	if (name_end >= 4 && l.has_at(name_end - 4, ".DIR")) {
		if (name_end == 4) {
			add_plain_line(out, out_length, l);
			return;
		}
		name_end -= 4;
		directory = true;
	}
	if (*column != FTP_COLUMN_VMS && !no_parent)
		str_add(out, out_length, parent_link);
	*column = FTP_COLUMN_VMS;
	add_entry(out, out_length, l, 0, name_end, directory);
}

static void convert_line(char **out, int *out_length, const listing_line &l, int *column,
			 int no_parent)
{
	if (*column == FTP_COLUMN_UNKNOWN || *column == FTP_COLUMN_VMS) {
		int vms_end = vms_name_end(l);
		if (vms_end > 0) {
			convert_vms_line(out, out_length, l, vms_end, column, no_parent);
			return;
		}
	}
	if (*column == FTP_COLUMN_VMS) {
		add_plain_line(out, out_length, l);
		return;
	}
	int before = *column;
	int start = before;
	bool known = before > 0 && before < l.length && is_listing_space(l.text[before - 1]);
	if (!known) {
		if (is_plain_text_line(l)) {
			add_plain_line(out, out_length, l);
			return;
		}
		start = detect_name_column(l);
		// A name at the line start after the listing's first entry (a bare name) keeps the
		// note that the first entry was seen: the ".." link is due only once.
		if (start > 0 || before == FTP_COLUMN_UNKNOWN)
			*column = start;
		else
			*column = FTP_COLUMN_LINE_START;
	}
	int name_end = find_text(l, start, " -> ", false);
	if (name_end < 0)
		name_end = l.length;
	bool dot_name = (name_end - start == 1 && l.text[start] == '.') ||
			(name_end - start == 2 && l.has_at(start, ".."));
	if (!known && before == FTP_COLUMN_UNKNOWN && !no_parent && !dot_name) {
		for (int i = 0; i < start; i++)
			str_add_char(out, out_length, ' ');
		str_add(out, out_length, parent_link);
		// Names at the line start leave the column unknown: remember that the link
		// stands, so that it is not written again.
		if (!start)
			*column = FTP_COLUMN_LINE_START;
	}
	int marker = find_text(l, 0, "<DIR>", false);
	bool directory = l.at(0) == 'd' || (marker >= 0 && marker + 5 <= start);
	add_entry(out, out_length, l, start, name_end, directory);
}

int ftp_format_listing_line(cache_record *record, int64_t *data_offset, int *column,
			    const unsigned char *text, int length, int final, int no_parent,
			    int *tries)
{
	int out_length;
	char *out = str_new(&out_length);
	int done = 0;
	// For "a\r\nbc" without final, the first pass takes 3 bytes and "bc" stays unconsumed, so the
	// answer is 3 and the caller has to offer "bc" again.
	while (done < length) {
		const unsigned char *rest = text + done;
		int rest_length = length - done;
		const unsigned char *feed =
			static_cast<const unsigned char *>(memchr(rest, '\n', (size_t)rest_length));
		listing_line l;
		l.text = rest;
		if (feed) {
			l.length = (int)(feed - rest);
			if (l.length && rest[l.length - 1] == '\r')
				l.length--;
			done += (int)(feed - rest) + 1;
		} else if (final || rest_length >= FTP_LISTING_BUFFER) {
			l.length = rest_length;
			done = length;
		} else {
			break;
		}
		convert_line(&out, &out_length, l, column, no_parent);
	}
	int result = done;
	if (out_length) {
		// The sum is made in 64 bits, before the offset is narrowed for the cache call. On this or
		// a storing error the offset stays, though *column may have moved on.
		if (*data_offset + out_length > INT32_MAX) {
			result = S_LARGE_FILE;
		} else {
			int r = cache_add_data(record, (int32_t)*data_offset, out, out_length);
			if (r < 0) {
				result = r;
			} else {
				if (r == 1)
					*tries = 0;
				*data_offset += out_length;
			}
		}
	}
	mem_free(out);
	return result;
}
