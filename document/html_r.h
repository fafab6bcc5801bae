// The layout: text from the HTML parser into the lines of a formatted document.
//
// format_html_part runs the parser over a piece of HTML with the layout's three callbacks: runs
// of text are written into lines of screen cells in the top element's colours, lines break at
// blanks and finished lines are centred or right-aligned; every link and form control becomes a
// page_link with the cells it covers; anchors, controls, the frame grid and the refresh
// instruction are recorded. Without a document the same code only measures. A formatting run
// (format_document, document/fdoc.h) sets the run-wide state; table cells nest parts inside it.
#pragma once

#include "runtime/lists.h"

struct formatted_document;
struct recode_table;
struct layout_options;

// The state and result of laying out one piece of HTML.
struct document_part {
	int x_reached;       // widest right edge of any line, right margin included
	int height;          // lines that hold anything
	int x_offset;        // document cell of the part's column 0 and line 0
	int y_offset;
	int unwrapped_width; // width the widest logical line would need unwrapped
	int line_chars;      // characters written since the last line end
	int column;          // next column to write; -1 while the line is empty
	int line;
	formatted_document *document; // none while measuring
	int background;      // attribute of padding cells
	unsigned char *break_map; // per column of the current line: 1 at a break point
	int break_map_capacity;
	int break_map_used;  // the map is clear from this column on
	int break_search_start;
	int link_number;     // the number of the next link
	list_head measured_fields; // form_field reported while measuring
};

// The 16 terminal colours in ANSI order as red, green, blue.
struct palette_color {
	unsigned char red;
	unsigned char green;
	unsigned char blue;
};
extern const palette_color terminal_palette[16];

// Lays out [start, end) into the document at (x, y), or only measures without a document. The
// caller frees the answer with free_document_part.
[[nodiscard]] document_part *format_html_part(const char *start, const char *end, int alignment,
					      int margin, int width, formatted_document *document,
					      int x, int y, const char *head, int first_link_number);
void free_document_part(document_part *part);

// Parts that ran the parser (not answered by the table part cache), for tests and benchmarks.
extern long layout_part_runs;

// The parser's callbacks (context: the part).
void layout_write_text(void *part, const char *text, int length);
void layout_end_line(void *part);
void *html_special(void *part, int code, void *data);

// For the table layout; coordinates are relative to the part.
void set_layout_cell(document_part *part, int x, int y, unsigned char character, int attribute);
void fill_cells(document_part *part, int x, int y, int count, unsigned char character,
		int attribute);
void grow_lines(document_part *part, int y);
void grow_line(document_part *part, int y, int x);
// Records an anchor at document cell (x, y); nothing without a document.
void add_anchor(formatted_document *document, const char *name, int x, int y);

// The nearest of the first n (at most 16) palette colours to a colour (bytes red, green, blue).
int nearest_palette_color(int color, int n);
// A foreground readable on the background: fg itself, or a replacement.
int readable_color_pair(int fg, int bg);

// a + b; an overflow ends the program with the arithmetic-overflow report.
#define checked_layout_add(a, b) checked_layout_add_at((a), (b), __FILE__, __LINE__)
[[noreturn]] void report_layout_overflow(int a, int b, const char *file, int line);
inline int checked_layout_add_at(int a, int b, const char *file, int line)
{
	int sum;
	if (__builtin_add_overflow(a, b, &sum))
		report_layout_overflow(a, b, file, line);
	return sum;
}

// Set by format_document for one run: the document's conversion table, the counter of form
// controls and the URL against which a refresh is resolved.
extern const recode_table *layout_recode_table;
extern int layout_form_counter;
extern const char *layout_document_url;
