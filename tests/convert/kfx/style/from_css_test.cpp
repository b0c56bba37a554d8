// The registry built from a book's stylesheet: the built-in stylesheet against its
// committed expectation, pseudo-element texts, the KFX adjustments and heading
// variants, root margins, a fixture stylesheet through to its style fragments.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/from_css.h"
#include "support/scratch.h"
#include "convert/kfx/style/testing.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;
namespace lg = zevo::utils::log;

namespace {

// The parsed sheet is local and gone when this returns, so tests may read only what the returned
// registry and warnings hold themselves.
RegistryFromCSS Build(std::string_view cssText, const lg::Logger& log = {}) {
    const css::Stylesheet sheet = Sheet(cssText);
    return NewStyleRegistryFromCSS(&sheet, nullptr, log);
}

// A missing style gives "<absent>", which contains no property name. A check that some property is
// not there therefore also holds when the whole style is missing; pair it with a positive check
// where that matters.
std::string Props(const StyleRegistry& reg, std::string_view name) {
    const StyleDef* d = reg.Find(name);
    return d ? Describe(d->Properties) : "<absent>";
}

// Every style in registration order, one a line.
std::string Dump(const StyleRegistry& reg) {
    std::string out;
    for (const std::string& name : reg.Order()) {
        // Order() must name only styles that Find() knows, since the result is dereferenced
        // without a test. The golden file holds this same text, so a change of format here means
        // rewriting that file.
        const StyleDef* d = reg.Find(name);
        out += name;
        if (!d->Parent.empty()) out += " < " + d->Parent;
        if (d->Hidden) out += " [hidden]";
        if (d->DescendantReplacement) out += " [replaced in headings]";
        out += ": " + Describe(d->Properties) + "\n";
    }
    return out;
}

std::int64_t IntField(const lg::Entry& e, std::string_view key) {
    const lg::FieldValue* v = lg::FindField(e, key);
    // A field that is missing or holds another type gives -1, so it fails the checks for 0 as well
    // as those for more than 50.
    return v && std::holds_alternative<std::int64_t>(*v) ? std::get<std::int64_t>(*v) : -1;
}

}  // namespace

TEST(RegistryFromCSS, BuiltinStylesheet) {
    auto sink = std::make_shared<lg::MemorySink>();
    const RegistryFromCSS r = Build(config::DefaultStylesheet(), lg::Logger({sink}));
    const StyleRegistry& reg = r.Registry;

    const std::string got = Dump(reg);
    const std::string golden = std::string(ZEVO_TEST_FIXTURES) + "/kfx/default-stylesheet-styles.txt";
    // Setting the variable, even to an empty value, writes the current output as the new
    // expectation and skips the rest of the test. Run again without it to have the checks below
    // applied.
    if (std::getenv("ZEVO_UPDATE_GOLDEN")) {
        zevo::testing::WriteFileBytes(golden, got);
        GTEST_SKIP() << "rewrote " << golden;
    }
    EXPECT_EQ(got, zevo::testing::ReadFileBytes(golden));

    // These checks do not read the golden file, so a rewritten expectation that lost an adjustment
    // still fails here.
    EXPECT_NE(Props(reg, "h1").find("layout_hints=[treat_as_title]"), std::string::npos) << Props(reg, "h1");
    EXPECT_EQ(Props(reg, "h1").find("margin_bottom"), std::string::npos) << Props(reg, "h1");
    EXPECT_EQ(Props(reg, "footnote-title").find("text_alignment"), std::string::npos);
    EXPECT_NE(Props(reg, "chapter-title").find("break_inside=avoid"), std::string::npos);
    const auto loaded = sink->Find("CSS styles loaded");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_GT(IntField(loaded[0], "rules"), 50);
    EXPECT_GT(IntField(loaded[0], "styles"), 50);
    EXPECT_EQ(IntField(loaded[0], "warnings"), 0);
    EXPECT_EQ(IntField(loaded[0], "pseudo_content"), 0);
    EXPECT_TRUE(r.Warnings.empty()) << r.Warnings[0];
    EXPECT_TRUE(sink->Find("Ignoring KFX root vertical margin").empty());

    // The same every time.
    EXPECT_EQ(Dump(Build(config::DefaultStylesheet()).Registry), got);
}

