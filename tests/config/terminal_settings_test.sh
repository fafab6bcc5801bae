#!/usr/bin/env bash
# Terminal settings across restarts, in a real terminal: orvik in tmux (its own socket, 80x25,
# escape-time 0) on a local page, with HOME in the work folder. Each setting of Setup > Terminal
# options, Setup > Screen margins and Setup > Character set is changed, Setup > Save options
# writes it, and the next start shows it in effect; a "terminal" line written by hand is applied
# and written back. Every run's standard error must be free of sanitizer reports.
set -u
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
# tmux shows the line-drawing glyphs only to a UTF-8 locale.
export LC_ALL=C.UTF-8
socket_name=orvik-termset
. "$top/tests/support/tmux_session.sh"
require_tools tmux

export HOME=$work/home
unset CONFIG_DIR
mkdir -p "$HOME"
cfg=$HOME/.orvik/orvik.cfg
cat >"$work/page.html" <<'EOF'
<html><head><meta charset="utf-8"><title>Café page</title></head><body>
<p>Hello page</p>
<p><font color="#00ff00">Green text</font></p>
<table border=3><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>
<p><a href="next.html">A link</a></p>
</body></html>
EOF

keys() { T send-keys -t main "$@"; }
# The session "keep" keeps the server up between runs.
T -f /dev/null new-session -d -s keep "sleep 600"
start() {
	T kill-session -t main 2>/dev/null
	start_session "TERM=xterm ORVIK_DOS_CODEPAGE=437 $orvik file://$work/page.html 2>>$work/err; echo ORVIK-EXITED"
	wait_for "Hello page"
}
# Opens the Setup pull-down (a braille terminal shows the hot keys in the bar).
setup_menu() {
	keys Escape
	wait_screen_re "Downloads +(S )?Setup" && keys s && wait_for "Screen margins"
}
# Polls until the cursor is at column $1, row $2 (from 0): 10 s at most.
wait_cursor() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		[ "$(T display -p -t main '#{cursor_x},#{cursor_y}')" = "$1,$2" ] && return 0
		sleep 0.02
	done
	echo "--- cursor at $(T display -p -t main '#{cursor_x},#{cursor_y}'), want $1,$2"
	return 1
}
# Polls until the colours of the screen (capture-pane -e) hold the text.
wait_colored() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		T capture-pane -p -e -t main | grep -qF -- "$1" && return 0
		sleep 0.02
	done
	return 1
}
# Polls until the file holds the line (CR LF ended): 10 s at most.
wait_file_line() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		grep -qxF -- "$2"$'\r' "$1" 2>/dev/null && return 0
		sleep 0.02
	done
	echo "--- $1:"
	cat "$1" 2>/dev/null
	return 1
}
# Opens Setup > Terminal options; the focus is on "No frames".
terminal_options() {
	setup_menu && keys t && wait_for "Braille terminal"
}
# The dialog's rows: "X" or " " for each of the controls, in order.
dialog_shows() {
	local mark label ok=0
	for label in "No frames" "VT 100 frames" "Linux or OS/2 frames" "KOI8-R frames" \
		"FreeBSD frames" "Use ^[[11m" "Restrict frames in cp850/852" "Block cursor" "Color" \
		"Braille terminal"; do
		mark=${1:0:1}
		set -- "${1:1}"
		wait_screen "[$mark] $label" || { echo "--- want [$mark] $label"; ok=1; }
	done
	return $ok
}
# Saves the options and waits for the file's terminal line.
save_options() {
	setup_menu && keys s && wait_file_line "$cfg" "$1"
}
# Esc closes the dialog; the next key must not follow at once (Esc and a key are Alt+key).
close_dialog() {
	keys Escape
	wait_gone "Braille terminal"
}
quit() {
	keys q
	wait_for "Do you really want to exit Orvik?" && keys Enter && wait_for "ORVIK-EXITED"
}

# ---- First start: the defaults, then every setting changed and saved ----
start
check "first start: the welcome box" wait_for "Welcome to orvik!"
keys Enter
check "defaults: ASCII frames" wait_row 5 '^   \+-+\+ *$'
check "defaults: the title in CP 437, on the right" wait_row 0 '^ +Café page$'
check "defaults: the cursor on the link" wait_cursor 3 11
terminal_options
check "defaults: the terminal options" dialog_shows "X    X    "
# Linux frames; the 11m switch off; restricted frames, block cursor and colour on.
keys Down Down Space Down Down Down Space Down Space Down Space Down Space Enter
check "the dialog closes" wait_gone "Braille terminal"
setup_menu && keys m
check "margins dialog" wait_for "Bottom margin"
keys BSpace 2 Tab Tab BSpace 1 Enter
check "margins in effect at once" wait_row 2 '^     Hello page'
setup_menu && keys h
check "character set menu" wait_for "7-bit ASCII"
keys Down Enter
check "7-bit ASCII in effect at once" wait_row 1 '^ +Cafe page$'
check "save options writes the terminal line" save_options 'terminal "xterm" 2 0 7 us-ascii 2 0 1 0'
check "first run ends" quit

# ---- Second start: all of it in effect; then the other half changed and saved ----
start
check "saved: margins" wait_row 2 '^     Hello page'
check "saved: 7-bit ASCII" wait_row 1 '^ +Cafe page$'
check "saved: Linux frames, restricted to cp850/852" wait_row 6 '^     ╔═══════╗ *$'
check "saved: colour" wait_colored $'\e[32mGreen text'
check "saved: block cursor" wait_cursor 79 23
terminal_options
check "saved: the terminal options" dialog_shows "  X   XXX "
# The 11m switch on; restriction and block cursor off; braille on.
keys Down Down Down Down Down Space Down Space Down Space Down Down Space Enter
check "the dialog closes again" wait_gone "Braille terminal"
setup_menu && keys h
check "character set menu again" wait_for "7-bit ASCII"
keys Up Enter
check "the default character set again" wait_row 1 'Café page'
check "save options rewrites the terminal line" \
	save_options 'terminal "xterm" 2 3 1 default 2 0 1 0'
check "one line for the terminal" test "$(grep -c '^terminal ' "$cfg")" = 1
check "second run ends" quit

# ---- Third start: the second change in effect ----
start
check "saved again: frames not restricted" wait_row 6 '^     ╔═══╤═══╗ *$'
check "saved again: braille puts the title at the left" wait_row 1 '^ {2,3}Café page *$'
check "saved again: the braille cursor, not the block cursor's" wait_cursor 2 2
terminal_options
check "saved again: the terminal options" dialog_shows "  X  X  XX"
close_dialog
check "third run ends" quit

# ---- A hand-written file: its lines are applied and written back ----
printf '# by hand\nterminal "vt100" 0 1 0 default\nterminal XTERM 1 1 1 default\n' >"$cfg"
start
check "by hand: VT 100 frames" wait_row 5 '^   ♫lqqqwqqqk☼ *$'
check "by hand: no margins" wait_row 1 '^   Hello page'
check "by hand: colour" wait_colored $'\e[32mGreen text'
terminal_options
check "by hand: the terminal options" dialog_shows " X   X  X "
close_dialog
check "by hand: written back" save_options 'terminal "XTERM" 1 1 1 default'
check "by hand: the other name too, before it" \
	sh -c "grep '^terminal ' '$cfg' | tr -d '\r' | paste -sd'|' | grep -qxF 'terminal \"vt100\" 0 1 0 default|terminal \"XTERM\" 1 1 1 default'"
check "by hand: run ends" quit

check "no sanitizer report" sh -c "! grep -q 'Sanitizer' '$work/err'"
finish
