// Values, structs and lists: setters and getters by exact kind, key orders, bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "convert/kfx/model/value.h"

using namespace zevo::convert::kfx::model;

// Exercises the value type, its structs and lists, and the packed form of a list. Kinds are strict
// throughout: a getter finds only its own kind, and symbols held by id, by name or as read never
// compare equal. Copies are deep for structs and lists, while byte blocks and symbol names are
// shared behind them. The last test packs values of many kinds, reads them back in order, and then
// drains a long list with a consuming reader.
TEST(Values, KindsOfConvertedScalars) {
    EXPECT_EQ(Value().kind(), Kind::Null);
    EXPECT_EQ(Value(3).kind(), Kind::Int);
    EXPECT_EQ(Value(std::uint32_t(3)).kind(), Kind::Int);
    EXPECT_EQ(Value(true).kind(), Kind::Bool);
    EXPECT_EQ(Value(1.5).kind(), Kind::Float);
    EXPECT_EQ(Value(1.5f).kind(), Kind::Float);
    // A literal needs its own handling: left to the language's conversions, a character pointer
    // would turn into a bool.
    EXPECT_EQ(Value("x").kind(), Kind::String);
    EXPECT_EQ(Value(std::string_view("x")).kind(), Kind::String);
    // A symbol constant must not fall into the integer kind.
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
    // Equal bytes are not enough; the kind has to match as well.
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
    // The same number is stored three ways, as int, float and decimal, and only the int answers to
    // GetInt.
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
    // Asking for a list where a struct is stored gives a null pointer, so callers must test the
    // result before using it.
    EXPECT_EQ(s.GetList(KFXSymbol(9)), nullptr);
    ASSERT_NE(s.GetStruct(KFXSymbol(9)), nullptr);
    EXPECT_TRUE(s.GetStruct(KFXSymbol(9))->HasKey(SymValue));
    EXPECT_EQ(s.GetStruct(KFXSymbol(8)), nullptr);
    // A missing key reads as a null value and creates no field.
    EXPECT_TRUE(s.Get(KFXSymbol(10)).IsNull());
    EXPECT_FALSE(s.HasKey(KFXSymbol(10)));

    // In place: a nested list grows through the parent.
    s.GetList(KFXSymbol(8))->Add(3);
    EXPECT_EQ(s.GetList(KFXSymbol(8))->Len(), 3u);
}

TEST(Values, StructKeysAscendAndReplace) {
    StructValue s;
    // SymLanguage is set twice: the later value replaces the first and adds no second key.
    s.SetInt(SymWidth, 1).SetInt(SymLanguage, 2).SetInt(SymMarginTop, 3).SetInt(SymLanguage, 4);
    EXPECT_EQ(s.Keys(), (std::vector<KFXSymbol>{SymLanguage, SymMarginTop, SymWidth}));
    EXPECT_EQ(s.GetInt(SymLanguage), 4);
    // The second Delete names a key that was never set, and does nothing.
    s.Delete(SymMarginTop).Delete(SymHeight);
    EXPECT_EQ(s.Keys(), (std::vector<KFXSymbol>{SymLanguage, SymWidth}));
    EXPECT_EQ(s, (StructValue{{SymWidth, 1}, {SymLanguage, 4}}));

    // String keys sort as text and not by number, so $169 comes before $42, and $16 before $169,
    // whose beginning it is.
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
    // An index out of range on either side gives a null value, not a failure.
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
    // Equal addresses show that neither wrapping the block nor copying the value duplicated the
    // 1000 bytes.
    EXPECT_EQ(copy.As<RawValue>()->bytes.view().data(), data->data());
    EXPECT_EQ(copy.As<RawValue>()->bytes.size(), 1000u);
}

TEST(Values, StructsBuiltInAnyOrderAreEqual) {
    // Fields set in descending order are each put first, past every growth of the block.
    StructValue up, down;
    for (int i = 1; i <= 40; ++i) up.SetInt(KFXSymbol(i), i);
    // Each key is first set to text and then to an integer, so a replacement has to change the
    // kind of a field as well as its value.
    for (int i = 40; i >= 1; --i) down.SetString(KFXSymbol(i), "x").SetInt(KFXSymbol(i), i);
    EXPECT_EQ(up, down);
    ASSERT_EQ(down.Len(), 40u);
    // Removes the odd keys one at a time, leaving 20 fields whose order and lookup must still
    // hold.
    for (int i = 1; i <= 40; i += 2) down.Delete(KFXSymbol(i));
    std::vector<KFXSymbol> even;
    for (int i = 2; i <= 40; i += 2) even.push_back(KFXSymbol(i));
    EXPECT_EQ(down.Keys(), even);
    EXPECT_EQ(down.GetInt(KFXSymbol(40)), 40);
}

