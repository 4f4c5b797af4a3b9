#!/usr/bin/env python3
"""Checks a thumbnail cache file against its published layout, written
without looking at the program's own code.

usage: validate_thumbnail_cache.py CACHE [FOLDERS]

FOLDERS (optional) lists the folder key texts that may appear, one per line
(UTF-8).  Every used slot must then hash (CRC-32 and MD5 of the UTF-16LE
text) to one of them.  Prints one line per thumbnail entry:
    folder<TAB>name-crc<TAB>file-time<TAB>file-size<TAB>cell-w<TAB>cell-h<TAB>data-length<TAB>data-md5
and exits 1 with a message on the first inconsistency.
"""
import hashlib
import struct
import sys
import zlib

MAGIC = b"Lumorex Cache\x1a"
VERSION = 19
HEADER_AREA = 12272
SLOTS = 255


def fail(msg):
    print("INVALID: " + msg, file=sys.stderr)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    names = {}
    if len(sys.argv) > 2:
        for line in open(sys.argv[2], encoding="utf-8"):
            text = line.rstrip("\n")
            key = text.encode("utf-16-le")
            names[(zlib.crc32(key) & 0xFFFFFFFF, hashlib.md5(key).digest())] = text
    if len(data) < HEADER_AREA:
        fail("shorter than the header area")
    if data[:14] != MAGIC:
        fail("magic")
    if struct.unpack_from("<H", data, 14)[0] != VERSION:
        fail("version")
    first, last, res1, res2 = struct.unpack_from("<4I", data, 16)
    if res1 != 0 or res2 != 0:
        fail("reserved root words not zero (operation cut short?)")

    def slot(off):
        if off < 32 or (off - 32) % 48 or (off - 32) // 48 >= SLOTS:
            fail("bad slot offset %d" % off)
        crc, = struct.unpack_from("<I", data, off)
        md5 = data[off + 4:off + 20]
        access, = struct.unpack_from("<Q", data, off + 20)
        efirst, elast, flags, prev, nxt = struct.unpack_from("<5I", data, off + 28)
        return dict(off=off, crc=crc, md5=md5, access=access, first=efirst, last=elast, flags=flags, prev=prev,
                    next=nxt)

    order = []
    seen = set()
    prev = 0
    off = first
    while off:
        if len(order) >= SLOTS or off in seen:
            fail("slot list loops")
        s = slot(off)
        if not s["flags"] & 1:
            fail("listed slot not in use")
        if s["prev"] != prev:
            fail("slot back link")
        seen.add(off)
        order.append(s)
        prev = off
        off = s["next"]
    if prev != last:
        fail("root last slot")
    for i in range(SLOTS):
        o = 32 + 48 * i
        if o not in seen:
            if slot(o)["flags"] & 1:
                fail("slot %d in use but not listed" % i)
            if any(data[o:o + 48]):
                fail("free slot %d not all zeros" % i)
    holders = [s for s in order if s["flags"] & 2]
    if len(holders) != 1:
        fail("%d free-list holders" % len(holders))
    keys = set()
    for s in order:
        if s["flags"] & 2:
            continue
        k = (s["crc"], s["md5"])
        if k in keys:
            fail("folder key in two slots")
        keys.add(k)
        if names and k not in names:
            fail("slot key matches no known folder")

    blocks = []
    out = []
    for s in order:
        prev = 0
        off = s["first"]
        count = 0
        while off:
            count += 1
            if count > len(data) // 64 + 2:
                fail("entry list loops")
            if off < HEADER_AREA or off % 8 or off + 64 > len(data):
                fail("entry offset %d" % off)
            if data[off:off + 4] != b"ENTR":
                fail("no ENTR at %d" % off)
            (size, name_crc, ftime, fsize, kind, w, h, bpp, cw, ch, eprev, enext) = struct.unpack_from(
                "<IIQIIiiiiiII", data, off + 4)
            if size < 64 or size % 8:
                fail("block size %d at %d" % (size, off))
            if any(data[off + 56:off + 64]):
                fail("reserved entry bytes")
            if eprev != prev:
                fail("entry back link at %d" % off)
            if not s["flags"] & 2:
                if off + size > len(data):
                    fail("entry data beyond the end of the file")
                payload = data[off + 64:off + size]
                folder = names.get((s["crc"], s["md5"]), "%08x" % s["crc"])
                out.append("%s\t%u\t%u\t%u\t%d\t%d\t%d\t%s" % (folder, name_crc, ftime, fsize, cw, ch, len(payload),
                                                             hashlib.md5(payload).hexdigest()))
            blocks.append((off, size, bool(s["flags"] & 2)))
            prev = off
            off = enext
        if prev != s["last"]:
            fail("slot last entry")
    blocks.sort()
    expect = HEADER_AREA
    for off, size, free in blocks:
        if off != expect:
            fail("blocks do not tile the data area at %d (block at %d)" % (expect, off))
        expect += size
    # Free blocks never touch each other once freed blocks are joined.
    for a, b in zip(blocks, blocks[1:]):
        if a[2] and b[2]:
            fail("adjacent free blocks")
    print("\n".join(out))


if __name__ == "__main__":
    main()
