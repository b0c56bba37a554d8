// The container bytes, checked against bytes worked out by hand: the header and its
// documents, the directory rows, the entity records and the symbol numbering.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha1.h"

#include "convert/kfx/container/container.h"
#include "convert/kfx/container/testing.h"
#include "convert/kfx/ion/reader.h"
#include "convert/kfx/ion/symbol_table.h"
#include "convert/kfx/ion/writer.h"
#include "convert/kfx/model/numbers.h"
#include "support/hex.h"
#include "support/scratch.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using container::Container;
using zevo::testing::FromHex;
using zevo::testing::Hex;

namespace {

std::uint64_t U(std::string_view b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

struct Row {
    std::uint64_t id, type, offset, length;
    bool operator==(const Row&) const = default;
};

struct Parsed {
    std::uint64_t header_len, info_at, info_len;
    std::vector<Row> rows;
    std::string entities;
};

Parsed Parse(const std::string& file, std::size_t rows) {
    Parsed p{U(file, 6, 4), U(file, 10, 4), U(file, 14, 4), {}, {}};
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t at = 18 + 24 * i;
        p.rows.push_back(Row{U(file, at, 4), U(file, at + 4, 4), U(file, at + 8, 8), U(file, at + 16, 8)});
    }
    p.entities = file.substr(p.header_len);
    return p;
}

constexpr std::string_view kBVM = "e0 01 00 ea ";
// The entity information of every record: {$410: 0, $411: 0}.
constexpr std::string_view kEntityInfo = "e0 01 00 ea d6 03 9a 20 03 9b 20";
// The import struct {name: "YJ_symbols", version: 10, max_id: 842}.
constexpr std::string_view kImport =
    "de 93 84 8a 59 4a 5f 73 79 6d 62 6f 6c 73 85 21 0a 88 22 03 4a";

std::string Record(std::string_view payload_hex) {
    return FromHex(std::string("45 4e 54 59 01 00 15 00 00 00 ") + std::string(kEntityInfo) + " " +
                 std::string(payload_hex));
}

Container NewTestContainer() {
    Container c = container::NewContainer();
    c.GeneratorPkg = "1.0";
    return c;
}

}  // namespace

TEST(ContainerWrite, Empty) {
    Container c = NewTestContainer();
    auto file = c.WriteContainer();
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    // $ion_symbol_table::{imports: [YJ_symbols import]}, 34 bytes.
    const std::string symtab = FromHex(std::string(kBVM) + "ee 9c 81 83 de 98 86 be 95 " + std::string(kImport));
    // {$410: 0, $411: 0, $412: 4096, $413: 18, $414: 0, $415: 18, $416: 34}, 32 bytes.
    const std::string info = FromHex(std::string(kBVM) +
                                   "de 9a 03 9a 20 03 9b 20 03 9c 22 10 00 03 9d 21 12 03 9e 20 03 9f 21 12 03 a0 21 22");
    const std::string kfxgen =
        "[{key:\"kfxgen_package_version\",value:\"1.0\"},{key:\"kfxgen_application_version\",value:\"zevo\"},"
        "{key:\"kfxgen_payload_sha1\",value:\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"},"
        "{key:\"kfxgen_acr\",value:\"\"}]";
    ASSERT_EQ(symtab.size(), 34u);
    ASSERT_EQ(info.size(), 32u);
    const std::uint32_t header_len = std::uint32_t(18 + 34 + 32 + kfxgen.size());
    std::string header = "CONT";
    header += FromHex("02 00");
    for (std::uint32_t v : {header_len, 52u, 32u})
        for (int i = 0; i < 4; ++i) header.push_back(char(v >> (8 * i)));
    EXPECT_EQ(Hex(*file), Hex(header + symtab + info + kfxgen));

    EXPECT_EQ(c.ContainerFormat, "KFX unknown");
    EXPECT_TRUE(c.LocalSymbols().empty());
    ASSERT_NE(c.DocSymbolTable(), nullptr);
    EXPECT_EQ(c.DocSymbolTable()->MaxID(), 851);
    EXPECT_EQ(c.KfxgenExtra.at("kfxgen_payload_sha1"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The document symbol table, whose texts go out one by one, is the one the Ion writer
// writes from the table: with no text, a few, and enough long ones that its lengths take
// two and three bytes.
TEST(ContainerWrite, SymbolTableAsTheWriterWritesIt) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{3000}}) {
        SCOPED_TRACE(count);
        Container c = NewTestContainer();
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(c.Fragments.Add(NewNamedFragment(SymAnchor, "a" + std::to_string(i) + std::string(i % 40, 'x'),
                                                         StructValue()))
                            .has_value());
        auto file = c.WriteContainer();
        ASSERT_TRUE(file.has_value()) << file.error().Message();
        ASSERT_NE(c.DocSymbolTable(), nullptr);
        ion::Writer w;
        ion::WriteLocalSymbolTable(w, *c.DocSymbolTable());
        auto want = w.Bytes();
        ASSERT_TRUE(want.has_value());
        const std::size_t at = 18 + 24 * count;
        EXPECT_TRUE(file->compare(at, want->size(), *want) == 0);
        EXPECT_EQ(Parse(*file, 0).info_at, at + want->size());
    }
}

