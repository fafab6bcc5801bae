// The default interface language and character set from DOS.
#include <cstdio>

#include "dos/dos.h"
#include "intl/charsets.h"
#include "os/os_dep.h"
#include "pc/pc.h"

// Asks DOS for a country or code page number and looks it up in the program's tables; a failed
// call gives the unknown value.
int dos_country_language()
{
	int country;
	if (dos_get_country(&country) != 0)
		return -1;
	return language_from_country(country);
}

int dos_codepage_charset()
{
	int codepage;
	if (dos_get_active_codepage(&codepage) != 0)
		return 0;
	char number[16];
	snprintf(number, sizeof number, "%d", codepage);
	int charset = find_codepage_by_name(number);
	// UTF-8 also counts as unknown here.
	if (charset < 0 || charset == utf8_codepage)
		return 0;
	return charset;
}
