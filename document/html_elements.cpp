// Element handlers: character formatting, blocks, headings, lists, links, images, embedded
// objects, BASE and BODY, the table elements when tables are not laid out, and the elements whose
// content is hidden. Also the element table.
#include "document/html_elements.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "document/colors.h"
#include "document/html.h"
#include "document/html_forms.h"
#include "document/html_frames.h"
#include "document/layout_options.h"
#include "net/url.h"
#include "runtime/error.h"
#include "runtime/string.h"

// ---------------------------------------------------------------------------------------------
// Shared readers

void read_align_attribute(const char *attributes)
{
	// The returned text belongs to this function, so an unknown word passes through all the
	// branches, leaves the inherited alignment alone and still reaches the release at the end.
	char *align = read_attribute_value(attributes, "align");
	if (!align)
		return;
	open_element *top = html_top();
	if (!strcmp_nocase(align, "left")) {
		top->para.align = ALIGN_LEFT;
	} else if (!strcmp_nocase(align, "right")) {
		top->para.align = ALIGN_RIGHT;
	} else if (!strcmp_nocase(align, "center")) {
		top->para.align = ALIGN_CENTER;
		if (!table_level)
			top->para.left_margin = top->para.right_margin = 0;
	} else if (!strcmp_nocase(align, "justify")) {
		top->para.align = ALIGN_JUSTIFY;
	}
	mem_free(align);
}

// Binary search that ignores case. It relies on color_names being sorted in the order
// strcmp_nocase uses; an entry out of place could no longer be found. Gives the index or -1.
static int find_color_name(const char *text)
{
	int low = 0, high = COLOR_NAME_COUNT - 1;
	while (low <= high) {
		int mid = (low + high) / 2;
		int d = strcmp_nocase(color_names[mid].name, text);
		if (!d)
			return mid;
		if (d < 0)
			low = mid + 1;
		else
			high = mid - 1;
	}
	return -1;
}

int parse_color(const char *text, int *color)
{
	if (*text == '#') {
		text++;
	} else {
		// Text without "#" is tried as a name first and, if it is none, falls through to the digit
		// check, so "ff0000" works like "#ff0000". After "#" no name is looked up.
		int n = find_color_name(text);
		if (n >= 0) {
			*color = make_color(color_names[n].red, color_names[n].green, color_names[n].blue);
			return 0;
		}
	}
	size_t length = strlen(text);
	// The length is settled before any digit is stored, which keeps the loop below within the six
	// entries of digits.
	if (length != 6 && length != 3)
		return -1;
	int digits[6];
	for (size_t i = 0; i < length; i++)
		if ((digits[i] = hex_digit_value((unsigned char)text[i])) < 0)
			return -1;
	// *color is written only after all digits have passed, so a bad value leaves the caller's
	// inherited colour as it was. In the short form, times 17 doubles a digit: "f80" gives 15 * 17
	// = 255, 8 * 17 = 136 and 0, the same as "ff8800".
	if (length == 6)
		*color = make_color(digits[0] * 16 + digits[1], digits[2] * 16 + digits[3],
				    digits[4] * 16 + digits[5]);
	else
		*color = make_color(digits[0] * 17, digits[1] * 17, digits[2] * 17);
	return 0;
}

static int read_color_at_level(const char *attributes, const char *name, int *color, int level)
{
	// The comparison is strict: level 0 needs a color_level of at least 1, level 1 needs at least
	// 2. When the colour is not wanted, the attribute is not even read.
	if (html_current_options()->color_level <= level)
		return -1;
	char *value = read_attribute_value(attributes, name);
	if (!value)
		return -1;
	int r = parse_color(value, color);
	mem_free(value);
	return r;
}

int read_color_attribute(const char *attributes, const char *name, int *color)
{
	return read_color_at_level(attributes, name, color, 0);
}

int read_bgcolor_attribute(const char *attributes, int *color)
{
	return read_color_at_level(attributes, "bgcolor", color, 1);
}

void use_link_color()
{
	// elem_invert swaps the two colours and flips ATTR_INVERT together, so in an inverted entry bg
	// holds what was the foreground, and the link colour has to go there.
	open_element *top = html_top();
	if (top->flags & ATTR_INVERT)
		top->bg = top->link_color;
	else
		top->fg = top->link_color;
}

int read_width_attribute(const char *attributes, const char *name, int mode)
{
	open_element *top = html_top();
	// Computed in 64 bits so that subtracting large margins cannot overflow. It goes negative when
	// the margins exceed the width; the clamp to 0 further down covers that.
	int64_t available = (int64_t)top->para.width - top->para.left_margin - top->para.right_margin;
	char *value = read_attribute_value(attributes, name);
	if (!value)
		return -1;
	// Only the text before the first comma counts: "50%,20" is read as "50%".
	char *comma = strchr(value, ',');
	if (comma)
		*comma = 0;
	char *s = value;
	while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f')
		s++;
	// Trailing blanks are dropped by shortening n, before the percent sign is looked for. A blank
	// between number and sign, as in "50 %", remains and makes the value malformed.
	size_t n = strlen(s);
	while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r' ||
		     s[n - 1] == '\f'))
		n--;
	bool percent = n && s[n - 1] == '%';
	if (percent)
		n--;
	// Empty text or a lone "%" starts at -1 and is rejected. The limit of 10000 is tested after
	// each digit, so a long run of digits ends the loop before the number can overflow.
	int64_t number = n ? 0 : -1;
	for (size_t i = 0; i < n && number >= 0; i++) {
		if (s[i] < '0' || s[i] > '9')
			number = -1;
		else if ((number = number * 10 + (s[i] - '0')) > 10000)
			number = -1;
	}
	mem_free(value);
	if (number < 0)
		return -1;
	int64_t width;
	if (!percent) {
		// 100 pixels give 103 / 7 = 14 cells; 3 pixels give 0 and 4 give 1.
		width = (number + 3) / 7;
	} else {
		if (mode == 0)
			return -1;
		// "50%" of 77 available cells gives 3850 / 100 = 38.
		width = number * available / 100;
	}
	// The cap comes before the clamp to 0: with a negative available width the cap itself makes
	// the result negative, and the next test then lifts it to 0.
	if (mode == 1 && width > available)
		width = available;
	if (width < 0)
		width = 0;
	return (int)width;
}

