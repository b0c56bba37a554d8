// The YJ symbol table and the symbol constants.
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/kfx/model/symbols.h"

using namespace zevo::convert::kfx::model;

namespace {

// "Sym" and the YJ name split at "_" and ".", each part capitalised.
std::string CamelConstant(std::string_view name) {
    // For example, "yj.semantics.heading_level" becomes "SymYjSemanticsHeadingLevel".
    std::string out = "Sym";
    bool start = true;
    for (char c : name) {
        if (c == '_' || c == '.') {
            start = true;
            continue;
        }
        // Only a to z are raised, so a part that starts with a digit or a capital is copied
        // unchanged.
        out.push_back(start && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        start = false;
    }
    return out;
}

// One row for each entry of symbols.def, with the constant's own spelling kept as text.
struct Constant {
    const char* name;
    std::int64_t value;
    // True when the constant's name must follow from the YJ name; false for an alias, which is
    // free to differ.
    bool camel;
};

// Both macros expand to a row. The value comes from the constant itself and not from the id in the
// list, so it is the compiled constant that gets tested.
const Constant kConstants[] = {
#define ZEVO_KFX_SYM(constant, id) {#constant, constant, true},
#define ZEVO_KFX_ALIAS(constant, id) {#constant, constant, false},
#include "convert/kfx/model/symbols.def"
#undef ZEVO_KFX_SYM
#undef ZEVO_KFX_ALIAS
};

}  // namespace

TEST(Symbols, TableHoldsEveryNameOnce) {
    std::set<std::string_view> names;
    for (std::int64_t id = 10; id <= 851; ++id) {
        auto name = YJName(KFXSymbol(id));
        ASSERT_FALSE(name.empty()) << id;
        names.insert(name);
        // Looking the name up must lead back to the same id.
        EXPECT_EQ(YJSymbolID(name), KFXSymbol(id)) << name;
    }
    // 851 - 10 + 1 = 842, so a name used twice would leave the set short.
    EXPECT_EQ(names.size(), 842u);
    EXPECT_EQ(YJName(KFXSymbol(9)), "");
    EXPECT_EQ(YJName(KFXSymbol(852)), "");
    // A few names that are easy to mistype.
    EXPECT_EQ(YJName(KFXSymbol(227)), "ISBN-10");
    EXPECT_EQ(YJName(KFXSymbol(294)), "==");
    EXPECT_EQ(YJName(KFXSymbol(516)), "+");
    EXPECT_EQ(YJName(KFXSymbol(790)), "yj.semantics.heading_level");
}

TEST(Symbols, ConstantsMatchTheirNames) {
    int camel = 0, other = 0;
    for (const auto& c : kConstants) {
        if (c.camel) {
            ++camel;
            EXPECT_EQ(CamelConstant(YJName(KFXSymbol(c.value))), c.name) << c.value;
        } else {
            ++other;
        }
    }
    // The two totals catch rows lost from or added to the list; update them together with it.
    EXPECT_EQ(camel, 254);
    EXPECT_EQ(other, 77);
    // Several constants may share one id.
    EXPECT_EQ(SymUnitLh, 310);
    EXPECT_EQ(SymUnitRatio, 310);
    EXPECT_EQ(SymSquare, 341);
    EXPECT_EQ(SymListStyleSquare, 341);
    // Aliases whose wording differs from the table's name for the id.
    EXPECT_EQ(YJName(SymSemibold), "ultra_bold");
    EXPECT_EQ(YJName(SymMedium), "ultra_heavy");
    EXPECT_EQ(SymIonSymbolTable, 3);
    EXPECT_EQ(SymbolSpecialHandling, -1);
    EXPECT_EQ(SymbolUnknown, -2);
    EXPECT_EQ(LargestKnownSymbol, 851);
}

TEST(Symbols, NamesAndLookUps) {
    struct NameCase {
        std::int64_t id;
        const char* name;
        const char* string;
    };
    // Ids outside the table are written as $ and the number, and the second form then adds
    // nothing.
    const NameCase names[] = {
        {490, "book_metadata", "book_metadata ($490)"},
        {851, "vertex_list", "vertex_list ($851)"},
        {852, "$852", "$852"},
        {900, "$900", "$900"},
        {0, "$0", "$0"},
        {-1, "$-1", "$-1"},
    };
    for (const auto& c : names) {
        EXPECT_EQ(Name(KFXSymbol(c.id)), c.name);
        EXPECT_EQ(String(KFXSymbol(c.id)), c.string);
    }
    struct IDCase {
        const char* text;
        std::int64_t id;
    };
    // A $ number need not be in the table, as $900 shows. What cannot be read gives -1, and only
    // one sign is allowed.
    const IDCase ids[] = {
        {"$12", 12}, {"$-5", -5}, {"$+7", 7},        {"$900", 900}, {"book_metadata", 490},
        {"$", -1},   {"", -1},    {"no_such", -1},   {"$1x", -1},   {"$+-5", -1},
    };
    for (const auto& c : ids) EXPECT_EQ(SymbolID(c.text), KFXSymbol(c.id)) << c.text;

    // The default format is the long form; :d prints the bare number.
    EXPECT_EQ(fmt::format("{} {:d}", SymMarginTop, SymMarginTop), "margin_top ($47) 47");
}
