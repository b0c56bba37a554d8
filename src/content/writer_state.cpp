// The writer state of a prepared book: the footnote back-link registry with its
// replay, the page map, the Kobo span counters and the record of emitted images.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "content/writer_state.h"

namespace zevo::content {

// Joins file name and ref id as a link target. With an empty file name the result is "#" and the
// ref id, a link within the same document.
std::string BackLinkRef::Href() const {
    std::string href;
    const std::string_view file = Filename();
    href.reserve(file.size() + 1 + RefID.size());
    href += file;
    href += '#';
    href += RefID;
    return href;
}

// ---- the back-link registry ----

static_assert(std::is_trivially_copyable_v<BackLinkRef> && std::is_trivially_destructible_v<BackLinkRef>);

// Tells whether a ref survives Narrow() and Widen() unchanged. Lengths must fit in 16 bits and the
// numbers in 32 bits without a sign; a ref that fails makes the whole list wide.
bool BackLinkRefList::Fits(const BackLinkRef& ref) {
    constexpr std::size_t kPrefix = 4;  // "ref-"
    // Compares addresses, not text: the target must be the very bytes after "ref-" inside the ref
    // id, since the slim form stores no pointer for it. For "ref-n1-2" the target "n1" has to
    // start at byte 4 of that string. An equal "n1" stored elsewhere does not fit.
    const bool target = ref.TargetID.empty() || (ref.RefID.size() >= kPrefix + ref.TargetID.size() &&
                                                  ref.TargetID.data() == ref.RefID.data() + kPrefix);
    return target && ref.RefID.size() <= UINT16_MAX && ref.TargetID.size() <= UINT16_MAX && ref.RefNumber >= 0 &&
           ref.RefNumber <= UINT32_MAX && ref.PageNumber >= 0 && ref.PageNumber <= UINT32_MAX &&
           ref.LocationNumber >= 0 && ref.LocationNumber <= UINT32_MAX;
}

// Call it only after Fits() has said yes, because the casts would cut larger values silently. Only
// a pointer to the ref id is kept, so that text must outlive the list.
BackLinkRefList::Slim BackLinkRefList::Narrow(const BackLinkRef& ref) {
    return Slim{ref.RefID.data(),
                ref.Place,
                static_cast<std::uint16_t>(ref.RefID.size()),
                static_cast<std::uint16_t>(ref.TargetID.size()),
                static_cast<std::uint32_t>(ref.RefNumber),
                static_cast<std::uint32_t>(ref.PageNumber),
                static_cast<std::uint32_t>(ref.LocationNumber)};
}

// Rebuilds the full ref, taking the target from byte 4 of the ref id. A zero length stands for an
// empty target.
BackLinkRef BackLinkRefList::Widen(const Slim& s) {
    BackLinkRef ref;
    ref.RefID = std::string_view(s.ref, s.refLen);
    if (s.targetLen > 0) ref.TargetID = std::string_view(s.ref + 4, s.targetLen);
    ref.RefNumber = s.number;
    ref.Place = s.place;
    ref.PageNumber = s.page;
    ref.LocationNumber = s.location;
    return ref;
}

BackLinkRefList::BackLinkRefList(std::initializer_list<BackLinkRef> refs) {
    for (const BackLinkRef& ref : refs) push_back(ref);
}

BackLinkRefList::BackLinkRefList(std::span<const BackLinkRef> refs) {
    for (const BackLinkRef& ref : refs) push_back(ref);
}

// Copies a range of one list in the form, slim or wide, that the list has. Both iterators must
// belong to the same list. The raw byte copy is allowed because BackLinkRef is trivially copyable.
BackLinkRefList::BackLinkRefList(const_iterator first, const_iterator last) {
    const auto n = static_cast<std::size_t>(last - first);
    // Leaves before first.list_ is followed, so an empty range needs no list behind it.
    if (n == 0) return;
    const BackLinkRefList& from = *first.list_;
    if (from.wide_) {
        // At this point size_ is still zero, so widen() only allocates room for n refs and moves
        // nothing. The size is set once the refs are in place.
        widen(n);
        std::memcpy(static_cast<void*>(wide()), from.wide() + first.pos_, n * sizeof(BackLinkRef));
    } else {
        // A single slim ref is held in the list object itself and needs no allocation.
        if (n > 1) {
            heap_ = ::operator new(n * sizeof(Slim));
            cap_ = static_cast<std::uint32_t>(n);
        }
        std::memcpy(static_cast<void*>(slim()), from.slim() + first.pos_, n * sizeof(Slim));
    }
    size_ = static_cast<std::uint32_t>(n);
}

// Takes over the heap block if the list owns one, else copies the single ref held inside. The
// source is left empty with capacity 1 and not wide, which is the state in which release() frees
// nothing.
BackLinkRefList::BackLinkRefList(BackLinkRefList&& o) noexcept : size_(o.size_), cap_(o.cap_), wide_(o.wide_) {
    if (cap_ > 1 || wide_) {
        heap_ = o.heap_;
    } else if (size_ > 0) {
        one_ = o.one_;
    }
    o.size_ = 0;
    o.cap_ = 1;
    o.wide_ = 0;
}

BackLinkRefList& BackLinkRefList::operator=(const BackLinkRefList& o) {
    // The copy is made in full before the move, so a failed allocation leaves this list as it was.
    if (this != &o) *this = BackLinkRefList(o);
    return *this;
}

BackLinkRefList& BackLinkRefList::operator=(BackLinkRefList&& o) noexcept {
    // Without this check a self-move would free the block and then take it over again.
    if (this != &o) {
        release();
        new (this) BackLinkRefList(std::move(o));
    }
    return *this;
}

void BackLinkRefList::release() noexcept {
    // This is the ownership rule of the class: heap_ is a block to free only when the capacity is
    // above 1 or the list is wide. A wide list is on the heap even with capacity 1.
    if (cap_ > 1 || wide_) ::operator delete(heap_);
    size_ = 0;
    cap_ = 1;
    wide_ = 0;
}

// Moves the list to a new block of full refs with room for cap, which must be at least size_. It
// serves both to leave the slim form and to enlarge a list that is wide already.
void BackLinkRefList::widen(std::size_t cap) {
    if (cap > (UINT32_MAX >> 1)) throw std::length_error("BackLinkRefList: too many refs");
    auto* whole = static_cast<BackLinkRef*>(::operator new(cap * sizeof(BackLinkRef)));
    // The old refs are read through operator[] before heap_ and wide_ change, since those two say
    // where the refs are and in which form.
    for (std::size_t i = 0; i < size_; ++i) new (whole + i) BackLinkRef((*this)[i]);
    if (cap_ > 1 || wide_) ::operator delete(heap_);
    heap_ = whole;
    cap_ = static_cast<std::uint32_t>(cap);
    wide_ = 1;
}

void BackLinkRefList::Set(std::size_t i, const BackLinkRef& ref) {
    // A ref that does not fit turns the whole list wide at the same capacity. Later slim refs do
    // not turn it back. The index i is not checked and must be below size_.
    if (!wide_ && !Fits(ref)) widen(cap_);
    if (wide_) {
        wide()[i] = ref;
    } else {
        slim()[i] = Narrow(ref);
    }
}

void BackLinkRefList::push_back(const BackLinkRef& ref) {
    // Asks for one free place as well, so the growth step below is not needed afterwards. A full
    // slim list of capacity 1 is widened to 2, and size_ = 1 then differs from cap_.
    if (!wide_ && !Fits(ref)) widen(std::max<std::size_t>(cap_, size_ + 1));
    if (size_ == cap_) {
        // Capacity doubles from 1 to 2, 4, 8 and so on, which keeps repeated adding cheap.
        const std::size_t cap = std::size_t{cap_} * 2;
        if (wide_) {
            widen(cap);
        } else {
            if (cap > (UINT32_MAX >> 1)) throw std::length_error("BackLinkRefList: too many refs");
            auto* grown = static_cast<Slim*>(::operator new(cap * sizeof(Slim)));
            std::memcpy(static_cast<void*>(grown), slim(), std::size_t{size_} * sizeof(Slim));
            // With capacity 1 the ref was inside the list object, so there is no block to free.
            // The copy above has to come before heap_ is set.
            if (cap_ > 1) ::operator delete(heap_);
            heap_ = grown;
            cap_ = static_cast<std::uint32_t>(cap);
        }
    }
    if (wide_) {
        new (wide() + size_) BackLinkRef(ref);
    } else {
        slim()[size_] = Narrow(ref);
    }
    ++size_;
}

// Entries live in fixed-size chunks that are never reallocated, so a reference or pointer to an
// entry stays valid while others are added. Iterators and the list pointers found by WriterState
// rely on this.
template <typename... Args>
BackLinkRefs::value_type& BackLinkRefs::Entries::emplace_back(Args&&... args) {
    // All chunks are full, or there are none yet, so raw memory for kChunk entries is added. The
    // chunk is freed by hand if its pointer cannot be stored, as nothing else owns it yet.
    if (size_ == chunks_.size() * kChunk) {
        auto* chunk = static_cast<value_type*>(::operator new(kChunk * sizeof(value_type)));
        try {
            chunks_.push_back(chunk);
        } catch (...) {
            ::operator delete(chunk);
            throw;
        }
    }
    // Position kChunk, for example, lands in chunks_[1] at slot 0.
    value_type* at = chunks_[size_ / kChunk] + size_ % kChunk;
    new (at) value_type(std::forward<Args>(args)...);
    // Counted only after the constructor has succeeded. If it throws, the size is unchanged, and
    // reset() will not destroy an entry that was never built.
    ++size_;
    return *at;
}

BackLinkRefs::Entries::Entries(const Entries& o) {
    try {
        chunks_.reserve(o.chunks_.size());
        for (std::size_t pos = 0; pos < o.size_; ++pos) emplace_back(o[pos]);
    } catch (...) {
        // No destructor runs for a constructor that throws: the entries copied so far go here.
        reset();
        throw;
    }
}

BackLinkRefs::Entries& BackLinkRefs::Entries::operator=(Entries&& o) noexcept {
    if (this != &o) {
        // The old entries must go first, because the assignment of chunks_ would drop the only
        // pointers to them.
        reset();
        chunks_ = std::move(o.chunks_);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

void BackLinkRefs::Entries::reset() noexcept {
    // The chunks are raw memory, so the destructors are called by hand, and only for the first
    // size_ places: the rest of the last chunk was never constructed.
    for (std::size_t pos = 0; pos < size_; ++pos) (*this)[pos].~value_type();
    for (value_type* chunk : chunks_) ::operator delete(chunk);
    chunks_.clear();
    size_ = 0;
}

// The hash index holds positions rather than pointers, so it can be copied as it is. The sorted
// order is not copied and is built again when the copy is first iterated.
BackLinkRefs::BackLinkRefs(const BackLinkRefs& o) : entries_(o.entries_), index_(o.index_), sorted_(false) {}

BackLinkRefs& BackLinkRefs::operator=(const BackLinkRefs& o) {
    if (this != &o) *this = BackLinkRefs(o);
    return *this;
}

void BackLinkRefs::clear() { *this = BackLinkRefs(); }

// Looks an id up by open addressing with linear probing and returns its position, or UINT32_MAX
// when absent. A slot holds the position plus 1. The mask works because grow() keeps the table
// size a power of two, and the loop ends because at least half of the slots are free.
std::uint32_t BackLinkRefs::findPos(std::string_view id) const {
    if (index_.empty()) return UINT32_MAX;
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(id) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = index_[i];
        if (slot == kFree) return UINT32_MAX;
        if (entries_[slot - 1].first == id) return slot - 1;
    }
}

// Doubles the table, starting at 16 slots, and places every entry anew, since its slot depends on
// the mask. Ids are unique, so no comparison of ids is needed here.
void BackLinkRefs::grow() {
    // Kept at most half full.
    std::vector<std::uint32_t> index(std::max<std::size_t>(16, index_.size() * 2), kFree);
    const std::size_t mask = index.size() - 1;
    for (std::uint32_t pos = 0; pos < entries_.size(); ++pos) {
        std::size_t i = std::hash<std::string_view>{}(entries_[pos].first) & mask;
        while (index[i] != kFree) i = (i + 1) & mask;
        index[i] = pos + 1;
    }
    index_ = std::move(index);
}

// Adds an entry unless the id is present; in that case the stored list stays, refs is dropped and
// the flag is false. The null order pointers mean the iterator refers straight to its entry,
// without sorting.
std::pair<BackLinkRefs::iterator, bool> BackLinkRefs::emplace(std::string_view id, BackLinkRefList refs) {
    if (std::uint32_t pos = findPos(id); pos != UINT32_MAX) return {iterator(entryAt(pos), nullptr, nullptr, this), false};
    // The check counts the entry about to be added: with 16 slots the ninth entry gives 18 > 16
    // and the table grows to 32 first. The free slot is searched after this, as growing changes
    // the mask.
    if ((entries_.size() + 1) * 2 > index_.size()) grow();
    const auto pos = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back(id, std::move(refs));
    const std::size_t mask = index_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(id) & mask;
    while (index_[i] != kFree) i = (i + 1) & mask;
    index_[i] = pos + 1;
    sorted_ = false;
    return {iterator(entryAt(pos), nullptr, nullptr, this), true};
}

// Sorts a list of positions by id and leaves the entries in the order they were added, so hash
// index and entry addresses stay good. It is const yet updates order_ and sorted_. A begin() after
// an emplace() may reallocate order_, which iterators from an earlier begin() point into.
void BackLinkRefs::sortOrder() const {
    if (sorted_ && order_.size() == entries_.size()) return;
    order_.resize(entries_.size());
    for (std::uint32_t pos = 0; pos < order_.size(); ++pos) order_[pos] = pos;
    std::sort(order_.begin(), order_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return entries_[a].first < entries_[b].first; });
    sorted_ = true;
}

BackLinkRefs::iterator BackLinkRefs::begin() {
    // With no entries order_ is empty, and front() on it would be undefined.
    if (entries_.empty()) return end();
    sortOrder();
    return {entryAt(order_.front()), order_.data(), order_.data() + order_.size(), this};
}

BackLinkRefs::const_iterator BackLinkRefs::begin() const {
    if (entries_.empty()) return end();
    sortOrder();
    return {entryAt(order_.front()), order_.data(), order_.data() + order_.size(), this};
}

BackLinkRefs::iterator BackLinkRefs::find(std::string_view id) {
    const std::uint32_t pos = findPos(id);
    return pos == UINT32_MAX ? end() : iterator(entryAt(pos), nullptr, nullptr, this);
}

BackLinkRefs::const_iterator BackLinkRefs::find(std::string_view id) const {
    const std::uint32_t pos = findPos(id);
    return pos == UINT32_MAX ? end() : const_iterator(entryAt(pos), nullptr, nullptr, this);
}

// Unlike find(), throws std::out_of_range for an unknown id and never adds one.
BackLinkRefList& BackLinkRefs::at(std::string_view id) {
    const std::uint32_t pos = findPos(id);
    if (pos == UINT32_MAX) throw std::out_of_range("BackLinkRefs::at");
    return entryAt(pos)->second;
}

const BackLinkRefList& BackLinkRefs::at(std::string_view id) const {
    const std::uint32_t pos = findPos(id);
    if (pos == UINT32_MAX) throw std::out_of_range("BackLinkRefs::at");
    return entryAt(pos)->second;
}

bool BackLinkRefs::operator==(const BackLinkRefs& o) const {
    // Ids are unique, so equal sizes plus every id of this side found on the other prove the same
    // set. The order in which entries were added does not matter.
    if (size() != o.size()) return false;
    for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
        const auto& [id, refs] = entries_[pos];
        auto it = o.find(id);
        if (it == o.end() || !(it->second == refs)) return false;
    }
    return true;
}

