# Helpers of the shell tests that drive a program in tmux, sourced after setting $socket_name.
# A work folder and a tmux server on its own socket, both gone when the script ends; checks
# counted into $passed and $failed, a failure showing the screen and the program's stderr
# ($work/err) and setting $section_failed (a script may clear it at the start of a section).
work=$(mktemp -d)
socket=$socket_name-$$-$RANDOM
T() { tmux -L "$socket" "$@"; }
cleanup() {
	T kill-server >/dev/null 2>&1
	rm -rf "$work"
}
trap cleanup EXIT
# require_tools TOOL...: ends the script (named after its file) when one of the tools is missing.
require_tools() {
	local tool
	for tool in "$@"; do
		command -v "$tool" >/dev/null || { echo "$(basename "$0" .sh): $tool is missing"; exit 1; }
	done
}
failed=0
passed=0
fail() {
	echo "FAIL $1"
	section_failed=1
	echo "--- screen:"
	T capture-pane -p 2>/dev/null | head -25
	[ -s "$work/err" ] && { echo "--- stderr:"; head -20 "$work/err"; }
	failed=$((failed + 1))
}
screen() { T capture-pane -p 2>/dev/null || true; }
# Polls until some row holds the text (or, with "!" first, until no row does): 10 s at most, or
# $screen_wait_seconds.
wait_screen() { poll_screen -F "$@"; }
# The same with an extended regular expression.
wait_screen_re() { poll_screen -E "$@"; }
poll_screen() {
	local how=$1 deadline=$((SECONDS + ${screen_wait_seconds:-10}))
	shift
	while ((SECONDS < deadline)); do
		if [ "$1" = "!" ]; then
			screen | grep -q "$how" -- "$2" || return 0
		else
			screen | grep -q "$how" -- "$1" && return 0
		fi
		sleep 0.02
	done
	return 1
}
# wait_screen for the text, and for its going, that show the screen when it times out.
wait_for() { wait_screen "$1" || { echo "--- screen (waiting for \"$1\"):"; screen; return 1; }; }
wait_gone() {
	wait_screen ! "$1" || { echo "--- screen (waiting for \"$1\" to go):"; screen; return 1; }
}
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
# Polls until the file exists and is not empty: 10 s at most.
wait_file() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		[ -s "$1" ] && return 0
		sleep 0.02
	done
	return 1
}
# Polls until the command succeeds: 20 s at most, or $until_seconds.
wait_until() {
	local deadline=$((SECONDS + ${until_seconds:-20}))
	while ((SECONDS < deadline)); do
		"$@" && return 0
		sleep 0.05
	done
	return 1
}
# Keys to the session "main" (start_session's).
keys() { T send-keys -t main "$@"; }
# Escape until no box and no menu bar is left above the page (one Escape more than that would
# open the menu bar).
close_boxes() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)) &&
		{ screen | grep -qF -- "+---" || screen | head -1 | grep -qF "File    View"; }; do
		keys Escape
		sleep 0.15
	done
}
# check NAME COMMAND...: counts the command's success.
check() {
	local name=$1
	shift
	if "$@"; then passed=$((passed + 1)); else fail "$name"; fi
}
# Starts the command line in a new 80x25 session (Esc arrives at once, no status line).
start_session() {
	T -f /dev/null new-session -d -x 80 -y 25 -s main "$1; sleep 600"
	T set -g escape-time 0
	T set -g status off
}
# The closing line and the exit status.
finish() {
	echo "$passed passed, $failed failed"
	exit $((failed > 0))
}
