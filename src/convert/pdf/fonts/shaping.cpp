#include "convert/pdf/fonts/shaping.h"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/fonts/parsed.h"
#include "convert/pdf/fonts/sfnt.h"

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

// ---- shapes of words ----

namespace {

// A glyph of a word's shape, its values narrowed (a shape whose values do not fit is
// not kept). The cluster and the source range count from the word's start.
struct wordGlyph {
    char32_t Rune = 0;
    std::uint16_t GlyphID = 0;
    std::uint16_t ClusterStart = 0;
    std::uint16_t ClusterEnd = 0;
    std::uint16_t SourceStart = 0;   // byte offset of Source in the word
    std::uint16_t SourceLength = 0;  // 0: no Source (a later glyph of its cluster)
    std::int16_t Width = 0;
    std::int16_t Advance = 0;
    std::int16_t XOffset = 0;
    std::int16_t YOffset = 0;
    std::int16_t InkLeft = 0;
    std::int16_t InkRight = 0;
};

// The longest word kept, in bytes; longer ones are shaped every time.
constexpr std::size_t kMaxWordBytes = 255;

// How many texts with spaces a face shapes between looks at how many of them were put
// together from known words; under three in ten, and the face shapes them whole.
constexpr std::size_t kSpacedTextsPerReview = 512;

template <typename T>
bool fitsIn(int v) {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// Whether a character can start a word that is shaped apart from the space before
// it: one that never joins the cluster before it (no mark, format character, modifier,
// voiced-sound mark, tag, emoji modifier or regional indicator).
bool startsOwnCluster(char32_t r) {
    if (r < 0x80) return r > 0x20 && r != 0x7F;
    if ((r >= 0x1F1E6 && r <= 0x1F1FF) || (r >= 0xFF9E && r <= 0xFF9F) || r >= 0xE0000) return false;
    switch (u_charType(static_cast<UChar32>(r))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_OTHER_SYMBOL: return true;
        default: return false;
    }
}

// Whether a character can end a word shaped apart from the space after it: no format
// character (a zero-width joiner joins what follows it).
bool endsOwnCluster(char32_t r) {
    if (r < 0x80) return r > 0x20 && r != 0x7F;
    return u_charType(static_cast<UChar32>(r)) != U_FORMAT_CHAR && r < 0xE0000;
}

// Whether a lookup of the GSUB or GPOS table skips base glyphs, and so could reach
// over a space; true also when the table cannot be read.
bool anyLookupSkipsBases(std::string_view data, std::string_view tag) {
    const auto table = rawTTFTable(data, tag);
    if (!table) return false;
    const std::string_view t = *table;
    if (t.size() < 10) return true;
    const std::size_t list = sfnt::U16(t, 8);
    if (list + 2 > t.size()) return true;
    const std::size_t count = sfnt::U16(t, list);
    if (list + 2 + 2 * count > t.size()) return true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t lookup = list + sfnt::U16(t, list + 2 + 2 * i);
        if (lookup + 4 > t.size()) return true;
        if ((sfnt::U16(t, lookup + 2) & 0x0002) != 0) return true;
    }
    return false;
}

}  // namespace

bool pdfFaceShapesWordsApart(const builtinFontFace& face) {
    if (!face.TextFace) return false;
    const std::uint16_t space = face.TextFace->GlyphIndex(U' ');
    if (space == 0) return false;
    const std::string_view data = face.TextFace->Data();
    for (std::string_view tag : {"kern", "kerx", "morx", "mort", "trak"})
        if (rawTTFTable(data, tag)) return false;
    if (anyLookupSkipsBases(data, "GSUB") || anyLookupSkipsBases(data, "GPOS")) return false;
    hb_face_t* hb = hb_font_get_face(face.TextFace->HBFont());
    const unsigned glyphClass = hb_ot_layout_get_glyph_class(hb, space);
    if (glyphClass != HB_OT_LAYOUT_GLYPH_CLASS_UNCLASSIFIED && glyphClass != HB_OT_LAYOUT_GLYPH_CLASS_BASE_GLYPH)
        return false;
    // Every glyph any lookup reads, looks back or ahead at, or writes.
    hb_set_t* sets[4] = {hb_set_create(), hb_set_create(), hb_set_create(), hb_set_create()};
    bool made = true;
    for (hb_set_t* set : sets)
        if (set == nullptr) made = false;
    for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
        if (!made) break;
        const unsigned n = hb_ot_layout_table_get_lookup_count(hb, table);
        for (unsigned i = 0; i < n; ++i)
            hb_ot_layout_lookup_collect_glyphs(hb, table, i, sets[0], sets[1], sets[2], sets[3]);
    }
    bool seen = !made;
    for (hb_set_t* set : sets) {
        if (set == nullptr) continue;
        if (hb_set_has(set, space)) seen = true;
        hb_set_destroy(set);
    }
    return !seen;
}

