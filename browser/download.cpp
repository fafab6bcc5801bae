// Downloads: jobs, their files and part files, the data path and the progress box.
#include "browser/download.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "browser/session.h"
#include "document/html.h"
#include "config/options.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/objreq.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "protocols/types.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// Saves a loaded object to disk or to a temporary file for a program, showing progress on the way.
// A job is made by new_job, linked into this list and driven by download_status_changed, which its
// load status calls on changes and which writes data, follows redirects and finally frees the job
// through stop_download. Starting a load can already end the job, so callers ask job_in_list
// before touching it again. The data may span several files (the typed name, then its part names):
// job->offset counts across all of them and part_start is where the current file begins.
list_head all_downloads = {&all_downloads, &all_downloads};

// Compares addresses and never reads through the argument, so it may be asked about a job that has
// already been freed.
static int job_in_list(download_job *job)
{
	foreach_record(download_job, d, all_downloads)
		if (d == job)
			return 1;
	return 0;
}

// Like job_in_list, this compares addresses only, so a session pointer kept in a job can be tested
// after that session is gone.
static int session_exists(browsing_session *session)
{
	foreach_record(browsing_session, s, all_sessions)
		if (s == session)
			return 1;
	return 0;
}

// Falls back to the first session in the list when the job's own is unset or gone, so a message
// still finds a terminal. Null when there are no sessions.
browsing_session *download_session(download_job *job)
{
	if (job->session && session_exists(job->session))
		return job->session;
	if (list_empty(all_sessions))
		return nullptr;
	return list_record<browsing_session>(all_sessions.next);
}

static text_terminal *job_terminal(download_job *job)
{
	browsing_session *s = download_session(job);
	return s ? s->terminal : nullptr;
}

/* --- names --- */

char *expand_home_path(const char *name)
{
	const char *home = getenv("HOME");
	// Only a tilde followed by a slash or backslash is expanded; a bare "~" or "~user/x" stays as
	// typed. Adding name + 1 keeps the separator: with HOME "/home/u", "~/a" gives "/home/u/a".
	// The caller frees the result.
	if (home && name[0] == '~' && (name[1] == '/' || name[1] == '\\')) {
		int length;
		char *text = str_new(&length);
		str_add(&text, &length, home);
		str_add(&text, &length, name + 1);
		return text;
	}
	return heap_copy_string(name);
}

// The result depends on the name alone, which lets for_each_part walk a finished sequence again:
// "a.iso" gives "a.iso.part-2", that gives "a.iso.part-3", and "a.iso.part-9" gives
// "a.iso.part-10". The caller frees the new text.
char *next_part_name(const char *name)
{
	size_t n = strlen(name);
	const char *mark = nullptr;
	// The last mark counts, so in "x.part-2.part-7" the 7 is raised and the 2 is part of the base
	// name.
	for (const char *p = strstr(name, ".part-"); p; p = strstr(p + 1, ".part-"))
		mark = p;
	if (mark) {
		const char *digits = mark + 6;
		size_t k = 0;
		while (digits[k] >= '0' && digits[k] <= '9')
			k++;
		// The digits must exist and reach the end of the name. "a.part-2.gz" fails this test and
		// becomes "a.part-2.gz.part-2".
		if (k && digits + k == name + n) {
			// Room for the terminator and one more digit, which is needed when all the digits are
			// nines.
			char *copy = mem_alloc<char>(n + 2);
			memcpy(copy, name, n + 1);
			char *d = copy + (digits - name);
			size_t i = k;
			// Adds one in decimal, carrying from the right: "199" turns into "100" here and its
			// first digit is then raised to give "200". For "99" the loop leaves "00" with no
			// digit to raise, so the number grows to "100".
			while (i > 0 && d[i - 1] == '9') {
				d[i - 1] = '0';
				i--;
			}
			if (i > 0) {
				d[i - 1]++;
			} else {
				d[0] = '1';
				d[k] = '0';
				d[k + 1] = 0;
			}
			return copy;
		}
	}
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, name);
	str_add(&text, &length, ".part-2");
	return text;
}

static void show_download_error(text_terminal *term, const char *first, const char *name,
				const char *error)
{
	if (!term)
		return;
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, translate_text(first, term));
	str_add(&text, &length, " ");
	str_add(&text, &length, name);
	if (error) {
		str_add(&text, &length, ": ");
		str_add(&text, &length, error);
	}
	// The box owns the text through the list, so it is not freed here. The name and error were
	// copied into it, and callers may free theirs at once.
	show_message_box(term, owned_list_new(text, nullptr), TEXT_(T_DOWNLOAD_ERROR), AL_CENTER,
			 text, nullptr, 1, TEXT_(T_CANCEL), (message_box_function) nullptr,
			 B_ENTER | B_ESC);
}

static const char *error_text(int error)
{
	// Error 0 comes from write_some, which clears errno when write() accepted no bytes.
	return error ? strerror(error) : "Zero returned";
}

// Returns the handle, -1 on failure (shown when a session is given), or -2 when the file exists
// and DOWNLOAD_QUIET_EXISTING asks for no box. The name is taken relative to the folder after its
// tilde is expanded.
int open_download_file(browsing_session *session, const char *folder, const char *name, int flags,
		       int mode)
{
	int error = 0;
	int h = in_folder(folder, [&] {
		char *path = expand_home_path(name);
		int o = O_WRONLY | O_CREAT;
		if (!(flags & DOWNLOAD_KEEP))
			o |= O_TRUNC;
		if (flags & DOWNLOAD_EXCLUSIVE)
			o |= O_EXCL;
		// A FIFO without a reader is an error at once, never a wait.
		int r = open_file_no_wait(path, o, mode);
		// Saved at once, because freeing the path and leaving the folder may change errno.
		error = errno;
		mem_free(path);
		return r;
	});
	if (h >= 0)
		return h;
	if (error == EEXIST && (flags & DOWNLOAD_QUIET_EXISTING))
		return -2;
	if (session)
		show_download_error(session->terminal, TEXT_(T_COULD_NOT_CREATE_FILE), name,
				    strerror(error));
	return -1;
}

