// Character sets, conversion between them, UTF-8, HTML character references and upper case.
#include "intl/charsets.h"

#include <cstring>
#include <initializer_list>

#include "document/layout_options.h"
#include "runtime/error.h"
#include "runtime/string.h"

#if __has_include("config/options.h")
#include "config/options.h"
// Defined only where the options header exists, so that init_codepages can leave out
// bookmarks_codepage in a build without it.
#define HAVE_BOOKMARKS_CODEPAGE 1
#endif

// Starts at the last index, so UTF-8 is recognised even before init_codepages sets it from the
// name lookup.
int utf8_codepage = CODEPAGE_COUNT - 1;
// Starts as 0. entity_to_cp_text only distinguishes 2 from the rest.
int html_attribute_mode;

// The one-byte texts: byte b at offset 2b, followed by its NUL.
struct one_byte_block {
	char text[512];
};
static constexpr one_byte_block make_one_byte_block()
{
	// The braces zero the whole block, which supplies the NUL at every odd offset; the loop writes
	// only the even ones.
	one_byte_block block{};
	for (int i = 0; i < 256; i++)
		block.text[2 * i] = (char)i;
	return block;
}
static constexpr one_byte_block one_bytes = make_one_byte_block();

// The pointer leads into static storage and is never overwritten, so conversion tables may keep
// it. Byte 65 gives offset 130; byte 0 gives an empty text.
const char *one_byte_text(unsigned char b)
{
	return one_bytes.text + 2 * b;
}

// Recognised by its address, not its content: trie_insert takes a leaf as unfilled only while it
// points here. A "*" obtained from one_byte_text is a different pointer and counts as filled.
const char unknown_char_text[] = "*";
static const char empty_text[] = "";

// Code points 128 to 159 stand for these (0: no character); windows-1252 habits in documents
// that claim ISO-8859-1.
static const unsigned short c1_substitutes[32] = {
	8364, 0,    42,   0,   8222, 8230, 8224, 8225, 94,  8240, 352, 60,  338, 0,   0,   0,
	0,    96,   39,   34,  34,   42,   8211, 8212, 126, 8482, 353, 62,  339, 0,   0,   0,
};

static bool valid_index(int index)
{
	return index >= 0 && index < CODEPAGE_COUNT;
}

// ---- names ----------------------------------------------------------------------------------

static bool contains_ascii_nocase(const char *text, const char *part, size_t part_length)
{
	for (const char *t = text; *t; t++) {
		// The test of t[i] ends the comparison at the end of the text, so a part longer than what
		// remains cannot match or read past the NUL.
		size_t i = 0;
		while (i < part_length && t[i] && ascii_lower((unsigned char)t[i]) ==
							   ascii_lower((unsigned char)part[i]))
			i++;
		if (i == part_length)
			return true;
	}
	return false;
}

int find_codepage_by_name(const char *text)
{
	if (!text)
		return -1;
	int best = -1;
	size_t best_length = 0;
	for (int i = 0; i < CODEPAGE_COUNT; i++) {
		for (const char *const *alias = codepage_table[i].aliases; *alias; alias++) {
			size_t length = strlen(*alias);
			// The length is tested first, which skips needless searches and any empty alias.
			// Because the comparison is strict, an equally long alias found later does not
			// displace the earlier one.
			if (length > best_length && contains_ascii_nocase(text, *alias, length)) {
				best = i;
				best_length = length;
			}
		}
	}
	return best;
}

const char *codepage_display_name(int index)
{
	return valid_index(index) ? codepage_table[index].display_name : "none";
}

const char *codepage_mime_name(int index)
{
	return valid_index(index) ? codepage_table[index].aliases[0] : "none";
}

void init_codepages()
{
	// The lookup accepts an alias that is merely contained in "utf-8", so the first alias of the
	// entry found is compared in full as well.
	int utf8 = find_codepage_by_name("utf-8");
	if (utf8 < 0 || strcmp_nocase(codepage_table[utf8].aliases[0], "utf-8"))
		internal_error("no UTF-8 charset");
	utf8_codepage = utf8;
#ifdef HAVE_BOOKMARKS_CODEPAGE
	bookmarks_codepage = utf8;
#endif
}

// ---- bytes and code points --------------------------------------------------------------------

