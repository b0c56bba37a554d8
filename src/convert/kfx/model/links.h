// The external links of one book: each URL gets an anchor id "aEXT" plus an upper-case
// base-36 counter (aEXT0, aEXT1, ... aEXTA, ... aEXT10) the first time it is
// registered, and one $266 anchor fragment names it. Safe to share between threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/kfx/model/fragment.h"

namespace zevo::convert::kfx::model {

class ExternalLinkRegistry {
public:
    ExternalLinkRegistry() = default;
    // Movable (the owner of a registry can be), not copyable.
    ExternalLinkRegistry(ExternalLinkRegistry&& other) noexcept;
    ExternalLinkRegistry& operator=(ExternalLinkRegistry&& other) noexcept;

    // The URL's anchor id; "" for an empty URL, which registers nothing.
    std::string Register(std::string_view url);
    // One anchor per registered URL, in the order of their ids: named by the id, value
    // {$180 anchor_name: the id by name, $186 uri: the URL}.
    std::vector<Fragment> BuildFragments() const;
    std::size_t Len() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::string> url_to_id_;
    std::vector<std::pair<std::string, std::string>> ordered_;  // (id, url) in counter order
    std::int64_t counter_ = 0;
};

}  // namespace zevo::convert::kfx::model
