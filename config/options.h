// Option tables and configuration files.
//
// Every setting is a row of the main table or of the HTML table. A row names the variable it
// sets, its configuration key, its command-line name and the functions that read it from a
// configuration line, write it back as a line and take it from the command line. The same
// readers serve the configuration files and the command line (config/cmdline.h). The list rows
// (terminals, associations, extensions, protocol programs, blocked images, video drivers) keep
// their lines in config/optlists.h.
#pragma once

#include <cstddef>

#include "intl/charsets.h"

struct option_entry;
struct text_terminal;

// A command-line handler: *argv points at the arguments after the option's own, *argc counts
// them; a handler that takes an argument advances both. Answers none to go on, "" to refuse
// without a message, or a message.
typedef const char *(*option_cmd_handler)(const option_entry *row, char ***argv, int *argc);
// A configuration reader: takes the tokens it needs from *cursor (a value text) and answers none
// when it accepted them, or a message.
typedef const char *(*option_reader)(const option_entry *row, const char **cursor);
// A configuration writer: appends the row's lines to a growable string.
typedef void (*option_writer)(const option_entry *row, char **text, int *length);

// One row of an option table. A row whose present field is 0 ends its table.
struct option_entry {
	int present;
	option_cmd_handler cmd;   // none: no command-line form
	option_reader read;       // none: no configuration key
	option_writer write;      // none: not written
	// The range of a number (a real's range is its hundredfold); the buffer size, NUL included,
	// of a text; 1 as minimum of a code-page row refuses UTF-8; the mode of a dump-mode row.
	int min;
	int max;
	void *variable;           // what the row sets; for a protocol-program row its list head
	const char *key;          // configuration key, or none
	const char *cmd_name;     // command-line name without its leading "-", or none
};

// The tables in search order (main, HTML), ended by none.
extern const option_entry main_options[];
extern const option_entry html_options[];
extern const option_entry *const option_tables[];
constexpr int MAIN_OPTION_ROWS = 111;
constexpr int HTML_OPTION_ROWS = 24;

// The variables of the main table (see option_vars.def for the initial values).
#define OPTION_INT(name, initial) extern int name;
#define OPTION_REAL(name, initial) extern double name;
#define OPTION_TEXT(name, size, initial) extern char name[size];
#include "config/option_vars.def"
#undef OPTION_INT
#undef OPTION_REAL
#undef OPTION_TEXT

// The HTML table's values: the defaults that a new session copies as its layout settings and
// that "Save html options" copies back. Fields in table order.
struct html_settings {
	int html_assume_codepage;   // also the main row "assume_codepage"
	int html_hard_assume;
	int html_tables;
	int html_frames;
	int html_break_long_lines;
	int html_images;
	int html_image_names;
	int html_margin;
	int html_numbered_link_refs;
	int html_table_order;
	int html_auto_refresh;
	int html_font_size;
	int html_display_images;
	int html_image_scale;
	int html_bare_image_autoscale;
	int html_target_in_new_window;
	int html_text_color;
	int html_link_color;
	int html_background_color;
	int html_ignore_document_color;
	int html_g_text_color;
	int html_g_link_color;
	int html_g_background_color;
	int html_g_ignore_document_color;
};
extern html_settings html_defaults;

// Readers, one per kind.
const char *opt_read_number(const option_entry *row, const char **cursor);
const char *opt_read_string(const option_entry *row, const char **cursor);
const char *opt_read_codepage(const option_entry *row, const char **cursor);
const char *opt_read_double(const option_entry *row, const char **cursor);
const char *opt_read_language(const option_entry *row, const char **cursor);
// A refused address is reported and the variable keeps its old text.
const char *opt_read_ipv4_address(const option_entry *row, const char **cursor);
const char *opt_read_ipv6_address(const option_entry *row, const char **cursor);

// Writers: each line begins with config_begin_line.
void opt_write_number(const option_entry *row, char **text, int *length);
void opt_write_string(const option_entry *row, char **text, int *length);
void opt_write_codepage(const option_entry *row, char **text, int *length);
void opt_write_double(const option_entry *row, char **text, int *length);
void opt_write_language(const option_entry *row, char **text, int *length);

