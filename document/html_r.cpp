// The layout: text from the HTML parser into the lines of a formatted document.
#include "document/html_r.h"

#include <cstring>

#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_tbl.h"
#include "document/layout_options.h"
#include "document/screen_cell.h"
#include "intl/charsets.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"

const palette_color terminal_palette[16] = {
	{0, 0, 0},       {128, 0, 0},   {0, 128, 0},    {170, 85, 0},
	{0, 0, 128},     {128, 0, 128}, {0, 128, 128},  {170, 170, 170},
	{85, 85, 85},    {255, 85, 85}, {85, 255, 85},  {255, 255, 85},
	{85, 85, 255},   {255, 85, 255}, {85, 255, 255}, {255, 255, 255},
};

const recode_table *layout_recode_table;
int layout_form_counter;
const char *layout_document_url;

// ---------------------------------------------------------------------------------------------
// Run-wide state of one formatting run (nested table parts save and restore what they change).

// The first link that may still have positions on the current line.
static int first_open_link;
// Anchors after this place in the document's anchor list may still lie on the current line.
static list_head *first_open_anchor;
// The first anchor recorded since text was last written, or none.
static document_anchor *pending_anchors;
// The next line end only resets the column.
static int skip_line_end;
// Runs that would cross the right edge are dropped (horizontal rules).
static int cut_at_edge;

// The link of the previous text (all none for plain text): references to the element's shared
// texts.
struct remembered_link {
	char *url;
	char *target;
	char *image_url;
	form_field *field;
};
static remembered_link last_link;

static void clear_last_link()
{
	shared_text_release(last_link.url);
	shared_text_release(last_link.target);
	shared_text_release(last_link.image_url);
	last_link = {};
}

static bool in_link(const remembered_link &l)
{
	return l.url || l.image_url || l.field;
}

static bool same_text(const char *a, const char *b)
{
	if (a == b)
		return true;
	if (!a || !b)
		return false;
	return !strcmp(a, b);
}

static const html_callbacks layout_callbacks = {layout_write_text, layout_end_line, html_special,
						layout_table_hook};

long layout_part_runs;

// ---------------------------------------------------------------------------------------------
// Arithmetic and colours

void report_layout_overflow(int a, int b, const char *file, int line)
{
	report_fatal_error("ERROR: arithmetic overflow at %s:%d: %d + %d", source_base_name(file), line,
			   a, b);
}

static int max_int(int a, int b)
{
	return a > b ? a : b;
}

struct palette_cache_entry {
	int result; // -1 empty
	int n;
	unsigned char red, green, blue;
};
static palette_cache_entry palette_cache[4096];
static bool palette_cache_ready;

int nearest_palette_color(int color, int n)
{
	if (n > 16)
		internal_error("invalid length %d", n);
	int r = color_red(color), g = color_green(color), b = color_blue(color);
	if (!palette_cache_ready) {
		for (palette_cache_entry &e : palette_cache)
			e.result = -1;
		palette_cache_ready = true;
	}
	palette_cache_entry &slot = palette_cache[(8 * r + 4 * g + b + n) & 4095];
	if (slot.result >= 0 && slot.n == n && slot.red == r && slot.green == g && slot.blue == b)
		return slot.result;
	int best = 0;
	long best_distance = -1;
	for (int i = 0; i < n; i++) {
		long dr = r - terminal_palette[i].red;
		long dg = g - terminal_palette[i].green;
		long db = b - terminal_palette[i].blue;
		long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
		if (best_distance < 0 || d < best_distance) {
			best_distance = d;
			best = i;
		}
	}
	slot = {best, n, (unsigned char)r, (unsigned char)g, (unsigned char)b};
	return best;
}

int readable_color_pair(int fg, int bg)
{
	static const unsigned char unreadable[][2] = {
		{0, 4}, {0, 8}, {0, 12}, {1, 3}, {1, 5}, {1, 8},  {1, 12},
		{2, 6}, {3, 5}, {3, 12}, {4, 8}, {4, 12}, {5, 8}, {5, 12},
	};
	int lo = fg < bg ? fg : bg, hi = fg < bg ? bg : fg;
	bool bad = lo == hi;
	for (const auto &pair : unreadable)
		if (pair[0] == lo && pair[1] == hi)
			bad = true;
	if (!bad)
		return fg;
	if ((fg == 4 || fg == 12) && (bg == 0 || bg == 8))
		return 6;
	return bg == 2 || bg == 6 || bg == 7 ? 0 : 7;
}

