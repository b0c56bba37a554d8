// Generated ids of a KFX book: the container id and the ASIN fallback, both derived
// from the book's document id.
#pragma once

#include <string>
#include <string_view>

namespace zevo::convert::kfx {

// The 36 characters of generated ids, in order.
inline constexpr std::string_view kIDAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A text of length characters over the alphabet: character i is the alphabet character
// at (byte i mod 32 of the SHA-256 digest of input) mod 36. The same input gives the
// same text; an empty input gives a random text; a length below 1 gives "".
std::string hashToAlphanumeric(std::string_view input, int length);

// length characters drawn uniformly from the alphabet by getrandom(2); a failing random
// source is a panic.
std::string randomAlphanumeric(int length);

// "CR!" followed by the 28-character hash of the document id.
std::string ContainerIDFor(std::string_view documentID);

}  // namespace zevo::convert::kfx
