// The reading-order structure plan: a prepared book as a flat list of units, each a
// stretch of the book that starts on a new page, plus the contents tree and the
// landmarks. The PDF writer lays its pages out unit by unit; the plain-text and
// Markdown writers render unit by unit.
//
// The plan decides which sections become units of their own (titled sections at the
// depths where the book's styles ask for a page break) and which stay inside their
// parent, and how contents entries nest: titled sections hang under their titled
// ancestors whether or not they were split, and the entries of untitled sections rise
// to their parent's level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "content/content.h"
#include "fb2/model.h"

namespace zevo::convert::structure {

enum UnitKind : int {
    UnitCover = 0,
    UnitBodyImage = 1,
    UnitBodyIntro = 2,
    UnitSection = 3,
    UnitFootnotesBody = 4,
    UnitAnnotation = 5,  // named for the writers' dumps; the builder makes none
    UnitTOC = 6,         // likewise
};

// A book of a hundred thousand sections has as many units: the small fields share
// eight bytes.
struct Unit {
    UnitKind Kind = UnitCover;
    int Depth = 0;            // section nesting depth (1 directly in a body); 0 for other kinds
    int TitleDepth = 0;       // 1 + the number of titled sections enclosing the section; 0 for other kinds
    bool ForceNewPage = false;
    bool IsTopLevel = false;  // the section is a direct child of its body
    std::string ID;           // anchor id of the unit's start
    std::string Title;        // display title
    const fb2::Body* Body = nullptr;        // body-image, body-intro and footnotes-body units
    const fb2::Section* Section = nullptr;  // section units
};

// One contents entry as a tree node, for building a contents list by hand (Contents::From).
struct TOCEntry {
    std::string ID;  // target anchor
    std::string Title;
    bool IncludeInTOC = false;
    std::vector<std::shared_ptr<TOCEntry>> Children;
};

// The contents tree. A book of a hundred thousand sections has as many entries, so they
// are records of numbers in pre-order, each knowing the place past its last
// descendant, with every id and title in one text.
class Contents {
public:
    struct Record {
        std::uint32_t IDAt = 0;
        std::uint32_t IDSize = 0;
        std::uint32_t TitleAt = 0;
        std::uint32_t TitleSize = 0;
        std::uint32_t End = 0;  // the place past the entry's last descendant
        bool IncludeInTOC = false;
    };

    class Range;
    // One entry, valid while its list lives and is not changed.
    class Entry {
    public:
        Entry(const Contents* c, std::size_t place) : c_(c), place_(place) {}
        std::string_view ID() const { return c_->ID(c_->records_[place_]); }
        std::string_view Title() const { return c_->Title(c_->records_[place_]); }
        bool IncludeInTOC() const { return c_->records_[place_].IncludeInTOC; }
        Range Children() const;

    private:
        const Contents* c_;
        std::size_t place_;
    };
    // Sibling entries, in order.
    class Range {
    public:
        class iterator {
        public:
            iterator(const Contents* c, std::size_t place) : c_(c), place_(place) {}
            Entry operator*() const { return Entry(c_, place_); }
            iterator& operator++() {
                place_ = c_->records_[place_].End;
                return *this;
            }
            bool operator==(const iterator& o) const { return place_ == o.place_; }

        private:
            const Contents* c_;
            std::size_t place_;
        };
        Range(const Contents* c, std::size_t from, std::size_t to) : c_(c), from_(from), to_(to) {}
        iterator begin() const { return iterator(c_, from_); }
        iterator end() const { return iterator(c_, to_); }
        bool empty() const { return from_ == to_; }
        std::size_t size() const;

    private:
        const Contents* c_;
        std::size_t from_;
        std::size_t to_;
    };

    // The top-level entries.
    Range Top() const { return Range(this, 0, records_.size()); }
    // The entry at a place in pre-order (0 is the first top-level one).
    Entry at(std::size_t place) const { return Entry(this, place); }
    bool empty() const { return records_.empty(); }
    void clear();

    // The records in pre-order, and the texts they name.
    const std::vector<Record>& Records() const { return records_; }
    std::string_view ID(const Record& r) const { return std::string_view(text_).substr(r.IDAt, r.IDSize); }
    std::string_view Title(const Record& r) const { return std::string_view(text_).substr(r.TitleAt, r.TitleSize); }

    // Building in pre-order: Open adds an entry after everything added so far and gives
    // its place; Close makes the entries added since its descendants (called again, it
    // takes in the ones added since then too).
    std::size_t Open(std::string_view id, std::string_view title, bool listed);
    void Close(std::size_t place);
    // Adds an entry without children in front of all the others.
    void PushFront(std::string_view id, std::string_view title, bool listed);
    // Drops the spare room the list grew with.
    void shrink_to_fit();

    // The entries of a tree in pre-order; missing entries of a list are left out.
    static Contents From(const std::vector<std::shared_ptr<TOCEntry>>& entries);

private:
    std::uint32_t addText(std::string_view s);

    std::vector<Record> records_;
    std::string text_;
};

inline Contents::Range Contents::Entry::Children() const {
    return Range(c_, place_ + 1, c_->records_[place_].End);
}

struct LandmarkInfo {
    std::string CoverID;  // the cover's id when there is a cover unit
    std::string StartID;  // where reading starts
    std::string TOCID;    // left empty by the builder
    std::string TOCLabel;  // left empty by the builder
};

struct Plan {
    std::vector<Unit> Units;  // reading order
    Contents TOC;
    LandmarkInfo Landmarks;
};

// Builds the plan of a prepared book. Reads Book, CoverID, OutputFormat and
// FootnotesMode and the book's page-break rules; changes nothing. The plan points into
// the book and must not outlive it. Fails only with "nil content or book". Without
// contents the plan's TOC stays empty (the units are the same), for a writer that
// shows no contents.
common::Result<std::unique_ptr<Plan>> BuildPlan(const content::Content* c, bool contents = true);

}  // namespace zevo::convert::structure
