// Local files and directory listings.
#include "protocols/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/string.h"

// Modification times within this window before now show hour and minute, older ones the year.
constexpr time_t RECENT_SECONDS = 15552000;
// A stamp up to an hour ahead of the clock still counts as recent; one further ahead shows its
// year.
constexpr time_t FUTURE_SLACK_SECONDS = 3600;
// Serves as both the least and the greatest width of the time column, so the names after it line
// up.
constexpr int TIME_FIELD_WIDTH = 12;

// Frees a block that may be none.
static void free_if_set(void *block)
{
	if (block)
		mem_free(block);
}

// Repeats the close only while a signal interrupts it; other errors are ignored.
static void close_retrying(int handle)
{
	while (close(handle) && errno == EINTR) {
	}
}

static bool is_drive_letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The local name of a file: URL, percent sequences decoded.
static char *file_name_of_url(const char *url)
{
	const char *start = url + 7;
	// "/C:/x" names a drive; any other path keeps its leading "/".
	if (start[0] == '/' && is_drive_letter(start[1]) && start[2] == ':')
		start++;
	// The end is found in the still encoded text; decoding comes after it.
	const char *end = end_before_post(start);
	int length;
	char *name = str_new(&length);
	add_html_escaped(&name, &length, start, (size_t)(end - start), HTML_ESCAPE_RAW_DECODED);
	return name;
}

static bool ends_in_separator(const char *name)
{
	// An empty name has no last character to look at and yields false.
	size_t n = strlen(name);
	return n && (name[n - 1] == '/' || name[n - 1] == '\\');
}

// Whether a directory name is a root: after any drive letter and its ":", only separators.
static bool is_root_directory(const char *name)
{
	// The first test fails for an empty name, so name[1] is read only when a letter precedes it.
	// "C:/", "C:" and "//" all count as roots.
	if (is_drive_letter(name[0]) && name[1] == ':')
		name += 2;
	for (; *name; name++)
		if (*name != '/' && *name != '\\')
			return false;
	return true;
}

static char type_character(mode_t mode)
{
	if (S_ISREG(mode))
		return '-';
	if (S_ISDIR(mode))
		return 'd';
	if (S_ISBLK(mode))
		return 'b';
	if (S_ISCHR(mode))
		return 'c';
	if (S_ISFIFO(mode))
		return 'p';
	if (S_ISLNK(mode))
		return 'l';
	return '?';
}

// The type, size and time of an entry, each followed by a blank.
static char *entry_attributes(const char *directory, const char *entry_name, time_t now)
{
	// The two names are joined as they are, so the directory name must already end in a separator.
	int path_length;
	char *path = str_new(&path_length);
	str_add(&path, &path_length, directory);
	str_add(&path, &path_length, entry_name);
	struct stat st;
	int failed = stat_retrying(path, &st, 0);
	mem_free(path);

	int length;
	char *text = str_new(&length);
	// An entry that cannot be examined keeps its row: "?" and blanks, 24 characters in total like
	// the other rows, as long as the size fits in eight digits.
	if (failed) {
		str_add_format(&text, &length, "? %8s %*s ", "", TIME_FIELD_WIDTH, "");
		return text;
	}
	str_add_char(&text, &length, type_character(st.st_mode));
	str_add_format(&text, &length, " %8lld ", (long long)st.st_size);

	// Stays empty when localtime fails, which leaves the column blank.
	char field[64] = "";
	time_t when = st.st_mtime;
	struct tm *local = localtime(&when);
	if (local) {
		bool recent = when <= now + FUTURE_SLACK_SECONDS && when >= now - RECENT_SECONDS;
		// Both formats fill twelve characters with a three-letter month: "Jan  5 12:00" or "Jan  5
		// 2023". When strftime returns 0 the contents of the field are undefined, hence the reset.
		if (!strftime(field, sizeof field, recent ? "%b %e %H:%M" : "%b %e  %Y", local))
			field[0] = 0;
	}
	str_add_format(&text, &length, "%-*.*s ", TIME_FIELD_WIDTH, TIME_FIELD_WIDTH, field);
	return text;
}

int compare_directory_entries(const directory_entry *a, const directory_entry *b)
{
	// Each test decides only when the two entries differ in it, so swapping them flips the sign,
	// as qsort requires.
	bool a_up = !strcmp(a->name, ".."), b_up = !strcmp(b->name, "..");
	if (a_up != b_up)
		return a_up ? -1 : 1;
	bool a_dir = a->attributes[0] == 'd', b_dir = b->attributes[0] == 'd';
	if (a_dir != b_dir)
		return a_dir ? -1 : 1;
	return strcmp(a->name, b->name);
}

static int compare_for_sort(const void *a, const void *b)
{
	return compare_directory_entries(static_cast<const directory_entry *>(a),
					 static_cast<const directory_entry *>(b));
}

