#!/usr/bin/env bash
# The dialog toolkit in a real terminal: tmux on its own socket at 80x25 runs the toolkit probe
# (a root window that opens a dialog, an input box and the menu bar, and shows on row 0 what
# its owner holds, on row 1 the clipboard). Typing, Enter and Esc, a mouse click on a button,
# a history recalled with Up, the menu bar wrapping with Right, a submenu, Esc closing
# pull-down and bar, and a password field that Ctrl+U does not copy.
set -u
probe=$(realpath "$(dirname "${ORVIK_TERMINAL_PROBE:?}")/orvik_bfu_probe")
socket_name=orvik-bfu
. "${ORVIK_SOURCE_DIR:?}/tests/support/tmux_session.sh"
status() { # the expected row 0
	wait_row 0 "^$1" || fail "$2: want row 0 '$1'"
}
# Clicks (press and release) on the first cell of the first place where the text stands.
click() {
	local row col
	row=$(screen | grep -n -F -m1 -- "$1" | cut -d: -f1)
	[ -n "$row" ] || { fail "click: no '$1' on the screen"; return; }
	col=$(screen | sed -n "${row}p" | awk -v t="$1" '{ print index($0, t) }')
	T send-keys -l $'\e[<0;'"$((col + 1));${row}M"
	T send-keys -l $'\e[<0;'"$((col + 1));${row}m"
}

T -f /dev/null new-session -d -x 80 -y 25 -s probe \
	"cd '$work'; stty -g > before; '$probe' 2>err; echo \$? > rc; stty -g > after; sleep 600"
T set -g escape-time 0
T set -g status off
wait_row 0 '^name= check=0 input= action=none' || { fail "start"; exit 1; }

# Typing into a field; Enter stores, Esc cancels.
T send-keys d
wait_screen_re 'Probe' || fail "dialog: title"
T send-keys abc Enter
status 'name=abc check=0' "Enter stores"
T send-keys d
wait_screen_re 'Probe' || fail "dialog again"
T send-keys zzz Escape
wait_screen_re '!' 'Probe' || fail "Esc: dialog still open"
status 'name=abc check=0' "Esc cancels"

# A click on the checkbox and on the OK button.
T send-keys d
wait_screen_re 'Probe' || fail "dialog for the mouse"
click '[ ] Check'
wait_screen_re '\[X\] Check' || fail "click: checkbox"
click '[ OK ]'
status 'name=abc check=1' "click on OK"

# A password field that Ctrl+U does not copy; Ctrl+B copies the name.
T send-keys d
wait_screen_re 'Probe' || fail "dialog for the clipboard"
T send-keys C-b Tab hunter2
wait_screen_re 'Secret \*{7}' || fail "password shown as stars"
T send-keys C-u
wait_screen_re '!' 'Secret \*' || fail "Ctrl+U did not cut"
T send-keys Enter
wait_row 1 '^clip=abc$' || fail "Ctrl+U copied the password"

# A history recalled with Up.
T send-keys i
wait_screen_re 'Where to' || fail "input box"
T send-keys hello Enter
status 'name=abc check=1 input=hello' "input box stores"
T send-keys i
wait_screen_re 'Where to' || fail "input box again"
T send-keys BSpace Up
wait_screen_re ' hello' || fail "Up recalls the history"
T send-keys Escape
wait_screen_re '!' 'Where to' || fail "Esc: input box still open"

# The menu bar: Right wraps from the last entry to the first.
T send-keys m
wait_row 0 '^    File    View    Help' || fail "menu bar"
T send-keys Enter
wait_screen_re 'Alpha' || fail "File opens"
T send-keys Right
wait_screen_re 'Beta' || fail "Right opens View"
T send-keys Right
wait_screen_re 'About' || fail "Right opens Help"
T send-keys Right
wait_screen_re 'Alpha' || fail "Right wraps to File"
# A submenu, then its entry: the menus close and the action ran.
T send-keys Down Enter
wait_screen_re 'Deep' || fail "submenu"
T send-keys Enter
status 'name=abc check=1 input=hello action=deep' "submenu entry"
wait_screen_re '!' 'Alpha' || fail "menus closed after the action"
# Esc in a pull-down closes it and the bar.
T send-keys m Enter
wait_screen_re 'Alpha' || fail "File opens again"
T send-keys Escape
status 'name=abc' "Esc closes pull-down and bar"
wait_screen_re '!' 'Alpha' || fail "Esc: pull-down still shown"

T send-keys q
if wait_file "$work/rc" && wait_file "$work/after"; then
	[ "$(cat "$work/rc")" = 0 ] || fail "exit status $(cat "$work/rc")"
	cmp -s "$work/before" "$work/after" || fail "terminal settings changed"
else
	fail "the probe did not end"
fi
[ "$failed" = 0 ] && echo "ok   dialogs, input box, menus in a terminal"
exit $((failed > 0))
