// Growable strings and string utilities.
#include "runtime/string.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/error.h"

// Builds, formats, parses and compares text. The str_add functions end in str_add_bytes, the one
// place that grows such a string's block, and need the same text and length pair on each call.
// str_concat and str_reserve size their block exactly, so a string changed by them no longer has
// the capacity that str_add_bytes counts on. The parsers hand failures or the stopping point back
// to the caller, and the comparisons fold ASCII letters only.
char *str_new(int *length)
{
	char *text = static_cast<char *>(checked_malloc(1, 0));
	text[0] = 0;
	if (length)
		*length = 0;
	return text;
}

// The capacity of a growable string of this length: the smallest power of two above it.
static size_t capacity_for(size_t length)
{
	size_t c = 1;
	while (c <= length)
		c <<= 1;
	return c;
}

// With an old length of 5 the block holds 8 bytes: growing to 7 keeps it, growing to 8 sets a
// higher bit and reallocates to 16. The bytes must not lie inside *text, which may move before the
// copy.
void str_add_bytes(char **text, int *length, const void *bytes, size_t n)
{
	size_t old_length = (size_t)*length;
	if (n > (size_t)MAX_STRING_LENGTH || old_length + n > (size_t)MAX_STRING_LENGTH)
		report_too_large_block(__FILE__, __LINE__);
	size_t new_length = old_length + n;
	// Reallocate only when the new length has a set bit above the old one's highest.
	if (!old_length || (new_length & ~old_length) > old_length)
		*text = static_cast<char *>(mem_realloc(*text, capacity_for(new_length), 0));
	if (n)
		memcpy(*text + old_length, bytes, n);
	(*text)[new_length] = 0;
	*length = (int)new_length;
}

void str_add(char **text, int *length, const char *add)
{
	str_add_bytes(text, length, add, strlen(add));
}

void str_add_char(char **text, int *length, char byte)
{
	str_add_bytes(text, length, &byte, 1);
}

void str_add_unsigned(char **text, int *length, uint32_t number)
{
	char buffer[16];
	format_unsigned(buffer, sizeof buffer, number);
	str_add(text, length, buffer);
}

void str_add_num(char **text, int *length, int32_t number)
{
	char buffer[16];
	format_signed(buffer, sizeof buffer, number);
	str_add(text, length, buffer);
}

void str_add_size(char **text, int *length, int32_t number)
{
	// Zero is a multiple of everything and would become "0M" without the first test. 2097152 gives
	// "2M", 1572864 gives "1536k" and 1500 stays as it is.
	if (number && !(number % 1048576)) {
		str_add_num(text, length, number / 1048576);
		str_add_char(text, length, 'M');
	} else if (number && !(number % 1024)) {
		str_add_num(text, length, number / 1024);
		str_add_char(text, length, 'k');
	} else {
		str_add_num(text, length, number);
	}
}

void str_add_format(char **text, int *length, const char *format, ...)
{
	char small[256];
	va_list args;
	va_start(args, format);
	int n = vsnprintf(small, sizeof small, format, args);
	va_end(args);
	if (n < 0)
		return;
	if ((size_t)n < sizeof small) {
		str_add_bytes(text, length, small, (size_t)n);
		return;
	}
	char *big = static_cast<char *>(checked_malloc((size_t)n + 1, 0));
	// The first vsnprintf used up the argument list, so it is started anew. Its answer n is the
	// full length without the NUL, even though the text was cut.
	va_start(args, format);
	vsnprintf(big, (size_t)n + 1, format, args);
	va_end(args);
	str_add_bytes(text, length, big, (size_t)n);
	mem_free(big);
}

void str_concat(char **string, const char *text)
{
	size_t a = strlen(*string), b = strlen(text);
	if (a + b + 1 > MAX_BLOCK_SIZE)
		report_too_large_block(__FILE__, __LINE__);
	*string = static_cast<char *>(mem_realloc(*string, a + b + 1, 0));
	memcpy(*string + a, text, b + 1);
}

void str_reserve(char **string, size_t n)
{
	size_t a = strlen(*string);
	// n is tested alone first, so that the sum cannot wrap around.
	if (n > MAX_BLOCK_SIZE || a + n + 1 > MAX_BLOCK_SIZE)
		report_too_large_block(__FILE__, __LINE__);
	*string = static_cast<char *>(mem_realloc(*string, a + n + 1, 0));
}

