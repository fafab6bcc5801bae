// Typed URLs: scheme guessing and joining of relative file paths.
#include "net/urlinput.h"

#include <cstring>

#include "net/suffix.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"

static bool has_prefix_nocase(const char *text, const char *prefix)
{
	size_t n = strlen(prefix);
	return strlen(text) >= n && !differs_nocase(text, prefix, n);
}

static bool parses(const char *url)
{
	return !split_url(url, nullptr);
}

// prefix + text (+ "/"), as a new text.
static char *concat3(const char *a, const char *b, const char *c)
{
	int length;
	char *s = str_new(&length);
	str_add(&s, &length, a);
	str_add(&s, &length, b);
	str_add(&s, &length, c);
	return s;
}

// Whether the last label of a name with a "." passes as a top-level domain. The labels run from
// the first "." up to the first ":" or "/" after it.
static bool last_label_is_tld(const char *dot)
{
	const char *stop = dot + strcspn(dot, ":/");
	const char *last = dot;
	for (const char *p = dot; p < stop; p++)
		if (*p == '.')
			last = p;
	char *label = heap_copy_bytes(last + 1, (size_t)(stop - last - 1));
	bool tld = is_top_level_domain(label);
	mem_free(label);
	return tld;
}

// The guess of a scheme for text that is no URL: a new URL, or none when the text is refused.
static char *guess_url(const char *text)
{
	const char *prefix;
	bool want_slash = false;
	if (text[0] == '[' && strchr(text, ']')) {
		prefix = "http://";
		want_slash = true;
	} else {
		const char *key = strpbrk(text, ".:/@");
		const char *user_or_path = strpbrk(text, "/@");
		if (key && *key == ':' && (!user_or_path || *user_or_path != '@')) {
			if (key - text == 1) {
				// A drive letter.
				char *url = concat3("file://", text, "");
				if (parses(url))
					return url;
				mem_free(url);
				return nullptr;
			}
			int length;
			char *url = str_new(&length);
			str_add_bytes(&url, &length, text, (size_t)(key + 1 - text));
			str_add(&url, &length, "//");
			str_add(&url, &length, key + 1);
			if (parses(url))
				return url;
			str_add_char(&url, &length, '/');
			if (parses(url))
				return url;
			mem_free(url);
			return nullptr;
		}
		if (text[0] == '.') {
			prefix = "file://";
		} else if (key && *key == '.' && last_label_is_tld(key)) {
			prefix = "http://";
			want_slash = true;
		} else {
			prefix = "file://";
		}
		if (key && (*key == ':' || *key == '@')) {
			prefix = "ftp://";
			want_slash = true;
		} else if (has_prefix_nocase(text, "ftp.")) {
			prefix = "ftp://";
			want_slash = true;
		}
	}
	char *url = concat3(prefix, text, want_slash && !strchr(text, '/') ? "/" : "");
	if (parses(url))
		return url;
	mem_free(url);
	return nullptr;
}

// The text with "/" inserted before its last "#" when no "/" follows that "#", else at its end.
static char *slash_inserted(const char *text)
{
	const char *hash = strrchr(text, '#');
	size_t at = hash && !strchr(hash, '/') ? (size_t)(hash - text) : strlen(text);
	int length;
	char *s = str_new(&length);
	str_add_bytes(&s, &length, text, at);
	str_add_char(&s, &length, '/');
	str_add(&s, &length, text + at);
	return s;
}

// Joins a relative path of a "file://" URL to the working directory.
static char *joined_to_directory(char *url, const char *directory)
{
	if (!directory || !directory[0] || !has_prefix_nocase(url, "file://"))
		return url;
	const char *path = url + 7;
	unsigned char c = (unsigned char)path[0];
	bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	if (is_path_separator(path[0]) || (letter && path[1] == ':' && is_path_separator(path[2])))
		return url;
	int length;
	char *s = str_new(&length);
	str_add_bytes(&s, &length, url, 7);
	str_add(&s, &length, directory);
	if (!is_path_separator(directory[strlen(directory) - 1]))
		str_add_char(&s, &length, '/');
	str_add(&s, &length, path);
	mem_free(url);
	return s;
}

char *url_from_input(const char *text, const char *working_directory)
{
	while (*text == ' ')
		text++;
	size_t n = strlen(text);
	if (n && text[n - 1] == ' ') {
		while (n && text[n - 1] == ' ')
			n--;
		char *shortened = heap_copy_bytes(text, n);
		char *result = url_from_input(shortened, working_directory);
		mem_free(shortened);
		return result;
	}
	if (has_prefix_nocase(text, "proxy://"))
		return nullptr;

	char *url = nullptr;
	if (parses(text)) {
		url = heap_copy_string(text);
	} else {
		if (strchr(text, POST_CHAR))
			return nullptr;
		if (strstr(text, "://")) {
			char *copy = slash_inserted(text);
			if (parses(copy))
				url = copy;
			else
				mem_free(copy);
		}
		if (!url)
			url = guess_url(text);
		if (!url)
			return nullptr;
	}

	url = joined_to_directory(url, working_directory);
	// One spare byte for the normaliser.
	size_t length = strlen(url);
	url = static_cast<char *>(mem_realloc(url, length + 2, 0));
	url[length + 1] = 0;
	normalize_url_path(url);
	return rewrite_hashbang_url(url);
}

int url_unfit_for_history(const char *text)
{
	char *url = url_from_input(text, "/");
	if (!url)
		return 1;
	url_parts u;
	int unfit = split_url(url, &u) || u.password;
	mem_free(url);
	return unfit;
}
