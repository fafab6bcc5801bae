// The list rows of the main option table: their configuration lines and the records they keep.
#include "config/optlists.h"

#include <cstring>
#include <initializer_list>

#include "config/cfgdir.h"
#include "config/options.h"
#include "intl/charsets.h"
#include "protocols/block.h"
#include "protocols/extprog.h"
#include "protocols/typeedit.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/string.h"
#include "terminal/terminal.h"

// Turns the value part of a list row's configuration line into a record, and records back into
// lines. Readers of lines with more than one token split the value with take_tokens, check the
// tokens, pass the result on and release what is left through free_tokens, whether the line was
// accepted or refused. Writers put the texts first through begin_quoted_line, then append numbers
// and character set names in the token order the readers expect. The one list kept here is this
// ring of video drivers, which starts empty with both links pointing at itself.
list_head video_driver_entries = {&video_driver_entries, &video_driver_entries};

// The tokens of one list line; missing ones are none. Freed by free_tokens.
constexpr int MAX_LINE_TOKENS = 9;
struct line_tokens {
	char *token[MAX_LINE_TOKENS];
};

// Takes up to n tokens; answers how many there were.
static int take_tokens(line_tokens *t, const char **cursor, int n)
{
	int got = 0;
	// All slots are cleared, not just the first n, because free_tokens walks the whole array and
	// readers test optional slots for none.
	for (int i = 0; i < MAX_LINE_TOKENS; i++)
		t->token[i] = nullptr;
	// The count is tested first, so with n = 9 no tenth slot is touched. Text after the nth token
	// stays unread at the cursor.
	while (got < n && (t->token[got] = config_next_token(cursor)))
		got++;
	return got;
}

static void free_tokens(line_tokens *t)
{
	for (char *&token : t->token) {
		if (token)
			mem_free(token);
		token = nullptr;
	}
}

// A one-character token from '0' to the highest digit: 0 and its value, else -1.
static int read_digit(const char *token, int highest, int *value)
{
	// Anything but exactly one character is refused, so "12" fails even where the highest digit is
	// 4, and so does a missing or empty token.
	if (!token || !token[0] || token[1] || token[0] < '0' || token[0] > '0' + highest)
		return -1;
	*value = token[0] - '0';
	return 0;
}

// "default" (any case) for -1, or a known code page: 0 and the index, else -1.
static int read_charset(const char *token, int *index)
{
	if (!token)
		return -1;
	// -1 is a valid index here, meaning "default", so callers must test the answer and not the
	// index.
	if (!strcmp_nocase(token, "default")) {
		*index = -1;
		return 0;
	}
	*index = find_codepage_by_name(token);
	return *index < 0 ? -1 : 0;
}

static void add_charset(char **text, int *length, int index)
{
	// The inverse of read_charset: -1 goes out as "default", so that a saved line reads back to
	// the same index.
	str_add(text, length, index == -1 ? "default" : codepage_mime_name(index));
}

// Begins the row's line with the values as quoted tokens, a space between them.
static void begin_quoted_line(const option_entry *row, char **text, int *length,
			      std::initializer_list<const char *> values)
{
	config_begin_line(row, text, length);
	const char *separator = "";
	// Quoting keeps a text with blanks as one token. No space follows the last value, so callers
	// start what they append with their own.
	for (const char *value : values) {
		str_add(text, length, separator);
		config_quote_token(text, length, value);
		separator = " ";
	}
}

/* --- terminals (kept by terminal/terminal) --- */

// The character set of a terminal line: UTF-8 is kept as 7-bit ASCII.
static int read_terminal_charset(const char *token, terminal_spec *t)
{
	int index;
	if (read_charset(token, &index))
		return -1;
	// "default" passes through as -1; only the UTF-8 index is replaced, by 0.
	t->charset = index == utf8_codepage ? 0 : index;
	return 0;
}

static const char terminal_fault[] = "Error reading terminal specification";

const char *opt_read_terminal(const option_entry *, const char **cursor)
{
	// Token order: name, frame mode, two digits of packed flags, character set, then four optional
	// margins. Fields are stored as their tokens are accepted, so the order of the checks decides
	// what a line refused midway has already set.
	line_tokens tk;
	take_tokens(&tk, cursor, 9);
	char **token = tk.token;
	const char *message = terminal_fault;
	int value;
	if (!token[0])
		goto out;
	{
		terminal_spec *t = terminal_spec_for_name(token[0]);
		if (read_digit(token[1], 4, &t->frame_mode))
			goto out;
		if (read_digit(token[2], 3, &value))
			goto out;
		t->switch_11m = value & 1;
		t->braille = (value >> 1) & 1;
		if (read_digit(token[3], 7, &value))
			goto out;
		// Three flags share one digit: "5" gives color 1, restrict_852 0 and block_cursor 1, and
		// opt_write_terminal packs them again as 1 + 2 * 0 + 4 * 1.
		t->color = value & 1;
		t->restrict_852 = (value >> 1) & 1;
		t->block_cursor = (value >> 2) & 1;
		if (read_terminal_charset(token[4], t))
			goto out;
		// Margins come as all four or none. They are gathered in a local array first, so a bad or
		// missing one leaves the record's margins as they were.
		if (token[5]) {
			int margin[4];
			for (int i = 0; i < 4; i++)
				if (!token[5 + i] || parse_bounded_decimal(token[5 + i], &margin[i], 1000))
					goto out;
			t->margin_left = margin[0];
			t->margin_right = margin[1];
			t->margin_top = margin[2];
			t->margin_bottom = margin[3];
		}
		message = nullptr;
	}
out:
	free_tokens(&tk);
	return message;
}

