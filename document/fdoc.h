// Formatted documents: one document laid out for one set of layout_options.
//
// A formatted document holds the lines of screen cells that the layout (document/html_r.h)
// wrote, the link records and form controls with the cells they cover, anchors, the frame grid of
// a FRAMESET, a refresh instruction, the title and character set, and, built on first search, the
// search index. It is created empty, filled by one format_document and never changes afterwards
// except for its draw time, the order of its link records (sorted once when it is formatted) and
// its search index.
#pragma once

#include <cstdint>

#include "document/layout_options.h"
#include "document/screen_cell.h"
#include "runtime/lists.h"

struct browsing_session;
struct frame_view;
struct url_request;
struct cache_record;
struct recode_table;

// Kinds of form_field.
enum {
	FIELD_TEXT = 1,
	FIELD_PASSWORD = 2,
	FIELD_FILE = 3,
	FIELD_TEXTAREA = 4,
	FIELD_CHECKBOX = 5,
	FIELD_RADIO = 6,
	FIELD_SELECT = 7,
	FIELD_SUBMIT = 8,
	FIELD_IMAGE = 9,
	FIELD_RESET = 10,
	FIELD_HIDDEN = 11,
	FIELD_BUTTON = 12,
};

// Form methods.
enum { FORM_GET = 0, FORM_POST = 1, FORM_POST_MULTIPART = 2 };

// One form control, filled by the parser's form handlers; the layout numbers it and the document
// keeps it.
struct form_field {
	list_head list;         // membership in the document's (or a measured part's) controls
	int form_position;      // source offset of the enclosing FORM tag, 0 without one
	int form_offset;        // offset of the control from its form's position
	int control_position;   // number of the control in document order, from 0
	int source_position;    // offset of the control's attribute text in the source
	int method;             // FORM_GET ...
	char *action;
	char *target;
	char *onsubmit;
	int kind;               // FIELD_TEXT ...
	char *name;
	char *form_name;
	char *label;
	int access;             // 0 editable, 1 read-only, 2 disabled
	char *default_value;
	int default_state;      // checked state, or the selected option
	int size;
	int columns;
	int rows;
	int wrap;               // 0 off, 1 soft, 2 hard
	int max_length;         // 536870911 without limit
	int option_count;
	char **option_values;
	char **option_labels;
	struct select_menu_item *option_menu; // a SELECT's menu tree (document/html_forms.h)
};

// Frees the texts, the option arrays with their texts, the SELECT menu and the record.
void free_form_field(form_field *field);

// One slot of a frame grid.
struct frame_slot {
	struct frame_grid *sub_grid; // a nested FRAMESET, or none
	char *name;
	char *url;
	int margin_width;  // -1 none
	int margin_height; // -1 none
	int width;
	int height;
	unsigned char scrolling; // 0 no, 1 yes, 2 default
};

// The layout of a FRAMESET: columns x rows frames filled row by row.
struct frame_grid {
	int count;
	int columns;
	int rows;
	int next_column;
	int next_row;
	frame_slot *slots; // count + 1 slots
	int depth;         // 1 for a document's own FRAMESET, +1 for each nested one
};

[[nodiscard]] frame_grid *copy_frame_grid(const frame_grid *grid);
void free_frame_grid(frame_grid *grid);

// What the parser hands to the layout for a FRAMESET and for a FRAME.
struct frameset_description {
	frame_grid *parent; // the enclosing frameset's grid, or none
	int columns;
	int rows;
	const int *column_widths;
	const int *row_heights;
};
struct frame_description {
	frame_grid *grid;
	const char *name;
	const char *url;
	int margin_width;
	int margin_height;
	unsigned char scrolling;
};

// Kinds of page_link.
enum {
	LINK_PLAIN = 0,
	LINK_BUTTON = 1,   // submit, image, reset, hidden and button controls
	LINK_CHECKBOX = 2, // checkboxes and radio buttons
	LINK_SELECT = 3,
	LINK_FIELD = 4,    // text, password and file controls
	LINK_TEXTAREA = 5,
};

struct cell_position {
	int x;
	int y;
};

// A link or a form control with the document cells it covers.
struct page_link {
	int kind;
	int number;        // from 1, in the order in which the layout met the links
	char *url;
	char *target;
	char *image_url;
	form_field *field; // owned by the document's control list
	int highlight;     // screen_cell attribute of the selected link
	int position_count;
	int first_open;    // the first position that may still move (a layout cursor)
	int position_capacity;
	cell_position *positions;
};

// One line of the document.
struct document_line {
	int length;
	int allocated;
	screen_cell *cells;
};

// The area of one formatted part (the document's own part or a table cell).
struct text_region {
	int x;
	int y;
	int width_limit;
	int height;
};

struct document_anchor {
	list_head list;
	int x;
	int y;
	char *name;
};

// A piece of the search text and the cells it stands for.
struct search_position {
	int text_index;
	int x;
	int y;
	uint16_t cells;
	uint16_t length;
};

// Large blocks from which a document takes its line cells, link texts and link positions, so
// that building it needs few allocations and freeing it only a handful of frees. Blocks are kept
// in address order, so that whether a pointer came from them can be told (a record may also
// hold heap blocks of its own, which are freed one by one).
struct arena_block {
	char *start;
	size_t size;
};
struct document_arena {
	arena_block *blocks; // by address
	int block_count;
	int block_capacity;
	char *free_space;    // of the newest ordinary block
	size_t free_left;
	size_t next_size;    // of the next ordinary block
};