TEST(ContainerWrite, LocalSymbolsRowsAndRecords) {
    Container c = NewTestContainer();
    c.ContainerID = "CR!X";
    c.FormatCapabilities = ListValue{StringStruct{{"$492", "kfxgen.textBlock"}, {"version", 1}}};
    auto add = [&](Fragment f) { ASSERT_TRUE(c.Fragments.Add(std::move(f)).has_value()); };
    add(NewNamedFragment(SymSection, "c0",
                         StructValue()
                             .Set(SymSectionName, SymbolByNameValue{"c0"})
                             .Set(SymStoryName, SymbolByNameValue{"l1"})));
    add(NewNamedFragment(SymStoryline, "l1", StructValue().Set(SymStoryName, SymbolByNameValue{"l1"})));
    add(NewRootFragment(SymBookMetadata, ListValue()));
    add(NewRootFragment(SymFont, StructValue().SetString(SymFontFamily, "x")));
    add(NewNamedFragment(SymRawMedia, "a1", RawValue{model::Bytes(std::string("\x01\x02\x03"))}));
    add(NewNamedFragment(SymAnchor, "a1", StructValue().Set(SymAnchorName, SymbolByNameValue{"a1"})));
    add(NewRootFragment(SymContainer, StructValue()));
    add(NewRootFragment(SymFont, StructValue()));
    add(NewRootFragment(SymFormatCapab, ListValue()));
    auto file = c.WriteContainer();
    ASSERT_TRUE(file.has_value()) << file.error().Message();

    EXPECT_EQ(c.LocalSymbols(), (zevo::common::TextList{"a1", "c0", "l1"}));
    EXPECT_EQ(c.GetLocalSymbolID("a1"), 852);
    EXPECT_EQ(c.GetLocalSymbolID("l1"), 854);
    EXPECT_EQ(c.GetLocalSymbolID("zz"), -1);
    EXPECT_EQ(c.ContainerFormat, "KFX main");

    const Parsed p = Parse(*file, 7);
    // Type, then FID, ascending; fonts in the order added; $270 and $593 left out; root
    // rows 348, named rows their local ids.
    const std::vector<Row> rows = {
        {854, 259, 0, 31}, {853, 260, 31, 36}, {348, 262, 67, 29}, {348, 262, 96, 26},
        {852, 266, 122, 31}, {852, 417, 153, 24}, {348, 490, 177, 26},
    };
    EXPECT_EQ(p.rows, rows);
    const std::string entities = Record("e0 01 00 ea d5 01 b0 72 03 56") +                    // l1
                                 Record("e0 01 00 ea da 01 ae 72 03 55 01 b0 72 03 56") +     // c0
                                 Record("e0 01 00 ea d3 8b 81 78") +                          // font "x"
                                 Record("e0 01 00 ea d0") +                                   // font {}
                                 Record("e0 01 00 ea d5 01 b4 72 03 54") +                    // anchor a1
                                 Record("01 02 03") +                                         // raw media
                                 Record("e0 01 00 ea b0");                                    // $490 []
    EXPECT_EQ(Hex(p.entities), Hex(entities));

    // The document symbol table lists the three texts; format capabilities and the
    // container information follow it.
    const std::string symtab = FromHex(std::string(kBVM) + "ee a7 81 83 de a3 86 be 95 " + std::string(kImport) +
                                     " 87 b9 82 61 31 82 63 30 82 6c 31");
    const std::string caps = FromHex(std::string(kBVM) +
                                   "ee 9e 82 04 d1 be 99 de 97 03 ec 8e 90 6b 66 78 67 65 6e 2e 74 65 78 74 42 6c 6f 63 6b "
                                   "85 21 01");
    const std::string info = FromHex(std::string(kBVM) +
                                   "de aa 03 99 84 43 52 21 58 03 9a 20 03 9b 20 03 9c 22 10 00 03 9d 21 12 03 9e 21 a8 "
                                   "03 9f 21 ba 03 a0 21 2d 04 d2 21 e7 04 d3 21 24");
    const std::size_t at = 18 + 7 * 24;
    EXPECT_EQ(Hex(file->substr(at, symtab.size())), Hex(symtab));
    EXPECT_EQ(Hex(file->substr(at + symtab.size(), caps.size())), Hex(caps));
    EXPECT_EQ(p.info_at, at + symtab.size() + caps.size());
    EXPECT_EQ(p.info_len, info.size());
    EXPECT_EQ(Hex(file->substr(p.info_at, info.size())), Hex(info));

    const auto digest = zevo::common::SHA1::HexOf(entities);
    EXPECT_EQ(c.KfxgenExtra.at("kfxgen_payload_sha1"), digest);
    EXPECT_EQ(c.KfxgenExtra.at("kfxgen_acr"), "CR!X");
    const std::string kfxgen = file->substr(p.info_at + p.info_len, p.header_len - p.info_at - p.info_len);
    EXPECT_NE(kfxgen.find("{key:\"kfxgen_payload_sha1\",value:\"" + digest + "\"}"), std::string::npos) << kfxgen;

    // Written again, the same bytes.
    auto again = c.WriteContainer();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *file);
}

