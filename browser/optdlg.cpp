// The option dialogs: one table of rows per dialog, built into a dialog_desc whose controls point
// straight at the option variables (or at static number texts parsed by the refresh function).
#include "browser/optdlg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "browser/bookmark.h"
#include "browser/menu.h"
#include "browser/session.h"
#include "browser/view.h"
#include "browser/frames.h"
#include "config/options.h"
#include "intl/charsets.h"
#include "intl/language.h"
#include "intl/text_ref.h"
#include "net/dns.h"
#include "net/https.h"
#include "net/sched.h"
#include "os/os_dep.h"
#include "protocols/cookies.h"
#include "protocols/extprog.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/select.h"
#include "runtime/string.h"
#include "terminal/bfu.h"
#include "terminal/terminal.h"

// One row of an option dialog.
struct option_row {
	int type;      // D_FIELD, D_FIELD_PASS, D_CHECKBOX or D_BUTTON (after all others)
	int label;     // interface text number
	void *data;    // a text buffer or an int
	int size;      // the buffer's size (ints: sizeof(int))
	int gid;       // radio group, or a number field's minimum
	int gnum;      // radio value, or a number field's maximum
	// For a field this is the check on the typed text instead: those defined here return 1 after
	// reporting a problem and 0 to accept, and an empty text passes.
	dialog_control_function validator; // a button's action
};

// Fields below their captions, checkbox and radio rows with their labels, then the buttons.
static void option_dialog_layout(dialog_instance *dlg)
{
	text_terminal *term = dialog_terminal(dlg);
	// One caption per row, in control order, as show_option_dialog put them there; labels[i] must
	// therefore keep matching states[i].
	const char *const *labels = static_cast<const char *const *>(dlg->desc->udata);
	int max, min;
	int n = measure_control_labels(dlg, &max, &min);
	// The first n states are the captioned rows and everything behind them is a button, so a
	// dialog's own buttons share the last line with "OK" and "Cancel".
	dialog_control_state *buttons = dlg->states + n;
	// A field asks for the size of its buffer, up to 40 columns: a 1024-byte buffer counts as 40,
	// a 3-byte one as 3. Checkbox rows take no part, as their data size says nothing about their
	// width.
	for (int i = 0; i < n; i++)
		if (dlg->states[i].control->type != D_CHECKBOX) {
			int w = dlg->states[i].control->data_length;
			if (w > 40)
				w = 40;
			if (w > max)
				max = w;
		}
	widen_to_button_row(term, buttons, dlg->count - n, &max);
	widen_to_widest_button(term, buttons, dlg->count - n, &min);
	int w = dialog_inner_width(term, max, min);
	// Leaves 6 columns on each side: on an 80-column terminal the contents get at most 68. A
	// terminal of 12 columns or fewer would give zero or less, so the width stays at least 1.
	if (w > term->width - 12)
		w = term->width - 12 > 1 ? term->width - 12 : 1;
	unsigned char color = dialog_text_color(term);
	// The first pass has a null terminal and only measures, giving rw and y. Its end sets the
	// size, centres the dialog and draws the frame, because the second pass needs dlg->x, dlg->y
	// and dlg->width and must paint the controls over the frame.
	for (int pass = 0; pass < 2; pass++) {
		text_terminal *t = pass ? term : nullptr;
		int rw = 0, y = pass ? dlg->y + 2 : 0;
		int x = pass ? dlg->x + 6 : 0;
		int width = pass ? dlg->width - 12 : w;
		for (int i = 0; i < n; i++) {
			dialog_control_state *s = &dlg->states[i];
			if (s->control->type == D_CHECKBOX) {
				layout_checkbox_with_label(dlg, t, s, x, &y, width, &rw, labels[i]);
			} else {
				layout_caption_and_field(dlg, t, labels[i], s, x, &y, width, &rw,
							 color, AL_LEFT);
			}
		}
		// One extra line separates the rows from the buttons; both passes must add it, or the
		// measured height would not fit what is drawn.
		y++;
		layout_buttons(dlg, t, buttons, dlg->count - n, x, &y, width, &rw, AL_CENTER);
		if (!pass) {
			// The 12 columns and 3 lines match the offsets of the second pass: 6 columns left and
			// right, 2 lines above the contents and 1 below. Contents ending at y = 10 give a
			// height of 13.
			dlg->width = rw + 12;
			dlg->height = y + 3;
			dialog_center(dlg);
			dialog_draw_frame(dlg);
		}
	}
}

