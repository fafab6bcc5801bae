// Option tables, the tokenizer, the readers and writers of plain values, and the configuration
// files: reading them line by line at start-up and writing them through a temporary file.
#include "config/options.h"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/cfgdir.h"
#include "config/cmdline.h"
#include "config/optlists.h"
#include "protocols/extprog.h"
#include "dos/dos.h"
#include "dos/vpipe.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "net/dns.h"
#include "net/states.h"
#include "os/os_dep.h"
#include "runtime/error.h"
#include "runtime/main.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

#define OPTION_INT(name, initial) int name = initial;
#define OPTION_REAL(name, initial) double name = initial;
#define OPTION_TEXT(name, size, initial) char name[size] = initial;
#include "config/option_vars.def"
#undef OPTION_INT
#undef OPTION_REAL
#undef OPTION_TEXT

static constexpr html_settings html_initial = {
	.html_assume_codepage = 1, // ISO-8859-1; start-up sets it again before the files are read
	.html_hard_assume = 0,
	.html_tables = 1,
	.html_frames = 1,
	.html_break_long_lines = 0,
	.html_images = 0,
	.html_image_names = 0,
	.html_margin = 3,
	.html_numbered_link_refs = 0,
	.html_table_order = 0,
	.html_auto_refresh = 0,
	.html_font_size = 20,
	.html_display_images = 1,
	.html_image_scale = 100,
	.html_bare_image_autoscale = 0,
	.html_target_in_new_window = 0,
	.html_text_color = 7,
	.html_link_color = 15,
	.html_background_color = 0,
	.html_ignore_document_color = 0,
	.html_g_text_color = 0,
	.html_g_link_color = 255,
	.html_g_background_color = 12632256,
	.html_g_ignore_document_color = 0,
};
html_settings html_defaults = html_initial;

int config_error_pause_ms = 1000;

/* --- the tables --- */

#define G opt_cmd_generic
#define END_ROW {0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr}
#define ACTION(handler, name) {1, handler, nullptr, nullptr, 0, 0, nullptr, nullptr, name}
#define FLAG(handler, var, name) {1, handler, nullptr, nullptr, 0, 0, &var, nullptr, name}
#define TEXT_ARG(var, name) {1, opt_cmd_copy_arg, nullptr, nullptr, 0, sizeof var, var, nullptr, name}
#define DUMP_MODE(mode, name) {1, opt_cmd_dump_mode, nullptr, nullptr, mode, 0, nullptr, nullptr, name}
#define NUMBER(cmd, write, lo, hi, var, key, name) \
	{1, cmd, opt_read_number, write, lo, hi, &var, key, name}
#define STRING(cmd, write, var, key, name) \
	{1, cmd, opt_read_string, write, 0, sizeof var, var, key, name}
#define CODEPAGE(cmd, write, no_utf8, var, key, name) \
	{1, cmd, opt_read_codepage, write, no_utf8, 0, &var, key, name}
// The range of a real is its hundredfold.
#define REAL(lo, hi, var, key, name) \
	{1, G, opt_read_double, opt_write_double, lo, hi, &var, key, name}
