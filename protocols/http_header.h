// Reading stored response heads: the status line, header values and parameters of a value.
//
// A head is the text of a response head as kept in a cache record: lines ended by LF or CR LF,
// the first of them the status line. Heads that protocols without HTTP make up begin with an
// empty line, so their first line never parses as a status line and never matches a header.
#pragma once

// Parses a status line: 0, or -1 when it is none. Leading blanks are skipped; the line must
// begin with "HTTP" (any case). *version is 10 * major + minor for "HTTP/d.d" followed by a blank
// or control byte, else 0. *code is the three digits behind the first blank when they form a
// code from 100 to 999, else 200.
[[nodiscard]] int http_status_code(const char *line, int *code, int *version);

// The value of the first header called name (ASCII case ignored) after the status line, as a
// new text without the blanks around it and cut at its first control byte; none when there is
// no such header (or no head). When position is given it receives where the value starts in the
// head, so a caller can search on from there for the next header of the same name.
[[nodiscard]] char *http_header_value(const char *head, const char *name, const char **position);

// Whether the head has a header called name (as http_header_value finds it).
bool http_has_header(const char *head, const char *name);

// The value of a parameter in a header value ("attachment; filename=x"), as a new text, or
// none. Without from_start the search begins behind the first ";". A parameter matches when its
// name is name (case ignored; "filename" does not match "filename*"); its value follows after
// any "=" and blanks and runs to the same quote when it begins with one, else to the next ";",
// and stops at a control byte.
[[nodiscard]] char *http_header_param(const char *value, const char *name, int from_start);
