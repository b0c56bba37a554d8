// The state one writer advances while it emits a prepared book in document order: the
// footnote back-link registry with its replay, the current file and titles, the page
// map and its splitter, the Kobo span counters and the images emitted. A writer's
// Generate makes one WriterState over the read-only Content and passes it down; the
// state refers to the content and must not outlive it.
//
// The operations never fail; they are meant for one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "content/content.h"
#include "fb2/model.h"
#include "fb2/text_blocks.h"
#include "tmpl/template.h"

namespace zevo::content {

// Where references stand: the output file and the chapter and section titles. The
// references met while these stay the same share one place.
struct BackLinkPlace {
    std::string_view Filename;
    std::string_view ChapterTitle;
    std::string_view SectionTitle;

    bool operator==(const BackLinkPlace&) const = default;
};

// One occurrence of a reference to a footnote, and the data of the back-link
// template (whose Format is the state's output format). The texts and the place view
// the WriterState that registered the ref (or static data): a ref is valid while
// that state lives.
struct BackLinkRef {
    std::string_view RefID;                // "ref-<footnote id>-<RefNumber>": the anchor id of the reference
    std::string_view TargetID;             // the footnote id (a key of FootnotesIndex, no "#")
    std::int64_t RefNumber = 0;            // occurrence number among the references to this footnote, from 1
    const BackLinkPlace* Place = nullptr;  // null: no file and no titles
    std::int64_t PageNumber = 0;           // 0 when unknown
    std::int64_t LocationNumber = 0;       // Kindle location; 0 when unknown

    // The output file holding the reference, and the titles there ("" without a place).
    std::string_view Filename() const { return Place ? Place->Filename : std::string_view(); }
    std::string_view ChapterTitle() const { return Place ? Place->ChapterTitle : std::string_view(); }
    std::string_view SectionTitle() const { return Place ? Place->SectionTitle : std::string_view(); }

    // Filename + "#" + RefID, or "#" + RefID without a file.
    std::string Href() const;

    // Refs are equal when their places read the same, wherever those are kept.
    bool operator==(const BackLinkRef& o) const {
        return RefID == o.RefID && TargetID == o.TargetID && RefNumber == o.RefNumber &&
               PageNumber == o.PageNumber && LocationNumber == o.LocationNumber && Filename() == o.Filename() &&
               ChapterTitle() == o.ChapterTitle() && SectionTitle() == o.SectionTitle();
    }
};

// One page start.
struct PageMapEntry {
    std::int64_t PageNum = 0;   // from 1, in book order
    std::string_view SpanID;    // "page<PageNum>" inside running text; "" at the start of a file
    std::string_view Filename;  // the output file the page starts in

    bool operator==(const PageMapEntry&) const = default;
};

// The refs of one footnote, in registration order. A ref as the writer state makes it
// (its target id read inside its ref id, right after "ref-", and its numbers within 32
// bits) is kept in 32 bytes, and the first one in the list itself, so that the common
// footnote referenced once costs no allocation of its own; a list given any other ref
// keeps whole refs from then on. The refs are handed out as copies: Set changes one.
class BackLinkRefList {
public:
    using value_type = BackLinkRef;

    // Reads the refs by value.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = BackLinkRef;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = BackLinkRef;