// ---- footnote back-links ----

std::string_view WriterState::intern(std::string_view text, std::string_view& last) {
    // The caller passes one cached view per kind of text, so a file name or title that repeats
    // from call to call is kept once for the whole run. The returned view points into kept text,
    // not into the argument.
    if (text != last) last = texts_.Keep(text);
    return last;
}

WriterState::RefAt WriterState::findBackLinkRef(std::string_view refID) const {
    // The cast lets the const lookup and the callers that change refs share one search. The
    // function itself changes no ref.
    auto* index = const_cast<BackLinkRefs*>(&BackLinkIndex);
    // Refs made here sit at position RefNumber - 1 of their footnote's list, so the id
    // itself says where to look; anything else (a list a writer rebuilt) is found by
    // scanning every list.
    constexpr std::string_view kPrefix = "ref-";
    if (refID.starts_with(kPrefix)) {
        // The last dash is the one that counts, as a target id may have dashes of its own:
        // "ref-note-5-2" gives target "note-5" and number 2, hence position 1. "ref-5" has no dash
        // after the prefix and goes to the scan.
        if (auto dash = refID.rfind('-'); dash != std::string_view::npos && dash > kPrefix.size()) {
            std::int64_t number = 0;
            std::string_view digits = refID.substr(dash + 1);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // The rest must be digits to the very end and in range; a parse error or overflow
            // falls through to the scan instead of failing.
            if (ec == std::errc() && end == digits.data() + digits.size() && number >= 1) {
                auto it = index->find(refID.substr(kPrefix.size(), dash - kPrefix.size()));
                if (it != index->end() && static_cast<std::uint64_t>(number) <= it->second.size()) {
                    const auto pos = static_cast<std::size_t>(number - 1);
                    // The computed position is only a guess until the stored id matches, because
                    // the list may have been reordered or replaced.
                    if (it->second[pos].RefID == refID) return {&it->second, pos};
                }
            }
        }
    }
    for (auto& [target, refs] : *index) {
        for (std::size_t pos = 0; pos < refs.size(); ++pos) {
            if (refs[pos].RefID == refID) return {&refs, pos};
        }
    }
    return {};
}

