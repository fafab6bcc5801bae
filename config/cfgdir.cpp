// The configuration folder, the system's name, and the history file "orvik.his".
#include "config/cfgdir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "config/options.h"
#include "net/urlinput.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/string.h"

char system_name[SYSTEM_NAME_SIZE];
const char compiler_name[] = "GNU C++ " __VERSION__;
char *config_dir;
int config_dir_is_new;
int config_dir_warning_pause_ms = 3000;
input_history typed_url_history = INPUT_HISTORY_INIT(typed_url_history);

static bool is_folder(const char *path)
{
	struct stat st;
	return !stat_retrying(path, &st) && S_ISDIR(st.st_mode);
}

static void chmod_retrying(const char *path, mode_t mode)
{
	while (chmod(path, mode) && errno == EINTR) {
	}
}

static void set_system_name()
{
	struct utsname name;
	int r;
	while ((r = uname(&name)) && errno == EINTR) {
	}
	if (r) {
		copy_bounded(system_name, "DOS", sizeof system_name);
		return;
	}
	snprintf(system_name, sizeof system_name, "%s %s %s", name.version, name.release,
		 name.sysname);
}

// Text without its trailing "/" and "\" characters, as a new text.
static char *without_trailing_slashes(const char *text)
{
	size_t n = strlen(text);
	while (n && (text[n - 1] == '/' || text[n - 1] == '\\'))
		n--;
	return heap_copy_bytes(text, n);
}

// The folder that HOME or the program's path gives, ending in "/" (empty stays empty); none
// when there is neither.
static char *base_folder()
{
	const char *home = getenv("HOME");
	char *base;
	if (home) {
		base = heap_copy_string(home);
	} else {
		const char *program = program_path();
		if (!program || !*program)
			return nullptr;
		size_t keep = 0;
		for (size_t i = 0; program[i]; i++)
			if (program[i] == '/' || program[i] == '\\')
				keep = i + 1;
		base = heap_copy_bytes(program, keep);
	}
	// Trailing slashes become one; a base of one character keeps it; an empty base stays so.
	if (base[0] && base[1]) {
		char *trimmed = without_trailing_slashes(base);
		mem_free(base);
		base = trimmed;
		str_concat(&base, "/");
	} else if (base[0]) {
		str_concat(&base, "/");
	}
	return base;
}

// Uses an existing folder, or makes it: the folder's name with a "/" as a new text, or none.
static char *use_or_make_folder(const char *path)
{
	if (is_folder(path)) {
		config_dir_is_new = 0;
	} else {
		int r;
		while ((r = mkdir(path, 0700)) && errno == EINTR) {
		}
		if (r)
			return nullptr;
	}
	chmod_retrying(path, 0700);
	char *folder = heap_copy_string(path);
	str_concat(&folder, "/");
	return folder;
}

static char *find_config_folder(const char *config_env)
{
	char *base = base_folder();
	if (!base)
		return nullptr;
	char *candidate = heap_copy_string(base);
	if (!config_env) {
		str_concat(&candidate, ".orvik");
	} else {
		char *relative = without_trailing_slashes(config_env);
		str_concat(&candidate, relative);
		mem_free(relative);
		if (is_folder(candidate)) {
			str_concat(&candidate, "/orvik");
		} else {
			fprintf(stderr, "CONFIG_DIR set to %s. But directory %s doesn't exist.\n\a",
				config_env, candidate);
			fflush(stderr);
			pause_ms(config_dir_warning_pause_ms);
			mem_free(candidate);
			candidate = heap_copy_string(base);
			str_concat(&candidate, ".orvik");
		}
	}
	struct stat st;
	bool existed = !stat_retrying(candidate, &st);
	char *folder = use_or_make_folder(candidate);
	if (!folder && (existed || !config_env)) {
		char *second = heap_copy_string(base);
		str_concat(&second, "orvik.cfg");
		folder = use_or_make_folder(second);
		mem_free(second);
	}
	mem_free(candidate);
	mem_free(base);
	return folder;
}

void locate_config_dir()
{
	set_system_name();
	struct stat st;
	if (stat_retrying(".", &st)) {
		const char *home = getenv("HOME");
		if (home)
			while (chdir(home) && errno == EINTR) {
			}
	}
	const char *env = getenv("CONFIG_DIR");
	char *config_env = env ? heap_copy_string(env) : nullptr;
	config_dir_is_new = 1;
	free_config_dir();
	config_dir = find_config_folder(config_env);
	if (config_env)
		mem_free(config_env);
	if (!config_dir) {
		fprintf(stderr, "Unable to find or create orvik config directory. Please check, that "
				"you have $HOME variable set correctly and that you have write "
				"permission to your home directory.\n\a");
		fflush(stderr);
		pause_ms(config_dir_warning_pause_ms);
	}
}

void free_config_dir()
{
	if (config_dir)
		mem_free(config_dir);
	config_dir = nullptr;
}

/* --- the history of typed URLs --- */

static char *history_file_path()
{
	char *path = heap_copy_string(config_dir);
	str_concat(&path, "orvik.his");
	return path;
}

void read_history_file()
{
	if (anonymous_mode || !config_dir)
		return;
	char *path = history_file_path();
	int length;
	char *text = read_whole_file(path, &length);
	mem_free(path);
	if (!text)
		return;
	// Lines end at NUL, LF or CR; the CR and LF bytes after a line are skipped.
	for (int i = 0; i < length;) {
		int start = i;
		while (i < length && text[i] && text[i] != '\n' && text[i] != '\r')
			i++;
		char *line = heap_copy_bytes(text + start, (size_t)(i - start));
		input_history_push(&typed_url_history, line, 0);
		mem_free(line);
		if (i < length && !text[i])
			i++;
		while (i < length && (text[i] == '\n' || text[i] == '\r'))
			i++;
	}
	mem_free(text);
}

char *history_file_text(const input_history *history, int *length)
{
	char *text = str_new(length);
	foreach_record_back(input_history_entry, e, history->entries) {
		const char *entry = e->text;
		if (!*entry || *entry == ' ' || strchr(entry, '\n') || strchr(entry, '\r') ||
		    url_unfit_for_history(entry))
			continue;
		str_add(&text, length, entry);
		str_add(&text, length, "\r\n");
	}
	return text;
}

void write_history_file()
{
	if (anonymous_mode || !save_url_history || only_proxies || !config_dir)
		return;
	int length;
	char *text = history_file_text(&typed_url_history, &length);
	char *path = history_file_path();
	// A failure leaves the old file as it was and is not reported.
	(void)write_file_atomically(path, text, length);
	mem_free(path);
	mem_free(text);
}