struct formatted_document {
	list_head list;               // in its session's unused documents while no frame shows it
	browsing_session *session;
	frame_view *user_frame;       // set: in use and locked against freeing
	url_request *source_request;  // a counted reference, or none
	uint64_t change_count;        // the formatted cache record's change stamp
	layout_options options;
	char *title;
	int detected_charset;
	int charset_origin;           // 0 from the document, 1 none given, 2 overridden
	int width;
	int line_count;
	int64_t format_time;
	int64_t draw_time;
	frame_grid *frames;
	int nested_frameset;
	int background;
	document_line *lines;
	int line_capacity;
	page_link *links;
	int link_count;
	int link_capacity;
	page_link **first_link_on_line; // per line, after build_link_line_index
	page_link **last_link_on_line;
	text_region *regions;         // in formatting order (a long table has one per cell)
	int region_count;
	int region_capacity;
	// The search index (empty until get_search_data).
	search_position *search_positions;
	int search_position_count;
	char *search_text;
	int search_length;
	int *search_line_first;
	int *search_line_last;
	list_head form_fields;        // form_field, most recent first
	list_head anchors;            // document_anchor, in recording order
	// The layout's memo of anchors that lie above the parts to come: the list up to and
	// including anchor_memo_end (none: no anchor yet) lies above line anchor_memo_bound, so a
	// part beginning at or below that line need not walk those anchors again.
	list_head *anchor_memo_end;
	int anchor_memo_bound;
	char *refresh_url;
	int refresh_seconds;
	// The arenas: one for the cells of the lines, one for the link texts and positions, so that
	// the line and the link being written are each usually the newest block of their arena and
	// grow in place.
	document_arena cell_arena;
	document_arena link_arena;
	// While a table is laid out: the cells a line's block holds at least, so that the table's
	// lines, which its cells and frame fill a piece at a time, get their block once.
	int line_reserve;
};

// An empty document holding a copy of the options.
[[nodiscard]] formatted_document *new_formatted_document(const layout_options *options);
// Lays out [start, end) of a cache record's body into an empty document. The record gives the
// response head; links resolve against the URL of the document's source request (the record's
// URL without one).
void format_document(cache_record *record, const char *start, const char *end,
		     formatted_document *document, int is_subframe);
// Frees everything the document owns and releases its source request. A document that a frame
// shows is an internal error.
void free_formatted_document(formatted_document *document);

// The link that covers cell (x, y), or none.
page_link *link_at_cell(formatted_document *document, int x, int y);

// Builds the search index once: 0, or -1 when its memory is not available.
[[nodiscard]] int get_search_data(formatted_document *document);

// Origins of a document's character set.
enum { CHARSET_FROM_DOCUMENT = 0, CHARSET_ASSUMED = 1, CHARSET_OVERRIDDEN = 2 };

// The conversion table for a document with this response head (plus the head scan's lines) into
// the output charset. The chosen charset and its origin go to the out fields when given.
const recode_table *document_charset_table(const char *head, int output_charset, int assumed_charset,
					   int *charset_out, int *origin_out, int hard_assume);

// Sorts the link records by number, drops links without cells when link numbering is off, and
// builds the per-line first and last link.
void build_link_line_index(formatted_document *document);

// Lines and link records grow through these (geometrically).
void document_grow_lines(formatted_document *document, int lines);
page_link *document_new_link(formatted_document *document);
// Link positions for count more cells of a line: x, x + 1, ... on line y (the link's positions
// come from the document's arena).
void document_add_link_positions(formatted_document *document, page_link *link, int x, int y,
				 int count);
// Makes a line reach cell x (0 <= x), padding with blanks in the attribute. The cells come from
// the cell arena, in multiples of 16 and at least the document's line_reserve; the line being
// written is the newest block there and grows in place, any other line moves to a block twice as
// large.
void document_line_reach(formatted_document *document, document_line *line, int x, int attribute);

// Room for more link records or text regions to come (a table knows how many it will add), so
// that the arrays do not move again and again while it is formatted.
void document_reserve_links(formatted_document *document, int more);
void document_reserve_regions(formatted_document *document, int more);
// A zeroed text region at the end of the document's regions (valid until the next one).
[[nodiscard]] text_region *document_new_region(formatted_document *document);

// The alignment of an arena block for any record.
constexpr size_t ARENA_ALIGN = 16;
// Memory of an arena, never freed on its own: bytes at an alignment (a power of two, by default
// one for any record); the size counts in units of the alignment. Texts take alignment 1.
[[nodiscard]] void *arena_alloc(document_arena *arena, size_t bytes, size_t align = ARENA_ALIGN);
[[nodiscard]] char *arena_copy(document_arena *arena, const char *text);
// Grows the newest block of the arena (taken at the alignment) from old_bytes to new_bytes where
// it lies: false (and nothing done) when it is not the newest or the room is not there.
bool arena_grow_in_place(document_arena *arena, void *block, size_t old_bytes, size_t new_bytes,
			 size_t align = ARENA_ALIGN);
// Whether a block came from one of the document's arenas.
bool document_arena_owns(const formatted_document *document, const void *block);
// Frees a line's cells or a link's text or positions unless an arena holds them.
void document_release(formatted_document *document, void *block);
