// Interface translations: the text references, the language tables, the choice of language and
// character set, and the cache of converted texts.
#include "intl/language.h"

#include <cstdlib>
#include <cstring>

#include "document/layout_options.h"
#include "dos/dos.h"
#include "intl/charsets.h"
#include "intl/language_texts.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/terminal.h"

// The reserved markers: a pointer to marker n is a reference to text number n.
const char text_markers[TEXT_COUNT] = {};

// make_table copies translated texts only from T_OK upwards and fills entries 1 to 4 from
// language_heads, so T_OK has to stay the first number behind the head.
static_assert(T_OK == 5 && T_CANCEL == 6, "the fixed interface texts moved");
static_assert(T_COPYING_NOTICE == 54, "the Copying notice must be interface text 54");

// Including texts.def here and in the text_id enum puts each text at the index of its own number,
// so the order of that list alone decides the numbering.
static constexpr const char *english_texts[TEXT_ID_COUNT] = {
#define TEXT(id, english) english,
#include "intl/texts.def"
#undef TEXT
};

// The head of a language's table: entries 1 to 4.
struct language_head {
	const char *char_set;
	const char *title;
	const char *accept_language;
	const char *usual_char_set;
};

static constexpr language_head language_heads[LANGUAGE_COUNT] = {
	{"us-ascii", "Bahasa Indonesian", "id", "ISO-8859-1"},
	{"koi8-ru", "Belarusian", "be", "CP1251"},
	{"ISO-8859-1", "Brazilian Portuguese", "pt-BR,pt;q=0.9", "ISO-8859-1"},
	{"cp1251", "Bulgarian", "bg", "CP1251"},
	{"ISO-8859-1", "Catalan", "ca", "ISO-8859-15"},
	{"ISO-8859-2", "Croatian", "hr", "ISO-8859-2"},
	{"iso8859-2", "Czech", "cs,sk;q=0.5", "ISO-8859-2"},
	{"ISO-8859-1", "Danish", "da", "ISO-8859-1"},
	{"us-ascii", "Dutch", "nl", "ISO-8859-1"},
	{"us-ascii", "English", "en", "ISO-8859-1"},
	{"ISO-8859-15", "Estonian", "et", "ISO-8859-1"},
	{"ISO-8859-1", "Finnish", "fi", "ISO-8859-1"},
	{"ISO-8859-1", "French", "fr", "ISO-8859-1"},
	{"ISO-8859-1", "Galician", "gl", "ISO-8859-1"},
	{"ISO-8859-1", "German", "de", "ISO-8859-1"},
	{"ISO-8859-7", "Greek", "el", "ISO-8859-7"},
	{"ISO-8859-2", "Hungarian", "hu", "ISO-8859-2"},
	{"ISO-8859-1", "Icelandic", "is", "ISO-8859-1"},
	{"it-ascii", "Italian", "it", "ISO-8859-1"},
	{"Windows-1257", "Lithuanian", "lt", "ISO-8859-13"},
	{"ISO-8859-1", "Norwegian", "no", "ISO-8859-1"},
	{"ISO-8859-2", "Polish", "pl", "ISO-8859-2"},
	{"ISO-8859-1", "Portuguese", "pt", "ISO-8859-1"},
	{"ISO-8859-16", "Romanian", "ro", "ISO-8859-2"},
	{"koi8-r", "Russian", "ru", "ISO-8859-5"},
	{"iso-8859-5", "Serbian", "sr", "UTF-8"},
	{"iso8859-2", "Slovak", "sk,cs;q=0.5", "ISO-8859-2"},
	{"ISO-8859-1", "Spanish", "es", "ISO-8859-1"},
	{"ISO-8859-1", "Swedish", "sv", "ISO-8859-1"},
	{"ISO-8859-1", "Swiss German", "de-CH,de;q=0.9", "ISO-8859-1"},
	{"8859-9", "Turkish", "tr", "ISO-8859-9"},
	{"koi8-u", "Ukrainian", "uk", "KOI8-U"},
	{"ISO-8859-2", "Upper Sorbian", "hsb", "ISO-8859-2"},
};

