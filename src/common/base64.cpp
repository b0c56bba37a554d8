#include "common/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zevo::common::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr auto kDecode = MakeDecodeTable();

}  // namespace

Error IllegalDataError(std::size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

void AppendEncode(std::string& out, std::string_view data) {
    const auto* s = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    std::size_t base = out.size();
    out.resize(base + EncodedLen(n));
    char* d = out.data() + base;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t(s[i]) << 16) | (std::uint32_t(s[i + 1]) << 8) | s[i + 2];
        d[0] = kAlphabet[(v >> 18) & 63];
        d[1] = kAlphabet[(v >> 12) & 63];
        d[2] = kAlphabet[(v >> 6) & 63];
        d[3] = kAlphabet[v & 63];
        d += 4;
    }
    if (std::size_t rest = n - i; rest > 0) {
        std::uint32_t v = std::uint32_t(s[i]) << 16;
        if (rest == 2) v |= std::uint32_t(s[i + 1]) << 8;
        d[0] = kAlphabet[(v >> 18) & 63];
        d[1] = kAlphabet[(v >> 12) & 63];
        d[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        d[3] = '=';
    }
}

std::string Encode(std::string_view data) {
    std::string out;
    AppendEncode(out, data);
    return out;
}

DecodeStatus DecodeAppend(std::string_view in, std::string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    const std::size_t base = out.size();
    out.resize(base + n / 4 * 3 + 3);
    auto* d = reinterpret_cast<unsigned char*>(out.data() + base);
    unsigned char* const d0 = d;
    std::size_t si = 0;
    DecodeStatus st;

    auto finish = [&](std::optional<std::size_t> err) {
        st.written = static_cast<std::size_t>(d - d0);
        st.error_offset = err;
        out.resize(base + st.written);
        return st;
    };

    // Fast path: whole groups of alphabet characters.
    while (si + 4 <= n) {
        std::uint32_t a = kDecode[s[si]], b = kDecode[s[si + 1]], c = kDecode[s[si + 2]], e = kDecode[s[si + 3]];
        if ((a | b | c | e) & 0x80) break;
        std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | e;
        d[0] = static_cast<unsigned char>(v >> 16);
        d[1] = static_cast<unsigned char>(v >> 8);
        d[2] = static_cast<unsigned char>(v);
        d += 3;
        si += 4;
    }

    // One group at a time from here: padding, the end, or the failing character.
    for (;;) {
        std::uint32_t q[4] = {0, 0, 0, 0};
        std::size_t dlen = 4;
        std::optional<std::size_t> trailing;
        for (std::size_t j = 0; j < 4; ++j) {
            if (si == n) {
                if (j == 0) return finish(std::nullopt);
                return finish(si - j);  // incomplete group without padding
            }
            unsigned char ch = s[si++];
            std::uint8_t v = kDecode[ch];
            if (v != kInvalid) {
                q[j] = v;
                continue;
            }
            if (ch != '=') return finish(si - 1);
            if (j < 2) return finish(si - 1);  // "=" too early in its group
            if (j == 2) {                      // a second "=" must follow
                if (si == n) return finish(n);
                if (s[si] != '=') return finish(si - 1);
                ++si;
            }
            if (si < n) trailing = si;  // data after the padding
            dlen = j;
            break;
        }
        std::uint32_t v = (q[0] << 18) | (q[1] << 12) | (q[2] << 6) | q[3];
        d[0] = static_cast<unsigned char>(v >> 16);
        if (dlen >= 3) d[1] = static_cast<unsigned char>(v >> 8);
        if (dlen == 4) d[2] = static_cast<unsigned char>(v);
        d += dlen - 1;
        if (dlen < 4) return finish(trailing);
        if (si == n) return finish(std::nullopt);
    }
}

Result<std::string> Decode(std::string_view in) {
    std::string out;
    DecodeStatus st = DecodeAppend(in, out);
    if (!st.ok()) return Fail(IllegalDataError(*st.error_offset));
    return out;
}

}  // namespace zevo::common::base64
