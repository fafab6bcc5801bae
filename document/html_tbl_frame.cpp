// Tables, second half: heights, placing, the formatting of the cells and the frame drawing.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "document/fdoc.h"
#include "document/html.h"
#include "document/html_r.h"
#include "document/html_tbl.h"

static int max_int(int a, int b)
{
	return a > b ? a : b;
}

// Junction characters (code page 437) by up + 3 x right + 9 x left + 27 x down.
static const unsigned char junctions[81] = {
	0x00, 0xB3, 0xBA, 0xC4, 0xC0, 0xD3, 0xCD, 0xD4, 0xC8, //
	0xC4, 0xD9, 0xBD, 0xC4, 0xC1, 0xD0, 0xCD, 0xD4, 0xC8, //
	0xCD, 0xBE, 0xBC, 0xCD, 0xBE, 0xBC, 0xCD, 0xCF, 0xCA, //
	0xB3, 0xB3, 0xBA, 0xDA, 0xC3, 0xD3, 0xD5, 0xC6, 0xC8, //
	0xBF, 0xB4, 0xBD, 0xC2, 0xC5, 0xD0, 0xD5, 0xC6, 0xC8, //
	0xB8, 0xB5, 0xBC, 0xB8, 0xB5, 0xBC, 0xD1, 0xD8, 0xCA, //
	0xBA, 0xBA, 0xBA, 0xD6, 0xD6, 0xC7, 0xC9, 0xC9, 0xCC, //
	0xB7, 0xB7, 0xB6, 0xD2, 0xD2, 0xD7, 0xC9, 0xC9, 0xCC, //
	0xBB, 0xBB, 0xB9, 0xBB, 0xBB, 0xB9, 0xCB, 0xCB, 0xCE, //
};
static const unsigned char vertical_lines[3] = {' ', 0xB3, 0xBA};
static const unsigned char horizontal_lines[3] = {' ', 0xC4, 0xCD};

unsigned char frame_junction(int up, int right, int left, int down)
{
	auto k = [](int kind) { return kind < 0 ? 0 : kind; };
	return junctions[k(up) + 3 * k(right) + 9 * k(left) + 27 * k(down)];
}

// The edge kinds of a table: h(y, c) for row boundaries 0..rows and columns, v(x, r) for
// column boundaries 0..columns and rows; -1 absent, also outside the table.
namespace {
struct table_edges {
	const html_table *t;
	int8_t *h;
	int8_t *v;
	int h_at(int y, int c) const
	{
		if (y < 0 || y > t->rows || c < 0 || c >= t->columns)
			return -1;
		return h[(size_t)y * t->columns + c];
	}
	int v_at(int x, int r) const
	{
		if (x < 0 || x > t->columns || r < 0 || r >= t->rows)
			return -1;
		return v[(size_t)x * t->rows + r];
	}
	void set_h(int y, int c, int kind) { h[(size_t)y * t->columns + c] = (int8_t)kind; }
	void set_v(int x, int r, int kind) { v[(size_t)x * t->rows + r] = (int8_t)kind; }
};
} // namespace

static int8_t *new_edge_array(int a, int b)
{
	int64_t n = ((int64_t)a + 2) * ((int64_t)b + 2);
	if (n > (int64_t)MAX_BLOCK_SIZE)
		report_too_large_block(__FILE__, __LINE__);
	int8_t *array = mem_alloc_array<int8_t>((size_t)n);
	memset(array, -1, (size_t)n);
	return array;
}

