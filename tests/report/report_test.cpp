/*
 * Drives the report through real files: a test registers paths or data, closes the report, then
 * reads the finished zip back with libzip and compares names, bytes, times and manifest text.
 * Registering a path with Store only notes it, and the content is read at Close, so changes made
 * in between matter; StoreCopy takes its copy at once. Close also removes registered directories
 * but leaves registered single files. The fixture sends TMPDIR to a second scratch directory, so
 * temporary archives and copies can be found or shown to be gone.
 */
#include "report/report.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "support/hostile_files.h"
#include "support/scratch.h"
#include "common/panic.h"
#include "utils/log/assemble.h"
#include "utils/log/crash.h"

using zevo::report::Report;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// One archive entry as read back. The modification time is kept twice, as libzip reports it and as
// the extended timestamp field holds it, so that the two can be compared; has_ut tells a missing
// field from a stored time of 0.
struct ZipEntry {
    std::string name;
    std::string data;
    time_t mtime = 0;
    std::uint16_t method = 0;
    bool has_ut = false;
    std::uint32_t ut_mtime = 0;
};

// Entries come back in archive order, which the tests on ordering rely on. An archive that does
// not open records a failure and gives an empty list, so the caller's comparison of names fails
// too.
std::vector<ZipEntry> ReadZip(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) {
        ADD_FAILURE() << "zip_open " << path << ": " << err;
        return {};
    }
    std::vector<ZipEntry> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer gets the full uncompressed size up front, because the read below fills it in
        // place and a short read counts as a failure.
        ZipEntry e{st.name, std::string(st.size, '\0'), st.mtime, st.comp_method};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (f == nullptr || zip_fread(f, e.data.data(), st.size) != static_cast<zip_int64_t>(st.size))
            ADD_FAILURE() << "reading " << e.name;
        if (f) zip_fclose(f);
        zip_uint16_t len = 0;
        const zip_uint8_t* ut = zip_file_extra_field_get_by_id(za, static_cast<zip_uint64_t>(i), 0x5455, 0, &len,
                                                               ZIP_FL_CENTRAL);
        // The field is one byte of flags followed by a four-byte time, hence the minimum of 5. Bit
        // 0 says that the modification time is present.
        if (ut != nullptr && len >= 5 && (ut[0] & 1)) {
            e.has_ut = true;
            // The time is little-endian: bytes 00 F1 53 65 give 0x6553F100, which is 1700000000.
            // The top byte is widened to unsigned first, so that shifting it by 24 cannot run into
            // the sign bit of an int.
            e.ut_mtime = ut[1] | (ut[2] << 8) | (ut[3] << 16) | (static_cast<std::uint32_t>(ut[4]) << 24);
        }
        out.push_back(std::move(e));
    }
    zip_close(za);
    return out;
}

std::vector<std::string> Names(const std::vector<ZipEntry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.name);
    return out;
}

// Sets access and modification time to the same whole second. A failed assertion leaves only this
// helper, and the calling test goes on.
void SetMtime(const std::string& path, time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Turns a panic into its message so that a test can compare the exact text. Other exceptions pass
// through, and a function that returns normally gives a text no expected message equals.
std::string PanicText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const zevo::common::Panic& p) {
        return p.Message();
    }
    return "no panic";
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (tmp) saved_tmpdir_ = tmp;
        setenv("TMPDIR", tmp_.Path().c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests would inherit the scratch
        // directory without this. An empty saved value means the variable is removed again.
        if (saved_tmpdir_.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }
    // Every call uses the same destination, so a test can open several reports that compete for
    // one name. A failed Prepare records the error and gives an inactive report.
    Report Open() {
        auto r = Report::Prepare(dir_ / "report.zip");
        EXPECT_TRUE(r) << r.error().Message();
        return r ? std::move(*r) : Report();
    }
    ScratchDir dir_, tmp_;
    std::string saved_tmpdir_;
};