TEST(ContainerWrite, SystemAndSharedTextsKeepTheirIds) {
    Container c = NewTestContainer();
    auto add = [&](Fragment f) { ASSERT_TRUE(c.Fragments.Add(std::move(f)).has_value()); };
    // A text reference: "$146" sorts before "name", which is system symbol 4.
    add(NewNamedFragment(SymContent, "content_1",
                         StringStruct{{"name", SymbolByNameValue{"content_1"}}, {"$146", ListValue{"a"}}}));
    // An anchor named after a book id "name", and the document data's "max_id".
    add(NewNamedFragment(SymAnchor, "name", StructValue().Set(SymAnchorName, SymbolByNameValue{"name"})));
    add(NewRootFragment(SymDocumentData, StringStruct{{"max_id", 1005}}));
    // A symbol by name that is a shared text is that symbol.
    add(NewNamedFragment(SymStyle, "s1", StructValue().Set(SymStyle, SymbolByNameValue{"$308"})));
    auto file = c.WriteContainer();
    ASSERT_TRUE(file.has_value()) << file.error().Message();

    EXPECT_EQ(c.LocalSymbols(), (zevo::common::TextList{"content_1", "s1"}));
    EXPECT_EQ(c.GetLocalSymbolID("name"), 4);
    EXPECT_EQ(c.GetLocalSymbolID("max_id"), 8);
    EXPECT_EQ(c.GetLocalSymbolID("$308"), 308);
    EXPECT_EQ(c.GetLocalSymbolID("$0308"), -1);
    const Parsed p = Parse(*file, 4);
    EXPECT_EQ(p.rows[0], (Row{852, 145, 0, 35}));
    EXPECT_EQ(p.rows[1], (Row{853, 157, 35, 31}));
    EXPECT_EQ(p.rows[2], (Row{4, 266, 66, 30}));
    EXPECT_EQ(p.rows[3], (Row{348, 538, 96, 30}));
    EXPECT_EQ(Hex(p.entities), Hex(Record("e0 01 00 ea d9 01 92 b2 81 61 84 72 03 54") +
                                   Record("e0 01 00 ea d5 01 9d 72 01 34") + Record("e0 01 00 ea d4 01 b4 71 04") +
                                   Record("e0 01 00 ea d4 88 22 03 ed")));
}

TEST(ContainerWrite, Refusals) {
    struct Case {
        const char* name;
        Fragment fragment;
        const char* error;
    };
    const Case cases[] = {
        {"raw fragment without bytes", NewNamedFragment(SymRawMedia, "e1", "text"),
         "serialize entity Fragment(bcRawMedia ($417), id=e1): raw fragment Fragment(bcRawMedia ($417), id=e1) has "
         "non-bytes value: string"},
        {"symbol id past the table", NewRootFragment(SymMetadata, ListValue{KFXSymbol(900)}),
         "serialize entity Fragment(metadata ($258)): symbol $900 is not in the document symbol table"},
        {"symbol id 0", NewRootFragment(SymMetadata, ListValue{KFXSymbol(0)}),
         "serialize entity Fragment(metadata ($258)): symbol $0 is not in the document symbol table"},
        {"field id past the table", NewRootFragment(SymMetadata, StructValue().SetInt(KFXSymbol(853), 1)),
         "serialize entity Fragment(metadata ($258)): symbol $853 is not in the document symbol table"},
        {"text key past the table", NewRootFragment(SymMetadata, StringStruct{{"$852", 1}}),
         "serialize entity Fragment(metadata ($258)): symbol $852 is not in the document symbol table"},
        {"unnamed fragment id past the table", Fragment{SymAnchor, KFXSymbol(900), "", StructValue()},
         "serialize entity Fragment(anchor ($266), id=$900): symbol $900 is not in the document symbol table"},
        {"symbol read back", NewRootFragment(SymMetadata, ListValue{ReadSymbolValue{"x"}}),
         "serialize entity Fragment(metadata ($258)): unsupported value type: ReadSymbolValue"},
        {"raw bytes in a value", NewRootFragment(SymMetadata, StructValue().Set(SymValue, RawValue{})),
         "serialize entity Fragment(metadata ($258)): unsupported value type: RawValue"},
    };
    for (const auto& c : cases) {
        Container k = NewTestContainer();
        ASSERT_TRUE(k.Fragments.Add(c.fragment).has_value());
        auto file = k.WriteContainer();
        ASSERT_FALSE(file.has_value()) << c.name;
        EXPECT_EQ(file.error().Message(), c.error) << c.name;
    }
    Container k = NewTestContainer();
    k.FormatCapabilities = ListValue{KFXSymbol(-1)};
    auto file = k.WriteContainer();
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().Message(), "build format capabilities: symbol $-1 is not in the document symbol table");
}

TEST(ContainerWrite, Classification) {
    struct Case {
        std::vector<KFXSymbol> types;
        const char* format;
    };
    const Case cases[] = {
        {{}, "KFX unknown"},
        {{SymRawMedia}, "KFX attachable"},
        {{SymRawMedia, SymBookMetadata}, "KFX metadata"},
        {{SymContEntityMap}, "KFX metadata"},
        {{SymMetadata, SymDocumentData}, "KFX main"},
        {{SymSection}, "KFX main"},
        {{SymFont, SymStyle}, "KFX unknown"},
    };
    for (const auto& c : cases) {
        FragmentList list;
        for (KFXSymbol t : c.types) ASSERT_TRUE(list.Add(NewRootFragment(t, Value())).has_value());
        EXPECT_EQ(container::classifyContainerFormat(list), c.format);
    }
}

