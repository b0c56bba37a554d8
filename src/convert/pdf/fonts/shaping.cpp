#include "convert/pdf/fonts/shaping.h"

#include <hb.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::convert::pdf::fonts {

using common::Fail;
using common::Failf;
using common::Result;
namespace log = utils::log;

namespace {

struct runeRange {
    char32_t lo, hi;
};

// Code points a built-in face may take from the built-in math, symbol and monospace
// faces.
constexpr runeRange pdfBuiltinSymbolFallbackRanges[] = {
    {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2300, 0x23FF}, {0x2400, 0x243F}, {0x2440, 0x245F},
    {0x2460, 0x24FF}, {0x2500, 0x257F}, {0x2580, 0x259F}, {0x25A0, 0x25FF}, {0x2600, 0x26FF},
    {0x2700, 0x27BF}, {0x27C0, 0x27EF}, {0x27F0, 0x27FF}, {0x2800, 0x28FF}, {0x2900, 0x297F},
    {0x2980, 0x29FF}, {0x2A00, 0x2AFF}, {0x2B00, 0x2BFF}, {0x1D400, 0x1D7FF}, {0x1F000, 0x1FAFF},
};
constexpr runeRange pdfBuiltinMathFallbackFirstRanges[] = {
    {0x2190, 0x22FF}, {0x27C0, 0x27FF}, {0x2900, 0x2AFF}, {0x1D400, 0x1D7FF}};
constexpr runeRange pdfBuiltinMonoFallbackFirstRanges[] = {{0x2500, 0x257F}, {0x2580, 0x259F}};

template <std::size_t N>
bool inRanges(char32_t r, const runeRange (&ranges)[N]) {
    return std::any_of(std::begin(ranges), std::end(ranges), [r](const runeRange& x) { return r >= x.lo && r <= x.hi; });
}

bool isMark(char32_t r) { return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_M_MASK) != 0; }

int pdfSimpleGlyphInkRight(char32_t r, int width) { return common::IsSpace(r) ? 0 : width; }

int toPDF(const builtinFontFace& face, std::int32_t v26_6) { return fontUnitsToPDFWidth(round26_6(v26_6), face.UnitsPerEm); }

// The code points of text, invalid UTF-8 as U+FFFD, with the byte offset of every
// code point and of the end; false when the text holds invalid UTF-8 (whose U+FFFD
// stands for other bytes).
bool decodeRunesWithOffsets(std::string_view text, std::vector<std::uint32_t>& out, std::vector<std::uint32_t>& at) {
    out.clear();
    at.clear();
    bool valid = true;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        const char32_t r = common::utf8::Decode(text, i, n);
        if (r == common::utf8::kRuneError && n == 1) valid = false;
        out.push_back(r);
        at.push_back(static_cast<std::uint32_t>(i));
    }
    at.push_back(static_cast<std::uint32_t>(text.size()));
    return valid;
}

std::string runesText(const std::vector<std::uint32_t>& runes, std::size_t start, std::size_t end) {
    std::string s;
    for (std::size_t i = start; i < end; ++i) common::utf8::Append(s, runes[i]);
    return s;
}

}  // namespace

shapedGlyph pdfGlyphWithSource(shapedGlyph glyph, char32_t rune, int start, int end) {
    glyph.Rune = rune;
    glyph.Source = common::utf8::Encode(rune);
    glyph.ClusterStart = start;
    glyph.ClusterEnd = end;
    if (!glyph.HasAdvance) {
        glyph.Advance = glyph.Width;
        glyph.HasAdvance = true;
    }
    if (!glyph.HasInkBounds) {
        glyph.InkLeft = 0;
        glyph.InkRight = pdfSimpleGlyphInkRight(rune, glyph.Width);
        glyph.HasInkBounds = true;
    }
    return glyph;
}

bool pdfMissingGlyphAlreadyLogged(const pdfMissingGlyphLogger& logger, const pdfMissingGlyphLogKey& key) {
    if (!logger.Seen) return false;
    std::lock_guard lock(logger.Seen->Mu);
    return !logger.Seen->Seen.insert(key).second;
}

