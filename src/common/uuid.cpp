/*
 * Parses, generates and prints 16-byte UUIDs. Parse picks the text form by length and passes the
 * digits to the hex helpers. NewV7 joins a process-wide increasing time stamp with random bytes
 * from the kernel, while FromSHA256 takes its bytes from a digest; both then overwrite the version
 * and variant bits. String writes the bytes in the hyphenated form that Parse accepts.
 */
#include "common/uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "common/panic.h"
#include "common/quote.h"

namespace zevo::common {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs at least 2 * n characters in s. On a bad digit the bytes already written to out stay
// there, so the caller must discard them.
bool ParseHexBytes(std::string_view s, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        int hi = HexValue(s[2 * i]), lo = HexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The 36-character hyphenated form.
bool ParseHyphenated(std::string_view s, UUID::Bytes& b) {
    // The caller must have made sure of 36 characters. The groups between the hyphens fill 4, 2,
    // 2, 2 and 6 bytes.
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    return ParseHexBytes(s.substr(0, 8), b.data(), 4) && ParseHexBytes(s.substr(9, 4), b.data() + 4, 2) &&
           ParseHexBytes(s.substr(14, 4), b.data() + 6, 2) && ParseHexBytes(s.substr(19, 4), b.data() + 8, 2) &&
           ParseHexBytes(s.substr(24, 12), b.data() + 10, 6);
}

void FillRandom(std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on until the buffer is full.
        ssize_t got = getrandom(buf, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowPanic(std::string("getrandom: ") + std::strerror(errno));
        }
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace

Result<UUID> UUID::Parse(std::string_view text) {
    Bytes b{};
    bool ok = false;
    // The length alone chooses the form: 38 is 36 plus two braces, 45 is 36 plus the nine
    // characters of the prefix. Version and variant are not checked.
    switch (text.size()) {
        case 36:
            ok = ParseHyphenated(text, b);
            break;
        case 38:
            ok = text.front() == '{' && text.back() == '}' && ParseHyphenated(text.substr(1, 36), b);
            break;
        case 45: {
            constexpr std::string_view kPrefix = "urn:uuid:";
            std::string_view prefix = text.substr(0, kPrefix.size());
            for (std::size_t i = 0; i < kPrefix.size(); ++i) {
                char c = prefix[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != kPrefix[i]) return Failf("invalid urn prefix: {}", Quote(prefix));
            }
            ok = ParseHyphenated(text.substr(kPrefix.size()), b);
            break;
        }
        case 32:
            ok = ParseHexBytes(text, b.data(), 16);
            break;
        default:
            return Failf("invalid UUID length: {}", text.size());
    }
    if (!ok) return Fail(Error("invalid UUID format"));
    return UUID(b);
}

UUID UUID::NewV7() {
    // The 60-bit stamp: milliseconds, then the sub-millisecond fraction in 1/4096 steps.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::uint64_t uns = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    // The fraction is at most 4095 and so fits the low 12 bits. At 1,500,000 ns the stamp is 1 <<
    // 12 | 2048.
    std::uint64_t stamp = (uns / 1'000'000) << 12 | ((uns % 1'000'000) * 4096 / 1'000'000);
    {
        static std::mutex mu;
        static std::uint64_t last = 0;
        std::lock_guard lock(mu);
        // A repeated or earlier clock reading takes the next number after the last one. When the
        // low 12 bits are full, the addition carries into the milliseconds, so the order holds.
        // The lock makes this hold across threads.
        if (stamp <= last) stamp = last + 1;
        last = stamp;
    }
    const std::uint64_t ms = stamp >> 12;
    const std::uint64_t sub = stamp & 0xFFF;

    Bytes b{};
    // The highest byte goes first, so comparing UUIDs byte by byte follows the stamp.
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    b[6] = static_cast<std::uint8_t>(0x70 | (sub >> 8));
    b[7] = static_cast<std::uint8_t>(sub);
    FillRandom(b.data() + 8, 8);
    // This must come after FillRandom, which would otherwise overwrite the variant bits.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return UUID(b);
}

UUID UUID::FromSHA256(const SHA256::Digest& digest) {
    Bytes b{};
    std::copy_n(digest.begin(), b.size(), b.begin());
    // The version replaces the upper half of byte 6 and the lower half stays: 0xF3 becomes 0x83.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x80);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return UUID(b);
}

std::string UUID::String() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t pos = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The hyphens are already in out, so it is enough to step over them: before byte 4, pos
        // goes from 8 to 9.
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;
        out[pos++] = kHex[bytes_[i] >> 4];
        out[pos++] = kHex[bytes_[i] & 0xF];
    }
    return out;
}

}  // namespace zevo::common