TEST(ContainerWrite, DeferredValuesAndReleasedValuesGiveTheSameBytes) {
    auto map = [] {
        ListValue list;
        for (int i = 0; i < 300; ++i) list.Add(StructValue().SetInt(SymPositionID, 40 * i).SetInt(SymElementID, 1000 + i));
        return Value(std::move(list));
    };
    auto fill = [&](Container& c, bool deferred) -> const Fragment* {
        auto add = [&](Fragment f) {
            EXPECT_TRUE(c.Fragments.Add(std::move(f)).has_value());
            return c.Fragments.All().back().get();
        };
        add(NewNamedFragment(SymStoryline, "l1", StructValue().Set(SymStoryName, SymbolByNameValue{"l1"})));
        const Fragment* pid = add(NewRootFragment(SymPositionIdMap, deferred ? Value() : map()));
        add(NewNamedFragment(SymRawMedia, "rsrc1", RawValue{model::Bytes(std::string("\x01\x02\x03"))}));
        add(NewRootFragment(SymBookMetadata, ListValue{StructValue().SetString(SymFontFamily, "x")}));
        return pid;
    };
    Container eager = NewTestContainer();
    fill(eager, false);
    const auto want = eager.WriteContainer();
    ASSERT_TRUE(want.has_value()) << want.error().Message();

    // However well the value's size is guessed, the file is the same.
    for (std::size_t bound : {std::size_t{0}, std::size_t{64} * 300, std::size_t{1} << 24}) {
        SCOPED_TRACE(bound);
        Container c = NewTestContainer();
        const Fragment* pid = fill(c, true);
        int made = 0;
        c.Deferred.emplace(pid, Container::DeferredValue{[&] {
                                                             ++made;
                                                             return map();
                                                         },
                                                         bound});
        c.ReleaseWritten = true;
        const auto got = c.WriteContainer();
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_EQ(Hex(*got), Hex(*want));
        EXPECT_EQ(made, 1);
        EXPECT_TRUE(c.Deferred.empty());
        for (const auto& f : c.Fragments.All()) EXPECT_EQ(f->Value.kind(), Kind::Null) << f->String();
    }
    // A value given as its bytes that cannot be had (none at all) fails the container
    // rather than leaving an empty record.
    Container lost = NewTestContainer();
    const Fragment* pid = fill(lost, true);
    lost.Deferred.emplace(pid, Container::DeferredValue{nullptr, 64, [] { return std::string(); }});
    const auto failed = lost.WriteContainer();
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().Message().find("cannot be read back"), std::string::npos) << failed.error().Message();
}

namespace {

// Hands every fragment of c (and the extra ones, which c does not hold) to a record
// preparer, which c then takes its records from.
void PrepareRecords(Container& c, const std::vector<FragmentPtr>& extra = {},
                    std::function<bool(const StructValue&)> unsettled = nullptr) {
    c.Prepared = std::make_shared<container::RecordPreparer>(std::move(unsettled));
    for (const auto& f : c.Fragments.All()) c.Prepared->Add(f);
    for (const auto& f : extra) c.Prepared->Add(f);
}

std::string Written(Container c) {
    auto file = c.WriteContainer();
    EXPECT_TRUE(file.has_value()) << file.error().Message();
    return file.value_or("");
}

}  // namespace

// Fragments the container holds only as names give the file the same fragments held in
// the list give it: placed among the list's fragments of their type as their places
// there say, their names numbered with the others, their records made from their names
// as they are written or written ahead (with the texts those name) and the fragments let
// go.
TEST(ContainerWrite, NamedOnlyFragmentsAsIfHeld) {
    auto value = [](std::string_view name) {
        return Value(StructValue().SetString(SymKfxID, std::string(name)).Set(SymStyle, SymbolByNameValue{"st"}));
    };
    // The book's fragments in the order of the list.
    auto fragments = [&] {
        return std::vector<FragmentPtr>{
            std::make_shared<Fragment>(
                NewNamedFragment(SymStoryline, "l1", StructValue().Set(SymStoryName, SymbolByNameValue{"l1"}))),
            std::make_shared<Fragment>(NewNamedFragment(SymSection, "s0", value("s0"))),
            std::make_shared<Fragment>(
                NewRootFragment(SymBookMetadata, ListValue{StructValue().SetString(SymFontFamily, "x")})),
            std::make_shared<Fragment>(NewNamedFragment(SymSection, "s2", value("s2"))),
            std::make_shared<Fragment>(NewNamedFragment(SymSection, "a1", value("a1"))),
            std::make_shared<Fragment>(NewNamedFragment(SymSection, "s10", value("s10"))),
        };
    };
    Container eager = NewTestContainer();
    for (const auto& f : fragments()) ASSERT_TRUE(eager.Fragments.Add(f).has_value());
    const std::string want = Written(std::move(eager));
    ASSERT_FALSE(want.empty());

    struct Case {
        const char* name;
        std::vector<std::string> named;
        bool ahead;  // their records written ahead, else made from their names
    };
    const std::vector<Case> cases = {
        {"made from their names, the last", {"s2", "a1", "s10"}, false},
        {"written ahead, before the list's", {"l1", "s0"}, true},
        {"written ahead, among the list's", {"s0", "a1"}, true},
        {"written ahead, all of their types", {"l1", "s0", "s2", "a1", "s10"}, true},
    };
    for (const Case& t : cases) {
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(std::string(t.name) + (toFile ? ", to a file" : ""));
            Container c = NewTestContainer();
            c.Prepared = std::make_shared<container::RecordPreparer>();
            std::vector<const Fragment*> handed;
            for (const auto& f : fragments()) {
                if (std::find(t.named.begin(), t.named.end(), f->FIDName.str()) == t.named.end()) {
                    ASSERT_TRUE(c.Fragments.Add(f).has_value());
                    // A section the list keeps is found by its fragment once the others
                    // are taken, its value gone with its record.
                    if (t.ahead && f->FType == SymSection) c.Prepared->Add(f, true);
                } else if (t.ahead) {
                    c.Prepared->Add(f, true);
                    handed.push_back(f.get());
                }
            }
            c.Prepared->Finish();
            Container::NamedOnly& only = c.Named.emplace();
            int made = 0;
            if (t.ahead) {
                // Each at the place the list would have given it.
                std::size_t at = 0;
                for (const auto& f : fragments()) {
                    const bool named = std::find(t.named.begin(), t.named.end(), f->FIDName.str()) != t.named.end();
                    if (!named) {
                        ++at;
                        continue;
                    }
                    const std::uint32_t record = c.Prepared->TakeReleased(handed.front());
                    handed.erase(handed.begin());
                    ASSERT_NE(record, Container::NamedOnly::kNoRecord);
                    only.Add(f->FType, f->FIDName, at, record);
                }
                c.Prepared->TakenAll();
            } else {
                for (const auto& name : t.named) only.Add(SymSection, name, c.Fragments.Len());
                c.DeferredTypes.emplace(SymSection, Container::DeferredType{[&](const Fragment& f) {
                                                                                ++made;
                                                                                return value(f.FIDName);
                                                                            },
                                                                            [](const Fragment&) { return std::size_t{32}; }});
            }
            c.ReleaseWritten = true;
            std::string got;
            if (toFile) {
                const zevo::testing::ScratchDir dir;
                const std::string path = dir.Path() + "/named.kfx";
                ASSERT_TRUE(c.WriteContainerTo(path).has_value());
                got = zevo::testing::ReadFileBytes(path);
            } else {
                got = Written(std::move(c));
            }
            EXPECT_EQ(Hex(got), Hex(want));
            // s0 too: every fragment of the type is made as written
            if (!t.ahead) {
                EXPECT_EQ(made, 4);
            }
        }
    }
}

