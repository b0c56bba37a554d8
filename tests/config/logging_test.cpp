#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "support/scratch.h"
#include "config/config.h"
#include "report/report.h"
#include "utils/log/crash.h"

using zevo::config::Config;
using zevo::report::Report;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;

namespace {

std::vector<std::string> ZipNames(const std::string& path) {
    std::vector<std::string> names;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.emplace_back(zip_get_name(z, i, 0));
    zip_close(z);
    return names;
}

// The logging section reaches the outputs: resolved destinations, levels, and the
// report that forces the file log on.
TEST(LoggingPrepare, SettingsAndReportReachTheOutputs) {
    ScratchDir dir;
    auto cfg = zevo::config::LoadConfiguration("");
    ASSERT_TRUE(cfg) << cfg.error().Message();
    auto& file = cfg->Logging.FileLogger;
    file.SetDestination(dir / "a.log");
    file.SetPanicDestination(dir / "a-panic.log");
    cfg->Logging.ConsoleLogger.Level = "none";

    // File level none: no files at all.
    file.Level = "none";
    auto quiet = cfg->Logging.Prepare(nullptr);
    ASSERT_TRUE(quiet) << quiet.error().Message();
    quiet->Info("nothing");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a-panic.log"));

    // An active report turns the file on at level debug and takes both files.
    auto rpt = Report::Prepare(dir / "r.zip");
    ASSERT_TRUE(rpt) << rpt.error().Message();
    auto log = cfg->Logging.Prepare(&*rpt);
    ASSERT_TRUE(log) << log.error().Message();
    EXPECT_EQ(log->Name(), "zevo");
    log->Debug("debug entry");
    log->Flush();
    EXPECT_THAT(ReadFileBytes(dir / "a.log"), ::testing::HasSubstr("\tDEBUG\tzevo\t"));
    EXPECT_TRUE(std::filesystem::exists(dir / "a-panic.log"));
    ASSERT_TRUE(rpt->Close());
    EXPECT_THAT(ZipNames(dir / "r.zip"), ::testing::ElementsAre("MANIFEST", "final.log", "panic.log"));
    ASSERT_TRUE(zevo::utils::log::ReleasePanicLog());
    EXPECT_FALSE(std::filesystem::exists(dir / "a-panic.log"));
}

}  // namespace
