// Tables: attributes, the scan into a cell matrix, measuring, column widths and the part cache.
#include "document/html_tbl.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "document/html.h"
#include "document/html_elements.h"
#include "document/html_head.h"
#include "document/html_r.h"
#include "document/layout_options.h"
#include "document/screen_cell.h"
#include "runtime/string.h"

static int max_int(int a, int b)
{
	return a > b ? a : b;
}

static int min_int(int a, int b)
{
	return a < b ? a : b;
}

// ---------------------------------------------------------------------------------------------
// Attribute readers

static bool value_is(const char *value, const char *word)
{
	// A null value answers false, so callers can test the result of read_attribute_value without
	// checking first whether the attribute was there.
	return value && !strcmp_nocase(value, word);
}

// Leaves *align as it was when the attribute is missing or holds an unknown word. Callers rely on
// this: they fill in the inherited value first and let the tag override it. The same holds for
// read_cell_valign and read_cell_width.
void read_cell_align(const char *attributes, int *align)
{
	char *value = read_attribute_value(attributes, "align");
	if (!value)
		return;
	if (value_is(value, "left"))
		*align = ALIGN_LEFT;
	else if (value_is(value, "right") || value_is(value, "char"))
		*align = ALIGN_RIGHT;
	else if (value_is(value, "center"))
		*align = ALIGN_CENTER;
	else if (value_is(value, "justify"))
		*align = ALIGN_JUSTIFY;
	mem_free(value);
}

void read_cell_valign(const char *attributes, int *valign)
{
	char *value = read_attribute_value(attributes, "valign");
	if (!value)
		return;
	if (value_is(value, "top") || value_is(value, "baseline"))
		*valign = VALIGN_TOP;
	else if (value_is(value, "middle"))
		*valign = VALIGN_MIDDLE;
	else if (value_is(value, "bottom"))
		*valign = VALIGN_BOTTOM;
	mem_free(value);
}

// Widths share one int: -1 is no request, 0 or more an absolute width, and -2 - n the relative
// width "n*". So "3*" gives -5 and a bare "*" gives -2. Code that tests a request must keep the
// three ranges apart.
void read_cell_width(const char *attributes, int *width, int mode)
{
	char *value = read_attribute_value(attributes, "width");
	if (!value)
		return;
	size_t n = strlen(value);
	if (n && value[n - 1] == '*') {
		int number = 0;
		bool good = true;
		for (size_t i = 0; i + 1 < n; i++) {
			// The limit of 9999 is checked digit by digit, so number cannot overflow however long
			// the attribute is. A bad character or too large a number leaves *width unchanged.
			if (value[i] < '0' || value[i] > '9' || (number = number * 10 + (value[i] - '0')) > 9999) {
				good = false;
				break;
			}
		}
		mem_free(value);
		if (good)
			*width = -2 - number;
		return;
	}
	mem_free(value);
	// A negative answer means that no usable width was given. It must not be stored, because
	// negative values have their own meaning in a request.
	int w = read_width_attribute(attributes, "width", mode);
	if (w >= 0)
		*width = w;
}

// Merges a further request into a column's one. Two absolute widths are averaged (10 and 20 give
// 15), and so are two relative ones: -4 and -8 stand for 2* and 6*, and -2 - (2 + 6) / 2 gives -6,
// which is 4*. A relative request replaces an absolute one. With forced set, the old value does
// not count.
void add_width_request(int *request, int width, int forced)
{
	int old = *request;
	if (forced || old == -1) {
		*request = width;
	} else if (old >= 0 && width >= 0) {
		*request = (old + width) / 2;
	} else if (old <= -2 && width <= -2) {
		*request = -2 - ((-2 - old) + (-2 - width)) / 2;
	} else if (width <= -2) {
		*request = width;
	}
	// An absolute request after a relative one is ignored.
}

// ---------------------------------------------------------------------------------------------
// The table record and the matrix

html_table *new_table(document_part *part)
{
	// The zeroed record leaves the arrays that are not set here as none, which free_table and
	// reset_column_array test for. The matrix and the requested widths do exist from the start, so
	// reserve_matrix can double them without a special case.
	html_table *t = mem_calloc<html_table>();
	t->part = part;
	t->allocated_columns = t->allocated_rows = 8;
	t->matrix = mem_alloc_array<int>(64);
	// The value -1 marks a free position, since 0 is the index of the first cell. The matrix holds
	// indices and not pointers because add_cell may move the cell array.
	for (int i = 0; i < 64; i++)
		t->matrix[i] = -1;
	// This array runs parallel to the matrix columns: reserve_matrix extends it whenever
	// allocated_columns grows, and new entries start at -1 for no request.
	t->requested_widths = mem_alloc_array<int>(8);
	for (int i = 0; i < 8; i++)
		t->requested_widths[i] = -1;
	t->frame = FRAME_TOP | FRAME_BOTTOM | FRAME_LEFT | FRAME_RIGHT;
	return t;
}

void free_table(html_table *t)
{
	if (!t)
		return;
	// The table owns the id strings read in open_cell. The start and end of a cell point into the
	// source text and are not freed here.
	for (int i = 0; i < t->cell_count; i++)
		free_text(t->cells[i].id);
	if (t->cells)
		mem_free(t->cells);
	if (t->column_specs)
		mem_free(t->column_specs);
	if (t->column_end_cells)
		mem_free(t->column_end_cells);
	if (t->row_end_cells)
		mem_free(t->row_end_cells);
	if (t->row_groups)
		mem_free(t->row_groups);
	if (t->matrix)
		mem_free(t->matrix);
	mem_free(t->requested_widths);
	if (t->min_widths)
		mem_free(t->min_widths);
	if (t->max_widths)
		mem_free(t->max_widths);
	if (t->widths)
		mem_free(t->widths);
	if (t->row_heights)
		mem_free(t->row_heights);
	mem_free(t);
}

// Rows lie one after another with allocated_columns as the stride, not the number of columns in
// use. Nothing is checked here, so the position must lie inside the allocation: grow the table
// first, or go through table_cell_at.
static int &position(const html_table *t, int column, int row)
{
	return t->matrix[(size_t)row * t->allocated_columns + column];
}

// Answers none both outside the table and for a position that no cell covers. A position inside a
// span answers the spanning cell, so one cell can come back for many positions. The pointer holds
// only until add_cell moves the cell array.
table_cell *table_cell_at(const html_table *t, int column, int row)
{
	if (column < 0 || row < 0 || column >= t->columns || row >= t->rows)
		return nullptr;
	int i = position(t, column, row);
	return i < 0 ? nullptr : &t->cells[i];
}

// True only at a cell's top left position. Loops over the matrix use it to handle a spanning cell
// once.
bool table_cell_starts_at(const html_table *t, int column, int row)
{
	const table_cell *c = table_cell_at(t, column, row);
	return c && c->column == column && c->row == row;
}