// The base of the last links: a copy, and the lengths of its parts that a plain relative
// reference and a plain absolute path follow (0: such references go the long way).
struct split_base {
	char *base;
	size_t prefix;
	size_t root;
};
// One cached base shared by both resolve functions. It holds its own copy of the text and is
// matched by content, so it does not depend on how long the caller's base lives.
static split_base last_base;

static bool has_prefix_nocase(const char *text, const char *prefix)
{
	// The length is tested first, so the comparison is not asked to look past the end of a shorter
	// text.
	size_t n = strlen(prefix);
	return strlen(text) >= n && !differs_nocase(text, prefix, n);
}

// Whether resolving the probe against the base gives the first n bytes of the base and then
// the probe: the joining rule below holds for it.
static bool joins_directly(const char *base, size_t n, const char *probe)
{
	// Asks resolve_url itself and compares the bytes, so the quick join is allowed only where it
	// matched the full resolution of a probe. The length test comes first and keeps both memcmp
	// calls inside the resolved text.
	char *resolved = resolve_url(base, probe);
	size_t m = strlen(probe);
	bool same = strlen(resolved) == n + m && !memcmp(resolved, base, n) &&
		    !memcmp(resolved + n, probe, m);
	mem_free(resolved);
	return same;
}

// The parts of a base that plain references follow: a relative one the path up to its last
// separator, an absolute path the scheme and host; 0 where the base is no such URL or is not
// normal already (resolving would change its part).
static void split_plain_base(const char *base, split_base *b)
{
	// Cleared first, so that each early return below leaves the answer "go the long way".
	b->prefix = b->root = 0;
	url_parts u;
	if (split_url(base, &u) || !u.data)
		return;
	if (has_prefix_nocase(base, "data:") || has_prefix_nocase(base, "javascript:") ||
	    has_prefix_nocase(base, "magnet:"))
		return;
	bool file_url = has_prefix_nocase(base, "file://");
	const char *path = u.data;
	// The path must begin with a separator: the scan below counts on it to set last before last +
	// 1 is taken.
	if (*path != '/' && !(file_url && *path == '\\'))
		return;
	const char *last = nullptr;
	// Stops where url_name_ends_at reports the end of the name, so separators after that point do
	// not move the prefix.
	for (const char *q = path; *q && !url_name_ends_at(base, *q); q++)
		if (*q == '/' || (file_url && *q == '\\'))
			last = q;
	size_t prefix = (size_t)(last + 1 - base), root = (size_t)(path - base);
	// The two parts are probed separately, so one may stay 0 and go the long way while the other
	// is joined directly.
	if (joins_directly(base, prefix, "x"))
		b->prefix = prefix;
	if (joins_directly(base, root, "/x"))
		b->root = root;
}

// A reference that joins its base as it stands: a relative path starting with a name
// character, or an absolute path ("/" and no second "/"), without scheme, backslash, control
// byte or blank and without a segment beginning with ".".
static bool plain_reference(const char *r)
{
	unsigned char c = (unsigned char)*r;
	// Empty text and references starting with ".", "?" or "#" fail here and are left to
	// resolve_url. Reading r[1] is within the text because r[0] is then "/".
	if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	      c == '_' || c == '-' || c == '~' || c == '%' || (c == '/' && r[1] != '/')))
		return false;
	// The test is wider than strictly needed and costs only the shortcut: "a/.b" is refused along
	// with "a/../b", and so is a ":" inside a query. The unsigned cast lets bytes above 127 pass
	// instead of counting as control bytes.
	for (; *r; r++)
		if (*r == ':' || *r == '\\' || (unsigned char)*r <= ' ' || (r[0] == '/' && r[1] == '.'))
			return false;
	return true;
}

// The length of the base part that a plain reference follows, or 0 (the long way).
static size_t plain_prefix_of(const char *base, const char *reference)
{
	if (!base || !plain_reference(reference))
		return 0;
	// The split, with its two trial resolutions, is redone only when the base text differs from
	// the last one, so a run of links on one page pays for it once.
	if (!last_base.base || strcmp(last_base.base, base)) {
		free_text(last_base.base);
		last_base.base = heap_copy_string(base);
		split_plain_base(base, &last_base);
	}
	return reference[0] == '/' ? last_base.root : last_base.prefix;
}

char *resolve_against_base(const char *base, const char *reference)
{
	if (size_t n = plain_prefix_of(base, reference)) {
		size_t m = strlen(reference);
		char *result = mem_alloc<char>(n + m + 1);
		memcpy(result, base, n);
		// The extra byte copies the terminator along with the reference.
		memcpy(result + n, reference, m + 1);
		return result;
	}
	// Without a base the reference is copied, so the caller owns the result whichever way it was
	// made.
	return base ? resolve_url(base, reference) : heap_copy_string(reference);
}

char *resolve_shared_against_base(const char *base, const char *reference)
{
	if (size_t n = plain_prefix_of(base, reference))
		return shared_text_join(base, n, reference);
	return shared_text_adopt(base ? resolve_url(base, reference) : heap_copy_string(reference));
}