// The code point of each byte of 128 or more per character set (-1: undefined), made on first use.
static int byte_code_points[CODEPAGE_COUNT][128];
static bool byte_code_points_made;

static void make_byte_code_points()
{
	for (int i = 0; i < CODEPAGE_COUNT; i++) {
		for (int b = 0; b < 128; b++)
			byte_code_points[i][b] = -1;
		// The first pair of a byte counts: fill from the end backwards.
		const codepage_pair *pairs = codepage_table[i].bytes;
		// Counts the pairs up to the one with byte 0. With two pairs for byte 200, the backward
		// loop writes the second and then overwrites it with the first.
		int n = 0;
		while (pairs[n].byte)
			n++;
		for (int k = n - 1; k >= 0; k--)
			if (pairs[k].byte >= 128)
				byte_code_points[i][pairs[k].byte - 128] = pairs[k].code_point;
	}
	byte_code_points_made = true;
}

int cp_byte_to_unicode(int byte, int index)
{
	// This comes before the test against 255 on purpose: for UTF-8 a whole code point passes
	// through unchanged, which cp_char_upper relies on.
	if (byte < 128 || index < 0 || index == utf8_codepage || !valid_index(index))
		return byte;
	if (byte > 255)
		return -1;
	// The table for all character sets is filled at once, so this costs something only on the
	// first lookup of a high byte.
	if (!byte_code_points_made)
		make_byte_code_points();
	return byte_code_points[index][byte - 128];
}

// The first byte of a character set that stands for a code point, or -1.
static int code_point_to_byte(int code_point, int index)
{
	// An invalid index yields -1 like a missing character, so unicode_to_cp_text can still go on
	// to a replacement.
	if (!valid_index(index))
		return -1;
	// A linear scan in table order, so the first pair with the code point wins.
	for (const codepage_pair *p = codepage_table[index].bytes; p->byte; p++)
		if (p->code_point == code_point)
			return p->byte;
	return -1;
}

const char *unicode_to_utf8(int code_point)
{
	// Eight bytes hold the longest form, six bytes and the NUL. A caller that keeps the text must
	// copy it before the next call.
	static char buffer[8];
	uint32_t c = (uint32_t)code_point;
	unsigned char *b = (unsigned char *)buffer;
	// A negative value gives an empty text; the other branches then work on the unsigned copy.
	if (code_point < 0) {
		buffer[0] = 0;
	} else if (c < 0x80) {
		b[0] = (unsigned char)c;
		b[1] = 0;
	} else if (c < 0x800) {
		b[0] = 0xC0 | (c >> 6);
		b[1] = 0x80 | (c & 0x3F);
		b[2] = 0;
	} else if (c < 0x10000) {
		// The lead byte takes the top bits and each further byte six more. 8364 is 0x20AC: 0xE0 |
		// 2 = E2, 0x80 | 2 = 82, 0x80 | 0x2C = AC.
		b[0] = 0xE0 | (c >> 12);
		b[1] = 0x80 | ((c >> 6) & 0x3F);
		b[2] = 0x80 | (c & 0x3F);
		b[3] = 0;
	} else if (c < 0x200000) {
		b[0] = 0xF0 | (c >> 18);
		b[1] = 0x80 | ((c >> 12) & 0x3F);
		b[2] = 0x80 | ((c >> 6) & 0x3F);
		b[3] = 0x80 | (c & 0x3F);
		b[4] = 0;
	} else if (c < 0x4000000) {
		b[0] = 0xF8 | (c >> 24);
		b[1] = 0x80 | ((c >> 18) & 0x3F);
		b[2] = 0x80 | ((c >> 12) & 0x3F);
		b[3] = 0x80 | ((c >> 6) & 0x3F);
		b[4] = 0x80 | (c & 0x3F);
		b[5] = 0;
	} else {
		b[0] = 0xFC | (c >> 30);
		b[1] = 0x80 | ((c >> 24) & 0x3F);
		b[2] = 0x80 | ((c >> 18) & 0x3F);
		b[3] = 0x80 | ((c >> 12) & 0x3F);
		b[4] = 0x80 | ((c >> 6) & 0x3F);
		b[5] = 0x80 | (c & 0x3F);
		b[6] = 0;
	}
	return buffer;
}

