#!/usr/bin/env python3
"""Reads a dynamic or fixed image from the published layout and writes the
disk's bytes to OUT (sectors of unallocated blocks and sectors whose bitmap
bit is clear as zeros).  Prints "dynamic N" or "fixed N" (capacity in
sectors), or "invalid WHY" and exits 1.

usage: vhdReader.py IMAGE OUT
"""
import struct
import sys

SECTOR = 512


def checksum(buf, at):
    """One's complement of the byte sum, the checksum field counted as 0."""
    total = sum(buf) - sum(buf[at:at + 4])
    return (~total) & 0xFFFFFFFF


def fail(why):
    print("invalid " + why)
    sys.exit(1)


def footer_fields(f):
    cookie, = struct.unpack_from(">8s", f, 0)
    orig, cur = struct.unpack_from(">QQ", f, 40)
    dtype, csum = struct.unpack_from(">II", f, 60)
    if cookie != b"conectix":
        fail("footer cookie")
    if csum != checksum(f, 64):
        fail("footer checksum")
    return cur, dtype


def main():
    image, out = sys.argv[1], sys.argv[2]
    data = open(image, "rb").read()
    if len(data) < SECTOR:
        fail("short file")
    cur, dtype = footer_fields(data[-SECTOR:])
    disk = bytearray(cur)
    if dtype == 2:
        disk[:] = data[:cur]
        kind = "fixed"
    elif dtype == 3:
        copy = data[:SECTOR]
        if footer_fields(copy) != (cur, dtype):
            fail("footer copy")
        dyn = data[SECTOR:3 * SECTOR]
        cookie, data_off, table_off, version, entries, block = struct.unpack_from(
            ">8sQQIII", dyn, 0)
        csum, = struct.unpack_from(">I", dyn, 36)
        if cookie != b"cxsparse" or csum != checksum(dyn, 36):
            fail("dynamic header")
        spb = block // SECTOR
        bitmap_bytes = -(-spb // 8)
        bitmap_sectors = -(-bitmap_bytes // SECTOR)
        for k in range(entries):
            first, = struct.unpack_from(">I", data, table_off + 4 * k)
            if first == 0xFFFFFFFF:
                continue
            at = first * SECTOR
            bitmap = data[at:at + bitmap_bytes]
            base = at + bitmap_sectors * SECTOR
            for i in range(spb):
                s = k * spb + i
                if s * SECTOR >= cur:
                    break
                if bitmap[i // 8] & (0x80 >> (i % 8)):
                    disk[s * SECTOR:(s + 1) * SECTOR] = data[base + i * SECTOR:
                                                             base + (i + 1) * SECTOR]
        kind = "dynamic"
    else:
        fail("disk type %d" % dtype)
    open(out, "wb").write(bytes(disk))
    print("%s %d" % (kind, cur // SECTOR))


if __name__ == "__main__":
    main()