// A default-constructed report accepts every call and does nothing, so callers need no check of
// their own. The work directory is the telling part: an active report would remove it on Close.
// The empty temporary directory shows that StoreCopy reported success without copying.
TEST_F(ReportTest, AbsentReportDoesNothing) {
    Report absent;
    WriteFileBytes(dir_ / "f", "x");
    fs::create_directories(dir_ / "work");
    absent.Store("final.log", dir_ / "f");
    absent.Store("zevo-x", dir_ / "work");
    absent.StoreData("config/c.yaml", "a: 1\n");
    EXPECT_EQ(absent.StoreUnique("zevo-x", dir_ / "work"), "");
    EXPECT_TRUE(absent.StoreCopy("copy", dir_ / "f"));
    EXPECT_TRUE(absent.Close());
    EXPECT_EQ(absent.Name(), "");
    EXPECT_FALSE(absent.Active());
    EXPECT_TRUE(fs::exists(dir_ / "work"));
    EXPECT_TRUE(fs::is_empty(tmp_.Path()));
}

TEST_F(ReportTest, EmptyReportHoldsOnlyAnEmptyManifest) {
    Report r = Open();
    EXPECT_EQ(r.Name(), dir_ / "report.zip");
    ASSERT_TRUE(r.Close());
    auto es = ReadZip(dir_ / "report.zip");
    ASSERT_EQ(Names(es), std::vector<std::string>{"MANIFEST"});
    EXPECT_EQ(es[0].data, "");
    EXPECT_FALSE(r.Active());
    EXPECT_TRUE(r.Close());  // closing again does nothing
}

TEST_F(ReportTest, ManifestFirstThenEntriesInNameOrderDeflatedWithTimes) {
    Report r = Open();
    WriteFileBytes(dir_ / "book.epub", "epub bytes");
    WriteFileBytes(dir_ / "zevo.log", "log line\n");
    // An even number of seconds survives the two-second steps of DOS time unchanged, so both
    // stored times can be compared exactly below.
    SetMtime(dir_ / "book.epub", 1700000000);
    r.Store("result-b.epub", dir_ / "book.epub");
    r.StoreData("config/c.yaml", "version: 1\n");
    r.Store("final.log", dir_ / "zevo.log");
    ASSERT_TRUE(r.Close());

    auto es = ReadZip(dir_ / "report.zip");
    // The entries were registered as result, config, final; the archive lists them by name, with
    // the manifest ahead of all.
    ASSERT_EQ(Names(es), (std::vector<std::string>{"MANIFEST", "config/c.yaml", "final.log", "result-b.epub"}));
    for (const auto& e : es) {
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        EXPECT_TRUE(e.has_ut) << e.name;
        // DOS time counts in steps of two seconds; the extended field is exact.
        EXPECT_LE(static_cast<time_t>(e.ut_mtime) - e.mtime, 1) << e.name;
    }
    EXPECT_EQ(es[1].data, "version: 1\n");
    EXPECT_EQ(es[2].data, "log line\n");
    EXPECT_EQ(es[3].data, "epub bytes");
    EXPECT_EQ(es[3].mtime, 1700000000);
    EXPECT_EQ(es[3].ut_mtime, 1700000000u);

    const std::string date = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} UTC [0-9]{4}";
    // A manifest line holds the date, the entry name, the original path and the archived path.
    // Data passed directly has no file behind it, so both paths are empty and only " : " is left.
    const std::string manifest("(" + date + "\tconfig/c.yaml\t : \n)" + "(" + date + "\tfinal.log\t" + dir_.Path() +
                        "/zevo.log : " + dir_.Path() + "/zevo.log\n)" + "(" + date + "\tresult-b.epub\t" +
                        dir_.Path() + "/book.epub : " + dir_.Path() + "/book.epub\n)");
    // MatchesRegex must match the whole text, so a further line or a stray character in the
    // manifest fails here.
    EXPECT_THAT(es[0].data, ::testing::MatchesRegex(manifest));
    // Registered files are never removed.
    EXPECT_TRUE(fs::exists(dir_ / "book.epub"));
    EXPECT_TRUE(fs::exists(dir_ / "zevo.log"));
}

