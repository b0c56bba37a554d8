// The Ion binary writer: the encoding of every kind it writes, container lengths in
// both forms, annotations, local symbol tables, and the misuses it refuses.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/ion/decimal.h"
#include "convert/kfx/ion/symbol_table.h"
#include "convert/kfx/ion/writer.h"
#include "support/hex.h"

using namespace zevo::convert::kfx::ion;
using zevo::testing::Hex;

namespace {

// The bytes a writer gives after the version marker.
std::string Body(const std::function<void(Writer&)>& write) {
    // The callback gets a fresh writer, so no state carries over from one expectation to the next.
    Writer w;
    write(w);
    auto bytes = w.Bytes();
    EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
    // The text "error" can equal no expected hex string, so a failed write also fails the caller's
    // comparison, and the empty result is not dereferenced below.
    if (!bytes) return "error";
    EXPECT_TRUE(HasBVM(*bytes));
    // The marker is checked first and then cut off, so the expected texts hold only the encoded
    // values.
    return Hex(std::string_view(*bytes).substr(kBVM.size()));
}

}  // namespace

TEST(IonWriter, Scalars) {
    // The first byte of a value holds its type in the high four bits and its length in the low
    // four. For -256, 32 is type 3 (a negative integer) with two bytes of magnitude, 01 00; the
    // sign lives in the type alone.
    struct Case {
        const char* name;
        std::function<void(Writer&)> write;
        const char* hex;
    };
    // Floats take 32 bits only when nothing is lost: 1.5 fits, 0.1 does not. A decimal is an
    // exponent followed by a coefficient with a sign bit. For -75 with exponent -2, c2 is end bit,
    // sign bit and 2, and cb is 4b with the sign bit set. The coefficient 128 needs 00 80, because
    // 80 alone would read as a bare sign. Exponent -100 does not fit the six bits of the first
    // byte, so it becomes 40 e4. Lengths up to 13 stay in the header; from 14 on, the low bits are
    // e and the length follows, here 8e.
    const Case cases[] = {
        {"null", [](Writer& w) { w.WriteNull(); }, "0f"},
        {"false", [](Writer& w) { w.WriteBool(false); }, "10"},
        {"true", [](Writer& w) { w.WriteBool(true); }, "11"},
        {"int 0", [](Writer& w) { w.WriteInt(0); }, "20"},
        {"int 255", [](Writer& w) { w.WriteInt(255); }, "21 ff"},
        {"int -256", [](Writer& w) { w.WriteInt(-256); }, "32 01 00"},
        {"int max", [](Writer& w) { w.WriteInt(INT64_MAX); }, "28 7f ff ff ff ff ff ff ff"},
        {"int min", [](Writer& w) { w.WriteInt(INT64_MIN); }, "38 80 00 00 00 00 00 00 00"},
        {"float +0 is empty", [](Writer& w) { w.WriteFloat(0.0); }, "40"},
        {"float -0 in 32 bits", [](Writer& w) { w.WriteFloat(-0.0); }, "44 80 00 00 00"},
        {"float 1.5 in 32 bits", [](Writer& w) { w.WriteFloat(1.5); }, "44 3f c0 00 00"},
        {"float 0.1 in 64 bits", [](Writer& w) { w.WriteFloat(0.1); }, "48 3f b9 99 99 99 99 99 9a"},
        {"decimal 0. is empty", [](Writer& w) { w.WriteDecimal({0, 0, false}); }, "50"},
        {"decimal -0. keeps its sign", [](Writer& w) { w.WriteDecimal({0, 0, true}); }, "52 80 80"},
        {"decimal 0d-1", [](Writer& w) { w.WriteDecimal({0, -1, false}); }, "51 c1"},
        {"decimal 1.5", [](Writer& w) { w.WriteDecimal({15, -1, false}); }, "52 c1 0f"},
        {"decimal -7.5d-1", [](Writer& w) { w.WriteDecimal({-75, -2, false}); }, "52 c2 cb"},
        {"decimal 128d3 pads the sign", [](Writer& w) { w.WriteDecimal({128, 3, false}); }, "53 83 00 80"},
        {"decimal exponent -100", [](Writer& w) { w.WriteDecimal({1, -100, false}); }, "53 40 e4 01"},
        {"string", [](Writer& w) { w.WriteString("ab"); }, "82 61 62"},
        {"string of 14 bytes takes a length", [](Writer& w) { w.WriteString("abcdefghijklmn"); },
         "8e 8e 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e"},
        {"symbol 0", [](Writer& w) { w.WriteSymbolID(0); }, "70"},
        {"symbol 4", [](Writer& w) { w.WriteSymbolID(4); }, "71 04"},
        {"symbol 852", [](Writer& w) { w.WriteSymbolID(852); }, "72 03 54"},
        {"blob", [](Writer& w) { w.WriteBlob(std::string_view("\x00\xff", 2)); }, "a2 00 ff"},
    };
    for (const auto& c : cases) EXPECT_EQ(Body(c.write), c.hex) << c.name;
}