// Makes the matrix hold the position (columns - 1, rows - 1), doubling its allocation.
static void reserve_matrix(html_table *t, int columns, int rows)
{
	if (columns <= t->allocated_columns && rows <= t->allocated_rows)
		return;
	int new_columns = t->allocated_columns, new_rows = t->allocated_rows;
	while (new_columns < columns)
		new_columns *= 2;
	while (new_rows < rows)
		new_rows *= 2;
	// The product is formed in 64 bits and compared with the block limit before the allocation, as
	// two doubled int sizes could overflow an int.
	int64_t size = (int64_t)new_columns * new_rows;
	if (size > (int64_t)(MAX_BLOCK_SIZE / sizeof(int)))
		report_too_large_block(__FILE__, __LINE__);
	int *matrix = mem_alloc_array<int>((size_t)size);
	for (int64_t i = 0; i < size; i++)
		matrix[i] = -1;
	// The stride changes with the number of columns, so the rows are copied one by one. Going from
	// 8 to 16 columns moves the start of row 1 from index 8 to index 16. The positions between
	// keep the -1 written above.
	for (int r = 0; r < t->allocated_rows; r++)
		memcpy(matrix + (size_t)r * new_columns, t->matrix + (size_t)r * t->allocated_columns,
		       (size_t)t->allocated_columns * sizeof(int));
	mem_free(t->matrix);
	t->matrix = matrix;
	if (new_columns > t->allocated_columns) {
		t->requested_widths = mem_realloc_array(t->requested_widths, (size_t)new_columns);
		for (int i = t->allocated_columns; i < new_columns; i++)
			t->requested_widths[i] = -1;
	}
	t->allocated_columns = new_columns;
	t->allocated_rows = new_rows;
}

// Looks only at one row of the span. The positions must already be allocated, which is why
// open_cell calls grow_table before it tests a new row.
static bool rows_free(const html_table *t, int row, int column, int span)
{
	for (int x = column; x < column + span; x++)
		if (position(t, x, row) >= 0)
			return false;
	return true;
}

static void take_row(html_table *t, int row, int column, int span, int index)
{
	for (int x = column; x < column + span; x++)
		position(t, x, row) = index;
}

// Raises the numbers of columns and rows in use; the cells that span to the end take the new
// positions of their rows or columns (cut at the first position already taken). A cell whose
// span is cut leaves its list, so each look at a cell takes positions or ends its span.
static void grow_table(html_table *t, int columns, int rows)
{
	// The allocation comes first, because the loops below write to positions in the new columns
	// and rows. The maximums make sure that a call with smaller numbers does not shrink the table.
	reserve_matrix(t, max_int(columns, t->columns), max_int(rows, t->rows));
	int old_columns = t->columns, old_rows = t->rows;
	t->columns = max_int(columns, t->columns);
	t->rows = max_int(rows, t->rows);
	if (t->columns > old_columns) {
		int kept = 0;
		for (int k = 0; k < t->column_end_count; k++) {
			int i = t->column_end_cells[k];
			table_cell *c = &t->cells[i];
			// A cell in this list reaches the table's last column so far, so the search begins
			// just after its span. With a cell at column 1 and span 1, growth from 2 to 4 columns
			// gives it columns 2 and 3 and a span of 3.
			for (int x = c->column + c->colspan; x < t->columns && c->colspan_to_end; x++) {
				bool free = true;
				// A new column is taken for all the rows of the cell or not at all, which keeps
				// the area of a cell a rectangle.
				for (int y = c->row; y < c->row + c->rowspan; y++)
					free = free && position(t, x, y) < 0;
				if (!free)
					c->colspan_to_end = 0;
				else {
					for (int y = c->row; y < c->row + c->rowspan; y++)
						position(t, x, y) = i;
					c->colspan++;
				}
			}
			if (c->colspan_to_end)
				t->column_end_cells[kept++] = i;
		}
		// Entries whose span ended were left out while the list was packed in place, so later
		// growth does not look at them again.
		t->column_end_count = kept;
	}
	// The rows come after the columns, so a cell that runs to the end both ways claims the new
	// rows with the colspan it has just been given.
	if (t->rows > old_rows) {
		int kept = 0;
		for (int k = 0; k < t->row_end_count; k++) {
			int i = t->row_end_cells[k];
			table_cell *c = &t->cells[i];
			for (int y = c->row + c->rowspan; y < t->rows && c->rowspan_to_end; y++) {
				if (!rows_free(t, y, c->column, c->colspan))
					c->rowspan_to_end = 0;
				else {
					take_row(t, y, c->column, c->colspan, i);
					c->rowspan++;
				}
			}
			if (c->rowspan_to_end)
				t->row_end_cells[kept++] = i;
		}
		t->row_end_count = kept;
	}
}

static table_cell *add_cell(html_table *t)
{
	// Half as many again each time: a long table's cells are most of its memory.
	if (t->cell_count == t->cell_capacity) {
		// The capacity goes 16, 24, 36 and so on. The product is formed in 64 bits so that the
		// comparison with INT_MAX comes before any overflow. Growth may move the array, so
		// pointers to cells taken before this call must be fetched again.
		int64_t capacity = t->cell_capacity < 16 ? 16 : (int64_t)t->cell_capacity * 3 / 2;
		if (capacity > INT_MAX)
			report_too_large_block(__FILE__, __LINE__);
		t->cells = mem_realloc_array(t->cells ? t->cells : static_cast<table_cell *>(EMPTY_BLOCK),
					     (size_t)capacity);
		t->cell_capacity = (int)capacity;
	}
	table_cell *c = &t->cells[t->cell_count++];
	// The clearing matters: grown memory has no set contents, and the span flags, id and widths of
	// a new cell must start at zero.
	memset(c, 0, sizeof *c);
	return c;
}

static void add_column_spec(html_table *t, const table_column &spec)
{
	mem_grow_array(t->column_specs, t->column_spec_capacity, t->column_spec_count + 1);
	t->column_specs[t->column_spec_count++] = spec;
}

// ---------------------------------------------------------------------------------------------
// The scan

// The scan's state between tags.
struct scan_state {
	html_table *t;
	int min_max_mode;
	// The row advances at a TR start tag only. Cells that come before any TR go to row 0, which
	// open_cell sets.
	int row;                 // -1 before the first TR
	int column;
	int row_align;
	int row_valign;
	int row_bgcolor;
	int table_bgcolor;
	int row_group_start;     // the current row is the first of a group
	// Set by THEAD, TBODY or TFOOT and moved to row_group_start by the next TR, so the mark lands
	// on the first row of the group.
	int next_row_group_start;
	int open_cell_index;     // -1 none (an index: the cell array moves when it grows)
	const char *outside;     // start of the text outside cells, or none inside a cell
	table_segment *segments;
	int segment_count;
	int segment_capacity;
	// The open COLGROUP.
	int group_open;
	int group_had_col;
	int group_span;
	table_column group;
};

static void add_segment(scan_state &s, const char *from, const char *to)
{
	// Ignores a missing start and an empty stretch, so callers may pass s.outside without testing
	// whether a cell is open.
	if (!from || to <= from)
		return;
	mem_grow_array(s.segments, s.segment_capacity, s.segment_count + 1);
	s.segments[s.segment_count++] = {from, to};
}

static void close_group(scan_state &s)
{
	if (!s.group_open)
		return;
	// A COLGROUP without COL tags stands for group_span columns with its own settings, and only
	// the first one is marked as a group start. When COL tags were seen, they have added their
	// columns already, and adding more here would shift the later column settings.
	if (!s.group_had_col)
		for (int i = 0; i < s.group_span; i++) {
			table_column spec = s.group;
			spec.group_start = i == 0;
			add_column_spec(s.t, spec);
		}
	s.group_open = 0;
}

static int span_attribute(const char *attributes)
{
	int span = read_number_attribute(attributes, "span");
	if (span < 0)
		return 1;
	// The cap matters because the callers add one column setting for each column of the span, so
	// the attribute's number decides how much is allocated.
	return min_int(span, TABLE_MAX_SPAN);
}

static void end_open_cell(scan_state &s, const char *at)
{
	// Going through the index is safe even if the cell array has moved since the cell was opened.
	// Without an open cell this does nothing, so it may be called at any tag.
	if (s.open_cell_index >= 0)
		s.t->cells[s.open_cell_index].end = at;
	s.open_cell_index = -1;
}

