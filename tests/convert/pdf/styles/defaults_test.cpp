/*
 * Pins the built-in style map that exists before any stylesheet is applied: its key set, the sizes
 * and spaces of the main styles, and the split between a value and its Has flag. A default may
 * hold a value while its flag stays false, so later code can tell it from one that was set
 * explicitly. The second test makes sure that callers can change the result freely.
 */
#include "convert/pdf/styles/defaults.h"

#include <gtest/gtest.h>

namespace zevo::convert::pdf::styles {
namespace {

TEST(DefaultPDFStylesTest, NamesAndTheirConstants) {
    const auto styles = defaultPDFStyles();
    // The names are collected in iteration order and compared as a list, so a missing, extra or
    // reordered key fails here.
    std::vector<std::string> names;
    for (const auto& [name, _] : styles) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"__body__", "__html__", "__page__", "body-title-header",
                                               "chapter-title-header", "code", "image", "p", "section-title-header",
                                               "table", "td", "th", "title-after-image"}));

    const auto& h = styles.at("chapter-title-header");
    EXPECT_EQ(h.Paragraph.FontSize, 12.6);
    EXPECT_EQ(h.Paragraph.LineHeight, 14.424242424242424);
    // The exact check repeats the product 12.6 * 0.67, because the literal 8.442 may differ from
    // it in the last bits; the next line therefore allows a tolerance.
    EXPECT_EQ(h.SpaceBefore, 12.6 * 0.67);
    EXPECT_NEAR(h.SpaceBefore, 8.442, 1e-12);
    EXPECT_TRUE(h.Paragraph.Bold && !h.Paragraph.HasBold && h.Paragraph.LineHeightExplicit);
    EXPECT_EQ(h.Paragraph.Align, model::textAlignCenter);
    EXPECT_FALSE(h.Paragraph.HasAlign);
    EXPECT_TRUE(h.KeepTogether && !h.HasKeepTogether);
    EXPECT_EQ(h.KeepWithNextLines, 2);
    EXPECT_EQ(styles.at("body-title-header"), h);

    const auto& s = styles.at("section-title-header");
    EXPECT_EQ(s.Paragraph.LineHeight, 14.02757244);
    EXPECT_EQ(s.SpaceAfter, 12.6 * 0.83);
    EXPECT_NEAR(s.SpaceAfter, 10.458, 1e-12);

    const auto& p = styles.at("p");
    EXPECT_EQ(p.SpaceBefore, 8.4);
    EXPECT_EQ(p.SpaceAfter, 8.4);
    EXPECT_EQ(p.Orphans, 2);
    EXPECT_FALSE(p.HasSpaceBefore || p.Paragraph.HasFirstLineIndent);

    // A copy rather than a reference, since the fields in which it differs from "p" are
    // overwritten below before the whole structs are compared.
    auto after = styles.at("title-after-image");
    EXPECT_EQ(after.SpaceBefore, 8.567991432);
    EXPECT_TRUE(after.HasSpaceBefore && after.HasSpaceAfter);
    EXPECT_EQ(after.SpaceAfter, 0);
    after.SpaceBefore = p.SpaceBefore, after.SpaceAfter = p.SpaceAfter;
    after.HasSpaceBefore = after.HasSpaceAfter = false;
    EXPECT_EQ(after, p);

    const auto& code = styles.at("code");
    EXPECT_EQ(code.Paragraph.FontFamily, "monospace");
    EXPECT_TRUE(code.Paragraph.PreserveSpace && code.Paragraph.LineHeightExplicit);
    EXPECT_EQ(code.Paragraph.Hyphenation, model::paragraphHyphenationNone);

    const auto& th = styles.at("th");
    EXPECT_TRUE(th.Paragraph.Bold && !th.Paragraph.HasBold && th.HasBorder);
    EXPECT_EQ(th.BorderWidth, 0.45);
    EXPECT_EQ(th.PaddingLeft, 4.2);
    EXPECT_TRUE(styles.at("image").KeepTogether);
    EXPECT_TRUE(styles.at("image").Paragraph.HasFirstLineIndent);
}

TEST(DefaultPDFStylesTest, EveryCallGivesAMapOfItsOwn) {
    auto a = defaultPDFStyles();
    // If the map were shared, this 99 would show up in the next call instead of 8.4.
    a.at("p").Paragraph.FontSize = 99;
    EXPECT_EQ(defaultPDFStyles().at("p").Paragraph.FontSize, 8.4);
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
