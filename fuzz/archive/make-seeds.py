#!/usr/bin/env python3
"""Writes the seed archives of the archive fuzz target into seeds/ (run from anywhere)."""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds")
BOOK = ('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook><body><section><p>Text</p>'
        '</section></body></FictionBook>\n').encode()
FIXED_TIME = (2024, 1, 2, 3, 4, 6)


def entry(name, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = compress
    info.external_attr = 0o644 << 16
    return info


def archive(items, comment=b"", zip64=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, compress in items:
            if name.endswith("/"):
                info = entry(name, zipfile.ZIP_STORED)
                info.external_attr = 0o40755 << 16 | 0x10
                z.writestr(info, b"")
            else:
                with z.open(entry(name, compress), "w", force_zip64=zip64) as f:
                    f.write(data)
        z.comment = comment
    return bytearray(buf.getvalue())


def unmarked(raw):
    # zipfile stores a name that encodes as CP437 without the UTF-8 mark, byte for byte.
    return raw.decode("cp437")


def shrink_declared_size(data, name, size):
    # Lowers the uncompressed size the central directory declares for one entry.
    pos = data.find(b"PK\x01\x02")
    while pos >= 0:
        name_len = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + name_len] == name.encode():
            struct.pack_into("<I", data, pos + 24, size)
        pos = data.find(b"PK\x01\x02", pos + 4)
    return data


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "stored.zip": archive([("book.fb2", BOOK, zipfile.ZIP_STORED)]),
        "tree.zip": archive([("books/", b"", None), ("books/a.fb2", BOOK, zipfile.ZIP_DEFLATED),
                             ("books/sub/b.fb2", BOOK * 3, zipfile.ZIP_DEFLATED),
                             ("books2/c.fb2", BOOK, zipfile.ZIP_STORED), ("other.txt", b"x", zipfile.ZIP_STORED)],
                            comment=b"archive comment"),
        "names.zip": archive([("книга.fb2", BOOK, zipfile.ZIP_DEFLATED),
                              (unmarked("\xaa\xad\xa8\xa3\xa0.fb2".encode("latin-1")), BOOK, zipfile.ZIP_STORED),
                              (unmarked(b"bad\xff\xfe.fb2"), BOOK, zipfile.ZIP_STORED)]),
        "unsafe.zip": archive([("ok.fb2", BOOK, zipfile.ZIP_STORED), ("../x.fb2", BOOK, zipfile.ZIP_STORED)]),
        "big.zip": archive([("zeros.fb2", bytes(2 << 20), zipfile.ZIP_DEFLATED)]),
        "short.zip": shrink_declared_size(archive([("long.fb2", BOOK * 4, zipfile.ZIP_DEFLATED)]), "long.fb2", 10),
        "boms.zip": archive([("utf8.fb2", b"\xef\xbb\xbf" + BOOK, zipfile.ZIP_DEFLATED),
                             ("le.fb2", b"\xff\xfe" + BOOK.decode().encode("utf-16-le"), zipfile.ZIP_DEFLATED),
                             ("be.FB2", b"\xfe\xff" + BOOK.decode().encode("utf-16-be"), zipfile.ZIP_STORED),
                             ("text.fb2", b"plain text, not a book", zipfile.ZIP_STORED),
                             ("empty.fb2", b"", zipfile.ZIP_STORED)]),
        "zip64.zip": archive([("a.fb2", BOOK, zipfile.ZIP_DEFLATED), ("b/c.fb2", BOOK, zipfile.ZIP_STORED)], zip64=True),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
