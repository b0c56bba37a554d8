// Text as glyphs: a paragraph style's font key and face, and one text in one face
// shaped into glyph ids, advances, offsets, ink extents and the text each glyph stands
// for. Text whose every character the face has goes through the OpenType shaper
// (ligatures, kerning, marks); otherwise it is shaped character by character through
// the character map, characters a built-in face lacks are taken from the built-in
// math, symbol or monospace faces by their Unicode block, and what no face has becomes
// a synthetic missing glyph, warned about once per font, character and kind.
//
// Everything leaves here in thousandths of an em.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/styles.h"

struct hb_buffer_t;
struct hb_font_t;

namespace zevo::convert::pdf::fonts {

using model::shapedGlyph;
using model::shapedText;

struct pdfShapeOptions {};

// Character by character through the face's character map.
struct simplePDFTextShaper {
    const builtinFontFace* face = nullptr;
    common::Result<shapedText> Shape(std::string_view text, const pdfShapeOptions& = {}) const;
};

// HarfBuzz over the face's shaping face; keeps its buffer between calls.
class openTypePDFTextShaper {
public:
    openTypePDFTextShaper();
    ~openTypePDFTextShaper();
    openTypePDFTextShaper(const openTypePDFTextShaper&) = delete;
    openTypePDFTextShaper& operator=(const openTypePDFTextShaper&) = delete;

    const builtinFontFace* face = nullptr;  // set before every call
    common::Result<shapedText> Shape(std::string_view text, const pdfShapeOptions& = {});

private:
    // A glyph's advance and ink box in the shaping face's units, read once per glyph.
    struct glyphMetrics {
        std::int32_t advance = 0;
        std::array<std::int32_t, 4> extents{};
        bool known = false;
    };
    const glyphMetrics& metricsOf(hb_font_t* font, std::uint32_t gid);

    hb_buffer_t* buffer_ = nullptr;
    hb_font_t* metricsFont_ = nullptr;
    std::vector<glyphMetrics> metrics_;  // by glyph id
    // Scratch space kept between calls.
    std::vector<std::uint32_t> runes_;
    std::vector<std::uint32_t> runeBytes_;  // byte offset of each code point, then the end
    std::vector<int> clusterEnd_;
    std::vector<bool> clusterSeen_;
};

struct pdfWordShapes;
struct pdfWordShapeStore;

// The word caches' default room (see pdfTextShaperCache).
inline constexpr std::size_t kPDFWordGlyphBudget = std::size_t{1} << 16;
inline constexpr std::size_t kPDFMeasuredWordBudget = std::size_t{1} << 16;

// The OpenType shapers of one document, one per shaping face.
class pdfTextShaperCache {
public:
    pdfTextShaperCache();
    ~pdfTextShaperCache();
    pdfTextShaperCache(const pdfTextShaperCache&) = delete;
    pdfTextShaperCache& operator=(const pdfTextShaperCache&) = delete;

    openTypePDFTextShaper& shaperFor(const builtinFontFace& face);
    // The word shapes of a face at its units per em and key (see shapeTextByWords).
    pdfWordShapes& wordShapesFor(const builtinFontFace& face);
    // Keeps word shapes in the store of document's cache from now on (made now, with
    // document's room, when it has none yet), which may then be used by other threads:
    // the shapers of a document's layout threads keep one copy of the words they all
    // meet. Call before either is used by another thread.
    void shareWordShapes(pdfTextShaperCache& document);

    // The line breaker's measured words, kept here so that they live as long as the
    // shapers of the document and are shared by every layout of it (its own type).
    std::shared_ptr<void> MeasuredWords;

    // How much the word caches keep: glyphs of word shapes per face, and words and
    // texts measured per context of the line breaker. What is met past that is shaped
    // and measured every time, to the same result: the frequent words of a book come
    // early. Past a quarter of its room, the line breaker keeps only the words and
    // texts it meets a second time. Set before the first layout; a cache sharing
    // another's words keeps to the other's room.
    std::size_t WordGlyphBudget = kPDFWordGlyphBudget;
    std::size_t MeasuredWordBudget = kPDFMeasuredWordBudget;

private:
    struct entry {
        std::shared_ptr<const parsedFont> textFace;  // keeps the key alive
        std::unique_ptr<openTypePDFTextShaper> shaper;
    };
    std::unordered_map<const parsedFont*, entry> openType_;
    std::shared_ptr<pdfWordShapeStore> wordStore_;            // made at first use, or shared
    std::vector<std::unique_ptr<pdfWordShapes>> wordShapes_;  // this cache's views of it; few: found by a scan
};

inline std::shared_ptr<pdfTextShaperCache> newPDFTextShaperCache() { return std::make_shared<pdfTextShaperCache>(); }

// The font key of a paragraph style: its family trimmed ("serif" when empty), bold and
// italic.
pdfFontKey pdfFontKeyForStyle(const model::paragraphStyle& style);
// The key and the face for a style.
common::Result<std::pair<builtinFontFace, pdfFontKey>> fontForStyle(const pdfFontRegistry* registry,
                                                                    const model::paragraphStyle& style);

// The entry of layout: the OpenType shaper when the face has every character of the
// text (the cache's shaper, or a fresh one without a cache), else the character map.
common::Result<shapedText> shapeTextWithCache(pdfTextShaperCache* cache, const builtinFontFace& face,
                                              std::string_view text);
bool canShapeOpenTypeText(const builtinFontFace& face, std::string_view text);
// The same glyphs as shapeTextWithCache, with the shapes of words kept in the cache: a
// text without U+0020 is shaped once per face, and a text with spaces is put together
// from the shapes of its words and of the space where that is provably what shaping
// it whole gives: the face's substitutions and positionings never see the space glyph
// (nor skip it), the face has no other tables that shape (kern, AAT), and no word
// starts with a character that joins the cluster before it or ends with one that
// joins the next. Anything else is shaped whole, as by shapeTextWithCache.
common::Result<shapedText> shapeTextByWords(pdfTextShaperCache* cache, const builtinFontFace& face,
                                            std::string_view text);
// Whether U+0020 splits the face's shaping exactly (the face rules above).
bool pdfFaceShapesWordsApart(const builtinFontFace& face);

// Sets Rune, Source (the one character) and the cluster, and fills the advance and the
// ink extent from Width where they are not set.
shapedGlyph pdfGlyphWithSource(shapedGlyph glyph, char32_t rune, int start, int end);

// Glyph fallback for built-in faces, by Unicode block.
common::Result<std::optional<shapedGlyph>> pdfBuiltinSymbolFallbackGlyph(const builtinFontFace& face, char32_t rune);
std::array<pdfFontKey, 4> pdfBuiltinSymbolFallbackKeys(char32_t rune);
bool pdfRuneUsesBuiltinSymbolFallback(char32_t rune);
// The glyph of a face's character map for rune, filed under key; none when the map
// has no glyph for it.
common::Result<std::optional<shapedGlyph>> pdfFontGlyph(const builtinFontFace& face, const pdfFontKey& key,
                                                        char32_t rune);

// A synthetic glyph where no face has the character (warned once per font, character
// and kind through the face's logger).
shapedGlyph missingPDFGlyph(const builtinFontFace& face, char32_t rune, int advanceWidth);
void logPDFMissingGlyph(const builtinFontFace& face, const shapedGlyph& glyph);
bool pdfMissingGlyphAlreadyLogged(const pdfMissingGlyphLogger& logger, const pdfMissingGlyphLogKey& key);

}  // namespace zevo::convert::pdf::fonts
