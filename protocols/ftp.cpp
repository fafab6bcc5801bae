// The FTP client: login, transfer commands, data connections and the replies to them.
#include "protocols/ftp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include "config/options.h"
#include "dos/vpipe.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/sched.h"
#include "net/states.h"
#include "net/url.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "runtime/string.h"

// A finished control connection stays parked this long.
constexpr int64_t FTP_PARK_MS = 600000;
// The IP type of service of data sockets: throughput.
constexpr int FTP_DATA_TOS = 8;
// One read of a file's data; a handler call makes one read. The blocks that the cache makes
// for it stay below the allocator's threshold for mapping memory of their own, and the filter
// mode writes each out and frees it before the next comes: the same warm memory serves the
// whole transfer.
constexpr int FTP_FILE_READ = 65536;

static ftp_session_state *ftp_state(connection_record *c)
{
	return static_cast<ftp_session_state *>(c->protocol_data);
}

static void free_read_buffer(socket_read_buffer *b)
{
	mem_free(b->data);
	mem_free(b);
}

static void free_ftp_state(void *data)
{
	ftp_session_state *st = static_cast<ftp_session_state *>(data);
	if (st->control_buffer)
		free_read_buffer(st->control_buffer);
	if (st->file_buffer)
		mem_free(st->file_buffer);
	if (st->command_text)
		mem_free(st->command_text);
	mem_free(st);
}

static ftp_session_state *new_ftp_state(connection_record *c)
{
	free_protocol_data(c);
	ftp_session_state *st = mem_calloc<ftp_session_state>();
	c->protocol_data = st;
	c->protocol_data_free = free_ftp_state;
	return st;
}

char *ftp_new_empty_string(int *length)
{
	return str_new(length);
}

static void fail_and_retry(connection_record *c, int state)
{
	set_connection_state(c, state);
	retry_after_error(c);
}

void ftp_bad_reply(connection_record *c)
{
	end_connection(c, S_FTP_ERROR);
}

// ---- replies ----

static bool is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

int ftp_scan_reply(const unsigned char *data, int length, int *reply_length)
{
	int first = length < FTP_MAX_REPLY_LINE ? length : FTP_MAX_REPLY_LINE;
	const unsigned char *feed = static_cast<const unsigned char *>(memchr(data, '\n', (size_t)first));
	if (!feed)
		return length >= FTP_MAX_REPLY_LINE ? -1 : 0;
	int line_end = (int)(feed - data);
	if (line_end < 3 || !is_digit(data[0]) || !is_digit(data[1]) || !is_digit(data[2]) ||
	    (line_end > 3 && is_digit(data[3])))
		return -1;
	int code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
	if (code < 100)
		return -1;
	if (line_end == 3 || data[3] != '-') {
		*reply_length = line_end + 1;
		return code;
	}
	// A multi-line reply: up to a line that begins with the code and a blank.
	int at = line_end + 1;
	for (;;) {
		int rest = length - at;
		int window = rest < FTP_MAX_REPLY_LINE ? rest : FTP_MAX_REPLY_LINE;
		feed = static_cast<const unsigned char *>(memchr(data + at, '\n', (size_t)window));
		if (!feed)
			return rest >= FTP_MAX_REPLY_LINE || at >= FTP_MAX_REPLY ? -1 : 0;
		int end = (int)(feed - data);
		if (end - at >= 4 && !memcmp(data + at, data, 3) && data[at + 3] == ' ') {
			*reply_length = end + 1;
			return code;
		}
		at = end + 1;
		if (at >= FTP_MAX_REPLY)
			return -1;
	}
}

int ftp_parse_reply(connection_record *c, socket_read_buffer *buffer, int mode)
{
	arm_connection_timeout(c);
	for (;;) {
		int length;
		int code = ftp_scan_reply(buffer->data, buffer->length, &length);
		if (code <= 0 || mode == FTP_PEEK_REPLY)
			return code;
		kill_buffer_data(buffer, length);
		if (code >= 200)
			return code;
	}
}

