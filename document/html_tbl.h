// Tables: the table record, its attributes, the scan of its source into a matrix of cells, the
// measuring of the cells, the column widths and the part cache (html_tbl.cpp); the heights, the
// placing, the formatting of the cells and the drawing of the frame (html_tbl_frame.cpp).
//
// At a TABLE the parser hands the table to layout_table, which scans the source without
// formatting anything, measures every cell by formatting it without a document, shares the
// width among the columns and then formats each cell into the document at its place and draws
// the frame and the rules. The cells are laid out by nested runs of the layout and the parser, so
// tables nest; table_level counts the depth.
#pragma once

#include "document/html_r.h"
#include "runtime/error.h"

// Bounds of the cell matrix: a column or row span above TABLE_MAX_SPAN means "to the end" (as
// the spans of a cell whose spans multiply beyond 100000 do), and a cell that would make the
// matrix hold more than TABLE_MAX_POSITIONS positions is dropped as a cell in a full row is.
constexpr int TABLE_MAX_SPAN = 1000;
constexpr int TABLE_MAX_POSITIONS = 1 << 22;

// Rules between cells.
enum { RULES_NONE = 0, RULES_ROWS = 1, RULES_COLS = 2, RULES_ALL = 3, RULES_GROUPS = 4 };
// Frame sides, a bit set.
enum { FRAME_TOP = 1, FRAME_BOTTOM = 2, FRAME_LEFT = 4, FRAME_RIGHT = 8 };
// Vertical alignment of a cell.
enum { VALIGN_TOP = 0, VALIGN_MIDDLE = 1, VALIGN_BOTTOM = 2 };

// One cell of the table (the matrix positions that its spans cover point to it). A long table
// holds many: the span across columns (at most the matrix's TABLE_MAX_POSITIONS) shares a word
// with the flags, which keeps the record at 64 bytes.
struct table_cell {
	int column; // origin
	int row;
	const char *start; // after the cell's tag
	const char *end;   // where the next cell, row or table boundary begins
	char *id;          // or none
	int bgcolor;
	int rowspan;       // rows and columns taken
	unsigned colspan : 23;
	unsigned align : 3;  // open_element alignment, 0 to 5
	unsigned valign : 2; // VALIGN_*
	unsigned header : 1; // the text is bold
	unsigned group_start : 1; // in the first row after THEAD, TBODY or TFOOT
	unsigned colspan_to_end : 1; // the span still means "to the end of the row" / "of the table"
	unsigned rowspan_to_end : 1;
	int min_width;     // measured
	int max_width;
	int needed_width;
	int height;
	int link_number;   // the number of the cell's first link
};
static_assert(TABLE_MAX_POSITIONS < (1 << 23), "a column span fits its field");

// The settings of one column, from COL or COLGROUP.
struct table_column {
	int group_start; // the first column of a COLGROUP
	int align;       // -1 none
	int valign;      // -1 none
	int width;       // requested width, -1 none (relative requests as in requested_widths)
};

// A stretch of the table's source outside every cell.
struct table_segment {
	const char *start;
	const char *end;
};

// One table being laid out.
struct html_table {
	document_part *part; // the part the table is laid out into
	int columns;         // in use
	int rows;
	int allocated_columns; // of the matrix
	int allocated_rows;
	int align;      // 0 left, 1 centre, 2 right
	int border;     // 0 to 2
	int cell_margin; // cells get a margin of one cell
	int row_gap;    // a blank line between rows
	int spacing;    // 0 to 2
	int frame;      // FRAME_* bits
	int rules;      // RULES_*
	int width;
	int auto_width; // no usable "width"
	int *min_widths; // per column
	int *max_widths;
	int *widths;     // final
	int final_width;
	int total_min;
	int total_max;
	int *matrix;     // allocated_rows x allocated_columns indexes into cells, -1 free; gone
	                 // once the cells are ordered for formatting
	table_cell *cells; // in source order; while formatted, by column and row, the last first
	int cell_count;
	int cell_capacity;
	int *column_end_cells; // cells whose spans still mean "to the end" (during the scan)
	int column_end_count;
	int column_end_capacity;
	int *row_end_cells;
	int row_end_count;
	int row_end_capacity;
	table_column *column_specs;
	int column_spec_count;
	int column_spec_capacity;
	int *requested_widths; // per allocated column, -1 none; "n*" is -2 - n
	unsigned char *row_groups; // per row: a cell of the row starts a group (after the scan)
	int *row_heights;
	int total_height;
	int link_number_after;
	int bgcolor;
};