// Records written ahead give the file, or the error, the container gives on its own:
// symbols of every kind, fragments the container refuses, texts of records it does not
// hold, a table too large for the slots, and a struct changed after it was handed over.
TEST(ContainerWrite, RecordsWrittenAheadGiveTheSameFile) {
    {
        SCOPED_TRACE("a fragment of every kind");
        Container ahead = container::testing::SampleContainer();
        auto stray = std::make_shared<Fragment>(NewNamedFragment(
            SymStoryline, "l9", StructValue().Set(SymStoryName, SymbolByNameValue{"stray"}).Set(SymStyle, StringStruct{{"odd", 1}})));
        PrepareRecords(ahead, {stray});
        EXPECT_EQ(Hex(Written(ahead)), Hex(Written(container::testing::SampleContainer())));
    }
    {
        SCOPED_TRACE("fixed texts and text keys");
        Container plain = NewTestContainer();
        for (Fragment f : {NewNamedFragment(SymContent, "content_1", StringStruct{{"name", SymbolByNameValue{"content_1"}},
                                                                                  {"$146", ListValue{"a"}},
                                                                                  {"$0146", 1},
                                                                                  {"", 2}}),
                           NewNamedFragment(SymStyle, "s1", StructValue().Set(SymStyle, SymbolByNameValue{"$308"})),
                           NewNamedFragment(SymAnchor, "name", StructValue().Set(SymAnchorName, SymbolByNameValue{"name"}))})
            ASSERT_TRUE(plain.Fragments.Add(std::move(f)).has_value());
        Container ahead = plain;
        PrepareRecords(ahead);
        EXPECT_EQ(Hex(Written(ahead)), Hex(Written(plain)));
    }
    {
        SCOPED_TRACE("refused fragments");
        for (Fragment f : {NewRootFragment(SymMetadata, ListValue{KFXSymbol(900)}),
                           NewRootFragment(SymMetadata, StructValue().SetInt(KFXSymbol(0), 1)),
                           NewRootFragment(SymMetadata, StringStruct{{"$852", 1}}),
                           NewRootFragment(SymMetadata, StringStruct{{"$x", 1}}),
                           NewRootFragment(SymMetadata, ListValue{ReadSymbolValue{"x"}})}) {
            Container plain = NewTestContainer();
            ASSERT_TRUE(plain.Fragments.Add(std::move(f)).has_value());
            Container ahead = plain;
            PrepareRecords(ahead);
            auto want = plain.WriteContainer();
            auto got = ahead.WriteContainer();
            ASSERT_FALSE(want.has_value());
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().Message(), want.error().Message());
        }
    }
    {
        // 16,000 local symbols take ids past the largest a two-byte field name holds.
        SCOPED_TRACE("a symbol table too large for the slots");
        Container plain = NewTestContainer();
        for (int i = 0; i < 16000; ++i) {
            const std::string name = "a" + std::to_string(100000 + i);
            ASSERT_TRUE(plain.Fragments
                            .Add(NewNamedFragment(SymAnchor, name,
                                                  StructValue()
                                                      .Set(SymAnchorName, SymbolByNameValue{name})
                                                      .Set(SymStyle, StringStruct{{name, 1}})))
                            .has_value());
        }
        Container ahead = plain;
        PrepareRecords(ahead);
        EXPECT_TRUE(Written(ahead) == Written(plain));
    }
    {
        // A megabyte made only when its record is reached, of a size not guessed, moves
        // the buffer while its digest is being worked out behind the records.
        SCOPED_TRACE("a payload larger than its bound");
        auto big = [] {
            ListValue texts;
            for (int i = 0; i < 4096; ++i) texts.AddString(std::string(256, char('a' + i % 26)));
            return Value(std::move(texts));
        };
        auto make = [&](bool deferred) {
            Container c = container::testing::SampleContainer();
            EXPECT_TRUE(c.Fragments.Add(NewRootFragment(SymPositionIdMap, deferred ? Value() : big())).has_value());
            if (deferred) c.Deferred.emplace(c.Fragments.All().back().get(), Container::DeferredValue{big, 0, nullptr});
            return c;
        };
        Container ahead = make(true);
        PrepareRecords(ahead);
        EXPECT_TRUE(Written(ahead) == Written(make(false)));
    }
    {
        SCOPED_TRACE("a struct changed after it was handed over");
        auto make = [] {
            Container c = NewTestContainer();
            EXPECT_TRUE(c.Fragments
                            .Add(NewNamedFragment(
                                SymStoryline, "l1",
                                StructValue().SetList(SymContentList,
                                                      ListValue{StructValue().SetSymbol(SymType, SymImage).Set(
                                                          SymResourceName, SymbolByNameValue{"e1"})})))
                            .has_value());
            return c;
        };
        auto change = [](Container& c) {
            auto& entry = *c.Fragments.All()[0]->Value.As<StructValue>()->GetList(SymContentList)->At(0);
            entry.As<StructValue>()->SetSymbol(SymType, SymKVG).Delete(SymResourceName);
        };
        Container ahead = make();
        PrepareRecords(ahead, {}, [](const StructValue& s) { return s.GetSymbol(SymType) == SymImage; });
        ahead.Prepared->Finish();
        change(ahead);
        Container plain = make();
        change(plain);
        EXPECT_EQ(Hex(Written(ahead)), Hex(Written(plain)));
    }
}

