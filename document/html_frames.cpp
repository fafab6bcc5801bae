// Frames, IFRAME and LINK lines, prefetching, and client-side image maps.
#include "document/html_frames.h"

#include <cstdint>
#include <cstring>

#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_elements.h"
#include "document/html_head.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "net/sched.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"

// ---------------------------------------------------------------------------------------------
// Frame sizes

int *parse_frame_sizes(const char *list, int available, int unit, int *count)
{
	// One item more than there are commas, so an empty list still gives one item and the divisions
	// further down have at least one size to work on.
	int n = 1;
	for (const char *p = list; *p; p++)
		n += *p == ',';
	int *sizes = mem_alloc_array<int>((size_t)n);
	const char *p = list;
	bool relative = false;
	for (int i = 0; i < n; i++) {
		while (is_html_space(*p))
			p++;
		int number = 0;
		while (*p >= '0' && *p <= '9') {
			// Capped after each digit, so a long run of digits cannot overflow the int.
			number = number * 10 + (*p - '0');
			if (number > 10000)
				number = 10000;
			p++;
		}
		if (*p == '%') {
			sizes[i] = (int)((int64_t)number * available / 100);
		} else if (*p == '*') {
			// Relative items are held as negative weights until the free space is known: "3*"
			// becomes -3, and both "*" and "0*" become -1.
			sizes[i] = -(number ? number : 1);
			relative = true;
		} else {
			// Pixels become cells or lines, rounded to the nearest: with unit 10, 104 gives 108 /
			// 10 = 10 and 106 gives 110 / 10 = 11.
			sizes[i] = (number + (unit - 1) / 2) / unit;
		}
		// Whatever follows the number is dropped up to the comma, so "20px" counts as 20 pixels.
		while (*p && *p != ',')
			p++;
		if (*p)
			p++;
	}
	// The least space the list takes: one cell between neighbours, the fixed sizes, and 1 for each
	// relative or zero item.
	int64_t needed = n - 1;
	for (int i = 0; i < n; i++)
		needed += sizes[i] > 0 ? sizes[i] : 1;
	if (needed < available && relative) {
		// For "20%,*,2*" in 81 the sizes start as 16, -1, -2 and needed is 2 + 16 + 1 + 1 = 20.
		// The 61 free cells divide into 20 and 40 by weight, and the 1 left goes to the first
		// relative item: 16, 22, 41, which with two separators make 81.
		int64_t free_space = available - needed, weights = 0, given = 0;
		for (int i = 0; i < n; i++)
			if (sizes[i] < 0)
				weights += -sizes[i];
		for (int i = 0; i < n; i++)
			if (sizes[i] < 0)
				given += free_space * -sizes[i] / weights;
		// What the divisions left goes to the relative items in order, 1 each.
		int64_t rest = free_space - given;
		for (int i = 0; i < n; i++) {
			if (sizes[i] >= 0)
				continue;
			// The added 1 is the cell that needed already counted for this item.
			int64_t share = free_space * -sizes[i] / weights + 1;
			if (rest > 0) {
				share++;
				rest--;
			}
			sizes[i] = (int)share;
		}
	} else {
		// Without relative items, or with no room to spare, the sizes are scaled to fit. Relative
		// items count as 1 here, which also keeps sum above zero for the division.
		int64_t sum = 0;
		for (int i = 0; i < n; i++) {
			if (sizes[i] <= 0)
				sizes[i] = 1;
			sum += sizes[i];
		}
		// This equals available less the separators. For "50%,50%" in 80 the sizes are 40 and 40,
		// needed is 81 and target is 79; scaling gives 39 and 39, and the loop below adds the
		// missing 1 to the first: 40, 39.
		int64_t target = sum - (needed - available);
		if (target < 0)
			target = 0;
		int64_t total = 0;
		for (int i = 0; i < n; i++) {
			sizes[i] = (int)(target * sizes[i] / sum);
			total += sizes[i];
		}
		for (bool changed = true; total != target && changed;) {
			changed = false;
			for (int i = 0; i < n && total != target; i++) {
				if (total < target) {
					sizes[i]++;
					total++;
					changed = true;
				} else if (sizes[i] > 1) {
					sizes[i]--;
					total--;
					changed = true;
				}
			}
		}
	}
	// Items still 0 take 1 from the (first) largest while it has any.
	for (int i = 0; i < n; i++) {
		if (sizes[i])
			continue;
		int largest = 0;
		for (int k = 1; k < n; k++)
			if (sizes[k] > sizes[largest])
				largest = k;
		// When target was 0 all sizes are 0 and there is nothing to take, so zeros can be
		// returned.
		if (sizes[largest] <= 0)
			break;
		sizes[largest]--;
		sizes[i] = 1;
	}
	*count = n;
	return sizes;
}