// a + b for table arithmetic; an overflow ends the program with the arithmetic-overflow report.
#define checked_table_add(a, b) checked_layout_add_at((a), (b), __FILE__, __LINE__)

// Lays the table that begins after the TABLE tag out into the part (or measures it, by the
// part's mode) and answers the position after its end tag.
const char *layout_table(const char *attributes, const char *after_tag, const char *end,
			 const char **after_table, document_part *part);
// layout_table as the parser's table callback (context: the part).
const char *layout_table_hook(void *context, const char *attributes, const char *after_tag,
			      const char *end);

// A new table record for a part, with the attributes' values to be filled by the caller.
[[nodiscard]] html_table *new_table(document_part *part);
void free_table(html_table *table);
// Scans the table source from start: fills the matrix, the cells and the requests, and the
// segments outside cells (a new array the caller frees). min_max_mode: percentages in "width"
// are ignored. Answers the position after the end tag of TABLE (the end without one).
const char *scan_table_source(html_table *table, const char *start, const char *end,
			      int row_bgcolor, int min_max_mode, table_segment **segments,
			      int *segment_count);
// The cell at a matrix position (an origin or a position its spans cover), or none.
table_cell *table_cell_at(const html_table *table, int column, int row);
// Whether a cell has its origin at the position.
bool table_cell_starts_at(const html_table *table, int column, int row);

// The separator kinds at column boundary x and row boundary y (from 1): -1 none (takes no
// space), 0 blank, 1 single line, 2 double line.
int column_separator(const html_table *table, int x);
int row_separator(const html_table *table, int y);
// Present separators at the boundaries strictly inside [from, from + span).
int column_separators_inside(const html_table *table, int from, int span);
int row_separators_inside(const html_table *table, int from, int span);

// Spreads amount over n values: nothing when their sum reaches it; else the missing amount in
// equal parts (the first (missing mod n) one more); with caps, values above their caps are cut
// to them and what was cut is spread again the same way without caps.
void spread_amount(int *values, int n, int amount, const int *caps);
// Combines a width request into a column's request (forced: replaces).
void add_width_request(int *request, int width, int forced);
// Column minimums and maximums from the cells' measured widths, and the totals.
void compute_column_widths(html_table *table);
// Fills the final widths for the target width (nothing below the total minimum).
void distribute_column_widths(html_table *table, int target);
// The width a cell is given: its columns' final widths and the separators inside its span.
int assigned_cell_width(const html_table *table, const table_cell *cell);
// The width the table is laid out at.
int table_target_width(const html_table *table);

// "align" and "valign" of a cell (unchanged when missing or unknown); "width" of a cell or a
// column: "n*" gives -2 - n, else a width of read_width_attribute in the mode, kept only when
// not negative.
void read_cell_align(const char *attributes, int *align);
void read_cell_valign(const char *attributes, int *valign);
void read_cell_width(const char *attributes, int *width, int mode);

// Measures a cell without a document at the width in the mode (x offset 0 minimum and maximum,
// 1 width); the link number carries on.
void measure_table_cell(const int *cell_margin, table_cell *cell, int width, int mode,
			int *minimum, int *maximum, int *link_number);

// The part cache: measured parts by their seven keys while the outermost table is laid out.
[[nodiscard]] document_part *lookup_part_cache(const char *start, const char *end, int alignment,
					       int margin, int width, int x, int first_link_number);
void store_part_cache(const char *start, const char *end, int alignment, int margin, int width,
		      int x, int first_link_number, const document_part *part);
void empty_part_cache();
int part_cache_entries();

// The second half of the layout (html_tbl_frame.cpp), after the column widths are final:
// heights, place, and, with a document, the cells and the frame. The frame-character attribute
// is the one given. With a document the cell records and the matrix are used up: the table
// keeps only its widths, heights and settings.
void place_and_draw_table(html_table *table, int frame_attribute);
// Junction character of four edges (kinds -1 to 2, absent counting as blank).
unsigned char frame_junction(int up, int right, int left, int down);