#define LIST(read, write, var, key) {1, nullptr, read, write, 0, 0, var, key, nullptr}
#define W opt_write_number
#define WS opt_write_string
#define HTML_NUMBER(lo, hi, field, name) \
	NUMBER(G, W, lo, hi, html_defaults.field, #field, name)

const option_entry main_options[] = {
	ACTION(opt_cmd_help, "?"),
	ACTION(opt_cmd_help, "h"),
	ACTION(opt_cmd_help, "help"),
	ACTION(opt_cmd_help, "-help"),
	ACTION(opt_cmd_version, "version"),
	ACTION(opt_cmd_lookup, "lookup"),
	FLAG(opt_cmd_set_flag, no_connect, "no-connect"),
	FLAG(opt_cmd_set_flag, anonymous_mode, "anonymous"),
	FLAG(opt_cmd_set_flag, graphics_requested, "g"),
	FLAG(opt_cmd_clear_flag, graphics_requested, "no-g"),
	TEXT_ARG(cmdline_driver, "driver"),
	TEXT_ARG(cmdline_target, "target"),
	TEXT_ARG(cmdline_mode, "mode"),
	TEXT_ARG(cmdline_display, "display"),
	NUMBER(G, nullptr, 0, 2147483647, base_session, nullptr, "base-session"),
	FLAG(opt_cmd_set_flag, force_html, "force-html"),
	DUMP_MODE(2, "source"),
	DUMP_MODE(1, "dump"),
	NUMBER(G, nullptr, 10, 512, dump_width, "dump_width", "width"),
	CODEPAGE(G, nullptr, 1, dump_codepage, "dump_codepage", "codepage"),
	STRING(G, WS, download_dir, "download_dir", "download-dir"),
	{1, G, opt_read_language, opt_write_language, 0, 0, nullptr, "language", "language"},
	NUMBER(G, W, 1, 99, max_connections, "max_connections", "max-connections"),
	NUMBER(G, W, 1, 99, max_connections_to_host, "max_connections_to_host",
	       "max-connections-to-host"),
	NUMBER(G, W, 0, 16, retries, "retries", "retries"),
	NUMBER(G, W, 1, 9999, receive_timeout, "receive_timeout", "receive-timeout"),
	NUMBER(G, W, 1, 9999, unrestartable_receive_timeout, "unrestartable_receive_timeout",
	       "unrestartable-receive-timeout"),
	{1, G, opt_read_ipv4_address, WS, 0, sizeof bind_address, bind_address, "bind_address",
	 "bind-address"},
	{1, G, opt_read_ipv6_address, WS, 0, sizeof bind_address_ipv6, bind_address_ipv6,
	 "bind_address_ipv6", "bind-address-ipv6"},
	FLAG(opt_cmd_set_flag, no_libevent, "no-libevent"),
	FLAG(opt_cmd_set_flag, no_openmp, "no-openmp"),
	NUMBER(G, W, 0, 1, async_dns, "async_dns", "async-dns"),
	NUMBER(G, W, 0, 1, download_utime, "download_utime", "download-utime"),
	NUMBER(G, W, 0, 999, format_cache_size, "format_cache_size", "format-cache-size"),
	NUMBER(G, W, 0, 2147483647, memory_cache_size, "memory_cache_size", "memory-cache-size"),
	NUMBER(G, W, 0, 2147483647, image_cache_size, "image_cache_size", "image-cache-size"),
	NUMBER(G, W, 0, 2147483647, font_cache_size, "font_cache_size", "font-cache-size"),
	NUMBER(G, W, 0, 1, http_bugs_aggressive_cache, "http_bugs.aggressive_cache",
	       "aggressive-cache"),
	NUMBER(G, W, 0, 4, address_preference, "ipv6.address_preference", "address-preference"),
	STRING(G, WS, http_proxy, "http_proxy", "http-proxy"),
	STRING(G, WS, ftp_proxy, "ftp_proxy", "ftp-proxy"),
	STRING(G, WS, https_proxy, "https_proxy", "https-proxy"),
	STRING(G, WS, socks_proxy, "socks_proxy", "socks-proxy"),
	STRING(nullptr, nullptr, append_text_to_dns_lookups, "-append_text_to_dns_lookups", nullptr),
	STRING(G, WS, append_text_to_dns_lookups, "append_text_to_dns_lookups",
	       "append-text-to-dns-lookups"),
	NUMBER(G, W, 0, 1, only_proxies, "only_proxies", "only-proxies"),
	NUMBER(G, W, 0, 2, ssl_certificates, "ssl.certificates", "ssl.certificates"),
	STRING(G, WS, ssl_client_cert_key, "ssl.client_cert_key", "ssl.client-cert-key"),
	STRING(G, WS, ssl_client_cert_crt, "ssl.client_cert_crt", "ssl.client-cert-crt"),
	STRING(G, nullptr, ssl_client_cert_password, nullptr, "ssl.client-cert-password"),
	STRING(G, nullptr, ssl_client_cert_key, "client_cert_key", "http.client_cert_key"),
	STRING(G, nullptr, ssl_client_cert_crt, "client_cert_crt", "http.client_cert_crt"),
	NUMBER(G, W, 0, 1, http_bugs_http10, "http_bugs.http10", "http-bugs.http10"),
	NUMBER(G, W, 0, 1, http_bugs_allow_blacklist, "http_bugs.allow_blacklist",
	       "http-bugs.allow-blacklist"),
	NUMBER(G, W, 0, 1, http_bugs_bug_302_redirect, "http_bugs.bug_302_redirect",
	       "http-bugs.bug-302-redirect"),
	NUMBER(G, W, 0, 1, http_bugs_bug_post_no_keepalive, "http_bugs.bug_post_no_keepalive",
	       "http-bugs.bug-post-no-keepalive"),
	NUMBER(G, W, 0, 1, http_bugs_no_accept_charset, "http_bugs.no_accept_charset",
	       "http-bugs.bug-no-accept-charset"),
	NUMBER(G, W, 0, 1, http_bugs_no_compression, "http_bugs.no_compression",
	       "http-bugs.no-compression"),
	NUMBER(G, W, 0, 1, http_bugs_retry_internal_errors, "http_bugs.retry_internal_errors",
	       "http-bugs.retry-internal-errors"),
	NUMBER(G, W, 0, 1, fake_firefox, "fake_firefox", "http.fake-firefox"),
	NUMBER(G, W, 0, 1, http_do_not_track, "http_do_not_track", "http.do-not-track"),
	NUMBER(G, W, 0, 4, http_referer, "http_referer", "http.referer"),
	STRING(G, WS, fake_referer, "fake_referer", "http.fake-referer"),
	STRING(G, WS, fake_useragent, "fake_useragent", "http.fake-user-agent"),
	STRING(G, WS, http_extra_header, "http.extra_header", "http.extra-header"),
	STRING(G, WS, ftp_anonymous_password, "ftp.anonymous_password", "ftp.anonymous-password"),
	NUMBER(G, W, 0, 1, ftp_use_passive, "ftp.use_passive", "ftp.use-passive"),
	NUMBER(G, W, 0, 1, ftp_use_eprt_epsv, "ftp.use_eprt_epsv", "ftp.use-eprt-epsv"),
	NUMBER(G, W, 0, 1, ftp_fast, "ftp.fast", "ftp.fast"),
	NUMBER(G, W, 0, 1, ftp_set_iptos, "ftp.set_iptos", "ftp.set-iptos"),
	NUMBER(G, W, 0, 1, smb_allow_hyperlink_to_smb, "smb.allow_hyperlink_to_smb",
	       "smb.allow-hyperlink-to-smb"),
	NUMBER(G, W, 1, 500, menu_font_size, "menu_font_size", "menu-font-size"),
	NUMBER(G, W, 0, 16777215, menu_background_color, "background_color",
	       "menu-background-color"),
	NUMBER(G, W, 0, 16777215, menu_foreground_color, "foreground_color",
	       "menu-foreground-color"),
	NUMBER(G, W, 0, 16777215, scroll_bar_area_color, "scroll_bar_area_color",
	       "scroll-bar-area-color"),
	NUMBER(G, W, 0, 16777215, scroll_bar_bar_color, "scroll_bar_bar_color",
	       "scroll-bar-bar-color"),
	NUMBER(G, W, 0, 16777215, scroll_bar_frame_color, "scroll_bar_frame_color",
	       "scroll-bar-frame-color"),
	STRING(G, WS, bookmarks_file, "bookmarks_file", "bookmarks-file"),
	CODEPAGE(G, opt_write_codepage, 0, bookmarks_codepage, "bookmarks_codepage",
		 "bookmarks-codepage"),
	NUMBER(G, W, 0, 1, save_url_history, "save_url_history", "save-url-history"),
	REAL(1, 10000, display_red_gamma, "display_red_gamma", "display-red-gamma"),
	REAL(1, 10000, display_green_gamma, "display_green_gamma", "display-green-gamma"),
	REAL(1, 10000, display_blue_gamma, "display_blue_gamma", "display-blue-gamma"),
	REAL(1, 10000, user_gamma, "user_gamma", "user-gamma"),
	REAL(25, 400, bfu_aspect, "bfu_aspect", "bfu-aspect"),
	NUMBER(nullptr, nullptr, 0, 1, aspect_on, "aspect_on", nullptr),
	NUMBER(G, W, 0, 2, display_optimize, "display_optimize", "display-optimize"),
	NUMBER(G, W, 0, 1, dither_letters, "dither_letters", "dither-letters"),
	NUMBER(G, W, 0, 1, dither_images, "dither_images", "dither-images"),
	NUMBER(G, W, 0, 2, gamma_correction, "gamma_correction", "gamma-correction"),
	NUMBER(G, W, 0, 1, overwrite_instead_of_scroll, "overwrite_instead_of_scroll",
	       "overwrite-instead-of-scroll"),
	NUMBER(nullptr, nullptr, 0, 1, enable_javascript, "enable_javascript", nullptr),
	NUMBER(nullptr, nullptr, 0, 1, verbose_javascript_errors, "verbose_javascript_errors",
	       nullptr),
	NUMBER(nullptr, nullptr, 0, 1, verbose_javascript_warnings, "verbose_javascript_warnings",
	       nullptr),
	NUMBER(nullptr, nullptr, 0, 1, enable_all_conversions, "enable_all_conversions", nullptr),
	NUMBER(nullptr, nullptr, 0, 1, enable_global_resolution, "enable_global_resolution",
	       nullptr),
	NUMBER(nullptr, nullptr, 0, 1, javascript_manual_confirmation,
	       "javascript_manual_confirmation", nullptr),
	NUMBER(nullptr, nullptr, 0, 999999, js_recursion_depth, "js_recursion_depth", nullptr),
	NUMBER(nullptr, nullptr, 1024, 30720, js_memory_limit, "js_memory_limit", nullptr),
	CODEPAGE(nullptr, nullptr, 0, html_defaults.html_assume_codepage, "assume_codepage",
		 nullptr),
	LIST(opt_read_terminal, opt_write_terminal, nullptr, "terminal"),
	LIST(opt_read_terminal2, nullptr, nullptr, "terminal2"),
	LIST(opt_read_association, opt_write_association, nullptr, "association"),
	LIST(opt_read_extension, opt_write_extension, nullptr, "extension"),
	LIST(opt_read_program, opt_write_program, &mailto_programs, "mailto"),
	LIST(opt_read_program, opt_write_program, &telnet_programs, "telnet"),
	LIST(opt_read_program, opt_write_program, &tn3270_programs, "tn3270"),
	LIST(opt_read_program, opt_write_program, &mms_programs, "mms"),
	LIST(opt_read_program, opt_write_program, &magnet_programs, "magnet"),
	LIST(opt_read_imageblock, opt_write_imageblock, nullptr, "imageblock"),
	LIST(opt_read_video_driver, opt_write_video_driver, nullptr, "video_driver"),
	END_ROW,
};
static_assert(sizeof main_options / sizeof main_options[0] == MAIN_OPTION_ROWS + 1);

const option_entry html_options[] = {
	CODEPAGE(G, opt_write_codepage, 0, html_defaults.html_assume_codepage,
		 "html_assume_codepage", "html-assume-codepage"),
	HTML_NUMBER(0, 1, html_hard_assume, "html-hard-assume"),
	HTML_NUMBER(0, 1, html_tables, "html-tables"),
	HTML_NUMBER(0, 1, html_frames, "html-frames"),
	HTML_NUMBER(0, 1, html_break_long_lines, "html-break-long-lines"),
	HTML_NUMBER(0, 1, html_images, "html-images"),
	HTML_NUMBER(0, 1, html_image_names, "html-image-names"),
	HTML_NUMBER(0, 9, html_margin, "html-margin"),
	HTML_NUMBER(0, 1, html_numbered_link_refs, "html-numbered-link-refs"),
	HTML_NUMBER(0, 1, html_table_order, "html-table-order"),
	HTML_NUMBER(0, 1, html_auto_refresh, "html-auto-refresh"),
	HTML_NUMBER(1, 500, html_font_size, "html-user-font-size"),
	HTML_NUMBER(0, 1, html_display_images, "html-display-images"),
	HTML_NUMBER(1, 999, html_image_scale, "html-image-scale"),
	HTML_NUMBER(0, 1, html_bare_image_autoscale, "html-bare-image-autoscale"),
	HTML_NUMBER(0, 1, html_target_in_new_window, "html-target-in-new-window"),
	HTML_NUMBER(0, 15, html_text_color, "html-text-color"),
	HTML_NUMBER(0, 15, html_link_color, "html-link-color"),
	HTML_NUMBER(0, 7, html_background_color, "html-background-color"),
	HTML_NUMBER(0, 1, html_ignore_document_color, "html-ignore-document-color"),
	HTML_NUMBER(0, 16777215, html_g_text_color, "html-g-text-color"),
	HTML_NUMBER(0, 16777215, html_g_link_color, "html-g-link-color"),
	HTML_NUMBER(0, 16777215, html_g_background_color, "html-g-background-color"),
	HTML_NUMBER(0, 1, html_g_ignore_document_color, "html-g-ignore-document-color"),
	END_ROW,
};
static_assert(sizeof html_options / sizeof html_options[0] == HTML_OPTION_ROWS + 1);

const option_entry *const option_tables[] = {main_options, html_options, nullptr};

void reset_options_for_tests()
{
#define OPTION_INT(name, initial) name = initial;
#define OPTION_REAL(name, initial) name = initial;
#define OPTION_TEXT(name, size, initial) copy_bounded(name, initial, size);
#include "config/option_vars.def"
#undef OPTION_INT
#undef OPTION_REAL
#undef OPTION_TEXT
	html_defaults = html_initial;
	address_preference = 0;
	no_connect = 0;
	dump_mode = 0;
	graphics_requested = 0;
	free_kept_option_lists();
	release_terminal_specs();
	free_video_driver_records();
}

/* --- tokens --- */

char *config_new_string(int *length)
{
	return str_new(length);
}

char *config_next_token(const char **cursor)
{
	const char *p = *cursor;
	while (*p == ' ' || *p == '\t')
		p++;
	if (!*p) {
		*cursor = p;
		return nullptr;
	}
	int length;
	char *token = str_new(&length);
	int quoted = 0;
	while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
		if (*p == '"') {
			quoted = !quoted;
			p++;
			continue;
		}
		if (*p == '\\') {
			p++;
			if (!*p)
				break;
		}
		str_add_char(&token, &length, *p);
		p++;
	}
	*cursor = p;
	return token;
}

