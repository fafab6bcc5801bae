// Formatted documents: records, life cycle, options, character set and the link index.
#include "document/fdoc.h"

#include <algorithm>
#include <cstring>

#include "document/html.h"
#include "document/html_forms.h"
#include "document/html_head.h"
#include "document/html_r.h"
#include "intl/charsets.h"
#include "net/cache.h"
#include "protocols/http_header.h"
#include "runtime/error.h"
#include "runtime/string.h"

#include "net/objreq.h"

// ---------------------------------------------------------------------------------------------
// Options

void copy_layout_options(layout_options *to, const layout_options *from)
{
	*to = *from;
	// The structure assignment has copied only the pointer; each options record needs a name of
	// its own because free_layout_options frees it. An earlier name in the target is overwritten
	// without being freed.
	to->frame_name = heap_copy_string(from->frame_name);
}

void free_layout_options(layout_options *options)
{
	free_text(options->frame_name);
	options->frame_name = nullptr;
}

// Decides whether a cached document can be reused. document_charset is not compared, because
// format_document writes it into the document's own copy and a caller's options need not hold the
// same value.
int layout_options_differ(const layout_options *a, const layout_options *b)
{
	const int fa[] = {a->width, a->height, a->x, a->y, a->scrolling, a->color_level,
			  a->output_charset, a->assumed_charset, a->hard_assume, a->braille, a->tables,
			  a->frames, a->break_long_lines, a->images, a->image_names, a->margin,
			  a->scripting, a->plain, a->link_numbering, a->table_order, a->auto_refresh,
			  a->font_size, a->display_images, a->image_scale, a->bare_image_autoscale};
	const int fb[] = {b->width, b->height, b->x, b->y, b->scrolling, b->color_level,
			  b->output_charset, b->assumed_charset, b->hard_assume, b->braille, b->tables,
			  b->frames, b->break_long_lines, b->images, b->image_names, b->margin,
			  b->scripting, b->plain, b->link_numbering, b->table_order, b->auto_refresh,
			  b->font_size, b->display_images, b->image_scale, b->bare_image_autoscale};
	// Pins the number of compared options. A new option has to go into both arrays at the same
	// position, or two different layouts would count as equal.
	static_assert(sizeof fa == 25 * sizeof(int));
	if (memcmp(fa, fb, sizeof fa))
		return 1;
	// All four bytes of each colour count, as the records store them.
	if (a->default_fg != b->default_fg || a->default_bg != b->default_bg ||
	    a->default_link != b->default_link)
		return 1;
	// A missing name equals only another missing name; two present names are compared without
	// regard to case.
	if (!a->frame_name || !b->frame_name)
		return a->frame_name != b->frame_name;
	return strcmp_nocase(a->frame_name, b->frame_name) != 0;
}

// ---------------------------------------------------------------------------------------------
// Form controls and frame grids

static void free_text_array(char **texts, int count)
{
	if (!texts)
		return;
	for (int i = 0; i < count; i++)
		free_text(texts[i]);
	mem_free(texts);
}

void free_form_field(form_field *f)
{
	if (!f)
		return;
	free_text(f->action);
	free_text(f->target);
	free_text(f->onsubmit);
	free_text(f->name);
	free_text(f->form_name);
	free_text(f->label);
	free_text(f->default_value);
	free_text_array(f->option_values, f->option_count);
	free_text_array(f->option_labels, f->option_count);
	free_select_menu_items(f->option_menu);
	mem_free(f);
}

// Copies the whole tree: nested grids are copied by recursion and names and URLs are duplicated,
// so that free_frame_grid on the copy leaves the source intact.
frame_grid *copy_frame_grid(const frame_grid *grid)
{
	if (!grid)
		return nullptr;
	frame_grid *g = mem_alloc<frame_grid>();
	*g = *grid;
	// A grid has count + 1 slots, so a count of 3 means slots 0 to 3. Copying and freeing both run
	// up to and including count.
	g->slots = mem_alloc_array<frame_slot>((size_t)grid->count + 1);
	for (int i = 0; i <= grid->count; i++) {
		g->slots[i] = grid->slots[i];
		g->slots[i].sub_grid = copy_frame_grid(grid->slots[i].sub_grid);
		g->slots[i].name = heap_copy_string(grid->slots[i].name);
		g->slots[i].url = heap_copy_string(grid->slots[i].url);
	}
	return g;
}

void free_frame_grid(frame_grid *grid)
{
	if (!grid)
		return;
	for (int i = 0; i <= grid->count; i++) {
		free_frame_grid(grid->slots[i].sub_grid);
		free_text(grid->slots[i].name);
		free_text(grid->slots[i].url);
	}
	mem_free(grid->slots);
	mem_free(grid);
}