static void row_defaults(scan_state &s)
{
	// Inside preformatted text the alignment of the enclosing element is kept, as it carries the
	// preformatting into the cells. Otherwise a row does not inherit the surrounding alignment and
	// starts at the left.
	s.row_align = top_is_preformatted() ? html_top()->para.align : ALIGN_LEFT;
	s.row_valign = VALIGN_MIDDLE;
	s.row_bgcolor = s.table_bgcolor;
}

static bool preformatting_class(const char *attributes)
{
	char *c = read_attribute_value(attributes, "class");
	if (!c)
		return false;
	// The first name is found anywhere in the attribute, while the others must be the whole value,
	// in the same case. The match makes open_cell lay the cell out as preformatted text, whatever
	// its align attribute says.
	bool pre = strstr(c, "blob-code-inner") || !strcmp(c, "changelog") ||
		   !strcmp(c, "vc_file_line_text") || !strcmp(c, "FileContents-lineContents");
	mem_free(c);
	return pre;
}

// Column and row spans: 1 when missing, 0 (and above TABLE_MAX_SPAN) "to the end" (-1).
static void read_spans(const char *attributes, int *colspan, int *rowspan)
{
	int cs = read_number_attribute(attributes, "colspan");
	int rs = read_number_attribute(attributes, "rowspan");
	cs = cs < 0 ? 1 : cs == 0 ? -1 : cs;
	rs = rs < 0 ? 1 : rs == 0 ? -1 : rs;
	// Guards against two large spans multiplying. A colspan of 5 with a rowspan of 30000 covers
	// 150000 positions, so the rowspan becomes -1, to the end, and the colspan stays. When both
	// are above 10, both become -1.
	if (cs > 0 && rs > 0 && (int64_t)cs * rs > 100000) {
		if (cs > 10) {
			cs = -1;
			if (rs > 10)
				rs = -1;
		} else if (rs > 10) {
			rs = -1;
		}
	}
	*colspan = cs > TABLE_MAX_SPAN ? -1 : cs;
	*rowspan = rs > TABLE_MAX_SPAN ? -1 : rs;
}

// A TD or TH: places the cell in the matrix, or drops it when its row is full.
static void open_cell(scan_state &s, const char *attributes, const char *tag_start,
		      const char *tag_end, bool header)
{
	// The order here matters: find the column, cut the spans to the budget, read the attributes,
	// then enter the origin and claim the span. A cell that is dropped returns before its id is
	// read and before a record exists, so there is nothing to undo.
	html_table *t = s.t;
	// A cell before the first TR opens row 0. A TR that follows then moves on to row 1.
	if (s.row < 0)
		s.row = 0;
	int x = s.column;
	int y = s.row;
	// A new row takes the cells that span to the end of the table first.
	if (y >= t->rows && (int64_t)max_int(t->columns, 1) * (y + 1) <= TABLE_MAX_POSITIONS)
		grow_table(t, t->columns, y + 1);
	for (;; x++) {
		// Walks right past positions taken by rowspans from above or by earlier cells of this row.
		// The first position with no cell, or past the table's current width, is where the cell
		// goes.
		table_cell *c = x < t->columns && y < t->rows ? table_cell_at(t, x, y) : nullptr;
		if (!c)
			break;
		if (c->colspan_to_end) {
			s.outside = tag_end; // a full row: the content counts as text outside cells
			return;
		}
	}
	int colspan, rowspan;
	read_spans(attributes, &colspan, &rowspan);
	int cs = colspan < 0 ? 1 : colspan;
	int rs = rowspan < 0 ? 1 : rowspan;
	// The budget is checked with the size the table would have after taking the origin, so an
	// accepted cell has room for at least its own position. If even that is too much, the cell is
	// dropped and its content becomes text outside cells.
	int64_t rows_needed = max_int(t->rows, y + 1);
	if ((int64_t)max_int(t->columns, x + 1) * rows_needed > TABLE_MAX_POSITIONS) {
		s.outside = tag_end;
		return;
	}
	// Spans are cut to what the position budget allows.
	while (cs > 1 && (int64_t)max_int(t->columns, x + cs) * rows_needed > TABLE_MAX_POSITIONS)
		cs = max_int(1, (int)(TABLE_MAX_POSITIONS / rows_needed) - x);
	while (rs > 1 &&
	       (int64_t)max_int(t->columns, x + cs) * max_int(t->rows, y + rs) > TABLE_MAX_POSITIONS)
		rs = max_int(1, (int)(TABLE_MAX_POSITIONS / max_int(t->columns, x + cs)) - y);
	add_segment(s, s.outside, tag_start);
	s.outside = nullptr;

	// Values: row, column settings, the cell's own.
	int align = s.row_align, valign = s.row_valign, bg = s.row_bgcolor;
	// Column settings override the row's where they are set, and the cell's own attributes read
	// below override both. Settings of -1 leave the inherited value.
	if (x < t->column_spec_count) {
		if (t->column_specs[x].align >= 0)
			align = t->column_specs[x].align;
		if (t->column_specs[x].valign >= 0)
			valign = t->column_specs[x].valign;
	}
	read_cell_align(attributes, &align);
	read_cell_valign(attributes, &valign);
	read_bgcolor_attribute(attributes, &bg);
	if (preformatting_class(attributes))
		align = html_top()->para.wrap_pre ? ALIGN_PRE_WRAP : ALIGN_PRE;
	char *id = read_attribute_value(attributes, "id");
	int request = -1;
	// Only a cell of exactly one column can ask for a column width, since a spanning cell's width
	// does not say how to divide it among its columns.
	if (colspan == 1)
		read_cell_width(attributes, &request, s.min_max_mode ? 0 : 1);

	// The cell grows the table by its origin first; the spans then take what is free.
	grow_table(t, x + 1, y + 1);
	table_cell *c = add_cell(t);
	int index = t->cell_count - 1;
	c->column = x;
	c->row = y;
	c->start = tag_end;
	c->end = tag_end;
	c->align = (unsigned)align;
	c->valign = (unsigned)valign;
	c->header = header;
	c->bgcolor = bg;
	c->group_start = s.row_group_start;
	c->id = id;
	c->colspan = 1;
	c->rowspan = 1;
	position(t, x, y) = index;
	// From here on the cell is known by its index, which the scan needs later to set the cell's
	// end. Until the closing tag is met, start and end are equal and the content is empty.
	s.open_cell_index = index;
	if (request != -1)
		add_width_request(&t->requested_widths[x], request, 0);

	// A span to the end takes the columns that exist now, at least one, and cells further down may
	// widen it through grow_table. A numbered span instead makes the table grow as it claims
	// positions.
	int want_columns = colspan < 0 ? max_int(1, t->columns - x) : cs;
	int taken = 1;
	while (taken < want_columns) {
		if (x + taken >= t->columns)
			grow_table(t, x + taken + 1, t->rows);
		// A position already held, for instance by a rowspan from above, cuts the span. With
		// colspan 4 and the third position taken, the cell gets a colspan of 2.
		if (position(t, x + taken, y) >= 0)
			break;
		position(t, x + taken++, y) = index;
	}
	c = &t->cells[index];
	c->colspan = (unsigned)taken;
	// Rows are claimed with the colspan that was really obtained, so the cell stays a rectangle.
	// The first row that is not wholly free ends the span.
	int want_rows = rowspan < 0 ? max_int(1, t->rows - y) : rs;
	int taken_rows = 1;
	while (taken_rows < want_rows) {
		int yy = y + taken_rows;
		if (yy >= t->rows)
			grow_table(t, t->columns, yy + 1);
		if (!rows_free(t, yy, x, c->colspan))
			break;
		take_row(t, yy, x, c->colspan, index);
		taken_rows++;
	}
	c->rowspan = taken_rows;
	// Only a cell that got all it wanted goes on growing with the table. One stopped by a
	// neighbour has its final span, and growing it later would jump over that neighbour.
	c->colspan_to_end = colspan < 0 && taken == want_columns;
	c->rowspan_to_end = rowspan < 0 && taken_rows == want_rows;
	if (c->colspan_to_end) {
		mem_grow_array(t->column_end_cells, t->column_end_capacity, t->column_end_count + 1);
		t->column_end_cells[t->column_end_count++] = index;
	}
	if (c->rowspan_to_end) {
		mem_grow_array(t->row_end_cells, t->row_end_capacity, t->row_end_count + 1);
		t->row_end_cells[t->row_end_count++] = index;
	}
	// The next cell looks from here on: past this cell's span, or stopped by it when it runs to
	// the end of the row.
	s.column = x;
}

