/*
 * Looks up embedded files by name in the span from test_common_data and checks their exact bytes.
 */
#include "common/embed.h"

#include <gtest/gtest.h>

namespace zevo::embed {
std::span<const EmbeddedFile> test_common_data();
}

TEST(Embed, FilesAreReachableByName) {
    auto files = zevo::embed::test_common_data();
    ASSERT_EQ(files.size(), 2u);
    const auto* txt = zevo::embed::Find(files, "data/sample.txt");
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->data, "hello\nworld");
    // Reads one past size() on purpose: a NUL follows the bytes without being counted in them.
    EXPECT_EQ(txt->data.data()[txt->data.size()], '\0');
    const auto* bin = zevo::embed::Find(files, "data/bytes.bin");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->data, std::string_view("\x00\x01\xff", 3));
    EXPECT_EQ(zevo::embed::Find(files, "missing"), nullptr);
}
