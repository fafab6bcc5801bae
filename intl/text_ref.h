// Interface text references.
//
// A text argument anywhere in the interface is either an ordinary text or a reference to
// interface text number n: a pointer to marker n of a reserved block of 663 markers. Both kinds
// travel through the same `const char *` arguments; translate_text turns a reference into the
// current language's text.
#pragma once

#include <cstdint>

constexpr int TEXT_COUNT = 663;

// The numbers of the interface texts, in table order (texts.def).
enum text_id : int {
#define TEXT(id, english) id,
#include "intl/texts.def"
#undef TEXT
	TEXT_ID_COUNT
};
static_assert(TEXT_ID_COUNT <= TEXT_COUNT, "more interface texts than reserved markers");

extern const char text_markers[TEXT_COUNT];

inline const char *text_ref(int n)
{
	return text_markers + n;
}
#define TEXT_(id) text_ref(id)

inline bool is_text_ref(const char *p)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(text_markers);
	return a >= b && a < b + TEXT_COUNT;
}
inline int text_ref_number(const char *p)
{
	return (int)(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(text_markers));
}