static int names_equal(const char *name, const char *folder, download_job *d)
{
	// The typed name is compared, not the current file name, so a job that has moved on to
	// "a.part-3" is still found under "a". A missing folder counts as the empty one.
	if (strcmp(d->typed_name, name))
		return 0;
	return !strcmp(d->folder ? d->folder : "", folder ? folder : "");
}

int download_target_busy(const char *name, const char *folder, int abort)
{
	int busy = 0;
	// The safe form of the loop is needed because stop_download unlinks and frees the entry. The
	// result stays 1 even when the jobs found were stopped.
	foreach_record_safe(download_job, d, next, all_downloads) {
		if (!names_equal(name, folder, d))
			continue;
		busy = 1;
		if (abort)
			stop_download(d);
	}
	return busy;
}

// Whether the name is a regular file (in the folder).
static int is_regular_file(const char *folder, const char *name)
{
	return in_folder(folder, [&] {
		char *path = expand_home_path(name);
		struct stat st;
		int r = stat_retrying(path, &st);
		mem_free(path);
		return r == 0 && S_ISREG(st.st_mode) ? 1 : 0;
	});
}

// On success the caller owns the handle and *file_name; on failure they are -1 and null and the
// return is -1. *offset is the number of bytes already held by all the files, *part_start the
// number held before the last one.
int prepare_download_file(browsing_session *session, const char *typed_name, int mode, int *handle,
			  char **file_name, int64_t *offset, int64_t *part_start)
{
	const char *folder = session && session->terminal ? session->terminal->directory : "";
	// Mode 0 refuses an existing file, mode 2 keeps its content to continue it, and other modes
	// empty it.
	int flags = mode == 0 ? DOWNLOAD_EXCLUSIVE : mode == 2 ? DOWNLOAD_KEEP : 0;
	*file_name = heap_copy_string(typed_name);
	*offset = 0;
	*part_start = 0;
	// Only mode 2 goes round more than once. With "a" of 100 bytes and "a.part-2" of 50, the first
	// round gives start 0 and offset 100, the second start 100 and offset 150, and writing goes on
	// in "a.part-2".
	for (;;) {
		// Other jobs on these names are stopped before the file is opened, since closing theirs
		// cuts it to length and would change the size measured below.
		download_target_busy(*file_name, folder, 1);
		download_target_busy(typed_name, folder, 1);
		int h = open_download_file(session, folder, *file_name, flags);
		if (h < 0)
			goto failed;
		if (mode != 2) {
			*handle = h;
			return 0;
		}
		struct stat st;
		// Only a regular file has a length to continue from; a device or pipe is handed over with
		// the offset counted so far.
		if (fstat(h, &st) || !S_ISREG(st.st_mode)) {
			*handle = h;
			return 0;
		}
		// The seek gives the size and also leaves the position at the end, where the new data must
		// go; the file is not opened in append mode.
		off_t size = lseek(h, 0, SEEK_END);
		if (size < 0) {
			int error = errno;
			close(h);
			if (session)
				show_download_error(session->terminal,
						    TEXT_(T_ERROR_CALLING_LSEEK_ON_FILE), *file_name,
						    strerror(error));
			goto failed;
		}
		// Written as a subtraction so that the test itself cannot overflow. The sum of the parts
		// must fit in 64 bits.
		if ((int64_t)size > INT64_MAX - *offset) {
			close(h);
			if (session) {
				int length;
				char *text = str_new(&length);
				str_add(&text, &length, typed_name);
				str_add(&text, &length, " - ");
				str_add(&text, &length, *file_name);
				show_download_error(session->terminal,
						    TEXT_(T_TOO_LARGE_FILE_SEQUENCE), text, nullptr);
				mem_free(text);
			}
			goto failed;
		}
		*part_start = *offset;
		*offset += size;
		char *next = next_part_name(*file_name);
		// Without a regular file under the next name the current one is the last part, and its
		// handle, still at the end, is the one to write to.
		if (!is_regular_file(folder, next)) {
			mem_free(next);
			*handle = h;
			return 0;
		}
		close(h);
		mem_free(*file_name);
		*file_name = next;
	}
failed:
	mem_free(*file_name);
	*file_name = nullptr;
	*handle = -1;
	return -1;
}

/* --- the data path --- */

static void download_file_error(download_job *job, int error)
{
	show_download_error(job_terminal(job), TEXT_(T_COULD_NOT_CREATE_FILE), job->file_name,
			    error_text(error));
}

// Truncates a regular file at what was written into it, then closes it: 0 or -1 (errno set).
static int close_download_file(download_job *job)
{
	// A handle of -1 means already closed. This lets download_status_changed close the file early
	// and stop_download call here again without a second error.
	if (job->handle < 0)
		return 0;
	int r = 0;
	struct stat st;
	// The length is that of this part alone: with offset 150 and part_start 100 the file is cut to
	// 50 bytes.
	if (!fstat(job->handle, &st) && S_ISREG(st.st_mode) &&
	    ftruncate(job->handle, (off_t)(job->offset - job->part_start)))
		r = -1;
	int error = errno;
	if (close(job->handle) && !r)
		r = -1, error = errno;
	// Cleared even when close() failed, so the number is never closed twice. The errno restored
	// below is that of the truncation if that failed first, otherwise that of close().
	job->handle = -1;
	errno = error;
	return r;
}