// Builds and shows the dialog: the rows, then "OK" and "Cancel" (and any extra buttons first).
static void show_option_dialog(text_terminal *term, int title, const option_row *rows, int n,
			       void (*layout)(dialog_instance *), void (*refresh)(void *),
			       void *refresh_data, dialog_control_function ok_action = dialog_accept)
{
	// The extra element holds the null that ends the list when no row is a button.
	const char **labels = mem_alloc_array<const char *>((size_t)n + 1);
	dialog_desc *desc = dialog_desc_alloc(n + 2, 0, nullptr);
	desc->title = text_ref(title);
	// A null layout selects the general one above, which handles text fields as well as
	// checkboxes; a layout passed in finds the same labels through udata.
	desc->layout = layout ? layout : option_dialog_layout;
	desc->udata = labels;
	// Runs once the dialog's values are stored, so that number texts can be parsed and side
	// effects started. Data passed with it must live as long as the dialog.
	desc->refresh = refresh;
	desc->refresh_data = refresh_data;
	for (int i = 0; i < n; i++) {
		const option_row &r = rows[i];
		// Buttons end the labelled rows: the layouts put them in the row of OK and Cancel.
		labels[i] = r.type == D_BUTTON ? nullptr : text_ref(r.label);
		// The row is copied into the control, so callers may keep their table on the stack. What
		// r.data points to is not copied and has to outlive the dialog, hence the static text
		// buffers below.
		dialog_control &c = desc->controls[i];
		c.type = r.type;
		c.data = r.data;
		c.data_length = r.size;
		c.gid = r.gid;
		c.gnum = r.gnum;
		c.action = r.validator;
		if (r.type == D_BUTTON)
			c.text = text_ref(r.label);
	}
	labels[n] = nullptr;
	// ok_action is normally dialog_accept; a dialog that must compare values before and after
	// storing passes its own function, as the proxies dialog does.
	desc->controls[n] = {D_BUTTON, B_ENTER, 0, ok_action, nullptr, 0, nullptr, {},
			     TEXT_(T_OK)};
	desc->controls[n + 1] = {D_BUTTON, B_ESC, 0, close_dialog_action, nullptr, 0, nullptr, {},
				 TEXT_(T_CANCEL)};
	// The description and the label array are handed over together as the dialog's owned memory,
	// so nothing is freed here.
	show_dialog(term, desc, owned_list_new(desc, labels, nullptr));
}

// Takes sizeof of its argument, so the buffer must be a real array: a pointer would give the
// pointer's size. Rows whose buffer is reached through a pointer spell their size out.
#define TEXT_ROW(label, buffer) {D_FIELD, label, buffer, (int)sizeof(buffer), 0, 0, nullptr}
// The buffer needs room for the digits of hi and the ending zero: 3 bytes for 99, 5 for 9999, 8
// for 2097151.
#define NUMBER_ROW(label, buffer, lo, hi) \
	{D_FIELD, label, buffer, (int)sizeof(buffer), lo, hi, validate_int_field}
#define CHECK_ROW(label, variable) {D_CHECKBOX, label, &variable, (int)sizeof(int), 0, 0, nullptr}
// The size is that of the whole variable, so a button can carry a working copy of a single int or
// of a complete struct such as header_block.
#define BUTTON_ROW(label, variable, action) \
	{D_BUTTON, label, &variable, (int)sizeof(variable), 0, 0, action}
// Rows of one group share a variable, and the chosen row's value is what gets stored, so rows may
// be reordered freely but their values may not be renumbered.
#define RADIO_ROW(label, variable, group, value) \
	{D_CHECKBOX, label, &variable, (int)sizeof(int), group, value, nullptr}

// Menus of a button: choosing stores the entry's number in the button's working copy.
static void store_choice(text_terminal *, void *data, void *edited)
{
	*static_cast<int *>(edited) = (int)(intptr_t)data;
}

// The working copy is a plain byte buffer, so the int is copied out of it rather than read through
// a cast.
static int button_value(dialog_control_state *state)
{
	int value;
	memcpy(&value, state->edited, sizeof value);
	return value;
}

// "Default codepage", "Bookmarks encoding": every character set, UTF-8 too, no "Default".
static int charset_button(dialog_instance *dlg, dialog_control_state *state)
{
	// The menu writes into the working copy, not the option, so a choice followed by "Cancel"
	// changes nothing.
	charset_menu(dialog_terminal(dlg), button_value(state), 0, store_choice, state->edited);
	return 0;
}

