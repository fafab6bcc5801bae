// The settings that decide a document's layout.
//
// Only the fields that text conversion reads are here so far; the formatted-document work
// extends the record with the rest of the layout settings.
#pragma once

struct layout_options {
	// The character set of the output (the terminal's).
	int output_charset;
	// 0 HTML (character references are decoded), any other value plain text.
	int plain;
};
