/*
 * Implements the compact storage and small helpers of the PDF model. A run list packs inline runs
 * into one heap block: a count, a 16-bit tag per run, then the non-empty texts back to back, so
 * the tags alone tell how many texts exist and whose they are. An anchor list packs its ids as
 * length-prefixed bytes behind a header. In both, a null pointer stands for an empty list. The
 * rest names enum values, formats colours, keeps glyph maps sorted by id and copies paragraph
 * fragments into page fragments.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/strings.h"
#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/pages.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::model {

// ---- run lists ----

namespace {

// The position of a text here is both its bit in a run's tag and its place among that run's stored
// texts. Packing and unpacking both loop over this table, and the flag bits must stay clear of the
// low seven bits used by it.
constexpr fb2::CompactString pdfInlineRun::* kRunTexts[] = {
    &pdfInlineRun::Text,     &pdfInlineRun::StyleClasses, &pdfInlineRun::ContextClasses, &pdfInlineRun::LinkHref,
    &pdfInlineRun::AnchorID, &pdfInlineRun::FootnoteID,   &pdfInlineRun::ImageID,
};
// A run is these texts and its seven flags, and the list keeps nothing else: a field
// added to a run must be kept by the list too.
static_assert(sizeof(pdfInlineRun) == std::size(kRunTexts) * sizeof(fb2::CompactString) + 8,
              "a run has a field the run list does not keep");

}  // namespace

// Builds the tag from one bit per non-empty text and one per set flag. A bold run with only Text
// and LinkHref gets bits 0 and 3, which is 9, plus kBold. Empty texts take no room beyond their
// clear bit.
std::uint16_t pdfRunList::tagOf(const pdfInlineRun& r) {
    std::uint16_t tag = 0;
    for (std::size_t f = 0; f < std::size(kRunTexts); ++f)
        if (!(r.*kRunTexts[f]).empty()) tag |= std::uint16_t(1u << f);
    if (r.Bold) tag |= kBold;
    if (r.Italic) tag |= kItalic;
    if (r.Underline) tag |= kUnderline;
    if (r.Strikethrough) tag |= kStrikethrough;
    if (r.Subscript) tag |= kSubscript;
    if (r.Superscript) tag |= kSuperscript;
    if (r.Code) tag |= kCode;
    return tag;
}

// Returns raw storage with only the count written. The caller must write each tag and construct
// exactly as many strings as the tags announce, because clear() destroys that number.
pdfRunList::Header* pdfRunList::allocate(std::size_t n, std::size_t texts) {
    if (n > UINT32_MAX) throw std::length_error("run list too long");
    auto* h = static_cast<Header*>(::operator new(textsOffset(n) + texts * kWord));
    h->count = std::uint32_t(n);
    return h;
}

// Packs n runs, copying the texts from const runs and moving them out of mutable ones. The first
// pass sizes the block, the second fills it. The list must not own a block yet, since h_ is
// overwritten; for n = 0 it is left as it is.
template <typename Run>
void pdfRunList::fill(Run* runs, std::size_t n) {
    if (n == 0) return;
    std::size_t texts = 0;
    for (std::size_t i = 0; i < n; ++i) texts += textCount(tagOf(runs[i]));
    h_ = allocate(n, texts);
    std::uint16_t* t = tags();
    fb2::CompactString* w = words();
    std::size_t made = 0;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            // The tag is taken before the texts are moved, as a moved-from string may no longer
            // show that it held something.
            t[i] = tagOf(runs[i]);
            for (std::size_t f = 0; f < std::size(kRunTexts); ++f) {
                if (!(t[i] & (1u << f))) continue;
                if constexpr (std::is_const_v<Run>)
                    ::new (static_cast<void*>(w + made)) fb2::CompactString(runs[i].*kRunTexts[f]);
                else
                    ::new (static_cast<void*>(w + made)) fb2::CompactString(std::move(runs[i].*kRunTexts[f]));
                ++made;
            }
        }
    } catch (...) {
        // Only the strings built so far may be destroyed. h_ is then reset so that nothing later
        // tries to free the half-built block again.
        for (std::size_t k = 0; k < made; ++k) w[k].~CompactString();
        ::operator delete(h_);
        h_ = nullptr;
        throw;
    }
}
// The template body is in this source file, so the two forms that other sources can link against
// are instantiated here.
template void pdfRunList::fill(const pdfInlineRun*, std::size_t);
template void pdfRunList::fill(pdfInlineRun*, std::size_t);

pdfRunList::pdfRunList(const pdfRunList& o) {
    if (!o.h_) return;
    std::size_t texts = 0;
    // The block does not store its number of texts, so it is counted again from the tags.
    for (std::uint32_t i = 0; i < o.h_->count; ++i) texts += textCount(o.tags()[i]);
    h_ = allocate(o.h_->count, texts);
    std::copy_n(o.tags(), o.h_->count, tags());
    const fb2::CompactString* from = o.words();
    fb2::CompactString* w = words();
    std::size_t made = 0;
    try {
        // made counts the finished strings and is declared outside the try block, so the handler
        // knows how many to destroy.
        for (; made < texts; ++made) ::new (static_cast<void*>(w + made)) fb2::CompactString(from[made]);
    } catch (...) {
        for (std::size_t k = 0; k < made; ++k) w[k].~CompactString();
        ::operator delete(h_);
        h_ = nullptr;
        throw;
    }
}

pdfRunList::operator vector_type() && {
    vector_type out;
    // Reserving up front means that emplace_back below does not reallocate, and a failed
    // allocation here leaves the list untouched.
    out.reserve(size());
    if (!h_) return out;
    const std::uint16_t* t = tags();
    // w steps forward only for set tag bits, which pairs each stored text with its field in the
    // order fill wrote them. Fields with a clear bit keep their default.
    fb2::CompactString* w = words();
    for (std::uint32_t i = 0; i < h_->count; ++i) {
        pdfInlineRun& r = out.emplace_back();
        for (std::size_t f = 0; f < std::size(kRunTexts); ++f)
            if (t[i] & (1u << f)) r.*kRunTexts[f] = std::move(*w++);
        r.Bold = (t[i] & kBold) != 0;
        r.Italic = (t[i] & kItalic) != 0;
        r.Underline = (t[i] & kUnderline) != 0;
        r.Strikethrough = (t[i] & kStrikethrough) != 0;
        r.Subscript = (t[i] & kSubscript) != 0;
        r.Superscript = (t[i] & kSuperscript) != 0;
        r.Code = (t[i] & kCode) != 0;
    }
    // The moved-from strings still need destroying. The tags have not changed, so clear() finds
    // the right number of them.
    clear();
    return out;
}

// The block has no spare room, so an append unpacks the runs into a vector and packs them again.
// Its cost grows with the length of the list; long lists are better built from a vector in one go.
void pdfRunList::push_back(pdfInlineRun r) {
    vector_type runs = std::move(*this);
    runs.push_back(std::move(r));
    *this = pdfRunList(std::move(runs));
}

void pdfRunList::clear() noexcept {
    if (!h_) return;
    // The strings live in raw storage, so they are destroyed by hand, and the tags that give their
    // number must be read before the block is freed.
    std::size_t texts = 0;
    for (std::uint32_t i = 0; i < h_->count; ++i) texts += textCount(tags()[i]);
    fb2::CompactString* w = words();
    for (std::size_t k = 0; k < texts; ++k) w[k].~CompactString();
    ::operator delete(h_);
    h_ = nullptr;
}

// ---- page anchors ----

namespace {

// The number of bytes push_back needs for a length, at seven bits per byte: 1 up to 127, 2 for 128
// to 16383. Zero still takes one byte.
std::size_t lengthBytes(std::size_t n) {
    std::size_t k = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++k;
    }
    return k;
}

}  // namespace

// Decodes the length, lowest seven bits first, where a set high bit means another byte follows.
// The bytes AC 02 give 44 + (2 << 7) = 300. The view points into the list's block, so it lasts
// only until the block is moved or freed. end() must not be dereferenced.
std::string_view pdfAnchorList::const_iterator::operator*() const {
    std::size_t n = 0;
    const unsigned char* p = at_;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *p++;
        n |= std::size_t{b & 0x7fu} << shift;
        if ((b & 0x80u) == 0) break;
    }
    return {reinterpret_cast<const char*>(p), n};
}

// The entries have no index, so the next one is found by decoding this one and stepping past its
// text. An empty id still advances, over its length byte.
pdfAnchorList::const_iterator& pdfAnchorList::const_iterator::operator++() {
    const std::string_view id = **this;
    at_ = reinterpret_cast<const unsigned char*>(id.data() + id.size());
    return *this;
}

// Delegating to the default constructor completes the object first, so if push_back throws, the
// destructor still runs.
pdfAnchorList::pdfAnchorList(std::initializer_list<std::string_view> ids) : pdfAnchorList() {
    for (std::string_view id : ids) push_back(id);
}

pdfAnchorList::pdfAnchorList(const std::vector<std::string>& ids) : pdfAnchorList() {
    for (const std::string& id : ids) push_back(id);
}

pdfAnchorList::pdfAnchorList(const pdfAnchorList& o) : pdfAnchorList() {
    if (o.empty()) return;
    // Copies only the bytes in use, not the spare room; held is lowered to match, since the copied
    // header still has the source's capacity.
    const std::size_t n = sizeof(header) + o.head()->used;
    p_ = std::malloc(n);
    if (p_ == nullptr) throw std::bad_alloc();
    std::memcpy(p_, o.p_, n);
    head()->held = head()->used;
}

pdfAnchorList& pdfAnchorList::operator=(const pdfAnchorList& o) {
    // The copy is made before this list gives up its own block, so a failed allocation leaves it
    // unchanged.
    if (this != &o) *this = pdfAnchorList(o);
    return *this;
}

pdfAnchorList& pdfAnchorList::operator=(pdfAnchorList&& o) noexcept {
    if (this != &o) {
        std::free(p_);
        p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
}

std::size_t pdfAnchorList::size() const { return p_ == nullptr ? 0 : head()->count; }

pdfAnchorList::const_iterator pdfAnchorList::begin() const {
    return p_ == nullptr ? const_iterator() : const_iterator(bytes());
}

pdfAnchorList::const_iterator pdfAnchorList::end() const {
    return p_ == nullptr ? const_iterator() : const_iterator(bytes() + head()->used);
}

// A linear scan that decodes each id in turn.
bool pdfAnchorList::contains(std::string_view id) const {
    for (std::string_view a : *this)
        if (a == id) return true;
    return false;
}

// Makes room for n bytes of entries in total, header not included. Growth is by at least half:
// with 100 held, asking for 101 gives 150 and asking for 400 gives 400.
void pdfAnchorList::reserveBytes(std::size_t n) {
    const std::size_t used = p_ == nullptr ? 0 : head()->used;
    const std::size_t held = p_ == nullptr ? 0 : head()->held;
    if (n <= held) return;
    const std::size_t room = std::max(n, held + held / 2);
    if (room > UINT32_MAX) throw std::length_error("pdf page anchors");
    // realloc on a null pointer allocates afresh, and on failure it leaves the old block valid, so
    // p_ is replaced only after the check.
    void* grown = std::realloc(p_, sizeof(header) + room);
    if (grown == nullptr) throw std::bad_alloc();
    // A fresh block holds garbage, so a header is constructed in it before its fields are used; a
    // grown block keeps its count.
    if (p_ == nullptr) new (grown) header{};
    p_ = grown;
    head()->used = static_cast<std::uint32_t>(used);
    head()->held = static_cast<std::uint32_t>(room);
}

void pdfAnchorList::push_back(std::string_view id) {
    // id may view this list's own block, which growing moves.
    std::string own;
    if (p_ != nullptr && reinterpret_cast<const unsigned char*>(id.data()) >= bytes() &&
        reinterpret_cast<const unsigned char*>(id.data()) < bytes() + head()->held) {
        own.assign(id);
        id = own;
    }
    const std::size_t used = p_ == nullptr ? 0 : head()->used;
    reserveBytes(used + lengthBytes(id.size()) + id.size());
    // Computed after reserveBytes, which may have moved the block.
    unsigned char* at = bytes() + used;
    std::size_t n = id.size();
    // Writes the low seven bits first, with the high bit marking that more follow; the cast drops
    // the rest. lengthBytes must keep to the same scheme, or the reserved room would be wrong.
    while (n >= 0x80) {
        *at++ = static_cast<unsigned char>(n | 0x80u);
        n >>= 7;
    }
    *at++ = static_cast<unsigned char>(n);
    // An empty view may have a null data pointer, which must not reach memcpy.
    if (!id.empty()) std::memcpy(at, id.data(), id.size());
    at += id.size();
    head()->used = static_cast<std::uint32_t>(at - bytes());
    ++head()->count;
}

void pdfAnchorList::shrink_to_fit() {
    if (p_ == nullptr || head()->held == head()->used) return;
    // A block can have room but no entries after reserveBytes alone; it is freed rather than kept
    // as a bare header.
    if (head()->count == 0) {
        clear();
        return;
    }
    void* fitted = std::realloc(p_, sizeof(header) + head()->used);
    // Shrinking only saves memory, so on failure the old, larger block stays in use.
    if (fitted == nullptr) return;
    p_ = fitted;
    head()->held = head()->used;
}

void pdfAnchorList::clear() {
    std::free(p_);
    p_ = nullptr;
}

bool pdfAnchorList::operator==(const pdfAnchorList& o) const {
    if (size() != o.size()) return false;
    // Both sizes are equal here, so both lists are empty and neither header, which may not exist,
    // is read.
    if (empty()) return true;
    // Each length has a single encoding, so equal ids in equal order mean equal bytes. The used
    // counts are compared first to keep memcmp within both blocks.
    return head()->used == o.head()->used && std::memcmp(bytes(), o.bytes(), head()->used) == 0;
}

std::string_view String(pdfMissingGlyphKind k) {
    switch (k) {
        case pdfMissingGlyphSpace: return "space";
        case pdfMissingGlyphCombining: return "combining-mark";
        case pdfMissingGlyphPrintable: return "printable";
        default: return "none";
    }
}

std::string_view String(textAlign a) {
    switch (a) {
        case textAlignLeft: return "left";
        case textAlignCenter: return "center";
        case textAlignRight: return "right";
        case textAlignJustify: return "justify";
    }
    return "unknown";
}

std::string_view String(textVerticalAlign a) {
    switch (a) {
        case textVerticalAlignBaseline: return "baseline";
        case textVerticalAlignSub: return "sub";
        case textVerticalAlignSuper: return "super";
    }
    return "unknown";
}

std::string_view String(paragraphFitness f) {
    switch (f) {
        case paragraphFitnessTight: return "tight";
        case paragraphFitnessDecent: return "decent";
        case paragraphFitnessLoose: return "loose";
        case paragraphFitnessVeryLoose: return "very-loose";
    }
    return "unknown";
}

std::string_view String(pdfBlockKind k) {
    // Indexed by the enum value, so the names must stay in enum order, with the table cell last.
    static constexpr std::string_view names[] = {"paragraph", "heading",    "subtitle", "poem",
                                                 "text-author", "empty-line", "image",    "toc-entry",
                                                 "page-break",  "table",      "table-cell"};
    if (k < 0 || k > pdfBlockTableCell) return "unknown";
    return names[k];
}

// ---- colours ----

namespace {

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

std::string ColorOperator(const pdfColor& c, std::string_view op) {
    std::string out;
    docwriter::AppendNumber(out, c.clampedR());
    out += ' ';
    docwriter::AppendNumber(out, c.clampedG());
    out += ' ';
    docwriter::AppendNumber(out, c.clampedB());
    out += ' ';
    out += op;
    return out;
}

// Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128 (hex 80), and 1 gives 255.5,
// cut to 255.
unsigned ColorByte(double v) { return static_cast<unsigned>(Clamp01(v) * 255 + 0.5); }

}  // namespace

double pdfColor::clampedR() const { return Clamp01(R); }
double pdfColor::clampedG() const { return Clamp01(G); }
double pdfColor::clampedB() const { return Clamp01(B); }
// In PDF content streams "rg" sets the fill colour and "RG" the stroke colour.
std::string pdfColor::contentOperator() const { return ColorOperator(*this, "rg"); }
std::string pdfColor::strokeOperator() const { return ColorOperator(*this, "RG"); }
std::string pdfColor::String() const { return fmt::format("#{:02x}{:02x}{:02x}", ColorByte(R), ColorByte(G), ColorByte(B)); }

// ---- glyphs ----

std::pair<int, int> shapedGlyphInkBounds(const shapedGlyph& g) {
    if (g.HasInkBounds) return {g.InkLeft, g.InkRight};
    // Without this a trailing space would count as ink and could make a line seem to overflow on
    // the right.
    if (common::IsSpace(g.Rune)) return {0, 0};
    return {0, shapedGlyphAdvanceWidth(g)};
}

void pdfGlyphMap::Put(std::uint16_t id, const shapedGlyph& g) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const value_type& e, std::uint16_t key) { return e.first < key; });
    if (it != entries_.end() && it->first == id) {
        it->second = g;
    } else {
        // Inserting at the lower bound keeps the ids sorted, which Find relies on. Later entries
        // are shifted along.
        entries_.emplace(it, id, g);
    }
}

void pdfGlyphMap::PutAll(std::span<const shapedGlyph> glyphs) {
    if (!entries_.empty()) {
        for (const shapedGlyph& g : glyphs)
            if (g.GlyphID != 0) Put(g);
        return;
    }
    // Into an empty map: sort (id, position) pairs and copy the last glyph of each id
    // once, instead of shifting whole glyphs on every insertion.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> order;
    order.reserve(glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (glyphs[i].GlyphID != 0) order.emplace_back(glyphs[i].GlyphID, static_cast<std::uint32_t>(i));
    // Pairs sort by id and then by position, so the last pair of each id is its latest glyph. Ids
    // 5, 3, 5 become (3,1), (5,0), (5,2), and glyphs 1 and 2 are kept, as repeated Put calls would
    // do.
    std::sort(order.begin(), order.end());
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < order.size(); ++k)
        if (k + 1 == order.size() || order[k + 1].first != order[k].first) ++distinct;
    entries_.reserve(distinct);
    for (std::size_t k = 0; k < order.size(); ++k)
        if (k + 1 == order.size() || order[k + 1].first != order[k].first)
            entries_.emplace_back(order[k].first, glyphs[order[k].second]);
}

// The pointer leads into the vector, so a later Put, PutAll or clear may invalidate it.
const shapedGlyph* pdfGlyphMap::Find(std::uint16_t id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const value_type& e, std::uint16_t key) { return e.first < key; });
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
}

// ---- pages and footnotes ----

pdfPageLineFragment pdfPageLineFragmentFrom(const paragraphLineFragment& f) {
    // Fields are copied one at a time, so a field added to both fragment types must be added here
    // too, or it silently keeps its default on the page.
    pdfPageLineFragment out;
    out.Text = f.Text;
    out.Width = f.Width;
    out.FontSize = f.FontSize;
    out.LetterSpacing = f.LetterSpacing;
    out.FontKey = f.FontKey;
    out.Color = f.Color;
    out.Underline = f.Underline;
    out.Strikethrough = f.Strikethrough;
    out.BaselineShift = f.BaselineShift;
    out.StyleClasses = f.StyleClasses;
    out.LinkHref = f.LinkHref;
    out.AnchorID = f.AnchorID;
    out.FootnoteID = f.FootnoteID;
    out.ImageID = f.ImageID;
    out.ImageHeight = f.ImageHeight;
    return out;
}

bool pdfPrintedFootnotesEnabled(const content::Content* c) {
    // Needs both an output format that prints its own notes and a floating footnote mode; null
    // content counts as disabled.
    return c != nullptr && common::Traits(c->OutputFormat).PrintsOwnNotes && common::IsFloat(c->FootnotesMode);
}

}  // namespace zevo::convert::pdf::model