// The position is the colour number that gets stored, so reordering the names would change the
// meaning of saved settings. The first eight are also the complete choice for backgrounds.
static const int color_name_texts[16] = {
	T_COLOR_BLACK,	     T_COLOR_RED,	    T_COLOR_GREEN,	   T_COLOR_YELLOW,
	T_COLOR_DARK_BLUE,   T_COLOR_MAGENTA,	    T_COLOR_CYAN,	   T_COLOR_WHITE,
	T_COLOR_DARK_GREY,   T_COLOR_BRIGHT_RED,    T_COLOR_BRIGHT_GREEN,  T_COLOR_BRIGHT_YELLOW,
	T_COLOR_BRIGHT_BLUE, T_COLOR_BRIGHT_MAGENTA, T_COLOR_BRIGHT_CYAN, T_COLOR_BRIGHT_WHITE};

// Offers the first count colours; each entry carries its index as data, which store_choice writes
// into the button's working copy.
static void color_menu(dialog_instance *dlg, dialog_control_state *state, int count)
{
	menu_entry *m = menu_entries_new(MENU_FREE_ARRAY);
	for (int i = 0; i < count; i++)
		menu_entries_add(&m, text_ref(color_name_texts[i]), "", "", store_choice,
				 (void *)(intptr_t)i, 0, -1);
	int selected = button_value(state);
	// A stored number outside the offered range opens the menu on entry 0: 12 is fine with 16
	// colours but not with 8. The stored value itself stays until an entry is chosen.
	show_pulldown_at(dialog_terminal(dlg), m, state->edited,
			 selected >= 0 && selected < count ? selected : 0, nullptr, nullptr);
}

static int color16_button(dialog_instance *dlg, dialog_control_state *state)
{
	color_menu(dlg, state, 16);
	return 0;
}

static int color8_button(dialog_instance *dlg, dialog_control_state *state)
{
	color_menu(dlg, state, 8);
	return 0;
}

static int parse_number(const char *text)
{
	// Base 10 is explicit, so "010" is 10 and not octal 8; a text without digits gives 0. Range
	// checks are left to the validator of the NUMBER_ROW.
	return (int)strtol(text, nullptr, 10);
}

/* --- network --- */

void network_settings_changed()
{
	// Kept connections were made under the old settings, so they are closed rather than reused
	// after a change.
	network_stamp++;
	close_all_keepalive_sockets();
}

// Static because the dialog's controls keep pointing at them after the opening function has
// returned. The sizes are the digits of each row's maximum plus the ending zero.
static char max_connections_text[3], max_host_text[3], retries_text[3], timeout_text[5],
	unrestartable_text[5];

// Only the five number texts need converting; the addresses and checkboxes are stored straight
// into their options by the dialog.
static void connection_options_applied(void *)
{
	network_settings_changed();
	max_connections = parse_number(max_connections_text);
	max_connections_to_host = parse_number(max_host_text);
	retries = parse_number(retries_text);
	receive_timeout = parse_number(timeout_text);
	unrestartable_receive_timeout = parse_number(unrestartable_text);
	kill_background_connections();
	// Waiting connections start under the new limits.
	defer_queue_run();
}

void open_connection_options_dialog(text_terminal *term, void *, void *)
{
	snprintf(max_connections_text, sizeof max_connections_text, "%d", max_connections);
	snprintf(max_host_text, sizeof max_host_text, "%d", max_connections_to_host);
	snprintf(retries_text, sizeof retries_text, "%d", retries);
	snprintf(timeout_text, sizeof timeout_text, "%d", receive_timeout);
	snprintf(unrestartable_text, sizeof unrestartable_text, "%d", unrestartable_receive_timeout);
	// Not static or const, since the table may be shortened below before it is copied into the
	// dialog.
	option_row rows[] = {
		NUMBER_ROW(T_MAX_CONNECTIONS, max_connections_text, 1, 99),
		NUMBER_ROW(T_MAX_CONNECTIONS_TO_ONE_HOST, max_host_text, 1, 99),
		NUMBER_ROW(T_RETRIES, retries_text, 0, 16),
		NUMBER_ROW(T_RECEIVE_TIMEOUT_SEC, timeout_text, 1, 9999),
		NUMBER_ROW(T_TIMEOUT_WHEN_UNRESTARTABLE, unrestartable_text, 1, 9999),
		{D_FIELD, T_BIND_TO_LOCAL_IP_ADDRESS, bind_address, 16, 0, 0, validate_local_ipv4},
		{D_FIELD, T_IPV6_ADDRESS, bind_address_ipv6, 46, 0, 0, validate_local_ipv6},
		CHECK_ROW(T_ASYNC_DNS_LOOKUP, async_dns),
		CHECK_ROW(T_SET_TIME_OF_DOWNLOADED_FILES, download_utime),
	};
	int n = (int)(sizeof rows / sizeof rows[0]);
	if (!ipv6_sockets_available()) {
		// Without IPv6 sockets, rows 7 and 8 (the two checkboxes) move down over row 6, the IPv6
		// address, and 9 rows become 8. Source and target overlap, hence memmove. The indexes and
		// the count 2 depend on the table's order, so a new row means adjusting them.
		memmove(&rows[6], &rows[7], 2 * sizeof rows[0]);
		n--;
	}
	show_option_dialog(term, T_NETWORK_OPTIONS, rows, n, nullptr, connection_options_applied,
			   nullptr);
}

