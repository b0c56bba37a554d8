#include "setloom/process.h"

#include <gtest/gtest.h>

#include "setloom/paths.h"

using namespace zevo::setloom;

TEST(Process, KeepsTheTextAndReportsYAMLErrors) {
    const std::string text = "# comment\nkey: '{{ .CPUs }}'\nlist:\n    - a   # trailing\n";
    auto out = Process(text, {WithDoNotExpandField("key")});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, text);

    out = Process("a: [1\nb: 2\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), "yaml: line 2: did not find expected ',' or ']'");

    out = Process("a: 1\na: 2\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), "yaml: line 2: mapping key \"a\" already defined at line 1");
}

TEST(Process, Options) {
    auto opts = ApplyOptions({WithDoNotExpandField("a"), WithDoNotExpandField("b"), WithDoNotExpandField("a"),
                              [](ProcessingOptions& o) { o.args = {"x"}; }});
    ASSERT_TRUE(opts.has_value());
    EXPECT_EQ(opts->do_not_expand, (std::set<std::string, std::less<>>{"a", "b"}));
    EXPECT_EQ(opts->args, std::vector<std::string>{"x"});
    EXPECT_EQ(opts->root_dir, *AbsPath(""));

    opts = ApplyOptions({[](ProcessingOptions& o) { o.root_dir = "/project"; }});
    EXPECT_EQ(opts->root_dir, "/project");
    EXPECT_TRUE(ApplyOptions({})->do_not_expand.empty());
}
