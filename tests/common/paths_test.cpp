/*
 * Checks cleaning, joining and splitting of slash-separated paths.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(Paths, CleanAndDir) {
    // ".." removes the element before it, stays at the front of a relative path when nothing is
    // left to remove, and vanishes at the root: "a/../.." gives "..", "/.." gives "/".
    const std::pair<std::string, std::string> clean[] = {
        {"", "."},          {".", "."},          {"a/b/", "a/b"},       {"a//b", "a/b"},     {"a/./b", "a/b"},
        {"a/b/..", "a"},    {"a/..", "."},       {"../a", "../a"},      {"../../a/..", "../.."}, {"a/../..", ".."},
        {"/", "/"},         {"/..", "/"},        {"/../a/./b/", "/a/b"}, {"//a", "/a"},      {"./.x", ".x"},
    };
    for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;

    // A trailing slash leaves an empty last element, so "a/b/" has directory "a/b", whereas
    // BaseName ignores that slash and gives "b".
    const std::pair<std::string, std::string> dir[] = {
        {"", "."}, {"file", "."}, {"a/b/c", "a/b"}, {"/x", "/"}, {"a/b/", "a/b"}, {"./a/../b/c", "b"},
    };
    for (const auto& [in, want] : dir) EXPECT_EQ(DirName(in), want) << in;
}

TEST(Paths, JoinBaseAndExtension) {
    EXPECT_EQ(JoinPath("a", "b/../c"), "a/c");
    EXPECT_EQ(JoinPath("", "x//y"), "x/y");
    // Two empty parts stay empty instead of becoming "." as CleanPath("") does.
    EXPECT_EQ(JoinPath("", ""), "");
    EXPECT_EQ(JoinPath("/out", ""), "/out");
    const std::pair<std::string, std::string> base[] = {{"", "."}, {"/", "/"}, {"a/b/", "b"}, {"a", "a"}, {"/x/y.fb2", "y.fb2"}};
    for (const auto& [in, want] : base) EXPECT_EQ(BaseName(in), want) << in;
    const std::pair<std::string, std::string> ext[] = {{"a.b.fb2", ".fb2"}, {"dir.d/file", ""}, {"x.", "."}, {"", ""}};
    for (const auto& [in, want] : ext) EXPECT_EQ(Extension(in), want) << in;
}
