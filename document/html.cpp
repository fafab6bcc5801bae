// The HTML parser: tokenizer, attribute reading, element stack, text output and the main loop.
#include "document/html.h"

#include <cstring>

#include "document/html_elements.h"
#include "document/html_forms.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"

// Turns HTML source into calls on a layout's callbacks for text, line ends, tables and special
// events such as anchors. run_html_parser sets the shared html_run state, handles a Refresh head
// line and lets parse_source walk the bytes; parse_tag recognises the tags, and open_tag and
// close_tag act on them. An opened element is a stack entry copied from the one beneath it, so
// popping it brings the earlier formatting back. Text passes emit_chars, which settles blanks,
// then convert_and_emit_text, which settles the character set. A root element must be on the stack
// before a run, and because the state is global, open_tag saves and restores it around a table.
html_run_state html_run;
// May be null; html_current_options then answers a zeroed set of options, so readers need no null
// check of their own.
const layout_options *current_layout_options;
int table_level;
int part_margin;

const layout_options *html_current_options()
{
	static const layout_options defaults = {};
	return current_layout_options ? current_layout_options : &defaults;
}

void *call_special(int code, void *data)
{
	return html_run.callbacks->special(html_run.context, code, data);
}

// ---------------------------------------------------------------------------------------------
// Colours

int make_color(int red, int green, int blue)
{
	// The components are placed by memory position, not by shifts, so color_byte reads back the
	// same ones on either byte order. The fourth byte stays 0, which makes equal colours equal as
	// ints.
	unsigned char bytes[4] = {(unsigned char)red, (unsigned char)green, (unsigned char)blue, 0};
	int color;
	memcpy(&color, bytes, 4);
	return color;
}

static unsigned char color_byte(int color, int n)
{
	unsigned char bytes[4];
	memcpy(bytes, &color, 4);
	return bytes[n];
}

int color_red(int color)
{
	return color_byte(color, 0);
}
int color_green(int color)
{
	return color_byte(color, 1);
}
int color_blue(int color)
{
	return color_byte(color, 2);
}

// ---------------------------------------------------------------------------------------------
// Shared texts: an int reference count in the 8 bytes before the text.

static constexpr size_t SHARED_HEADER = 8;

static int *shared_refs(char *text)
{
	return reinterpret_cast<int *>(text - SHARED_HEADER);
}

// Null stays null, so an absent text needs no special handling by the callers. The new text starts
// with one reference, which belongs to the caller.
char *shared_text_copy(const char *text)
{
	return text ? shared_text_join(text, strlen(text), "") : nullptr;
}

// Joins the first n bytes of a, which need not be terminated, with the whole of b. The result
// points 8 bytes into its block, so it must be given up through shared_text_release and not freed
// directly.
char *shared_text_join(const char *a, size_t n, const char *b)
{
	size_t m = strlen(b);
	// n is tested first because the second test subtracts it: with a larger n the unsigned
	// difference would wrap and let an oversized m through.
	if (n > MAX_BLOCK_SIZE - SHARED_HEADER - 1 || m > MAX_BLOCK_SIZE - SHARED_HEADER - 1 - n)
		report_too_large_block(__FILE__, __LINE__);
	char *block = mem_alloc<char>(SHARED_HEADER + n + m + 1);
	*reinterpret_cast<int *>(block) = 1;
	memcpy(block + SHARED_HEADER, a, n);
	// m + 1 bytes take b's terminator along, which ends the joined text.
	memcpy(block + SHARED_HEADER + n, b, m + 1);
	return block + SHARED_HEADER;
}

// Takes over a heap text: its content moves into a counted block and the original is freed, so the
// caller must not use the old pointer again.
char *shared_text_adopt(char *heap_text)
{
	if (!heap_text)
		return nullptr;
	char *shared = shared_text_copy(heap_text);
	mem_free(heap_text);
	return shared;
}

char *shared_text_retain(char *text)
{
	if (text)
		++*shared_refs(text);
	return text;
}

void shared_text_release(char *text)
{
	if (text && !--*shared_refs(text))
		mem_free(text - SHARED_HEADER);
}

void set_element_text(char **field, const char *text)
{
	// The copy is made before the old text is released, because text may be the field's own
	// present value, which the release could free.
	char *n = shared_text_copy(text);
	shared_text_release(*field);
	*field = n;
}

// Takes over the caller's reference without adding one. A text that stays in use elsewhere has to
// be retained before it is passed here.
void set_element_shared_text(char **field, char *shared)
{
	shared_text_release(*field);
	*field = shared;
}

void set_element_text_adopt(char **field, char *heap_text)
{
	char *n = shared_text_adopt(heap_text);
	shared_text_release(*field);
	*field = n;
}

// ---------------------------------------------------------------------------------------------
// The element stack. Besides the list, three chains ordered from the top down give in constant
// time the topmost entry of an element, the topmost entry with line breaks and the topmost
// unclosable entry, so that no search walks past entries it does not close.

list_head html_stack = {&html_stack, &html_stack};
// The bound on the memory of an open element (its texts are shared with the entry it copies).
static_assert(sizeof(open_element) <= 184, "an open element grew");
static open_element *top_of_element[ELEMENT_COUNT];
static open_element *top_breaking;
static open_element *top_unclosable;

// The list runs from the top downward, so the next link leads to the older entry. Reaching the
// list head means that e was the bottom entry.
open_element *element_below(open_element *e)
{
	list_head *n = e->links.next;
	return n == &html_stack ? nullptr : list_record<open_element>(n);
}

enum chain_kind { CHAIN_ELEMENT, CHAIN_BREAKING, CHAIN_UNCLOSABLE };

// The element chain is chosen by e->element, which must therefore be 0 or more here; entries
// without an element carry -1 and stay out of that chain.
static open_element **chain_head(open_element *e, chain_kind kind)
{
	switch (kind) {
	case CHAIN_ELEMENT:
		return &top_of_element[e->element];
	case CHAIN_BREAKING:
		return &top_breaking;
	default:
		return &top_unclosable;
	}
}

static open_element **chain_link(open_element *e, chain_kind kind)
{
	switch (kind) {
	case CHAIN_ELEMENT:
		return &e->same_below;
	case CHAIN_BREAKING:
		return &e->breaking_below;
	default:
		return &e->unclosable_below;
	}
}

// Inserts e at its place by depth (at the head when e is the top, the usual case).
static void chain_insert(open_element *e, chain_kind kind)
{
	open_element **at = chain_head(e, kind);
	// Chains run from the greatest depth down. With depths 7, 4, 1 in the chain, an entry of depth
	// 5 passes 7 and is linked before 4.
	while (*at && (*at)->depth > e->depth)
		at = chain_link(*at, kind);
	*chain_link(e, kind) = *at;
	*at = e;
}

static void chain_remove(open_element *e, chain_kind kind)
{
	// The walk holds the address of the link that leads to e, so removing the head and removing a
	// later entry are the same assignment. An entry missing from its chain means that a field was
	// changed without its setter, which is an internal error.
	open_element **at = chain_head(e, kind);
	while (*at && *at != e)
		at = chain_link(*at, kind);
	if (!*at)
		internal_error("html stack chain broken");
	*at = *chain_link(e, kind);
	*chain_link(e, kind) = nullptr;
}

