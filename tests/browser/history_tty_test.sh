#!/usr/bin/env bash
# History jumps of several steps in a real terminal: tmux on its own socket at 80x25, four local
# pages visited in turn. File > History moves every entry between the back and the forward
# history at once, so the single steps ("z" back, "x" forward) go on from the chosen page.
set -u
orvik=${ORVIK_BINARY:?}
socket_name=orvik-hist
. "${ORVIK_SOURCE_DIR:?}/tests/support/tmux_session.sh"
require_tools tmux
mkdir -p "$work/home/.orvik"
for i in 1 2 3 4; do
	printf '<title>Page %s</title><p>This is page %s.</p><p><a href="p%s.html">Next page</a></p>\n' \
		"$i" "$i" "$((i + 1))" >"$work/p$i.html"
done
# The title row names the page shown.
shown() { wait_row 0 "Page $1\$"; }
# File > History: the forward entries (newest first), then the current and older ones.
history_menu() {
	T send-keys Escape
	wait_screen "File    View" || return 1
	T send-keys f
	wait_screen "| History " || return 1
	T send-keys h
	wait_screen "| file://$work/p1.html |"
}

start_session "cd '$work'; HOME='$work/home' TERM=xterm '$orvik' '$work/p1.html' 2>'$work/err'"
check "the first page" shown 1
for i in 2 3 4; do
	T send-keys Enter
	check "link to page $i" shown "$i"
done

# Each case: the menu row to choose (0 is the top: the newest entry), the page it shows, then a
# key and the page it leads to, and a second key and its page.
cases=(
	"3 1 x 2 z 1"  # the oldest of four, three steps back: page 2 is the next forward
	"0 4 z 3 z 2"  # the newest, three steps forward: back one at a time from there
	"3 1 z 1 x 2"  # one step back, to the oldest: "z" has nothing older
	"1 3 x 4 z 3"  # one step forward
)
for c in "${cases[@]}"; do
	read -r row page key1 page1 key2 page2 <<<"$c"
	section="history row $row"
	check "$section: the menu" history_menu
	keys=(Home)
	for ((i = 0; i < row; i++)); do keys+=(Down); done
	T send-keys "${keys[@]}" Enter
	check "$section: shows page $page" shown "$page"
	T send-keys "$key1"
	check "$section: then $key1 shows page $page1" shown "$page1"
	T send-keys "$key2"
	check "$section: then $key2 shows page $page2" shown "$page2"
done

T send-keys q
check "the exit question" wait_screen "Do you really want to exit"
T send-keys Enter
check "the program ends" wait_screen '!' "This is page"
check "no sanitizer report" sh -c "! grep -q Sanitizer '$work/err' 2>/dev/null"
finish