        const_iterator() = default;
        const_iterator(const BackLinkRefList* list, std::size_t pos) : list_(list), pos_(pos) {}
        BackLinkRef operator*() const { return (*list_)[pos_]; }
        BackLinkRef operator[](difference_type n) const { return (*list_)[pos_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() {
            ++pos_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator t = *this;
            ++pos_;
            return t;
        }
        const_iterator& operator--() {
            --pos_;
            return *this;
        }
        const_iterator& operator+=(difference_type n) {
            pos_ += static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a += -n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.pos_) - static_cast<difference_type>(b.pos_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.pos_ == b.pos_; }

    private:
        friend class BackLinkRefList;
        const BackLinkRefList* list_ = nullptr;
        std::size_t pos_ = 0;
    };
    using iterator = const_iterator;

    BackLinkRefList() {}
    BackLinkRefList(std::initializer_list<BackLinkRef> refs);
    BackLinkRefList(std::span<const BackLinkRef> refs);
    // The refs of a list from first to last.
    BackLinkRefList(const_iterator first, const_iterator last);
    BackLinkRefList(const BackLinkRefList& o) : BackLinkRefList(o.begin(), o.end()) {}
    BackLinkRefList(BackLinkRefList&& o) noexcept;
    BackLinkRefList& operator=(const BackLinkRefList& o);
    BackLinkRefList& operator=(BackLinkRefList&& o) noexcept;
    BackLinkRefList& operator=(std::initializer_list<BackLinkRef> refs) { return *this = BackLinkRefList(refs); }
    ~BackLinkRefList() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    BackLinkRef operator[](std::size_t i) const { return wide_ ? wide()[i] : Widen(slim()[i]); }
    BackLinkRef back() const { return (*this)[size_ - 1]; }
    // Puts ref in place of the ref at i.
    void Set(std::size_t i, const BackLinkRef& ref);
    void push_back(const BackLinkRef& ref);
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    // The refs as one array, for readers that take a span.
    std::vector<BackLinkRef> Refs() const { return {begin(), end()}; }

    bool operator==(const BackLinkRefList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

private:
    // A ref in short: its target id is the targetLen bytes after the first four of its
    // ref id (none when 0).
    struct Slim {
        const char* ref;
        const BackLinkPlace* place;
        std::uint16_t refLen;
        std::uint16_t targetLen;
        std::uint32_t number;
        std::uint32_t page;
        std::uint32_t location;
    };
    static bool Fits(const BackLinkRef& ref);
    static Slim Narrow(const BackLinkRef& ref);
    static BackLinkRef Widen(const Slim& s);

    const Slim* slim() const { return cap_ > 1 ? static_cast<const Slim*>(heap_) : &one_; }
    Slim* slim() { return cap_ > 1 ? static_cast<Slim*>(heap_) : &one_; }
    const BackLinkRef* wide() const { return static_cast<const BackLinkRef*>(heap_); }
    BackLinkRef* wide() { return static_cast<BackLinkRef*>(heap_); }
    // Moves the refs to an array of whole refs with room for cap.
    void widen(std::size_t cap);
    void release() noexcept;

    std::uint32_t size_ = 0;
    std::uint32_t cap_ : 31 = 1;  // room; 1 for short refs: the one in place
    std::uint32_t wide_ : 1 = 0;  // the refs are whole ones, in an array
    union {
        Slim one_;
        void* heap_;
    };
};

// Footnote id to its refs in registration order, read like a map ordered by id (find,
// at, operator[], iteration in id order). The entries lie in blocks in the order their
// ids were first added, found through an open-addressing index of positions; the id
// order is sorted out when the registry is walked. References to entries stay valid
// while ids are added. The keys view the registering state, as the refs do.
class BackLinkRefs {
public:
    using key_type = std::string_view;
    using mapped_type = BackLinkRefList;
    using value_type = std::pair<const std::string_view, BackLinkRefList>;

    template <typename V>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = BackLinkRefs::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;

        Iter() = default;
        Iter(V* entry, const std::uint32_t* at, const std::uint32_t* end, const BackLinkRefs* owner)
            : entry_(entry), at_(at), end_(end), owner_(owner) {}
        template <typename V2>
            requires std::is_convertible_v<V2*, V*>
        Iter(const Iter<V2>& o) : entry_(o.entry_), at_(o.at_), end_(o.end_), owner_(o.owner_) {}

        V& operator*() const { return *entry_; }
        V* operator->() const { return entry_; }
        // Only an iterator from begin() moves on; one from find() stands alone.
        Iter& operator++() {
            ++at_;
            entry_ = at_ == end_ ? nullptr : owner_->entryAt(*at_);
            return *this;
        }
        Iter operator++(int) {
            Iter t = *this;
            ++*this;
            return t;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.entry_ == b.entry_; }

    private:
        template <typename>
        friend class Iter;
        V* entry_ = nullptr;  // null at the end
        const std::uint32_t* at_ = nullptr;
        const std::uint32_t* end_ = nullptr;
        const BackLinkRefs* owner_ = nullptr;
    };
    using iterator = Iter<value_type>;
    using const_iterator = Iter<const value_type>;

    BackLinkRefs() = default;
    BackLinkRefs(const BackLinkRefs& o);
    BackLinkRefs(BackLinkRefs&& o) noexcept = default;
    BackLinkRefs& operator=(const BackLinkRefs& o);
    BackLinkRefs& operator=(BackLinkRefs&& o) noexcept = default;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // In id order.
    iterator begin();
    iterator end() { return {}; }
    const_iterator begin() const;
    const_iterator end() const { return {}; }

    iterator find(std::string_view id);
    const_iterator find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id) != end(); }
    // The refs of id; throws std::out_of_range when there are none.
    BackLinkRefList& at(std::string_view id);
    const BackLinkRefList& at(std::string_view id) const;
    // The refs of id, added empty under the key id (which must outlive the registry)
    // when id is new.
    BackLinkRefList& operator[](std::string_view id) { return emplace(id, BackLinkRefList{}).first->second; }
    // Adds id with refs unless id is there already; the entry and whether it was added.
    std::pair<iterator, bool> emplace(std::string_view id, BackLinkRefList refs);
    void clear();

