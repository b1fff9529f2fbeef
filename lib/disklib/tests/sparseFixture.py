#!/usr/bin/env python3
"""Writer and reader of hosted sparse extents for the disk library's tests.

Written from the format description alone: a 512-byte header at sector 0,
then (standard placement) the redundant directory with all its tables, then
the primary directory with all its tables, zero fill up to overHead, then
grains appended in allocation order.  Every integer is little-endian.

  make OUT [options]   write an extent, then apply the faults asked for
  verify PATH          print every inconsistency, or CONSISTENT (exit 0)
  fresh PATH           as verify, and also what a newly created file must be:
                       exactly overHead long, every table and the descriptor
                       area zero, version 1, clean, reserved bytes zero
  map PATH             print "gd.gt tag" for every allocated entry, where tag
                       is the identity written into the grain it points at
  read PATH START N    print one token per logical sector START..START+N-1:
                       "-" not allocated, "z" zeroed, else the sector's first
                       4 bytes as a little-endian hex number, found through the
                       primary directory and tables
  batch                run the commands given one per line on standard input

--grains lists the grains in file order, each "gd.gt" (allocated for that
entry) or "o" (an orphan: written, referenced by no entry).  Grains written
by `make` carry their own identity: every 8 bytes hold
(gdIndex, gtIndex) of the entry they were allocated for, or (0xFFFFFFFF, k)
for the k-th grain that no entry references (an orphan).

Entry values in --gte/--rgte/--gde/--rgde/--hdr may be a number, "gK" (the
first sector of the K-th grain of --grains, counting orphans too) or "end"
(the file length in sectors before --excess bytes are added).
"""

import argparse
import contextlib
import io
import shlex
import struct
import sys

MAGIC = 0x5259444B
SECTOR = 512

# name, byte offset, struct code
HEADER_FIELDS = [
    ("magicNumber", 0, "I"),
    ("version", 4, "I"),
    ("flags", 8, "I"),
    ("capacity", 12, "Q"),
    ("grainSize", 20, "Q"),
    ("descriptorOffset", 28, "Q"),
    ("descriptorSize", 36, "Q"),
    ("numGTEsPerGT", 44, "I"),
    ("rgdOffset", 48, "Q"),
    ("gdOffset", 56, "Q"),
    ("overHead", 64, "Q"),
    ("uncleanShutdown", 72, "B"),
]
NEWLINE_OFFSET = 73
NEWLINE_CHARS = b"\n \r\n"