// A language's table: its head, then the English texts for English and the generated
// translations (intl/language_texts.cpp) for the other languages.
static void make_table(int language, translation_table &table)
{
	// texts is nullptr for a language without translations; its table then holds only the head,
	// and lookups fall back to English.
	const char *const *texts =
		language == LANGUAGE_ENGLISH ? english_texts : language_texts[language];
	for (int n = 0; n < TEXT_COUNT; n++) {
		table.entry[n].number = n;
		// The lower bound keeps the head entries out of the copy. The upper bound matters because
		// the text arrays end at TEXT_ID_COUNT while the table runs on to TEXT_COUNT; the reserved
		// numbers between them get nullptr.
		table.entry[n].text = texts && n >= T_OK && n < TEXT_ID_COUNT ? texts[n] : nullptr;
	}
	table.entry[T__CHAR_SET].text = language_heads[language].char_set;
	table.entry[T__LANG_TITLE].text = language_heads[language].title;
	table.entry[T__ACCEPT_LANGUAGE].text = language_heads[language].accept_language;
	table.entry[T__DEFAULT_CHAR_SET].text = language_heads[language].usual_char_set;
}

// The built-in tables, made when first needed.
static translation_table builtin_tables[LANGUAGE_COUNT];
static bool builtin_table_made[LANGUAGE_COUNT];

static_assert(language_heads[LANGUAGE_ENGLISH].title[0] == 'E', "English moved");

// Tables that tests put in place of the built-in ones.
static const translation_table *replaced_tables[LANGUAGE_COUNT];

// A replaced table wins on each call, so putting nullptr back brings the built-in one into view
// again. The index must lie in 0 .. LANGUAGE_COUNT - 1; -1 has to be resolved by
// effective_language first.
static const translation_table *table_of(int language)
{
	if (const translation_table *t = replaced_tables[language])
		return t;
	if (!builtin_table_made[language]) {
		make_table(language, builtin_tables[language]);
		builtin_table_made[language] = true;
	}
	return &builtin_tables[language];
}

int current_language = -1;

// The character set of the effective language's texts, set by select_language.
static int table_charset;
static int default_language = -1;
static int default_charset = -1;

// Converted texts of one language for one character set; owned[n] when text[n] is a copy.
struct translation_slot {
	const char *text[TEXT_COUNT];
	unsigned char owned[TEXT_COUNT];
};
// A slot stays nullptr until a text really has to pass through conversion for that pair, so most
// pairs cost one pointer.
static translation_slot *translation_cache[LANGUAGE_COUNT][CODEPAGE_COUNT];

// The English text of number n; the empty text where there is none.
static const char *english_entry(int n)
{
	const char *t = n >= 0 && n < TEXT_COUNT ? table_of(LANGUAGE_ENGLISH)->entry[n].text : nullptr;
	return t ? t : "";
}

// Ignores the selected language and converts nothing; a reference without an English text gives
// "", not nullptr.
const char *english_text(const char *text)
{
	if (!is_text_ref(text))
		return text;
	return english_entry(text_ref_number(text));
}

int language_count()
{
	return LANGUAGE_COUNT;
}

const char *language_title(int index)
{
	if (index < 0 || index >= LANGUAGE_COUNT)
		return "default";
	const char *title = table_of(index)->entry[T__LANG_TITLE].text;
	return title ? title : "";
}

int effective_language()
{
	return current_language >= 0 ? current_language : pick_default_language();
}

// Also refreshes table_charset, which translate_text reads as the source character set. Writing
// current_language directly would leave the two out of step.
void select_language(int index)
{
	if (index < -1 || index >= LANGUAGE_COUNT)
		internal_error("no language %d", index);
	current_language = index;
	// Must follow the assignment above, since for -1 this resolves to the default language and its
	// table is the one to check.
	int language = effective_language();
	const translation_table *table = table_of(language);
	for (int n = 0; n < TEXT_COUNT; n++)
		if (table->entry[n].number != n)
			internal_error("Bad table for language %s. Run script synclang.",
				       language_title(language));
	int charset = find_codepage_by_name(table->entry[T__CHAR_SET].text);
	if (charset < 0)
		internal_error("Unknown charset for language %s.", language_title(language));
	table_charset = charset;
}

// The Accept-Language value of a language up to its first "," or ";" equals value.
static bool accept_language_matches(int language, const char *value)
{
	const char *accept = table_of(language)->entry[T__ACCEPT_LANGUAGE].text;
	if (!accept)
		return false;
	// For "pt-BR,pt;q=0.9" n is 5, so only "pt-BR" takes part. The length test in the return stops
	// a shorter value such as "pt" from matching as a prefix.
	size_t n = strcspn(accept, ",;");
	return strlen(value) == n && !differs_nocase(accept, value, n);
}

