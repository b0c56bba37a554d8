// Positions of a KFX book. In reading order every character of text, every image and
// every structural element (a section's page template, a container, a list or table
// part) takes one position (PID, from 0); elements are addressed by their EID. This
// package walks finished storylines into position items and builds from them the
// position map ($264: the EIDs of each section), the position-id map ($265: where each
// EID starts), the location map ($550: a location every 40 positions) and the
// approximate pages; and it gives footnote back-link references their location and page
// numbers over a snapshot of storylines still being built. It reads fragments only, so
// the storyline builder can call it with its pending storyline already turned into its
// two fragments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/texttable.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/kfx/model/fragment.h"

namespace zevo::convert::kfx::ion {
class Writer;
}

namespace zevo::convert::kfx::position {

// An image inside a mixed text element: its EID and the positions of the element before it.
struct InlineImagePos {
    std::int64_t EID = 0;
    std::int64_t Offset = 0;
    bool operator==(const InlineImagePos&) const = default;
};

// One run of positions in reading order. Text views the text chunk fragments the items
// were collected from, so it is valid while that fragment list lives.
struct PositionItem {
    std::int64_t EID = 0;
    std::int64_t Length = 0;    // may be 0 for an empty text
    bool SectionStart = false;  // the first item of a section that starts a chapter
    std::string_view Text{};    // a plain text element's text; empty otherwise
    std::vector<InlineImagePos> InlineImages{};

    // A text element holding nothing but its images, all at offset 0 (one position).
    bool isImageOnly() const;
    bool operator==(const PositionItem&) const = default;
};

// The position items of a whole book kept compact: an EID, a length and the inline
// images of each, without the texts, 16 bytes an item where a PositionItem takes 64.
// Iterating gives each as an Entry, which reads like a PositionItem.
class PositionTable {
public:
    struct Entry {
        std::int64_t EID = 0;
        std::int64_t Length = 0;
        std::span<const InlineImagePos> InlineImages{};
        bool isImageOnly() const;
    };
    class Iterator {
    public:
        Iterator(const PositionTable* table, std::size_t at) : table_(table), at_(at) {}
        Entry operator*() const { return (*table_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        const PositionTable* table_;
        std::size_t at_;
    };

    void Reserve(std::size_t n) { items_.reserve(n); }
    void Add(const PositionItem& item);
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Entry operator[](std::size_t i) const;
    Entry front() const { return (*this)[0]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, items_.size()}; }

private:
    // A length that does not fit its 32 bits is kept aside, the slot marking it.
    static constexpr std::uint32_t kWide = 0xFFFFFFFFu;
    struct Item {
        std::int64_t EID = 0;
        std::uint32_t Length = 0;
        std::uint32_t Images = 0;  // from 1, the item's run in imageRuns_; 0 for none
    };
    std::vector<Item> items_;
    std::vector<InlineImagePos> images_;
    std::vector<std::uint32_t> imageRuns_{0};  // where each run begins in images_, then where the last ends
    std::vector<std::pair<std::uint32_t, std::int64_t>> wide_;  // by item, ascending
};

// An approximate page that starts Offset characters (text) or positions (other items)
// into element EID.
struct PageEntry {
    std::int64_t PageNumber = 0;  // from 1
    std::int64_t EID = 0;
    std::int64_t Offset = 0;
    bool operator==(const PageEntry&) const = default;
};

// Where an FB2 id lies: an element and a character offset into it.
struct anchorTarget {
    std::int64_t EID = 0;
    std::int64_t Offset = 0;
    bool operator==(const anchorTarget&) const = default;
};
// Where each FB2 id lies, by id.
using AnchorTable = common::TextTable<anchorTarget>;

// The EIDs of each section, by name, kept compact: the names one after another in one
// text, and each section's EIDs as the differences from the EID before them, in as few
// bytes as they take (mostly one: a section's EIDs are handed out one after another),
// where a map would take a node and a list of eight bytes an EID for each section of a
// book of many. Iterated in ascending byte order of the names, as (name, EIDs) pairs.
class SectionEIDs {
public:
    // The EIDs of one section, in the order set, read as they are gone through.
    class EIDs {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = std::int64_t;
            using difference_type = std::ptrdiff_t;
            using pointer = const std::int64_t*;
            using reference = std::int64_t;

            Iterator() = default;
            Iterator(const char* at, std::uint32_t left) : at_(at), left_(left) {
                if (left_ > 0) step();
            }
            std::int64_t operator*() const { return value_; }
            Iterator& operator++() {
                if (--left_ > 0) step();
                return *this;
            }
            Iterator operator++(int) {
                Iterator was = *this;
                ++*this;
                return was;
            }
            bool operator==(const Iterator& other) const { return left_ == other.left_; }

