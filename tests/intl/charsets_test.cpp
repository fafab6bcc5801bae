// Character sets: byte tables against independently made fixtures, names, conversion,
// transliteration, character references, upper case and UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace {

// Checks the character set functions by running them on literal inputs and comparing exact bytes,
// code points or lengths. The byte tables are compared with a text fixture parsed at run time, and
// their expected conversions are computed from it in the test itself. Character sets are passed as
// indexes: 0 is ASCII, and -1 means that no set was found. Each test runs between building the
// code page data and releasing the conversion tables, so no test may depend on a table that
// another one requested.
constexpr int ISO_8859_1 = 1, ISO_8859_2 = 2, ISO_8859_15 = 13, CP1252 = 17, CP437 = 20,
	      KAMENICKY = 28, UTF8 = 34;

// Leaving out options means null, and then character references such as "&amp;" pass through
// undecoded. The input goes in through c_str(), so it ends at its first NUL; tests that need an
// exact length call convert_text_buffer instead.
std::string convert(int from, int to, const std::string &text, const layout_options *options = nullptr)
{
	return take_text(convert_cp_string(from, to, text.c_str(), options));
}

std::string utf8(int code_point)
{
	return unicode_to_utf8(code_point);
}

struct codepage_fixture {
	int index;
	std::string mime;
	std::vector<std::pair<int, int>> pairs; // byte, code point
};

// Parses one character set per line: index, name, then words made of two hex digits for the byte,
// one separator character and the code point in hex. Empty lines and lines starting with '#' are
// skipped.
std::vector<codepage_fixture> read_fixture()
{
	// If the file cannot be opened, the loop never runs and an empty vector comes back; the row
	// count assertion in the caller then stops the test.
	std::ifstream in(std::string(ORVIK_SOURCE_DIR) + "/tests/intl/data/codepages.txt");
	std::vector<codepage_fixture> rows;
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream words(line);
		codepage_fixture row;
		words >> row.index >> row.mime;
		// Words are split at white space, so a name that contains a space is written with
		// underscores in the data and restored here.
		for (char &c : row.mime)
			if (c == '_')
				c = ' ';
		std::string pair;
		while (words >> pair)
			row.pairs.push_back({std::stoi(pair.substr(0, 2), nullptr, 16),
					     std::stoi(pair.substr(3), nullptr, 16)});
		rows.push_back(row);
	}
	return rows;
}

// Releasing the tables after each test matters for TablesAreCachedPerPair, which expects the build
// count to be exactly 3 after its first three requests.
class CharsetsTest : public ::testing::Test {
protected:
	void SetUp() override { init_codepages(); }
	void TearDown() override { release_recode_tables(); }
};

TEST_F(CharsetsTest, ByteTablesMatchIndependentDecoders)
{
	std::vector<codepage_fixture> rows = read_fixture();
	ASSERT_EQ(rows.size(), 32u); // all but ASCII, Kamenicky and UTF-8
	for (const codepage_fixture &row : rows) {
		SCOPED_TRACE(row.mime);
		EXPECT_EQ(codepage_mime_name(row.index), row.mime);
		EXPECT_EQ(find_codepage_by_name(row.mime.c_str()), row.index);
		// Holds only the bytes the set defines. A byte missing here must give -1 from
		// cp_byte_to_unicode, which is checked below.
		std::map<int, int> defined(row.pairs.begin(), row.pairs.end());
		std::string bytes, expected;
		std::map<int, int> first_byte_of;
		for (int b = 128; b < 256; b++) {
			auto it = defined.find(b);
			EXPECT_EQ(cp_byte_to_unicode(b, row.index), it == defined.end() ? -1 : it->second)
				<< "byte " << b;
			if (it == defined.end())
				continue;
			bytes += (char)b;
			expected += utf8(it->second);
			// emplace keeps the first entry. If two bytes share a code point, the lower one is
			// remembered, and that is the byte expected when converting back from UTF-8.
			first_byte_of.emplace(it->second, b);
		}
		// The whole set into UTF-8 and back; the no-break spaces become the marker and the
		// soft hyphen nothing, either way.
		auto marked = [](int c) -> std::string {
			return c == 160 || c == 8239 ? "\x01" : c == 173 ? "" : utf8(c);
		};
		std::string into, back;
		for (unsigned char b : bytes) {
			into += marked(defined[b]);
			std::string m = marked(defined[b]);
			// When marked() leaves the character alone, the way back gives its lowest byte.
			// Otherwise m is already the marker or the empty string, and that is expected in the
			// target too, even if the set has a byte of its own for it.
			back += m == utf8(defined[b]) ? std::string(1, (char)first_byte_of[defined[b]]) : m;
		}
		EXPECT_EQ(convert(row.index, UTF8, bytes), into);
		EXPECT_EQ(convert(UTF8, row.index, expected), back);
	}
}