TEST(Values, CopiesAreDeepAndAssignmentsMayTakeFromInside) {
    // One value of each plain kind; the packed kind has its own test below.
    const Value kinds[] = {Value(), Value(-7), Value(2.5), Value(Decimal{15, -1}), Value("text"), Value(true),
                           Value(BlobValue{Bytes("ab")}), Value(SymUnitEm), Value(SymbolByNameValue{"c0"}),
                           Value(ReadSymbolValue{"c1"}), Value(RawValue{Bytes("cd")}),
                           Value(StructValue().SetInt(SymWidth, 1)), Value(StringStruct{{"name", 2}}),
                           Value(ListValue{1, "a"})};
    for (const Value& v : kinds) {
        Value copy = v;
        EXPECT_EQ(copy, v) << TypeName(v);
        Value moved = std::move(copy);
        EXPECT_EQ(moved, v) << TypeName(v);
        // Assigns to a value that has just been moved from, which must be as good a target as a
        // fresh one.
        copy = moved;
        EXPECT_EQ(copy, v) << TypeName(v);
    }

    // A copy changed leaves the original as it was.
    Value nested = StructValue().SetList(SymContentList, ListValue{StructValue().SetInt(SymWidth, 1)});
    Value copy = nested;
    // The change is made two levels down, so a copy that shared the inner list or struct would
    // show it in the original.
    copy.As<StructValue>()->GetList(SymContentList)->At(0)->As<StructValue>()->SetInt(SymWidth, 2);
    EXPECT_EQ(nested.As<StructValue>()->GetList(SymContentList)->Get(0).As<StructValue>()->GetInt(SymWidth), 1);

    // A value replaced by one of its own fields, by copy and by move.
    Value a = nested;
    // The right side lives inside a, so its content must be secured before the old struct is let
    // go.
    a = *a.As<StructValue>()->Find(SymContentList);
    ASSERT_NE(a.As<ListValue>(), nullptr);
    // The same hazard with a move: the list that owns the source goes away during the assignment.
    a = std::move(*a.As<ListValue>()->At(0));
    EXPECT_EQ(a, Value(StructValue().SetInt(SymWidth, 1)));
}

TEST(Values, SymbolsByNameShareTheirText) {
    Value a(SymbolByNameValue{"s1J"});
    // The text is put together at run time, so the equal pointers below cannot come from the
    // compiler merging two literals.
    Value b(SymbolByNameValue{std::string("s1") + "J"});
    EXPECT_EQ(a.As<SymbolByNameValue>(), b.As<SymbolByNameValue>());
    EXPECT_NE(a.As<SymbolByNameValue>(), Value(SymbolByNameValue{"s1K"}).As<SymbolByNameValue>());
    // Dropping one holder must leave the text alive for the other.
    a = Value();
    EXPECT_EQ(b.As<SymbolByNameValue>()->name, "s1J");
    // The shared text cannot be written through a value, even a mutable one.
    static_assert(std::is_same_v<decltype(b.As<SymbolByNameValue>()), const SymbolByNameValue*>);

    // Made, copied and let go on several threads at once, a few names each time over.
    std::vector<std::thread> threads;
    // The outer vector gets its full size up front and each thread appends only to its own inner
    // vector, so no lock is needed.
    std::vector<std::vector<Value>> kept(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < 20000; ++i) {
                // Seven names are made and dropped again and again, so one thread may let go of a
                // text just as another asks for it.
                Value v(SymbolByNameValue{"n" + std::to_string(i % 7)});
                Value copy = v;
                // Thread t keeps the values where i = 1000 * k + t, 20 in all.
                if (i % 1000 == t) kept[std::size_t(t)].push_back(std::move(copy));
            }
        });
    }
    for (auto& th : threads) th.join();
    // Rebuilds each name from its position: thread 2, entry 1 was i = 1002, and 1002 % 7 = 1 gives
    // n1.
    for (int t = 0; t < 4; ++t)
        for (std::size_t k = 0; k < kept[std::size_t(t)].size(); ++k)
            EXPECT_EQ(kept[std::size_t(t)][k].As<SymbolByNameValue>()->name, "n" + std::to_string((1000 * k + t) % 7));
}

