// Indexes over a parsed book: which element carries an id (IDIndex), which sections
// of the footnote bodies are notes (FootnoteRefs), and which elements refer to a
// target (ReverseLinkIndex). Each is built from scratch by its builder and is not kept
// up to date afterwards.
//
// Entries point into the book itself: a path holds pointers to live records of the
// model, whose identity fb2::List keeps while lists grow. An index must not outlive
// the book, and a record removed from the book must be kept alive (or its entries
// dropped) while an index still refers to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fb2/id_table.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::fb2 {

// Element kinds of IDIndex entries.
inline constexpr std::string_view kRefBinary = "binary";
inline constexpr std::string_view kRefAuthor = "author";
inline constexpr std::string_view kRefFlow = "flow";
inline constexpr std::string_view kRefSection = "section";
inline constexpr std::string_view kRefImage = "image";
inline constexpr std::string_view kRefCite = "cite";
inline constexpr std::string_view kRefPoem = "poem";
inline constexpr std::string_view kRefTable = "table";
inline constexpr std::string_view kRefTableCell = "table-cell";
inline constexpr std::string_view kRefSubtitle = "subtitle";
inline constexpr std::string_view kRefParagraph = "paragraph";
inline constexpr std::string_view kRefSectionGenerated = "section-generated";

// Reference kinds of ReverseLinkIndex entries.
inline constexpr std::string_view kRefCoverpage = "coverpage";
inline constexpr std::string_view kRefBlockImage = "block-image";
inline constexpr std::string_view kRefInlineImage = "inline-image";
inline constexpr std::string_view kRefInlineLink = "inline-link";
inline constexpr std::string_view kRefExternalLink = "external-link";
inline constexpr std::string_view kRefEmptyHrefLink = "empty-href-link";
inline constexpr std::string_view kRefBrokenLink = "broken-link";

// The key under which references with an empty href are listed.
inline constexpr std::string_view kEmptyHrefKey = "links/empty_href";

// One index entry: the kind of element or reference (one of the kRef constants above,
// which it views), and the path from the outermost container down to the element (for
// a reference: down to the record holding the href). Each entry owns its path; paths
// of different entries may share records.
struct ElementRef {
    std::string_view Type;
    RefPath Path;
};

// A forward iterator over the positions of a container, 0 up to its size, that reads
// each element through the container's At(position).
template <class Owner, class Value, class Pos = std::size_t>
class PositionIterator {
public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    PositionIterator() = default;
    PositionIterator(const Owner* owner, Pos pos) : owner_(owner), pos_(pos) {}
    Value operator*() const { return owner_->At(pos_); }
    PositionIterator& operator++() {
        ++pos_;
        return *this;
    }
    PositionIterator operator++(int) {
        PositionIterator before = *this;
        ++pos_;
        return before;
    }
    bool operator==(const PositionIterator& o) const { return pos_ == o.pos_; }

private:
    const Owner* owner_ = nullptr;
    Pos pos_ = 0;
};

// The ids of a book and the elements carrying them. Writers only ask whether an id is
// taken; the preparation reads the kinds too, and the paths serve its repairs and its
// debug dump. Kept compact for books of very many ids: the ids in one table, a byte of
// kind each, and the paths (when kept) in a vector beside them.
class IDIndex {
public:
    // One entry as read: the id, its kind (one of the kRef constants above, or whatever
    // type it was recorded with) and its path, empty where no path was kept. The views
    // and the path are valid while the index lives and is not changed.
    struct Entry {
        std::string_view ID;
        std::string_view Type;
        const RefPath& Path;
    };

    using Iterator = PositionIterator<IDIndex, Entry>;

    // With keepPaths false, Assign and Add record no paths (every entry reads an empty
    // one), which spares their memory where nothing reads them.
    explicit IDIndex(bool keepPaths = true) : keepPaths_(keepPaths) {}

    // Records id as an element of kind type at path; a repeated id takes the new kind
    // and path (the element met last wins). An empty id is recorded like any other.
    void Assign(std::string_view id, std::string_view type, const RefPath& path = {});
    // Records id unless it is there; true when it was added.
    bool Add(std::string_view id, std::string_view type, const RefPath& path = {});

    bool contains(std::string_view id) const { return kinds_.contains(id); }
    std::optional<Entry> Find(std::string_view id) const;
    // The entry of id; throws std::out_of_range when there is none.
    Entry at(std::string_view id) const;
    std::size_t size() const { return kinds_.size(); }
    bool empty() const { return kinds_.empty(); }

