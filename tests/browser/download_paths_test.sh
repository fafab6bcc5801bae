#!/usr/bin/env bash
# Download paths in a real terminal against nginx on loopback: a program run on a temporary file
# (the type question's Open), a program that takes the URL itself (only a URL safe for the
# shell), a chain of redirects followed by a link download and the one too
# many, a gzip-encoded object saved as it came or decoded for the program, and the Resources box
# following the connections while it is open. Every step waits for its screen text or file.
set -uo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-dlpaths
. "$top/tests/support/tmux_session.sh"
require_tools nginx tmux python3 gzip
. "$top/tests/support/nginx_server.sh"

goto() { keys g; wait_screen "Enter URL" && { keys -l "$1"; keys Enter; }; }

# ---- The server: a gzip-compressed type, two redirect chains, a slow file ----
www=$work/www
mkdir -p "$www"
for i in $(seq 300); do echo "line $i of a compressible text object"; done >"$www/data.orv"
head -c 50000 /dev/urandom >"$www/final.bin"
head -c 600000 /dev/urandom >"$www/slow.bin"
mkdir -p "$www/slowurl"
head -c 100000 /dev/urandom >"$www/slowurl/u.orvu"
echo '<html><body>Index</body></html>' >"$www/index.html"
echo '<html><body><p>Fifteen hops.</p><a href="a0">first chain</a></body></html>' >"$www/a.html"
echo '<html><body><p>Sixteen hops.</p><a href="b0">second chain</a></body></html>' >"$www/b.html"
chains=
for i in $(seq 0 13); do chains+="location = /a$i { return 302 /a$((i + 1)); }"$'\n'; done
chains+="location = /a14 { return 302 /final.bin; }"$'\n'
for i in $(seq 0 14); do chains+="location = /b$i { return 302 /b$((i + 1)); }"$'\n'; done
chains+="location = /b15 { return 302 /final.bin; }"$'\n'
start_nginx "location = /slow.bin { limit_rate 150k; }
location /slowurl/ { limit_rate 100k; }
$chains" <<CONF
access_log $work/access.log;
types { text/html html; application/x-orvtest orv; application/x-orvurl orvu; }
default_type application/octet-stream;
gzip on; gzip_types application/x-orvtest; gzip_min_length 1; gzip_http_version 1.0;
CONF
up() { python3 -c "import urllib.request; urllib.request.urlopen('$base/a.html')" 2>/dev/null; }
up || { echo "download_paths_test: nginx did not start"; cat "$work/error.log"; exit 1; }

# ---- The browser: a recorder program associated with the type, a temporary folder whose
# name needs quoting for the shell ----
export HOME=$work/home
tmp="$work/tmp dir 'q'"
mkdir -p "$HOME/.orvik" "$work/dl" "$tmp"
cat >"$work/recorder.sh" <<REC
#!/bin/sh
{ echo "count \$#"; echo "name \$1"; stat -c %a "\$1"; } >'$work/recorded.txt'
cp "\$1" '$work/recorded.data'
REC
chmod +x "$work/recorder.sh"
# A program that takes http URLs (flags: terminal 1, http URLs 32), run at once without a question.
cat >"$work/url-taker.sh" <<REC
#!/bin/sh
{ echo "count \$#"; echo "arg \$1"; } >'$work/url-taker.txt'
REC
chmod +x "$work/url-taker.sh"
{
	echo "association \"Recorder\" \"application/x-orvtest\" \"$work/recorder.sh %\" 5 10"
	echo "association \"Taker\" \"application/x-orvurl\" \"$work/url-taker.sh %\" 33 10"
} >"$HOME/.orvik/orvik.cfg"
start_session "cd $work/dl && TMPDIR=\"$tmp\" TERM=xterm $orvik $base/a.html 2>$work/err"
check "start page" wait_screen "Fifteen hops."

# ---- Open: the program runs on the quoted temporary file, 0600, holding the decoded object ----
goto "$base/data.orv"
check "the type question offers the program" wait_screen "Recorder"
keys Enter
check "the program ran" wait_until test -s "$work/recorded.data"
sleep 0.2
check "the program got the temporary file as one argument" grep -qx "count 1" "$work/recorded.txt"
check "the temporary file is in TMPDIR" grep -qF "name $tmp/orvik" "$work/recorded.txt"
check "the temporary file's mode is 0600" grep -qx "600" "$work/recorded.txt"
check "the temporary file holds the decoded object" cmp -s "$work/recorded.data" "$www/data.orv"
check "the temporary file's name keeps the object's extension, not .gz" \
	grep -qE "^name .*\.orv$" "$work/recorded.txt"
close_boxes

# ---- A program that takes URLs gets a URL safe for the shell while it is still loading (about
# a second); a URL that is not safe (here with "?") goes to a temporary file as for any program ----
goto "$base/slowurl/u.orvu"
check "a safe URL: the program ran" wait_until test -s "$work/url-taker.txt"
check "a safe URL goes to the program as it is" grep -qxF "arg $base/slowurl/u.orvu" "$work/url-taker.txt"
rm -f "$work/url-taker.txt"
goto "$base/slowurl/u.orvu?x=1"
check "an unsafe URL: the program ran" wait_until test -s "$work/url-taker.txt"
check "an unsafe URL never reaches the program: it gets the temporary file" \
	grep -qE "^arg $tmp/orvik[0-9a-f]+\.orvu$" "$work/url-taker.txt"
close_boxes

# ---- Save of the same object: kept as it came, the name gains .gz ----
goto "$base/data.orv"
wait_screen "Recorder"
keys Right Enter
check "Save suggests the compressed name" wait_screen "data.orv.gz"
keys Enter
decoded_saved() { [ -s "$work/dl/data.orv.gz" ] && gzip -dc "$work/dl/data.orv.gz" 2>/dev/null | cmp -s - "$www/data.orv"; }
check "the saved file is the gzip stream of the original" wait_until decoded_saved
close_boxes

# ---- Fifteen redirects are followed by a download, the sixteenth is a cyclic redirect ----
goto "$base/a.html"
wait_screen "Fifteen hops."
keys d
check "link download of the first chain asks where" wait_screen "Save to file"
keys Enter
check "fifteen redirects: the file is the final object" \
	wait_until cmp -s "$work/dl/a0" "$www/final.bin"
close_boxes
finals() { grep -c 'GET /final.bin ' "$work/access.log"; }
before=$(finals)
goto "$base/b.html"
wait_screen "Sixteen hops."
keys d
wait_screen "Save to file"
keys Enter
check "sixteen redirects: Cyclic redirect" wait_screen "Cyclic redirect"
check "sixteen redirects: the last hop is never asked for" test "$(finals)" = "$before"
close_boxes

# ---- The Resources box follows a background download while it is open ----
goto "$base/slow.bin"
wait_screen "Unknown type"
keys Enter
wait_screen "Save to file"
keys Enter
wait_screen "Background"
keys Enter
wait_screen "!" "Abort and delete file"
keys Escape f i
resources_done() { local s; s=$(screen); grep -qF "0 transferring" <<<"$s" && grep -qF "Memory cache:" <<<"$s"; }
check "Resources: a transfer running" wait_screen "1 transferring"
check "Resources: the count falls when the download ends, the box still open" \
	wait_until resources_done
keys Enter
finish