// The whole token as a number (k, M and 0x forms); 0 on success. An empty token reads as 0.
static int token_to_number(const char *token, int32_t *value)
{
	const char *end;
	*value = parse_int_with_unit(token, &end);
	return *end ? -1 : 0;
}

int config_next_number(const char **cursor)
{
	char *token = config_next_token(cursor);
	if (!token)
		return -1;
	int32_t value;
	int result = token_to_number(token, &value) || value < 0 ? -1 : value;
	mem_free(token);
	return result;
}

void config_quote_token(char **text, int *length, const char *value)
{
	str_add_char(text, length, '"');
	for (const char *p = value; *p; p++) {
		if (*p == '"' || *p == '\\')
			str_add_char(text, length, '\\');
		str_add_char(text, length, *p);
	}
	str_add_char(text, length, '"');
}

void config_begin_line(const option_entry *row, char **text, int *length)
{
	if (*length)
		str_add(text, length, "\r\n");
	str_add(text, length, row->key);
	str_add_char(text, length, ' ');
}

/* --- readers and writers of plain values --- */

const char *opt_read_number(const option_entry *row, const char **cursor)
{
	char *token = config_next_token(cursor);
	if (!token)
		return "Missing argument";
	int32_t value;
	const char *message = nullptr;
	if (token_to_number(token, &value))
		message = "Number expected";
	else if (value < row->min || value > row->max)
		message = "Out of range";
	else
		*static_cast<int *>(row->variable) = value;
	mem_free(token);
	return message;
}

