#!/usr/bin/env python3
"""Writes legacy sparse extent fixtures.

legacyFixture.py OUT [field=value ...] [gd=I:SECTOR ...] [gt=I:J:SECTOR ...] [size=SECTORS]
                 [-- OUT ... (more fixtures in one run)]

Header fields by name (numSectors, grainSize, rootOffset, numRootEntries,
freeSector, version, flags, cylinders, heads, sectors, generation,
savedGeneration, virtualHWVersion, name, description, driveType);
gd sets directory entry I, gt sets entry J of the table that directory entry
I names (that entry must be given first).  The file is as long as its last
block unless size is given; freeSector defaults to the file length.
"""
import struct
import sys

SECTOR = 512
HEADER = 2048
FIELDS = {  # offset of each 32-bit field
    'magicNumber': 0, 'version': 4, 'flags': 8, 'numSectors': 12, 'grainSize': 16,
    'rootOffset': 20, 'numRootEntries': 24, 'freeSector': 28,
    'cylinders': 32, 'heads': 36, 'sectors': 40,
    'generation': 1060, 'savedGeneration': 1636, 'virtualHWVersion': 1680,
}
TEXTS = {'name': (1064, 60), 'description': (1124, 512), 'driveType': (1640, 8)}
ROOT, CHECKCAPABLE, BIG, VERSIONED = 0x1, 0x2, 0x8, 0x10


def main(argv):
    out = argv[0]
    hdr = {'magicNumber': 0x44574F43, 'version': 3,
           'flags': ROOT | CHECKCAPABLE | BIG | VERSIONED,
           'cylinders': 1000, 'heads': 16, 'sectors': 63, 'numSectors': 1000 * 16 * 63,
           'grainSize': 16, 'rootOffset': 4}
    texts = {}
    gds = {}
    gts = []
    size = None
    for arg in argv[1:]:
        key, value = arg.split('=', 1)
        if key == 'gd':
            i, s = value.split(':')
            gds[int(i)] = int(s)
        elif key == 'gt':
            i, j, s = value.split(':')
            gts.append((int(i), int(j), int(s)))
        elif key == 'size':
            size = int(value)
        elif key in TEXTS:
            texts[key] = value.encode()
        else:
            hdr[key] = int(value, 0)
    per_table = hdr['grainSize'] * 512
    hdr.setdefault('numRootEntries', -(-hdr['numSectors'] // per_table) if per_table else 0)

    blocks = {}  # sector -> bytes
    gd_bytes = bytearray(hdr['numRootEntries'] * 4 if hdr['numRootEntries'] < 1 << 20 else 0)
    for i, s in gds.items():
        struct.pack_into('<I', gd_bytes, i * 4, s)
    end = hdr['rootOffset'] + -(-len(gd_bytes) // SECTOR)
    tables = {}
    for i, s in gds.items():
        tables[i] = bytearray(4 * SECTOR)
        end = max(end, s + 4)
    for i, j, s in gts:
        struct.pack_into('<I', tables[i], j * 4, s)
        end = max(end, s + hdr['grainSize'])
    if size is None:
        size = end
    hdr.setdefault('freeSector', size)

    data = bytearray(max(size * SECTOR, HEADER))
    for name, off in FIELDS.items():
        if name in hdr:
            struct.pack_into('<I', data, off, hdr[name] & 0xFFFFFFFF)
    for name, (off, width) in TEXTS.items():
        if name in texts:
            data[off:off + len(texts[name][:width])] = texts[name][:width]

    def put(sector, payload):
        at = sector * SECTOR
        if at + len(payload) > len(data):
            payload = payload[:max(0, len(data) - at)]
        data[at:at + len(payload)] = payload

    first_table = hdr['rootOffset'] + -(-len(gd_bytes) // SECTOR)
    for i, s in gds.items():
        if first_table <= s and s + 4 <= size:  # tables the checker cannot use are not written
            put(s, tables[i])
    put(hdr['rootOffset'], gd_bytes)
    with open(out, 'wb') as f:
        f.write(data[:size * SECTOR] if size * SECTOR >= HEADER else data)


if __name__ == '__main__':
    args = sys.argv[1:]
    while args:
        cut = args.index('--') if '--' in args else len(args)
        main(args[:cut])
        args = args[cut + 1:]
