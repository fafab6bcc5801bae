// The command line: "[options] URL".
//
// Every option is "-" and the command-line name of an option row (ASCII case ignored); most take
// one argument, read like a configuration value. The one argument that is not an option is the
// URL. Start-up parses the command line before the configuration files and again after them, so
// that "-help", "-version", "-lookup" and errors act at once and the command line wins.
#pragma once

struct option_entry;

// The URL argument, "" when there is none, or none when the command line was refused (the
// message has been written to the standard error stream). Arguments without the program name.
const char *parse_command_line(int argc, char **argv);

// Command-line handlers (see option_cmd_handler in config/options.h).
const char *opt_cmd_set_flag(const option_entry *row, char ***argv, int *argc);
const char *opt_cmd_clear_flag(const option_entry *row, char ***argv, int *argc);
// "-dump" (mode 1) and "-source" (mode 2): set dump_mode and no_connect; take no argument.
const char *opt_cmd_dump_mode(const option_entry *row, char ***argv, int *argc);
// Copies its argument into the row's text buffer, cut to fit.
const char *opt_cmd_copy_arg(const option_entry *row, char ***argv, int *argc);
// Hands its argument, quoted as one token, to the row's configuration reader.
const char *opt_cmd_generic(const option_entry *row, char ***argv, int *argc);
// The actions that print and end the program.
const char *opt_cmd_help(const option_entry *row, char ***argv, int *argc);
const char *opt_cmd_version(const option_entry *row, char ***argv, int *argc);
const char *opt_cmd_lookup(const option_entry *row, char ***argv, int *argc);

// Flushes the standard streams and ends the program with the status.
[[noreturn]] void exit_after_command(int status);
