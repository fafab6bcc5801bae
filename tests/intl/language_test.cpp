// Interface translations: text references, the English table, the choice of language and
// character set, the translation cache; the language of a DOS country.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "os/os_dep.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "terminal/terminal.h"
#include "tests/support/test_support.h"

namespace {

constexpr int GERMAN = 14, ENGLISH = 9, ISO_8859_1 = 1, UTF8 = 34;

const char *const def_wordings[] = {
#define TEXT(id, english) english,
#include "intl/texts.def"
#undef TEXT
};

// A terminal record with the default settings and its default charset.
struct fake_terminal {
	text_terminal term;
	explicit fake_terminal(int charset) : term()
	{
		term.spec = &default_terminal_spec;
		term.default_charset = charset;
	}
};
text_terminal *as_terminal(fake_terminal &t)
{
	return &t.term;
}

// While alive: the fake platform, LANG as given (unset for none), defaults forgotten.
struct language_scope {
	fake_platform_scope platform;
	environment_scope lang_variable;
	explicit language_scope(const char *lang, int country = -1) : lang_variable("LANG", lang)
	{
		pc_fake_set_country(country);
		reset_language_defaults_for_tests();
		init_codepages();
	}
	~language_scope()
	{
		lang_variable.restore();
		release_translation_cache();
		for (int i = 0; i < LANGUAGE_COUNT; i++)
			set_translation_table_for_tests(i, nullptr);
		reset_language_defaults_for_tests();
		current_language = -1;
		release_recode_tables();
	}
};

TEST(Language, DefaultLanguageFromLang)
{
	const std::pair<const char *, int> cases[] = {
		{"de_AT.ISO-8859-1", GERMAN}, {"pt_BR", 2}, {"pt_PT.UTF-8", 22}, {"nn_NO", 20},
		{"NN_no.UTF-8", 20}, {"nb_NO", ENGLISH}, {"de_CH", 29}, {"fr_CA@euro", 12},
		{"sr_RS@latin", 25}, {"hsb_DE", 32}, {"C", ENGLISH}, {"", ENGLISH}, {nullptr, ENGLISH}};
	for (auto [lang, language] : cases) {
		language_scope scope(lang);
		EXPECT_EQ(pick_default_language(), language) << (lang ? lang : "unset");
	}
}

TEST(Language, DosCountryComesFirst)
{
	{
		language_scope scope("fr_FR", 49);
		EXPECT_EQ(dos_country_language(), GERMAN);
		EXPECT_EQ(pick_default_language(), GERMAN);
		// Worked out once.
		pc_fake_set_country(44);
		EXPECT_EQ(pick_default_language(), GERMAN);
	}
	{
		language_scope scope("fr_FR", 81);
		EXPECT_EQ(dos_country_language(), -1);
		EXPECT_EQ(pick_default_language(), 12);
	}
	const std::pair<int, int> countries[] = {{1, ENGLISH}, {41, 29},	 {49, GERMAN}, {55, 2},
						  {593, 27},	 {422, 26},	 {0, -1},      {81, -1},
						  {-5, -1},	 {100000, -1}};
	for (auto [code, language] : countries)
		EXPECT_EQ(language_from_country(code), language) << code;
}

TEST(Language, DefaultCharsetFromDosCodepage)
{
	language_scope scope(nullptr);
	const std::pair<int, int> cases[] = {{437, 20}, {850, 22}, {852, 23}, {866, 24}, {1250, 15},
					     {65001, 0}, {12345, 0}, {-1, 0}};
	for (auto [codepage, charset] : cases) {
		pc_fake_set_codepage(codepage);
		EXPECT_EQ(dos_codepage_charset(), charset) << codepage;
		reset_language_defaults_for_tests();
		EXPECT_EQ(pick_default_charset(), charset) << codepage;
	}
}

TEST(Language, EveryTextHasItsEnglishWording)
{
	language_scope scope(nullptr);
	init_translations();
	ASSERT_EQ(effective_language(), ENGLISH);
	for (int n = 0; n < TEXT_ID_COUNT; n++) {
		EXPECT_STREQ(english_text(TEXT_(n)), def_wordings[n]) << n;
		EXPECT_STREQ(translate_text(TEXT_(n), nullptr), def_wordings[n]) << n;
	}
	EXPECT_STREQ(translate_text(TEXT_(T_OK), nullptr), "OK");
	EXPECT_STREQ(english_text(TEXT_(T__LANG_TITLE)), "English");
	EXPECT_STREQ(english_text(TEXT_(T_COPYING)), "Copying");
	// An ordinary text passes through as it is, the same pointer.
	const char *plain = "Cancel";
	EXPECT_EQ(translate_text(plain, nullptr), plain);
	EXPECT_EQ(english_text(plain), plain);
	EXPECT_TRUE(is_text_ref(TEXT_(TEXT_COUNT - 1)));
	EXPECT_FALSE(is_text_ref(plain));
	EXPECT_STREQ(translate_text(TEXT_(TEXT_COUNT - 1), nullptr), "");
}

TEST(Language, LanguageTable)
{
	language_scope scope(nullptr);
	EXPECT_EQ(language_count(), 33);
	EXPECT_STREQ(language_title(-1), "default");
	EXPECT_STREQ(language_title(0), "Bahasa Indonesian");
	EXPECT_STREQ(language_title(ENGLISH), "English");
	EXPECT_STREQ(language_title(32), "Upper Sorbian");
	// Every language can be selected: its table is numbered and names a known character set.
	for (int i = -1; i < LANGUAGE_COUNT; i++) {
		select_language(i);
		EXPECT_EQ(effective_language(), i < 0 ? ENGLISH : i);
		EXPECT_STRNE(translate_text(TEXT_(T_CANCEL), nullptr), "");
	}
	select_language(ENGLISH);
	EXPECT_STREQ(translate_text(TEXT_(T_CANCEL), nullptr), "Cancel");
	select_language(29);
	EXPECT_STREQ(translate_text(TEXT_(T__ACCEPT_LANGUAGE), nullptr), "de-CH,de;q=0.9");
}

// A German table with a few texts, stored in ISO-8859-1.
translation_table german_table()
{
	translation_table t{};
	for (int n = 0; n < TEXT_COUNT; n++) {
		t.entry[n].number = n;
		t.entry[n].text = nullptr;
	}
	t.entry[T__CHAR_SET].text = "ISO-8859-1";
	t.entry[T__LANG_TITLE].text = "German";
	t.entry[T__ACCEPT_LANGUAGE].text = "de";
	t.entry[T_CANCEL].text = "Abbrechen";
	t.entry[T_YES].text = "Ja &amp; \xE4";
	return t;
}

TEST(Language, TranslationsConvertAndFallBack)
{
	language_scope scope(nullptr);
	static translation_table german = german_table();
	set_translation_table_for_tests(GERMAN, &german);
	init_translations();
	select_language(GERMAN);
	fake_terminal latin1(ISO_8859_1), ascii(0), utf8(-1), cp437(20);

	// The terminal's charset is the table's: the stored texts themselves, nothing cached.
	EXPECT_EQ(translate_text(TEXT_(T_CANCEL), as_terminal(latin1)), german.entry[T_CANCEL].text);
	EXPECT_EQ(translate_text(TEXT_(T_YES), as_terminal(latin1)), german.entry[T_YES].text);

	// Converted, with references decoded, and cached.
	const char *yes_ascii = translate_text(TEXT_(T_YES), as_terminal(ascii));
	EXPECT_STREQ(yes_ascii, "Ja & a:");
	EXPECT_EQ(translate_text(TEXT_(T_YES), as_terminal(ascii)), yes_ascii);
	EXPECT_STREQ(translate_text(TEXT_(T_YES), nullptr), "Ja & a:");
	// A terminal without settings shows UTF-8.
	EXPECT_STREQ(translate_text(TEXT_(T_YES), as_terminal(utf8)), "Ja & \xC3\xA4");
	EXPECT_STREQ(translate_text(TEXT_(T_YES), as_terminal(cp437)), "Ja & \x84");
	// A conversion that changes nothing gives the stored text itself.
	EXPECT_EQ(translate_text(TEXT_(T_CANCEL), as_terminal(utf8)), german.entry[T_CANCEL].text);
	// A missing translation: the English text, unconverted.
	EXPECT_EQ(translate_text(TEXT_(T_OK), as_terminal(ascii)), english_text(TEXT_(T_OK)));
	EXPECT_EQ(translate_text(TEXT_(T_OK), as_terminal(utf8)), english_text(TEXT_(T_OK)));
	EXPECT_EQ(translate_text(TEXT_(T_OK), as_terminal(latin1)), english_text(TEXT_(T_OK)));
	// The language's own head.
	EXPECT_STREQ(translate_text(TEXT_(T__LANG_TITLE), as_terminal(utf8)), "German");
	EXPECT_STREQ(english_text(TEXT_(T_YES)), "Yes");

	// Back to English: the cached German texts stay in their own slots.
	select_language(ENGLISH);
	EXPECT_STREQ(translate_text(TEXT_(T_YES), as_terminal(ascii)), "Yes");
	select_language(GERMAN);
	EXPECT_EQ(translate_text(TEXT_(T_YES), as_terminal(ascii)), yes_ascii);
}

// The built-in tables: every language selects (numbered entries, a known storage charset); a
// 7-bit table stores only ASCII; every stored text turns into UTF-8 and back unchanged, and a
// text a language lacks is the English one.
TEST(Language, BuiltinTablesSelectAndConvert)
{
	language_scope scope(nullptr);
	init_translations();
	fake_terminal utf8(UTF8);
	int translated = 0;
	for (int i = 0; i < LANGUAGE_COUNT; i++) {
		select_language(i);
		int storage = find_codepage_by_name(translate_text(TEXT_(T__CHAR_SET), nullptr));
		ASSERT_GE(storage, 0) << language_title(i);
		fake_terminal own(storage);
		for (int n = T_OK; n < TEXT_ID_COUNT; n++) {
			const char *stored = translate_text(TEXT_(n), as_terminal(own));
			if (stored == english_text(TEXT_(n)) && i != ENGLISH) {
				// Lacking (or the same as English): English, unconverted, on any terminal.
				EXPECT_EQ(translate_text(TEXT_(n), as_terminal(utf8)), stored);
				continue;
			}
			translated++;
			if (storage == 0) {
				for (const char *p = stored; *p; p++)
					ASSERT_LT((unsigned char)*p, 0x80) << language_title(i) << " " << n;
			}
			const char *shown = translate_text(TEXT_(n), as_terminal(utf8));
			char *back = convert_cp_string(UTF8, storage, shown, nullptr);
			EXPECT_STREQ(back, stored) << language_title(i) << " " << n;
			mem_free(back);
		}
	}
	EXPECT_GT(translated, TEXT_ID_COUNT);
}

TEST(Language, GermanTextsOnAUtf8Terminal)
{
	language_scope scope("de_AT.ISO-8859-1");
	init_translations();
	ASSERT_EQ(effective_language(), GERMAN);
	fake_terminal utf8(UTF8), latin1(ISO_8859_1);
	EXPECT_STREQ(translate_text(TEXT_(T_CANCEL), as_terminal(utf8)), "Abbrechen");
	EXPECT_STREQ(translate_text(TEXT_(T_LOOKING_UP_HOST), as_terminal(latin1)),
		     "Rechnername wird aufgel\xF6st");
	EXPECT_STREQ(translate_text(TEXT_(T_LOOKING_UP_HOST), as_terminal(utf8)),
		     "Rechnername wird aufgel\xC3\xB6st");
	EXPECT_STREQ(translate_text(TEXT_(T_LOOKING_UP_HOST), nullptr), "Rechnername wird aufgelo:st");
}

// Russian (stored in KOI8-R) on a UTF-8 terminal shows Cyrillic letters; Greek (stored in
// ISO-8859-7) on an ISO-8859-7 terminal is the stored text itself, on a 7-bit terminal a
// transliteration.
TEST(Language, CyrillicAndGreekTexts)
{
	constexpr int RUSSIAN = 24, GREEK = 15, ISO_8859_7 = 7;
	language_scope scope(nullptr);
	init_translations();
	fake_terminal utf8(UTF8), greek(ISO_8859_7), ascii(0);
	select_language(RUSSIAN);
	const unsigned char *cancel =
		(const unsigned char *)translate_text(TEXT_(T_CANCEL), as_terminal(utf8));
	ASSERT_NE(cancel, (const unsigned char *)english_text(TEXT_(T_CANCEL)));
	EXPECT_TRUE(cancel[0] == 0xD0 || cancel[0] == 0xD1) << cancel;
	select_language(GREEK);
	const char *stored = translate_text(TEXT_(T_FILE), as_terminal(greek));
	ASSERT_NE(stored, english_text(TEXT_(T_FILE)));
	EXPECT_GE((unsigned char)stored[0], 0xC1); // a Greek capital
	EXPECT_EQ(translate_text(TEXT_(T_FILE), as_terminal(greek)), stored);
	const char *plain = translate_text(TEXT_(T_FILE), as_terminal(ascii));
	EXPECT_NE(plain, stored);
	for (const char *p = plain; *p; p++)
		EXPECT_LT((unsigned char)*p, 0x80) << plain;
}

TEST(LanguageDeathTest, BrokenTablesAreInternalErrors)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	static translation_table misnumbered = german_table();
	misnumbered.entry[100].number = 101;
	static translation_table unknown_charset = german_table();
	unknown_charset.entry[T__CHAR_SET].text = "klingon";
	EXPECT_EXIT(
		{
			language_scope scope(nullptr);
			error_pause_ms = 0;
			set_translation_table_for_tests(GERMAN, &misnumbered);
			select_language(GERMAN);
		},
		::testing::ExitedWithCode(127), "Bad table for language German. Run script synclang.");
	EXPECT_EXIT(
		{
			language_scope scope(nullptr);
			error_pause_ms = 0;
			set_translation_table_for_tests(GERMAN, &unknown_charset);
			select_language(GERMAN);
		},
		::testing::ExitedWithCode(127), "Unknown charset for language German.");
}

} // namespace