TEST(IonWriter, Containers) {
    // {4: [], 5: {}} and an annotated list.
    EXPECT_EQ(Body([](Writer& w) {
                  // A field name is written with its end bit set, so 4 becomes 84. The struct's
                  // length of 4 counts the names and the empty containers after them: 84 b0 and 85
                  // d0.
                  w.BeginStruct();
                  w.WriteSymbolField(4);
                  w.BeginList();
                  w.EndList();
                  w.WriteSymbolField(5);
                  w.BeginStruct();
                  w.EndStruct();
                  w.EndStruct();
              }),
              "d4 84 b0 85 d0");
    EXPECT_EQ(Body([](Writer& w) {
                  // Annotation 593 is 4 * 128 + 81, which gives 04 d1 with the end bit on the last
                  // byte. The wrapper's length of 6 covers the annotation length 82, those two
                  // bytes and the whole list b2 21 01.
                  w.WriteAnnotation(593);
                  w.BeginList();
                  w.WriteInt(1);
                  w.EndList();
              }),
              "e6 82 04 d1 b2 21 01");
    // Siblings at one position keep their order; an annotated scalar inside a list.
    EXPECT_EQ(Body([](Writer& w) {
                  w.BeginList();
                  // Both inner containers are empty, so only their headers stand in the output,
                  // and the list's b0 must stay in front of the struct's d0.
                  w.BeginList();
                  w.EndList();
                  w.BeginStruct();
                  w.EndStruct();
                  // Annotations written one after another before a value share one wrapper: 82
                  // gives their total length, 83 84 are the ids, and 11 is the value.
                  w.WriteAnnotation(3);
                  w.WriteAnnotation(4);
                  w.WriteBool(true);
                  w.EndList();
              }),
              "b7 b0 d0 e4 82 83 84 11");
    // Field names: ids of one and two bytes.
    EXPECT_EQ(Body([](Writer& w) {
                  w.BeginStruct();
                  // Field 410 is 3 * 128 + 26, so it takes the bytes 03 9a. The integer 0 and the
                  // empty string below have no content bytes and are just their headers, 20 and
                  // 80.
                  w.WriteIntField(410, 0);
                  w.WriteStringField(9, "");
                  w.EndStruct();
              }),
              "d5 03 9a 20 89 80");
}

TEST(IonWriter, LongContainerLengths) {
    // 200 one-byte items: the list length is a two-byte VarUInt; the struct around it
    // (field name + list header + items) and the annotation wrapper around that too.
    std::string inner(200, '\x0f');
    Writer w;
    w.WriteAnnotation(3);
    w.BeginStruct();
    w.WriteSymbolField(7);
    w.BeginList();
    // A null is the single byte 0f, so 200 of them make a body of exactly 200 bytes. Each outer
    // length then depends on the size of the header inside it, so a wrong inner header also shifts
    // the lengths around it.
    for (int i = 0; i < 200; ++i) w.WriteNull();
    w.EndList();
    w.EndStruct();
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes.has_value());
    // list: be 01 c8 + 200; struct: de 01 cc (1 + 3 + 200 = 204); wrapper: ee 01 d1
    // (annotation length 1 + annotation 1 + 3 + 204 = 209).
    const std::string expected = std::string(kBVM) + "\xee\x01\xd1\x81\x83\xde\x01\xcc\x87\xbe\x01\xc8" + inner;
    EXPECT_EQ(Hex(*bytes), Hex(expected));
}

TEST(IonWriter, ReusedAfterFinish) {
    // With false the writer puts out no version marker, so the expected text holds nothing but the
    // prefix and the two integers.
    Writer w(false);
    w.WriteInt(1);
    std::string out = "x";
    // Finishing appends to the string and leaves the writer empty. If it overwrote, the x would be
    // lost; if it kept its values, the first integer would appear twice.
    ASSERT_TRUE(w.FinishTo(out).has_value());
    w.WriteInt(2);
    ASSERT_TRUE(w.FinishTo(out).has_value());
    EXPECT_EQ(out, "x\x21\x01\x21\x02");
}

