// The list rows of the main option table: terminal settings, associations, extensions, protocol
// programs, blocked images and video drivers.
//
// Their configuration lines are read and written here. The terminal layer, the content-type
// tables, the block list and the protocol programs take the kept records over when they come;
// until then the lines are parsed, checked and kept in the lists below, in the order in which
// those components keep them, so that a saved file gives back exactly what it was read from.
#pragma once

#include "runtime/lists.h"

struct option_entry;

// The settings of one terminal name from "terminal" and "terminal2" lines (the fields of the
// terminal layer's terminal_spec). Kept newest first.
struct kept_terminal {
	list_head list;
	char name[32];
	int mode;            // 0 ASCII, 1 VT100, 2 Linux console, 3 KOI8-R, 4 FreeBSD
	int m11_hack;        // the 10m/11m switch of mode 2
	int restrict_852;    // restricted to code pages 850/852
	int block_cursor;
	int col;             // colour
	int braille;
	int charset;         // -1: the terminal's default
	int left_margin, right_margin, top_margin, bottom_margin;
};
extern list_head kept_terminals;
// The record of a name (ASCII case ignored); a new one with the default settings (11m switch
// on, charset -1, everything else 0) goes to the front when there is none.
kept_terminal *kept_terminal_for_name(const char *name);

// The "association" and "extension" lines go to the lists of protocols/types.h (add_association,
// add_extension) and are written from there.

// The "mailto", "telnet", "tn3270", "mms" and "magnet" lines go to the scheme lists of
// protocols/extprog.h (set_protocol_program) and are written from there.

// The "imageblock" lines go to the block list of protocols/block.h and are written from there.

// A video driver's settings: only kept to be written back. Newest first.
struct video_driver_entry {
	list_head list;
	int codepage;        // -1: "default"
	char *parameter;     // none until a line sets it
	char *shell;
	int not_saved;
	char *name;
};
extern list_head video_driver_entries;
// The record of a name (ASCII case ignored), or a new one at the front: code page -1, no
// parameter, an empty shell text and the not-saved flag set.
video_driver_entry *find_video_driver_entry(const char *name);
// Frees every video driver record and, at shutdown, the configuration folder's name.
void free_video_driver_entries();
// Frees the video driver records only.
void free_video_driver_records();
// Frees the kept terminals, the protocol programs, the block list and the association and extension
// lists.
void free_kept_option_lists();

const char *opt_read_terminal(const option_entry *row, const char **cursor);
const char *opt_read_terminal2(const option_entry *row, const char **cursor);
const char *opt_read_association(const option_entry *row, const char **cursor);
const char *opt_read_extension(const option_entry *row, const char **cursor);
const char *opt_read_program(const option_entry *row, const char **cursor);
const char *opt_read_imageblock(const option_entry *row, const char **cursor);
const char *opt_read_video_driver(const option_entry *row, const char **cursor);

void opt_write_terminal(const option_entry *row, char **text, int *length);
void opt_write_association(const option_entry *row, char **text, int *length);
void opt_write_extension(const option_entry *row, char **text, int *length);
void opt_write_program(const option_entry *row, char **text, int *length);
void opt_write_imageblock(const option_entry *row, char **text, int *length);
void opt_write_video_driver(const option_entry *row, char **text, int *length);
