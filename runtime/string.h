// Growable strings and string utilities.
//
// A growable string is a heap text and an int length kept by the caller. The text always ends in
// a NUL at index length, and its block's capacity is the smallest power of two above the length.
// The caller frees the text with mem_free.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MAX_STRING_LENGTH = 1073741822;

// A new, empty growable string (a 1-byte block holding NUL); *length becomes 0.
[[nodiscard]] char *str_new(int *length);

void str_add_bytes(char **text, int *length, const void *bytes, size_t n);
void str_add(char **text, int *length, const char *add);
void str_add_char(char **text, int *length, char byte);
void str_add_unsigned(char **text, int *length, uint32_t number);
void str_add_num(char **text, int *length, int32_t number);
// 0, or the number with "M" or "k" when it is an exact multiple of 1048576 or 1024.
void str_add_size(char **text, int *length, int32_t number);
// Appends formatted text (printf rules).
void str_add_format(char **text, int *length, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

// Plain heap strings, reallocated to the exact size.
void str_concat(char **string, const char *text);
void str_reserve(char **string, size_t n);

// Decimal digits into a buffer; the answer is 1 when digits had to be dropped.
int format_unsigned(char *buffer, size_t size, uint32_t number);
int format_signed(char *buffer, size_t size, int32_t number);

// "0x" hexadecimal or decimal, with an optional "k"/"K" (×1024) or "m"/"M" (×1048576) suffix,
// saturating; *end tells where reading stopped.
int32_t parse_int_with_unit(const char *text, const char **end);
// 0 when the whole non-empty text is a decimal number 0 <= n < limit (stored in *value), else -1.
int parse_bounded_decimal(const char *text, int *value, int limit);
// A non-negative decimal number, or -1 when negative or out of range.
int64_t parse_nonneg_int64(const char *text, const char **end);

char *copy_bounded(char *destination, const char *source, size_t size);
int strcmp_nocase(const char *a, const char *b);
int differs_nocase(const char *a, const char *b, size_t n);
int contains_nocase(const char *text, const char *part);

// ASCII-only case folding of one byte.
constexpr inline unsigned char ascii_lower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
constexpr inline unsigned char ascii_upper(unsigned char c)
{
	return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// The value of a hexadecimal digit (either case), or -1.
constexpr inline int hex_digit_value(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = ascii_lower(c);
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
