#include "convert/kfx/model/fragment.h"

#include <algorithm>
#include <functional>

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

common::Status FragmentList::Add(FragmentPtr f) {
    FragmentKey key = f->Key();
    auto [it, inserted] = by_key_.try_emplace(std::move(key), f.get());
    if (!inserted) {
        if (f->FType != SymFont)
            return common::Failf("duplicate fragment key {} (existing: {})", it->first.String(), it->second->String());
        it->second = f.get();
    }
    by_type_[f->FType].push_back(f);
    fragments_.push_back(std::move(f));
    if (on_add_) on_add_(fragments_.back());
    return common::Ok();
}

const std::vector<FragmentPtr>& FragmentList::GetByType(KFXSymbol type) const {
    static const std::vector<FragmentPtr> none;
    auto it = by_type_.find(type);
    return it == by_type_.end() ? none : it->second;
}

Fragment* FragmentList::Find(const FragmentKey& key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : it->second;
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
    std::stable_sort(out.begin(), out.end(), [](const Fragment* a, const Fragment* b) {
        if (a->FType != b->FType) return a->FType < b->FType;
        return a->FID < b->FID;
    });
    return out;
}

}  // namespace zevo::convert::kfx::model
