#!/usr/bin/env python3
"""Stores the thirteen built-in PDF fonts in the embedded form.

The faces come from the Debian 12 packages fonts-noto-core and fonts-noto-mono
(version 20201225-1, which must be installed to run this script; the build does not
need them). Each font file is written gzip-compressed as by "gzip -9n" (no name, no
time stamp, so the bytes depend only on the font) into src/convert/pdf/fonts/data/,
together with the packages' copyright file and the SIL Open Font License text taken
from it.

Usage: scripts/convert-fonts.py [--fonts DIR] [--out DIR]
"""
import argparse
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
VERSION = "20201225-1"

FACES = {
    "fonts-noto-core": [
        "NotoSerif-Regular", "NotoSerif-Bold", "NotoSerif-Italic", "NotoSerif-BoldItalic",
        "NotoSans-Regular", "NotoSans-Bold", "NotoSans-Italic", "NotoSans-BoldItalic",
        "NotoSansMath-Regular", "NotoSansSymbols-Regular", "NotoSansSymbols2-Regular",
    ],
    "fonts-noto-mono": ["NotoSansMono-Regular", "NotoSansMono-Bold"],
}
COPYRIGHT = pathlib.Path("/usr/share/doc/fonts-noto-core/copyright")

OFL_HEADER = """Copyright 2010-2020 Google Inc., 2015-2020 Google LLC (the Noto fonts).

This Font Software is licensed under the SIL Open Font License, Version 1.1.
This license is copied below, and is also available with a FAQ at:
https://scripts.sil.org/OFL

-----------------------------------------------------------
SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007
-----------------------------------------------------------

"""


def package_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def ofl_text(copyright_text):
    """The "License: OFL-1.1" paragraph of a Debian copyright file, unfolded."""
    lines = copyright_text.split("\n")
    # The licence text is the standalone paragraph (the file stanzas name it too).
    starts = [i for i, line in enumerate(lines)
              if line == "License: OFL-1.1" and i + 1 < len(lines) and lines[i + 1].startswith(" ")]
    if not starts:
        sys.exit("the copyright file has no OFL-1.1 licence paragraph")
    start = starts[0]
    body = []
    for line in lines[start + 1:]:
        if not line.startswith(" "):
            break
        body.append("" if line == " ." else line[1:])
    # Debian wraps the text one phrase a line; paragraphs are what matters.
    paragraphs, current = [], []
    for line in body:
        if line:
            current.append(line)
        elif current:
            paragraphs.append(" ".join(current))
            current = []
    if current:
        paragraphs.append(" ".join(current))
    return OFL_HEADER + "\n\n".join(paragraphs) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--fonts", default="/usr/share/fonts/truetype/noto",
                        help="folder holding the installed .ttf files")
    parser.add_argument("--out", default=str(REPO / "src/convert/pdf/fonts/data"))
    args = parser.parse_args()

    for package in FACES:
        version = package_version(package)
        if version != VERSION:
            sys.exit(f"{package} {VERSION} is required (found {version or 'none'}): "
                     f"apt-get install {package}={VERSION}")
    fonts = pathlib.Path(args.fonts)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for faces in FACES.values():
        for face in faces:
            source = fonts / f"{face}.ttf"
            data = subprocess.run(["gzip", "-9n", "-c", str(source)], check=True,
                                  capture_output=True).stdout
            (out / f"{face}.ttf.gz").write_bytes(data)
    text = COPYRIGHT.read_text(encoding="utf-8")
    (out / "copyright").write_text(text, encoding="utf-8")
    (out / "OFL.txt").write_text(ofl_text(text), encoding="utf-8")


if __name__ == "__main__":
    main()
