#!/usr/bin/env python3
"""Peak memory and time of zevo on synthetic books dense in notes or in sections.

The books are generated at run time (nothing large is kept in the repository):

  notes      one body of paragraphs, each with a few note references, and a notes body
             with one short footnote section per reference ("n1", "n2", ...)
  sections   one body of many short titled sections, each with a paragraph or two
  nested     sections nested a few levels deep, each level titled

Every book is converted once per format under GNU time (/usr/bin/time -v); the table gives
the book's size, zevo's peak resident memory, that memory as a multiple of the book's size,
and the wall time. Memory is what the benchmark watches: on such books it should stay within
ten times the input.

  bench/whole/dense.py --zevo build/release/zevo --kinds notes,sections --counts 100000
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HEAD = """<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><genre>prose</genre><author><first-name>Dense</first-name><last-name>Book</last-name></author>
<book-title>{title}</book-title><lang>en</lang></title-info>
<document-info><author><nickname>bench</nickname></author><date>2026</date>
<id>4b0a8f52-6f3e-4d4e-9a7c-0c4e3b5d{idtail:04x}</id><version>1.0</version></document-info></description>
"""
WORDS = "the quick brown fox jumps over a lazy dog while seven wizards quietly judge every boxer".split()


def words(k, n):
    return " ".join(WORDS[(k + i) % len(WORDS)] for i in range(n))


def write_notes(f, count):
    """count footnotes, four references to distinct notes per paragraph."""
    f.write(HEAD.format(title="Notes", idtail=1))
    f.write("<body><title><p>Notes</p></title><section><title><p>Text</p></title>\n")
    per = 4
    for p in range(0, count, per):
        parts = []
        for n in range(p + 1, min(p + per, count) + 1):
            parts.append(f'{words(n, 3)}<a l:href="#n{n}" type="note">[{n}]</a>')
        f.write("<p>" + " ".join(parts) + "</p>\n")
    f.write("</section></body>\n<body name=\"notes\">\n")
    for n in range(1, count + 1):
        f.write(f'<section id="n{n}"><title><p>{n}</p></title><p>{words(n, 5)}.</p></section>\n')
    f.write("</body></FictionBook>\n")


def write_sections(f, count):
    """count top-level sections with a title and a paragraph."""
    f.write(HEAD.format(title="Sections", idtail=2))
    f.write("<body>\n")
    for s in range(1, count + 1):
        f.write(f"<section><title><p>Chapter {s}</p></title><p>{words(s, 6)}.</p></section>\n")
    f.write("</body></FictionBook>\n")


def write_nested(f, count):
    """count sections in groups of ten under parents of ten (three levels)."""
    f.write(HEAD.format(title="Nested", idtail=3))
    f.write("<body>\n")
    s = 0
    while s < count:
        f.write(f"<section><title><p>Part {s}</p></title>\n")
        for _ in range(10):
            f.write(f"<section><title><p>Chapter {s}</p></title>\n")
            for _ in range(10):
                s += 1
                f.write(f"<section><title><p>Scene {s}</p></title><p>{words(s, 6)}.</p></section>\n")
            f.write("</section>\n")
        f.write("</section>\n")
    f.write("</body></FictionBook>\n")


KINDS = {"notes": write_notes, "sections": write_sections, "nested": write_nested}
EXT = {"epub2": ".epub", "epub3": ".epub", "kepub": ".kepub.epub", "kepub3": ".kepub.epub",
       "kfx": ".kfx", "azw8": ".azw8", "pdf": ".pdf", "txt": ".txt", "md": ".md"}


def run(zevo, book, fmt, workdir, timeout, config):
    out = os.path.join(workdir, "out" + EXT[fmt])
    stats = os.path.join(workdir, "time.txt")
    argv = [zevo] + (["--config", config] if config else []) + \
        ["convert", "--to", fmt, "--overwrite", "-o", out, book]
    start = time.monotonic()
    try:
        res = subprocess.run(["/usr/bin/time", "-v", "-o", stats] + argv, capture_output=True, text=True,
                             errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, timeout, "timed out"
    wall = time.monotonic() - start
    rss = 0
    with open(stats) as fh:
        for line in fh:
            if "Maximum resident set size" in line:
                rss = int(line.rsplit(":", 1)[1]) * 1024
    note = "" if res.returncode == 0 and os.path.exists(out) else f"exit {res.returncode}"
    if os.path.exists(out):
        os.remove(out)
    return rss, wall, note


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zevo", default=os.path.join(root, "build/release/zevo"))
    ap.add_argument("--kinds", default="notes,sections")
    ap.add_argument("--counts", default="10000,100000", help="notes or sections per book, comma separated")
    ap.add_argument("--formats", default="epub2,txt")
    ap.add_argument("--config", default="", help="a configuration file passed to zevo")
    ap.add_argument("--timeout", type=int, default=1800)
    ap.add_argument("--keep", default="", help="a folder to keep the generated books in")
    args = ap.parse_args()
    unknown = [f for f in args.formats.split(",") if f not in EXT]
    if unknown:
        ap.error(f"unknown format {', '.join(unknown)} (known: {', '.join(EXT)})")
    unknown = [k for k in args.kinds.split(",") if k not in KINDS]
    if unknown:
        ap.error(f"unknown kind {', '.join(unknown)} (known: {', '.join(KINDS)})")

    rows = []
    with tempfile.TemporaryDirectory(prefix="zevo-dense-") as tmp:
        books = args.keep or tmp
        os.makedirs(books, exist_ok=True)
        for kind in args.kinds.split(","):
            for count in (int(c) for c in args.counts.split(",")):
                book = os.path.join(books, f"{kind}-{count}.fb2")
                with open(book, "w", encoding="utf-8") as f:
                    KINDS[kind](f, count)
                size = os.path.getsize(book)
                for fmt in args.formats.split(","):
                    rss, wall, note = run(args.zevo, book, fmt, tmp, args.timeout, args.config)
                    ratio = f"{rss / size:.1f}" if rss else "-"
                    rows.append((kind, count, size, fmt, rss, ratio, wall, note))
                    print(f"{kind:8} {count:>8} {size / 2**20:8.1f} MiB {fmt:6} "
                          f"{(rss or 0) / 2**20:8.1f} MiB  x{ratio:>5}  {wall:7.2f} s {note}", flush=True)
                if not args.keep:
                    os.remove(book)

    print("\n| book | count | size (MiB) | format | peak RSS (MiB) | RSS / size | time (s) |")
    print("|---|---:|---:|---|---:|---:|---:|")
    for kind, count, size, fmt, rss, ratio, wall, note in rows:
        print(f"| {kind} | {count} | {size / 2**20:.1f} | {fmt} | {(rss or 0) / 2**20:.1f} | {ratio} | "
              f"{wall:.2f}{' ' + note if note else ''} |")
    return 0 if all(not r[7] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
