// The compiled style map: the size of every row family, the keys, the rows of the two
// keys that hold several, and single rows read as the mapper reads them.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/style/tables.h"

using namespace zevo::convert::kfx::style;

namespace {

using KeyTuple = std::tuple<std::string, std::string, std::string, std::string>;
// Tuples compare field by field, which gives the ordering that std::set needs; elsewhere in these
// tests keys are only compared for equality.
KeyTuple T(const HTMLKey& k) { return {k.Tag, k.Attr, k.Value, k.Unit}; }

// Scans the whole table and keeps the table's order, on which the test of shared keys depends. The
// pointers lead into the table itself, so it has to outlive them.
std::vector<const StyleMapEntry*> Rows(const HTMLKey& key) {
    std::vector<const StyleMapEntry*> out;
    for (const auto& e : defaultStyleMapEntries())
        if (e.Key == key) out.push_back(&e);
    return out;
}

// Marker units such as "color_unit" and "special_unit" and the empty unit are not lengths, and
// Family tells rows apart by that.
bool IsLengthUnit(std::string_view u) {
    static const std::set<std::string_view> kUnits = {"px", "pt", "em", "ex", "rem", "in", "cm", "mm", "%"};
    return kUnits.count(u) > 0;
}

// The family of a row, told from its fields alone.
int Family(const StyleMapEntry& e) {
    // The first matching test wins, so the order of the checks below is part of the definition:
    // several rows would satisfy more than one of them, and moving a check shifts the counts
    // expected in the first test.
    const HTMLKey& k = e.Key;
    const bool ua = e.Transformer.find("UserAgentStyleAddingTransformer") != std::string::npos;
    const bool multi = e.Property.find(',') != std::string::npos;
    // Rows keyed by an element alone. The "strong" row has no transformer and so counts as 3.
    if (k.Attr.empty() && !k.Tag.empty()) return ua ? 4 : 3;
    // Comes before the tag check, so a length row bound to an element, such as img height in em,
    // counts as 1 and not 5. A row that sets several properties at once falls through.
    if (k.Value.empty() && IsLengthUnit(k.Unit) && !multi) return 1;
    if (!k.Value.empty() && k.Unit.empty() && e.Transformer.empty() && e.ValueType != "measure") return 2;
    // What is left with a tag has an attribute too, because tags without one returned above.
    if (!k.Tag.empty()) return 5;
    if (k.Unit == "color_unit") return 6;
    // Comes before the check for 9, so a fixed value of type "measure" counts here even when the
    // row names a transformer.
    if (!k.Value.empty() && e.ValueType == "measure") return 7;
    if (k.Value.empty() && k.Unit == "special_unit") return 8;
    // Comes before the check for 9, which would otherwise take the rows of this transformer that
    // have a fixed value.
    if (ua) return 11;
    if (!k.Value.empty() && !e.Transformer.empty()) return 9;
    // No family matched. The expected counts have no entry for 0, so one such row makes the
    // comparison fail.
    return 0;
}

}  // namespace

TEST(StyleMapTable, FamiliesRowsAndKeys) {
    const auto& rows = defaultStyleMapEntries();
    // The family counts below add up to this total, so adding or removing a row means changing
    // both.
    ASSERT_EQ(rows.size(), 944u);
    std::map<int, int> families;
    std::set<KeyTuple> keys;
    int decorations = 0;
    for (const auto& e : rows) {
        ++families[Family(e)];
        keys.insert(T(e.Key));
        if (e.Key.Attr == "text-decoration") ++decorations;
        if (!e.Transformer.empty()) {
            // A search backwards from position 0 can match only at the start, so this is a prefix
            // test that does not scan the rest of the name.
            EXPECT_EQ(e.Transformer.rfind("com.amazon.yjhtmlmapper.transformers.", 0), 0u);
        }
    }
    const std::map<int, int> want = {{1, 433}, {2, 343}, {3, 20}, {4, 21}, {5, 32}, {6, 11},
                                     {7, 10},  {8, 26},  {9, 38}, {11, 10}};
    EXPECT_EQ(families, want);
    EXPECT_EQ(decorations, 30);
    // Three fewer than the rows: "text-decoration: none" has three rows and "background-color"
    // with "special_unit" has two, which makes 2 + 1 surplus rows. Every other key therefore has
    // exactly one row.
    EXPECT_EQ(keys.size(), 941u);
}

TEST(StyleMapTable, SharedKeysKeepTheirOrder) {
    std::vector<std::string> props;
    // The three rows differ only in the property they switch off, and the comparison is with a
    // vector, so a changed order fails as much as a missing row.
    for (const auto* e : Rows({"", "text-decoration", "none", ""})) props.push_back(e->Property + "=" + e->Value);
    EXPECT_EQ(props, (std::vector<std::string>{"underline=none", "strikethrough=none", "overline=none"}));
    props.clear();
    for (const auto* e : Rows({"", "background-color", "", "special_unit"})) props.push_back(e->Property);
    EXPECT_EQ(props, (std::vector<std::string>{"fill_color", "text_background_color"}));
}