// ---------------------------------------------------------------------------------------------
// The arena

static constexpr size_t ARENA_FIRST_BLOCK = 16 * 1024;
static constexpr size_t ARENA_LARGEST_BLOCK = 4 * 1024 * 1024;

// Adds a block of at least bytes to the address-ordered list.
static char *arena_new_block(document_arena *a, size_t bytes)
{
	if (bytes > MAX_BLOCK_SIZE)
		report_too_large_block(__FILE__, __LINE__);
	char *block = static_cast<char *>(checked_malloc(bytes, 0));
	mem_grow_array(a->blocks, a->block_capacity, a->block_count + 1);
	int i = a->block_count;
	// Blocks at higher addresses move up one place to make room. arena_owns searches this array by
	// halves and would miss blocks if the order were broken.
	while (i > 0 && a->blocks[i - 1].start > block) {
		a->blocks[i] = a->blocks[i - 1];
		i--;
	}
	a->blocks[i] = {block, bytes};
	a->block_count++;
	return block;
}

// Sizes are kept in multiples of their alignment (a power of two), at least one unit.
static size_t arena_round(size_t bytes, size_t align)
{
	// With alignment 8, 13 bytes become 16 and 0 bytes become 8; with alignment 1 a size stays as
	// it is, except that 0 becomes 1.
	bytes = (bytes + align - 1) & ~(align - 1);
	return bytes ? bytes : align;
}

// Hands out memory by advancing free_space through the current block. A piece is not given back
// singly: it lives until free_arena, which is why owners of mixed pointers use document_release.
void *arena_alloc(document_arena *a, size_t bytes, size_t align)
{
	if (bytes > MAX_BLOCK_SIZE)
		report_too_large_block(__FILE__, __LINE__);
	bytes = arena_round(bytes, align);
	// Texts take their bytes only; the next record starts at its alignment after them.
	size_t pad = (size_t)(-(uintptr_t)a->free_space) & (align - 1);
	// For alignment 8, a free_space 5 bytes past a multiple of 8 needs a pad of 3. The pad is
	// tested first because free_left - pad is unsigned and would wrap if the pad were larger.
	if (pad <= a->free_left && bytes <= a->free_left - pad) {
		char *p = a->free_space + pad;
		a->free_space = p + bytes;
		a->free_left -= pad + bytes;
		return p;
	}
	// A cleared arena has next_size 0. Blocks start at 16 KiB and double until they reach 4 MiB;
	// at the first size, a request above 4096 bytes gets its own block.
	if (!a->next_size)
		a->next_size = ARENA_FIRST_BLOCK;
	// A large request gets a block of its own; the current block keeps its free space.
	if (bytes > a->next_size / 4)
		return arena_new_block(a, bytes);
	// The rest of the previous block is given up here, as free_space and free_left now describe
	// the new one.
	char *block = arena_new_block(a, a->next_size);
	a->free_space = block + bytes;
	a->free_left = a->next_size - bytes;
	if (a->next_size < ARENA_LARGEST_BLOCK)
		a->next_size *= 2;
	return block;
}

// Works only for the piece that ends exactly at free_space, the last one cut from the current
// block. old_bytes and align must be those of its allocation, because the end is recomputed by the
// same rounding. On false nothing has changed and the caller has to move the data.
bool arena_grow_in_place(document_arena *a, void *block, size_t old_bytes, size_t new_bytes,
			 size_t align)
{
	if (!block || new_bytes > MAX_BLOCK_SIZE)
		return false;
	old_bytes = arena_round(old_bytes, align);
	new_bytes = arena_round(new_bytes, align);
	if (static_cast<char *>(block) + old_bytes != a->free_space || new_bytes < old_bytes ||
	    new_bytes - old_bytes > a->free_left)
		return false;
	a->free_space += new_bytes - old_bytes;
	a->free_left -= new_bytes - old_bytes;
	return true;
}

char *arena_copy(document_arena *a, const char *text)
{
	if (!text)
		return nullptr;
	size_t n = strlen(text) + 1;
	// Alignment 1 packs texts without padding; arena_alloc pads before the next record that needs
	// it.
	char *copy = static_cast<char *>(arena_alloc(a, n, 1));
	memcpy(copy, text, n);
	return copy;
}

static bool arena_owns(const document_arena *a, const void *block)
{
	const char *p = static_cast<const char *>(block);
	// Blocks freed one after another mostly lie in the same arena block: try it first.
	static const arena_block *last_hit;
	// last_hit is shared by all arenas and may point into another arena's array or one that has
	// since moved, so it is compared with this array's bounds before it is read.
	if (last_hit && last_hit >= a->blocks && last_hit < a->blocks + a->block_count &&
	    p >= last_hit->start && p < last_hit->start + last_hit->size)
		return true;
	int low = 0, high = a->block_count - 1;
	while (low <= high) {
		int middle = (low + high) / 2;
		const arena_block &b = a->blocks[middle];
		if (p < b.start)
			high = middle - 1;
		else if (p >= b.start + b.size)
			low = middle + 1;
		else {
			last_hit = &b;
			return true;
		}
	}
	return false;
}

