/*
 * Checks the table of output format traits against the enum and its Ext function.
 */
#include "common/formats.h"

#include <gtest/gtest.h>

#include "common/panic.h"

using namespace zevo::common;

TEST(Formats, OneRowPerFormat) {
    // Walks the enum's own name list, so a format added there without a matching row, or with rows
    // out of order, fails here.
    for (std::size_t i = 0; i < EnumSpec<OutputFmt>::kNames.size(); ++i) {
        const auto f = static_cast<OutputFmt>(i);
        EXPECT_EQ(Traits(f).Format, f);
        EXPECT_EQ(Traits(f).Extension, Ext(f)) << String(f);
    }
    EXPECT_EQ(Traits(OutputFmtKepub3).Extension, ".kepub.epub");
    EXPECT_THROW(Traits(static_cast<OutputFmt>(9)), Panic);
    // A negative value must be caught too, not just one past the end.
    EXPECT_THROW(Traits(static_cast<OutputFmt>(-1)), Panic);
}

TEST(Formats, DeviceFamilies) {
    EXPECT_TRUE(Traits(OutputFmtKfx).Kindle);
    EXPECT_TRUE(Traits(OutputFmtAzw8).Kindle);
    EXPECT_FALSE(Traits(OutputFmtPdf).Kindle);
    EXPECT_TRUE(Traits(OutputFmtKepub3).Kobo);
    EXPECT_FALSE(Traits(OutputFmtEpub3).Kobo);
    EXPECT_TRUE(Traits(OutputFmtKepub3).EPUB3);
    EXPECT_TRUE(Traits(OutputFmtEpub3).EPUB3);
    EXPECT_FALSE(Traits(OutputFmtKepub).EPUB3);
}
