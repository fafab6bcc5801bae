// The configuration folder, the system's name, and the history of typed URLs.
//
// At start-up the program works out its configuration folder (where "orvik.cfg", "html.cfg",
// "user.cfg", the bookmark file and "orvik.his" live) from HOME and CONFIG_DIR, creating it
// when needed. The history of typed URLs is read from "orvik.his" at start-up and written back
// at shutdown.
#pragma once

#include "terminal/bfu.h"

constexpr int SYSTEM_NAME_SIZE = 1024;

// The system's name (version, release and name of the kernel), "DOS" when it cannot be asked.
extern char system_name[SYSTEM_NAME_SIZE];
// A fixed description of the compiler that built the program.
extern const char compiler_name[];
// The configuration folder, ending in "/", or none when none could be found or made.
extern char *config_dir;
// 1 while the folder was created by this run.
extern int config_dir_is_new;

void locate_config_dir();
// Frees the folder's name (at shutdown).
void free_config_dir();

// The history of typed URLs, newest first, at most INPUT_HISTORY_MAX entries: the input
// history of the "Go to URL" and "Save URL" boxes.
extern input_history typed_url_history;

// Reads "orvik.his" into the history (not in anonymous mode, not without a folder).
void read_history_file();
// Writes the history to "orvik.his" through a temporary file, leaving out empty entries,
// entries that begin with a blank or hold a line end, and those that are no URL or carry a
// password. Not in anonymous or only-proxies mode, not when "save_url_history" is 0.
void write_history_file();
// The text write_history_file writes (a new text, the caller frees it).
[[nodiscard]] char *history_file_text(const input_history *history, int *length);

// Test seam: the pause after the warnings about the folder (3000 ms).
extern int config_dir_warning_pause_ms;