// Slots patched after the output is taken give the bytes of their ids written directly,
// wherever the container headers in front of them were spliced in.
TEST(IonWriter, SlotsTakeTheirIDsOnceWritten) {
    struct IDs {
        std::uint16_t field, first, second, last;
    };
    // Patching cannot change the size of the output, so the ids must be ones that take two bytes
    // when written directly. That holds for field names from 128 to 16383 and for symbols from 256
    // to 65535, and the ends of both ranges are among the cases.
    for (const IDs ids : {IDs{852, 852, 853, 900}, IDs{128, 256, 4000, 65535}, IDs{16383, 16383, 300, 1000}}) {
        SCOPED_TRACE(ids.field);
        // [ann::{field: first, $10: ["a string of twenty c", second]}, last]
        auto write = [&](Writer& w, bool slots) {
            // The twenty-byte string makes the inner list too long for a one-byte header, and so
            // the struct around it as well. The slots therefore move by more than one byte when
            // the headers go in, and wrong offsets would show.
            w.BeginList();
            w.WriteAnnotation(5);
            w.BeginStruct();
            if (slots) w.WriteFieldSlot();
            else w.WriteSymbolField(ids.field);
            if (slots) w.WriteSymbolSlot();
            else w.WriteSymbolID(ids.first);
            w.WriteSymbolField(10);
            w.BeginList();
            w.WriteString("a string of twenty c");
            if (slots) w.WriteSymbolSlot();
            else w.WriteSymbolID(ids.second);
            w.EndList();
            w.EndStruct();
            if (slots) w.WriteSymbolSlot();
            else w.WriteSymbolID(ids.last);
            w.EndList();
        };
        Writer direct;
        write(direct, false);
        // The two bytes already in the output show that slot offsets count from the start of the
        // string, not from where this writer's bytes begin.
        std::string want = "xy";
        ASSERT_TRUE(direct.FinishTo(want).has_value());

        Writer w;
        write(w, true);
        // The size has to be read before finishing, which empties the writer. It must already
        // count the marker and the container headers, since it is compared with all the bytes
        // added.
        const std::size_t pending = w.PendingSize();
        std::string got = "xy";
        // The 7 stands for an offset already gathered by the caller: new offsets are appended
        // behind it in the order the slots were written, hence five entries afterwards.
        std::vector<std::size_t> slots = {7};
        ASSERT_TRUE(w.FinishTo(got, slots).has_value());
        EXPECT_EQ(got.size(), 2 + pending);
        ASSERT_EQ(slots.size(), 5u);
        EXPECT_EQ(slots[0], 7u);
        // Field names and symbols need different patches because their bytes differ: 852 is 06 d4
        // as a field name, with seven bits to a byte, but 03 54 as a symbol.
        Writer::PatchFieldSlot(got.data() + slots[1], ids.field);
        Writer::PatchSymbolSlot(got.data() + slots[2], ids.first);
        Writer::PatchSymbolSlot(got.data() + slots[3], ids.second);
        Writer::PatchSymbolSlot(got.data() + slots[4], ids.last);
        EXPECT_EQ(Hex(got), Hex(want));
    }
    // A slot where no field name may stand is refused like a field name.
    Writer w;
    w.WriteFieldSlot();
    EXPECT_FALSE(w.Bytes().has_value());
}

