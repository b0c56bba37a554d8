// Test helpers for the PDF fonts: small TrueType fonts made at test time (rectangles
// and composites, a format 12 character map, metrics, an optional PostScript name and
// any extra tables; tests that need hostile fonts break what they test), book
// stylesheets with @font-face rules over fonts of our own and the fixture fonts, and
// fonts read back with fontTools (python3-fonttools), a reader no one here wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/sfnt.h"
#include "convert/pdf/model/styles.h"
#include "css/parser.h"
#include "fb2/model.h"
#include "support/scratch.h"

namespace zevo::convert::pdf::fonts::testing {

// Big-endian appends, stores and loads.
inline void Put16(std::string& s, std::uint32_t v) { convert::pdf::fonts::sfnt::AppendU16(s, v); }
inline void Put32(std::string& s, std::uint32_t v) { convert::pdf::fonts::sfnt::AppendU32(s, v); }
inline void Set16(std::string& s, std::size_t at, std::uint32_t v) { convert::pdf::fonts::sfnt::PutU16(s, at, v); }
inline void Set32(std::string& s, std::size_t at, std::uint32_t v) { convert::pdf::fonts::sfnt::PutU32(s, at, v); }
inline std::uint16_t Get16(const std::string& s, std::size_t at) { return convert::pdf::fonts::sfnt::U16(s, at); }
inline std::uint32_t Get32(const std::string& s, std::size_t at) { return convert::pdf::fonts::sfnt::U32(s, at); }

// A glyph of one rectangular contour.
inline std::string RectGlyph(int xMin, int yMin, int xMax, int yMax) {
    std::string g;
    Put16(g, 1);  // numberOfContours
    for (int v : {xMin, yMin, xMax, yMax}) Put16(g, static_cast<std::uint16_t>(v));
    Put16(g, 3);  // endPtsOfContours
    Put16(g, 0);  // instructionLength
    for (int i = 0; i < 4; ++i) g += '\x01';  // on-curve, 16-bit deltas
    const int xs[] = {xMin, xMax, xMax, xMin}, ys[] = {yMin, yMin, yMax, yMax};
    int px = 0, py = 0;
    for (int x : xs) Put16(g, static_cast<std::uint16_t>(x - px)), px = x;
    for (int y : ys) Put16(g, static_cast<std::uint16_t>(y - py)), py = y;
    return g;
}

// A composite glyph placing each component at the origin.
inline std::string CompositeGlyph(const std::vector<std::uint16_t>& components) {
    std::string g;
    Put16(g, 0xFFFF);  // numberOfContours -1
    for (int v : {0, 0, 500, 700}) Put16(g, static_cast<std::uint16_t>(v));
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::uint16_t flags = 0x0001 | 0x0002;  // word arguments, x/y values
        if (i + 1 < components.size()) flags |= 0x0020;
        Put16(g, flags);
        Put16(g, components[i]);
        Put16(g, 0);
        Put16(g, 0);
    }
    return g;
}

struct Glyph {
    std::string data;  // empty for a glyph without outline
    std::uint16_t advance = 500;
    std::int16_t lsb = 0;
};

struct FontSpec {
    std::vector<Glyph> glyphs;
    std::map<char32_t, std::uint16_t> cmap;
    int unitsPerEm = 1000;
    int locaFormat = 1;
    int ascent = 800, descent = -200, capHeight = 700;
    std::uint16_t fsType = 0;
    std::string postScriptName;  // no name table when empty
    int numberOfHMetrics = -1;   // -1: one per glyph
    std::vector<std::pair<std::string, std::string>> extraTables;
};

// n rectangle glyphs, glyph i mapped from code point base + i - 1 (glyph 0 unmapped).
inline FontSpec RectFont(int n, char32_t base = U'A') {
    FontSpec f;
    for (int i = 0; i < n; ++i) {
        f.glyphs.push_back({RectGlyph(50, 0, 450, 700), static_cast<std::uint16_t>(400 + i % 200), 50});
        if (i > 0) f.cmap[base + char32_t(i - 1)] = static_cast<std::uint16_t>(i);
    }
    return f;
}

