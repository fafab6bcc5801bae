#!/usr/bin/env python3
"""Serves the dump fixtures that need a response head.

GET /NAME.html answers "HTTP/1.0 200 OK", the lines of NAME.head, a
Content-Length and "Connection: close", then the bytes of NAME.html.
Anything else gets a 404. Listens on 127.0.0.1 on a free port, which it
writes to PORT_FILE once it accepts connections, and stops by itself after
LIFETIME seconds (default 300) or when it is killed.

usage: head_server.py FOLDER PORT_FILE [LIFETIME]
"""
import os
import re
import socket
import sys
import time

MAX_REQUEST = 65536


def answer(folder, request):
    line = request.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split()
    if len(parts) >= 2 and parts[0] == "GET":
        match = re.fullmatch(r"/([A-Za-z0-9_]+)\.html", parts[1])
        if match:
            base = os.path.join(folder, match.group(1))
            if os.path.isfile(base + ".html") and os.path.isfile(base + ".head"):
                with open(base + ".html", "rb") as f:
                    body = f.read()
                with open(base + ".head", "rb") as f:
                    head = [l.rstrip(b"\r") for l in f.read().split(b"\n") if l.strip()]
                out = b"HTTP/1.0 200 OK\r\n"
                out += b"".join(l + b"\r\n" for l in head)
                out += b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
                return out + body
    body = b"not found\n"
    return (b"HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n"
            b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)) + body


def serve_one(conn, folder):
    conn.settimeout(5.0)
    request = b""
    while b"\r\n\r\n" not in request and b"\n\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
        if len(request) > MAX_REQUEST:
            return
    conn.sendall(answer(folder, request))
    conn.shutdown(socket.SHUT_WR)


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 300.0
    deadline = time.monotonic() + lifetime
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    srv.settimeout(1.0)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % srv.getsockname()[1])
    os.rename(tmp, port_file)
    while time.monotonic() < deadline:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        with conn:
            try:
                serve_one(conn, folder)
            except OSError:
                pass
    srv.close()


if __name__ == "__main__":
    main()