const char *opt_read_string(const option_entry *row, const char **cursor)
{
	char *token = config_next_token(cursor);
	if (!token)
		return nullptr;
	const char *message = nullptr;
	if (strlen(token) + 1 > (size_t)row->max)
		message = "String too long";
	else
		copy_bounded(static_cast<char *>(row->variable), token, (size_t)row->max);
	mem_free(token);
	return message;
}

const char *opt_read_codepage(const option_entry *row, const char **cursor)
{
	char *token = config_next_token(cursor);
	if (!token)
		return "Missing argument";
	int index = find_codepage_by_name(token);
	mem_free(token);
	if (index < 0)
		return "Unknown codepage";
	if (row->min == 1 && index == utf8_codepage)
		return "UTF-8 can't be here";
	*static_cast<int *>(row->variable) = index;
	return nullptr;
}

const char *opt_read_double(const option_entry *row, const char **cursor)
{
	char *token = config_next_token(cursor);
	if (!token)
		return "Missing argument";
	const char *message = nullptr;
	if (strlen(token) > 999) {
		message = "Number is too long";
	} else {
		char *end;
		double value = strtod(token, &end);
		if (*end)
			message = "Number expected";
		else if (!(value >= 0 && value <= row->max && value * 100 >= row->min &&
			   value * 100 <= row->max))
			message = "Out of range";
		else
			*static_cast<double *>(row->variable) = value;
	}
	mem_free(token);
	return message;
}

