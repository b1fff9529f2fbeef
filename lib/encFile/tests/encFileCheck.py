#!/usr/bin/env python3
"""Independent reader of encrypted data files, written from the format.

usage: encFileCheck.py FILE KEYHEX OUT

Checks the header and every block in use: the MAC with python's hmac
(HMAC-SHA-1 cut to 16 bytes over the block number as 8 bytes little-endian,
the data area and the IV area), the data deciphered by `openssl enc -d
-aes-128-cbc -nopad` with the block's stored IV.  Writes the stream to OUT
and prints "ok <fileSize> <blocks>"; prints "bad <reason>" and exits 1 on
the first fault.
"""
import hashlib
import hmac
import struct
import subprocess
import sys


def main():
    path, keyhex, out = sys.argv[1:4]
    key = bytes.fromhex(keyhex)
    raw = open(path, 'rb').read()
    magic, version, D, I, M, R, size = struct.unpack_from('<IIIIIIQ', raw, 0)
    if magic != 0x8943dd9e or version != 1:
        print('bad header')
        return 1
    S = D + I + M + R
    blocks = (size + D - 1) // D + 1
    stream = b''
    for k in range(blocks):
        blk = raw[k * S:(k + 1) * S]
        if len(blk) != S:
            print('bad short block %d' % k)
            return 1
        data, iv, mac = blk[:D], blk[D:D + I], blk[D + I:D + I + M]
        want = hmac.new(key, struct.pack('<Q', k) + data + iv, hashlib.sha1).digest()[:16]
        if want != mac:
            print('bad mac %d' % k)
            return 1
        if blk[D + I + M:] != bytes(R):
            print('bad reserved %d' % k)
            return 1
        if k == 0:
            continue
        plain = subprocess.run(['openssl', 'enc', '-d', '-aes-128-cbc', '-nopad',
                                '-K', keyhex, '-iv', iv.hex()],
                               input=data, stdout=subprocess.PIPE, check=True).stdout
        stream += plain
    open(out, 'wb').write(stream[:size])
    print('ok %d %d' % (size, blocks))
    return 0


sys.exit(main())