TEST(RegistryFromCSS, SheetWithoutRules) {
    auto sink = std::make_shared<lg::MemorySink>();
    // A @font-face block is no rule: the summary line is not logged, yet h1 still has its title
    // hint and no bottom margin.
    const RegistryFromCSS r = Build("@font-face { font-family: X; src: url(x.ttf) }", lg::Logger({sink}));
    EXPECT_TRUE(r.Warnings.empty());
    EXPECT_TRUE(sink->Find("CSS styles loaded").empty());
    EXPECT_EQ(Props(r.Registry, "h1").find("margin_bottom"), std::string::npos);
    EXPECT_NE(Props(r.Registry, "h1").find("layout_hints=[treat_as_title]"), std::string::npos);
    const RegistryFromCSS none = NewStyleRegistryFromCSS(nullptr, nullptr, {});
    EXPECT_EQ(Dump(none.Registry), Dump(r.Registry));
}

TEST(RegistryFromCSS, PseudoElementContent) {
    const RegistryFromCSS r =
        Build("p.note::before{content:'*'; color:red} .note::after{content:\"]\"} "
              "span.a::before{content:none} span.b::before{content:counter(x)} span.c::after{content:word} "
              "span.d::before{content:\"mixed'} span.e::after{color:red}");
    // span.e::after sets color as well, but it has no content and gives no warning; only
    // p.note::before is reported.
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_EQ(r.Warnings[0],
              "pseudo-element \"p.note::before\" has property \"color\" which will be ignored (only 'content' is "
              "supported)");
    const PseudoElementContent* note = r.Registry.FindPseudoContent("note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->Before, "*");
    EXPECT_EQ(note->After, "]");
    for (const char* base : {"a", "b", "c", "d", "e"}) EXPECT_EQ(r.Registry.FindPseudoContent(base), nullptr) << base;

    // Blanks around the quotes go and those inside stay. CSS escapes are not decoded: \201C keeps
    // its backslash. A lone quote mark is both first and last character and must not count as a
    // pair.
    const struct {
        const char* raw;
        const char* want;
    } contents[] = {{"'*'", "*"}, {" \"a b\" ", "a b"}, {"\"\\201C\"", "\\201C"}, {"none", ""}, {"normal", ""},
                    {"\"", ""},   {"attr(x)", ""},      {"'x\"", ""},              {"\"\"", ""}};
    for (const auto& c : contents) EXPECT_EQ(parseCSSContent(Val(c.raw)), c.want) << c.raw;
}

TEST(RegistryFromCSS, AdjustmentsAndHeadingVariants) {
    const RegistryFromCSS r = Build(
        ".footnote-title{text-align:center; color:red} .footnote-title-first{margin-top:2em; margin-bottom:1em; "
        "color:red} .code{text-align:right} sub{font-size:0.6rem} sup{color:red}");
    const StyleRegistry& reg = r.Registry;
    EXPECT_EQ(Props(reg, "footnote-title").find("text_alignment"), std::string::npos);
    EXPECT_NE(Props(reg, "footnote-title").find("text_color"), std::string::npos);
    EXPECT_EQ(Props(reg, "footnote-title-first").find("margin_"), std::string::npos) << Props(reg, "footnote-title-first");
    // The sheet gives sub 0.6rem, which becomes 0.6em in each heading variant; sup has no size in
    // the sheet and shows 0.9em. The exact match also proves that sup's red is not carried over.
    for (int n = 1; n <= 6; ++n) {
        const std::string h = "h" + std::to_string(n);
        EXPECT_EQ(Props(reg, h + "--sub"), "font_size=0.6em baseline_style=subscript") << h;
        EXPECT_EQ(Props(reg, h + "--sup"), "font_size=0.9em baseline_style=superscript") << h;
    }
    EXPECT_EQ(convertFontSizeToEm(Rem(1.5)), Em(1.5));
    EXPECT_EQ(convertFontSizeToEm(Lh(1.5)), Lh(1.5));
}

TEST(RegistryFromCSS, EnhancementsOnBookStyles) {
    const RegistryFromCSS r =
        Build(".chapter-title{color:red} .toc-title{margin-bottom:1em} .link-x{color:blue}");
    // 4294901760 is 0xFFFF0000, opaque red. The sheet sets only this colour; the other two
    // properties are added to it.
    EXPECT_EQ(Props(r.Registry, "chapter-title"), "text_color=4294901760 line_height=1lh break_inside=avoid");
    EXPECT_EQ(Props(r.Registry, "toc-title").find("margin_bottom"), std::string::npos);
    EXPECT_NE(Props(r.Registry, "toc-title").find("layout_hints=[treat_as_title]"), std::string::npos);
    // The colour, 0xFF0000FF, moves into the visited and unvisited link styles and is no longer a
    // property of its own.
    EXPECT_EQ(Props(r.Registry, "link-x"), "link_visited_style={text_color=4278190335} link_unvisited_style={text_color=4278190335}");
}

TEST(RegistryFromCSS, RootVerticalMargins) {
    auto sink = std::make_shared<lg::MemorySink>();
    // Only a margin other than zero is reported: html's top and body's bottom are 0, so one
    // warning is left, for body's 2em.
    const RegistryFromCSS r = Build("html{margin-top:0} body{margin-top:2em; margin-bottom:0}", lg::Logger({sink}));
    const auto warned = sink->Find("Ignoring KFX root vertical margin");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, lg::Level::Warn);
    EXPECT_EQ(lg::FieldText(warned[0], "selector"), "body");
    EXPECT_EQ(lg::FieldText(warned[0], "property"), "margin-top");
    EXPECT_EQ(lg::FieldText(warned[0], "reason"),
              "vertical margins on root elements are not modeled for split KFX storylines");
    const lg::FieldValue* value = lg::FindField(warned[0], "value");
    ASSERT_TRUE(value && std::holds_alternative<double>(*value));
    // 2em at 1.2em to the line is 1.666... lh, rounded to six significant digits. The tolerance of
    // 1e-9 would reject the unrounded quotient.
    EXPECT_NEAR(std::get<double>(*value), 1.66667, 1e-9);
    EXPECT_EQ(lg::FieldText(warned[0], "unit"), "lh");
    // Despite the wording of the warning, the margin stays in the body style.
    EXPECT_NE(Props(r.Registry, "body").find("margin_top"), std::string::npos);
}

