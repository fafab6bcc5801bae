// The option dialogs of the Setup and View menus. Each edits the option variables (or the
// session's or the terminal's own settings) in place when "OK" accepts it; nothing is written to
// a configuration file here. Every opening function is a menu action (terminal, data, session).
#pragma once

struct text_terminal;

void open_programs_dialog(text_terminal *term, void *data, void *session);
void open_ftp_options_dialog(text_terminal *term, void *data, void *session);
void open_http_options_dialog(text_terminal *term, void *data, void *session);
void open_ssl_options_dialog(text_terminal *term, void *data, void *session);
void open_proxies_dialog(text_terminal *term, void *data, void *session);
void open_ipv6_options_dialog(text_terminal *term, void *data, void *session);
void open_connection_options_dialog(text_terminal *term, void *data, void *session);
void open_cache_options_dialog(text_terminal *term, void *data, void *session);
void open_html_options_dialog(text_terminal *term, void *data, void *session);
void open_color_dialog(text_terminal *term, void *data, void *session);
void open_margins_dialog(text_terminal *term, void *data, void *session);
void open_terminal_options_dialog(text_terminal *term, void *data, void *session);
void open_misc_options_dialog(text_terminal *term, void *data, void *session);

// Network settings changed: the network stamp advances and the parked keep-alive sockets close,
// so no socket opened under the old settings carries another request.
void network_settings_changed();
