// The text dump of a formatted document.
#include "document/dump.h"

#include <cerrno>
#include <cstring>

#include "config/options.h"
#include "document/fdoc.h"
#include "document/html_r.h"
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

// A byte of the page: control bytes and DEL become ".".
void put_page_byte(dump_output *o, unsigned char c)
{
	put_byte(o, c < 32 || c == 127 ? '.' : c);
}

void put_text(dump_output *o, const char *text)
{
	if (!text)
		return;
	for (; *text; text++)
		put_page_byte(o, (unsigned char)*text);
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

void put_link_entry(dump_output *o, const page_link *l)
{
	const form_field *f = l->field;
	if (l->url) {
		put_text(o, l->url);
	} else if (l->image_url) {
		put_text(o, "Image: ");
		put_text(o, l->image_url);
	} else if (l->kind == LINK_BUTTON && f) {
		if (f->kind == FIELD_RESET) {
			put_text(o, "Reset form");
		} else if (f->kind == FIELD_BUTTON || !f->action) {
			put_text(o, "Button");
		} else {
			put_text(o, f->method != FORM_GET ? "Post form: " : "Submit form: ");
			put_text(o, f->action);
		}
	} else if (l->kind >= LINK_CHECKBOX && l->kind <= LINK_TEXTAREA && f) {
		put_text(o, field_kind_text(f->kind));
		if (f->name && *f->name) {
			put_text(o, ", Name ");
			put_text(o, f->name);
		}
		if ((f->kind == FIELD_CHECKBOX || f->kind == FIELD_RADIO) && f->default_value &&
		    *f->default_value) {
			put_text(o, ", Value ");
			put_text(o, f->default_value);
		}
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
	for (int y = 0; y < d->line_count && !o->failed; y++) {
		const document_line &line = d->lines[y];
		for (int x = 0; x < line.length; x++) {
			screen_cell c = line.cells[x];
			if (c.character == 1)
				put_byte(o, ' ');
			else if ((c.attribute & CELL_LINE_DRAWING) && c.character >= 176 && c.character <= 223)
				put_byte(o, frame_character(c.character));
			else
				put_page_byte(o, c.character);
		}
		put_byte(o, '\n');
	}
	if (d->options.link_numbering && d->link_count) {
		put_byte(o, '\n');
		put_text(o, "Links:");
		put_byte(o, '\n');
		for (int i = 0; i < d->link_count && !o->failed; i++) {
			put_number(o, i + 1);
			put_text(o, ". ");
			put_link_entry(o, &d->links[i]);
		}
	}
	flush(o);
	int result = o->failed ? -1 : 0;
	int saved_errno = errno;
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
