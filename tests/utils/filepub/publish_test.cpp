#include "utils/filepub/publish.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../../support/scratch.h"

namespace fp = zevo::utils::filepub;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;

namespace {

bool Exists(const std::string& p) { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

int g_fake_errno = 0;
int FakeUnsupportedRename(const char*, const char*) {
    errno = g_fake_errno;
    return -1;
}

}  // namespace

TEST(Publish, ExclusiveRenameMovesAndRefusesAnExistingFile) {
    ScratchDir dir;
    const std::string tmp = dir / ".zevo-output-1.tmp", out = dir / "book.epub";
    WriteFileBytes(tmp, "new");
    ASSERT_TRUE(fp::Publish(tmp, out, false));
    EXPECT_EQ(ReadFileBytes(out), "new");
    EXPECT_FALSE(Exists(tmp));

    WriteFileBytes(tmp, "newer");
    auto st = fp::Publish(tmp, out, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "rename " + tmp + " " + out + ": file exists");
    EXPECT_EQ(ReadFileBytes(out), "new");
    EXPECT_EQ(ReadFileBytes(tmp), "newer");
}

TEST(Publish, OverwriteReplacesTheFile) {
    ScratchDir dir;
    const std::string tmp = dir / "t.tmp", out = dir / "book.epub";
    WriteFileBytes(out, "old");
    WriteFileBytes(tmp, "new");
    ASSERT_TRUE(fp::Publish(tmp, out, true));
    EXPECT_EQ(ReadFileBytes(out), "new");
    EXPECT_FALSE(Exists(tmp));
}

TEST(Publish, FallsBackToAHardLinkWhereExclusiveRenameIsUnsupported) {
    for (int err : {ENOSYS, EINVAL, ENOTSUP}) {
        SCOPED_TRACE(err);
        g_fake_errno = err;
        ScratchDir dir;
        const std::string tmp = dir / "t.tmp", out = dir / "book.epub";
        WriteFileBytes(tmp, "data");
        ASSERT_TRUE(fp::detail::PublishWith(tmp, out, false, FakeUnsupportedRename));
        EXPECT_EQ(ReadFileBytes(out), "data");
        EXPECT_TRUE(Exists(tmp)) << "the temporary name stays as a second link";

        auto again = fp::detail::PublishWith(tmp, out, false, FakeUnsupportedRename);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().Message(), "link " + tmp + " " + out + ": file exists");
    }
}

TEST(Publish, OtherRenameFailuresAreNotRetriedAsLinks) {
    g_fake_errno = EXDEV;
    ScratchDir dir;
    const std::string tmp = dir / "t.tmp", out = dir / "book.epub";
    WriteFileBytes(tmp, "data");
    auto st = fp::detail::PublishWith(tmp, out, false, FakeUnsupportedRename);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "rename " + tmp + " " + out + ": invalid cross-device link");
    EXPECT_FALSE(Exists(out));
}

TEST(ReserveTempFile, CreatesAUniqueEmptyFileBesideTheOutput) {
    ScratchDir dir;
    const std::string out = dir / "book.epub";
    auto a = fp::ReserveTempFile(out);
    auto b = fp::ReserveTempFile(out);
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_NE(*a, *b);
    for (const std::string& p : {*a, *b}) {
        std::filesystem::path fsp(p);
        EXPECT_EQ(fsp.parent_path().string(), dir.Path());
        const std::string name = fsp.filename().string();
        EXPECT_TRUE(name.starts_with(".zevo-output-") && name.ends_with(".tmp")) << name;
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << "the reservation stays in place";
        EXPECT_EQ(st.st_size, 0);
        mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    }
    // The writer fills the reserved file; publishing moves it into place.
    WriteFileBytes(*a, "book");
    ASSERT_TRUE(fp::Publish(*a, out, false));
    EXPECT_EQ(ReadFileBytes(out), "book");
}

TEST(ReserveTempFile, MissingFolderIsAnError) {
    ScratchDir dir;
    auto r = fp::ReserveTempFile(dir / "missing/book.epub");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("no such file or directory"), std::string::npos) << r.error().Message();
}
