// Connection states and their texts, HTTP dates, and command templates.
#include "net/states.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "intl/text_ref.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/lists.h"
#include "runtime/string.h"

// One row of the state table.
struct state_text_row {
	int32_t state;
	int text; // interface text number
};

// The rows are searched from the top, so their order has no meaning. The end mark is the negative
// text number and not the state, because state 0 is also S_WAIT, the first row.
static const state_text_row state_texts[] = {
	{S_WAIT, T_WAITING_IN_QUEUE},
	{S_DNS, T_LOOKING_UP_HOST},
	{S_CONN, T_MAKING_CONNECTION},
	{S_CONN_ANOTHER, T_MAKING_CONNECTION_TO_ANOTHER_ADDRESS},
	{S_SOCKS_NEG, T_MAKING_SOCKS_CONNECTION},
	{S_SSL_NEG, T_SSL_NEGOTIATION},
	{S_SENT, T_REQUEST_SENT},
	{S_LOGIN, T_LOGGING_IN},
	{S_GETH, T_GETTING_HEADERS},
	{S_PROC, T_SERVER_IS_PROCESSING_REQUEST},
	{S_TRANS, T_TRANSFERRING},
	{S_OK, T_OK},
	{S_INTERRUPTED, T_INTERRUPTED},
	{S_EXCEPT, T_SOCKET_EXCEPTION},
	{S_INTERNAL, T_INTERNAL_ERROR},
	{S_OUT_OF_MEM, T_OUT_OF_MEMORY},
	{S_NO_DNS, T_HOST_NOT_FOUND},
	{S_CANT_WRITE, T_ERROR_WRITING_TO_SOCKET},
	{S_CANT_READ, T_ERROR_READING_FROM_SOCKET},
	{S_MODIFIED, T_DATA_MODIFIED},
	{S_BAD_URL, T_BAD_URL_SYNTAX},
	{S_BAD_PROXY, T_BAD_PROXY_SYNTAX},
	{S_TIMEOUT, T_RECEIVE_TIMEOUT},
	{S_RESTART, T_REQUEST_MUST_BE_RESTARTED},
	{S_STATE, T_CANT_GET_SOCKET_STATE},
	{S_CYCLIC_REDIRECT, T_CYCLIC_REDIRECT},
	{S_LARGE_FILE, T_TOO_LARGE_FILE},
	{S_HTTP_ERROR, T_BAD_HTTP_RESPONSE},
	{S_HTTP_100, T_HTTP_100},
	{S_HTTP_204, T_NO_CONTENT},
	{S_HTTPS_FWD_ERROR, T_HTTPS_FWD_ERROR},
	{S_INVALID_CERTIFICATE, T_INVALID_CERTIFICATE},
	{S_DOWNGRADED_METHOD, T_DOWNGRADED_METHOD},
	{S_INSECURE_CIPHER, T_INSECURE_CIPHER},
	{S_FILE_TYPE, T_UNKNOWN_FILE_TYPE},
	{S_FILE_ERROR, T_ERROR_OPENING_FILE},
	{S_FTP_ERROR, T_BAD_FTP_RESPONSE},
	{S_FTP_UNAVAIL, T_FTP_SERVICE_UNAVAILABLE},
	{S_FTP_LOGIN, T_BAD_FTP_LOGIN},
	{S_FTP_PORT, T_FTP_PORT_COMMAND_FAILED},
	{S_FTP_NO_FILE, T_FILE_NOT_FOUND},
	{S_FTP_FILE_ERROR, T_FTP_FILE_ERROR},
	{S_SSL_ERROR, T_SSL_ERROR},
	{S_NO_SSL, T_NO_SSL},
	{S_BAD_SOCKS_VERSION, T_BAD_SOCKS_VERSION},
	{S_SOCKS_REJECTED, T_SOCKS_REJECTED_OR_FAILED},
	{S_SOCKS_NO_IDENTD, T_SOCKS_NO_IDENTD},
	{S_SOCKS_BAD_USERID, T_BAD_SOCKS_USERID},
	{S_SOCKS_UNKNOWN_ERROR, T_SOCKS_UNKNOWN_ERROR},
	{S_NO_SMB_CLIENT, T_NO_SMB_CLIENT},
	{S_BLOCKED_URL, T_BLOCKED_URL},
	{S_NO_PROXY, T_NO_PROXY},
	{S_SMB_NOT_ALLOWED, T_SMB_NOT_ALLOWED},
	{S_FILE_NOT_ALLOWED, T_FILE_NOT_ALLOWED},
	{S_WAIT_REDIR, T_WAITING_FOR_REDIRECT_CONFIRMATION},
	{0, -1},
};

// A plain negation works for ordinary system errors: 111 becomes -111. Numbers from 2000000000 to
// 2000000900 are refused because their negation would read as S_OK or one of the program's own
// errors.
int32_t errno_to_state(int error_number)
{
	if (error_number <= 0 || (error_number >= -S_OWN_LAST && error_number <= -S_OWN_FIRST))
		return S_UNKNOWN_ERROR;
	return -error_number;
}

// The system error texts handed out so far.
struct errno_text {
	list_head links;
	char *text;
};

static list_head errno_texts = {&errno_texts, &errno_texts};

// Keeps one copy of each distinct text, since the buffer behind strerror may be overwritten by a
// later call. The returned pointer stays good until free_errno_texts.
static const char *cached_errno_text(const char *text)
{
	foreach_record(errno_text, e, errno_texts)
		if (!strcmp(e->text, text))
			return e->text;
	errno_text *e = mem_alloc<errno_text>();
	e->text = heap_copy_string(text);
	add_to_list(errno_texts, &e->links);
	return e->text;
}