TEST_F(ReportTest, DirectoryIsArchivedFileByFileThenRemoved) {
    Report r = Open();
    const std::string work = tmp_ / "zevo-work";
    WriteFileBytes(work + "/book.fb2", "<FictionBook/>");
    WriteFileBytes(work + "/images/img00001.jpg", "jpeg");
    SetMtime(work + "/images/img00001.jpg", 1600000000);
    // The link checks two things: its target is not archived through it, and removing the
    // directory deletes the link but not the file it points to.
    fs::create_symlink(dir_ / "outside", work + "/link");
    WriteFileBytes(dir_ / "outside", "not archived");
    r.Store("zevo-x", work);
    ASSERT_TRUE(r.Close());

    auto es = ReadZip(dir_ / "report.zip");
    ASSERT_EQ(Names(es), (std::vector<std::string>{"MANIFEST", "zevo-x/book.fb2", "zevo-x/images/img00001.jpg"}));
    EXPECT_EQ(es[2].data, "jpeg");
    EXPECT_EQ(es[2].mtime, 1600000000);
    EXPECT_NE(es[0].data.find("\tzevo-x/images/img00001.jpg\t" + work + "/images/img00001.jpg : " + work +
                              "/images/img00001.jpg\n"),
              std::string::npos)
        << es[0].data;
    // This is 1600000000 written in UTC, so the manifest shows the file's own time and not the
    // time of registration.
    EXPECT_NE(es[0].data.find("Sun Sep 13 12:26:40 UTC 2020\tzevo-x/images/img00001.jpg"), std::string::npos);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(dir_ / "outside"));
}

TEST_F(ReportTest, VanishedPathKeepsItsManifestLineOnly) {
    Report r = Open();
    WriteFileBytes(dir_ / "gone.epub", "x");
    r.Store("result-a.epub", dir_ / "gone.epub");
    // Empty data is a second way to end up without an archive entry: it gets its manifest line,
    // but no empty file in the zip.
    r.StoreData("empty", "");
    fs::remove(dir_ / "gone.epub");
    ASSERT_TRUE(r.Close());
    auto es = ReadZip(dir_ / "report.zip");
    ASSERT_EQ(Names(es), std::vector<std::string>{"MANIFEST"});
    EXPECT_NE(es[0].data.find("\tempty\t : \n"), std::string::npos) << es[0].data;
    EXPECT_NE(es[0].data.find("\tresult-a.epub\t" + dir_.Path() + "/gone.epub : "), std::string::npos);
}

TEST_F(ReportTest, EmptyPathNeverNamesTheWorkingDirectory) {
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir_ / "cwd");
    WriteFileBytes(dir_ / "cwd/keep.txt", "user file");
    // If an empty path were taken for the current directory, Close would archive that directory
    // and remove it. Moving into a scratch directory with a file in it makes such a loss visible
    // and keeps it away from real files.
    fs::current_path(dir_ / "cwd");
    Report r = Open();
    r.Store("zevo-", "");
    ASSERT_TRUE(r.Close());
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir_ / "cwd/keep.txt"));
    EXPECT_EQ(Names(ReadZip(dir_ / "report.zip")), std::vector<std::string>{"MANIFEST"});
}

