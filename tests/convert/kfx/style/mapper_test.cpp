// The style mapper: stylesheets in, named style definitions out. Element rows adding
// CSS before conversion, descendant rules, hidden rules, snap blocks, ignorable
// properties, text-decoration rows, rules of one name, and the traces and debug lines.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/style/mapper.h"
#include "convert/kfx/style/testing.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;
namespace lg = zevo::utils::log;

namespace {

using Defs = std::vector<std::string>;

// "name(parent)[hidden]: properties" per definition, in result order.
Defs Map(std::string_view cssText, const lg::Logger& log = {}, StyleTracer* tracer = nullptr) {
    const css::Stylesheet sheet = Sheet(cssText);
    const MappedStylesheet out = NewStyleMapper(tracer, log).MapStylesheet(&sheet);
    Defs defs;
    for (const StyleDef& d : out.Defs) {
        std::string s = d.Name;
        if (!d.Parent.empty()) s += "(" + d.Parent + ")";
        if (d.Hidden) s += "[hidden]";
        defs.push_back(s + ": " + Describe(d.Properties));
    }
    return defs;
}

std::string Keys(const std::vector<styleMapMatch>& matches) {
    std::string out;
    for (const auto& m : matches)
        out += "(" + m.key.Tag + "|" + m.key.Attr + "|" + m.key.Value + "|" + m.key.Unit + ")";
    return out;
}

}  // namespace