TEST_F(CharsetsTest, KamenickyNamesAndCp437Rest)
{
	// Named bytes of the Kamenicky table, and bytes that come from CP 437.
	const std::pair<int, int> cases[] = {{128, 0x010C}, {135, 0x010D}, {160, 0x00E1}, {166, 0x016E},
					     {224, 0x03B1}, {226, 0x0393}, {176, 0x2591}, {219, 0x2588},
					     {255, 0x00A0}};
	for (auto [b, cp] : cases)
		EXPECT_EQ(cp_byte_to_unicode(b, KAMENICKY), cp) << "byte " << b;
	// The input is U+010C and U+017E. The first comes back as byte 0x80, matching the {128,
	// 0x010C} pair above.
	EXPECT_EQ(convert(UTF8, KAMENICKY, "\xC4\x8C" "\xC5\xBE"), "\x80\x91");
}

TEST_F(CharsetsTest, FindCodepageByName)
{
	// The name may sit inside a longer text, and a longer name must win over one that it begins
	// with: "koi8-ru" gives 31 although it starts with "koi8-r", and "ISO-8859-15" must not stop
	// at "ISO-8859-1". Text without a known name, empty text and null all give -1.
	const std::pair<const char *, int> cases[] = {
		{"text/html; charset=windows-1250", 15}, {"850", 22}, {"UTF-8", UTF8},
		{"ISO-8859-15", ISO_8859_15}, {"iso8859-2", ISO_8859_2}, {"LATIN2", ISO_8859_2},
		{"koi8-ru", 31}, {"KOI8-R", 29}, {"x-mac-ce", 27}, {"x-cp866-u", 25}, {"us-ascii", 0},
		{"VISCII 1.1", 33}, {"unknown", -1}, {"", -1}};
	for (auto [text, index] : cases)
		EXPECT_EQ(find_codepage_by_name(text), index) << text;
	EXPECT_EQ(find_codepage_by_name(nullptr), -1);
	EXPECT_STREQ(codepage_display_name(CP437), "CP 437 (US)");
	EXPECT_STREQ(codepage_mime_name(-1), "none");
	EXPECT_STREQ(codepage_display_name(-1), "none");
	EXPECT_EQ(utf8_codepage, UTF8);
}