const char *opt_read_terminal2(const option_entry *, const char **cursor)
{
	line_tokens tk;
	take_tokens(&tk, cursor, 6);
	char **token = tk.token;
	const char *message = terminal_fault;
	if (token[0]) {
		terminal_spec *t = terminal_spec_for_name(token[0]);
		// This form has one digit per flag, with restrict_852 before color, and does not touch
		// braille, block_cursor or the margins. The chain stops at the first refused token.
		if (!read_digit(token[1], 3, &t->frame_mode) &&
		    !read_digit(token[2], 1, &t->switch_11m) &&
		    !read_digit(token[3], 1, &t->restrict_852) && !read_digit(token[4], 1, &t->color) &&
		    !read_terminal_charset(token[5], t))
			message = nullptr;
	}
	free_tokens(&tk);
	return message;
}

void opt_write_terminal(const option_entry *row, char **text, int *length)
{
	foreach_record_back(terminal_spec, t, terminal_specs) {
		begin_quoted_line(row, text, length, {t->name});
		str_add_format(text, length, " %d %d %d ", t->frame_mode,
			       t->switch_11m + 2 * t->braille,
			       t->color + 2 * t->restrict_852 + 4 * t->block_cursor);
		add_charset(text, length, t->charset);
		// Four zero margins are left out; opt_read_terminal accepts the shorter line and then
		// leaves the record's margins alone.
		if (t->margin_left || t->margin_right || t->margin_top || t->margin_bottom)
			str_add_format(text, length, " %d %d %d %d", t->margin_left, t->margin_right,
				       t->margin_top, t->margin_bottom);
	}
}

/* --- associations and extensions (kept by protocols/types) --- */

const char *opt_read_association(const option_entry *, const char **cursor)
{
	line_tokens tk;
	int flags, system_id;
	const char *message = "Error reading association specification";
	if (take_tokens(&tk, cursor, 5) == 5 && !parse_bounded_decimal(tk.token[3], &flags, 128) &&
	    !parse_bounded_decimal(tk.token[4], &system_id, 256)) {
		// The record only borrows the token texts, which free_tokens releases below, so these
		// pointers must not be used after this function returns.
		association_item line = {};
		line.label = tk.token[0];
		line.content_types = tk.token[1];
		line.program = tk.token[2];
		line.run_on_terminal = flags & ASSOC_FLAG_TERMINAL ? 1 : 0;
		line.run_in_xwindow = flags & ASSOC_FLAG_XWINDOW ? 1 : 0;
		line.ask_before_opening = flags & ASSOC_FLAG_ASK ? 1 : 0;
		// A line may state blocking outright; with both flags set, ASSOC_FLAG_BLOCK wins. With
		// neither, it is derived: ASSOC_FLAG_XWINDOW alone gives 0, while no flags, or XWINDOW
		// together with TERMINAL, give 1.
		if (flags & (ASSOC_FLAG_BLOCK | ASSOC_FLAG_NO_BLOCK))
			line.block_terminal = flags & ASSOC_FLAG_BLOCK ? 1 : 0;
		else
			line.block_terminal = !(flags & ASSOC_FLAG_XWINDOW) || (flags & ASSOC_FLAG_TERMINAL);
		line.accepts_http = flags & ASSOC_FLAG_HTTP ? 1 : 0;
		line.accepts_ftp = flags & ASSOC_FLAG_FTP ? 1 : 0;
		line.system_id = system_id;
		add_association(&line);
		message = nullptr;
	}
	free_tokens(&tk);
	return message;
}

void opt_write_association(const option_entry *row, char **text, int *length)
{
	foreach_record_back(association_item, a, association_list.list) {
		begin_quoted_line(row, text, length, {a->label, a->content_types, a->program});
		// One of the two blocking flags is always written, so reading the line back never falls to
		// the derived value.
		int flags = (a->run_on_terminal ? ASSOC_FLAG_TERMINAL : 0) |
			    (a->run_in_xwindow ? ASSOC_FLAG_XWINDOW : 0) |
			    (a->ask_before_opening ? ASSOC_FLAG_ASK : 0) |
			    (a->block_terminal ? ASSOC_FLAG_BLOCK : ASSOC_FLAG_NO_BLOCK) |
			    (a->accepts_http ? ASSOC_FLAG_HTTP : 0) | (a->accepts_ftp ? ASSOC_FLAG_FTP : 0);
		str_add_format(text, length, " %d %d", flags, a->system_id);
	}
}