TEST(IonWriter, Misuse) {
    struct Case {
        const char* name;
        std::function<void(Writer&)> write;
        const char* error;
    };
    const Case cases[] = {
        {"field name outside a struct", [](Writer& w) { w.WriteSymbolField(4); },
         "finish ion writer: ion: field name outside a struct"},
        {"value without a field name",
         [](Writer& w) {
             w.BeginStruct();
             w.WriteInt(1);
             w.EndStruct();
         },
         "finish ion writer: ion: struct field without a name"},
        {"field name without a value",
         [](Writer& w) {
             w.BeginStruct();
             w.WriteSymbolField(4);
             w.EndStruct();
         },
         "finish ion writer: ion: struct field without a value"},
        {"unclosed", [](Writer& w) { w.BeginList(); }, "finish ion writer: ion: 1 container(s) not closed"},
        {"mismatched end",
         [](Writer& w) {
             // The list is still open after the wrong end, yet the message is about the wrong end
             // and not about an unclosed container, so the earlier misuse is the one reported.
             w.BeginList();
             w.EndStruct();
         },
         "finish ion writer: ion: end of a struct that is not open"},
        {"dangling annotation", [](Writer& w) { w.WriteAnnotation(3); },
         "finish ion writer: ion: annotation without a value"},
        {"negative symbol", [](Writer& w) { w.WriteSymbolID(-1); },
         "finish ion writer: ion: negative symbol id -1"},
    };
    for (const auto& c : cases) {
        Writer w;
        // The write calls report nothing themselves; a misuse stays in the writer and comes out
        // only when the bytes are taken.
        c.write(w);
        auto bytes = w.Bytes();
        ASSERT_FALSE(bytes.has_value()) << c.name;
        EXPECT_EQ(bytes.error().Message(), c.error) << c.name;
        // The writer is usable again.
        w.WriteNull();
        EXPECT_TRUE(w.Bytes().has_value()) << c.name;
    }
}

TEST(IonSymbolTable, LocalTableWithImport) {
    LocalSymbolTable table{{{"YJ_symbols", 10, 842}}, {"a1", "c0"}};
    // Local ids follow the nine system symbols and the 842 imported ones: 9 + 842 = 851, so the
    // first is 852 and the second 853.
    EXPECT_EQ(table.FirstLocalID(), 852);
    EXPECT_EQ(table.MaxID(), 853);
    Writer w;
    WriteLocalSymbolTable(w, table);
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes.has_value());
    // $ion_symbol_table::{imports: [{name: "YJ_symbols", version: 10, max_id: 842}],
    // symbols: ["a1", "c0"]}
    EXPECT_EQ(Hex(std::string_view(*bytes).substr(4)),
              "ee a4 81 83 de a0 86 be 95 de 93 84 8a 59 4a 5f 73 79 6d 62 6f 6c 73 85 21 0a 88 22 03 4a "
              "87 b6 82 61 31 82 63 30");
    EXPECT_EQ(SystemSymbolID("max_id"), 8);
    EXPECT_EQ(SystemSymbolID("$ion_shared_symbol_table"), 9);
    // Names are matched by case, and 0 is the answer for a name that is not a system symbol.
    EXPECT_EQ(SystemSymbolID("Name"), 0);
}

TEST(IonDecimal, TextAndParse) {
    struct Case {
        Decimal d;
        const char* text;
    };
    const Case cases[] = {
        {{15, 0, false}, "15."},
        {{15, -1, false}, "1.5"},
        {{15, -2, false}, "1.5d-1"},
        {{15, 2, false}, "15d2"},
        {{5, -1, false}, "5d-1"},
        {{-25, -2, false}, "-2.5d-1"},
        {{7000000000000001, -17, false}, "7.000000000000001d-2"},
        {{123457, -5, false}, "1.23457"},
        {{0, 0, true}, "-0."},
        {{0, -3, false}, "0d-3"},
        {{INT64_MIN, 0, false}, "-9223372036854775808."},
    };
    // Text puts the point after the first digit and adjusts the exponent: 15 with exponent -2 is
    // 1.5d-1, since -2 + 1 = -1. An exponent of zero or more leaves the digits whole, as in 15d2.
    // Each text must also parse back to the same coefficient, exponent and sign of zero.
    for (const auto& c : cases) {
        EXPECT_EQ(c.d.Text(), c.text);
        EXPECT_EQ(ParseDecimal(c.text), c.d) << c.text;
    }
    // Forms written by hand keep their digits; broken texts give nothing.
    EXPECT_EQ(ParseDecimal("1.50"), (Decimal{150, -2, false}));
    EXPECT_EQ(ParseDecimal("12.3457"), (Decimal{123457, -4, false}));
    // Six digits after the point and the written exponent add up: -6 - 13 = -19. The leading zeros
    // add nothing to the coefficient.
    EXPECT_EQ(ParseDecimal("0.000123d-13"), (Decimal{123, -19, false}));
    EXPECT_EQ(ParseDecimal("2D+3"), (Decimal{2, 3, false}));
    // The positive 9223372036854775808 is one above the largest coefficient, though the same
    // digits parse with a minus sign.
    for (const char* bad : {"", "-", ".5", "1e5", "1.2.3", "1d", "9223372036854775808", "1d99999999999"})
        EXPECT_FALSE(ParseDecimal(bad).has_value()) << bad;
}