// Refs made under the same file, chapter and section share one BackLinkPlace. Null means that none
// of the three is known. Refs hold the returned pointer, so the elements of places_ must not move
// or go away while refs exist.
const BackLinkPlace* WriterState::currentPlace() {
    if (CurrentFilename.empty() && CurrentChapterTitle.empty() && CurrentSectionTitle.empty()) return nullptr;
    if (lastPlace_ != nullptr && lastPlace_->Filename == CurrentFilename &&
        lastPlace_->ChapterTitle == CurrentChapterTitle && lastPlace_->SectionTitle == CurrentSectionTitle)
        return lastPlace_;
    lastPlace_ = &places_.emplace_back(BackLinkPlace{intern(CurrentFilename, lastFile_),
                                                     intern(CurrentChapterTitle, lastChapter_),
                                                     intern(CurrentSectionTitle, lastSection_)});
    return lastPlace_;
}

void WriterState::withCurrentLocation(BackLinkRef& ref) {
    ref.Place = currentPlace();
    // Before the first page entry TotalPages is 0, yet the text is already on page 1, hence the
    // lower bound. Zero stands for no page number.
    ref.PageNumber = (c_.PageSize > 0 && PageTrackingEnabled) ? std::max<std::int64_t>(TotalPages, 1) : 0;
}

