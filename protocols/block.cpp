// The URL block list: the patterns and their matching.
#include "protocols/block.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/string.h"

blocklist_item blocklist = {{&blocklist.list, &blocklist.list}, 0, -1, nullptr, nullptr};

// Whether the segment's n bytes match the text at position ("?" any one byte; the end of the
// text matches nothing).
static bool segment_matches_at(const char *text, const char *segment, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (!text[i])
			return false;
		if (segment[i] != '?' && segment[i] != text[i])
			return false;
	}
	return true;
}

// The first place from text on where the segment's n bytes match, or none when the text ends
// first.
static const char *blocklist_match_segment(const char *text, const char *segment, size_t n)
{
	size_t left = strlen(text);
	for (size_t at = 0; at + n <= left; at++)
		if (segment_matches_at(text + at, segment, n))
			return text + at;
	return nullptr;
}

int blocklist_pattern_matches(const char *pattern, const char *url)
{
	const char *star = strchr(pattern, '*');
	size_t first = star ? (size_t)(star - pattern) : strlen(pattern);
	if (!segment_matches_at(url, pattern, first))
		return 0;
	const char *position = url + first;
	if (!star)
		return !*position;
	// The segments between two stars, each at its leftmost place after the previous one.
	const char *segment = star + 1;
	while (const char *next = strchr(segment, '*')) {
		size_t n = (size_t)(next - segment);
		const char *found = blocklist_match_segment(position, segment, n);
		if (!found)
			return 0;
		position = found + n;
		segment = next + 1;
	}
	// The last segment ends the URL; it may not overlap what the earlier segments matched.
	size_t n = strlen(segment);
	size_t left = strlen(position);
	return n <= left && segment_matches_at(position + left - n, segment, n);
}

int blocklist_matches_url(const char *url)
{
	foreach_record(blocklist_item, b, blocklist.list)
		if (blocklist_pattern_matches(b->pattern, url))
			return 1;
	return 0;
}

void add_blocked_url(text_terminal *, const char *pattern)
{
	blocklist_item *b = mem_calloc<blocklist_item>();
	b->pattern = heap_copy_string(pattern);
	add_to_list_end(blocklist.list, list_links(b));
}

void free_blocklist()
{
	foreach_record_safe(blocklist_item, b, next, blocklist.list) {
		del_from_list(list_links(b));
		mem_free(b->pattern);
		mem_free(b);
	}
}