const char *scan_table_source(html_table *t, const char *start, const char *end, int row_bgcolor,
			      int min_max_mode, table_segment **segments, int *segment_count)
{
	scan_state s{};
	s.t = t;
	s.min_max_mode = min_max_mode;
	s.row = -1;
	s.table_bgcolor = row_bgcolor;
	s.open_cell_index = -1;
	s.outside = start;
	// Gives cells that come before any TR the same defaults as those of a row without attributes.
	row_defaults(s);
	const char *p = start;
	const char *after = end;
	bool ended = false;
	const char *name, *attributes, *tag_end, *lt;
	int length;
	while ((tag_end = next_source_tag(p, end, &name, &length, &attributes, &lt))) {
		p = tag_end;
		bool closing = name[0] == '/';
		if (closing) {
			// Strips the slash, so that start and end tags are looked up by the same name; closing
			// keeps the difference.
			name++;
			length--;
		}
		int id = find_element(name, length);
		// The nested table is stepped over whole, so its TR and TD tags do not place cells in this
		// matrix. Its source stays within the open cell's start and end, and it is laid out when
		// that cell's content is parsed.
		if (!closing && id == EL_TABLE) {
			p = skip_to_end_tag(tag_end, end, "TABLE", 1);
			continue;
		}
		// Script text can contain strings that look like table tags, so it is passed over as well.
		if (!closing && id == EL_SCRIPT) {
			p = skip_to_end_tag(tag_end, end, "SCRIPT", 0);
			continue;
		}
		bool thead = tag_name_is(name, length, "THEAD") || tag_name_is(name, length, "TBODY") ||
			     tag_name_is(name, length, "TFOOT");
		bool colgroup = tag_name_is(name, length, "COLGROUP");
		bool col = !colgroup && tag_name_is(name, length, "COL");
		// The end tag closes the last cell or the last stretch of outside text, and the caller
		// goes on reading just after it. Without an end tag, after stays at the end of the source.
		if (closing && id == EL_TABLE) {
			end_open_cell(s, lt);
			add_segment(s, s.outside, lt);
			s.outside = nullptr;
			after = tag_end;
			ended = true;
			break;
		}
		// The structural tags end the text outside cells.
		bool structural = colgroup || col || (!closing && thead) ||
				  id == EL_TR || id == EL_TD || id == EL_TH;
		if (!structural)
			continue;
		// The stretch is cut at the tag and starts anew behind it, so the structural tags
		// themselves do not get into the text that write_segments hands to the parser.
		if (s.outside) {
			add_segment(s, s.outside, lt);
			s.outside = tag_end;
		}
		if (colgroup) {
			close_group(s);
			if (closing)
				continue;
			s.group_open = 1;
			s.group_had_col = 0;
			// The group's settings serve as defaults: a COL inside it starts from this record and
			// overrides what its own attributes name.
			s.group = {1, -1, -1, -1};
			read_cell_align(attributes, &s.group.align);
			read_cell_valign(attributes, &s.group.valign);
			read_cell_width(attributes, &s.group.width, min_max_mode ? 0 : 1);
			s.group_span = span_attribute(attributes);
			continue;
		}
		if (col) {
			if (closing)
				continue;
			table_column spec = s.group_open ? s.group : table_column{0, -1, -1, -1};
			read_cell_align(attributes, &spec.align);
			read_cell_valign(attributes, &spec.valign);
			read_cell_width(attributes, &spec.width, min_max_mode ? 0 : 1);
			int span = span_attribute(attributes);
			for (int i = 0; i < span; i++) {
				table_column one = spec;
				// Only the first column of a COL inside a COLGROUP counts as a group start, which
				// is where column_separator puts a line under RULES_GROUPS.
				one.group_start = i == 0 && s.group_open;
				add_column_spec(t, one);
			}
			if (s.group_open)
				s.group_had_col = 1;
			continue;
		}
		// A structural tag other than COL ends an open COLGROUP, even if its end tag is missing.
		// Its columns must be added before any cell is placed, because open_cell reads the column
		// settings by index.
		close_group(s);
		if (closing) {
			// End tags of TR, TD and TH.
			if (s.open_cell_index >= 0) {
				// The end tag of a row also closes a cell left open. With no cell open, the tag
				// changes nothing here.
				end_open_cell(s, lt);
				s.outside = tag_end;
			}
			continue;
		}
		if (thead) {
			s.next_row_group_start = 1;
			continue;
		}
		if (s.open_cell_index >= 0) {
			// End tags of cells and rows may be left out, so a new TR, TD or TH ends the cell
			// before it.
			end_open_cell(s, lt);
			s.outside = tag_end;
		}
		if (id == EL_TR) {
			// The row starts from the defaults again, so that nothing carries over from the
			// attributes of the previous TR.
			row_defaults(s);
			read_cell_align(attributes, &s.row_align);
			read_cell_valign(attributes, &s.row_valign);
			read_bgcolor_attribute(attributes, &s.row_bgcolor);
			s.row_group_start = s.next_row_group_start;
			s.next_row_group_start = 0;
			s.row++;
			s.column = 0;
			continue;
		}
		open_cell(s, attributes, lt, tag_end, id == EL_TH);
	}
	if (!ended) {
		// The source ran out before the end tag: the open cell, or the text outside cells, reaches
		// to the end.
		end_open_cell(s, end);
		add_segment(s, s.outside, end);
	}
	close_group(s);
	// Spans still "to the end" take the remaining columns and rows; column settings with
	// a width force it.
	for (int k = 0; k < t->column_end_count; k++)
		t->cells[t->column_end_cells[k]].colspan_to_end = 0;
	for (int k = 0; k < t->row_end_count; k++)
		t->cells[t->row_end_cells[k]].rowspan_to_end = 0;
	t->column_end_count = t->row_end_count = 0;
	// One flag per row, so that row_has_group_start need not search the cells of the row. The
	// extra byte keeps the size above zero for a table without rows.
	t->row_groups = mem_calloc_array<unsigned char>((size_t)t->rows + 1);
	for (int i = 0; i < t->cell_count; i++)
		if (t->cells[i].group_start)
			t->row_groups[t->cells[i].row] = 1;
	for (int i = 0; i < t->column_spec_count && i < t->columns; i++)
		if (t->column_specs[i].width != -1)
			add_width_request(&t->requested_widths[i], t->column_specs[i].width, 1);
	// No cell or row comes after the scan: the cells' block and the matrix shrink to them.
	if (t->cell_count && t->cell_count < t->cell_capacity) {
		// The array may move here, which does no harm as the scan keeps indices and holds no cell
		// pointer at this point.
		t->cells = mem_realloc_array(t->cells, (size_t)t->cell_count);
		t->cell_capacity = t->cell_count;
	}
	if (t->rows && t->rows < t->allocated_rows) {
		// Only rows are cut off. The stride must stay allocated_columns, or position() would read
		// the wrong cells.
		t->matrix = mem_realloc_array(t->matrix, (size_t)t->rows * t->allocated_columns);
		t->allocated_rows = t->rows;
	}
	*segments = s.segments;
	*segment_count = s.segment_count;
	// The caller takes over the segment array and frees it. It is none when there was no text
	// outside the cells.
	return after;
}

