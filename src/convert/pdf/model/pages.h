// Laid-out pages, as layout hands them to the writer. Points, origin at the bottom-left
// of the page, y upwards. The writer sets the fields marked so after the last layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/glyphs.h"
#include "convert/pdf/model/lines.h"
#include "convert/pdf/model/styles.h"

namespace zevo::convert::pdf::model {

// A rectangle by its lower-left and upper-right corners.
struct pdfRect {
    double X1 = 0;
    double Y1 = 0;
    double X2 = 0;
    double Y2 = 0;

    bool operator==(const pdfRect&) const = default;
};

// A filled rectangle: backgrounds, footnote separator rules.
struct pdfPageRect {
    double X = 0;  // lower-left corner
    double Y = 0;
    double Width = 0;
    double Height = 0;
    pdfColor Color;

    bool operator==(const pdfPageRect&) const = default;
};

// A rectangle outline: borders, the page frame.
struct pdfPageBorder {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;
    double LineWidth = 0;
    pdfColor Color;  // stroke colour

    bool operator==(const pdfPageBorder&) const = default;
};

// A straight segment.
struct pdfPageStroke {
    double X1 = 0;
    double Y1 = 0;
    double X2 = 0;
    double Y2 = 0;
    double LineWidth = 0;
    pdfColor Color;

    bool operator==(const pdfPageStroke&) const = default;
};

struct pdfPageImage {
    std::string ImageID;  // key into the book's prepared images
    std::string Name;     // the image resource name ("Im1"); set by the writer
    double X = 0;         // lower-left corner
    double Y = 0;
    double Width = 0;
    double Height = 0;

    bool operator==(const pdfPageImage&) const = default;
};

// A styled piece of a placed line: a paragraphLineFragment plus the font resource name.
struct pdfPageLineFragment {
    shapedText Text;
    double Width = 0;  // natural width
    double FontSize = 0;
    double LetterSpacing = 0;
    pdfFontKey FontKey;
    std::string FontName;  // font resource name; set by the writer
    pdfColor Color;
    bool Underline = false;
    bool Strikethrough = false;
    double BaselineShift = 0;
    std::string StyleClasses;
    std::string LinkHref;
    std::string AnchorID;
    std::string FootnoteID;
    std::string ImageID;
    double ImageHeight = 0;

    bool operator==(const pdfPageLineFragment&) const = default;
};

// The page fragment copied from a broken line's fragment, FontName empty.
pdfPageLineFragment pdfPageLineFragmentFrom(const paragraphLineFragment& f);

// One placed text line.
struct pdfPageLine {
    double X = 0;  // start of the line
    double Y = 0;  // baseline
    double FontSize = 0;
    double LetterSpacing = 0;
    pdfFontKey FontKey;    // never empty once on a page
    std::string FontName;  // font resource name; set by the writer
    pdfColor Color;
    bool Underline = false;
    bool Strikethrough = false;
    shapedText Text;                             // the whole line's glyphs
    std::vector<pdfPageLineFragment> Fragments;  // empty for a line in one style and font
    double ExtraWordSpacing = 0;
    double ExtraCharSpacing = 0;
    paragraphLineBreakStats BreakStats;

    bool operator==(const pdfPageLine&) const = default;
};

// One clickable rectangle. The writer numbers the annotations of the file one after
// another in page order as it writes them: a book dense in notes holds hundreds of
// thousands, so none keeps its number.
struct pdfLinkAnnotation {
    pdfRect Rect;
    fb2::CompactString Href;  // "#" + anchor id, or an external URI

    bool operator==(const pdfLinkAnnotation&) const = default;
};

// One printed-footnote reference found on a page or in a line.
struct pdfPrintedFootnoteRef {
    std::string ID;     // trimmed footnote id
    std::string Label;  // trimmed text of the reference as printed

    bool operator==(const pdfPrintedFootnoteRef&) const = default;
};

// One run of glyphs of one font at one position: a line without fragments, or one
// fragment of a line.
struct pdfPackedTextRun {
    std::uint32_t Font = 0;        // index into the document's list of packed font keys
    std::uint32_t GlyphCount = 0;  // glyphs of the run, packed one after another in
                                   // pdfPackedTextLists::Glyphs from the end of the previous run's
    std::uint32_t GlyphBytes = 0;  // their bytes there
    double FontSize = 0;
    double LetterSpacing = 0;  // the line's extra character spacing included
    double X = 0;
    double Y = 0;  // baseline shift included
    double ExtraWordSpacing = 0;
    pdfColor Color;

