// Font keys and shaped text: what layout measures and the writer draws. Widths,
// advances, offsets and ink extents are integers in thousandths of an em; points are
// value x font size / 1000.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevo::convert::pdf::model {

// The identity of a requested font and of one PDF font resource. Ordered by Family
// (byte-wise), then Bold (false first), then Italic (false first): the order in which
// font resources are numbered and named.
struct pdfFontKey {
    std::string Family;  // as requested: neither trimmed nor case-folded here
    bool Bold = false;
    bool Italic = false;

    bool operator==(const pdfFontKey&) const = default;
    std::strong_ordering operator<=>(const pdfFontKey&) const = default;
};

// The kind of a synthetic glyph drawn where no face has the character.
enum pdfMissingGlyphKind : int {
    pdfMissingGlyphNone = 0,
    pdfMissingGlyphSpace = 1,
    pdfMissingGlyphCombining = 2,
    pdfMissingGlyphPrintable = 3,
};

// "none", "space", "combining-mark", "printable"; "none" for any other value.
std::string_view String(pdfMissingGlyphKind k);

struct shapedGlyph {
    std::uint16_t GlyphID = 0;  // in the face of FontKey (or the face shaped with); 0 for a missing glyph
    char32_t Rune = 0;          // first code point of the cluster; 0 on its later glyphs
    std::string Source;         // the cluster's text; empty on its later glyphs
    int Width = 0;              // the glyph's own advance from the horizontal metrics
    int Advance = 0;            // the advance after shaping (kerning, positioning)
    bool HasAdvance = false;
    int ClusterStart = 0;  // half-open range of code point indexes into the shaped text
    int ClusterEnd = 0;
    int XOffset = 0;  // from the pen position, y positive upwards
    int YOffset = 0;
    int InkLeft = 0;  // horizontal ink extent relative to the pen position
    int InkRight = 0;
    bool HasInkBounds = false;
    pdfFontKey FontKey;  // the face the glyph comes from; empty on a missing glyph
    pdfMissingGlyphKind Missing = pdfMissingGlyphNone;

    bool operator==(const shapedGlyph&) const = default;
};

// Advance when HasAdvance is set, else Width.
inline int shapedGlyphAdvanceWidth(const shapedGlyph& g) { return g.HasAdvance ? g.Advance : g.Width; }

// The horizontal ink extent: the stored one when HasInkBounds; otherwise nothing
// (0, 0) for a white-space code point and (0, advance width) for anything else.
std::pair<int, int> shapedGlyphInkBounds(const shapedGlyph& g);

// Glyph id to glyph, kept in ascending id order (a flat map: lookups by binary search,
// iteration in id order). Putting a glyph under an id already present replaces it.
class pdfGlyphMap {
public:
    using value_type = std::pair<std::uint16_t, shapedGlyph>;
    using const_iterator = std::vector<value_type>::const_iterator;

    // Files g under id (its own GlyphID unless told otherwise), replacing an earlier one.
    void Put(const shapedGlyph& g) { Put(g.GlyphID, g); }
    void Put(std::uint16_t id, const shapedGlyph& g);
    // Puts every glyph with a non-zero id, in order (a later one of an id wins).
    void PutAll(std::span<const shapedGlyph> glyphs);
    // The glyph under id, or nullptr.
    const shapedGlyph* Find(std::uint16_t id) const;
    bool Contains(std::uint16_t id) const { return Find(id) != nullptr; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    void clear() { entries_.clear(); }

    bool operator==(const pdfGlyphMap&) const = default;

private:
    std::vector<value_type> entries_;
};

// The result of shaping one text in one face.
struct shapedText {
    std::vector<shapedGlyph> Glyphs;  // visual order, left to right
    pdfGlyphMap Used;                 // every glyph with a non-zero id; a later one of an id wins

    bool operator==(const shapedText&) const = default;
};

// The used glyphs of a document: font key to the glyphs of that font that pages draw.
// It feeds font subsetting; keys and glyph ids iterate in ascending order.
using pdfUsedGlyphs = std::map<pdfFontKey, pdfGlyphMap>;

}  // namespace zevo::convert::pdf::model