void logPDFMissingGlyph(const builtinFontFace& face, const shapedGlyph& glyph) {
    const auto* logger = face.MissingGlyphLog.get();
    if (!logger) return;
    pdfMissingGlyphLogKey key{normalizedPDFFontFamily(logger->FontKey.Family), logger->FontKey.Bold,
                              logger->FontKey.Italic, face.PostScriptName, glyph.Rune, glyph.Missing};
    if (pdfMissingGlyphAlreadyLogged(*logger, key)) return;
    logger->Log.Warn("Using synthetic PDF missing glyph",
                     {log::String("font_family", key.FontFamily), log::Bool("bold", key.Bold),
                      log::Bool("italic", key.Italic), log::String("font", face.PostScriptName),
                      log::String("rune", fmt::format("U+{:04X}", std::uint32_t(glyph.Rune))),
                      log::String("char", common::utf8::Encode(glyph.Rune)),
                      log::String("kind", model::String(glyph.Missing)), log::Int("advance_width", glyph.Width)});
}

shapedGlyph missingPDFGlyph(const builtinFontFace& face, char32_t rune, int advanceWidth) {
    model::pdfMissingGlyphKind kind = model::pdfMissingGlyphPrintable;
    if (common::IsSpace(rune)) {
        kind = model::pdfMissingGlyphSpace;
    } else if (isMark(rune)) {
        kind = model::pdfMissingGlyphCombining;
        advanceWidth = 0;
    }
    int width = advanceWidth > 0 ? advanceWidth : (kind == model::pdfMissingGlyphCombining ? 0 : 500);
    shapedGlyph g;
    g.Rune = rune;
    g.Source = common::utf8::Encode(rune);
    g.Width = g.Advance = width;
    g.HasAdvance = true;
    g.InkRight = pdfSimpleGlyphInkRight(rune, width);
    g.HasInkBounds = true;
    g.Missing = kind;
    logPDFMissingGlyph(face, g);
    return g;
}

bool pdfRuneUsesBuiltinSymbolFallback(char32_t rune) { return inRanges(rune, pdfBuiltinSymbolFallbackRanges); }

std::array<pdfFontKey, 4> pdfBuiltinSymbolFallbackKeys(char32_t rune) {
    if (inRanges(rune, pdfBuiltinMonoFallbackFirstRanges))
        return {pdfFontKey{"monospace"}, {"Noto Sans Symbols 2"}, {"Noto Sans Symbols"}, {"Noto Sans Math"}};
    if (inRanges(rune, pdfBuiltinMathFallbackFirstRanges))
        return {pdfFontKey{"Noto Sans Math"}, {"Noto Sans Symbols 2"}, {"Noto Sans Symbols"}, {"monospace"}};
    return {pdfFontKey{"Noto Sans Symbols 2"}, {"Noto Sans Symbols"}, {"Noto Sans Math"}, {"monospace"}};
}

Result<std::optional<shapedGlyph>> pdfFontGlyph(const builtinFontFace& face, const pdfFontKey& key, char32_t rune) {
    if (!face.Font) return Failf("font face is required");
    std::uint16_t gid = face.Font->GlyphIndex(rune);
    if (gid == 0) return std::optional<shapedGlyph>();
    auto adv = face.Font->Advance26_6(gid);
    if (!adv) return Fail(common::Wrapf(adv.error(), "read glyph {} advance", gid));
    shapedGlyph g;
    g.GlyphID = gid;
    g.Rune = rune;
    g.Source = common::utf8::Encode(rune);
    g.Width = g.Advance = toPDF(face, *adv);
    g.HasAdvance = true;
    g.InkRight = pdfSimpleGlyphInkRight(rune, g.Width);
    g.HasInkBounds = true;
    g.FontKey = key;
    return std::optional<shapedGlyph>(std::move(g));
}

