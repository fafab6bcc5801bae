#!/usr/bin/python3
"""An FTP server for the tests, on pyftpdlib: anonymous, the user "tester" (password "secret")
and the user "odd@user" (password "p w@:/%"), all rooted in ROOT, on ADDRESS with a free port
that is written to PORTFILE.

Usage: ftp_pyftpd.py ADDRESS ROOT PORTFILE LOG [VARIANT]

Variants:
  plain      the library's own behaviour
  no-rest    REST is refused with 502
  dos        LIST answers DOS lines ("<DIR>" markers and sizes)
  vms        LIST answers VMS lines (versions, .DIR names, continuation lines)
  batch      the replies to commands that arrive together go out in one packet
  drop       the first RETR ends after 1 MiB: both connections end (the data sent first), no reply
  drop-no-rest  both of the last two
The log gets one line "CONNECT" per control connection and every command received.
"""
import sys

import socket

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

address, root, portfile, logfile = sys.argv[1:5]
variant = sys.argv[5] if len(sys.argv) > 5 else "plain"

DOS_LISTING = (
    "01-02-03  10:20AM       <DIR>          Program Files\r\n"
    "12-31-99  11:59PM              1234567 read me.txt\r\n"
    "06-15-21  09:05AM                  512 notes\r\n"
)
VMS_LISTING = (
    "Directory DISK$USER:[ME]\r\n"
    "\r\n"
    "SUBDIR.DIR;1         1/3       12-JAN-2003 10:20:30  [ME]  (RWE,RWE,RE,)\r\n"
    "README.TXT;2         4/5       13-FEB-2004 11:00:00  [ME]  (RWED,RWED,RE,)\r\n"
    "    continuation of the entry above\r\n"
    "\r\n"
    "Total of 2 files, 5/8 blocks.\r\n"
)


def log(line):
    with open(logfile, "a") as f:
        f.write(line + "\n")


class Handler(FTPHandler):
    def handle(self):
        log("CONNECT")
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        log(line)
        super().pre_process_command(line, cmd, arg)


class NoRestHandler(Handler):
    def ftp_REST(self, line):
        self.respond("502 REST not implemented.")


class FixedListingHandler(Handler):
    listing = ""

    def ftp_LIST(self, path):
        self.push_dtp_data(self.listing.encode(), isproducer=False, cmd="LIST")
        return path


class DosHandler(FixedListingHandler):
    listing = DOS_LISTING


class VmsHandler(FixedListingHandler):
    listing = VMS_LISTING


class BatchHandler(Handler):
    holding = False
    held = b""

    def push(self, s):
        if self.holding:
            self.held += s.encode("utf8")
        else:
            super().push(s)

    def found_terminator(self):
        self.holding = True
        try:
            super().found_terminator()
        finally:
            if b"\n" not in self.ac_in_buffer:
                self.holding = False
                held, self.held = self.held, b""
                if held:
                    FTPHandler.push(self, held.decode("utf8"))


DROP_AFTER = 1048576


class DroppingFile:
    """A file that ends the whole session once DROP_AFTER bytes were read from it."""

    def __init__(self, f, handler):
        self.f = f
        self.handler = handler
        self.sent = 0

    def read(self, n=-1):
        if self.sent >= DROP_AFTER:
            # The data connection ends first; a moment later the control connection, so that
            # the client has all of the data when it sees the session end.
            def shut(channel):
                try:
                    channel.socket.shutdown(socket.SHUT_WR)
                except (OSError, AttributeError):
                    pass

            self.handler.silenced = True
            shut(self.handler.data_channel)
            self.handler.ioloop.call_later(0.3, shut, self.handler)
            return b""
        chunk = self.f.read(min(n if n > 0 else DROP_AFTER, DROP_AFTER - self.sent))
        self.sent += len(chunk)
        return chunk

    def __getattr__(self, name):
        return getattr(self.f, name)


class DroppingFS(AbstractedFS):
    dropped = False

    def open(self, filename, mode):
        f = super().open(filename, mode)
        if DroppingFS.dropped or "r" not in mode:
            return f
        DroppingFS.dropped = True
        return DroppingFile(f, self.cmd_channel)


class Dropping:
    """Reads files through DroppingFS, and says nothing about the transfer that it ends."""

    abstracted_fs = DroppingFS
    use_sendfile = False
    silenced = False

    def respond(self, resp, *args, **kwargs):
        if not (self.silenced and resp.startswith("226")):
            super().respond(resp, *args, **kwargs)


class DropHandler(Dropping, Handler):
    pass


class DropNoRestHandler(Dropping, NoRestHandler):
    pass


handlers = {
    "plain": Handler,
    "no-rest": NoRestHandler,
    "dos": DosHandler,
    "vms": VmsHandler,
    "batch": BatchHandler,
    "drop": DropHandler,
    "drop-no-rest": DropNoRestHandler,
}
handler = handlers[variant]
authorizer = DummyAuthorizer()
authorizer.add_user("tester", "secret", root, perm="elr")
authorizer.add_user("odd@user", "p w@:/%", root, perm="elr")
authorizer.add_anonymous(root)
handler.authorizer = authorizer
# The client names its IPv6 address with every group written out, which this library
# compares as text with the peer address it knows: it would take that for a foreign one.
handler.permit_foreign_addresses = True
server = FTPServer((address, 0), handler)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
import os

os.rename(portfile + ".tmp", portfile)
server.serve_forever()
