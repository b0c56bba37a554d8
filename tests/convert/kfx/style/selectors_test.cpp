// Style names of selectors and the drop-cap patterns of a stylesheet.
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/selectors.h"
#include "convert/kfx/style/testing.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;
namespace lg = zevo::utils::log;

// A class names the style in preference to its element, so "p.first" gives "first". A class
// spelled like a listed tag keeps its dot, otherwise ".p" would collide with the element style
// "p".
TEST(SelectorStyleName, Examples) {
    // Ancestors and the final part are joined with "--". In "div.note p.first" the ancestor
    // shrinks to its class, while the final part keeps its element: "note--p.first". A
    // pseudo-element is appended the same way, whether written with one colon or two.
    const struct {
        const char* selector;
        const char* name;
    } cases[] = {
        {"p", "p"},
        {"p.first", "first"},
        {".first", "first"},
        {".p", ".p"},
        {"div p", "div--p"},
        {"div.note p.first", "note--p.first"},
        {".note .first", "note--first"},
        {"p::before", "p--before"},
        {".chapter span.dropcap", "chapter--span.dropcap"},
        {".a", "a"},  // "a" is no tag name here: the class and the element share the name
        {".blockquote", ".blockquote"},
        {".P", "P"},  // compared exactly
        {"p.first::after", "first--after"},
        {".h1:before", ".h1--before"},
        {"body div .p", "body--div--p"},  // no "." inside a descendant name
    };
    for (const auto& c : cases) {
        // The declaration is only there to make a complete rule for the parser; the name depends
        // on the selector alone.
        const css::Rule r = Rule(std::string(c.selector) + "{color:red}");
        EXPECT_EQ(selectorStyleName(r.Selector), c.name) << c.selector;
    }

    // A selector with neither element nor class is named by its text.
    EXPECT_EQ(selectorStyleName(css::Selector{"*", {}, {}, css::PseudoNone, nullptr}), "*");

    // The set drops duplicates, so equal sizes prove that the list has none.
    std::set<std::string_view> tags(classTagNames().begin(), classTagNames().end());
    EXPECT_EQ(classTagNames().size(), 28u);
    EXPECT_EQ(tags.size(), 28u);
    EXPECT_FALSE(tags.contains("a"));
}

// Maps the style name of the ancestor to a drop cap whose second number is its height in lines.
TEST(DropcapPatterns, FromDescendantRules) {
    const struct {
        const char* css;
        // The number of the font size is used whatever its unit: 2.6 gives 3 lines, 1 is raised to
        // 2 and 300 is cut to 10. A missing size or a keyword gives 3. Without an ancestor there
        // is no pattern, and for the same ancestor the later rule wins.
        std::map<std::string, dropcapConfig> want;
    } cases[] = {
        {".chapter span.dropcap{font-size:2.6em}", {{"chapter", {1, 3}}}},
        {".chapter span.dropcap{font-size:1em}", {{"chapter", {1, 2}}}},
        {".chapter span.dropcap{font-size:300%}", {{"chapter", {1, 10}}}},
        {".chapter span.dropcap{font-size:3px}", {{"chapter", {1, 3}}}},
        {".chapter span.dropcap{color:red}", {{"chapter", {1, 3}}}},
        {".chapter span.dropcap{font-size:larger}", {{"chapter", {1, 3}}}},
        {"div.x p .dropcap{font-size:4}", {{"x--p", {1, 4}}}},
        {"p dropcap{font-size:5}", {{"p", {1, 5}}}},
        {"span.dropcap{font-size:3em}", {}},
        {".a .DropCap{font-size:3em}", {}},
        {".a .dropcap::before{font-size:3em}", {{"a", {1, 3}}}},
        {".a .dropcap{font-size:2em} .a .dropcap{font-size:5em} .x .dropcap{color:red}", {{"a", {1, 5}}, {"x", {1, 3}}}},
        {".b .dropcap{font-size:4em}", {{".b", {1, 4}}}},  // named as the class style .b
        {"@media amzn-kf8 { .a .dropcap{font-size:4em} }", {{"a", {1, 4}}}},
        {"@media not amzn-kf8 { .a .dropcap{font-size:4em} }", {}},
        {"@media zevo-pdf { .a .dropcap{font-size:4em} }", {}},
    };
    const Converter conv;
    for (const auto& c : cases) {
        const css::Stylesheet sheet = Sheet(c.css);
        EXPECT_EQ(conv.detectDropcapPatterns(&sheet), c.want) << c.css;
    }
    // A missing stylesheet is accepted and gives no patterns.
    EXPECT_TRUE(conv.detectDropcapPatterns(nullptr).empty());
}

TEST(DropcapPatterns, DebugLine) {
    // The test keeps its own share of the sink, so it can read the entries after the converter has
    // logged them.
    auto sink = std::make_shared<lg::MemorySink>();
    const Converter conv(lg::Logger({sink}));
    const css::Stylesheet sheet = Sheet(".chapter span.dropcap{font-size:2.6em} .x .dropcap{color:red}");
    (void)conv.detectDropcapPatterns(&sheet);
    const auto entries = sink->Find("Detected drop cap pattern");
    ASSERT_EQ(entries.size(), 1u);  // none for the rule without a font size
    EXPECT_EQ(lg::FieldText(entries[0], "parent"), "chapter");
    EXPECT_EQ(lg::FieldText(entries[0], "unit"), "em");
    // std::get throws if the field holds another type, so this also checks that the size is logged
    // as a double before rounding and the line count as an integer.
    EXPECT_EQ(std::get<double>(*lg::FindField(entries[0], "font-size")), 2.6);
    EXPECT_EQ(std::get<std::int64_t>(*lg::FindField(entries[0], "lines")), 3);
}
