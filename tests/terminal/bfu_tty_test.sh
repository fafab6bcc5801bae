#!/usr/bin/env bash
# The dialog toolkit in a real terminal: tmux on its own socket at 80x25 runs the toolkit probe
# (a root window that opens a dialog, an input box and the menu bar, and shows on row 0 what
# its owner holds, on row 1 the clipboard). Typing, Enter and Esc, a mouse click on a button,
# a history recalled with Up, the menu bar wrapping with Right, a submenu, Esc closing
# pull-down and bar, and a password field that Ctrl+U does not copy.
set -u
probe=$(realpath "$(dirname "${ORVIK_TERMINAL_PROBE:?}")/orvik_bfu_probe")
work=$(mktemp -d)
socket=orvik-bfu-$$-$RANDOM
T() { tmux -L "$socket" "$@"; }
cleanup() {
	T kill-server >/dev/null 2>&1
	rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
	echo "FAIL $1"
	echo "--- screen:"
	T capture-pane -p 2>/dev/null | head -25
	[ -f "$work/err" ] && { echo "--- stderr:"; head -20 "$work/err"; }
	failed=1
}
screen() { T capture-pane -p 2>/dev/null; }
# Polls until row $1 (from 0) matches the extended regular expression $2: 10 s at most.
wait_row() {
	local deadline=$((SECONDS + 10)) line
	while ((SECONDS < deadline)); do
		line=$(screen | sed -n "$(($1 + 1))p")
		[[ $line =~ $2 ]] && return 0
		sleep 0.02
	done
	return 1
}
# Polls until some row matches (or, with "!", no row matches) the regular expression.
wait_screen() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		if [ "$1" = "!" ]; then
			screen | grep -Eq -- "$2" || return 0
		else
			screen | grep -Eq -- "$1" && return 0
		fi
		sleep 0.02
	done
	return 1
}
wait_file() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		[ -s "$1" ] && return 0
		sleep 0.02
	done
	return 1
}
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
wait_screen 'Probe' || fail "dialog: title"
T send-keys abc Enter
status 'name=abc check=0' "Enter stores"
T send-keys d
wait_screen 'Probe' || fail "dialog again"
T send-keys zzz Escape
wait_screen '!' 'Probe' || fail "Esc: dialog still open"
status 'name=abc check=0' "Esc cancels"

# A click on the checkbox and on the OK button.
T send-keys d
wait_screen 'Probe' || fail "dialog for the mouse"
click '[ ] Check'
wait_screen '\[X\] Check' || fail "click: checkbox"
click '[ OK ]'
status 'name=abc check=1' "click on OK"

# A password field that Ctrl+U does not copy; Ctrl+B copies the name.
T send-keys d
wait_screen 'Probe' || fail "dialog for the clipboard"
T send-keys C-b Tab hunter2
wait_screen 'Secret \*{7}' || fail "password shown as stars"
T send-keys C-u
wait_screen '!' 'Secret \*' || fail "Ctrl+U did not cut"
T send-keys Enter
wait_row 1 '^clip=abc$' || fail "Ctrl+U copied the password"

# A history recalled with Up.
T send-keys i
wait_screen 'Where to' || fail "input box"
T send-keys hello Enter
status 'name=abc check=1 input=hello' "input box stores"
T send-keys i
wait_screen 'Where to' || fail "input box again"
T send-keys BSpace Up
wait_screen ' hello' || fail "Up recalls the history"
T send-keys Escape
wait_screen '!' 'Where to' || fail "Esc: input box still open"

# The menu bar: Right wraps from the last entry to the first.
T send-keys m
wait_row 0 '^    File    View    Help' || fail "menu bar"
T send-keys Enter
wait_screen 'Alpha' || fail "File opens"
T send-keys Right
wait_screen 'Beta' || fail "Right opens View"
T send-keys Right
wait_screen 'About' || fail "Right opens Help"
T send-keys Right
wait_screen 'Alpha' || fail "Right wraps to File"
# A submenu, then its entry: the menus close and the action ran.
T send-keys Down Enter
wait_screen 'Deep' || fail "submenu"
T send-keys Enter
status 'name=abc check=1 input=hello action=deep' "submenu entry"
wait_screen '!' 'Alpha' || fail "menus closed after the action"
# Esc in a pull-down closes it and the bar.
T send-keys m Enter
wait_screen 'Alpha' || fail "File opens again"
T send-keys Escape
status 'name=abc' "Esc closes pull-down and bar"
wait_screen '!' 'Alpha' || fail "Esc: pull-down still shown"

T send-keys q
if wait_file "$work/rc" && wait_file "$work/after"; then
	[ "$(cat "$work/rc")" = 0 ] || fail "exit status $(cat "$work/rc")"
	cmp -s "$work/before" "$work/after" || fail "terminal settings changed"
else
	fail "the probe did not end"
fi
[ "$failed" = 0 ] && echo "ok   dialogs, input box, menus in a terminal"
exit "$failed"