// The cell attribute of the top element's text; the last text-attribute words are cached.
struct attribute_memory {
	bool valid;
	unsigned char flags;
	int fg;
	int bg;
	int attribute;
};
static attribute_memory attribute_cache;

static int text_attribute(const open_element *e)
{
	if (attribute_cache.valid && attribute_cache.flags == e->flags && attribute_cache.fg == e->fg &&
	    attribute_cache.bg == e->bg)
		return attribute_cache.attribute;
	int bg = nearest_palette_color(e->bg, 8);
	int fg = readable_color_pair(nearest_palette_color(e->fg, 16), bg);
	if (e->flags & ATTR_ITALIC)
		fg ^= 1;
	if (e->flags & ATTR_UNDERLINE) {
		fg ^= 4;
		fg |= 8;
	}
	if (e->flags & ATTR_BOLD)
		fg |= 8;
	fg = readable_color_pair(fg, bg);
	if (e->flags & ATTR_FRAME)
		bg += 16;
	int attribute = (fg & 7) | (bg << 3) | ((fg & 8) ? CELL_BRIGHT : 0);
	attribute_cache = {true, e->flags, e->fg, e->bg, attribute & 0xff};
	return attribute & 0xff;
}

// ---------------------------------------------------------------------------------------------
// Lines and cells

static document_line *document_line_at(formatted_document *d, int y)
{
	document_grow_lines(d, checked_layout_add(y, 1));
	return &d->lines[y];
}

void grow_lines(document_part *part, int y)
{
	if (part->document)
		document_line_at(part->document, checked_layout_add(part->y_offset, y));
}

void grow_line(document_part *part, int y, int x)
{
	if (!part->document)
		return;
	document_line *l = document_line_at(part->document, checked_layout_add(part->y_offset, y));
	document_line_reach(part->document, l, checked_layout_add(part->x_offset, x), part->background);
}

void set_layout_cell(document_part *part, int x, int y, unsigned char character, int attribute)
{
	if (!part->document)
		return;
	grow_line(part, y, x);
	document_line *l = &part->document->lines[part->y_offset + y];
	l->cells[part->x_offset + x] = {character, (unsigned char)attribute};
}

void fill_cells(document_part *part, int x, int y, int count, unsigned char character, int attribute)
{
	if (!part->document || count <= 0)
		return;
	grow_line(part, y, checked_layout_add(x, count - 1));
	document_line *l = &part->document->lines[part->y_offset + y];
	for (int i = 0; i < count; i++)
		l->cells[part->x_offset + x + i] = {character, (unsigned char)attribute};
}

// ---------------------------------------------------------------------------------------------
// Anchors and the relocation of positions

void add_anchor(formatted_document *document, const char *name, int x, int y)
{
	if (!document)
		return;
	document_anchor *a = mem_calloc<document_anchor>();
	int length;
	a->name = str_new(&length);
	add_html_escaped(&a->name, &length, name, strlen(name), HTML_ESCAPE_RAW_DECODED);
	a->x = x;
	a->y = y;
	add_to_list_end(document->anchors, &a->list);
	if (!pending_anchors)
		pending_anchors = a;
}

// An anchor moved from line old_y down to new_y: the memo of anchors above the parts to come
// keeps its bound above every anchor it holds.
static void note_anchor_move(formatted_document *doc, int old_y, int new_y)
{
	if (old_y < doc->anchor_memo_bound && new_y >= doc->anchor_memo_bound)
		doc->anchor_memo_bound = new_y + 1;
}

// The place in the anchor list from which a part beginning at line y looks for anchors that may
// still move: past the anchors the memo holds when they all lie above y, and past those that
// follow them and lie above y (which the memo then takes in).
static list_head *first_anchor_for_part(formatted_document *doc, int y)
{
	if (doc->anchor_memo_bound > y)
		return &doc->anchors;
	list_head *at = doc->anchor_memo_end ? doc->anchor_memo_end : &doc->anchors;
	while (at->next != &doc->anchors && list_record<document_anchor>(at->next)->y < y) {
		at = at->next;
		int below = list_record<document_anchor>(at)->y + 1;
		if (below > doc->anchor_memo_bound)
			doc->anchor_memo_bound = below;
	}
	doc->anchor_memo_end = at;
	return at;
}

