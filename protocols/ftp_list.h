// FTP directory listings as HTML: the text that a server answers to LIST, in whatever form it
// comes (Unix long listings, DOS lines with "<DIR>", VMS lines with version numbers, or anything
// else), converted line by line as it arrives. Each line keeps its text; the file name found in
// it by heuristics becomes a link. The page start is written by the FTP client; no closing tags
// follow.
#pragma once

#include <cstdint>

struct cache_record;

// The bytes of listing text that the FTP client buffers; a rest of this size without a line
// feed is converted as one line.
constexpr int FTP_LISTING_BUFFER = 16384;

// Values of the listing column besides a positive name column.
enum {
	FTP_COLUMN_UNKNOWN = 0,	    // no name column found yet
	FTP_COLUMN_VMS = -1,	    // the listing is in VMS form
	FTP_COLUMN_LINE_START = -2, // the last name was found at the line start, after the ".."
				    // link (or the entry that needed none)
};

// Converts the whole lines of text (a rest without a line feed too when final is set, or when
// it is FTP_LISTING_BUFFER bytes or longer) and stores them in the record at *data_offset, which
// advances. *column is the listing column (0 at the start of a listing), no_parent suppresses the
// ".." link (the root is listed), and new data sets *tries to 0. Answers the bytes consumed, or
// a negative connection state when storing failed.
[[nodiscard]] int ftp_format_listing_line(cache_record *record, int64_t *data_offset, int *column,
					  const unsigned char *text, int length, int final,
					  int no_parent, int *tries);