Result<std::optional<shapedGlyph>> pdfBuiltinSymbolFallbackGlyph(const builtinFontFace& face, char32_t rune) {
    if (!face.Builtin || pdfFontKeyIsBuiltinSymbolFallback(face.Key) || !pdfRuneUsesBuiltinSymbolFallback(rune))
        return std::optional<shapedGlyph>();
    for (const auto& key : pdfBuiltinSymbolFallbackKeys(rune)) {
        auto master = builtinFont(key.Family, key.Bold, key.Italic);
        if (!master) return Fail(master.error());
        auto g = pdfFontGlyph(**master, key, rune);
        if (!g || *g) return g;
    }
    return std::optional<shapedGlyph>();
}

Result<shapedText> simplePDFTextShaper::Shape(std::string_view text, const pdfShapeOptions&) const {
    if (!face || !face->Font) return Failf("font face is required");
    shapedText out;
    int i = 0;
    for (std::size_t at = 0, n = 0; at < text.size(); at += n, ++i) {
        char32_t r = common::utf8::Decode(text, at, n);
        std::uint16_t gid = face->Font->GlyphIndex(r);
        auto adv = face->Font->Advance26_6(gid);
        if (!adv) return Fail(common::Wrapf(adv.error(), "read glyph {} advance", gid));
        int width = toPDF(*face, *adv);
        shapedGlyph g;
        if (gid != 0) {
            g.GlyphID = gid;
            g.Width = g.Advance = width;
            g.HasAdvance = true;
            g.InkRight = pdfSimpleGlyphInkRight(r, width);
            g.HasInkBounds = true;
            g.FontKey = face->Key;
        } else {
            auto fallback = pdfBuiltinSymbolFallbackGlyph(*face, r);
            if (!fallback) return Fail(fallback.error());
            g = *fallback ? std::move(**fallback) : missingPDFGlyph(*face, r, width);
        }
        g = pdfGlyphWithSource(std::move(g), r, i, i + 1);
        out.Glyphs.push_back(std::move(g));
    }
    out.Used.PutAll(out.Glyphs);
    return out;
}

openTypePDFTextShaper::openTypePDFTextShaper() : buffer_(hb_buffer_create()) {}

const openTypePDFTextShaper::glyphMetrics& openTypePDFTextShaper::metricsOf(hb_font_t* font, std::uint32_t gid) {
    if (font != metricsFont_) {
        metrics_.clear();
        metricsFont_ = font;
    }
    if (gid >= metrics_.size()) metrics_.resize(std::size_t(gid) + 1);
    glyphMetrics& m = metrics_[gid];
    if (!m.known) {
        m.advance = hb_font_get_glyph_h_advance(font, gid);
        face->TextFace->Extents26_6(gid, m.extents);
        m.known = true;
    }
    return m;
}
openTypePDFTextShaper::~openTypePDFTextShaper() { hb_buffer_destroy(buffer_); }