// Moves the positions of links and anchors on part line b from column a on to line d, shifted
// by c - a; with d negative the link positions are removed instead (anchors stay).
static void relocate_line_positions(document_part *p, int a, int b, int c, int d)
{
	formatted_document *doc = p->document;
	if (!doc)
		return;
	int y = p->y_offset + b;
	int xa = p->x_offset + a;
	int ny = p->y_offset + d;
	int dx = c - a;
	for (int i = first_open_link; i < doc->link_count; i++) {
		page_link *l = &doc->links[i];
		while (l->first_open < l->position_count && l->positions[l->first_open].y < y)
			l->first_open++;
		if (l->first_open == l->position_count) {
			if (i == first_open_link && i + 1 < doc->link_count)
				first_open_link++;
			continue;
		}
		if (d < 0) {
			int w = l->first_open;
			for (int r = l->first_open; r < l->position_count; r++) {
				cell_position q = l->positions[r];
				if (q.y == y && q.x >= xa)
					continue;
				l->positions[w++] = q;
			}
			l->position_count = w;
		} else {
			for (int r = l->first_open; r < l->position_count; r++) {
				cell_position &q = l->positions[r];
				if (q.y == y && q.x >= xa) {
					q.y = ny;
					q.x = checked_layout_add(q.x, dx);
				}
			}
		}
	}
	if (!first_open_anchor)
		return;
	while (first_open_anchor->next != &doc->anchors &&
	       list_record<document_anchor>(first_open_anchor->next)->y < y)
		first_open_anchor = first_open_anchor->next;
	if (d < 0)
		return;
	for (list_head *n = first_open_anchor->next; n != &doc->anchors; n = n->next) {
		document_anchor *an = list_record<document_anchor>(n);
		if (an->y == y && an->x >= xa) {
			note_anchor_move(doc, an->y, ny);
			an->y = ny;
			an->x = checked_layout_add(an->x, dx);
		}
	}
}

// Centres or right-aligns a finished line of the part.
static void align_line(document_part *p, int line)
{
	formatted_document *doc = p->document;
	if (!doc)
		return;
	const open_element *top = html_top();
	int align = top->para.align;
	if (align != ALIGN_CENTER && align != ALIGN_RIGHT)
		return;
	int y = p->y_offset + line;
	if (y >= doc->line_count)
		return;
	document_line *l = &doc->lines[y];
	int content = l->length - p->x_offset;
	if (content <= 0)
		return;
	int limit = max_int(0, top->para.width - top->para.right_margin);
	int shift = limit - content;
	if (align == ALIGN_CENTER)
		shift /= 2;
	if (shift <= 0)
		return;
	int old_length = l->length;
	document_line_reach(doc, l, checked_layout_add(old_length, shift - 1), p->background);
	memmove(l->cells + p->x_offset + shift, l->cells + p->x_offset,
		(size_t)content * sizeof(screen_cell));
	for (int i = 0; i < shift; i++)
		l->cells[p->x_offset + i] = {' ', (unsigned char)p->background};
	relocate_line_positions(p, 0, line, shift, line);
}

// ---------------------------------------------------------------------------------------------
// The break-point map of the current line

static void break_map_reach(document_part *p, int columns)
{
	if (columns <= p->break_map_capacity)
		return;
	int old = p->break_map_capacity;
	mem_grow_array(p->break_map, p->break_map_capacity, columns);
	memset(p->break_map + old, 0, (size_t)(p->break_map_capacity - old));
}

static void clear_break_map(document_part *p)
{
	if (p->break_map_used > 0)
		memset(p->break_map, 0, (size_t)p->break_map_used);
	p->break_map_used = 0;
}