    bool operator==(const BackLinkRefs& o) const;

private:
    static constexpr std::uint32_t kFree = 0;  // index slots hold position + 1

    // The entries in the order of adding, in chunks of a fixed count that never move.
    class Entries {
    public:
        Entries() = default;
        Entries(const Entries& o);
        Entries(Entries&& o) noexcept : chunks_(std::move(o.chunks_)), size_(std::exchange(o.size_, 0)) {}
        Entries& operator=(const Entries&) = delete;
        Entries& operator=(Entries&& o) noexcept;
        ~Entries() { reset(); }

        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        value_type& operator[](std::size_t pos) const { return chunks_[pos / kChunk][pos % kChunk]; }
        template <typename... Args>
        value_type& emplace_back(Args&&... args);

    private:
        static constexpr std::size_t kChunk = 64;
        void reset() noexcept;

        std::vector<value_type*> chunks_;
        std::size_t size_ = 0;
    };

    value_type* entryAt(std::uint32_t pos) const { return const_cast<value_type*>(&entries_[pos]); }
    std::uint32_t findPos(std::string_view id) const;  // UINT32_MAX when absent
    void grow();
    void sortOrder() const;

    Entries entries_;                     // in the order of adding
    std::vector<std::uint32_t> index_;    // open addressing, a power of two long
    mutable std::vector<std::uint32_t> order_;  // positions in id order, while sorted_
    mutable bool sorted_ = true;
};
// Every page start in the order the pages were started. Kept in blocks rather than one
// array, so that a book of very many pages never holds a doubled copy while it grows.
using PageMap = std::deque<PageMapEntry>;

// A piece of running text from SplitTextByPage; Text views the text that was split.
struct PageChunk {
    std::string_view Text;
    bool NewPageAfter = false;  // a page starts right after this piece

    bool operator==(const PageChunk&) const = default;
};

// The Kobo span position: paragraph and sentence counters.
struct KoboSpanPos {
    std::int64_t Paragraph = 0;
    std::int64_t Sentence = 0;

    bool operator==(const KoboSpanPos&) const = default;
};

// True for a character after which a page may start: Unicode white space and
// ! " ' ) , - . / : ; ? ] } » – —. Opening brackets and « are not boundaries.
bool IsWordBoundary(char32_t r);

class WriterState {
public:
    // A fresh state over c: no back-links, no pages, page tracking off, counters at 0.
    explicit WriterState(const Content& c) : c_(c) {}
    WriterState(const WriterState&) = delete;
    WriterState& operator=(const WriterState&) = delete;

    // The book this state is advanced over.
    const Content& Book() const { return c_; }

    BackLinkRefs BackLinkIndex;
    std::string CurrentFilename;
    std::string CurrentChapterTitle;
    std::string CurrentSectionTitle;
    bool PageTrackingEnabled = false;
    std::int64_t TotalPages = 0;
    PageMap PageMapIndex;
    std::map<std::string, bool, std::less<>> UsedImageIDs;  // images the writer emitted

    // ---- footnote back-links ----

