#!/usr/bin/env python3
"""Serves the -dump fixtures that carry a response head, on 127.0.0.1 at a free port.

GET /NAME answers with the head of NAME.head (its lines, the status line first, sent with CR LF
line ends), a Content-Length, an empty line and the bytes of NAME.html. The port is printed on
the first line of standard output; the server runs until it is killed.
"""
import http.server
import os
import socketserver
import sys

FIXTURES = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.basename(self.path.lstrip("/"))
        head_path = os.path.join(FIXTURES, name + ".head")
        body_path = os.path.join(FIXTURES, name + ".html")
        if not name or not os.path.isfile(head_path) or not os.path.isfile(body_path):
            self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        with open(head_path, "rb") as f:
            lines = [l.rstrip(b"\r") for l in f.read().split(b"\n") if l.strip()]
        with open(body_path, "rb") as f:
            body = f.read()
        head = b"\r\n".join(lines) + b"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
        self.wfile.write(head + body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