// The row of a table sorted by a unique code point field whose field holds the code point, or
// none.
template <typename Row>
static const Row *find_code_point(const Row *table, int count, int Row::*field, int code_point)
{
	// An empty table makes high -1, so the loop is skipped and nothing is found. The halving
	// relies on the rows being in ascending order of the field.
	int low = 0, high = count - 1;
	while (low <= high) {
		int middle = (low + high) / 2;
		int c = table[middle].*field;
		if (c == code_point)
			return &table[middle];
		if (c < code_point)
			low = middle + 1;
		else
			high = middle - 1;
	}
	return nullptr;
}

static const char *find_replacement(int code_point)
{
	const replacement_pair *row = find_code_point(replacement_table, replacement_count,
						      &replacement_pair::code_point, code_point);
	return row ? row->text : nullptr;
}

const char *unicode_to_cp_text(int code_point, int index, int use_replacements)
{
	// Runs at most twice: each substitute is 0, below 128 or at least 160, so the second pass
	// returns. Code point 150 becomes 8211 and is then looked up like any other character.
	for (;;) {
		if (code_point < 0)
			return nullptr;
		if (code_point < 128)
			return one_byte_text((unsigned char)code_point);
		// Must stay ahead of the UTF-8 branch, which would otherwise return the real no-break
		// space instead of the marker.
		if (code_point == 160 || code_point == 8239)
			return one_byte_text(NBSP_MARKER);
		// Empty is not the same as none: the caller drops the character instead of treating it as
		// unknown.
		if (code_point == 173)
			return empty_text;
		// Code points 128 to 159 (C1 controls) are substituted first, into UTF-8 as well.
		if (index == utf8_codepage && code_point >= 160)
			return unicode_to_utf8(code_point);
		if (code_point >= 160) {
			// The set's own byte is preferred; a transliteration is tried only when there is none.
			int b = code_point_to_byte(code_point, index);
			if (b >= 0)
				return one_byte_text((unsigned char)b);
			return use_replacements ? find_replacement(code_point) : nullptr;
		}
		code_point = c1_substitutes[code_point - 128];
		if (!code_point)
			return nullptr;
	}
}

// The value bits and the continuation count of each lead byte; count -1: no lead byte.
struct utf8_lead_class {
	signed char continuation;
	unsigned char mask;
};
// 192 and 193 are left out because they could only begin overlong forms of values below 128. 128
// to 191 are continuation bytes, and 254 and 255 begin nothing.
static constexpr utf8_lead_class utf8_lead(unsigned char b)
{
	if (b >= 1 && b <= 127)
		return {0, 0x7F};
	if (b >= 194 && b <= 223)
		return {1, 0x1F};
	if (b >= 224 && b <= 239)
		return {2, 0x0F};
	if (b >= 240 && b <= 247)
		return {3, 0x07};
	if (b >= 248 && b <= 251)
		return {4, 0x03};
	if (b == 252 || b == 253)
		return {5, 0x01};
	return {-1, 0};
}
// Indexed by the number of continuation bytes: the smallest value that needs that many. Anything
// lower is an overlong form.
static const int utf8_min_value[6] = {1, 128, 2048, 65536, 2097152, 67108864};

int utf8_decode_char(const unsigned char **cursor)
{
	const unsigned char *p = *cursor;
	unsigned char lead = *p;
	// The cursor stays on the NUL, so a further call returns 0 again instead of running past the
	// end.
	if (!lead)
		return 0;
	p++;
	if (lead < 128) {
		*cursor = p;
		return lead;
	}
	// The common 2-byte form first.
	if (lead >= 194 && lead <= 223 && (*p & 0xC0) == 0x80) {
		*cursor = p + 1;
		// No check for overlong forms is needed here: the smallest lead byte, 194, already gives 2
		// << 6 = 128.
		return ((lead & 0x1F) << 6) | (*p & 0x3F);
	}
	utf8_lead_class cls = utf8_lead(lead);
	if (cls.continuation < 0) {
		*cursor = p;
		return 0;
	}
	int value = lead & cls.mask;
	for (int i = 0; i < cls.continuation; i++) {
		// A NUL is not a continuation byte either, so a sequence cut off by the end of the text
		// stops here. The cursor is left on the byte that did not fit, where the next call begins.
		if ((*p & 0xC0) != 0x80) {
			*cursor = p;
			return 0;
		}
		value = (value << 6) | (*p & 0x3F);
		p++;
	}
	*cursor = p;
	// E0 80 80 decodes to 0, which is below 2048, and is rejected. The cursor has already passed
	// all three bytes.
	if (value < utf8_min_value[cls.continuation])
		return 0;
	return value;
}

