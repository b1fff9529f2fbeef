#!/usr/bin/env python3
"""Reads the header and directory of legacy sparse files.

legacyHeader.py FILE...

For each file prints "file=PATH", then one "name=value" line per header
field in file order, "size=SECTORS" (the file's length), one "gd=I:SECTOR"
line per non-zero directory entry and one "gt=I:J:SECTOR" line per non-zero
table entry.  Texts are printed up to their first NUL.
"""
import struct
import sys

SECTOR = 512
HEADER = 2048

# (name, offset, struct format) of the 2048-byte little-endian header.
U32 = [
    ('magicNumber', 0), ('version', 4), ('flags', 8), ('numSectors', 12),
    ('grainSize', 16), ('rootOffset', 20), ('numRootEntries', 24), ('freeSector', 28),
    ('parentGeneration', 1056), ('generation', 1060), ('savedGeneration', 1636),
    ('diskNum', 1648), ('numDisks', 1652), ('totalCylinders', 1656), ('totalHeads', 1660),
    ('totalSectors', 1664), ('totalCapacity', 1668), ('sequenceNumber', 1672),
    ('singleCOWDiskSize', 1676), ('virtualHWVersion', 1680), ('toolsVersion', 1684),
]
ROOT_GEOMETRY = [('cylinders', 32), ('heads', 36), ('sectors', 40)]
TEXTS = [('parentFileName', 32, 1024), ('name', 1064, 60), ('description', 1124, 512),
         ('driveType', 1640, 8)]
ROOT = 0x1
TABLE_ENTRIES = 512


def text(data, off, width):
    raw = data[off:off + width]
    return raw.split(b'\0', 1)[0].decode('latin-1')


def dump(path):
    with open(path, 'rb') as f:
        data = f.read()
    print('file=%s' % path)
    hdr = {}
    for name, off in U32:
        hdr[name] = struct.unpack_from('<I', data, off)[0]
        print('%s=%d' % (name, hdr[name]))
    if hdr['flags'] & ROOT:
        for name, off in ROOT_GEOMETRY:
            print('%s=%d' % (name, struct.unpack_from('<I', data, off)[0]))
    for name, off, width in TEXTS:
        if name == 'parentFileName' and hdr['flags'] & ROOT:
            continue
        print('%s=%s' % (name, text(data, off, width)))
    print('reserved_zero=%d' % (data[1688:HEADER] == bytes(HEADER - 1688)))
    print('size=%d' % (len(data) // SECTOR))
    root = hdr['rootOffset'] * SECTOR
    for i in range(hdr['numRootEntries']):
        gde = struct.unpack_from('<I', data, root + 4 * i)[0]
        if gde == 0:
            continue
        print('gd=%d:%d' % (i, gde))
        for j in range(TABLE_ENTRIES):
            at = gde * SECTOR + 4 * j
            gte = struct.unpack_from('<I', data, at)[0] if at + 4 <= len(data) else 0
            if gte != 0:
                print('gt=%d:%d:%d' % (i, j, gte))


def main(argv):
    for path in argv:
        dump(path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