// ---------------------------------------------------------------------------------------------
// FRAMESET and FRAME

static int count_list_items(const char *list)
{
	// Counts as parse_frame_sizes does but allocates nothing, so elem_frameset can check the
	// number of frames before any array is made.
	int n = 1;
	for (const char *p = list; *p; p++)
		n += *p == ',';
	return n;
}

void elem_frameset(const char *attributes)
{
	// A FRAMESET has an effect only with frames on and a document being formatted. The outermost
	// one divides the whole layout area; a nested one divides the slot its parent has reached, and
	// is dropped when the parent has no slot left.
	const layout_options *o = html_current_options();
	if (!o->frames || !call_special(HTML_SPECIAL_FORMATTING, nullptr))
		return;
	open_element *top = html_top();
	frame_grid *parent = top->frames;
	int width = o->width, height = o->height;
	if (parent) {
		if (parent->depth >= FRAMESET_MAX_DEPTH || parent->next_row >= parent->rows)
			return;
		// Slots are stored row by row: in a grid of 3 columns, row 1 and column 2 is slot 5.
		const frame_slot &slot = parent->slots[parent->next_row * parent->columns +
							   parent->next_column];
		width = slot.width;
		height = slot.height;
	}
	char *cols = read_attribute_value(attributes, "cols");
	char *rows = read_attribute_value(attributes, "rows");
	// A missing list means one column or row over the full size.
	const char *column_list = cols ? cols : "100%";
	const char *row_list = rows ? rows : "100%";
	// The product is taken in 64 bits because both counts come from the document and could
	// overflow an int together.
	if ((int64_t)count_list_items(column_list) * count_list_items(row_list) <=
	    FRAMESET_MAX_FRAMES) {
		int columns, row_count;
		int *column_widths = parse_frame_sizes(column_list, width, 10, &columns);
		int *row_heights = parse_frame_sizes(row_list, height, 16, &row_count);
		// The description borrows both arrays, which are freed once the call returns.
		frameset_description d = {parent, columns, row_count, column_widths, row_heights};
		frame_grid *grid = static_cast<frame_grid *>(call_special(HTML_SPECIAL_FRAMESET, &d));
		if (grid) {
			// The outermost grid has depth 1. A parent at FRAMESET_MAX_DEPTH is refused above, so
			// that is the deepest a grid can get. When no grid comes back, top keeps the one it
			// had.
			grid->depth = parent ? parent->depth + 1 : 1;
			top->frames = grid;
		}
		mem_free(column_widths);
		mem_free(row_heights);
	}
	free_text(cols);
	free_text(rows);
}