static void link_new_top(open_element *e)
{
	open_element *below = element_below(e);
	// Depths grow towards the top but may have gaps. Removing depths 2 and 3 from 0 to 4 leaves 0,
	// 1, 4, and the next entry gets 5. The chains rely only on the order, so nothing is
	// renumbered.
	e->depth = below ? below->depth + 1 : 0;
	// An entry made by copying still holds the chain links of its original. They are cleared
	// before the insertions, so that an entry outside a chain does not point into it.
	e->same_below = e->breaking_below = e->unclosable_below = nullptr;
	if (e->element >= 0)
		chain_insert(e, CHAIN_ELEMENT);
	if (e->line_breaks)
		chain_insert(e, CHAIN_BREAKING);
	if (e->unclosable)
		chain_insert(e, CHAIN_UNCLOSABLE);
}

// Chain membership follows whether the level is zero, so a change between two nonzero levels only
// stores the value. Writing the field directly would leave top_unclosable out of step with the
// stack.
void set_element_unclosable(open_element *e, int level)
{
	if (!e->unclosable == !level) {
		e->unclosable = (unsigned char)level;
		return;
	}
	if (level) {
		e->unclosable = (unsigned char)level;
		chain_insert(e, CHAIN_UNCLOSABLE);
	} else {
		chain_remove(e, CHAIN_UNCLOSABLE);
		e->unclosable = 0;
	}
}

void set_element_line_breaks(open_element *e, int line_breaks)
{
	if (!e->line_breaks != !line_breaks) {
		if (line_breaks) {
			e->line_breaks = (unsigned char)line_breaks;
			chain_insert(e, CHAIN_BREAKING);
			return;
		}
		// Only a change from nonzero to zero gets here, so the entry is known to be in the
		// breaking chain.
		chain_remove(e, CHAIN_BREAKING);
	}
	e->line_breaks = (unsigned char)line_breaks;
}

static void set_element_id(open_element *e, int id)
{
	// The entry must leave its old chain while e->element still names it; after the assignment
	// chain_remove would search the wrong chain.
	if (e->element >= 0)
		chain_remove(e, CHAIN_ELEMENT);
	e->element = (short)id;
	if (id >= 0)
		chain_insert(e, CHAIN_ELEMENT);
}

// Creates an entry that copies nothing, which push_element_copy cannot do on an empty stack.
// Element -1 keeps it out of the element chains, so no end tag can match it.
open_element *push_root_element()
{
	open_element *e = mem_calloc<open_element>();
	e->font_size = 3;
	e->element = -1;
	add_to_list(html_stack, &e->links);
	link_new_top(e);
	return e;
}

open_element *push_element_copy()
{
	open_element *top = html_top();
	if (!top)
		internal_error("html stack empty");
	open_element *e = mem_alloc<open_element>();
	memcpy(e, top, sizeof *e);
	// The byte copy duplicated these six pointers, so each gets a reference for the new entry.
	// pop_element releases the same six, and a shared text added to the entry has to appear in
	// both places.
	shared_text_retain(e->link_url);
	shared_text_retain(e->link_target);
	shared_text_retain(e->image_url);
	shared_text_retain(e->base_url);
	shared_text_retain(e->base_target);
	shared_text_retain(e->select_name);
	// Formatting is inherited but identity is not: the copy has no attributes, no element and no
	// protection of its own. Its line_breaks value is still the inherited one and puts it in the
	// breaking chain until set_element_line_breaks changes it.
	e->attributes = nullptr;
	e->element = -1;
	e->unclosable = 0;
	add_to_list(html_stack, &e->links);
	link_new_top(e);
	return e;
}

void pop_element(open_element *e)
{
	if (&e->links == &html_stack)
		internal_error("trying to free bad html element");
	// Base entries outlive the closing of ordinary elements. The loops that pop several entries
	// test for them first, so one arriving here is an internal error.
	if (e->unclosable == UNCLOSABLE_BASE)
		internal_error("trying to kill unkillable element");
	// The chains are left before the record is freed, since otherwise a chain head or a higher
	// entry would keep pointing at freed memory.
	if (e->element >= 0)
		chain_remove(e, CHAIN_ELEMENT);
	if (e->line_breaks)
		chain_remove(e, CHAIN_BREAKING);
	if (e->unclosable)
		chain_remove(e, CHAIN_UNCLOSABLE);
	shared_text_release(e->link_url);
	shared_text_release(e->link_target);
	shared_text_release(e->image_url);
	shared_text_release(e->base_url);
	shared_text_release(e->base_target);
	shared_text_release(e->select_name);
	del_from_list(&e->links);
	mem_free(e);
}

static bool top_invisible()
{
	open_element *top = html_top();
	return !top || top->invisible;
}

// Pops the entries above e and then e itself, leaving base entries in place. Answers the
// largest line-break count among them when count_only is set, without popping.
static int entries_down_to(open_element *e, bool include_e, bool count_only)
{
	int most = 0;
	open_element *top = html_top();
	while (top) {
		bool last = top == e;
		if (last && !include_e)
			break;
		// The entry below is fetched first because pop_element frees the current one.
		open_element *below = element_below(top);
		if (count_only) {
			if (top->line_breaks > most)
				most = top->line_breaks;
		} else if (top->unclosable != UNCLOSABLE_BASE) {
			pop_element(top);
		}
		if (last)
			break;
		top = below;
	}
	return most;
}

// Removes the entries strictly between the top and e, and e itself when include_e is set.
static int close_below_top(open_element *e, bool include_e)
{
	int most = 0;
	open_element *top = html_top();
	open_element *x = element_below(top);
	while (x) {
		bool last = x == e;
		if (last && !include_e)
			break;
		open_element *below = element_below(x);
		// Counting and popping share one pass here, while entries_down_to is called once for each.
		// The top stays in place, so the later request for line breaks still sees the same
		// visibility.
		if (x->line_breaks > most)
			most = x->line_breaks;
		if (x->unclosable != UNCLOSABLE_BASE)
			pop_element(x);
		if (last)
			break;
		x = below;
	}
	return most;
}

// The topmost entry of a chain at or below a depth.
static open_element *chain_at_or_below(open_element *e, chain_kind kind, int depth)
{
	// Entries deeper than the bound lie above the place where the search starts. With the top
	// kept, the bound is the depth of the entry beneath it, which leaves the top out of the
	// search.
	while (e && e->depth > depth)
		e = *chain_link(e, kind);
	return e;
}

static int group_of(const short *groups, int element)
{
	// In a groups list -1 starts the next group and -2 ends the list. For a, b, -1, c, -2 the
	// elements a and b answer 1 and c answers 2; an element found only in a later group, or not at
	// all, answers 0.
	int group = 1;
	for (const short *g = groups; *g != -2; g++) {
		if (*g == -1)
			group++;
		else if (*g == element && group <= 2)
			return group;
	}
	return 0;
}

