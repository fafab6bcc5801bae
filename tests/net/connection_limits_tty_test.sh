#!/usr/bin/env bash
# Raising the connection limits in a real terminal: with "Max connections" 1 two link downloads
# from a server that never finishes sending run one at a time; raising the limit to 2 in
# Network options starts the waiting one while the first still runs. Every step waits for its
# screen text or for the server's log.
set -uo pipefail
top=${ORVIK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
orvik=${ORVIK_BINARY:-$top/build-test/orvik}
socket_name=orvik-limits
. "$top/tests/support/tmux_session.sh"
require_tools tmux python3


# ---- The server: the page with two links, and objects that trickle until the test ends ----
cat >"$work/server.py" <<'PY'
import socket, sys, threading, time
log, port_file = sys.argv[1], sys.argv[2]
page = b'<html><body><p>Two slow files.</p><a href="/slow/1">first</a> <a href="/slow/2">second</a></body></html>'
lock = threading.Lock()
def serve(conn):
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        line = request.split(b'\r\n')[0].decode()
        with lock:
            with open(log, 'a') as f:
                f.write(line + '\n')
        path = line.split(' ')[1]
        if not path.startswith('/slow/'):
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n'
                         b'Content-Length: %d\r\n\r\n' % len(page) + page)
            return
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n'
                     b'Content-Length: 100000000\r\n\r\n')
        while True:
            conn.sendall(b'x' * 100)
            time.sleep(0.2)
    except OSError:
        pass
    finally:
        conn.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(16)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(port_file + '.tmp', port_file)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
python3 "$work/server.py" "$work/requests.log" "$work/port" &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; cleanup' EXIT
wait_file "$work/port" || { echo "connection_limits_tty_test: the server did not start"; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"
# slow_requests N: the server has been asked for exactly N of the slow objects.
slow_requests() { test "$(grep -c '^GET /slow/' "$work/requests.log" 2>/dev/null)" = "$1"; }

# ---- The browser, limited to one connection ----
export HOME=$work/home
mkdir -p "$HOME/.orvik" "$work/dl"
start_session "cd $work/dl && TERM=xterm $orvik -max-connections 1 $base/ 2>$work/err"
check "start page" wait_screen "Two slow files."

# Each link is downloaded in the background: the first runs, the second waits for a connection.
download_link() {
	keys d
	wait_for "Save to file" >/dev/null && keys Enter
	wait_for "Background" >/dev/null && keys Enter
	wait_gone "Background" >/dev/null
}
download_link
check "the first download runs" wait_until slow_requests 1
keys Down
download_link
check "the second download is a download of its own" wait_until test -e "$work/dl/2"
check "the second download waits for the limit" slow_requests 1

# ---- Max connections 2: the waiting download starts while the first still runs ----
keys Escape s n c
check "Network options" wait_for "Max connections"
keys BSpace BSpace BSpace
keys -l 2
keys Enter
check "the dialog takes the value" wait_gone "Max connections"
check "the waiting download starts at once" wait_until slow_requests 2
check "both objects arrive together" wait_until test -s "$work/dl/2"
finish
