// The HTML parser: tokenizer, element table, element stack and text output.
//
// The parser walks a stretch of HTML (or plain text) once, front to back, and turns it into calls
// on the layout through a record of callbacks: runs of converted text, line ends and a few
// special notices. It keeps no tree, only a stack of open elements whose top entry carries
// everything the layout needs for the next piece of text. The source is never copied: element
// entries and attribute texts point into it. The source need not end in a NUL; nothing reads
// beyond the end given to run_html_parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/error.h"
#include "runtime/lists.h"

struct layout_options;
struct form_field;
struct frame_grid;

// Character flags of an element.
enum : unsigned char {
	ATTR_BOLD = 1,
	ATTR_ITALIC = 2,
	ATTR_UNDERLINE = 4,
	ATTR_FIXED = 8,
	ATTR_FRAME = 16, // line-drawing characters, written unconverted
	ATTR_INVERT = 32,
};

// Paragraph alignment.
enum {
	ALIGN_LEFT = 0,
	ALIGN_CENTER = 1,
	ALIGN_RIGHT = 2,
	ALIGN_JUSTIFY = 3,
	ALIGN_PRE = 4,
	ALIGN_PRE_WRAP = 5,
};

// List kinds (bits 0-2 of list_kind) and the compact bit.
enum {
	LIST_DECIMAL = 1, // also the default kind
	LIST_DISC = 2,    // disc, circle, lower-case letters
	LIST_SQUARE = 3,  // square, upper-case letters
	LIST_ROMAN = 4,
	LIST_ROMAN_UPPER = 5,
	LIST_KIND_MASK = 7,
	LIST_COMPACT = 8,
};

// Invisibility of an element's content.
enum {
	VISIBLE = 0,
	INVISIBLE_HIDDEN = 1, // text dropped
	INVISIBLE_SCRIPT = 2, // text dropped, only the end tag of SCRIPT recognised
	INVISIBLE_STYLE = 3,  // text dropped, only the end tag of STYLE recognised
};

// Unclosable levels.
enum {
	CLOSABLE = 0,
	UNCLOSABLE = 1,      // end tags of other elements stop here; list items do not search past it
	UNCLOSABLE_BASE = 2, // as 1, and the parser never pops it (a formatted part's base entry)
};

// The paragraph fields of an element, copied as one unit.
struct paragraph_format {
	int align;
	int left_margin;
	int right_margin;
	int width;
	int list_level;
	int list_counter;
	int dd_margin; // left margin of DT and DD items
	int list_kind;
	int bgcolor;
	int wrap_pre; // preformatted text wraps
};

// Colours are ints whose bytes in memory are red, green, blue and 0.
int make_color(int red, int green, int blue);
int color_red(int color);
int color_green(int color);
int color_blue(int color);

// One entry of the element stack. A new entry is a copy of the top, so every field is inherited
// unless a handler changes it. The texts (link URL ... SELECT name) are shared texts (below):
// copying an entry takes another reference instead of copying the bytes, so an open element
// costs sizeof(open_element) plus its allocator overhead however long its URLs are.
struct open_element {
	list_head links; // next: toward the bottom; prev: toward the top
	unsigned char flags;
	signed char font_size;      // 1 to 7, default 3
	signed char vertical_shift; // +1 raised, -1 lowered
	unsigned char invisible;
	int fg;
	int bg;
	int link_color;
	paragraph_format para;
	char *link_url; // shared texts or none
	char *link_target;
	char *image_url;
	char *base_url;
	char *base_target;
	char *select_name;
	int select_group; // access of the options of a multiple-choice SELECT
	form_field *field; // not owned
	frame_grid *frames; // of an open FRAMESET; not owned
	const char *attributes; // attribute text of its tag (into the source), or none
	short element;          // row of element_table, -1 for entries made by the layout
	unsigned char line_breaks;
	unsigned char unclosable;
	// Stack bookkeeping: the order of entries, and the next lower entry of the same element,
	// the next lower entry with line breaks and the next lower unclosable entry.
	int depth;
	open_element *same_below;
	open_element *breaking_below;
	open_element *unclosable_below;
};

// Frees a heap text that may be none.
inline void free_text(char *text)
{
	if (text)
		mem_free(text);
}

// Shared texts: reference-counted heap texts, used for the texts of element entries.
// shared_text_copy copies; shared_text_adopt takes a heap text (runtime/error.h) over and frees
// it. Both answer none for none. Release frees the bytes with the last reference.
[[nodiscard]] char *shared_text_copy(const char *text);
[[nodiscard]] char *shared_text_adopt(char *heap_text);
char *shared_text_retain(char *text);
void shared_text_release(char *text);
// Replaces *field (releasing the old text) by a copy of text / by the adopted heap text / by a
// shared text whose reference the caller hands over.
void set_element_text(char **field, const char *text);
void set_element_text_adopt(char **field, char *heap_text);
void set_element_shared_text(char **field, char *shared);
// A new shared text: the first n bytes of a, then b.
[[nodiscard]] char *shared_text_join(const char *a, size_t n, const char *b);

