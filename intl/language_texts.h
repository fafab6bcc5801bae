// The translated interface texts, generated from tools/lang/*.txt by tools/gen_languages.py
// into intl/language_texts.cpp.
#pragma once

#include <array>
#include <cstddef>

#include "intl/language.h"

// Per language, in table order: TEXT_ID_COUNT texts stored in the character set that entry 1 of
// the language's table names, nullptr for a text the language lacks; nullptr for a language with
// no translations (English, whose texts are intl/texts.def's own).
extern const char *const *const language_texts[LANGUAGE_COUNT];

// One translation in the generated lists: keyed by the text's name, so that texts added to
// intl/texts.def leave the numbering of the translations right.
struct numbered_text {
	int number;
	const char *text;
};

// The texts of a generated list by number.
template <std::size_t N>
constexpr std::array<const char *, TEXT_ID_COUNT> texts_by_number(const numbered_text (&list)[N])
{
	std::array<const char *, TEXT_ID_COUNT> texts{};
	for (const numbered_text &t : list)
		texts[t.number] = t.text;
	return texts;
}
