// The list rows of the main option table: terminal settings, associations, extensions, protocol
// programs, blocked images and video drivers.
//
// Their configuration lines are read and written here, into and from the records of the
// components that own them (the terminal layer, the content-type tables, the block list and the
// protocol programs); only the video drivers are kept here. Each list is written in the order
// that reading the lines back restores, so a saved file gives back what it was read from.
#pragma once

#include "runtime/lists.h"

struct option_entry;

// The "terminal" and "terminal2" lines set the terminal layer's records (terminal_spec_for_name
// of terminal/terminal.h) and are written from them; the terminal layer frees them.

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
// Frees the protocol programs, the block list and the association and extension lists.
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
