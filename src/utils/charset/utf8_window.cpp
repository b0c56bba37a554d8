// Helpers for judging whether a window of bytes is UTF-8 text.
#include <cstdint>
#include <cstring>

#include "common/utf8.h"
#include "utils/charset/charset.h"

namespace zevo::utils::charset {

std::string_view TrimIncompleteUTF8(std::string_view window) {
    const std::size_t n = window.size();
    if (n == 0 || static_cast<unsigned char>(window[n - 1]) < 0x80) return window;
    // A character takes at most four bytes, so its first byte is at most three before the last.
    std::size_t start = n - 1;
    while (start > 0 && n - start < 4 && (static_cast<unsigned char>(window[start]) & 0xC0) == 0x80) --start;
    std::size_t size = 0;
    char32_t r = 0;
    if (!common::utf8::ValidAt(window, start, r, size)) return window.substr(0, start);
    return window;
}

bool ContainsNonASCII(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL) return true;
    }
    for (; n > 0; ++p, --n) {
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    }
    return false;
}

}  // namespace zevo::utils::charset
