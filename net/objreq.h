// Object requests: what the browsing side (and the filter mode) holds while a URL is loaded.
//
// A request embeds the load_status through which the scheduler reports, follows redirects,
// repeats a load with credentials after a 401 or 407 answer, asks whether to accept a doubtful
// certificate, protocol or cipher, and calls its owner's progress function from a timer, paced
// so that a fast transfer does not redraw the screen hundreds of times a second. Requests are
// reference counted: a session, a frame and a download may share one.
#pragma once

#include <cstdint>

#include "net/sched.h"
#include "runtime/lists.h"

struct cache_record;
struct timer_entry;
struct url_request;

// The request states that owners read.
enum {
	RQ_LOADING = 0,	 // nothing to show yet
	RQ_ARRIVING = 1, // data to show is arriving
	RQ_FAILED = -1,	 // failed, nothing to show
	RQ_ERROR = -2,	 // finished with an error; what arrived can be shown
	RQ_DONE = -3,	 // finished
};

// Which dialog a request waits for.
enum {
	RQ_NO_DIALOG = 0,
	RQ_AUTH_DIALOG = 1,
	RQ_CERTIFICATE_QUESTION = 2,
};

typedef void (*request_progress_function)(url_request *request, void *data);

struct url_request {
	list_head list; // all requests of the program
	int refcount;
	uint64_t serial;
	uint64_t terminal_serial; // 0 without a terminal (the filter mode)
	load_status status;	  // its end function is request_status_changed
	cache_record *held;	  // the record the status names, referenced
	cache_record *shown;	  // the first record worth showing, referenced
	char *first_url;
	char *url;		  // after redirects
	char *referrer;		  // or none
	char *fragment;		  // of the last redirect target, or none
	int priority;
	int cache_mode;
	request_progress_function progress;
	void *progress_data;
	int redirect_count;
	int state;		  // RQ_*
	int dialog;		  // RQ_*_DIALOG / RQ_CERTIFICATE_QUESTION
	int rejected;		  // the certificate question was answered no
	timer_entry *timer;
	int64_t last_length;	  // the shown record's length at the last timer run
	int64_t last_call_ms;
	int64_t start_ms;
};

// A pending certificate question (its message box owns it; the open ones are listed here).
struct certificate_question {
	list_head list;
	uint64_t terminal_serial;
	char *host;
	int host_flag; // HOST_FLAG_INVALID_CERTIFICATE, _DOWNGRADED_TLS or _INSECURE_CIPHER
	int state;     // the state of the failed check
};

// The authentication dialog's data (the dialog owns it; free_auth_dialog_data frees it).
struct auth_dialog_data {
	char user[257];	    // typed by the user, up to 256 bytes
	char password[257];
	char *realm;
	int proxy;	    // 1 for a 407 answer
	uint64_t request_serial;
	const char *title;  // an interface text reference
	char *message;	    // "Enter username for " realm ["\n" "at " host]
};

// The terminals and dialogs of the requests: the dialog toolkit's unless a test puts its own
// record here (none: every request counts as one whose terminal has gone).
struct request_dialog_ops {
	int (*terminal_exists)(uint64_t terminal_serial);
	// Opens the question's message box ("No" on Esc, "Yes" on Enter) with its title and text;
	// the buttons call reject_certificate_button / accept_certificate_button.
	void (*show_certificate_question)(certificate_question *question, const char *title,
					  const char *text);
	// Opens the dialog: the message, the fields "User ID" and "Password", the buttons "OK"
	// (auth_dialog_ok) and "Cancel" (auth_dialog_cancel).
	void (*show_auth_dialog)(uint64_t terminal_serial, auth_dialog_data *data);
};
extern const request_dialog_ops *request_dialogs;

// Creates the request (reference count 1), stores it in *where and starts loading the URL.
void open_url_request(uint64_t terminal_serial, const char *url, const char *referrer,
		      int priority, int cache_mode, int allow_flags,
		      request_progress_function progress, void *progress_data, url_request **where);
// Another reference, stored in *where.
void share_url_request(url_request *request, url_request **where);
// Empties *where; the last reference moves the status's interest to new_status (or none at
// new_priority) and frees the request.
void release_url_request_to(url_request **where, load_status *new_status, int new_priority);
// The same with no new status, priority 5: the connection may go on to fill the cache.
void release_url_request(url_request **where);
// After the owner has consumed the data below position: a request that holds the only
// reference lets its connection drop that data. Only for states 1, -2 and -3.
void detach_object_connection(url_request *request, int64_t position);

// The status's end function, and the timer that calls the progress function.
void request_status_changed(load_status *status, void *request);
void request_progress_timer(void *request);

// The certificate question's answers.
void answer_certificate_question(certificate_question *question, int accepted);
void accept_certificate_button(certificate_question *question);
void reject_certificate_button(certificate_question *question);
// Two questions are the same when host and state are equal.
int same_certificate_question(const certificate_question *a, const certificate_question *b);
// The message box went away without an answer (its terminal closed).
void certificate_question_closed(certificate_question *question);

// Fills the dialog's title and message for a 401 (proxy 0) or 407 answer.
void auth_dialog_layout(auth_dialog_data *data, url_request *request, const char *realm,
			int proxy);
// The buttons: remember the typed credential and load again, or show the answer's page.
void auth_dialog_ok(auth_dialog_data *data);
void auth_dialog_cancel(auth_dialog_data *data);
void free_auth_dialog_data(auth_dialog_data *data);

// The request with this serial, or none.
url_request *find_request_by_serial(uint64_t serial);

// Test seam: the list of all requests.
list_head *request_list_for_tests();