TEST_F(ReportTest, DuplicateNames) {
    Report r = Open();
    const std::string a = tmp_ / "zevo-a", b = tmp_ / "zevo-b";
    WriteFileBytes(a + "/book.fb2", "first");
    WriteFileBytes(b + "/book.fb2", "second");

    r.Store("zevo-id", a);
    r.Store("zevo-id", a);  // the same registration again is harmless
    // The same name with another path is a programming error and panics, and the message gives
    // both paths. The first registration stays in force, as the archive below shows.
    EXPECT_EQ(PanicText([&] { r.Store("zevo-id", b); }),
              "Attempt to overwrite file in the report for [zevo-id]: was " + a + ", now " + b);

    // The per-book road: a second book with the same id is archived beside the first.
    EXPECT_EQ(r.StoreUnique("zevo-id", a), "zevo-id");
    const std::string second = r.StoreUnique("zevo-id", b);
    EXPECT_THAT(second, ::testing::MatchesRegex("zevo-id-[0-9]+"));

    r.StoreData("config/c.yaml", "a");
    EXPECT_EQ(PanicText([&] { r.StoreData("config/c.yaml", "b"); }),
              "Attempt to overwrite data in the report for [config/c.yaml]");
    // Names are shared between paths and data, so data cannot take a name that a directory already
    // holds.
    EXPECT_EQ(PanicText([&] { r.StoreData("zevo-id", "b"); }), "Attempt to overwrite data in the report for [zevo-id]");

    ASSERT_TRUE(r.Close());
    auto es = ReadZip(dir_ / "report.zip");
    // Byte order: "-" sorts before "/".
    ASSERT_EQ(Names(es),
              (std::vector<std::string>{"MANIFEST", "config/c.yaml", second + "/book.fb2", "zevo-id/book.fb2"}));
    EXPECT_EQ(es[2].data, "second");
    EXPECT_EQ(es[3].data, "first");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

TEST_F(ReportTest, StoreCopyTakesASnapshotAndRemovesOnlyTheCopy) {
    Report r = Open();
    WriteFileBytes(dir_ / "style.css", "p {}");
    // The copy must carry the original's time over; otherwise the archive would show when the copy
    // was made.
    SetMtime(dir_ / "style.css", 1500000000);
    WriteFileBytes(dir_ / "fonts/a.ttf", "font");
    WriteFileBytes(dir_ / "other.css", "b {}");
    ASSERT_TRUE(r.StoreCopy("style.css", dir_ / "style.css"));
    ASSERT_TRUE(r.StoreCopy("fonts", dir_ / "fonts"));
    ASSERT_TRUE(r.StoreCopy("style.css", dir_ / "other.css"));  // a taken name gets a suffix
    // Written after the copy was taken, so this text must not reach the archive.
    WriteFileBytes(dir_ / "style.css", "changed later");
    // A missing source is reported at once, unlike with Store, and adds nothing: the manifest and
    // the three good copies make the four entries counted below.
    EXPECT_FALSE(r.StoreCopy("missing", dir_ / "missing"));
    ASSERT_TRUE(r.Close());

    auto es = ReadZip(dir_ / "report.zip");
    ASSERT_EQ(es.size(), 4u);
    EXPECT_EQ(es[1].name, "fonts/a.ttf");
    EXPECT_EQ(es[2].name, "style.css");
    EXPECT_EQ(es[2].data, "p {}");
    EXPECT_EQ(es[2].mtime, 1500000000);
    EXPECT_THAT(es[3].name, ::testing::MatchesRegex("style\\.css-[0-9]+"));
    EXPECT_EQ(es[3].data, "b {}");
    EXPECT_TRUE(fs::exists(dir_ / "fonts/a.ttf"));  // the original stays
    EXPECT_TRUE(fs::is_empty(tmp_.Path()));         // the copies are gone
}

TEST_F(ReportTest, DestinationFallsBackToTemporaryFile) {
    WriteFileBytes(dir_ / "file", "x");
    // The first destination lies below a regular file, so no file can be created there; the second
    // is empty. Both end in the temporary directory and still give a complete archive.
    for (std::string dest : {dir_ / "file/report.zip", std::string()}) {
        auto r = Report::Prepare(dest);
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_TRUE(r->Name().starts_with(tmp_.Path() + "/zevo-report.")) << r->Name();
        EXPECT_TRUE(r->Name().ends_with(".zip"));
        ASSERT_TRUE(r->Close());
        EXPECT_EQ(Names(ReadZip(r->Name())), std::vector<std::string>{"MANIFEST"});
    }
    // With the temporary directory missing as well there is nowhere left to write, and only then
    // does Prepare fail.
    const std::string missing = tmp_ / "missing";
    setenv("TMPDIR", missing.c_str(), 1);
    auto r = Report::Prepare(dir_ / "file/report.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "unable to create report: createtemp " + missing + "/zevo-report.*.zip: no such file or directory");
}

TEST_F(ReportTest, ArchiveTakesItsNameOnlyWhenComplete) {
    // An earlier report stays readable until the new one is whole; two runs writing
    // the same destination each leave a complete archive, and nothing beside it.
    const std::string dest = dir_ / "report.zip";
    Report earlier = Open();
    earlier.StoreData("earlier", "1");
    ASSERT_TRUE(earlier.Close());
    ::chmod(dest.c_str(), 0640);

    // Both reports are open at once while the earlier archive is in place. Opening leaves the
    // destination untouched, each Close replaces it as a whole, and the last to close wins: first
    // "a", then "b".
    Report a = Open(), b = Open();
    a.StoreData("a", "from a");
    b.StoreData("b", "from b");
    EXPECT_EQ(Names(ReadZip(dest)), (std::vector<std::string>{"MANIFEST", "earlier"}));
    ASSERT_TRUE(a.Close());
    EXPECT_EQ(Names(ReadZip(dest)), (std::vector<std::string>{"MANIFEST", "a"}));
    ASSERT_TRUE(b.Close());
    EXPECT_EQ(Names(ReadZip(dest)), (std::vector<std::string>{"MANIFEST", "b"}));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The mode set on the earlier archive has to survive two replacements, since each new file
    // takes over the bits of the one it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permission bits
    {
        Report abandoned = Open();  // destroyed without Close: its unfinished file goes
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.Path())) left.push_back(e.path().filename());
    // The finished archive is the only file left: neither the two closed reports nor the abandoned
    // one leave a working file in the destination directory.
    EXPECT_EQ(left, std::vector<std::string>{"report.zip"});
}

TEST_F(ReportTest, OnlyARegularFileIsReplaced) {
    // What may sit at the destination instead of a file: a link is not followed (its
    // target stays), a FIFO does not stall the start, and the report goes to the
    // temporary directory with the reason naming the destination.
    const std::string target = dir_ / "elsewhere";
    WriteFileBytes(target, "precious\n");
    const std::string dest = dir_ / "case.zip";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"symbolic link", [&] { fs::create_symlink(target, dest); }, "is a symbolic link, not a regular file"},
        {"dangling link", [&] { fs::create_symlink(dir_ / "none", dest); }, "is a symbolic link, not a regular file"},
        {"FIFO", [&] { ASSERT_TRUE(zevo::testing::MakeFifo(dest)); }, "is a FIFO, not a regular file"},
        {"directory", [&] { fs::create_directory(dest); }, "is a directory, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not what it points to, so the target file is still there for
        // the next case.
        fs::remove_all(dest);
        c.make();
        zevo::common::Result<Report> r;
        // Opening a FIFO can block until another process opens the other end, so Prepare runs
        // under a time limit and cannot hang the whole test run.
        ASSERT_TRUE(zevo::testing::FinishesWithin(std::chrono::seconds(2), [&] { r = Report::Prepare(dest); },
                                                       {dest}));
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_TRUE(r->Name().starts_with(tmp_.Path() + "/zevo-report.")) << r->Name();
        // The cause is the destination followed by what was found there, so a user can see why the
        // report went elsewhere.
        EXPECT_EQ(r->RedirectCause(), dest + " " + c.reason);
        ASSERT_TRUE(r->Close());
        EXPECT_EQ(Names(ReadZip(r->Name())), std::vector<std::string>{"MANIFEST"});
        struct stat st {};
        // lstat looks at the link itself. stat would follow it, report the target as a regular
        // file and fail on the dangling link.
        ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));  // left as it was
        EXPECT_EQ(ReadFileBytes(target), "precious\n");
    }
}