// The HTML page of a directory whose name ends in a separator; 0, or the error's state.
static int list_directory(DIR *dir, const char *name, char **page, int *page_length)
{
	directory_entry *entries = nullptr;
	int count = 0, capacity = 0;
	bool root = is_root_directory(name);
	// One clock reading serves the whole listing, so every row is measured against the same
	// moment.
	time_t now = time(nullptr);
	for (;;) {
		// readdir returns null both at the end and on failure, and leaves errno alone at the end.
		// Without this reset an old EINTR would keep the loop running.
		errno = 0;
		struct dirent *d = readdir(dir);
		if (!d) {
			if (errno == EINTR)
				continue;
			break;
		}
		// A root has no parent to offer, so its ".." is dropped too.
		if (!strcmp(d->d_name, ".") || (root && !strcmp(d->d_name, "..")))
			continue;
		mem_grow_array(entries, capacity, count + 1);
		entries[count].attributes = entry_attributes(name, d->d_name, now);
		entries[count].name = heap_copy_string(d->d_name);
		count++;
	}
	if (count)
		qsort(entries, (size_t)count, sizeof *entries, compare_for_sort);

	char *html = str_new(page_length);
	size_t name_length = strlen(name);
	str_add(&html, page_length, "<html><head><title>");
	add_html_escaped(&html, page_length, name, name_length, HTML_ESCAPE_TEXT_DECODED);
	str_add(&html, page_length, "</title></head><body><h2>Directory ");
	add_html_escaped(&html, page_length, name, name_length, HTML_ESCAPE_TEXT_DECODED);
	str_add(&html, page_length, "</h2>\n<pre>");
	for (int i = 0; i < count; i++) {
		directory_entry &e = entries[i];
		size_t n = strlen(e.name);
		str_add(&html, page_length, e.attributes);
		// The "./" keeps a name with a colon, such as "a:b", from being read as a URL with the
		// scheme "a".
		str_add(&html, page_length, "<a href=\"./");
		add_html_escaped(&html, page_length, e.name, n, HTML_ESCAPE_ATTRIBUTE);
		// The slash lets the link reach the listing directly, without the redirect that the
		// handler gives to directory names lacking it.
		if (e.attributes[0] == 'd')
			str_add_char(&html, page_length, '/');
		str_add(&html, page_length, "\">");
		add_html_escaped(&html, page_length, e.name, n, HTML_ESCAPE_TEXT);
		str_add(&html, page_length, "</a>\n");
		mem_free(e.attributes);
		mem_free(e.name);
	}
	str_add(&html, page_length, "</pre></body></html>\n");
	if (entries)
		mem_free(entries);
	*page = html;
	return 0;
}

// Reads a regular file whole: 0 and its bytes, or the error's state.
static int read_whole_regular_file(int handle, off_t size, char **data, int *length)
{
	// Negative sizes are ruled out first, as the cast would turn them into huge ones.
	if (size < 0 || (uint64_t)size >= MAX_BLOCK_SIZE)
		return S_LARGE_FILE;
	// An empty file still asks for one byte, so that a null result can only mean failure.
	char *buffer = static_cast<char *>(checked_malloc(size ? (size_t)size : 1, 1));
	if (!buffer)
		return S_OUT_OF_MEM;
	size_t done = 0;
	int error = 0;
	// read may deliver less than was asked for. A file that shrank meanwhile gives 0 early and
	// ends in S_FILE_ERROR; bytes added after the size was taken are not read.
	while (done < (size_t)size) {
		ssize_t r = read(handle, buffer + done, (size_t)size - done);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0) {
			error = r < 0 ? errno : 0;
			break;
		}
		done += (size_t)r;
	}
	if (done < (size_t)size) {
		mem_free(buffer);
		return error ? errno_to_state(error) : S_FILE_ERROR;
	}
	*data = buffer;
	*length = (int)size;
	return 0;
}

void file_protocol_handler(connection_record *c)
{
	if (anonymous_mode) {
		end_connection(c, S_BAD_URL);
		return;
	}
	// From here on every path leaves through done, which releases whatever was opened and ends the
	// connection last.
	char *name = file_name_of_url(c->url);
	char *data = nullptr;
	int length = 0;
	const char *head = "";
	int state = 0;
	int handle = -1;
	DIR *dir = nullptr;
	struct stat st;

	if (stat_retrying(name, &st, 1)) {
		state = errno_to_state(errno);
		goto done;
	}
	// Refused before the open, since opening a pipe could block the whole program.
	if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
		state = S_FILE_TYPE;
		goto done;
	}
	handle = open_file_handle(name, O_RDONLY, 0);
	if (handle < 0) {
		// Kept because open_directory may overwrite errno. For an unreadable file the open's
		// permission error is reported, not the complaint that it is no directory.
		int open_error = errno;
		dir = open_directory(name);
		if (!dir) {
			state = errno_to_state(open_error);
			goto done;
		}
	} else if (S_ISDIR(st.st_mode)) {
		close_retrying(handle);
		// Marks the handle as closed, so that done does not close it a second time.
		handle = -1;
		dir = open_directory(name);
		if (!dir) {
			state = errno_to_state(errno);
			goto done;
		}
	}

	if (!dir) {
		state = read_whole_regular_file(handle, st.st_size, &data, &length);
		if (state)
			goto done;
	} else if (!ends_in_separator(name)) {
		cache_record *record;
		state = connection_cache_record(c, &record);
		if (state)
			goto done;
		free_if_set(record->redirect);
		int redirect_length;
		record->redirect = str_new(&redirect_length);
		str_add(&record->redirect, &redirect_length, c->url);
		str_add_char(&record->redirect, &redirect_length, '/');
		record->redirect_get = 1;
		state = S_OK;
		goto done;
	} else {
		state = list_directory(dir, name, &data, &length);
		if (state)
			goto done;
		head = "\r\nContent-Type: text/html\r\n";
	}

	{
		// The block confines r, because C++ forbids a goto from jumping past an initialized
		// variable into its scope.
		cache_record *record;
		state = connection_cache_record(c, &record);
		if (state)
			goto done;
		free_if_set(record->head);
		record->head = heap_copy_string(head);
		int r = cache_add_data(record, 0, data, length);
		if (r < 0) {
			state = r;
			goto done;
		}
		// Drops what an earlier, longer load may have left behind the new end.
		cache_cut_length(record, length, 1);
		record->incomplete = 0;
		state = S_OK;
	}

done:
	if (handle >= 0)
		close_retrying(handle);
	if (dir) {
		while (closedir(dir) && errno == EINTR) {
		}
	}
	free_if_set(data);
	mem_free(name);
	end_connection(c, state);
}
