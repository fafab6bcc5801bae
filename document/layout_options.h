// The settings that decide a document's layout.
//
// The fields are in the order in which two records are compared (width through auto_refresh
// are the first 21 words).
#pragma once

struct layout_options {
	// The frame's size in cells (2147483647 each for plain text without line breaking) and its
	// position on the screen.
	int width;
	int height;
	int x;
	int y;
	// The frame's scrolling attribute: 0 no, 1 yes, 2 default.
	int scrolling;
	// 0 no document colours, 1 the document's text colours, 2 or more also its backgrounds.
	int color_level;
	// The character set of the output (the terminal's).
	int output_charset;
	// The character set assumed for documents that name none, and whether it overrides theirs.
	int assumed_charset;
	int hard_assume;
	int braille;
	// The HTML settings of the session.
	int tables;
	int frames;
	int break_long_lines;
	int images;
	int image_names;
	int margin;
	int scripting; // always 0
	// 0 HTML (character references are decoded), any other value plain text.
	int plain;
	int link_numbering;
	int table_order;
	int auto_refresh;
	// Default text, background and link colours: bytes red, green, blue, 0.
	int default_fg;
	int default_bg;
	int default_link;
	// The name of the frame being formatted (owned by the record), or none.
	char *frame_name;
	int font_size;
	int display_images;
	int image_scale;
	int bare_image_autoscale;
	// The character set of the document, set by formatting (not compared).
	int document_charset;
};

// Copies every field; the copy owns its own frame name. Free it with free_layout_options.
void copy_layout_options(layout_options *to, const layout_options *from);
void free_layout_options(layout_options *options);
// 1 when two records would lay a document out differently: any of width through auto_refresh,
// the font and image settings, the three default colours or the frame names (ignoring case; an
// absent and a present name differ) differ. The document charset is not compared.
int layout_options_differ(const layout_options *a, const layout_options *b);