TEST_F(ReportTest, RelativeDestinationIsNamedAbsolutely) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.Path());
    auto r = Report::Prepare("zevo-report.zip");
    // The working directory is changed back before the name is read, so the name can only be right
    // if Prepare made it absolute. Doing it ahead of the assertion also keeps a failure from
    // leaving later tests in the scratch directory.
    fs::current_path(cwd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Name(), dir_ / "zevo-report.zip");
}

TEST_F(ReportTest, LogFilesOfTheRunAreArchived) {
    Report r = Open();
    zevo::utils::log::Settings s;
    s.console_level = "none";
    s.file_level = "none";  // the report turns the file log on
    s.destination = dir_ / "zevo.log";
    s.panic_destination = dir_ / "zevo-panic.log";
    // The settings hold a plain pointer to the report, so the report must outlive the assembling
    // of the log.
    s.report = &r;
    auto log = zevo::utils::log::Assemble(s);
    ASSERT_TRUE(log);
    log->Debug("Program started");
    // Close reads the log file from disk, so lines still held in a buffer would be missing from
    // the archive.
    log->Flush();
    ASSERT_TRUE(r.Close());
    // Comes after Close because releasing removes the panic log when it is empty, and the report
    // still has to archive it. Unlike empty data, an empty file does get its own entry.
    ASSERT_TRUE(zevo::utils::log::ReleasePanicLog());

    auto es = ReadZip(dir_ / "report.zip");
    ASSERT_EQ(Names(es), (std::vector<std::string>{"MANIFEST", "final.log", "panic.log"}));
    EXPECT_NE(es[1].data.find("\tDEBUG\tzevo\t"), std::string::npos);
    EXPECT_NE(es[1].data.find("\tProgram started\n"), std::string::npos);
    EXPECT_EQ(es[2].data, "");
    EXPECT_FALSE(fs::exists(dir_ / "zevo-panic.log"));  // empty, made by this run
    EXPECT_TRUE(fs::exists(dir_ / "zevo.log"));
}

}  // namespace
