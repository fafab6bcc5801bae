#!/usr/bin/env bash
# "orvik -dump" end to end: a file, a page over HTTP with a response head, a page that cannot be
# fetched, a missing URL, and output that cannot be written.
set -u
bin=${ORVIK_BINARY:?}
src=${ORVIK_SOURCE_DIR:?}
work=$(mktemp -d)
server_pid=
cleanup() {
	[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/pages"
failed=0
run() { env -i HOME="$work/home" PATH="$PATH" "$bin" "$@"; }
check() { # name, expected status, actual status, expected output file, actual output file
	if [ "$2" != "$3" ] || ! cmp -s "$4" "$5"; then
		echo "FAIL $1: status $3 (want $2)"
		diff "$4" "$5" | head -10
		failed=1
	else
		echo "ok   $1"
	fi
}

# A file: URL with numbered links (H2 has margin 0); the ESC of a URL becomes %1B, the DEL of the
# text ".".
printf '<title>T</title><h2>Head</h2><p>A <a href="b\033[31m.html">link</a> \177.</p>' \
	>"$work/pages/a.html"
printf 'Head\n\n   A [1]link ..\n\nLinks:\n1. file://%s/pages/b%%1B[31m.html\n' "$work" \
	>"$work/want"
run -dump -codepage ISO-8859-1 -html-numbered-link-refs 1 "$work/pages/a.html" \
	>"$work/out" 2>"$work/err"
check file 0 $? "$work/want" "$work/out"
[ -s "$work/err" ] && { echo "FAIL file: stderr"; cat "$work/err"; failed=1; }

# Over HTTP: the Refresh header becomes a link line; the head's charset beats the META one.
printf '<meta charset=koi8-r><p>\261 x' >"$work/pages/h.html"
printf 'HTTP/1.1 200 OK\nContent-Type: text/html; charset=iso-8859-2\nRefresh: 2; url=/next\n' \
	>"$work/pages/h.head"
python3 "$src/tests/document/data/dump_server.py" "$work/pages" >"$work/port" &
server_pid=$!
port=
for _ in $(seq 100); do
	port=$(head -n1 "$work/port" 2>/dev/null)
	[ -n "$port" ] && break
	sleep 0.05
done
printf '   Refresh: /next\n\n   a x\n' >"$work/want"
run -dump -codepage us-ascii "http://127.0.0.1:$port/h" >"$work/out" 2>"$work/err"
check http 0 $? "$work/want" "$work/out"

# A page that cannot be fetched: only the state text, status 1.
: >"$work/want"
run -dump -codepage ISO-8859-1 "$work/pages/missing.html" >"$work/out" 2>"$work/err"
check missing 1 $? "$work/want" "$work/out"
grep -qx 'No such file or directory' "$work/err" || { echo "FAIL missing: stderr"; failed=1; }

# No URL: status 3.
run -dump >"$work/out" 2>"$work/err"
check no_url 3 $? "$work/want" "$work/out"
grep -qx 'URL expected after -dump' "$work/err" || { echo "FAIL no_url: stderr"; failed=1; }

# Output that cannot be written is an error, never a success.
run -dump -codepage ISO-8859-1 "$work/pages/a.html" >/dev/full 2>"$work/err"
status=$?
if [ $status != 1 ] || ! grep -qx 'Error writing to stdout: No space left on device.' "$work/err"; then
	echo "FAIL full: status $status"
	cat "$work/err"
	failed=1
else
	echo "ok   full"
fi
exit $failed