        private:
            void step();
            const char* at_ = nullptr;
            std::uint32_t left_ = 0;
            std::int64_t value_ = 0;
        };

        EIDs() = default;
        EIDs(const char* at, std::uint32_t count) : at_(at), count_(count) {}
        Iterator begin() const { return {at_, count_}; }
        Iterator end() const { return {}; }
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }

    private:
        const char* at_ = nullptr;
        std::uint32_t count_ = 0;
    };
    using Entry = std::pair<std::string_view, EIDs>;
    class Iterator {
    public:
        Iterator(const SectionEIDs* of, std::size_t at) : of_(of), at_(at) {}
        Entry operator*() const { return of_->entry(of_->sorted()[at_]); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        const SectionEIDs* of_;
        std::size_t at_;
    };

    SectionEIDs() = default;
    SectionEIDs(std::initializer_list<std::pair<std::string, std::vector<std::int64_t>>> sections);

    // Sets the EIDs of a section, in place of any it had.
    void Set(std::string_view name, std::span<const std::int64_t> eids);
    // The EIDs of a section; none for a section not set.
    EIDs Get(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // A copy of the EIDs of a section; throws std::out_of_range for a section not set.
    std::vector<std::int64_t> at(std::string_view name) const;
    // The sections set, each once.
    std::size_t size() const { return sorted().size(); }
    bool empty() const { return sections_.empty(); }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, sorted().size()}; }

private:
    // A section as set: where its name begins in names_ (it ends where the next one's
    // begins), where its EIDs begin in eids_ and how many there are.
    struct Section {
        std::uint32_t nameAt = 0;
        std::uint32_t eidsAt = 0;
        std::uint32_t count = 0;
    };
    std::string_view name(std::size_t i) const;
    Entry entry(std::uint32_t i) const {
        return {name(i), EIDs(eids_.data() + sections_[i].eidsAt, sections_[i].count)};
    }
    // The place of the last setting of a section, or nullptr.
    const std::uint32_t* find(std::string_view name) const;
    // The last setting of each section, by name.
    const std::vector<std::uint32_t>& sorted() const;

    std::string names_;
    std::string eids_;
    std::vector<Section> sections_;  // in the order set, a section set again once more
    mutable std::vector<std::uint32_t> byName_;  // made again once sections are set
    mutable std::size_t sortedFor_ = 0;          // the sections byName_ was made for
};
// The sections that start a chapter, by name: a table with no node per name, as a book
// may have one for each of hundreds of thousands of sections.
using ChapterStarts = common::TextTable<bool>;
// Text chunk name to its texts.
using ContentSnapshot = std::map<std::string, std::vector<std::string>>;

// The characters of s as positions count them: each code point of valid UTF-8, and each
// byte of an invalid or cut-off sequence, counts one (as common::utf8::RuneCount).
std::int64_t CountCodePoints(std::string_view s);

// The text at a position of a text chunk, or nothing.
using TextLookup = std::function<std::optional<std::string_view>(std::string_view chunk, std::int64_t index)>;

// The texts of text chunks whose fragments hold no value (yet): handed one chunk at a
// time to the visitor, each text a view that lasts as long as the walk.
using ChunkTextsVisitor = std::function<void(std::string_view chunk, std::vector<std::string_view> texts)>;
using ChunkTextsSource = std::function<void(const ChunkTextsVisitor&)>;

// The position items of finished sections, taken from each section's fragments when
// they are made, so that the walks over the book need not read its storylines again. A
// plain text element is held as its chunk and index, and its text and length are read
// when the items are made: a text may still be replaced after its storyline is done.
class SectionWalks;

// The position items of the sections named in sectionNames, in that order (a section's
// page template first, then its storyline's entries, a parent before its children);
// the items of a section in walks (when given) are taken from there, the others walked
// from the fragments.
std::vector<PositionItem> CollectPositionItems(const model::FragmentList* fragments,
                                               const std::vector<std::string>& sectionNames,
                                               const ChapterStarts& chapterStarts, const SectionWalks* walks);

