// Downloads: copying the data of a URL into a file while the user goes on browsing.
//
// Each download has its own status with the scheduler, writes data as it arrives, continues a
// file begun before, goes on in part files ("name.part-2", ...) when the file system refuses a
// larger file, shows its progress in a box that can be sent to the background, and at the end
// runs its program or stamps the file with the server's modification time. All downloads of all
// sessions are in one list, most recent first.
#pragma once

#include <cstdint>
#include <ctime>

#include "net/sched.h"
#include "runtime/lists.h"

struct browsing_session;
struct text_terminal;
struct term_window;

struct download_job {
	list_head list;
	char *url;		  // with its POST part, if any
	load_status status;	  // end function download_status_changed
	unsigned char decode_at_end; // write the decoded body only when the transfer ends
	char *folder;		  // the terminal's working folder when the download began
	char *typed_name;	  // the name as the user gave it (or the temporary file's)
	char *file_name;	  // the file being written now: the typed name or a part name
	int64_t offset;		  // bytes written over all parts
	int64_t part_start;	  // where the current file began
	int handle;		  // -1 when closed
	int redirect_count;
	int data_written;	  // 1 once some data was written
	char *program;		  // run on the file when done, or none
	int delete_files;	  // "Abort and delete file": remove every part when stopping
	int block;		  // the program runs in the foreground
	time_t modified;	  // from Last-Modified; 0 none
	int64_t continued_from;	  // the offset a continued file had when the download began
	browsing_session *session;
	term_window *box;	  // the progress box, or none
	term_window *second;	  // a second window, or none
	int64_t last_redraw_ms;	  // when the box was last drawn
};

extern list_head all_downloads;

// The continuations of the download-target question: mode 0 new file, 1 overwrite, 2 continue.
void start_link_download(browsing_session *session, const char *typed_name, int mode);
// "Save" (a typed name) or "Open" (none: a temporary file and the program) of the type question.
void type_query_to_download(browsing_session *session, const char *typed_name, int mode);

// Opens the file for a new download: 0, or -1 after a reported failure.
[[nodiscard]] int prepare_download_file(browsing_session *session, const char *typed_name, int mode,
					int *handle, char **file_name, int64_t *offset,
					int64_t *part_start);
// Open flags of open_download_file.
enum {
	DOWNLOAD_EXCLUSIVE = 2, // fail when the file exists
	DOWNLOAD_KEEP = 4,	// no truncation
	DOWNLOAD_QUIET_EXISTING = 8, // answer -2 for an existing file
};
// The handle; -1 after reporting a failure (when a session is given); -2 for an existing file
// with DOWNLOAD_QUIET_EXISTING. The name is relative to the folder. mode: the permissions.
[[nodiscard]] int open_download_file(browsing_session *session, const char *folder, const char *name,
				     int flags, int mode = 0666);
// Whether a download writes to that file (stopping those downloads when abort is set).
int download_target_busy(const char *name, const char *folder, int abort);
// A copy of the name with a leading "~/" (or "~\") replaced by HOME.
[[nodiscard]] char *expand_home_path(const char *name);
// name.part-2 after name, name.part-10 after name.part-9 (a new text).
[[nodiscard]] char *next_part_name(const char *name);

void download_status_changed(load_status *status, void *job);
// Writes at the job's offset, going on in part files on EFBIG: 0 or -1 (reported).
[[nodiscard]] int write_download_data(download_job *job, const unsigned char *data, int64_t length);
void stop_download(download_job *job);
void abort_download_delete_file(download_job *job);
void close_download_box(download_job *job);
void free_downloads_at_exit();
// Stops the downloads of the session that run a program; the others forget the session.
void stop_session_downloads(browsing_session *session);

void open_download_box(text_terminal *term, download_job *job, browsing_session *session);
// "  7%", " 42%", "100%" with pad; empty when nothing is known (a new text).
[[nodiscard]] char *download_percent_text(download_job *job, int pad);
// 1 when some download runs no program (the exit question).
int plain_download_active();
// The job's session while it exists, else the most recent session, else none.
browsing_session *download_session(download_job *job);
// "1:02:05", "2:05", "3d 4:05:06"; a negative time shows "0:00".
void append_duration(char **text, int *length, int64_t seconds);
