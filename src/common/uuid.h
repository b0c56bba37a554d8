// UUIDs: parsing of the usual text forms, time-ordered (version 7) generation and
// name-based (version 8) UUIDs over a SHA-256 digest.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/sha256.h"

namespace zevo::common {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr UUID() = default;  // the nil UUID
    explicit constexpr UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts, with hex digits in either case:
    //   xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx           (36 characters)
    //   {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}         (38)
    //   urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx  (45; the prefix in any case)
    //   xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx               (32)
    // Errors: "invalid UUID length: %d", "invalid urn prefix: %q", "invalid UUID format".
    static Result<UUID> Parse(std::string_view text);

    // A new version-7 UUID: 48 bits of Unix time in milliseconds, then 12 bits of
    // sub-millisecond time, then 62 random bits (getrandom(2)). Within one process
    // every UUID made is greater than the one before, even within one millisecond or
    // when the clock steps back.
    static UUID NewV7();

    // The name-based UUID of RFC 9562's version-8 layout over a SHA-256 digest of the
    // name: its first 16 bytes, with the version (8) and the variant bits set. The same
    // name always gives the same UUID.
    static UUID FromSHA256(const SHA256::Digest& digest);

    // Canonical form: lower-case hex, hyphenated (36 characters).
    std::string String() const;

    const Bytes& bytes() const { return bytes_; }
    int Version() const { return bytes_[6] >> 4; }
    // True for the variant of RFC 9562 (the two top bits of byte 8 are 10).
    bool IsRFC9562Variant() const { return (bytes_[8] & 0xC0) == 0x80; }

    friend constexpr bool operator==(const UUID&, const UUID&) = default;
    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

}  // namespace zevo::common