def ceil_div(a, b):
    return -(-a // b)


class Layout:
    def __init__(self, capacity, grain, gtes, desc):
        self.capacity = capacity
        self.grain = grain
        self.gtes = gtes
        self.desc = desc
        self.num_gdes = ceil_div(capacity, grain * gtes)
        self.gd_sectors = ceil_div(self.num_gdes * 4, SECTOR)
        self.gt_sectors = ceil_div(gtes * 4, SECTOR)
        self.meta = self.gd_sectors + self.num_gdes * self.gt_sectors
        self.rgd = 1 + desc
        self.gd = self.rgd + self.meta
        self.overhead = ceil_div(1 + desc + 2 * self.meta, grain) * grain

    def table(self, directory, i):
        return directory + self.gd_sectors + self.gt_sectors * i


def read_header(data):
    hdr = {}
    for name, off, code in HEADER_FIELDS:
        hdr[name] = struct.unpack_from("<" + code, data, off)[0]
    hdr["newline"] = data[NEWLINE_OFFSET:NEWLINE_OFFSET + 4]
    return hdr


def parse_value(text, grains, end):
    if text == "end":
        return end
    if text.startswith("g"):
        return grains[int(text[1:])]
    return int(text, 0)


def parse_index(text):
    gd, gt = text.split(".")
    return int(gd), int(gt)


def make(args):
    lay = Layout(args.capacity, args.grain, args.gtes, args.desc)
    redundant = not args.no_redundant
    f = open(args.out, "w+b")
    f.truncate(0)

    slots = []                       # per grain in file order: (gd, gt) or None
    if args.grains:
        for item in args.grains.split(","):
            slots.append(None if item == "o" else parse_index(item))
    grain_sectors = [lay.overhead + k * lay.grain for k in range(len(slots))]
    end = lay.overhead + len(slots) * lay.grain

    gd = [lay.table(lay.gd, i) for i in range(lay.num_gdes)]
    rgd = [lay.table(lay.rgd, i) for i in range(lay.num_gdes)]
    gts = {}                         # (directory base, table) -> {entry: value}

    def poke(base, gd_index, gt_index, value):
        gts.setdefault((base, gd_index), {})[gt_index] = value

    orphan = 0
    for k, slot in enumerate(slots):
        if slot is None:
            tag = struct.pack("<II", 0xFFFFFFFF, orphan)
            orphan += 1
        else:
            tag = struct.pack("<II", *slot)
            poke(lay.gd, slot[0], slot[1], grain_sectors[k])
            if redundant:
                poke(lay.rgd, slot[0], slot[1], grain_sectors[k])
        f.seek(grain_sectors[k] * SECTOR)
        f.write(tag * (lay.grain * SECTOR // 8))

    for settings, base in ((args.gte, lay.gd), (args.rgte, lay.rgd)):
        for setting in settings or []:
            where, value = setting.split("=")
            i, j = parse_index(where)
            poke(base, i, j, parse_value(value, grain_sectors, end))
    for settings, directory in ((args.gde, gd), (args.rgde, rgd)):
        for setting in settings or []:
            i, value = setting.split("=")
            directory[int(i)] = parse_value(value, grain_sectors, end)

    hdr = {
        "magicNumber": MAGIC, "version": 1,
        "flags": 0x3 if redundant else 0x1,
        "capacity": lay.capacity, "grainSize": lay.grain,
        "descriptorOffset": 1 if lay.desc else 0, "descriptorSize": lay.desc,
        "numGTEsPerGT": lay.gtes, "rgdOffset": lay.rgd, "gdOffset": lay.gd,
        "overHead": lay.overhead, "uncleanShutdown": 0,
    }
    for setting in args.hdr or []:
        name, value = setting.split("=")
        if name not in hdr:
            sys.exit("unknown header field " + name)
        hdr[name] = parse_value(value, grain_sectors, end)

    image = bytearray(bytes([args.reserved_fill]) * SECTOR)
    for name, off, code in HEADER_FIELDS:
        struct.pack_into("<" + code, image, off, hdr[name])
    image[NEWLINE_OFFSET:NEWLINE_OFFSET + 4] = (
        bytes.fromhex(args.newline) if args.newline else NEWLINE_CHARS)
    f.seek(0)
    f.write(image)

    for base, directory in ((lay.gd, gd), (lay.rgd, rgd)):
        f.seek(base * SECTOR)
        f.write(struct.pack("<%dI" % len(directory), *directory))
    for (base, i), entries in gts.items():
        table = [0] * lay.gtes
        for j, value in entries.items():
            table[j] = value
        f.seek(lay.table(base, i) * SECTOR)
        f.write(struct.pack("<%dI" % lay.gtes, *table))

    # Zero tables and the fill up to overHead stay holes of a sparse file.
    f.truncate(end * SECTOR + args.excess)
    f.close()


def read_tables(f, lay, base):
    f.seek(lay.table(base, 0) * SECTOR)
    size = lay.num_gdes * lay.gt_sectors * SECTOR
    data = f.read(size)
    data += bytes(size - len(data))
    tables = []
    for i in range(lay.num_gdes):
        off = i * lay.gt_sectors * SECTOR
        tables.append(struct.unpack_from("<%dI" % lay.gtes, data, off))
    return tables


def open_extent(path):
    f = open(path, "rb")
    data = f.read(SECTOR)
    if len(data) < SECTOR:
        sys.exit("short header")
    hdr = read_header(data)
    f.seek(0, 2)
    size = f.tell()
    lay = Layout(hdr["capacity"], hdr["grainSize"], hdr["numGTEsPerGT"],
                 hdr["descriptorSize"])
    return f, hdr, lay, size


def verify(args):
    f, hdr, lay, size = open_extent(args.path)
    problems = []
    if hdr["magicNumber"] != MAGIC or hdr["version"] > 2:
        problems.append("bad magic or version")
    if hdr["flags"] & 1 and hdr["newline"] != NEWLINE_CHARS:
        problems.append("newline characters %s" % hdr["newline"].hex())
    g = hdr["grainSize"]
    if g < 8 or g & (g - 1) or hdr["numGTEsPerGT"] < 128:
        problems.append("bad grain size or table size")
        print("\n".join(problems))
        return 1
    if size % (g * SECTOR):
        problems.append("size %d is not a whole number of grains" % size)
    for name, want in (("rgdOffset", lay.rgd), ("gdOffset", lay.gd),
                       ("overHead", lay.overhead)):
        if hdr[name] != want:
            problems.append("%s %d, expected %d" % (name, hdr[name], want))
    end = size // SECTOR
    redundant = bool(hdr["flags"] & 2)
    for base, label in ((lay.gd, "GD"), (lay.rgd, "RGD")):
        f.seek(base * SECTOR)
        directory = struct.unpack("<%dI" % lay.num_gdes, f.read(lay.num_gdes * 4))
        for i, v in enumerate(directory):
            if v != lay.table(base, i):
                problems.append("%s[%d] = %d, expected %d"
                                % (label, i, v, lay.table(base, i)))
    gts = read_tables(f, lay, lay.gd)
    rgts = read_tables(f, lay, lay.rgd)
    owner = {}
    for i in range(lay.num_gdes):
        for j in range(lay.gtes):
            v, rv = gts[i][j], rgts[i][j]
            if redundant and v != rv:
                problems.append("GTE[%d][%d] = %d, RGTE %d" % (i, j, v, rv))
            if not redundant and rv > 1:
                problems.append("unused RGTE[%d][%d] = %d" % (i, j, rv))
            if v <= 1:
                continue
            if v % g or v < hdr["overHead"] or v + g > end:
                problems.append("GTE[%d][%d] = %d is not a grain" % (i, j, v))
                continue
            if v in owner:
                problems.append("GTE[%d][%d] and [%d][%d] share grain @%d"
                                % (owner[v] + (i, j, v)))
            owner[v] = (i, j)
    for s in range(hdr["overHead"], end, g):
        if s not in owner:
            problems.append("orphaned grain @%d" % s)
    if problems:
        print("\n".join(problems))
        return 1
    print("CONSISTENT")
    return 0


def fresh(args):
    f, hdr, lay, size = open_extent(args.path)
    problems = []
    if size != hdr["overHead"] * SECTOR:
        problems.append("length %d, expected %d" % (size, hdr["overHead"] * SECTOR))
    if hdr["version"] != 1 or hdr["uncleanShutdown"] != 0:
        problems.append("version %d unclean %d" % (hdr["version"], hdr["uncleanShutdown"]))
    want_desc = (1, lay.desc) if lay.desc else (0, 0)
    if (hdr["descriptorOffset"], hdr["descriptorSize"]) != want_desc:
        problems.append("descriptor area %d+%d" % (hdr["descriptorOffset"],
                                                   hdr["descriptorSize"]))
    f.seek(0)
    head = f.read((1 + lay.desc) * SECTOR)
    if any(head[77:SECTOR]) or any(head[SECTOR:]):
        problems.append("reserved bytes or descriptor area not zero")
    for base, label in ((lay.gd, "GT"), (lay.rgd, "RGT")):
        for i, table in enumerate(read_tables(f, lay, base)):
            if any(table):
                problems.append("%s %d not zero" % (label, i))
    with contextlib.redirect_stdout(io.StringIO()) as out:
        status = verify(args)
    if status:
        problems.append(out.getvalue().strip())
    print("\n".join(problems) if problems else "FRESH")
    return 1 if problems else 0


def dump_map(args):
    f, hdr, lay, size = open_extent(args.path)
    for i, table in enumerate(read_tables(f, lay, lay.gd)):
        for j, v in enumerate(table):
            if v > 1:
                f.seek(v * SECTOR)
                tag = f.read(8)
                a, b = struct.unpack("<II", tag + bytes(8 - len(tag)))
                print("%d.%d %s" % (i, j, "orphan%d" % b if a == 0xFFFFFFFF
                                    else "%d.%d" % (a, b)))
    return 0


def read_sectors(args):
    f, hdr, lay, size = open_extent(args.path)
    g = hdr["grainSize"]
    f.seek(hdr["gdOffset"] * SECTOR)
    directory = struct.unpack("<%dI" % lay.num_gdes, f.read(lay.num_gdes * 4))
    tokens = []
    for s in range(args.start, args.start + args.count):
        gd, rest = divmod(s, g * lay.gtes)
        f.seek(directory[gd] * SECTOR + rest // g * 4)
        gte = struct.unpack("<I", f.read(4))[0]
        if gte <= 1:
            tokens.append("-z"[gte])
            continue
        f.seek((gte + s % g) * SECTOR)
        word = f.read(4)
        tokens.append("%08x" % struct.unpack("<I", word + bytes(4 - len(word)))[0])
    print(" ".join(tokens))
    return 0


def run(argv):
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make")
    m.add_argument("out")
    m.add_argument("--capacity", type=int, default=4096)
    m.add_argument("--grain", type=int, default=8)
    m.add_argument("--gtes", type=int, default=128)
    m.add_argument("--desc", type=int, default=0)
    m.add_argument("--no-redundant", action="store_true")
    m.add_argument("--grains", default="")
    m.add_argument("--gte", action="append")
    m.add_argument("--rgte", action="append")
    m.add_argument("--gde", action="append")
    m.add_argument("--rgde", action="append")
    m.add_argument("--hdr", action="append")
    m.add_argument("--newline")
    m.add_argument("--excess", type=int, default=0)
    m.add_argument("--reserved-fill", type=int, default=0)
    v = sub.add_parser("verify")
    v.add_argument("path")
    fr = sub.add_parser("fresh")
    fr.add_argument("path")
    d = sub.add_parser("map")
    d.add_argument("path")
    r = sub.add_parser("read")
    r.add_argument("path")
    r.add_argument("start", type=int)
    r.add_argument("count", type=int)
    sub.add_parser("batch")
    args = p.parse_args(argv)
    if args.cmd == "make":
        make(args)
        return 0
    if args.cmd == "verify":
        return verify(args)
    if args.cmd == "fresh":
        return fresh(args)
    if args.cmd == "map":
        return dump_map(args)
    if args.cmd == "read":
        return read_sectors(args)
    return batch()


def batch():
    """One command per line of standard input (shell quoting); after each
    command's output a line of RS (0x1e) and its exit status."""
    for line in sys.stdin:
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                status = run(shlex.split(line))
        except SystemExit as e:
            status = e.code if isinstance(e.code, int) else 1
        sys.stdout.write(out.getvalue() + "\x1e%d\n" % status)
    return 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:]))