int utf8_sequence_length(const unsigned char *t, size_t n, bool *printable)
{
	*printable = false;
	if (!n)
		return 0;
	unsigned char lead = t[0];
	if (lead < 128) {
		*printable = lead >= 32 && lead < 127;
		return 1;
	}
	utf8_lead_class cls = utf8_lead(lead);
	// A stray continuation byte or an impossible lead byte still counts as one byte, so a caller
	// that advances by the result makes progress.
	if (cls.continuation <= 0)
		return 1;
	int value = lead & cls.mask;
	int k = 1;
	// The limit n is checked before the byte is read, so the text needs no NUL. E2 82 with n = 2
	// returns 2 and is not printable, because a third byte is required.
	while (k <= cls.continuation && (size_t)k < n && (t[k] & 0xC0) == 0x80) {
		value = (value << 6) | (t[k] & 0x3F);
		k++;
	}
	*printable = k == cls.continuation + 1 && value >= utf8_min_value[cls.continuation] &&
		     value >= 160;
	return k;
}

const char *utf8_marker_text(const unsigned char *t, int n)
{
	// C2 A0 is code point 160 and C2 AD is 173.
	if (n == 2 && t[0] == 0xC2 && (t[1] == 0xA0 || t[1] == 0xAD))
		return t[1] == 0xA0 ? one_byte_text(NBSP_MARKER) : empty_text;
	// E2 80 AF is code point 8239.
	if (n == 3 && t[0] == 0xE2 && t[1] == 0x80 && t[2] == 0xAF)
		return one_byte_text(NBSP_MARKER);
	return nullptr;
}

bool cp_byte_is_printable(int byte, int index)
{
	if (byte < 128)
		return byte >= 32 && byte < 127;
	if (byte > 255 || !valid_index(index) || index == utf8_codepage)
		return false;
	// An undefined byte gives -1 and a C1 control gives 128 to 159, so one comparison rejects
	// both.
	return cp_byte_to_unicode(byte, index) >= 160;
}

// ---- conversion tables -------------------------------------------------------------------------

// A table into UTF-8 holds the UTF-8 texts of its bytes.
struct utf8_target_table {
	// Must remain the first member: build_to_utf8 hands out its address, and release_recode_tables
	// frees the whole block through that pointer.
	recode_table table;
	char texts[128][8];
};

// Every table built so far, by source and target; kept until release_recode_tables.
static recode_table *pair_tables[CODEPAGE_COUNT][CODEPAGE_COUNT];
// Raised by recode_table_for once per pair it builds; the inner nodes of a trie are not counted.
static int tables_built;

static void init_table(recode_table *table)
{
	// Builders overwrite only the high entries they know, so a byte left alone converts to "*",
	// while ASCII passes unchanged.
	for (int b = 0; b < 256; b++) {
		table->entry[b].is_subtable = 0;
		table->entry[b].text = b < 128 ? one_byte_text((unsigned char)b) : unknown_char_text;
	}
}

static recode_table *new_table()
{
	recode_table *table = mem_alloc<recode_table>();
	init_table(table);
	return table;
}

// Starts at 128 because only lead and continuation bytes ever get a subtable. The texts are not
// freed, since the nodes only point at static ones.
static void free_trie(recode_table *table)
{
	for (int b = 128; b < 256; b++)
		if (table->entry[b].is_subtable)
			free_trie(const_cast<recode_table *>(table->entry[b].next));
	mem_free(table);
}

// Adds a UTF-8 sequence to the decoding trie; only a leaf that still holds "*" is filled.
static void trie_insert(recode_table *root, const char *sequence, const char *text)
{
	recode_table *table = root;
	const unsigned char *s = (const unsigned char *)sequence;
	// Every byte but the last selects a node, made on demand; the last one selects the leaf. The
	// sequence must not be empty, as s[1] is read at once.
	for (; s[1]; s++) {
		recode_entry &e = table->entry[*s];
		if (!e.is_subtable) {
			// An entry that already holds a text would make one sequence the beginning of another,
			// which well-formed UTF-8 rules out. The check on the leaf below covers the reverse
			// case.
			if (e.text != unknown_char_text)
				internal_error("bad utf encoding #1");
			e.is_subtable = 1;
			e.next = new_table();
		}
		table = const_cast<recode_table *>(e.next);
	}
	recode_entry &leaf = table->entry[*s];
	if (leaf.is_subtable)
		internal_error("bad utf encoding #2");
	// The first text inserted wins and later ones are silently ignored, so the order of the calls
	// in build_from_utf8 sets the priority.
	if (leaf.text == unknown_char_text)
		leaf.text = text;
}

