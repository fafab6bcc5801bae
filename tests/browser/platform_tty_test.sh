#!/usr/bin/env bash
# The platform under the browser in a real terminal: orvik in tmux (its own socket, 80x25,
# escape-time 0) on local pages. The mouse after the terminal grew; the end by a hang-up, a
# termination request or a closed pane (the typed-URL history saved, no temporary file left,
# the terminal given back); the other signals that end it give the terminal back too; the OS
# shell without COMSPEC in the environment.
set -u
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-platform
. "$top/tests/support/tmux_session.sh"
require_tools tmux

www=$work/www
mkdir -p "$www"
# A link beyond column 80 (a preformatted line is not wrapped).
printf '<html><body><pre>%88s<a href="second.html">FAR</a>\n</pre><p>Start here.</p></body></html>\n' '' \
	>"$www/index.html"
echo '<html><body><p>This is page two.</p></body></html>' >"$www/second.html"
for i in $(seq 1 12); do
	echo "<html><body><p>Typed page $i.</p></body></html>" >"$www/p$i.html"
done

# The configuration folder from CONFIG_DIR: $HOME/conf/orvik.
export HOME=$work/home
mkdir -p "$HOME/conf/orvik"
folder=$HOME/conf/orvik
unset COMSPEC

# Starts the browser on the page in a fresh 80x25 terminal (every start has a socket of its own:
# a server going away may still hold the old one); the pane keeps the terminal settings from
# before and after and the exit status.
start() {
	local env_text=$1 page=$2
	T kill-server >/dev/null 2>&1 || true
	starts=$((${starts:-0} + 1))
	socket=$socket_name-$$-$RANDOM-$starts
	rm -f "$work"/{before,after,rc,pid}
	T -f /dev/null new-session -d -x 80 -y 25 -s main \
		"cd '$work'; ulimit -c 0; stty -g > before; TERM=xterm CONFIG_DIR=conf $env_text sh -c 'echo \$\$ > pid; exec \"$orvik\" \"file://$www/$page\"' 2>>err; echo \$? > rc; stty -g > after; echo ORVIK-EXITED; sleep 600"
	T set -g escape-time 0
	T set -g status off
	wait_file "$work/pid" || return 1
	pid=$(cat "$work/pid")
}
keys() { T send-keys -t main "$@"; }
# A left click at the (1-based) column and row, as an SGR mouse report.
click() { keys -l $'\e[<0;'"$1;$2"'M'; keys -l $'\e[<0;'"$1;$2"'m'; }
# The pane's modes: alternate screen, mouse reporting (normal, button, SGR); "0000" when given back.
modes() { T display -p -t main '#{alternate_on}#{mouse_standard_flag}#{mouse_button_flag}#{mouse_sgr_flag}'; }
# The program ended with the status and gave the terminal back as it found it.
ended_cleanly() {
	wait_file "$work/rc" && wait_file "$work/after" || { echo "the program did not end"; return 1; }
	local rc
	rc=$(cat "$work/rc")
	[ "$rc" = "$1" ] || { echo "exit status $rc, want $1"; return 1; }
	cmp -s "$work/before" "$work/after" || { echo "terminal settings changed"; return 1; }
	wait_for ORVIK-EXITED >/dev/null && [ "$(modes)" = 0000 ] ||
		{ echo "modes $(modes), want 0000"; return 1; }
}
# The typed URL through Go to URL, and its page shown.
go_to() {
	keys g
	wait_for "Enter URL" >/dev/null || return 1
	keys -l "file://$www/$1.html"
	keys Enter
	wait_for "Typed page ${1#p}." >/dev/null
}
# Waits until the process is gone: 10 s at most.
wait_gone_pid() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		kill -0 "$1" 2>/dev/null || return 0
		sleep 0.02
	done
	return 1
}
# The history file holds the typed URLs, oldest first, and the folder nothing but stored files.
typed=()
history_kept() {
	local want="" url
	for url in "${typed[@]}"; do want+="file://$www/$url.html"$'\r\n'; done
	[ "$(cat "$folder/orvik.his" 2>/dev/null)" = "${want%$'\n'}" ] ||
		{ echo "orvik.his: $(cat -A "$folder/orvik.his" 2>&1)"; return 1; }
}
only_stored_files() {
	local extra
	extra=$(ls -A "$folder" | grep -vxE 'bookmark\.htm|orvik\.his|orvik\.cfg|html\.cfg')
	[ -z "$extra" ] || { echo "left in the folder: $extra"; return 1; }
}

# ---- The mouse reaches the cells of a terminal that grew ----
start "" index.html
check "start page" wait_for "Start here."
T resize-window -t main -x 110 -y 32
check "the page is laid out at the new width" wait_screen_re '^ {89}FAR'
click 91 2
check "a click past the old width follows the link" wait_for "This is page two."
keys Q
check "the end from the menu" ended_cleanly 0

# ---- A hang-up or a termination request ends as an exit does, again and again ----
n=0
for round in 1 2; do
	for signal in HUP TERM; do
		n=$((n + 1))
		start "" index.html
		wait_for "Start here." >/dev/null
		check "round $round SIG$signal: typed URL" go_to "p$n"
		typed+=("p$n")
		kill -"$signal" "$pid"
		# A second one while the first is being handled changes nothing.
		[ "$round" = 2 ] && kill -"$signal" "$pid" 2>/dev/null
		check "round $round SIG$signal: the end" ended_cleanly $((128 + $(kill -l "$signal")))
		check "round $round SIG$signal: the history is saved" history_kept
		check "round $round SIG$signal: no temporary file" only_stored_files
	done
done

# Two URLs, then the pane is closed: a real hang-up of a terminal that is gone.
for round in 1 2; do
	start "" index.html
	wait_for "Start here." >/dev/null
	for _ in 1 2; do
		n=$((n + 1))
		check "closed pane $round: typed URL" go_to "p$n"
		typed+=("p$n")
	done
	T kill-pane -t main
	check "closed pane $round: the program ends" wait_gone_pid "$pid"
	check "closed pane $round: the history is saved" history_kept
	check "closed pane $round: no temporary file" only_stored_files
done

# ---- Every other signal that ends the program gives the terminal back first ----
for signal in QUIT USR1 ALRM; do
	start "" index.html
	wait_for "Start here." >/dev/null
	kill -"$signal" "$pid"
	check "SIG$signal: the terminal is given back" ended_cleanly $((128 + $(kill -l "$signal")))
	check "SIG$signal: the page is gone with the alternate screen" wait_gone "Start here."
done

# ---- The OS shell without COMSPEC runs the user's shell ----
printf '#!/bin/sh\necho started > "%s/shell-started"\nexec /bin/sh\n' "$work" >"$work/user-shell"
chmod +x "$work/user-shell"
start "SHELL='$work/user-shell'" index.html
wait_for "Start here." >/dev/null
keys Escape f o
check "OS shell: the user's shell starts" wait_file "$work/shell-started"
keys -l "echo ran > '$work/shell-ran'; exit"
keys Enter
check "OS shell: it takes commands" wait_file "$work/shell-ran"
check "OS shell: the page comes back" wait_for "Start here."
keys Q
check "OS shell: the end" ended_cleanly 0

finish
