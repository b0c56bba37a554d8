// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding required).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::common::base64 {

// Length of the padded encoding of n bytes.
constexpr std::size_t EncodedLen(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the padded encoding of data to out.
void AppendEncode(std::string& out, std::string_view data);
std::string Encode(std::string_view data);

// How far a decoding got: the bytes it appended and, when it stopped early, the offset
// of the input byte at which it stopped.
struct DecodeStatus {
    std::size_t written = 0;
    std::optional<std::size_t> error_offset;

    bool ok() const { return !error_offset; }
};

// Decodes in groups of four characters and appends to out the bytes of every group it
// accepts. It stops at the first character it cannot accept: one outside the alphabet
// (white space included), a misplaced "=", data after the padding, or an incomplete
// last group without padding. The bytes of the groups before the failing one stay in
// out; when only data after the padding was refused, the padded group's bytes stay too.
DecodeStatus DecodeAppend(std::string_view in, std::string& out);

// The whole decoded text, or IllegalDataError at the offset where decoding stopped.
Result<std::string> Decode(std::string_view in);

// "illegal base64 data at input byte N".
Error IllegalDataError(std::size_t offset);

}  // namespace zevo::common::base64
