// A book's font bytes through everything the PDF writer does with them: loading,
// shaping (both shapers), the TrueType subsetter and the font resource objects. Bad
// fonts must fail with an error; a subset that is made must read back as a font whose
// checksum adjustment holds and whose glyph map covers .notdef and every used glyph.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "convert/pdf/fonts/resources.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/fonts/subset.h"

using namespace zevo::convert::pdf::fonts;

namespace {

// A face that loaded always shapes.
[[noreturn]] void ShapingFailed(const zevo::common::Error& e) {
    std::fprintf(stderr, "shaping failed: %s\n", e.Message().c_str());
    std::abort();
}

void CheckSubset(const std::string& font, const std::pair<trueTypeFontSubset, bool>& res,
                 const zevo::convert::pdf::model::pdfGlyphMap& used) {
    if (!res.second) return;
    const auto& sub = res.first;
    if (!parseTTFTables(sub.Data).has_value()) std::abort();
    if (tableChecksum(sub.Data) != 0xB1B0AFBAu) std::abort();
    if (!sub.GlyphMap.contains(0)) std::abort();
    for (const auto& [id, g] : used)
        if (!sub.GlyphMap.contains(id)) std::abort();
    (void)font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);

    // The subsetter reads the bytes on its own, whatever the loader thinks of them.
    std::vector<subsetGlyph> ids;
    for (std::size_t i = 0; i + 1 < size && i < 16; i += 2)
        ids.push_back({static_cast<std::uint16_t>(data[i] % 64), 'a' + data[i + 1] % 26});
    std::sort(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.GlyphID < b.GlyphID; });
    ids.erase(std::unique(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.GlyphID == b.GlyphID; }), ids.end());
    (void)subsetTrueTypeFont(*bytes, std::span<const subsetGlyph>(ids));

    auto face = loadRawFont("Fuzz-embedded", bytes, false, false);
    if (!face) return 0;
    face->Key = {"Fuzz"};
    pdfTextShaperCache cache;
    zevo::convert::pdf::model::pdfGlyphMap used;
    for (const char* text : {"office", "Abc \xC3\xA9q\xCC\x81", "\xD0\x96\xE2\x86\x92\xE4\xB8\xAD"}) {
        auto shaped = shapeTextWithCache(&cache, *face, text);
        if (!shaped) ShapingFailed(shaped.error());
        for (const auto& [id, g] : shaped->Used) used.Put(g);
        auto simple = simplePDFTextShaper{&*face}.Shape(text);
        if (!simple) ShapingFailed(simple.error());
    }
    if (used.empty()) return 0;
    auto sub = subsetTrueTypeFont(*bytes, used);
    if (sub) CheckSubset(*bytes, *sub, used);
    (void)fontResourceObjects(&*face, used, {1, 2, 3, 4, 5});
    return 0;
}