// The proxies dialog stores like every dialog; the network settings change on every path, and a
// change of "only proxies" deletes every cookie.
static int proxies_ok(dialog_instance *dlg, dialog_control_state *state)
{
	// The old values must be saved before storing, as the dialog writes directly into these
	// options and nothing else remembers them.
	int before = only_proxies;
	char old_http[1024], old_ftp[1024], old_https[1024], old_socks[1024];
	memcpy(old_http, http_proxy, sizeof old_http);
	memcpy(old_ftp, ftp_proxy, sizeof old_ftp);
	memcpy(old_https, https_proxy, sizeof old_https);
	memcpy(old_socks, socks_proxy, sizeof old_socks);
	// A refused field keeps the dialog open with nothing stored yet.
	if (dialog_validate(dlg))
		return 1;
	dialog_store_values(dlg);
	(void)state;
	// An "OK" that leaves these five values as they were keeps the open connections. The text
	// appended to host names is stored too but does not count as a change here.
	if (before != only_proxies || memcmp(old_http, http_proxy, sizeof old_http) ||
	    memcmp(old_ftp, ftp_proxy, sizeof old_ftp) ||
	    memcmp(old_https, https_proxy, sizeof old_https) ||
	    memcmp(old_socks, socks_proxy, sizeof old_socks))
		network_settings_changed();
	if (before != only_proxies)
		free_all_cookies();
	// This function stands in for dialog_accept, so it has to close the window itself.
	close_window(dlg->window);
	return 0;
}

void open_proxies_dialog(text_terminal *term, void *, void *)
{
	static const option_row rows[] = {
		TEXT_ROW(T_HTTP_PROXY, http_proxy),
		TEXT_ROW(T_FTP_PROXY, ftp_proxy),
		TEXT_ROW(T_HTTPS_PROXY, https_proxy),
		TEXT_ROW(T_SOCKS4A_PROXY, socks_proxy),
		TEXT_ROW(T_APPEND_TEXT_TO_HOSTNAME, append_text_to_dns_lookups),
		CHECK_ROW(T_CONNECT_ONLY_VIA_PROXIES, only_proxies),
	};
	// The row count is written by hand and must follow the table. There is no refresh function
	// because proxies_ok does the follow-up work.
	show_option_dialog(term, T_PROXIES, rows, 6, nullptr, nullptr, nullptr, proxies_ok);
}

void open_ipv6_options_dialog(text_terminal *term, void *, void *)
{
	static const option_row rows[] = {
		RADIO_ROW(T_DEFAULT_SYSTEM_PREFERENCE, address_preference, 1, 0),
		RADIO_ROW(T_PREFER_IPV4, address_preference, 1, 1),
		RADIO_ROW(T_PREFER_IPV6, address_preference, 1, 2),
		RADIO_ROW(T_USE_ONLY_IPV4, address_preference, 1, 3),
		RADIO_ROW(T_USE_ONLY_IPV6, address_preference, 1, 4),
	};
	// The rows are all radio buttons, so the checkbox layout is enough; the dialogs that pass it
	// have no text fields.
	show_option_dialog(term, T_IPV6_OPTIONS, rows, 5, checkbox_dialog_layout, nullptr, nullptr);
}

void open_ftp_options_dialog(text_terminal *term, void *, void *)
{
	static const option_row rows[] = {
		TEXT_ROW(T_PASSWORD_FOR_ANONYMOUS_LOGIN, ftp_anonymous_password),
		CHECK_ROW(T_USE_PASSIVE_FTP, ftp_use_passive),
		CHECK_ROW(T_USE_EPRT_EPSV, ftp_use_eprt_epsv),
		CHECK_ROW(T_COMMAND_QUEUING, ftp_fast),
		CHECK_ROW(T_SET_IP_TYPE_OF_SERVICE, ftp_set_iptos),
	};
	show_option_dialog(term, T_FTP_OPTIONS, rows, 5, nullptr, nullptr, nullptr);
}

// The six header settings one after the other: what the "Header options" button edits. Its
// working copy belongs to the HTTP dialog, so the values reach the options only by its "OK".
struct http_header_block {
	int fake_firefox;
	int do_not_track;
	int referer;
	char fake_referer[1024];
	char fake_useragent[1024];
	char extra_header[1024];
};
// A stopover between options and dialogs: opening the HTTP dialog fills it from the options, the
// "Header options" button edits that dialog's working copy of it, "OK" stores the copy back here,
// and http_options_applied spreads it over the options.
static http_header_block header_block;

