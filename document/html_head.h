// Scans of a whole document before it is formatted: its head data (title, META lines, the BODY
// background and a style hint), and the end tag of an element.
#pragma once

// Walks [start, end) once. Appends a line feed and then one line per META element to the
// growable *header: "Charset: " and the value for a "charset", the "http-equiv" name followed by
// ": " and the "content" when there is one; each line ends in CR LF. The outputs that are given
// receive: the first TITLE's text with its whitespace collapsed (a new text), the first BODY's
// "background" and "bgcolor" values (new texts or none), and whether a STYLE asks for
// "pre-wrap" text. SCRIPT content is skipped.
void scan_document_head(const char *start, const char *end, char **header, int *header_length,
			char **title, char **background, char **bgcolor, int *wrap);

// The next tag from p on, comments and declarations skipped and a "<" that begins no tag taken
// as text: answers the position after it (none when there is no further tag) and gives its
// name, name length, attribute text and start (the out pointers other than name and length may
// be absent).
const char *next_source_tag(const char *p, const char *end, const char **name, int *length,
			    const char **attributes, const char **tag_start);
// The position after the end tag that closes the named element (name in any case), counting
// nested start tags of the same name when nested is set; end when there is none. Comments are
// skipped.
const char *skip_to_end_tag(const char *position, const char *end, const char *name, int nested);
