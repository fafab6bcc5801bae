// Reading stored response heads.
#include "protocols/http_header.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/string.h"

// Picks single facts out of a stored response head: the status code and version of its first line,
// a header's value, or one parameter within such a value. The functions scan zero-terminated text
// without changing it, and found values come back as heap copies that the caller frees.
static bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

int http_status_code(const char *line, int *code, int *version)
{
	*code = 0;
	*version = 0;
	if (!line)
		return -1;
	while (*line == ' ')
		line++;
	if (ascii_upper(line[0]) != 'H' || ascii_upper(line[1]) != 'T' ||
	    ascii_upper(line[2]) != 'T' || ascii_upper(line[3]) != 'P')
		return -1;
	const char *p = line + 4;
	// "HTTP/1.1" gives 11. Any other shape, such as a two-digit minor version, leaves 0 without
	// failing.
	if (p[0] == '/' && is_digit(p[1]) && p[2] == '.' && is_digit(p[3]) &&
	    (unsigned char)p[4] <= ' ')
		*version = (p[1] - '0') * 10 + (p[3] - '0');
	while ((unsigned char)*p > ' ')
		p++;
	if (*p != ' ')
		return -1;
	p++;
	// A status line without a three-digit code after the blank counts as 200.
	if (p[0] >= '1' && p[0] <= '9' && is_digit(p[1]) && is_digit(p[2]))
		*code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
	else
		*code = 200;
	return 0;
}

char *http_header_value(const char *head, const char *name, const char **position)
{
	if (position)
		*position = nullptr;
	if (!head)
		return nullptr;
	size_t name_length = strlen(name);
	// The status line never matches: start at the second line.
	const char *line = strchr(head, '\n');
	while (line) {
		line++;
		size_t i = 0;
		while (i < name_length && line[i] && ascii_upper(line[i]) == ascii_upper(name[i]))
			i++;
		// The colon must follow the name directly, so a longer header name with the same start
		// does not match. The first match wins.
		if (i == name_length && line[i] == ':') {
			const char *v = line + i + 1;
			while (*v == ' ')
				v++;
			const char *end = v;
			// The value ends at the first control character, which covers line ends and the
			// terminating zero; trailing blanks are then cut.
			while ((unsigned char)*end >= ' ')
				end++;
			while (end > v && end[-1] == ' ')
				end--;
			if (position)
				*position = v;
			return heap_copy_bytes(v, (size_t)(end - v));
		}
		line = strchr(line, '\n');
	}
	return nullptr;
}

bool http_has_header(const char *head, const char *name)
{
	char *value = http_header_value(head, name, nullptr);
	if (!value)
		return false;
	mem_free(value);
	return true;
}

char *http_header_param(const char *value, const char *name, int from_start)
{
	if (!value)
		return nullptr;
	const char *p = value;
	// Skips the main value: in "text/html; charset=utf-8" the search starts after the semicolon.
	if (!from_start) {
		p = strchr(value, ';');
		if (!p)
			return nullptr;
		p++;
	}
	size_t name_length = strlen(name);
	for (;;) {
		while (*p && ((unsigned char)*p <= ' ' || *p == ';'))
			p++;
		if (!*p)
			return nullptr;
		// The character after the name must end it, so "charset" does not match "charsets=x".
		if (!differs_nocase(p, name, name_length) &&
		    ((unsigned char)p[name_length] <= ' ' || p[name_length] == '=' ||
		     p[name_length] == ';')) {
			p += name_length;
			while (*p == '=' || *p == ' ')
				p++;
			const char *start = p;
			const char *end;
			// A quoted value runs to the same quote character and may hold semicolons; an unquoted
			// one stops at the next semicolon.
			if (*p == '"' || *p == '\'') {
				char quote = *p;
				start = ++p;
				while ((unsigned char)*p >= ' ' && *p != quote)
					p++;
				end = p;
			} else {
				while ((unsigned char)*p >= ' ' && *p != ';')
					p++;
				end = p;
			}
			return heap_copy_bytes(start, (size_t)(end - start));
		}
		p = strchr(p, ';');
		if (!p)
			return nullptr;
		p++;
	}
}
