#!/usr/bin/env python3
"""Reader of encrypted descriptor containers for the disk library's tests.

Written from the format description alone: three parts, each a 32-bit
little-endian length and its bytes, no magic and no gaps:
  1. the clear information, 24 bytes: adapterType (16 bytes, zero-filled,
     not terminated at 16), hwVersion and CID (uint32 LE at 16 and 20);
  2. the exported key safe (text);
  3. the normal descriptor text encrypted with a MAC: IV (16) | CBC of the
     padded text (whole 16-byte blocks) | HMAC-SHA-1 (20).
Bytes behind the third part are reported; in a descriptor area they must
be zero.

  descriptorCrypt.py PATH [OFFSET LENGTH]

prints one "name=value" line per field, or "BAD reason" and exits 1.
"""

import struct
import sys

IV_SIZE = 16
BLOCK = 16
MAC_SIZE = 20


def parts(data):
    pos = 0
    for _ in range(3):
        if len(data) - pos < 4:
            raise ValueError("length word cut at %d" % pos)
        (n,) = struct.unpack_from("<I", data, pos)
        pos += 4
        if n > len(data) - pos:
            raise ValueError("part of %d bytes beyond the data at %d" % (n, pos))
        yield data[pos:pos + n]
        pos += n
    yield data[pos:]


def main(argv):
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    if len(argv) > 3:
        off, length = int(argv[2]), int(argv[3])
        data = data[off:off + length]
    try:
        info, safe, enc, rest = parts(data)
    except ValueError as e:
        print("BAD", e)
        return 1
    if len(info) != 24:
        print("BAD clear information of %d bytes" % len(info))
        return 1
    adapter = info[0:16]
    hw, cid = struct.unpack_from("<II", info, 16)
    body = len(enc) - IV_SIZE - MAC_SIZE
    print("infoLen=%d" % len(info))
    print("adapterType=%s" % adapter.hex())
    print("hwVersion=%d" % hw)
    print("CID=%08x" % cid)
    print("safeLen=%d" % len(safe))
    print("safeIsText=%d" % int(all(32 <= b < 127 for b in safe)))
    print("encLen=%d" % len(enc))
    print("encShapeOk=%d" % int(body >= BLOCK and body % BLOCK == 0))
    print("restLen=%d" % len(rest))
    print("restZero=%d" % int(not any(rest)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