// ---------------------------------------------------------------------------------------------
// Separators

static bool column_group_start(const html_table *t, int x)
{
	return x < t->column_spec_count && t->column_specs[x].group_start;
}

static bool row_has_group_start(const html_table *t, int y)
{
	if (t->row_groups)
		return y < t->rows && t->row_groups[y];
	for (int x = 0; x < t->columns; x++) {
		const table_cell *c = table_cell_at(t, x, y);
		if (c && c->row == y && c->group_start)
			return true;
	}
	return false;
}

// Describes the boundary to the left of column x: -1 for no separator, 0 for a blank one, and
// above 0 for a line. The callers that measure test for >= 0, so a separator takes one column
// whether its value is 0, 1 or 2.
int column_separator(const html_table *t, int x)
{
	if ((t->rules == RULES_COLS || t->rules == RULES_ALL) && t->spacing)
		return t->spacing;
	if (t->rules == RULES_GROUPS && column_group_start(t, x))
		return 1;
	return t->cell_margin ? -1 : 0;
}

// The boundary above row y, with the same meaning of -1, 0 and more as for columns. Here the blank
// separator depends on row_gap instead of the cell margin.
int row_separator(const html_table *t, int y)
{
	if ((t->rules == RULES_ROWS || t->rules == RULES_ALL) && t->spacing)
		return t->spacing;
	if (t->rules == RULES_GROUPS && t->spacing && row_has_group_start(t, y))
		return t->spacing;
	return t->row_gap ? 0 : -1;
}

int column_separators_inside(const html_table *t, int from, int span)
{
	// Counts only the boundaries between the columns of the span, not its outer edges: columns 2
	// to 4 have those at 3 and 4. The cell's content runs across them, so their cells add to its
	// width.
	int n = 0;
	for (int x = from + 1; x < from + span; x++)
		n += column_separator(t, x) >= 0;
	return n;
}

int row_separators_inside(const html_table *t, int from, int span)
{
	int n = 0;
	for (int y = from + 1; y < from + span; y++)
		n += row_separator(t, y) >= 0;
	return n;
}

// ---------------------------------------------------------------------------------------------
// Column minimums, maximums and widths

static void spread_evenly(int *values, int n, int amount)
{
	// The remainder goes one each to the first values: 7 over 3 columns adds 3, 2 and 2. The
	// amount is thus given out exactly.
	for (int i = 0; i < n; i++)
		values[i] = checked_table_add(values[i], amount / n + (i < amount % n ? 1 : 0));
}

// Raises the values until their sum is at least amount; if it already is, or amount is negative,
// they stay. What goes beyond a cap is cut and spread again over all the values, so the sum has
// priority over the caps. With values 0 and 0, amount 10 and caps 2 and 20, the first round gives
// 5 and 5, the cut 2 and 5, and the 3 cut off make it 4 and 6.
void spread_amount(int *values, int n, int amount, const int *caps)
{
	if (n <= 0)
		return;
	int sum = 0;
	for (int i = 0; i < n; i++)
		sum = checked_table_add(sum, values[i]);
	if (sum >= amount)
		return;
	spread_evenly(values, n, amount - sum);
	if (!caps)
		return;
	int cut = 0;
	for (int i = 0; i < n; i++)
		if (values[i] > caps[i]) {
			cut = checked_table_add(cut, values[i] - caps[i]);
			values[i] = caps[i];
		}
	if (cut)
		spread_evenly(values, n, cut);
}

// The cells by increasing span (stable: in row order within a span).
static int *cells_by_span(const html_table *t, bool columns)
{
	// The extra element keeps the block from being empty for a table without cells. The caller
	// frees the array.
	int *order = mem_alloc_array<int>((size_t)t->cell_count + 1);
	for (int i = 0; i < t->cell_count; i++)
		order[i] = i;
	std::stable_sort(order, order + t->cell_count, [t, columns](int a, int b) {
		const table_cell &ca = t->cells[a], &cb = t->cells[b];
		return columns ? ca.colspan < cb.colspan : ca.rowspan < cb.rowspan;
	});
	return order;
}

static int frame_columns(const html_table *t)
{
	if (!t->border)
		return 0;
	return ((t->frame & FRAME_LEFT) ? 1 : 0) + ((t->frame & FRAME_RIGHT) ? 1 : 0);
}

static void reset_column_array(int *&array, int columns)
{
	if (array)
		mem_free(array);
	array = mem_calloc_array<int>((size_t)columns + 1);
}

// Cells with small spans come first, so a spanning cell only adds what its columns lack. For
// example, a cell over two columns with minimum 11 and one separator needs 10; columns with 3 and
// 4 are short by 3 and become 5 and 5, if their caps allow it.
void compute_column_widths(html_table *t)
{
	reset_column_array(t->min_widths, t->columns);
	reset_column_array(t->max_widths, t->columns);
	int *order = cells_by_span(t, true);
	for (int k = 0; k < t->cell_count; k++) {
		const table_cell *c = &t->cells[order[k]];
		int s = c->colspan;
		if (c->column + s > t->columns)
			continue;
		int separators = column_separators_inside(t, c->column, s);
		spread_amount(t->min_widths + c->column, s, c->min_width - separators,
			      t->max_widths + c->column);
		spread_amount(t->max_widths + c->column, s, c->max_width - separators, nullptr);
		// The minimum may have been pushed over the maximum, because spread_amount can exceed its
		// caps. Raising the maximum restores the rule that a column's maximum is not below its
		// minimum, which the rooms in column_weight build on.
		for (int x = c->column; x < c->column + s; x++)
			t->max_widths[x] = max_int(t->max_widths[x], t->min_widths[x]);
	}
	mem_free(order);
	// The totals cover the whole table, with the sides of the frame and the separators, so they
	// can be compared directly with t->width.
	int total_min = frame_columns(t), total_max = total_min;
	for (int x = 0; x < t->columns; x++) {
		if (x > 0 && column_separator(t, x) >= 0) {
			total_min = checked_table_add(total_min, 1);
			total_max = checked_table_add(total_max, 1);
		}
		total_min = checked_table_add(total_min, t->min_widths[x]);
		// A column that requests more than its maximum counts the larger of the two.
		total_max = checked_table_add(total_max, max_int(t->max_widths[x], t->requested_widths[x]));
	}
	t->total_min = total_min;
	t->total_max = total_max;
}

// The table does not get narrower than its minimum, even if that exceeds the width asked for. A
// table without a width of its own also stops at its maximum, while an explicit width is kept and
// the columns are stretched to it.
int table_target_width(const html_table *t)
{
	if (t->width <= t->total_min)
		return t->total_min;
	if (t->auto_width && t->width > t->total_max)
		return t->total_max;
	return t->width;
}