// The sfnt file: tables in tag order, each padded to four bytes.
inline std::string Assemble(const std::map<std::string, std::string>& tables, std::uint32_t scaler = 0x00010000) {
    std::string out;
    Put32(out, scaler);
    Put16(out, static_cast<std::uint32_t>(tables.size()));
    Put16(out, 0), Put16(out, 0), Put16(out, 0);  // search fields: readers ignore them
    std::size_t offset = 12 + 16 * tables.size();
    std::string body;
    for (const auto& [tag, data] : tables) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < data.size(); i += 4) {
            std::uint32_t w = 0;
            for (std::size_t k = 0; k < 4; ++k)
                w = w << 8 | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
            sum += w;
        }
        out += tag;
        Put32(out, sum);
        Put32(out, static_cast<std::uint32_t>(offset + body.size()));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        body += data;
        body.resize((body.size() + 3) & ~std::size_t(3), '\0');
    }
    return out + body;
}

inline std::map<std::string, std::string> Tables(const FontSpec& f) {
    std::map<std::string, std::string> t;
    const int n = static_cast<int>(f.glyphs.size());
    std::string glyf, loca;
    for (const auto& g : f.glyphs) {
        if (f.locaFormat == 0) Put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
        else Put32(loca, static_cast<std::uint32_t>(glyf.size()));
        glyf += g.data;
        if (glyf.size() % 2) glyf += '\0';
    }
    if (f.locaFormat == 0) Put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
    else Put32(loca, static_cast<std::uint32_t>(glyf.size()));
    t["glyf"] = glyf;
    t["loca"] = loca;

    std::string head;
    Put32(head, 0x00010000), Put32(head, 0x00010000), Put32(head, 0), Put32(head, 0x5F0F3CF5);
    Put16(head, 0x000B), Put16(head, static_cast<std::uint32_t>(f.unitsPerEm));
    for (int i = 0; i < 2; ++i) Put32(head, 0), Put32(head, 3786000000u);  // created, modified (2023)
    for (int v : {-50, -250, 1000, 900}) Put16(head, static_cast<std::uint16_t>(v));
    Put16(head, 0), Put16(head, 8), Put16(head, 2);
    Put16(head, static_cast<std::uint32_t>(f.locaFormat)), Put16(head, 0);
    t["head"] = head;

    const int nhm = f.numberOfHMetrics < 0 ? n : f.numberOfHMetrics;
    std::string hhea;
    Put32(hhea, 0x00010000);
    Put16(hhea, static_cast<std::uint16_t>(f.ascent)), Put16(hhea, static_cast<std::uint16_t>(f.descent));
    Put16(hhea, 0), Put16(hhea, 1000);
    for (int i = 0; i < 11; ++i) Put16(hhea, i == 3 ? 1 : 0);  // min/max extents, caret slope rise 1, ...
    Put16(hhea, static_cast<std::uint32_t>(nhm));
    t["hhea"] = hhea;

    std::string hmtx;
    for (int i = 0; i < n; ++i) {
        if (i < nhm) Put16(hmtx, f.glyphs[std::size_t(i)].advance);
        Put16(hmtx, static_cast<std::uint16_t>(f.glyphs[std::size_t(i)].lsb));
    }
    t["hmtx"] = hmtx;

    std::string maxp;
    Put32(maxp, 0x00010000), Put16(maxp, static_cast<std::uint32_t>(n));
    for (int v : {4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2}) Put16(maxp, static_cast<std::uint32_t>(v));
    t["maxp"] = maxp;

    std::string cmap;
    Put16(cmap, 0), Put16(cmap, 1), Put16(cmap, 3), Put16(cmap, 10), Put32(cmap, 12);
    Put16(cmap, 12), Put16(cmap, 0), Put32(cmap, static_cast<std::uint32_t>(16 + 12 * f.cmap.size()));
    Put32(cmap, 0), Put32(cmap, static_cast<std::uint32_t>(f.cmap.size()));
    for (auto [r, g] : f.cmap) Put32(cmap, r), Put32(cmap, r), Put32(cmap, g);
    t["cmap"] = cmap;

    std::string post;
    Put32(post, 0x00030000);
    for (int i = 0; i < 7; ++i) Put32(post, 0);
    t["post"] = post;

    std::string os2(96, '\0');
    Set16(os2, 0, 4);                                      // version
    Set16(os2, 2, 500), Set16(os2, 4, 400), Set16(os2, 6, 5);  // avg width, weight, width class
    Set16(os2, 8, f.fsType);
    Set16(os2, 68, static_cast<std::uint16_t>(f.ascent)), Set16(os2, 70, static_cast<std::uint16_t>(f.descent));
    Set16(os2, 74, static_cast<std::uint16_t>(f.ascent)), Set16(os2, 76, static_cast<std::uint16_t>(-f.descent));
    Set16(os2, 88, static_cast<std::uint16_t>(f.capHeight));
    t["OS/2"] = os2;

    if (!f.postScriptName.empty()) {
        std::string utf16;
        for (char c : f.postScriptName) Put16(utf16, static_cast<unsigned char>(c));
        std::string name;
        Put16(name, 0), Put16(name, 1), Put16(name, 18);
        Put16(name, 3), Put16(name, 1), Put16(name, 0x409), Put16(name, 6);
        Put16(name, static_cast<std::uint32_t>(utf16.size())), Put16(name, 0);
        t["name"] = name + utf16;
    }
    for (const auto& [tag, data] : f.extraTables) t[tag] = data;
    return t;
}