// The text of the first reply in the buffer that is not preliminary; false when none is
// complete (or one is malformed: the caller's next take reports it).
static bool peek_final_reply(socket_read_buffer *buffer, const char **text, int *text_length)
{
	int at = 0;
	for (;;) {
		int length;
		int code = ftp_scan_reply(buffer->data + at, buffer->length - at, &length);
		if (code <= 0)
			return false;
		if (code >= 200) {
			*text = reinterpret_cast<const char *>(buffer->data + at);
			*text_length = length;
			return true;
		}
		at += length;
	}
}

// A decimal number of digits at text[*at], at most limit; -1 when there is none or it is larger.
static int64_t read_number(const char *text, int length, int *at, int64_t limit)
{
	if (*at >= length || !is_digit((unsigned char)text[*at]))
		return -1;
	int64_t value = 0;
	while (*at < length && is_digit((unsigned char)text[*at])) {
		value = value * 10 + (text[(*at)++] - '0');
		if (value > limit)
			return -1;
	}
	return value;
}

static int extended_passive_port(const char *text, int length)
{
	for (int i = 0; i + 4 < length; i++) {
		char d = text[i + 1];
		if (text[i] != '(' || is_digit((unsigned char)d) || text[i + 2] != d || text[i + 3] != d)
			continue;
		int at = i + 4;
		int64_t port = read_number(text, length, &at, 65535);
		if (port > 0 && at < length && text[at] == d)
			return (int)port;
	}
	return -1;
}

int ftp_reply_port(const char *text, int length)
{
	int at = 3;
	while (at < length && !is_digit((unsigned char)text[at]))
		at++;
	int64_t numbers[6];
	int count = 0;
	while (count < 6) {
		int64_t n = read_number(text, length, &at, 255);
		if (n < 0)
			break;
		numbers[count++] = n;
		if (count == 6 || at >= length || text[at] != ',')
			break;
		at++;
	}
	int port = -1;
	if (count == 6)
		port = (int)(numbers[4] * 256 + numbers[5]);
	else if (count == 2)
		port = (int)(numbers[0] * 256 + numbers[1]);
	if (port > 0)
		return port;
	return extended_passive_port(text, length);
}

int64_t ftp_reply_size(const char *text, int length)
{
	const char *feed = static_cast<const char *>(memchr(text, '\n', (size_t)length));
	int line = feed ? (int)(feed - text) : length;
	int open = -1;
	for (int i = 0; i < line; i++)
		if (text[i] == '(')
			open = i;
	if (open < 0)
		return -1;
	int at = open + 1;
	int64_t size = read_number(text, line, &at, INT64_MAX / 10 - 10);
	if (size < 0)
		return -1;
	while (at < line && text[at] == ' ')
		at++;
	if (line - at < 4 || differs_nocase(text + at, "byte", 4))
		return -1;
	return size;
}

// ---- the control connection ----

// Reads replies with the continuation; replies already buffered are handled at once.
static void read_control(connection_record *c, read_continuation next)
{
	ftp_session_state *st = ftp_state(c);
	socket_read_buffer *b = st->control_buffer;
	st->control_buffer = nullptr;
	if (!b && c->buffer && *static_cast<int *>(c->buffer) == SOCKET_READ_BUFFER)
		b = static_cast<socket_read_buffer *>(c->buffer);
	if (!b)
		b = new_socket_read_buffer();
	arm_connection_timeout(c);
	start_socket_read(c, c->socket, b, next);
	if (b->length)
		next(c, b);
}

// Waits for more of a reply.
static void wait_control(connection_record *c, socket_read_buffer *b, read_continuation next)
{
	start_socket_read(c, c->socket, b, next);
}

// The next reply's code; 0 when it is incomplete (the read goes on with `again`), -1 when it
// was malformed (the connection has ended).
static int next_reply(connection_record *c, socket_read_buffer *b, read_continuation again)
{
	int code = ftp_parse_reply(c, b, FTP_TAKE_REPLY);
	if (code < 0)
		ftp_bad_reply(c);
	else if (!code)
		wait_control(c, b, again);
	return code;
}

