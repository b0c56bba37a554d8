/*
 * Runs Assemble end to end: a test takes the settings of Base(), changes a few, and checks which
 * streams and files the returned logger reaches. Two temporary files stand in for standard output
 * and standard error, and TMPDIR points at a scratch folder so that fallback files can be found
 * and checked. FakeReport records the paths Assemble hands over, which is also how tests learn the
 * random names of those fallback files. The panic log belongs to the process and not to a logger,
 * so it is given up through ReleasePanicLog between runs inside a test and again in TearDown.
 */
#include "utils/log/assemble.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hostile_files.h"
#include "support/scratch.h"
#include "utils/log/crash.h"

using namespace zevo::utils::log;
using zevo::common::Error;
using zevo::testing::Lines;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;

namespace {

// Stands in for the report that collects log files. Reading a name through stored[...] that was
// never stored yields an empty string, so a missing file fails the path checks; absence itself is
// tested with contains or empty.
struct FakeReport : FileRegistry {
    bool active = true;
    std::map<std::string, std::string> stored;
    bool Active() const override { return active; }
    void Store(std::string_view name, std::string_view path) override { stored[std::string(name)] = path; }
};

// Returns everything written to the stream so far. The flush and rewind are needed to switch from
// writing to reading, and the loop runs to end of file, where C lets the stream go back to writing
// without another seek.
std::string ReadStream(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return out;
}

// MatchesRegex must match the whole line, hence the trailing ".*". The zone may be "Z" or an
// offset such as "+0100", because this fixture leaves the machine's time zone alone.
const char kTimeAtStart[] = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{4})\t.*";

// Each test gets a new fixture object and so its own folders and streams. TMPDIR and the panic log
// outlive the object, which is why TearDown has to put them back.
class AssembleTest : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        ASSERT_TRUE(out_ && err_);
        const char* tmp = std::getenv("TMPDIR");
        // Copied before the setenv below, which may invalidate the pointer that getenv returned.
        if (tmp) saved_tmpdir_ = tmp;
        setenv("TMPDIR", tmp_.Path().c_str(), 1);
    }
    // Gives up the panic log first, so that the next test does not start with one from this test's
    // folder still in use.
    void TearDown() override {
        (void)ReleasePanicLog();
        std::fclose(out_);
        std::fclose(err_);
        // An empty saved value stands for a variable that was not set.
        if (saved_tmpdir_.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }

    // A normal console and a debug file in overwrite mode, with both destinations in dir_, where
    // nothing exists yet. No report is set; tests that want one add it.
    Settings Base() {
        Settings s;
        s.console_level = "normal";
        s.file_level = "debug";
        s.file_mode = "overwrite";
        s.destination = dir_ / "zevo.log";
        s.panic_destination = dir_ / "zevo-panic.log";
        s.out = out_;
        s.err = err_;
        return s;
    }

    // Logs one entry of each level, the warning and the error carrying a joined error.
    static void LogAll(const Logger& log) {
        // Its text is "one\ntwo". Outputs that list causes add an errorCauses array after it,
        // which lets the tests tell the two forms of an error apart.
        Error joined = Error::Join({Error("one"), Error("two")});
        log.Debug("debug entry");
        log.Info("info entry");
        log.Warn("warn entry", {Err(joined)});
        log.Error("error entry", {Err(joined)});
        log.Flush();
    }

    // Kept apart so that a file in tmp_ can only come from a fallback, and an empty tmp_ shows
    // that none was made.
    ScratchDir dir_, tmp_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    std::string saved_tmpdir_;
};

