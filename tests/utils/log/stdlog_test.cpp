/*
 * Checks that a line given to StdLog becomes one Info entry of the Logger while RedirectStdLog is
 * in force, and goes to stderr with a time stamp again once the returned callable has run.
 */
#include "utils/log/stdlog.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zevo::utils::log;

namespace {

TEST(StdLog, RedirectedIntoTheLoggerAtInfoThenRestored) {
    auto mem = std::make_shared<MemorySink>();
    Logger root = Logger({mem}).Named("zevo");
    auto restore = RedirectStdLog(root);
    StdLog("libpng warning: iCCP: known incorrect sRGB profile\n");
    restore();

    auto es = mem->Entries();
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].level, Level::Info);
    EXPECT_EQ(es[0].logger, "zevo");
    // The trailing newline of the input is gone from the entry.
    EXPECT_EQ(es[0].message, "libpng warning: iCCP: known incorrect sRGB profile");

    ::testing::internal::CaptureStderr();
    StdLog("after restore");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} after restore\n"));
    EXPECT_EQ(mem->Entries().size(), 1u);
}

}  // namespace
