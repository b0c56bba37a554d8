/*
 * Maps SHA-256 bytes onto a 36-character alphabet to get repeatable ids, and draws from the
 * system's random source when there is no input to hash.
 */
#include "convert/kfx/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/panic.h"
#include "common/sha256.h"

namespace zevo::convert::kfx {

std::string hashToAlphanumeric(std::string_view input, int length) {
    if (length < 1) return {};
    if (input.empty()) return randomAlphanumeric(length);
    const auto digest = common::SHA256::Of(input);
    std::string out(std::size_t(length), '\0');
    // A digest byte of 200 gives index 200 mod 36 = 20, the letter U. Texts longer than 32
    // characters repeat from the start.
    for (int i = 0; i < length; ++i) out[std::size_t(i)] = kIDAlphabet[std::uint8_t(digest[std::size_t(i % 32)]) % 36];
    return out;
}

std::string randomAlphanumeric(int length) {
    std::string out;
    if (length < 1) return out;
    out.reserve(std::size_t(length));
    unsigned char buf[64];
    while (out.size() < std::size_t(length)) {
        ssize_t got = getrandom(buf, sizeof buf, 0);
        if (got < 0) {
            // A call interrupted by a signal is simply tried again; any other error is final.
            // Short reads and dropped bytes are made up by further rounds of the outer loop.
            if (errno == EINTR) continue;
            common::ThrowPanic(std::string("getrandom: ") + std::strerror(errno));
        }
        // 252 = 7 * 36: bytes above it are dropped, so every character is equally likely.
        for (ssize_t i = 0; i < got && out.size() < std::size_t(length); ++i)
            if (buf[i] < 252) out.push_back(kIDAlphabet[buf[i] % 36]);
    }
    return out;
}

std::string ContainerIDFor(std::string_view documentID) { return "CR!" + hashToAlphanumeric(documentID, 28); }

}  // namespace zevo::convert::kfx