// The word shapes of one face at one units per em and key, shared by the shaper caches
// of a document's layout threads. They are split by hash into shards, each behind a
// lock of its own; a shape never changes once kept, and a shard is read only under its
// lock. A shard carves its entries, their keys and their glyphs from blocks of its own
// that go only with it. Only shapes without a missing glyph are kept, so a shape found
// here logs nothing that shaping the word would have logged.
struct pdfSharedWordShapes {
    struct word {
        const wordGlyph* Glyphs = nullptr;
        std::uint16_t Count = 0;
        std::uint16_t Runes = 0;
        bool Apart = false;  // its first and last characters let it be shaped apart
    };
    struct textHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct shard {
        std::mutex mu;
        std::pmr::monotonic_buffer_resource pool;  // declared first: it outlives the map
        std::pmr::unordered_map<std::string_view, word, textHash, std::equal_to<>> words{&pool};
    };
    static constexpr std::size_t kShards = 32;

    std::shared_ptr<const parsedFont> textFace;  // keeps the key's address from being reused
    int unitsPerEm = 0;
    pdfFontKey key;
    std::array<shard, kShards> shards;
    std::atomic<std::size_t> glyphCount{0};  // in all shards (a thread may overshoot the room by a word)

    shard& shardOf(std::string_view s) { return shards[textHash{}(s) % kShards]; }
};

// The word shapes of a document: every face, with the room of each in glyphs.
struct pdfWordShapeStore {
    explicit pdfWordShapeStore(std::size_t room) : room(room) {}
    const std::size_t room;
    std::mutex mu;  // guards faces
    std::vector<std::unique_ptr<pdfSharedWordShapes>> faces;
};

// One shaper cache's (one thread's) view of the word shapes of one face: the shared
// shapes, what it learnt of the face, and its scratch space.
struct pdfWordShapes {
    pdfSharedWordShapes* shared = nullptr;
    std::size_t room = 0;
    int apart = -1;  // pdfFaceShapesWordsApart, once known (-1: not yet)
    bool spaceKnown = false;
    std::optional<wordGlyph> space;  // the space's one glyph, when it shapes to one
    // Scratch space: a word's code-point byte offsets, a shape being narrowed, and the
    // glyphs of the text being put together with where their words start.
    std::vector<std::uint32_t> runeBytes;
    std::vector<wordGlyph> narrowed;
    struct placed {
        wordGlyph glyph;
        std::uint32_t runeOffset;
        std::uint32_t byteOffset;
    };
    std::vector<placed> text;
    // Texts with spaces met and put together: a book whose lines seldom consist of
    // known words only (many distinct words) has its lines shaped whole from then on,
    // without looking for their words.
    std::size_t spacedTexts = 0;
    std::size_t composedTexts = 0;
    bool wholeOnly = false;
};