inline std::string Build(const FontSpec& f) { return Assemble(Tables(f)); }


// tests/fixtures/fonts/<name> (made by make-fonts.py there).
inline std::string FixtureFont(const std::string& name) {
    return zevo::testing::ReadFileBytes(std::string(ZEVO_TEST_FIXTURES) + "/fonts/" + name);
}

struct Resource {
    std::string url, mime, data;
};

// One book stylesheet holding css, with the resources its url()s resolved to, parsed
// as the PDF writer parses it. The sheet lives as long as the object.
class BookSheets {
public:
    void Add(std::string css, const std::vector<Resource>& resources) {
        auto sheet = std::make_unique<fb2::Stylesheet>();
        sheet->Type = "text/css";
        sheet->Data = std::move(css);
        for (const auto& r : resources) {
            fb2::StylesheetResource res;
            res.OriginalURL = r.url;
            res.MimeType = r.mime;
            res.Data = r.data;
            sheet->Resources.push_back(std::move(res));
        }
        convert::pdf::model::pdfParsedStylesheet parsed;
        parsed.stylesheet = sheet.get();
        parsed.parsed = css::NewParser().Parse(sheet->Data, "pdf stylesheet");
        parsed_.push_back(std::move(parsed));
        sheets_.push_back(std::move(sheet));
    }
    const std::vector<convert::pdf::model::pdfParsedStylesheet>& Parsed() const { return parsed_; }

private:
    std::vector<std::unique_ptr<fb2::Stylesheet>> sheets_;
    std::vector<convert::pdf::model::pdfParsedStylesheet> parsed_;
};


inline constexpr const char* kPython = "/usr/bin/python3";

inline bool HaveFontTools() {
    return std::system((std::string(kPython) + " -c 'import fontTools' >/dev/null 2>&1").c_str()) == 0;
}

// Loads the font with fontTools, decompiles every table and prints, one per line:
// "warning <text>" for every warning fontTools logs, "tables <tag> ...", "glyphs <n>",
// "cmap <code>=<glyph index> ..." (Windows Unicode subtable), and "error <text>" when
// the font cannot be read.
inline std::string FontToolsReport(const std::string& font) {
    zevo::testing::ScratchDir dir;
    std::string path = dir.Write("font.bin", font);
    std::string script = dir.Write("check.py", R"PY(
import logging, sys
from fontTools.ttLib import TTFont
class Collect(logging.Handler):
    def emit(self, record):
        print("warning", record.getMessage())
logging.getLogger("fontTools").addHandler(Collect(logging.WARNING))
logging.getLogger("fontTools").setLevel(logging.WARNING)
try:
    f = TTFont(sys.argv[1], lazy=False)
    for tag in f.keys():
        f[tag]
    print("tables", " ".join(sorted(t for t in f.keys() if t != "GlyphOrder")))
    print("glyphs", len(f.getGlyphOrder()))
    order = {name: i for i, name in enumerate(f.getGlyphOrder())}
    cmap = f["cmap"].getcmap(3, 1) if "cmap" in f else None
    if cmap is not None:
        print("cmap", " ".join(f"{c}={order[g]}" for c, g in sorted(cmap.cmap.items())))
except Exception as e:
    print("error", repr(e))
)PY");
    std::string out;
    if (FILE* p = ::popen((std::string(kPython) + " " + script + " " + path + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace zevo::convert::pdf::fonts::testing
