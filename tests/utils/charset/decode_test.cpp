/*
 * Feeds byte strings in many encodings to Decoder and compares the result with UTF-8 text. The
 * table tests run each row through DecodeWith, which builds a new decoder from the row's label, so
 * no row can affect the next. The later tests hold a decoder themselves, to check which encoding
 * it reports and that one Decode call leaves nothing behind for the next. Large inputs check that
 * the output can outgrow the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/charset/charset.h"

namespace zevo::utils::charset {
namespace {

using namespace std::string_literals;

// Failures are recorded with EXPECT, which does not stop the test, and a marker string is
// returned, so a table loop still reaches its remaining rows. The streamed message is evaluated
// only when the check fails, so error() is not called on a successful result.
std::string DecodeWith(std::string_view label, std::string_view bytes) {
    auto d = Decoder::ForLabel(label);
    EXPECT_TRUE(d.has_value()) << label;
    if (!d) return "<no decoder>";
    auto out = d->Decode(bytes);
    EXPECT_TRUE(out.has_value()) << label << ": " << out.error().Message();
    return out ? *out : "<error>";
}

struct DecodeCase {
    std::string_view label;
    // An owned string with a length, built from s literals: the UTF-16 rows contain zero bytes,
    // and a conversion from a plain C string would stop at the first one.
    std::string bytes;
    std::string_view want;
};

// Byte 0x98 has no character in windows-1251 and must come out as the control U+0098, not as
// U+FFFD. The same byte differs between pages: 0xFF is a no-break space in ibm866 but the euro
// sign in x-mac-cyrillic.
TEST(Decode, CyrillicCodePages) {
    const DecodeCase cases[] = {
        {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9"s, "Привет, мир! Ёё №"},
        {"windows-1251", "\x80\x90\x98"s, "Ђђ\u0098"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xB3\xA3"s, "Привет, мир! Ёё"},
        {"koi8-u", "\xA4\xA6\xA7\xAD\xB4\xB6\xB7\xBD\xAE\xBE"s, "єіїґЄІЇҐўЎ"},
        {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1\xFF"s, "Привет Ёё\u00A0"},
        {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2 \xA1\xF1"s, "Привет Ёё"},
        {"x-mac-cyrillic", "\x8F\xF0\xE8\xE2\xE5\xF2 \xA2\xB6\xFF"s, "Привет Ґґ€"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(DecodeWith(c.label, c.bytes), c.want) << c.label;
}

// Unassigned bytes go two ways: 0x81 in windows-1252 becomes U+0081, while 0xAA in windows-1253
// becomes U+FFFD. In x-user-defined a high byte b maps to 0xF780 + (b - 0x80), so 0xFF gives
// U+F7FF. Some literals are split, as in "\x93" "caf", because a hex escape would swallow the
// following c, a and f as digits.
TEST(Decode, OtherSingleByteEncodings) {
    const DecodeCase cases[] = {
        {"windows-1252", "\x80\x93" "caf\xE9\x94 \x81\x9D"s, "€“café” \u0081\u009D"},
        {"latin1", "\x80\xA0\xFF"s, "€\u00A0ÿ"},  // the web reads Latin-1 as windows-1252
        {"ascii", "plain \x85"s, "plain …"},
        {"windows-1250", "\x8A\x9A\xA3\xB3"s, "ŠšŁł"},
        {"windows-1253", "\xC1\xE1\xAA\xD2"s, "Αα\uFFFD\uFFFD"},
        {"windows-1255", "\xE0\xCA\xD9"s, "א\u05BA\uFFFD"},
        {"windows-874", "\xA1\xDB\xFC"s, "ก\uFFFD\uFFFD"},
        {"iso-8859-2", "\xA3\xF3" "d\xBC"s, "Łódź"},
        {"iso-8859-7", "\xA4\xA5\xC1"s, "€₯Α"},
        {"iso-8859-8-i", "\xE0\xFD\xFE"s, "א\u200E\u200F"},
        {"iso-8859-15", "\xA4\xBC"s, "€Œ"},
        {"iso-8859-16", "\xAA\xBA\xDE\xFE\xA4\x85"s, "ȘșȚț€\u0085"},
        {"macintosh", "\x8E\xDB\xF0"s, "é€\uF8FF"},
        {"x-user-defined", "a\x80\xFF"s, "a\uF780\uF7FF"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(DecodeWith(c.label, c.bytes), c.want) << c.label;
}

// The gb18030 row mixes unit lengths: 81 30 81 30 is one four-byte character, 80 a single byte and
// A1 A1 a pair. In iso-2022-jp, ESC $ B turns on two-byte mode, where "$3" is one kana, and ESC (
// B returns to ASCII. The big-endian pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600.
TEST(Decode, MultiByteEncodings) {
    const DecodeCase cases[] = {
        {"gbk", "\xC4\xE3\xBA\xC3"s, "你好"},
        {"gb2312", "\x80"s, "€"},
        {"gb18030", "\x81\x30\x81\x30\x80\xA1\xA1"s, "\u0080€\u3000"},
        {"big5", "\xA4\xA4\xA4\xE5"s, "中文"},
        {"shift_jis", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD \xB1"s, "こんにちは ｱ"},
        {"euc-jp", "\xA4\xB3\xA4\xF3\x8E\xB1"s, "こんｱ"},
        {"iso-2022-jp", "A\x1B$B$3$s\x1B(BZ"s, "AこんZ"},
        {"euc-kr", "\xC7\xD1\xB1\xDB\x81\x41"s, "한글갂"},
        {"utf-16le", "\x1F\x04\x40\x04"s, "Пр"},
        {"utf-16be", "\x04\x1F\x04\x40"s, "Пр"},
        {"utf-16be", "\xD8\x3D\xDE\x00"s, "😀"},
        {"utf-16le", "\xFF\xFE" "A\x00"s, "\uFEFF" "A"},  // no byte-order-mark sniffing
        {"utf-8", "Привет"s, "Привет"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(DecodeWith(c.label, c.bytes), c.want) << c.label;
}

// Bad input is not an error: Decode still succeeds and marks the damage with U+FFFD. Valid text
// after the bad unit must survive, such as the A after 0xFF in gbk. The replacement encoding gives
// a single U+FFFD for its whole non-empty input and nothing for an empty one.
TEST(Decode, MalformedInputBecomesReplacementCharacters) {
    const DecodeCase cases[] = {
        {"utf-8", "a\xFF" "b\xC3"s, "a\uFFFDb\uFFFD"},
        {"utf-16le", "\x1F\x04\x40"s, "П\uFFFD"},             // odd trailing byte
        {"utf-16le", "\x00\xD8" "A\x00"s, "\uFFFD" "A"},       // lone surrogate
        {"shift_jis", "a\x82"s, "a\uFFFD"},                    // lead byte at the end
        {"euc-jp", "\xA4\xB3\xFF"s, "こ\uFFFD"},                // not U+001A
        {"gbk", "\xFF" "A"s, "\uFFFD" "A"},
        {"iso-8859-3", "\xA5"s, "\uFFFD"},                     // a hole in the table
        {"replacement", "anything at all"s, "\uFFFD"},
        {"replacement", ""s, ""},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(DecodeWith(c.label, c.bytes), c.want) << c.label;
}

TEST(Decode, EveryEncodingHasADecoder) {
    // Relies on the enum running from zero without gaps up to XUserDefined; an encoding added
    // after that one would not be visited.
    for (int i = 0; i <= static_cast<int>(Encoding::XUserDefined); ++i) {
        const auto e = static_cast<Encoding>(i);
        auto d = Decoder::For(e);
        ASSERT_TRUE(d.has_value()) << Name(e) << ": " << d.error().Message();
        EXPECT_EQ(d->encoding(), e);
        auto out = d->Decode("");
        ASSERT_TRUE(out.has_value()) << Name(e);
        EXPECT_EQ(*out, "") << Name(e);
        // These three cannot return ASCII bytes unchanged: UTF-16 reads them in pairs, and
        // Replacement discards the text.
        if (e == Encoding::UTF16BE || e == Encoding::UTF16LE || e == Encoding::Replacement) continue;
        out = d->Decode("FictionBook <p>1</p>\n");
        ASSERT_TRUE(out.has_value()) << Name(e);
        EXPECT_EQ(*out, "FictionBook <p>1</p>\n") << Name(e);
    }
}

TEST(Decode, LargeBuffersGrowTheOutput) {
    // The euro sign takes three bytes of UTF-8 for one input byte: more than the first guess.
    std::string euros;
    for (int i = 0; i < 100000; ++i) euros += "\u20AC";
    EXPECT_EQ(DecodeWith("windows-1252", std::string(100000, '\x80')), euros);
    EXPECT_EQ(DecodeWith("iso-8859-16", std::string(100000, '\xA4')), euros);

    // Five input bytes become seven here, 150,000 into 210,000 in total, so a character lost or
    // repeated while the output grows would break the comparison.
    std::string sjis, want;
    for (int i = 0; i < 30000; ++i) {
        sjis += "\x82\xB1\x82\xF1 ";
        want += "こん ";
    }
    EXPECT_EQ(DecodeWith("shift_jis", sjis), want);
}

TEST(Decode, EachBufferStartsAfresh) {
    auto d = Decoder::ForLabel("iso-2022-jp");
    ASSERT_TRUE(d.has_value());
    // The first buffer ends while two-byte mode is on; the second must start in ASCII.
    auto first = d->Decode("\x1B$B$3");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "こ");
    // Were two-byte mode still on, these two bytes would decode to the same kana as above instead
    // of coming back as they are.
    auto second = d->Decode("$3");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, "$3");

    auto sjis = Decoder::ForLabel("shift_jis");
    ASSERT_TRUE(sjis.has_value());
    ASSERT_TRUE(sjis->Decode("\x82").has_value());  // a dangling lead byte is not carried over
    EXPECT_EQ(sjis->Decode("A").value(), "A");
}

}  // namespace
}  // namespace zevo::utils::charset
