#!/usr/bin/env python3
"""Independent reader of plain checkpoint files, written from the format.

usage: checkpointReader.py FILE

Prints one line per header, group and item:
  header MAGIC VERSION NUMGROUPS
  group NAME OFFSET SIZE
  item NAME I1 I2 inline HEX
  block NAME I1 I2 CODE STORED SIZE DATAOFFSET SHA1   (inflated data for code 62)
and "end" after the last item of a group.  Exits 1 with "bad <reason>".
"""
import hashlib
import struct
import sys
import zlib


def main():
    raw = open(sys.argv[1], 'rb').read()
    magic, version, ngroups = struct.unpack_from('<III', raw, 0)
    print('header %08x %d %d' % (magic, version, ngroups))
    v8 = magic != 0xbed0bed0
    dsize = 80 if v8 else 72
    for g in range(ngroups):
        d = raw[12 + g * dsize:12 + (g + 1) * dsize]
        name = d[:64].split(b'\0', 1)[0].decode()
        off, size = struct.unpack_from('<QQ' if v8 else '<II', d, 64)
        print('group %s %d %d' % (name, off, size))
        pos, end = off, off + size
        while pos < end:
            tag, = struct.unpack_from('<H', raw, pos)
            pos += 2
            if tag == 0:
                break
            nlen, nidx, code = tag >> 8, (tag >> 6) & 3, tag & 63
            iname = raw[pos:pos + nlen].decode()
            pos += nlen
            idx = [-1, -1]
            for i in range(nidx):
                idx[i], = struct.unpack_from('<i', raw, pos)
                pos += 4
            if 1 <= code <= 8:
                print('item %s %d %d inline %s' % (iname, idx[0], idx[1],
                                                   raw[pos:pos + code].hex()))
                pos += code
                continue
            if code not in (62, 63):
                print('bad code %d' % code)
                return 1
            if v8:
                stored, bsize, pad = struct.unpack_from('<QQH', raw, pos)
                pos += 18 + pad
                doff = pos
            else:
                bsize, doff = struct.unpack_from('<II', raw, pos)
                stored = bsize
            data = raw[doff:doff + stored]
            if code == 62:
                data = zlib.decompress(data)
            if len(data) != bsize:
                print('bad block length %d' % len(data))
                return 1
            print('block %s %d %d %d %d %d %d %s' % (iname, idx[0], idx[1], code, stored,
                                                    bsize, doff,
                                                    hashlib.sha1(data).hexdigest()))
            pos = doff + stored
        print('end')
    return 0


sys.exit(main())