static void fill_edges(const html_table *t, table_edges &e)
{
	bool row_rules = t->rules == RULES_ROWS || t->rules == RULES_ALL || t->rules == RULES_GROUPS;
	bool column_rules = t->rules == RULES_COLS || t->rules == RULES_ALL || t->rules == RULES_GROUPS;
	for (int i = 0; i < t->cell_count; i++) {
		const table_cell *c = &t->cells[i];
		if (row_rules)
			for (int x = c->column; x < c->column + c->colspan; x++) {
				e.set_h(c->row, x, t->spacing);
				e.set_h(c->row + c->rowspan, x, t->spacing);
			}
		if (column_rules)
			for (int y = c->row; y < c->row + c->rowspan; y++) {
				e.set_v(c->column, y, t->spacing);
				e.set_v(c->column + c->colspan, y, t->spacing);
			}
	}
	if (t->rules == RULES_GROUPS) {
		for (int y = 1; y < t->rows; y++) {
			if (!t->row_groups[y])
				for (int x = 0; x < t->columns; x++)
					e.set_h(y, x, 0);
		}
		for (int x = 1; x < t->columns; x++)
			if (!(x < t->column_spec_count && t->column_specs[x].group_start))
				for (int y = 0; y < t->rows; y++)
					e.set_v(x, y, 0);
	}
	for (int x = 0; x < t->columns; x++) {
		e.set_h(0, x, (t->frame & FRAME_TOP) ? t->border : 0);
		e.set_h(t->rows, x, (t->frame & FRAME_BOTTOM) ? t->border : 0);
	}
	for (int y = 0; y < t->rows; y++) {
		e.set_v(0, y, (t->frame & FRAME_LEFT) ? t->border : 0);
		e.set_v(t->columns, y, (t->frame & FRAME_RIGHT) ? t->border : 0);
	}
}

// Whether column boundary x takes a cell and row boundary y a line.
static bool column_boundary_present(const html_table *t, int x)
{
	if (x == 0)
		return t->border && (t->frame & FRAME_LEFT);
	if (x == t->columns)
		return t->border && (t->frame & FRAME_RIGHT);
	return column_separator(t, x) >= 0;
}

static bool row_boundary_present(const html_table *t, int y)
{
	if (y == 0)
		return t->border && (t->frame & FRAME_TOP);
	if (y == t->rows)
		return t->border && (t->frame & FRAME_BOTTOM);
	return row_separator(t, y) >= 0;
}

static void draw_frame(const html_table *t, const table_edges &e, int table_x, int first_line,
		       int attribute)
{
	document_part *part = t->part;
	int line = first_line;
	for (int y = 0; y <= t->rows; y++) {
		int height = y < t->rows ? t->row_heights[y] : 0;
		int column = table_x;
		if (row_boundary_present(t, y)) {
			for (int x = 0; x <= t->columns; x++) {
				if (column_boundary_present(t, x)) {
					int up = e.v_at(x, y - 1), right = e.h_at(y, x);
					int left = e.h_at(y, x - 1), down = e.v_at(x, y);
					if (up >= 0 || right >= 0 || left >= 0 || down >= 0)
						set_layout_cell(part, column, line, frame_junction(up, right, left, down),
								attribute);
					if (y < t->rows && down >= 0)
						for (int i = 1; i <= height; i++)
							set_layout_cell(part, column, checked_table_add(line, i),
									vertical_lines[down], attribute);
					column = checked_table_add(column, 1);
				}
				if (x < t->columns) {
					int kind = e.h_at(y, x);
					if (kind >= 0)
						fill_cells(part, column, line, t->widths[x], horizontal_lines[kind],
							   attribute);
					column = checked_table_add(column, t->widths[x]);
				}
			}
			line = checked_table_add(line, 1);
		} else if (y < t->rows) {
			for (int x = 0; x <= t->columns; x++) {
				if (column_boundary_present(t, x)) {
					int kind = e.v_at(x, y);
					if (kind >= 0)
						for (int i = 0; i < height; i++)
							set_layout_cell(part, column, checked_table_add(line, i),
									vertical_lines[kind], attribute);
					column = checked_table_add(column, 1);
				}
				if (x < t->columns)
					column = checked_table_add(column, t->widths[x]);
			}
		}
		if (y < t->rows)
			line = checked_table_add(line, height);
	}
}

// The height of a cell's rows and the row separators inside its span.
static int assigned_cell_height(const html_table *t, const table_cell *c)
{
	int h = row_separators_inside(t, c->row, c->rowspan);
	for (int y = c->row; y < c->row + c->rowspan; y++)
		h = checked_table_add(h, t->row_heights[y]);
	return h;
}