const char *opt_read_extension(const option_entry *, const char **cursor)
{
	line_tokens tk;
	const char *message = "Error reading extension specification";
	if (take_tokens(&tk, cursor, 2) == 2) {
		message = nullptr;
		extension_item line = {};
		line.extensions = tk.token[0];
		line.content_type = tk.token[1];
		add_extension(&line);
	}
	free_tokens(&tk);
	return message;
}

void opt_write_extension(const option_entry *row, char **text, int *length)
{
	foreach_record_back(extension_item, e, extension_list.list) {
		begin_quoted_line(row, text, length, {e->extensions, e->content_type});
	}
}

/* --- protocol programs --- */

const char *opt_read_program(const option_entry *row, const char **cursor)
{
	line_tokens tk;
	int system_id;
	const char *message = "Error reading program specification";
	if (take_tokens(&tk, cursor, 2) == 2 && !parse_bounded_decimal(tk.token[1], &system_id, 256)) {
		// The row's variable selects the list, which lets one reader serve several protocol rows.
		set_protocol_program(static_cast<list_head *>(row->variable), tk.token[0], system_id);
		message = nullptr;
	}
	free_tokens(&tk);
	return message;
}

void opt_write_program(const option_entry *row, char **text, int *length)
{
	foreach_record_back(scheme_program, p, *static_cast<list_head *>(row->variable)) {
		// A record with an empty program gets no line.
		if (!p->program[0])
			continue;
		begin_quoted_line(row, text, length, {p->program});
		str_add_format(text, length, " %d", p->system_id);
	}
}

/* --- blocked images --- */

const char *opt_read_imageblock(const option_entry *, const char **cursor)
{
	char *pattern = config_next_token(cursor);
	if (!pattern)
		return "Error reading image block specification";
	add_blocked_url(nullptr, pattern);
	mem_free(pattern);
	return nullptr;
}

// In list order: reading the lines back appends each pattern, so the order is kept.
void opt_write_imageblock(const option_entry *row, char **text, int *length)
{
	foreach_record(blocklist_item, b, blocklist.list) {
		begin_quoted_line(row, text, length, {b->pattern});
	}
}

/* --- video drivers --- */

video_driver_entry *find_video_driver_entry(const char *name)
{
	foreach_record(video_driver_entry, v, video_driver_entries)
		if (!strcmp_nocase(v->name, name))
			return v;
	// No record matched. The shell text is allocated even when empty, because other code here
	// reads and frees it without a test; the parameter may stay none.
	video_driver_entry *v = mem_calloc<video_driver_entry>();
	v->codepage = -1;
	v->shell = heap_copy_string("");
	// Keeps a record that was merely looked up out of the saved file until opt_read_video_driver
	// clears the flag.
	v->not_saved = 1;
	v->name = heap_copy_string(name);
	add_to_list(video_driver_entries, list_links(v));
	return v;
}

const char *opt_read_video_driver(const option_entry *, const char **cursor)
{
	line_tokens tk;
	int codepage;
	const char *message = "Error reading driver mode specification";
	// The character set is checked before the lookup, so a refused line neither creates a record
	// nor changes one.
	if (take_tokens(&tk, cursor, 4) == 4 && !read_charset(tk.token[3], &codepage)) {
		video_driver_entry *v = find_video_driver_entry(tk.token[0]);
		v->codepage = codepage;
		if (v->parameter)
			mem_free(v->parameter);
		mem_free(v->shell);
		v->parameter = tk.token[1];
		v->shell = tk.token[2];
		// The record now owns these two texts. Clearing their slots keeps free_tokens from freeing
		// them; the name and character set tokens are still freed there.
		tk.token[1] = tk.token[2] = nullptr;
		v->not_saved = 0;
		message = nullptr;
	}
	free_tokens(&tk);
	return message;
}

void opt_write_video_driver(const option_entry *row, char **text, int *length)
{
	// New records go to the front, so walking from the back writes the oldest first: lines A, B
	// are kept as B, A and written as A, B again.
	foreach_record_back(video_driver_entry, v, video_driver_entries) {
		const char *parameter = v->parameter ? v->parameter : "";
		// Records that no line has set are skipped, and so are those holding nothing but defaults.
		// A missing parameter counts as empty and is written as "", which keeps the shell text in
		// third place.
		if (v->not_saved || (!*parameter && v->codepage == -1 && !*v->shell))
			continue;
		begin_quoted_line(row, text, length, {v->name, parameter, v->shell});
		str_add_char(text, length, ' ');
		add_charset(text, length, v->codepage);
	}
}

void free_video_driver_records()
{
	// The safe walk takes the next record beforehand, since v is freed in the body. Unlinking each
	// record leaves a valid empty list that can be filled again.
	foreach_record_safe(video_driver_entry, v, next, video_driver_entries) {
		del_from_list(list_links(v));
		if (v->parameter)
			mem_free(v->parameter);
		mem_free(v->shell);
		mem_free(v->name);
		mem_free(v);
	}
}

void free_video_driver_entries()
{
	free_video_driver_records();
	free_config_dir();
}

void free_kept_option_lists()
{
	// Terminal settings and video drivers are not released here; the latter have
	// free_video_driver_records.
	free_type_tables();
	free_protocol_programs();
	free_type_editor_histories();
	free_blocklist();
}