// Closes open elements down to the nearest one named in groups. A group 1 element is closed
// itself, while a group 2 element stays open and only what lies above it goes. With keep_top set
// the top entry survives and the search begins beneath it.
void close_open_elements(int keep_top, const short *groups)
{
	open_element *top = html_top();
	if (!top)
		return;
	open_element *start = keep_top ? element_below(top) : top;
	if (!start)
		return;
	// The walk from start downward meets first the highest of: an entry of a named element,
	// an unclosable entry, a table element. Each chain gives its highest candidate.
	open_element *best = chain_at_or_below(top_unclosable, CHAIN_UNCLOSABLE, start->depth);
	auto consider = [&](int element) {
		open_element *c = chain_at_or_below(top_of_element[element], CHAIN_ELEMENT, start->depth);
		if (c && (!best || c->depth > best->depth))
			best = c;
	};
	int group = 1;
	for (const short *g = groups; *g != -2; g++) {
		if (*g == -1)
			group++;
		else if (group <= 2)
			consider(*g);
	}
	// Table elements take part even when groups does not name them. Being the highest match
	// without a group, they end the call with nothing closed, so content of a cell cannot close
	// elements outside its table.
	consider(EL_TABLE);
	consider(EL_TD);
	consider(EL_TH);
	consider(EL_TR);
	if (!best)
		return;
	int g = best->element >= 0 ? group_of(groups, best->element) : 0;
	int most;
	// An unclosable entry in group 1 falls through to the return and stops everything. In group 2
	// it may be the boundary, because it is not removed itself.
	if (g == 1 && !best->unclosable)
		most = keep_top ? close_below_top(best, true) : (entries_down_to(best, true, true));
	else if (g == 2)
		most = keep_top ? close_below_top(best, false) : entries_down_to(best, false, true);
	else
		return;
	if (!keep_top)
		entries_down_to(best, g == 1, false);
	request_line_breaks(most);
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

static inline bool is_space(unsigned char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static inline bool is_attribute_name_char(unsigned char c)
{
	return c > ' ' && c != '<' && c != '=' && c != '>';
}

static inline bool is_ascii_letter(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static inline bool is_tag_name_char(unsigned char c)
{
	return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '=';
}

// Within the data: every caller either has the end of the data or walks a tag that parse_tag
// accepted before (end none), which ends inside the data.
static inline bool within(const char *p, const char *end)
{
	return !end || p < end;
}

// Name and value point into the source and are not terminated, so the lengths have to be used. A
// value that is present but empty has length 0 and a pointer, while a missing one has no pointer.
struct attribute_item {
	const char *name;
	int name_length;
	const char *value; // none without "="
	int value_length;
};

// The next attribute from *p: 1 with it, 0 at the "<" or ">" that ends the tag (*p there), -1
// when this is no well-formed tag.
static int next_attribute(const char **p, const char *end, attribute_item *item)
{
	const char *s = *p;
	while (within(s, end) && is_space(*s))
		s++;
	if (!within(s, end))
		return -1;
	// Both brackets end a tag, so an unfinished tag stops where the next one begins. The bracket
	// is not consumed; parse_tag decides where reading resumes.
	if (*s == '<' || *s == '>') {
		*p = s;
		return 0;
	}
	if (!is_attribute_name_char(*s))
		return -1;
	item->name = s;
	while (within(s, end) && is_attribute_name_char(*s))
		s++;
	item->name_length = (int)(s - item->name);
	item->value = nullptr;
	item->value_length = 0;
	while (within(s, end) && is_space(*s))
		s++;
	if (!within(s, end))
		return -1;
	if (*s == '=') {
		s++;
		while (within(s, end) && is_space(*s))
			s++;
		if (!within(s, end))
			return -1;
		// Inside quotes blanks and angle brackets belong to the value: a="x>y" gives x>y with
		// length 3. A zero byte or the end of the data before the closing quote makes the whole
		// tag malformed.
		if (*s == '"' || *s == '\'') {
			char quote = *s++;
			item->value = s;
			while (within(s, end) && *s != quote) {
				if (!*s)
					return -1;
				s++;
			}
			if (!within(s, end))
				return -1;
			item->value_length = (int)(s - item->value);
			s++;
		} else {
			item->value = s;
			while (within(s, end) && !is_space(*s) && *s != '<' && *s != '>')
				s++;
			if (!within(s, end))
				return -1;
			item->value_length = (int)(s - item->value);
		}
	}
	*p = s;
	return 1;
}

// Answers 0 for a tag and -1 for anything else, and stores the results only on success. The name
// of an end tag includes its slash, which callers strip. For <a href=x> the name is a, the
// attributes start at href and the tag end lies after the bracket.
int parse_tag(const char *at, const char *end, const char **name, int *name_length,
	      const char **attributes, const char **tag_end)
{
	if (end - at < 3 || *at != '<')
		return -1;
	const char *p = at + 1;
	const char *n = p;
	bool skip_name = false;
	if (*p == '/') {
		p++;
		skip_name = *p == '<' || *p == '>';
	} else if (!is_ascii_letter(*p)) {
		return -1;
	}
	if (!skip_name)
		while (p < end && is_tag_name_char(*p))
			p++;
	if (p >= end)
		return -1;
	int nl = (int)(p - n);
	// Slashes and colons straight after the name are skipped, so <br/> has the name br and no
	// attributes.
	while (p < end && (is_space(*p) || *p == ':' || *p == '/'))
		p++;
	if (p >= end)
		return -1;
	if (*p != '<' && *p != '>' && !is_attribute_name_char(*p))
		return -1;
	const char *a = p;
	attribute_item item;
	int r;
	while ((r = next_attribute(&p, end, &item)) == 1) {
	}
	if (r < 0)
		return -1;
	// A backslash directly before the closing bracket makes this ordinary text and not a tag.
	if (p[-1] == '\\')
		return -1;
	if (name)
		*name = n;
	if (name_length)
		*name_length = nl;
	if (attributes)
		*attributes = a;
	// A closing > is consumed, but a < is left in place: in <b<i> the first tag ends where <i>
	// starts, and that one is parsed next.
	if (tag_end)
		*tag_end = *p == '>' ? p + 1 : p;
	return 0;
}

// Also serves declarations that start with <! or <? without two dashes; these end at the first >.
// A real comment ends at two or more dashes, optional whitespace and >. Without such an end the
// rest of the data is skipped.
const char *skip_markup_comment(const char *at, const char *end)
{
	if (end - at >= 4 && at[1] == '!' && at[2] == '-' && at[3] == '-') {
		const char *p = at + 4;
		while (end - p >= 2) {
			if (p[0] == '-' && p[1] == '-') {
				const char *q = p + 2;
				while (q < end && *q == '-')
					q++;
				while (q < end && is_space(*q))
					q++;
				if (q < end && *q == '>')
					return q + 1;
				p = q;
			} else {
				p++;
			}
		}
		return end;
	}
	const char *p = at + 2 <= end ? at + 2 : end;
	const char *gt = static_cast<const char *>(memchr(p, '>', (size_t)(end - p)));
	return gt ? gt + 1 : end;
}

// Runs without an end bound, so the attributes must come from a tag that parse_tag accepted. The
// answer points at the closing bracket itself, not past it.
const char *attributes_end(const char *attributes)
{
	const char *p = attributes;
	attribute_item item;
	while (next_attribute(&p, nullptr, &item) == 1) {
	}
	return p;
}

// Walks back from position to the nearest < and parses that tag again, but answers the place after
// the tag, not its start. The position must lie in a tag of the source now being parsed; anything
// else is an internal error.
const char *tag_start_before(const char *position)
{
	const char *p = position;
	while (p > html_run.start && *--p != '<') {
	}
	const char *tag_end;
	if (*p != '<' || parse_tag(p, html_run.end, nullptr, nullptr, nullptr, &tag_end))
		internal_error("parse element failed");
	return tag_end;
}

bool next_markup_tag(const char **position, const char *end, markup_tag *tag)
{
	const char *p = *position;
	while (p < end) {
		const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
		if (!lt)
			break;
		if (end - lt >= 2 && (lt[1] == '!' || lt[1] == '?')) {
			p = skip_markup_comment(lt, end);
			continue;
		}
		// A < that starts no tag is passed over by a single byte, so a real tag directly after it
		// is still found.
		if (parse_tag(lt, end, &tag->name, &tag->name_length, &tag->attributes, &tag->end)) {
			p = lt + 1;
			continue;
		}
		tag->at = lt;
		*position = tag->end;
		return true;
	}
	*position = end;
	return false;
}

bool tag_name_is(const char *name, int length, const char *wanted)
{
	return (size_t)length == strlen(wanted) && !differs_nocase(name, wanted, (size_t)length);
}

bool tag_is_named(const markup_tag *tag, const char *name)
{
	return tag_name_is(tag->name, tag->name_length, name);
}

// Gathers text up to the first tag named in stops, opening or closing, and leaves the position on
// that tag, so the caller can still parse it. Other tags and comments are dropped, and a < that
// starts no tag is kept as text. The caller frees the answer, which is a string even when nothing
// was collected.
char *collect_text_before_tags(const char **position, const char *end, const char *const *stops,
			       int trim, int *stopped)
{
	int length;
	char *text = str_new(&length);
	const char *p = *position;
	*stopped = 0;
	while (p < end) {
		if (*p != '<') {
			const char *lt = static_cast<const char *>(memchr(p, '<', (size_t)(end - p)));
			const char *stop = lt ? lt : end;
			str_add_bytes(&text, &length, p, (size_t)(stop - p));
			p = stop;
			continue;
		}
		const char *next;
		if (end - p >= 2 && (p[1] == '!' || p[1] == '?')) {
			next = skip_markup_comment(p, end);
		} else {
			const char *name;
			int n;
			if (parse_tag(p, end, &name, &n, nullptr, &next)) {
				str_add_char(&text, &length, '<');
				p++;
				continue;
			}
			if (*name == '/') {
				name++;
				n--;
			}
			if (trim)
				while (length > 0 && is_space((unsigned char)text[length - 1]))
					text[--length] = 0;
			for (const char *const *s = stops; *s; s++) {
				if (tag_name_is(name, n, *s)) {
					*position = p;
					*stopped = 1;
					return text;
				}
			}
		}
		p = next;
	}
	*position = end;
	return text;
}

// ---------------------------------------------------------------------------------------------
// Attribute reading

static char *read_attribute_in_mode(const char *attributes, const char *name, int mode)
{
	if (!attributes)
		return nullptr;
	size_t wanted = strlen(name);
	const char *p = attributes;
	attribute_item item;
	for (;;) {
		// Reading stops at the first match, so of duplicate attributes the earliest one counts. An
		// attribute without a value gives an empty string, which keeps it distinct from a missing
		// one, for which the answer is null.
		if (next_attribute(&p, nullptr, &item) != 1)
			return nullptr;
		if ((size_t)item.name_length == wanted && !differs_nocase(item.name, name, wanted))
			break;
	}
	char *value = mem_alloc<char>((size_t)item.value_length + 1);
	int n = 0;
	bool has_amp = false;
	for (int i = 0; i < item.value_length; i++) {
		char c = item.value[i];
		// Value mode keeps line ends and tabs. The other modes drop carriage returns; tabs and
		// newlines vanish from URLs, so an address broken over two lines joins up, and become
		// blanks elsewhere.
		if (mode != ATTRIBUTE_VALUE) {
			if (c == '\r')
				continue;
			if (c == '\t' || c == '\n') {
				if (mode == ATTRIBUTE_URL)
					continue;
				c = ' ';
			}
		}
		if (c == '&')
			has_amp = true;
		value[n++] = c;
	}
	value[n] = 0;
	if (has_amp) {
		layout_options o = *html_current_options();
		// The output charset is set to the document's own, so this pass resolves references while
		// the text stays in the document's charset. plain is cleared because it would leave every
		// & as it is.
		o.output_charset = o.document_charset;
		o.plain = 0;
		// The mode is passed through a global, which is put back because this read may happen
		// while another conversion is in progress.
		int saved_mode = html_attribute_mode;
		html_attribute_mode = mode;
		char *decoded = convert_text_buffer(nullptr, value, n, &o);
		html_attribute_mode = saved_mode;
		mem_free(value);
		value = decoded;
		n = (int)strlen(value);
	}
	for (int i = 0; i < n; i++)
		if (value[i] == 1)
			value[i] = ' ';
	// Trimming comes after decoding, so blanks that were written as references are cut as well.
	if (mode != ATTRIBUTE_VALUE) {
		int s = 0;
		while (s < n && value[s] == ' ')
			s++;
		while (n > s && value[n - 1] == ' ')
			n--;
		memmove(value, value + s, (size_t)(n - s));
		value[n - s] = 0;
	}
	return value;
}

char *read_attribute_value(const char *attributes, const char *name)
{
	return read_attribute_in_mode(attributes, name, ATTRIBUTE_PLAIN);
}

char *read_url_attribute(const char *attributes, const char *name)
{
	return read_attribute_in_mode(attributes, name, ATTRIBUTE_URL);
}

char *read_value_attribute(const char *attributes)
{
	// Line ends are unified in place: a CR LF pair or a single CR becomes one LF. The write
	// position cannot pass the read position, as a step writes one byte and reads one or two.
	char *v = read_attribute_in_mode(attributes, "value", ATTRIBUTE_VALUE);
	if (!v)
		return nullptr;
	char *w = v;
	for (char *r = v; *r; r++) {
		if (*r == '\r') {
			*w++ = '\n';
			if (r[1] == '\n')
				r++;
		} else {
			*w++ = *r;
		}
	}
	*w = 0;
	return v;
}

int tag_has_attribute(const char *attributes, const char *name)
{
	char *v = read_attribute_value(attributes, name);
	if (!v)
		return 0;
	mem_free(v);
	return 1;
}

// The list owns the value and frees it in free_collected_texts; *out is only a borrowed pointer
// until then and must not be freed by the caller.
char *collect_attribute(const char *attributes, const char *name, char **out,
			collected_texts *list)
{
	char *v = read_attribute_value(attributes, name);
	*out = v;
	if (v) {
		mem_grow_array(list->texts, list->capacity, list->count + 1);
		list->texts[list->count++] = v;
	}
	return v;
}

void free_collected_texts(collected_texts *list)
{
	for (int i = 0; i < list->count; i++)
		mem_free(list->texts[i]);
	if (list->texts)
		mem_free(list->texts);
	*list = {};
}

// Answers -1 for a missing, empty, non-numeric or too large value, so 12px gives -1, 10000 is
// accepted and 10001 is not.
int read_number_attribute(const char *attributes, const char *name)
{
	char *v = read_attribute_value(attributes, name);
	if (!v)
		return -1;
	int n = -1;
	if (*v) {
		n = 0;
		for (const char *p = v; *p; p++) {
			// Testing n before the multiplication bounds it at 10000 * 10 + 9 = 100009, so a long
			// row of digits cannot overflow.
			if (*p < '0' || *p > '9' || n > 10000) {
				n = -1;
				break;
			}
			n = n * 10 + (*p - '0');
		}
		if (n > 10000)
			n = -1;
	}
	mem_free(v);
	return n;
}

void whitespace_to_spaces(char *text)
{
	for (; *text; text++)
		if (*text == 1 || *text == '\t' || *text == '\n' || *text == '\f' || *text == '\r')
			*text = ' ';
}

// Works in place. With trim, blank blank a newline b blank becomes "a b"; without it, one blank
// stays at each end.
void collapse_spaces(char *text, int trim)
{
	whitespace_to_spaces(text);
	char *w = text;
	for (const char *r = text; *r; r++) {
		if (*r == ' ' && ((w == text && trim) || (w > text && w[-1] == ' ')))
			continue;
		*w++ = *r;
	}
	if (trim && w > text && w[-1] == ' ')
		w--;
	*w = 0;
}

// ---------------------------------------------------------------------------------------------
// Text output

void request_line_breaks(int n)
{
	if (!n || top_invisible())
		return;
	// pending_breaks counts the line ends written since the last text, so requests merge and do
	// not add up: after one line end a request for two writes just one more. That keeps nested
	// blocks from piling up empty lines.
	while (html_run.pending_breaks < n) {
		html_run.callbacks->end_line(html_run.context);
		html_run.pending_breaks++;
	}
	html_run.line_column = 0;
	html_run.space_state = -1;
}

// space_state carries the blanks between calls: -1 means a leading blank is swallowed, 0 means
// text came last, and 1 means a blank is owed. Preformatted text forces 0, so its blanks survive.
void emit_chars(const char *text, int length)
{
	bool pre = top_is_preformatted();
	if (pre)
		html_run.space_state = 0;
	if (length <= 0 || top_invisible())
		return;
	// The owed blank is written before the text, and the state becomes -1 so that a blank at the
	// start of the text does not double it.
	if (html_run.space_state == 1) {
		html_run.line_column += convert_and_emit_text(" ", 1);
		html_run.space_state = -1;
	}
	if (html_run.space_state == -1 && text[0] == ' ') {
		text++;
		length--;
		// A swallowed blank returns before pending_breaks is cleared, so whitespace alone does not
		// count as text on the new line.
		if (!length)
			return;
	}
	html_run.space_state = pre || text[length - 1] != ' ' ? 0 : -1;
	html_run.after_br = 0;
	html_run.line_column += convert_and_emit_text(text, length);
	html_run.pending_breaks = 0;
}

static const int OUTPUT_BUFFER_SIZE = 256;

struct output_buffer {
	char bytes[OUTPUT_BUFFER_SIZE];
	int length;
	int cells;
	bool utf8;
};

static void flush_output(output_buffer *b)
{
	if (!b->length)
		return;
	html_run.callbacks->write_text(html_run.context, b->bytes, b->length);
	// Cells are counted per character. In UTF-8 the continuation bytes, 10xxxxxx, are left out, so
	// the two bytes C3 A9 count once.
	if (b->utf8) {
		for (int i = 0; i < b->length; i++)
			if (((unsigned char)b->bytes[i] & 0xc0) != 0x80)
				b->cells++;
	} else {
		b->cells += b->length;
	}
	b->length = 0;
}

static void store_byte(output_buffer *b, unsigned char c)
{
	if (!c)
		c = ' ';
	// A lead byte may begin a sequence of up to 6 bytes. From length 250 it still fits, 250 + 6 =
	// 256, but from 251 it would be split between two write_text calls, so the buffer is flushed
	// first.
	if (b->length > 250 && c >= 192)
		flush_output(b);
	b->bytes[b->length++] = (char)c;
	// Flushing as soon as the buffer is full means that a call always finds room for at least one
	// byte.
	if (b->length == OUTPUT_BUFFER_SIZE)
		flush_output(b);
}

// Bytes that are stored as they are (printable ASCII), in pieces of what fits the buffer.
static void store_plain_bytes(output_buffer *b, const char *text, int n)
{
	while (n > 0) {
		int k = OUTPUT_BUFFER_SIZE - b->length;
		if (k > n)
			k = n;
		memcpy(b->bytes + b->length, text, (size_t)k);
		b->length += k;
		text += k;
		n -= k;
		if (b->length == OUTPUT_BUFFER_SIZE)
			flush_output(b);
	}
}

static void store_text(output_buffer *b, const char *text, size_t n)
{
	if (n == 1) {
		store_byte(b, (unsigned char)text[0]);
		return;
	}
	// Only texts of 1 to 6 bytes are stored; others add nothing. The flush below keeps a text
	// whole within one write_text call.
	if (n < 2 || n > 6)
		return;
	if (b->length + (int)n > OUTPUT_BUFFER_SIZE)
		flush_output(b);
	memcpy(b->bytes + b->length, text, n);
	b->length += (int)n;
	if (b->length == OUTPUT_BUFFER_SIZE)
		flush_output(b);
}

// Answers the number of cells written, which emit_chars adds to the line column. Bytes are
// converted from the document charset to the output charset, and references are resolved unless
// the options say plain.
int convert_and_emit_text(const char *text, int length)
{
	if (length <= 0)
		return 0;
	open_element *top = html_top();
	// Text under this flag goes out unconverted, and its byte length serves as the cell count.
	if (top && (top->flags & ATTR_FRAME)) {
		html_run.callbacks->write_text(html_run.context, text, length);
		return length;
	}
	const layout_options *o = html_current_options();
	bool doc_utf8 = o->document_charset == utf8_codepage;
	bool pass_through = doc_utf8 && o->output_charset == utf8_codepage;
	const recode_table *table = static_cast<const recode_table *>(html_run.recode);
	output_buffer b;
	b.length = 0;
	b.cells = 0;
	b.utf8 = o->output_charset == utf8_codepage;
	const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
	int i = 0;
	while (i < length) {
		unsigned char c = t[i];
		if (c >= 32 && c < 128 && (c != '&' || o->plain)) {
			// A stretch of printable ASCII goes over as it is.
			int j = i + 1;
			while (j < length && t[j] >= 32 && t[j] < 128 && (t[j] != '&' || o->plain))
				j++;
			store_plain_bytes(&b, text + i, j - i);
			i = j;
			continue;
		}
		if (c >= 128) {
			// The byte sequence EF BB BF is the byte order mark and has no visible form, so it is
			// dropped wherever it appears in a UTF-8 document.
			if (doc_utf8 && c == 0xef && length - i >= 3 && t[i + 1] == 0xbb && t[i + 2] == 0xbf) {
				i += 3;
				continue;
			}
			if (pass_through) {
				// Well-formed characters pass; anything else is an unknown character.
				bool printable;
				int n = utf8_sequence_length(t + i, (size_t)(length - i), &printable);
				const char *marker = printable ? utf8_marker_text(t + i, n) : nullptr;
				if (marker) {
					if (*marker)
						store_byte(&b, (unsigned char)*marker);
				} else if (printable) {
					store_text(&b, text + i, (size_t)n);
				} else {
					store_byte(&b, (unsigned char)unknown_char_text[0]);
				}
				i += n;
				continue;
			}
			if (!table) {
				store_byte(&b, c);
				i++;
				continue;
			}
			// The table is a tree indexed by one source byte per level. A subtable entry asks for
			// the next byte, and any other entry ends the character with its text, or with nothing
			// when it has none.
			const recode_table *node = table;
			int j = i;
			for (;;) {
				const recode_entry &e = node->entry[t[j]];
				j++;
				if (!e.is_subtable) {
					if (e.text)
						store_text(&b, e.text, strlen(e.text));
					break;
				}
				if (j >= length) {
					// Cut off by the end of the run (before a tag, say): an unknown
					// character, as a sequence that leads nowhere in the table.
					store_byte(&b, (unsigned char)unknown_char_text[0]);
					break;
				}
				node = e.next;
			}
			i = j;
			continue;
		}
		if (c == '&' && !o->plain) {
			// A reference runs to a semicolon, another & or a byte up to the blank, and the
			// semicolon is optional. For &lt;x the name is lt and reading resumes at x. An unknown
			// name leaves the & as text, and what follows is read normally.
			int j = i + 1;
			while (j < length && t[j] != ';' && t[j] != '&' && t[j] > ' ')
				j++;
			const char *r = j > i + 1 ? entity_to_cp_text(text + i + 1, j - i - 1, o->output_charset)
						  : nullptr;
			if (r) {
				store_text(&b, r, strlen(r));
				i = j < length && t[j] == ';' ? j + 1 : j;
				continue;
			}
		}
		store_byte(&b, c);
		i++;
	}
	flush_output(&b);
	return b.cells;
}

// Reads one character for preformatted text and stores how many source bytes it took. Only numeric
// references are decoded: &#10; answers 10 with length 5. Any other & answers -1 with length 1,
// and parse_source then treats it as ordinary text.
int qd(const char *at, const char *end, int *length)
{
	if (at >= end)
		internal_error("qd: out of data, html == %p, eof == %p", (const void *)at,
			       (const void *)end);
	*length = 1;
	if (*at != '&' || html_current_options()->plain)
		return (unsigned char)*at;
	if (end - at < 3 || at[1] != '#')
		return -1;
	// The semicolon must lie within the 10 bytes that start at the &, which leaves at most seven
	// characters for the number and keeps the search short.
	const char *limit = end - at > 10 ? at + 10 : end;
	const char *semi = static_cast<const char *>(memchr(at + 2, ';', (size_t)(limit - at - 2)));
	if (!semi)
		return -1;
	int code = parse_entity_number(at + 2, (int)(semi - at - 2));
	if (code < 0)
		return -1;
	*length = (int)(semi + 1 - at);
	return code;
}

// ---------------------------------------------------------------------------------------------
// Element lookup: rows grouped by name length; within a group the first letters are compared
// first. Names are at most 10 bytes long.

static const int LONGEST_NAME = 10;

struct name_index {
	short rows[LONGEST_NAME + 1][20];
	short count[LONGEST_NAME + 1];
};

static const name_index &element_name_index()
{
	static name_index index;
	static bool built;
	if (!built) {
		for (int id = 0; id < ELEMENT_COUNT; id++) {
			size_t n = strlen(element_table[id].name);
			// Both array bounds are checked while the index is built, so an element name longer
			// than 10 bytes, or a 21st name of one length, stops the program on the first lookup.
			if (n > (size_t)LONGEST_NAME || index.count[n] >= 20)
				internal_error("element table does not fit its index");
			index.rows[n][index.count[n]++] = (short)id;
		}
		built = true;
	}
	return index;
}

int find_element(const char *name, int length)
{
	if (length <= 0 || length > LONGEST_NAME)
		return -1;
	const name_index &index = element_name_index();
	unsigned char first = ascii_upper((unsigned char)name[0]);
	for (int k = 0; k < index.count[length]; k++) {
		int id = index.rows[length][k];
		const char *row = element_table[id].name;
		if ((unsigned char)row[0] == first && !differs_nocase(row, name, (size_t)length))
			return id;
	}
	return -1;
}

// ---------------------------------------------------------------------------------------------
// The main loop

// Whether whitespace follows the run of opening tags that starts at a tag (an end tag in the
// run: no). The walk of a run is done once: a later tag of the same run reuses its answer.
struct tag_run_lookahead {
	const char *eof;
	const char *run_end;  // where the walk stopped
	const char *expected; // the next tag of the walked run that may ask
	bool answer;
};
static tag_run_lookahead lookahead;

static bool whitespace_after_tag_run(const char *at, const char *tag_end, const char *eof)
{
	// For <b><i> followed by a blank, the question at <b> walks to the blank and answers yes; the
	// question at <i> then reuses that. Without the memo a long run of tags would be walked again
	// from each tag. The end of data is compared too, since a nested run may have another one.
	if (!(lookahead.eof == eof && at == lookahead.expected && at < lookahead.run_end)) {
		const char *p = at;
		bool answer = false;
		for (;;) {
			const char *name, *next;
			if (p >= eof || *p != '<' || parse_tag(p, eof, &name, nullptr, nullptr, &next)) {
				answer = p < eof && is_space(*p);
				break;
			}
			if (*name == '/')
				break;
			p = next;
		}
		lookahead.eof = eof;
		lookahead.run_end = p;
		lookahead.answer = answer;
	}
	lookahead.expected = tag_end;
	return lookahead.answer;
}

// Pushes the entry of an opened element.
static open_element *push_element_for(int id, const char *attributes, int line_breaks)
{
	open_element *e = push_element_copy();
	// This points into the source and is not copied, so the source has to stay in memory while the
	// entry is open.
	e->attributes = attributes;
	set_element_id(e, id);
	set_element_line_breaks(e, line_breaks);
	return e;
}

static bool style_hides(const char *attributes)
{
	// Blanks and control bytes are removed before comparing, so "display: none" matches as well.
	// The comparison covers the first 12 characters, so the property must come first, though more
	// may follow it.
	char *style = read_attribute_value(attributes, "style");
	if (!style)
		return false;
	char *w = style;
	for (const char *r = style; *r; r++)
		if ((unsigned char)*r > ' ')
			*w++ = *r;
	*w = 0;
	bool hides = !differs_nocase(style, "display:none", 12) && strlen(style) >= 12;
	mem_free(style);
	return hides;
}

static void report_id_anchor(const char *attributes)
{
	char *id = read_attribute_value(attributes, "id");
	if (id) {
		call_special(HTML_SPECIAL_ANCHOR, id);
		mem_free(id);
	}
}

// Handles an opening tag of a known element; answers where parsing goes on.
static const char *open_tag(int id, const char *attributes, const char *after, const char *eof)
{
	const element_row &row = element_table[id];
	// In preformatted text the line ends already written must not absorb this one, so consecutive
	// BR tags each count.
	if (id == EL_BR && top_is_preformatted())
		html_run.pending_breaks = 0;
	request_line_breaks(row.line_breaks);
	report_id_anchor(attributes);
	bool hidden = style_hides(attributes);
	// A hidden-type INPUT shows nothing anyway, so its style does not keep it from its handler.
	if (hidden && id == EL_INPUT) {
		char *type = read_attribute_value(attributes, "type");
		if (type && !strcmp_nocase(type, "hidden"))
			hidden = false;
		free_text(type);
	}
	if (hidden || html_top()->invisible) {
		// Hidden content still needs entries, so that an inner end tag closes its own element and
		// not the hidden outer one. Inside content that is already invisible only paired elements
		// get one. An inherited kind of invisibility is kept, since parse_source treats scripts
		// and styles specially.
		if ((hidden && row.closing != CLOSE_EMPTY) || row.closing == CLOSE_PAIRED) {
			open_element *e = push_element_for(id, attributes, 0);
			if (!e->invisible)
				e->invisible = INVISIBLE_HIDDEN;
		}
		return after;
	}
	// Remembered so that an element opened in preformatted text cannot change the paragraph
	// format: the end of this method puts it back on the new top.
	paragraph_format saved = html_top()->para;
	bool was_pre = top_is_preformatted();
	// Tables nested too deeply, or met without a table callback, are handled like any other
	// element, and their content flows as text.
	if (id == EL_TABLE && html_current_options()->tables && table_level <= 9 &&
	    html_run.callbacks->table) {
		// Laying out the table may run the parser on its cells, which replaces the run's
		// callbacks, context, bounds and conversion table. They are restored before anything more
		// is written, since request_line_breaks already uses the callbacks.
		html_run_state outer = html_run;
		tag_run_lookahead outer_lookahead = lookahead;
		const char *next = html_run.callbacks->table(html_run.context, attributes, after, eof);
		if (next < after || next > eof)
			internal_error("table layout went outside its source");
		html_run.callbacks = outer.callbacks;
		html_run.context = outer.context;
		html_run.start = outer.start;
		html_run.end = outer.end;
		html_run.recode = outer.recode;
		lookahead = outer_lookahead;
		request_line_breaks(2);
		return next;
	}
	// TEXTAREA, and SELECT without "multiple" outside dump mode, are read here to their end tags.
	if (id == EL_TEXTAREA)
		return read_inline_textarea(attributes, after, eof);
	if (id == EL_SELECT && !dump_mode && !tag_has_attribute(attributes, "multiple"))
		return read_inline_select(attributes, after, eof);
	// An element of this kind implicitly ends an open one of the same name. Without line breaks
	// only the top entry qualifies; with them the topmost breaking or unclosable entry does, so
	// inline elements in between are closed along with it.
	if (row.closing == CLOSE_NAMESAKE) {
		open_element *chosen = html_top();
		if (row.line_breaks) {
			chosen = top_breaking;
			if (top_unclosable && (!chosen || top_unclosable->depth > chosen->depth))
				chosen = top_unclosable;
		}
		if (chosen && chosen->element == id)
			entries_down_to(chosen, true, false);
	} else if (row.closing == CLOSE_LIST_ITEM) {
		// The same item further down is closed unless an unclosable entry lies above it. That
		// barrier keeps an item of an inner list from ending the item that contains the list.
		open_element *match = top_of_element[id];
		if (match && !(top_unclosable && top_unclosable->depth > match->depth) &&
		    !(!row.line_breaks && top_breaking && top_breaking->depth > match->depth))
			entries_down_to(match, true, false);
	}
	// The entry is pushed before the handler runs, so formatting set by the handler lands on this
	// element and vanishes when it is popped.
	if (row.closing != CLOSE_EMPTY)
		push_element_for(id, attributes, row.line_breaks);
	if (row.handler)
		row.handler(attributes);
	// A link with nothing but whitespace before its end tag would have no visible text, so its
	// title is written in its place.
	if (id == EL_A) {
		const char *p = after;
		while (p < eof && is_space(*p))
			p++;
		if (eof - p >= 4 && p[0] == '<' && p[1] == '/' && ascii_upper((unsigned char)p[2]) == 'A' &&
		    p[3] == '>' && html_top()->link_url && tag_has_attribute(attributes, "href")) {
			char *title = read_attribute_value(attributes, "title");
			if (title) {
				emit_text(title);
				mem_free(title);
			}
		}
	}
	if (id != EL_BR)
		html_run.after_br = 0;
	if (was_pre)
		html_top()->para = saved;
	return after;
}

// Handles an end tag of a known element.
static void close_tag(int id)
{
	const element_row &row = element_table[id];
	html_run.after_br = 0;
	if (row.closing == CLOSE_EMPTY || row.closing == CLOSE_LIST_ITEM)
		return;
	open_element *match = top_of_element[id];
	// An unclosable entry above the match shields it, so a stray end tag inside a protected part
	// has no effect on what lies outside.
	if (!match || (top_unclosable && top_unclosable->depth > match->depth))
		return;
	// When an inline element ends while a block opened inside it is still open, only the inline
	// entry is taken out. The block above keeps the formatting it copied when it was pushed.
	bool crossed = !row.line_breaks && top_breaking && top_breaking->depth >= match->depth;
	if (crossed) {
		pop_element(match);
		return;
	}
	// The breaks are counted and requested while the closing entries are still on the stack, so an
	// invisible element asks for none. Popping first would judge the request by the outer
	// element's visibility.
	request_line_breaks(entries_down_to(match, true, true));
	entries_down_to(match, true, false);
}

static void write_dots(int n)
{
	char dots[240];
	// n may be at most 240, the size of the array; the loop in parse_source that counts control
	// bytes stops there.
	memset(dots, '.', (size_t)n);
	emit_chars(dots, n);
}

static void write_tab()
{
	static const char spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
	// Fills up to the next multiple of 8: column 5 gets 3 blanks, column 8 gets 8.
	emit_chars(spaces, 8 - html_run.line_column % 8);
}

static void parse_source(const char *html, const char *eof)
{
	const bool plain = html_current_options()->plain != 0;
	// run marks the start of text that was read but not yet written. Whatever interrupts the text
	// must emit from run to html and then move run on, or bytes get lost or written twice.
	const char *run = html;
	while (html < eof) {
		unsigned char c = (unsigned char)*html;
		bool pre = top_is_preformatted();
		const char *tag_at = nullptr;
		if (is_space(c) && !pre) {
			const char *q = html;
			while (q < eof && is_space(*q))
				q++;
			// Whitespace before an end tag is not written but owed, and the next text writes it.
			// In "<u>a </u>b" the blank thus falls outside the underline, and it disappears if a
			// line break comes first.
			if (!plain && eof - q >= 2 && q[0] == '<' && q[1] == '/' &&
			    !parse_tag(q, eof, nullptr, nullptr, nullptr, nullptr)) {
				emit_chars(run, (int)(html - run));
				if (!html_top()->invisible)
					html_run.space_state = 1;
				html = run = q;
				tag_at = q;
			} else if (!html_run.line_column && run == html) {
				html = run = q;
				continue;
			} else if (c == ' ' && html + 1 < eof && !is_space(html[1])) {
				html++;
				continue;
			} else {
				if (c == ' ') {
					emit_chars(run, (int)(html + 1 - run));
				} else {
					emit_chars(run, (int)(html - run));
					emit_chars(" ", 1);
				}
				html = run = q;
				continue;
			}
		}
		if (!tag_at && pre && (c == '&' || c < 32)) {
			int l;
			int ch = qd(html, eof, &l);
			html_run.space_state = 0;
			if (ch == '\t') {
				emit_chars(run, (int)(html - run));
				html += l;
				run = html;
				write_tab();
				continue;
			}
			if (ch == '\r' || ch == '\n') {
				emit_chars(run, (int)(html - run));
				bool first = true;
				// Consumes a series of line ends, raw or as numeric references, with CR LF as one.
				// From the second on pending_breaks is cleared, so empty lines are kept; the first
				// may merge with a break already written, as directly after the tag of a block.
				while (html < eof) {
					ch = qd(html, eof, &l);
					if (ch != '\r' && ch != '\n')
						break;
					html += l;
					if (ch == '\r' && html < eof) {
						int l2;
						if (qd(html, eof, &l2) == '\n')
							html += l2;
					}
					if (!first)
						html_run.pending_breaks = 0;
					request_line_breaks(1);
					first = false;
				}
				run = html;
				continue;
			}
		}
		if (!tag_at && c < 32) {
			emit_chars(run, (int)(html - run));
			int n = 0;
			// The first byte is taken whatever it is, which guarantees progress. Later tabs and
			// line ends stop the count, since they have their own handling above.
			while (html < eof && n < 240 && (unsigned char)*html < 32 &&
			       (n == 0 || (*html != '\t' && *html != '\n' && *html != '\r'))) {
				html++;
				n++;
			}
			write_dots(n);
			run = html;
			continue;
		}
		if (!tag_at && c == '<' && !plain) {
			// In a style sheet the comment marks are not skipped, because an unclosed one would
			// swallow the end tag that finishes the style.
			if (eof - html >= 2 && (html[1] == '!' || html[1] == '?') &&
			    html_top()->invisible != INVISIBLE_STYLE) {
				emit_chars(run, (int)(html - run));
				html = run = skip_markup_comment(html, eof);
				continue;
			}
			tag_at = html;
		}
		if (!tag_at) {
			// Ordinary text: nothing but a blank or control byte, a tag or (in preformatted
			// text) a reference ends it, and the stack does not change inside it.
			html++;
			while (html < eof) {
				unsigned char d = (unsigned char)*html;
				if (d <= ' ' || (d == '<' && !plain) || (d == '&' && pre))
					break;
				html++;
			}
			continue;
		}
		const char *name, *attributes, *tag_end;
		int name_length;
		if (parse_tag(tag_at, eof, &name, &name_length, &attributes, &tag_end)) {
			html++;
			continue;
		}
		bool end_tag = *name == '/';
		if (end_tag) {
			name++;
			name_length--;
		}
		int invisible = html_top()->invisible;
		// Inside a script or style sheet only its own end tag counts. Anything else that looks
		// like a tag stays content, and a single byte is passed.
		if (invisible == INVISIBLE_SCRIPT || invisible == INVISIBLE_STYLE) {
			const char *want = invisible == INVISIBLE_SCRIPT ? "SCRIPT" : "STYLE";
			if (!end_tag || !tag_name_is(name, name_length, want)) {
				html++;
				continue;
			}
		}
		// The owed blank is written before the new element opens, and the loop then meets the same
		// tag again with the state changed. Invisible content is excluded because emit_chars would
		// return without changing the state and the loop would not end.
		if (!end_tag && html_run.space_state == 1 && !invisible) {
			emit_chars(" ", 1);
			continue;
		}
		emit_chars(run, (int)(html - run));
		// In "a<u> b" the blank is written before the element opens, and the one inside is then
		// swallowed. This keeps the blank out of the element's formatting.
		if (!end_tag && !top_is_preformatted() && html_run.space_state == 0 &&
		    whitespace_after_tag_run(html, tag_end, eof))
			emit_chars(" ", 1);
		html = run = tag_end;
		int id = find_element(name, name_length);
		// Tags of unknown elements vanish while their content remains as text; an id is still
		// recorded so that links to it work.
		if (id < 0) {
			if (!end_tag)
				report_id_anchor(attributes);
			continue;
		}
		if (end_tag)
			close_tag(id);
		else
			html = run = open_tag(id, attributes, html, eof);
	}
	// Writes the text left at the end of the data, closes the line and returns the blank and
	// column state to that of a line start.
	emit_chars(run, (int)(html - run));
	request_line_breaks(1);
	html_run.space_state = -1;
	html_run.line_column = 0;
	html_run.after_br = 0;
}

// ---------------------------------------------------------------------------------------------
// The Refresh line of the document's head.

// The value of the first head line (not the first line) named name, or none.
static char *head_value(const char *head, const char *name)
{
	size_t n = strlen(name);
	// Starting at the first newline skips the opening line of the head, which is not a named
	// field.
	const char *line = strchr(head, '\n');
	while (line) {
		line++;
		if (!differs_nocase(line, name, n) && line[n] == ':') {
			const char *v = line + n + 1;
			while (*v == ' ')
				v++;
			const char *e = v;
			while ((unsigned char)*e >= 32)
				e++;
			while (e > v && e[-1] == ' ')
				e--;
			return heap_copy_bytes(v, (size_t)(e - v));
		}
		line = strchr(line, '\n');
	}
	return nullptr;
}

// A parameter of a head value (after the first ";" unless from_start), or none.
static char *head_parameter(const char *value, const char *name, bool from_start)
{
	const char *p = value;
	if (!from_start) {
		p = strchr(value, ';');
		if (!p)
			return nullptr;
	}
	size_t n = strlen(name);
	for (;;) {
		while (*p && ((unsigned char)*p <= ' ' || *p == ';'))
			p++;
		if (!*p)
			return nullptr;
		// For the value "5; url=next.html" and the name URL, the search starts at the semicolon,
		// matches without regard to case, skips the equals sign and answers next.html. A quoted
		// value may contain semicolons; an unquoted one ends there.
		if (!differs_nocase(p, name, n) && strlen(p) >= n) {
			p += n;
			while (*p == '=')
				p++;
			while (*p == ' ')
				p++;
			const char *e;
			if (*p == '"' || *p == '\'') {
				char quote = *p++;
				e = p;
				while (*e && *e != quote && (unsigned char)*e >= 32)
					e++;
			} else {
				e = p;
				while (*e && *e != ';' && (unsigned char)*e >= 32)
					e++;
			}
			return heap_copy_bytes(p, (size_t)(e - p));
		}
		p = strchr(p, ';');
		if (!p)
			return nullptr;
	}
}

static void process_refresh(const char *head)
{
	char *value = head_value(head, "Refresh");
	if (!value)
		return;
	char *url = head_parameter(value, "URL", false);
	if (!url)
		url = head_parameter(value, "", false);
	const layout_options *o = html_current_options();
	// Without automatic refresh the target is offered as a visible link, so that the user decides;
	// a refresh without a URL then shows nothing.
	if (!o->auto_refresh) {
		if (url)
			emit_link_line("Refresh: ", url, url, o->frame_name);
	} else {
		int seconds = 0;
		for (const char *p = value; *p >= '0' && *p <= '9'; p++)
			seconds = seconds > 100000000 ? seconds : seconds * 10 + (*p - '0');
		// The record lives on this stack frame and its URL is freed below, so both are valid only
		// during the call.
		html_refresh refresh = {url, seconds < 1 ? 1 : seconds};
		call_special(HTML_SPECIAL_REFRESH, &refresh);
	}
	free_text(url);
	mem_free(value);
}

void run_html_parser(const char *start, const char *end, const html_callbacks *callbacks,
		     void *context, const char *head)
{
	if (!html_top())
		internal_error("html stack empty");
	html_run.space_state = -1;
	html_run.line_column = 0;
	html_run.after_br = 0;
	// Counts the start of the source as line ends already written, so opening blocks add no empty
	// lines on top. In a table cell two are counted, which also absorbs the request of a block
	// that wants an empty line before it.
	html_run.pending_breaks = table_level > 0 ? 2 : 1;
	html_run.callbacks = callbacks;
	html_run.context = context;
	html_run.start = start;
	html_run.end = end;
	// Must follow the assignment of callbacks and context, because call_special goes through them.
	html_run.recode = call_special(HTML_SPECIAL_TABLE, nullptr);
	// The memo holds addresses of an earlier source; a new source at the same address could
	// otherwise match it and get a stale answer.
	lookahead = {};
	if (head)
		process_refresh(head);
	parse_source(start, end);
}