// Wraps the current line while it reaches beyond the limit.
static void wrap_line(document_part *p, const open_element *top)
{
	int left = top->para.left_margin;
	int right = top->para.right_margin;
	int limit = max_int(0, top->para.width - right);
	while (p->column > limit && p->column > left) {
		int point = -1;
		if (limit >= p->break_search_start) {
			for (int c = limit; c >= left; c--)
				if (p->break_map[c]) {
					point = c;
					break;
				}
		}
		if (point < 0) {
			int from = max_int(max_int(limit + 1, left), p->break_search_start);
			for (int c = from; c < p->column; c++)
				if (p->break_map[c]) {
					point = c;
					break;
				}
		}
		if (point < 0) {
			p->break_search_start = p->column;
			p->x_reached = max_int(p->x_reached, checked_layout_add(p->column, right));
			return;
		}
		p->x_reached = max_int(p->x_reached, checked_layout_add(point, right));
		int moved = p->column - (point + 1);
		formatted_document *doc = p->document;
		if (doc) {
			int y = p->y_offset + p->line;
			document_line_at(doc, y + 1);
			document_line *from = &doc->lines[y];
			document_line *to = &doc->lines[y + 1];
			int src = p->x_offset + point + 1;
			if (moved > 0) {
				document_line_reach(doc, to, checked_layout_add(p->x_offset + left, moved - 1), p->background);
				from = &doc->lines[y];
				int available = from->length - src;
				int n = moved < available ? moved : available;
				if (n > 0)
					memcpy(to->cells + p->x_offset + left, from->cells + src,
					       (size_t)n * sizeof(screen_cell));
			}
			relocate_line_positions(p, point + 1, p->line, left, p->line + 1);
			relocate_line_positions(p, point, p->line, 0, -1);
			int cut = p->x_offset + point;
			if (from->length <= p->x_offset + p->column) {
				if (from->length > cut)
					from->length = cut;
			} else {
				for (int i = cut; i < p->x_offset + p->column; i++)
					from->cells[i] = {' ', (unsigned char)p->background};
			}
		}
		if (moved > 0)
			memmove(p->break_map + left, p->break_map + point + 1, (size_t)moved);
		for (int c = left + moved; c < p->break_map_used; c++)
			p->break_map[c] = 0;
		if (p->break_map_used > left + moved)
			p->break_map_used = left + moved;
		p->break_search_start = 0;
		p->line++;
		p->column = moved ? left + moved : -1;
		p->height = max_int(p->height, p->line + (p->column != -1 ? 1 : 0));
		align_line(p, p->line - 1);
		if (!moved)
			skip_line_end = 1;
	}
}

// ---------------------------------------------------------------------------------------------
// The parser's callbacks

static int link_kind_of(const form_field *f)
{
	switch (f->kind) {
	case FIELD_TEXT:
	case FIELD_PASSWORD:
	case FIELD_FILE:
		return LINK_FIELD;
	case FIELD_TEXTAREA:
		return LINK_TEXTAREA;
	case FIELD_CHECKBOX:
	case FIELD_RADIO:
		return LINK_CHECKBOX;
	case FIELD_SELECT:
		return LINK_SELECT;
	default:
		return LINK_BUTTON;
	}
}

static void add_run_positions(document_part *p, page_link *l, int length)
{
	document_add_link_positions(p->document, l, checked_layout_add(p->x_offset, p->column),
				    checked_layout_add(p->y_offset, p->line), length);
}

// Writes the marker before a new link: its number, or the braille terminal's sign.
static void write_link_marker(document_part *p, open_element *top)
{
	const layout_options *o = html_current_options();
	char marker[16];
	if (o->link_numbering) {
		int length;
		char *text = str_new(&length);
		str_add_char(&text, &length, '[');
		str_add_num(&text, &length, p->link_number);
		str_add_char(&text, &length, ']');
		copy_bounded(marker, text, sizeof marker);
		mem_free(text);
	} else if (o->braille) {
		int kind = top->field ? top->field->kind : 0;
		if (kind == FIELD_TEXT || kind == FIELD_PASSWORD || kind == FIELD_FILE ||
		    kind == FIELD_TEXTAREA)
			copy_bounded(marker, ">", sizeof marker);
		else if (kind == FIELD_CHECKBOX || kind == FIELD_RADIO || kind == FIELD_SELECT)
			marker[0] = 0;
		else
			copy_bounded(marker, "~", sizeof marker);
	} else {
		return;
	}
	if (!marker[0])
		return;
	char *url = top->link_url, *target = top->link_target, *image = top->image_url;
	form_field *field = top->field;
	top->link_url = top->link_target = top->image_url = nullptr;
	top->field = nullptr;
	layout_write_text(p, marker, (int)strlen(marker));
	top->link_url = url;
	top->link_target = target;
	top->image_url = image;
	top->field = field;
	if (field && field->kind == FIELD_TEXTAREA) {
		layout_end_line(p);
		if (p->column < top->para.left_margin)
			p->column = top->para.left_margin;
	}
}