static void http_options_applied(void *)
{
	fake_firefox = header_block.fake_firefox;
	http_do_not_track = header_block.do_not_track;
	http_referer = header_block.referer;
	// Copies in both directions use the target's size, so each option buffer must be exactly as
	// large as its member in the block.
	memcpy(fake_referer, header_block.fake_referer, sizeof fake_referer);
	memcpy(fake_useragent, header_block.fake_useragent, sizeof fake_useragent);
	memcpy(http_extra_header, header_block.extra_header, sizeof http_extra_header);
}

static int header_options_button(dialog_instance *dlg, dialog_control_state *state)
{
	// The rows below point into the parent dialog's working copy. "OK" in the inner dialog
	// therefore changes only that copy, and cancelling the HTTP dialog still discards everything.
	http_header_block *b = reinterpret_cast<http_header_block *>(state->edited);
	// The last two radio rows are not in numeric order: the same-server choice stores 4 and the
	// unrestricted one below it stores 3.
	option_row rows[] = {
		CHECK_ROW(T_FAKE_FIREFOX, b->fake_firefox),
		CHECK_ROW(T_SEND_DO_NOT_TRACK, b->do_not_track),
		RADIO_ROW(T_NO_REFERER, b->referer, 1, 0),
		RADIO_ROW(T_SEND_REQUESTED_URL_AS_REFERER, b->referer, 1, 1),
		RADIO_ROW(T_FIXED_REFERER, b->referer, 1, 2),
		RADIO_ROW(T_SEND_REAL_REFERER_SAME_SERVER, b->referer, 1, 4),
		RADIO_ROW(T_SEND_REAL_REFERER, b->referer, 1, 3),
		TEXT_ROW(T_FIXED_HTTP_REFERER, b->fake_referer),
		TEXT_ROW(T_FAKE_USER_AGENT, b->fake_useragent),
		TEXT_ROW(T_EXTRA_HEADER_STRING, b->extra_header),
	};
	show_option_dialog(dialog_terminal(dlg), T_HTTP_HEADER_OPTIONS, rows, 10, nullptr, nullptr,
			   nullptr);
	return 0;
}

void open_http_options_dialog(text_terminal *term, void *, void *)
{
	// Needed on each opening, even if the header button is never pressed: "OK" writes the complete
	// block back, so an unfilled one would replace the header options with zeros and empty texts.
	header_block.fake_firefox = fake_firefox;
	header_block.do_not_track = http_do_not_track;
	header_block.referer = http_referer;
	memcpy(header_block.fake_referer, fake_referer, sizeof header_block.fake_referer);
	memcpy(header_block.fake_useragent, fake_useragent, sizeof header_block.fake_useragent);
	memcpy(header_block.extra_header, http_extra_header, sizeof header_block.extra_header);
	static const option_row rows[] = {
		CHECK_ROW(T_USE_HTTP_10, http_bugs_http10),
		CHECK_ROW(T_ALLOW_BLACKLIST, http_bugs_allow_blacklist),
		CHECK_ROW(T_BROKEN_302_REDIRECT, http_bugs_bug_302_redirect),
		CHECK_ROW(T_NO_KEEPALIVE_AFTER_POST, http_bugs_bug_post_no_keepalive),
		CHECK_ROW(T_DO_NOT_SEND_ACCEPT_CHARSET, http_bugs_no_accept_charset),
		CHECK_ROW(T_DO_NOT_ADVERTISE_COMPRESSION, http_bugs_no_compression),
		CHECK_ROW(T_RETRY_ON_INTERNAL_ERRORS, http_bugs_retry_internal_errors),
		BUTTON_ROW(T_HEADER_OPTIONS, header_block, header_options_button),
	};
	show_option_dialog(term, T_HTTP_BUG_WORKAROUNDS, rows, 8, checkbox_dialog_layout,
			   http_options_applied, nullptr);
}

/* --- TLS client files --- */

static void bad_file_box(text_terminal *term, int text)
{
	// The single button has no function and answers to both Enter and Esc, so either key just
	// dismisses the box.
	show_message_box(term, nullptr, TEXT_(T_BAD_FILE), AL_CENTER, text_ref(text), nullptr, 1,
			 TEXT_(T_CANCEL), (message_box_function) nullptr, B_ENTER | B_ESC);
}

