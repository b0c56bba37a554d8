// Hash containers keyed by text that can be searched with a string_view.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zevo::common {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace zevo::common