class SectionWalks {
public:
    // Takes the items of a section and its storyline (nullptr for none), once per
    // section; false, nothing taken, when the section has no page template or names
    // another storyline.
    bool Add(const model::Fragment& section, const model::Fragment* storyline);
    bool Has(std::string_view sectionName) const { return find(sectionName) != nullptr; }
    // Appends a taken section's items to out (its page template first, a chapter start
    // when chapterStart), each text read through texts (an element whose text is not
    // found gives none); false, nothing appended, for a section not taken.
    bool Append(std::string_view sectionName, bool chapterStart, const TextLookup& texts,
                std::vector<PositionItem>& out) const;
    std::size_t Len() const { return sections_.size(); }
    // The items a walk of every taken section gives: their page templates and entries.
    std::size_t ItemCount() const { return items_.size() + sections_.size(); }

private:
    template <typename Out>
    friend void collectItems(const model::FragmentList*, const std::vector<std::string>&, const ChapterStarts&,
                             const SectionWalks*, Out&, const ChunkTextsSource*, SectionWalks*);
    template <typename Texts, typename Out>
    bool append(std::string_view name, bool chapterStart, const Texts& texts, Out& out) const;
    // Whether names are the sections taken, in the order taken, each once.
    bool takenIn(const std::vector<std::string>& names) const;
    // Appends the first section's items as append does and lets them go, and the rest of
    // the walks once the last section is gone.
    template <typename Texts, typename Out>
    void takeFirst(bool chapterStart, const Texts& texts, Out& out);
    struct Item {
        std::int64_t EID = 0;
        std::uint32_t Chunk = 0;  // a text element's chunk, from 1 (chunks_[Chunk - 1]); 0 for none
        std::uint32_t At = 0;     // a text element's place in its chunk; another's length
    };
    struct Section {
        std::int64_t TemplateEID = 0;
        std::uint32_t Begin = 0, End = 0;       // its items in items_
        std::uint32_t NameAt = 0, NameSize = 0;  // its name in names_
    };
    std::string_view name(const Section& s) const { return std::string_view(names_).substr(s.NameAt, s.NameSize); }
    const Section* find(std::string_view name) const;

    std::deque<Item> items_;  // a deque, so growing never holds the items twice
    std::vector<std::pair<std::uint32_t, std::vector<InlineImagePos>>> images_;  // by item, ascending
    std::vector<std::string> chunks_;
    std::unordered_map<std::string, std::uint32_t> chunkIndex_;
    std::deque<Section> sections_;
    std::string names_;  // the sections' names, one after another
    // The sections are mostly looked for in the order they were taken, which the cursor
    // follows; any other is found in their places sorted by name, sorted again on demand
    // when sections were taken since.
    mutable std::vector<std::uint32_t> byName_;
    mutable std::size_t cursor_ = 0;
    std::size_t imageAt_ = 0;  // the first of images_ not taken yet
};

// The same items kept compact, each also handed to pager (when given) to append the
// approximate pages they start to pages, in the one walk.
class ApproximatePager;
PositionTable CollectPositionTable(const model::FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                   const ChapterStarts& chapterStarts, const SectionWalks* walks,
                                   ApproximatePager* pager, std::vector<PageEntry>* pages,
                                   const ChunkTextsSource* chunks = nullptr);

// The same, the walks let go as their items are taken when sectionNames are the sections
// they took, in the order taken, each once: the items are then never held twice over, as
// walks and as the table. The walks are left empty then, and as they were otherwise.
PositionTable TakePositionTable(const model::FragmentList* fragments, const std::vector<std::string>& sectionNames,
                                const ChapterStarts& chapterStarts, SectionWalks* walks, ApproximatePager* pager,
                                std::vector<PageEntry>* pages, const ChunkTextsSource* chunks = nullptr);

// The same, every section walked from the fragments.
std::vector<PositionItem> CollectPositionItems(const model::FragmentList* fragments,
                                               const std::vector<std::string>& sectionNames,
                                               const ChapterStarts& chapterStarts);

// Appends the items of one section (its page template, then the entries of its
// storyline, which may be absent) to out, the texts taken from texts; false (nothing
// appended) when the section has no page template.
bool AppendSectionItems(const model::Fragment& section, const model::Fragment* storyline, bool chapterStart,
                        const TextLookup& texts, std::vector<PositionItem>& out);
// The storyline name of a section's first page template.
std::optional<std::string> SectionStoryName(const model::Fragment& section);

// Every EID of every section, each once, ascending.
std::vector<std::int64_t> CollectAllEIDs(const SectionEIDs& sections);

// The EIDs sorted ascending as integer values (duplicates kept).
model::ListValue compressEIDs(std::span<const std::int64_t> eids);
model::ListValue compressEIDs(SectionEIDs::EIDs eids);