// The weight and the room of a column in a pass of the distribution (weight 0: it takes
// nothing); INT_MAX for no limit.
static void column_weight(const html_table *t, int pass, int x, int largest_max, int64_t *weight,
			  int *limit)
{
	int request = t->requested_widths[x];
	int width = t->widths[x];
	int maximum = t->max_widths[x];
	// Turns the stored form back into the number: -5 gives 3, and -1 stands for a request that is
	// not relative.
	int relative = request <= -2 ? -2 - request : -1;
	*weight = 0;
	*limit = INT_MAX;
	// The order of the passes sets the priorities: absolute requests up to the column's maximum,
	// relative ones up to theirs, columns without a request, then any column below its maximum.
	// Only then may columns exceed the maximum: first absolute requests in full, then unrequested
	// and relative columns without limit, and last all alike.
	switch (pass) {
	case 0:
		if (request >= 0 && request > width) {
			*weight = 1;
			*limit = min_int(request, maximum) - width;
		}
		break;
	case 1:
		if (relative >= 1) {
			*weight = relative;
			*limit = maximum - width;
		}
		break;
	case 2:
	case 3:
		// Wider columns get more, but only moderately: the widest weighs 15, one with half its
		// maximum 10, and a very narrow one about 5.
		if ((pass == 3 || request == -1) && width < maximum) {
			*weight = largest_max ? 5 + 10 * (int64_t)maximum / largest_max : 1;
			*limit = maximum - width;
		}
		break;
	case 4:
		if (request >= 0) {
			*weight = 1;
			*limit = request - width;
		}
		break;
	case 5:
		*weight = request == -1 ? 1 : relative >= 0 ? relative : 0;
		break;
	default:
		*weight = 1;
		break;
	}
	// A column without room must not weigh anything, or its share would be lost to the others and
	// the pass could not end by a total of zero.
	if (*limit < 1)
		*weight = 0;
}

void distribute_column_widths(html_table *t, int target)
{
	int n = t->columns;
	reset_column_array(t->widths, n);
	// With no columns there is nobody to give the width to, and below the minimum there is nothing
	// to give out, so the columns simply keep their minimums.
	if (!n || target < t->total_min) {
		t->final_width = max_int(target, t->total_min);
		for (int x = 0; x < n; x++)
			t->widths[x] = t->min_widths[x];
		return;
	}
	int largest_max = 0;
	for (int x = 0; x < n; x++) {
		t->widths[x] = t->min_widths[x];
		largest_max = max_int(largest_max, t->max_widths[x]);
	}
	// The minimums are already given, and total_min includes frame and separators. So the slack
	// goes to the columns alone, and at the end the widths, separators and frame sides add up to
	// target.
	int slack = target - t->total_min;
	int64_t *weights = mem_alloc_array<int64_t>((size_t)n);
	int *limits = mem_alloc_array<int>((size_t)n);
	char *served = mem_alloc_array<char>((size_t)n);
	for (int pass = 0; pass < 7 && slack > 0;) {
		int64_t total = 0;
		for (int x = 0; x < n; x++) {
			// Weights and rooms are worked out anew each turn from the current widths. A column
			// that has reached its limit drops out, and the pass ends once nobody has any weight.
			column_weight(t, pass, x, largest_max, &weights[x], &limits[x]);
			total += weights[x];
		}
		if (!total) {
			pass++;
			continue;
		}
		// One turn hands out the slack that was left at its start.
		int64_t at_start = slack;
		int given = 0;
		memset(served, 0, (size_t)n);
		// The largest share is served first, and a column once a turn. With a slack of 10 and
		// weights 1 and 3, the shares are 2 and 7; the 1 left over goes into the next turn, where
		// both shares round up to 1 and the first column gets it.
		while (slack > 0) {
			int best = -1;
			int64_t best_share = -1;
			for (int x = 0; x < n; x++) {
				if (!weights[x] || served[x])
					continue;
				int64_t share = at_start * weights[x] / total;
				// Without this minimum of 1, a small slack over many columns would round to zero
				// for all of them and the turn would hand out nothing.
				if (share < 1)
					share = 1;
				if (share > limits[x])
					share = limits[x];
				if (share > best_share) {
					best_share = share;
					best = x;
				}
			}
			if (best < 0)
				break;
			served[best] = 1;
			int share = (int)min_int((int)best_share, slack);
			t->widths[best] = checked_table_add(t->widths[best], share);
			slack -= share;
			given += share;
		}
		if (!given)
			pass++;
	}
	mem_free(weights);
	mem_free(limits);
	mem_free(served);
	t->final_width = target;
}

// The width a cell is given: its columns and the separators inside its span.
int assigned_cell_width(const html_table *t, const table_cell *c)
{
	// Needs the widths from distribute_column_widths. A cell over columns of 5 and 8 with a
	// separator between them gets 14.
	int w = column_separators_inside(t, c->column, c->colspan);
	for (int x = c->column; x < c->column + c->colspan; x++)
		w = checked_table_add(w, t->widths[x]);
	return w;
}

// ---------------------------------------------------------------------------------------------
// Measuring

static int measuring_alignment(const table_cell *c)
{
	// Preformatting changes where lines break and so must be kept while measuring. Other
	// alignments only move finished lines, and left is enough to find a width.
	return c->align == ALIGN_PRE || c->align == ALIGN_PRE_WRAP ? c->align : (int)ALIGN_LEFT;
}

void measure_table_cell(const int *cell_margin, table_cell *cell, int width, int mode,
			int *minimum, int *maximum, int *link_number)
{
	// No document is passed, so the content is only measured. The mode travels as the x position:
	// layout_table reads it back from the part's x_offset when the cell holds a table, with 0 for
	// minimum and maximum and 1 for the width reached.
	document_part *p = format_html_part(cell->start, cell->end, measuring_alignment(cell),
					    *cell_margin, width, nullptr, mode, 0, nullptr,
					    *link_number);
	*minimum = p->x_reached;
	if (maximum)
		*maximum = p->unwrapped_width;
	*link_number = p->link_number;
	free_document_part(p);
}

// Measures every cell's minimum and maximum, in row order (column order with the table-order
// setting), giving each cell its first link number; answers the link number after them.
static int measure_cells(html_table *t, int first_link)
{
	// Link numbers follow the order of the visit, so the table-order setting decides whether they
	// run down the columns or along the rows. The cell keeps its first number so that it can be
	// measured again with the same ones.
	int link = first_link;
	bool by_columns = html_current_options()->table_order;
	int outer = by_columns ? t->columns : t->rows;
	int inner = by_columns ? t->rows : t->columns;
	for (int a = 0; a < outer; a++)
		for (int b = 0; b < inner; b++) {
			int x = by_columns ? a : b, y = by_columns ? b : a;
			if (!table_cell_starts_at(t, x, y))
				continue;
			table_cell *c = table_cell_at(t, x, y);
			c->link_number = link;
			measure_table_cell(&t->cell_margin, c, 0, 0, &c->min_width, &c->max_width, &link);
		}
	compute_column_widths(t);
	return link;
}

// Measures each cell again at its assigned width and narrows the columns to what the cells need
// when that fits in the same total.
static void shrink_to_need(html_table *t)
{
	if (!t->columns)
		return;
	for (int i = 0; i < t->cell_count; i++) {
		table_cell *c = &t->cells[i];
		int assigned = assigned_cell_width(t, c);
		// A copy of the cell's first link number is passed, so the second measurement advances
		// only the local variable and the numbering stays as measure_cells set it.
		int link = c->link_number;
		int reached;
		measure_table_cell(&t->cell_margin, c, assigned, 1, &reached, nullptr, &link);
		c->needed_width = min_int(reached, assigned);
	}
	int *needed = mem_calloc_array<int>((size_t)t->columns);
	int *order = cells_by_span(t, true);
	for (int k = 0; k < t->cell_count; k++) {
		const table_cell *c = &t->cells[order[k]];
		spread_amount(needed + c->column, c->colspan,
			      c->needed_width - column_separators_inside(t, c->column, c->colspan),
			      t->max_widths + c->column);
	}
	mem_free(order);
	int64_t new_total = 0, old_total = 0;
	int widest = 0;
	for (int x = 0; x < t->columns; x++) {
		// The sums are taken in 64 bits, since only the single widths are known to fit in an int.
		new_total += needed[x];
		old_total += t->widths[x];
		if (t->max_widths[x] > t->max_widths[widest])
			widest = x;
	}
	if (new_total <= old_total) {
		// The width saved goes to the column with the largest maximum, so the table's total and
		// final_width stay valid. From widths 10 and 20 with needs 6 and 20 and maximums 12 and
		// 40, the 4 saved make it 6 and 24. If that column would pass its maximum, the old widths
		// stay.
		needed[widest] = checked_table_add(needed[widest], (int)(old_total - new_total));
		if (needed[widest] <= t->max_widths[widest])
			memcpy(t->widths, needed, (size_t)t->columns * sizeof(int));
	}
	mem_free(needed);
}

