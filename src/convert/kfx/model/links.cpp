/*
 * Gives each distinct URL one anchor id and later turns the pairs into fragments. A map answers
 * repeated URLs while a list keeps the order of the ids; both change together under one mutex.
 * Building the fragments leaves the registry as it was.
 */
#include "convert/kfx/model/links.h"

#include "convert/kfx/model/numbers.h"

namespace zevo::convert::kfx::model {

ExternalLinkRegistry::ExternalLinkRegistry(ExternalLinkRegistry&& other) noexcept {
    std::lock_guard lock(other.mu_);
    url_to_id_ = std::move(other.url_to_id_);
    ordered_ = std::move(other.ordered_);
    // The source counts from 0 again, so its next new URL would get aEXT0.
    counter_ = std::exchange(other.counter_, 0);
}

ExternalLinkRegistry& ExternalLinkRegistry::operator=(ExternalLinkRegistry&& other) noexcept {
    // Locking the same mutex twice is undefined, hence the test. For two objects scoped_lock
    // avoids a deadlock between opposite assignments.
    if (this != &other) {
        std::scoped_lock lock(mu_, other.mu_);
        url_to_id_ = std::move(other.url_to_id_);
        ordered_ = std::move(other.ordered_);
        counter_ = std::exchange(other.counter_, 0);
    }
    return *this;
}

std::string ExternalLinkRegistry::Register(std::string_view url) {
    if (url.empty()) return {};
    std::lock_guard lock(mu_);
    std::string key(url);
    if (auto it = url_to_id_.find(key); it != url_to_id_.end()) return it->second;
    std::string id = "aEXT" + toBase36(counter_++);
    // Copies key before the next line moves it into the map.
    ordered_.emplace_back(id, key);
    url_to_id_.emplace(std::move(key), id);
    return id;
}

std::vector<Fragment> ExternalLinkRegistry::BuildFragments() const {
    std::lock_guard lock(mu_);
    std::vector<Fragment> out;
    out.reserve(ordered_.size());
    for (const auto& [id, url] : ordered_)
        out.push_back(NewNamedFragment(
            SymAnchor, id, StructValue().Set(SymAnchorName, SymbolByNameValue{id}).SetString(SymURI, url)));
    return out;
}

std::size_t ExternalLinkRegistry::Len() const {
    std::lock_guard lock(mu_);
    return ordered_.size();
}

}  // namespace zevo::convert::kfx::model
