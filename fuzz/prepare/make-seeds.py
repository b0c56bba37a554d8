#!/usr/bin/env python3
"""Writes the seed books of the prepare fuzz target into seeds/ (run from anywhere)."""
import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds")


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80\x40\x20\xff" * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10" '
       'fill="#c00" fill-opacity="0.5"/><path d="M0 0L20 10" stroke="black"/></svg>')

HEAD = ('<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
        'xmlns:l="http://www.w3.org/1999/xlink">')


def description(lang, title, cover=True, doc_id="0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"):
    cp = '<coverpage><image l:href="#cover.png"/></coverpage>' if cover else ""
    return (f'<description><title-info><genre>prose</genre><author><first-name>Анна</first-name>'
            f'<last-name>Smith</last-name></author><book-title>{title}</book-title>{cp}<lang>{lang}</lang>'
            f'<sequence name="Серия" number="2"/></title-info><document-info><id>{doc_id}</id>'
            f'</document-info></description>')


def book(encoding, lang, body, binaries, cover=True, doc_id="0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
         style=""):
    text = (f'<?xml version="1.0" encoding="{encoding}"?>\n' + HEAD + style + description(lang, "Книга", cover, doc_id)
            + body + binaries + "</FictionBook>\n")
    return text.encode(encoding, "xmlcharrefreplace")


def binary(id_, ctype, data):
    return f'<binary id="{id_}" content-type="{ctype}">{base64.b64encode(data).decode()}</binary>'


MAIN = ('<body><title><p>Заголовок</p></title><epigraph><p>— Эпиграф</p></epigraph>'
        '<section><title><p>Глава 1</p></title><p>— Привет, сказал он – и ушёл<a l:href="#n1" type="note">1</a>.</p>'
        '<p>Second <emphasis>line</emphasis> with <a l:href="#missing">a lost link</a> and '
        '<image l:href="#pic.svg"/> and <a l:href="#n2">2</a>.</p>'
        '<poem><title><p>Стих</p></title><stanza><v>Строка один</v><v>Line two</v></stanza>'
        '<text-author>Автор</text-author></poem>'
        '<table><tr><th colspan="2">Head</th></tr><tr><td>а</td><td align="right">b</td></tr></table>'
        '<section><title><p>1.1</p></title><p>«Вложенный» текст.</p><image l:href="#gone.png"/></section>'
        '</section><section id="ch2"><p>0 starts with a digit; see <a l:href="#ch2">here</a>.</p>'
        '<empty-line/><subtitle>* * *</subtitle><cite><p>Cited</p></cite></section></body>')
NOTES = ('<body name="notes"><title><p>Примечания</p></title>'
         '<section id="n1"><title><p>1</p></title><p>Note one.</p><p>More.</p></section>'
         '<section><section id="n2"><p>Untitled nested note.</p></section></section>'
         '<section id="n1"><p>Repeated id.</p></section></body>')


def main():
    os.makedirs(OUT, exist_ok=True)
    bins = binary("cover.png", "image/png", png(4, 3)) + binary("pic.svg", "image/svg+xml", SVG.encode())
    style = ('<stylesheet type="text/css">p { text-indent: 1em } '
             '@font-face { src: url("#font.ttf") } .x { background: url(../outside.png) }</stylesheet>')
    seeds = {
        "full-utf8.fb2": book("utf-8", "ru", MAIN + NOTES, bins, style=style),
        "cp1251.fb2": book("windows-1251", "ru", MAIN + NOTES, bins.replace("cover.png", "c1")),
        "koi8r-nocover.fb2": book("koi8-r", "uk", MAIN, "", cover=False, doc_id="not a uuid"),
        "latin1-en.fb2": book("iso-8859-1", "en",
                              '<body><section><p>Caf\u00e9 &amp; cr\u00e8me &nbsp; &mdash; fin.</p></section></body>'
                              .replace("&nbsp;", "&#160;").replace("&mdash;", "&#8212;"), ""),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