// The target of the document's newest link: links in a row mostly share one, so the arena copy
// of the link before serves when the texts are the same.
static char *copy_link_target(formatted_document *doc, const char *target)
{
	if (target && doc->link_count >= 2) {
		char *previous = doc->links[doc->link_count - 2].target;
		if (previous && !strcmp(previous, target))
			return previous;
	}
	return arena_copy(&doc->link_arena, target);
}

// What a run's pieces share: whether the link of the run was settled (at its first piece that
// is written), the index of the page_link its pieces add positions to (-1 none) and the cell
// attribute.
struct run_state {
	bool settled;
	int link;
	int attribute;
};

// Settles the link of a run at its first written piece: the previous link continues, or a new
// one begins (with its marker), or the text is plain.
static void settle_run_link(document_part *p, open_element *top, run_state *r)
{
	r->settled = true;
	r->link = -1;
	formatted_document *doc = p->document;
	if (in_link(last_link) || top->link_url || top->image_url || top->field) {
		if (same_text(top->link_url, last_link.url) && same_text(top->link_target, last_link.target) &&
		    same_text(top->image_url, last_link.image_url) && top->field == last_link.field) {
			if (doc) {
				if (!doc->link_count)
					internal_error("no link");
				r->link = doc->link_count - 1;
			}
		} else {
			clear_last_link();
			if (top->link_url || top->image_url || top->field) {
				write_link_marker(p, top);
				int number = p->link_number;
				p->link_number = checked_layout_add(p->link_number, 1);
				last_link.url = shared_text_retain(top->link_url);
				last_link.target = shared_text_retain(top->link_target);
				last_link.image_url = shared_text_retain(top->image_url);
				last_link.field = top->field;
				if (doc) {
					page_link *l = document_new_link(doc);
					l->number = number;
					form_field *f = top->field;
					if (!f) {
						l->kind = LINK_PLAIN;
						l->url = arena_copy(&doc->link_arena, top->link_url);
						l->target = copy_link_target(doc, top->link_target);
					} else {
						l->kind = link_kind_of(f);
						l->field = f;
						l->target = copy_link_target(doc, f->target);
					}
					l->image_url = arena_copy(&doc->link_arena, top->image_url);
					int bg8 = nearest_palette_color(top->bg, 8);
					if (l->kind == LINK_FIELD || l->kind == LINK_TEXTAREA) {
						int fg8 = nearest_palette_color(top->fg, 8);
						l->highlight = cell_color_attribute(readable_color_pair(fg8, bg8), bg8);
					} else {
						int link8 = nearest_palette_color(top->link_color, 8);
						l->highlight = cell_color_attribute(readable_color_pair(bg8, link8), link8);
					}
					r->link = doc->link_count - 1;
				}
			}
		}
	}
	r->attribute = text_attribute(top);
}

// Writes one piece of a run: outside preformatted text a word with the blank that ends it, else
// the whole run.
static void write_piece(document_part *p, open_element *top, const char *text, int length,
			bool pre, run_state *r)
{
	int align = top->para.align;
	int left = top->para.left_margin;
	if (!pre)
		while (length && p->column <= left && text[0] == ' ') {
			text++;
			length--;
		}
	if (!length)
		return;
	if (p->column < left)
		p->column = left;
	if (!(text[0] == ' ' && (length == 1 || text[1] == ' ')))
		pending_anchors = nullptr;
	if (!r->settled)
		settle_run_link(p, top, r);
	formatted_document *doc = p->document;
	if (r->link >= 0)
		add_run_positions(p, &doc->links[r->link], length);
	p->height = max_int(p->height, checked_layout_add(p->line, 1));
	if (cut_at_edge) {
		int limit = max_int(0, top->para.width - top->para.right_margin);
		if (checked_layout_add(p->column, length) > limit)
			return;
	}
	int end_column = checked_layout_add(p->column, length);
	if (doc) {
		document_line *l = document_line_at(doc, checked_layout_add(p->y_offset, p->line));
		int x = checked_layout_add(p->x_offset, p->column);
		int last = checked_layout_add(x, length - 1);
		// Text that continues the line within its cells needs no padding.
		if (x <= l->length && last < l->allocated)
			l->length = last + 1 > l->length ? last + 1 : l->length;
		else
			document_line_reach(doc, l, last, p->background);
		screen_cell *cell = l->cells + x;
		unsigned char attribute = (unsigned char)r->attribute;
		for (int i = 0; i < length; i++)
			cell[i] = {(unsigned char)text[i], attribute};
	}
	if (align != ALIGN_PRE) {
		break_map_reach(p, end_column);
		unsigned char *map = p->break_map + p->column;
		memset(map, 0, (size_t)length);
		for (const char *b = text; (b = static_cast<const char *>(memchr(b, ' ', (size_t)(text + length - b))));
		     b++)
			map[b - text] = 1;
		if (p->break_map_used < end_column)
			p->break_map_used = end_column;
	}
	p->column = end_column;
	skip_line_end = 0;
	if (align != ALIGN_PRE && p->column > top->para.width - top->para.right_margin)
		wrap_line(p, top);
	p->line_chars = checked_layout_add(p->line_chars, length);
	int unwrapped = checked_layout_add(checked_layout_add(left, p->line_chars), top->para.right_margin);
	if (text[length - 1] == ' ' && !pre)
		unwrapped--;
	p->unwrapped_width = max_int(p->unwrapped_width, unwrapped);
}