// The element stack: head.next is the top entry, head.prev the bottom (the document's root).
extern list_head html_stack;
inline open_element *html_top()
{
	return list_empty(html_stack) ? nullptr : list_record<open_element>(html_stack.next);
}
inline open_element *html_bottom()
{
	return list_empty(html_stack) ? nullptr : list_record<open_element>(html_stack.prev);
}
// The entry below e, or none at the bottom.
open_element *element_below(open_element *e);

// A new top entry that copies the top (internal error "html stack empty" without one).
open_element *push_element_copy();
// A new top entry with every field zero (font size 3, no element): the layout's root entry. Set
// its unclosable level and line breaks through the two setters below.
open_element *push_root_element();
// Unlinks and frees an entry ("trying to kill unkillable element" for a base entry).
void pop_element(open_element *e);
// Sets an entry's unclosable level (and its place in the stack's bookkeeping).
void set_element_unclosable(open_element *e, int level);
void set_element_line_breaks(open_element *e, int line_breaks);
// Whether the top entry's text is preformatted.
inline bool top_is_preformatted()
{
	open_element *top = html_top();
	return top && (top->para.align == ALIGN_PRE || top->para.align == ALIGN_PRE_WRAP);
}

// Element ids: the rows of element_table.
enum element_id : short {
	EL_SPAN, EL_B, EL_STRONG, EL_DFN, EL_I, EL_Q, EL_CITE, EL_EM, EL_ABBR, EL_U, EL_S,
	EL_STRIKE, EL_FIXED, EL_CODE, EL_TT, EL_SUB, EL_SUP, EL_FONT, EL_INVERT, EL_A, EL_IMG,
	EL_IMAGE, EL_OBJECT, EL_EMBED, EL_BASE, EL_BASEFONT, EL_BODY, EL_TITLE, EL_SCRIPT,
	EL_NOSCRIPT, EL_STYLE, EL_NOEMBED, EL_BR, EL_DIV, EL_CENTER, EL_CAPTION, EL_P, EL_HR,
	EL_H1, EL_H2, EL_H3, EL_H4, EL_H5, EL_H6, EL_BLOCKQUOTE, EL_ADDRESS, EL_PRE, EL_LISTING,
	EL_SAMP, EL_UL, EL_DIR, EL_MENU, EL_OL, EL_LI, EL_DL, EL_DT, EL_DD, EL_TABLE, EL_TR,
	EL_TD, EL_TH, EL_FORM, EL_INPUT, EL_TEXTAREA, EL_SELECT, EL_OPTION, EL_BUTTON, EL_LINK,
	EL_IFRAME, EL_FRAME, EL_FRAMESET, EL_NOFRAMES,
	ELEMENT_COUNT
};

// Closing rules.
enum {
	CLOSE_PAIRED = 0,    // pushed; the end tag closes it
	CLOSE_EMPTY = 1,     // nothing pushed; the handler works on the top; end tag ignored
	CLOSE_NAMESAKE = 2,  // as paired, but an open namesake is closed first
	CLOSE_LIST_ITEM = 3, // as 2 with a deeper search; end tag ignored
};

typedef void (*element_handler)(const char *attributes);

// One row of the element table.
struct element_row {
	const char *name; // upper case
	element_handler handler; // none: the element only has its line breaks and closing rule
	unsigned char line_breaks;
	unsigned char closing;
};
extern const element_row element_table[ELEMENT_COUNT];

// The row of a name of the given length (ASCII case ignored), or -1.
int find_element(const char *name, int length);

// Special notices to the layout.
enum {
	HTML_SPECIAL_ANCHOR = 0,    // data: the name (the parser keeps it)
	HTML_SPECIAL_CONTROL = 1,   // data: a new form_field, which the layout takes over
	HTML_SPECIAL_TABLE = 2,     // answers the document-to-output recode_table
	HTML_SPECIAL_FORMATTING = 3, // answers non-zero while writing into a document
	HTML_SPECIAL_FRAMESET = 4,  // data: frameset description; answers the frame grid
	HTML_SPECIAL_FRAME = 5,     // data: frame description
	HTML_SPECIAL_SCRIPT = 6,    // data: the script's source URL or none
	HTML_SPECIAL_NO_WRAP = 8,   // data: (void *)1 on, 0 off
	HTML_SPECIAL_REFRESH = 9,   // data: html_refresh
	HTML_SPECIAL_BASE = 10,     // data: the new base URL
};

struct html_refresh {
	const char *url; // none: the document itself
	int seconds;
};

// What the parser calls. The layout plugs in its functions; tests record the calls.
struct html_callbacks {
	void (*write_text)(void *context, const char *text, int length);
	void (*end_line)(void *context);
	void *(*special)(void *context, int code, void *data);
	// Lays out a TABLE: gets the attribute text, the position after the tag and the end, and
	// answers the position after the table. None: a TABLE goes through its element handler.
	const char *(*table)(void *context, const char *attributes, const char *after_tag,
			     const char *end);
};

