#include "fb2/compact.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace zevo::fb2 {

namespace {

// Names beyond the known ones: written once under the lock, read without it.
constexpr std::size_t kMaxExtra = 1024;
std::array<std::atomic<const std::string*>, kMaxExtra> extraNames{};
std::size_t extraCount = 0;
std::mutex extraMu;

}  // namespace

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
