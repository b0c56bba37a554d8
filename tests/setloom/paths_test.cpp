/*
 * Compares CleanPath and DirPath with tables of inputs and expected texts, printing the input when
 * a pair does not match.
 */
#include "setloom/paths.h"

#include <gtest/gtest.h>

using namespace zevo::setloom;

TEST(Paths, CleanAndDir) {
    const std::pair<std::string, std::string> clean[] = {
        {"", "."},          {".", "."},          {"a/b/", "a/b"},       {"a//b", "a/b"},     {"a/./b", "a/b"},
        {"a/b/..", "a"},    {"a/..", "."},       {"../a", "../a"},      {"../../a/..", "../.."}, {"a/../..", ".."},
        {"/", "/"},         {"/..", "/"},        {"/../a/./b/", "/a/b"}, {"//a", "/a"},      {"./.x", ".x"},
    };
    for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;

    // The directory is cleaned as well: "./a/../b/c" gives "b", while "a/b/" keeps b because the
    // slash follows it.
    const std::pair<std::string, std::string> dir[] = {
        {"", "."}, {"file", "."}, {"a/b/c", "a/b"}, {"/x", "/"}, {"a/b/", "a/b"}, {"./a/../b/c", "b"},
    };
    for (const auto& [in, want] : dir) EXPECT_EQ(DirPath(in), want) << in;
}
