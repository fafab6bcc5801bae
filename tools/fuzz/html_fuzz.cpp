// libFuzzer target for the HTML tokenizer and parser.
//
// The first input byte chooses the options (plain text, UTF-8, tables laid out, images, image
// names, braille, automatic refresh, wrapping); the second, when present, how many of the
// following bytes form the HTTP head; the rest is the document. The document lies in a block of
// its exact size, so a read past its end is caught by AddressSanitizer. Tables are "laid out"
// by parsing the first half of what follows as a nested part, as the table layout does with its
// cells.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "document/html.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"

namespace {

void take_text(void *context, const char *text, int length)
{
	// Touch every byte that the parser hands over.
	unsigned sum = 0;
	for (int i = 0; i < length; i++)
		sum += (unsigned char)text[i];
	*static_cast<unsigned *>(context) += sum;
}

void take_line(void *context)
{
	++*static_cast<unsigned *>(context);
}

void *take_special(void *, int code, void *data)
{
	switch (code) {
	case HTML_SPECIAL_TABLE: {
		const layout_options *o = html_current_options();
		return const_cast<recode_table *>(recode_table_for(o->document_charset, o->output_charset));
	}
	case HTML_SPECIAL_FORMATTING:
		return (void *)1;
	case HTML_SPECIAL_ANCHOR:
	case HTML_SPECIAL_BASE:
		(void)strlen(static_cast<const char *>(data));
		return nullptr;
	case HTML_SPECIAL_REFRESH: {
		const html_refresh *r = static_cast<const html_refresh *>(data);
		if (r->url)
			(void)strlen(r->url);
		return nullptr;
	}
	default:
		return nullptr;
	}
}

const char *lay_out_table(void *context, const char *, const char *after, const char *end);

const html_callbacks fuzz_callbacks = {take_text, take_line, take_special, lay_out_table};

const char *lay_out_table(void *context, const char *, const char *after, const char *end)
{
	const char *cell_end = after + (end - after) / 2;
	table_level++;
	html_run_state outer = html_run;
	open_element *base = push_element_copy();
	set_element_unclosable(base, UNCLOSABLE_BASE);
	run_html_parser(after, cell_end, &fuzz_callbacks, context, nullptr);
	while (html_top() != base)
		pop_element(html_top());
	set_element_unclosable(base, CLOSABLE);
	pop_element(base);
	html_run.space_state = outer.space_state;
	html_run.line_column = outer.line_column;
	html_run.pending_breaks = outer.pending_breaks;
	html_run.after_br = outer.after_br;
	table_level--;
	return cell_end;
}

// The tokenizer on its own: every "<" is tried as a tag, comments are skipped, and the
// attributes of accepted tags are read.
void tokenize(const char *start, const char *end)
{
	for (const char *p = start; p < end; p++) {
		if (*p != '<')
			continue;
		if (end - p >= 2 && (p[1] == '!' || p[1] == '?'))
			(void)skip_markup_comment(p, end);
		const char *name, *attributes, *tag_end;
		int length;
		if (parse_tag(p, end, &name, &length, &attributes, &tag_end))
			continue;
		for (const char *a : {"href", "x", "value", "style"}) {
			char *v = read_attribute_value(attributes, a);
			free_text(v);
			v = read_url_attribute(attributes, a);
			free_text(v);
		}
		free_text(read_value_attribute(attributes));
		(void)read_number_attribute(attributes, "size");
		(void)attributes_end(attributes);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started;
	if (!started) {
		error_pause_ms = 0;
		init_codepages();
		started = true;
	}
	unsigned flags = size ? data[0] : 0;
	size_t head_length = size > 1 ? data[1] : 0;
	size_t skip = size > 2 ? 2 : size;
	if (head_length > size - skip)
		head_length = size - skip;
	char *head = head_length ? heap_copy_bytes(data + skip, head_length) : nullptr;
	size_t n = size - skip - head_length;
	char *html = mem_alloc<char>(n ? n : 1);
	memcpy(html, data + skip + head_length, n);

	layout_options o{};
	o.width = flags & 0x80 ? 20 : 80;
	o.height = 25;
	o.color_level = 2;
	o.output_charset = flags & 2 ? utf8_codepage : find_codepage_by_name("ISO-8859-1");
	o.document_charset = flags & 4 ? utf8_codepage : find_codepage_by_name("CP1252");
	o.plain = flags & 1;
	o.tables = flags & 8 ? 1 : 0;
	o.images = flags & 16 ? 1 : 0;
	o.image_names = flags & 32 ? 1 : 0;
	o.braille = flags & 64 ? 1 : 0;
	o.auto_refresh = flags & 8 ? 0 : 1;
	o.break_long_lines = flags & 16 ? 0 : 1;
	o.frames = flags & 32 ? 0 : 1;
	o.margin = 3;
	current_layout_options = &o;
	part_margin = o.margin;

	open_element *root = push_root_element();
	root->para.width = o.width;
	root->para.left_margin = root->para.right_margin = o.plain ? 0 : 3;
	root->para.align = o.plain ? ALIGN_PRE : ALIGN_LEFT;
	set_element_text(&root->base_url, "http://host/dir/page.html");
	set_element_unclosable(root, UNCLOSABLE);
	open_element *base = push_element_copy();
	set_element_unclosable(base, UNCLOSABLE_BASE);

	unsigned sum = 0;
	run_html_parser(html, html + n, &fuzz_callbacks, &sum, head);

	while (html_top() != base)
		pop_element(html_top());
	set_element_unclosable(base, CLOSABLE);
	pop_element(base);
	if (html_top() != root || html_bottom() != root)
		__builtin_trap();
	set_element_unclosable(root, CLOSABLE);
	pop_element(root);

	tokenize(html, html + n);

	current_layout_options = nullptr;
	mem_free(html);
	free_text(head);
	return 0;
}