// $264: per section name, its EIDs ascending.
model::Fragment BuildPositionMap(const std::vector<std::string>& sectionNames, const SectionEIDs& sections);
// The value of BuildPositionMap written into w as it is made, each section name as the
// symbol id symbolID gives it: a small part of the memory the value would take.
// Errors: "local symbol not found: <name>" (for an id below 1).
common::Status WritePositionMap(ion::Writer& w, const std::vector<std::string>& sectionNames,
                                const SectionEIDs& sections,
                                const std::function<std::int64_t(std::string_view)>& symbolID);
// $265: the PID at which every item (and inline image) starts, or, without items, one
// PID per EID of allEIDs; closed by {total, 0}.
model::Fragment BuildPositionIDMap(const std::vector<std::int64_t>& allEIDs, const std::vector<PositionItem>& items);
model::Fragment BuildPositionIDMap(const std::vector<std::int64_t>& allEIDs, const PositionTable& items);
// Whether some item takes the offset form in $265 (images at an offset, or not all of it).
bool usesPIDMapOffsets(const std::vector<PositionItem>& items);
bool usesPIDMapOffsets(const PositionTable& items);
// $550: the item holding each PID 0, 40, 80, ...
model::Fragment BuildLocationMap(const std::vector<PositionItem>& items);
model::Fragment BuildLocationMap(const PositionTable& items);

// The Ion binary (version marker first) of the values of BuildPositionIDMap and
// BuildLocationMap, written straight from the items without making the values: the
// bytes the container writes for them, at a small part of the memory.
std::string EncodePositionIDMap(const std::vector<std::int64_t>& allEIDs, const std::vector<PositionItem>& items);
std::string EncodePositionIDMap(const std::vector<std::int64_t>& allEIDs, const PositionTable& items);
std::string EncodeLocationMap(const std::vector<PositionItem>& items);
std::string EncodeLocationMap(const PositionTable& items);

// Cuts items into approximate pages one item after another (see
// CalculateApproximatePages); a copy carries on from where the original stands.
class ApproximatePager {
public:
    explicit ApproximatePager(std::int64_t pageSize) : pageSize_(pageSize) {}
    // Appends the page starts inside item to pages.
    void Add(const PositionItem& item, std::vector<PageEntry>& pages);

private:
    std::int64_t pageSize_;
    std::int64_t page_ = 1;
    std::int64_t fill_ = 0;
    std::vector<char32_t> runes_;   // a whole text, when a break is not found near its end
    std::vector<char32_t> window_;  // the characters just before a break
};

// Page starts at pageSize characters a page: a page breaks after the last word boundary
// that fits, a chapter start begins a new page, other items fill positions.
std::vector<PageEntry> CalculateApproximatePages(const std::vector<PositionItem>& items, std::int64_t pageSize);

// The first PID and length of each EID (an item of length 0 or less counts as one).
class kfxPositionLookup {
public:
    explicit kfxPositionLookup(const std::vector<PositionItem>& items);
    // The PID of a character offset into an element (clamped into it), or nothing.
    std::optional<std::int64_t> pidForEIDOffset(std::int64_t eid, std::int64_t offset) const;
    std::optional<std::int64_t> startPID(std::int64_t eid) const;

private:
    struct Span {
        std::int64_t start = 0, length = 0;
    };
    std::unordered_map<std::int64_t, Span> spans_;
};

// Page starts by PID.
class kfxPageLookup {
public:
    kfxPageLookup(const std::vector<PageEntry>& pages, const kfxPositionLookup& positions);
    // The page holding pid, or 0 before the first page start (or without pages).
    std::int64_t pageForPID(std::int64_t pid) const;

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> starts_;  // (pid, page), by pid
};

// The storyline and section fragments of a storyline still being built.
struct PendingStoryline {
    model::Fragment Storyline;
    model::Fragment Section;
};

// A temporary list for the position walk: every fragment of fragments, then a $145 per
// snapshot chunk and the pending storyline's two fragments, each only when its key is
// not present yet.
model::FragmentList positionSnapshotFragments(const model::FragmentList& fragments, const ContentSnapshot& snapshot,
                                              const PendingStoryline* pending);

// Sets LocationNumber (PID / 40 + 1) and, when a page is known (pages of the book's
// PageSize), PageNumber of every back-link reference of st whose anchor lies in a walked
// storyline.
void resolveKFXBacklinkLocations(content::WriterState* st, const model::FragmentList* fragments,
                                 const ContentSnapshot& snapshot, const std::vector<std::string>& sectionNames,
                                 const ChapterStarts& chapterStarts,
                                 const AnchorTable& eidByFB2ID,
                                 const PendingStoryline* pending);

}  // namespace zevo::convert::kfx::position