// Writes on the control connection; the read buffer waits in the FTP state meanwhile.
static void write_control(connection_record *c, const char *text, int length,
			  connection_continuation next)
{
	ftp_session_state *st = ftp_state(c);
	if (c->buffer && *static_cast<int *>(c->buffer) == SOCKET_READ_BUFFER) {
		if (st->control_buffer)
			free_read_buffer(st->control_buffer);
		st->control_buffer = static_cast<socket_read_buffer *>(c->buffer);
		c->buffer = nullptr;
	}
	queue_socket_write(c, c->socket, text, (size_t)length, next);
}

// Adds a user name or password, without control bytes (which would end the command).
static void add_login_text(char **text, int *length, const char *value)
{
	for (const char *p = value; *p; p++)
		if ((unsigned char)*p >= 0x20)
			str_add_char(text, length, *p);
}

static void add_password(char **text, int *length, connection_record *c)
{
	char *password = url_login_password(c->url);
	add_login_text(text, length, password && *password ? password : ftp_anonymous_password);
	if (password)
		mem_free(password);
}

static void got_greeting(connection_record *c, socket_read_buffer *b);
static void got_user_reply(connection_record *c, socket_read_buffer *b);
static void got_pass_reply(connection_record *c, socket_read_buffer *b);
static void command_replies(connection_record *c, socket_read_buffer *b);
static void transfer_end_reply(connection_record *c, socket_read_buffer *b);

void ftp_protocol_handler(connection_record *c)
{
	int in_root = 0;
	if (!reuse_keepalive_socket(c, &in_root)) {
		new_ftp_state(c);
		ftp_send_transfer_commands(c, S_SENT, in_root);
		return;
	}
	int port = url_port(c->url);
	if (port == -1) {
		end_connection(c, S_BAD_URL);
		return;
	}
	new_ftp_state(c);
	connect_to_host(c, port, &c->socket, ftp_fast ? ftp_send_login : ftp_await_greeting);
}

void ftp_await_greeting(connection_record *c)
{
	read_control(c, got_greeting);
	set_connection_state(c, S_SENT);
}

static void got_greeting(connection_record *c, socket_read_buffer *b)
{
	int code = next_reply(c, b, got_greeting);
	if (code <= 0)
		return;
	if (code >= 400) {
		fail_and_retry(c, S_FTP_UNAVAIL);
		return;
	}
	ftp_send_login(c);
}

static void login_sent(connection_record *c)
{
	read_control(c, got_user_reply);
}

void ftp_send_login(connection_record *c)
{
	int length;
	char *text = ftp_new_empty_string(&length);
	str_add(&text, &length, "USER ");
	char *user = url_login_user(c->url);
	add_login_text(&text, &length, user && *user ? user : "anonymous");
	if (user)
		mem_free(user);
	if (ftp_fast) {
		str_add(&text, &length, "\r\nPASS ");
		add_password(&text, &length, c);
		str_add(&text, &length, "\r\n");
		ftp_session_state *st = ftp_build_transfer_commands(c, 0);
		if (!st) {
			mem_free(text);
			return;
		}
		str_add_bytes(&text, &length, st->command_text, (size_t)st->command_length);
		st->command_length = 0;
	} else {
		str_add(&text, &length, "\r\n");
	}
	write_control(c, text, length, login_sent);
	mem_free(text);
	set_connection_state(c, S_SENT);
}

// After the login: the transfer commands (already sent along with the login in ftp.fast mode).
static void logged_in(connection_record *c, socket_read_buffer *b)
{
	if (!ftp_fast) {
		ftp_send_transfer_commands(c, S_GETH, 0);
		return;
	}
	uint64_t serial = c->serial;
	set_connection_state(c, S_GETH);
	if (connection_exists(c, serial))
		command_replies(c, b);
}

