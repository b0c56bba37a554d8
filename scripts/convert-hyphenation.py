#!/usr/bin/env python3
"""Converts the hyph-utf8 plain-text hyphenation files into the embedded form.

Reads hyph-<name>.pat.txt (patterns) and hyph-<name>.hyp.txt (exceptions) from the
hyph-utf8 data folder, checks that every line has the expected shape, and writes each
file gzip-compressed (deterministic: no name, no time stamp) as
src/content/text/data/dictionaries/hyph-<name>.<pat|hyp>.txt.gz, together with the
collection's LICENSES.md.

Usage: scripts/convert-hyphenation.py [--data DIR] [--out DIR]
"""
import argparse
import gzip
import pathlib
import re
import shutil
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent

PATTERNS = """af as be bg ca cop cs cu cy da de-1901 de-1996 de-ch-1901 el-monoton el-polyton en-gb
en-us eo es et eu fi fi-x-school fr fur ga gl grc gu hr hsb hu hy ia id is it ka kk kmr kn la
la-x-classic la-x-liturgic lt lv mk ml mn-cyrl mr mul-ethi nl nn oc or pa pi pl pms pt rm ro ru
sa sh-cyrl sh-latn sk sl sq sr-cyrl sv ta te th tk tr uk zh-latn-pinyin""".split()

EXCEPTIONS = """af ca cs cu en-gb en-us ga hsb ia id nl nn pl pt ru sh-cyrl sh-latn sk
sr-cyrl""".split()

# A pattern: letters with optional digits in the gaps, "." only at either end.
PATTERN_LINE = re.compile(r"^\d?(?:[^\d\s.]\d?)+$|^\.\d?(?:[^\d\s.]\d?)+(?:\.\d?)?$|^\d?(?:[^\d\s.]\d?)+\.\d?$")


def check_lines(path, text, is_pattern):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for no, line in enumerate(lines, 1):
        if not line or any(c.isspace() for c in line):
            sys.exit(f"{path}:{no}: empty line or white space inside a line")
        if len(line.encode()) >= 64 * 1024:
            sys.exit(f"{path}:{no}: line too long")
        if is_pattern:
            if not PATTERN_LINE.match(line):
                sys.exit(f"{path}:{no}: not a pattern: {line!r}")
            if any(c.isdigit() and not "0" <= c <= "9" for c in line):
                sys.exit(f"{path}:{no}: non-ASCII digit")
        elif "." in line or any(c.isdigit() for c in line):
            sys.exit(f"{path}:{no}: not an exception word: {line!r}")
    return len(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", type=pathlib.Path, default=REPO.parent / "shared" / "data" / "hyph-utf8")
    ap.add_argument("--out", type=pathlib.Path, default=REPO / "src" / "content" / "text" / "data" / "dictionaries")
    args = ap.parse_args()

    args.out.mkdir(parents=True, exist_ok=True)
    for old in args.out.glob("hyph-*.txt.gz"):
        old.unlink()
    counts = {"pat": 0, "hyp": 0}
    for kind, names in (("pat", PATTERNS), ("hyp", EXCEPTIONS)):
        for name in names:
            src = args.data / f"hyph-{name}.{kind}.txt"
            raw = src.read_bytes()
            text = raw.decode("utf-8")
            if text.startswith("\ufeff"):
                sys.exit(f"{src}: byte-order mark")
            counts[kind] += check_lines(src, text, kind == "pat")
            dst = args.out / f"hyph-{name}.{kind}.txt.gz"
            dst.write_bytes(gzip.compress(raw, compresslevel=9, mtime=0))
    shutil.copyfile(args.data / "LICENSES.md", args.out / "LICENSES.md")
    print(f"{len(PATTERNS)} pattern files ({counts['pat']} lines), "
          f"{len(EXCEPTIONS)} exception lists ({counts['hyp']} lines) -> {args.out}")


if __name__ == "__main__":
    main()
