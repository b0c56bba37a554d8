// Reading the files the configuration names: only regular files, never past a size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "support/hostile_files.h"
#include "support/scratch.h"

namespace zevo::common {
namespace {

using zevo::testing::FinishesWithin;
using zevo::testing::ScratchDir;

TEST(ReadFile, OnlyRegularFilesWithinTheLimit) {
    ScratchDir dir;
    const std::string text = dir.Write("a.css", "p {}");
    const std::string link = (dir / "link.css");
    // The link is followed: what counts is the file it leads to, so its case below expects the
    // target's bytes.
    std::filesystem::create_symlink(text, link);
    const std::string fifo = (dir / "fifo");
    ASSERT_TRUE(zevo::testing::MakeFifo(fifo));
    const std::string big = (dir / "big");
    // One byte over the limit of 1024 used in the loop, so the check has to fail at the nearest
    // size.
    ASSERT_TRUE(zevo::testing::MakeSparse(big, 1025));
    const std::string folder = dir.Path();

    const struct {
        std::string path, want;  // want: the bytes, or the error
        bool ok;
    } cases[] = {
        {text, "p {}", true},
        {link, "p {}", true},
        {dir.Write("empty", ""), "", true},
        {fifo, "setting \"" + fifo + "\" is not a regular file", false},
        {"/dev/zero", "setting \"/dev/zero\" is not a regular file", false},
        {folder, "setting \"" + folder + "\" is not a regular file", false},
        {big, "setting \"" + big + "\" is larger than 1024 bytes", false},
        {folder + "/none", "open " + folder + "/none: no such file or directory", false},
    };
    for (const auto& c : cases) {
        Result<std::string> got;
        // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
        // ends, so a read that missed the file type could hang; the two-second limit turns that
        // into a failure of the case.
        ASSERT_TRUE(FinishesWithin(std::chrono::seconds(2), [&] { got = ReadFile(c.path, 1024, "setting"); }, {fifo}))
            << c.path;
        if (c.ok) {
            ASSERT_TRUE(got) << got.error().Message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().Message(), c.want);
        }
    }
    // The limit is inclusive: 1025 bytes pass at 1025, though the same file failed at 1024.
    EXPECT_EQ(ReadFile(big, 1025, "setting")->size(), 1025u);
}

}  // namespace
}  // namespace zevo::common