// Hands out the saved refs of a target one by one, in list order, with a counter for each target.
// Returns nothing when replay is off, the target is unknown or its refs are used up.
std::optional<BackLinkRef> WriterState::nextReplayRef(std::string_view targetID) {
    if (!backLinkReplay_ || backLinkReplay_->empty()) return std::nullopt;
    auto it = backLinkReplay_->find(targetID);
    if (it == backLinkReplay_->end()) return std::nullopt;
    auto pos = backLinkReplayPos_.find(targetID);
    std::int64_t used = pos == backLinkReplayPos_.end() ? 0 : pos->second;
    if (used >= static_cast<std::int64_t>(it->second.size())) return std::nullopt;
    // The key is the id held by the replay set, not targetID, because the map stores a view and
    // the caller's text may be gone after the call.
    if (pos == backLinkReplayPos_.end()) pos = backLinkReplayPos_.emplace(it->first, 0).first;
    BackLinkRef ref = it->second[static_cast<std::size_t>(used)];
    pos->second = used + 1;
    withCurrentLocation(ref);
    // The ref keeps its id and number but gets the current place and page, so the registered ref
    // with the same id is updated in place. The registry does not grow during a replay.
    if (RefAt stored = findBackLinkRef(ref.RefID); stored.list != nullptr) stored.list->Set(stored.pos, ref);
    return ref;
}