static int validate_certificate_file(dialog_instance *dlg, const char *text, int key)
{
	// An empty name means that no file is configured, which is a valid setting.
	if (!*text)
		return 0;
	struct stat st;
	int r = stat_retrying(text, &st);
	// The mode is looked at only when stat succeeded. A directory or device is refused with the
	// same message as a missing file.
	if (r || !S_ISREG(st.st_mode)) {
		bad_file_box(dialog_terminal(dlg), T_THE_FILE_DOES_NOT_EXIST);
		return 1;
	}
	// The TLS layer's objects carry its pass-phrase callback, so an encrypted key never
	// makes the library prompt on the terminal.
	tls_connection *tls = tls_create_ssl();
	// Without a TLS object the contents cannot be tested, so the name is accepted rather than
	// blocking the dialog.
	if (!tls)
		return 0;
	int failed;
	if (key) {
		// Cleared first, so that it tells about this load alone. An encrypted key fails to load
		// but asks for its pass phrase, giving failed = 0, and is accepted, since the password is
		// a separate field of the same dialog. A damaged file fails without asking and is refused.
		tls_passphrase_asked = 0;
		failed = tls_load_key_file(tls, text) && !tls_passphrase_asked;
	} else {
		failed = tls_load_certificate_file(tls, text);
	}
	// Released before the result is examined, so both outcomes free it.
	tls_free_connection(tls);
	if (failed) {
		bad_file_box(dialog_terminal(dlg), T_THE_FILE_HAS_INVALID_FORMAT);
		return 1;
	}
	return 0;
}

static int validate_key_field(dialog_instance *dlg, dialog_control_state *state)
{
	return validate_certificate_file(dlg, state->edited, 1);
}

static int validate_crt_field(dialog_instance *dlg, dialog_control_state *state)
{
	return validate_certificate_file(dlg, state->edited, 0);
}

void open_ssl_options_dialog(text_terminal *term, void *, void *)
{
	static const option_row rows[] = {
		RADIO_ROW(T_ACCEPT_INVALID_CERTIFICATES, ssl_certificates, 1, 0),
		RADIO_ROW(T_WARN_ON_INVALID_CERTIFICATE, ssl_certificates, 1, 1),
		RADIO_ROW(T_REJECT_INVALID_CERTIFICATES, ssl_certificates, 1, 2),
		{D_FIELD, T_CLIENT_CERTIFICATE_KEY_FILE, ssl_client_cert_key, 1024, 0, 0,
		 validate_key_field},
		{D_FIELD, T_CLIENT_CERTIFICATE_FILE, ssl_client_cert_crt, 1024, 0, 0,
		 validate_crt_field},
		{D_FIELD_PASS, T_CLIENT_CERTIFICATE_PASSWORD, ssl_client_cert_password, 1024, 0, 0,
		 nullptr},
	};
	show_option_dialog(term, T_SSL_OPTIONS, rows, 6, nullptr, nullptr, nullptr);
}

/* --- cache, programs, miscellaneous --- */

static char memory_cache_text[8], format_cache_text[4];

static void cache_options_applied(void *)
{
	// The text is in units of 1024 bytes. The row's maximum keeps the product inside an int:
	// 2097151 * 1024 is 2147482624, while one more would overflow.
	memory_cache_size = parse_number(memory_cache_text) * 1024;
	format_cache_size = parse_number(format_cache_text);
	// Called after both sizes are set, so the caches are checked against the new limits straight
	// away.
	call_cache_shrinkers(SH_CHECK_QUOTA, 0);
}

void open_cache_options_dialog(text_terminal *term, void *, void *)
{
	// Negative sizes show as 0, and the division rounds down: 1000000 bytes appear as 976, and
	// pressing "OK" then stores 999424.
	snprintf(memory_cache_text, sizeof memory_cache_text, "%u",
		 (unsigned)(memory_cache_size < 0 ? 0 : memory_cache_size) / 1024u);
	snprintf(format_cache_text, sizeof format_cache_text, "%d", format_cache_size);
	static const option_row rows[] = {
		NUMBER_ROW(T_MEMORY_CACHE_SIZE, memory_cache_text, 0, 2097151),
		NUMBER_ROW(T_NUMBER_OF_FORMATTED_DOCUMENTS, format_cache_text, 0, 999),
		CHECK_ROW(T_AGGRESSIVE_CACHE, http_bugs_aggressive_cache),
	};
	show_option_dialog(term, T_CACHE_OPTIONS, rows, 3, nullptr, cache_options_applied,
			   nullptr);
}