    bool operator==(const pdfPackedTextRun&) const = default;
};

// The text of a page whose layout is final, packed: everything its content stream
// needs of the lines, in drawing order, with the underline and strike-through
// operators already written. Font names and subset glyph ids are filled in when the
// stream is written.
struct pdfPackedTextLists {
    std::vector<pdfPackedTextRun> Runs;
    std::string Glyphs;       // per glyph what draws it: its face's id, advance, offsets, kind
                              // and whether it is a space, in a few bytes (see the writer)
    std::string Decorations;  // content operators, drawn after the text
};

// What a page keeps of its packed lists: them deflated in Deflated (InflatedSize bytes
// when inflated, see the writer), or as they are where they could not be deflated
// (Stored). The writer may move Deflated out to a file until the stream is written:
// SpooledSize bytes at SpooledAt there, Deflated itself empty.
struct pdfPackedPageText {
    std::string Deflated;
    std::size_t InflatedSize = 0;
    std::uint64_t SpooledAt = 0;
    std::uint32_t SpooledSize = 0;
    bool Stored = false;
    // The vertical extent of the packed lines, each from 0.2 font sizes below its
    // baseline to one font size above it, as the footnote placement measures pages.
    bool HasLineExtent = false;
    double LinesTop = 0;
    double LinesBottom = 0;

    bool empty() const { return Deflated.empty() && SpooledSize == 0; }
    bool operator==(const pdfPackedPageText&) const = default;
};

// The target ids of a page in the order they were added: one pointer, null while
// empty, else one block holding the count, the bytes used and held, and the ids one
// after another, each after its length (seven bits a byte, the last byte's high bit
// clear). A page of a book dense in notes lists hundreds of ids, mostly shorter than
// a string's own record. Reads give views into the block, which stay valid until the
// list is changed.
class pdfAnchorList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;

        const_iterator() = default;
        explicit const_iterator(const unsigned char* at) : at_(at) {}
        std::string_view operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator t = *this;
            ++*this;
            return t;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        friend class pdfAnchorList;
        const unsigned char* at_ = nullptr;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    pdfAnchorList() = default;
    pdfAnchorList(std::initializer_list<std::string_view> ids);
    pdfAnchorList(const std::vector<std::string>& ids);
    pdfAnchorList(const pdfAnchorList& o);
    pdfAnchorList(pdfAnchorList&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    pdfAnchorList& operator=(const pdfAnchorList& o);
    pdfAnchorList& operator=(pdfAnchorList&& o) noexcept;
    ~pdfAnchorList() { std::free(p_); }

    bool empty() const { return size() == 0; }
    std::size_t size() const;
    const_iterator begin() const;
    const_iterator end() const;
    bool contains(std::string_view id) const;
    // Where an id starts in the list, as a number below 2^32, and the id at such a
    // place: a compact handle on an id while the list is not changed.
    std::uint32_t place(const_iterator it) const {
        return static_cast<std::uint32_t>(it.at_ - bytes());
    }
    std::string_view at(std::uint32_t place) const { return *const_iterator(bytes() + place); }
    // Adds id at the end, even when the list has it already.
    void push_back(std::string_view id);
    // Holds the ids without spare room.
    void shrink_to_fit();
    void clear();

    bool operator==(const pdfAnchorList& o) const;

private:
    struct header {
        std::uint32_t count = 0;
        std::uint32_t used = 0;  // bytes of the ids and their lengths
        std::uint32_t held = 0;  // bytes of room for them
    };
    const header* head() const { return static_cast<const header*>(p_); }
    header* head() { return static_cast<header*>(p_); }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(p_) + sizeof(header); }
    unsigned char* bytes() { return static_cast<unsigned char*>(p_) + sizeof(header); }
    void reserveBytes(std::size_t n);

    void* p_ = nullptr;
};

// A book of many short sections has a page for each, and most pages draw no rule,
// border or image and hold no link: those lists are one pointer wide while empty.
struct pdfPage {
    std::int64_t ObjectID = 0;   // set by the writer
    std::int64_t ContentID = 0;  // set by the writer
    pdfSparseList<pdfPageRect> Backgrounds;
    pdfSparseList<pdfPageBorder> Borders;
    pdfSparseList<pdfPageStroke> Strokes;
    std::vector<pdfPageLine> Lines;
    pdfPackedPageText PackedText;  // lines packed once the page was left; drawn before Lines
    // With printed footnotes, the references of the packed lines in reading order, each
    // once, as they were when packed (page-local labels applied).
    pdfSparseList<pdfPrintedFootnoteRef> PackedFootnoteRefs;
    pdfSparseList<pdfPageImage> Images;
    pdfAnchorList Anchors;  // target ids on the page, trimmed, each once, first placement order
    pdfSparseList<pdfLinkAnnotation> Annotations;

    bool operator==(const pdfPage&) const = default;
};

// The outcome of laying a document (or a footnote queue) out.
struct pdfPageLayoutResult {
    std::vector<pdfPage> Pages;
    pdfUsedGlyphs UsedGlyphs;
};

}  // namespace zevo::convert::pdf::model
