#!/usr/bin/env bash
# Download and save targets in a real terminal (tmux on its own socket, 80x25) on a local page: a
# named pipe chosen as the target of a link download and of "Save formatted document" (without
# a reader an error in a box and the program goes on; with a reader the data reaches it), and
# quitting while the file-name question or the "already exists" question is open (the program
# ends well: status 0, and the sanitizer build reports no leak). Every step waits for its screen
# text or file.
set -uo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-targets
. "$top/tests/support/tmux_session.sh"
require_tools tmux timeout cmp

# A new tmux server running orvik on the page; its exit status goes to $work/status.
start_orvik() {
	T kill-server 2>/dev/null
	rm -f "$work/status"
	for _ in $(seq 50); do
		T -f /dev/null new-session -d -x 80 -y 25 -s main \
			"cd $work/dl && TERM=xterm $orvik file://$work/www/index.html 2>$work/err; echo \$? >$work/status; sleep 600" \
			2>/dev/null && break
		sleep 0.1
	done
	T set -g escape-time 0
	T set -g status off
	wait_for "Targets test page." >/dev/null
}
ended_well() { [ -s "$work/status" ] && [ "$(cat "$work/status")" = 0 ] && ! grep -q "Sanitizer" "$work/err"; }

export HOME=$work/home
mkdir -p "$HOME/.orvik" "$work/dl" "$work/www"
echo '<html><body><p>Targets test page.</p><p><a href="x.bin">the file</a></p></body></html>' \
	>"$work/www/index.html"
head -c 200000 /dev/urandom >"$work/www/x.bin"

# ---- A named pipe as the target of a link download ----
mkfifo "$work/dl/x.bin"
start_orvik
keys d
wait_for "Save to file" >/dev/null && keys Enter
check "a pipe: the overwrite question" wait_screen "Do you wish to overwrite"
keys Enter
check "a pipe without a reader: the error is shown" wait_screen "No such device or address"
keys Enter
check "a pipe without a reader: the program goes on" wait_screen ! "Download error"
keys Escape
check "a pipe without a reader: the menu still opens" wait_screen "Downloads    Setup"
close_boxes
timeout 30 cat "$work/dl/x.bin" >"$work/from-pipe" &
reader=$!
keys d
wait_for "Save to file" >/dev/null && keys Enter
wait_for "Do you wish to overwrite" >/dev/null && keys Enter
wait "$reader"
check "a pipe with a reader: it gets the whole file" cmp -s "$work/from-pipe" "$work/www/x.bin"
close_boxes

# ---- A named pipe as the target of "Save formatted document" ----
mkfifo "$work/dl/index.html"
save_formatted() {
	keys Escape f d
	wait_for "Save to file" >/dev/null && keys Enter
	wait_for "Do you wish to overwrite" >/dev/null && keys Enter
}
save_formatted
check "formatted, a pipe without a reader: the error is shown" wait_screen "No such device or address"
close_boxes
timeout 30 cat "$work/dl/index.html" >"$work/formatted" &
reader=$!
save_formatted
wait "$reader"
check "formatted, a pipe with a reader: it gets the text" grep -q "Targets test page." "$work/formatted"
close_boxes
keys q
wait_for "Do you really want to exit" >/dev/null && keys Enter
check "the program ends well after the pipes" wait_until ended_well

# ---- Quitting with the file-name question open ----
start_orvik
keys d
wait_for "Save to file" >/dev/null && keys C-c
check "quit with the file-name question open: it ends well" wait_until ended_well

# ---- Quitting with the "already exists" question open ----
rm -f "$work/dl/x.bin"
echo old >"$work/dl/x.bin"
start_orvik
keys d
wait_for "Save to file" >/dev/null && keys Enter
wait_for "already exists" >/dev/null && keys C-c
check "quit with the already-exists question open: it ends well" wait_until ended_well
grep -q Sanitizer "$work/err" && head -30 "$work/err"

finish
