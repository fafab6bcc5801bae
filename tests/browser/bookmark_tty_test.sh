#!/usr/bin/env bash
# The bookmark window of the program in a real terminal: tmux on its own socket at 80x25. The
# viewer's "s" opens it; "Add" offers the current page; closing writes the file byte for byte;
# an edit of the file on disk shows at the next opening; "Goto" opens an entry, and one that
# the block list names is refused.
set -u
orvik=${ORVIK_BINARY:?}
socket_name=orvik-bm
. "${ORVIK_SOURCE_DIR:?}/tests/support/tmux_session.sh"
# Polls until the file holds exactly the expected bytes.
wait_file_is() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		cmp -s "$1" "$2" && return 0
		sleep 0.02
	done
	diff "$2" "$1" | head -20
	return 1
}
mkdir -p "$work/home/.orvik"
file=$work/home/.orvik/bookmark.htm
echo 'imageblock "file://*/blocked.html"' >"$work/home/.orvik/orvik.cfg"
printf '<p>never shown' >"$work/blocked.html"
printf '<title>Page One</title><p>Hello one' >"$work/one.html"
printf '<title>Two</title><p>This is page two.' >"$work/two.html"
head='<HTML>\n<HEAD>\n<!-- This is an automatically generated file.\nIt will be read and overwritten.\nDo Not Edit! -->\n<TITLE>Orvik bookmarks</TITLE>\n</HEAD>\n<H1>Orvik bookmarks</H1>\n\n<DL><P>\n'
tail='</DL><P>\n</HTML>\n'
printf "$head"'    <DT><A HREF="file://%s/two.html">Second page</A>\n'"$tail" "$work" >"$file"

start_session "cd '$work'; HOME='$work/home' TERM=xterm '$orvik' '$work/one.html' 2>'$work/err'"
check "the page" wait_screen "Hello one"

T send-keys s
check "s opens the window" wait_screen "Bookmark manager"
check "the file's entry" wait_screen "Second page   (file://$work/two.html)"
T send-keys a
check "Add" wait_screen "Add bookmark"
check "Add offers the page's title" wait_screen "  Page One "
check "Add offers the page's URL" wait_screen "file://$work/one.html"
T send-keys Enter
check "the new entry" wait_screen "Page One   (file://$work/one.html)"
T send-keys Escape
check "Esc closes the window" wait_screen '!' "Bookmark manager"
printf "$head"'    <DT><A HREF="file://%s/one.html">Page One</A>\n    <DT><A HREF="file://%s/two.html">Second page</A>\n'"$tail" \
	"$work" "$work" >"$work/expected"
check "closing writes the file" wait_file_is "$file" "$work/expected"

# An edit on disk, then the window again: the new contents, and Goto opens the entry.
printf '<DL><DT><H3>Edited</H3><DL><DT><A HREF="file://%s/two.html">Edited on disk</A>
<DT><A HREF="file://%s/blocked.html">Blocked one</A></DL></DL>' "$work" "$work" >"$file"
cp "$file" "$work/edited"
T send-keys s
check "the edit on disk is read" wait_screen "[+]- Edited"
T send-keys Down Space Down
check "the folder opens" wait_screen "Edited on disk"
T send-keys g
check "Goto opens the entry" wait_screen "This is page two."
check "Goto closes the window" wait_screen '!' "Bookmark manager"
check "an unchanged tree is not written" cmp -s "$file" "$work/edited"

# A blocked URL is refused with the block list's state.
T send-keys s
check "the window opens where it was left" wait_screen "Edited on disk"
T send-keys Down g
check "a blocked URL is refused" wait_screen "This URL is in your blocklist"
check "and not shown" wait_screen '!' "never shown"

finish
