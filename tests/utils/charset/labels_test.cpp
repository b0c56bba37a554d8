/*
 * Checks the step from a charset label, as found in documents, to an Encoding, and back through
 * Name. Lookup returns an empty result for a label it does not know, and Decoder::ForLabel turns
 * that case into an error with a message. Labels are matched whole, after case and outer white
 * space are set aside.
 */
#include <gtest/gtest.h>

#include "utils/charset/charset.h"

namespace zevo::utils::charset {
namespace {

// Several labels may share one encoding, and some name a different one than they seem to: latin1
// and us-ascii give Windows1252, gb2312 gives GBK, and plain utf-16 means little-endian.
TEST(Lookup, FindsLabelsWhateverTheCaseAndSurroundingWhiteSpace) {
    const std::pair<std::string_view, Encoding> cases[] = {
        {"cp1251", Encoding::Windows1251},
        {"windows-1251", Encoding::Windows1251},
        {"x-cp1251", Encoding::Windows1251},
        {" \t\n\x0c\rWINDOWS-1251\r\n", Encoding::Windows1251},
        {"latin1", Encoding::Windows1252},
        {"ISO-8859-1", Encoding::Windows1252},
        {"us-ascii", Encoding::Windows1252},
        {"ansi_x3.4-1968", Encoding::Windows1252},
        {"iso-8859-9", Encoding::Windows1254},
        {"tis-620", Encoding::Windows874},
        {"utf-16", Encoding::UTF16LE},
        {"unicodefffe", Encoding::UTF16BE},
        {"UTF8", Encoding::UTF8},
        {"unicode-1-1-utf-8", Encoding::UTF8},
        {"866", Encoding::IBM866},
        {"koi8", Encoding::KOI8R},
        {"koi8_r", Encoding::KOI8R},
        {"koi8-ru", Encoding::KOI8U},
        {"mac", Encoding::Macintosh},
        {"x-mac-ukrainian", Encoding::XMacCyrillic},
        {"logical", Encoding::ISO8859_8I},
        {"visual", Encoding::ISO8859_8},
        {"iso_8859-5:1988", Encoding::ISO8859_5},
        {"l9", Encoding::ISO8859_15},
        {"iso-8859-16", Encoding::ISO8859_16},
        {"gb2312", Encoding::GBK},
        {"GB18030", Encoding::GB18030},
        {"big5-hkscs", Encoding::Big5},
        {"cseucpkdfmtjapanese", Encoding::EUCJP},
        {"csiso2022jp", Encoding::ISO2022JP},
        {"sjis", Encoding::ShiftJIS},
        {"windows-31j", Encoding::ShiftJIS},
        {"ks_c_5601-1987", Encoding::EUCKR},
        {"windows-949", Encoding::EUCKR},
        {"iso-2022-kr", Encoding::Replacement},
        {"hz-gb-2312", Encoding::Replacement},
        {"x-user-defined", Encoding::XUserDefined},
    };
    for (const auto& [label, want] : cases) {
        auto got = Lookup(label);
        ASSERT_TRUE(got.has_value()) << label;
        EXPECT_EQ(*got, want) << label << " gave " << Name(*got);
    }
}

// Vertical tab and the UTF-8 no-break space (C2 A0) do not count as trimmable white space. The
// labels with an extra x at the end must fail, so a known label as a mere prefix is not enough.
TEST(Lookup, UnknownLabels) {
    for (std::string_view label : {"", "   ", "utf-32", "cp9999", "windows-1251x", "koi8-r\v", "\xC2\xA0koi8-r",
                                   "iso-8859-1 x", "ebcdic", "cseucpkdfmtjapanesex"}) {
        EXPECT_FALSE(Lookup(label).has_value()) << label;
    }
}

TEST(Lookup, NamesAreTheirOwnLabels) {
    // Every encoding's name is one of its own labels, so names can be handed on as labels.
    for (int i = 0; i <= static_cast<int>(Encoding::XUserDefined); ++i) {
        // The cast needs enum values without gaps, with XUserDefined last. An encoding placed
        // after it would escape this check.
        const auto e = static_cast<Encoding>(i);
        auto back = Lookup(Name(e));
        ASSERT_TRUE(back.has_value()) << Name(e);
        EXPECT_EQ(*back, e) << Name(e);
    }
}

// The message quotes the label as given, so that an empty label still shows up, as a pair of
// quotes.
TEST(DecoderForLabel, UnknownLabelIsAnError) {
    auto d = Decoder::ForLabel("cp-unknown");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Message(), "unsupported charset: \"cp-unknown\"");
    auto e = Decoder::ForLabel("");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(), "unsupported charset: \"\"");
}

}  // namespace
}  // namespace zevo::utils::charset
