// Layout blocks: the book as one flat list in reading order. Every title line,
// paragraph, verse, image, vignette, table, contents entry and forced page start is a
// block carrying its text, its styled inline runs, its links and the names from which
// its style is resolved. A block list owns its blocks; a block owns its lists and
// shares its table with the book.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/packed.h"
#include "css/model.h"
#include "fb2/model.h"

namespace zevo::convert::pdf::model {

enum pdfBlockKind : std::uint8_t {
    pdfBlockParagraph = 0,
    pdfBlockHeading = 1,
    pdfBlockSubtitle = 2,
    pdfBlockPoem = 3,
    pdfBlockTextAuthor = 4,
    pdfBlockEmptyLine = 5,
    pdfBlockImage = 6,
    pdfBlockTOCEntry = 7,
    pdfBlockPageBreak = 8,
    pdfBlockTable = 9,
    pdfBlockTableCell = 10,  // never collected; the style of one table cell
};
// "paragraph", "heading", "subtitle", "poem", "text-author", "empty-line", "image",
// "toc-entry", "page-break", "table", "table-cell"; "unknown" for any other value.
std::string_view String(pdfBlockKind k);

// One styled piece of a block's text; neighbours equal in every other field are merged.
// A book has many of them and most carry text and flags only, so every text is one
// word: empty, up to seven bytes in the word itself, else one allocation.
struct pdfInlineRun {
    fb2::CompactString Text;            // empty for an inline image
    fb2::CompactString StyleClasses;    // classes of the inline element and its ancestors
    fb2::CompactString ContextClasses;  // classes of the surrounding block (set at layout)
    fb2::CompactString LinkHref;        // "#" + id for an internal or footnote link, else the URL
    fb2::CompactString AnchorID;        // the back-link anchor this piece carries
    fb2::CompactString FootnoteID;      // the footnote it refers to, when its link points at one
    fb2::CompactString ImageID;         // an inline image's binary id
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;
    bool Subscript = false;  // never both Subscript and Superscript
    bool Superscript = false;
    bool Code = false;

    bool operator==(const pdfInlineRun&) const = default;
};

// One run of a block's run list as it is read: its texts and flags in place, never
// copied (a text the run does not carry reads as empty). It converts to a run of its own.
struct pdfInlineRunView {
    const fb2::CompactString& Text;
    const fb2::CompactString& StyleClasses;
    const fb2::CompactString& ContextClasses;
    const fb2::CompactString& LinkHref;
    const fb2::CompactString& AnchorID;
    const fb2::CompactString& FootnoteID;
    const fb2::CompactString& ImageID;
    bool Bold;
    bool Italic;
    bool Underline;
    bool Strikethrough;
    bool Subscript;
    bool Superscript;
    bool Code;

    operator pdfInlineRun() const {
        return {Text, StyleClasses, ContextClasses, LinkHref, AnchorID, FootnoteID, ImageID,
                Bold, Italic,         Underline,     Strikethrough, Subscript, Superscript, Code};
    }
    friend bool operator==(const pdfInlineRunView& a, const pdfInlineRun& b) {
        return a.Text == b.Text && a.StyleClasses == b.StyleClasses && a.ContextClasses == b.ContextClasses &&
               a.LinkHref == b.LinkHref && a.AnchorID == b.AnchorID && a.FootnoteID == b.FootnoteID &&
               a.ImageID == b.ImageID && a.Bold == b.Bold && a.Italic == b.Italic && a.Underline == b.Underline &&
               a.Strikethrough == b.Strikethrough && a.Subscript == b.Subscript && a.Superscript == b.Superscript &&
               a.Code == b.Code;
    }
    friend bool operator==(const pdfInlineRunView& a, const pdfInlineRunView& b) { return a == pdfInlineRun(b); }
};

// A block's runs, one pointer wide and held in one allocation of exactly their size:
// null while there are none, else the count, a tag a run (which of its texts it
// carries, and its flags) and then only the texts the runs carry, in run order. Most
// runs carry a text and perhaps classes, so a run takes a word or two where a whole
// run record takes eight. The list is made whole from runs (a vector, a list of them,
// one run added) and read run by run as views; it converts to a vector of runs.
class pdfRunList {
public:
    using value_type = pdfInlineRun;
    using vector_type = std::vector<pdfInlineRun>;