void elem_frame(const char *attributes)
{
	open_element *top = html_top();
	char *source = read_url_attribute(attributes, "src");
	// A missing or unresolvable source becomes an empty URL, so the FRAME is still passed on and
	// keeps its place among its neighbours.
	char *url = source ? resolve_against_base(top->base_url, source) : nullptr;
	if (!url)
		url = heap_copy_string("");
	char *name = read_attribute_value(attributes, "name");
	// A frame without a name goes by its URL. The copy keeps name and url separate, as both are
	// freed at the end.
	if (!name || !*name) {
		free_text(name);
		name = heap_copy_string(url);
	}
	// Outside a grid the frame becomes a link line. With a grid but no formatting under way
	// nothing is emitted.
	if (!html_current_options()->frames || !top->frames) {
		emit_link_line("Frame: ", name, url, "");
	} else if (call_special(HTML_SPECIAL_FORMATTING, nullptr)) {
		char *scrolling = read_attribute_value(attributes, "scrolling");
		// Scrolling is 2 unless the attribute says "no" (0) or "yes" (1); other values leave it at
		// 2.
		frame_description d = {top->frames,
				       name,
				       url,
				       read_number_attribute(attributes, "marginwidth"),
				       read_number_attribute(attributes, "marginheight"),
				       2};
		if (scrolling && !strcmp_nocase(scrolling, "no"))
			d.scrolling = 0;
		else if (scrolling && !strcmp_nocase(scrolling, "yes"))
			d.scrolling = 1;
		call_special(HTML_SPECIAL_FRAME, &d);
		free_text(scrolling);
	}
	free_text(source);
	mem_free(url);
	mem_free(name);
}

// ---------------------------------------------------------------------------------------------
// IFRAME and LINK

void elem_iframe(const char *attributes)
{
	char *source = read_url_attribute(attributes, "src");
	// An IFRAME without a source, or with an empty one, leaves no line.
	if (source && *source) {
		char *name = read_attribute_value(attributes, "name");
		const char *target = html_current_options()->frame_name;
		if (name && *name)
			emit_link_line("IFrame: ", name, source, target);
		else
			emit_link_line("", "IFrame", source, target);
		free_text(name);
	}
	free_text(source);
}

// LINK labels that are not shown.
static bool link_label_hidden(const char *label)
{
	static const char *const hidden[] = {
		"Edit-Time-Data", "File-List", "alternate stylesheet", "generator-home", "icon",
		"made", "meta", "pingback", "preconnect", "shortcut icon", "stylesheet",
		// The REST discovery relations of a common blog engine.
		"https://api.w.org/", "https://github.com/WP-API/WP-API",
	};
	// A prefix match, so "apple-touch-icon-precomposed" is hidden too; the length test rules out
	// labels shorter than the prefix. "schema" below works the same way, while the list is
	// compared with the whole label.
	if (!differs_nocase(label, "apple-touch-icon", 16) && strlen(label) >= 16)
		return true;
	if (!differs_nocase(label, "schema", 6) && strlen(label) >= 6)
		return true;
	for (const char *h : hidden)
		if (!strcmp_nocase(label, h))
			return true;
	return false;
}

static bool link_label_prefetches(const char *label)
{
	// The whole label must match, so a relation followed by a language does not count as a request
	// for prefetching.
	static const char *const prefetch[] = {"prefetch", "dns-prefetch", "prerender", "preload"};
	for (const char *p : prefetch)
		if (!strcmp_nocase(label, p))
			return true;
	return false;
}

// A background load of a LINK's document into the cache.
static void prefetch_link(const char *href)
{
	const open_element *top = html_top();
	char *url = resolve_against_base(top->base_url, href);
	if (!url)
		return;
	// The document's own base URL goes along as the referring one and decides the allow flags,
	// which are 0 when there is no base.
	start_url_load(url, top->base_url, nullptr, PRI_PREFETCH, 0, 0,
		       top->base_url ? url_allow_flags(top->base_url) : 0, 0);
	mem_free(url);
}