bool document_arena_owns(const formatted_document *d, const void *block)
{
	return arena_owns(&d->cell_arena, block) || arena_owns(&d->link_arena, block);
}

// The one way to drop a pointer that may come from either arena or from the heap. Arena memory
// stays until the arena goes, and EMPTY_BLOCK, which stands for an array without storage, is left
// alone.
void document_release(formatted_document *d, void *block)
{
	if (block && block != EMPTY_BLOCK && !document_arena_owns(d, block))
		mem_free(block);
}

static void free_arena(document_arena *a)
{
	for (int i = 0; i < a->block_count; i++)
		mem_free(a->blocks[i].start);
	if (a->blocks)
		mem_free(a->blocks);
	*a = {};
}

// ---------------------------------------------------------------------------------------------
// Lines and link records

void document_grow_lines(formatted_document *d, int lines)
{
	if (lines <= d->line_count)
		return;
	if (lines > d->line_capacity) {
		if ((size_t)lines > MAX_BLOCK_SIZE / sizeof(document_line))
			report_too_large_block(__FILE__, __LINE__);
		// The capacity is the next 2^k - 1 lines.
		int64_t capacity = 1;
		// For 20 lines the capacity runs through 1, 3, 7, 15 and 31 and stops at 31. If that would
		// pass the block limit, the exact number of lines is taken instead.
		while (capacity < lines)
			capacity = capacity * 2 + 1;
		if ((size_t)capacity > MAX_BLOCK_SIZE / sizeof(document_line))
			capacity = lines;
		d->lines = mem_realloc_array(d->lines ? d->lines : static_cast<document_line *>(EMPTY_BLOCK),
					     (size_t)capacity);
		d->line_capacity = (int)capacity;
	}
	// The new lines must be all zero: document_line_reach takes length 0, allocated 0 and no cells
	// as the state of an unwritten line. Space past line_count is not cleared before it is needed.
	memset(d->lines + d->line_count, 0, (size_t)(lines - d->line_count) * sizeof(document_line));
	d->line_count = lines;
}

// Room for more records in an array: at least a quarter more than there is, so that reserving a
// few at a time stays linear.
template <typename T> static void reserve_records(T *&array, int used, int &capacity, int more)
{
	// Added in 64 bits, because used + more could pass the range of int.
	int64_t wanted = (int64_t)used + more;
	if (more <= 0 || wanted <= capacity)
		return;
	// A full array of 4096 asked for one more record grows to 5120 rather than to 4097.
	wanted = std::max<int64_t>(wanted, (int64_t)capacity + capacity / 4);
	array = mem_realloc_array(array ? array : static_cast<T *>(EMPTY_BLOCK), (size_t)wanted);
	capacity = (int)wanted;
}

// The answer points into d->links, which may move when another link is taken or room is reserved,
// so it must not be held across such a call.
page_link *document_new_link(formatted_document *d)
{
	// Each record is cleared as it is taken, so the room not yet in use is never written to
	// (nor, in a large array, made resident).
	if (d->link_count >= d->link_capacity) {
		// Doubling while few; a quarter more at a time once they run into thousands, which
		// keeps a link-heavy page's largest array near its size.
		if (d->link_capacity < 4096)
			mem_grow_array(d->links, d->link_capacity, d->link_count + 1);
		else
			reserve_records(d->links, d->link_count, d->link_capacity, 1);
	}
	page_link *l = &d->links[d->link_count++];
	memset(l, 0, sizeof *l);
	return l;
}

void document_reserve_links(formatted_document *d, int more)
{
	reserve_records(d->links, d->link_count, d->link_capacity, more);
}

void document_reserve_regions(formatted_document *d, int more)
{
	reserve_records(d->regions, d->region_count, d->region_capacity, more);
}