BackLinkRef WriterState::AddFootnoteBackLinkRef(std::string_view targetID) {
    // A replayed ref ends the call here: it is neither numbered again nor noted in registered_.
    // Once the saved refs of a target run out, further calls create new ones below.
    if (auto replayed = nextReplayRef(targetID)) return std::move(*replayed);

    auto it = BackLinkIndex.find(targetID);
    BackLinkRef ref;
    // Numbers start at 1 and follow the length of the list: with two refs for "n1" present, the
    // next is number 3 with id "ref-n1-3". This is what lets findBackLinkRef() compute the
    // position from the id.
    ref.RefNumber = it == BackLinkIndex.end() ? 1 : static_cast<std::int64_t>(it->second.size()) + 1;
    ref.RefID = texts_.Keep(fmt::format("ref-{}-{}", targetID, ref.RefNumber));
    // The target id is read inside the ref id: the ref is kept in short, and a new key
    // takes no text of its own.
    ref.TargetID = ref.RefID.substr(4, targetID.size());
    if (it == BackLinkIndex.end()) it = BackLinkIndex.emplace(ref.TargetID, BackLinkRefList{}).first;
    // Has to precede push_back, since the list stores its own copy and later changes to ref would
    // not reach it.
    withCurrentLocation(ref);
    it->second.push_back(ref);
    if (registered_ != nullptr) registered_->push_back(it->first);
    return ref;
}

