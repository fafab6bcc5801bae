#!/usr/bin/env bash
# Forms in a real terminal: orvik in tmux (its own socket, 80x25, escape-time 0) against a
# recording HTTP server of our own on loopback, which keeps the bytes of every request. The
# form is filled with keys and submitted; the request's body must be exactly what was typed;
# the link menu opens on a right click.
set -euo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-form
. "$top/tests/support/tmux_session.sh"
require_tools tmux python3
server_pid=
stop_all() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  cleanup
}
trap stop_all EXIT

# ---- The recording server ----
cat >"$work/server.py" <<'EOF'
import http.server, sys, os
work = sys.argv[1]
pages = {
  '/form.html': b'''<html><head><title>Form page</title></head><body>
<form method="post" action="/submit">
<p>Name: <input name="who" size="20"></p>
<p>Notes: <textarea name="notes" cols="20" rows="3"></textarea></p>
<p><input type="checkbox" name="agree" value="yes"> agree</p>
<p><select name="color"><option value="red">Red<option value="green">Green</select></p>
<p><input type="submit" name="go" value="Send"></p>
</form>
<p><a href="/other.html">Other page</a></p>
</body></html>''',
  '/other.html': b'<html><body><p>The other page.</p></body></html>',
}
class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def record(self, body):
        n = len(os.listdir(work + '/requests'))
        with open('%s/requests/%03d' % (work, n), 'wb') as f:
            f.write(self.requestline.encode() + b'\n' + body)
    def answer(self, text):
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(text)))
        self.end_headers()
        self.wfile.write(text)
    def do_GET(self):
        self.record(b'')
        self.answer(pages.get(self.path, b'<p>Nothing here.</p>'))
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.record(body)
        self.answer(b'<html><body><p>Thanks for the form.</p><p><a href="/other.html">Go on</a></p></body></html>')
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Recorder)
with open(work + '/port', 'w') as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
EOF
mkdir -p "$work/requests"
python3 "$work/server.py" "$work" &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

# ---- The terminal ----
export HOME=$work/home
mkdir -p "$HOME/.orvik"
# The screen's texts may take up to 15 s.
screen_wait_seconds=15
# Waits until the last recorded request holds the text.
last_request() { ls "$work/requests" | tail -1; }
wait_request() {
  local text=$1 deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    local last; last=$(last_request)
    if [ -n "$last" ] && grep -qF -- "$text" "$work/requests/$last"; then return 0; fi
    sleep 0.05
  done
  echo "--- last request:"; cat "$work/requests/$(last_request)" 2>/dev/null || true
  return 1
}
keys() { T send-keys -t orvik "$@"; }
T -f /dev/null new-session -d -s orvik -x 80 -y 25 \
  "TERM=xterm $orvik $base/form.html; echo ORVIK-EXITED; sleep 30"
T set -g escape-time 0

check "the form page" wait_for "Name: ____"
# The text field is the first link: typing goes into it.
keys -l "Ann Lee"
check "typed text shows in the field" wait_for "Name: Ann Lee___"
keys BSpace
keys -l "e"
# Down into the textarea: two lines with Enter between them.
keys Down; keys -l "one"; keys Enter; keys -l "two"
check "the textarea shows its lines" wait_for "two_"
# Down on the textarea's last line goes on to the checkbox; then the select: Enter opens its
# menu, Down and Enter choose.
keys Down Enter
check "the checkbox is checked" wait_for "[X] agree"
keys Down Enter
check "the select menu opens" wait_for "Green"
keys Down Enter
check "the option is chosen" wait_for "[Green"
# The submit button.
keys Down Enter
check "the answer page" wait_for "Thanks for the form."
expected='who=Ann+Lee&notes=one%0D%0Atwo&agree=yes&color=green&go=Send'
check "the request line" wait_request "POST /submit HTTP/1.1"
req=$work/requests/$(last_request)
if [ "$(tail -n +2 "$req")" = "$expected" ]; then passed=$((passed + 1)); else
  fail "the body is byte-exact: $(tail -n +2 "$req" | od -c | head -5)"; fi

# The link menu opens on a right click on a link (an SGR mouse report, press and release). A
# click while the answer is still being taken in may find no link yet: it is repeated until the
# menu shows (15 s at most).
row=$(screen | grep -n "Go on" | head -1 | cut -d: -f1)
col=$(screen | grep "Go on" | head -1 | awk '{print index($0, "Go on")}')
menu_shown() {
  local deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    keys -l $'\e[<2;'"$col;$row"'M'
    keys -l $'\e[<2;'"$col;$row"'m'
    for _ in $(seq 20); do
      screen | grep -qF "Follow link" && return 0
      sleep 0.05
    done
  done
  echo "--- screen (no link menu):"; screen
  return 1
}
check "the link menu" menu_shown
check "its download entry" wait_for "Download link"
keys Escape
# (the menu must be gone first, or Escape and q read as Alt+q)
wait_gone "Follow link" || true

# File > "Save formatted document" writes what "-dump" writes for the page at the same width.
# The File menu is the main menu's: without it (Escape opens no menu bar) this part is skipped.
keys Enter
check "the other page" wait_for "The other page."
keys Escape
if wait_for "File    View" >/dev/null; then
  keys Enter
  wait_for "Save formatted document" >/dev/null && keys d
  check "the file-name question" wait_for "Save to file"
  keys C-u; keys -l "$work/saved.txt"; keys Enter
  for _ in $(seq 300); do [ -s "$work/saved.txt" ] && break; sleep 0.05; done
  HOME=$work/home "$orvik" -dump -width 80 "$base/other.html" >"$work/dump.txt"
  check "the saved text is the dump" cmp "$work/saved.txt" "$work/dump.txt"
else
  echo "skipped: saving (no main menu in this build)"
fi
wait_gone "File    View" || true
keys q
wait_for "Do you really want to exit" >/dev/null && keys Enter
check "the program ends" wait_for "ORVIK-EXITED"

finish