void emit_link_line(const char *prefix, const char *text, const char *url, const char *target)
{
	// Works on a copy of the top entry. Its link is cleared first so that the prefix comes out as
	// plain text; the link and its colour are set only for the text after it. The base is the one
	// copied from the entry below, which is how embedded_object passes its codebase on.
	open_element *e = push_element_copy();
	request_line_breaks(1);
	set_element_text(&e->link_url, nullptr);
	set_element_text(&e->link_target, nullptr);
	e->field = nullptr;
	emit_text(prefix);
	set_element_text_adopt(&e->link_url, resolve_against_base(e->base_url, url));
	set_element_text(&e->link_target, target);
	use_link_color();
	emit_text(text);
	request_line_breaks(1);
	pop_element(e);
}

// ---------------------------------------------------------------------------------------------
// Character formatting

static void set_flag(unsigned char flag)
{
	html_top()->flags |= flag;
}

static void elem_b(const char *)
{
	set_flag(ATTR_BOLD);
}

static void elem_i(const char *)
{
	set_flag(ATTR_ITALIC);
}

static void elem_u(const char *)
{
	set_flag(ATTR_UNDERLINE);
}

static void elem_fixed(const char *)
{
	set_flag(ATTR_FIXED);
}

static void elem_invert(const char *)
{
	// The flag is flipped rather than set, so an INVERT inside another swaps the colours back and
	// clears the flag again.
	open_element *top = html_top();
	int fg = top->fg;
	top->fg = top->bg;
	top->bg = fg;
	top->flags ^= ATTR_INVERT;
}

static void elem_sup(const char *)
{
	// The marker is written before the entry changes, so "^" itself still has the size and
	// position of the text around it. elem_sub does the same with "_".
	emit_text("^");
	html_top()->font_size = 1;
	html_top()->vertical_shift = 1;
}

static void elem_sub(const char *)
{
	emit_text("_");
	html_top()->font_size = 1;
	html_top()->vertical_shift = -1;
}

static void elem_font(const char *attributes)
{
	// Also serves BASEFONT, which the element table marks as empty: no copy is pushed for it, so
	// its size and colour stay with the entry that is open around the tag.
	open_element *top = html_top();
	char *size = read_attribute_value(attributes, "size");
	if (size) {
		const char *p = size;
		int sign = 0;
		if (*p == '+')
			sign = 1, p++;
		else if (*p == '-')
			sign = -1, p++;
		// Empty text or a sign with nothing after it gives -1, which leaves the size unchanged.
		int n = *p ? 0 : -1;
		// Once n reaches 100 it stops growing, so it cannot overflow, but the remaining characters
		// are still checked and a stray letter rejects the whole value.
		for (; *p && n >= 0; p++) {
			if (*p < '0' || *p > '9')
				n = -1;
			else if (n < 100)
				n = n * 10 + (*p - '0');
		}
		if (n >= 0) {
			if (n > 7)
				n = 7;
			// A sign makes the number relative to the inherited size: "+2" on 3 gives 5, and "-5"
			// on 3 gives -2, raised to 1. Without a sign, "9" becomes 7 and "0" becomes 1.
			int s = sign ? top->font_size + sign * n : n;
			top->font_size = (signed char)(s < 1 ? 1 : s > 7 ? 7 : s);
		}
		mem_free(size);
	}
	read_color_attribute(attributes, "color", &top->fg);
}

static void elem_span(const char *attributes)
{
	char *c = read_attribute_value(attributes, "class");
	if (!c)
		return;
	// The whole class value has to match, case included; a value listing several classes matches
	// neither name.
	if (!strcmp(c, "line-number")) {
		request_line_breaks(1);
	} else if (!strcmp(c, "blob-code-inner")) {
		request_line_breaks(1);
		html_top()->flags |= ATTR_FIXED;
		html_top()->para.align = ALIGN_PRE;
	}
	mem_free(c);
}

