#!/usr/bin/env python3
"""Writes the bodies of the content-decoding tests into the folder given as argument."""
import bz2
import gzip
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


random.seed(7)
words = [b"alpha", b"beta", b"gamma", b"delta", b"orvik", b"cache", b"zlib", b"\x00\xff"]
text = b"".join(
    b"line %d: %s\n" % (i, b" ".join(random.choice(words) for _ in range(i % 13)))
    for i in range(12000)
)
small = b"Hello, compressed world!\n" * 3
write("text", text)
write("small", small)

g = gzip.compress(text, mtime=0)
write("gzip", g)
write("gzip_two", gzip.compress(small, mtime=0) + gzip.compress(text[:5000], mtime=0))
write("gzip_empty", gzip.compress(b"", mtime=0))
write("gzip_truncated", g[: len(g) // 2])
cut = len(g) * 2 // 3
write("gzip_corrupt", g[:cut] + bytes(b ^ 0x5A for b in g[cut:]))
write("zlib", zlib.compress(text))
write("zlib_small", zlib.compress(small))
raw = zlib.compressobj(9, zlib.DEFLATED, -15)
write("raw", raw.compress(text) + raw.flush())
raw = zlib.compressobj(9, zlib.DEFLATED, -15)
write("raw_small", raw.compress(small) + raw.flush())
write("bzip2", bz2.compress(text))
write("bzip2_two", bz2.compress(small, 1) + bz2.compress(text[:5000], 1))
write("bzip2_empty", bz2.compress(b""))
b = bz2.compress(text)
cut = len(b) * 2 // 3
write("bzip2_corrupt", b[:cut] + bytes(b ^ 0x5A for b in b[cut:]))
# A first byte that is neither a zlib header nor a valid raw deflate block (type 3).
write("garbage", b"\x06" + b"not compressed at all " * 8)


def member(data, flags, extra=b"xy", name=b"name.txt", comment=b"a comment"):
    """A gzip member with the optional header fields that the flags ask for."""
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 0, 0, 255)
    if flags & 4:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        head += name + b"\0"
    if flags & 16:
        head += comment + b"\0"
    if flags & 2:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


write("gzip_fields", member(small, 2 | 4 | 8 | 16) + member(text[:3000], 8) + member(b"end", 0))
write("gzip_bad_magic", b"\x1f\x8c" + member(small, 0)[2:])
write("gzip_bad_method", member(small, 0)[:2] + b"\x07" + member(small, 0)[3:])
write("gzip_reserved_flag", member(small, 0)[:3] + b"\x20" + member(small, 0)[4:])
write("gzip_short_header", member(small, 8)[:11])