// A run of text in the top element's attributes. Outside preformatted text it is laid out as
// word by word (a word ends after its blank): the words that fit the line together, the word
// that crosses the limit alone; the link and the attribute are settled once for the run.
void layout_write_text(void *context, const char *text, int length)
{
	document_part *p = static_cast<document_part *>(context);
	if (length < 0)
		report_too_large_block(__FILE__, __LINE__);
	open_element *top = html_top();
	int align = top->para.align;
	bool pre = align == ALIGN_PRE || align == ALIGN_PRE_WRAP;
	run_state r = {false, -1, 0};
	const char *end = text + length;
	int limit = max_int(0, top->para.width - top->para.right_margin);
	while (text < end) {
		const char *piece_end = nullptr;
		if (!pre && r.settled && !cut_at_edge && text[0] != ' ') {
			// The words that still fit the line go as one piece: nothing wraps inside it,
			// so it lays out as they would one by one.
			int column = max_int(p->column, top->para.left_margin);
			int64_t room = (int64_t)limit - column;
			if (room >= end - text)
				piece_end = end;
			else if (room > 0)
				if (const void *blank = memrchr(text, ' ', (size_t)room))
					piece_end = static_cast<const char *>(blank) + 1;
		}
		if (!piece_end) {
			piece_end = end;
			if (!pre)
				if (const void *blank = memchr(text, ' ', (size_t)(end - text)))
					piece_end = static_cast<const char *>(blank) + 1;
		}
		write_piece(p, top, text, (int)(piece_end - text), pre, &r);
		text = piece_end;
	}
}

void layout_end_line(void *context)
{
	document_part *p = static_cast<document_part *>(context);
	const open_element *top = html_top();
	int left = top->para.left_margin;
	if (p->column != -1)
		p->x_reached = max_int(p->x_reached, checked_layout_add(p->column, top->para.right_margin));
	if (skip_line_end) {
		skip_line_end = 0;
		p->column = -1;
		p->line_chars = 0;
		return;
	}
	formatted_document *doc = p->document;
	if (doc) {
		int y = checked_layout_add(p->y_offset, p->line);
		document_line_at(doc, checked_layout_add(y, 1));
		document_line *l = &doc->lines[y];
		int x = p->x_offset + p->column;
		if (p->column > left && x <= l->length && l->cells[x - 1].character == ' ') {
			relocate_line_positions(p, p->column - 1, p->line, 0, -1);
			if (l->length == x)
				l->length--;
			p->column--;
		}
		if (p->column > 0)
			align_line(p, p->line);
		if (pending_anchors) {
			for (list_head *n = &pending_anchors->list; n != &doc->anchors; n = n->next) {
				document_anchor *a = list_record<document_anchor>(n);
				note_anchor_move(doc, a->y, y + 1);
				a->x = p->x_offset;
				a->y = y + 1;
			}
		}
	}
	p->line = checked_layout_add(p->line, 1);
	p->column = -1;
	p->line_chars = 0;
	clear_break_map(p);
	p->break_search_start = 0;
}

// ---------------------------------------------------------------------------------------------
// Special notices

static void advance_grid(frame_grid *g)
{
	if (++g->next_column >= g->columns) {
		g->next_column = 0;
		g->next_row++;
	}
}

static frame_slot *next_free_slot(frame_grid *g)
{
	if (g->next_row >= g->rows || g->next_column >= g->columns)
		return nullptr;
	return &g->slots[g->next_row * g->columns + g->next_column];
}

