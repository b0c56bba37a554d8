/*
 * Checks reading a file by a path relative to a folder, where nothing outside that folder may be
 * reached, whatever links lie on the way. Both tests run their cases through the openat2 lookup
 * and the step-by-step walk and expect the same from the two. The first compares a fixed tree of
 * links and odd files with a table of outcomes; the second changes the tree during the lookup
 * through the between_steps hook. Files outside hold other text than those inside, so a wrong read
 * shows in the content.
 */
#include "content/resource_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/hostile_files.h"
#include "support/scratch.h"

namespace zevo::content {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zevo::testing::ScratchDir;

// Both ways of looking a file up beneath the book folder: the kernel's and the walk
// that stands in for it.
struct Mode {
    const char* name;
    bool use_openat2;
};
constexpr Mode kModes[] = {{"openat2", true}, {"walk", false}};

TEST(ReadFileBelow, LinksMayMoveOnlyWithinTheFolder) {
    ScratchDir root;
    root.Write("secret.ttf", "outside");
    root.Write("book/in/a.ttf", "inside");
    const fs::path book = fs::path(root.Path()) / "book";
    fs::create_directory(book / "sub");
    fs::create_symlink("in/a.ttf", book / "rel.ttf");
    // A relative link counts from the folder that holds it, so this one climbs from sub to book
    // and stays inside.
    fs::create_symlink("../in/a.ttf", book / "sub/up.ttf");
    fs::create_symlink("in", book / "dirlink");
    fs::create_symlink("rel.ttf", book / "chain.ttf");
    fs::create_symlink("../secret.ttf", book / "out.ttf");
    fs::create_symlink(book / "in/a.ttf", book / "abs.ttf");  // absolute, even to inside
    fs::create_symlink("..", book / "outdir");
    // Goes into sub, back to book, then above it: the first ".." is allowed, the second leaves the
    // folder.
    fs::create_symlink("sub/../../secret.ttf", book / "climb.ttf");
    fs::create_symlink("loop", book / "loop");
    ASSERT_TRUE(zevo::testing::MakeFifo(book / "fifo"));
    // One byte over the limit; being sparse, it takes almost no disk space.
    ASSERT_TRUE(zevo::testing::MakeSparse(book / "huge.ttf", kMaxResourceFileSize + 1));

    // The messages are matched as substrings and must hold in both modes.
    const struct {
        const char* ref;
        const char* error;  // empty: reads "inside"
    } cases[] = {
        {"in/a.ttf", ""},
        {"rel.ttf", ""},
        {"sub/up.ttf", ""},
        {"dirlink/a.ttf", ""},
        {"chain.ttf", ""},
        {"out.ttf", "resolves outside"},
        {"abs.ttf", "resolves outside"},
        {"outdir/secret.ttf", "resolves outside"},
        {"climb.ttf", "resolves outside"},
        {"loop", "too many levels of symbolic links"},
        {"fifo", "is not a regular file"},
        {"in", "not a regular file"},
        {"missing.ttf", "no such file or directory"},
        {"in/a.ttf/x", "not a directory"},
        {"huge.ttf", "is larger than 268435456 bytes"},
    };
    for (const Mode& mode : kModes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode.name) + " " + c.ref);
            common::Result<std::string> got;
            // Opening a fifo for reading can wait forever for a writer, so the time limit turns a
            // hang into a failed case.
            ASSERT_TRUE(zevo::testing::FinishesWithin(
                std::chrono::seconds(2),
                [&] { got = detail::ReadFileBelowWith(book.string(), c.ref, {.use_openat2 = mode.use_openat2, .between_steps = {}}); },
                {(book / "fifo").string()}));
            if (*c.error == '\0') {
                ASSERT_TRUE(got) << got.error().Message();
                EXPECT_EQ(*got, "inside");
            } else {
                ASSERT_FALSE(got);
                EXPECT_THAT(got.error().Message(), HasSubstr(c.error));
            }
        }
    }
}

TEST(ReadFileBelow, TreeSwappedDuringTheLookupNeverReachesOutside) {
    // Between any two steps of the lookup a folder on the way, or the book folder
    // itself, is replaced by a link to a folder outside holding a file of the same name.
    // What is read is the book's file or nothing, never the outside one.
    ScratchDir root;
    // Two outside copies are needed: replacing the book folder leads to outside/sub/deep/a.ttf,
    // the other swaps to outside/deep/a.ttf.
    root.Write("outside/sub/deep/a.ttf", "outside");
    root.Write("outside/deep/a.ttf", "outside");
    const fs::path book = fs::path(root.Path()) / "book";
    const fs::path outside = fs::path(root.Path()) / "outside";
    const struct {
        const char* name;
        fs::path swapped;
        fs::path target;
    } swaps[] = {
        {"folder on the way, absolute link", book / "sub", outside},
        {"folder on the way, relative link", book / "sub", "../outside"},
        {"inner folder", book / "sub/deep", outside / "deep"},
        {"book folder", book, outside},
    };
    for (const Mode& mode : kModes) {
        for (const auto& s : swaps) {
            // Tries the swap at six points. If a lookup has fewer steps, the swap never happens
            // and the book's own file is read.
            for (int at = 0; at < 6; ++at) {
                SCOPED_TRACE(std::string(mode.name) + ", " + s.name + ", step " + std::to_string(at));
                fs::remove_all(book);
                // The folder moved aside last time has to go, or the rename below would fail on a
                // non-empty target.
                fs::remove_all(root / "moved");
                root.Write("book/sub/deep/a.ttf", "inside");
                int step = 0;
                detail::BelowOptions options{.use_openat2 = mode.use_openat2, .between_steps = [&] {
                                                 // Counts the calls and acts only on call number at,
                                                 // so the swap happens at most once per lookup.
                                                 if (step++ != at) return;
                                                 fs::rename(s.swapped, fs::path(root.Path()) / "moved");
                                                 fs::create_symlink(s.target, s.swapped);
                                             }};
                auto got = detail::ReadFileBelowWith(book.string(), "sub/deep/a.ttf", options);
                if (got) {
                    EXPECT_EQ(*got, "inside");
                }
                // Takes away only the link, not the folder it points to.
                if (fs::is_symlink(book)) fs::remove(book);
            }
        }
    }
}

}  // namespace
}  // namespace zevo::content