// Grows an array of the arena holding used elements of size bytes from capacity to wanted: in
// place when it is the arena's newest block, else into a new block of at least twice the
// capacity, into which the used elements move (the old block is freed when it came from
// elsewhere). Answers the new capacity.
static int arena_grow_array(formatted_document *d, document_arena *a, void **array, int used,
			    int capacity, int64_t wanted, size_t size, size_t align)
{
	if ((size_t)wanted > MAX_BLOCK_SIZE / size)
		report_too_large_block(__FILE__, __LINE__);
	if (*array && *array != EMPTY_BLOCK &&
	    arena_grow_in_place(a, *array, (size_t)capacity * size, (size_t)wanted * size, align))
		return (int)wanted;
	// A move asks for at least double, since the arena cannot reuse the old piece: capacity 10
	// with 11 wanted becomes 20. The exact number is kept when doubling would pass the block
	// limit. Growth in place, above, takes just what was wanted.
	if (capacity && wanted < (int64_t)capacity * 2 && (size_t)capacity * 2 <= MAX_BLOCK_SIZE / size)
		wanted = (int64_t)capacity * 2;
	void *grown = arena_alloc(a, (size_t)wanted * size, align);
	if (used)
		memcpy(grown, *array, (size_t)used * size);
	// Comes after the copy because it may free the old array; for an array inside the arena it
	// does nothing.
	document_release(d, *array);
	*array = grown;
	return (int)wanted;
}

text_region *document_new_region(formatted_document *d)
{
	mem_grow_array(d->regions, d->region_capacity, d->region_count + 1);
	text_region *r = &d->regions[d->region_count++];
	*r = {};
	return r;
}

void document_add_link_positions(formatted_document *d, page_link *l, int x, int y, int count)
{
	if (count <= 0)
		return;
	int needed = checked_layout_add(l->position_count, count);
	if (needed > l->position_capacity) {
		// The newest link grows in place.
		void *positions = l->positions;
		l->position_capacity =
			arena_grow_array(d, &d->link_arena, &positions, l->position_count,
					 l->position_capacity, needed, sizeof(cell_position),
					 alignof(cell_position));
		l->positions = static_cast<cell_position *>(positions);
	}
	cell_position *p = l->positions + l->position_count;
	// The sum is not used; the call is there for its check on the largest x that the loop below
	// stores with plain additions.
	checked_layout_add(x, count - 1);
	for (int i = 0; i < count; i++)
		p[i] = {x + i, y};
	l->position_count = needed;
}

// Makes cell x exist. With length 5, x = 20 and a small line_reserve, needed is 21, the capacity
// rounds up to 32, cells 5 to 20 become blanks with the given attribute, and the length becomes
// 21. Cells already there keep their contents.
void document_line_reach(formatted_document *d, document_line *l, int x, int attribute)
{
	if (x < l->length)
		return;
	int needed = checked_layout_add(x, 1);
	if (needed > l->allocated) {
		// Multiples of 16 cells; the line being written grows in place.
		int64_t capacity = ((int64_t)std::max(needed, d->line_reserve) + 15) & ~(int64_t)15;
		if ((size_t)capacity > MAX_BLOCK_SIZE / sizeof(screen_cell))
			capacity = needed;
		void *cells = l->cells;
		l->allocated = arena_grow_array(d, &d->cell_arena, &cells, l->length, l->allocated,
						capacity, sizeof(screen_cell), ARENA_ALIGN);
		l->cells = static_cast<screen_cell *>(cells);
	}
	screen_cell blank = {' ', (unsigned char)attribute};
	for (int i = l->length; i < needed; i++)
		l->cells[i] = blank;
	l->length = needed;
}