// The digits come out last first and are copied back in reverse: 1234 into 3 bytes gives "12" and
// the answer 1.
int format_unsigned(char *buffer, size_t size, uint32_t number)
{
	char digits[16];
	int n = 0;
	do {
		digits[n++] = (char)('0' + number % 10);
		number /= 10;
	} while (number);
	if (!size)
		return 1;
	size_t i = 0;
	while (n && i + 1 < size)
		buffer[i++] = digits[--n];
	buffer[i] = 0;
	return n != 0;
}

int format_signed(char *buffer, size_t size, int32_t number)
{
	if (number < 0 && size > 1) {
		buffer[0] = '-';
		// Negating as unsigned also covers -2147483648, whose positive value does not fit an
		// int32_t.
		return format_unsigned(buffer + 1, size - 1, 0u - (uint32_t)number);
	}
	if (number < 0) {
		if (size)
			buffer[0] = 0;
		return 1;
	}
	return format_unsigned(buffer, size, (uint32_t)number);
}

int parse_bounded_decimal(const char *text, int *value, int limit)
{
	if (!*text)
		return -1;
	long long n = 0;
	for (const char *p = text; *p; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		n = n * 10 + (*p - '0');
		// Testing after each digit keeps n from overflowing on long input. On failure *value stays
		// untouched.
		if (n >= limit)
			return -1;
	}
	*value = (int)n;
	return 0;
}

// The value times the factor, saturating at -2147483647 and 2147483647.
static long long saturating_scale(long long value, long long factor)
{
	// For 1024 the limit is 2097152: 2097151 still fits as 2147482624, and 2097152 saturates.
	long long limit = 2147483648LL / factor;
	if (value <= -limit)
		return -2147483647;
	if (value >= limit)
		return 2147483647;
	return value * factor;
}

int32_t parse_int_with_unit(const char *text, const char **end)
{
	char *stop;
	long value;
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2])
		value = strtol(text + 2, &stop, 16);
	else
		value = strtol(text, &stop, 10);
	if (value > INT_MAX)
		value = INT_MAX;
	if (value < INT_MIN)
		value = INT_MIN;
	if (*stop == 'k' || *stop == 'K') {
		stop++;
		value = saturating_scale(value, 1024);
	} else if (*stop == 'm' || *stop == 'M') {
		stop++;
		value = saturating_scale(value, 1048576);
	}
	if (end)
		*end = stop;
	return (int32_t)value;
}

int64_t parse_nonneg_int64(const char *text, const char **end)
{
	char *stop;
	// strtoll sets errno only on an error, so an old ERANGE has to be cleared first. Text without
	// digits gives 0 with *end at its start.
	errno = 0;
	long long value = strtoll(text, &stop, 10);
	if (end)
		*end = stop;
	if (errno == ERANGE || value < 0)
		return -1;
	return (int64_t)value;
}

char *copy_bounded(char *destination, const char *source, size_t size)
{
	if (!size)
		return destination;
	size_t n = strnlen(source, size - 1);
	memcpy(destination, source, n);
	// The destination must have the full size, since its rest is zeroed: "hello" with size 4
	// becomes "hel" and a NUL.
	memset(destination + n, 0, size - n);
	return destination;
}

int strcmp_nocase(const char *a, const char *b)
{
	for (;; a++, b++) {
		int d = ascii_lower((unsigned char)*a) - ascii_lower((unsigned char)*b);
		if (d || !*a)
			return d;
	}
}

// A NUL does not stop the comparison, so both texts need n bytes unless they differ earlier. In
// contains_nocase the end of the text is such a difference, because part has no NUL among its n
// bytes.
int differs_nocase(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (ascii_upper((unsigned char)a[i]) != ascii_upper((unsigned char)b[i]))
			return 1;
	return 0;
}

int contains_nocase(const char *text, const char *part)
{
	size_t n = strlen(part);
	if (!n)
		return 0;
	for (; *text; text++)
		if (!differs_nocase(text, part, n))
			return 1;
	return 0;
}