std::optional<BackLinkRef> WriterState::BackLinkRefByID(std::string_view refID) const {
    if (RefAt at = findBackLinkRef(refID); at.list != nullptr) return (*at.list)[at.pos];
    return std::nullopt;
}

// Switches to another replay set, or to none with an empty optional, and starts its counters at
// zero. The returned function puts back the earlier set and its counters. It holds this, so the
// state must still exist at the same address when it runs, and nested uses must be undone in
// reverse order.
std::function<void()> WriterState::UseFootnoteBackLinkReplay(std::optional<BackLinkRefs> refs) {
    std::optional<BackLinkRefs> savedReplay = std::move(backLinkReplay_);
    std::map<std::string_view, std::int64_t, std::less<>> savedPos = std::move(backLinkReplayPos_);
    backLinkReplay_ = std::move(refs);
    backLinkReplayPos_.clear();
    return [this, savedReplay = std::move(savedReplay), savedPos = std::move(savedPos)] {
        // Assigned as copies, so the function still holds the saved state after it has run.
        backLinkReplay_ = savedReplay;
        backLinkReplayPos_ = savedPos;
    };
}

// Shared by the page and location setters, with field choosing the number to set. True means a
// stored ref really changed; a value of zero or less, an unknown id or the same value gives false.
bool WriterState::setBackLinkRefNumber(std::string_view refID, std::int64_t BackLinkRef::*field, std::int64_t value) {
    if (value <= 0) return false;
    RefAt at = findBackLinkRef(refID);
    if (at.list == nullptr) return false;
    // Changed on a copy and written back, since a slim list has no full ref to modify in place.
    // Set() also widens the list if the value exceeds 32 bits.
    BackLinkRef ref = (*at.list)[at.pos];
    if (ref.*field == value) return false;
    ref.*field = value;
    at.list->Set(at.pos, ref);
    return true;
}

bool WriterState::SetBackLinkRefPage(std::string_view refID, std::int64_t page) {
    return setBackLinkRefNumber(refID, &BackLinkRef::PageNumber, page);
}

bool WriterState::SetBackLinkRefLocation(std::string_view refID, std::int64_t location) {
    return setBackLinkRefNumber(refID, &BackLinkRef::LocationNumber, location);
}

