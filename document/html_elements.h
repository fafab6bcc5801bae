// Element handlers and the attribute readers they share.
//
// A handler gets the attribute text of its tag after the parser has requested the element's line
// breaks and (unless the element is empty) pushed a copy of the top entry; it changes the top
// entry or writes text. The readers below leave a field as it was when an attribute is missing
// or malformed.
#pragma once

// "align": left, right, center (outside tables also both margins 0) or justify, into the top.
void read_align_attribute(const char *attributes);
// A colour name, "#" and six or three hexadecimal digits, or the digits alone: 0 and *color
// set, or -1.
int parse_color(const char *text, int *color);
// The named colour attribute when the document's colours are used (colour level above 0);
// "bgcolor" only with background colours too (level above 1). -1 when skipped or bad.
int read_color_attribute(const char *attributes, const char *name, int *color);
int read_bgcolor_attribute(const char *attributes, int *color);
// The top's foreground (its background when inverted) takes its link colour.
void use_link_color();
// A width in cells: a number n of pixels gives (n + 3) / 7, "n%" that share of the top's width
// less both margins (mode 0: -1). Mode 1 caps it at that width. -1 when missing or bad.
int read_width_attribute(const char *attributes, const char *name, int mode);
// A line of its own: prefix as text, then text linked to url (resolved against the base URL)
// with the target.
void emit_link_line(const char *prefix, const char *text, const char *url, const char *target);
// The reference resolved against a base URL (a copy of it when there is no base). New text.
// A plain relative reference (a path without "." segments, scheme or backslash) is joined to
// the base directly, the base split once for as long as it stays the same.
[[nodiscard]] char *resolve_against_base(const char *base, const char *reference);
// The same as a new shared text (for the texts of element entries).
[[nodiscard]] char *resolve_shared_against_base(const char *base, const char *reference);
// The label of an ordered list item: a letter, a roman numeral or a decimal number.
void format_list_label(char *buffer, int size, int counter, int kind);