const char *opt_read_language(const option_entry *, const char **cursor)
{
	char *token = config_next_token(cursor);
	if (!token)
		return "Missing argument";
	const char *message = "Unknown language";
	for (int i = -1; i < language_count(); i++) {
		if (!strcmp_nocase(token, language_title(i))) {
			select_language(i);
			message = nullptr;
			break;
		}
	}
	mem_free(token);
	return message;
}

// An address row: read as a string; a text that is not empty and not an address is refused and
// the old text put back.
static const char *read_address(const option_entry *row, const char **cursor, int ipv6)
{
	char *variable = static_cast<char *>(row->variable);
	char *old = heap_copy_string(variable);
	const char *message = opt_read_string(row, cursor);
	if (!message && *variable &&
	    (ipv6 ? parse_ipv6_address(variable, nullptr, nullptr)
		  : parse_ipv4_address(variable, nullptr))) {
		message = ipv6 ? "Invalid IPv6 address" : "Invalid IP address";
		copy_bounded(variable, old, (size_t)row->max);
	}
	mem_free(old);
	return message;
}

const char *opt_read_ipv4_address(const option_entry *row, const char **cursor)
{
	return read_address(row, cursor, 0);
}

const char *opt_read_ipv6_address(const option_entry *row, const char **cursor)
{
	return read_address(row, cursor, 1);
}

