// Character sets of the web: the label registry and whole-buffer decoders to UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::utils::charset {

// The encodings of the WHATWG Encoding standard.
enum class Encoding : std::uint8_t {
    UTF8,
    IBM866,
    ISO8859_2,
    ISO8859_3,
    ISO8859_4,
    ISO8859_5,
    ISO8859_6,
    ISO8859_7,
    ISO8859_8,
    ISO8859_8I,
    ISO8859_10,
    ISO8859_13,
    ISO8859_14,
    ISO8859_15,
    ISO8859_16,
    KOI8R,
    KOI8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    GBK,
    GB18030,
    Big5,
    EUCJP,
    ISO2022JP,
    ShiftJIS,
    EUCKR,
    Replacement,
    UTF16BE,
    UTF16LE,
    XUserDefined,
};

// The encoding a label names: ASCII white space around it is ignored and letters
// match in any case ("cp1251", " Windows-1251 " and "x-cp1251" name windows-1251;
// "latin1", "iso-8859-1" and "ascii" name windows-1252; "utf-16" names UTF-16LE).
std::optional<Encoding> Lookup(std::string_view label);

// The encoding's name as the standard writes it ("windows-1251", "UTF-8", "Shift_JIS").
std::string_view Name(Encoding e);

// Decodes whole buffers of one encoding to UTF-8. Malformed or unmapped input becomes
// U+FFFD (as the standard's decoders do, without byte-order-mark sniffing: a leading
// mark is decoded as U+FEFF). A decoder keeps conversion state and is used by one
// thread at a time; it can be moved.
class Decoder {
public:
    // The decoder for a label; an unknown label is "unsupported charset: %q".
    static common::Result<Decoder> ForLabel(std::string_view label);
    static common::Result<Decoder> For(Encoding e);

    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    Encoding encoding() const { return enc_; }
    std::string_view Name() const { return charset::Name(enc_); }

    // The UTF-8 text of bytes.
    common::Result<std::string> Decode(std::string_view bytes);

    struct Impl;

private:
    Decoder(Encoding e, std::unique_ptr<Impl> impl);
    Encoding enc_;
    std::unique_ptr<Impl> impl_;
};

// Drops an incomplete UTF-8 sequence from the end of a window of bytes: when the last
// byte is not ASCII, the start of the last character is searched back over continuation
// bytes (up to four bytes from the end, not before the first byte); when the sequence
// from there is not a valid character, the window ends just before it.
std::string_view TrimIncompleteUTF8(std::string_view window);

// True when some byte is 0x80 or above.
bool ContainsNonASCII(std::string_view bytes);

}  // namespace zevo::utils::charset