// Values handed over to be let go are written ahead however many texts the records
// name, rewritten with wider ids where those do not fit the slots (fields past 16383,
// symbols past 65535), and are null from then on; a value that cannot be written ahead,
// or one the caller keeps, stays. The file is the one the values give, whether the
// records wait in memory or, but for the last block, in a spool file (or in memory again
// where no spool can be made).
TEST(ContainerWrite, ValuesLetGoOnceWrittenAhead) {
    constexpr int kNames = 66000;
    auto make = [] {
        Container c = NewTestContainer();
        for (int i = 0; i < kNames; ++i) {
            const std::string name = "a" + std::to_string(100000 + i);
            EXPECT_TRUE(c.Fragments
                            .Add(NewNamedFragment(
                                SymStoryline, name,
                                StructValue()
                                    .Set(SymStoryName, SymbolByNameValue{name})
                                    .SetList(SymContentList,
                                             ListValue{StringStruct{{name, SymbolByNameValue{name}}},
                                                       StructValue().SetString(SymContent, std::string(20, 'x'))})))
                            .has_value());
        }
        // Numbered by id, which only the container does, found only after containers
        // that would be written, and let go, before it.
        EXPECT_TRUE(c.Fragments
                        .Add(NewRootFragment(SymMetadata, ListValue{StructValue().SetString(SymContent, "whole"),
                                                                    ListValue{1, ListValue{2}}, KFXSymbol(900)}))
                        .has_value());
        return c;
    };
    const std::string want = Written(make());
    zevo::testing::ScratchDir dir;
    for (const std::string& spool : {std::string(), dir.Path(), dir.Path() + "/missing"}) {
        SCOPED_TRACE(spool);
        Container ahead = make();
        ahead.Prepared = std::make_shared<container::RecordPreparer>(nullptr, spool);
        const auto& all = ahead.Fragments.All();
        auto kept = [&](std::size_t i) { return i % 7 == 3; };
        for (std::size_t i = 0; i < all.size(); ++i) ahead.Prepared->Add(all[i], !kept(i));
        ahead.Prepared->Finish();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool stays = kept(i) || all[i]->FType == SymMetadata;
            ASSERT_EQ(all[i]->Value.kind() != Kind::Null, stays) << all[i]->String();
        }
        EXPECT_TRUE(Written(std::move(ahead)) == want);
    }
}

// A container written to its file as its records are made has the bytes it has in
// memory, over many buffers and with its digest worked out on the preparer's thread or
// not; a container that fails leaves no file made, and a file that was there empty.
TEST(ContainerWrite, WrittenToAFileAsInMemory) {
    zevo::testing::ScratchDir dir;
    // A few megabytes of storylines, each far less than the writer's buffer.
    auto large = [] {
        Container c = container::testing::SampleContainer();
        for (int i = 0; i < 600; ++i) {
            ListValue texts;
            for (int j = 0; j < 40; ++j) texts.AddString(std::string(200, char('a' + (i + j) % 26)));
            const std::string name = "t" + std::to_string(i);
            EXPECT_TRUE(c.Fragments
                            .Add(NewNamedFragment(SymStoryline, name,
                                                  StructValue()
                                                      .Set(SymStoryName, SymbolByNameValue{name})
                                                      .SetList(SymContentList, std::move(texts))))
                            .has_value());
        }
        return c;
    };
    struct Case {
        const char* name;
        std::function<Container()> make;
        bool ahead;
    };
    const Case cases[] = {
        {"sample", [] { return container::testing::SampleContainer(); }, false},
        {"sample, written ahead", [] { return container::testing::SampleContainer(); }, true},
        {"large", large, false},
        {"large, written ahead", large, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = Written(c.make());
        Container streamed = c.make();
        if (c.ahead) PrepareRecords(streamed);
        const std::string path = dir.Path() + "/" + c.name + ".kfx";
        auto size = streamed.WriteContainerTo(path);
        ASSERT_TRUE(size.has_value()) << size.error().Message();
        const std::string got = zevo::testing::ReadFileBytes(path);
        EXPECT_EQ(*size, got.size());
        EXPECT_TRUE(got == want);
        EXPECT_EQ(streamed.KfxgenExtra.at("kfxgen_payload_sha1"),
                  zevo::common::SHA1::HexOf(std::string_view(want).substr(U(want, 6, 4))));
    }

    // A storyline naming a symbol no table holds is refused after the others, megabytes
    // of them written out.
    auto refused = [&] {
        Container c = large();
        EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymStoryline, "z", ListValue{KFXSymbol(5000000)})).has_value());
        return c;
    };
    const std::string want = refused().WriteContainer().error().Message();
    const std::string made = dir.Path() + "/made.kfx", given = dir.Path() + "/given.kfx";
    zevo::testing::WriteFileBytes(given, "reserved");
    for (const std::string& path : {made, given}) {
        auto got = refused().WriteContainerTo(path);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Message(), want);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(zevo::testing::ReadFileBytes(given), "");

    const std::string unreachable = dir.Path() + "/none/book.kfx";
    auto got = container::testing::SampleContainer().WriteContainerTo(unreachable);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Message().starts_with("open " + unreachable + ": ")) << got.error().Message();
}