// A packed list reads back every kind of value as it was added, nested to any depth
// a storyline goes, and a packed list added inside an item comes back a plain list.
TEST(Values, PackedListsReadBackEveryKind) {
    // The order matters, as a check below picks negative zero by its index 6. The string case
    // passes its length, 6, because it holds a zero byte that would otherwise end it.
    const std::vector<std::pair<std::string, Value>> cases = {
        {"null", Value()},
        {"int", Value(0)},
        {"negative int", Value(std::int64_t(-1) << 62)},
        {"largest int", Value(std::numeric_limits<std::int64_t>::max())},
        {"smallest int", Value(std::numeric_limits<std::int64_t>::min())},
        {"float", Value(-0.1)},
        {"negative zero", Value(-0.0)},
        {"decimal", Value(Decimal{-15, -3})},
        {"negative zero decimal", Value(Decimal{0, 2, true})},
        {"string", Value(std::string("t\0ext\xff", 6))},
        {"empty string", Value("")},
        {"bools", Value(ListValue{true, false})},
        {"blob", Value(BlobValue{Bytes(std::string(300, '\0'))})},
        {"symbol", Value(SymUnitEm)},
        {"local symbol", Value(KFXSymbol(900000))},
        {"symbol by name", Value(SymbolByNameValue{"c0"})},
        {"read symbol", Value(ReadSymbolValue{"$999"})},
        {"raw", Value(RawValue{Bytes("\x89PNG")})},
        {"struct", Value(StructValue()
                             .SetInt(SymUniqueID, 1001)
                             .SetSymbol(SymType, SymText)
                             .Set(SymStyle, SymbolByNameValue{"s1"})
                             .SetStruct(SymContent, StructValue().SetFloat(KFXSymbol(5), 1.5)))},
        {"empty struct", Value(StructValue())},
        {"string struct", Value(StringStruct{{"$403", 3}, {"name", SymbolByNameValue{"c1"}}, {"", ListValue{}}})},
        {"lists", Value(ListValue{ListValue{}, ListValue{1, "a", ListValue{StructValue().SetBool(SymRender, true)}}})},
    };
    PackedList packed;
    for (const auto& [name, v] : cases) packed.Add(v);
    EXPECT_EQ(packed.Len(), cases.size());
    std::size_t i = 0;
    Value item;
    // One item is reused for each read, so Next must replace whatever the previous kind left in
    // it.
    for (PackedList::Reader r(packed); r.Next(item); ++i) {
        // Stops before the table is indexed past its end if the reader yields too many items.
        ASSERT_LT(i, cases.size());
        EXPECT_EQ(item, cases[i].second) << cases[i].first;
        EXPECT_EQ(item.kind(), cases[i].second.kind()) << cases[i].first;
    }
    EXPECT_EQ(i, cases.size());
    // The Next that reports the end also resets the item to null.
    EXPECT_TRUE(item.IsNull());
    // Negative zero stays negative.
    EXPECT_TRUE(std::signbit(*packed.Unpack().Get(6).As<double>()));

    // Deeper than any book nests its entries.
    Value deep = ListValue{};
    // Each round wraps the previous value in a list inside a struct, which makes 400 nested
    // containers after 200 rounds.
    for (int d = 0; d < 200; ++d) deep = Value(StructValue().Set(SymContentList, ListValue{std::move(deep), d}));
    PackedList nested;
    nested.Add(deep);
    nested.Add(Value(packed));
    const ListValue back = nested.Unpack();
    ASSERT_EQ(back.Len(), 2u);
    EXPECT_EQ(back.Get(0), deep);
    // The packed list was added as an item of another one, and it comes back as a plain list.
    EXPECT_EQ(back.Get(1), Value(packed.Unpack()));

    // A storyline's value, held packed, is a plain one again after UnpackLists; packed
    // lists compare by their items.
    Value story = StructValue().Set(SymStoryName, SymbolByNameValue{"l1"}).Set(SymContentList, PackedList(packed));
    EXPECT_EQ(Value(PackedList(packed)), Value(packed));
    EXPECT_NE(Value(PackedList(packed)), Value(nested));
    EXPECT_EQ(story.As<StructValue>()->Get(SymContentList).kind(), Kind::Packed);
    // Works in place: the packed field becomes an ordinary list and the story name beside it stays
    // as it was.
    UnpackLists(story);
    EXPECT_EQ(story, Value(StructValue().Set(SymStoryName, SymbolByNameValue{"l1"}).SetList(SymContentList, packed.Unpack())));
    EXPECT_TRUE(PackedList().Unpack().Len() == 0);

    // A consuming reader reads the same items over blocks of every size, and leaves the
    // list with none.
    PackedList many;
    // Every third item is a string of up to 699 bytes and the rest are integers, so item sizes
    // vary widely and the data spans many blocks.
    for (int i = 0; i < 20000; ++i) many.Add(i % 3 == 0 ? Value(std::string(std::size_t(i % 700), 'x')) : Value(i));
    // Taken before the consuming reader runs, since nothing is left to compare with afterwards.
    const ListValue want = many.Unpack();
    ListValue got;
    {
        auto r = PackedList::Reader::Consuming(many);
        // Add moves v away, so each Next has to fill a value that was just moved from.
        for (Value v; r.Next(v);) got.Add(std::move(v));
        // Asking again after the end must go on returning false.
        EXPECT_FALSE(r.Next(item));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(many.Empty());
    EXPECT_EQ(many.Unpack().Len(), 0u);
}