// Renders the label of a back-link from the configured template. A blank template, a parse error,
// a failed run and blank output all end in the fallback, so the link always has visible text.
std::string WriterState::BacklinkText(const BackLinkRef& ref) const {
    static constexpr std::string_view kFallback = "[<]";
    static constexpr std::string_view kName = "backlink_template";
    std::string_view source = common::TrimSpace(c_.BacklinkTemplate);
    if (source.empty()) return std::string(kFallback);

    // The template is parsed again only when its source changes. A failed parse is remembered too,
    // as an empty optional with the compiled flag set, so a bad template is not parsed anew for
    // each ref.
    if (!backlinkCompiled_ || backlinkSource_ != source) {
        auto parsed = tmpl::Parse(std::string(kName), source, tmpl::GenericFuncs());
        backlinkTemplate_ = parsed ? std::optional<tmpl::Template>(std::move(*parsed)) : std::nullopt;
        backlinkSource_ = std::string(source);
        backlinkCompiled_ = true;
    }
    if (!backlinkTemplate_) return std::string(kFallback);

    // Templates refer to these fields by name, so renaming one breaks the templates that use it.
    tmpl::Record data("content.BackLinkData");
    data.Field("Context", std::string(kName));
    data.Field("RefID", ref.RefID);
    data.Field("TargetID", ref.TargetID);
    data.Field("RefNumber", ref.RefNumber);
    data.Field("Filename", ref.Filename());
    data.Field("Href", ref.Href());
    data.Field("Format", common::String(c_.OutputFormat));
    data.Field("PageNumber", ref.PageNumber);
    data.Field("LocationNumber", ref.LocationNumber);
    data.Field("ChapterTitle", ref.ChapterTitle());
    data.Field("SectionTitle", ref.SectionTitle());
    auto out = backlinkTemplate_->Execute(tmpl::Value(std::move(data)));
    if (!out) return std::string(kFallback);
    std::string_view text = common::TrimSpace(*out);
    if (text.empty()) return std::string(kFallback);
    return std::string(text);
}

// ---- page map ----

bool IsWordBoundary(char32_t r) {
    // These are marks after which a line of text may be parted, so a page cut goes just behind
    // them. Opening brackets are not listed, which keeps them with the word that follows.
    switch (r) {
        case U'!': case U'"': case U'\'': case U')': case U',': case U'-': case U'.': case U'/':
        case U':': case U';': case U'?': case U']': case U'}': case U'\u00BB': case U'\u2013': case U'\u2014':
            return true;
        default:
            return common::IsSpace(r);
    }
}

// Cuts text into views that together cover it in order; true marks a chunk after which a page
// ends. The count in pageRuneCounter_ carries over between calls, so a page can span many texts.
// With PageSize 8 and a fresh count, "Hello big world" gives "Hello ", "big " and an unfinished
// "world", leaving the count at 5.
std::vector<PageChunk> WriterState::SplitTextByPage(std::string_view text) {
    std::vector<PageChunk> chunks;
    if (text.empty()) return chunks;
    if (c_.PageSize <= 0 || !PageTrackingEnabled) {
        chunks.push_back({text, false});
        return chunks;
    }

    std::size_t chunkStart = 0;  // byte offset of the current chunk
    std::int64_t start = 0;      // code-point index of the current chunk
    std::int64_t boundary = -1;  // code-point index of its last word boundary
    std::size_t boundaryEnd = 0; // byte offset just after that boundary
    std::int64_t i = 0;
    // Two positions run side by side: pos in bytes for slicing and i in code points, the unit of
    // PageSize.
    for (std::size_t pos = 0; pos < text.size(); ++i) {
        std::size_t size = 1;
        char32_t r = common::utf8::Decode(text, pos, size);
        std::size_t end = pos + size;
        if (IsWordBoundary(r)) {
            boundary = i;
            boundaryEnd = end;
        }
        if (++pageRuneCounter_ >= c_.PageSize) {
            std::size_t cut;
            // The start of the text is a word boundary too (it follows an inline element
            // or opens a paragraph): before its first cut, a boundary right at the start
            // serves, and without any boundary the page starts with the text, so that a
            // page never ends inside its first word. Only when the page began at the text
            // itself would that leave it empty: then the long word is cut.
            const bool first = chunks.empty();
            if (boundary >= 0 && (boundary > start || first)) {
                cut = boundaryEnd;
                // The characters after the boundary already belong to the new page. In "Hello big"
                // with PageSize 8 the limit is hit at i = 7 with the boundary at 5, so the new
                // page starts with a count of 2 for "bi".
                pageRuneCounter_ = i - boundary;
                start = boundary + 1;
            } else if (first && pageRuneCounter_ > i + 1) {
                // Yields an empty first chunk marked true, which ends the page before this text.
                // With PageSize 10 and 8 characters carried over, "wonderful" hits the limit at i
                // = 1; since 10 > 2 the cut is at 0 and the new page already counts 2.
                cut = 0;
                pageRuneCounter_ = i + 1;
            } else {
                cut = end;
                pageRuneCounter_ = 0;
                start = i + 1;
            }
            chunks.push_back({text.substr(chunkStart, cut - chunkStart), true});
            chunkStart = cut;
            // The old boundary lies before the new chunk and must not be used for its cut.
            boundary = -1;
        }
        pos = end;
    }
    // When the last cut falls at the very end there is no rest, and no empty chunk is added.
    if (chunkStart < text.size()) chunks.push_back({text.substr(chunkStart), false});
    return chunks;
}