void opt_write_number(const option_entry *row, char **text, int *length)
{
	config_begin_line(row, text, length);
	str_add_size(text, length, *static_cast<int *>(row->variable));
}

void opt_write_string(const option_entry *row, char **text, int *length)
{
	const char *value = static_cast<const char *>(row->variable);
	config_begin_line(row, text, length);
	if (strlen(value) + 1 > (size_t)row->max) {
		char *cut = heap_copy_bytes(value, (size_t)row->max - 1);
		config_quote_token(text, length, cut);
		mem_free(cut);
	} else {
		config_quote_token(text, length, value);
	}
}

void opt_write_codepage(const option_entry *row, char **text, int *length)
{
	config_begin_line(row, text, length);
	str_add(text, length, codepage_mime_name(*static_cast<int *>(row->variable)));
}

void opt_write_double(const option_entry *row, char **text, int *length)
{
	config_begin_line(row, text, length);
	str_add_format(text, length, "%.6f", *static_cast<double *>(row->variable));
}

void opt_write_language(const option_entry *row, char **text, int *length)
{
	config_begin_line(row, text, length);
	config_quote_token(text, length, language_title(current_language));
}

/* --- configuration lines --- */

const option_entry *find_option_by_key(const char *key, size_t length)
{
	for (int t = 0; option_tables[t]; t++)
		for (const option_entry *row = option_tables[t]; row->present; row++)
			if (row->read && row->key && strlen(row->key) == length &&
			    !differs_nocase(row->key, key, length))
				return row;
	return nullptr;
}

const char config_unknown_key[] = "";

const char *apply_config_line(const char *line, int length)
{
	char *copy = heap_copy_bytes(line, (size_t)length);
	const char *cursor = copy;
	char *key = config_next_token(&cursor);
	const char *message = config_unknown_key;
	if (key) {
		// The value starts after the key's bytes and the blanks and tabs behind them.
		const char *value = copy;
		while (*value && (unsigned char)*value > 32)
			value++;
		while (*value == ' ' || *value == '\t')
			value++;
		const option_entry *row = find_option_by_key(key, strlen(key));
		if (row)
			message = row->read(row, &value);
		mem_free(key);
	}
	mem_free(copy);
	return message;
}

enum {
	LS_START,    // at a line start, skipping blanks
	LS_LINE,     // in a line
	LS_COMMENT,  // in a comment line
	LS_AFTER_CR, // after a CR: a LF belongs to the same line break
	LS_AFTER_LF, // after a LF: a CR belongs to the same line break
};

