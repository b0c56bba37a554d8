// Style fragments in a written container, read back by ion-js, and the checker's
// style-closure rule on them: every style fragment is named by content and carries its
// own name, and every style content names has a fragment.
#include <gtest/gtest.h>

#include "convert/kfx/container/container.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"
#include "support/kfx_ionjs.h"
#include "support/scratch.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using nlohmann::json;

namespace {

StructValue Entry(std::int64_t eid, const std::string& style) {
    return StructValue().SetInt(SymUniqueID, eid).SetSymbol(SymType, SymText).Set(SymStyle, SymbolByNameValue{style});
}

struct Book {
    container::Container c = container::NewContainer();
    std::vector<Fragment> styles;
};

// A storyline naming three generated styles, one of them only in a style event, and
// the style fragments the registry builds for it.
Book MakeBook() {
    StyleRegistry reg = DefaultStyleRegistry();
    const std::string p = reg.ResolveStyle("p", styleUsageText);
    const std::string h1 = reg.ResolveStyle("h1", styleUsageText);
    const std::string bold = reg.RegisterResolved(StructValue().Set(SymFontWeight, SymBold), styleUsageInline, false);
    reg.ResolveStyle("blockquote", styleUsageText);  // never referenced
    const Fragment storyline = NewNamedFragment(
        SymStoryline, "l1",
        StructValue()
            .Set(SymStoryName, SymbolByNameValue{"l1"})
            .SetList(SymContentList,
                     ListValue{Entry(1001, h1),
                               Entry(1002, p).SetList(SymStyleEvents, ListValue{StructValue()
                                                                                     .SetInt(SymOffset, 0)
                                                                                     .SetInt(SymLength, 3)
                                                                                     .Set(SymStyle, SymbolByNameValue{bold})})}));
    reg.ResetUsed();
    reg.scanValueForStyles(storyline.Value);
    Book b;
    b.c.ContainerID = "CR!STYLES";
    b.styles = reg.BuildFragments();
    for (const auto& f : b.styles) EXPECT_TRUE(b.c.Fragments.Add(f).has_value());
    EXPECT_TRUE(b.c.Fragments.Add(storyline).has_value());
    return b;
}

// The container written, decoded and checked: the closure script's output, or the
// failure to get that far.
std::string Check(container::Container& c, const zevo::testing::ScratchDir& dir, json* decodedOut = nullptr) {
    auto bytes = c.WriteContainer();
    if (!bytes) return "write: " + bytes.error().Message();
    zevo::testing::WriteFileBytes(dir / "book.kfx", *bytes);
    const auto decoded = zevo::testing::DecodeKFXWithIonJS(dir / "book.kfx");
    if (!decoded.ok) return "decode: " + decoded.error;
    if (decodedOut != nullptr) *decodedOut = decoded.json;
    zevo::testing::WriteFileBytes(dir / "book.json", decoded.json.dump());
    const auto run = zevo::testing::RunKFXScript("style_closure.js", dir / "book.json");
    return run.ok ? "closed" : run.output;
}

}  // namespace

TEST(StyleFragmentsIonJS, ClosedOverTheContent) {
    ZEVO_REQUIRE_IONJS();
    zevo::testing::ScratchDir dir;
    Book b = MakeBook();
    ASSERT_EQ(b.styles.size(), 3u);
    json d;
    EXPECT_EQ(Check(b.c, dir, &d), "closed");

    // h1's fragment as ion-js reads it: its name, properties in id order, decimals of six
    // significant digits.
    const std::int64_t h1 = b.c.GetLocalSymbolID("s1K");
    const json* payload = nullptr;
    for (const auto& e : d.at("entities"))
        if (e.at("type") == 157 && e.at("id") == h1) payload = &e.at("payload");
    ASSERT_NE(payload, nullptr);
    std::vector<std::string> fields;
    for (const auto& f : payload->at("struct")) fields.push_back(f.at(0));
    EXPECT_EQ(fields, (std::vector<std::string>{"$13", "$16", "$42", "$47", "$49", "$173"}));
    EXPECT_EQ(payload->at("struct").at(5).at(1), (json{{"symbol", "s1K"}}));
    EXPECT_EQ(payload->at("struct").at(3).at(1), json::parse(R"({"struct": [["$306", {"symbol": "$310"}],
        ["$307", {"decimal": {"coefficient": "552421", "exponent": -6, "negative": false}}]]})"));
}

TEST(StyleFragmentsIonJS, ClosureRuleBites) {
    ZEVO_REQUIRE_IONJS();
    zevo::testing::ScratchDir dir;
    {
        // A style fragment nothing names.
        Book b = MakeBook();
        ASSERT_TRUE(b.c.Fragments
                        .Add(NewNamedFragment(SymStyle, "s9Z", StructValue().Set(SymStyleName, SymbolByNameValue{"s9Z"})))
                        .has_value());
        EXPECT_EQ(Check(b.c, dir), "style fragment s9Z is named by no content\n");
    }
    {
        // Content naming a style without a fragment, and a fragment with another name inside.
        Book b = MakeBook();
        ASSERT_TRUE(b.c.Fragments
                        .Add(NewNamedFragment(SymSection, "c0",
                                              StructValue()
                                                  .Set(SymSectionName, SymbolByNameValue{"c0"})
                                                  .SetList(SymPageTemplates, ListValue{Entry(1000, "s1X")})))
                        .has_value());
        ASSERT_TRUE(b.c.Fragments
                        .Add(NewNamedFragment(SymStyle, "s1Y", StructValue().Set(SymStyleName, SymbolByNameValue{"s1J"})))
                        .has_value());
        EXPECT_EQ(Check(b.c, dir),
                  "style fragment s1Y has style_name {\"symbol\":\"s1J\"}\n"
                  "style fragment s1Y is named by no content\n"
                  "style s1X is named by content but has no fragment\n");
    }
}
