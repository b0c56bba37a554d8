/*
 * Checks how a finished temporary file takes its place at the output path, using real files in
 * scratch folders. ReserveTempFile creates a uniquely named empty file beside the output, the
 * writer fills it, and Publish moves it into place. Without overwrite, anything already at the
 * output makes Publish fail; with it, regular files and links are replaced and other kinds
 * refused. PublishWith takes the rename function as an argument, so the fallback tests can pass
 * one that fails with a chosen errno.
 */
#include "utils/filepub/publish.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace fp = zevo::utils::filepub;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;

namespace {

// Uses symlink_status, which does not follow links, so a dangling link counts as existing.
bool Exists(const std::string& p) { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

// The errno that FakeUnsupportedRename reports. A plain function cannot capture a value, so each
// test that passes it sets this global first.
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

    // The output now exists from the first call. The refusal must leave both files as they were:
    // the old book in place and the new data still under its temporary name.
    WriteFileBytes(tmp, "newer");
    auto st = fp::Publish(tmp, out, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "rename " + tmp + " " + out + ": file exists");
    EXPECT_EQ(ReadFileBytes(out), "new");
    EXPECT_EQ(ReadFileBytes(tmp), "newer");
}

TEST(Publish, OverwriteReplacesOnlyFilesAndLinks) {
    // What may sit at the output path, and whether overwriting replaces it.
    const struct {
        const char* name;
        std::function<bool(const std::string& out, const std::string& elsewhere)> make;  // false: cannot be made here
        bool replaced;
        // The temporary file is set to 0644 below, so the 0600 expected for the private file can
        // only come from the file being replaced. Links do not pass on a mode. Refused rows hold
        // 0, which is not read.
        mode_t mode;  // of the published file
    } cases[] = {
        {"nothing", [](const std::string&, const std::string&) { return true; }, true, 0644},
        {"a file",
         [](const std::string& out, const std::string&) {
             WriteFileBytes(out, "old");
             return true;
         },
         true, 0644},
        {"a private file",
         [](const std::string& out, const std::string&) {
             WriteFileBytes(out, "old");
             return ::chmod(out.c_str(), 0600) == 0;
         },
         true, 0600},
        {"a link to a file elsewhere",
         [](const std::string& out, const std::string& elsewhere) {
             std::filesystem::create_symlink(elsewhere, out);
             return true;
         },
         true, 0644},
        {"a dangling link",
         [](const std::string& out, const std::string&) {
             std::filesystem::create_symlink("none", out);
             return true;
         },
         true, 0644},
        {"a directory", [](const std::string& out, const std::string&) { return std::filesystem::create_directory(out); },
         false, 0},
        {"a FIFO", [](const std::string& out, const std::string&) { return ::mkfifo(out.c_str(), 0644) == 0; }, false, 0},
        {"a device",
         [](const std::string& out, const std::string&) {
             // Creating a device node normally needs privileges; when it fails, the row is skipped
             // rather than failed.
             return ::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string tmp = dir / ".zevo-output-1.tmp", out = dir / "book.epub", elsewhere = dir / "elsewhere";
        WriteFileBytes(elsewhere, "precious");
        WriteFileBytes(tmp, "new");
        ::chmod(tmp.c_str(), 0644);
        if (!c.make(out, elsewhere)) {
            std::cout << "skipped (cannot be made here): " << c.name << "\n";
            continue;
        }
        // lstat describes the link itself, not its target. For the "nothing" row the call fails
        // and the struct stays zeroed, which does no harm because it is read only for refused
        // rows.
        struct stat before {};
        ::lstat(out.c_str(), &before);
        auto st = fp::Publish(tmp, out, true);
        // Checked for every row, but aimed at the link: writing through it would destroy the
        // target's content, whereas replacing it leaves the target alone.
        EXPECT_EQ(ReadFileBytes(elsewhere), "precious");
        if (c.replaced) {
            ASSERT_TRUE(st) << st.error().Message();
            EXPECT_EQ(ReadFileBytes(out), "new");
            struct stat after {};
            ASSERT_EQ(::lstat(out.c_str(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            // The mask 07777 drops the file type and keeps the permission, setuid, setgid and
            // sticky bits.
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            EXPECT_FALSE(Exists(tmp));
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().Message(), "output path exists and is not a regular file: " + out);
            struct stat after {};
            ASSERT_EQ(::lstat(out.c_str(), &after), 0);
            // st_mode includes the file type and st_rdev the device number, so together they show
            // that the refused object was not swapped for something else.
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_EQ(ReadFileBytes(tmp), "new");
        }
    }
}

TEST(Publish, AMissingTemporaryFileIsAnError) {
    ScratchDir dir;
    const std::string tmp = dir / "t.tmp", out = dir / "book.epub";
    // Both modes must fail at the same early step, opening the temporary file, and leave no output
    // behind.
    for (bool overwrite : {false, true}) {
        auto st = fp::Publish(tmp, out, overwrite);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "open " + tmp + ": no such file or directory");
        EXPECT_FALSE(Exists(out));
    }
}

// Each of these errno values must lead to a hard link instead. link() refuses an existing name, so
// the promise not to overwrite holds on this path too. The second call proves it, and its message
// starts with "link", which shows which step failed.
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

// EXDEV is not among the errno values that lead to the fallback, so the rename error itself must
// be reported, and the output must not appear.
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
    // The first reservation is still on disk here, so the second call has to settle on another
    // name.
    auto b = fp::ReserveTempFile(out);
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_NE(*a, *b);
    for (const std::string& p : {*a, *b}) {
        std::filesystem::path fsp(p);
        // The same folder keeps the later rename within one file system.
        EXPECT_EQ(fsp.parent_path().string(), dir.Path());
        const std::string name = fsp.filename().string();
        EXPECT_TRUE(name.starts_with(".zevo-output-") && name.ends_with(".tmp")) << name;
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << "the reservation stays in place";
        EXPECT_EQ(st.st_size, 0);
        // The mask can only be read by setting a new one, so it is cleared and put back at once.
        // It belongs to the whole process: a file created by another thread in between would get
        // no masking. With a mask of 077 the expected mode is 0644 & ~077 = 0600.
        mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    }
    // The writer fills the reserved file; publishing moves it into place.
    WriteFileBytes(*a, "book");
    ASSERT_TRUE(fp::Publish(*a, out, false));
    EXPECT_EQ(ReadFileBytes(out), "book");
}

// The folder is not created on demand. Only the errno text is looked for, which leaves the rest of
// the message free.
TEST(ReserveTempFile, MissingFolderIsAnError) {
    ScratchDir dir;
    auto r = fp::ReserveTempFile(dir / "missing/book.epub");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("no such file or directory"), std::string::npos) << r.error().Message();
}