    // The entries in the order their ids were first recorded.
    Entry At(std::size_t pos) const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    // Removes the entries for which pred(entry) holds; the others keep their order.
    template <typename Pred>
    void erase_if(Pred pred);

    // Forgets every path (entries read empty ones from now on) and lets their memory go.
    void DropPaths();
    // Gives back the room reserved beyond the entries.
    void shrink_to_fit();

private:
    std::uint8_t KindOf(std::string_view type);

    IDTable<std::uint8_t> kinds_;          // id to its kind's position in types_
    std::vector<std::string_view> types_;  // the distinct kinds recorded
    std::vector<RefPath> paths_;           // by position, while paths are kept
    bool keepPaths_ = true;
};

template <typename Pred>
void IDIndex::erase_if(Pred pred) {
    IDIndex kept(keepPaths_);
    for (std::size_t pos = 0; pos < size(); ++pos) {
        const Entry e = At(pos);
        if (!pred(std::as_const(e))) kept.Add(e.ID, e.Type, e.Path);
    }
    *this = std::move(kept);
}

// A note's label. Only renumbered notes have one, so an absent label costs a pointer
// and a set one its text on the heap. Reads as a string_view.
class NoteLabel {
public:
    NoteLabel() = default;
    NoteLabel(std::string_view text) { assign(text); }  // NOLINT: a label is its text
    NoteLabel(const char* text) : NoteLabel(std::string_view(text)) {}
    NoteLabel(const std::string& text) : NoteLabel(std::string_view(text)) {}
    NoteLabel(const NoteLabel& o) : NoteLabel(o.view()) {}
    NoteLabel(NoteLabel&&) noexcept = default;
    NoteLabel& operator=(const NoteLabel& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    NoteLabel& operator=(NoteLabel&&) noexcept = default;

    bool empty() const { return text_ == nullptr; }
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }  // NOLINT: reads as its text

    friend bool operator==(const NoteLabel& a, const NoteLabel& b) { return a.view() == b.view(); }
    template <class T>
        requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, NoteLabel>)
    friend bool operator==(const NoteLabel& a, const T& b) {
        return a.view() == std::string_view(b);
    }

private:
    void assign(std::string_view text) {
        if (text.empty()) {
            text_.reset();
        } else {
            text_ = std::make_unique<std::string>(text);
        }
    }

    std::unique_ptr<std::string> text_;
};

// One note of a footnote body.
struct FootnoteRef {
    int BodyIdx = 0;     // position of the footnote body in Bodies
    int SectionIdx = 0;  // position of the note among the body's top-level sections
    int BodyNum = 0;     // 1-based among the footnote bodies; 0 unless labels were renumbered
    int NoteNum = 0;     // 1-based position in its body; 0 unless labels were renumbered
    NoteLabel DisplayText;  // the note's label; empty unless labels were renumbered

    bool operator==(const FootnoteRef&) const = default;
};

// Note id (without "#") to the note; iterates in the order the notes were added.
using FootnoteRefs = IDTable<FootnoteRef>;

// Target key to the references to it, in the order the walk meets them (never an
// empty list). The key of an internal reference is its href without the first "#";
// external and unrecognised hrefs are their own keys; empty hrefs use kEmptyHrefKey.
using ReverseLinkIndex = std::map<std::string, std::vector<ElementRef>, std::less<>>;

// The ids of binaries, authors, flows (annotations, history, epigraphs), sections,
// body and block images, cites, poems, tables and their cells, subtitles and
// paragraphs; with keepPaths false, without their paths.
IDIndex BuildIDIndex(FictionBook& book, bool keepPaths = true);

// The top-level sections of the footnote bodies that have an id; a repeated id keeps
// the first note. Sections without an id and repeats are skipped with Debug records.
FootnoteRefs BuildFootnotesIndex(const FictionBook& book, const utils::log::Logger& log);

// Every href of the cover page, body and block images, inline images and links (in
// titles, annotations, epigraphs, sections, cites, poem subtitles and verses, table
// cells). An href that is neither internal, empty nor external is logged as
// "Link with unrecognized scheme". With keepPaths false the entries have empty paths.
ReverseLinkIndex BuildReverseLinkIndex(FictionBook& book, const utils::log::Logger& log, bool keepPaths = true);

// True when href begins (ignoring case) with "http://", "https://", "ftp://",
// "ftps://" or "mailto:" and has something after it.
bool HasExternalScheme(std::string_view href);

}  // namespace zevo::fb2