static void *special_frameset(document_part *p, const frameset_description *d)
{
	if (d->columns <= 0 || d->rows <= 0)
		internal_error("zero size of frameset");
	if (!p->document)
		return nullptr;
	int64_t count = (int64_t)d->columns * d->rows;
	if (count >= (int64_t)(MAX_BLOCK_SIZE / sizeof(frame_slot)))
		report_too_large_block(__FILE__, __LINE__);
	frame_grid *g = mem_calloc<frame_grid>();
	g->count = (int)count;
	g->columns = d->columns;
	g->rows = d->rows;
	g->slots = mem_calloc_array<frame_slot>((size_t)count + 1);
	for (int i = 0; i <= g->count; i++) {
		frame_slot &s = g->slots[i];
		s.margin_width = s.margin_height = -1;
		s.scrolling = 2;
		if (i < g->count) {
			s.width = d->column_widths[i % d->columns];
			s.height = d->row_heights[i / d->columns];
		}
	}
	if (d->parent) {
		frame_slot *s = next_free_slot(d->parent);
		if (!s) {
			// Nothing would own a grid that has no slot to go to.
			free_frame_grid(g);
			return nullptr;
		}
		s->sub_grid = g;
		advance_grid(d->parent);
		return g;
	}
	if (p->document->frames) {
		free_frame_grid(g);
		return nullptr;
	}
	p->document->frames = g;
	return g;
}

static void special_frame(const frame_description *d)
{
	frame_slot *s = d->grid ? next_free_slot(d->grid) : nullptr;
	if (!s)
		return;
	s->sub_grid = nullptr;
	s->name = heap_copy_string(d->name);
	s->url = heap_copy_string(d->url);
	s->margin_width = d->margin_width;
	s->margin_height = d->margin_height;
	s->scrolling = d->scrolling;
	advance_grid(d->grid);
}

static void special_form_control(document_part *p, form_field *f)
{
	if (!p->document) {
		add_to_list(p->measured_fields, &f->list);
		return;
	}
	f->control_position = layout_form_counter++;
	if (f->default_value &&
	    (f->kind == FIELD_TEXT || f->kind == FIELD_PASSWORD || f->kind == FIELD_TEXTAREA)) {
		// A textarea's value is raw source text, whose character references are decoded
		// here; an INPUT's value had them decoded when its attribute was read.
		const layout_options *references =
			f->kind == FIELD_TEXTAREA ? html_current_options() : nullptr;
		char *converted = convert_text_buffer(layout_recode_table, f->default_value,
						      (int)strlen(f->default_value), references);
		mem_free(f->default_value);
		f->default_value = converted;
		// A non-breaking space (a raw one, or a textarea's reference) is a blank in a value,
		// as in attributes; a textarea's line ends become "\n".
		bool textarea = f->kind == FIELD_TEXTAREA;
		char *w = converted;
		for (const char *r = converted; *r; r++) {
			if (*r == '\r' && textarea) {
				*w++ = '\n';
				if (r[1] == '\n')
					r++;
			} else if (*r == (char)NBSP_MARKER) {
				*w++ = ' ';
			} else {
				*w++ = *r;
			}
		}
		*w = 0;
	}
	add_to_list(p->document->form_fields, &f->list);
}

static void special_refresh(document_part *p, const html_refresh *r)
{
	formatted_document *doc = p->document;
	if (!doc || doc->refresh_url || !layout_document_url)
		return;
	char *url = r->url ? resolve_url(layout_document_url, r->url) : heap_copy_string(layout_document_url);
	if (!url)
		return;
	doc->refresh_url = url;
	doc->refresh_seconds = r->seconds;
}

void *html_special(void *context, int code, void *data)
{
	document_part *p = static_cast<document_part *>(context);
	switch (code) {
	case HTML_SPECIAL_ANCHOR:
		if (p->document)
			add_anchor(p->document, static_cast<const char *>(data),
				   checked_layout_add(p->x_offset, p->column < 0 ? 0 : p->column),
				   checked_layout_add(p->y_offset, p->line));
		return nullptr;
	case HTML_SPECIAL_CONTROL:
		special_form_control(p, static_cast<form_field *>(data));
		return nullptr;
	case HTML_SPECIAL_TABLE:
		return const_cast<recode_table *>(layout_recode_table);
	case HTML_SPECIAL_FORMATTING:
		return p->document ? (void *)1 : nullptr;
	case HTML_SPECIAL_FRAMESET:
		return special_frameset(p, static_cast<const frameset_description *>(data));
	case HTML_SPECIAL_FRAME:
		special_frame(static_cast<const frame_description *>(data));
		return nullptr;
	case HTML_SPECIAL_SCRIPT:
	case HTML_SPECIAL_BASE:
		return nullptr;
	case HTML_SPECIAL_NO_WRAP:
		cut_at_edge = data != nullptr;
		return nullptr;
	case HTML_SPECIAL_REFRESH:
		special_refresh(p, static_cast<const html_refresh *>(data));
		return nullptr;
	default:
		internal_error("html_special: unknown code %d", code);
	}
}

