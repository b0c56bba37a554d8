// Reading fonts back with fontTools (python3-fonttools), a reader no one here wrote.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace zevo::testfonts {

inline constexpr const char* kPython = "/usr/bin/python3";

inline bool HaveFontTools() {
    return std::system((std::string(kPython) + " -c 'import fontTools' >/dev/null 2>&1").c_str()) == 0;
}

// Loads the font with fontTools, decompiles every table and prints, one per line:
// "warning <text>" for every warning fontTools logs, "tables <tag> ...", "glyphs <n>",
// "cmap <code>=<glyph index> ..." (Windows Unicode subtable), and "error <text>" when
// the font cannot be read.
inline std::string FontToolsReport(const std::string& font) {
    test_support::TempDir dir;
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

}  // namespace zevo::testfonts