std::string WriterState::AddPageMapEntry() {
    ++TotalPages;
    std::string span = fmt::format("page{}", TotalPages);
    // The entry refers to a kept copy of the span id, because the returned string belongs to the
    // caller and may be gone sooner.
    PageMapIndex.push_back({TotalPages, texts_.Keep(span), intern(CurrentFilename, lastFile_)});
    return span;
}

void WriterState::ForceNewPage(std::string_view filename) {
    if (c_.PageSize <= 0) return;
    // The new page begins with nothing on it, so characters counted for the page before must not
    // shorten it. The entry gets an empty span id, as it stands for the file and not for a marker
    // in the text.
    pageRuneCounter_ = 0;
    ++TotalPages;
    PageMapIndex.push_back({TotalPages, {}, intern(filename, lastFile_)});
}

void WriterState::ResetPageMap() {
    pageRuneCounter_ = 0;
    TotalPages = 0;
    PageMapIndex.clear();
}

// The result points into PageMapIndex, so it is valid only until that list is changed by a new
// entry or by ResetPageMap().
std::vector<const PageMapEntry*> WriterState::AllPages() const {
    std::vector<const PageMapEntry*> pages;
    pages.reserve(PageMapIndex.size());
    for (const PageMapEntry& e : PageMapIndex) pages.push_back(&e);
    // Pages are numbered as they start, so the list is in page order unless a writer
    // set the count back; then the order of the numbers holds, ties in file order.
    auto byNumber = [](const PageMapEntry* a, const PageMapEntry* b) { return a->PageNum < b->PageNum; };
    // Equal numbers count as sorted here, so a list that passes keeps its order of insertion even
    // among ties.
    if (!std::is_sorted(pages.begin(), pages.end(), byNumber)) {
        std::stable_sort(pages.begin(), pages.end(), [](const PageMapEntry* a, const PageMapEntry* b) {
            return a->PageNum != b->PageNum ? a->PageNum < b->PageNum : a->Filename < b->Filename;
        });
    }
    return pages;
}

// Returns copies in the order of insertion, which later changes to the page map do not affect.
std::vector<PageMapEntry> WriterState::PagesIn(std::string_view filename) const {
    std::vector<PageMapEntry> pages;
    for (const PageMapEntry& e : PageMapIndex) {
        if (e.Filename == filename) pages.push_back(e);
    }
    return pages;
}

// ---- Kobo spans and image use ----

KoboSpanPos WriterState::KoboSpanNextParagraph() {
    ++koboSpanParagraphs_;
    // Sentences are numbered within their paragraph. After paragraph 3 begins the position is (3,
    // 0), and the next two sentences get (3, 1) and (3, 2).
    koboSpanSentences_ = 0;
    return {koboSpanParagraphs_, koboSpanSentences_};
}

KoboSpanPos WriterState::KoboSpanNextSentence() {
    ++koboSpanSentences_;
    return {koboSpanParagraphs_, koboSpanSentences_};
}

// Both counters hold the last number used, so after setting (4, 2) the next sentence is (4, 3) and
// the next paragraph (5, 0).
void WriterState::KoboSpanSet(std::int64_t paragraph, std::int64_t sentence) {
    koboSpanParagraphs_ = paragraph;
    koboSpanSentences_ = sentence;
}

void WriterState::TrackImageUsage(std::string_view id) {
    // The lookup comes first so that a string is built only for an id not seen before. An id
    // already present with false is switched to true.
    auto it = UsedImageIDs.find(id);
    if (it == UsedImageIDs.end()) UsedImageIDs.emplace(std::string(id), true);
    else it->second = true;
}

}  // namespace zevo::content