void config_lines_begin(config_line_splitter *s,
			void (*line_done)(void *data, int line_number, const char *line, int length),
			void *data)
{
	s->state = LS_START;
	s->line_number = 1;
	s->line = str_new(&s->length);
	s->line_done = line_done;
	s->data = data;
}

static void end_of_line(config_line_splitter *s, char c)
{
	if (s->state == LS_LINE)
		s->line_done(s->data, s->line_number, s->line, s->length);
	s->length = 0;
	s->line[0] = 0;
	s->line_number++;
	s->state = c == '\r' ? LS_AFTER_CR : LS_AFTER_LF;
}

void config_lines_feed(config_line_splitter *s, const char *bytes, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char c = bytes[i] ? bytes[i] : ' ';
		if (s->state == LS_AFTER_CR || s->state == LS_AFTER_LF) {
			char pair = s->state == LS_AFTER_CR ? '\n' : '\r';
			s->state = LS_START;
			if (c == pair)
				continue;
		}
		if (c == '\r' || c == '\n') {
			end_of_line(s, c);
			continue;
		}
		switch (s->state) {
		case LS_START:
			if ((unsigned char)c <= 32)
				break;
			if (c == '#') {
				s->state = LS_COMMENT;
				break;
			}
			s->state = LS_LINE;
			str_add_char(&s->line, &s->length, c);
			break;
		case LS_LINE:
			str_add_char(&s->line, &s->length, c);
			break;
		default:
			break;
		}
	}
}

void config_lines_end(config_line_splitter *s)
{
	if (s->state == LS_LINE)
		s->line_done(s->data, s->line_number, s->line, s->length);
	mem_free(s->line);
	s->line = nullptr;
	s->length = 0;
	s->state = LS_START;
}

char *read_whole_file(const char *path, int *length)
{
	// Opened without waiting (a FIFO would wait for a writer) and read only when it is a
	// regular file: a FIFO, a device or a folder is a file that cannot be read.
	int handle = open_file(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
	if (handle < 0)
		return nullptr;
	struct stat st;
	if (fstat(handle, &st) || !S_ISREG(st.st_mode)) {
		vpipe_close(handle);
		return nullptr;
	}
	int n;
	char *text = str_new(&n);
	for (;;) {
		char block[1024];
		ssize_t got = vpipe_read(handle, block, sizeof block);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			mem_free(text);
			text = nullptr;
			break;
		}
		if (!got)
			break;
		for (ssize_t i = 0; i < got; i++)
			if (!block[i])
				block[i] = ' ';
		str_add_bytes(&text, &n, block, (size_t)got);
	}
	vpipe_close(handle);
	if (text && length)
		*length = n;
	return text;
}

// What one file's lines are applied with.
struct config_file_state {
	const char *path;
	int reported;
};

static void apply_file_line(void *data, int line_number, const char *line, int length)
{
	config_file_state *state = static_cast<config_file_state *>(data);
	const char *message = apply_config_line(line, length);
	if (message == config_unknown_key) {
		fprintf(stderr, "Unknown option in config file %s, line %d\n", state->path,
			line_number);
		state->reported = 1;
	} else if (message && *message) {
		fprintf(stderr, "Error parsing config file %s, line %d: %s\n", state->path,
			line_number, message);
		state->reported = 1;
	}
}

void apply_config_file(const char *folder, const char *name)
{
	if (!folder)
		return;
	char *path = heap_copy_string(folder);
	str_concat(&path, name);
	int length;
	char *text = read_whole_file(path, &length);
	if (!text) {
		mem_free(path);
		path = heap_copy_string(folder);
		str_concat(&path, ".");
		str_concat(&path, name);
		text = read_whole_file(path, &length);
	}
	if (text) {
		config_file_state state = {path, 0};
		config_line_splitter splitter;
		config_lines_begin(&splitter, apply_file_line, &state);
		config_lines_feed(&splitter, text, (size_t)length);
		config_lines_end(&splitter);
		mem_free(text);
		if (state.reported) {
			fputc('\a', stderr);
			fflush(stderr);
			pause_ms(config_error_pause_ms);
		}
	}
	mem_free(path);
}

char *system_config_folder()
{
	// The runtime's device /dev/env/DJDIR stands for the value of DJDIR.
	const char *djdir = getenv("DJDIR");
	if (!djdir)
		return nullptr;
	char *folder = heap_copy_string(djdir);
	str_concat(&folder, "/etc/");
	return folder;
}

