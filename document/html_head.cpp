// Scans of a whole document before it is formatted.
#include "document/html_head.h"

#include <cstring>

#include "document/html.h"
#include "runtime/error.h"
#include "runtime/string.h"

const char *next_source_tag(const char *p, const char *end, const char **name, int *length,
			    const char **attributes, const char **tag_start)
{
	// Finds the next tag from p and answers the position after it, or none. The name and
	// attributes point into the source, so they last as long as it does.
	while (p < end) {
		const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
		if (!lt)
			return nullptr;
		// Comments and declarations are skipped whole, so tags written inside a comment are not
		// reported.
		if (end - lt >= 2 && (lt[1] == '!' || lt[1] == '?')) {
			p = skip_markup_comment(lt, end);
			continue;
		}
		const char *tag_end;
		// A "<" that starts no tag is stepped over as text: in "a < b <p>" the P is found.
		if (parse_tag(lt, end, name, length, attributes, &tag_end)) {
			p = lt + 1;
			continue;
		}
		if (tag_start)
			*tag_start = lt;
		return tag_end;
	}
	return nullptr;
}

const char *skip_to_end_tag(const char *p, const char *end, const char *name, int nested)
{
	// With nested set, inner start tags of the same name must be closed first; otherwise the first
	// end tag ends the search. Without one the answer is end, which also stops the caller's scan.
	int depth = 1;
	const char *tag_name;
	int length;
	while ((p = next_source_tag(p, end, &tag_name, &length, nullptr, nullptr))) {
		if (*tag_name == '/' && tag_name_is(tag_name + 1, length - 1, name)) {
			if (!--depth)
				return p;
		} else if (nested && tag_name_is(tag_name, length, name)) {
			depth++;
		}
	}
	return end;
}

// Collects a TITLE's text from p up to the next tag; answers where that tag begins.
static const char *collect_title(const char *p, const char *end, char **title)
{
	int length;
	char *text = str_new(&length);
	const char *run = p;
	while (p < end) {
		const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
		if (!lt) {
			p = end;
			break;
		}
		// Stopping at the tag, not after it, lets the caller's loop read that tag next. A "<" that
		// begins no tag stays in the title.
		if (!parse_tag(lt, end, nullptr, nullptr, nullptr, nullptr)) {
			p = lt;
			break;
		}
		p = lt + 1;
	}
	str_add_bytes(&text, &length, run, (size_t)(p - run));
	collapse_spaces(text, 1);
	mem_free(*title);
	*title = text;
	return p;
}

void scan_document_head(const char *start, const char *end, char **header, int *header_length,
			char **title, char **background, char **bgcolor, int *wrap)
{
	int title_length;
	// A wanted title is a string from the start, empty if no TITLE is found; the caller frees it.
	if (title)
		*title = str_new(&title_length);
	if (background)
		*background = nullptr;
	if (bgcolor)
		*bgcolor = nullptr;
	if (wrap)
		*wrap = 0;
	bool body_seen = false;
	// Keeps the lines added below apart from the head text already in the buffer.
	str_add_char(header, header_length, '\n');
	const char *p = start;
	const char *name, *attributes;
	int length;
	while ((p = next_source_tag(p, end, &name, &length, &attributes, nullptr))) {
		if (tag_name_is(name, length, "SCRIPT")) {
			// Script text can contain tags in strings, which must not be taken for the document's
			// own.
			p = skip_to_end_tag(p, end, "SCRIPT", 0);
		} else if (tag_name_is(name, length, "BODY")) {
			// The first BODY decides, even when it has neither attribute.
			if (!body_seen) {
				body_seen = true;
				if (background)
					*background = read_attribute_value(attributes, "background");
				if (bgcolor)
					*bgcolor = read_attribute_value(attributes, "bgcolor");
			}
		} else if (tag_name_is(name, length, "TITLE")) {
			// An empty TITLE leaves the title empty, so a later one can still fill it.
			if (title && !**title)
				p = collect_title(p, end, title);
		} else if (tag_name_is(name, length, "STYLE")) {
			const char *next = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
			if (!next)
				next = end;
			static const char wanted[] = "pre-wrap";
			size_t n = sizeof wanted - 1;
			// The bound keeps the comparison inside the style text, which is searched up to the
			// next "<".
			for (const char *q = p; wrap && q + n <= next; q++)
				if (!memcmp(q, wanted, n)) {
					*wrap = 1;
					break;
				}
		} else if (tag_name_is(name, length, "META")) {
			// META lines become header lines: "http-equiv" Refresh with "content" 5 adds "Refresh:
			// 5". A tag with both "charset" and "http-equiv" adds two lines.
			char *charset = read_attribute_value(attributes, "charset");
			if (charset) {
				str_add(header, header_length, "Charset: ");
				str_add(header, header_length, charset);
				str_add(header, header_length, "\r\n");
				mem_free(charset);
			}
			char *equiv = read_attribute_value(attributes, "http-equiv");
			if (equiv) {
				str_add(header, header_length, equiv);
				char *content = read_attribute_value(attributes, "content");
				if (content) {
					str_add(header, header_length, ": ");
					str_add(header, header_length, content);
					mem_free(content);
				}
				str_add(header, header_length, "\r\n");
				mem_free(equiv);
			}
		}
	}
}
