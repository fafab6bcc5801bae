// Formats HTML through the real parser and layout into a formatted document, as "-dump" does,
// and gives its dump and its lines as text.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

#include "document/dump.h"
#include "document/fdoc.h"
#include "document/html_r.h"
#include "intl/charsets.h"
#include "net/cache.h"
#include "runtime/error.h"

// The "-dump" options for a single-byte output set (ISO-8859-1 unless said).
inline layout_options layout_test_options(int width = 80, int margin = 3, int numbering = 0,
					  const char *charset = "ISO-8859-1")
{
	init_codepages();
	layout_options o;
	fill_dump_layout_options(&o, width, find_codepage_by_name(charset));
	o.margin = margin;
	o.link_numbering = numbering;
	o.assumed_charset = find_codepage_by_name("ISO-8859-1");
	return o;
}

// Owns a document formatted from a text.
struct formatted_text {
	formatted_document *doc = nullptr;
	formatted_text(const std::string &html, const layout_options &options, const char *head = nullptr,
		       const char *url = "http://host/dir/page.html")
	{
		cache_record record{};
		record.url = const_cast<char *>(url);
		record.head = const_cast<char *>(head);
		record.change_stamp = 7;
		doc = new_formatted_document(&options);
		// An exact-size copy, so that reading past the end is caught.
		char *copy = static_cast<char *>(checked_malloc(html.size() + 1, 0));
		memcpy(copy, html.data(), html.size());
		format_document(&record, copy, copy + html.size(), doc, 0);
		mem_free(copy);
	}
	~formatted_text() { free_formatted_document(doc); }
	formatted_text(const formatted_text &) = delete;
	formatted_text &operator=(const formatted_text &) = delete;
};

inline std::string dump_of(formatted_document *doc, int *result = nullptr)
{
	FILE *f = tmpfile();
	int r = dump_document(doc, fileno(f));
	if (result)
		*result = r;
	std::string out;
	rewind(f);
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
		out.append(buffer, n);
	fclose(f);
	return out;
}

inline std::string dump_html(const std::string &html, const layout_options &options,
			     const char *head = nullptr)
{
	formatted_text t(html, options, head);
	return dump_of(t.doc);
}

// The characters of each line, each line ended by "\n".
inline std::string lines_of(const formatted_document *doc)
{
	std::string s;
	for (int y = 0; y < doc->line_count; y++) {
		for (int x = 0; x < doc->lines[y].length; x++)
			s += (char)doc->lines[y].cells[x].character;
		s += '\n';
	}
	return s;
}
