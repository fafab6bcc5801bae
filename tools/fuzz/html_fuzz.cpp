// libFuzzer target for the HTML tokenizer and parser, with its forms, framesets and image maps.
//
// The first input byte chooses the options (plain text, UTF-8, tables laid out, images, image
// names, braille, automatic refresh, wrapping, frames; width 20 with tables laid out is dump
// mode, where every SELECT is a list of checkboxes); the second, when present, how many of the
// following bytes form the HTTP head; the rest is the document. The document lies in a block of
// its exact size, so a read past its end is caught by AddressSanitizer. Tables are "laid out"
// by parsing the first half of what follows as a nested part, as the table layout does with its
// cells. Controls are kept to the end of the run, as a document keeps them; framesets build a grid as the layout does;
// the document's image maps are read, and its first frame lists go through the size parser.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_forms.h"
#include "document/html_frames.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "runtime/main.h"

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

// The grid of the document's outermost FRAMESET, freed after the run.
frame_grid *document_frames;

frame_slot *next_free_slot(frame_grid *g)
{
	if (g->next_row >= g->rows || g->next_column >= g->columns)
		return nullptr;
	return &g->slots[g->next_row * g->columns + g->next_column];
}

void advance_grid(frame_grid *g)
{
	if (++g->next_column >= g->columns) {
		g->next_column = 0;
		g->next_row++;
	}
}

void *take_frameset(const frameset_description *d)
{
	frame_slot *parent_slot = d->parent ? next_free_slot(d->parent) : nullptr;
	if (d->parent ? !parent_slot : document_frames != nullptr)
		return nullptr;
	frame_grid *g = mem_calloc<frame_grid>();
	g->columns = d->columns;
	g->rows = d->rows;
	g->count = d->columns * d->rows;
	g->slots = mem_calloc_array<frame_slot>((size_t)g->count + 1);
	for (int i = 0; i < g->count; i++) {
		g->slots[i].width = d->column_widths[i % d->columns];
		g->slots[i].height = d->row_heights[i / d->columns];
	}
	if (parent_slot) {
		parent_slot->sub_grid = g;
		advance_grid(d->parent);
	} else {
		document_frames = g;
	}
	return g;
}

void take_frame(const frame_description *d)
{
	frame_slot *s = next_free_slot(d->grid);
	if (!s)
		return;
	s->name = heap_copy_string(d->name);
	s->url = heap_copy_string(d->url);
	advance_grid(d->grid);
}

// The controls of the run; as in a document, they live until the run is over.
list_head controls = {&controls, &controls};

void take_control(unsigned *sum, form_field *f)
{
	for (const char *t : {f->action, f->target, f->name, f->form_name, f->default_value, f->label})
		if (t)
			*sum += (unsigned)strlen(t);
	for (int i = 0; i < f->option_count; i++)
		*sum += (unsigned)strlen(f->option_values[i]) + (unsigned)strlen(f->option_labels[i]);
	if (f->option_menu)
		*sum += (unsigned)select_menu_has_option(f->option_menu, f->option_count - 1);
	add_to_list(controls, &f->list);
}

void *take_special(void *context, int code, void *data)
{
	switch (code) {
	case HTML_SPECIAL_CONTROL:
		take_control(static_cast<unsigned *>(context), static_cast<form_field *>(data));
		return nullptr;
	case HTML_SPECIAL_FRAMESET:
		return take_frameset(static_cast<const frameset_description *>(data));
	case HTML_SPECIAL_FRAME:
		take_frame(static_cast<const frame_description *>(data));
		return nullptr;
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

// The image maps of the document, and the frame lists of its first FRAMESET tag.
void read_maps_and_frame_lists(const char *start, const char *end, int output_charset)
{
	image_map_menu *menu;
	if (!build_image_map_menu(nullptr, start, end, "", &menu, "http://host/dir/page.html", "t",
				  output_charset, 0, output_charset))
		free_image_map_menu(menu);
	markup_tag tag;
	for (const char *p = start; next_markup_tag(&p, end, &tag);) {
		if (!tag_is_named(&tag, "FRAMESET"))
			continue;
		for (const char *list : {"cols", "rows"}) {
			char *value = read_attribute_value(tag.attributes, list);
			if (!value)
				continue;
			int count;
			mem_free(parse_frame_sizes(value, 80, 10, &count));
			mem_free(value);
		}
		break;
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

	dump_mode = (flags & 0x88) == 0x88;
	unsigned sum = 0;
	begin_form_state(html, html + n);
	run_html_parser(html, html + n, &fuzz_callbacks, &sum, head);
	end_form_state();
	free_frame_grid(document_frames);
	document_frames = nullptr;
	foreach_record_safe(form_field, f, next, controls) {
		del_from_list(&f->list);
		free_form_field(f);
	}

	while (html_top() != base)
		pop_element(html_top());
	set_element_unclosable(base, CLOSABLE);
	pop_element(base);
	if (html_top() != root || html_bottom() != root)
		__builtin_trap();
	set_element_unclosable(root, CLOSABLE);
	pop_element(root);

	tokenize(html, html + n);
	read_maps_and_frame_lists(html, html + n, o.output_charset);

	current_layout_options = nullptr;
	mem_free(html);
	free_text(head);
	return 0;
}
