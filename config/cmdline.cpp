// The command line: parsing it through the option tables, the command-line handlers, and the
// actions that print and end the program ("-help", "-version", "-lookup").
#include "config/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/helptext.h"
#include "config/options.h"
#include "net/dns.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"

// The first row, main table before HTML table, with a handler and this command-line name.
static const option_entry *find_option_by_cmd_name(const char *name)
{
	// The order decides when both tables share a name. Rows without a handler, such as the list
	// rows, can only be set from a configuration file.
	for (int t = 0; option_tables[t]; t++)
		for (const option_entry *row = option_tables[t]; row->present; row++)
			if (row->cmd && row->cmd_name && !strcmp_nocase(row->cmd_name, name))
				return row;
	return nullptr;
}

const char *parse_command_line(int argc, char **argv)
{
	// Every length is checked before any handler runs, because the string helpers count in int;
	// the limit leaves room for the ending zero.
	for (int i = 0; i < argc; i++) {
		if (strlen(argv[i]) > 2147483646) {
			fprintf(stderr, "Too long parameter\n");
			return nullptr;
		}
	}
	const char *url = nullptr;
	while (argc > 0) {
		char *argument = *argv++;
		argc--;
		if (argument[0] != '-') {
			if (url) {
				fprintf(stderr, "Unknown option %s\n", argument);
				return nullptr;
			}
			url = argument;
			continue;
		}
		// Only one dash is dropped, so "--help" is looked up as "-help", which has a row of its
		// own.
		const option_entry *row = find_option_by_cmd_name(argument + 1);
		if (!row) {
			fprintf(stderr, "Unknown option %s\n", argument);
			return nullptr;
		}
		// The handler gets the addresses of both counters so that it can step past an argument it
		// uses. Options handled before a refusal keep their effect.
		const char *message = row->cmd(row, &argv, &argc);
		if (message) {
			if (*message)
				fprintf(stderr, "Error parsing option %s: %s\n", argument, message);
			return nullptr;
		}
	}
	return url ? url : "";
}

// The row's variable must be an int, as it is written through an untyped pointer.
const char *opt_cmd_set_flag(const option_entry *row, char ***, int *)
{
	*static_cast<int *>(row->variable) = 1;
	return nullptr;
}

const char *opt_cmd_clear_flag(const option_entry *row, char ***, int *)
{
	*static_cast<int *>(row->variable) = 0;
	return nullptr;
}

const char *opt_cmd_dump_mode(const option_entry *row, char ***, int *)
{
	// The row's min holds the mode here, not a lower bound. Repeating the same mode is accepted,
	// which the second parse at start-up relies on: 1 after 1 passes, 2 after 1 is refused.
	if (dump_mode && dump_mode != row->min)
		return "Can't use both -dump and -source";
	dump_mode = row->min;
	no_connect = 1;
	return nullptr;
}

const char *opt_cmd_copy_arg(const option_entry *row, char ***argv, int *argc)
{
	if (!*argc)
		return "Parameter expected";
	copy_bounded(static_cast<char *>(row->variable), **argv, (size_t)row->max);
	(*argv)++;
	(*argc)--;
	return nullptr;
}

const char *opt_cmd_generic(const option_entry *row, char ***argv, int *argc)
{
	if (!*argc)
		return "Parameter expected";
	int length;
	// Quoting keeps blanks, quotes and backslashes intact through the tokenizer: a b stays one
	// token, and an empty argument becomes an empty token instead of a missing one.
	char *quoted = config_new_string(&length);
	config_quote_token(&quoted, &length, **argv);
	const char *cursor = quoted;
	const char *message = row->read(row, &cursor);
	mem_free(quoted);
	if (!message) {
		(*argv)++;
		(*argc)--;
	}
	return message;
}

void exit_after_command(int status)
{
	fflush(stdout);
	fflush(stderr);
	exit(status);
}

const char *opt_cmd_help(const option_entry *, char ***, int *)
{
	printf("%s%s%s%s%s%s\n", help_text_pieces[0], help_text_pieces[1], help_text_pieces[2],
	       help_text_pieces[3], help_text_pieces[4], help_text_pieces[5]);
	exit_after_command(0);
}

const char *opt_cmd_version(const option_entry *, char ***, int *)
{
	printf("Orvik 2.13\n");
	exit_after_command(0);
}

const char *opt_cmd_lookup(const option_entry *, char ***argv, int *argc)
{
	if (!*argc)
		return "Parameter expected";
	// The count includes everything after the option, so "-lookup" and its host must come last.
	if (*argc > 1)
		return "Too many parameters";
	// Handlers run in order, so an "-address-preference" counts here only when it stands earlier.
	if (!print_host_addresses(**argv, address_preference, stdout)) {
		fprintf(stderr, "error: host not found\n");
		exit_after_command(1);
	}
	exit_after_command(0);
}