void open_programs_dialog(text_terminal *term, void *, void *)
{
	// Built anew at each opening because the buffers come from calls; each must have room for the
	// 1024 bytes given here.
	option_row rows[] = {
		{D_FIELD, T_MAIL_PROGRAM, protocol_program_for(&mailto_programs), 1024, 0, 0,
		 nullptr},
		{D_FIELD, T_TELNET_PROGRAM, protocol_program_for(&telnet_programs), 1024, 0, 0,
		 nullptr},
		{D_FIELD, T_TN3270_PROGRAM, protocol_program_for(&tn3270_programs), 1024, 0, 0,
		 nullptr},
		{D_FIELD, T_MMS_PROGRAM, protocol_program_for(&mms_programs), 1024, 0, 0, nullptr},
		{D_FIELD, T_MAGNET_PROGRAM, protocol_program_for(&magnet_programs), 1024, 0, 0,
		 nullptr},
	};
	show_option_dialog(term, T_MAIL_AND_TELNET_PROGRAMS, rows, 5, nullptr, nullptr, nullptr);
}

// The dialog edits these copies instead of the settings themselves, so that the old and new values
// can still be compared when it is accepted.
static char bookmarks_file_copy[1024];
static int bookmarks_codepage_copy;

static void misc_options_applied(void *data)
{
	text_terminal *term = (text_terminal *)data;
	// The bookmarks are switched only if the name or the encoding differs; a plain "OK" leaves
	// them alone.
	if (strcmp(bookmarks_file_copy, bookmarks_file) ||
	    bookmarks_codepage_copy != bookmarks_codepage)
		switch_bookmark_file(term, bookmarks_file_copy, bookmarks_codepage_copy);
}

void open_misc_options_dialog(text_terminal *term, void *, void *)
{
	// In anonymous mode the dialog does not open at all.
	if (anonymous_mode)
		return;
	copy_bounded(bookmarks_file_copy, bookmarks_file, sizeof bookmarks_file_copy);
	bookmarks_codepage_copy = bookmarks_codepage;
	static const option_row rows[] = {
		TEXT_ROW(T_BOOKMARKS_FILE, bookmarks_file_copy),
		CHECK_ROW(T_SAVE_URL_HISTORY_ON_EXIT, save_url_history),
		BUTTON_ROW(T_BOOKMARKS_ENCODING, bookmarks_codepage_copy, charset_button),
	};
	show_option_dialog(term, T_MISCELLANEOUS_OPTIONS, rows, 3, nullptr, misc_options_applied,
			   term);
}

/* --- the session's and the terminal's own settings --- */

static char margin_text[2];

static void reformat_session(browsing_session *s)
{
	// The frames are formatted anew before drawing, as the redraw shows the formatted result.
	format_frame_tree(s->main_frame);
	redraw_session_view(s);
}

static void html_options_applied(void *data)
{
	browsing_session *s = (browsing_session *)data;
	// The margin is the one value that passes through a text; it must be set before reformatting,
	// which depends on it.
	s->settings.html_margin = parse_number(margin_text);
	reformat_session(s);
}

void open_html_options_dialog(text_terminal *term, void *, void *session)
{
	browsing_session *s = (browsing_session *)session;
	int margin = s->settings.html_margin;
	// The text holds one digit and the ending zero, so the margin is clamped to 0..9: -3 shows as
	// 0 and 12 as 9, and "OK" then stores the shown digit.
	margin_text[0] = (char)('0' + (margin < 0 ? 0 : margin > 9 ? 9 : margin));
	margin_text[1] = 0;
	html_settings &h = s->settings;
	// The rows point into this session's own settings, so the table cannot be static: it would
	// stay tied to the first session that opened the dialog.
	option_row rows[] = {
		CHECK_ROW(T_DISPLAY_TABLES, h.html_tables),
		CHECK_ROW(T_DISPLAY_FRAMES, h.html_frames),
		CHECK_ROW(T_BREAK_LONG_LINES, h.html_break_long_lines),
		CHECK_ROW(T_DISPLAY_LINKS_TO_IMAGES, h.html_images),
		CHECK_ROW(T_DISPLAY_IMAGE_FILENAMES, h.html_image_names),
		CHECK_ROW(T_MOVE_BY_COLUMNS_IN_TABLE, h.html_table_order),
		CHECK_ROW(T_NUMBER_LINKS, h.html_numbered_link_refs),
		CHECK_ROW(T_AUTO_REFRESH, h.html_auto_refresh),
		CHECK_ROW(T_TARGET_IN_NEW_WINDOW, h.html_target_in_new_window),
		NUMBER_ROW(T_TEXT_MARGIN, margin_text, 0, 9),
		CHECK_ROW(T_IGNORE_CHARSET_INFO_SENT_BY_SERVER, h.html_hard_assume),
		BUTTON_ROW(T_DEFAULT_CODEPAGE, h.html_assume_codepage, charset_button),
	};
	show_option_dialog(term, T_HTML_OPTIONS, rows, 12, nullptr, html_options_applied, s);
}

