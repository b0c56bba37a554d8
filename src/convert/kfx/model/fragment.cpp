/*
 * Stores a book's fragments once, in the order added, and finds them through two indexes of
 * positions: one by type, one an open-addressed hash table by key. Adding updates all three
 * together, then calls the hook; lookups only read them. The indexes rely on a fragment's type, id
 * and name staying as they were when it was added, since the key is read from the fragment itself
 * and not from a copy.
 */
#include "convert/kfx/model/fragment.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>

namespace zevo::convert::kfx::model {
namespace {

template <std::size_t N>
bool Contains(const std::array<KFXSymbol, N>& set, KFXSymbol t) {
    return std::find(set.begin(), set.end(), t) != set.end();
}

}  // namespace

bool IsRootType(KFXSymbol t) { return Contains(kRootFragmentTypes, t); }
bool IsRawType(KFXSymbol t) { return Contains(kRawFragmentTypes, t); }
bool IsContainerType(KFXSymbol t) { return Contains(kContainerFragmentTypes, t); }

std::string FragmentKey::String() const {
    // The name decides first: named fragments carry id 0, which would tell nothing about them.
    if (!FIDName.empty()) return fmt::format("{}:{}", FType, FIDName);
    if (FID == FType) return model::String(FType);
    return fmt::format("{}:{}", FType, FID);
}

std::size_t FragmentKeyHash::operator()(const FragmentKey& k) const noexcept {
    std::size_t h = std::hash<std::string>()(k.FIDName);
    h ^= std::hash<std::int64_t>()(std::int64_t(k.FType)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::int64_t>()(std::int64_t(k.FID)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

std::string Fragment::String() const {
    if (!FIDName.empty()) return fmt::format("Fragment({}, id={})", FType, FIDName);
    if (FID == FType) return fmt::format("Fragment({})", FType);
    return fmt::format("Fragment({}, id={})", FType, FID);
}

Fragment NewRootFragment(KFXSymbol type, Value v) { return Fragment{type, type, {}, std::move(v)}; }

Fragment NewNamedFragment(KFXSymbol type, std::string name, Value v) {
    return Fragment{type, KFXSymbol(0), std::move(name), std::move(v)};
}

common::Status FragmentList::Add(Fragment f) { return Add(std::make_shared<Fragment>(std::move(f))); }

namespace {

// Takes the parts of a key separately, so a lookup needs no FragmentKey and no copy of the name.
std::size_t KeyHash(KFXSymbol type, KFXSymbol id, std::string_view name) {
    std::size_t h = std::hash<std::string_view>()(name);
    h ^= std::hash<std::int64_t>()(std::int64_t(type)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::int64_t>()(std::int64_t(id)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    // The low bits pick the slot: the high ones are mixed into them.
    return h ^ (h >> 29) ^ (h >> 47);
}

}  // namespace

// Probes linearly from the hashed slot, wrapping at the end. The table must not be empty, its size
// must be a power of two for the mask to work, and at least one slot must be free, or a search for
// an absent key would not end.
std::size_t FragmentList::Slot(KFXSymbol type, KFXSymbol id, std::string_view name) const {
    const std::size_t mask = by_key_.size() - 1;
    std::size_t i = KeyHash(type, id, name) & mask;
    while (const std::uint32_t at = by_key_[i]) {
        // Slots hold the position plus one, so that 0 can mean empty.
        const Fragment& f = *fragments_[at - 1];
        if (f.FType == type && f.FID == id && f.FIDName == name) break;
        i = (i + 1) & mask;
    }
    return i;
}

void FragmentList::Rehash(std::size_t slots) {
    // The old table is released before the new one is allocated, so the two never take up memory
    // together.
    std::vector<std::uint32_t>().swap(by_key_);
    by_key_.assign(slots, 0);
    // Going in the order added lets a later font overwrite the slot of an earlier one with the
    // same key, the same outcome as in Add.
    for (std::size_t i = 0; i < fragments_.size(); ++i) {
        const Fragment& e = *fragments_[i];
        by_key_[Slot(e.FType, e.FID, e.FIDName)] = std::uint32_t(i + 1);
    }
}

std::vector<FragmentPtr> FragmentList::TakeAll() {
    std::vector<FragmentPtr> all = std::move(fragments_);
    // A moved-from vector has no promised content, so it is set to empty explicitly.
    fragments_ = {};
    by_type_.clear();
    // An empty table is also what makes Find return early after this.
    std::vector<std::uint32_t>().swap(by_key_);
    return all;
}

void FragmentList::Reserve(std::size_t n) {
    fragments_.reserve(n);
    // Starts from the present size, so the table never shrinks. For n = 100 an empty table goes
    // from 16 by doubling to 256, the first size that holds 100 at no more than half full.
    std::size_t slots = std::max<std::size_t>(16, by_key_.size());
    while (slots < 2 * n) slots *= 2;
    if (slots != by_key_.size()) Rehash(slots);
}

common::Status FragmentList::Add(FragmentPtr f) {
    // Positions are kept in 32 bits with one added, so the count has to stay below that limit.
    if (fragments_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        return common::Failf("too many fragments (adding {})", f->String());
    // Must come before the slot is looked up, as rehashing moves every slot. With 16 slots the
    // ninth fragment asks for 18 and the table grows to 32.
    if (2 * (fragments_.size() + 1) > by_key_.size()) Rehash(std::max<std::size_t>(16, 2 * by_key_.size()));
    // Grown by half, not doubled: a list of a book of many sections is large, and the
    // room left over stays as long as the list.
    if (fragments_.size() == fragments_.capacity())
        fragments_.reserve(std::max<std::size_t>(16, fragments_.size() + fragments_.size() / 2));
    const std::size_t slot = Slot(f->FType, f->FID, f->FIDName);
    if (const std::uint32_t existing = by_key_[slot]; existing != 0 && f->FType != SymFont)
        return common::Failf("duplicate fragment key {} (existing: {})", f->Key().String(),
                             fragments_[existing - 1]->String());
    const auto at = std::uint32_t(fragments_.size());
    by_key_[slot] = at + 1;
    by_type_[f->FType].push_back(at);
    fragments_.push_back(std::move(f));
    // Called last, when the fragment can already be found by key and type. The reference points
    // into fragments_ and holds only until that vector reallocates.
    if (on_add_) on_add_(fragments_.back());
    return common::Ok();
}

TypedFragments FragmentList::GetByType(KFXSymbol type) const {
    // Static, so that the view of an absent type has a list to point to after the call returns.
    static const std::vector<std::uint32_t> none;
    auto it = by_type_.find(type);
    return TypedFragments(&fragments_, it == by_type_.end() ? &none : &it->second);
}

Fragment* FragmentList::Find(const FragmentKey& key) const {
    // Slot cannot work on a table without slots, which is the state before the first Add.
    if (by_key_.empty()) return nullptr;
    const std::uint32_t at = by_key_[Slot(key.FType, key.FID, key.FIDName)];
    return at == 0 ? nullptr : fragments_[at - 1].get();
}

std::vector<KFXSymbol> FragmentList::Types() const {
    std::vector<KFXSymbol> types;
    types.reserve(by_type_.size());
    for (const auto& [t, _] : by_type_) types.push_back(t);
    return types;
}

std::vector<Fragment*> FragmentList::SortedByType() const {
    std::vector<Fragment*> out;
    out.reserve(fragments_.size());
    for (const auto& f : fragments_) out.push_back(f.get());
    // Names are not compared: named fragments of one type all have id 0, so the stable sort leaves
    // them in the order added.
    std::stable_sort(out.begin(), out.end(), [](const Fragment* a, const Fragment* b) {
        if (a->FType != b->FType) return a->FType < b->FType;
        return a->FID < b->FID;
    });
    return out;
}

}  // namespace zevo::convert::kfx::model