static recode_table *build_to_utf8(int from)
{
	utf8_target_table *t = mem_alloc<utf8_target_table>();
	init_table(&t->table);
	for (int b = 128; b < 256; b++) {
		const char *text;
		if (from == utf8_codepage) {
			// From UTF-8 into itself each byte stands for itself. convert_text_buffer recognises
			// this table by its address and checks whole sequences instead of using the entries.
			text = one_byte_text((unsigned char)b);
		} else {
			int c = cp_byte_to_unicode(b, from);
			if (c < 0)
				continue;
			// The no-break spaces and the soft hyphen convert as into every target.
			strcpy(t->texts[b - 128], c == 160 || c == 8239 || c == 173
							  ? unicode_to_cp_text(c, utf8_codepage, 0)
							  : unicode_to_utf8(c));
			// The entry points at the copy in this block, because the static buffer of
			// unicode_to_utf8 is overwritten for the next byte.
			text = t->texts[b - 128];
		}
		t->table.entry[b].text = text;
	}
	return &t->table;
}

// trie_insert reads the sequence only during the call, so passing the static buffer of
// unicode_to_utf8 is fine. The stored texts must outlive the table, and none of them lies in that
// buffer.
static recode_table *build_from_utf8(int to)
{
	recode_table *root = new_table();
	// The no-break spaces and the soft hyphen come first: they convert so into every target.
	for (int c : {160, 8239, 173})
		trie_insert(root, unicode_to_utf8(c), unicode_to_cp_text(c, to, 0));
	// The set's own bytes go in before the replacements, so an exact character takes precedence
	// over its transliteration.
	for (const codepage_pair *p = codepage_table[to].bytes; p->byte; p++)
		if (p->byte >= 128)
			trie_insert(root, unicode_to_utf8(p->code_point), one_byte_text(p->byte));
	for (int i = 0; i < replacement_count; i++)
		if (replacement_table[i].code_point >= 128)
			trie_insert(root, unicode_to_utf8(replacement_table[i].code_point),
				    replacement_table[i].text);
	return root;
}

static recode_table *build_between_codepages(int from, int to)
{
	recode_table *table = new_table();
	for (int b = 128; b < 256; b++) {
		int c = cp_byte_to_unicode(b, from);
		if (c < 0)
			continue;
		// The target is not UTF-8 here, so the result is never the reused buffer and its pointer
		// can be stored.
		const char *text = unicode_to_cp_text(c, to, 1);
		if (text)
			table->entry[b].text = text;
	}
	return table;
}

const recode_table *recode_table_for(int from, int to)
{
	if (!valid_index(from) || !valid_index(to))
		return nullptr;
	// A reference, so the table built below lands directly in the cache and the next call for the
	// pair returns it.
	recode_table *&slot = pair_tables[from][to];
	if (!slot) {
		if (to == utf8_codepage)
			slot = build_to_utf8(from);
		else if (from == utf8_codepage)
			slot = build_from_utf8(to);
		else
			slot = build_between_codepages(from, to);
		tables_built++;
	}
	return slot;
}

void release_recode_tables()
{
	for (int from = 0; from < CODEPAGE_COUNT; from++) {
		for (int to = 0; to < CODEPAGE_COUNT; to++) {
			recode_table *&slot = pair_tables[from][to];
			if (!slot)
				continue;
			// Only tables out of UTF-8 into another set are tries. UTF-8 into itself comes from
			// build_to_utf8 and is a single block. The test must agree with the one in
			// recode_table_for, so utf8_codepage must not change while tables exist.
			if (from == utf8_codepage && to != utf8_codepage)
				free_trie(slot);
			else
				mem_free(slot); // a table into UTF-8 is the first member of its block
			// Cleared so that a later request builds the table anew instead of returning freed
			// memory.
			slot = nullptr;
		}
	}
	tables_built = 0;
}

