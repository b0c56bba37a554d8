/*
 * Checks how a page frame setting, given as text, becomes a thickness in points for a given
 * screen. The first test walks a table whose rows hold either the expected points or the exact
 * error text. The second pairs zero and nonzero settings with screens that have one value not
 * above zero.
 */
#include <gtest/gtest.h>

#include <optional>

#include "config/model.h"

using namespace zevo::config;

TEST(PageFramePoints, Values) {
    const ScreenConfig screen{1264, 1680, 300};
    const std::string expected0 = "document.pdf.page_frame: expected 0 or a nonnegative thickness in pt or px, got ";
    struct Case {
        std::string value;
        std::optional<double> points;  // else the error
        std::string error;
    };
    // Rows run from form to number to size. An empty text means no frame, yet blanks alone are an
    // error. One pixel at 300 DPI is 72 / 300 = 0.24 pt. 1263px still passes because it is one
    // pixel under the shorter side.
    const Case cases[] = {
        {"", 0.0, ""},
        {"0", 0.0, ""},
        {" 0 ", 0.0, ""},
        {"0pt", 0.0, ""},
        {"0.0px", 0.0, ""},
        {"-0pt", 0.0, ""},
        {"1px", 0.24, ""},
        {"0.5pt", 0.5, ""},
        {" +2pt\t", 2.0, ""},
        {"1", std::nullopt, expected0 + "\"1\""},
        {"   ", std::nullopt, expected0 + "\"   \""},
        {"1em", std::nullopt, expected0 + "\"1em\""},
        {"abcpt", std::nullopt, "document.pdf.page_frame: invalid thickness \"abcpt\""},
        {"-1pt", std::nullopt, "document.pdf.page_frame: invalid thickness \"-1pt\""},
        {"infpt", std::nullopt, "document.pdf.page_frame: invalid thickness \"infpt\""},
        {"1 pt", std::nullopt, "document.pdf.page_frame: invalid thickness \"1 pt\""},
        {"pt", std::nullopt, "document.pdf.page_frame: invalid thickness \"pt\""},
        {"1e9pt", std::nullopt, "document.pdf.page_frame: thickness \"1e9pt\" must be smaller than both page dimensions"},
        // The shorter side is 1264 px = 303.36 pt.
        {"303.36pt", std::nullopt,
         "document.pdf.page_frame: thickness \"303.36pt\" must be smaller than both page dimensions"},
        {"1263px", 1263 * 72.0 / 300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto got = PDFConfig{c.value}.PageFramePoints(screen);
        if (c.points) {
            ASSERT_TRUE(got.has_value()) << got.error().Message();
            EXPECT_DOUBLE_EQ(*got, *c.points);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().Message(), c.error);
        }
    }
}

TEST(PageFramePoints, NeedsAScreenOnlyForAThickness) {
    for (const ScreenConfig& s : {ScreenConfig{0, 1680, 300}, ScreenConfig{1264, -1, 300}, ScreenConfig{1264, 1680, 0}}) {
        // Zero is answered whatever the screen holds, which is why this result is dereferenced
        // without a check. Only a real thickness needs the conversion and the size limit.
        EXPECT_EQ(*PDFConfig{"0pt"}.PageFramePoints(s), 0.0);
        auto got = PDFConfig{"1pt"}.PageFramePoints(s);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Message(), "document.pdf.page_frame: positive screen dimensions and DPI are required");
    }
}
