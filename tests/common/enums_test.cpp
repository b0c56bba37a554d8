/*
 * Checks the enum helpers from both ends: text parsed into values, and values turned back into
 * text, file extensions or flags. Parse functions return a result that holds either the value or
 * an error tied to the enum's sentinel, while Ext throws Panic on a value outside the enum.
 * Out-of-range values are made by casts.
 */
#include "common/enums.h"

#include <gtest/gtest.h>

#include "common/panic.h"

using namespace zevo::common;

TEST(Enums, ParseExactThenLowerCased) {
    // Lower-casing the input alone would not match "floatRenumbered", whose own name holds a
    // capital, so both sides have to be compared without case.
    EXPECT_EQ(*ParseFootnotesMode("FLOATRENUMBERED"), FootnotesModeFloatRenumbered);
    EXPECT_EQ(*ParseFootnotesMode("floatrenumbered"), FootnotesModeFloatRenumbered);
    EXPECT_EQ(*ParseFootnotesMode("floatRenumbered"), FootnotesModeFloatRenumbered);
    EXPECT_EQ(*ParseImageResizeMode("KEEPAR"), ImageResizeModeKeepAR);
    EXPECT_EQ(*ParseTOCType("Old_Kindle"), TOCTypeOldKindle);
    EXPECT_EQ(*ParseOutputFmt("KePub3"), OutputFmtKepub3);
    EXPECT_EQ(*ParseRasterFormat("JPEG"), RasterFormatJpeg);
    EXPECT_EQ(*ParseMarkdownImageMode("Embedded"), MarkdownImageModeEmbedded);
    EXPECT_EQ(*ParseTOCPagePlacement("After"), TOCPagePlacementAfter);
}

TEST(Enums, ParseErrors) {
    struct Case { std::string in, want; };
    // Input is not trimmed, and a number is not taken for the value it would stand for: " epub2"
    // and "1" both fail. The message repeats the input as given, so for the empty one it begins
    // with a space.
    const Case cases[] = {
        {"EPUB 2", "EPUB 2 is not a valid OutputFmt, try [epub2, epub3, kepub, kepub3, kfx, azw8, pdf, txt, md]"},
        {" epub2", " epub2 is not a valid OutputFmt, try [epub2, epub3, kepub, kepub3, kfx, azw8, pdf, txt, md]"},
        {"", " is not a valid OutputFmt, try [epub2, epub3, kepub, kepub3, kfx, azw8, pdf, txt, md]"},
        {"1", "1 is not a valid OutputFmt, try [epub2, epub3, kepub, kepub3, kfx, azw8, pdf, txt, md]"},
    };
    for (const auto& c : cases) {
        auto r = ParseOutputFmt(c.in);
        ASSERT_FALSE(r.has_value()) << c.in;
        EXPECT_EQ(r.error().Message(), c.want);
        EXPECT_TRUE(r.error().Is(ErrInvalidOutputFmt()));
        EXPECT_FALSE(r.error().Is(ErrInvalidTOCType()));
    }
    EXPECT_EQ(ErrInvalidTOCType().Message(), "not a valid TOCType, try [normal, old_kindle, flat]");
    EXPECT_EQ(ParseFootnotesMode("x").error().Message(),
              "x is not a valid FootnotesMode, try [default, float, floatRenumbered]");
    EXPECT_EQ(ErrInvalidVignettePos().Message(),
              "not a valid VignettePos, try [book-title-top, book-title-bottom, chapter-title-top, "
              "chapter-title-bottom, chapter-end, section-title-top, section-title-bottom, section-end]");
}

TEST(Enums, StringAndMarshalling) {
    EXPECT_EQ(String(OutputFmtKepub3), "kepub3");
    // The nine names take 0 to 8, so 9 is the first value outside; it still prints as type name
    // and number rather than failing.
    EXPECT_EQ(String(static_cast<OutputFmt>(9)), "OutputFmt(9)");
    EXPECT_EQ(MarshalText(static_cast<OutputFmt>(9)), "OutputFmt(9)");
    EXPECT_FALSE(IsValid(static_cast<OutputFmt>(9)));
    EXPECT_FALSE(IsValid(static_cast<TOCType>(-1)));
    EXPECT_EQ(String(static_cast<ImageResizeMode>(-1)), "ImageResizeMode(-1)");
    EXPECT_TRUE(IsValid(OutputFmtMd));
    std::string buf = "x=";
    AppendText(buf, TOCTypeOldKindle);
    EXPECT_EQ(buf, "x=old_kindle");

    TOCType t = TOCTypeFlat;
    EXPECT_FALSE(UnmarshalText("bogus", t).has_value());
    EXPECT_EQ(t, TOCTypeFlat);  // unchanged on error
    EXPECT_TRUE(UnmarshalText("NORMAL", t).has_value());
    EXPECT_EQ(t, TOCTypeNormal);
}

TEST(Enums, OutputFormatOperations) {
    EXPECT_EQ(Ext(OutputFmtEpub2), ".epub");
    EXPECT_EQ(Ext(OutputFmtEpub3), ".epub");
    EXPECT_EQ(Ext(OutputFmtKepub), ".kepub.epub");
    EXPECT_EQ(Ext(OutputFmtKepub3), ".kepub.epub");
    EXPECT_EQ(Ext(OutputFmtAzw8), ".azw8");
    EXPECT_EQ(Ext(OutputFmtMd), ".md");
    EXPECT_THROW(Ext(static_cast<OutputFmt>(9)), Panic);
    // EXPECT_THROW above proves that the throw happens; this second call just inspects the
    // exception, and the block would pass unnoticed if nothing were thrown.
    try {
        Ext(static_cast<OutputFmt>(9));
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "unsupported format requested");
        EXPECT_FALSE(p.Stack().empty());
    }
    EXPECT_TRUE(IsFloat(FootnotesModeFloatRenumbered));
    EXPECT_FALSE(IsFloat(FootnotesModeDefault));
}

TEST(Enums, VignettePositions) {
    auto v = ParseVignettePos("Chapter-End");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->String(), "chapter-end");
    // Built straight from text, a position keeps its spelling and is valid in another case too; it
    // is ParseVignettePos that lowers it to "chapter-end".
    VignettePos raw("Chapter-End");
    EXPECT_TRUE(raw.IsValid());
    EXPECT_EQ(raw.String(), "Chapter-End");
    EXPECT_EQ(MarshalText(raw), "Chapter-End");
    EXPECT_FALSE(VignettePos("chapter_end").IsValid());
    auto bad = ParseVignettePos("nowhere");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().Is(ErrInvalidVignettePos()));
    // Eleven characters cover "nowhere is ", enough to see the input lead the message.
    EXPECT_EQ(bad.error().Message().substr(0, 11), "nowhere is ");
    EXPECT_EQ(VignettePosSectionEnd().String(), "section-end");
}
