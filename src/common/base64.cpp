/*
 * Turns bytes into padded Base64 text and back, appending to the caller's string. Encoding maps
 * three bytes at a time through the alphabet and pads what is left over. Decoding uses tables
 * built from that alphabet at compile time: a fast loop takes whole groups of valid characters,
 * then an exact loop takes over at the same input position and settles padding, the end of input
 * and the error offset. Encode and Decode wrap the appending functions around a fresh string.
 */
#include "common/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zevo::common::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Valid entries run from 0 for "A" to 63 for "/", so bit 7 is set only in kInvalid. "=" counts as
// invalid too, which sends padded groups to the exact path.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr auto kDecode = MakeDecodeTable();

// For the fast path: each character's six bits already placed where they land in the
// three output bytes read as a little-endian word; a bad character sets bit 24.
constexpr std::uint32_t kBad = 0x01FFFFFF;
struct ShiftedTables {
    std::array<std::uint32_t, 256> d0, d1, d2, d3;
};
// Example "TWFu", values 19, 22, 5, 46: the entries 0x4C, 0x6001, 0x400100 and 0x2E0000 combine to
// 0x6E614D, stored low byte first as 4D 61 6E, "Man". Valid entries stay below bit 24, so one
// comparison of the combined word finds a bad character in any position.
constexpr ShiftedTables MakeShiftedTables() {
    ShiftedTables t{};
    for (int c = 0; c < 256; ++c) {
        std::uint32_t v = kDecode[c];
        bool bad = v == kInvalid;
        t.d0[c] = bad ? kBad : v << 2;
        t.d1[c] = bad ? kBad : (v >> 4) | ((v & 0x0F) << 12);
        t.d2[c] = bad ? kBad : ((v >> 2) << 8) | ((v & 0x03) << 22);
        t.d3[c] = bad ? kBad : v << 16;
    }
    return t;
}
constexpr auto kShifted = MakeShiftedTables();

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
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==",
    // "Ma" becomes "TWE=". The missing low bits are zero.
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
    // Room for every group plus one byte of slack for the four-byte stores.
    out.resize_and_overwrite(base + n / 4 * 3 + 4, [](char*, std::size_t size) { return size; });
    auto* d = reinterpret_cast<unsigned char*>(out.data() + base);
    unsigned char* const d0 = d;
    std::size_t si = 0;
    DecodeStatus st;

    // Every return passes through here, because out was enlarged beyond what is decoded and must
    // be cut back to the bytes written.
    auto finish = [&](std::optional<std::size_t> err) {
        st.written = static_cast<std::size_t>(d - d0);
        st.error_offset = err;
        out.resize(base + st.written);
        return st;
    };

    // Fast path: whole groups of alphabet characters; padding and bad characters fall
    // through to the exact path below.
    if constexpr (std::endian::native == std::endian::little) {
        while (si + 4 <= n) {
            std::uint32_t x = kShifted.d0[s[si]] | kShifted.d1[s[si + 1]] | kShifted.d2[s[si + 2]] | kShifted.d3[s[si + 3]];
            // si has not moved, so the exact path reads this group again from its first character.
            if (x >= 0x01000000) break;
            // Four bytes are stored but only three count; the fourth is zero and is overwritten by
            // the next group or cut off by finish.
            std::memcpy(d, &x, 4);
            d += 3;
            si += 4;
        }
    } else {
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
    }

    // One group at a time from here: padding, the end, or the failing character.
    for (;;) {
        std::uint32_t q[4] = {0, 0, 0, 0};
        std::size_t dlen = 4;
        std::optional<std::size_t> trailing;
        for (std::size_t j = 0; j < 4; ++j) {
            if (si == n) {
                // Input that ends between groups is complete, and so is empty input.
                if (j == 0) return finish(std::nullopt);
                // The offset is that of the group's first character: "TWFuTW" ends at 6 with j at
                // 2 and reports 4.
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
                // "TQ=" reports 3, the input's length, while "TQ=x" reports 2, the place of the
                // lone "=".
                if (si == n) return finish(n);
                if (s[si] != '=') return finish(si - 1);
                ++si;
            }
            // Only noted here, so that the padded group is still written: "TQ==A" appends "M" and
            // then reports offset 4.
            if (si < n) trailing = si;  // data after the padding
            dlen = j;
            break;
        }
        // dlen counts the characters before the padding and yields one byte fewer: "TQ==" has two
        // and gives one byte. Bits below the last whole byte are not examined, so "TR==" gives "M"
        // as well.
        std::uint32_t v = (q[0] << 18) | (q[1] << 12) | (q[2] << 6) | q[3];
        d[0] = static_cast<unsigned char>(v >> 16);
        if (dlen >= 3) d[1] = static_cast<unsigned char>(v >> 8);
        if (dlen == 4) d[2] = static_cast<unsigned char>(v);
        d += dlen - 1;
        if (dlen < 4) return finish(trailing);
        if (si == n) return finish(std::nullopt);
    }
}

// Unlike DecodeAppend, a failure here discards the bytes decoded before it.
Result<std::string> Decode(std::string_view in) {
    std::string out;
    DecodeStatus st = DecodeAppend(in, out);
    if (!st.ok()) return Fail(IllegalDataError(*st.error_offset));
    return out;
}

}  // namespace zevo::common::base64