void elem_link(const char *attributes)
{
	char *type = read_attribute_value(attributes, "type");
	// A LINK without a type passes; one that names a type other than HTML is ignored.
	bool other_type = type && strcmp_nocase(type, "text/html");
	free_text(type);
	if (other_type)
		return;
	char *href = read_url_attribute(attributes, "href");
	if (!href)
		return;
	int length;
	char *label = str_new(&length);
	// The first of "rel", "rev" and "ref" that is present gives the label; with none of them the
	// address itself does.
	char *relation = read_attribute_value(attributes, "rel");
	if (!relation)
		relation = read_attribute_value(attributes, "rev");
	if (!relation)
		relation = read_attribute_value(attributes, "ref");
	if (relation) {
		str_add(&label, &length, relation);
		char *language = read_attribute_value(attributes, "hreflang");
		if (language) {
			str_add(&label, &length, " ");
			str_add(&label, &length, language);
			mem_free(language);
		}
		mem_free(relation);
	} else {
		str_add(&label, &length, href);
	}
	// The tests run before the title is added, because they compare whole labels. In dump mode a
	// prefetch LINK is dropped: it neither loads nor shows a line.
	if (link_label_prefetches(label)) {
		if (!dump_mode)
			prefetch_link(href);
	} else if (!link_label_hidden(label)) {
		char *title = read_attribute_value(attributes, "title");
		if (title) {
			str_add(&label, &length, ": ");
			str_add(&label, &length, title);
			mem_free(title);
		}
		emit_link_line("Link: ", label, href, html_top()->base_target);
	}
	mem_free(label);
	mem_free(href);
}

// ---------------------------------------------------------------------------------------------
// Image maps

static void free_map_entry(image_map_entry *e)
{
	// The pointers are cleared as they are freed, so freeing an entry twice does no harm. A new
	// text field in image_map_entry has to be added here as well.
	char **texts[] = {&e->url,         &e->target,     &e->label,     &e->shape,
			  &e->coords,      &e->onclick,    &e->ondblclick, &e->onmousedown,
			  &e->onmouseup,   &e->onmouseover, &e->onmouseout, &e->onmousemove};
	for (char **t : texts) {
		free_text(*t);
		*t = nullptr;
	}
}

void free_image_map_menu(image_map_menu *menu)
{
	if (!menu)
		return;
	for (int i = 0; i < menu->count; i++)
		free_map_entry(&menu->entries[i]);
	if (menu->entries)
		mem_free(menu->entries);
	mem_free(menu);
}

static bool same_text(const char *a, const char *b)
{
	// None equals only none; it differs from "".
	return a && b ? !strcmp(a, b) : a == b;
}

static uint32_t hash_text(uint32_t h, const char *text)
{
	for (const char *p = text ? text : ""; *p; p++)
		h = (h ^ (unsigned char)*p) * 16777619u;
	// The closing step tells none from "" and marks where a text ends, so that "ab" then "c" and
	// "a" then "bc" are mixed differently.
	return (h ^ (text ? 1u : 2u)) * 16777619u;
}

// The entries already in a menu by URL, target and "onclick": an open-addressing table of
// entry indices, kept at most half full.
struct map_entry_set {
	int *slots; // -1 empty
	int size;   // a power of two
};

static uint32_t entry_hash(const image_map_entry *e)
{
	// These must be the fields that set_contains compares, or equal entries could land in
	// different chains and be missed.
	return hash_text(hash_text(hash_text(2166136261u, e->url), e->target), e->onclick);
}

static void set_insert(map_entry_set *set, const image_map_menu *menu, int index)
{
	// The size is a power of two, so the mask replaces a division. The search for a free slot ends
	// because set_grow keeps empty slots in the table.
	uint32_t mask = (uint32_t)set->size - 1;
	uint32_t i = entry_hash(&menu->entries[index]) & mask;
	while (set->slots[i] >= 0)
		i = (i + 1) & mask;
	set->slots[i] = index;
}