namespace {

constexpr int kDeep = 100000;

// A value nested depth levels deep around leaf: a list, a struct by id and a struct by
// text in turn, each with a scalar beside the deeper value. Built inside out by moves,
// never copied: a copy would recurse as deep as the value.
Value Nested(int depth, Value leaf) {
    Value v = std::move(leaf);
    for (int i = 0; i < depth; ++i) {
        switch (i % 3) {
            case 0: v = Value(ListValue{std::move(v), 7}); break;
            case 1: v = Value(StructValue().SetInt(SymUniqueID, i).Set(SymContent, std::move(v))); break;
            default: v = Value(StringStruct().Set("$146", std::move(v)).Set("name", SymbolByNameValue{"deep"})); break;
        }
    }
    return v;
}

// Lets go of a value made by Nested one level at a time, as its destructor would go as
// deep as the value.
void Dismantle(Value v) {
    for (;;) {
        Value* inner = nullptr;
        if (auto* l = v.As<ListValue>()) inner = l->At(0);
        else if (auto* s = v.As<StructValue>()) inner = s->Find(SymContent);
        else if (auto* ss = v.As<StringStruct>()) inner = ss->Find("$146");
        if (inner == nullptr) return;
        Value next = std::move(*inner);
        v = std::move(next);
    }
}

// The depth of containers down the first container of every level of an Ion value, and
// the symbol id found at the bottom.
std::pair<int, std::int64_t> ReadDepth(std::string_view payload) {
    ion::Reader r(payload, nullptr);
    int depth = 0;
    std::int64_t symbol = -1;
    for (bool entered = true; entered;) {
        entered = false;
        while (r.Next()) {
            if (r.Type() == ion::IonType::List || r.Type() == ion::IonType::Struct) {
                EXPECT_TRUE(r.StepIn().has_value());
                ++depth;
                entered = true;
                break;
            }
            if (r.Type() == ion::IonType::Symbol) symbol = r.SymbolID().value_or(-1);
        }
    }
    EXPECT_TRUE(r.Err().has_value()) << r.Err().error().Message();
    return {depth, symbol};
}

}  // namespace

// A value nested far deeper than any book is written whole, by the container and ahead
// alike, and a refusal at its bottom comes back as the error it is.
TEST(ContainerWrite, ValuesNestedDeeperThanAnyBookAreWritten) {
    auto make = [](Value leaf) {
        Container c = NewTestContainer();
        EXPECT_TRUE(c.Fragments.Add(NewRootFragment(SymMetadata, Nested(kDeep, std::move(leaf)))).has_value());
        return c;
    };
    auto release = [](Container& c) {
        for (const auto& f : c.Fragments.All()) Dismantle(std::move(f->Value));
    };
    Container plain = make(SymbolByNameValue{"deep"});
    const std::string file = Written(plain);
    Container ahead = plain;  // the same fragment
    PrepareRecords(ahead);
    EXPECT_TRUE(Written(ahead) == file);
    release(plain);

    const Parsed p = Parse(file, 1);
    ASSERT_EQ(p.rows.size(), 1u);
    const std::size_t record_head = 10 + FromHex(std::string(kEntityInfo)).size();
    const auto [depth, symbol] =
        ReadDepth(std::string_view(p.entities).substr(p.rows[0].offset + record_head, p.rows[0].length - record_head));
    EXPECT_EQ(depth, kDeep);
    EXPECT_EQ(symbol, model::kFirstLocalSymbol);  // "deep", the only local symbol

    for (bool written_ahead : {false, true}) {
        SCOPED_TRACE(written_ahead ? "written ahead" : "plain");
        Container bad = make(KFXSymbol(900));
        if (written_ahead) PrepareRecords(bad);
        auto refused = bad.WriteContainer();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().Message(),
                  "serialize entity Fragment(metadata ($258)): symbol $900 is not in the document symbol table");
        release(bad);
    }
}