static void color_applied(void *data)
{
	reformat_session((browsing_session *)data);
}

void open_color_dialog(text_terminal *term, void *, void *session)
{
	browsing_session *s = (browsing_session *)session;
	html_settings &h = s->settings;
	// Text and links may use 16 colours, the background only the first 8, which is why the buttons
	// have different actions.
	option_row rows[] = {
		CHECK_ROW(T_IGNORE_DOCUMENT_COLOR, h.html_ignore_document_color),
		BUTTON_ROW(T_TEXT, h.html_text_color, color16_button),
		BUTTON_ROW(T_LINK, h.html_link_color, color16_button),
		BUTTON_ROW(T_BACKGROUND_COLOR, h.html_background_color, color8_button),
	};
	show_option_dialog(term, T_COLOR, rows, 4, nullptr, color_applied, s);
}

static char margin_texts[4][4];

static void margins_applied(void *data)
{
	text_terminal *term = (text_terminal *)data;
	int left = parse_number(margin_texts[0]), right = parse_number(margin_texts[1]);
	int top = parse_number(margin_texts[2]), bottom = parse_number(margin_texts[3]);
	// At least one column and one line must remain: on a width of 80, margins of 40 and 40 are
	// refused, 40 and 39 pass. The early return leaves the old margins in force, and the next
	// opening fills the texts from them again.
	if (left + right >= term->real_width || top + bottom >= term->real_height) {
		show_message_box(term, nullptr, TEXT_(T_MARGINS_TOO_LARGE), AL_CENTER,
				 TEXT_(T_VALUES_TOO_LARGE_FOR_SCREEN), nullptr, 1, TEXT_(T_CANCEL),
				 (message_box_function) nullptr, B_ENTER | B_ESC);
		return;
	}
	// Margins are kept in the settings found by terminal name, not in the terminal, so the sizes
	// are recomputed for all terminals afterwards.
	terminal_spec *spec = terminal_spec_for_name(term->name);
	spec->margin_left = left;
	spec->margin_right = right;
	spec->margin_top = top;
	spec->margin_bottom = bottom;
	resize_all_terminals();
}

void open_margins_dialog(text_terminal *term, void *, void *)
{
	terminal_spec *spec = terminal_spec_for_name(term->name);
	// The order left, right, top, bottom has to be the same here, in the rows below and in
	// margins_applied, as the texts are matched by index alone.
	int values[4] = {spec->margin_left, spec->margin_right, spec->margin_top,
			 spec->margin_bottom};
	for (int i = 0; i < 4; i++)
		snprintf(margin_texts[i], sizeof margin_texts[i], "%d", values[i]);
	static const option_row rows[] = {
		NUMBER_ROW(T_LEFT_MARGIN, margin_texts[0], 0, 999),
		NUMBER_ROW(T_RIGHT_MARGIN, margin_texts[1], 0, 999),
		NUMBER_ROW(T_TOP_MARGIN, margin_texts[2], 0, 999),
		NUMBER_ROW(T_BOTTOM_MARGIN, margin_texts[3], 0, 999),
	};
	show_option_dialog(term, T_SCREEN_MARGINS, rows, 4, nullptr, margins_applied, term);
}

static void terminal_options_applied(void *)
{
	// The rows store directly into the terminal's spec, so nothing is left to convert and only the
	// new settings need to take effect.
	resize_all_terminals();
}

void open_terminal_options_dialog(text_terminal *term, void *, void *)
{
	terminal_spec *spec = terminal_spec_for_name(term->name);
	// The spec depends on the terminal, so the table is built per call, and the spec must stay in
	// place while the dialog is open.
	option_row rows[] = {
		RADIO_ROW(T_NO_FRAMES, spec->frame_mode, 1, 0),
		RADIO_ROW(T_VT_100_FRAMES, spec->frame_mode, 1, 1),
		RADIO_ROW(T_LINUX_OR_OS2_FRAMES, spec->frame_mode, 1, 2),
		RADIO_ROW(T_KOI8R_FRAMES, spec->frame_mode, 1, 3),
		RADIO_ROW(T_FREEBSD_FRAMES, spec->frame_mode, 1, 4),
		CHECK_ROW(T_USE_11M, spec->switch_11m),
		CHECK_ROW(T_RESTRICT_FRAMES_IN_CP850_852, spec->restrict_852),
		CHECK_ROW(T_BLOCK_CURSOR, spec->block_cursor),
		CHECK_ROW(T_COLOR, spec->color),
		CHECK_ROW(T_BRAILLE_TERMINAL, spec->braille),
	};
	show_option_dialog(term, T_TERMINAL_OPTIONS, rows, 10, checkbox_dialog_layout,
			   terminal_options_applied, nullptr);
}
