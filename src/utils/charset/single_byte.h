// Byte-table decoding for single-byte encodings that ICU lacks (ISO-8859-16,
// x-user-defined) or maps differently from the web (KOI8-U, windows-874, -1253, -1255).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "utils/charset/charset.h"

namespace zevo::utils::charset {

struct ByteTable {
    // The UTF-8 form of each byte, padded to 4 bytes (ASCII maps to itself).
    std::array<std::array<char, 4>, 256> utf8{};
    std::array<std::uint8_t, 256> len{};

    std::string Decode(std::string_view bytes) const;
};

// The table of one of the encodings above, built once per process and then shared.
common::Result<const ByteTable*> TableFor(Encoding e);

}  // namespace zevo::utils::charset