// State of one parser run. Nested runs (table cells) overwrite it; the parser restores the
// callbacks, context and end after each table.
struct html_run_state {
	const html_callbacks *callbacks;
	void *context;
	const char *start;
	const char *end;
	int space_state; // -1 after a written space or at a line start, 0 in a word, 1 space pending
	int line_column; // cells written since the last line break
	int pending_breaks; // line breaks already made since the last text
	int after_br;
	const void *recode; // the document's recode_table (asked for at the start of the run)
};
extern html_run_state html_run;

// Set by the layout for the run: the options of the document being formatted, the depth of the
// tables being laid out, and the margin of the part being formatted.
extern const layout_options *current_layout_options;
extern int table_level;
extern int part_margin;

// Parses [start, end). head is the document's HTTP head (for a Refresh line) or none.
void run_html_parser(const char *start, const char *end, const html_callbacks *callbacks,
		     void *context, const char *head);

// Tokenizer. 0 when a tag starts at "<" (then the out pointers, each optional, are set), else -1.
// The name includes a leading "/" of an end tag; the tag end is after ">", or at the "<" that
// cuts the tag short.
int parse_tag(const char *at, const char *end, const char **name, int *name_length,
	      const char **attributes, const char **tag_end);
// The position after a comment or declaration that begins at "<!" or "<?" (the end when it is
// not terminated).
const char *skip_markup_comment(const char *at, const char *end);
// The "<" or ">" that ends the attribute text of a tag that parse_tag accepted.
const char *attributes_end(const char *attributes);
// The end of the tag that begins at the nearest "<" before position (in the current run).
const char *tag_start_before(const char *position);

// Whitespace of HTML: TAB, LF, FF, CR and space.
inline bool is_html_space(unsigned char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Walks over markup outside a parser run: the next tag at or after *position (comments and
// "<" that start no tag are passed over) into *tag, with *position moved after it; false at the
// end (*position = end).
struct markup_tag {
	const char *at; // its "<"
	const char *name; // with a leading "/" for an end tag
	int name_length;
	const char *attributes;
	const char *end;
};
bool next_markup_tag(const char **position, const char *end, markup_tag *tag);
// Whether the tag's name (with its "/" for an end tag) is name, ignoring ASCII case.
bool tag_is_named(const markup_tag *tag, const char *name);
// Whether length bytes of a tag name are the name wanted, ignoring ASCII case.
bool tag_name_is(const char *name, int length, const char *wanted);
// The raw text from *position up to the next tag or end tag named in stops (a list ended by
// none; ASCII case ignored), other tags and comments skipped, and with trim whitespace before
// each tag dropped. *position becomes the stopping tag's "<" (*stopped 1), or the end
// (*stopped 0). A new heap text.
[[nodiscard]] char *collect_text_before_tags(const char **position, const char *end,
					     const char *const *stops, int trim, int *stopped);

// Attribute reading on the attribute text of a tag that parse_tag accepted. New heap texts.
enum { ATTRIBUTE_PLAIN = 0, ATTRIBUTE_URL = 1, ATTRIBUTE_VALUE = 2 };
[[nodiscard]] char *read_attribute_value(const char *attributes, const char *name);
[[nodiscard]] char *read_url_attribute(const char *attributes, const char *name);
[[nodiscard]] char *read_value_attribute(const char *attributes); // "value"; CR LF becomes LF
int tag_has_attribute(const char *attributes, const char *name);
// As read_attribute_value; the text is also stored in *out and added to the array of texts to
// free later (grown geometrically).
struct collected_texts {
	char **texts;
	int count;
	int capacity;
};
char *collect_attribute(const char *attributes, const char *name, char **out,
			collected_texts *list);
void free_collected_texts(collected_texts *list);
// 0 to 10000, or -1 when missing, not a whole decimal number or larger.
int read_number_attribute(const char *attributes, const char *name);

// In place: bytes 1, TAB, LF, FF and CR become spaces; collapse_spaces also makes each run of
// spaces one, and with trim drops leading and trailing spaces.
void whitespace_to_spaces(char *text);
void collapse_spaces(char *text, int trim);

// Output.
void request_line_breaks(int n);
void emit_chars(const char *text, int length);
inline void emit_text(const char *text)
{
	emit_chars(text, (int)strlen(text));
}
// Converts text to the output charset and hands it to the text callback in pieces of at most
// 256 bytes; answers the number of character cells.
int convert_and_emit_text(const char *text, int length);
// The character at a position (a numeric reference counts as its code, other "&" as -1) and
// its length in bytes.
int qd(const char *at, const char *end, int *length);

// Gives the layout a special notice and answers its result.
void *call_special(int code, void *data);

// Closes open elements (see html.cpp): groups of element ids separated by -1, ended by -2.
void close_open_elements(int keep_top, const short *groups);

// Whether the layout option of the current document is set (none: the defaults of a test).
const layout_options *html_current_options();
