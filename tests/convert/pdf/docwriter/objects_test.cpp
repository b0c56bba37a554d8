// PDF values as written: numbers, names, strings, arrays, dictionaries, references.
#include "convert/pdf/docwriter/objects.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/panic.h"

namespace zevo::convert::pdf::docwriter {
namespace {

TEST(FormatNumber, FixedPointWithoutTrailingZeros) {
    struct Case {
        double in;
        const char* want;
    };
    const Case cases[] = {
        {0, "0"},         {100, "100"},      {0.24, "0.24"},       {1.0 / 3, "0.3333"}, {2.0 / 3, "0.6667"},
        {-1.5, "-1.5"},   {-0.00001, "0"},   {-0.0, "0"},          {0.00005, "0.0001"}, {303.36, "303.36"},
        {1e20, "100000000000000000000"}, {-12.34567, "-12.3457"}, {0.99999, "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.in;
}

TEST(FormatNumber, NonFiniteIsABrokenInvariant) {
    // PDF has no way to write these values, so they raise a panic instead of returning an error
    // the caller might pass on.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(FormatNumber(v), common::Panic) << v;
    }
}

TEST(Format, ValueSyntax) {
    struct Case {
        Object in;
        const char* want;
    };
    // In names, delimiters, the # sign and bytes outside printable ASCII become # and two hex
    // digits, byte by byte, so a two-byte UTF-8 letter gives two escapes. Dictionary keys come out
    // in byte order, B (42) before a (61), and null entries are kept.
    const Case cases[] = {
        {Object{}, "null"},
        {Integer{-42}, "-42"},
        {Number{0.5}, "0.5"},
        {Name{"F1"}, "/F1"},
        {Name{"A B#(x)/<>[]{}%"}, "/A#20B#23#28x#29#2F#3C#3E#5B#5D#7B#7D#25"},
        {Name{"\x7F\xC3\xA9"}, "/#7F#C3#A9"},
        {Name{""}, "/"},
        {HexString{"\x01\xAB\xff"}, "<01ABFF>"},
        {Ref{12, 0}, "12 0 R"},
        {Array{}, "[]"},
        {Array{Integer{1}, Object{}, Name{"Fit"}, Array{Integer{2}}}, "[1 null /Fit [2]]"},
        {Dict{}, "<< >>"},
        {Dict{{"Type", Name{"Catalog"}}, {"Pages", Ref{2, 0}}}, "<< /Pages 2 0 R /Type /Catalog >>"},
        {Dict{{"b", Object{}}, {"B", Dict{}}, {"a", Integer{1}}}, "<< /B << >> /a 1 /b null >>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.in), c.want);
}

TEST(UTF16TextString, BigEndianWithByteOrderMark) {
    EXPECT_EQ(Format(UTF16TextString("A")), "<FEFF0041>");
    EXPECT_EQ(Format(UTF16TextString("")), "<FEFF>");
    EXPECT_EQ(Format(UTF16TextString("\xD0\x96")), "<FEFF0416>");              // Ж
    // 1F600 - 10000 = F600; its upper ten bits give D800 + 3D = D83D and the lower ten DC00 + 200
    // = DE00.
    EXPECT_EQ(Format(UTF16TextString("\xF0\x9F\x98\x80")), "<FEFFD83DDE00>");  // U+1F600: a surrogate pair
    EXPECT_EQ(Format(UTF16TextString("a\xFFz")), "<FEFF0061FFFD007A>");       // invalid byte: U+FFFD
}

TEST(Dict, LookupAndReplace) {
    Dict d{{"BaseFont", Name{"Noto"}}};
    d.Set("BaseFont", Name{"Other"});
    // Find gives a null pointer for a missing key, so the result is checked before it is followed.
    ASSERT_NE(d.Find("BaseFont"), nullptr);
    ASSERT_NE(d.Find("BaseFont")->AsName(), nullptr);
    EXPECT_EQ(d.Find("BaseFont")->AsName()->Value, "Other");
    EXPECT_EQ(d.Find("Missing"), nullptr);
}

}  // namespace
}  // namespace zevo::convert::pdf::docwriter