TEST(StyleMapper, Stylesheets) {
    const struct {
        const char* css;
        Defs want;
    } cases[] = {
        // The h1 row adds display, both margins and the weight before conversion; its
        // heading level gives nothing.
        {"h1{font-size:2em}", {"h1: font_weight=bold font_size=2em margin_top=0.558333lh margin_bottom=0.558333lh"}},
        {"h4{color:red}",
         {"h4: font_weight=bold font_size=1em text_color=4294901760 margin_top=1.10833lh margin_bottom=1.10833lh"}},
        // Descendant rules: no user-agent rows, the subject as the parent.
        {"div h1{color:red}", {"div--h1(h1): text_color=4294901760"}},
        {".chapter p.first{margin-left:2em}", {"chapter--p.first(first): margin_left=2em"}},
        // A hidden rule overlaid by a later rule of the same name.
        {"p.x{display:none} p.x{color:red}", {"x: text_color=4294901760 margin_top=0.833333lh margin_bottom=0.833333lh"}},
        {"span.y{display:none}", {"y[hidden]: "}},
        {"span.y{color:red} span.y{display:none}", {"y[hidden]: text_color=4294901760"}},
        // Snap blocks float only images.
        {"img{float:snap-block}", {"img: float=snap_block"}},
        {"div{float:snap-block}", {}},
        // Ignorable properties go before conversion.
        {"span{cursor:pointer}", {}},
        {"span{cursor:pointer; color:blue}", {"span: text_color=4278190335"}},
        // Text decoration: the converter's value kept, the u row adding it, the rows of
        // "none" and of several words.
        {"span.t{text-decoration:underline}", {"t: underline=solid"}},
        {"u{color:blue}", {"u: text_color=4278190335 underline=solid"}},
        {"span.n{text-decoration:none}", {"n: underline=none strikethrough=none overline=none"}},
        {"span.o{text-decoration:overline underline}", {"o: underline=solid"}},
        // Rules of one name: the first place, properties overlaid.
        {"span.a{color:red; font-style:italic} span.b{color:blue} .a{color:green}",
         {"a: font_style=italic text_color=4278222848", "b: text_color=4278190335"}},
        // Fixed values of the table: word spacing normal as 0 em; widows.
        {"span.w{word-spacing:normal; widows:2}", {"w: wordspacing=0em keep_lines_together={last=2}"}},
        // Pseudo-element rules are the registry builder's.
        {"p.note::before{content:'*'; color:red}", {}},
        // Drop caps of the enclosing style.
        {".chapter{color:red} .chapter .dropcap{font-size:4em}",
         {"chapter: text_color=4294901760 dropcap_lines=4 dropcap_chars=1", "chapter--dropcap(dropcap): font_size=4em"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Map(c.css), c.want) << c.css;
}

TEST(StyleMapper, WarningsOfRulesThenOfTheSheet) {
    const css::Stylesheet sheet = Sheet("p.a{margin:1px 2px 3px 4px 5px} a > b{color:red}");
    const MappedStylesheet out = NewStyleMapper(nullptr, {}).MapStylesheet(&sheet);
    ASSERT_FALSE(sheet.Warnings.empty());
    ASSERT_EQ(out.Warnings.size(), 1 + sheet.Warnings.size());
    EXPECT_EQ(out.Warnings[0], "invalid shorthand value: 1px 2px 3px 4px 5px");
    EXPECT_EQ(out.Warnings[1], sheet.Warnings[0]);
    EXPECT_TRUE(NewStyleMapper(nullptr, {}).MapStylesheet(nullptr).Defs.empty());
}

TEST(StyleMapper, LookupKeys) {
    const css::Rule r = Rule("p.x{color:red; width:5px}");
    EXPECT_EQ(Keys(styleMapMatches(r.Selector, r.Properties)),
              "(p|||)(*|class|x|)(p|class|x|)"
              "(|color|red|)(|color||)(|color|red|special_unit)(|color||special_unit)(|color|red|color_unit)"
              "(|color||color_unit)"
              "(p|color|red|)(p|color||)(p|color|red|special_unit)(p|color||special_unit)(p|color|red|color_unit)"
              "(p|color||color_unit)"
              "(|width|5px|px)(|width||px)(|width|5px|special_unit)(|width||special_unit)"
              "(p|width|5px|px)(p|width||px)(p|width|5px|special_unit)(p|width||special_unit)");
    const css::Rule bare = Rule(".x{}");
    EXPECT_EQ(Keys(styleMapMatches(bare.Selector, bare.Properties)), "(*|class|x|)(|class|x|)");
}

TEST(StyleMapper, IgnorableAndCovered) {
    const css::Selector span = Rule("span{}").Selector, td = Rule("td{}").Selector;
    EXPECT_TRUE(isIgnorable(span, "cursor", CSSValue("pointer")));
    EXPECT_TRUE(isIgnorable(span, "float", CSSValue("none")) == false);  // the converter's property
    EXPECT_TRUE(isIgnorable(span, "zoom", CSSValue("1")));
    EXPECT_FALSE(isIgnorable(span, "zoom", CSSValue("2")));
    EXPECT_TRUE(isIgnorable(td, "anything", CSSValue("x")));
    EXPECT_FALSE(isIgnorable(td, "margin", CSSValue("1em")));
    EXPECT_FALSE(isIgnorable(td, "background", CSSValue("red")));

    const css::Properties merged = Rule("p{margin:0; border-top-color:red}").Properties;
    EXPECT_TRUE(cssPropertyCoveredByMerged(merged, "margin-top"));
    EXPECT_TRUE(cssPropertyCoveredByMerged(merged, "border-top-color"));
    EXPECT_FALSE(cssPropertyCoveredByMerged(merged, "padding-top"));
    EXPECT_FALSE(cssPropertyCoveredByMerged(Rule("p{margin-top:0}").Properties, "margin"));
    EXPECT_EQ(shorthandForProperty("margin-"), "");
    EXPECT_EQ(shorthandForProperty("background-color"), "background");
    EXPECT_EQ(splitCSV(" a, ,b,"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(splitCSV("").empty());
}

TEST(StyleMapper, DebugLines) {
    auto sink = std::make_shared<lg::MemorySink>();
    const lg::Logger log({sink});
    (void)Map("span.c{cursor:pointer} span.w{-webkit-transform:rotate(5deg)}", log.Named("kfx"));
    const auto ignored = sink->Find("Style ignored by mapping_ignorable_patterns");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].logger, "kfx.css-converter");
    EXPECT_EQ(lg::FieldText(ignored[0], "selector"), "span.c");
    EXPECT_EQ(lg::FieldText(ignored[0], "property"), "cursor");
    EXPECT_EQ(lg::FieldText(ignored[0], "value"), "pointer");
    const auto transform = sink->Find("Ignoring unsupported -webkit-transform");
    ASSERT_EQ(transform.size(), 1u);
    EXPECT_EQ(lg::FieldText(transform[0], "selector"), "span.w");
    EXPECT_EQ(lg::FieldText(transform[0], "value"), "rotate(5deg)");
}

TEST(StyleMapper, Traces) {
    StyleTracer tracer("/nonexistent-work-dir");
    (void)Map("span.b{font-weight:bolder}", {}, &tracer);
    std::vector<std::string> ops;
    for (const auto& e : tracer.Entries()) ops.push_back(e.operation + " " + e.styleName);
    EXPECT_EQ(ops, (std::vector<std::string>{"MAP font-weight", "MAP font-weight via stylemap:font_weight",
                                             "CSS->KFX span.b"}));
    EXPECT_NE(tracer.Entries()[2].details.find("font_weight"), std::string::npos);
}
