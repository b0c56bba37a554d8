// Layout blocks: the book as one flat list in reading order. Every title line,
// paragraph, verse, image, vignette, table, contents entry and forced page start is a
// block carrying its text, its styled inline runs, its links and the names from which
// its style is resolved. A block list owns its blocks; a block owns its lists and
// shares its table with the book.
#pragma once

#include <algorithm>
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

// A block's runs, one pointer wide (a common::PackedArray: null while there are none,
// else one allocation holding the count, the room and the runs; a book has many
// blocks, most with one or two runs). It reads like a vector of runs and converts to
// and from one.
class pdfRunList {
public:
    using value_type = pdfInlineRun;
    using vector_type = std::vector<pdfInlineRun>;
    using iterator = pdfInlineRun*;
    using const_iterator = const pdfInlineRun*;

    pdfRunList() = default;
    pdfRunList(std::initializer_list<pdfInlineRun> runs) { append(runs.begin(), runs.end()); }
    pdfRunList(const vector_type& runs) { append(runs.data(), runs.data() + runs.size()); }
    pdfRunList(vector_type&& runs) {
        runs_.reserve(runs.size());
        for (pdfInlineRun& r : runs) runs_.emplace_back(std::move(r));
    }

    // A copy as a vector; an expiring list moves its runs out.
    operator vector_type() const& { return vector_type(begin(), end()); }
    operator vector_type() && {
        vector_type out(std::make_move_iterator(begin()), std::make_move_iterator(end()));
        clear();
        return out;
    }

    bool empty() const { return runs_.empty(); }
    std::size_t size() const { return runs_.size(); }
    pdfInlineRun* data() { return runs_.data(); }
    const pdfInlineRun* data() const { return runs_.data(); }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    pdfInlineRun& operator[](std::size_t i) { return runs_[i]; }
    const pdfInlineRun& operator[](std::size_t i) const { return runs_[i]; }
    pdfInlineRun& at(std::size_t i) {
        if (i >= size()) throw std::out_of_range("pdfRunList::at");
        return runs_[i];
    }
    const pdfInlineRun& at(std::size_t i) const { return const_cast<pdfRunList*>(this)->at(i); }
    pdfInlineRun& front() { return runs_[0]; }
    const pdfInlineRun& front() const { return runs_[0]; }
    pdfInlineRun& back() { return runs_.back(); }
    const pdfInlineRun& back() const { return runs_.back(); }

    void push_back(const pdfInlineRun& r) { runs_.emplace_back(r); }
    void push_back(pdfInlineRun&& r) { runs_.emplace_back(std::move(r)); }
    template <typename... Args>
    pdfInlineRun& emplace_back(Args&&... args) {
        return runs_.emplace_back(std::forward<Args>(args)...);
    }
    void assign(std::size_t n, const pdfInlineRun& r) {
        common::PackedArray<pdfInlineRun> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.emplace_back(r);
        runs_ = std::move(out);
    }
    void clear() { runs_.clear(); }
    std::size_t capacity() const { return runs_.capacity(); }
    void reserve(std::size_t n) { runs_.reserve(n); }
    void shrink_to_fit() { runs_.shrink_to_fit(); }
    void swap(pdfRunList& o) noexcept { std::swap(runs_, o.runs_); }

    friend bool operator==(const pdfRunList& a, const pdfRunList& b) { return a.runs_ == b.runs_; }
    friend bool operator==(const pdfRunList& a, const vector_type& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Runs are moved into a new block one by one when the list grows.
    static_assert(std::is_nothrow_move_constructible_v<pdfInlineRun>);

    void append(const pdfInlineRun* from, const pdfInlineRun* to) {
        runs_.reserve(size() + static_cast<std::size_t>(to - from));
        for (; from != to; ++from) runs_.emplace_back(*from);
    }

    common::PackedArray<pdfInlineRun> runs_;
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
    std::vector<std::string> BacklinkRefIDs;  // in order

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
    // A back-link block's reference ids, in order.
    const std::vector<std::string>& BacklinkRefIDs() const { return Extras.get().BacklinkRefIDs; }
    void SetBacklinkRefIDs(std::vector<std::string> ids) { set(&pdfBlockExtras::BacklinkRefIDs, std::move(ids)); }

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