TEST(StyleMapTable, SingleRows) {
    // For images and videos the row's unit is not always the key's: em, pt and px all give "px"
    // there, while "%" stays "percent". A "border-width: initial" row carries its number and unit
    // apart, as "3" and "px".
    const struct {
        HTMLKey key;
        const char* property;
        const char* value;
        const char* unit;
    } cases[] = {
        {{"", "margin-top", "", "%"}, "margin_top", "", "percent"},
        {{"", "font-weight", "bolder", ""}, "font_weight", "ultra_bold", ""},
        {{"", "font-weight", "600", ""}, "font_weight", "semi_bold", ""},
        {{"img", "height", "", "em"}, "height", "", "px"},
        {{"image", "width", "", "pt"}, "width", "", "px"},
        {{"img", "height", "", "px"}, "height", "", "px"},
        {{"video", "width", "", "%"}, "width", "", "percent"},
        {{"", "border-width", "initial", ""}, "border_weight", "3", "px"},
        {{"", "float", "snap-block", ""}, "float", "snap_block", ""},
    };
    for (const auto& c : cases) {
        const auto rows = Rows(c.key);
        // Exactly one row, so that reading the first below is not a choice among several.
        ASSERT_EQ(rows.size(), 1u) << c.key.Attr << " " << c.key.Unit;
        EXPECT_EQ(rows[0]->Property, c.property);
        EXPECT_EQ(rows[0]->Value, c.value);
        EXPECT_EQ(rows[0]->Unit, c.unit);
    }
}

TEST(StyleMapTable, ElementRowsAndTheirCSS) {
    const auto h4 = Rows({"h4", "", "", ""});
    ASSERT_EQ(h4.size(), 1u);
    // Property and value are parallel lists split at commas: margin_top takes 1.33, font_size
    // takes 1, font_weight takes bold and the heading level takes 4. Both lists need the same
    // number of parts.
    EXPECT_EQ(h4[0]->Property, "margin_top,margin_bottom,font_size,font_weight,yj.semantics.heading_level");
    EXPECT_EQ(h4[0]->Value, "1.33,1.33,1,bold,4");
    EXPECT_EQ(h4[0]->CSSStyles, (std::map<std::string, std::string>{
                                    {"margin-top", "1.33em"}, {"margin-bottom", "1.33em"}, {"font-weight", "bold"}}));

    const auto dd = Rows({"dd", "", "", ""});
    ASSERT_EQ(dd.size(), 1u);
    // The blank at the end belongs to the table's data, so code that compares with "block" does
    // not match these rows.
    EXPECT_EQ(dd[0]->Display, "block ");
    EXPECT_EQ(dd[0]->CSSStyles, (std::map<std::string, std::string>{{"margin-left", "40px"}}));
    int trailingBlank = 0;
    // Each comparison adds 0 or 1, which counts the rows with the trailing blank.
    for (const auto& e : defaultStyleMapEntries()) trailingBlank += e.Display == "block ";
    EXPECT_EQ(trailingBlank, 3);

    for (const char* tag : {"blockquote", "figure"}) {
        const auto r = Rows({tag, "", "", ""});
        ASSERT_EQ(r.size(), 1u) << tag;
        // The mapped margins and the CSS margins are separate data: the row maps to 1 for top and
        // bottom while its CSS says 0.67em, so neither can be derived from the other.
        EXPECT_EQ(r[0]->Value, "1,1,40,40");
        EXPECT_EQ(r[0]->CSSStyles.at("margin-top"), "0.67em");
        EXPECT_EQ(r[0]->CSSStyles.at("margin-bottom"), "0.67em");
    }

    const auto strong = Rows({"strong", "", "", ""});
    ASSERT_EQ(strong.size(), 1u);
    EXPECT_TRUE(strong[0]->CSSStyles.empty());
    EXPECT_TRUE(strong[0]->Transformer.empty());
}

TEST(StyleMapTable, IgnoreForReverseMapping) {
    const auto wm = Rows({"", "writing-mode", "", "special_unit"});
    const auto webkit = Rows({"", "-webkit-writing-mode", "", "special_unit"});
    const auto breakLeft = Rows({"", "page-break-before", "left", ""});
    const auto breakAuto = Rows({"", "page-break-before", "auto", ""});
    ASSERT_EQ(wm.size() + webkit.size() + breakLeft.size() + breakAuto.size(), 4u);
    // The flag belongs to the row and not to the property: the plain writing-mode row is ignored,
    // its prefixed twin is not.
    EXPECT_TRUE(wm[0]->IgnoreHTML);
    EXPECT_FALSE(webkit[0]->IgnoreHTML);
    EXPECT_TRUE(breakLeft[0]->IgnoreHTML);
    // The side is lost in the mapping, as "left" becomes "always".
    EXPECT_EQ(breakLeft[0]->Value, "always");
    EXPECT_FALSE(breakAuto[0]->IgnoreHTML);
}