// ---------------------------------------------------------------------------------------------
// The part cache

namespace {
// The source range is compared by address, not by content. An entry is therefore valid only while
// the same source text stays in memory, which is why the cache is emptied when the outermost table
// ends.
struct part_cache_entry {
	part_cache_entry *chain; // in its bucket
	part_cache_entry *next;  // in the list of all entries
	const char *start;
	const char *end;
	int alignment;
	int margin;
	int width;
	int x;
	int first_link_number;
	document_part part;
};
} // namespace

// 8192 buckets to begin with; a table whose cells leave more than two entries a bucket doubles
// them, so that a lookup stays short however long the outermost table is.
constexpr int PART_CACHE_BUCKETS = 8192;
static part_cache_entry *part_cache_first_buckets[PART_CACHE_BUCKETS];
static part_cache_entry **part_cache_buckets = part_cache_first_buckets;
static int part_cache_bucket_count = PART_CACHE_BUCKETS;
static part_cache_entry *part_cache_all;
static int part_cache_count;

static int part_cache_bucket(const char *start, int x)
{
	uintptr_t key = (uintptr_t)start + (uintptr_t)(unsigned)x;
	return (int)(key % (uintptr_t)part_cache_bucket_count);
}

// Puts an entry first in its bucket and in the list of all entries.
static void chain_part_cache_entry(part_cache_entry *e)
{
	int bucket = part_cache_bucket(e->start, e->x);
	e->chain = part_cache_buckets[bucket];
	part_cache_buckets[bucket] = e;
	e->next = part_cache_all;
	part_cache_all = e;
}

static void grow_part_cache()
{
	// Stops doubling before the bucket array would pass the largest block size. The chains then
	// just get longer and lookups still work.
	if (part_cache_bucket_count > (int)(MAX_BLOCK_SIZE / sizeof(part_cache_entry *) / 2))
		return;
	int count = part_cache_bucket_count * 2;
	part_cache_entry **buckets = mem_calloc_array<part_cache_entry *>((size_t)count);
	// The first bucket array is static and must not be freed; only later ones come from the heap.
	if (part_cache_buckets != part_cache_first_buckets)
		mem_free(part_cache_buckets);
	part_cache_buckets = buckets;
	part_cache_bucket_count = count;
	// Rechained from the oldest entry on, so each chain keeps the newest first.
	part_cache_entry *reversed = nullptr;
	for (part_cache_entry *e = part_cache_all, *next; e; e = next) {
		// The next pointer must be read before the entry is relinked, because
		// chain_part_cache_entry overwrites both of its links.
		next = e->next;
		e->next = reversed;
		reversed = e;
	}
	part_cache_all = nullptr;
	for (part_cache_entry *e = reversed, *next; e; e = next) {
		next = e->next;
		chain_part_cache_entry(e);
	}
}

// A copy of a part's record keeps its results without the part's own break map and fields.
static void clear_part_buffers(document_part *p)
{
	// Otherwise two records would refer to one break map, and the copied list head would still
	// link into the fields of another part.
	p->break_map = nullptr;
	p->break_map_capacity = p->break_map_used = 0;
	init_list(p->measured_fields);
}

static document_part *copy_part(const document_part *from)
{
	document_part *p = mem_alloc<document_part>();
	*p = *from;
	clear_part_buffers(p);
	return p;
}

document_part *lookup_part_cache(const char *start, const char *end, int alignment, int margin,
				 int width, int x, int first_link_number)
{
	// A hit is handed out as a copy, so the caller can free it like a part that was really laid
	// out and the entry stays in the cache. All seven values must agree, as each can change the
	// result.
	for (part_cache_entry *e = part_cache_buckets[part_cache_bucket(start, x)]; e; e = e->chain)
		if (e->start == start && e->end == end && e->alignment == alignment &&
		    e->margin == margin && e->width == width && e->x == x &&
		    e->first_link_number == first_link_number)
			return copy_part(&e->part);
	return nullptr;
}

void store_part_cache(const char *start, const char *end, int alignment, int margin, int width,
		      int x, int first_link_number, const document_part *part)
{
	part_cache_entry *e = mem_calloc<part_cache_entry>();
	*e = {nullptr, nullptr, start, end, alignment, margin, width, x, first_link_number, *part};
	clear_part_buffers(&e->part);
	chain_part_cache_entry(e);
	// The first growth comes with entry 16385, when there are more than two for each of the 8192
	// buckets.
	if (++part_cache_count > 2 * part_cache_bucket_count)
		grow_part_cache();
}

void empty_part_cache()
{
	// Buckets grow only when entries are stored, so without entries everything is still in its
	// first state and the clearing of the whole array is saved.
	if (!part_cache_all)
		return;
	while (part_cache_all) {
		part_cache_entry *e = part_cache_all;
		part_cache_all = e->next;
		mem_free(e);
	}
	if (part_cache_buckets != part_cache_first_buckets)
		mem_free(part_cache_buckets);
	part_cache_buckets = part_cache_first_buckets;
	part_cache_bucket_count = PART_CACHE_BUCKETS;
	// After a growth the static buckets still hold pointers from before it, now to freed entries.
	// They must be cleared before they are used again.
	memset(part_cache_first_buckets, 0, sizeof part_cache_first_buckets);
	part_cache_count = 0;
}

int part_cache_entries()
{
	return part_cache_count;
}

// ---------------------------------------------------------------------------------------------
// The table's attributes and its layout

static int frame_attribute; // of the table being laid out

