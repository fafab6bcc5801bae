#!/usr/bin/env bash
# Continuing a download in a real terminal (tmux on its own socket, 80x25) against a scripted
# HTTP server on a free loopback port that answers a Range request as each path asks: a 206 from
# before the asked offset, a 206 from after it, and a 206 from the asked offset that stops after
# its first bytes until the test lets it go on. A 300,000-byte copy of the 600,000-byte object
# is continued each time; every step waits for its screen text or file.
set -uo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-resume
. "$top/tests/support/tmux_session.sh"
require_tools tmux python3 cmp

# ---- The server ----
head -c 600000 /dev/urandom >"$work/object.bin"
cat >"$work/server.py" <<'PY'
# Answers GET /index.html with a page, and /early.bin, /later.bin and /stall.bin with the
# object. Without a Range header: a
# 200 that sends its first 1000 bytes, then nothing until the client goes (the type question's
# transfer still runs when the copy is continued). With "Range: bytes=N-": early.bin a 206 from
# N - 1000, later.bin a 206 from N + 1000, stall.bin a 206 from N that sends 1000 bytes and the
# rest once the file "release" exists. Every wait ends after 60 s.
import os, re, socket, sys, threading, time
work = sys.argv[1]
data = open(os.path.join(work, "object.bin"), "rb").read()
total = len(data)

def answer(conn):
    conn.settimeout(60)
    request = b""
    while b"\r\n\r\n" not in request:
        piece = conn.recv(4096)
        if not piece:
            return
        request += piece
    head = request.decode("latin-1")
    path = head.split(" ", 2)[1]
    asked = re.search(r"(?im)^range:\s*bytes=(\d+)-", head)
    common = ("Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n"
              "Last-Modified: Sun, 17 May 2020 10:20:30 GMT\r\nConnection: close\r\n")
    if path == "/index.html":
        page = b"<html><body><p>Resume test page.</p></body></html>"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                     b"Content-Length: %d\r\n\r\n%s" % (len(page), page))
        return
    if not asked:
        conn.sendall(("HTTP/1.1 200 OK\r\n%sContent-Length: %d\r\n\r\n" % (common, total)).encode()
                     + data[:1000])
        conn.recv(1)  # until the client closes (or the time-out)
        return
    n = int(asked.group(1))
    start = {"/early.bin": n - 1000, "/later.bin": n + 1000}.get(path, n)
    conn.sendall(("HTTP/1.1 206 Partial Content\r\n%sContent-Range: bytes %d-%d/%d\r\n"
                  "Content-Length: %d\r\n\r\n" % (common, start, total - 1, total, total - start)).encode())
    body = data[start:]
    if path == "/stall.bin":
        conn.sendall(body[:1000])
        body = body[1000:]
        deadline = time.time() + 60
        while not os.path.exists(os.path.join(work, "release")) and time.time() < deadline:
            time.sleep(0.05)
    conn.sendall(body)

def serve(conn):
    try:
        answer(conn)
    except OSError:
        pass
    finally:
        conn.close()

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
listener.settimeout(300)
while True:
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        break
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
python3 "$work/server.py" "$work" 2>"$work/server.err" &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; cleanup' EXIT
wait_port() {
	local deadline=$((SECONDS + 10))
	while ((SECONDS < deadline)); do
		[ -s "$work/port" ] && return 0
		sleep 0.02
	done
	return 1
}
wait_port || { echo "download_resume_test: the server did not start"; cat "$work/server.err"; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

# Continues the 300,000-byte copy of the object from the server's path.
continue_from() {
	head -c 300000 "$work/object.bin" >"$work/dl/$1"
	keys g
	wait_screen "Enter URL" && { keys -l "$base/$1"; keys Enter; }
	wait_for "Unknown type" >/dev/null && keys Enter
	wait_for "Save to file" >/dev/null && keys Enter
	wait_for "Continue" >/dev/null && keys Enter
}
# Whether the progress bar on the screen is filled half way: "[", the filled cells in their own
# colours, the rest, "]".
bar_half_filled() {
	T capture-pane -e -p -t main | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.search(r"\[(?:\x1b\[[0-9;]*m)+( +)(?:\x1b\[[0-9;]*m)+( *)\]", line)
    if m:
        sys.exit(0 if abs(len(m.group(1)) - len(m.group(2))) <= 1 else 1)
sys.exit(1)'
}
prefix_kept() { [ "$(stat -c %s "$1")" -eq 300000 ] && cmp -s -n 300000 "$1" "$work/object.bin"; }

export HOME=$work/home
mkdir -p "$HOME/.orvik" "$work/dl"
start_session "cd $work/dl && TERM=xterm $orvik $base/index.html 2>$work/err"
check "start page" wait_screen "Resume test page."

# ---- A 206 from before the asked offset: what the file holds is skipped, the rest written ----
continue_from early.bin
check "206 from an earlier offset: the file is the whole object" \
	wait_until cmp -s "$work/dl/early.bin" "$work/object.bin"
check "206 from an earlier offset: no error" wait_screen ! "Download error"
close_boxes

# ---- A 206 from after the asked offset: an error, and the file keeps its bytes ----
continue_from later.bin
check "206 from a later offset: Bad HTTP response" wait_screen "Bad HTTP response"
check "206 from a later offset: the file keeps its 300,000 bytes" prefix_kept "$work/dl/later.bin"
close_boxes

# ---- While a continued download runs, the bar, its percentage, "Received" and the Downloads
# menu count from the start of the object ----
continue_from stall.bin
check "continued: Received counts the bytes of the copy" wait_screen "Received 301 kB of 600 kB"
check "continued: the box shows 50%" wait_screen_re "\] +50%"
check "continued: the bar is filled half way" bar_half_filled
keys Enter
wait_gone "Abort and delete file" >/dev/null
keys Escape d
check "continued: the Downloads menu shows 50%" wait_screen_re "stall\.bin +50%"
close_boxes
touch "$work/release"
check "continued: the file is the whole object at the end" \
	wait_until cmp -s "$work/dl/stall.bin" "$work/object.bin"

finish