// Whether an equal entry is in the menu.
static bool set_contains(const map_entry_set *set, const image_map_menu *menu,
			 const image_map_entry *e)
{
	uint32_t mask = (uint32_t)set->size - 1;
	// An empty slot ends the chain, which works because entries are not removed from the table.
	// The table must have been allocated: with size 0 there are no slots to read.
	for (uint32_t i = entry_hash(e) & mask; set->slots[i] >= 0; i = (i + 1) & mask) {
		const image_map_entry &o = menu->entries[set->slots[i]];
		if (same_text(o.url, e->url) && same_text(o.target, e->target) &&
		    same_text(o.onclick, e->onclick))
			return true;
	}
	return false;
}

// Rebuilds a table that would be more than half full with all the menu's entries: true, or
// false when nothing changed.
static bool set_grow(map_entry_set *set, const image_map_menu *menu)
{
	// Growth comes when the count reaches half: with 16 slots, 7 entries stay and the 8th makes it
	// 32. An unused table has size 0, so the first entry allocates 16.
	if ((int64_t)menu->count * 2 < set->size)
		return false;
	if (set->size > (int)(MAX_BLOCK_SIZE / sizeof(int) / 4))
		report_too_large_block(__FILE__, __LINE__);
	// The old slots can go first, since the table is refilled from the menu's entries and not from
	// them.
	if (set->slots)
		mem_free(set->slots);
	set->size = set->size ? set->size * 2 : 16;
	set->slots = mem_alloc_array<int>((size_t)set->size);
	for (int i = 0; i < set->size; i++)
		set->slots[i] = -1;
	for (int i = 0; i < menu->count; i++)
		set_insert(set, menu, i);
	return true;
}

// The raw text of an A inside a MAP: up to the next A, MAP or AREA tag or end tag, other tags
// skipped. None when the document ends first.
static char *map_anchor_text(const char **position, const char *end)
{
	static const char *const stops[] = {"A", "MAP", "AREA", nullptr};
	int stopped;
	char *text = collect_text_before_tags(position, end, stops, 0, &stopped);
	// Text cut off by the end of the document is freed; the caller then stops reading, and the
	// whole map is given up as incomplete.
	if (stopped)
		return text;
	mem_free(text);
	return nullptr;
}

// Fills an entry from an AREA or A; false when it is not usable.
static bool read_map_entry(image_map_entry *e, const char *attributes, char *anchor_text,
			   const char *base_url, const char *default_target,
			   const recode_table *table, const layout_options *conversion)
{
	*e = {};
	// This takes over anchor_text in every case: it becomes the label, or is freed when the entry
	// has no usable URL. On false the entry owns nothing and the caller has nothing to free.
	char *href = read_url_attribute(attributes, "href");
	if (href) {
		e->url = resolve_against_base(base_url, href);
		mem_free(href);
	}
	if (!e->url) {
		free_text(anchor_text);
		return false;
	}
	e->target = read_attribute_value(attributes, "target");
	if (!e->target)
		e->target = heap_copy_string(default_target ? default_target : "");
	// The text inside an A wins over "alt", which is read just for entries without such text.
	if (anchor_text) {
		e->label = anchor_text;
	} else {
		char *alt = read_attribute_value(attributes, "alt");
		if (alt) {
			e->label = convert_text_buffer(table, alt, (int)strlen(alt), conversion);
			mem_free(alt);
		}
	}
	e->shape = read_attribute_value(attributes, "shape");
	e->coords = read_attribute_value(attributes, "coords");
	e->onclick = read_attribute_value(attributes, "onclick");
	e->ondblclick = read_attribute_value(attributes, "ondblclick");
	e->onmousedown = read_attribute_value(attributes, "onmousedown");
	e->onmouseup = read_attribute_value(attributes, "onmouseup");
	e->onmouseover = read_attribute_value(attributes, "onmouseover");
	e->onmouseout = read_attribute_value(attributes, "onmouseout");
	e->onmousemove = read_attribute_value(attributes, "onmousemove");
	// Collapsing comes before the test so that a label of nothing but spaces can count as empty.
	// The URL then stands in for it, or "onclick" when the URL is empty too.
	if (e->label)
		collapse_spaces(e->label, 1);
	if (!e->label || !*e->label) {
		free_text(e->label);
		e->label = heap_copy_string(*e->url ? e->url : e->onclick);
	}
	if (!e->label || !*e->label) {
		free_map_entry(e);
		return false;
	}
	return true;
}

