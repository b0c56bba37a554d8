// Values, structs and lists: setters and getters by exact kind, key orders, bounds.
#include <gtest/gtest.h>

#include "convert/kfx/model/value.h"

using namespace zevo::convert::kfx::model;

TEST(Values, KindsOfConvertedScalars) {
    EXPECT_EQ(Value().kind(), Kind::Null);
    EXPECT_EQ(Value(3).kind(), Kind::Int);
    EXPECT_EQ(Value(std::uint32_t(3)).kind(), Kind::Int);
    EXPECT_EQ(Value(true).kind(), Kind::Bool);
    EXPECT_EQ(Value(1.5).kind(), Kind::Float);
    EXPECT_EQ(Value(1.5f).kind(), Kind::Float);
    EXPECT_EQ(Value("x").kind(), Kind::String);
    EXPECT_EQ(Value(std::string_view("x")).kind(), Kind::String);
    EXPECT_EQ(Value(SymUnitEm).kind(), Kind::Symbol);
    EXPECT_EQ(Value(SymbolByNameValue{"c0"}).kind(), Kind::SymbolByName);
    EXPECT_EQ(Value(ReadSymbolValue{"c0"}).kind(), Kind::ReadSymbol);
    EXPECT_EQ(Value(Decimal{15, -1}).kind(), Kind::Decimal);
    EXPECT_EQ(Value(BlobValue{Bytes("ab")}).kind(), Kind::Blob);
    EXPECT_EQ(Value(RawValue{Bytes("ab")}).kind(), Kind::Raw);
    EXPECT_EQ(TypeName(Value(StringStruct{})), "StringStruct");
    // Symbols by id, by name and by text are different values.
    EXPECT_NE(Value(SymbolByNameValue{"c0"}), Value(ReadSymbolValue{"c0"}));
    EXPECT_NE(Value("c0"), Value(SymbolByNameValue{"c0"}));
    EXPECT_NE(Value(BlobValue{Bytes("ab")}), Value(RawValue{Bytes("ab")}));
}

TEST(Values, StructGettersFindOnlyTheirKind) {
    StructValue s = StructValue()
                        .SetInt(KFXSymbol(1), 3)
                        .SetFloat(KFXSymbol(2), 3.0)
                        .Set(KFXSymbol(3), Decimal{3, 0})
                        .SetString(KFXSymbol(4), "text")
                        .SetSymbol(KFXSymbol(5), SymUnitEm)
                        .Set(KFXSymbol(6), SymbolByNameValue{"em"})
                        .Set(KFXSymbol(7), ReadSymbolValue{"em"})
                        .SetList(KFXSymbol(8), ListValue{1, 2})
                        .SetStruct(KFXSymbol(9), StructValue().SetBool(SymValue, true));
    EXPECT_EQ(s.GetInt(KFXSymbol(1)), 3);
    EXPECT_FALSE(s.GetInt(KFXSymbol(2)).has_value());
    EXPECT_FALSE(s.GetInt(KFXSymbol(3)).has_value());
    EXPECT_EQ(s.GetString(KFXSymbol(4)), "text");
    EXPECT_FALSE(s.GetString(KFXSymbol(6)).has_value());
    EXPECT_EQ(s.GetSymbol(KFXSymbol(5)), SymUnitEm);
    EXPECT_FALSE(s.GetSymbol(KFXSymbol(6)).has_value());
    EXPECT_FALSE(s.GetSymbol(KFXSymbol(7)).has_value());
    ASSERT_NE(s.GetList(KFXSymbol(8)), nullptr);
    EXPECT_EQ(s.GetList(KFXSymbol(8))->Len(), 2u);
    EXPECT_EQ(s.GetList(KFXSymbol(9)), nullptr);
    ASSERT_NE(s.GetStruct(KFXSymbol(9)), nullptr);
    EXPECT_TRUE(s.GetStruct(KFXSymbol(9))->HasKey(SymValue));
    EXPECT_EQ(s.GetStruct(KFXSymbol(8)), nullptr);
    EXPECT_TRUE(s.Get(KFXSymbol(10)).IsNull());
    EXPECT_FALSE(s.HasKey(KFXSymbol(10)));

    // In place: a nested list grows through the parent.
    s.GetList(KFXSymbol(8))->Add(3);
    EXPECT_EQ(s.GetList(KFXSymbol(8))->Len(), 3u);
}

TEST(Values, StructKeysAscendAndReplace) {
    StructValue s;
    s.SetInt(SymWidth, 1).SetInt(SymLanguage, 2).SetInt(SymMarginTop, 3).SetInt(SymLanguage, 4);
    EXPECT_EQ(s.Keys(), (std::vector<KFXSymbol>{SymLanguage, SymMarginTop, SymWidth}));
    EXPECT_EQ(s.GetInt(SymLanguage), 4);
    s.Delete(SymMarginTop).Delete(SymHeight);
    EXPECT_EQ(s.Keys(), (std::vector<KFXSymbol>{SymLanguage, SymWidth}));
    EXPECT_EQ(s, (StructValue{{SymWidth, 1}, {SymLanguage, 4}}));

    StringStruct t{{"$42", 1}, {"$169", 2}, {"name", 3}, {"$16", 4}};
    std::vector<std::string> keys;
    for (const auto& f : t) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"$16", "$169", "$42", "name"}));
    t.Set("$169", 5).Delete("$42");
    EXPECT_EQ(*t.Get("$169").As<std::int64_t>(), 5);
    EXPECT_TRUE(t.Get("$42").IsNull());
}

TEST(Values, Lists) {
    ListValue l = ListValue().Add(1).AddSymbol(SymUnitEm).AddString("x");
    EXPECT_EQ(l.Len(), 3u);
    EXPECT_EQ(*l.Get(1).As<SymbolValue>(), SymbolValue{SymUnitEm});
    EXPECT_EQ(*l.Get(2).As<std::string>(), "x");
    EXPECT_TRUE(l.Get(-1).IsNull());
    EXPECT_TRUE(l.Get(3).IsNull());
    EXPECT_EQ(l.ToSlice().size(), 3u);
    // A list of one list is a copy, not a nesting.
    ListValue copy{l};
    EXPECT_EQ(copy, l);
}

TEST(Values, BytesAreSharedByCopies) {
    auto data = std::make_shared<const std::string>(1000, 'x');
    Value raw(RawValue{Bytes(data)});
    Value copy = raw;
    EXPECT_EQ(copy.As<RawValue>()->bytes.view().data(), data->data());
    EXPECT_EQ(copy.As<RawValue>()->bytes.size(), 1000u);
}