// write() repeated on EINTR: the bytes written (at least 1), or -1 with errno set.
static long write_some(int handle, const void *data, long length)
{
	long w;
	while ((w = (long)write(handle, data, (size_t)length)) == -1 && errno == EINTR) {
	}
	if (w == 0) {
		errno = 0;
		return -1;
	}
	return w;
}

// Writes all of the data or returns -1, reporting write errors here. When a kept file reaches the
// size limit, the block is halved until single bytes are tried; once even one byte is refused the
// file is full, and the data goes on in the next part file. A length of 0 succeeds without a
// write.
int write_download_data(download_job *job, const unsigned char *data, int64_t length)
{
	if (length < 0)
		return -1;
	int64_t block = length;
	int error = 0;
	while (length > 0) {
		if (block > length)
			block = length;
		// One write is capped at 1073741824 bytes, which fits a 32-bit long as well.
		long chunk = block > 0x40000000 ? 0x40000000 : (long)block;
		long w = write_some(job->handle, data, chunk);
		if (w > 0) {
			data += w;
			length -= w;
			// A short write just advances and loops. Once data_written is set,
			// download_status_changed no longer treats the answer as a redirect or an error page.
			job->offset += w;
			job->data_written = 1;
			continue;
		}
		error = errno;
		if (error != EFBIG || job->delete_files)
			goto failed;
		if (block > 1) {
			// The file system refuses a file that large: smaller blocks find its limit.
			block /= 2;
			continue;
		}
		// The current file holds nothing yet and still refuses one byte. A new part would meet the
		// same refusal, so the loop would open parts without end.
		if (job->offset == job->part_start)
			goto failed;
		if (close_download_file(job)) {
			error = errno;
			goto failed;
		}
		char *next = next_part_name(job->file_name);
		mem_free(job->file_name);
		job->file_name = next;
		// No flags, so a leftover file of that name is emptied. The open reports its own error,
		// which is why the failure below returns without another box.
		job->handle = open_download_file(download_session(job), job->folder,
						 job->file_name, 0);
		if (job->handle < 0)
			return -1;
		// The new file begins at this position of the object; close_download_file and the test for
		// an empty part depend on it.
		job->part_start = job->offset;
		// The rest of this block goes one byte per write.
	}
	return 0;
failed:
	download_file_error(job, error);
	return -1;
}

// Every file from the typed name through the part names up to the current one.
template <typename F> static void for_each_part(download_job *job, F function)
{
	in_folder(job->folder, [&] {
		char *name = heap_copy_string(job->typed_name);
		// The names are worked out again from the typed name until the current one is reached; the
		// bound ends the walk if it never is. Without a current name only the typed name is
		// visited. The path is freed after the call, so the function must not keep it.
		for (int guard = 0; guard < 1000000; guard++) {
			char *path = expand_home_path(name);
			function(path);
			mem_free(path);
			if (!job->file_name || !strcmp(name, job->file_name))
				break;
			char *next = next_part_name(name);
			mem_free(name);
			name = next;
		}
		mem_free(name);
		return 0;
	});
}

static void unlink_part(const char *path)
{
	while (unlink(path) == -1 && errno == EINTR) {
	}
}

static void stop_download_deferred(void *job);
static void abort_delete_deferred(void *job);
static void close_box_deferred(void *job);

// Ends a job in any state and frees it, so the pointer is dead on return. Files are deleted for a
// program's job or when delete_files is set, and kept otherwise.
void stop_download(download_job *job)
{
	// A button may have queued one of these calls with the raw job pointer; left in the queue, it
	// would run on freed memory.
	cancel_deferred_call(stop_download_deferred, job);
	cancel_deferred_call(abort_delete_deferred, job);
	cancel_deferred_call(close_box_deferred, job);
	if (job->box) {
		term_window *box = job->box;
		// Cleared before the window closes, so that whatever the closing sets off finds no box on
		// the job.
		job->box = nullptr;
		close_window(box);
	}
	if (job->second) {
		term_window *second = job->second;
		job->second = nullptr;
		close_window(second);
	}
	// The status record lies inside the job and carries the job's address for its callback, so the
	// load must let go of it before the job is freed.
	if (job->status.connection)
		change_connection(&job->status, nullptr, PRI_CANCEL);
	job->status.cached = nullptr;
	free_text(job->url);
	job->url = nullptr;
	// The error matters only for a file that stays. After a successful end the handle is already
	// -1, so nothing is reported twice.
	if (close_download_file(job) && !job->delete_files && !job->program)
		download_file_error(job, errno);
	if (job->program || job->delete_files)
		for_each_part(job, unlink_part);
	free_text(job->program);
	free_text(job->folder);
	free_text(job->typed_name);
	free_text(job->file_name);
	del_from_list(&job->list);
	mem_free(job);
}

void abort_download_delete_file(download_job *job)
{
	// A program's files are deleted by stop_download anyway, so the flag is needed only for plain
	// downloads.
	if (!job->program)
		job->delete_files = 1;
	stop_download(job);
}

// Closes only the view: the load and the job go on, and open_download_box can show them again.
void close_download_box(download_job *job)
{
	if (job->box) {
		term_window *box = job->box;
		job->box = nullptr;
		close_window(box);
	}
}

static void stop_download_deferred(void *job)
{
	stop_download((download_job *)job);
}

static void abort_delete_deferred(void *job)
{
	abort_download_delete_file((download_job *)job);
}

static void close_box_deferred(void *job)
{
	close_download_box((download_job *)job);
}