void load_all_config_files()
{
	char *system_folder = system_config_folder();
	if (system_folder) {
		apply_config_file(system_folder, "orvik.cfg");
		mem_free(system_folder);
	}
	apply_config_file(config_dir, "orvik.cfg");
	apply_config_file(config_dir, "html.cfg");
	apply_config_file(config_dir, "user.cfg");
}

/* --- writing --- */

char *temporary_file_name(const char *target, int n)
{
	size_t length = strlen(target), keep = length;
	for (size_t i = length; i-- > 0;) {
		if (target[i] == '.') {
			if (i + 1 < length)
				keep = i + 2;
			break;
		}
		if (target[i] == '/' || target[i] == '\\')
			break;
	}
	int text_length;
	char *name = str_new(&text_length);
	str_add_bytes(&name, &text_length, target, keep);
	str_add_num(&name, &text_length, n);
	return name;
}

// Removes the temporary file and answers the state of the error number.
static int give_up_temporary(const char *name, int error_number)
{
	while (unlink(name) && errno == EINTR) {
	}
	return errno_to_state(error_number);
}

// The write of write_file_atomically.
static int write_through_temporary(const char *target, const char *text, int length)
{
	char *name = nullptr;
	int handle;
	for (int n = 0;; n++) {
		if (name)
			mem_free(name);
		name = temporary_file_name(target, n);
		handle = open_file(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC, 0600);
		if (handle >= 0)
			break;
		if (errno != EEXIST || n == 2147483647) {
			int state = errno_to_state(errno);
			mem_free(name);
			return state;
		}
	}
	int state = 0;
	for (int done = 0; done < length;) {
		ssize_t wrote = vpipe_write(handle, text + done, (size_t)(length - done));
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0) {
			int error_number = wrote < 0 ? errno : ENOSPC;
			vpipe_close(handle);
			state = give_up_temporary(name, error_number);
			break;
		}
		done += (int)wrote;
	}
	// A close interrupted by a signal has still released the handle.
	if (!state && vpipe_close(handle) && errno != EINTR)
		state = give_up_temporary(name, errno);
	if (!state) {
		int result;
		while ((result = rename(name, target)) && errno == EINTR) {
		}
		if (result)
			state = give_up_temporary(name, errno);
	}
	mem_free(name);
	return state;
}

int write_file_atomically(const char *target, const char *text, int length)
{
	// No signal and no Ctrl+Break ends the program between the temporary file's creation and
	// its rename (or removal).
	hold_program_end();
	int state = write_through_temporary(target, text, length);
	release_program_end();
	return state;
}

char *options_file_text(const option_entry *table, int *length)
{
	char *text = config_new_string(length);
	str_add(&text, length, "# This file is automatically generated by Orvik -- please do not edit.");
	for (const option_entry *row = table; row->present; row++)
		if (row->write)
			row->write(row, &text, length);
	str_add(&text, length, "\r\n");
	return text;
}

int write_options_file(const char *folder, const char *name, const option_entry *table,
		       text_terminal *term)
{
	int length;
	char *text = options_file_text(table, &length);
	if (!folder) {
		mem_free(text);
		return -1;
	}
	char *path = heap_copy_string(folder);
	str_concat(&path, name);
	int state = write_file_atomically(path, text, length);
	mem_free(path);
	mem_free(text);
	if (!state)
		return 0;
	if (term)
		show_message_box(term, nullptr, TEXT_(T_CONFIG_ERROR), AL_CENTER | AL_EXTD_TEXT,
				 TEXT_(T_UNABLE_TO_WRITE_TO_CONFIG_FILE), ": ",
				 connection_state_text(state), nullptr, nullptr, 1, TEXT_(T_CANCEL),
				 nullptr, B_ENTER | B_ESC);
	return -1;
}

// Nothing is written in anonymous mode.
int save_main_options(text_terminal *term)
{
	if (anonymous_mode)
		return -1;
	return write_options_file(config_dir, "orvik.cfg", main_options, term);
}

int save_html_options(text_terminal *term)
{
	if (anonymous_mode)
		return -1;
	return write_options_file(config_dir, "html.cfg", html_options, term);
}
