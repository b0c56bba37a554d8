// The default stylesheet the program ships must come through the parser whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "config/config.h"
#include "css/parser.h"

namespace zevo::css {
namespace {

// GoogleTest builds a new fixture for each test and calls SetUp first, so every test starts from
// its own freshly parsed sheet.
class BuiltinStylesheet : public testing::Test {
protected:
    void SetUp() override { sheet = Parser().Parse(config::DefaultStylesheet(), "builtin.css"); }

    // Matches the whole selector text exactly and returns the first hit among the top-level rules;
    // rules inside media blocks are not searched. The pointer leads into sheet, so it must not
    // outlive the fixture.
    const Rule* Find(std::string_view raw) const {
        for (const auto& item : sheet.Items) {
            if (item.Rule && item.Rule->Selector.Raw == raw) return &*item.Rule;
        }
        return nullptr;
    }

    Stylesheet sheet;
};

TEST_F(BuiltinStylesheet, ParsesWithoutWarnings) {
    EXPECT_THAT(sheet.Warnings, testing::IsEmpty());
    int rules = 0, media = 0, other = 0;
    for (const auto& item : sheet.Items) {
        if (item.Rule) {
            ++rules;
        } else if (item.MediaBlock) {
            ++media;
        } else {
            ++other;
        }
    }
    // These totals pin the shipped stylesheet: adding or removing a top-level rule or a media
    // block there means changing them here.
    EXPECT_EQ(rules, 86);
    EXPECT_EQ(media, 6);
    EXPECT_EQ(other, 0);
}

TEST_F(BuiltinStylesheet, RulesCarryTheirDeclarations) {
    const Rule* p = Find("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Properties.size(), 5u);
    EXPECT_EQ(p->Properties.Get("text-indent")->Unit, "em");
    EXPECT_EQ(p->Properties.Get("text-align")->Keyword, "justify");

    for (std::string_view title : {".body-title", ".chapter-title", ".section-title-h2"}) {
        const Rule* r = Find(title);
        ASSERT_NE(r, nullptr) << title;
        EXPECT_EQ(r->Properties.Get("page-break-before")->Raw, "always") << title;
    }
    const Rule* dropcap = Find("p.has-dropcap .dropcap");
    ASSERT_NE(dropcap, nullptr);
    // The selector itself describes the last part, .dropcap, and Ancestor leads to the part before
    // it, p.has-dropcap.
    EXPECT_EQ(dropcap->Selector.Class, "dropcap");
    ASSERT_NE(dropcap->Selector.Ancestor, nullptr);
    EXPECT_EQ(dropcap->Selector.Ancestor->Element, "p");
    EXPECT_EQ(dropcap->Selector.Ancestor->Class, "has-dropcap");
    EXPECT_EQ(Find("th")->Properties.Get("background")->Keyword, "#ccc");
    EXPECT_NE(Find("h6"), nullptr);
}

TEST_F(BuiltinStylesheet, MediaBlocksPerWriter) {
    // The two contexts differ only in ZEVOPDF, so any difference between the two lists comes from
    // that flag.
    const MediaContext kfx{.KF8 = true, .ET = true, .ZEVOPDF = false};
    const MediaContext pdf{.KF8 = true, .ET = true, .ZEVOPDF = true};
    std::vector<std::string> kfx_on, pdf_on;
    std::size_t footnote_rules = 0;
    for (const auto& item : sheet.Items) {
        if (!item.MediaBlock) continue;
        const MediaBlock& mb = *item.MediaBlock;
        if (mb.Query.Evaluate(kfx)) kfx_on.push_back(mb.Query.Raw);
        if (mb.Query.Evaluate(pdf)) pdf_on.push_back(mb.Query.Raw);
        // Takes the largest block of all, whether or not its query matches either context.
        footnote_rules = std::max(footnote_rules, mb.Rules.size());
    }
    EXPECT_THAT(kfx_on, testing::ElementsAre("amzn-et"));
    // Names come in sheet order, one per matching block, so two blocks with the same query appear
    // twice. Three of the six blocks match here; the others match neither context.
    EXPECT_THAT(pdf_on, testing::ElementsAre("zevo-pdf", "zevo-pdf", "amzn-et"));
    EXPECT_EQ(footnote_rules, 30u);  // 24 of them descendants of .footnote
}

TEST_F(BuiltinStylesheet, WritesBackToAnEquivalentSheet) {
    std::ostringstream once;
    ASSERT_TRUE(sheet.WriteTo(once).status.has_value());
    const Stylesheet again = Parser().Parse(once.str());
    std::ostringstream twice;
    again.WriteTo(twice);
    // Compares the first writing with the second, not with the shipped text, whose layout need not
    // survive parsing.
    EXPECT_EQ(twice.str(), once.str());
    // An item dropped by the first writing would be missing from both texts alike; only this count
    // against the original sheet shows it.
    EXPECT_EQ(again.Items.size(), sheet.Items.size());
}

}  // namespace
}  // namespace zevo::css
