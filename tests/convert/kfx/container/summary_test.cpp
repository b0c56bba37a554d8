// The container summary and the tree and compact forms of values.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "convert/kfx/container/container.h"
#include "convert/kfx/container/format.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/container/testing.h"
#include "support/scratch.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using container::Container;
using zevo::utils::debug::TreeWriter;

namespace {

// Pins the text forms of values and the container summary to exact strings. Tree runs formatValue
// on a fresh TreeWriter, so nothing carries over between checks, and its depth argument sets the
// starting indent. The ValueForms tests compare the one-token, tree and compact forms; the
// ContainerSummary tests build containers and search or compare the result of String(). Symbol
// tables exist only after WriteContainer, so what a summary shows depends on whether the container
// was written first.
std::string Tree(const Value& v, int depth = 0) {
    TreeWriter w;
    container::formatValue(w, depth, v);
    return w.String();
}

// Counts from 1 to n; lengths 5 and 6 fall on either side of the limit at which the tree form
// stops putting a list on one line.
ListValue Ints(int n) {
    ListValue l;
    for (int i = 1; i <= n; ++i) l.Add(i);
    return l;
}

}  // namespace

TEST(ValueForms, Tokens) {
    struct Case {
        Value v;
        const char* token;
    };
    // A symbol id with a known name prints name and number, one without prints the number alone. A
    // symbol held by name is quoted and one read back is bare, which keeps the two apart.
    // Decimal{15, -2} is 0.15 and prints as 1.5d-1, while a positive exponent leaves the
    // coefficient whole, as in 15d2. In strings the quote, line break and control byte are
    // escaped, but é passes through as it is.
    const Case cases[] = {
        {Value(), "null"},
        {Value(SymUnitEm), "symbol(em ($308))"},
        {Value(KFXSymbol(900)), "symbol($900)"},
        {Value(SymbolByNameValue{"c0"}), "symbol(\"c0\")"},
        {Value(ReadSymbolValue{"c0"}), "symbol(c0)"},
        {Value(-3), "int(-3)"},
        {Value(Decimal{15, -2}), "decimal(1.5d-1)"},
        {Value(Decimal{15, 2}), "decimal(15d2)"},
        {Value(1e6), "float(1e+06)"},
        {Value(0.5), "float(0.5)"},
        {Value(2.5e-5), "float(2.5e-05)"},
        {Value(false), "false"},
        {Value("a\"b\n\x01é"), "\"a\\\"b\\n\\x01é\""},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(container::isSimpleValue(c.v)) << c.token;
        EXPECT_EQ(container::formatSimpleValue(c.v), c.token);
        EXPECT_EQ(container::FormatValueCompact(c.v), c.token);
        // Depth 1 adds two spaces before the token, and the tree ends the line itself.
        EXPECT_EQ(Tree(c.v, 1), std::string("  ") + c.token + "\n");
    }
    EXPECT_FALSE(container::isSimpleValue(Value(StructValue())));
    // Handed a value that is not simple, formatSimpleValue answers with the type's name in angle
    // brackets instead of failing.
    EXPECT_EQ(container::formatSimpleValue(Value(StructValue())), "<StructValue>");
}

TEST(ValueForms, TreeForm) {
    EXPECT_EQ(Tree(Value(Ints(5))), "[int(1), int(2), int(3), int(4), int(5)]\n");
    // One element more than the line above, and the list goes to one indexed line per element.
    EXPECT_EQ(Tree(Value(Ints(6))), "[0]: int(1)\n[1]: int(2)\n[2]: int(3)\n[3]: int(4)\n[4]: int(5)\n[5]: int(6)\n");
    // Length is not the only test: a struct among just two elements also breaks the list up, its
    // fields indented one level below its index.
    EXPECT_EQ(Tree(Value(ListValue{1, StructValue().SetInt(SymValue, 2)})), "[0]: int(1)\n[1]:\n  value ($307): int(2)\n");
    EXPECT_EQ(Tree(Value(ListValue())), "[]\n");
    EXPECT_EQ(Tree(Value(StructValue())), "{}\n");

    ListValue symbols;
    // Six elements again pass the one-line limit, so below a field name the list shows its count,
    // "(6)", before the indexed lines.
    for (int i = 0; i < 6; ++i) symbols.AddSymbol(SymUnitEm);
    // The fields are set in the order 142, 761, 183, 146, 307, 306 and expected in ascending id
    // order, so insertion order must not reach the output.
    const StructValue s = StructValue()
                              .SetList(SymStyleEvents, ListValue())
                              .SetList(SymLayoutHints, symbols)
                              .SetStruct(SymPosition, StructValue())
                              .SetList(SymContentList, Ints(2))
                              .Set(SymValue, BlobValue{model::Bytes(std::string("ab"))})
                              .Set(SymUnit, RawValue{model::Bytes(std::string("abc"))});
    EXPECT_EQ(Tree(Value(s), 1),
              "  style_events ($142): []\n"
              "  content_list ($146): [int(1), int(2)]\n"
              "  position ($183):\n"
              "    {}\n"
              "  unit ($306): raw(3 bytes)\n"
              "  value ($307): blob(2 bytes)\n"
              "  layout_hints ($761): (6)\n"
              "    [0]: symbol(em ($308))\n    [1]: symbol(em ($308))\n    [2]: symbol(em ($308))\n"
              "    [3]: symbol(em ($308))\n    [4]: symbol(em ($308))\n    [5]: symbol(em ($308))\n");
    // Text keys sort as text, not as numbers: "$16" is a prefix of "$169" and comes first, and
    // both precede "$42" because '1' sorts before '4'.
    EXPECT_EQ(Tree(Value(StringStruct{{"$42", 1}, {"$169", 2}, {"$16", 3}})),
              "$16: int(3)\n$169: int(2)\n$42: int(1)\n");
    EXPECT_EQ(Tree(Value(RawValue{model::Bytes(std::string("abc"))})), "raw(3 bytes)\n");
}