    // Reads the runs in order; each step reads one tag.
    class const_iterator {
    public:
        using value_type = pdfInlineRun;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using reference = pdfInlineRunView;

        const_iterator() = default;
        pdfInlineRunView operator*() const { return view(tags_[i_], words_ + word_); }
        const_iterator& operator++() {
            word_ += textCount(tags_[i_]);
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

    private:
        friend class pdfRunList;
        const_iterator(const std::uint16_t* tags, const fb2::CompactString* words, std::size_t i)
            : tags_(tags), words_(words), i_(i) {}

        const std::uint16_t* tags_ = nullptr;
        const fb2::CompactString* words_ = nullptr;
        std::size_t i_ = 0;
        std::size_t word_ = 0;
    };

    pdfRunList() = default;
    pdfRunList(std::initializer_list<pdfInlineRun> runs) { fill(runs.begin(), runs.size()); }
    pdfRunList(const vector_type& runs) { fill(runs.data(), runs.size()); }
    pdfRunList(vector_type&& runs) {
        fill(runs.data(), runs.size());
        runs.clear();
    }
    pdfRunList(const pdfRunList& o);
    pdfRunList(pdfRunList&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    pdfRunList& operator=(const pdfRunList& o) {
        if (this != &o) {
            pdfRunList copy(o);
            std::swap(h_, copy.h_);
        }
        return *this;
    }
    pdfRunList& operator=(pdfRunList&& o) noexcept {
        if (this != &o) {
            clear();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~pdfRunList() { clear(); }

    // A copy as a vector; an expiring list moves its texts out.
    operator vector_type() const& { return vector_type(begin(), end()); }
    operator vector_type() &&;

    bool empty() const { return h_ == nullptr; }
    std::size_t size() const { return h_ ? h_->count : 0; }
    const_iterator begin() const { return h_ ? const_iterator(tags(), words(), 0) : const_iterator(); }
    const_iterator end() const { return h_ ? const_iterator(tags(), words(), h_->count) : const_iterator(); }
    pdfInlineRunView operator[](std::size_t i) const {
        const std::uint16_t* t = tags();
        std::size_t word = 0;
        for (std::size_t k = 0; k < i; ++k) word += textCount(t[k]);
        return view(t[i], words() + word);
    }
    pdfInlineRunView at(std::size_t i) const {
        if (i >= size()) throw std::out_of_range("pdfRunList::at");
        return (*this)[i];
    }
    pdfInlineRunView front() const { return (*this)[0]; }
    pdfInlineRunView back() const { return (*this)[size() - 1]; }

    // The list made again with one more run.
    void push_back(pdfInlineRun r);
    void assign(std::size_t n, const pdfInlineRun& r) { *this = pdfRunList(vector_type(n, r)); }
    void clear() noexcept;

    // Calls f with every run's classes and context classes it carries, to change in
    // place (to another text, not to none).
    template <typename F>
    void forEachClasses(F f) {
        if (!h_) return;
        const std::uint16_t* t = tags();
        fb2::CompactString* w = words();
        for (std::uint32_t i = 0; i < h_->count; ++i) {
            if (t[i] & kText) ++w;
            if (t[i] & kStyleClasses) f(*w++);
            if (t[i] & kContextClasses) f(*w++);
            w += textCount(std::uint16_t(t[i] & ~(kText | kStyleClasses | kContextClasses)));
        }
    }

    friend bool operator==(const pdfRunList& a, const pdfRunList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const pdfRunList& a, const vector_type& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // A tag's low bits say which texts the run carries, in the run's field order; the
    // bits above them are its flags.
    enum : std::uint16_t {
        kText = 1 << 0,
        kStyleClasses = 1 << 1,
        kContextClasses = 1 << 2,
        kLinkHref = 1 << 3,
        kAnchorID = 1 << 4,
        kFootnoteID = 1 << 5,
        kImageID = 1 << 6,
        kTexts = (1 << 7) - 1,
        kBold = 1 << 7,
        kItalic = 1 << 8,
        kUnderline = 1 << 9,
        kStrikethrough = 1 << 10,
        kSubscript = 1 << 11,
        kSuperscript = 1 << 12,
        kCode = 1 << 13,
    };
    struct Header {
        std::uint32_t count;
    };
    static constexpr std::size_t kWord = sizeof(fb2::CompactString);
    static_assert(sizeof(fb2::CompactString) == 8 && alignof(fb2::CompactString) <= kWord);

    static std::size_t textCount(std::uint16_t tag) { return std::size_t(std::popcount(unsigned(tag & kTexts))); }
    // Where the texts start: past the count and the tags, on a word's bound.
    static std::size_t textsOffset(std::size_t count) {
        return (sizeof(Header) + count * sizeof(std::uint16_t) + kWord - 1) / kWord * kWord;
    }
    const std::uint16_t* tags() const { return reinterpret_cast<const std::uint16_t*>(h_ + 1); }
    std::uint16_t* tags() { return reinterpret_cast<std::uint16_t*>(h_ + 1); }
    const fb2::CompactString* words() const {
        return reinterpret_cast<const fb2::CompactString*>(reinterpret_cast<const char*>(h_) + textsOffset(h_->count));
    }
    fb2::CompactString* words() {
        return reinterpret_cast<fb2::CompactString*>(reinterpret_cast<char*>(h_) + textsOffset(h_->count));
    }
    static const fb2::CompactString& none() {
        static const fb2::CompactString empty;
        return empty;
    }
    static pdfInlineRunView view(std::uint16_t tag, const fb2::CompactString* w) {
        auto next = [&](std::uint16_t bit) -> const fb2::CompactString& { return (tag & bit) ? *w++ : none(); };
        const fb2::CompactString& text = next(kText);
        const fb2::CompactString& classes = next(kStyleClasses);
        const fb2::CompactString& context = next(kContextClasses);
        const fb2::CompactString& href = next(kLinkHref);
        const fb2::CompactString& anchor = next(kAnchorID);
        const fb2::CompactString& footnote = next(kFootnoteID);
        const fb2::CompactString& image = next(kImageID);
        return {text,
                classes,
                context,
                href,
                anchor,
                footnote,
                image,
                (tag & kBold) != 0,
                (tag & kItalic) != 0,
                (tag & kUnderline) != 0,
                (tag & kStrikethrough) != 0,
                (tag & kSubscript) != 0,
                (tag & kSuperscript) != 0,
                (tag & kCode) != 0};
    }
    // Makes the list of the n runs from copies of their texts (const runs), or from the
    // texts themselves (the runs are left without them).
    template <typename Run>
    void fill(Run* runs, std::size_t n);
    // Room for n runs carrying the given number of texts, the count set and no text made.
    static Header* allocate(std::size_t n, std::size_t texts);
    static std::uint16_t tagOf(const pdfInlineRun& r);

    Header* h_ = nullptr;
};

// A link over the rune range [Start, End) of a block's Text.
struct pdfTextLink {
    int Start = 0;
    int End = 0;
    fb2::CompactString Href;

    bool operator==(const pdfTextLink&) const = default;
};

// A container held behind one pointer (a css::Box, which copies deeply), null while
// empty, for the lists and maps most blocks never fill.
template <typename C>
class pdfHeldContainer {
protected:
    pdfHeldContainer() = default;
    pdfHeldContainer(C c) { hold(std::move(c)); }

    void hold(C c) {
        if (c.empty())
            p_.reset();
        else
            p_ = std::move(c);
    }
    C& grow() {
        if (!p_) p_ = C();
        return *p_;
    }
    // An empty container that stays empty where none is held: only its bounds are ever
    // taken through a mutable reference.
    static C& none() {
        static C empty;
        return empty;
    }
    const C& held() const { return p_ ? *p_ : none(); }

    css::Box<C> p_;  // null while empty
};

// A list most blocks leave empty, one pointer wide while it is (a book has many
// blocks); it reads like the vector it holds.
template <typename T>
class pdfSparseList : private pdfHeldContainer<std::vector<T>> {
    using base = pdfHeldContainer<std::vector<T>>;
    using base::grow;
    using base::held;
    using base::p_;

public:
    using vector_type = std::vector<T>;
    using value_type = T;
    using const_iterator = typename vector_type::const_iterator;
    using iterator = typename vector_type::iterator;

    pdfSparseList() = default;
    pdfSparseList(vector_type v) : base(std::move(v)) {}
    pdfSparseList& operator=(vector_type v) {
        this->hold(std::move(v));
        return *this;
    }

    operator const vector_type&() const { return held(); }

    bool empty() const { return !p_ || p_->empty(); }
    std::size_t size() const { return p_ ? p_->size() : 0; }
    const T& operator[](std::size_t i) const { return (*p_)[i]; }
    T& operator[](std::size_t i) { return (*p_)[i]; }
    const T& front() const { return p_->front(); }
    const T& back() const { return p_->back(); }
    const_iterator begin() const { return held().begin(); }
    const_iterator end() const { return held().end(); }
    iterator begin() { return p_ ? p_->begin() : iterator(); }
    iterator end() { return p_ ? p_->end() : iterator(); }

    void push_back(T v) { grow().push_back(std::move(v)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return grow().emplace_back(std::forward<Args>(args)...);
    }
    void clear() { p_.reset(); }
    // As std::erase_if; an emptied list lets its vector go.
    template <typename Pred>
    std::size_t erase_if(Pred pred) {
        if (!p_) return 0;
        const std::size_t n = std::erase_if(*p_, pred);
        if (p_->empty()) p_.reset();
        return n;
    }

    friend bool operator==(const pdfSparseList& a, const pdfSparseList& b) { return a.held() == b.held(); }
    friend bool operator==(const pdfSparseList& a, const vector_type& b) { return a.held() == b; }
};

// A cell's place (row, column) in the grid of placed table cells.
struct pdfTableCellKey {
    int Row = 0;
    int Column = 0;

    bool operator==(const pdfTableCellKey&) const = default;
    std::strong_ordering operator<=>(const pdfTableCellKey&) const = default;
};

// The runs of a table's cells by their place.
using pdfTableCellRunMap = std::map<pdfTableCellKey, std::vector<pdfInlineRun>>;

// What only some blocks have: an image block's image, the links of a text with links,
// a table block's table and its cells' runs, a back-link block's references.
struct pdfBlockExtras {
    fb2::CompactString ImageID;  // no "#"
    std::vector<pdfTextLink> Links;
    // Held by the block: the table outlives the book's bodies.
    fb2::Ptr<const fb2::Table> Table;
    // Pre-built runs of table cells in the default footnote mode; none otherwise (held
    // apart: the record is made for every block with links or references).
    css::Box<pdfTableCellRunMap> TableCellRuns;
    fb2::CompactString BacklinkRefIDs;  // in order, each followed by a zero byte

    bool empty() const {
        return ImageID.empty() && Links.empty() && !Table && cellRuns().empty() && BacklinkRefIDs.empty();
    }
    // The cells' runs, or an empty map.
    const pdfTableCellRunMap& cellRuns() const {
        static const pdfTableCellRunMap none;
        return TableCellRuns ? *TableCellRuns : none;
    }
    bool operator==(const pdfBlockExtras& o) const {
        return ImageID == o.ImageID && Links == o.Links && Table == o.Table && cellRuns() == o.cellRuns() &&
               BacklinkRefIDs == o.BacklinkRefIDs;
    }
};

// A block's extras behind one pointer, null while it has none.
class pdfHeldBlockExtras : private pdfHeldContainer<pdfBlockExtras> {
    using base = pdfHeldContainer<pdfBlockExtras>;

public:
    const pdfBlockExtras& get() const { return held(); }
    pdfBlockExtras& edit() { return grow(); }
    bool has() const { return p_.has_value(); }
    // Lets the record go once nothing is left in it.
    void trim() {
        if (p_ && p_->empty()) p_.reset();
    }

    bool operator==(const pdfHeldBlockExtras& o) const { return held() == o.held(); }
};

// The texts are one word each (short ones held in the word), the runs and the fields
// only some blocks have one pointer each, and the fields are ordered to leave no gaps:
// a book has many blocks. Text is left empty where it would only repeat the runs (their
// texts joined, white space collapsed); whoever reads the whole text of a block with
// runs takes layout's pdfBlockText.
struct pdfTextBlock {
    pdfBlockKind Kind = pdfBlockParagraph;
    bool StripRootHorizontalMargins = false;
    int Depth = 0;          // title depth (see the block builders)
    fb2::CompactString ID;  // the anchor id links and the outline point at; empty for none
    fb2::CompactString Text;  // plain text, white space collapsed; alt text, unit or entry title
    pdfRunList Runs;
    fb2::CompactString StyleName;       // the named style the resolver starts from
    fb2::CompactString StyleClasses;    // the block's own classes, space separated, each once
    fb2::CompactString ContextClasses;  // the classes of the containers it sits in
    pdfHeldBlockExtras Extras;          // read and set through the members below

    // The image an image block shows (no "#").
    const fb2::CompactString& ImageID() const { return Extras.get().ImageID; }
    void SetImageID(fb2::CompactString id) { set(&pdfBlockExtras::ImageID, std::move(id)); }
    // Links over rune ranges of Text.
    const std::vector<pdfTextLink>& Links() const { return Extras.get().Links; }
    void SetLinks(std::vector<pdfTextLink> links) { set(&pdfBlockExtras::Links, std::move(links)); }
    void AddLink(pdfTextLink link) { Extras.edit().Links.push_back(std::move(link)); }
    // As std::erase_if on the links.
    template <typename Pred>
    std::size_t EraseLinksIf(Pred pred) {
        if (Links().empty()) return 0;
        const std::size_t n = std::erase_if(Extras.edit().Links, pred);
        Extras.trim();
        return n;
    }
    // The table a table block lays out.
    const fb2::Ptr<const fb2::Table>& Table() const { return Extras.get().Table; }
    void SetTable(fb2::Ptr<const fb2::Table> table) { set(&pdfBlockExtras::Table, std::move(table)); }
    const pdfTableCellRunMap& TableCellRuns() const { return Extras.get().cellRuns(); }
    void SetTableCellRuns(pdfTableCellRunMap runs) {
        if (runs.empty()) {
            if (!Extras.has()) return;
            Extras.edit().TableCellRuns.reset();
        } else {
            Extras.edit().TableCellRuns = std::move(runs);
        }
        Extras.trim();
    }
    // The cells' runs to change in place; null where there are none.
    pdfTableCellRunMap* MutableTableCellRuns() {
        return TableCellRuns().empty() ? nullptr : &*Extras.edit().TableCellRuns;
    }
    // A back-link block's reference ids, in order (held as one text: a book has a
    // back-link block for every note).
    bool HasBacklinkRefIDs() const { return !Extras.get().BacklinkRefIDs.empty(); }
    std::vector<std::string> BacklinkRefIDs() const {
        std::vector<std::string> ids;
        const std::string_view held = Extras.get().BacklinkRefIDs;
        for (std::size_t at = 0; at < held.size();) {
            const std::size_t end = held.find('\0', at);
            ids.emplace_back(held.substr(at, end - at));
            at = end + 1;
        }
        return ids;
    }
    void SetBacklinkRefIDs(const std::vector<std::string>& ids) {
        std::string held;
        for (const std::string& id : ids) {
            held += id;
            held += '\0';
        }
        set(&pdfBlockExtras::BacklinkRefIDs, fb2::CompactString(held));
    }

    bool operator==(const pdfTextBlock&) const = default;

private:
    template <typename T>
    void set(T pdfBlockExtras::*field, T value) {
        if (!Extras.has() && value == T{}) return;
        Extras.edit().*field = std::move(value);
        Extras.trim();
    }
};

}  // namespace zevo::convert::pdf::model