static void pass_sent(connection_record *c)
{
	read_control(c, got_pass_reply);
}

static void got_user_reply(connection_record *c, socket_read_buffer *b)
{
	ftp_session_state *st = ftp_state(c);
	int code = next_reply(c, b, got_user_reply);
	if (code <= 0)
		return;
	if (ftp_fast && !st->greeting_seen) {
		if (code >= 400) {
			fail_and_retry(c, S_FTP_UNAVAIL);
			return;
		}
		st->greeting_seen = 1;
		code = next_reply(c, b, got_user_reply);
		if (code <= 0)
			return;
	}
	if (code >= 530 && code <= 539) {
		fail_and_retry(c, S_FTP_LOGIN);
		return;
	}
	if (code >= 400) {
		fail_and_retry(c, S_FTP_UNAVAIL);
		return;
	}
	if (code < 300) {
		if (ftp_fast) {
			st->skip_pass_reply = 1;
			got_pass_reply(c, b);
			return;
		}
		logged_in(c, b);
		return;
	}
	if (ftp_fast) {
		got_pass_reply(c, b);
		return;
	}
	int length;
	char *text = ftp_new_empty_string(&length);
	str_add(&text, &length, "PASS ");
	add_password(&text, &length, c);
	str_add(&text, &length, "\r\n");
	write_control(c, text, length, pass_sent);
	mem_free(text);
	set_connection_state(c, S_LOGIN);
}

static void got_pass_reply(connection_record *c, socket_read_buffer *b)
{
	ftp_session_state *st = ftp_state(c);
	int code = next_reply(c, b, got_pass_reply);
	if (code <= 0)
		return;
	if (!st->skip_pass_reply) {
		if (code >= 530 && code <= 539) {
			end_connection(c, S_FTP_LOGIN);
			return;
		}
		if (code >= 400) {
			end_connection(c, S_FTP_UNAVAIL);
			return;
		}
	}
	logged_in(c, b);
}

// ---- the transfer commands ----

void ftp_append_port_command(char **text, int *length, const ftp_session_state *st,
			     const char *address)
{
	if (st->passive) {
		str_add(text, length, st->extended ? "EPSV" : "PASV");
	} else {
		str_add(text, length, st->extended ? "EPRT " : "PORT ");
		str_add(text, length, address);
	}
	str_add(text, length, "\r\n");
}