Result<shapedText> openTypePDFTextShaper::Shape(std::string_view text, const pdfShapeOptions&) {
    if (!face || !face->TextFace) return Failf("OpenType font face is required");
    const bool exactBytes = decodeRunesWithOffsets(text, runes_, runeBytes_);
    shapedText out;
    if (runes_.empty()) return out;
    const int n = static_cast<int>(runes_.size());
    hb_font_t* font = face->TextFace->HBFont();
    hb_buffer_clear_contents(buffer_);
    hb_buffer_add_codepoints(buffer_, runes_.data(), n, 0, n);
    hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
    hb_shape(font, buffer_, nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer_)) return Failf("OpenType shaping ran out of memory");

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &count);
    // The code point count of each glyph's cluster: up to the next cluster's start (the
    // clusters of a left-to-right run never decrease), or to the end of the text.
    std::vector<int>& clusterEnd = clusterEnd_;
    clusterEnd.assign(count, 0);
    int next = n;
    for (unsigned k = count; k-- > 0;) {
        int c = std::clamp(static_cast<int>(info[k].cluster), 0, n);
        if (k + 1 < count && static_cast<int>(info[k + 1].cluster) != static_cast<int>(info[k].cluster))
            next = std::clamp(static_cast<int>(info[k + 1].cluster), 0, n);
        clusterEnd[k] = std::max(next, c);
    }
    std::vector<bool>& clusterSeen = clusterSeen_;
    clusterSeen.assign(std::size_t(n) + 1, false);
    out.Glyphs.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
        if (info[k].codepoint > 65535) return Failf("glyph id {} exceeds PDF CID width", info[k].codepoint);
        shapedGlyph g;
        g.GlyphID = static_cast<std::uint16_t>(info[k].codepoint);
        int start = std::clamp(static_cast<int>(info[k].cluster), 0, n);
        int end = std::clamp(clusterEnd[k] > start ? clusterEnd[k] : start + 1, start, n);
        g.ClusterStart = start;
        g.ClusterEnd = end;
        if (!clusterSeen[std::size_t(start)]) {
            clusterSeen[std::size_t(start)] = true;
            if (exactBytes) {
                g.Source.assign(text.substr(runeBytes_[std::size_t(start)],
                                            runeBytes_[std::size_t(end)] - runeBytes_[std::size_t(start)]));
            } else {
                g.Source = runesText(runes_, std::size_t(start), std::size_t(end));
            }
            g.Rune = g.Source.empty() ? 0 : runes_[std::size_t(start)];
        }
        const glyphMetrics& gm = metricsOf(font, info[k].codepoint);
        g.Width = fontUnitsToPDFWidth(round26_6AwayFromZero(gm.advance), face->UnitsPerEm);
        g.Advance = toPDF(*face, pos[k].x_advance);
        g.XOffset = toPDF(*face, pos[k].x_offset);
        g.YOffset = toPDF(*face, pos[k].y_offset);
        const std::array<std::int32_t, 4>& ext = gm.extents;
        int left = g.XOffset + toPDF(*face, ext[0]);
        int right = left + toPDF(*face, ext[2]);
        g.InkLeft = std::min(left, right);
        g.InkRight = std::max(left, right);
        g.HasAdvance = g.HasInkBounds = true;
        g.FontKey = face->Key;
        if (g.GlyphID == 0) {
            shapedGlyph m = missingPDFGlyph(*face, g.Rune, g.Width);
            m.Source = std::move(g.Source);
            m.ClusterStart = g.ClusterStart;
            m.ClusterEnd = g.ClusterEnd;
            g = std::move(m);
        }
        out.Glyphs.push_back(std::move(g));
    }
    out.Used.PutAll(out.Glyphs);
    return out;
}

openTypePDFTextShaper& pdfTextShaperCache::shaperFor(const builtinFontFace& face) {
    auto& e = openType_[face.TextFace.get()];
    if (!e.shaper) {
        e.textFace = face.TextFace;
        e.shaper = std::make_unique<openTypePDFTextShaper>();
    }
    return *e.shaper;
}

bool canShapeOpenTypeText(const builtinFontFace& face, std::string_view text) {
    if (!face.TextFace) return false;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n)
        if (face.TextFace->GlyphIndex(common::utf8::Decode(text, i, n)) == 0) return false;
    return true;
}

Result<shapedText> shapeTextWithCache(pdfTextShaperCache* cache, const builtinFontFace& face, std::string_view text) {
    if (canShapeOpenTypeText(face, text)) {
        if (cache) {
            auto& shaper = cache->shaperFor(face);
            shaper.face = &face;
            auto res = shaper.Shape(text);
            shaper.face = nullptr;
            return res;
        }
        openTypePDFTextShaper shaper;
        shaper.face = &face;
        return shaper.Shape(text);
    }
    return simplePDFTextShaper{&face}.Shape(text);
}

pdfFontKey pdfFontKeyForStyle(const model::paragraphStyle& style) {
    auto family = common::TrimSpace(style.FontFamily);
    return pdfFontKey{family.empty() ? std::string("serif") : std::string(family), style.Bold, style.Italic};
}

Result<std::pair<builtinFontFace, pdfFontKey>> fontForStyle(const pdfFontRegistry* registry,
                                                            const model::paragraphStyle& style) {
    pdfFontKey key = pdfFontKeyForStyle(style);
    auto face = resolvePDFFontFace(registry, key);
    if (!face) return Fail(face.error());
    return std::pair{std::move(*face), std::move(key)};
}

}  // namespace zevo::convert::pdf::fonts
