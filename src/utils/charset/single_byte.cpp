/*
 * Builds tables that give the UTF-8 form of each of the 256 byte values, and decodes strings
 * through them. TableFor picks the builder for an encoding: two tables are computed here, the
 * other four are read out of an ICU converter byte by byte and then patched. The builders start
 * from AsciiTable and write entries through Set, which keeps each slot padded with zeros and its
 * length in step. Decode relies on both, as it copies whole four-byte slots and advances by the
 * length.
 */
#include "utils/charset/single_byte.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "common/utf8.h"

namespace zevo::utils::charset {
namespace {

// ISO-8859-16 (Latin-10), bytes 0xA0..0xFF; 0x80..0x9F are the C1 controls.
constexpr char16_t kISO8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// One byte whose ICU mapping is overridden. A rune of U+FFFD, the replacement character, makes the
// byte count as unmapped.
struct Patch {
    unsigned char byte;
    char32_t rune;
};

// Where the web's tables differ from ICU's.
constexpr Patch kKOI8UPatches[] = {{0xAE, 0x045E}, {0xBE, 0x040E}};  // ў and Ў (KOI8-RU)
constexpr Patch kWindows874Patches[] = {{0xDB, 0xFFFD}, {0xDC, 0xFFFD}, {0xDD, 0xFFFD}, {0xDE, 0xFFFD},
                                        {0xFC, 0xFFFD}, {0xFD, 0xFFFD}, {0xFE, 0xFFFD}, {0xFF, 0xFFFD}};
constexpr Patch kWindows1253Patches[] = {{0xAA, 0xFFFD}};
constexpr Patch kWindows1255Patches[] = {{0xCA, 0x05BA}};

// Stores a code point as UTF-8 with its length. For example, 0xAE with U+045E gives the slot D1 9E
// 00 00 and length 2.
void Set(ByteTable& t, unsigned char byte, char32_t rune) {
    const std::string s = common::utf8::Encode(rune);
    auto& slot = t.utf8[byte];
    // A patch overwrites an entry that is already filled, so bytes of a longer earlier form must
    // not stay behind.
    slot.fill(0);
    std::copy(s.begin(), s.end(), slot.begin());
    t.len[byte] = static_cast<std::uint8_t>(s.size());
}

// A table whose ASCII half is filled in.
ByteTable AsciiTable() {
    ByteTable t;
    for (int b = 0; b < 0x80; ++b) Set(t, static_cast<unsigned char>(b), char32_t(b));
    return t;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Asks ICU for bytes 0x80 to 0xFF one at a time. It fails only when the converter cannot be
// opened; a byte without a mapping becomes U+FFFD instead.
common::Result<ByteTable> FromIcu(const char* name, std::span<const Patch> patches) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(name, &status));
    if (U_FAILURE(status)) return common::Failf("open decoder {}: {}", name, u_errorName(status));
    // Makes an unmappable byte come back as an error rather than as a substitute chosen by ICU.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ByteTable t = AsciiTable();
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char in = static_cast<char>(b);
        UChar out[4];
        // ICU calls return at once when status already holds a failure, so without this one
        // unmapped byte would turn all later ones into U+FFFD.
        status = U_ZERO_ERROR;
        ucnv_reset(cnv.get());
        int32_t n = ucnv_toUChars(cnv.get(), out, 4, &in, 1, &status);
        // Only a single UTF-16 unit is accepted, so out[0] is the whole character.
        Set(t, static_cast<unsigned char>(b), U_SUCCESS(status) && n == 1 ? char32_t(out[0]) : char32_t(0xFFFD));
    }
    // Patches go last so that they win over what ICU gave.
    for (const Patch& p : patches) Set(t, p.byte, p.rune);
    return t;
}

ByteTable ISO8859_16() {
    ByteTable t = AsciiTable();
    for (int b = 0x80; b < 0xA0; ++b) Set(t, static_cast<unsigned char>(b), char32_t(b));
    // The array starts at byte 0xA0, so 0xA4 reads index 4, the euro sign U+20AC.
    for (int b = 0xA0; b <= 0xFF; ++b) Set(t, static_cast<unsigned char>(b), kISO8859_16High[b - 0xA0]);
    return t;
}

// Bytes 0x80..0xFF map to U+F780..U+F7FF.
ByteTable XUserDefined() {
    ByteTable t = AsciiTable();
    for (int b = 0x80; b <= 0xFF; ++b) Set(t, static_cast<unsigned char>(b), char32_t(0xF780 + b - 0x80));
    return t;
}

// The pointer leads into the argument, which must therefore outlive it; TableFor passes only its
// static results.
common::Result<const ByteTable*> Cached(const common::Result<ByteTable>& built) {
    if (!built) return common::Fail(built.error());
    return &*built;
}

}  // namespace

std::string ByteTable::Decode(std::string_view bytes) const {
    constexpr std::size_t kChunk = 16 * 1024;
    std::string out;
    // A first guess of one and a half times the input, which the loop enlarges when a chunk might
    // not fit. For 100 bytes it is 214, less than the 400 that the chunk may need, so the loop
    // grows it to 428.
    out.resize(bytes.size() + bytes.size() / 2 + 64);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::string_view chunk = bytes.substr(at, kChunk);
        // Four bytes of room per input byte: a byte stores four and advances by its length.
        if (out.size() - written < chunk.size() * 4) out.resize(std::max(out.size() * 2, written + chunk.size() * 4));
        // Taken anew for each chunk, because the resize above may have moved the buffer.
        char* p = out.data() + written;
        for (unsigned char b : chunk) {
            if (b < 0x80) {
                *p++ = static_cast<char>(b);
            } else {
                // The fixed size avoids a copy of varying length. Padding after a short form is
                // overwritten by the next character or cut off at the end.
                std::memcpy(p, utf8[b].data(), 4);
                p += len[b];
            }
        }
        written = static_cast<std::size_t>(p - out.data());
    }
    out.resize(written);
    return out;
}

// Each table is a static local, so the first call for its encoding builds it, even with several
// threads calling, and the pointer stays good until the program exits.
common::Result<const ByteTable*> TableFor(Encoding e) {
    switch (e) {
        case Encoding::ISO8859_16: {
            static const ByteTable t = ISO8859_16();
            return &t;
        }
        case Encoding::XUserDefined: {
            static const ByteTable t = XUserDefined();
            return &t;
        }
        case Encoding::KOI8U: {
            // The static keeps a failure too: if the converter cannot be opened once, later calls
            // return the same error without another try.
            static const common::Result<ByteTable> t = FromIcu("KOI8-U", kKOI8UPatches);
            return Cached(t);
        }
        case Encoding::Windows874: {
            static const common::Result<ByteTable> t = FromIcu("windows-874", kWindows874Patches);
            return Cached(t);
        }
        case Encoding::Windows1253: {
            static const common::Result<ByteTable> t = FromIcu("windows-1253", kWindows1253Patches);
            return Cached(t);
        }
        case Encoding::Windows1255: {
            static const common::Result<ByteTable> t = FromIcu("windows-1255", kWindows1255Patches);
            return Cached(t);
        }
        default:
            return common::Failf("no byte table for {}", Name(e));
    }
}

}  // namespace zevo::utils::charset
