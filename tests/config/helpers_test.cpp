#include <gtest/gtest.h>

#include <cstdio>

#include "config/config.h"

using namespace zevo::config;

TEST(CleanFileName, RemovesSeparatorsAndLeadingDots) {
    const std::pair<std::string, std::string> cases[] = {
        {"..a:b/c", "abc"},
        {"...", "_bad_file_name_"},
        {"", "_bad_file_name_"},
        {std::string("a\0b", 3), "ab"},
        {"./.x.y.", "x.y."},
        {"Петров - Книга", "Петров - Книга"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(CleanFileName(in), want) << in;
}

TEST(EnableColorOutput, OnlyForTerminals) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(EnableColorOutput(f));
    std::fclose(f);
    EXPECT_FALSE(EnableColorOutput(nullptr));
}

TEST(Destinations, ResolvedValueWinsOnceSet) {
    LoggerConfig l;
    l.DestinationTemplate = "{{ .AppName }}.log";
    l.PanicDestinationTemplate = "{{ .AppName }}-panic.log";
    EXPECT_EQ(l.Destination(), "{{ .AppName }}.log");
    EXPECT_EQ(l.PanicDestination(), "{{ .AppName }}-panic.log");
    l.SetDestination("/var/log/zevo.log");
    l.SetPanicDestination("");  // the template expanded to nothing: no panic log
    EXPECT_EQ(l.Destination(), "/var/log/zevo.log");
    EXPECT_EQ(l.PanicDestination(), "");

    ReporterConfig r;
    r.DestinationTemplate = "{{ .AppName }}-report.zip";
    EXPECT_EQ(r.Destination(), "{{ .AppName }}-report.zip");
    r.SetDestination("/tmp/zevo-report.zip");
    EXPECT_EQ(r.Destination(), "/tmp/zevo-report.zip");
}

TEST(VignettePositions, IsEmpty) {
    EXPECT_TRUE(VignettePositions{}.IsEmpty());
    EXPECT_FALSE((VignettePositions{"", "", "builtin"}).IsEmpty());
    EXPECT_FALSE((VignettePositions{"a.svg", "", ""}).IsEmpty());
}

TEST(DefaultStylesheet, IsEmbedded) {
    std::string_view css = DefaultStylesheet();
    EXPECT_TRUE(css.find("@media zevo-pdf {\n  body {") != std::string_view::npos);
    EXPECT_TRUE(css.find("@media amzn-kf8 and not amzn-et {") != std::string_view::npos);
    EXPECT_EQ(std::count(css.begin(), css.end(), '{'), std::count(css.begin(), css.end(), '}'));
}
