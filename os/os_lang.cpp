// The interface language of a DOS country code.
#include "intl/language.h"
#include "os/os_dep.h"
#include "runtime/string.h"

// A DOS country code and the title of its interface language.
struct country_language {
	// The search in language_from_country needs each code once and in rising order; a row out of
	// place makes some codes unfindable.
	int code;
	const char *language;
};

// Sorted by code.
static const country_language country_table[] = {
	{1, "English"},    {2, "French"},	     {3, "Spanish"},	     {4, "English"},
	{7, "Russian"},    {27, "English"},   {30, "Greek"},	     {31, "Dutch"},
	{32, "Dutch"},	   {33, "French"},    {34, "Spanish"},	     {36, "Hungarian"},
	{38, "Serbian"},   {39, "Italian"},   {40, "Romanian"},	     {41, "Swiss German"},
	{42, "Czech"},	   {43, "German"},    {44, "English"},	     {45, "Danish"},
	{46, "Swedish"},   {47, "Norwegian"}, {48, "Polish"},	     {49, "German"},
	{52, "Spanish"},   {54, "Spanish"},   {55, "Brazilian Portuguese"}, {56, "Spanish"},
	{57, "Spanish"},   {58, "Spanish"},   {61, "English"},	     {64, "English"},
	{65, "English"},   {90, "Turkish"},   {99, "English"},	     {351, "Portuguese"},
	{353, "English"},  {354, "Icelandic"}, {358, "Finnish"},      {359, "Bulgarian"},
	{371, "Lithuanian"}, {372, "Estonian"}, {381, "Serbian"},     {384, "Croatian"},
	{385, "Croatian"}, {421, "Slovak"},   {422, "Slovak"},	     {593, "Spanish"},
};
// Catches a row lost or added by accident, but not one out of order.
static_assert(sizeof country_table / sizeof country_table[0] == 48);

int language_from_country(int country_code)
{
	// Binary search over the inclusive range low..high. Code 43 looks at rows 23 (49), 11 (36) and
	// 17 (43), then stops.
	int low = 0, high = (int)(sizeof country_table / sizeof country_table[0]) - 1;
	while (low <= high) {
		int middle = (low + high) / 2;
		const country_language &row = country_table[middle];
		if (row.code == country_code) {
			// The title is turned into an index at call time, so the table does not depend on the
			// order of the language list.
			for (int i = 0; i < language_count(); i++)
				if (!strcmp_nocase(language_title(i), row.language))
					return i;
			// A known country whose language is not in the list answers like an unknown country.
			return -1;
		}
		if (row.code < country_code)
			low = middle + 1;
		else
			high = middle - 1;
	}
	// A code between two rows ends here, such as 5, which falls between 4 and 7.
	return -1;
}
