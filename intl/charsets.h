// Character sets, conversion between them, UTF-8, HTML character references and upper case.
//
// A character set is named everywhere by its index in codepage_table (0 .. CODEPAGE_COUNT - 1);
// -1 means none. Index 0 is 7-bit ASCII, the last one UTF-8. Bytes below 128 are ASCII in every
// character set. Conversion tables are built on demand and kept for the rest of the run, one per
// (source, target) pair, so a table a caller holds stays valid until release_recode_tables.
#pragma once

#include <cstddef>

struct layout_options;

constexpr int CODEPAGE_COUNT = 35;
constexpr int CODEPAGE_ASCII = 0;

// One byte of a code page and the Unicode code point it stands for.
struct codepage_pair {
	unsigned char byte;
	int code_point;
};

// One character set of the fixed table.
struct codepage_entry {
	const char *display_name;
	// Ended by none; the first alias is the MIME name.
	const char *const *aliases;
	// Pairs for bytes of 128 or more, ended by a pair with byte 0. A byte may appear twice: the
	// first pair counts when a byte is looked up, the first pair with a code point when a code
	// point is looked up.
	const codepage_pair *bytes;
};

extern const codepage_entry codepage_table[CODEPAGE_COUNT];

// The index of UTF-8, found by init_codepages.
extern int utf8_codepage;

// The non-breaking-space marker: code points 160 and 8239 convert to this byte; the screen shows
// it as a blank and the layout does not break a line at it.
constexpr unsigned char NBSP_MARKER = 1;

// A static NUL-ended text holding the byte b alone.
const char *one_byte_text(unsigned char b);
// The text for a character that cannot be shown in the target.
extern const char unknown_char_text[];

// A replacement (transliteration) row: a code point and its 7-bit ASCII text.
struct replacement_pair {
	int code_point;
	const char *text;
};
// Sorted by code point, unique; replacement_count rows.
extern const replacement_pair replacement_table[];
extern const int replacement_count;

// A named character reference and its code point. Sorted by the bytes of the name, unique.
struct entity_pair {
	const char *name;
	int code_point;
};
extern const entity_pair entity_table[];
extern const int entity_count;

// Lower-case code point and its simple upper-case mapping, sorted by the first.
struct upper_case_pair {
	int lower;
	int upper;
};
extern const upper_case_pair upper_case_table[];
extern const int upper_case_count;

// The HTML parser's attribute-reading mode (0 plain, 1 URL, 2 value), which the parser sets for
// the duration of one attribute read. In value mode numeric references below 32 are kept.
extern int html_attribute_mode;

// One entry of a conversion table: the text a byte (or the byte sequence that led here) becomes,
// or, when is_subtable is 1, the next node of a UTF-8 decoding trie, chosen by the next byte.
struct recode_table;
struct recode_entry {
	int is_subtable;
	union {
		const char *text;
		const recode_table *next;
	};
};
// A conversion table: one entry per byte.
struct recode_table {
	recode_entry entry[256];
};

// Start-up: finds the UTF-8 entry (an internal error when there is none) and makes it the
// bookmarks character set.
void init_codepages();
// Shutdown: frees every cached conversion table.
void release_recode_tables();

// Of all aliases of all character sets, the longest that occurs anywhere in text (ASCII letters
// compared without case; the lower index wins between equally long ones); -1 when none occurs.
int find_codepage_by_name(const char *text);
// The display name or the MIME name (first alias); "none" for -1.
const char *codepage_display_name(int index);
const char *codepage_mime_name(int index);

// The code point of a byte, or -1 when the code page does not define it; the byte itself below
// 128, for UTF-8 and for index -1.
int cp_byte_to_unicode(int byte, int index);
// A static text of 1 to 6 bytes (UTF-8 forms up to 31 bits), overwritten by the next call.
const char *unicode_to_utf8(int code_point);
// The text of a code point in a character set: its own byte, the non-breaking-space marker for
// 160 and 8239, the empty text for 173, a UTF-8 form, or (with use_replacements) an ASCII
// transliteration; none when it has no text there. A UTF-8 text is the static buffer of
// unicode_to_utf8.
const char *unicode_to_cp_text(int code_point, int index, int use_replacements);
// Decodes one character and moves *cursor past the bytes used (past the first byte and every
// accepted continuation byte). 0 for NUL and for an invalid or overlong sequence.
int utf8_decode_char(const unsigned char **cursor);
// The bytes of the UTF-8 sequence at text (at most length bytes): the lead byte and the
// continuation bytes after it, as many as the lead byte asks for and as follow. *printable says
// whether they encode one printable character: ASCII 32 to 126, or a code point from 160 up in
// its shortest form. A byte that is no lead byte is a sequence of its own. 0 for no bytes.
int utf8_sequence_length(const unsigned char *text, size_t length, bool *printable);
// The text that a whole UTF-8 sequence of the given length converts to whatever the target:
// the non-breaking-space marker for U+00A0 and U+202F, the empty text for U+00AD (soft
// hyphen); none for any other sequence.
const char *utf8_marker_text(const unsigned char *sequence, int length);
// Whether a byte written in a single-byte character set is a printable character of it: ASCII 32
// to 126, or a byte from 128 up that the set defines as a code point from 160 up (never a C0 or
// C1 control). For UTF-8 only the ASCII bytes count (sequences: utf8_sequence_length).
bool cp_byte_is_printable(int byte, int index);

// The cached conversion table from one character set to another; none when either is -1. It
// stays valid until release_recode_tables.
const recode_table *recode_table_for(int from, int to);
// Converts length bytes through a table (none: no character-set change) into a new NUL-ended
// text. With options whose plain field is 0, character references ("&amp;") are decoded into the
// options' output charset.
[[nodiscard]] char *convert_text_buffer(const recode_table *table, const char *text, int length,
					const layout_options *options);
// A new text converted from one character set to another; none for none.
[[nodiscard]] char *convert_cp_string(int from, int to, const char *text,
				      const layout_options *options);

// A numeric reference without its "#": "x" or "X" then hexadecimal digits, or decimal digits;
// -1 for an empty number, any other character or a value above 1114111.
int parse_entity_number(const char *text, int length);
// The text of a reference name of length bytes (without "&" and ";"; "#..." for a numeric one)
// in a character set, with replacements; none when unknown.
const char *entity_to_cp_text(const char *name, int length, int index);

// Upper case of one character of a character set (a byte, or a code point for UTF-8); the
// character itself when it has no single-character upper case there.
int cp_char_upper(int character, int index);
int unicode_char_upper(int code_point);
// A new UTF-8 text in upper case; it ends at the first invalid sequence.
[[nodiscard]] char *utf8_string_upper(const char *text);
// Upper-cases *text in its character set; a UTF-8 text is replaced by a new one.
void string_upper_in_place(char **text, int index);
// A new UTF-8 text: text converted to UTF-8 and upper-cased.
[[nodiscard]] char *cp_string_to_upper_utf8(const char *text, int index);

// Characters of a UTF-8 text, counting up to the end or the first invalid sequence.
int utf8_char_count(const char *text);
// Characters of a text: utf8_char_count for UTF-8, the byte length otherwise.
int text_length_in_chars(int index, const char *text);
// Where a character first occurs in a text, or none: by byte for a code page (characters above
// 255 are never found), by decoding for UTF-8 (stopping at an invalid sequence).
const char *find_char_in_cp_string(int index, const char *text, int character);

// Test seam: how many conversion tables have been built since start (or since the last
// release_recode_tables).
int recode_tables_built();