// A storyline whose entries are held packed is written as the storyline of their tree:
// by the container itself, from records written ahead and kept, and from records
// written ahead of values let go (or refused there and written by the container).
TEST(ContainerWrite, PackedEntriesWriteAsTheirTree) {
    ListValue entries;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        StructValue e = StructValue()
                            .SetInt(SymUniqueID, 1001 + i)
                            .SetSymbol(SymType, i % 5 == 0 ? SymContainer : SymText)
                            .Set(SymStyle, SymbolByNameValue{"s" + std::to_string(i % 3)})
                            .Set(SymContent, StringStruct{{"$403", i}, {"name", SymbolByNameValue{"content_" + n}}});
        e.SetList(SymStyleEvents, ListValue{StructValue().SetInt(SymOffset, 0).SetInt(SymLength, 2).Set(
                                      SymLinkTo, SymbolByNameValue{"n" + n})});
        if (i % 5 == 0)
            e.SetList(SymContentList, ListValue{StructValue().SetInt(SymUniqueID, 2000 + i).SetString(SymAltText, "a" + n),
                                                "text", 1.25, Decimal{-3, 1}});
        entries.Add(std::move(e));
    }
    auto make = [&](bool packed) {
        Container c = NewTestContainer();
        StructValue story = StructValue().Set(SymStoryName, SymbolByNameValue{"l1"});
        if (packed) {
            PackedList p;
            for (const Value& e : entries) p.Add(e);
            story.Set(SymContentList, std::move(p));
        } else {
            story.SetList(SymContentList, entries);
        }
        EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymStoryline, "l1", std::move(story))).has_value());
        EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymAnchor, "a1", StructValue().Set(SymAnchorName, SymbolByNameValue{"n3"})))
                        .has_value());
        return c;
    };
    const std::string want = Written(make(false));
    EXPECT_EQ(Hex(Written(make(true))), Hex(want));
    {
        SCOPED_TRACE("written ahead and kept");
        Container ahead = make(true);
        PrepareRecords(ahead);
        EXPECT_EQ(Hex(Written(ahead)), Hex(want));
    }
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused ahead" : "let go");
        Container ahead = make(true);
        // A struct not settled yet is left to the container to write.
        ahead.Prepared = std::make_shared<container::RecordPreparer>(
            refused ? std::function<bool(const StructValue&)>([](const StructValue& s) { return s.HasKey(SymAltText); })
                    : nullptr);
        for (const auto& f : ahead.Fragments.All()) ahead.Prepared->Add(f, true);
        ahead.Prepared->Finish();
        EXPECT_EQ(ahead.Fragments.All()[0]->Value.IsNull(), !refused);
        EXPECT_EQ(Hex(Written(std::move(ahead))), Hex(want));
    }
}

// A record larger than a block is written to the spool a window at a time and read back
// from there a window at a time, as its slots take their ids (few names) or as it is
// written again with wider ids (more field names than a slot numbers): the file is the
// one the value gives, let go or kept, packed or not, with a spool or without one.
TEST(ContainerWrite, LargeRecordsGoThroughTheSpoolInPieces) {
    struct Case {
        const char* name;
        int entries, names;
        bool packed;
    };
    const Case cases[] = {
        {"slots that fit", 4000, 50, true},
        {"slots too narrow", 17000, 17000, true},
        {"a plain list", 4000, 50, false},
    };
    zevo::testing::ScratchDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto make = [&k] {
            Container c = NewTestContainer();
            auto entry = [&](int i) {
                const std::string n = std::to_string(i % k.names);
                StructValue e = StructValue()
                                    .SetInt(SymUniqueID, 1001 + i)
                                    .SetSymbol(SymType, SymText)
                                    .Set(SymStyle, SymbolByNameValue{"s" + std::to_string(i % 7)})
                                    .SetString(SymAltText, std::string(std::size_t(i % 97 + 300), 'x'));
                e.SetList(SymStyleEvents, ListValue{StructValue().SetInt(SymOffset, i).Set(
                                              SymLinkTo, SymbolByNameValue{"n" + n})});
                // Field names by text: past 16383 of them, their slots are too narrow.
                e.Set(SymPosition, StringStruct{{"k" + n, i}});
                // One text longer than half a window, and one that spans two.
                if (i == 7) e.SetString(SymContent, std::string(700000, 'y'));
                if (i == 9) e.SetString(SymContent, std::string(1500000, 'z'));
                return e;
            };
            StructValue story = StructValue().Set(SymStoryName, SymbolByNameValue{"l1"});
            if (k.packed) {
                PackedList p;
                for (int i = 0; i < k.entries; ++i) p.Add(entry(i));
                story.Set(SymContentList, std::move(p));
            } else {
                ListValue l;
                for (int i = 0; i < k.entries; ++i) l.Add(entry(i));
                story.SetList(SymContentList, std::move(l));
            }
            EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymStoryline, "l1", std::move(story))).has_value());
            EXPECT_TRUE(c.Fragments
                            .Add(NewNamedFragment(SymAnchor, "a1", StructValue().Set(SymAnchorName, SymbolByNameValue{"n3"})))
                            .has_value());
            return c;
        };
        const std::string want = Written(make());
        for (const std::string& spool : {dir.Path(), std::string()})
            for (bool release : {true, false}) {
                SCOPED_TRACE(spool.empty() ? "in memory" : "spooled");
                SCOPED_TRACE(release ? "let go" : "kept");
                Container ahead = make();
                ahead.Prepared = std::make_shared<container::RecordPreparer>(nullptr, spool);
                for (const auto& f : ahead.Fragments.All()) ahead.Prepared->Add(f, release);
                ahead.Prepared->Finish();
                EXPECT_EQ(ahead.Fragments.All()[0]->Value.IsNull(), release);
                const std::string got = Written(std::move(ahead));
                EXPECT_EQ(got.size(), want.size());
                EXPECT_TRUE(got == want);
            }
    }
}