int pick_default_language()
{
	if (default_language >= 0)
		return default_language;
	// A country language in range wins over LANG; anything else falls through to the environment.
	int language = dos_country_language();
	if (language >= 0 && language < LANGUAGE_COUNT)
		return default_language = language;
	const char *lang = getenv("LANG");
	if (!lang)
		lang = "en";
	// Drops the encoding and modifier: "de_AT.UTF-8" becomes "de_AT". The copy is needed because
	// the steps below edit it in place.
	char *value = heap_copy_bytes(lang, strcspn(lang, ".@"));
	// The replacement is shorter than the matched value, so it fits into the same block.
	if (!strcmp_nocase(value, "nn_NO"))
		strcpy(value, "no");
	// Brings the value into the shape of the Accept-Language entries: "de_AT" becomes "de-at".
	// Letter case does not matter to the comparison.
	for (char *p = value; *p; p++)
		*p = *p == '_' ? '-' : (char)ascii_lower((unsigned char)*p);
	bool tried_english = false;
	// Tries the whole value, then the part before the first dash, then "en". "de-at" matches no
	// row, is cut to "de" and finds German; Swiss German is passed over because its first tag is
	// "de-CH".
	for (;;) {
		for (int i = 0; i < LANGUAGE_COUNT; i++) {
			if (accept_language_matches(i, value)) {
				mem_free(value);
				return default_language = i;
			}
		}
		char *dash = strchr(value, '-');
		if (dash) {
			*dash = 0;
			continue;
		}
		if (tried_english)
			break;
		// Lets "en" be tried only once, so the loop ends even if a replaced table leaves no
		// language that matches it.
		tried_english = true;
		mem_free(value);
		value = heap_copy_string("en");
	}
	mem_free(value);
	return default_language = LANGUAGE_ENGLISH;
}

int pick_default_charset()
{
	if (default_charset >= 0)
		return default_charset;
	// Character set 0 stands in for a missing, out of range or UTF-8 answer, so the result is a
	// valid index that is never utf8_codepage.
	int charset = dos_codepage_charset();
	if (charset < 0 || charset >= CODEPAGE_COUNT || charset == utf8_codepage)
		charset = 0;
	return default_charset = charset;
}

// The character set a terminal shows interface texts in.
static int target_charset(text_terminal *term)
{
	if (!term)
		return 0;
	int charset = terminal_charset(term);
	if (charset < 0 || charset >= CODEPAGE_COUNT)
		return utf8_codepage;
	return charset;
}

const char *translate_text(const char *text, text_terminal *term)
{
	if (!is_text_ref(text))
		return text;
	int target = target_charset(term);
	int n = text_ref_number(text);
	int language = effective_language();
	// A reference to the cache cell, so that the allocation below lands in the cache itself.
	translation_slot *&slot = translation_cache[language][target];
	const char *stored = n > 0 ? table_of(language)->entry[n].text : nullptr;
	// Texts in 7-bit ASCII or already in the target character set need no conversion, so the
	// table's own pointer is returned and no slot is made.
	if (!slot && (table_charset == 0 || table_charset == target))
		return stored ? stored : english_entry(n);
	if (!slot)
		slot = mem_calloc<translation_slot>();
	if (slot->text[n])
		return slot->text[n];
	const char *result;
	// The English text is returned as it stands, without conversion.
	if (!stored) {
		result = english_entry(n);
	} else {
		layout_options options{};
		options.output_charset = target;
		char *converted = convert_cp_string(table_charset, target, stored, &options);
		// A conversion that changed nothing is dropped in favour of the table's pointer. owned[n]
		// then stays 0, which keeps release_translation_cache from freeing a text the cache does
		// not own.
		if (!strcmp(converted, stored)) {
			mem_free(converted);
			result = stored;
		} else {
			result = converted;
			slot->owned[n] = 1;
		}
	}
	slot->text[n] = result;
	return result;
}

// Converted texts that translate_text handed out earlier are freed here, so no caller may still
// hold one. Clearing each slot pointer makes a second call harmless and lets the cache fill again.
void release_translation_cache()
{
	for (auto &row : translation_cache) {
		for (translation_slot *&slot : row) {
			if (!slot)
				continue;
			for (int n = 0; n < TEXT_COUNT; n++)
				if (slot->owned[n])
					mem_free(const_cast<char *>(slot->text[n]));
			mem_free(slot);
			slot = nullptr;
		}
	}
}

void init_translations()
{
	release_translation_cache();
	select_language(-1);
}

// Keeps the pointer, so the table must outlive its use. table_charset follows only at the next
// select_language, and conversions already cached stay until release_translation_cache.
void set_translation_table_for_tests(int index, const translation_table *table)
{
	replaced_tables[index] = table;
}

void reset_language_defaults_for_tests()
{
	default_language = -1;
	default_charset = -1;
}