TEST(RegistryFromCSS, FixtureStylesheetToFragments) {
    RegistryFromCSS built = Build(R"(
        p.intro { color: #336699; margin-left: 2em; }
        .note { color: red; margin-top: 1.2em; }
        p.has-dropcap { text-indent: 0; }
        p.has-dropcap .dropcap { float: left; font-size: 3.2em; }
        @media zevo-pdf { .note { color: blue; } .pdf-only { color: green; } }
        @media amzn-kf8 { .kindle { font-style: italic; } }
    )");
    StyleRegistry& reg = built.Registry;
    // The zevo-pdf block is left out as a whole: pdf-only is absent here, and note stays red below
    // instead of turning blue.
    EXPECT_EQ(reg.Find("pdf-only"), nullptr);
    std::vector<std::string> names;
    // Fragments come out in the order the styles are resolved here, so written[0] is intro,
    // written[1] note, written[2] has-dropcap and written[3] kindle.
    for (const char* cls : {"intro", "note", "has-dropcap", "kindle"}) {
        const std::string g = reg.ResolveStyle(cls, styleUsageText);
        ASSERT_FALSE(g.empty()) << cls;
        // Only styles marked as used are written, so marking must come before BuildFragments().
        reg.MarkUsed(g);
        names.push_back(g);
    }
    std::vector<std::string> written;
    for (const Fragment& f : reg.BuildFragments()) {
        EXPECT_EQ(f.FType, SymStyle);
        StructValue v = *f.Value.As<StructValue>();
        v.Delete(SymStyleName);
        written.push_back(f.FIDName.str() + ": " + Describe(v));
    }
    ASSERT_EQ(written.size(), 4u);
    // #336699 becomes 4281558681, which is 0xFF336699.
    EXPECT_NE(written[0].find("text_color=4281558681"), std::string::npos) << written[0];
    EXPECT_NE(written[0].find("margin_left=2em"), std::string::npos) << written[0];
    EXPECT_NE(written[1].find("text_color=4294901760"), std::string::npos) << written[1];
    // 1.2em divided by 1.2 is 1lh.
    EXPECT_NE(written[1].find("margin_top=1lh"), std::string::npos) << written[1];
    // The 3.2em comes from the descendant rule for .dropcap, but the line count lands on the
    // enclosing style, as 3 whole lines.
    EXPECT_NE(written[2].find("dropcap_lines=3 dropcap_chars=1"), std::string::npos) << written[2];
    EXPECT_NE(written[3].find("font_style=italic"), std::string::npos) << written[3];
    for (const std::string& w : written) EXPECT_EQ(w.find("4278190335"), std::string::npos) << w;  // no blue
}
