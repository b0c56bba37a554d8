// The Ion binary reader: values written by our writer read back with their field names,
// annotations and symbol texts through local tables and shared imports; the integer
// range; and malformed input refused as an error, never read past its end.
#include <string>

#include <gtest/gtest.h>

#include "convert/kfx/ion/reader.h"
#include "convert/kfx/ion/symbol_table.h"
#include "convert/kfx/ion/writer.h"
#include "support/hex.h"

using namespace zevo::convert::kfx::ion;
using zevo::testing::FromHex;

namespace {

Catalog Shared() {
    Catalog c;
    c.Add(SharedSymbolTable{"shared", 2, {"alpha", "beta", "gamma"}});
    return c;
}

}  // namespace

TEST(IonReader, ReadsValuesThroughImportsAndLocalSymbols) {
    // ids: 10-12 shared alpha/beta/gamma, 13-14 the import without a catalog entry, 15 "own".
    LocalSymbolTable table;
    table.Imports = {{"shared", 2, 3}, {"absent", 1, 2}};
    table.Symbols = {"own"};
    Writer w;
    WriteLocalSymbolTable(w, table);
    w.WriteAnnotation(11);
    w.WriteAnnotation(15);
    w.BeginStruct();
    w.WriteIntField(10, INT64_MIN);
    w.WriteIntField(12, INT64_MAX);
    w.WriteStringField(15, "text");
    w.WriteSymbolField(13);
    w.BeginList();
    w.WriteBlob(std::string(300, 'x'));
    w.WriteNull();
    w.WriteDecimal(Decimal{});
    w.WriteSymbolID(15);
    w.EndList();
    w.WriteSymbolField(10);
    w.WriteBool(true);
    w.EndStruct();
    w.WriteInt(-7);
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes) << bytes.error().Message();

    const Catalog catalog = Shared();
    Reader r(*bytes, &catalog);
    ASSERT_TRUE(r.Next()) << r.Err().error().Message();
    EXPECT_EQ(r.Symbols().MaxID(), 15);
    ASSERT_EQ(r.Symbols().Imports.size(), 2u);
    EXPECT_EQ(r.Symbols().Imports[1].Name, "absent");
    EXPECT_EQ(r.Type(), IonType::Struct);
    auto ann = r.Annotations();
    ASSERT_EQ(ann.size(), 2u);
    EXPECT_EQ(ann[0], "beta");
    EXPECT_EQ(ann[1], "own");
    ASSERT_TRUE(r.StepIn());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldName(), "alpha");
    EXPECT_EQ(r.Int().value(), INT64_MIN);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldName(), "gamma");
    EXPECT_EQ(r.Int().value(), INT64_MAX);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.String().value(), "text");
    EXPECT_FALSE(r.Int()) << "a string is no int";
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldID(), 13);
    EXPECT_FALSE(r.FieldName()) << "an import the catalog lacks gives ids without text";
    ASSERT_TRUE(r.StepIn());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Blob().value(), std::string(300, 'x'));
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Type(), IonType::Null);
    EXPECT_TRUE(r.IsNull());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Type(), IonType::Decimal);
    // Leaves the list before its last value: the rest is skipped.
    ASSERT_TRUE(r.StepOut());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldName(), "alpha");
    EXPECT_TRUE(r.Bool().value());
    EXPECT_FALSE(r.Next());
    ASSERT_TRUE(r.StepOut());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Int().value(), -7);
    EXPECT_FALSE(r.Next());
    EXPECT_TRUE(r.Err());
}

TEST(IonReader, VersionMarkerResetsTheSymbolContext) {
    LocalSymbolTable table;
    table.Symbols = {"own"};
    Writer w;
    WriteLocalSymbolTable(w, table);
    w.WriteSymbolID(10);
    auto first = w.Bytes();
    ASSERT_TRUE(first);
    Writer second;
    second.WriteSymbolID(10);
    auto bytes = *first + *second.Bytes();
    Reader r(bytes, nullptr);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.SymbolText().value(), "own");
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Symbols().MaxID(), 9);
    EXPECT_FALSE(r.SymbolText()) << "symbol 10 has no text in the system context";
}

TEST(IonReader, IntegersBeyondSixtyFourBitsFail) {
    struct Case {
        const char* hex;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"28 7f ff ff ff ff ff ff ff", true, INT64_MAX},
        {"29 00 7f ff ff ff ff ff ff ff", true, INT64_MAX},  // a leading zero byte
        {"38 80 00 00 00 00 00 00 00", true, INT64_MIN},
        {"28 80 00 00 00 00 00 00 00", false, 0},
        {"38 80 00 00 00 00 00 00 01", false, 0},
        {"29 01 00 00 00 00 00 00 00 00", false, 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = std::string(kBVM) + FromHex(c.hex);
        Reader r(bytes, nullptr);
        ASSERT_TRUE(r.Next()) << c.hex;
        auto v = r.Int();
        EXPECT_EQ(v.has_value(), c.ok) << c.hex;
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << c.hex;
        }
    }
}

TEST(IonReader, MalformedInputIsAnError) {
    const char* cases[] = {
        "8e",              // a length VarUInt that is missing
        "85 61 62",        // a string longer than the input
        "e4 81 8a 21",     // an annotation wrapper longer than the input
        "e3 80 21",        // an annotation length of 0
        "f0",              // a reserved type code
        "30",              // a negative zero
        "e3 81 8a e0",     // a wrapper around a wrapper
        "d1 81 8a",        // a struct whose field name ends it
        "ee ff ff ff ff ff ff ff ff ff 81 21",  // a VarUInt beyond 64 bits
    };
    for (const char* hex : cases) {
        const std::string bytes = std::string(kBVM) + FromHex(hex);
        Reader r(bytes, nullptr);
        while (r.Next()) {
            if (r.Type() == IonType::Struct || r.Type() == IonType::List) {
                ASSERT_TRUE(r.StepIn());
            }
        }
        EXPECT_FALSE(r.Err()) << hex;
    }
    Reader no_marker("\x21", nullptr);
    EXPECT_FALSE(no_marker.Next());
    EXPECT_FALSE(no_marker.Err());
}

TEST(IonReader, ImportWithoutMaxIDNeedsTheCatalog) {
    // $ion_symbol_table::{imports: [{name: "shared", version: 2}]}, then symbol 12.
    Writer w;
    w.WriteAnnotation(kSymIonSymbolTable);
    w.BeginStruct();
    w.WriteSymbolField(kSymImports);
    w.BeginList();
    w.BeginStruct();
    w.WriteStringField(kSymName, "shared");
    w.WriteIntField(kSymVersion, 2);
    w.EndStruct();
    w.EndList();
    w.EndStruct();
    w.WriteSymbolID(12);
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes);
    const Catalog catalog = Shared();
    Reader known(*bytes, &catalog);
    ASSERT_TRUE(known.Next());
    EXPECT_EQ(known.SymbolText().value(), "gamma");
    Reader unknown(*bytes, nullptr);
    EXPECT_FALSE(unknown.Next());
    EXPECT_FALSE(unknown.Err());
}