const char *connection_state_text(int32_t state)
{
	// Progress states and the program's own band are looked up in the table. Any other negative
	// state is taken as a negated system error number.
	if (state >= 0 || (state >= S_OWN_FIRST && state <= S_OWN_LAST)) {
		for (const state_text_row *r = state_texts; r->text >= 0; r++)
			if (r->state == state)
				return TEXT_(r->text);
		return TEXT_(T_UNKNOWN_ERROR);
	}
	// The negation is done in 64 bits because the lowest 32-bit value has no positive counterpart:
	// -2147483648 becomes 2147483648, which exceeds INT_MAX and gets the unknown text.
	int64_t error_number = -(int64_t)state;
	if (error_number > INT_MAX)
		return TEXT_(T_UNKNOWN_ERROR);
	// strerror may change errno, so it is put back and asking for a text does not disturb a caller
	// that still has to look at errno.
	int saved = errno;
	const char *text = strerror((int)error_number);
	errno = saved;
	if (!text || !*text)
		return TEXT_(T_UNKNOWN_ERROR);
	return cached_errno_text(text);
}

void free_errno_texts()
{
	// The safe form of the loop fetches the next entry beforehand, because the current one is
	// freed in the body. Unlinking each entry leaves an empty list that can be filled again.
	foreach_record_safe(errno_text, e, next, errno_texts) {
		del_from_list(&e->links);
		mem_free(e->text);
		mem_free(e);
	}
}

static bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// Reads exactly n digits.
static bool read_digits(const char *&p, int n, int *value)
{
	*value = 0;
	// p moves along in the caller. On failure it stays at the offending character, and the
	// terminating zero counts as one, so a short text is not read past its end.
	for (int i = 0; i < n; i++, p++) {
		if (!is_digit(*p))
			return false;
		*value = *value * 10 + (*p - '0');
	}
	return true;
}

// Reads a three-letter month name (ASCII case ignored): 0 to 11.
static bool read_month(const char *&p, int *month)
{
	// Month m stands at offset 3 * m: "Mar" matches at offset 6 and gives 2, the zero-based number
	// that struct tm wants.
	static const char names[] = "janfebmaraprmayjunjulaugsepoctnovdec";
	if (!p[0] || !p[1] || !p[2])
		return false;
	for (int m = 0; m < 12; m++) {
		if (!differs_nocase(p, names + 3 * m, 3)) {
			*month = m;
			p += 3;
			return true;
		}
	}
	return false;
}

time_t parse_http_date_time(const char *text)
{
	// A failure and the epoch itself both come out as 0 here; callers that must tell them apart
	// use parse_http_date.
	time_t t;
	return parse_http_date(text, &t) ? t : 0;
}

int parse_http_date(const char *text, time_t *when)
{
	// The weekday is skipped unread, up to the first space. *when is written only on success.
	const char *p = strchr(text, ' ');
	if (!p)
		return 0;
	p++;
	struct tm tm;
	memset(&tm, 0, sizeof tm);
	int day, month, year = 0, hour, minute, second;
	// After the weekday a digit means that the day comes first; anything else must be the month
	// name of the asctime form, whose year stands at the end.
	bool asctime_form = !is_digit(*p);
	if (!asctime_form) {
		if (!read_digits(p, 2, &day) || (*p != '-' && *p != ' '))
			return 0;
		p++;
		if (!read_month(p, &month))
			return 0;
		// The character after the month picks the year's length: a space announces four digits, a
		// dash two.
		if (*p == ' ') {
			p++;
			if (!read_digits(p, 4, &year))
				return 0;
		} else if (*p == '-') {
			p++;
			if (!read_digits(p, 2, &year))
				return 0;
			// Two-digit years from 70 belong to the 1900s, lower ones to the 2000s: 94 gives 1994
			// and 69 gives 2069.
			year += year < 70 ? 2000 : 1900;
		} else {
			return 0;
		}
		if (*p++ != ' ')
			return 0;
	} else {
		if (!read_month(p, &month))
			return 0;
		// The asctime form pads a one-digit day with a second space, so a run of spaces is
		// accepted.
		while (*p == ' ')
			p++;
		if (!is_digit(*p))
			return 0;
		day = *p++ - '0';
		if (is_digit(*p))
			day = day * 10 + (*p++ - '0');
		if (*p++ != ' ')
			return 0;
	}
	// The tests must stay in this order, as each one moves p on to the next field.
	if (!read_digits(p, 2, &hour) || *p++ != ':' || !read_digits(p, 2, &minute) ||
	    *p++ != ':' || !read_digits(p, 2, &second))
		return 0;
	if (asctime_form && (*p++ != ' ' || !read_digits(p, 4, &year)))
		return 0;
	// A zone name after a space is accepted without being read; the time is taken as UTC in any
	// case.
	if (*p != ' ' && *p)
		return 0;
	tm.tm_year = year - 1900;
	tm.tm_mon = month;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	time_t t = timegm(&tm);
	// -1 is also the last second of 1969, which timegm gives back normalised.
	if (t == (time_t)-1 && tm.tm_year != 69)
		return 0;
	*when = t;
	return 1;
}

char *substitute_file_name(const char *command_template, const char *file_name, int dos_form)
{
	// The slashes are changed in a private copy, which leaves the caller's name as it was.
	char *name = heap_copy_string(file_name);
	if (dos_form)
		for (char *p = name; *p; p++)
			if (*p == '/')
				*p = '\\';
	int length;
	char *command = str_new(&length);
	for (const char *p = command_template; *p; p++) {
		// There is no escape for a literal percent sign: "%%" inserts the quoted name twice.
		if (*p == '%')
			add_shell_quoted(&command, &length, name);
		else
			str_add_char(&command, &length, *p);
	}
	mem_free(name);
	char *result = os_path_copy(command);
	mem_free(command);
	return result;
}
