#!/usr/bin/env bash
# A large paste into form fields in a real terminal: orvik in tmux (its own socket, 80x25,
# escape-time 0) shows a form from a recording HTTP server of our own on loopback; 300 KB are
# pasted into a text field and 300 KB with line breaks into a textarea (tmux paste-buffer: one
# key per byte, as a terminal delivers a paste). Each paste must be taken within a generous
# deadline, and the form, submitted, must carry both texts exactly.
set -euo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-paste
. "$top/tests/support/tmux_session.sh"
require_tools tmux python3
server_pid=
stop_all() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  cleanup
}
trap stop_all EXIT

# ---- The texts: words, the textarea's with a line break after every ninth word ----
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor'.split()
def text(size, breaks, end):
    out, n, i = [], 0, 0
    while n < size:
        w = words[i % len(words)] + str(i % 97)
        i += 1
        sep = '\n' if breaks and i % 9 == 0 else ' '
        out.append(w + sep)
        n += len(w) + 1
    return ''.join(out) + end
open(work + '/field.txt', 'w').write(text(300000, False, 'FIELD-END'))
open(work + '/area.txt', 'w').write(text(300000, True, 'AREA-END'))
EOF

# ---- The recording server ----
cat >"$work/server.py" <<'EOF'
import http.server, os, sys
work = sys.argv[1]
page = b'''<html><head><title>Paste page</title></head><body>
<form method="post" action="/submit">
<p>Name: <input name="who" size="30"></p>
<p>Notes: <textarea name="notes" cols="40" rows="4"></textarea></p>
<p><input type="submit" name="go" value="Send"></p>
</form></body></html>'''
class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def answer(self, text):
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(text)))
        self.end_headers()
        self.wfile.write(text)
    def do_GET(self):
        self.answer(page)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with open(work + '/body.tmp', 'wb') as f:
            f.write(body)
        os.rename(work + '/body.tmp', work + '/body')
        self.answer(b'<html><body><p>Thanks for the form.</p></body></html>')
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Recorder)
with open(work + '/port', 'w') as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
EOF
python3 "$work/server.py" "$work" &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

# ---- The terminal ----
export HOME=$work/home
mkdir -p "$HOME/.orvik"
keys() { T send-keys -t orvik "$@"; }
# Polls until some row holds the text, for up to $1 seconds; says how long it took.
wait_long() {
  local seconds=$1 text=$2 start=$SECONDS
  screen_wait_seconds=$seconds wait_for "$text" || return 1
  echo "  \"$text\" after $((SECONDS - start)) s"
}
T -f /dev/null new-session -d -s orvik -x 80 -y 25 \
  "TERM=xterm $orvik $base/form.html 2>$work/err; echo ORVIK-EXITED; sleep 30"
T set -g escape-time 0

check "the form page" wait_for "Name: ____"
check "the text field is current" wait_for "Text field, name who"
# The text field is the first link: the paste goes into it (no line breaks: Enter there would
# submit the form).
T load-buffer "$work/field.txt"
T paste-buffer -t orvik
check "the text field takes the paste" wait_long 120 "FIELD-END_"
# On to the textarea; its paste keeps its line breaks.
keys Down
check "the textarea is current" wait_for "Text area, name notes"
T load-buffer "$work/area.txt"
T paste-buffer -t orvik
check "the textarea takes the paste" wait_long 120 "AREA-END_"
# Down from the textarea's last line goes to the submit button.
keys Down
check "the submit button is current" wait_for "Post form to"
keys Enter
check "the answer page" wait_for "Thanks for the form."
for _ in $(seq 200); do [ -s "$work/body" ] && break; sleep 0.05; done
if python3 - "$work" <<'EOF'
import os, sys, urllib.parse
work = sys.argv[1]
if not os.path.exists(work + '/body'):
    print('no form was submitted')
    sys.exit(1)
form = urllib.parse.parse_qs(open(work + '/body', 'rb').read().decode('latin-1'), keep_blank_values=True)
who = open(work + '/field.txt').read()
notes = open(work + '/area.txt').read().replace('\n', '\r\n')
ok = form.get('who') == [who] and form.get('notes') == [notes]
if not ok:
    for name, want in (('who', who), ('notes', notes)):
        got = form.get(name, [''])[0]
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        print('%s: %d bytes, %d expected, first difference at %d: %r' % (name, len(got), len(want), at, got[at:at + 40]))
sys.exit(0 if ok else 1)
EOF
then passed=$((passed + 1)); else fail "the submitted fields hold both pastes exactly"; fi
keys q
wait_for "Do you really want to exit" >/dev/null && keys Enter
check "the program ends" wait_for "ORVIK-EXITED"

finish
