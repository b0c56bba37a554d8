// ViewIndex: an open-addressing set of positions in the caller's array of texts (the
// attribute names of an element, its namespace prefixes), searched by text. A slot is
// eight bytes (the position and 32 bits of the text's hash) in one array, without a node
// per key, so a table of a few hundred thousand keys costs one allocation to build and
// none to drop, and a search touches one cache line but where two hashes meet. The
// texts stay with the caller, who gives the index a way to read the text at a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zevo::common {

class ViewIndex {
public:
    // Empties the index, sized for about expected keys. It grows past them as keys are
    // added; the cost is that of the new size, whatever the index held before.
    void Clear(std::size_t expected = 0) {
        slots_.assign(CapacityFor(expected), Slot{});
        size_ = 0;
    }

    std::size_t Size() const { return size_; }

    // The position stored for key; keyAt(position) gives the text of a stored position.
    template <class KeyAt>
    std::optional<std::uint32_t> Find(std::string_view key, const KeyAt& keyAt) const {
        if (size_ == 0) return std::nullopt;
        const std::uint32_t hash = Hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.pos == kEmpty) return std::nullopt;
            if (s.hash == hash && std::string_view(keyAt(s.pos)) == key) return s.pos;
        }
    }

    // Stores pos for key unless the key is there already: the position stored for key,
    // and whether it is pos, just added.
    template <class KeyAt>
    std::pair<std::uint32_t, bool> Emplace(std::string_view key, std::uint32_t pos, const KeyAt& keyAt) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        const std::uint32_t hash = Hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.pos == kEmpty) {
                s = Slot{pos, hash};
                ++size_;
                return {pos, true};
            }
            if (s.hash == hash && std::string_view(keyAt(s.pos)) == key) return {s.pos, false};
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    struct Slot {
        std::uint32_t pos = kEmpty;
        std::uint32_t hash = 0;
    };

    static std::uint32_t Hash(std::string_view key) {
        const std::size_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    static std::size_t CapacityFor(std::size_t keys) {
        std::size_t cap = 16;
        while (cap < keys * 2) cap *= 2;
        return cap;
    }

    void Grow() {
        std::vector<Slot> old(CapacityFor(slots_.size()), Slot{});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.pos == kEmpty) continue;
            std::size_t i = s.hash & mask;
            while (slots_[i].pos != kEmpty) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace zevo::common