TEST_F(CharsetsTest, TransliterationToAscii)
{
	const std::pair<const char *, const char *> latin1[] = {
		{"\xE9", "e"}, {"\xFC", "u:"}, {"\xE4", "a:"}, {"\xC4", "A:"}, {"\xE5", "aa"},
		{"\xE6", "ae"}, {"\xDF", "ss"}, {"\xA9", "(c)"}, {"\xAE", "(R)"}, {"\xA0", "\x01"},
		{"caf\xE9 cr\xE8me", "cafe creme"}, {"\xAD", ""}};
	for (auto [in, out] : latin1)
		EXPECT_EQ(convert(ISO_8859_1, 0, in), out) << in;
	// A hex escape swallows every hex digit after it, so literals are split where a letter such as
	// B follows. The last two rows differ on purpose: a lead byte followed by an ASCII letter
	// vanishes and the letter stays, while a lead byte at the very end of the text becomes "*".
	const std::pair<const char *, const char *> from_utf8[] = {
		{"\xE2\x82\xAC", "EUR"}, {"\xE2\x80\x94", "-"}, {"\xE2\x80\xA6", "..."},
		{"\xE2\x80\x98", "`"}, {"\xE2\x80\x9C" "x" "\xE2\x80\x9D", "\"x\""},
		{"\xC5\xBE", "z"}, {"\xD0\x96", "Zh"}, {"\xCE\xB1", "a"}, {"\xE2\x84\xA2", "(TM)"},
		{"\xEF\xBB\xBC", "la."}, {"a\xC3" "Bc", "aBc"}, {"x\xC3", "x*"}};
	for (auto [in, out] : from_utf8)
		EXPECT_EQ(convert(UTF8, 0, in), out) << in;
	// The loop variable is unsigned because a plain char may be signed, and then a byte of 128 or
	// more would look negative and pass the comparison.
	for (unsigned char c : convert(UTF8, 0, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x86\x92"))
		EXPECT_LT(c, 128);
	// The target's own byte wins over the replacement.
	EXPECT_EQ(convert(UTF8, CP437, "\xC3\xA9\xE2\x82\xAC"), "\x82" "EUR");
	EXPECT_EQ(convert(ISO_8859_2, CP437, "\xE9"), "\x82");
}

TEST_F(CharsetsTest, NonBreakingSpaceAndSoftHyphen)
{
	for (int index = 1; index < UTF8; index++) {
		for (int b = 128; b < 256; b++) {
			if (cp_byte_to_unicode(b, index) != 160)
				continue;
			std::string byte(1, (char)b);
			EXPECT_EQ(convert(index, 0, byte), "\x01") << index;
		}
	}
	EXPECT_STREQ(unicode_to_cp_text(8239, CP437, 1), "\x01");
	EXPECT_STREQ(unicode_to_cp_text(173, UTF8, 1), "");
	EXPECT_STREQ(unicode_to_cp_text(160, UTF8, 1), "\x01");
	// The same whatever the source: from UTF-8 into every target (also one that has bytes of
	// its own for them) and from every code page into UTF-8.
	for (int to = 0; to <= UTF8; to++) {
		// Fetching the table directly covers each target from ASCII to UTF-8 itself in the same
		// way, with the length given explicitly.
		const recode_table *t = recode_table_for(UTF8, to);
		for (const char *nbsp : {"a\xC2\xA0" "b", "a\xE2\x80\xAF" "b"})
			EXPECT_EQ(take_text(convert_text_buffer(t, nbsp, (int)strlen(nbsp), nullptr)),
				  "a\x01" "b")
				<< to;
		// The length counts bytes, not characters: "a", the two bytes of U+00AD and "b" make 4.
		EXPECT_EQ(take_text(convert_text_buffer(t, "a\xC2\xAD" "b", 4, nullptr)), "ab") << to;
	}
	for (int from = 1; from < UTF8; from++) {
		for (int b = 128; b < 256; b++) {
			int c = cp_byte_to_unicode(b, from);
			if (c != 160 && c != 173 && c != 8239)
				continue;
			EXPECT_EQ(convert(from, UTF8, std::string(1, (char)b)), c == 173 ? "" : "\x01")
				<< from << " " << b;
		}
	}
}

TEST_F(CharsetsTest, UnicodeToCpText)
{
	EXPECT_STREQ(unicode_to_cp_text('A', CP437, 0), "A");
	EXPECT_STREQ(unicode_to_cp_text(0x20AC, ISO_8859_15, 0), "\xA4");
	EXPECT_EQ(unicode_to_cp_text(0x20AC, ISO_8859_1, 0), nullptr);
	// The last argument decides whether EUR is acceptable here: with 0 the same call gives null.
	// It does not rule out every substitute, since 136 below still gives the single character "^"
	// with 0.
	EXPECT_STREQ(unicode_to_cp_text(0x20AC, ISO_8859_1, 1), "EUR");
	// C1 code points stand for their windows-1252 characters.
	EXPECT_STREQ(unicode_to_cp_text(150, 0, 1), "-");
	// 128 is first read as windows-1252, where it is the euro sign U+20AC, and that is byte 0xA4
	// in ISO-8859-15. 129 and 157 have no character in windows-1252, so they give null even when
	// replacements are allowed.
	EXPECT_STREQ(unicode_to_cp_text(128, ISO_8859_15, 0), "\xA4");
	EXPECT_STREQ(unicode_to_cp_text(136, 0, 0), "^");
	EXPECT_EQ(unicode_to_cp_text(129, 0, 1), nullptr);
	// Into UTF-8 too: a reference such as "&#155;" never writes a C1 control.
	EXPECT_STREQ(unicode_to_cp_text(155, UTF8, 1), ">");
	EXPECT_STREQ(unicode_to_cp_text(128, UTF8, 0), "\xE2\x82\xAC");
	EXPECT_EQ(unicode_to_cp_text(157, UTF8, 1), nullptr);
	// The name is passed without "&" and ";", but its length includes the "#".
	EXPECT_STREQ(entity_to_cp_text("#x9b", 4, UTF8), ">");
	EXPECT_STREQ(unicode_to_cp_text(0x263A, UTF8, 0), "\xE2\x98\xBA");
	EXPECT_EQ(unicode_to_cp_text(0x4E2D, CP437, 1), nullptr);
}

TEST_F(CharsetsTest, CharacterReferences)
{
	layout_options html{};
	html.output_charset = ISO_8859_1;
	layout_options plain = html;
	plain.plain = 1;
	// A reference may lack its semicolon when the name ends at another character or at the end of
	// the text. Names are case sensitive, so "&AMP;" stays. Whatever cannot be decoded is kept as
	// written, such as "&#1114112;", which is one above the highest code point 0x10FFFF. A control
	// character such as "&#1;" becomes a space.
	const std::pair<const char *, const char *> cases[] = {
		{"&amp;", "&"}, {"a &amp b", "a & b"}, {"x&amp", "x&"}, {"&AMP;", "&AMP;"},
		{"&#x41;", "A"}, {"&#X41;", "A"}, {"&#65;", "A"}, {"&#1;", " "}, {"&#;", "&#;"},
		{"&#", "&#"}, {"&", "&"}, {"&#x;", "&#x;"}, {"&#1114112;", "&#1114112;"},
		{"&#xG1;", "&#xG1;"}, {"&nbsp;", "\x01"}, {"&shy;", ""}, {"&eacute;", "\xE9"},
		{"&lt;&gt;", "<>"}, {"&a&amp;", "&a&"}, {"&unknown;", "&unknown;"},
		{"&amp\tx", "&\tx"}, {"&euro;", "EUR"}, {"&#150;", "-"}, {"&hellip;", "..."},
		{"&apos;", "'"}, {"&Aacgr;", "A"}, {"\xE9&copy", "\xE9\xA9"}};
	for (auto [in, out] : cases)
		EXPECT_EQ(convert(ISO_8859_1, ISO_8859_1, in, &html), out) << in;
	// Decoding needs options with plain at 0: both plain = 1 and null options leave the reference
	// alone.
	EXPECT_EQ(convert(ISO_8859_1, ISO_8859_1, "&amp;", &plain), "&amp;");
	EXPECT_EQ(convert(ISO_8859_1, ISO_8859_1, "&amp;", nullptr), "&amp;");
	// The options carry the output character set separately from the arguments of convert(), so it
	// has to be changed along with them.
	html.output_charset = UTF8;
	EXPECT_EQ(convert(UTF8, UTF8, "&euro;&#x1F600;&mdash;", &html),
		  "\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\x94");
	// The names are the exact bytes of the given length.
	EXPECT_STREQ(entity_to_cp_text("ampx", 3, 0), "&");
	EXPECT_EQ(entity_to_cp_text("am", 2, 0), nullptr);
	EXPECT_EQ(entity_to_cp_text("amp", 0, 0), nullptr);
	// A NUL inside the name never matches (nor reads past the entity's name).
	EXPECT_EQ(entity_to_cp_text("amp\0x", 5, 0), nullptr);
	// Only in a form field's value attribute do control characters stay.
	EXPECT_STREQ(entity_to_cp_text("#10", 3, 0), " ");
	// This is a global that the fixture does not restore, so it must be set back to 0 before the
	// test ends, or later tests would run in this mode.
	html_attribute_mode = 2;
	EXPECT_STREQ(entity_to_cp_text("#10", 3, 0), "\n");
	html_attribute_mode = 0;
}

TEST_F(CharsetsTest, ParseEntityNumber)
{
	// The whole text must be digits, after an optional x or X for hex: "X4a" is 4 * 16 + 10 = 74,
	// while "12a" is refused. The limit is 1114111, or 0x10FFFF. The last row is too big for a
	// 32-bit int, so it must be refused rather than wrap round into a valid number.
	const std::pair<const char *, int> cases[] = {
		{"65", 65}, {"x41", 65}, {"X4a", 74}, {"xFf", 255}, {"1114111", 1114111},
		{"x10FFFF", 1114111}, {"1114112", -1}, {"x110000", -1}, {"", -1}, {"x", -1},
		{"12a", -1}, {"-1", -1}, {"99999999999999", -1}};
	for (auto [text, value] : cases)
		EXPECT_EQ(parse_entity_number(text, (int)strlen(text)), value) << text;
	// Only the first two characters count, so the digits after them must not be read.
	EXPECT_EQ(parse_entity_number("6553", 2), 65);
}

TEST_F(CharsetsTest, TablesAreSortedUniqueAndFound)
{
	// The strict comparison catches both a wrong order and a duplicate key. The entity names must
	// be in strcmp order, by byte value, so upper case letters come before lower case ones.
	for (int i = 1; i < replacement_count; i++)
		ASSERT_LT(replacement_table[i - 1].code_point, replacement_table[i].code_point) << i;
	for (int i = 1; i < entity_count; i++)
		ASSERT_LT(strcmp(entity_table[i - 1].name, entity_table[i].name), 0) << i;
	for (int i = 1; i < upper_case_count; i++)
		ASSERT_LT(upper_case_table[i - 1].lower, upper_case_table[i].lower) << i;
	// Every row is found by the searches.
	for (int i = 0; i < entity_count; i++) {
		const entity_pair &e = entity_table[i];
		// Copied into a std::string before the next call, so the comparison holds even if both
		// functions hand out the same storage.
		std::string expected = unicode_to_cp_text(e.code_point, UTF8, 1);
		const char *found = entity_to_cp_text(e.name, (int)strlen(e.name), UTF8);
		ASSERT_NE(found, nullptr) << e.name;
		ASSERT_EQ(found, expected) << e.name;
	}
	for (int i = 0; i < replacement_count; i++) {
		const replacement_pair &r = replacement_table[i];
		for (const unsigned char *t = (const unsigned char *)r.text; *t; t++)
			ASSERT_LT(*t, 128) << r.code_point;
		// These rows are not compared because other rules come first: code points 128 to 159 are
		// read as windows-1252, 160 and 8239 become the marker, and 173 becomes nothing.
		if (r.code_point < 161 || r.code_point == 173 || r.code_point == 8239)
			continue;
		ASSERT_STREQ(unicode_to_cp_text(r.code_point, 0, 1), r.text) << r.code_point;
	}
	for (int i = 0; i < upper_case_count; i++)
		ASSERT_EQ(unicode_char_upper(upper_case_table[i].lower), upper_case_table[i].upper);
}

TEST_F(CharsetsTest, TablesAreCachedPerPair)
{
	// One pair of each kind: single-byte set to ASCII, UTF-8 to a single-byte set, and single-byte
	// set to UTF-8. The pointers are kept to show that later requests return the same tables.
	const recode_table *latin1_ascii = recode_table_for(ISO_8859_1, 0);
	const recode_table *utf8_cp437 = recode_table_for(UTF8, CP437);
	const recode_table *latin2_utf8 = recode_table_for(ISO_8859_2, UTF8);
	int built = recode_tables_built();
	EXPECT_EQ(built, 3);
	// Other pairs leave the held tables alone.
	EXPECT_NE(recode_table_for(ISO_8859_2, 0), nullptr);
	EXPECT_NE(recode_table_for(UTF8, ISO_8859_2), nullptr);
	EXPECT_NE(recode_table_for(ISO_8859_1, UTF8), nullptr);
	EXPECT_EQ(recode_table_for(ISO_8859_1, 0), latin1_ascii);
	EXPECT_EQ(recode_table_for(UTF8, CP437), utf8_cp437);
	EXPECT_EQ(recode_table_for(ISO_8859_2, UTF8), latin2_utf8);
	// Six requests lie between the two counts, but only the three new pairs were built; the
	// repeated ones came from the cache.
	EXPECT_EQ(recode_tables_built(), built + 3);
	// Entries are indexed by the source byte: 233 is e acute in ISO-8859-1, and 0xB9 is s caron,
	// U+0161, in ISO-8859-2.
	EXPECT_STREQ(latin1_ascii->entry[233].text, "e");
	EXPECT_STREQ(latin2_utf8->entry[0xB9].text, "\xC5\xA1");
	EXPECT_EQ(take_text(convert_text_buffer(utf8_cp437, "\xC3\xA9", 2, nullptr)), "\x82");
	EXPECT_EQ(recode_table_for(-1, 0), nullptr);
	EXPECT_EQ(recode_table_for(0, -1), nullptr);
}

TEST_F(CharsetsTest, ConvertTextBuffer)
{
	// Only the given length is read; the result always ends in a NUL.
	EXPECT_EQ(take_text(convert_text_buffer(nullptr, "abcdef", 3, nullptr)), "abc");
	EXPECT_EQ(take_text(convert_text_buffer(recode_table_for(ISO_8859_1, UTF8), "\xE9\xE9", 1,
					   nullptr)),
		  "\xC3\xA9");
	// A sequence cut off by the end of the text is one unknown character, never its raw bytes.
	EXPECT_EQ(take_text(convert_text_buffer(recode_table_for(UTF8, ISO_8859_1), "\xC3\xA9", 1,
					   nullptr)),
		  "*");
	EXPECT_EQ(take_text(convert_text_buffer(recode_table_for(UTF8, ISO_8859_1), "a\xE2\x80", 3,
					   nullptr)),
		  "a*");
	EXPECT_EQ(take_text(convert_text_buffer(nullptr, "", 0, nullptr)), "");
	// A long text with every kind of byte.
	std::string in, out;
	// Each round adds 11 bytes of input and 6 of output, so 55000 bytes shrink to 30000. Plain
	// bytes, a character the target has, a reference and a multi-letter replacement all take
	// turns.
	for (int i = 0; i < 5000; i++) {
		in += "a\xC3\xA9&amp;\xE2\x82\xAC";
		out += "a\x82&EUR";
	}
	layout_options html{};
	html.output_charset = CP437;
	EXPECT_EQ(convert(UTF8, CP437, in, &html), out);
	EXPECT_EQ(convert_cp_string(0, 0, nullptr, nullptr), nullptr);
	EXPECT_EQ(convert(ISO_8859_1, ISO_8859_1, "\xE9t\xE9"), "\xE9t\xE9");
}

TEST_F(CharsetsTest, Utf8IntoUtf8KeepsOnlyWellFormedPrintableCharacters)
{
	const recode_table *same = recode_table_for(UTF8, UTF8);
	struct identity_case {
		std::string in;
		const char *out;
	};
	// A broken sequence gives one "*" for all the bytes it used up, so E2 82 before "b" is a
	// single star. Bytes that cannot start a sequence give one star each.
	const identity_case cases[] = {
		{"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
		{"a\xC2\x9B" "b", "a*b"},       // U+009B, a C1 control
		{"a\xC3", "a*"},                 // cut off
		{"a\xE2\x82" "b", "a*b"},       // cut short by an ASCII letter, which stays
		{"\x9B\xFF", "**"},             // no lead bytes
		{"\xC0\xAF", "**"},             // no lead byte, then a stray continuation byte
	};
	for (const identity_case &c : cases)
		EXPECT_EQ(take_text(convert_text_buffer(same, c.in.data(), (int)c.in.size(), nullptr)),
			  c.out)
			<< c.in;
}

TEST_F(CharsetsTest, PrintableBytesAndSequences)
{
	// Single-byte sets: printable ASCII, and the bytes the set defines from code point 160 up.
	EXPECT_TRUE(cp_byte_is_printable('a', 0));
	EXPECT_FALSE(cp_byte_is_printable(7, ISO_8859_1));
	EXPECT_FALSE(cp_byte_is_printable(127, ISO_8859_1));
	EXPECT_FALSE(cp_byte_is_printable(0xE9, 0));
	EXPECT_FALSE(cp_byte_is_printable(0x9B, ISO_8859_1));
	EXPECT_TRUE(cp_byte_is_printable(0xE9, ISO_8859_1));
	EXPECT_TRUE(cp_byte_is_printable(0x9B, CP437)); // a cent sign there
	EXPECT_TRUE(cp_byte_is_printable(0x80, CP1252)); // the euro sign
	EXPECT_FALSE(cp_byte_is_printable(0x81, CP1252)); // undefined
	// A byte of 128 or more is only part of a character in UTF-8, so on its own it is never
	// printable; utf8_sequence_length judges the whole sequence.
	EXPECT_FALSE(cp_byte_is_printable(0xE9, UTF8));
	struct sequence_case {
		const char *text;
		size_t length;
		int used;
		bool printable;
	};
	// The length limits what may be read: the euro sign cut to 2 bytes uses 2 and is not
	// printable. An ASCII letter that interrupts a sequence is not counted, so E2 82 "A" uses 2
	// and leaves the letter for the next call. Empty input uses 0.
	const sequence_case cases[] = {
		{"A", 1, 1, true},          {"\x1B", 1, 1, false},          {"\xC3\xA9", 2, 2, true},
		{"\xC2\x9B", 2, 2, false},  {"\xC2\xA0", 2, 2, true},        {"\xE2\x82\xAC", 3, 3, true},
		{"\xE2\x82\xAC", 2, 2, false}, {"\xE2\x82" "A", 3, 2, false}, {"\x80", 1, 1, false},
		{"\xE0\x80\x80", 3, 3, false}, {"\xFE", 1, 1, false},         {"", 0, 0, false},
	};
	for (const sequence_case &c : cases) {
		// Starts as the opposite of the expected answer, so the check fails if the function does
		// not write the result, also for empty input.
		bool printable = !c.printable;
		EXPECT_EQ(utf8_sequence_length((const unsigned char *)c.text, c.length, &printable),
			  c.used)
			<< c.text;
		EXPECT_EQ(printable, c.printable) << c.text;
	}
}

TEST_F(CharsetsTest, UpperCase)
{
	EXPECT_EQ(cp_char_upper('a', CP437), 'A');
	EXPECT_EQ(cp_char_upper('1', CP437), '1');
	EXPECT_EQ(cp_char_upper(0xE9, ISO_8859_1), 0xC9);
	EXPECT_EQ(cp_char_upper(0xB9, ISO_8859_2), 0xA9); // s caron
	EXPECT_EQ(cp_char_upper(0xFF, ISO_8859_1), 0xFF); // Y diaeresis is not in Latin 1
	// The same letter as in the line above, but windows-1252 has its capital, U+0178, at 0x9F.
	// Where the set lacks the capital, the byte stays unchanged.
	EXPECT_EQ(cp_char_upper(0xFF, CP1252), 0x9F);
	EXPECT_EQ(cp_char_upper(0x82, CP437), 0x90);
	EXPECT_EQ(cp_char_upper(0xDF, ISO_8859_1), 0xDF);
	EXPECT_EQ(unicode_char_upper(0x3B1), 0x391);
	EXPECT_EQ(unicode_char_upper(0xFF5A), 0xFF3A);
	EXPECT_EQ(unicode_char_upper(0x4E2D), 0x4E2D);
	// Sharp s has no single capital letter here and keeps its two bytes, while the accented
	// letters around it change.
	EXPECT_EQ(take_text(utf8_string_upper("stra\xC3\x9F" "e \xC5\xBEluou\xC4\x8D" "k\xC3\xBD")),
		  "STRA\xC3\x9F" "E \xC5\xBDLUOU\xC4\x8CK\xC3\x9D");
	// The result ends at the first malformed byte: "cd" after 0xFF is dropped, not copied.
	EXPECT_EQ(take_text(utf8_string_upper("ab\xFF" "cd")), "AB");
	EXPECT_EQ(take_text(utf8_string_upper("")), "");
	char *text = heap_copy_string("\xE9t\xE9 \xE0");
	// The function receives the address of the pointer and may replace the string, so text has to
	// be read again after the call.
	string_upper_in_place(&text, ISO_8859_1);
	EXPECT_EQ(std::string(text), "\xC9T\xC9 \xC0");
	mem_free(text);
	text = heap_copy_string("\xC3\xA9t\xC3\xA9");
	string_upper_in_place(&text, UTF8);
	EXPECT_EQ(take_text(text), "\xC3\x89T\xC3\x89");
	EXPECT_EQ(take_text(cp_string_to_upper_utf8("\xE9t\xE9", ISO_8859_1)), "\xC3\x89T\xC3\x89");
}

TEST_F(CharsetsTest, Utf8Decoding)
{
	struct decode_case {
		const char *text;
		int value;
		int used;
	};
	// The value 0 stands both for a malformed sequence and for the end of the text; only the
	// number of bytes used tells them apart, at least 1 against 0. An overlong form uses its full
	// length, but a sequence broken by "A" stops before the letter. Forms of 5 and 6 bytes are
	// decoded as well, up to 0x7FFFFFFF.
	const decode_case cases[] = {
		{"A", 65, 1},
		{"\xC3\xA9", 233, 2},
		{"\xE2\x82\xAC", 8364, 3},
		{"\xF0\x9F\x98\x80", 0x1F600, 4},
		{"\xF8\x88\x80\x80\x80", 0x200000, 5},
		{"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
		{"\xC0\x80", 0, 1},		// no lead byte
		{"\xE0\x80\x80", 0, 3},		// overlong
		{"\xF0\x80\x80\x80", 0, 4}, // overlong
		{"\xC3" "A", 0, 1},
		{"\xE2\x82" "A", 0, 2},
		{"\x80", 0, 1},
		{"\xFE", 0, 1},
		{"", 0, 0},
	};
	for (const decode_case &c : cases) {
		const unsigned char *p = (const unsigned char *)c.text;
		EXPECT_EQ(utf8_decode_char(&p), c.value) << c.text;
		EXPECT_EQ(p - (const unsigned char *)c.text, c.used) << c.text;
	}
	// The values lie on both sides of the points where the encoding grows by a byte, such as 127
	// and 128 or 2047 and 2048. Reaching the NUL afterwards shows that the decoder used exactly
	// the bytes the encoder wrote.
	for (int value : {1, 127, 128, 2047, 2048, 65535, 65536, 0x10FFFF, 0x1FFFFF, 0x200000,
			  0x3FFFFFF, 0x4000000, 0x7FFFFFFF}) {
		const char *text = unicode_to_utf8(value);
		const unsigned char *p = (const unsigned char *)text;
		EXPECT_EQ(utf8_decode_char(&p), value);
		EXPECT_EQ(*p, 0);
	}
	EXPECT_EQ(utf8_char_count("a\xC3\xA9\xE2\x82\xAC"), 3);
	// Counting stops at the first malformed byte, so the "b" after 0xFF is not counted.
	EXPECT_EQ(utf8_char_count("a\xFF" "b"), 1);
	EXPECT_EQ(text_length_in_chars(UTF8, "a\xC3\xA9"), 2);
	EXPECT_EQ(text_length_in_chars(ISO_8859_1, "a\xC3\xA9"), 3);
	const char *s = "a\xC3\xA9\xE2\x82\xAC";
	// The result points at the first byte of the character: 1 byte for "a" and 2 for e acute put
	// the euro sign at offset 3.
	EXPECT_EQ(find_char_in_cp_string(UTF8, s, 8364), s + 3);
	EXPECT_EQ(find_char_in_cp_string(UTF8, s, 'a'), s);
	// The search gives up at the malformed byte, although the euro sign follows it.
	EXPECT_EQ(find_char_in_cp_string(UTF8, "a\xFF\xE2\x82\xAC", 8364), nullptr);
	const char *latin = "a\xE9";
	EXPECT_EQ(find_char_in_cp_string(ISO_8859_1, latin, 0xE9), latin + 1);
	// 0x1E9 has the low byte 0xE9. It must not be cut down to one byte, or it would wrongly match.
	EXPECT_EQ(find_char_in_cp_string(ISO_8859_1, latin, 0x1E9), nullptr);
}

} // namespace
