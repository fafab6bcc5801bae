#!/usr/bin/env bash
# Links to mailto, telnet, tn3270 and magnet URLs followed in the program in a real terminal:
# tmux on its own socket at 80x25. The configured programs are a recorder that writes the
# arguments it gets; hostile URLs reach it as plain arguments, and never run a command.
set -u
orvik=${ORVIK_BINARY:?}
socket_name=orvik-xp
. "${ORVIK_SOURCE_DIR:?}/tests/support/tmux_session.sh"

mkdir -p "$work/home/.orvik"
cat >"$work/recorder" <<REC
#!/bin/sh
printf '%s\n' "\$@" > '$work/argv'
REC
chmod 755 "$work/recorder"
cat >"$work/home/.orvik/orvik.cfg" <<CFG
mailto "'$work/recorder' mail %" 10
telnet "'$work/recorder' telnet %" 10
magnet "'$work/recorder' magnet %" 10
CFG
cat >"$work/links.html" <<'HTML'
<title>Links</title>
<p><a href="mailto:joe$(touch%20canary)`touch%20canary`;x@h.example">one</a>
<p><a href="telnet://host.example:2323">two</a>
<p><a href="magnet:?xt=urn:btih:1&amp;dn=a'b&quot;c;touch canary$(touch canary)">three</a>
<p><a href="telnet://-lroot">four</a>
<p><a href="tn3270://mainframe">five</a>
HTML
# Follows the n-th link (1 = the first) and waits for the recorder's file.
follow() {
	rm -f "$work/argv"
	local keys=()
	for ((i = 1; i < $1; i++)); do keys+=(Down); done
	T send-keys Home "${keys[@]}" Enter
}
wait_argv() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		[ -s "$work/argv" ] && cmp -s "$work/argv" <(printf '%s\n' "$@") && return 0
		sleep 0.02
	done
	echo "--- argv:"
	cat "$work/argv" 2>/dev/null
	return 1
}

start_session "cd '$work'; HOME='$work/home' TERM=xterm '$orvik' '$work/links.html' 2>'$work/err'"
check "the page" wait_screen "three"
follow 1
check "mailto: the address with its unsafe bytes as _" \
	wait_argv mail 'joe__touch_20canary__touch_20canary__x@h.example'
follow 2
check "telnet: host and port" wait_argv telnet host.example 2323
follow 3
check "magnet: the URL as one argument" \
	wait_argv magnet "magnet:?xt=urn:btih:1&dn=a'b\"c;touch canary\$(touch canary)"
follow 4
check "a host that would be an option is refused" wait_screen "Bad telnet url"
T send-keys Enter
check "the box closes" wait_screen '!' "Bad telnet url"
follow 5
check "no tn3270 program" wait_screen "No program specified for tn3270."
T send-keys Enter
check "nothing ran a command" test ! -e "$work/canary"
finish
