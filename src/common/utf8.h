// UTF-8 decoding and encoding helpers used on hot paths (no allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zevo::common::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the rune starting at s[i]; sets size to the bytes consumed. An invalid or
// truncated sequence gives kRuneError with size 1 (as Go's utf8.DecodeRuneInString).
inline char32_t Decode(std::string_view s, std::size_t i, std::size_t& size) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    std::size_t n = s.size() - i;
    unsigned char c = p[0];
    if (c < 0x80) { size = 1; return c; }
    size = 1;
    if (c < 0xC2 || c > 0xF4) return kRuneError;
    if (c < 0xE0) {
        if (n < 2 || (p[1] & 0xC0) != 0x80) return kRuneError;
        size = 2;
        return (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if (c < 0xF0) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return kRuneError;
        if (c == 0xE0 && p[1] < 0xA0) return kRuneError;
        if (c == 0xED && p[1] > 0x9F) return kRuneError;  // surrogates
        size = 3;
        return (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
    if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
        return kRuneError;
    if (c == 0xF0 && p[1] < 0x90) return kRuneError;
    if (c == 0xF4 && p[1] > 0x8F) return kRuneError;
    size = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
}

// True when s[i] begins a valid sequence (a real U+FFFD counts as valid).
inline bool ValidAt(std::string_view s, std::size_t i, char32_t& r, std::size_t& size) {
    r = Decode(s, i, size);
    return !(r == kRuneError && size == 1);
}

// Appends the UTF-8 encoding of r (invalid code points become U+FFFD).
inline void Append(std::string& out, char32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

inline std::string Encode(char32_t r) {
    std::string s;
    Append(s, r);
    return s;
}

// Number of runes (invalid bytes count one each).
inline std::size_t RuneCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { sz = 1; } else { Decode(s, i, sz); }
        ++n;
    }
    return n;
}

bool Valid(std::string_view s);

}  // namespace zevo::common::utf8