TEST(ValueForms, CompactForm) {
    EXPECT_EQ(container::FormatValueCompact(Value(DimensionValue(1, SymUnitEm))),
              "{unit ($306): symbol(em ($308)), value ($307): decimal(1.)}");
    // "$" sorts before letters, so "$403" leads although it was given second.
    EXPECT_EQ(container::FormatValueCompact(Value(StringStruct{{"name", SymbolByNameValue{"c0"}}, {"$403", 2}})),
              "{$403: int(2), name: symbol(\"c0\")}");
    EXPECT_EQ(container::FormatValueCompact(Value(ListValue{1, ListValue(), StructValue(), "x"})),
              "[int(1), [], {}, \"x\"]");
    // The compact form calls both kinds of bytes a blob, where the tree form tells raw from blob.
    EXPECT_EQ(container::FormatValueCompact(Value(RawValue{model::Bytes(std::string("abc"))})), "<blob 3 bytes>");
    EXPECT_EQ(container::FormatValueCompact(Value(BlobValue{model::Bytes(std::string("ab"))})), "<blob 2 bytes>");
}

TEST(ContainerSummary, FragmentStatistics) {
    // One root fragment of a root type and two others: the singleton count equals the
    // root count and is left out.
    Container c = container::NewContainer();
    ASSERT_TRUE(c.Fragments.Add(NewRootFragment(SymBookMetadata, Value())).has_value());
    ASSERT_TRUE(c.Fragments.Add(NewNamedFragment(SymSection, "c0", Value())).has_value());
    ASSERT_TRUE(c.Fragments.Add(NewNamedFragment(SymSection, "c1", Value())).has_value());
    // The line breaks at both ends of the searched text pin the whole line, so an extra singleton
    // count would make the search fail.
    EXPECT_NE(c.String().find("\n  Fragments: 3 total, 1 root, 2 regular\n"), std::string::npos) << c.String();
    // Before it is written, a container has no symbol table blocks, and the names no ids.
    EXPECT_EQ(c.String().find("DocSymbolTable"), std::string::npos);
    EXPECT_NE(c.String().find("      id=(unresolved) (c0)\n"), std::string::npos);

    Container empty = container::NewContainer();
    // Even with no fragments, writing builds the document symbol table. Its maxID of 851 is the
    // last id before local symbols, which start at 852, and with none of them the LocalSymbols
    // line is absent.
    ASSERT_TRUE(empty.WriteContainer().has_value());
    const std::string s = empty.String();
    EXPECT_EQ(s.find("Fragments:"), std::string::npos);
    EXPECT_NE(s.find("DocSymbolTable: maxID=851"), std::string::npos);
    EXPECT_EQ(s.find("LocalSymbols"), std::string::npos);
}

// The sample container, written, then given a few fragments that cannot be written or
// numbered: every kind of line. Set ZEVO_UPDATE_GOLDEN=1 to rewrite the expected text after an
// intended change.
TEST(ContainerSummary, Golden) {
    Container c = zevo::convert::kfx::container::testing::SampleContainer();
    // Writing has to come before the additions below: it numbers the names, and it would refuse
    // values such as the symbol $900 or one read back.
    ASSERT_TRUE(c.WriteContainer().has_value());

    // Fragments that only the summary sees: ids the table gives no name, names with no id.
    auto add = [&](Fragment f) { ASSERT_TRUE(c.Fragments.Add(std::move(f)).has_value()); };
    add(Fragment{SymAuxiliaryData, KFXSymbol(900), "", ListValue{ReadSymbolValue{"x"}, KFXSymbol(900)}});
    add(Fragment{SymAuxiliaryData, KFXSymbol(5), "", Value()});
    add(Fragment{SymAuxiliaryData, SymBookMetadata, "", Value()});
    // Carries a numeric id and a name at once, unlike the fragments made by NewNamedFragment.
    add(Fragment{SymStyle, KFXSymbol(77), "yy", StructValue()});
    // "zz" arrives after the numbering, so the table holds no id for it; its raw value is empty,
    // the zero-length case.
    add(NewNamedFragment(SymStyle, "zz", StructValue().Set(SymValue, RawValue{})));

    const std::string got = c.String();
    const std::string path = std::string(ZEVO_TEST_FIXTURES) + "/kfx/container.summary.txt";
    // Only the variable's presence counts, so setting it to 0 also rewrites the file. The test
    // then skips, as comparing the text with what was just written would prove nothing.
    if (std::getenv("ZEVO_UPDATE_GOLDEN")) {
        zevo::testing::WriteFileBytes(path, got);
        GTEST_SKIP() << "rewrote " << path;
    }
    EXPECT_EQ(got, zevo::testing::ReadFileBytes(path));
}
