// Bytes as hexadecimal text and back, for tests that compare binary output with bytes
// worked out by hand.
#pragma once

#include <string>
#include <string_view>

namespace zevo::testing {

// Two lower-case digits per byte, separated by sep ("e0 01 00 ea" with " ").
inline std::string Hex(std::string_view bytes, std::string_view sep = " ") {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += sep;
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// The bytes of a text of hexadecimal digit pairs; blanks between pairs are skipped.
inline std::string FromHex(std::string_view hex) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(char(digit(hex[i]) * 16 + digit(hex[i + 1])));
        i += 2;
    }
    return out;
}

}  // namespace zevo::testing