// The box is drawn again at most every 100 ms while data arrives.
static void redraw_box(download_job *job, int always = 0)
{
	if (!job->box)
		return;
	int64_t now = now_ms();
	if (!always && now - job->last_redraw_ms < 100)
		return;
	job->last_redraw_ms = now;
	terminal_event ev = {EV_REDRAW, 0, 0, 0};
	send_window_event(job->box, &ev);
}

// A continued file whose server sent the whole object again: it is written anew from 0, in the
// typed name, and the part files go. Only write_fragments calls it, for a whole answer.
static int restart_from_zero(download_job *job)
{
	if (job->handle >= 0)
		close(job->handle);
	job->handle = -1;
	// Must come before file_name is reset, because the walk ends at the current name; otherwise
	// later part files would stay behind.
	for_each_part(job, unlink_part);
	mem_free(job->file_name);
	job->file_name = heap_copy_string(job->typed_name);
	job->offset = 0;
	job->part_start = 0;
	// With this at 0 write_fragments will not start the file over a second time.
	job->continued_from = 0;
	job->handle = open_download_file(download_session(job), job->folder, job->file_name, 0);
	return job->handle < 0 ? -1 : 0;
}

// Whether the record holds a whole new answer from 0 (not a part of the object that a 206 sent).
static int whole_answer_from_zero(cache_record *record)
{
	cache_fragment *first = list_record<cache_fragment>(record->fragments.next);
	return first->offset == 0 && record->http_code != 206;
}

// Writes the record's data from the job's offset on: 0 or -1. Data below the offset is what the
// file holds already and is skipped; a continued file is written anew only from a whole answer.
static int write_fragments(download_job *job, cache_record *record)
{
	if (list_empty(record->fragments))
		return 0;
	// Decided only before the first byte is written. A server that ignored the request for the
	// rest sends the object from its start, which must not be added to the old bytes.
	if (!job->data_written && job->continued_from && whole_answer_from_zero(record) &&
	    restart_from_zero(job))
		return -1;
	foreach_record(cache_fragment, f, record->fragments) {
		int64_t start = f->offset, end = (int64_t)f->offset + f->length;
		// Example with offset 150: a fragment 0 to 100 is skipped, one from 100 to 200 is written
		// from its byte 50 on and moves the offset to 200, and one starting at 300 leaves a gap
		// and ends the loop until more data fills it.
		if (end <= job->offset)
			continue;
		if (start > job->offset)
			break;
		if (write_download_data(job, fragment_data(f) + (job->offset - start),
					end - job->offset))
			return -1;
	}
	return 0;
}

// The redirect of a record that nothing was written from: 1 when the load went on elsewhere.
static int follow_redirect(download_job *job, cache_record *record)
{
	if (job->status.connection)
		change_connection(&job->status, nullptr, PRI_CANCEL);
	// Fifteen redirects are followed; the sixteenth ends the download with S_CYCLIC_REDIRECT.
	if (job->redirect_count++ >= 15) {
		job->status.state = S_CYCLIC_REDIRECT;
		return 0;
	}
	char *target = resolve_url(job->url, record->redirect);
	if (!target) {
		job->status.state = S_BAD_URL;
		return 0;
	}
	target = rewrite_hashbang_url(target);
	char *fragment = take_url_fragment(target);
	free_text(fragment);
	// The POST data is kept inside the URL after POST_CHAR. It moves to the target unless the
	// option or the record asks for a plain GET, and it must be copied before job->url is freed
	// below.
	const char *post = strchr(job->url, POST_CHAR);
	if (post && !http_bugs_bug_302_redirect && !record->redirect_get)
		str_concat(&target, post);
	int same = !strcmp(target, job->url);
	int allow = url_allow_flags(job->url);
	mem_free(job->url);
	job->url = target;
	job->status.state = S_WAIT_REDIR;
	redraw_box(job, 1);
	// A redirect to the same URL, or the tenth and later ones, reload instead of accepting a
	// cached answer, which could repeat the same redirect. The job's offset is passed on, so a
	// continued file still asks for the rest.
	start_url_load(job->url, nullptr, &job->status, PRI_MAIN,
		       same || job->redirect_count >= 10 ? NC_RELOAD : NC_IF_MOD, 1, allow,
		       job->offset);
	return 1;
}

// Sets access and modification time of all parts to the server's time. offer_resume_validator
// later reads that time back from the file.
static void stamp_files(download_job *job)
{
	struct timeval times[2];
	times[0].tv_sec = times[1].tv_sec = job->modified;
	times[0].tv_usec = times[1].tv_usec = 0;
	for_each_part(job, [&](const char *path) { utimes(path, times); });
}

// The box "Error downloading <url>:" with the reason (a text to translate) and the detail after
// it.
static void show_download_error(download_job *job, text_terminal *term, const char *reason,
				const char *detail)
{
	char *url = url_without_post(job->url ? job->url : "");
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, translate_text(TEXT_(T_ERROR_DOWNLOADING), term));
	str_add(&text, &length, " ");
	str_add(&text, &length, url);
	str_add(&text, &length, ":\n\n");
	str_add(&text, &length, translate_text(reason, term));
	str_add(&text, &length, detail);
	mem_free(url);
	show_message_box(term, owned_list_new(text, nullptr), TEXT_(T_DOWNLOAD_ERROR), AL_CENTER,
			 text, nullptr, 1, TEXT_(T_CANCEL), (message_box_function) nullptr,
			 B_ENTER | B_ESC);
}

static void show_state_error(download_job *job, int state)
{
	text_terminal *term = job_terminal(job);
	if (!term)
		return;
	// A state without a text ends the download silently.
	const char *state_text = connection_state_text(state);
	if (!state_text)
		return;
	show_download_error(job, term, state_text, "");
}