    // Registers one reference to the footnote targetID at the current location and
    // returns its ref. While a replay is installed, the next unused replayed ref of the
    // footnote is handed out (refreshed to the current location) instead of a new one.
    BackLinkRef AddFootnoteBackLinkRef(std::string_view targetID);
    // The registered ref with that RefID, if any.
    std::optional<BackLinkRef> BackLinkRefByID(std::string_view refID) const;
    // Registers every footnote reference inside bodies (the footnote bodies a writer is
    // about to write) and returns the refs this walk added, per footnote; nothing when
    // bodies or the book's FootnotesIndex is empty or the walk added nothing.
    std::optional<BackLinkRefs> PreRegisterFootnoteBackLinksInBodies(std::span<const fb2::Body* const> bodies);
    // Installs a replay (possibly none) and returns the function that puts back the
    // replay installed before. Installs nest.
    [[nodiscard]] std::function<void()> UseFootnoteBackLinkReplay(std::optional<BackLinkRefs> refs);
    // Store a page or location number in the registered ref refID. A value of 0 or less
    // or an unknown id changes nothing; true when the stored value changed.
    bool SetBackLinkRefPage(std::string_view refID, std::int64_t page);
    bool SetBackLinkRefLocation(std::string_view refID, std::int64_t location);
    // The back-link text of ref: the book's BacklinkTemplate executed over the ref
    // (compiled once per text), trimmed; "[<]" when the template is blank, fails or
    // prints nothing.
    std::string BacklinkText(const BackLinkRef& ref) const;

    // ---- page map ----

    // Cuts running text into pieces at page ends (the book's PageSize code points, cut
    // after the last word boundary of the page when there is one). The count carries
    // over from call to call. Without a page size or with tracking off: the text whole.
    std::vector<PageChunk> SplitTextByPage(std::string_view text);
    // Starts a page inside running text; returns its span id "page<N>".
    std::string AddPageMapEntry();
    // Starts a page at the beginning of a file (nothing without a page size).
    void ForceNewPage(std::string_view filename);
    // Forgets all pages.
    void ResetPageMap();
    // Every page of every file in page order.
    std::vector<const PageMapEntry*> AllPages() const;
    // The pages that begin in the file, in order.
    std::vector<PageMapEntry> PagesIn(std::string_view filename) const;

    // ---- Kobo spans and image use ----

    KoboSpanPos KoboSpanNextParagraph();
    KoboSpanPos KoboSpanNextSentence();
    void KoboSpanSet(std::int64_t paragraph, std::int64_t sentence);
    void TrackImageUsage(std::string_view id);

    // The indented debug dump of the non-empty back-link and page-map blocks, each
    // after a blank line ("" when both are empty).
    std::string String() const;

private:
    // Where the registered ref refID sits: its list (null when there is none) and its
    // position there.
    struct RefAt {
        BackLinkRefList* list = nullptr;
        std::size_t pos = 0;
    };
    RefAt findBackLinkRef(std::string_view refID) const;
    // The ref refID's number field set to value (> 0); whether it changed.
    bool setBackLinkRefNumber(std::string_view refID, std::int64_t BackLinkRef::*field, std::int64_t value);
    void withCurrentLocation(BackLinkRef& ref);
    const BackLinkPlace* currentPlace();
    std::string_view intern(std::string_view text, std::string_view& last);
    std::optional<BackLinkRef> nextReplayRef(std::string_view targetID);

    const Content& c_;
    // The texts of the refs and pages, viewed by them for the life of the state; the
    // last text kept of each kind is reused while it stays current (the file and the
    // titles change only now and then).
    fb2::TextBlocks texts_{std::size_t{1} << 20};
    std::string_view lastFile_, lastChapter_, lastSection_, lastPageFile_;
    std::deque<BackLinkPlace> places_;  // the places of the refs, each made once
    const BackLinkPlace* lastPlace_ = nullptr;
    std::vector<std::string_view>* registered_ = nullptr;  // targets registered during a walk
    std::optional<BackLinkRefs> backLinkReplay_;
    std::map<std::string_view, std::int64_t, std::less<>> backLinkReplayPos_;
    std::int64_t koboSpanParagraphs_ = 0;
    std::int64_t koboSpanSentences_ = 0;
    std::int64_t pageRuneCounter_ = 0;

    // The back-link template as compiled for backlinkSource_ (none when it failed).
    mutable bool backlinkCompiled_ = false;
    mutable std::string backlinkSource_;
    mutable std::optional<tmpl::Template> backlinkTemplate_;
};

}  // namespace zevo::content