namespace {

// The narrowed glyphs of a word's shape, their clusters counted from runeBase (where
// the word starts in the text they were shaped in); false when they cannot be narrowed
// or hold a missing glyph or a character from another face. runeBytes is scratch space.
bool narrowShape(std::span<const shapedGlyph> glyphs, int runeBase, std::string_view text, const pdfFontKey& key,
                 std::vector<wordGlyph>& out, std::vector<std::uint32_t>& runeBytes) {
    runeBytes.clear();
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        common::utf8::Decode(text, i, n);
        runeBytes.push_back(static_cast<std::uint32_t>(i));
    }
    runeBytes.push_back(static_cast<std::uint32_t>(text.size()));
    const std::size_t base = out.size();
    for (const shapedGlyph& g : glyphs) {
        const int start = g.ClusterStart - runeBase, end = g.ClusterEnd - runeBase;
        if (g.GlyphID == 0 || g.Missing != model::pdfMissingGlyphNone || !(g.FontKey == key) || !g.HasAdvance ||
            !g.HasInkBounds || !fitsIn<std::int16_t>(g.Width) || !fitsIn<std::int16_t>(g.Advance) ||
            !fitsIn<std::int16_t>(g.XOffset) || !fitsIn<std::int16_t>(g.YOffset) ||
            !fitsIn<std::int16_t>(g.InkLeft) || !fitsIn<std::int16_t>(g.InkRight) || start < 0 || end < start ||
            static_cast<std::size_t>(end) >= runeBytes.size()) {
            out.resize(base);
            return false;
        }
        wordGlyph w;
        w.Rune = g.Rune;
        w.GlyphID = g.GlyphID;
        w.ClusterStart = static_cast<std::uint16_t>(start);
        w.ClusterEnd = static_cast<std::uint16_t>(end);
        if (!g.Source.empty()) {
            // The source is the text of the cluster, where the cluster starts.
            const std::uint32_t at = runeBytes[static_cast<std::size_t>(start)];
            if (text.compare(at, g.Source.size(), g.Source) != 0) {
                out.resize(base);
                return false;
            }
            w.SourceStart = static_cast<std::uint16_t>(at);
            w.SourceLength = static_cast<std::uint16_t>(g.Source.size());
        }
        w.Width = static_cast<std::int16_t>(g.Width);
        w.Advance = static_cast<std::int16_t>(g.Advance);
        w.XOffset = static_cast<std::int16_t>(g.XOffset);
        w.YOffset = static_cast<std::int16_t>(g.YOffset);
        w.InkLeft = static_cast<std::int16_t>(g.InkLeft);
        w.InkRight = static_cast<std::int16_t>(g.InkRight);
        out.push_back(w);
    }
    return true;
}

bool validUTF8(std::string_view s) {
    for (std::size_t i = 0, n = 0; i < s.size(); i += n)
        if (common::utf8::Decode(s, i, n) == common::utf8::kRuneError && n == 1) return false;
    return true;
}

// Whether a word's first and last characters let it be shaped apart from the spaces
// around it.
bool wordStandsApart(std::string_view word) {
    std::size_t n = 0;
    const char32_t first = common::utf8::Decode(word, 0, n);
    std::size_t lastAt = word.size() - 1;
    while (lastAt > 0 && (static_cast<unsigned char>(word[lastAt]) & 0xC0) == 0x80) --lastAt;
    return startsOwnCluster(first) && endsOwnCluster(common::utf8::Decode(word, lastAt, n));
}

// Keeps the shape of a word (valid UTF-8, every character in the face, OpenType
// shaped) while the face has room for its glyphs, whose clusters start at runeBase;
// a word another thread kept first stays as it is.
void keepWord(pdfWordShapes& w, std::string_view word, std::span<const shapedGlyph> glyphs, int runeBase,
              const pdfFontKey& key) {
    pdfSharedWordShapes& shared = *w.shared;
    if (word.empty() || word.size() > kMaxWordBytes ||
        shared.glyphCount.load(std::memory_order_relaxed) + glyphs.size() > w.room)
        return;
    w.narrowed.clear();
    if (!narrowShape(glyphs, runeBase, word, key, w.narrowed, w.runeBytes)) return;
    pdfSharedWordShapes::shard& s = shared.shardOf(word);
    std::lock_guard lock(s.mu);
    if (s.words.find(word) != s.words.end()) return;
    auto* kept = static_cast<wordGlyph*>(s.pool.allocate(w.narrowed.size() * sizeof(wordGlyph), alignof(wordGlyph)));
    std::uninitialized_copy(w.narrowed.begin(), w.narrowed.end(), kept);
    char* text = static_cast<char*>(s.pool.allocate(word.size(), 1));
    std::memcpy(text, word.data(), word.size());
    s.words.emplace(std::string_view(text, word.size()),
                    pdfSharedWordShapes::word{kept, static_cast<std::uint16_t>(w.narrowed.size()),
                                              static_cast<std::uint16_t>(w.runeBytes.size() - 1),
                                              wordStandsApart(word)});
    shared.glyphCount.fetch_add(w.narrowed.size(), std::memory_order_relaxed);
}

