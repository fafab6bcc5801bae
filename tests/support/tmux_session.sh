# Helpers of the shell tests that drive a program in tmux, sourced after setting $socket_name.
# A work folder and a tmux server on its own socket, both gone when the script ends; checks
# counted into $passed and $failed, a failure showing the screen and the program's stderr
# ($work/err).
work=$(mktemp -d)
socket=$socket_name-$$-$RANDOM
T() { tmux -L "$socket" "$@"; }
cleanup() {
	T kill-server >/dev/null 2>&1
	rm -rf "$work"
}
trap cleanup EXIT
failed=0
passed=0
fail() {
	echo "FAIL $1"
	echo "--- screen:"
	T capture-pane -p 2>/dev/null | head -25
	[ -s "$work/err" ] && { echo "--- stderr:"; head -20 "$work/err"; }
	failed=$((failed + 1))
}
screen() { T capture-pane -p 2>/dev/null; }
# Polls until some row holds the text (or, with "!" first, until no row does): 10 s at most.
wait_screen() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		if [ "$1" = "!" ]; then
			screen | grep -Fq -- "$2" || return 0
		else
			screen | grep -Fq -- "$1" && return 0
		fi
		sleep 0.02
	done
	return 1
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
