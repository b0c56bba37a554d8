#include "fb2/compact.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace zevo::fb2 {

namespace {

// Names beyond the known ones: written once under the lock, read without it.
constexpr std::size_t kMaxExtra = 1024;
std::array<std::atomic<const std::string*>, kMaxExtra> extraNames{};
std::size_t extraCount = 0;
std::mutex extraMu;

// The shared copies of CompactString::Shared, by their text: made under the lock and
// never freed or moved, so that a word made from one stays readable for the whole run.
// The table itself is never destroyed either, so that it holds them to the end.
constexpr std::size_t kMaxSharedBytes = std::size_t{1} << 20;
std::unordered_map<std::string_view, std::uintptr_t>* sharedTexts = nullptr;
std::size_t sharedBytes = 0;
std::mutex sharedMu;

}  // namespace

CompactString CompactString::Shared(std::string_view s) {
    CompactString out;
    if (s.size() <= kInlineMax) {
        out.w_ = Make(s);
        return out;
    }
    std::lock_guard lock(sharedMu);
    if (sharedTexts == nullptr) sharedTexts = new std::unordered_map<std::string_view, std::uintptr_t>;
    if (auto it = sharedTexts->find(s); it != sharedTexts->end()) {
        out.w_ = it->second | kShared;
        return out;
    }
    if (sharedBytes + s.size() > kMaxSharedBytes || s.size() > UINT32_MAX) {
        out.w_ = Make(s);  // past the bound: a text of its own
        return out;
    }
    sharedBytes += s.size();
    // Kept for the whole run, so taken from the allocator rather than the record pool,
    // where it would keep its slab from ever going back.
    auto* h = static_cast<Heap*>(::operator new(sizeof(Heap) + s.size()));
    h->size = static_cast<std::uint32_t>(s.size());
    std::memcpy(h->bytes(), s.data(), s.size());
    const auto w = reinterpret_cast<std::uintptr_t>(h);
    sharedTexts->emplace(std::string_view(h->bytes(), h->size), w);
    out.w_ = w | kShared;
    return out;
}

std::uint16_t KindName::Intern(std::string_view name) {
    for (std::size_t i = 0; i < kKnownCount; ++i) {
        if (kKnown[i] == name) return static_cast<std::uint16_t>(i);
    }
    std::lock_guard lock(extraMu);
    for (std::size_t i = 0; i < extraCount; ++i) {
        if (*extraNames[i].load(std::memory_order_relaxed) == name) return static_cast<std::uint16_t>(kKnownCount + i);
    }
    if (extraCount == kMaxExtra) throw std::length_error("too many distinct record kinds");
    // Kept for the whole run: a number handed out stays readable.
    extraNames[extraCount].store(new std::string(name), std::memory_order_release);
    return static_cast<std::uint16_t>(kKnownCount + extraCount++);
}

std::string_view KindName::Extra(std::uint16_t id) {
    const std::string* s = extraNames[id - kKnownCount].load(std::memory_order_acquire);
    return *s;
}

}  // namespace zevo::fb2