static void elem_body(const char *attributes)
{
	open_element *top = html_top();
	read_color_attribute(attributes, "text", &top->fg);
	read_color_attribute(attributes, "link", &top->link_color);
	// Reported with no source, the same call elem_script makes for a script without "src".
	if (tag_has_attribute(attributes, "onload"))
		call_special(HTML_SPECIAL_SCRIPT, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Blocks

static void elem_center(const char *)
{
	open_element *top = html_top();
	top->para.align = ALIGN_CENTER;
	if (!table_level)
		top->para.left_margin = top->para.right_margin = 0;
}

static void elem_p(const char *attributes)
{
	// Margins are raised to part_margin but not lowered, so a paragraph in a list keeps its deeper
	// indent. The alignment is read last because "center" outside tables sets both margins to 0,
	// which would otherwise be raised again.
	open_element *top = html_top();
	if (top->para.left_margin < part_margin)
		top->para.left_margin = part_margin;
	if (top->para.right_margin < part_margin)
		top->para.right_margin = part_margin;
	read_align_attribute(attributes);
}

static void elem_div(const char *attributes)
{
	char *c = read_attribute_value(attributes, "class");
	if (c) {
		// "commit-msg" and "pre" must match whole, "source" may stand anywhere, and "diff" counts
		// as a prefix except for "diff-view" and names starting with "diffbar": "diff-line"
		// becomes preformatted, "diffbar-item" does not.
		if (!strcmp(c, "commit-msg") || !strcmp(c, "pre") ||
		    (!strncmp(c, "diff", 4) && strcmp_nocase(c, "diff-view") && strncmp(c, "diffbar", 7)) ||
		    strstr(c, "source")) {
			html_top()->flags |= ATTR_FIXED;
			html_top()->para.align = ALIGN_PRE;
		}
		mem_free(c);
	}
	// Read after the class, so an explicit "align" replaces the preformatted alignment set above.
	read_align_attribute(attributes);
}

static void elem_blockquote(const char *)
{
	html_top()->para.left_margin += 2;
	html_top()->para.align = ALIGN_LEFT;
}

static void elem_address(const char *)
{
	html_top()->para.left_margin += 1;
	html_top()->para.align = ALIGN_LEFT;
}

static void elem_pre(const char *attributes)
{
	open_element *top = html_top();
	top->flags |= ATTR_FIXED;
	top->para.align = top->para.wrap_pre ? ALIGN_PRE_WRAP : ALIGN_PRE;
	// The inherited left margin is tested before either margin is assigned, and both get the same
	// result: a margin of 3 becomes 1, a margin of 1 becomes 0.
	top->para.left_margin = top->para.right_margin = top->para.left_margin > 1 ? 1 : 0;
	char *c = read_attribute_value(attributes, "class");
	if (c) {
		if (strstr(c, "bz_comment"))
			top->para.align = ALIGN_PRE_WRAP;
		mem_free(c);
	}
}

static void apply_heading_level(const char *attributes, int level)
{
	open_element *top = html_top();
	// Left is the starting point, so a heading does not inherit the alignment around it; "align"
	// may then change it. Level 1 is centred and its "align" is not read.
	top->para.align = ALIGN_LEFT;
	if (level == 1) {
		elem_center(attributes);
		return;
	}
	read_align_attribute(attributes);
	// Two cells per level from H2 on: H2 gives 0, H3 gives 2, H6 gives 8. The margins are
	// assigned, not added, so the indent of a surrounding list does not carry over.
	int d = 2 * (level - 2);
	paragraph_format &p = top->para;
	switch (p.align) {
	case ALIGN_LEFT:
		p.left_margin = d;
		p.right_margin = 0;
		break;
	case ALIGN_CENTER:
		p.left_margin = p.right_margin = 0;
		break;
	case ALIGN_RIGHT:
		p.left_margin = 0;
		p.right_margin = d;
		break;
	case ALIGN_JUSTIFY:
		p.left_margin = p.right_margin = d;
		break;
	}
}

// H1 to H6.
template <int level>
static void elem_heading(const char *a)
{
	apply_heading_level(a, level);
}

static void elem_br(const char *attributes)
{
	read_align_attribute(attributes);
	// The element table already asks for one break per BR. A further BR while after_br is still
	// set asks for two, which leaves an empty line; preformatted text skips this.
	if (!top_is_preformatted() && html_run.after_br)
		request_line_breaks(2);
	html_run.after_br = 1;
}

static void elem_hr(const char *attributes)
{
	int size = read_number_attribute(attributes, "size");
	// HR is an empty element and gets no entry of its own from the parser, so it pushes a copy
	// here; the pop at the end drops every change made for the rule.
	open_element *e = push_element_copy();
	e->para.align = ALIGN_CENTER;
	set_element_text(&e->link_url, nullptr);
	e->field = nullptr;
	read_align_attribute(attributes);
	if (e->para.align == ALIGN_JUSTIFY)
		e->para.align = ALIGN_CENTER;
	// Set after the alignment, which may have zeroed the margins, and before the width is read,
	// because read_width_attribute subtracts the top entry's margins.
	e->para.left_margin = e->para.right_margin = part_margin;
	int width = read_width_attribute(attributes, "width", 1);
	if (width < 0) {
		// Without a usable width the rule takes the entry's width less both margins and 4 more: 80
		// cells with a part_margin of 1 give 74.
		int64_t w = (int64_t)e->para.width - 2 * (int64_t)part_margin - 4;
		width = w < 0 ? 0 : w > INT32_MAX ? INT32_MAX : (int)w;
	}
	char line[64];
	// A missing or larger size takes the second byte; only 0 and 1 take the first.
	memset(line, size == 0 || size == 1 ? 0xc4 : 0xcd, sizeof line);
	e->flags = ATTR_FRAME;
	// Wrapping is off only while the rule is written, since it goes out in several pieces; it has
	// to be turned on again before any other text.
	call_special(HTML_SPECIAL_NO_WRAP, (void *)1);
	// Written in pieces of at most 64: a width of 150 goes out as 64, 64 and 22. A width of 0
	// writes nothing, yet the line breaks below still follow.
	for (int left = width; left > 0; left -= (int)sizeof line)
		emit_chars(line, left < (int)sizeof line ? left : (int)sizeof line);
	call_special(HTML_SPECIAL_NO_WRAP, nullptr);
	request_line_breaks(2);
	pop_element(e);
}

// ---------------------------------------------------------------------------------------------
// Lists

// Outside tables a left margin above two thirds of the width is lowered to that.
static void cap_list_margin(open_element *e)
{
	// For a width of 80 the cap is 160 / 3 = 53, which leaves deeply nested lists room for their
	// text.
	int64_t cap = (int64_t)e->para.width * 2 / 3;
	if (!table_level && e->para.left_margin > cap)
		e->para.left_margin = (int)cap;
}

static void elem_ul(const char *attributes)
{
	open_element *top = html_top();
	paragraph_format &p = top->para;
	p.list_level++;
	// A counter of 0 is what tells elem_li to write a bullet instead of a number.
	p.list_counter = 0;
	// This kind stands for the default bullet here: elem_li writes "*" for anything but LIST_DISC
	// and LIST_SQUARE when there is no counter.
	p.list_kind = LIST_DECIMAL;
	char *type = read_attribute_value(attributes, "type");
	if (type) {
		if (!strcmp_nocase(type, "disc") || !strcmp_nocase(type, "circle"))
			p.list_kind = LIST_DISC;
		else if (!strcmp_nocase(type, "square"))
			p.list_kind = LIST_SQUARE;
		mem_free(type);
	}
	p.left_margin += p.list_level > 1 ? 3 : 2;
	cap_list_margin(top);
	p.align = ALIGN_LEFT;
	set_element_unclosable(top, UNCLOSABLE);
}

static void elem_ol(const char *attributes)
{
	open_element *top = html_top();
	paragraph_format &p = top->para;
	p.list_level++;
	int start = read_number_attribute(attributes, "start");
	p.list_counter = start < 0 ? 1 : start;
	p.list_kind = LIST_DECIMAL;
	char *type = read_attribute_value(attributes, "type");
	if (type) {
		// Ordered lists reuse the bullet kinds: LIST_DISC means lower-case letters and LIST_SQUARE
		// upper-case ones, as format_list_label reads them. The comparison must respect case, or
		// "a" and "A" would be the same.
		static const struct {
			const char *type;
			int kind;
		} kinds[] = {{"1", LIST_DECIMAL}, {"a", LIST_DISC}, {"A", LIST_SQUARE},
			     {"r", LIST_ROMAN},   {"i", LIST_ROMAN}, {"R", LIST_ROMAN_UPPER},
			     {"I", LIST_ROMAN_UPPER}};
		for (const auto &k : kinds)
			if (!strcmp(type, k.type))
				p.list_kind = k.kind;
		mem_free(type);
	}
	if (p.list_level > 1)
		p.left_margin += 1;
	cap_list_margin(top);
	p.align = ALIGN_LEFT;
	set_element_unclosable(top, UNCLOSABLE);
}

// Must stay in descending order, with the subtractive pairs listed as values of their own, because
// roman_label takes the first entry that fits. Ending in 1 lets every positive number come out
// exactly.
static const struct {
	int value;
	const char *text;
} roman_numerals[] = {
	{1000, "m"}, {999, "im"}, {990, "xm"}, {900, "cm"}, {500, "d"}, {499, "id"}, {490, "xd"},
	{400, "cd"}, {100, "c"},  {99, "ic"},  {90, "xc"},  {50, "l"},  {49, "il"},  {40, "xl"},
	{10, "x"},   {9, "ix"},   {5, "v"},    {4, "iv"},   {1, "i"},
};

static void roman_label(char *buffer, int size, int n, bool upper)
{
	if (n >= 4000) {
		copy_bounded(buffer, "---", (size_t)size);
		return;
	}
	if (!n) {
		copy_bounded(buffer, "o", (size_t)size);
		return;
	}
	int length = 0;
	size_t r = 0;
	while (n > 0) {
		// r does not go back, since n only shrinks. 1994 takes 1000 "m", then 990 "xm", then 4
		// "iv", giving "mxmiv".
		while (r < sizeof roman_numerals / sizeof roman_numerals[0] && roman_numerals[r].value > n)
			r++;
		if (r == sizeof roman_numerals / sizeof roman_numerals[0])
			internal_error("BUG in roman number convertor");
		// Stops one byte short of size, which keeps room for the terminator; a longer numeral is
		// cut.
		for (const char *t = roman_numerals[r].text; *t && length < size - 1; t++)
			buffer[length++] = upper ? (char)ascii_upper((unsigned char)*t) : *t;
		n -= roman_numerals[r].value;
	}
	buffer[length] = 0;
}

void format_list_label(char *buffer, int size, int counter, int kind)
{
	if (kind == LIST_DISC || kind == LIST_SQUARE) {
		if (counter <= 0) {
			buffer[0] = 0;
		} else {
			// Letters start over after 26: counter 1 gives "a", 26 gives "z" and 27 gives "a"
			// again.
			buffer[0] = (char)((kind == LIST_DISC ? 'a' : 'A') + (counter - 1) % 26);
			buffer[1] = 0;
		}
	} else if (kind == LIST_ROMAN || kind == LIST_ROMAN_UPPER) {
		roman_label(buffer, size, counter, kind == LIST_ROMAN_UPPER);
	} else {
		snprintf(buffer, (size_t)size, "%d", counter);
	}
}

static void elem_li(const char *attributes)
{
	open_element *top = html_top();
	paragraph_format &p = top->para;
	// list_kind also carries the LIST_COMPACT flag, so the kind is masked out before it is
	// compared.
	int kind = p.list_kind & LIST_KIND_MASK;
	// The marker and its no-break spaces go out as one text (byte 1, the no-break marker that
	// "&nbsp;" converts to).
	if (!p.list_counter) {
		emit_text(kind == LIST_DISC ? "o\x01" : kind == LIST_SQUARE ? "+\x01" : "*\x01");
		// The margin grows by the two cells of the marker just written, so wrapped lines start
		// below the item's text.
		p.left_margin += 2;
		p.align = ALIGN_LEFT;
	} else {
		// A "value" replaces the number for this item, and the following items count on from it.
		int value = read_number_attribute(attributes, "value");
		if (value >= 0)
			p.list_counter = value;
		int counter = p.list_counter;
		// Single-digit numbers and letters get a leading blank so that " 9." and "10." end in the
		// same column; roman labels do not.
		int lead = kind >= LIST_DECIMAL && kind <= LIST_SQUARE &&
				   (counter <= 9 || kind == LIST_DISC || kind == LIST_SQUARE)
			       ? 1
			       : 0;
		char label[32];
		format_list_label(label, sizeof label, counter, kind);
		char text[40];
		snprintf(text, sizeof text, "%s%s.\x01", lead ? "\x01" : "", label);
		emit_text(text);
		// Label, lead, dot and blank add up to exactly the text written: item 9 gives 1 + 1 + 2 =
		// 4 and item 10 gives 0 + 2 + 2 = 4, so both texts line up.
		p.left_margin += lead + (int)strlen(label) + 2;
		p.align = ALIGN_LEFT;
		// The next number goes into the entry below, from which the next item's entry is copied; a
		// change to this entry alone would be lost when the item closes.
		open_element *list = element_below(top);
		if (list)
			list->para.list_counter = counter + 1;
		// The number is used up here, so entries copied from this one start without a counter.
		p.list_counter = 0;
	}
	html_run.space_state = -1;
	html_run.pending_breaks = 2;
}

static void elem_dl(const char *attributes)
{
	open_element *top = html_top();
	paragraph_format &p = top->para;
	// The flag may be inherited from an outer list, so it is cleared before this tag's own
	// "compact" is looked at.
	p.list_kind &= ~LIST_COMPACT;
	if (tag_has_attribute(attributes, "compact"))
		p.list_kind |= LIST_COMPACT;
	// Tested before the level is raised, so an outermost list is not indented and one inside
	// another list moves in by 5.
	if (p.list_level > 0)
		p.left_margin += 5;
	p.list_level++;
	p.list_counter = 0;
	p.align = ALIGN_LEFT;
	// Keeps the list's own indent. elem_dt returns to it and elem_dd counts from it, so a run of
	// terms and definitions does not drift to the right.
	p.dd_margin = p.left_margin;
	set_element_unclosable(top, UNCLOSABLE);
	if (!(p.list_kind & LIST_COMPACT)) {
		request_line_breaks(2);
		set_element_line_breaks(top, 2);
	}
}

static const short dl_groups[] = {-1, EL_DL, -2};

static void elem_dt(const char *attributes)
{
	// DT gets no entry of its own, so inner elements left open are closed first and the margin is
	// set on whatever entry is then on top. The top must be fetched after the closing, not before.
	close_open_elements(0, dl_groups);
	open_element *top = html_top();
	top->para.align = ALIGN_LEFT;
	top->para.left_margin = top->para.dd_margin;
	if (!(top->para.list_kind & LIST_COMPACT) && !tag_has_attribute(attributes, "compact"))
		request_line_breaks(2);
}

static void elem_dd(const char *)
{
	close_open_elements(0, dl_groups);
	open_element *top = html_top();
	// Assigned from dd_margin rather than added to the current margin, so repeated DDs start in
	// the same column; inside tables the indent is smaller.
	top->para.left_margin = top->para.dd_margin + (table_level ? 3 : 8);
	cap_list_margin(top);
	top->para.align = ALIGN_LEFT;
}

// ---------------------------------------------------------------------------------------------
// Tables that are not laid out

static void elem_table(const char *attributes)
{
	open_element *top = html_top();
	// Margins go first because a centred table outside any other then sets them to 0.
	top->para.left_margin = top->para.right_margin = part_margin;
	top->para.align = ALIGN_LEFT;
	read_align_attribute(attributes);
	top->flags = 0;
}

static void elem_tr(const char *attributes)
{
	read_align_attribute(attributes);
}

static const short cell_groups[] = {EL_TD, EL_TH, -1, EL_TR, EL_TABLE, -2};

static void table_cell(bool header)
{
	// Elements still open from the cell before are closed before the top is fetched, so that the
	// bold setting lands on this cell's entry.
	close_open_elements(1, cell_groups);
	open_element *top = html_top();
	if (header)
		top->flags |= ATTR_BOLD;
	else
		top->flags &= (unsigned char)~ATTR_BOLD;
	// With no layout the cells of a row run on in one line; the space keeps their texts apart.
	emit_text(" ");
}

static void elem_td(const char *)
{
	table_cell(false);
}

static void elem_th(const char *)
{
	table_cell(true);
}

// ---------------------------------------------------------------------------------------------
// Links, images, embedded objects, BASE

static void elem_a(const char *attributes)
{
	open_element *top = html_top();
	char *href = read_url_attribute(attributes, "href");
	if (href) {
		set_element_shared_text(&top->link_url, resolve_shared_against_base(top->base_url, href));
		mem_free(href);
		// The link's own target wins. Otherwise the entry takes its own reference to the one set
		// by BASE.
		char *target = read_attribute_value(attributes, "target");
		if (target)
			set_element_text_adopt(&top->link_target, target);
		else
			set_element_shared_text(&top->link_target, shared_text_retain(top->base_target));
		use_link_color();
	} else {
		// Without "href" the entry pushed for this tag is dropped at once, so the text that
		// follows keeps the state around it. The "name" below is still reported as an anchor.
		pop_element(top);
	}
	char *name = read_attribute_value(attributes, "name");
	if (name) {
		call_special(HTML_SPECIAL_ANCHOR, name);
		mem_free(name);
	}
}

// The label of an image without alt text: "[" + the last path segment of its source + "]".
static char *image_name_label(const char *source)
{
	const char *slash = strrchr(source, '/');
	const char *name = slash ? slash + 1 : source;
	// The name ends at the first "?" or "&", whichever comes sooner: "/p/cat.gif?w=1" gives
	// "[cat.gif]".
	size_t n = strcspn(name, "?");
	size_t amp = strcspn(name, "&");
	if (amp < n)
		n = amp;
	int length;
	char *label = str_new(&length);
	str_add_char(&label, &length, '[');
	str_add_bytes(&label, &length, name, n);
	str_add_char(&label, &length, ']');
	return label;
}

static void elem_img(const char *attributes)
{
	const layout_options *o = html_current_options();
	open_element *map_copy = nullptr;
	char *usemap = read_url_attribute(attributes, "usemap");
	if (usemap) {
		// An image map gets an entry of its own in which the map replaces any surrounding link; it
		// is popped after the label is written.
		map_copy = push_element_copy();
		set_element_text(&map_copy->link_url, nullptr);
		map_copy->field = nullptr;
		// A bare "#name" refers to a map in the document itself, so it is resolved against the
		// bottom entry's base, the document's URL, and not against one set by BASE.
		const char *base = usemap[0] == '#' ? html_bottom()->base_url : map_copy->base_url;
		char *resolved = resolve_against_base(base, usemap);
		int length;
		char *url = str_new(&length);
		str_add(&url, &length, "MAP@");
		str_add(&url, &length, resolved);
		mem_free(resolved);
		set_element_text_adopt(&map_copy->link_url, url);
		map_copy->flags |= ATTR_BOLD;
	}
	// Fetched after the push above, so with "usemap" this is the map's entry, whose link_url is
	// already set; hence the separate usemap test for ismap.
	open_element *top = html_top();
	bool ismap = top->link_url && !usemap && tag_has_attribute(attributes, "ismap");
	set_element_text(&top->image_url, nullptr);
	char *source = nullptr;
	// The order is the preference: the first attribute present wins, so the "data-" names used for
	// deferred loading come before "src".
	static const struct {
		const char *name;
		int url_mode;
	} sources[] = {{"data-defer-src", 1}, {"data-li-src", 1}, {"data-original", 1},
		       {"src", 1},            {"dynsrc", 0},      {"data", 0}};
	for (const auto &s : sources) {
		source = s.url_mode ? read_url_attribute(attributes, s.name)
				    : read_attribute_value(attributes, s.name);
		if (source)
			break;
	}
	// In braille mode the image address is kept only for an image inside a link.
	if (source && (top->link_url || !o->braille))
		set_element_shared_text(&top->image_url, resolve_shared_against_base(top->base_url, source));
	// "title" is consulted only when "alt" is missing. An "alt" that is present but empty counts
	// as no label and leads to the bracketed defaults, or to no text at all when images are off
	// and there is no link.
	char *label = read_attribute_value(attributes, "alt");
	if (!label)
		label = read_attribute_value(attributes, "title");
	bool write = true;
	if (!label || !*label) {
		free_text(label);
		label = nullptr;
		if (!o->images && !top->link_url)
			write = false;
		else if (o->image_names && source)
			label = image_name_label(source);
		else
			label = heap_copy_string(usemap ? "[USEMAP]" : ismap ? "[ISMAP]" : "[IMG]");
	}
	if (write) {
		if (ismap) {
			open_element *e = push_element_copy();
			int length;
			char *url = str_new(&length);
			// The coordinates are added to a copy of the link, so only the label carries "?0,0".
			// The old address is read here before the new text replaces it in the entry.
			str_add(&url, &length, e->link_url);
			str_add(&url, &length, "?0,0");
			set_element_text_adopt(&e->link_url, url);
			emit_text(label);
			pop_element(e);
		} else {
			emit_text(label);
		}
	}
	free_text(label);
	free_text(source);
	free_text(usemap);
	// IMG has no entry of its own, so the address has to be cleared again or the text after the
	// image would still carry it.
	set_element_text(&html_top()->image_url, nullptr);
	if (map_copy)
		pop_element(map_copy);
}

// Answers whether an object of a content type is shown as an inline image: never.
static int image_type_supported(const char *)
{
	return 0;
}

static void embedded_object(const char *attributes, const char *text)
{
	open_element *top = html_top();
	// Takes a second reference to the base before "codebase" can replace it in the entry.
	char *saved_base = shared_text_retain(top->base_url);
	char *codebase = top->base_url ? read_url_attribute(attributes, "codebase") : nullptr;
	if (codebase) {
		set_element_text_adopt(&top->base_url, resolve_against_base(top->base_url, codebase));
		mem_free(codebase);
	}
	char *type = read_attribute_value(attributes, "type");
	// image_type_supported answers 0 for every type, so with or without a "type" the object
	// becomes a link line as long as it has a source.
	if (!type || !image_type_supported(type)) {
		char *source = read_url_attribute(attributes, "src");
		if (!source)
			source = read_url_attribute(attributes, "data");
		if (source) {
			emit_link_line("", text, source, "");
			mem_free(source);
		}
	}
	free_text(type);
	// Drops whichever base the entry holds now and hands it the reference saved at the start, so
	// "codebase" applies to this object alone and the count stays even.
	shared_text_release(top->base_url);
	top->base_url = saved_base;
}

static void elem_object(const char *attributes)
{
	embedded_object(attributes, "[OBJ]");
}

static void elem_embed(const char *attributes)
{
	embedded_object(attributes, "[EMBED]");
}

static void elem_base(const char *attributes)
{
	// BASE is an empty element, so this is the entry open around the tag, and entries pushed on
	// top of it later copy the new base and target.
	open_element *top = html_top();
	// A base URL is always one resolved against the document's URL (never a bare reference).
	char *href = html_bottom()->base_url ? read_url_attribute(attributes, "href") : nullptr;
	if (href) {
		// Uses resolve_url directly, without the cached split, and starts from the bottom entry's
		// base.
		set_element_text_adopt(&top->base_url, resolve_url(html_bottom()->base_url, href));
		mem_free(href);
		call_special(HTML_SPECIAL_BASE, top->base_url);
	}
	char *target = read_attribute_value(attributes, "target");
	if (target)
		set_element_text_adopt(&top->base_target, target);
}

// ---------------------------------------------------------------------------------------------
// Elements whose content is hidden

static void hide_top(int invisible)
{
	open_element *top = html_top();
	top->invisible = (unsigned char)invisible;
	set_element_unclosable(top, UNCLOSABLE);
}

// Whether the tag ends in "/>".
static bool tag_closed_by_slash(const char *attributes)
{
	// Looks at the byte just before the closing ">", so a blank between "/" and ">" does not count
	// as closed.
	const char *p = attributes_end(attributes);
	return *p == '>' && p[-1] == '/';
}

static void elem_title(const char *attributes)
{
	// A TITLE closed by its own slash has no content and may have no end tag; hiding it would
	// swallow the text that follows.
	if (!tag_closed_by_slash(attributes))
		hide_top(INVISIBLE_HIDDEN);
}

static void elem_style(const char *)
{
	hide_top(INVISIBLE_STYLE);
}

static void elem_script(const char *attributes)
{
	char *source = read_url_attribute(attributes, "src");
	// The source is null for an inline script. The call comes before the release because it is
	// handed the text itself.
	call_special(HTML_SPECIAL_SCRIPT, source);
	free_text(source);
	hide_top(INVISIBLE_SCRIPT);
}

// Does nothing on purpose of the table row: the content stays visible like ordinary text, unlike
// that of the elements around it.
static void elem_noscript(const char *)
{
}

static void elem_noembed(const char *)
{
	hide_top(INVISIBLE_HIDDEN);
}

static void elem_noframes(const char *)
{
	// The alternative content is hidden only when the frames themselves are shown; with frames off
	// it is what the reader gets.
	if (html_current_options()->frames)
		hide_top(INVISIBLE_HIDDEN);
}

// ---------------------------------------------------------------------------------------------
// The element table, in element_id order. FORM has no handler: a control finds its form.

const element_row element_table[ELEMENT_COUNT] = {
	{"SPAN", elem_span, 0, CLOSE_PAIRED},
	{"B", elem_b, 0, CLOSE_PAIRED},
	{"STRONG", elem_b, 0, CLOSE_PAIRED},
	{"DFN", elem_b, 0, CLOSE_PAIRED},
	{"I", elem_i, 0, CLOSE_PAIRED},
	{"Q", elem_i, 0, CLOSE_PAIRED},
	{"CITE", elem_i, 0, CLOSE_PAIRED},
	{"EM", elem_i, 0, CLOSE_PAIRED},
	{"ABBR", elem_i, 0, CLOSE_PAIRED},
	{"U", elem_u, 0, CLOSE_PAIRED},
	{"S", elem_u, 0, CLOSE_PAIRED},
	{"STRIKE", elem_u, 0, CLOSE_PAIRED},
	{"FIXED", elem_fixed, 0, CLOSE_PAIRED},
	{"CODE", elem_fixed, 0, CLOSE_PAIRED},
	{"TT", elem_fixed, 0, CLOSE_PAIRED},
	{"SUB", elem_sub, 0, CLOSE_PAIRED},
	{"SUP", elem_sup, 0, CLOSE_PAIRED},
	{"FONT", elem_font, 0, CLOSE_PAIRED},
	{"INVERT", elem_invert, 0, CLOSE_PAIRED},
	{"A", elem_a, 0, CLOSE_NAMESAKE},
	{"IMG", elem_img, 0, CLOSE_EMPTY},
	{"IMAGE", elem_img, 0, CLOSE_EMPTY},
	{"OBJECT", elem_object, 0, CLOSE_PAIRED},
	{"EMBED", elem_embed, 0, CLOSE_EMPTY},
	{"BASE", elem_base, 0, CLOSE_EMPTY},
	{"BASEFONT", elem_font, 0, CLOSE_EMPTY},
	{"BODY", elem_body, 0, CLOSE_PAIRED},
	{"TITLE", elem_title, 0, CLOSE_PAIRED},
	{"SCRIPT", elem_script, 0, CLOSE_PAIRED},
	{"NOSCRIPT", elem_noscript, 0, CLOSE_PAIRED},
	{"STYLE", elem_style, 0, CLOSE_PAIRED},
	{"NOEMBED", elem_noembed, 0, CLOSE_PAIRED},
	{"BR", elem_br, 1, CLOSE_EMPTY},
	{"DIV", elem_div, 1, CLOSE_PAIRED},
	{"CENTER", elem_center, 1, CLOSE_PAIRED},
	{"CAPTION", elem_center, 1, CLOSE_PAIRED},
	{"P", elem_p, 2, CLOSE_NAMESAKE},
	{"HR", elem_hr, 2, CLOSE_EMPTY},
	{"H1", elem_heading<1>, 2, CLOSE_NAMESAKE},
	{"H2", elem_heading<2>, 2, CLOSE_NAMESAKE},
	{"H3", elem_heading<3>, 2, CLOSE_NAMESAKE},
	{"H4", elem_heading<4>, 2, CLOSE_NAMESAKE},
	{"H5", elem_heading<5>, 2, CLOSE_NAMESAKE},
	{"H6", elem_heading<6>, 2, CLOSE_NAMESAKE},
	{"BLOCKQUOTE", elem_blockquote, 2, CLOSE_PAIRED},
	{"ADDRESS", elem_address, 2, CLOSE_PAIRED},
	{"PRE", elem_pre, 2, CLOSE_PAIRED},
	{"LISTING", elem_pre, 2, CLOSE_PAIRED},
	{"SAMP", elem_pre, 2, CLOSE_PAIRED},
	{"UL", elem_ul, 1, CLOSE_PAIRED},
	{"DIR", elem_ul, 1, CLOSE_PAIRED},
	{"MENU", elem_ul, 1, CLOSE_PAIRED},
	{"OL", elem_ol, 1, CLOSE_PAIRED},
	{"LI", elem_li, 1, CLOSE_LIST_ITEM},
	{"DL", elem_dl, 1, CLOSE_PAIRED},
	{"DT", elem_dt, 1, CLOSE_EMPTY},
	{"DD", elem_dd, 1, CLOSE_EMPTY},
	{"TABLE", elem_table, 2, CLOSE_PAIRED},
	{"TR", elem_tr, 1, CLOSE_PAIRED},
	{"TD", elem_td, 0, CLOSE_PAIRED},
	{"TH", elem_th, 0, CLOSE_PAIRED},
	{"FORM", nullptr, 1, CLOSE_PAIRED},
	{"INPUT", elem_input, 0, CLOSE_EMPTY},
	{"TEXTAREA", elem_textarea, 0, CLOSE_EMPTY},
	{"SELECT", elem_select, 0, CLOSE_PAIRED},
	{"OPTION", elem_option, 1, CLOSE_EMPTY},
	{"BUTTON", elem_button, 0, CLOSE_PAIRED},
	{"LINK", elem_link, 1, CLOSE_EMPTY},
	{"IFRAME", elem_iframe, 1, CLOSE_EMPTY},
	{"FRAME", elem_frame, 1, CLOSE_EMPTY},
	{"FRAMESET", elem_frameset, 1, CLOSE_PAIRED},
	{"NOFRAMES", elem_noframes, 0, CLOSE_PAIRED},
};