static void read_table_attributes(html_table *t, const char *attributes, document_part *part)
{
	int border = read_number_attribute(attributes, "border");
	// A table that names border without a number, or has rules or frame, counts as having a border
	// of 1. An explicit border of 0 is not negative and stays 0.
	if (border < 0)
		border = tag_has_attribute(attributes, "border") || tag_has_attribute(attributes, "rules") ||
				 tag_has_attribute(attributes, "frame")
			 ? 1
			 : 0;
	int spacing = read_number_attribute(attributes, "cellspacing");
	if (spacing < 0)
		spacing = 1;
	int padding = read_number_attribute(attributes, "cellpadding");
	if (padding < 0) {
		t->cell_margin = border != 0;
		t->row_gap = 0;
	} else {
		t->cell_margin = padding > 3;
		t->row_gap = padding > 6;
	}
	// Spacing is the value that the separator functions give for a line, so it must be 0 without a
	// border and at least 1 with one. A cellspacing of 0 in a bordered table therefore still gives
	// lines.
	if (!border)
		spacing = 0;
	else if (!spacing)
		spacing = 1;
	t->border = min_int(border, 2);
	t->spacing = min_int(spacing, 2);

	char *value = read_attribute_value(attributes, "align");
	if (value_is(value, "left"))
		t->align = ALIGN_LEFT;
	else if (value_is(value, "center"))
		t->align = ALIGN_CENTER;
	else if (value_is(value, "right"))
		t->align = ALIGN_RIGHT;
	free_text(value);

	value = read_attribute_value(attributes, "frame");
	if (value) {
		static const struct {
			const char *name;
			int sides;
		} frames[] = {{"void", 0}, {"above", 1}, {"below", 2}, {"hsides", 3},
			      {"vsides", 12}, {"lhs", 4}, {"rhs", 8}, {"box", 15}, {"border", 15}};
		// An unknown word leaves all four sides on. The numbers in the table are bit sums: hsides
		// is above and below, 1 + 2, and vsides is lhs and rhs, 4 + 8.
		t->frame = 15;
		for (const auto &f : frames)
			if (value_is(value, f.name))
				t->frame = f.sides;
		mem_free(value);
	}
	// An unknown word in the rules attribute leaves this default, which follows from the border.
	t->rules = t->border ? RULES_ALL : RULES_NONE;
	value = read_attribute_value(attributes, "rules");
	if (value) {
		static const struct {
			const char *name;
			int rules;
		} rules[] = {{"none", RULES_NONE}, {"groups", RULES_GROUPS}, {"rows", RULES_ROWS},
			     {"cols", RULES_COLS}, {"all", RULES_ALL}};
		for (const auto &r : rules)
			if (value_is(value, r.name))
				t->rules = r.rules;
		mem_free(value);
	}
	if (!t->border)
		t->frame = 0;

	open_element *top = html_top();
	int width = read_width_attribute(attributes, "width", part->document || part->x_offset ? 1 : 0);
	if (width < 0) {
		// Without a usable width the table may fill the space between the margins, and auto_width
		// lets table_target_width stop at the table's maximum. The difference is held at 0, as
		// wide margins can exceed the width.
		int64_t w = (int64_t)top->para.width - top->para.left_margin - top->para.right_margin;
		t->width = w < 0 ? 0 : (int)w;
		t->auto_width = 1;
	} else {
		t->width = width;
	}
}

// Writes the text outside cells before the table, each stretch trimmed.
static void write_segments(document_part *part, const table_segment *segments, int count)
{
	for (int i = 0; i < count; i++) {
		const char *s = segments[i].start, *e = segments[i].end;
		// Blank stretches between the tags, such as the line breaks of an indented source, shrink
		// to nothing here and are not given to the parser.
		while (s < e && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f'))
			s++;
		while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r' ||
				 e[-1] == '\f'))
			e--;
		if (s < e)
			run_html_parser(s, e, html_run.callbacks, part, nullptr);
	}
	// The table begins on a line of its own.
	if (part->column != -1)
		layout_end_line(part);
}

// Ends a table in every mode: the link number, the part's height, the stack, the level.
static void end_table(html_table *t, open_element *entry, int saved_attribute)
{
	// The part is fetched first, because free_table releases the record that points to it, and the
	// link number must be copied before that for the same reason.
	document_part *part = t->part;
	part->link_number = t->link_number_after;
	part->height = max_int(part->height, part->line);
	free_table(t);
	// The text outside cells may have left elements open above the table's entry. They are removed
	// first, so that the stack is again as layout_table found it.
	for (open_element *e = html_top(); e && e != entry; e = html_top())
		pop_element(e);
	pop_element(entry);
	// Tables nest, and the inner ones profit from the cache while the outer one measures and draws
	// its cells. Only the end of the outermost table empties it.
	if (!--table_level)
		empty_part_cache();
	frame_attribute = saved_attribute;
}

const char *layout_table(const char *attributes, const char *after_tag, const char *end,
			 const char **after_table, document_part *part)
{
	// Tables inside the cells come through here too and set frame_attribute for themselves.
	// end_table puts the saved value back for the table around them.
	int saved_attribute = frame_attribute;
	table_level++;
	open_element *outer = html_top();
	int bgcolor = outer->para.bgcolor;
	read_bgcolor_attribute(attributes, &bgcolor);
	const layout_options *o = html_current_options();
	frame_attribute = cell_color_attribute(nearest_palette_color(o->default_fg, 16),
					       nearest_palette_color(bgcolor, 8)) |
			  CELL_LINE_DRAWING;
	int outer_align = outer->para.align;
	// The table works on its own copy of the element, so its changes to alignment and flags end
	// when end_table pops the entry.
	open_element *entry = push_element_copy();
	set_element_unclosable(entry, UNCLOSABLE);
	entry->para.align = ALIGN_LEFT;

	html_table *t = new_table(part);
	t->bgcolor = bgcolor;
	// The table inherits left, right or centred placement. Alignments from ALIGN_JUSTIFY on make
	// no sense for a whole table and become left.
	t->align = outer_align >= ALIGN_JUSTIFY ? ALIGN_LEFT : outer_align;
	char *summary = read_attribute_value(attributes, "summary");
	char *klass = read_attribute_value(attributes, "class");
	if (summary && klass && !strcmp(summary, "diff") && !strcmp(klass, "diff")) {
		entry->flags |= ATTR_FIXED;
		entry->para.align = ALIGN_PRE;
	}
	free_text(summary);
	free_text(klass);
	read_table_attributes(t, attributes, part);

	// A part without a document is being measured, and its x_offset tells for what, as set by
	// measure_table_cell. In both modes the function returns early and draws nothing.
	bool min_max_mode = !part->document && part->x_offset == 0;
	bool width_mode = !part->document && part->x_offset == 1;
	table_segment *segments;
	int segment_count;
	*after_table = scan_table_source(t, after_tag, end, bgcolor, min_max_mode, &segments,
					 &segment_count);
	write_segments(part, segments, segment_count);
	if (segments)
		mem_free(segments);

	int first_link = part->link_number;
	// The links in the outside text have taken their numbers in write_segments, so the cells start
	// after them. The number after the last cell is kept for end_table.
	t->link_number_after = measure_cells(t, first_link);
	int left = entry->para.left_margin, right = entry->para.right_margin;
	if (min_max_mode) {
		// An explicit width limits the maximum that is reported, but not below the minimum, since
		// the table cannot become narrower than that.
		int maximum = t->total_max;
		if (!t->auto_width && t->width < maximum)
			maximum = t->width;
		maximum = max_int(maximum, t->total_min);
		part->unwrapped_width = max_int(part->unwrapped_width,
						checked_table_add(checked_table_add(maximum, left), right));
		part->x_reached = max_int(part->x_reached,
					  checked_table_add(checked_table_add(t->total_min, left), right));
		end_table(t, entry, saved_attribute);
		return *after_table;
	}
	// When the table is too wide for its space, it is measured again without the cell margins. If
	// that makes the minimum larger after all, the margins return and a third measurement restores
	// the widths. Starting again from first_link gives the cells the same link numbers.
	if (t->width < t->total_min && t->cell_margin) {
		int old_min = t->total_min;
		t->cell_margin = 0;
		measure_cells(t, first_link);
		if (t->total_min > old_min) {
			t->cell_margin = 1;
			measure_cells(t, first_link);
		}
	}
	distribute_column_widths(t, table_target_width(t));
	if (width_mode) {
		// The margins are reported only as far as they fit into the paragraph's width, but the
		// table's own width is reported in full even if it is larger.
		int reported = min_int(checked_table_add(checked_table_add(t->final_width, left), right),
				       entry->para.width);
		part->x_reached = max_int(part->x_reached, max_int(t->final_width, reported));
		end_table(t, entry, saved_attribute);
		return *after_table;
	}
	// This needs the distributed widths and may change them, so it runs between distribution and
	// drawing.
	shrink_to_need(t);
	place_and_draw_table(t, frame_attribute);
	end_table(t, entry, saved_attribute);
	return *after_table;
}

const char *layout_table_hook(void *context, const char *attributes, const char *after_tag,
			      const char *end)
{
	const char *after;
	// The position after the table is also the return value, so the separate result is not needed
	// here.
	return layout_table(attributes, after_tag, end, &after, static_cast<document_part *>(context));
}
