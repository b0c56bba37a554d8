/*
 * Checks the text that TreeWriter collects: indentation by depth, with a negative depth treated as
 * zero, one buffer shared between copies so that lines appear in call order, and the quoting of
 * text values.
 */
#include "utils/debug/tree_writer.h"

#include <gtest/gtest.h>

using zevo::utils::debug::TreeWriter;

TEST(TreeWriter, LinesIndentTwoSpacesPerLevel) {
    TreeWriter tw;
    tw.Line(0, "root {}", 1);
    tw.Line(3, "deep");
    tw.Line(-2, "negative");
    EXPECT_EQ(tw.String(), "root 1\n      deep\nnegative\n");
}

TEST(TreeWriter, CopiesShareOneBuffer) {
    TreeWriter tw;
    TreeWriter copy = tw;
    copy.Line(1, "from copy");
    tw.Line(0, "from original");
    EXPECT_EQ(tw.String(), "  from copy\nfrom original\n");
}

TEST(TreeWriter, TextBlocks) {
    struct Case { int depth; std::string label, value, want; };
    const Case cases[] = {
        {1, "Text", "", "  Text: \n"},
        {0, "Text", "a\nb\tc\"d\u00a0e", "Text: \"a\\nb\\tc\\\"d\\u00a0e\"\n"},
        {0, "Bad", "x\xffy", "Bad: \"x\\xffy\"\n"},
        {2, "Ru", "Глава 1", "    Ru: \"Глава 1\"\n"},
        {0, "Shy", "hy\u00adphen", "Shy: \"hy\\u00adphen\"\n"},
    };
    for (const auto& c : cases) {
        TreeWriter tw;
        tw.TextBlock(c.depth, c.label, c.value);
        EXPECT_EQ(tw.String(), c.want);
    }
}