// ---------------------------------------------------------------------------------------------
// Parts

document_part *format_html_part(const char *start, const char *end, int alignment, int margin,
				int width, formatted_document *document, int x, int y,
				const char *head, int first_link_number)
{
	int saved_first_open_link = first_open_link;
	list_head *saved_first_open_anchor = first_open_anchor;
	int saved_part_margin = part_margin;
	open_element *top = html_top();
	if (!top)
		internal_error("html stack empty");
	if (top->para.wrap_pre && width > html_current_options()->width)
		width = html_current_options()->width;
	if (y < 0)
		internal_error("format_html_part: ys == %d", y);
	if (!document) {
		document_part *cached = lookup_part_cache(start, end, alignment, margin, width, x,
							  first_link_number);
		if (cached)
			return cached;
	}
	layout_part_runs++;
	if (document) {
		// The region's record may move as nested parts add theirs: it is found again at the end.
		text_region *region = document_new_region(document);
		region->x = x;
		region->y = y;
		region->width_limit = table_level > 0 ? width : 2147483646;
		first_open_link = document->link_count;
		first_open_anchor = first_anchor_for_part(document, y);
	} else {
		first_open_anchor = nullptr;
	}
	pending_anchors = nullptr;
	part_margin = margin;
	clear_last_link();
	bool pre = alignment == ALIGN_PRE || alignment == ALIGN_PRE_WRAP;
	skip_line_end = !pre;

	document_part *p = mem_calloc<document_part>();
	p->document = document;
	p->x_offset = x;
	p->y_offset = y;
	p->link_number = first_link_number;
	init_list(p->measured_fields);
	p->background = cell_color_attribute(nearest_palette_color(top->fg, 16),
					     nearest_palette_color(top->para.bgcolor, 8));
	open_element *base = push_element_copy();
	set_element_unclosable(base, UNCLOSABLE_BASE);
	base->para.align = alignment;
	base->para.left_margin = base->para.right_margin = margin;
	base->para.width = width;
	base->para.list_level = base->para.list_counter = base->para.dd_margin = 0;
	if (pre)
		base->flags |= ATTR_FIXED;
	p->column = -1;
	p->line = 0;

	run_html_parser(start, end, &layout_callbacks, p, head);

	p->unwrapped_width = max_int(p->unwrapped_width, p->x_reached);
	if (pre)
		p->height = max_int(p->height, p->line);
	skip_line_end = 0;
	html_run.pending_breaks = 1;
	clear_last_link();
	for (;;) {
		open_element *e = html_top();
		if (!e)
			internal_error("html stack trashed");
		if (e == base)
			break;
		if (e->unclosable == UNCLOSABLE_BASE)
			internal_error("html stack trashed");
		pop_element(e);
	}
	set_element_unclosable(base, CLOSABLE);
	pop_element(base);
	if (p->break_map)
		mem_free(p->break_map);
	p->break_map = nullptr;
	p->break_map_capacity = p->break_map_used = 0;
	if (document) {
		// The part's last region (after its last table, if it has one) ends with the part.
		text_region *last = &document->regions[document->region_count - 1];
		last->height = max_int(0, p->y_offset + p->height - last->y);
	}
	foreach_record_safe(form_field, f, next, p->measured_fields) {
		del_from_list(&f->list);
		free_form_field(f);
	}
	first_open_link = saved_first_open_link;
	first_open_anchor = saved_first_open_anchor;
	part_margin = saved_part_margin;
	clear_last_link();
	if (!document && table_level >= 2)
		store_part_cache(start, end, alignment, margin, width, x, first_link_number, p);
	return p;
}

void free_document_part(document_part *part)
{
	if (!part)
		return;
	if (part->break_map)
		mem_free(part->break_map);
	mem_free(part);
}