bool knownWord(pdfWordShapes& w, std::string_view word) {
    pdfSharedWordShapes::shard& s = w.shared->shardOf(word);
    std::lock_guard lock(s.mu);
    return s.words.find(word) != s.words.end();
}

enum class wordPlacing { unknown, joins, placed };

// Appends the kept glyphs of a word that starts at rune runes and byte at of the text
// being put together, and adds its code points to runes: unknown when it is not kept,
// joins when it is one of a text with spaces that may join its neighbours.
wordPlacing placeWord(pdfWordShapes& w, std::string_view word, bool spaced, std::uint32_t& runes,
                      std::uint32_t at) {
    pdfSharedWordShapes::shard& s = w.shared->shardOf(word);
    std::lock_guard lock(s.mu);
    const auto it = s.words.find(word);
    if (it == s.words.end()) return wordPlacing::unknown;
    if (spaced && !it->second.Apart) return wordPlacing::joins;
    for (std::uint32_t i = 0; i < it->second.Count; ++i) w.text.push_back({it->second.Glyphs[i], runes, at});
    runes += it->second.Runes;
    return wordPlacing::placed;
}

// Whether shapeTextWithCache shapes the text with the OpenType shaper, exactly, so
// that its words' shapes may be kept.
bool shapesWhole(const builtinFontFace& face, std::string_view text) {
    return validUTF8(text) && canShapeOpenTypeText(face, text);
}

}  // namespace

pdfTextShaperCache::pdfTextShaperCache() = default;
pdfTextShaperCache::~pdfTextShaperCache() = default;

void pdfTextShaperCache::shareWordShapes(pdfTextShaperCache& document) {
    if (!document.wordStore_) document.wordStore_ = std::make_shared<pdfWordShapeStore>(document.WordGlyphBudget);
    wordStore_ = document.wordStore_;
    wordShapes_.clear();
}

pdfWordShapes& pdfTextShaperCache::wordShapesFor(const builtinFontFace& face) {
    for (auto& w : wordShapes_) {
        const pdfSharedWordShapes& s = *w->shared;
        if (s.textFace.get() == face.TextFace.get() && s.unitsPerEm == face.UnitsPerEm && s.key == face.Key) return *w;
    }
    if (!wordStore_) wordStore_ = std::make_shared<pdfWordShapeStore>(WordGlyphBudget);
    auto w = std::make_unique<pdfWordShapes>();
    w->room = wordStore_->room;
    {
        std::lock_guard lock(wordStore_->mu);
        for (auto& s : wordStore_->faces) {
            if (s->textFace.get() == face.TextFace.get() && s->unitsPerEm == face.UnitsPerEm && s->key == face.Key) {
                w->shared = s.get();
                break;
            }
        }
        if (w->shared == nullptr) {
            auto s = std::make_unique<pdfSharedWordShapes>();
            s->textFace = face.TextFace;
            s->unitsPerEm = face.UnitsPerEm;
            s->key = face.Key;
            w->shared = s.get();
            wordStore_->faces.push_back(std::move(s));
        }
    }
    wordShapes_.push_back(std::move(w));
    return *wordShapes_.back();
}

