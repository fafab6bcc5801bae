#!/usr/bin/env bash
# The interactive chain in a real terminal: tmux on its own socket at 80x25, the test program
# (the console relay and a terminal whose root window shows the last event it got). Keys and
# mouse reports go from the terminal through the platform, the DOS layer, the relay and the
# event pipe to the window; the screen comes back through the flush, the DOS escape interpreter
# and the platform to the terminal. Every run compares the terminal settings before and after.
set -u
probe=$(realpath "${ORVIK_TERMINAL_PROBE:?}")
# tmux shows the glyphs only to a UTF-8 locale.
export LC_ALL=C.UTF-8
socket_name=orvik-tty
. "${ORVIK_SOURCE_DIR:?}/tests/support/tmux_session.sh"
# Starts the probe in a fresh 80x25 terminal; extra environment assignments as arguments.
start() {
	T kill-server >/dev/null 2>&1 || true
	# A server being killed may still hold its socket: every start takes a socket of its own.
	starts=$((${starts:-0} + 1))
	socket=$socket_name-$$-$RANDOM-$starts
	rm -f "$work"/{before,after,rc,err,pid,fg_*}
	local env_text="$*"
	T -f /dev/null new-session -d -x 80 -y 25 -s probe \
		"cd '$work'; stty -g > before; $env_text sh -c 'echo \$\$ > pid; exec \"$probe\"' 2>err; echo \$? > rc; stty -g > after; sleep 600"
	T set -g escape-time 0
	T set -g status off
	section_failed=0
	if ! wait_row 0 '^last 0 80 25'; then
		fail "start: no init event"
		exit 1
	fi
}
# Waits for the end of the probe: its exit status must be $2 and the settings unchanged.
end_probe() {
	if ! wait_file "$work/rc" || ! wait_file "$work/after"; then
		fail "$1: the program did not end"
		return
	fi
	local rc
	rc=$(cat "$work/rc")
	[ "$rc" = "$2" ] || fail "$1: exit status $rc, want $2"
	cmp -s "$work/before" "$work/after" || fail "$1: terminal settings changed: $(cat "$work/before") / $(cat "$work/after")"
	[ "$section_failed" = 0 ] && echo "ok   $1"
}
key() { # tmux key, expected row 0
	T send-keys "$1"
	wait_row 0 "^$2\$" || fail "key $1: want '$2'"
}

# The start data crosses the 512-byte pipe in pieces: its length and checksum arrive whole.
sum=$(python3 -c 'import sys
s=0
for i in range(3000): s=(s*31+((i*7+3)&255))&0xffffffff
print(s)')
start PROBE_START_DATA=3000 PROBE_PROGRAM="'stty -a > fg_stty; stty -g > fg_g; echo done > fg_done'"
wait_row 1 "^events 1 size 80x25 data 3000 $sum\$" || fail "init block: data"
# The frame reaches the last row; the bottom-right cell is never written.
wait_row 24 '^\+-{78}$' || fail "frame: bottom row"

key F1 'last 1 -288 0 0'
key Up 'last 1 -262 0 0'
key C-Up 'last 1 -262 2 0'
key S-F1 'last 1 -288 1 0'
key M-x 'last 1 120 4 0'
key C-c 'last 1 -512 0 0'
key Escape 'last 1 -259 0 0'
key BSpace 'last 1 -257 0 0'
key a 'last 1 97 0 0'
# Code-page bytes show as their glyphs; control bytes never reach the terminal (byte 1, the
# non-breaking-space marker, is a blank).
key g 'last 1 103 0 0'
wait_row 3 '^\|┌─┐é \. ' || fail "glyphs"

# An SGR mouse click at column 11, row 6 (1-based): press and release at cell 10, 5.
T send-keys -l $'\e[<0;11;6M'
wait_row 0 '^last 2 10 5 0$' || fail "mouse press"
T send-keys -l $'\e[<0;11;6m'
wait_row 0 '^last 2 10 5 16$' || fail "mouse release"

# A resize redraws everything at the new size.
T resize-window -x 100 -y 30
wait_row 0 '^last 4 100 30 0$' || fail "resize event"
wait_row 1 'size 100x30' || fail "resize: size"
wait_row 29 '^\+-{98}$' || fail "resize: frame at the new bottom"

# A foreground program gets the terminal as it was found (cooked), and the screen comes back.
T send-keys '!'
if wait_file "$work/fg_done"; then
	cmp -s "$work/before" "$work/fg_g" || fail "foreground program: settings $(cat "$work/fg_g")"
	grep -q ' icanon' "$work/fg_stty" && grep -q ' echo' "$work/fg_stty" ||
		fail "foreground program: not cooked"
else
	fail "foreground program did not run"
fi
wait_row 0 '^last 4 100 30 0$' || fail "after the program: resize event"
wait_row 29 '^\+-{98}$' || fail "after the program: redrawn"
key Down 'last 1 -263 0 0'
T send-keys q
end_probe "keys, mouse, resize, foreground program, normal end" 0

# Ctrl+Break (the interrupt signal) ends with its message and status 4.
start
kill -INT "$(cat "$work/pid")"
end_probe "Ctrl+Break" 4
grep -q 'Exiting on Ctrl+Break' "$work/err" || fail "Ctrl+Break: message"

for signal in TERM HUP; do
	start
	kill -"$signal" "$(cat "$work/pid")"
	want=$((128 + $(kill -l "$signal")))
	end_probe "SIG$signal" "$want"
done

start
T send-keys F
end_probe "fatal error" 4
grep -q 'probe: fatal error' "$work/err" || fail "fatal error: message"

start
T send-keys I
end_probe "internal error" 127
grep -q 'INTERNAL ERROR' "$work/err" || fail "internal error: message"

exit $((failed > 0))
