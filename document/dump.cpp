// The text dump of a formatted document.
#include "document/dump.h"

#include <cerrno>
#include <cstring>

#include "config/options.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_r.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "dos/vpipe.h"
#include "runtime/error.h"

namespace {

constexpr int DUMP_BUFFER_SIZE = 65536;
constexpr int DUMP_FLUSH_AT = 65528;

struct dump_output {
	int handle;
	int length;
	int failed;
	int charset;            // the output character set
	bool utf8;              // cells hold UTF-8 sequences
	unsigned char page[256]; // what a page byte of a single-byte set is written as
	unsigned char *scratch;  // UTF-8 output: the characters of one line
	unsigned char bytes[DUMP_BUFFER_SIZE];
};

// Writes everything, retrying on EINTR: 0, or -1 (errno 0 for a write of 0 bytes).
int write_everything(int handle, const unsigned char *bytes, int length)
{
	while (length > 0) {
		ssize_t n = vpipe_write(handle, bytes, (size_t)length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = 0;
			return -1;
		}
		bytes += n;
		length -= (int)n;
	}
	return 0;
}

void flush(dump_output *o)
{
	if (o->failed || !o->length)
		return;
	if (write_everything(o->handle, o->bytes, o->length))
		o->failed = 1;
	o->length = 0;
}

void put_byte(dump_output *o, unsigned char c)
{
	if (o->failed)
		return;
	o->bytes[o->length++] = c;
	if (o->length > DUMP_FLUSH_AT)
		flush(o);
}

// Page bytes of a single-byte output set: the non-breaking-space marker is a blank, control
// bytes and DEL are ".", and a byte that is no printable character of the set (a C1 control, a
// byte the set leaves undefined, any byte from 128 up in 7-bit ASCII) is the unknown character.
void make_page_map(dump_output *o)
{
	for (int c = 0; c < 256; c++) {
		unsigned char to = (unsigned char)c;
		if (c == NBSP_MARKER)
			to = ' ';
		else if (c < 32 || c == 127)
			to = '.';
		else if (c >= 128 && (o->utf8 || !cp_byte_is_printable(c, o->charset)))
			to = (unsigned char)unknown_char_text[0];
		o->page[c] = to;
	}
}

// Writes n bytes of a page text, each made safe; a UTF-8 output keeps the well-formed printable
// sequences.
void put_page_bytes(dump_output *o, const unsigned char *text, size_t n)
{
	size_t i = 0;
	while (i < n && !o->failed) {
		if (o->utf8 && text[i] >= 128) {
			bool printable;
			int k = utf8_sequence_length(text + i, n - i, &printable);
			if (printable) {
				for (int j = 0; j < k; j++)
					put_byte(o, text[i + j]);
			} else {
				put_byte(o, (unsigned char)unknown_char_text[0]);
			}
			i += (size_t)k;
			continue;
		}
		put_byte(o, o->page[text[i++]]);
	}
}

void put_text(dump_output *o, const char *text)
{
	if (text)
		put_page_bytes(o, (const unsigned char *)text, strlen(text));
}

// A URL of the link list: every byte outside printable ASCII as %XX.
void put_url(dump_output *o, const char *url)
{
	static const char hex[] = "0123456789ABCDEF";
	const unsigned char *u = (const unsigned char *)url;
	while (*u && !o->failed) {
		// Room for the escapes of what fits, then flush.
		int room = (DUMP_BUFFER_SIZE - 1 - o->length) / 3;
		if (room <= 0) {
			flush(o);
			continue;
		}
		unsigned char *out = o->bytes + o->length;
		for (; *u && room > 0; u++, room--) {
			if (*u >= 32 && *u < 127) {
				*out++ = *u;
			} else {
				*out++ = '%';
				*out++ = (unsigned char)hex[*u >> 4];
				*out++ = (unsigned char)hex[*u & 15];
			}
		}
		o->length = (int)(out - o->bytes);
		if (o->length > DUMP_FLUSH_AT)
			flush(o);
	}
}

// A text of the document (a control's name or value) in the output set.
void put_document_text(dump_output *o, const formatted_document *d, const char *text)
{
	char *converted = convert_cp_string(d->detected_charset, o->charset, text, nullptr);
	put_text(o, converted);
	free_text(converted);
}

// The text of a CP437 frame character.
unsigned char frame_character(unsigned char c)
{
	if (c <= 178 || c >= 219)
		return ' ';
	if (c <= 182 || c == 185 || c == 186 || c == 195 || c == 198 || c == 199 || c == 204)
		return '|';
	if (c == 193 || c == 194 || c == 196 || c == 202 || c == 203 || c == 205 ||
	    (c >= 207 && c <= 210))
		return '-';
	return '+';
}

void put_number(dump_output *o, int n)
{
	char digits[16];
	int k = 0;
	unsigned v = (unsigned)n;
	do {
		digits[k++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (k)
		put_byte(o, (unsigned char)digits[--k]);
}

const char *field_kind_text(int kind)
{
	switch (kind) {
	case FIELD_RADIO:
		return "Radio button";
	case FIELD_CHECKBOX:
		return "Checkbox";
	case FIELD_SELECT:
		return "Select field";
	case FIELD_TEXT:
		return "Text field";
	case FIELD_TEXTAREA:
		return "Text area";
	case FIELD_FILE:
		return "File upload";
	case FIELD_PASSWORD:
		return "Password field";
	default:
		return nullptr;
	}
}

void put_link_entry(dump_output *o, const formatted_document *d, const page_link *l)
{
	const form_field *f = l->field;
	if (l->url) {
		put_url(o, l->url);
	} else if (l->image_url) {
		put_text(o, "Image: ");
		put_url(o, l->image_url);
	} else if (l->kind == LINK_BUTTON && f) {
		if (f->kind == FIELD_RESET) {
			put_text(o, "Reset form");
		} else if (f->kind == FIELD_BUTTON || !f->action) {
			put_text(o, "Button");
		} else {
			put_text(o, f->method != FORM_GET ? "Post form: " : "Submit form: ");
			put_url(o, f->action);
		}
	} else if (l->kind >= LINK_CHECKBOX && l->kind <= LINK_TEXTAREA && f) {
		put_text(o, field_kind_text(f->kind));
		if (f->name && *f->name) {
			put_text(o, ", Name ");
			put_document_text(o, d, f->name);
		}
		if ((f->kind == FIELD_CHECKBOX || f->kind == FIELD_RADIO) && f->default_value &&
		    *f->default_value) {
			put_text(o, ", Value ");
			put_document_text(o, d, f->default_value);
		}
	}
	put_byte(o, '\n');
}

// One document line and its line feed. Single-byte output is mapped cell by cell straight into
// the buffer, a whole line (or what fits) at a time.
void put_line(dump_output *o, const document_line *line)
{
	const screen_cell *c = line->cells;
	int n = line->length;
	if (o->utf8) {
		// Sequences span cells: gather the characters between frame characters first.
		int k = 0;
		for (int x = 0; x < n; x++) {
			if ((c[x].attribute & CELL_LINE_DRAWING) && c[x].character >= 176 &&
			    c[x].character <= 223) {
				put_page_bytes(o, o->scratch, (size_t)k);
				k = 0;
				put_byte(o, frame_character(c[x].character));
				continue;
			}
			o->scratch[k++] = c[x].character;
		}
		put_page_bytes(o, o->scratch, (size_t)k);
		put_byte(o, '\n');
		return;
	}
	int x = 0;
	while (x < n && !o->failed) {
		int room = DUMP_BUFFER_SIZE - 1 - o->length;
		int end = n - x < room ? n : x + room;
		unsigned char *out = o->bytes + o->length;
		for (; x < end; x++) {
			unsigned char ch = c[x].character;
			if ((c[x].attribute & CELL_LINE_DRAWING) && ch >= 176 && ch <= 223)
				*out++ = frame_character(ch);
			else
				*out++ = o->page[ch];
		}
		o->length = (int)(out - o->bytes);
		if (o->length > DUMP_FLUSH_AT)
			flush(o);
	}
	put_byte(o, '\n');
}

} // namespace

int dump_document(formatted_document *d, int handle)
{
	dump_output *o = mem_alloc<dump_output>();
	o->handle = handle;
	o->length = 0;
	o->failed = 0;
	o->charset = d->options.output_charset;
	o->utf8 = o->charset == utf8_codepage;
	make_page_map(o);
	o->scratch = nullptr;
	if (o->utf8) {
		int longest = 1;
		for (int y = 0; y < d->line_count; y++)
			if (d->lines[y].length > longest)
				longest = d->lines[y].length;
		o->scratch = mem_alloc_array<unsigned char>((size_t)longest);
	}
	for (int y = 0; y < d->line_count && !o->failed; y++)
		put_line(o, &d->lines[y]);
	if (d->options.link_numbering && d->link_count) {
		put_byte(o, '\n');
		put_text(o, "Links:");
		put_byte(o, '\n');
		for (int i = 0; i < d->link_count && !o->failed; i++) {
			put_number(o, i + 1);
			put_text(o, ". ");
			put_link_entry(o, d, &d->links[i]);
		}
	}
	flush(o);
	int result = o->failed ? -1 : 0;
	int saved_errno = errno;
	if (o->scratch)
		mem_free(o->scratch);
	mem_free(o);
	errno = saved_errno;
	return result;
}

// A palette entry as a colour: bytes red, green, blue and 0.
static int palette_rgb(int index)
{
	const palette_color &c = terminal_palette[index];
	unsigned char bytes[4] = {c.red, c.green, c.blue, 0};
	int color;
	memcpy(&color, bytes, sizeof color);
	return color;
}

void fill_dump_layout_options(layout_options *o, int width, int codepage)
{
	*o = {};
	o->width = width;
	o->height = 25;
	o->y = 1;
	o->output_charset = codepage == -1 ? pick_default_charset() : codepage;
	const html_settings &h = html_defaults;
	o->assumed_charset = h.html_assume_codepage;
	o->hard_assume = h.html_hard_assume;
	o->tables = h.html_tables;
	o->break_long_lines = h.html_break_long_lines;
	o->images = h.html_images;
	o->image_names = h.html_image_names;
	o->margin = h.html_margin;
	o->link_numbering = h.html_numbered_link_refs;
	o->table_order = h.html_table_order;
	o->auto_refresh = h.html_auto_refresh;
	o->font_size = h.html_font_size;
	o->display_images = h.html_display_images;
	o->image_scale = h.html_image_scale;
	o->bare_image_autoscale = h.html_bare_image_autoscale;
	o->default_fg = palette_rgb(7);
	o->default_bg = palette_rgb(0);
	o->default_link = palette_rgb(15);
	o->frame_name = heap_copy_string("");
}
