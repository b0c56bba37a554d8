/*
 * Tests small helpers of the configuration code that need no configuration file: cleaning of file
 * names, the terminal check for colours, the choice between a destination and its template, and
 * the embedded stylesheet.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "config/config.h"

using namespace zevo::config;

TEST(CleanFileName, RemovesSeparatorsControlsAndLeadingDots) {
    // Forbidden characters go first and leading dots after that: "./.x.y." loses its slash,
    // becomes "..x.y." and ends as "x.y.". If nothing is left, a fixed name takes its place. The
    // NUL case passes a length, since the literal would otherwise end at the NUL, and "end" is a
    // separate literal because its e would extend the hex escape before it.
    const std::pair<std::string, std::string> cases[] = {
        {"..a:b/c", "abc"},
        {"...", "_bad_file_name_"},
        {"", "_bad_file_name_"},
        {std::string("a\0b", 3), "ab"},
        {"./.x.y.", "x.y."},
        {"Петров - Книга", "Петров - Книга"},
        // Controls and direction overrides from metadata go too; their neighbours stay.
        {"a\tb\nc\x1b[0m\x7f", "abc[0m"},
        {"c1\xc2\x85\xc2\x9f" "end", "c1end"},
        {"\xe2\x80\xae" "exe.txt\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "exe.txt"},
        {"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "x"},
        {"\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa", "\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa"},
        {"\xe2\x80\xae.hidden", "hidden"},
        {"\xc2\x85", "_bad_file_name_"},
        {"bad\xc2", "bad\xc2"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(CleanFileName(in), want) << in;
}

TEST(EnableColorOutput, OnlyForTerminals) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // A temporary file is an open, valid stream but no terminal, so colour must stay off.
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
    // Empty but set: falling back to the template here would bring back a log that the template
    // had switched off.
    EXPECT_EQ(l.PanicDestination(), "");

    ReporterConfig r;
    r.DestinationTemplate = "{{ .AppName }}-report.zip";
    EXPECT_EQ(r.Destination(), "{{ .AppName }}-report.zip");
    r.SetDestination("/tmp/zevo-report.zip");
    EXPECT_EQ(r.Destination(), "/tmp/zevo-report.zip");
}

TEST(VignettePositions, IsEmpty) {
    EXPECT_TRUE(VignettePositions{}.IsEmpty());
    // One filled position is enough, whichever it is.
    EXPECT_FALSE((VignettePositions{"", "", "builtin"}).IsEmpty());
    EXPECT_FALSE((VignettePositions{"a.svg", "", ""}).IsEmpty());
}

TEST(DefaultStylesheet, IsEmbedded) {
    std::string_view css = DefaultStylesheet();
    EXPECT_TRUE(css.find("@media zevo-pdf {\n  body {") != std::string_view::npos);
    EXPECT_TRUE(css.find("@media amzn-kf8 and not amzn-et {") != std::string_view::npos);
    // A cheap check that the embedded text is whole: a cut-off stylesheet would most likely leave
    // a block open.
    EXPECT_EQ(std::count(css.begin(), css.end(), '{'), std::count(css.begin(), css.end(), '}'));
}
