#!/usr/bin/env bash
# The main menu, an option dialog and downloads in a real terminal: orvik in tmux (its own
# socket, 80x25, escape-time 0) against nginx on loopback (its own config, a free port). Every
# step waits for the expected screen or file.
set -euo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-menu
. "$top/tests/support/tmux_session.sh"
require_tools nginx tmux python3 sha256sum
. "$top/tests/support/nginx_server.sh"

# ---- The server ----
www=$work/www
mkdir -p "$www"
echo '<html><head><title>Menu page</title></head><body><p>Menu test page.</p><p><a href="linked.bin">Linked file</a></p></body></html>' >"$www/index.html"
head -c 100000 /dev/urandom >"$www/linked.bin"
head -c 3000000 /dev/urandom >"$www/big.bin"
touch -d '2020-05-17 10:20:30 UTC' "$www/big.bin"
head -c 600000 /dev/urandom >"$www/slow.bin"
start_nginx '    location = /slow.bin { limit_rate 150k; }
    location = /gone.bin { default_type application/octet-stream; return 404 "gone\n"; }' <<EOF
  log_format plain '\$request_uri \$status \$http_range \$http_if_range';
  access_log $work/access.log plain;
  types { text/html html; }
  default_type application/octet-stream;
EOF

# ---- The terminal ----
export HOME=$work/home
mkdir -p "$HOME/.orvik" "$work/dl"
# Waits until the command succeeds (up to 30 s).
wait_until() {
  local deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
keys() { T send-keys -t orvik "$@"; }
# A left click at the (1-based) column and row, as an SGR mouse report.
click() { keys -l $'\e[<0;'"$1;$2"'M'; keys -l $'\e[<0;'"$1;$2"'m'; }
# A new tmux server running the command (the old server may still be going away).
new_terminal() {
  T kill-server 2>/dev/null || true
  for _ in $(seq 50); do
    T -f /dev/null new-session -d -s orvik -x 80 -y 25 "$1" 2>/dev/null && break
    sleep 0.1
  done
  T set -g escape-time 0
}
start() {
  new_terminal "cd $work/dl && TERM=xterm COMSPEC=/bin/sh $orvik $*; stty -a >$work/stty.txt; echo ORVIK-EXITED; sleep 30"
}
quit() {
  keys Q
  wait_for "ORVIK-EXITED" >/dev/null || true
}
# Escape until no window and no menu bar is left above the page.
close_all() {
  local deadline=$((SECONDS + 10))
  while [ $SECONDS -lt $deadline ]; do
    if screen | grep -qF -- "+---" || screen | head -1 | grep -qF "File    View    Link"; then
      keys Escape
      sleep 0.15
    else
      return 0
    fi
  done
}

start "$base/index.html"
check "start page" wait_for "Menu test page."

# ---- Every pull-down by key: the bar key, the hotkey, an entry that shows it opened ----
while IFS='|' read -r hotkey expect; do
  keys Escape
  wait_for "Downloads    Setup" >/dev/null || true
  keys "$hotkey"
  check "menu $hotkey by key shows $expect" wait_for "$expect"
  close_all
done <<'EOF'
f|Kill background connections
v|Search backward
d|No downloads
s|Terminal options
h|User's manual
EOF
# Entries of the pull-downs by key: the path and the box it opens.
while IFS='|' read -r path expect; do
  keys Escape
  wait_for "Downloads    Setup" >/dev/null || true
  for k in $path; do keys "$k"; done
  check "entry $path opens $expect" wait_for "$expect"
  close_all
done <<'EOF'
f g|Enter URL
f h|index.html
f i|Memory cache:
h a|Text and graphics WWW browser
h k|display menu
h c|WITHOUT ANY WARRANTY
s l|English
s h|Default
s t|VT 100 frames
s m|Left margin
s n c|Max connections
s n p|Socks4A proxy
s n l|Client certificate key file
s n h|Use HTTP/1.0
s n f|Use passive FTP
s o|Bookmarks file
s c|Memory cache size
s a|Associations
s e|File extensions
s b|Blocked images
v o|Display tables
v s|Search for text
f x|Do you really want to exit
EOF
keys Escape; keys h; keys a; wait_for "Text and graphics" >/dev/null || true
keys Tab Enter
check "version box: zlib's real version" wait_for "ZLIB ("
check "version box: the TLS library" wait_for "OpenSSL"
close_all

# ---- Header options edit the HTTP dialog's working copy: its Cancel discards them ----
header_options() {
  keys Escape s n h
  wait_for "Retry on internal server errors" >/dev/null
  for _ in 1 2 3 4 5 6 7; do keys Tab; done
  keys Enter
  wait_for "HTTP header options" >/dev/null
}
header_options
keys Space
check "header option set in its dialog" wait_for "[X] Fake Firefox"
keys Enter
wait_gone "HTTP header options" >/dev/null
keys Tab Tab Enter   # Cancel of the HTTP dialog
wait_gone "Retry on internal server errors" >/dev/null
header_options
check "the HTTP dialog's Cancel discards the header change" wait_for "[ ] Fake Firefox"
close_all
keys Escape v o
wait_for "Default codepage" >/dev/null
for _ in $(seq 11); do keys Tab; done
keys Enter
check "Default codepage opens the character sets" wait_for "ISO 8859-2 (Central European)"
close_all

# ---- Values are checked: a number out of range keeps the dialog, margins too large are refused ----
keys Escape s c
wait_for "Memory cache size" >/dev/null
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
keys -l 2097152
keys Enter
check "cache size 2097152 is out of range" wait_for "Number out of range"
close_all
keys Escape s m
wait_for "Left margin" >/dev/null
keys BSpace; keys -l 40; keys Tab BSpace; keys -l 40; keys Enter
check "margins as wide as the screen are refused" wait_for "Margins too large"
close_all
keys Escape s m
wait_for "Left margin" >/dev/null
keys BSpace; keys -l 4; keys Enter
check "margins that fit are taken" wait_gone "Left margin"
check "the page moves by the left margin" wait_for "       Menu test page."
keys Escape s m
wait_for "Left margin" >/dev/null
keys BSpace BSpace; keys -l 0; keys Enter
wait_gone "Left margin" >/dev/null || true
wait_gone "       Menu test page." >/dev/null || true
close_all

# ---- The same by mouse: a click on the bar's entry, then on an entry of the pull-down ----
click 7 1
check "mouse: File opens" wait_for "Kill all connections"
close_all
click 43 1
check "mouse: Setup opens" wait_for "Screen margins"
row=$(screen | grep -n "Screen margins" | head -1 | cut -d: -f1)
col=$(screen | grep "Screen margins" | head -1 | awk '{print index($0, "Screen margins")}')
click "$((col + 2))" "$row"
check "mouse: an entry of the pull-down opens its dialog" wait_for "Left margin"
close_all
click 52 1
check "mouse: Help opens" wait_for "Copying"
close_all

# ---- An option changed in its dialog, saved, read back after a restart ----
keys Escape s n c
wait_for "Set time of downloaded files" >/dev/null
# Down to the checkbox of download_utime: five number fields, two address fields, two checkboxes.
n=$(screen | grep -c '\.\.\. IPv6 address' || true)
steps=8; [ "$n" -eq 0 ] && steps=7
for _ in $(seq $steps); do keys Tab; done
keys Space
check "checkbox set in the dialog" wait_for "[X] Set time of downloaded files"
keys Enter
wait_gone "Set time of downloaded files" >/dev/null || true
keys Escape s s
check "options file written" wait_until grep -q 'download_utime 1' "$HOME/.orvik/orvik.cfg"
quit
start "$base/index.html"
wait_for "Menu test page." >/dev/null
keys Escape s n c
check "the option is read back after a restart" wait_for "[X] Set time of downloaded files"
close_all

# ---- A download: type question, Save, the file name, the finished file ----
download() {
  keys g; wait_for "Enter URL" >/dev/null
  keys -l "$base/$1"; keys Enter
}
download big.bin
check "type question" wait_for "Unknown type"
keys Enter
check "download target question" wait_for "Save to file"
keys Enter
sum() { sha256sum "$1" | cut -d' ' -f1; }
same_file() { [ -f "$1" ] && [ "$(sum "$1")" = "$(sum "$2")" ]; }
check "download: SHA-256 equal to the original" wait_until same_file "$work/dl/big.bin" "$www/big.bin"
stamped() { [ "$(stat -c %Y "$1")" = "$(stat -c %Y "$2")" ]; }
check "download: mtime equal to Last-Modified" wait_until stamped "$work/dl/big.bin" "$www/big.bin"
close_all

# ---- A link downloaded with "d": the file-name question, then the file ----
keys d
check "d asks where the link goes" wait_for "Save to file"
keys Enter
check "link download: the file equals the original" wait_until same_file "$work/dl/linked.bin" "$www/linked.bin"
close_all

# ---- Continue on a truncated copy: the rest with a Range request (206) ----
# The slow file: the type question's own transfer is still running when the copy continues.
continue_download() {
  keys Escape f c
  download slow.bin
  wait_for "Unknown type" >/dev/null; keys Enter
  wait_for "Save to file" >/dev/null; keys Enter
  wait_for "continue" >/dev/null; keys Enter
}
head -c 300000 "$www/slow.bin" >"$work/dl/slow.bin"
touch -r "$www/slow.bin" "$work/dl/slow.bin"
continue_download
check "continue: the whole file" wait_until same_file "$work/dl/slow.bin" "$www/slow.bin"
check "continue: nginx answered 206" grep -q '^/slow.bin 206 bytes=300000-' "$work/access.log"
grep -q '^/slow.bin 206' "$work/access.log" || cat "$work/access.log"
close_all

# ---- Progress box, Background, the Downloads menu, Abort and delete ----
rm -f "$work/dl/slow.bin"
download slow.bin
wait_for "Unknown type" >/dev/null; keys Enter
wait_for "Save to file" >/dev/null; keys Enter
check "progress box" wait_for "Abort and delete file"
check "progress box: received bytes" wait_for "Received"
keys Enter
check "Background closes the box" wait_gone "Abort and delete file"
keys Escape d
check "Downloads menu lists the download" wait_for "slow.bin"
keys Enter
check "the entry opens its box" wait_for "Abort and delete file"
keys Tab Tab Enter
check "Abort and delete removes the file" wait_until sh -c "[ ! -e '$work/dl/slow.bin' ]"
close_all

# ---- An error status is no download: the error is shown and no file is left ----
download gone.bin
check "404 download: the type question" wait_for "Unknown type"
keys Enter
wait_for "Save to file" >/dev/null; keys Enter
check "404 download: the error is shown" wait_for "The server answered with status 404"
check "404 download: no file left" sh -c "[ ! -e '$work/dl/gone.bin' ]"
close_all

# ---- A file changed on the server between the parts is fetched whole ----
head -c 300000 "$www/slow.bin" >"$work/dl/slow.bin"
touch -r "$www/slow.bin" "$work/dl/slow.bin"
head -c 500000 /dev/urandom >"$www/slow.bin"
touch -d '2021-01-02 03:04:05 UTC' "$www/slow.bin"
continue_download
check "changed object: fetched whole" wait_until same_file "$work/dl/slow.bin" "$www/slow.bin"
same_file "$work/dl/slow.bin" "$www/slow.bin" || { ls -l "$work/dl" "$www"; tail -5 "$work/access.log"; screen; }
close_all

# ---- Under a file size limit the part files together equal the original ----
quit
new_terminal "cd $work/dl && ulimit -f 1024 && TERM=xterm $orvik $base/index.html; echo ORVIK-EXITED; sleep 30"
wait_for "Menu test page." >/dev/null
rm -f "$work/dl/big.bin"
download big.bin
wait_for "Unknown type" >/dev/null; keys Enter
wait_for "Save to file" >/dev/null; keys Enter
parts_equal() {
  [ -f "$work/dl/big.bin.part-3" ] || return 1
  local files=("$work/dl/big.bin") i=2
  while [ -f "$work/dl/big.bin.part-$i" ]; do files+=("$work/dl/big.bin.part-$i"); i=$((i + 1)); done
  cat "${files[@]}" >"$work/joined"
  [ "$(sum "$work/joined")" = "$(sum "$www/big.bin")" ]
}
check "ulimit -f: the parts concatenated equal the original" wait_until parts_equal
parts_equal || { ls -l "$work/dl"; screen; }
check "ulimit -f: the first file is as large as the limit allows" \
  sh -c "[ \$(stat -c %s '$work/dl/big.bin') -eq 1048576 ]"
close_all
quit

# ---- Anonymous mode: no entries that write files or change settings; monochrome: no Color ----
start -anonymous "$base/index.html"
wait_for "Menu test page." >/dev/null
keys Escape f
wait_for "Kill all connections" >/dev/null
check "anonymous: File has no saving, bookmarks or shell" \
  sh -c "! tmux -L $socket capture-pane -p -t orvik | grep -qE 'Save as|Bookmarks|OS shell'"
close_all
keys Escape s
wait_for "Screen margins" >/dev/null
check "anonymous: Setup has only the four terminal entries" \
  sh -c "! tmux -L $socket capture-pane -p -t orvik | grep -qE 'Network options|Save options|Cache'"
close_all
keys Escape v
wait_for "Html options" >/dev/null
check "anonymous and monochrome: View has no Header info, Color or Save html options" \
  sh -c "! tmux -L $socket capture-pane -p -t orvik | grep -qE 'Header info|Color|Save html options'"
close_all
quit

# ---- The OS shell: the tty cooked for the shell, the screen and tty restored after ----
start "$base/index.html"
wait_for "Menu test page." >/dev/null
keys Escape f o
sleep 0.3
keys -l "stty -a > $work/shell-stty.txt; echo SHELL-RAN"; keys Enter
check "OS shell runs" wait_for "SHELL-RAN"
check "the shell gets a cooked tty" wait_until grep -q ' icanon' "$work/shell-stty.txt"
keys -l "exit"; keys Enter
check "the screen is restored" wait_for "Menu test page."
keys q
check "exit question" wait_for "Do you really want to exit"
keys Enter
check "the program ends" wait_for "ORVIK-EXITED"
check "the tty is restored" grep -q ' icanon' "$work/stty.txt"

finish