int recode_tables_built()
{
	return tables_built;
}

// ---- conversion ---------------------------------------------------------------------------------

constexpr size_t MAX_CONVERTED_LENGTH = 2147483583;

// The result of a conversion, grown geometrically.
struct output_buffer {
	char *text;
	// Excludes the final NUL, whereas the capacity includes room for it.
	size_t length;
	size_t capacity;
};

static void output_reserve(output_buffer *out, size_t more)
{
	size_t needed = out->length + more;
	if (needed > MAX_CONVERTED_LENGTH)
		report_too_large_block(__FILE__, __LINE__);
	// The extra byte keeps room for the NUL that convert_text_buffer writes at the end without
	// another check.
	if (needed + 1 <= out->capacity)
		return;
	// Grows from at least 64 by doubling: 100 bytes need 101, so 64 becomes 128.
	size_t c = out->capacity < 64 ? 64 : out->capacity;
	while (c < needed + 1)
		c *= 2;
	// Doubling may overshoot the limit; the cut still leaves room for the NUL, as needed has been
	// checked against the limit above.
	if (c > MAX_CONVERTED_LENGTH + 1)
		c = MAX_CONVERTED_LENGTH + 1;
	out->text = (char *)mem_realloc(out->text, c, 0);
	out->capacity = c;
}

static inline void output_bytes(output_buffer *out, const char *bytes, size_t n)
{
	if (out->length + n + 1 > out->capacity)
		output_reserve(out, n);
	memcpy(out->text + out->length, bytes, n);
	out->length += n;
}

static inline void output_byte(output_buffer *out, char byte)
{
	if (out->length + 2 > out->capacity)
		output_reserve(out, 1);
	out->text[out->length++] = byte;
}

static inline void output_text(output_buffer *out, const char *text)
{
	// The texts of the tables are short: copy them without measuring first.
	if (out->capacity - out->length > 17) {
		char *d = out->text + out->length;
		int k = 0;
		while (text[k] && k < 16) {
			d[k] = text[k];
			k++;
		}
		// A text of up to 16 bytes is complete here. For a longer one the length has not been
		// advanced, so output_bytes writes it again from its start over the partial copy.
		if (!text[k]) {
			out->length += (size_t)k;
			return;
		}
	}
	output_bytes(out, text, strlen(text));
}

char *convert_text_buffer(const recode_table *table, const char *text, int length,
			  const layout_options *options)
{
	if (length < 0)
		length = 0;
	// Without a table only a character reference could change anything, so a text with no "&" is
	// simply copied.
	if (!table && !memchr(text, '&', (size_t)length))
		return heap_copy_bytes(text, (size_t)length);
	bool entities = options && !options->plain;
	// UTF-8 into UTF-8: well-formed characters pass, anything else is unknown.
	bool utf8_identity = table && table == pair_tables[utf8_codepage][utf8_codepage];
	output_buffer out = {(char *)EMPTY_BLOCK, 0, 0};
	// Converted text is often about as long as its source, so this avoids most regrowth. Even for
	// length 0 it allocates a block, which the final NUL needs.
	output_reserve(&out, (size_t)length);
	const unsigned char *s = (const unsigned char *)text;
	int i = 0;
	while (i < length) {
		// A run of bytes that are copied as they are.
		int run = i;
		// Without a table high bytes belong to the run as well, so the branch for bytes of 128 or
		// more below can rely on a table being present.
		while (run < length && (s[run] < 128 || !table) && !(s[run] == '&' && entities))
			run++;
		if (run > i) {
			output_bytes(&out, text + i, (size_t)(run - i));
			i = run;
			continue;
		}
		if (s[i] >= 128) {
			if (utf8_identity) {
				bool printable;
				// A broken sequence yields a single "*" for all the bytes it covers: E2 82
				// followed by "A" becomes "*A".
				int n = utf8_sequence_length(s + i, (size_t)(length - i), &printable);
				const char *marker = printable ? utf8_marker_text(s + i, n) : nullptr;
				if (marker) {
					if (*marker) // the marker texts are one byte or empty
						output_byte(&out, *marker);
				} else if (printable)
					output_bytes(&out, text + i, (size_t)n);
				else
					output_text(&out, unknown_char_text);
				i += n;
				continue;
			}
			// Starts at the root for each character. A single-byte table has its text at the first
			// lookup; a trie follows E2, then 82, to the leaf for AC.
			const recode_table *t = table;
			int j = i;
			for (;;) {
				const recode_entry &e = t->entry[s[j++]];
				if (!e.is_subtable) {
					output_text(&out, e.text);
					i = j;
					break;
				}
				if (j >= length) {
					// The text ends inside a sequence: an unknown character, as any
					// other sequence that leads nowhere.
					output_text(&out, unknown_char_text);
					i = j;
					break;
				}
				t = e.next;
			}
			continue;
		}
		// "&" with entities to decode.
		int end = i + 1;
		// The name ends at the next "&", at ";" or at a blank or control byte, so a reference
		// without its ";" is still recognised.
		while (end < length && s[end] != '&' && s[end] != ';' && s[end] > 32)
			end++;
		// The options are present here, because a run stops at "&" only when entities is true. The
		// result may be the static UTF-8 buffer and is therefore copied at once.
		const char *decoded =
			entity_to_cp_text(text + i + 1, end - i - 1, options->output_charset);
		if (decoded) {
			output_text(&out, decoded);
			// For "&amp;x" the name ends at offset 4, the ";" is skipped and conversion resumes at
			// 5.
			i = end;
			if (i < length && s[i] == ';')
				i++;
		} else {
			// Only the "&" is written; the bytes after it are scanned again as ordinary text, so
			// they still get converted.
			output_byte(&out, '&');
			i++;
		}
	}
	out.text[out.length] = 0;
	return out.text;
}