// An HTTP answer with an error status carries an error page, not the object.
static int record_is_error_answer(download_job *job, cache_record *record)
{
	// Only HTTP and HTTPS codes are judged, after a proxy prefix is taken off; for other protocols
	// the code is ignored.
	const char *u = strip_proxy_prefix(job->url);
	if (differs_nocase(u, "http:", 5) && differs_nocase(u, "https:", 6))
		return 0;
	return record->http_code >= 400;
}

// Called by the load with each change. Negative states are final, S_OK included; the others mean
// that it is still under way. On a final state the job is freed before the return.
void download_status_changed(load_status *status, void *data)
{
	download_job *job = (download_job *)data;
	cache_record *record = status->cached;
	int state = status->state;
	int error_answer = 0;
	if (record && (state == S_TRANS || state < 0)) {
		if (!job->modified && record->last_modified)
			job->modified = parse_http_date_time(record->last_modified);
		if (!job->data_written) {
			char *encoding = content_encoding_of(record->head, job->url);
			// An encoding without a file extension of its own is undone before saving. Raw data is
			// then not written as it arrives; the decoded body is written at the end.
			if (encoding && !encoding_extension(encoding))
				job->decode_at_end = 1;
			free_text(encoding);
			if (record->redirect) {
				// The new load may already have ended and freed the job, so nothing of it is
				// touched after a redirect was followed.
				if (follow_redirect(job, record))
					return;
				// A redirect that could not be followed left its error in the status, which
				// replaces the state read at the top.
				state = job->status.state;
				goto final;
			}
			if (record_is_error_answer(job, record)) {
				if (job->status.connection)
					change_connection(&job->status, nullptr, PRI_CANCEL);
				state = S_HTTP_ERROR;
				error_answer = 1;
				// The file goes only when this download began it: a file being
				// continued keeps what it held, and what is not a regular file
				// (a device, a pipe) stays.
				struct stat st;
				if (!job->continued_from && job->handle >= 0 &&
				    !fstat(job->handle, &st) && S_ISREG(st.st_mode))
					job->delete_files = 1;
				goto final;
			}
		}
		if (!job->decode_at_end) {
			// The failure was reported where it happened, so the job ends here without passing
			// through the messages below.
			if (write_fragments(job, record)) {
				detach_transfer(status, job->offset);
				stop_download(job);
				return;
			}
			detach_transfer(status, job->offset);
		}
	}
	if (state >= 0) {
		redraw_box(job);
		return;
	}
final:
	// Here job->offset counts decoded bytes: with a decoded body of 500 and an offset of 200, the
	// last 300 are written. This also runs for a broken-off transfer, which keeps what could be
	// decoded.
	if (state < 0 && state != S_HTTP_ERROR && job->decode_at_end && record &&
	    !job->delete_files) {
		const unsigned char *start, *end;
		if (!get_decoded_body(job_terminal(job), record, &start, &end, nullptr) &&
		    end - start > job->offset &&
		    write_download_data(job, start + job->offset, end - start - job->offset)) {
			stop_download(job);
			return;
		}
	}
	// Decoded jobs are left out because their offset counts decoded bytes, which cannot be
	// compared with the stored length.
	if (state == S_OK && record && !job->decode_at_end && record->length > job->offset) {
		// Data the file never got (the answer did not continue it at its end): no success.
		state = record->http_code > 0 ? S_HTTP_ERROR : S_INTERRUPTED;
	}
	if (state == S_OK) {
		// The file is closed before a program opens it and before it is stamped, because the
		// truncation could set a new modification time.
		if (close_download_file(job))
			download_file_error(job, errno);
		if (job->program) {
			browsing_session *s = download_session(job);
			if (s && s->terminal)
				run_on_terminal(s->terminal, job->program, job->typed_name,
						job->block ? 1 : 0);
			// stop_download deletes the files of a job that has a program, so clearing it here
			// keeps the file in place for the program just started.
			free_text(job->program);
			job->program = nullptr;
			// The program deletes the file when it ends.
		} else if (job->modified && download_utime) {
			stamp_files(job);
		}
	} else if (error_answer) {
		char code[32];
		snprintf(code, sizeof code, " %d", (int)record->http_code);
		text_terminal *term = job_terminal(job);
		if (term) {
			show_download_error(job, term, TEXT_(T_SERVER_ANSWERED_WITH_STATUS), code);
		}
	} else {
		show_state_error(job, state);
	}
	stop_download(job);
}

/* --- starting --- */

static download_job *new_job(browsing_session *session, const char *url, const char *typed_name,
			     char *file_name, int handle, int64_t offset, int64_t part_start)
{
	// A file larger than the size limit must fail with EFBIG (and go on in a part file), not
	// end the program.
	signal(SIGXFSZ, SIG_IGN);
	// Takes over file_name and the handle, and copies url and typed_name. The callback is set
	// before any load starts, and the folder is copied so that later parts open where the job
	// began.
	download_job *job = mem_calloc<download_job>();
	job->url = heap_copy_string(url);
	job->status.end = download_status_changed;
	job->status.end_data = job;
	job->offset = offset;
	job->part_start = part_start;
	// Not 0 marks a continued file, whose old content survives an error answer.
	job->continued_from = offset;
	job->folder = heap_copy_string(session->terminal ? session->terminal->directory : "");
	job->typed_name = heap_copy_string(typed_name);
	job->file_name = file_name;
	job->handle = handle;
	job->session = session;
	add_to_list(all_downloads, &job->list);
	return job;
}

