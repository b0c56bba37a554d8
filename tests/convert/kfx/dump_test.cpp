// The fragment dump and the document data view: the dump's layout, ids of every shape,
// and the view's fixed and extra fields, measures, symbols and reading orders.
#include <string>

#include <gtest/gtest.h>

#include "convert/kfx/container/format.h"
#include "convert/kfx/dump.h"
#include "convert/kfx/model/numbers.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;

namespace {

// Builds a default reading order over sections c0, c1 and so on. The names are symbols held by
// name, with no number needed, so the view can print them without a symbol table.
StructValue Order(int sections) {
    ListValue names;
    for (int i = 0; i < sections; ++i) names.Add(SymbolByNameValue{"c" + std::to_string(i)});
    return StructValue().SetSymbol(SymReadOrderName, SymDefault).SetList(SymSections, std::move(names));
}

// The expected listing for those sections: Names(3) is "c0, c1, c2", and zero gives an empty text.
std::string Names(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", c" : "c") + std::to_string(i);
    return out;
}

}  // namespace

TEST(KFXDump, DocumentDataView) {
    struct Case {
        const char* name;
        StringStruct value;
        const char* want;
    };
    // Nine significant digits, more than the rounded form shows, so that the two ways of printing
    // a measure can be told apart.
    const Decimal exact = zevo::convert::kfx::ion::ParseDecimal("1.23456789").value();
    // Known keys get a readable name and a short form: $16 is rounded to 1.23457em, and structs or
    // lists are only named as such. Unknown keys are printed in full under their own key, so
    // x_size keeps every digit and zz keeps "$383", which becomes auto under $192. Known fields
    // follow the view's own order and unknown ones come after them.
    const Case cases[] = {
        {"no fields", {}, "  pretty:"},
        {"order without name or sections", {{"$169", ListValue(StructValue())}},
         "  pretty:\n    reading_orders:\n    - name: "},
        {"empty orders", {{"$169", ListValue()}}, "  pretty:\n    reading_orders:[]"},
        {"orders as text", {{"$169", "x"}}, "  pretty:\n    reading_orders:(unrecognized reading_orders)"},
        {"order that is no struct", {{"$169", ListValue(7)}}, "  pretty:\n    reading_orders:\n    - [0]: int(7)"},
        {"measures", {{"$16", StructValue().Set(SymValue, exact).SetSymbol(SymUnit, SymUnitEm)},
                      {"x_size", StructValue().Set(SymValue, exact).SetSymbol(SymUnit, SymUnitEm)},
                      {"$42", StringStruct{{"value", 150}, {"unit", "$314"}}}},
         "  pretty:\n    font_size: 1.23457em\n    line_height: 150%\n    x_size: 1.23456789em"},
        {"structs and lists", {{"$112", StructValue().SetInt(SymValue, 1)}, {"$192", ListValue(1)},
                               {"y", StructValue().SetInt(SymValue, 1)}},
         "  pretty:\n    column_count: (struct)\n    direction: (list)\n    y: {value ($307): int(1)}"},
        {"symbols by text", {{"$192", "$383"}, {"$11", "Serif"}, {"zz", "$383"}, {"max_id", 12}},
         "  pretty:\n    direction: auto\n    max_id: 12\n    font_family: Serif\n    zz: $383"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDocumentDataPretty(c.value), c.want);
    }
    // Twenty sections are the most that are printed; the twenty-first is replaced by an ellipsis.
    EXPECT_EQ(formatDocumentDataPretty(StringStruct{{"$169", ListValue(Order(20))}}),
              "  pretty:\n    reading_orders:\n    - name: default\n      sections: [" + Names(20) + "]");
    EXPECT_EQ(formatDocumentDataPretty(StringStruct{{"$169", ListValue(Order(21))}}),
              "  pretty:\n    reading_orders:\n    - name: default\n      sections: [" + Names(20) + ", ...]");
    // A struct keyed by symbols gives no text at all, while an empty one keyed by text still gives
    // the "pretty:" heading.
    EXPECT_EQ(formatDocumentDataPretty(StructValue().SetInt(SymValue, 1)), "");
}

TEST(KFXDump, FragmentLines) {
    zevo::convert::kfx::container::Container empty;
    EXPECT_EQ(DumpFragments(empty), "=== KFX Fragments ===\n\n(no fragments)\n");

    zevo::convert::kfx::container::Container c;
    // The fragments are added in the order 538, 258, 157 and come out sorted by type number.
    // Fragments of one type keep the order in which they were added.
    ASSERT_TRUE(c.Fragments.Add(NewRootFragment(SymDocumentData, StringStruct{{"max_id", 5}})));
    ASSERT_TRUE(c.Fragments.Add(NewRootFragment(SymMetadata, StructValue())));
    ASSERT_TRUE(c.Fragments.Add(NewNamedFragment(SymStyle, "s1", StructValue())));
    ASSERT_TRUE(c.Fragments.Add(NewNamedFragment(SymStyle, "s2", StructValue())));
    EXPECT_EQ(DumpFragments(c),
              "=== KFX Fragments ===\n\n"
              "### style ($157) (2 fragments)\n\n"
              "  id: (unresolved) (s1)\n  value: {}\n\n"
              "  id: (unresolved) (s2)\n  value: {}\n\n"
              "### metadata ($258) (1 fragments)\n\n"
              "  [root fragment]\n  value: {}\n\n"
              "### document_data ($538) (1 fragments)\n\n"
              "  [root fragment]\n  value: {max_id: int(5)}\n  pretty:\n    max_id: 5\n\n");
    // Writing the container gives the names their symbol numbers, and the container keeps them.
    // The same dump then shows $852 and $853 where it said unresolved before.
    ASSERT_TRUE(c.WriteContainer());
    const std::string written = DumpFragments(c);
    EXPECT_NE(written.find("  id: $852 (s1)\n  value: {}\n\n  id: $853 (s2)\n"), std::string::npos) << written;
}

TEST(KFXDump, ShortestG) {
    // Exponent form is used for 1e6 and for 0.00001, while 100000 and 0.0001 stay plain. Digits
    // are never cut to six: 1234567 keeps all seven in 1.234567e+06.
    const std::pair<double, const char*> cases[] = {
        {1, "1"}, {1.2, "1.2"}, {100000, "100000"}, {1e6, "1e+06"}, {1234567, "1.234567e+06"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"}, {1.23456789, "1.23456789"}};
    for (auto [v, want] : cases) EXPECT_EQ(formatShortestG(v), want) << v;
}
