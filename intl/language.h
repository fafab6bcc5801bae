// Interface translations.
//
// An interface text is named by its number (0 .. TEXT_COUNT - 1, the names of intl/texts.def) and
// passed as a text reference (intl/text_ref.h); any other text passes through unchanged, so the
// same arguments carry both. translate_text answers the current language's text converted into
// a terminal's character set (terminal_charset; UTF-8 for a terminal that
// names none), the English text where the language has none. Converted texts are
// cached per language and character set for the rest of the run.
#pragma once

#include "intl/text_ref.h"

struct text_terminal;

constexpr int LANGUAGE_COUNT = 33;
// The index of English in the language table.
constexpr int LANGUAGE_ENGLISH = 9;

// One entry of a language's table: entry n carries number n; text none where the language lacks
// a translation. Entry 1 names the character set the texts are stored in, 2 the language's title
// in English, 3 its Accept-Language value, 4 its usual character set.
struct translation_entry {
	int number;
	const char *text;
};
// One language's texts: TEXT_COUNT entries.
struct translation_table {
	translation_entry entry[TEXT_COUNT];
};

// The selected language, or -1 for the automatic choice (the default language).
extern int current_language;

// The text to show for an interface text reference in a terminal (none: 7-bit ASCII); any other
// text unchanged. The answer stays valid for the rest of the run.
const char *translate_text(const char *text, text_terminal *term);
// The English text of an interface text reference; any other text unchanged.
const char *english_text(const char *text);

int language_count();
// Entry 2 of a language; "default" for -1.
const char *language_title(int index);
// The current language, or the default language when it is -1.
int effective_language();
// Selects a language (-1: automatic). A table with misnumbered entries or an unknown character
// set is an internal error.
void select_language(int index);
// The default language: from the DOS country, else from LANG (worked out once).
int pick_default_language();
// The default character set: from the DOS active code page; 7-bit ASCII when DOS reports none
// or UTF-8 (worked out once).
int pick_default_charset();

// Start-up: empties the cache and selects the automatic language.
void init_translations();
// Shutdown: frees the converted texts.
void release_translation_cache();

// Test seams: replaces a language's table (none: the built-in one again), and forgets the
// defaults worked out so far.
void set_translation_table_for_tests(int index, const translation_table *table);
void reset_language_defaults_for_tests();