char *convert_cp_string(int from, int to, const char *text, const layout_options *options)
{
	if (!text)
		return nullptr;
	size_t length = strlen(text);
	if (length > MAX_CONVERTED_LENGTH)
		report_too_large_block(__FILE__, __LINE__);
	// ASCII is the same in every set, so a conversion is needed only for a high byte between
	// different sets or for a possible reference. With equal sets high stays false.
	bool entities = options && !options->plain;
	bool high = false;
	if (from != to)
		for (const unsigned char *s = (const unsigned char *)text; *s && !high; s++)
			high = *s >= 128;
	if (!high && !(entities && strchr(text, '&')))
		return heap_copy_bytes(text, length);
	// For an index of -1 the table is none, and high bytes pass through unchanged while references
	// are still decoded.
	return convert_text_buffer(recode_table_for(from, to), text, (int)length, options);
}

// ---- character references -----------------------------------------------------------------------

int parse_entity_number(const char *text, int length)
{
	int base = 10;
	if (length > 0 && (text[0] == 'x' || text[0] == 'X')) {
		base = 16;
		text++;
		length--;
	}
	// Reached with nothing left for an empty number and for a lone "x".
	if (length <= 0)
		return -1;
	int value = 0;
	for (int i = 0; i < length; i++) {
		int digit = hex_digit_value((unsigned char)text[i]);
		// hex_digit_value also accepts letters, so the comparison with the base is what rejects
		// "1a" as a decimal number. "x41" gives 4 * 16 + 1 = 65.
		if (digit < 0 || digit >= base)
			return -1;
		value = value * base + digit;
		// Tested after every digit, so the next multiplication by 16 stays well within an int
		// however long the number is.
		if (value > 0x10FFFF)
			return -1;
	}
	return value;
}

// Compares an entity name with n bytes of a reference name, byte by byte.
static int compare_entity_name(const char *entity, const char *name, int n)
{
	for (int i = 0; i < n; i++) {
		unsigned char a = (unsigned char)entity[i], b = (unsigned char)name[i];
		if (a != b || !a) // a NUL in the name: the entity's own NUL, which ends it
			return a < b ? -1 : a > b ? 1 : -1;
	}
	// All n bytes agree; an entity that goes on is the greater one. "amp" compared with "am" gives
	// 1, so a mere beginning of a name never matches.
	return entity[n] ? 1 : 0;
}