Result<shapedText> shapeTextByWords(pdfTextShaperCache* cache, const builtinFontFace& face, std::string_view text) {
    if (cache == nullptr || text.empty() || !face.TextFace) return shapeTextWithCache(cache, face, text);
    pdfWordShapes& w = cache->wordShapesFor(face);
    const bool spaced = text.find(' ') != std::string_view::npos;
    if (!spaced && !knownWord(w, text)) {
        auto shaped = shapeTextWithCache(cache, face, text);
        if (shaped && shapesWhole(face, text)) keepWord(w, text, shaped->Glyphs, 0, face.Key);
        return shaped;
    }
    if (spaced) {
        if (w.apart < 0) w.apart = pdfFaceShapesWordsApart(face) ? 1 : 0;
        if (w.apart == 0 || w.wholeOnly) return shapeTextWithCache(cache, face, text);
        if (!w.spaceKnown) {
            w.spaceKnown = true;
            auto shaped = shapeTextWithCache(cache, face, " ");
            if (!shaped) return Fail(shaped.error());
            std::vector<wordGlyph> one;
            if (shaped->Glyphs.size() == 1 && shapesWhole(face, " ") &&
                narrowShape(shaped->Glyphs, 0, " ", face.Key, one, w.runeBytes))
                w.space = one[0];
        }
        if (!w.space) return shapeTextWithCache(cache, face, text);
    }
    // Every word's kept glyphs with where the word starts; a word not kept yet, or one
    // that may join its neighbours, has the text shaped whole.
    w.text.clear();
    bool whole = false, unknown = false;
    std::uint32_t runes = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            const wordPlacing placing =
                placeWord(w, text.substr(at, end - at), spaced, runes, static_cast<std::uint32_t>(at));
            if (placing == wordPlacing::unknown) {
                unknown = true;
                break;
            }
            if (placing == wordPlacing::joins) {
                whole = true;
                break;
            }
        }
        if (end == text.size()) break;
        w.text.push_back({*w.space, runes, static_cast<std::uint32_t>(end)});
        ++runes;
        at = end + 1;
    }
    if (spaced) {
        ++w.spacedTexts;
        if (!unknown && !whole) ++w.composedTexts;
        if (w.spacedTexts % kSpacedTextsPerReview == 0 && w.composedTexts * 10 < w.spacedTexts * 3) w.wholeOnly = true;
    }
    if (unknown || whole) {
        auto shaped = shapeTextWithCache(cache, face, text);
        if (!shaped || !unknown || !shapesWhole(face, text)) return shaped;
        // The face shapes words apart exactly, so each word that stands apart has in
        // the whole shape the glyphs it has alone: those of its clusters.
        const std::vector<shapedGlyph>& glyphs = shaped->Glyphs;
        std::size_t k = 0;
        int runeAt = 0;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            const int wordRunes = static_cast<int>(common::utf8::RuneCount(text.substr(at, end - at)));
            if (end > at) {
                const std::string_view word = text.substr(at, end - at);
                while (k < glyphs.size() && glyphs[k].ClusterStart < runeAt) ++k;
                const std::size_t first = k;
                while (k < glyphs.size() && glyphs[k].ClusterStart < runeAt + wordRunes) ++k;
                if (wordStandsApart(word) && !knownWord(w, word))
                    keepWord(w, word, std::span<const shapedGlyph>(glyphs).subspan(first, k - first), runeAt,
                             face.Key);
            }
            if (end == text.size()) break;
            runeAt += wordRunes + 1;
            at = end + 1;
        }
        return shaped;
    }
    shapedText out;
    out.Glyphs.resize(w.text.size());
    for (std::size_t i = 0; i < w.text.size(); ++i) {
        const pdfWordShapes::placed& p = w.text[i];
        const wordGlyph& from = p.glyph;
        shapedGlyph& g = out.Glyphs[i];
        g.GlyphID = from.GlyphID;
        g.Rune = from.Rune;
        if (from.SourceLength != 0) g.Source.assign(text.substr(p.byteOffset + from.SourceStart, from.SourceLength));
        g.Width = from.Width;
        g.Advance = from.Advance;
        g.HasAdvance = true;
        g.ClusterStart = static_cast<int>(from.ClusterStart + p.runeOffset);
        g.ClusterEnd = static_cast<int>(from.ClusterEnd + p.runeOffset);
        g.XOffset = from.XOffset;
        g.YOffset = from.YOffset;
        g.InkLeft = from.InkLeft;
        g.InkRight = from.InkRight;
        g.HasInkBounds = true;
        g.FontKey = face.Key;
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