// The position after the start tag of the wanted MAP, or none.
static const char *find_map(const char *p, const char *end, const char *map_name)
{
	markup_tag tag;
	while (next_markup_tag(&p, end, &tag)) {
		if (!tag_is_named(&tag, "MAP"))
			continue;
		// Without a wanted name the first MAP is taken. Names are compared without regard to case,
		// and a MAP lacking a name cannot match a wanted one.
		if (!map_name || !*map_name)
			return p;
		char *this_name = read_attribute_value(tag.attributes, "name");
		bool match = this_name && !strcmp_nocase(this_name, map_name);
		free_text(this_name);
		if (match)
			return p;
	}
	return nullptr;
}

int build_image_map_menu(const char *head, const char *start, const char *end,
			 const char *map_name, image_map_menu **result, const char *base_url,
			 const char *default_target, int assumed_charset, int hard_assume,
			 int output_charset)
{
	*result = nullptr;
	// The response head comes first and the META lines are appended to it, so the charset is
	// chosen from both together.
	int head_length;
	char *full_head = str_new(&head_length);
	if (head)
		str_add(&full_head, &head_length, head);
	scan_document_head(start, end, &full_head, &head_length, nullptr, nullptr, nullptr, nullptr);
	int charset;
	const recode_table *table = document_charset_table(full_head, output_charset, assumed_charset,
							   &charset, nullptr, hard_assume);
	mem_free(full_head);
	layout_options conversion = {};
	conversion.output_charset = output_charset;
	const char *p = find_map(start, end, map_name);
	// Nothing has been allocated or switched yet, so this return needs no cleanup.
	if (!p)
		return -1;
	// Attribute values decode their references into the document's charset.
	const layout_options *saved_options = current_layout_options;
	// The global points to a local copy from here on, so the loop must be left by break, not
	// return, for the saved options to be put back.
	layout_options reading = *html_current_options();
	reading.document_charset = charset;
	current_layout_options = &reading;
	image_map_menu *menu = mem_calloc<image_map_menu>();
	map_entry_set seen = {};
	bool complete = false;
	markup_tag tag;
	while (next_markup_tag(&p, end, &tag)) {
		if (tag_is_named(&tag, "/MAP")) {
			complete = true;
			break;
		}
		const char *attributes = tag.attributes;
		char *anchor_text = nullptr;
		if (tag_is_named(&tag, "A")) {
			anchor_text = map_anchor_text(&p, end);
			if (!anchor_text)
				break;
		} else if (!tag_is_named(&tag, "AREA")) {
			continue;
		}
		image_map_entry e;
		// A refused entry has already released its texts, the anchor text included.
		if (!read_map_entry(&e, attributes, anchor_text, base_url, default_target, table,
				    &conversion))
			continue;
		// Of equal entries the first is kept, with its label and shape. The size test covers the
		// time before the first entry, when there is no table.
		if (seen.size && set_contains(&seen, menu, &e)) {
			free_map_entry(&e);
			continue;
		}
		mem_grow_array(menu->entries, menu->capacity, menu->count + 1);
		// The copy moves ownership of the texts into the menu, so e must not be freed after this.
		menu->entries[menu->count++] = e;
		// A rebuild already includes the entry just added; inserting it again would put its index
		// in the table twice.
		if (!set_grow(&seen, menu))
			set_insert(&seen, menu, menu->count - 1);
	}
	current_layout_options = saved_options;
	if (seen.slots)
		mem_free(seen.slots);
	// A map whose end tag was not reached is discarded with all its entries.
	if (!complete) {
		free_image_map_menu(menu);
		return -1;
	}
	*result = menu;
	return 0;
}