static void measure_heights(html_table *t)
{
	for (int y = 0; y < t->rows; y++)
		for (int x = 0; x < t->columns; x++) {
			if (!table_cell_starts_at(t, x, y))
				continue;
			table_cell *c = table_cell_at(t, x, y);
			document_part *p = format_html_part(c->start, c->end, c->align, t->cell_margin,
							    assigned_cell_width(t, c), nullptr, 2, 2,
							    nullptr, c->link_number);
			c->height = p->height;
			free_document_part(p);
		}
	if (t->row_heights)
		mem_free(t->row_heights);
	t->row_heights = mem_calloc_array<int>((size_t)t->rows + 1);
	// By increasing row span.
	int largest = 0;
	for (int i = 0; i < t->cell_count; i++)
		largest = max_int(largest, t->cells[i].rowspan);
	int span = 1;
	while (span <= largest) {
		int next = INT32_MAX;
		for (int i = 0; i < t->cell_count; i++) {
			const table_cell *c = &t->cells[i];
			if (c->rowspan == span)
				spread_amount(t->row_heights + c->row, span,
					      c->height - row_separators_inside(t, c->row, span), nullptr);
			else if (c->rowspan > span && c->rowspan < next)
				next = c->rowspan;
		}
		span = next;
	}
	int total = 0;
	if (t->border)
		total = ((t->frame & FRAME_TOP) ? 1 : 0) + ((t->frame & FRAME_BOTTOM) ? 1 : 0);
	for (int y = 0; y < t->rows; y++) {
		total = checked_table_add(total, t->row_heights[y]);
		if (y > 0 && row_separator(t, y) >= 0)
			total = checked_table_add(total, 1);
	}
	t->total_height = total;
}

// The column of the table's left edge in the part.
static int table_place(const html_table *t)
{
	const open_element *top = html_top();
	int left = top->para.left_margin, right = top->para.right_margin, width = top->para.width;
	int x;
	if (t->align == ALIGN_CENTER)
		x = (int)(((int64_t)left + width - right - t->final_width) / 2);
	else if (t->align == ALIGN_RIGHT)
		x = (int)((int64_t)width - right - t->final_width);
	else
		x = left;
	if ((int64_t)x + t->final_width > width)
		x = (int)((int64_t)width - t->final_width);
	return x < 0 ? 0 : x;
}

// Keeps the cells that are formatted, those the matrix names at their origin, ordered by
// column and within a column by row, the last first: formatting takes them from the end of the
// array, which then shrinks, so that a long table gives its records back while the document
// grows. The matrix no longer matches the array and is freed.
static void order_cells_for_formatting(html_table *t)
{
	int kept = 0;
	for (int i = 0; i < t->cell_count; i++) {
		table_cell *c = &t->cells[i];
		if (table_cell_at(t, c->column, c->row) == c)
			t->cells[kept++] = *c;
		else
			free_text(c->id);
	}
	t->cell_count = kept;
	std::sort(t->cells, t->cells + kept, [](const table_cell &a, const table_cell &b) {
		return a.column != b.column ? a.column > b.column : a.row > b.row;
	});
	mem_free(t->matrix);
	t->matrix = nullptr;
}

// Cells formatted between two cuts of the cell array.
static constexpr int CELL_CUT_STEP = 1024;