// Errors go to standard error and lower levels to standard output, unless standard output is kept
// free: then everything goes to standard error. The file is switched off so that the console is
// tested alone.
TEST_F(AssembleTest, ConsoleRoutingByLevel) {
    struct Case {
        const char* level;
        bool keep_stdout_free;
        std::vector<std::string> out;  // messages on standard output
        std::vector<std::string> err;  // messages on standard error
    } cases[] = {
        {"debug", false, {"debug entry", "info entry", "warn entry"}, {"error entry"}},
        {"normal", false, {"info entry", "warn entry"}, {"error entry"}},
        {"none", false, {}, {}},
        {"normal", true, {}, {"info entry", "warn entry", "error entry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level) + (c.keep_stdout_free ? ", stdout kept free" : ""));
        // The cases share one pair of streams. Truncating drops the lines of the previous case;
        // without the rewinds the next write would land at the old offset, after a gap of zero
        // bytes.
        ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);
        ASSERT_EQ(::ftruncate(::fileno(err_), 0), 0);
        std::rewind(out_);
        std::rewind(err_);
        Settings s = Base();
        s.console_level = c.level;
        s.keep_stdout_free = c.keep_stdout_free;
        s.file_level = "none";
        auto log = Assemble(s);
        ASSERT_TRUE(log) << log.error().Message();
        LogAll(*log);
        // Lists the known messages in the order they were written. The message must follow
        // "\tzevo\t" directly, so a source position between name and message would make the entry
        // go missing here.
        auto messages = [](const std::string& text) {
            std::vector<std::string> out;
            for (const auto& l : Lines(text)) {
                EXPECT_THAT(l, ::testing::MatchesRegex(kTimeAtStart));  // not a terminal: time, plain level
                for (const char* m : {"debug entry", "info entry", "warn entry", "error entry"})
                    if (l.find(std::string("\tzevo\t") + m) != std::string::npos) out.push_back(m);
            }
            return out;
        };
        std::string out = ReadStream(out_), err = ReadStream(err_);
        EXPECT_EQ(messages(out), c.out);
        EXPECT_EQ(messages(err), c.err);
        // Picks the two cases where both streams are in use. The warning on standard output lists
        // its causes, while the error on standard error ends right after its text.
        if (!c.err.empty() && !c.keep_stdout_free) {
            EXPECT_NE(out.find("\tWARN\tzevo\twarn entry\t{\"error\": \"one\\ntwo\", \"errorCauses\": ["),
                      std::string::npos)
                << out;
            EXPECT_NE(err.find("\tERROR\tzevo\terror entry\t{\"error\": \"one\\ntwo\"}\n"), std::string::npos) << err;
        }
    }
}

TEST_F(AssembleTest, FileGetsEveryLevelWithSourcePositions) {
    Settings s = Base();
    s.console_level = "none";
    auto log = Assemble(s);
    ASSERT_TRUE(log) << log.error().Message();
    // The logging call must stay on the very next line, since the position it records is compared
    // with this number.
    const int line = __LINE__ + 1;
    log->Named("convert").Debug("Book started", {String("source", "a.fb2")});
    LogAll(*log);
    EXPECT_EQ(ReadStream(out_), "");
    EXPECT_EQ(ReadStream(err_), "");
    auto lines = Lines(ReadFileBytes(s.destination));
    // The "Book started" entry and the four of LogAll; with the console off and the destination
    // usable, Assemble adds no line of its own.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(kTimeAtStart));
    // Cutting at the first tab leaves out the time, which changes from run to run. The name
    // "zevo.convert" shows that the assembled logger is already called "zevo".
    EXPECT_EQ(lines[0].substr(lines[0].find('\t')),
              "\tDEBUG\tzevo.convert\tlog/assemble_test.cpp:" + std::to_string(line) +
                  "\tBook started\t{\"source\": \"a.fb2\"}");
    // Index 4 is the error entry, the last one of LogAll. Unlike standard error, the file keeps
    // the list of causes.
    EXPECT_NE(lines[4].find("\tERROR\tzevo\tlog/assemble_test.cpp:"), std::string::npos);
    EXPECT_NE(lines[4].find("\"errorCauses\": [{\"error\": \"one\"}, {\"error\": \"two\"}]"), std::string::npos);
    EXPECT_EQ(PanicLogPath(), s.panic_destination);
}

TEST_F(AssembleTest, NormalFileLevelLeavesOutDebug) {
    Settings s = Base();
    s.file_level = "normal";
    auto log = Assemble(s);
    ASSERT_TRUE(log);
    LogAll(*log);
    std::string text = ReadFileBytes(s.destination);
    EXPECT_EQ(text.find("debug entry"), std::string::npos);
    EXPECT_NE(text.find("info entry"), std::string::npos);
}

// Switching off the file also switches off the panic log, although Base() names a destination for
// it.
TEST_F(AssembleTest, FileLevelNoneCreatesNoFiles) {
    Settings s = Base();
    s.file_level = "none";
    auto log = Assemble(s);
    ASSERT_TRUE(log);
    LogAll(*log);
    EXPECT_FALSE(std::filesystem::exists(s.destination));
    EXPECT_FALSE(std::filesystem::exists(s.panic_destination));
    EXPECT_EQ(PanicLogPath(), "");
}

TEST_F(AssembleTest, ModeAppendKeepsOlderLinesOverwriteDoesNot) {
    for (const char* mode : {"append", "overwrite"}) {
        Settings s = Base();
        s.file_mode = mode;
        // Written anew for each mode, so the second pass does not depend on what the first one
        // left.
        WriteFileBytes(s.destination, "older line\n");
        auto log = Assemble(s);
        ASSERT_TRUE(log);
        log->Info("newer line");
        // Read without a Flush: the entry has to be in the file once Info returns.
        std::string text = ReadFileBytes(s.destination);
        // Compares two booleans: the older line must be there for "append" and must be gone for
        // "overwrite".
        EXPECT_EQ(text.starts_with("older line\n"), std::string(mode) == "append") << mode;
        EXPECT_NE(text.find("newer line"), std::string::npos);
        (void)ReleasePanicLog();
    }
}

// An active report overrides the settings: "none" and "append" are asked for, yet a debug entry
// arrives in a file that has lost its older line.
TEST_F(AssembleTest, ReportForcesDebugAndOverwriteAndReceivesBothFiles) {
    Settings s = Base();
    s.file_level = "none";
    s.file_mode = "append";
    WriteFileBytes(s.destination, "older line\n");
    FakeReport report;
    s.report = &report;
    auto log = Assemble(s);
    ASSERT_TRUE(log);
    log->Debug("debug entry");
    std::string text = ReadFileBytes(s.destination);
    EXPECT_EQ(text.find("older line"), std::string::npos);
    EXPECT_NE(text.find("\tDEBUG\tzevo\t"), std::string::npos);
    EXPECT_EQ(report.stored["final.log"], s.destination);
    EXPECT_EQ(report.stored["panic.log"], s.panic_destination);

    // An inactive report changes nothing and receives nothing.
    (void)ReleasePanicLog();
    FakeReport absent;
    absent.active = false;
    s.report = &absent;
    // Removes the file of the first half, so that finding one later could only mean the second
    // Assemble created it. With the report inactive, level "none" holds again.
    std::filesystem::remove(s.destination);
    auto quiet = Assemble(s);
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(std::filesystem::exists(s.destination));
    EXPECT_TRUE(absent.stored.empty());
}

TEST_F(AssembleTest, UnopenableDestinationsFallBackToTemporaryFiles) {
    // A path below a regular file cannot be opened, even by root.
    WriteFileBytes(dir_ / "file", "x");
    // An empty log destination is handled like one that cannot be opened. Its reason then reads
    // "open : ", with nothing between the word and the colon.
    for (std::string dest : {dir_ / "file/zevo.log", std::string()}) {
        SCOPED_TRACE(dest);
        Settings s = Base();
        s.destination = dest;
        s.panic_destination = dir_ / "file/zevo-panic.log";
        FakeReport report;
        s.report = &report;
        auto log = Assemble(s);
        ASSERT_TRUE(log) << log.error().Message();
        log->Info("after redirect");

        const std::string temp = report.stored["final.log"];
        EXPECT_TRUE(temp.starts_with(tmp_.Path() + "/zevo.")) << temp;
        EXPECT_TRUE(temp.ends_with(".log"));
        auto lines = Lines(ReadFileBytes(temp));
        // The redirect warning comes first, written by Assemble itself, followed by the entry of
        // this test.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("\tWARN\tlog/assemble.cpp:"), std::string::npos) << lines[0];  // no logger name
        EXPECT_NE(lines[0].find("\tLog file was redirected to new location\t{\"location\": \"" + temp +
                                "\", \"reason\": \"open " + dest + ": "),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("\tINFO\tzevo\t"), std::string::npos);
        // The console shows the warning too, on standard output.
        EXPECT_NE(ReadStream(out_).find("Log file was redirected to new location"), std::string::npos);

        const std::string panic = report.stored["panic.log"];
        EXPECT_TRUE(panic.starts_with(tmp_.Path() + "/zevo-panic.")) << panic;
        EXPECT_EQ(PanicLogPath(), panic);
        EXPECT_TRUE(ReleasePanicLog());
        EXPECT_FALSE(std::filesystem::exists(panic));  // made by this run and empty
    }
}

TEST_F(AssembleTest, FailsWhenNoLogFileCanBeHad) {
    WriteFileBytes(dir_ / "file", "x");
    // TMPDIR now names a folder that does not exist, so the fallback fails as well. TearDown puts
    // the variable back.
    const std::string missing = tmp_ / "missing";
    setenv("TMPDIR", missing.c_str(), 1);
    Settings s = Base();
    s.destination = dir_ / "file/zevo.log";
    s.panic_destination = dir_ / "file/zevo-panic.log";
    auto log = Assemble(s);
    ASSERT_FALSE(log);
    // The message names the destination asked for and then the failed fallback, where "*" marks
    // the random part of the name.
    EXPECT_EQ(log.error().Message(), "unable to access file log destination (" + s.destination +
                                         "): createtemp " + missing + "/zevo.*.log: no such file or directory");
    EXPECT_EQ(PanicLogPath(), "");  // the panic log had nowhere to go either, silently
}

// An empty panic destination differs from an empty log destination: it gets no temporary file. The
// report is active, so a panic log would have been registered had there been one.
TEST_F(AssembleTest, EmptyPanicDestinationMeansNoPanicLog) {
    Settings s = Base();
    s.panic_destination = "";
    FakeReport report;
    s.report = &report;
    ASSERT_TRUE(Assemble(s));
    EXPECT_EQ(PanicLogPath(), "");
    EXPECT_FALSE(report.stored.contains("panic.log"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.Path()));
}

TEST_F(AssembleTest, ReleaseRemovesOnlyAnEmptyPanicLogThisRunCreated) {
    struct Case {
        const char* name;
        bool existed;
        bool write;
        bool removed;
    } cases[] = {
        {"created, empty", false, false, true},
        {"created, written", false, true, false},
        {"pre-existing, kept whole by overwrite", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = Base();
        // The cases share one path and the written log of the second survives its release, so the
        // path is cleared before deciding whether a file existed.
        std::filesystem::remove(s.panic_destination);
        const std::string earlier = "crash of an earlier run\n";
        if (c.existed) WriteFileBytes(s.panic_destination, earlier);
        ASSERT_TRUE(Assemble(s));
        // Base() asks for "overwrite", yet the earlier crash text is still there: the mode governs
        // the main log only.
        EXPECT_EQ(ReadFileBytes(s.panic_destination), c.existed ? earlier : "");
        // Stands in for a crash report. Once it has content the file must outlive the release,
        // even though this run created it.
        if (c.write) WriteFileBytes(s.panic_destination, "crash\n");
        EXPECT_TRUE(ReleasePanicLog());
        EXPECT_EQ(!std::filesystem::exists(s.panic_destination), c.removed);
        EXPECT_EQ(PanicLogPath(), "");
    }
}

TEST_F(AssembleTest, OnlyRegularFilesAreWrittenInPlace) {
    // What may sit where the log or the panic log goes: a link to a file elsewhere is not
    // followed (its target stays as it was), a FIFO does not stall the start, and both
    // are replaced by temporary files as an unopenable destination is.
    const std::string target = dir_ / "elsewhere";
    WriteFileBytes(target, "precious\n");
    const struct {
        const char* name;
        // Puts the obstacle at the given path; it is called once for the log and once for the
        // panic log.
        std::function<void(const std::string&)> make;
        const char* reason;
    } cases[] = {
        {"symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(target, p); },
         "is a symbolic link, not a regular file"},
        {"dangling link", [&](const std::string& p) { std::filesystem::create_symlink(dir_ / "none", p); },
         "is a symbolic link, not a regular file"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO, not a regular file"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "is a directory, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = Base();
        s.destination = dir_ / "case.log";
        s.panic_destination = dir_ / "case-panic.log";
        for (const std::string& p : {s.destination, s.panic_destination}) {
            std::filesystem::remove_all(p);
            c.make(p);
        }
        FakeReport report;
        s.report = &report;
        zevo::common::Result<Logger> log;
        // Opening a FIFO for writing can block until a reader appears, so Assemble runs under a
        // time limit and a stall fails the test instead of hanging it.
        ASSERT_TRUE(zevo::testing::FinishesWithin(std::chrono::seconds(2), [&] { log = Assemble(s); },
                                                       {s.destination, s.panic_destination}));
        ASSERT_TRUE(log) << log.error().Message();
        log->Info("entry");
        log->Flush();
        EXPECT_TRUE(report.stored["final.log"].starts_with(tmp_.Path() + "/zevo.")) << report.stored["final.log"];
        EXPECT_TRUE(report.stored["panic.log"].starts_with(tmp_.Path() + "/zevo-panic.")) << report.stored["panic.log"];
        const std::string warning = ReadStream(out_);
        EXPECT_NE(warning.find(s.destination + " " + c.reason), std::string::npos) << warning;
        EXPECT_EQ(ReadFileBytes(target), "precious\n");
        (void)ReleasePanicLog();
        // A new stream for the next case, so that the warning found there is its own and not one
        // from this pass.
        std::fclose(out_);
        out_ = std::tmpfile();
    }
}

TEST_F(AssembleTest, TerminalStreamGetsColourAndNoTime) {
    // A pseudo-terminal gives the logger a stream that counts as a terminal even when the tests
    // run without one. O_NOCTTY keeps it from becoming the controlling terminal of the test
    // process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // The stream takes over the descriptor, so fclose(tty) closes it; only the master needs a
    // close of its own.
    std::FILE* tty = ::fdopen(slave, "w");
    ASSERT_NE(tty, nullptr);

    Settings s = Base();
    s.file_level = "none";
    s.out = tty;  // standard output a terminal, standard error a file
    auto log = Assemble(s);
    ASSERT_TRUE(log);
    log->Info("to the terminal");
    log->Error("to the file");

    std::string got;
    pollfd p{master, POLLIN, 0};
    char buf[512];
    // A read may return part of a line, hence the loop up to a newline. If nothing arrives for
    // five seconds the loop ends and the check below fails with what was read.
    while (got.find('\n') == std::string::npos && ::poll(&p, 1, 5000) == 1) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    // Only the start is compared, because a terminal may change the line ending on its way
    // through. The format is chosen per stream: standard error is a file here and keeps the time
    // and the plain level.
    EXPECT_TRUE(got.starts_with("\x1b[34mINFO\x1b[0m\tzevo\tto the terminal")) << got;
    std::string err = ReadStream(err_);
    EXPECT_THAT(err.substr(0, err.find('\n')), ::testing::MatchesRegex(kTimeAtStart));
    EXPECT_NE(err.find("\tERROR\tzevo\tto the file"), std::string::npos);
    std::fclose(tty);
    ::close(master);
}

}  // namespace
