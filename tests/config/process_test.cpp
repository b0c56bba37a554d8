// The configuration processor over configuration texts.
#include <gtest/gtest.h>

#include "config/config.h"
#include "setloom/process.h"

using namespace zevo;
using namespace zevo::config;

// What dumpconfig --default prints: the built-in text, byte for byte, since none of its
// values is expanded.
TEST(ProcessConfiguration, BuiltinTextComesBackUnchanged) {
    auto out = setloom::Process(ConfigTmpl(), RequiredOptions());
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_TRUE(*out == ConfigTmpl());
}

// Template values become typed YAML that decodes into the configuration's fields.
TEST(ProcessConfiguration, ExpandedValuesDecodeWithTheirTypes) {
    const std::string text =
        "version: 1\n"
        "document:\n"
        "    images:\n"
        "        jpeg_quality_level: '{{ .CPUs }}'  # a number\n"
        "        optimize: '{{ gt .CPUs 0 }}'\n"
        "    footnotes:\n"
        "        bodies: '{{ \"[notes, comments]\" }}'\n"
        "        backlink_template: '{{ .Kept }}'\n";
    auto out = setloom::Process(text, RequiredOptions());
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    Config cfg;
    auto s = Decode(*out, cfg);
    ASSERT_TRUE(s.has_value()) << s.error().Message() << "\n" << *out;
    EXPECT_EQ(cfg.Document.Images.JPEGQuality, setloom::ProcessorCount());
    EXPECT_TRUE(cfg.Document.Images.Optimize);
    EXPECT_EQ(cfg.Document.Footnotes.BodyNames, (std::vector<std::string>{"notes", "comments"}));
    EXPECT_EQ(cfg.Document.Footnotes.BacklinkTemplate, "{{ .Kept }}");
}