static void free_link_texts(formatted_document *d, page_link *l)
{
	document_release(d, l->url);
	document_release(d, l->target);
	document_release(d, l->image_url);
	document_release(d, l->positions);
	// Cleared so that a later release of the same record finds nothing to free.
	l->url = l->target = l->image_url = nullptr;
	l->positions = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

// The document lets go of the request whose record it was formatted from.
static void release_document_source(formatted_document *d)
{
	if (d->source_request)
		release_url_request(&d->source_request);
}

formatted_document *new_formatted_document(const layout_options *options)
{
	// The cleared record gives empty arenas, counts of 0 and null pointers, which
	// free_formatted_document accepts, so a document that was never formatted can be freed too.
	// Only the lists and the unknown character set need other starting values.
	formatted_document *d = mem_calloc<formatted_document>();
	copy_layout_options(&d->options, options);
	init_list(d->form_fields);
	init_list(d->anchors);
	d->detected_charset = -1;
	return d;
}

static void free_search_data(formatted_document *d)
{
	if (d->search_positions)
		mem_free(d->search_positions);
	if (d->search_text)
		mem_free(d->search_text);
	if (d->search_line_first)
		mem_free(d->search_line_first);
	if (d->search_line_last)
		mem_free(d->search_line_last);
	// get_search_data takes a non-null search_text as proof that the index exists, so the pointers
	// are cleared together with the counts.
	d->search_positions = nullptr;
	d->search_text = nullptr;
	d->search_line_first = d->search_line_last = nullptr;
	d->search_position_count = d->search_length = 0;
}

void free_formatted_document(formatted_document *d)
{
	if (!d)
		return;
	// A document still shown by a frame must not go away; callers clear user_frame first.
	if (d->user_frame)
		internal_error("trying to free locked formatted data");
	release_document_source(d);
	// What the arena holds goes with it; only blocks that came from elsewhere are freed here.
	for (int i = 0; i < d->line_count; i++)
		document_release(d, d->lines[i].cells);
	if (d->lines)
		mem_free(d->lines);
	for (int i = 0; i < d->link_count; i++)
		free_link_texts(d, &d->links[i]);
	if (d->links)
		mem_free(d->links);
	if (d->first_link_on_line)
		mem_free(d->first_link_on_line);
	if (d->last_link_on_line)
		mem_free(d->last_link_on_line);
	if (d->regions)
		mem_free(d->regions);
	free_search_data(d);
	foreach_record_safe(form_field, f, next, d->form_fields) {
		del_from_list(&f->list);
		free_form_field(f);
	}
	foreach_record_safe(document_anchor, a, next, d->anchors) {
		del_from_list(&a->list);
		mem_free(a->name);
		mem_free(a);
	}
	free_text(d->refresh_url);
	free_text(d->title);
	free_frame_grid(d->frames);
	free_layout_options(&d->options);
	// The arenas go last, because document_release above looks into their block lists to tell
	// arena memory from heap memory.
	free_arena(&d->cell_arena);
	free_arena(&d->link_arena);
	mem_free(d);
}

// ---------------------------------------------------------------------------------------------
// Character set

const recode_table *document_charset_table(const char *head, int output_charset, int assumed_charset,
					   int *charset_out, int *origin_out, int hard_assume)
{
	int found = -1;
	if (head) {
		const char *at = head;
		const char *position;
		char *value;
		// Goes through the Content-Type headers one after another, each search starting where the
		// last one ended, until one names a known character set. One without a charset, or with an
		// unknown name, does not end the search. The two other headers count only if this finds
		// nothing.
		while (found < 0 && (value = http_header_value(at, "Content-Type", &position))) {
			char *charset = http_header_param(value, "charset", 0);
			if (charset) {
				found = find_codepage_by_name(charset);
				mem_free(charset);
			}
			mem_free(value);
			at = position;
		}
		if (found < 0 && (value = http_header_value(head, "Content-Charset", nullptr))) {
			found = find_codepage_by_name(value);
			mem_free(value);
		}
		if (found < 0 && (value = http_header_value(head, "Charset", nullptr))) {
			found = find_codepage_by_name(value);
			mem_free(value);
		}
	}
	int chosen;
	if (origin_out) {
		// The assumed set wins under hard_assume, but found still decides what is reported:
		// CHARSET_OVERRIDDEN tells that the document named a set that was passed over. Without
		// origin_out the same set is chosen.
		if (hard_assume) {
			*origin_out = found < 0 ? CHARSET_ASSUMED : CHARSET_OVERRIDDEN;
			chosen = assumed_charset;
		} else if (found < 0) {
			*origin_out = CHARSET_ASSUMED;
			chosen = assumed_charset;
		} else {
			*origin_out = CHARSET_FROM_DOCUMENT;
			chosen = found;
		}
	} else {
		chosen = hard_assume || found < 0 ? assumed_charset : found;
	}
	if (charset_out)
		*charset_out = chosen;
	return recode_table_for(chosen, output_charset);
}

// ---------------------------------------------------------------------------------------------
// Formatting

void format_document(cache_record *record, const char *start, const char *end,
		     formatted_document *d, int is_subframe)
{
	layout_options *o = &d->options;
	// This pointer, layout_recode_table and layout_document_url are global and stay set until the
	// end of the method. Another document therefore cannot be formatted while this one is in
	// progress.
	current_layout_options = o;
	d->change_count = record->change_stamp;
	int head_length;
	char *head = str_new(&head_length);
	if (record->head)
		str_add(&head, &head_length, record->head);
	char *title = nullptr;
	int wrap = 0;
	scan_document_head(start, end, &head, &head_length, &title, nullptr, nullptr, &wrap);
	if (o->break_long_lines)
		wrap = 1;
	// A plain document gets an empty title, whatever the scan of its text came up with.
	if (o->plain)
		title[0] = 0;
	const recode_table *table = document_charset_table(head, o->output_charset, o->assumed_charset,
							   &d->detected_charset, &d->charset_origin,
							   o->hard_assume);
	o->document_charset = d->detected_charset;
	layout_recode_table = table;
	// The request's URL: a private record's key is empty, and links could not be resolved
	// against it.
	const char *url = d->source_request && d->source_request->url ? d->source_request->url
								      : record->url;
	layout_document_url = url;
	// The title is converted as for a document that is not plain. This copy borrows the frame name
	// from d->options, so it must not go through free_layout_options.
	layout_options title_options = *o;
	title_options.plain = 0;
	d->title = convert_text_buffer(table, title, (int)strlen(title), &title_options);

	if (html_top())
		internal_error("something on html stack");
	open_element *root = push_root_element();
	root->flags = o->plain ? ATTR_FIXED : 0;
	root->fg = o->default_fg;
	root->bg = o->default_bg;
	root->link_color = o->default_link;
	set_element_text(&root->base_url, url);
	set_element_text(&root->base_target, o->frame_name);
	// In a subframe any margin above 0 shrinks to 1, so 3 becomes 1 and 0 stays 0. dd_margin below
	// still takes the full option.
	int margin = o->margin;
	if (is_subframe && margin)
		margin = 1;
	paragraph_format &para = root->para;
	para.align = o->plain ? (wrap ? ALIGN_PRE_WRAP : ALIGN_PRE) : ALIGN_LEFT;
	para.left_margin = para.right_margin = o->plain ? 0 : margin;
	para.width = o->width;
	para.dd_margin = o->margin;
	para.bgcolor = root->bg;
	para.wrap_pre = wrap;
	// Keeps the root element on the stack while the document's markup is handled; its colours are
	// still read afterwards. It is made closable again just before pop_element.
	set_element_unclosable(root, UNCLOSABLE);
	table_level = 0;
	layout_form_counter = 0;
	begin_form_state(start, end);

	document_part *part = format_html_part(start, end, para.align, para.left_margin, para.width, d,
					       0, 0, head, 1);
	free_document_part(part);
	mem_free(head);
	mem_free(title);
	end_form_state();

	// Drops empty lines at the end only: lengths 5, 0, 3, 0, 0 leave three lines. This has to
	// precede build_link_line_index, which sizes its arrays by line_count and checks link
	// positions against it.
	while (d->line_count > 0 && !d->lines[d->line_count - 1].length) {
		document_line &l = d->lines[--d->line_count];
		document_release(d, l.cells);
		l = {};
	}
	d->width = 0;
	for (int i = 0; i < d->line_count; i++)
		if (d->lines[i].length > d->width)
			d->width = d->lines[i].length;

	// The colours are read from the root after formatting, so changes made to it meanwhile count.
	// The background is reduced to 8 colours and the text to 16, and the text colour is then
	// adjusted to that background.
	int bg8 = nearest_palette_color(root->bg, 8);
	d->background = cell_color_attribute(
		readable_color_pair(nearest_palette_color(root->fg, 16), bg8), bg8);
	set_element_unclosable(root, CLOSABLE);
	pop_element(root);
	if (html_top())
		internal_error("html stack not empty after operation");
	build_link_line_index(d);
	layout_recode_table = nullptr;
	layout_document_url = nullptr;
	current_layout_options = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The link index

// Sorts the link records by number, those of equal number in their order. An order of indices
// is sorted and then followed cycle by cycle, so that the records (a table's run into the
// hundred thousands) move once and no second array of them is needed.
static void sort_links_by_number(formatted_document *d)
{
	int n = d->link_count;
	int *order = mem_alloc_array<int>((size_t)n);
	for (int i = 0; i < n; i++)
		order[i] = i;
	const page_link *links = d->links;
	std::sort(order, order + n, [links](int a, int b) {
		return links[a].number != links[b].number ? links[a].number < links[b].number : a < b;
	});
	// Position i takes the record now at order[i]; a visited position gets order -1.
	for (int start = 0; start < n; start++) {
		if (order[start] < 0 || order[start] == start)
			continue;
		// Numbers 3, 1, 2 give the order 1, 2, 0. The first record is held, position 0 takes
		// record 1, position 1 takes record 2, and position 2, whose order is the start, takes the
		// held one: 1, 2, 3.
		page_link held = d->links[start];
		int i = start;
		while (order[i] != start) {
			int from = order[i];
			d->links[i] = d->links[from];
			order[i] = -1;
			i = from;
		}
		d->links[i] = held;
		order[i] = -1;
	}
	mem_free(order);
}

void build_link_line_index(formatted_document *d)
{
	// Links that are already in order skip the sort and its index array.
	auto by_number = [](const page_link &a, const page_link &b) { return a.number < b.number; };
	if (!std::is_sorted(d->links, d->links + d->link_count, by_number))
		sort_links_by_number(d);
	if (d->first_link_on_line)
		mem_free(d->first_link_on_line);
	if (d->last_link_on_line)
		mem_free(d->last_link_on_line);
	d->first_link_on_line = mem_calloc_array<page_link *>((size_t)d->line_count);
	d->last_link_on_line = mem_calloc_array<page_link *>((size_t)d->line_count);
	int kept = 0;
	for (int i = 0; i < d->link_count; i++) {
		page_link &l = d->links[i];
		// A link without cells cannot be pointed at, so it is dropped. With link numbering it
		// stays, because dump_document prints a link's index plus one as its number and a gap
		// would shift the later ones.
		if (!l.position_count && !d->options.link_numbering) {
			free_link_texts(d, &l);
			continue;
		}
		if (kept != i)
			d->links[kept] = l;
		kept++;
	}
	// Slots past the kept ones may still hold pointers that were copied to lower slots. Cutting
	// the count keeps free_formatted_document from releasing those twice.
	d->link_count = kept;
	for (int i = 0; i < d->link_count; i++) {
		page_link *l = &d->links[i];
		if (!l->position_count)
			continue;
		// The index stores pointers into d->links, so it is filled only now that the records have
		// reached their final places. Adding links later may move the array and leave these
		// pointers stale.
		int low = l->positions[0].y, high = low;
		for (int k = 1; k < l->position_count; k++) {
			low = std::min(low, l->positions[k].y);
			high = std::max(high, l->positions[k].y);
		}
		if (low < 0 || high >= d->line_count)
			internal_error("link out of screen");
		for (int y = low; y <= high; y++) {
			d->last_link_on_line[y] = l;
			if (!d->first_link_on_line[y])
				d->first_link_on_line[y] = l;
		}
	}
}

page_link *link_at_cell(formatted_document *d, int x, int y)
{
	if (y < 0 || y >= d->line_count || !d->first_link_on_line || !d->first_link_on_line[y])
		return nullptr;
	// Relies on the records from first to last lying side by side in d->links. Some between them
	// may have no cell on this line, so each position is compared in full.
	for (page_link *l = d->first_link_on_line[y]; l <= d->last_link_on_line[y]; l++)
		for (int k = 0; k < l->position_count; k++)
			if (l->positions[k].x == x && l->positions[k].y == y)
				return l;
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The search index

// Builds the search text and its position records; counts only while the arrays are none.
struct search_builder {
	formatted_document *document;
	int charset;
	int64_t length;   // characters of the search text
	int64_t records;  // position records
	char *text;
	search_position *positions;
	char last;        // the last character added, 0 at the start
	int last_x;       // the cell of the last character standing for one cell, -1 none
	int last_y;
	bool open_record; // the current record may grow
	int record_length; // characters of the current record (both passes)
};

static void search_add_char(search_builder *b, char c, int x, int y, int cells)
{
	// Runs of blanks collapse to one, also across lines and regions. last is 0 at the start, so a
	// blank that comes first is still added.
	if (c == ' ' && b->last == ' ')
		return;
	// Underscores in the cells of text and select controls are left out of the search text. Since
	// last_x does not advance, the next character starts a new record.
	if (c == '_' && cells == 1) {
		page_link *l = link_at_cell(b->document, x, y);
		if (l && (l->kind == LINK_SELECT || l->kind == LINK_FIELD || l->kind == LINK_TEXTAREA))
			return;
	}
	if (b->text)
		b->text[b->length] = c;
	// A record covers neighbouring cells with one character each, so "AB" at x 4 and 5 is one
	// record of length 2. A character that stands for several cells or none gets a closed record
	// of its own, and a record that has reached 65535 characters is followed by a new one.
	bool extend = cells == 1 && b->open_record && b->last_y == y && b->last_x + 1 == x &&
		      b->record_length < 65535;
	if (extend) {
		if (b->positions)
			b->positions[b->records - 1].length++;
		b->record_length++;
	} else {
		if (b->positions)
			b->positions[b->records] = {(int)b->length, x, y,
						    (uint16_t)(cells > 65535 ? 65535 : cells), 1};
		b->records++;
		b->record_length = 1;
	}
	b->open_record = cells == 1;
	b->last_x = cells == 1 ? x : -1;
	b->last_y = y;
	b->last = c;
	b->length++;
}

static bool search_blank(const screen_cell &c)
{
	return c.character <= 32 || (c.attribute & CELL_LINE_DRAWING);
}

static void get_srch(search_builder *b)
{
	formatted_document *d = b->document;
	// Resets everything but the two arrays, so the counting pass and the filling pass start alike
	// and take the same decisions.
	b->length = b->records = 0;
	b->last = 0;
	b->last_x = b->last_y = -1;
	b->open_record = false;
	b->record_length = 0;
	for (int i = 0; i < d->region_count; i++) {
		const text_region *r = &d->regions[i];
		int64_t y_end = (int64_t)r->y + r->height;
		for (int y = r->y; y < y_end && y < d->line_count; y++) {
			const document_line &line = d->lines[y];
			int64_t x_end64 = (int64_t)r->x + r->width_limit;
			int x_end = x_end64 < line.length ? (int)x_end64 : line.length;
			bool text_seen = false;
			for (int x = r->x; x < x_end; x++) {
				const screen_cell &c = line.cells[x];
				if (!search_blank(c)) {
					search_add_char(b, (char)cp_char_upper(c.character, b->charset), x, y, 1);
					text_seen = true;
					continue;
				}
				if (!text_seen)
					continue;
				int run = x;
				// Joins neighbouring blanks within a line: with A at x 0 and B at x 4, one blank
				// at x 1 stands for 3 cells, and x is set to 3 so that the loop goes on at 4. A
				// run up to the line's end stands for 0 cells.
				while (run < x_end && search_blank(line.cells[run]))
					run++;
				search_add_char(b, ' ', x, y, run < x_end ? run - x : 0);
				x = run - 1;
			}
			// Separates the last word of this line from the first of the next, so that text can be
			// found across a line break. It is dropped by search_add_char when a blank came just
			// before.
			search_add_char(b, ' ', x_end > r->x ? x_end : r->x, y, 0);
		}
	}
}

int get_search_data(formatted_document *d)
{
	if (d->search_text)
		return 0;
	search_builder b = {};
	b.document = d;
	b.charset = d->options.output_charset;
	get_srch(&b);
	// Too large an index is refused before anything is allocated, which also keeps the later
	// conversions to int in range.
	if (b.length > 134217727 || b.length < 0 || b.records > 134217727)
		return -1;
	int64_t counted_length = b.length, counted_records = b.records;
	b.text = static_cast<char *>(checked_malloc((size_t)counted_length + 1, 1));
	b.positions = static_cast<search_position *>(
		checked_malloc((size_t)counted_records * sizeof(search_position), 1));
	int *first = static_cast<int *>(checked_malloc((size_t)d->line_count * sizeof(int), 1));
	int *last = static_cast<int *>(checked_malloc((size_t)d->line_count * sizeof(int), 1));
	// Any of the four allocations may have failed. What was obtained is freed and the document
	// stays without an index, so a later call can try again.
	if (!b.text || !b.positions || !first || !last) {
		if (b.text)
			mem_free(b.text);
		if (b.positions)
			mem_free(b.positions);
		if (first)
			mem_free(first);
		if (last)
			mem_free(last);
		return -1;
	}
	// The second pass writes without testing bounds; it fits only because the document has not
	// changed since the counting pass.
	get_srch(&b);
	if (b.length != counted_length || b.records != counted_records)
		internal_error("get_search_data: get_srch should not fail second time");
	while (b.length > 0 && b.text[b.length - 1] == ' ')
		b.length--;
	// Records that start at or past the shortened text would point at nothing, so they go as well.
	while (b.records > 0 && b.positions[b.records - 1].text_index >= b.length)
		b.records--;
	b.text[b.length] = 0;
	for (int y = 0; y < d->line_count; y++)
		first[y] = last[y] = -1;
	// Per line: where the leftmost record starts and where the rightmost one ends.
	int *first_x = static_cast<int *>(checked_malloc((size_t)d->line_count * sizeof(int), 1));
	int *last_x = static_cast<int *>(checked_malloc((size_t)d->line_count * sizeof(int), 1));
	if (!first_x || !last_x) {
		if (first_x)
			mem_free(first_x);
		if (last_x)
			mem_free(last_x);
		mem_free(b.text);
		mem_free(b.positions);
		mem_free(first);
		mem_free(last);
		return -1;
	}
	// Finds the first and last text index for each line. Regions may lie side by side, so records
	// of a line need not come in order of x and the smallest and largest x are tracked. Both
	// indices are inclusive: a record at text index 10 with length 4 ends at 13. Lines without
	// records keep -1.
	for (int64_t i = 0; i < b.records; i++) {
		const search_position &p = b.positions[i];
		if (p.y < 0 || p.y >= d->line_count)
			continue;
		int end_index = p.text_index + p.length - 1;
		if (first[p.y] < 0 || p.x < first_x[p.y]) {
			first[p.y] = p.text_index;
			first_x[p.y] = p.x;
		}
		if (last[p.y] < 0 || p.x >= last_x[p.y]) {
			last[p.y] = end_index;
			last_x[p.y] = p.x;
		}
	}
	mem_free(first_x);
	mem_free(last_x);
	// The document takes ownership only once nothing can fail any more; free_search_data later
	// frees all four arrays.
	d->search_text = b.text;
	d->search_length = (int)b.length;
	d->search_positions = b.positions;
	d->search_position_count = (int)b.records;
	d->search_line_first = first;
	d->search_line_last = last;
	return 0;
}