// The next token of a value, as a new text (the caller frees it), or none at the end. Blanks
// and tabs before it are skipped; a double quote toggles quoting and is dropped; a backslash
// makes the next byte literal and is dropped. The cursor stays on the blank that ended it.
[[nodiscard]] char *config_next_token(const char **cursor);
// The next token as a number of 0 or more (k, M and 0x forms), or -1.
int config_next_number(const char **cursor);
// Appends the value in double quotes, a backslash before each double quote and backslash.
void config_quote_token(char **text, int *length, const char *value);
// Appends "\r\n" unless the text is still empty, then the row's key and a blank.
void config_begin_line(const option_entry *row, char **text, int *length);
// A new, empty growable text.
[[nodiscard]] char *config_new_string(int *length);

// The row whose configuration key equals the key ignoring ASCII case (main table first), or
// none.
const option_entry *find_option_by_key(const char *key, size_t length);

// Splits configuration text into lines, fed in pieces of any size. Blanks, tabs and other
// control bytes at a line start are skipped; empty lines and "#" comments are dropped; CR LF and
// LF CR are one line break, so line numbers are the lines' places in the file. Every other line
// is handed over without its leading blanks and its line end.
struct config_line_splitter {
	int state;
	int line_number;      // of the line being read, from 1
	char *line;           // its bytes so far (a growable string)
	int length;
	void (*line_done)(void *data, int line_number, const char *line, int length);
	void *data;
};
void config_lines_begin(config_line_splitter *s,
			void (*line_done)(void *data, int line_number, const char *line, int length),
			void *data);
void config_lines_feed(config_line_splitter *s, const char *bytes, size_t n);
// Hands over the last line and frees the splitter's buffer.
void config_lines_end(config_line_splitter *s);

// Applies one configuration line (without its line end) as a file line would be; answers none,
// or the message of the reader, or "" for an unknown key.
const char *apply_config_line(const char *line, int length);

// The file's bytes as one text with every NUL byte turned into a blank, or none when it cannot
// be opened or read or is no regular file (a FIFO, a device, a folder). *length (when given)
// receives its length.
[[nodiscard]] char *read_whole_file(const char *path, int *length);
// Reads folder + name (or folder + "." + name) and applies its lines; bad lines are reported
// with the file and line, a BEL and a pause follow. Nothing without a folder.
void apply_config_file(const char *folder, const char *name);
// The system file, then "orvik.cfg", "html.cfg" and "user.cfg" in the configuration folder.
void load_all_config_files();
// The system configuration folder (its DOS device "/dev/env/DJDIR/etc" expanded) with a "/"
// added, as a new text; none when DJDIR is not set.
[[nodiscard]] char *system_config_folder();

// The name of the temporary file number n for a target: the target's extension cut after its
// first character, then n (orvik.cfg gives orvik.c0, orvik.c1, ...).
[[nodiscard]] char *temporary_file_name(const char *target, int n);
// Writes the text through a new temporary file that is renamed over the target; a failure
// leaves the target untouched and removes the temporary file. 0, or the connection state of
// the error.
int write_file_atomically(const char *target, const char *text, int length);
// The text of a table as write_options_file writes it (a new text, the caller frees it).
[[nodiscard]] char *options_file_text(const option_entry *table, int *length);
// Writes the table's rows to folder + name: 0, or -1 without a folder or after a failure, which
// is shown on the terminal when one is given.
int write_options_file(const char *folder, const char *name, const option_entry *table,
		       text_terminal *term);
// "orvik.cfg" and "html.cfg" in the configuration folder.
int save_main_options(text_terminal *term);
int save_html_options(text_terminal *term);

// Test seams: the pause after a file with bad lines (1000 ms), and every option variable back
// to its initial value (list rows and terminal settings emptied).
extern int config_error_pause_ms;
void reset_options_for_tests();
