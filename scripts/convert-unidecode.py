#!/usr/bin/env python3
"""Converts the Unicode-to-ASCII transliteration table into the embedded binary form.

Reads bmp.tsv (one line per mapped code point of the Basic Multilingual Plane:
upper-case 4-digit hex, a tab, the ASCII text with \\\\, \\t, \\n, \\r and \\xHH escapes), checks
it, and writes src/fb2/data/unidecode.bin, together with the table's COPYRIGHT and licence
texts. The output is deterministic.

Binary form (all integers little-endian):
  offset 0    8 bytes   magic "ZUNIDEC1"
  offset 8    u32       block count B (blocks of 256 code points that have any text)
  offset 12   u32       pool size P in bytes
  offset 16   256 bytes block map: for high byte h of a code point, the block's index, or 0xFF
  offset 272  B*256 u32 entries: (pool offset << 8) | length; length 0 means "no text"
  then        P bytes   the string pool (ASCII; texts share storage where one holds another)

Usage: scripts/convert-unidecode.py [--data DIR] [--out DIR]
"""
import argparse
import pathlib
import re
import shutil
import struct
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
MAGIC = b"ZUNIDEC1"
ABSENT = 0xFF
LICENCE_FILES = ("COPYRIGHT", "LICENSE.Artistic", "LICENSE.GPL-1")

ESCAPE = re.compile(r"\\(\\|t|n|r|x[0-9A-Fa-f]{2}|.?)")
SIMPLE = {"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}


def unescape(path, no, text):
    def repl(m):
        e = m.group(1)
        if e in SIMPLE:
            return SIMPLE[e]
        if len(e) == 3 and e[0] == "x":
            return chr(int(e[1:], 16))
        sys.exit(f"{path}:{no}: unknown escape {m.group(0)!r}")
    return ESCAPE.sub(repl, text)


def read_table(path):
    table = {}
    last = -1
    raw = path.read_bytes()
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        sys.exit(f"{path}: not ASCII")
    if not text.endswith("\n"):
        sys.exit(f"{path}: no final newline")
    for no, line in enumerate(text[:-1].split("\n"), 1):
        hexpart, tab, value = line.partition("\t")
        if not tab or not re.fullmatch(r"[0-9A-F]{4}", hexpart):
            sys.exit(f"{path}:{no}: not HEX<TAB>text: {line!r}")
        cp = int(hexpart, 16)
        if cp <= last:
            sys.exit(f"{path}:{no}: code point out of order")
        if 0xD800 <= cp <= 0xDFFF:
            sys.exit(f"{path}:{no}: surrogate code point")
        last = cp
        value = unescape(path, no, value)
        if len(value) > 255:
            sys.exit(f"{path}:{no}: text longer than 255 bytes")
        table[cp] = value
    return table


def build_pool(values):
    # Longest first, so that a shorter text can reuse the bytes of a longer one.
    pool = ""
    where = {}
    for v in sorted(set(values), key=lambda s: (-len(s), s)):
        if not v:
            continue
        at = pool.find(v)
        if at < 0:
            at = len(pool)
            pool += v
        where[v] = at
    if len(pool) >= 1 << 24:
        sys.exit("string pool too large for 24-bit offsets")
    return pool.encode("ascii"), where


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", type=pathlib.Path, default=REPO.parent / "shared" / "data" / "unidecode")
    ap.add_argument("--out", type=pathlib.Path, default=REPO / "src" / "fb2" / "data")
    args = ap.parse_args()

    table = read_table(args.data / "bmp.tsv")
    pool, where = build_pool(table.values())
    blocks = sorted({cp >> 8 for cp, v in table.items() if v})
    if len(blocks) >= ABSENT:
        sys.exit("too many blocks")
    block_map = bytearray([ABSENT] * 256)
    for i, b in enumerate(blocks):
        block_map[b] = i
    entries = bytearray()
    for b in blocks:
        for lo in range(256):
            v = table.get(b << 8 | lo, "")
            entries += struct.pack("<I", (where[v] << 8 | len(v)) if v else 0)

    out = bytearray(MAGIC)
    out += struct.pack("<II", len(blocks), len(pool))
    out += block_map + entries + pool

    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "unidecode.bin").write_bytes(out)
    for name in LICENCE_FILES:
        shutil.copyfile(args.data / name, args.out / name)
    mapped = sum(1 for v in table.values() if v)
    print(f"{len(table)} lines, {mapped} code points with text in {len(blocks)} blocks, "
          f"pool {len(pool)} bytes, {len(out)} bytes -> {args.out / 'unidecode.bin'}")


if __name__ == "__main__":
    main()