static void set_data_tos(int handle)
{
	int tos = FTP_DATA_TOS;
	if (socket_is_ipv6(handle))
		(void)setsockopt(handle, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
	else
		(void)setsockopt(handle, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// The address text of the data-port command; false when the listener could not be made.
static bool make_data_listener(connection_record *c, ftp_session_state *st, char address[64])
{
	address[0] = 0;
	if (st->passive)
		return true;
	if (socket_is_ipv6(c->socket))
		return get_pasv_socket_ipv6(c, c->socket, &c->socket2, address) >= 0;
	unsigned char a[6];
	if (listen_data_socket_ipv4(c, c->socket, &c->socket2, a))
		return false;
	int port = a[4] * 256 + a[5];
	if (st->extended)
		snprintf(address, 64, "|1|%d.%d.%d.%d|%d|", a[0], a[1], a[2], a[3], port);
	else
		snprintf(address, 64, "%d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], a[4], a[5]);
	return true;
}

// Reads the data connection (accepts it on the listener in active mode) as soon as there is
// one, while replies are still to come: waiting for an answer to the final command leaves both
// sides stuck once the socket buffers are full when a server answers late (some answer PORT only
// once the data connection stands, so that replies are counted against the wrong commands). Only
// a resumed file waits for the reply to REST, so that no byte is stored at an offset that the
// server did not take.
static void read_data_when_ready(connection_record *c, ftp_session_state *st)
{
	if (c->socket2 == -1 || (st->passive && !st->data_connected) ||
	    (st->rest_sent && st->replies_pending > 1))
		return;
	set_handlers(c->socket2, ftp_read_data, nullptr, c);
}

ftp_session_state *ftp_build_transfer_commands(connection_record *c, int in_root)
{
	const char *data = get_url_data(c->url);
	if (!data)
		internal_error("get_url_data failed");
	const char *data_end = end_before_post(data);
	int path_length;
	char *path = ftp_new_empty_string(&path_length);
	add_html_escaped(&path, &path_length, data, (size_t)(data_end - data), HTML_ESCAPE_RAW_DECODED);
	int skip = (int)strspn(path, "/");

	ftp_session_state *st = ftp_state(c);
	if (!st)
		st = new_ftp_state(c);
	st->in_root = in_root;
	st->passive = ftp_use_passive || c->socks_proxy[0];
	st->extended = ftp_use_eprt_epsv || socket_is_ipv6(c->socket);
	char address[64];
	if (!make_data_listener(c, st, address)) {
		mem_free(path);
		return nullptr;
	}
	if ((int)strlen(address) > 49)
		internal_error("buffer overflow in get_pasv_socket_ipv6: %d > %d", (int)strlen(address), 49);
	if (ftp_set_iptos && c->socket2 != -1)
		set_data_tos(c->socket2);

	const char *name = path + skip;
	int name_length = path_length - skip;
	int length;
	char *text = ftp_new_empty_string(&length);
	int count = 3;
	st->directory_listing = !name_length || name[name_length - 1] == '/';
	str_add(&text, &length, st->directory_listing ? "TYPE A\r\n" : "TYPE I\r\n");
	ftp_append_port_command(&text, &length, st, address);
	if (!st->in_root) {
		str_add(&text, &length, "CWD /\r\n");
		st->in_root = 1;
		count++;
	}
	if (st->directory_listing) {
		if (name_length) {
			str_add(&text, &length, "CWD ");
			str_add_bytes(&text, &length, name, (size_t)(name_length - 1));
			str_add(&text, &length, "\r\n");
			st->in_root = 0;
			count++;
		}
		str_add(&text, &length, "LIST\r\n");
		c->data_offset = 0;
	} else {
		// A load that may use what the cache holds resumes after it; so does a repeated
		// attempt, or a private record that its owner empties as it goes, after what this
		// connection itself stored.
		if (c->data_offset &&
		    (c->cache_mode <= NC_IF_MOD || c->tries > 0 || c->detached)) {
			str_add_format(&text, &length, "REST %lld\r\n", (long long)c->data_offset);
			st->rest_sent = 1;
			count++;
		} else {
			c->data_offset = 0;
		}
		str_add(&text, &length, "RETR ");
		str_add_bytes(&text, &length, name, (size_t)name_length);
		str_add(&text, &length, "\r\n");
	}
	mem_free(path);
	if ((size_t)length > MAX_BLOCK_SIZE - sizeof(ftp_session_state))
		report_too_large_block(__FILE__, __LINE__);
	if (st->command_text)
		mem_free(st->command_text);
	st->command_text = text;
	st->command_length = length;
	st->commands = count;
	st->replies_pending = count;
	read_data_when_ready(c, st);
	return st;
}

static void commands_sent(connection_record *c)
{
	read_control(c, command_replies);
}

// Writes the next command (all of them in ftp.fast mode) and removes it from the text.
static void send_next_command(connection_record *c, int state)
{
	ftp_session_state *st = ftp_state(c);
	int n = st->command_length;
	if (!ftp_fast) {
		const char *feed = static_cast<const char *>(memchr(st->command_text, '\n', (size_t)n));
		n = feed ? (int)(feed - st->command_text) + 1 : n;
	}
	char *line = heap_copy_bytes(st->command_text, (size_t)n);
	memmove(st->command_text, st->command_text + n, (size_t)(st->command_length - n + 1));
	st->command_length -= n;
	uint64_t serial = c->serial;
	write_control(c, line, n, commands_sent);
	mem_free(line);
	if (connection_exists(c, serial))
		set_connection_state(c, state);
}

void ftp_send_transfer_commands(connection_record *c, int state, int in_root)
{
	ftp_session_state *st = ftp_state(c);
	if (!st || !st->commands) {
		if (!ftp_build_transfer_commands(c, in_root))
			return;
	}
	send_next_command(c, state);
}

static void data_socket_ready(connection_record *c)
{
	ftp_session_state *st = ftp_state(c);
	if (ftp_set_iptos)
		set_data_tos(c->socket2);
	st->data_connected = 1;
	read_data_when_ready(c, st);
}

// The reply to the transfer command at position (from 1): false when the connection ended.
static bool transfer_command_reply(connection_record *c, ftp_session_state *st, int code,
				   int position, int port)
{
	if (position == 1)
		return true;
	if (position == 2) {
		if (code >= 400) {
			end_connection(c, S_FTP_PORT);
			return false;
		}
		if (!st->passive)
			return true;
		if (port < 0) {
			fail_and_retry(c, S_FTP_ERROR);
			return false;
		}
		// A failure to connect may retry the whole connection at once.
		uint64_t serial = c->serial;
		int tries = c->tries;
		connect_to_host(c, port, &c->socket2, data_socket_ready);
		return connection_exists(c, serial) && c->tries == tries && c->protocol_data == st;
	}
	if (position == 3 || position == 4) {
		if (code < 400)
			return true;
		if (st->rest_sent && position == st->commands - 1) {
			// The file comes whole.
			c->data_offset = 0;
			st->rest_sent = 0;
			return true;
		}
		end_connection(c, S_FTP_NO_FILE);
		return false;
	}
	internal_error("WHAT???");
	return false;
}

static void command_replies(connection_record *c, socket_read_buffer *b)
{
	ftp_session_state *st = ftp_state(c);
	while (st->replies_pending > 1) {
		int position = st->commands - st->replies_pending + 1;
		int port = -1;
		const char *text;
		int text_length;
		if (position == 2 && st->passive && peek_final_reply(b, &text, &text_length))
			port = ftp_reply_port(text, text_length);
		int code = next_reply(c, b, command_replies);
		if (code <= 0)
			return;
		st->replies_pending--;
		if (!transfer_command_reply(c, st, code, position, port))
			return;
		if (!ftp_fast) {
			send_next_command(c, S_GETH);
			return;
		}
	}
	transfer_end_reply(c, b);
}

// ---- the final command and the data ----

static bool url_ends_in_slash(const char *url)
{
	const char *end = end_before_post(url);
	return end > url && end[-1] == '/';
}

static void redirect_to_directory(connection_record *c)
{
	cache_record *record;
	if (connection_cache_record(c, &record)) {
		end_connection(c, S_OUT_OF_MEM);
		return;
	}
	if (record->redirect)
		mem_free(record->redirect);
	int length;
	record->redirect = ftp_new_empty_string(&length);
	str_add(&record->redirect, &length, c->url);
	str_add_char(&record->redirect, &length, '/');
	record->redirect_get = 1;
	record->incomplete = 0;
	// The control connection stands ready: the listing that the redirect asks for takes it.
	int in_root = ftp_state(c)->in_root;
	set_connection_state(c, S_OK);
	park_keepalive_socket(c, FTP_PARK_MS, in_root);
}

static void transfer_end_reply(connection_record *c, socket_read_buffer *b)
{
	ftp_session_state *st = ftp_state(c);
	read_data_when_ready(c, st);
	if (!st->final_seen) {
		int code = ftp_parse_reply(c, b, FTP_PEEK_REPLY);
		if (code > 0) {
			st->final_seen = 1;
			// Data may have come already: what counts is where the transfer began.
			if (code < 200 && !st->rest_sent) {
				int64_t size = ftp_reply_size(reinterpret_cast<const char *>(b->data),
							      b->length);
				if (size > 0)
					c->expected_length = size;
			}
		}
	}
	int code = next_reply(c, b, transfer_end_reply);
	if (code < 0)
		return;
	if (!code) {
		if (c->state != S_TRANS)
			set_connection_state(c, S_GETH);
		return;
	}
	if (code == 425) {
		// The server could not open the data connection.
		fail_and_retry(c, S_FTP_PORT);
		return;
	}
	if ((code == 450 || code == 500 || code == 501 || code == 550) && !url_ends_in_slash(c->url)) {
		redirect_to_directory(c);
		return;
	}
	if (code >= 400) {
		end_connection(c, S_FTP_FILE_ERROR);
		return;
	}
	// Nothing more is read from the control connection: a close there is no error now.
	set_handlers(c->socket, nullptr, nullptr, nullptr);
	if (st->end_state == FTP_DATA_CLOSED_FIRST) {
		ftp_finish_request(c);
		return;
	}
	st->end_state = FTP_FINAL_REPLY_FIRST;
}

// The address of a socket address, IPv4-mapped IPv6 addresses read as IPv4: its length.
static int address_bytes(const sockaddr_storage *a, unsigned char out[16])
{
	if (a->ss_family == AF_INET) {
		memcpy(out, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, 4);
		return 4;
	}
	if (a->ss_family != AF_INET6)
		return 0;
	const unsigned char *b = reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr.s6_addr;
	static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
	if (!memcmp(b, mapped, 12)) {
		memcpy(out, b + 12, 4);
		return 4;
	}
	memcpy(out, b, 16);
	return 16;
}

// Whether the caller has the address of the control connection's peer.
static bool same_peer_address(int control_socket, const sockaddr_storage *caller)
{
	sockaddr_storage peer;
	socklen_t length = sizeof peer;
	if (getpeername(control_socket, reinterpret_cast<sockaddr *>(&peer), &length))
		return false;
	unsigned char a[16], b[16];
	int n = address_bytes(&peer, a);
	return n && n == address_bytes(caller, b) && !memcmp(a, b, (size_t)n);
}

// Makes the pending connection on the listener the data connection: 0; 1 when there is none
// yet or the caller was no one but the server (then it was closed); -1 after a failure.
static int accept_data_connection(connection_record *c, ftp_session_state *st)
{
	sockaddr_storage caller;
	socklen_t length = sizeof caller;
	int s = accept_socket(c->socket2, reinterpret_cast<sockaddr *>(&caller), &length);
	if (s < 0) {
		// A caller that gave up before it was taken is waited past, as one that is not
		// the server.
		bool waiting = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
			       errno == ECONNABORTED;
		return waiting ? 1 : -1;
	}
	if (!same_peer_address(c->socket, &caller)) {
		while (vpipe_close(s) == -1 && errno == EINTR) {
		}
		return 1;
	}
	make_handle_nonblocking(s);
	close_connection_socket(&c->socket2);
	c->socket2 = s;
	st->data_connected = 1;
	set_handlers(s, ftp_read_data, nullptr, c);
	return 0;
}

static void write_page_start(connection_record *c, cache_record *record, bool *failed)
{
	const char *data = get_url_data(c->url);
	size_t n = data ? (size_t)(end_before_post(data) - data) : 0;
	int length;
	char *page = ftp_new_empty_string(&length);
	str_add(&page, &length, "<html><head><title>/");
	add_html_escaped(&page, &length, data, n, HTML_ESCAPE_TEXT_DECODED);
	str_add(&page, &length, "</title></head><body><h2>Directory /");
	add_html_escaped(&page, &length, data, n, HTML_ESCAPE_TEXT_DECODED);
	str_add(&page, &length, "</h2><pre>");
	int r = cache_add_data(record, 0, page, length);
	mem_free(page);
	if (r < 0) {
		end_connection(c, r);
		*failed = true;
		return;
	}
	if (r == 1)
		c->tries = 0;
	c->data_offset = length;
	if (!record->head || !strstr(record->head, "\r\nContent-Type: text/html\r\n")) {
		if (!record->head)
			record->head = heap_copy_string("\r\n");
		str_concat(&record->head, "Content-Type: text/html\r\n");
	}
	*failed = false;
}

// The end of the data connection.
static void data_ended(connection_record *c, ftp_session_state *st)
{
	close_connection_socket(&c->socket2);
	if (st->end_state == FTP_FINAL_REPLY_FIRST) {
		ftp_finish_request(c);
		return;
	}
	st->end_state = FTP_DATA_CLOSED_FIRST;
}

// A failed read or accept on the data connection.
static void data_failed(connection_record *c, ftp_session_state *st, int error)
{
	if (st->end_state != FTP_FINAL_REPLY_FIRST && !st->directory_listing && !c->received) {
		data_ended(c, st);
		return;
	}
	fail_and_retry(c, errno_to_state(error));
}

// Stores converted listing text; false when the connection ended.
static bool convert_listing(connection_record *c, ftp_session_state *st, cache_record *record,
			    int final)
{
	int r = ftp_format_listing_line(record, &c->data_offset, &st->listing_column,
					st->listing_buffer, st->listing_fill, final, st->in_root,
					&c->tries);
	if (r < 0) {
		end_connection(c, r);
		return false;
	}
	memmove(st->listing_buffer, st->listing_buffer + r, (size_t)(st->listing_fill - r));
	st->listing_fill -= r;
	return true;
}

void ftp_read_data(void *connection)
{
	connection_record *c = static_cast<connection_record *>(connection);
	ftp_session_state *st = ftp_state(c);
	arm_connection_timeout(c);
	if (!st->data_connected) {
		int r = accept_data_connection(c, st);
		if (r > 0)
			return;
		if (r < 0) {
			data_failed(c, st, errno);
			return;
		}
	}
	cache_record *record;
	if (connection_cache_record(c, &record)) {
		end_connection(c, S_OUT_OF_MEM);
		return;
	}
	if (st->directory_listing && !c->data_offset) {
		bool failed;
		write_page_start(c, record, &failed);
		if (failed)
			return;
	}
	if (!st->directory_listing && !st->file_buffer)
		st->file_buffer = mem_alloc<unsigned char>(FTP_FILE_READ);
	unsigned char *into = st->directory_listing ? st->listing_buffer + st->listing_fill
						    : st->file_buffer;
	int room = st->directory_listing ? FTP_LISTING_BUFFER - st->listing_fill : FTP_FILE_READ;
	ssize_t r;
	while ((r = vpipe_read(c->socket2, into, (size_t)room)) == -1 && errno == EINTR) {
	}
	if (r < 0) {
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			data_failed(c, st, errno);
		return;
	}
	if (!r) {
		if (st->directory_listing && !convert_listing(c, st, record, 1))
			return;
		data_ended(c, st);
		return;
	}
	if (st->directory_listing) {
		st->listing_fill += (int)r;
		if (!convert_listing(c, st, record, 0))
			return;
	} else if (!store_connection_data(c, st->file_buffer, (int)r)) {
		return;
	}
	c->received += r;
	set_connection_state(c, S_TRANS);
}

void ftp_finish_request(connection_record *c)
{
	ftp_session_state *st = ftp_state(c);
	cache_record *record;
	if (connection_cache_record(c, &record)) {
		end_connection(c, S_OUT_OF_MEM);
		return;
	}
	if (c->data_offset > INT32_MAX) {
		end_connection(c, S_LARGE_FILE);
		return;
	}
	// A file whose size the server named ends well only when all of it came; a data connection
	// that closed early is a cut transfer, which the retry rules take up.
	if (!st->directory_listing && c->expected_length > 0 && c->data_offset < c->expected_length) {
		fail_and_retry(c, S_CANT_READ);
		return;
	}
	cache_cut_length(record, (int32_t)c->data_offset, 1);
	record->incomplete = 0;
	int in_root = st->in_root;
	set_connection_state(c, S_OK);
	park_keepalive_socket(c, FTP_PARK_MS, in_root);
}
