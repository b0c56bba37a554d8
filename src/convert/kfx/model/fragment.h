// Fragments, the typed values with an identity that a KFX book is made of, and the
// fragment list that collects one book's fragments in order and refuses duplicates.
//
// Three shapes: a root fragment has no name and FID = FType (NewRootFragment; every
// font fragment too); a named fragment has FIDName and FID 0; an unnamed fragment with
// another FID is identified by it. Fragments are shared: a list holds them through
// shared_ptr, a copy of a list shares its fragments, and one fragment may be added to
// several lists (a content list and then the book's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "fb2/compact.h"
#include "convert/kfx/model/symbols.h"
#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx::model {

// The singleton types, raw types and container-level types.
inline constexpr std::array<KFXSymbol, 12> kRootFragmentTypes = {
    SymMetadata,          SymPositionMap, SymPositionIdMap, SymContainer,    SymBookNavigation,  SymResourcePath,
    SymContEntityMap,     SymBookMetadata, SymDocumentData, SymLocationMap, SymContentFeatures, SymFormatCapab};
inline constexpr std::array<KFXSymbol, 2> kRawFragmentTypes = {SymRawMedia, SymRawFont};
inline constexpr std::array<KFXSymbol, 2> kContainerFragmentTypes = {SymContainer, SymFormatCapab};

bool IsRootType(KFXSymbol t);
bool IsRawType(KFXSymbol t);
bool IsContainerType(KFXSymbol t);

struct FragmentKey {
    KFXSymbol FType = KFXSymbol(0);
    KFXSymbol FID = KFXSymbol(0);
    std::string FIDName;

    // "section ($260):c0"; "book_metadata ($490)" for a root key; "type:$FID" otherwise.
    std::string String() const;
    bool operator==(const FragmentKey&) const = default;
};

struct FragmentKeyHash {
    std::size_t operator()(const FragmentKey& k) const noexcept;
};

struct Fragment {
    KFXSymbol FType = KFXSymbol(0);
    KFXSymbol FID = KFXSymbol(0);
    // The document-local name; empty when unnamed. One word, as a book of many sections
    // keeps hundreds of thousands of fragments, most named in a few bytes.
    fb2::CompactString FIDName;
    model::Value Value;

    bool IsRoot() const { return FIDName.empty() && FType == FID; }
    bool IsSingleton() const { return IsRootType(FType); }
    bool IsRaw() const { return IsRawType(FType); }
    FragmentKey Key() const { return FragmentKey{FType, FID, FIDName.str()}; }
    // "Fragment(book_metadata ($490))", "Fragment(section ($260), id=c0)",
    // "Fragment(type, id=$FID)".
    std::string String() const;
};

using FragmentPtr = std::shared_ptr<Fragment>;

Fragment NewRootFragment(KFXSymbol type, Value v);
// A named fragment (FID 0).
Fragment NewNamedFragment(KFXSymbol type, std::string name, Value v);

// The fragments of one type in a list, in the order added: a view of the list, valid
// until a fragment is added to it.
class TypedFragments {
public:
    class Iterator {
    public:
        Iterator(const std::vector<FragmentPtr>* all, const std::uint32_t* at) : all_(all), at_(at) {}
        const FragmentPtr& operator*() const { return (*all_)[*at_]; }
        const FragmentPtr* operator->() const { return &(*all_)[*at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        const std::vector<FragmentPtr>* all_;
        const std::uint32_t* at_;
    };

    TypedFragments(const std::vector<FragmentPtr>* all, const std::vector<std::uint32_t>* at) : all_(all), at_(at) {}
    std::size_t size() const { return at_->size(); }
    bool empty() const { return at_->empty(); }
    const FragmentPtr& operator[](std::size_t i) const { return (*all_)[(*at_)[i]]; }
    Iterator begin() const { return {all_, at_->data()}; }
    Iterator end() const { return {all_, at_->data() + at_->size()}; }

private:
    const std::vector<FragmentPtr>* all_;
    const std::vector<std::uint32_t>* at_;
};

class FragmentList {
public:
    FragmentList() = default;

    // Appends a fragment; a second fragment with the same key fails with "duplicate
    // fragment key <key> (existing: <fragment>)" and leaves the list unchanged, except
    // fonts ($262), which all stay (the key then finds the last one).
    common::Status Add(Fragment f);
    common::Status Add(FragmentPtr f);
    // Calls added with every fragment added from now on, once it is in the list (none:
    // no more calls).
    void OnAdd(std::function<void(const FragmentPtr&)> added) { on_add_ = std::move(added); }
    // Makes room for n fragments in all, for a list whose size is known ahead: it then
    // grows once instead of by steps, each leaving the last one's room behind.
    void Reserve(std::size_t n);

    // Every fragment in the order added.
    const std::vector<FragmentPtr>& All() const { return fragments_; }
    // Every fragment in the order added, taken out: the list is left empty (its hook
    // stays), for a caller that lets each go in turn.
    std::vector<FragmentPtr> TakeAll();
    // The fragments of one type in the order added (empty when none).
    TypedFragments GetByType(KFXSymbol type) const;
    // The fragment of a key, or nullptr.
    Fragment* Find(const FragmentKey& key) const;
    std::size_t Len() const { return fragments_.size(); }
    bool Empty() const { return fragments_.empty(); }
    // The distinct types present, ascending.
    std::vector<KFXSymbol> Types() const;
    // All fragments by FType, then FID, ascending; ties keep the order added.
    std::vector<Fragment*> SortedByType() const;

private:
    // The slot of a key in by_key_: the one holding its fragment, or the empty one
    // where it would go.
    std::size_t Slot(KFXSymbol type, KFXSymbol id, std::string_view name) const;
    // Spreads the fragments over a key index of slots slots, a power of two.
    void Rehash(std::size_t slots);

    std::vector<FragmentPtr> fragments_;
    // The places in fragments_ of each type's fragments.
    std::map<KFXSymbol, std::vector<std::uint32_t>> by_type_;
    // The fragments by key, open addressed (their places plus one, 0 for an empty slot,
    // never more than half full): four bytes a slot, where nodes holding a copy of each
    // key would cost many times that on a book of many little sections.
    std::vector<std::uint32_t> by_key_;
    std::function<void(const FragmentPtr&)> on_add_;
};

}  // namespace zevo::convert::kfx::model
