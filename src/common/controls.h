// Characters that change how the text around them is shown instead of being shown:
// what names and log lines must not carry.
#pragma once

namespace zevo::common {

// True for the control characters (U+0000 to U+001F, U+007F to U+009F) and the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069).
inline bool IsControlOrBidi(char32_t r) {
    return r < 0x20 || (r >= 0x7F && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// Whether the byte c may begin such a character in UTF-8 (a quick test before decoding).
inline bool MayBeginControlOrBidi(unsigned char c) { return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2; }

}  // namespace zevo::common
