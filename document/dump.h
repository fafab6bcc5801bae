// The text dump: a formatted document as plain text lines on a handle, followed, when link
// numbering is on, by the numbered list of its links.
#pragma once

struct formatted_document;

// Writes the document to the handle: 0, or -1 when a write did not write everything (errno
// then holds the system's error, or 0 when the write was only short). Every byte written is a
// printable character of the output set or a line end, so that a page cannot send escape
// sequences to the terminal that shows the dump: control bytes and 127 are written as ".", bytes
// that are no character of the set (C1 controls, undefined or ill-formed ones) as "*", and the
// link list writes URL bytes outside printable ASCII as %XX.
[[nodiscard]] int dump_document(formatted_document *document, int handle);

struct layout_options;
// The options of the "-dump" mode: width columns ("-width"), 25 lines, the character set
// codepage ("-codepage"; the default one when it is -1), the HTML settings, the terminal
// palette's grey, black and white as colours, no document colours, no frames; the frame name is
// an empty text.
void fill_dump_layout_options(layout_options *options, int width, int codepage);