static void format_cells(html_table *t, int table_x)
{
	document_part *part = t->part;
	formatted_document *doc = part->document;
	// The first column of every table column and the first line of every row.
	int *column_x = mem_alloc_array<int>((size_t)t->columns + 1);
	int *row_line = mem_alloc_array<int>((size_t)t->rows + 1);
	int column = table_x + (t->border && (t->frame & FRAME_LEFT) ? 1 : 0);
	for (int x = 0; x < t->columns; x++) {
		column_x[x] = column;
		if (x + 1 < t->columns) {
			if (column_separator(t, x + 1) >= 0)
				column = checked_table_add(column, 1);
			column = checked_table_add(column, t->widths[x]);
		}
	}
	int line = part->line + (t->border && (t->frame & FRAME_TOP) ? 1 : 0);
	for (int y = 0; y < t->rows; y++) {
		row_line[y] = line;
		line = checked_table_add(line, t->row_heights[y]);
		if (y + 1 < t->rows && row_separator(t, y + 1) >= 0)
			line = checked_table_add(line, 1);
	}
	order_cells_for_formatting(t);
	int cut = t->cell_count;
	while (t->cell_count > 0) {
		table_cell c = t->cells[t->cell_count - 1];
		t->cell_count--;
		int w = assigned_cell_width(t, &c);
		int h = assigned_cell_height(t, &c);
		column = column_x[c.column];
		line = row_line[c.row];
		open_element *e = push_element_copy();
		set_element_unclosable(e, UNCLOSABLE);
		if (c.header)
			e->flags |= ATTR_BOLD;
		e->bg = e->para.bgcolor = c.bgcolor;
		int doc_x = checked_table_add(part->x_offset, column);
		int doc_y = checked_table_add(part->y_offset, line);
		if (c.id)
			add_anchor(doc, c.id, doc_x, doc_y);
		free_text(c.id);
		int offset = c.valign == VALIGN_MIDDLE ? (h - c.height) / 2
			     : c.valign == VALIGN_BOTTOM ? h - c.height
							  : 0;
		document_part *p = format_html_part(c.start, c.end, c.align, t->cell_margin, w, doc,
						    doc_x, checked_table_add(doc_y, offset), nullptr,
						    c.link_number);
		// The cell's lines reach the cell at the column's right edge, that cell included.
		int reach = checked_table_add(column, t->widths[c.column]);
		for (int i = 0; i < p->height; i++) {
			grow_lines(part, checked_table_add(line, i));
			grow_line(part, checked_table_add(line, i), reach);
		}
		set_element_unclosable(e, CLOSABLE);
		pop_element(e);
		free_document_part(p);
		if (t->cell_count && cut - t->cell_count >= CELL_CUT_STEP) {
			t->cells = mem_realloc_array(t->cells, (size_t)t->cell_count);
			t->cell_capacity = cut = t->cell_count;
		}
	}
	mem_free(column_x);
	mem_free(row_line);
}

void place_and_draw_table(html_table *t, int frame_attribute)
{
	document_part *part = t->part;
	measure_heights(t);
	int table_x = table_place(t);
	const open_element *top = html_top();
	if (!part->document) {
		part->x_reached = max_int(part->x_reached,
					  checked_table_add(checked_table_add(top->para.left_margin, t->final_width),
							    top->para.right_margin));
		part->line = checked_table_add(part->line, t->total_height);
		return;
	}
	formatted_document *doc = part->document;
	text_region *region = doc->region_count ? &doc->regions[doc->region_count - 1] : nullptr;
	int region_x = 0, region_width = 2147483646;
	if (region) {
		region->height = part->y_offset + part->line - region->y;
		region_x = region->x;
		region_width = region->width_limit;
	}
	// The table's lines are filled a cell at a time, column by column: each gets its whole width
	// at once rather than moving to a larger block at every column. Without a right frame side
	// the last column's cells reach one cell past the table.
	int saved_reserve = doc->line_reserve;
	int extent = checked_table_add(t->final_width, column_boundary_present(t, t->columns) ? 0 : 1);
	doc->line_reserve = max_int(saved_reserve,
				    checked_table_add(checked_table_add(part->x_offset, table_x), extent));
	// The edges are read off the cells before formatting gives the cell records back.
	table_edges e{t, new_edge_array(t->rows + 1, t->columns), new_edge_array(t->columns + 1, t->rows)};
	fill_edges(t, e);
	document_reserve_links(doc, t->link_number_after - part->link_number);
	document_reserve_regions(doc, t->cell_count + 1);
	format_cells(t, table_x);
	draw_frame(t, e, table_x, part->line, frame_attribute);
	mem_free(e.h);
	mem_free(e.v);
	doc->line_reserve = saved_reserve;
	int after = checked_table_add(part->line, t->total_height);
	text_region *next = document_new_region(doc);
	next->x = region_x;
	next->y = checked_table_add(part->y_offset, after);
	next->width_limit = region_width;
	part->line = after;
}
