#include "utils/log/crash.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "common/panic.h"
#include "utils/log/assemble.h"

using namespace zevo::utils::log;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;

namespace {

// Sets up the logging with a panic log, the way the program does at start.
void StartWithPanicLog(const std::string& dir) {
    Settings s;
    s.console_level = "none";
    s.file_level = "debug";
    s.destination = dir + "/zevo.log";
    s.panic_destination = dir + "/zevo-panic.log";
    if (!Assemble(s)) std::_Exit(3);
}

volatile int g_never = -1;

// Recurses until the stack runs out.
[[gnu::noinline]] int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth == g_never) return 0;
    return Recurse(depth + 1) + pad[0];
}

// The "fast" death-test style forks, so the child writes into this fixture's folder.
class CrashOutputDeathTest : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(CrashOutputDeathTest, FatalSignalWritesBacktraceToStderrAndPanicLog) {
    EXPECT_EXIT(
        {
            StartWithPanicLog(dir_.Path());
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "zevo: fatal signal SIGSEGV");
    std::string report = ReadFileBytes(dir_ / "zevo-panic.log");
    EXPECT_NE(report.find("zevo: fatal signal SIGSEGV (segmentation violation)"), std::string::npos) << report;
    auto bt = report.find("backtrace:\n");
    ASSERT_NE(bt, std::string::npos) << report;
    EXPECT_NE(report.find("[0x", bt), std::string::npos) << report;  // at least one frame
}

TEST_F(CrashOutputDeathTest, StackOverflowIsReportedFromTheAlternateStack) {
    EXPECT_EXIT(
        {
            StartWithPanicLog(dir_.Path());
            Recurse(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string report = ReadFileBytes(dir_ / "zevo-panic.log");
    EXPECT_NE(report.find("zevo: fatal signal SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
}

TEST_F(CrashOutputDeathTest, UncaughtPanicWritesItsMessageAndStack) {
    EXPECT_EXIT(
        {
            StartWithPanicLog(dir_.Path());
            // Escaping a noexcept function ends in std::terminate, as an uncaught
            // exception at the top of the program does.
            [&]() noexcept { zevo::common::ThrowPanic("unsupported format requested"); }();
        },
        ::testing::KilledBySignal(SIGABRT), "panic: unsupported format requested");
    std::string report = ReadFileBytes(dir_ / "zevo-panic.log");
    EXPECT_NE(report.find("zevo: panic: unsupported format requested\npanic stack:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
    // A single report: the abort that ends the process adds no second one.
    EXPECT_EQ(report.find("fatal signal"), std::string::npos) << report;
}

TEST_F(CrashOutputDeathTest, WithoutPanicLogTheReportGoesToStderrOnly) {
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            std::raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "zevo: fatal signal SIGBUS");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

}  // namespace
