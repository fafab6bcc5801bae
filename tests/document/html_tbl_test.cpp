// Tables: the attribute readers, the scan into the cell matrix, the spreading and width rules on
// hand-built records, the junction characters, and laid-out tables through the real layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/html.h"
#include "document/html_tbl.h"
#include "runtime/string.h"
#include "tests/document/layout_support.h"

namespace {

// A root element of width 80 with margins 3, as a document's, for the readers and the scan.
struct table_fixture : ::testing::Test {
	layout_options options{};
	open_element *root = nullptr;
	void SetUp() override
	{
		error_pause_ms = 0;
		options = layout_test_options();
		options.color_level = 2;
		current_layout_options = &options;
		root = push_root_element();
		root->para.width = 80;
		root->para.left_margin = root->para.right_margin = 3;
		set_element_unclosable(root, UNCLOSABLE_BASE);
	}
	void pop_root()
	{
		if (!root)
			return;
		set_element_unclosable(root, CLOSABLE);
		pop_element(root);
		root = nullptr;
	}
	void TearDown() override
	{
		pop_root();
		current_layout_options = nullptr;
		free_layout_options(&options);
	}
};

TEST_F(table_fixture, cell_attribute_readers)
{
	struct {
		const char *attributes;
		int align, valign, width, width_mode0;
	} cases[] = {
		{"align=LEFT valign=Top>", 0, 0, -1, -1},
		{"align=right valign=middle>", 2, 1, -1, -1},
		{"align=center valign=bottom>", 1, 2, -1, -1},
		{"align=justify valign=baseline>", 3, 0, -1, -1},
		{"align=char>", 2, 9, -1, -1},
		// Unknown or partial values leave the field.
		{"align=middle valign=centre>", 9, 9, -1, -1},
		// "n*" is relative (-2 - n); "*" and "0*" are -2; over 9999 is not a relative width.
		{"width=3*>", 9, 9, -5, -5},
		{"width=*>", 9, 9, -2, -2},
		{"width=0*>", 9, 9, -2, -2},
		{"width=10000*>", 9, 9, -1, -1},
		// Pixels become cells; percentages only outside the min/max mode.
		{"width=70>", 9, 9, 10, 10},
		{"width=50%>", 9, 9, 37, -1},
		{"width=x>", 9, 9, -1, -1},
	};
	for (const auto &c : cases) {
		int align = 9, valign = 9, width = -1, width0 = -1;
		read_cell_align(c.attributes, &align);
		read_cell_valign(c.attributes, &valign);
		read_cell_width(c.attributes, &width, 1);
		read_cell_width(c.attributes, &width0, 0);
		EXPECT_EQ(align, c.align) << c.attributes;
		EXPECT_EQ(valign, c.valign) << c.attributes;
		EXPECT_EQ(width, c.width) << c.attributes;
		EXPECT_EQ(width0, c.width_mode0) << c.attributes;
	}
}

TEST(table_widths, width_requests_combine)
{
	struct {
		int first, second, forced, result;
	} cases[] = {
		{-1, 10, 0, 10},  // the first request is taken
		{10, 20, 0, 15},  // two absolute: the average
		{-4, -6, 0, -5},  // two relative (2* and 4*): 3*
		{10, -4, 0, -4},  // a relative request replaces an absolute one
		{-4, 10, 0, -4},  // an absolute one after a relative one is ignored
		{-4, 10, 1, 10},  // a forced request replaces
		{11, 20, 0, 15},  // integer division
	};
	for (const auto &c : cases) {
		int request = -1;
		add_width_request(&request, c.first, 0);
		add_width_request(&request, c.second, c.forced);
		EXPECT_EQ(request, c.result) << c.first << " then " << c.second;
	}
}

TEST(table_widths, spreading)
{
	struct {
		std::vector<int> values;
		int amount;
		std::vector<int> caps; // empty: none
		std::vector<int> result;
	} cases[] = {
		{{3, 4}, 7, {}, {3, 4}},         // the sum reaches the amount: nothing changes
		{{0, 0, 0}, 7, {}, {3, 2, 2}},    // the first (7 mod 3) get one more
		{{1, 0}, 6, {}, {4, 2}},          // only the missing 5 is spread
		{{0, 0}, 10, {2, 100}, {4, 6}},   // 5 + 5; 3 cut off the first, spread as 2 + 1
		{{0, 0, 0}, 2, {0, 0, 0}, {1, 1, 0}}, // all capped at 0: cut amount spread again
		{{5}, 2, {}, {5}},
	};
	for (const auto &c : cases) {
		std::vector<int> v = c.values;
		spread_amount(v.data(), (int)v.size(), c.amount, c.caps.empty() ? nullptr : c.caps.data());
		EXPECT_EQ(v, c.result) << c.amount;
	}
}

// A table record of one row with the given column minimums, maximums and requests, built by
// hand: one cell per column measured to those widths.
struct hand_table {
	html_table *t;
	hand_table(const std::vector<int> &mins, const std::vector<int> &maxs,
		   const std::vector<int> &requests, int cell_margin = 1, int rules = RULES_NONE,
		   int spacing = 0, int border = 0)
	{
		t = new_table(nullptr);
		t->cell_margin = cell_margin;
		t->rules = rules;
		t->spacing = spacing;
		t->border = border;
		t->frame = border ? 15 : 0;
		t->columns = (int)mins.size();
		t->rows = 1;
		t->cells = mem_calloc_array<table_cell>(mins.size());
		t->cell_count = t->cell_capacity = (int)mins.size();
		for (size_t i = 0; i < mins.size(); i++) {
			table_cell &c = t->cells[i];
			c.column = (int)i;
			c.colspan = c.rowspan = 1;
			c.min_width = mins[i];
			c.max_width = maxs[i];
			t->matrix[i] = (int)i;
			t->requested_widths[i] = requests.empty() ? -1 : requests[i];
		}
		compute_column_widths(t);
	}
	~hand_table() { free_table(t); }
	std::vector<int> widths() const { return std::vector<int>(t->widths, t->widths + t->columns); }
};

TEST(table_widths, totals)
{
	// Blank separators (cell margin off) take one column each; lines too; with a border the
	// left and right frame sides count.
	hand_table plain({3, 4}, {5, 9}, {}, 0);
	EXPECT_EQ(plain.t->total_min, 8);
	EXPECT_EQ(plain.t->total_max, 15);
	hand_table margins({3, 4}, {5, 9}, {}, 1);
	EXPECT_EQ(margins.t->total_min, 7);
	hand_table framed({3, 4}, {5, 9}, {}, 1, RULES_ALL, 1, 1);
	EXPECT_EQ(framed.t->total_min, 10);
	EXPECT_EQ(framed.t->total_max, 17);
	// A request above a column's maximum counts instead of the maximum, not beside it.
	hand_table requested({3, 4}, {5, 9}, {20, -1}, 1);
	EXPECT_EQ(requested.t->total_max, 29);
}

TEST(table_widths, spanning_cells_spread_over_their_columns)
{
	hand_table h({2, 2}, {4, 4}, {}, 0);
	html_table *t = h.t;
	// A third cell in a second row spanning both columns: 12 wide at least, 20 at most. Less
	// the separator inside its span: 11 over the minimums capped by the maximums (4 each), the
	// rest spread again; 19 over the maximums.
	t->rows = 2;
	t->cells = mem_realloc_array(t->cells, 3);
	t->cell_count = t->cell_capacity = 3;
	t->cells[2] = {};
	t->cells[2].column = 0;
	t->cells[2].row = 1;
	t->cells[2].colspan = 2;
	t->cells[2].rowspan = 1;
	t->cells[2].min_width = 12;
	t->cells[2].max_width = 20;
	t->matrix[t->allocated_columns] = t->matrix[t->allocated_columns + 1] = 2;
	compute_column_widths(t);
	EXPECT_EQ(t->min_widths[0], 6);
	EXPECT_EQ(t->min_widths[1], 5);
	EXPECT_EQ(t->max_widths[0], 10);
	EXPECT_EQ(t->max_widths[1], 9);
	EXPECT_EQ(t->total_min, 12);
	EXPECT_EQ(t->total_max, 20);
}

TEST(table_widths, distribution)
{
	struct {
		const char *name;
		std::vector<int> mins, maxs, requests;
		int target;
		std::vector<int> widths;
	} cases[] = {
		// Below the minimum nothing is shared: the minimums.
		{"below_minimum", {5, 5}, {10, 10}, {}, 8, {5, 5}},
		// Pass 2: weights 5 + 10 x max / M, 15 and 10; slack 6 gives 3 + 2 in the first turn
		// (the larger share first), then 1 to the column with the larger share of 1.
		{"by_maximum", {2, 2}, {10, 5}, {}, 10, {6, 4}},
		// Up to the maximums, then pass 5 spreads the rest evenly (weight 1 each).
		{"beyond_maximum", {1, 1}, {3, 3}, {}, 10, {5, 5}},
		// Pass 0: an absolute request is met first, up to the column's maximum.
		{"absolute_request", {2, 2}, {20, 20}, {8, -1}, 12, {8, 4}},
		// Pass 1: relative requests by their weights (1* and 3*).
		{"relative_requests", {0, 0}, {40, 40}, {-3, -5}, 20, {5, 15}},
		// Pass 4: an absolute request above the maximum is met after the maximums.
		{"request_above_maximum", {2, 2}, {4, 4}, {10, -1}, 14, {10, 4}},
	};
	for (const auto &c : cases) {
		hand_table h(c.mins, c.maxs, c.requests, 1);
		distribute_column_widths(h.t, c.target);
		EXPECT_EQ(h.widths(), c.widths) << c.name;
		if (c.target >= h.t->total_min) {
			EXPECT_EQ(h.t->final_width, c.target) << c.name;
		}
	}
}

TEST(table_widths, target)
{
	hand_table h({3, 3}, {10, 10}, {}, 1);
	h.t->auto_width = 1;
	h.t->width = 74;
	EXPECT_EQ(table_target_width(h.t), 20); // auto width: the maximum
	h.t->auto_width = 0;
	EXPECT_EQ(table_target_width(h.t), 74); // a given width
	h.t->width = 4;
	EXPECT_EQ(table_target_width(h.t), 6); // never below the minimum
}

// The matrix as text: one line per row, each position the letter of its cell ("." free).
std::string matrix_text(const html_table *t)
{
	std::string s;
	for (int y = 0; y < t->rows; y++) {
		for (int x = 0; x < t->columns; x++) {
			const table_cell *c = table_cell_at(t, x, y);
			s += c ? (char)('A' + (c - t->cells)) : '.';
		}
		s += '\n';
	}
	return s;
}

struct scanned {
	html_table *t;
	std::string source;
	std::vector<std::string> segments;
	const char *after;
	scanned(const std::string &html, int min_max_mode = 0) : source(html)
	{
		t = new_table(nullptr);
		table_segment *seg;
		int count;
		after = scan_table_source(t, source.data(), source.data() + source.size(), 0, min_max_mode,
					  &seg, &count);
		for (int i = 0; i < count; i++)
			segments.emplace_back(seg[i].start, seg[i].end);
		if (seg)
			mem_free(seg);
	}
	~scanned() { free_table(t); }
	std::string cell_text(int i) const { return std::string(t->cells[i].start, t->cells[i].end); }
};

TEST_F(table_fixture, scan_matrices)
{
	struct {
		const char *name;
		const char *html;
		const char *matrix;
	} cases[] = {
		{"rows", "<tr><td>a<td>b<tr><td>c</table>", "AB\nC.\n"},
		{"cell_before_tr", "<td>a<tr><td>b</table>", "A\nB\n"},
		{"colspan", "<tr><td colspan=2>a<td>b<tr><td>c<td>d<td>e", "AAB\nCDE\n"},
		{"rowspan", "<tr><td rowspan=2>a<td>b<tr><td>c", "AB\nAC\n"},
		// colspan=0 runs to the last column, also when a later row adds columns.
		{"colspan_to_end", "<tr><td>a<td colspan=0>b<tr><td>c<td>d<td>e", "ABB\nCDE\n"},
		// A TD met in a row full to its end is dropped.
		{"full_row", "<tr><td colspan=0>a<td>b</table>", "A\n"},
		// rowspan=0 runs to the last row.
		{"rowspan_to_end", "<tr><td rowspan=0>a<td>b<tr><td>c<tr><td>d", "AB\nAC\nAD\n"},
		// Overlapping spans are cut at the first taken position.
		{"overlap", "<tr><td>a<td rowspan=2>b<tr><td colspan=3>c", "AB\nCB\n"},
		// Spans multiplying beyond 100000: the column span (above 10) and then the row span
		// become "to the end".
		{"huge_product", "<tr><td colspan=20 rowspan=10000>a<td>b<tr><td>c", "A\nA\n"},
		// Beyond the cap a span means "to the end" as well.
		// (b is dropped: its row is full; A then runs over the column that d adds.)
		{"capped", "<tr><td colspan=5000>a<td rowspan=4000>b<tr><td>c<td>d", "AA\nBC\n"},
		// Nested tables and scripts are skipped whole; comments too.
		{"nested", "<tr><td><table><tr><td>x<td>y</table><td><script><td></script>b<!--<td>-->",
		 "AB\n"},
	};
	for (const auto &c : cases) {
		scanned s(c.html);
		EXPECT_EQ(matrix_text(s.t), c.matrix) << c.name;
	}
}

TEST_F(table_fixture, scan_keeps_the_matrix_within_its_budget)
{
	// Spans at the caps that a small page repeats: the matrix stops growing at its budget,
	// cutting spans and dropping cells past it, instead of ending the program.
	std::string html = "<tr>";
	for (int i = 0; i < 300; i++)
		html += "<td colspan=1000 rowspan=100>x";
	for (int i = 0; i < 200; i++)
		html += "<tr><td>y";
	scanned s(html);
	EXPECT_LE((int64_t)s.t->columns * s.t->rows, TABLE_MAX_POSITIONS);
	EXPECT_GT(s.t->cell_count, 0);
}

TEST_F(table_fixture, scan_sources_values_and_segments)
{
	scanned s("before<caption>Cap</caption><tr align=right valign=top bgcolor=red>x<td>a</td>"
		  " y <th align=center class=changelog id=k>b<tr><td width=70>c<td width=2*>d"
		  "</table>after");
	ASSERT_EQ(s.t->cell_count, 4);
	EXPECT_EQ(s.cell_text(0), "a");
	EXPECT_EQ(s.cell_text(1), "b");
	EXPECT_EQ(s.cell_text(3), "d");
	EXPECT_EQ(std::string(s.after), "after");
	// Text outside cells, between the structural tags.
	ASSERT_EQ(s.segments.size(), 3u);
	EXPECT_EQ(s.segments[0], "before<caption>Cap</caption>");
	EXPECT_EQ(s.segments[1], "x");
	EXPECT_EQ(s.segments[2], " y ");
	const table_cell *a = &s.t->cells[0], *b = &s.t->cells[1], *c = &s.t->cells[2];
	EXPECT_EQ(a->align, ALIGN_RIGHT);
	EXPECT_EQ(a->valign, VALIGN_TOP);
	EXPECT_EQ(a->bgcolor, make_color(255, 0, 0));
	EXPECT_FALSE(a->header);
	EXPECT_TRUE(b->header);
	EXPECT_EQ(b->align, ALIGN_PRE); // the class makes it preformatted
	ASSERT_NE(b->id, nullptr);
	EXPECT_STREQ(b->id, "k");
	EXPECT_EQ(c->align, ALIGN_LEFT);
	EXPECT_EQ(c->valign, VALIGN_MIDDLE); // the row defaults again
	EXPECT_EQ(s.t->requested_widths[0], 10);
	EXPECT_EQ(s.t->requested_widths[1], -4);
}

TEST_F(table_fixture, scan_column_specifications_and_groups)
{
	scanned s("<colgroup span=2 align=right><colgroup><col width=140><col span=2 valign=bottom>"
		  "</colgroup><col align=center><thead><tr><td>a<tbody><tr><td>b<td>c<td>d<td>e<td>f"
		  "<tr><td>g</table>");
	ASSERT_EQ(s.t->column_spec_count, 6);
	const table_column *spec = s.t->column_specs;
	EXPECT_TRUE(spec[0].group_start);
	EXPECT_FALSE(spec[1].group_start);
	EXPECT_EQ(spec[1].align, ALIGN_RIGHT);
	EXPECT_TRUE(spec[2].group_start);
	EXPECT_EQ(spec[2].width, 20);
	// Inside a COLGROUP the first column of every COL starts a group.
	EXPECT_EQ(spec[3].valign, VALIGN_BOTTOM);
	EXPECT_TRUE(spec[3].group_start);
	EXPECT_FALSE(spec[4].group_start);
	EXPECT_FALSE(spec[5].group_start);
	EXPECT_EQ(spec[5].align, ALIGN_CENTER);
	// Cells take the settings of their column; a width forces the column's request.
	EXPECT_EQ(s.t->cells[1].align, ALIGN_RIGHT);
	EXPECT_EQ(s.t->cells[4].valign, VALIGN_BOTTOM);
	EXPECT_EQ(s.t->requested_widths[2], 20);
	// The first row after THEAD and after TBODY starts a group; the row after that does not.
	EXPECT_TRUE(s.t->cells[0].group_start);
	EXPECT_TRUE(s.t->cells[1].group_start);
	EXPECT_FALSE(s.t->cells[6].group_start);
	s.t->cell_margin = 1;
	EXPECT_EQ(column_separator(s.t, 2), -1); // rules none with a cell margin: nothing
	s.t->rules = RULES_GROUPS;
	EXPECT_EQ(column_separator(s.t, 2), 1); // a group start
	EXPECT_EQ(column_separator(s.t, 1), -1);
}

TEST(table_cache, parts_by_their_seven_keys)
{
	static char source[40000];
	document_part part{};
	init_list(part.measured_fields);
	// More entries than twice the first 8192 buckets: the buckets grow and every entry is
	// still found by its keys, and only by all seven.
	for (int i = 0; i < 20000; i++) {
		part.x_reached = i;
		store_part_cache(source + 2 * i, source + 2 * i + 1, 0, 1, 10, i % 3, 1, &part);
	}
	EXPECT_EQ(part_cache_entries(), 20000);
	for (int i = 0; i < 20000; i += 777) {
		document_part *found = lookup_part_cache(source + 2 * i, source + 2 * i + 1, 0, 1, 10,
							 i % 3, 1);
		ASSERT_NE(found, nullptr) << i;
		EXPECT_EQ(found->x_reached, i);
		free_document_part(found);
	}
	EXPECT_EQ(lookup_part_cache(source, source + 1, 0, 1, 10, 0, 2), nullptr);   // link number
	EXPECT_EQ(lookup_part_cache(source, source + 1, 0, 1, 11, 0, 1), nullptr);   // width
	EXPECT_EQ(lookup_part_cache(source, source + 1, 4, 1, 10, 0, 1), nullptr);   // alignment
	EXPECT_EQ(lookup_part_cache(source, source + 1, 0, 0, 10, 0, 1), nullptr);   // margin
	EXPECT_EQ(lookup_part_cache(source, source + 2, 0, 1, 10, 0, 1), nullptr);   // end
	EXPECT_EQ(lookup_part_cache(source, source + 1, 0, 1, 10, 1, 1), nullptr);   // x offset
	empty_part_cache();
	EXPECT_EQ(part_cache_entries(), 0);
	EXPECT_EQ(lookup_part_cache(source, source + 1, 0, 1, 10, 0, 1), nullptr);
}

TEST(table_frame, junctions)
{
	struct {
		int up, right, left, down;
		unsigned char character;
	} cases[] = {
		{-1, 1, -1, 1, 0xDA}, {-1, -1, 1, 1, 0xBF}, {1, 1, -1, -1, 0xC0}, {1, -1, 1, -1, 0xD9},
		{-1, 1, 1, 1, 0xC2},  {1, 1, -1, 1, 0xC3},  {1, -1, 1, 1, 0xB4},  {1, 1, 1, -1, 0xC1},
		{1, 1, 1, 1, 0xC5},
		// A double frame meeting single inner rules.
		{-1, 2, -1, 2, 0xC9}, {-1, 2, 2, 1, 0xD1}, {2, 1, -1, 2, 0xC7}, {2, -1, 1, 2, 0xB6},
		{1, 2, 2, -1, 0xCF},
		// Four blank or absent edges: code 0, not a blank.
		{0, 0, -1, 0, 0x00},
	};
	for (const auto &c : cases)
		EXPECT_EQ(frame_junction(c.up, c.right, c.left, c.down), c.character)
			<< c.up << c.right << c.left << c.down;
}

// ---------------------------------------------------------------------------------------------
// Through the layout

struct laid_out : ::testing::Test {
	void SetUp() override { error_pause_ms = 0; }
};

// The document line y as text.
std::string line_text(const formatted_document *d, int y)
{
	std::string s;
	for (int x = 0; x < d->lines[y].length; x++)
		s += (char)d->lines[y].cells[x].character;
	return s;
}

TEST_F(laid_out, header_cells_are_bold)
{
	layout_options o = layout_test_options();
	formatted_text t("<table><tr><th>H<td>D</table>", o);
	const document_line &l = t.doc->lines[0];
	ASSERT_GE(l.length, 6);
	EXPECT_EQ(l.cells[3].character, 'H');
	EXPECT_EQ(l.cells[5].character, 'D');
	EXPECT_TRUE(l.cells[3].attribute & CELL_BRIGHT);
	EXPECT_FALSE(l.cells[5].attribute & CELL_BRIGHT);
	free_layout_options(&o);
}

TEST_F(laid_out, vertical_alignment_and_cell_anchors)
{
	layout_options o = layout_test_options();
	// The first cell is five lines high; the others start 0, 2 and 4 lines down.
	formatted_text t("<table><tr><td>1<br>2<br>3<br>4<br>5<td valign=top>t<td valign=middle id=m>m"
			 "<td valign=bottom>b</table>",
			 o);
	ASSERT_GE(t.doc->line_count, 5);
	EXPECT_EQ(line_text(t.doc, 0).substr(5, 1), "t");
	EXPECT_EQ(line_text(t.doc, 2).substr(7, 1), "m");
	EXPECT_EQ(line_text(t.doc, 4).substr(9, 1), "b");
	// The anchor is at the cell's top-left corner, not where its text went.
	bool found = false;
	foreach_record(document_anchor, a, t.doc->anchors) if (!strcmp(a->name, "m"))
	{
		found = true;
		EXPECT_EQ(a->x, 7);
		EXPECT_EQ(a->y, 0);
	}
	EXPECT_TRUE(found);
	free_layout_options(&o);
}

TEST_F(laid_out, centred_and_too_wide_tables)
{
	layout_options o = layout_test_options(80, 0);
	// 40 cells wide (36, the cell's margins and the frame), centred in 80 with no margins:
	// column 20.
	std::string cell(36, 'x');
	formatted_text centred("<table align=center border=1><tr><td>" + cell + "</table>", o);
	EXPECT_EQ(line_text(centred.doc, 0).find('\xda'), 20u);
	// Wider than the part: column 0, at its minimum, which drops the cell margins (92 cells).
	std::string wide(90, 'y');
	formatted_text too_wide("<table align=center border=1><tr><td>" + wide + "</table>", o);
	EXPECT_EQ(line_text(too_wide.doc, 0).find('\xda'), 0u);
	EXPECT_EQ(too_wide.doc->lines[0].length, 92);
	free_layout_options(&o);
}

TEST_F(table_fixture, height_measuring_advances_by_the_formatted_height)
{
	// A cell two lines high beside one spanning two rows, nested in a bordered table.
	const std::string html = "<table border=1><tr><td><table border=1><tr><td>a<br>b<td rowspan=2>"
				 "c<tr><td>d</table><td>z</table>";
	document_part *measured = format_html_part(html.data(), html.data() + html.size(), 0, 3, 80,
						   nullptr, 2, 2, nullptr, 1);
	int height = measured->height;
	free_document_part(measured);
	// 1 + (1 + 2 + 1 + 1 + 1) + 1 lines: the outer frame around the inner table's.
	EXPECT_EQ(height, 8);
	pop_root();
	formatted_text t(html, options);
	EXPECT_EQ(t.doc->line_count, height);
	EXPECT_EQ(table_level, 0);
}

// Ten nested 3 x 3 tables, each in the middle cell of the one around it.
std::string nested_tables(int depth)
{
	std::string s;
	for (int i = 0; i < depth; i++)
		s += "<table border=1><tr><td>a<td>b<td>c<tr><td>d<td>";
	s += "core";
	for (int i = 0; i < depth; i++)
		s += "<td>f<tr><td>g<td>h<td>i</table>";
	return s;
}

TEST_F(laid_out, ten_nested_tables_are_bounded_by_the_part_cache)
{
	layout_options o = layout_test_options(200, 3);
	long before = layout_part_runs;
	std::string dump;
	{
		formatted_text t(nested_tables(10), o);
		dump = dump_of(t.doc);
	}
	long runs = layout_part_runs - before;
	// Every table measures and formats its 9 cells a few times (361 runs in all); without the
	// cache the inner levels are measured again for every measuring of the cells around them
	// (over 4500 runs).
	EXPECT_LT(runs, 10 * 9 * 8) << runs;
	EXPECT_EQ(part_cache_entries(), 0);
	EXPECT_EQ(table_level, 0);
	EXPECT_NE(dump.find("core"), std::string::npos);
	// All ten are laid out: ten top-left corners on the line of the innermost.
	size_t core_line_start = dump.rfind('\n', dump.find("core")) + 1;
	size_t frames_above = 0;
	for (size_t p = dump.find("+-"); p != std::string::npos && p < core_line_start;
	     p = dump.find("+-", p + 1))
		frames_above++;
	EXPECT_GE(frames_above, 10u);
	free_layout_options(&o);
}

TEST_F(laid_out, an_eleventh_nested_table_is_written_inline)
{
	layout_options o = layout_test_options(200, 3);
	std::string s;
	for (int i = 0; i < 11; i++)
		s += "<table><tr><td>";
	s += "p<td>q";
	for (int i = 0; i < 11; i++)
		s += "</table>";
	formatted_text t(s, o);
	// Inline each TD writes a space before its content (dropped at the line start); laid
	// out, the cells would be apart by one blank column and the row would reach the blank
	// after the last column (so "p q" and the trailing blank of the ten laid-out levels).
	EXPECT_EQ(dump_of(t.doc), "   p q \n");
	free_layout_options(&o);
}


// A table of more cells than are formatted between two cuts of the cell array: every cell, its
// link (numbered in row order, recorded in column order, sorted back by number) and its anchor
// land where the rows and columns put them; targets that follow each other stay apart.
TEST_F(laid_out, a_long_table_keeps_every_cell_link_and_anchor_in_place)
{
	layout_options o = layout_test_options();
	const int rows = 1500;
	auto target_of = [](int r) { return r % 3 == 0 ? "a" : r % 3 == 1 ? "b" : nullptr; };
	std::string html = "<table border=1>";
	for (int r = 0; r < rows; r++) {
		html += "<tr>";
		for (int c = 0; c < 2; c++) {
			std::string cell = std::to_string(r) + "." + std::to_string(c);
			html += "<td id=c" + cell + "><a href=r" + std::to_string(r) + "/" + std::to_string(c);
			if (target_of(r))
				html += std::string(" target=") + target_of(r);
			html += ">" + cell + "</a>";
		}
	}
	html += "</table>";
	formatted_text t(html, o);
	formatted_document *d = t.doc;
	ASSERT_EQ(d->line_count, 2 * rows + 1);
	// Both columns start where they start on the first row.
	size_t first = line_text(d, 1).find("0.0"), second = line_text(d, 1).find("0.1");
	ASSERT_NE(first, std::string::npos);
	ASSERT_NE(second, std::string::npos);
	ASSERT_EQ(d->link_count, 2 * rows);
	std::vector<const document_anchor *> anchors;
	foreach_record(document_anchor, a, d->anchors) anchors.push_back(a);
	ASSERT_EQ(anchors.size(), (size_t)(2 * rows));
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < 2; c++) {
			std::string cell = std::to_string(r) + "." + std::to_string(c);
			int y = 1 + 2 * r, x = (int)(c ? second : first);
			SCOPED_TRACE(cell);
			ASSERT_EQ(line_text(d, y).substr((size_t)x, cell.size()), cell);
			const page_link &l = d->links[2 * r + c];
			EXPECT_EQ(l.number, 2 * r + c + 1);
			EXPECT_EQ(std::string(l.url),
				  "http://host/dir/r" + std::to_string(r) + "/" + std::to_string(c));
			if (target_of(r))
				EXPECT_STREQ(l.target, target_of(r));
			else
				EXPECT_TRUE(!l.target || !*l.target);
			ASSERT_EQ(l.position_count, (int)cell.size());
			EXPECT_EQ(l.positions[0].x, x);
			EXPECT_EQ(l.positions[0].y, y);
			// Anchors are added as the cells are formatted: column by column.
			const document_anchor *a = anchors[(size_t)(c * rows + r)];
			EXPECT_EQ(std::string(a->name), "c" + cell);
			EXPECT_EQ(a->y, y);
			EXPECT_EQ(a->x, x - 1);
		}
	free_layout_options(&o);
}

} // namespace