const char *entity_to_cp_text(const char *name, int length, int index)
{
	if (length < 1)
		return nullptr;
	int code_point;
	if (name[0] == '#') {
		if (length == 1)
			return nullptr;
		code_point = parse_entity_number(name + 1, length - 1);
		if (code_point < 0)
			return nullptr;
		// Makes "&#10;" a blank. In mode 2 the control character itself is kept, and "&#0;"
		// becomes an empty text.
		if (code_point < 32 && html_attribute_mode != 2)
			code_point = 32;
	} else {
		// The search depends on entity_table being sorted by unsigned bytes, as
		// compare_entity_name orders them; upper and lower case therefore differ.
		int low = 0, high = entity_count - 1;
		code_point = -1;
		while (low <= high) {
			int middle = (low + high) / 2;
			int c = compare_entity_name(entity_table[middle].name, name, length);
			if (!c) {
				code_point = entity_table[middle].code_point;
				break;
			}
			if (c < 0)
				low = middle + 1;
			else
				high = middle - 1;
		}
		if (code_point < 0)
			return nullptr;
	}
	return unicode_to_cp_text(code_point, index, 1);
}

// ---- upper case ------------------------------------------------------------------------------------

static int find_upper(int code_point)
{
	const upper_case_pair *row = find_code_point(upper_case_table, upper_case_count,
						     &upper_case_pair::lower, code_point);
	return row ? row->upper : -1;
}

int cp_char_upper(int character, int index)
{
	if (character < 128)
		return ascii_upper((unsigned char)character);
	// Beyond a byte there is no character in a single-byte set, so the value is returned as it is.
	if (index != utf8_codepage && character > 255)
		return character;
	int u = cp_byte_to_unicode(character, index);
	if (u < 0)
		return character;
	int upper = find_upper(u);
	if (upper < 0)
		return character;
	if (index == utf8_codepage)
		return upper;
	// Replacements are off, so an upper-case letter the set lacks leaves the character alone
	// instead of turning it into a transliteration. Only a result of exactly one byte can take the
	// place of a byte.
	const char *text = unicode_to_cp_text(upper, index, 0);
	if (text && text[0] && !text[1])
		return (unsigned char)text[0];
	return character;
}

int unicode_char_upper(int code_point)
{
	return cp_char_upper(code_point, utf8_codepage);
}

char *utf8_string_upper(const char *text)
{
	int length;
	char *result = str_new(&length);
	const unsigned char *s = (const unsigned char *)text;
	for (;;) {
		int c = utf8_decode_char(&s);
		if (!c)
			break;
		// Each text is appended before the next call reuses the static buffer of unicode_to_utf8.
		str_add(&result, &length, unicode_to_utf8(unicode_char_upper(c)));
	}
	return result;
}

void string_upper_in_place(char **text, int index)
{
	if (index == utf8_codepage) {
		// The upper-case form may take a different number of bytes, so it cannot be written in
		// place. *text must be a heap block the caller owns, and other pointers to the old text
		// become invalid.
		char *upper = utf8_string_upper(*text);
		mem_free(*text);
		*text = upper;
		return;
	}
	// In a single-byte set each character stays one byte, so the length and the block remain the
	// same.
	for (unsigned char *s = (unsigned char *)*text; *s; s++)
		*s = (unsigned char)cp_char_upper(*s, index);
}

char *cp_string_to_upper_utf8(const char *text, int index)
{
	char *converted = convert_cp_string(index, utf8_codepage, text, nullptr);
	if (!converted)
		return nullptr;
	// This is a separate block, so the intermediate conversion can be freed and the caller owns
	// only the result.
	char *upper = utf8_string_upper(converted);
	mem_free(converted);
	return upper;
}

// ---- UTF-8 texts -----------------------------------------------------------------------------------

int utf8_char_count(const char *text)
{
	int count = 0;
	const unsigned char *s = (const unsigned char *)text;
	while (utf8_decode_char(&s))
		count++;
	return count;
}

int text_length_in_chars(int index, const char *text)
{
	return index == utf8_codepage ? utf8_char_count(text) : (int)strlen(text);
}

const char *find_char_in_cp_string(int index, const char *text, int character)
{
	if (index != utf8_codepage) {
		// 0 is excluded because strchr would find the terminating NUL.
		if (character <= 0 || character > 255)
			return nullptr;
		return strchr(text, character);
	}
	const unsigned char *s = (const unsigned char *)text;
	for (;;) {
		// Remembered before decoding, which moves the cursor past the character; the caller gets
		// the address of its first byte.
		const unsigned char *position = s;
		int c = utf8_decode_char(&s);
		if (!c)
			return nullptr;
		if (c == character)
			return (const char *)position;
	}
}