static void format_http_date(char *buffer, size_t size, time_t when)
{
	// Fixed English names, because the header's format does not follow the user's locale. Time 0
	// gives "Thu, 01 Jan 1970 00:00:00 GMT".
	static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
					   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	struct tm tm;
	gmtime_r(&when, &tm);
	snprintf(buffer, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
		 months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A continued file asks for the rest only while the server's object is still the one the file
// holds: the time the file was stamped with (download_utime) goes out as If-Range, so a changed
// object comes whole.
static void offer_resume_validator(download_job *job)
{
	if (!job->offset || !download_utime || job->handle < 0)
		return;
	connection_record *c = job->status.connection;
	// Applies only while no answer has come (the record has no head yet) and the connection will
	// ask from exactly the job's offset.
	if (!c || !c->cached || c->cached->head || c->data_offset != job->offset)
		return;
	struct stat st;
	if (fstat(job->handle, &st) || !S_ISREG(st.st_mode))
		return;
	char date[64];
	format_http_date(date, sizeof date, st.st_mtime);
	int length;
	char *head = str_new(&length);
	// A made-up answer head is put into the empty record, so the request code finds a
	// Last-Modified date there to send along. The record keeps the text.
	str_add(&head, &length, "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nLast-Modified: ");
	str_add(&head, &length, date);
	str_add(&head, &length, "\r\n\r\n");
	c->cached->head = head;
}

static void start_job_load(download_job *job, int allow_flags)
{
	start_url_load(job->url, nullptr, &job->status, PRI_MAIN, NC_IF_MOD, 1, allow_flags,
		       job->offset);
	// The load may have ended inside the call above, for example with an error, and freed the job.
	if (job_in_list(job))
		offer_resume_validator(job);
}

void start_link_download(browsing_session *session, const char *typed_name, int mode)
{
	if (!session->download_url)
		return;
	// A copy, because the fragment is cut off in place and the session keeps its own text. new_job
	// makes another, so this one is freed after either outcome.
	char *url = heap_copy_string(session->download_url);
	char *fragment = take_url_fragment(url);
	free_text(fragment);
	int handle;
	char *file_name;
	int64_t offset, part_start;
	if (prepare_download_file(session, typed_name, mode, &handle, &file_name, &offset,
				  &part_start)) {
		mem_free(url);
		return;
	}
	download_job *job = new_job(session, url, typed_name, file_name, handle, offset,
				    part_start);
	mem_free(url);
	start_job_load(job, session->download_allow_flags);
	if (job_in_list(job) && session->terminal)
		open_download_box(session->terminal, job, session);
}

// A new temporary file for a program (0600): its handle and name, or -1 (reported). The
// program gets the decoded body, so the name carries the extension of the decoded object
// (x.txt, not x.txt.gz).
static int open_temporary_file(browsing_session *session, const char *url, const char *head,
			       char **name)
{
	char *suggested = download_file_name(url, head, 1);
	const char *dot = suggested ? strrchr(suggested, '.') : nullptr;
	char extension[8] = "";
	// The length includes the dot: ".html" is kept, while a longer ending such as ".torrent" is
	// dropped.
	if (dot && strlen(dot) <= 5) {
		copy_bounded(extension, dot, sizeof extension);
		replace_unsafe_filename_chars(extension + 1);
	}
	free_text(suggested);
	const char *folder = getenv("TMPDIR");
	if (!folder || !*folder)
		folder = "/tmp";
	// The mask leaves six hex digits, built from the process number, the clock and the try number,
	// so another try gives another name.
	for (int i = 0; i < 10000; i++) {
		char candidate[4200];
		snprintf(candidate, sizeof candidate, "%s/orvik%06x%s", folder,
			 (unsigned)((getpid() * 7919u + (unsigned)now_ms() + (unsigned)i * 104729u) &
				    0xffffff),
			 extension);
		// Exclusive creation tests for the name and takes it in one step, so a file that already
		// exists is never opened. -2 means the name is taken and the next one is tried.
		int h = open_download_file(session, "", candidate,
					   DOWNLOAD_EXCLUSIVE | DOWNLOAD_QUIET_EXISTING, 0600);
		if (h == -2) {
			if (!session->type_query_request)
				return -1;
			continue;
		}
		if (h >= 0)
			*name = heap_copy_string(candidate);
		return h;
	}
	if (session->terminal)
		show_message_box(session->terminal, nullptr, TEXT_(T_DOWNLOAD_ERROR), AL_CENTER,
				 TEXT_(T_COULD_NOT_CREATE_TEMPORARY_FILE), nullptr, 1,
				 TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
	return -1;
}

// Ends the question of what to do with a loaded object in one of three ways: the program gets the
// URL itself, the program gets a temporary file, or the data goes to the typed file. Once there is
// a request, it is released or handed to the job on all of these paths.
void type_query_to_download(browsing_session *session, const char *typed_name, int mode)
{
	url_request *request = session->type_query_request;
	if (!request)
		return;
	const char *url = request->url;
	cache_record *record = request->status.cached;
	const char *head = record ? record->head : nullptr;
	char *program = session->type_query_program;
	// The URL goes straight to the program only while the load is unfinished, when it carries no
	// POST data, and when the shell check accepts it. Otherwise a file is made.
	if (program && session->type_query_takes_url && request->state != RQ_DONE &&
	    !strchr(url, POST_CHAR) && !check_shell_safe_string(url)) {
		char *command = substitute_file_name(program, url, 0);
		if (session->terminal)
			run_on_terminal(session->terminal, command, nullptr,
					session->type_query_block ? 1 : 0);
		mem_free(command);
		release_url_request(&session->type_query_request);
		kill_background_connections();
		return;
	}
	int handle;
	char *file_name = nullptr;
	int64_t offset = 0, part_start = 0;
	if (program) {
		handle = open_temporary_file(session, url, head, &file_name);
		if (handle < 0) {
			release_url_request(&session->type_query_request);
			return;
		}
	} else if (!typed_name ||
		   prepare_download_file(session, typed_name, mode, &handle, &file_name, &offset,
					 &part_start)) {
		release_url_request(&session->type_query_request);
		return;
	}
	// For a program the temporary name also serves as the typed name, so for_each_part finds the
	// file to delete. The URL still belongs to the request, so new_job must copy it before the
	// release below.
	download_job *job = new_job(session, url, program ? file_name : typed_name, file_name,
				    handle, offset, part_start);
	if (program) {
		job->program = substitute_file_name(program, file_name, 0);
		free_text(session->type_query_program);
		session->type_query_program = nullptr;
		job->decode_at_end = 1;
	}
	job->block = session->type_query_block;
	char *encoding = content_encoding_of(head, url);
	if (encoding && !encoding_extension(encoding))
		job->decode_at_end = 1;
	free_text(encoding);
	if (offset) {
		// A continued file needs the data from its end on: a load of its own.
		release_url_request(&session->type_query_request);
		start_job_load(job, session->type_query_allow_flags);
	} else {
		// A new file takes over the running load, so data already received is not requested again.
		// The job's callback may run at once, hence the check that follows.
		release_url_request_to(&session->type_query_request, &job->status, PRI_MAIN);
	}
	if (job_in_list(job) && session->terminal)
		open_download_box(session->terminal, job, session);
}

void stop_session_downloads(browsing_session *session)
{
	foreach_record_safe(download_job, d, next, all_downloads) {
		if (d->session != session)
			continue;
		// A download for a program ends with its session. A plain one goes on without it, and
		// download_session then finds another session for its messages.
		if (d->program)
			stop_download(d);
		else
			d->session = nullptr;
	}
}

void free_downloads_at_exit()
{
	// The head is read anew in each round, because stop_download removes the entry it is given.
	while (!list_empty(all_downloads))
		stop_download(list_record<download_job>(all_downloads.next));
}

int plain_download_active()
{
	foreach_record(download_job, d, all_downloads)
		if (!d->program)
			return 1;
	return 0;
}

/* --- the progress box --- */

void append_duration(char **text, int *length, int64_t seconds)
{
	// Hours appear from one hour on or when there are days: 75 gives "1:15", 3661 gives "1:01:01"
	// and 90061 gives "1d 1:01:01".
	if (seconds < 0) {
		str_add(text, length, "0:00");
		return;
	}
	int days = 0;
	if (seconds >= 86400) {
		days = (int)(seconds / 86400);
		str_add_format(text, length, "%ud ", (unsigned)days);
		seconds %= 86400;
	}
	if (seconds >= 3600 || days)
		str_add_format(text, length, "%d:%02d", (int)(seconds / 3600),
			       (int)(seconds / 60 % 60));
	else
		str_add_format(text, length, "%d", (int)(seconds / 60));
	str_add_format(text, length, ":%02d", (int)(seconds % 60));
}

// Returns a new text for the caller to free, empty while the size is unknown. With pad the result
// is four columns wide, as in "  5%", " 25%" and "100%", so the figure does not move in the box.
char *download_percent_text(download_job *job, int pad)
{
	int length;
	char *text = str_new(&length);
	transfer_progress *p = job->status.progress;
	if (job->status.state != S_TRANS || !p || p->expected_size <= 0)
		return text;
	// The data position (a continued file's bytes included), as "Received" shows it.
	int64_t percent = p->start_offset * 100 / p->expected_size;
	if (percent < 0)
		percent = 0;
	if (percent > 100)
		percent = 100;
	if (pad && percent < 10)
		str_add(&text, &length, "  ");
	else if (pad && percent < 100)
		str_add(&text, &length, " ");
	str_add_format(&text, &length, "%d%%", (int)percent);
	return text;
}

static char *status_text(download_job *job, text_terminal *term)
{
	int length;
	char *text = str_new(&length);
	transfer_progress *p = job->status.progress;
	// In the first 100 ms there is too little to work out a speed from, so the state's name is
	// shown instead.
	if (job->status.state != S_TRANS || !p || p->elapsed_ms < 100) {
		const char *t = connection_state_text(job->status.state);
		if (job->status.state == S_WAIT_REDIR)
			t = TEXT_(T_WAITING_FOR_REDIRECT_CONFIRMATION);
		if (t)
			str_add(&text, &length, translate_text(t, term));
		return text;
	}
	append_received_count(&text, &length, p, term);
	if (p->expected_size >= 0)
		str_add(&text, &length, " ");
	str_add(&text, &length, "\n");
	append_transfer_speeds(&text, &length, p, term,
			       p->elapsed_ms >= 20000 ? TEXT_(T_AVERAGE_SPEED) : TEXT_(T_SPEED),
			       TEXT_(T_CURRENT_SPEED));
	int64_t average = transfer_average_speed(p);
	str_add(&text, &length, "\n");
	str_add(&text, &length, translate_text(TEXT_(T_ELAPSED_TIME), term));
	str_add(&text, &length, " ");
	append_duration(&text, &length, p->elapsed_ms / 1000);
	// Needs a known size and a speed above 0, which also avoids a division by zero. With 1000
	// bytes expected, 400 reached and 200 per second, the estimate is 3 seconds, shown as "0:03".
	if (p->expected_size >= p->start_offset && average > 0) {
		str_add(&text, &length, ", ");
		str_add(&text, &length, translate_text(TEXT_(T_ESTIMATED_TIME), term));
		str_add(&text, &length, " ");
		append_duration(&text, &length, (p->expected_size - p->start_offset) / average);
	}
	return text;
}

// Lays the box out twice: first without a terminal, to measure width and height, then at the
// centred position, to draw. A row added to one pass must be added to the other, or the frame no
// longer fits.
static void download_box_layout(dialog_instance *dlg)
{
	download_job *job = (download_job *)dlg->desc->udata;
	text_terminal *term = dialog_terminal(dlg);
	redraw_lower_windows(dlg->window);
	// The window is known here, so the job learns its box from the layout; redraw_box and
	// close_download_box work through it.
	job->box = dlg->window;
	char *url = url_without_post(job->url);
	char *state = status_text(job, term);
	transfer_progress *p = job->status.progress;
	// The positive size also protects the division that fills the bar below.
	int bar = job->status.state == S_TRANS && p && p->expected_size > 0;
	bool braille = terminal_is_braille(term);
	unsigned char color = dialog_text_color(term);
	int max = 0, min = 0;
	widen_to_longest_line(term, url, &max, AL_LEFT);
	widen_to_longest_line(term, state, &max, AL_LEFT);
	widen_to_longest_word(term, url, &min, AL_LEFT);
	widen_to_longest_word(term, state, &min, AL_LEFT);
	widen_to_button_row(term, dlg->states, dlg->count, &max);
	widen_to_widest_button(term, dlg->states, dlg->count, &min);
	if (bar && !braille && max < term->width - 12)
		max = term->width - 12;
	int w = dialog_inner_width(term, max, min);
	if (!braille && w > term->width - 12)
		w = term->width - 12;
	if (w < 1)
		w = 1;
	int rw = 0, y = 0;
	layout_wrapped_text(dlg, nullptr, url, 0, &y, w, &rw, color, AL_LEFT);
	y += bar ? 2 : 1;
	layout_wrapped_text(dlg, nullptr, state, 0, &y, w, &rw, color, AL_LEFT);
	y++;
	layout_buttons(dlg, nullptr, dlg->states, dlg->count, 0, &y, w, &rw, AL_CENTER);
	if (bar && rw < w)
		rw = w;
	dlg->width = rw + 12;
	dlg->height = y + 4;
	dialog_center(dlg);
	dialog_draw_frame(dlg);
	y = dlg->y + 3;
	layout_wrapped_text(dlg, term, url, dlg->x + 6, &y, rw, nullptr, color, AL_LEFT);
	y++;
	if (bar) {
		int bw = rw - 6;
		if (braille && bw > 33)
			bw = 33;
		if (bw < 1)
			bw = 1;
		// Cells in proportion to the data position: a bar of 40 cells at byte 250 of 1000 fills
		// 10. The limits below keep it inside the brackets when the position passes the expected
		// size.
		int64_t filled = bw * p->start_offset / p->expected_size;
		if (filled < 0)
			filled = 0;
		if (filled > bw)
			filled = bw;
		int x = dlg->x + 6;
		put_cell(term, x, y, '[', color);
		for (int i = 0; i < bw; i++) {
			if (i < filled)
				put_cell(term, x + 1 + i, y, braille ? '*' : ' ', braille ? 127 : 7);
		}
		put_cell(term, x + 1 + bw, y, ']', color);
		char *percent = download_percent_text(job, 1);
		put_text(term, x + bw + 4, y, (int)strlen(percent), percent, braille ? 7 : 56);
		mem_free(percent);
		y++;
	}
	layout_wrapped_text(dlg, term, state, dlg->x + 6, &y, rw, nullptr, color, AL_LEFT);
	y++;
	layout_buttons(dlg, term, dlg->states, dlg->count, dlg->x + 6, &y, rw, nullptr, AL_CENTER);
	mem_free(url);
	mem_free(state);
}

static void download_box_abort(dialog_instance *dlg)
{
	download_job *job = (download_job *)dlg->desc->udata;
	// The job may be gone when its window closes, so the list is asked before the pointer is used.
	// A window that is not the job's current box leaves the field alone.
	if (job_in_list(job) && job->box == dlg->window)
		job->box = nullptr;
}

static int background_button(dialog_instance *dlg, dialog_control_state *)
{
	// Deferred, as in the two handlers below, because the action closes the very window whose
	// button is still being handled.
	defer_call(close_box_deferred, dlg->desc->udata);
	return 0;
}

static int abort_button(dialog_instance *dlg, dialog_control_state *)
{
	defer_call(stop_download_deferred, dlg->desc->udata);
	return 0;
}

static int abort_delete_button(dialog_instance *dlg, dialog_control_state *)
{
	defer_call(abort_delete_deferred, dlg->desc->udata);
	return 0;
}

void open_download_box(text_terminal *term, download_job *job, browsing_session *session)
{
	// A job has at most one box, and a job that ended before this call is ignored.
	if (!job_in_list(job) || job->box)
		return;
	job->session = session;
	dialog_scrolling_layout = download_box_layout;
	dialog_desc *desc = dialog_desc_alloc(3, 0, nullptr);
	desc->title = TEXT_(T_DOWNLOAD);
	desc->layout = download_box_layout;
	desc->abort_hook = download_box_abort;
	desc->udata = job;
	desc->align = AL_LEFT;
	dialog_control *c = desc->controls;
	// Enter and Esc both belong to this button, so leaving the box in the usual way lets the
	// download go on.
	c[0] = {D_BUTTON, B_ENTER | B_ESC, 0, background_button, nullptr, 0, nullptr, {},
		TEXT_(T_BACKGROUND)};
	c[1] = {D_BUTTON, 0, 0, abort_button, nullptr, 0, nullptr, {}, TEXT_(T_ABORT)};
	// A program's job gets no such button, since aborting it deletes its file in any case.
	if (!job->program)
		c[2] = {D_BUTTON, 0, 0, abort_delete_button, nullptr, 0, nullptr, {},
			TEXT_(T_ABORT_AND_DELETE_FILE)};
	show_dialog(term, desc, owned_list_new(desc, nullptr));
}
