// Frames, IFRAME and LINK lines, prefetching, and client-side image maps.
//
// FRAMESET and FRAME become a frame grid through the layout (HTML_SPECIAL_FRAMESET and
// HTML_SPECIAL_FRAME) when frames are on and a document is being formatted; otherwise a FRAME is
// a "Frame: " link line. IFRAME and LINK become link lines; LINKs that ask for prefetching start
// a background load instead. The image-map reader turns a MAP of a document into the entries of
// a menu, which the session shows when a "MAP@" link is followed.
#pragma once

// Framesets nest at most this deep; deeper ones are ignored.
constexpr int FRAMESET_MAX_DEPTH = 32;
// A frameset with more frames than this is ignored.
constexpr int FRAMESET_MAX_FRAMES = 4096;

// Element handlers (attribute text in).
void elem_frameset(const char *attributes);
void elem_frame(const char *attributes);
void elem_iframe(const char *attributes);
void elem_link(const char *attributes);

// The sizes of a FRAMESET's "cols" or "rows" list in an available size: a new array of *count
// sizes (cells for unit 10, lines for unit 16) that, with one cell between neighbours, fill the
// available size.
[[nodiscard]] int *parse_frame_sizes(const char *list, int available, int unit, int *count);

// One usable AREA or A of a MAP. The texts are new texts or none.
struct image_map_entry {
	char *url;    // resolved
	char *target;
	char *label;  // in the output charset
	char *shape;
	char *coords;
	char *onclick;
	char *ondblclick;
	char *onmousedown;
	char *onmouseup;
	char *onmouseover;
	char *onmouseout;
	char *onmousemove;
};

// The entries of a map's menu, in document order; the viewer shows each label as a menu entry
// whose action follows the entry. Freed in one step by free_image_map_menu.
struct image_map_menu {
	image_map_entry *entries;
	int count;
	int capacity;
};

// Reads the MAP named map_name (any MAP for none or "") of the document [start, end) whose
// response head is head (or none): 0 and *menu set, or -1 when there is no such complete MAP
// (nothing to free). Labels are converted from the document's charset (as head and its META
// lines name it, under the assumed-charset settings) to the output charset.
int build_image_map_menu(const char *head, const char *start, const char *end,
			 const char *map_name, image_map_menu **menu, const char *base_url,
			 const char *default_target, int assumed_charset, int hard_assume,
			 int output_charset);
void free_image_map_menu(image_map_menu *menu);
