// The book-wide fragments: the book metadata entries in order with their fallbacks and
// refusals, the reading order in the metadata and the document data, the content
// features, the auxiliary data of each named section, the entity map, and the ids
// derived from the document id.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/container/container.h"
#include "convert/kfx/document.h"
#include "convert/kfx/ids.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using convert::kfx::testing::MakeBook;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Turns a metadata value into text so that entries compare as plain string pairs. Strings come
// back as they are and booleans as "true" or "false"; a value of another type becomes its type
// name in angle brackets, so it shows up in a failed comparison instead of being read through a
// null pointer.
std::string Text(const Value& v) {
    if (const auto* s = v.As<std::string>()) return *s;
    if (const auto* b = v.As<bool>()) return *b ? "true" : "false";
    return "<" + std::string(TypeName(v)) + ">";
}

// The categories of a $490 fragment: name and entries.
std::vector<std::pair<std::string, Entries>> Categories(const Fragment& f) {
    // The type and root checks are expectations, so a wrong fragment is reported and the walk
    // still goes on.
    std::vector<std::pair<std::string, Entries>> out;
    EXPECT_EQ(f.FType, SymBookMetadata);
    EXPECT_TRUE(f.IsRoot());
    const auto* root = f.Value.As<StructValue>();
    // Without a struct or its category list the result is empty, so callers must check the size
    // before they index into it.
    if (root == nullptr || root->GetList(SymCatMetadata) == nullptr) return out;
    for (const Value& cat : *root->GetList(SymCatMetadata)) {
        const auto* s = cat.As<StructValue>();
        Entries entries;
        // Each category has to be a struct with its entry list present, even when that list is
        // empty, because the list is dereferenced directly.
        for (const Value& e : *s->GetList(SymMetadata)) {
            const auto* es = e.As<StructValue>();
            // The pairs stay in a vector because both order and repetition matter: a book with two
            // authors has two "author" entries, which a map would merge.
            entries.emplace_back(std::string(*es->GetString(SymKey)), Text(es->Get(SymValue)));
        }
        out.emplace_back(std::string(*s->GetString(SymCategory)), std::move(entries));
    }
    return out;
}

// Only the first category counts, and only under the expected name. A category that moved or was
// renamed gives an empty list, so the comparisons made on the result fail.
Entries TitleEntries(const Fragment& f) {
    auto cats = Categories(f);
    if (cats.empty() || cats[0].first != "kindle_title_metadata") return {};
    return cats[0].second;
}

// The values are chosen to need work on the way out: the publisher has blanks to trim, the ISBN
// has hyphens to drop, and the second author has nothing but a nickname. The translator has no
// entry in the expected list.
const char* kFull = R"(<title-info><author><first-name>Anna</first-name><last-name>Ivanova</last-name></author>
<author><nickname>Second</nickname></author><book-title>Книга</book-title>
<annotation><p>About the book.</p></annotation><lang>ru</lang>
<translator><first-name>Tran</first-name></translator></title-info>
<document-info><id>doc-42</id></document-info>
<publish-info><publisher>  House  </publisher><year>2021</year><isbn>978-3-16-148410-0</isbn></publish-info>)";

}  // namespace

// Pins the complete output for a book that has every source value and no configured ASIN: the
// title entries one by one, then the three categories after them.
TEST(KFXBookMetadata, EntriesInOrder) {
    auto tb = MakeBook(kFull, "<body><section><p>x</p></section></body>");
    config::DocumentConfig cfg;
    const std::string cid = ContainerIDFor("doc-42");
    auto f = BuildBookMetadata(*tb->c, cfg, cid, "rsrc7", "", tb->log);
    // No ASIN is set on the book, so it is derived from the document id. The same hash cut to 28
    // characters follows "CR!" in the container id, which is why the first 28 of the 32 characters
    // must agree with it.
    const std::string asin = hashToAlphanumeric("doc-42", 32);
    EXPECT_EQ(cid.substr(3), asin.substr(0, 28));
    auto cats = Categories(f);
    // A fatal check, since the four categories are indexed below.
    ASSERT_EQ(cats.size(), 4u);
    // ASIN and content_id share the derived value, and a 13-digit ISBN is written under both
    // "ISBN" and "ISBN-13". The value of issue_date, at index 13, is taken from the output itself,
    // so this comparison fixes only its place and key. Adding or removing an entry before it means
    // changing that index here and in the check of the key.
    const Entries want = {
        {"ASIN", asin},
        {"content_id", asin},
        {"asset_id", cid},
        {"book_id", "doc-42"},
        {"cde_content_type", "PDOC"},
        {"cover_image", "rsrc7"},
        {"is_sample", "false"},
        {"override_kindle_font", "false"},
        {"title", "Книга"},
        {"author", "Anna Ivanova"},
        {"author", "Second"},
        {"language", "ru"},
        {"publisher", "House"},
        {"issue_date", TitleEntries(f)[13].second},
        {"ISBN", "9783161484100"},
        {"ISBN-13", "9783161484100"},
        {"description", "About the book."},
    };
    EXPECT_EQ(cats[0].second, want);
    EXPECT_EQ(cats[0].second[13].first, "issue_date");
    EXPECT_EQ(cats[1], (std::pair<std::string, Entries>{
                           "kindle_audit_metadata", {{"creator_version", ZEVO_VERSION}, {"file_creator", "zevo"}}}));
    EXPECT_EQ(cats[2], (std::pair<std::string, Entries>{"kindle_ebook_metadata",
                                                         {{"selection", "enabled"}, {"nested_span", "enabled"}}}));
    // The capability category is still written when it has nothing to hold, with an empty list.
    EXPECT_EQ(cats[3], (std::pair<std::string, Entries>{"kindle_capability_metadata", {}}));
}

// Each case runs on the same sparse book and changes only the switches, so a difference in the
// title entries comes from the switch. Entries are looked for in order, not compared in full.
TEST(KFXBookMetadata, SwitchesTemplatesAndRefusedValues) {
    // Everything here is meant to be refused: the language "und", a publisher that is only a blank
    // and an ISBN of three digits. None of them may leave an entry behind, as the first case
    // checks.
    const char* plain = R"(<title-info><book-title>Plain</book-title><lang>und</lang></title-info>
<document-info><id>doc-1</id></document-info>
<publish-info><publisher> </publisher><isbn>123</isbn></publish-info>)";
    struct Case {
        const char* name;
        std::string asin;
        bool ebook;
        config::MetainformationConfig meta;
        std::string font;
        Entries want_subset;             // entries that must be present, in this order
        std::set<std::string> absent;    // keys that must be missing
        const char* warn;                // a Warn record expected, or nullptr
    };
    // A template that expands to nothing is a valid result and drops the title entry altogether;
    // it does not fall back to the book's own title.
    config::MetainformationConfig empty_title;
    empty_title.TitleTemplate = "{{ if false }}x{{ end }}";
    // The action is closed with one brace instead of two, so expansion fails. That is the case
    // which does fall back to the book's title, "Plain", and logs a warning.
    config::MetainformationConfig bad_title;
    bad_title.TitleTemplate = "{{ .Nope.Deeper }";
    // The Cyrillic letter sits in the template and not in the book, so "ZH Plain" shows that the
    // conversion covers the template's own text as well as the title put into it.
    config::MetainformationConfig translit;
    translit.TitleTemplate = "Ж {{ .Title }}";
    translit.Transliterate = true;
    // In the first case the configured ASIN replaces the derived one in both entries, the ebook
    // switch turns PDOC into EBOK, and a font name turns override_kindle_font to true.
    const Case cases[] = {
        {"asin and ebook", "B0ABCDEFGH", true, {}, "Serif",
         {{"ASIN", "B0ABCDEFGH"}, {"content_id", "B0ABCDEFGH"}, {"cde_content_type", "EBOK"},
          {"override_kindle_font", "true"}, {"title", "Plain"}},
         {"language", "publisher", "ISBN", "ISBN-10", "ISBN-13", "cover_image", "description"}, nullptr},
        {"title template empty", "", false, empty_title, "", {{"cde_content_type", "PDOC"}}, {"title"}, nullptr},
        {"title template failing", "", false, bad_title, "", {{"title", "Plain"}}, {},
         "Unable to expand title template for KFX metadata"},
        {"transliterated", "", false, translit, "", {{"title", "ZH Plain"}}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The book is built anew for every case, so the log counts at the end of the loop start
        // from zero.
        auto tb = MakeBook(plain, "<body><section><p>x</p></section></body>");
        tb->c->ASIN = c.asin;
        tb->c->KindleEbook = c.ebook;
        config::DocumentConfig cfg;
        cfg.Metainformation = c.meta;
        // The empty fourth argument is the cover resource, and no cover_image entry is made for
        // it.
        const Entries got = TitleEntries(BuildBookMetadata(*tb->c, cfg, "CR!X", "", c.font, tb->log));
        // The position is kept between wanted entries, so each search starts where the last one
        // matched and the order is checked too. With ASIN at 0 and content_id at 1, the search for
        // cde_content_type goes on from 1. One missing entry drives the position to the end, and
        // every later entry then fails with it.
        std::size_t at = 0;
        for (const auto& want : c.want_subset) {
            while (at < got.size() && got[at] != want) ++at;
            EXPECT_LT(at, got.size()) << want.first << " = " << want.second << " in " << ::testing::PrintToString(got);
        }
        for (const auto& e : got) EXPECT_EQ(c.absent.count(e.first), 0u) << e.first;
        // The field serves only as a yes or no here; the text searched for is fixed. The count is
        // exact, so a warning logged twice fails as well.
        EXPECT_EQ(tb->sink->Find("Unable to expand title template for KFX metadata").size(), c.warn ? 1u : 0u);
        // The three-digit ISBN is refused in every case, with one record each time.
        EXPECT_EQ(tb->sink->Find("Invalid ISBN metadata, skipping").size(), 1u);
    }
}

TEST(KFXDocumentFragments, ReadingOrderAndDocumentData) {
    // With no sections the metadata is an empty struct without a reading order key. The document
    // data treats the same input differently, as the last part of this test shows.
    auto empty = BuildMetadata({});
    EXPECT_TRUE(empty.IsRoot());
    EXPECT_EQ(empty.Value, Value(StructValue()));

    const std::vector<std::string> sections = {"c0", "c1"};
    // The same order struct is expected in both fragments, so the metadata and the document data
    // cannot drift apart in name or section order.
    const StructValue order = StructValue()
                                  .SetSymbol(SymReadOrderName, SymDefault)
                                  .SetList(SymSections, ListValue(SymbolByNameValue{"c0"}, SymbolByNameValue{"c1"}));
    EXPECT_EQ(BuildMetadata(sections).Value, Value(StructValue().SetList(SymReadingOrders, ListValue(order))));

    auto data = BuildDocumentData(sections, 1234, "");
    EXPECT_EQ(data.FType, SymDocumentData);
    // This fragment is keyed by text, so symbol keys appear as "$169" beside the plain key max_id.
    const auto* s = data.Value.As<StringStruct>();
    ASSERT_NE(s, nullptr);
    // The nine fields are the ones compared next, so the count catches an unexpected extra. Key
    // $11 would be the tenth and is there only when a font is given.
    EXPECT_EQ(s->Len(), 9u);
    EXPECT_EQ(s->Get("$16"), Value(DimensionValue(1, SymUnitEm)));
    EXPECT_EQ(s->Get("$42"), Value(DimensionValue(1.2, SymUnitEm)));
    EXPECT_EQ(s->Get("$112"), Value(SymAuto));
    EXPECT_EQ(s->Get("$192"), Value(SymLtr));
    EXPECT_EQ(s->Get("$436"), Value(SymEnabled));
    EXPECT_EQ(s->Get("$477"), Value(SymWidth));
    EXPECT_EQ(s->Get("$560"), Value(SymHorizontalTb));
    EXPECT_EQ(s->Get("$169"), Value(ListValue(order)));
    EXPECT_EQ(s->Get("max_id"), Value(1234));
    EXPECT_FALSE(s->HasKey("$11"));

    auto bare = BuildDocumentData({}, 999, "Literata");
    const auto* b = bare.Value.As<StringStruct>();
    // Without sections the default reading order stays, with its name and no section list at all,
    // rather than an empty list.
    EXPECT_EQ(b->Get("$169"), Value(ListValue(StructValue().SetSymbol(SymReadOrderName, SymDefault))));
    EXPECT_EQ(b->Get("$11"), Value("Literata"));
}

TEST(KFXDocumentFragments, ContentFeatures) {
    // Flattens each feature to one string, its key, the first three letters of its namespace and
    // major.minor, as in "yj_table/com/6.0", so that a whole list is compared in order by one
    // expectation.
    auto keys = [](const ContentFeatureInfo& info) {
        std::vector<std::string> out;
        auto f = BuildContentFeatures(info);
        for (const Value& v : *f.Value.As<StructValue>()->GetList(SymFeatures)) {
            const auto* s = v.As<StructValue>();
            // The version is nested two deep: a struct keyed by text whose "version" field is a
            // struct keyed by symbols. Both levels are dereferenced unchecked, so every feature
            // must have them.
            const auto* version = s->Get(SymVersionInfo).As<StringStruct>()->Get("version").As<StructValue>();
            out.push_back(std::string(*s->GetString(SymKey)) + "/" + std::string(*s->GetString(SymNamespace)).substr(0, 3) +
                          "/" + std::to_string(*version->GetInt(SymMajorVersion)) + "." +
                          std::to_string(*version->GetInt(SymMinorVersion)));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys({1, false, false, 0, 0, "und"}), (V{"reflow-style/com/11.0", "CanonicalFormat/SDK/1.0"}));
    // Sizes of exactly 1920 do not bring in yj_hdv, and the language "en-US" does not bring in
    // reflow-language-expansion.
    EXPECT_EQ(keys({1, false, false, 1920, 1920, "en-US"}), (V{"reflow-style/com/11.0", "CanonicalFormat/SDK/1.0"}));
    // Here 1921 in one dimension is enough for yj_hdv, with 10 in the other. The leading 3 comes
    // back as the major version of reflow-section-size, a feature that is absent when that number
    // is 1.
    EXPECT_EQ(keys({3, true, true, 10, 1921, "en"}),
              (V{"reflow-language-expansion/com/1.0", "yj_table/com/6.0", "reflow-style/com/11.0",
                 "yj_table_viewer/com/2.0", "CanonicalFormat/SDK/1.0", "yj_hdv/com/1.0",
                 "reflow-section-size/com/3.0"}));

    // Up to 65536 the result is 1; above that it is 2 plus one for each full 16384 past 65536. So
    // 81919 gives 2, 81920 gives 3, and 4227072 gives 2 + 4161536 / 16384 = 256, where the result
    // is capped.
    const std::pair<std::int64_t, std::int64_t> sizes[] = {
        {0, 1}, {65536, 1}, {65537, 2}, {81919, 2}, {81920, 3}, {4227071, 255}, {4227072, 256}, {1 << 30, 256}};
    for (auto [n, want] : sizes) EXPECT_EQ(ReflowSectionSize(n), want) << n;
}

TEST(KFXDocumentFragments, AuxiliaryDataAndEntityMap) {
    // The empty name gets no fragment, so three names give two fragments and c2 is at index 1.
    auto aux = BuildAuxiliaryDataFragments({"c0", "", "c2"});
    ASSERT_EQ(aux.size(), 2u);
    EXPECT_EQ(aux[1].FIDName, "c2-ad");
    EXPECT_EQ(aux[1].FType, SymAuxiliaryData);
    // The derived name is held twice, as the fragment's id and as a string inside the value, and
    // the two have to match.
    EXPECT_EQ(aux[1].Value,
              Value(StructValue()
                        .SetList(SymMetadata, ListValue(StructValue()
                                                            .SetString(SymKey, "IS_TARGET_SECTION")
                                                            .SetBool(SymValue, true)))
                        .SetString(SymKfxID, "c2-ad")));

    // The list mixes fragments that the entity map names with ones that it leaves out, so both the
    // filter and the order are checked.
    FragmentList list;
    ASSERT_TRUE(list.Add(BuildBookMetadata(*MakeBook(kFull, "<body><section><p>x</p></section></body>")->c,
                                           config::DocumentConfig{}, "CR!A", "", "", utils::log::Logger{{}})));
    ASSERT_TRUE(list.Add(BuildMetadata({"c0"})));
    ASSERT_TRUE(list.Add(NewNamedFragment(SymStyle, "s1J", StructValue())));
    ASSERT_TRUE(list.Add(NewNamedFragment(SymStoryline, "l1", StructValue())));
    ASSERT_TRUE(list.Add(BuildDocumentData({"c0"}, 1000, "")));
    // Two root fragments of the font type are accepted side by side, and the map has to list both
    // of them.
    ASSERT_TRUE(list.Add(NewRootFragment(SymFont, StructValue())));
    ASSERT_TRUE(list.Add(NewRootFragment(SymFont, StructValue())));
    ASSERT_TRUE(list.Add(NewRootFragment(SymFormatCapab, ListValue())));
    ASSERT_TRUE(list.Add(aux[0]));
    // The styles, storylines and fonts are empty structs that refer to nothing, so there are no
    // dependencies to find.
    EXPECT_TRUE(ComputeEntityDependencies(list).empty());

    auto map = BuildContainerEntityMap("CR!A", list, {});
    EXPECT_TRUE(map.IsRoot());
    EXPECT_EQ(map.FType, SymContEntityMap);
    // Named fragments are listed by name and root ones by their type, in list order. The book
    // metadata, the metadata and the format capabilities are in the list but do not appear here.
    const ListValue contains(SymbolByNameValue{"s1J"}, SymbolByNameValue{"l1"}, SymDocumentData, SymFont, SymFont,
                             SymbolByNameValue{"c0-ad"});
    // The comparison takes in the whole value, so it also shows that no dependency key is written
    // when there are no dependency rows.
    EXPECT_EQ(map.Value, Value(StructValue().SetList(
                             SymContainerList, ListValue(StructValue()
                                                             .SetString(SymUniqueID, "CR!A")
                                                             .SetList(SymContainsIds, contains)))));

    // A map made once its own fragment is in the list leaves that fragment out.
    ASSERT_TRUE(list.Add(NewRootFragment(SymContEntityMap, Value())));
    EXPECT_EQ(BuildContainerEntityMap("CR!A", list, {}, list.All().back().get()).Value, map.Value);
    // Fragments not held in the list, named at their places there: as if they were held.
    const std::vector<std::vector<std::pair<std::size_t, std::string>>> placed = {
        {{7, "c0-ad"}},                 // the last, before the map's own fragment
        {{3, "l1"}, {7, "c0-ad"}},      // one among the others too
        {{3, "l1"}, {100, "c0-ad"}},    // a place past the end
    };
    for (const auto& names : placed) {
        SCOPED_TRACE(names.size());
        FragmentList without;
        // Copies every fragment except those handed over by name. The map's own fragment has none
        // of these names, so it stays last and can be passed as the one to leave out.
        for (const auto& f : list.All()) {
            bool named = false;
            for (const auto& [at, name] : names) named = named || f->FIDName == name;
            if (!named) {
                ASSERT_TRUE(without.Add(f));
            }
        }
        // The names arrive through a callback: the builder passes in a function, and the test
        // calls it once for each place and name, in ascending order of place.
        EXPECT_EQ(BuildContainerEntityMap("CR!A", without, {}, without.All().back().get(),
                                          [&](const std::function<void(std::size_t, std::string_view)>& take) {
                                              for (const auto& [at, name] : names) take(at, name);
                                          })
                      .Value,
                  map.Value);
    }

    // In each row the second member holds the mandatory dependencies and the third the optional
    // ones. An empty member leaves its key out, so the row for 900 has only optional and the row
    // for 902 only mandatory dependencies.
    auto with_deps = BuildContainerEntityMap(
        "CR!A", FragmentList{}, {{KFXSymbol(900), {}, {KFXSymbol(901)}}, {KFXSymbol(902), {KFXSymbol(903)}, {}}});
    const auto* deps = with_deps.Value.As<StructValue>()->GetList(SymEntityDeps);
    ASSERT_NE(deps, nullptr);
    EXPECT_EQ(*deps, ListValue(StructValue()
                                   .SetSymbol(SymUniqueID, KFXSymbol(900))
                                   .SetList(SymOptionalDeps, ListValue(KFXSymbol(901))),
                               StructValue()
                                   .SetSymbol(SymUniqueID, KFXSymbol(902))
                                   .SetList(SymMandatoryDeps, ListValue(KFXSymbol(903)))));
}

// The entity map written straight gives the container the bytes its value gives it,
// with names held apart and with dependency rows.
TEST(KFXDocumentFragments, EntityMapWrittenAsItsValue) {
    // These places and names must match the ones registered in the container's own set further
    // down, as both describe the same two auxiliary fragments.
    const PlacedNames placed = [](const std::function<void(std::size_t, std::string_view)>& take) {
        take(1, "c0-ad");
        take(3, "c1-ad");
    };
    for (const bool withDeps : {false, true}) {
        SCOPED_TRACE(withDeps);
        std::vector<EntityDependency> deps;
        if (withDeps) deps = {{SymStoryline, {}, {SymSection}}, {SymSection, {SymStoryline}, {}}};
        // Builds the same container on both paths; only the source of the entity map differs. Any
        // difference in the bytes therefore comes from the map.
        auto write = [&](bool straight) {
            container::Container c = container::NewContainer();
            c.ContainerID = "CR!A";
            EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymStyle, "s1J", StructValue())));
            EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymStoryline, "l1", StructValue())));
            EXPECT_TRUE(c.Fragments.Add(BuildMetadata({"c0"})));
            EXPECT_TRUE(c.Fragments.Add(NewRootFragment(SymFont, StructValue())));
            auto& named = c.Named.emplace();
            named.Add(SymAuxiliaryData, "c0-ad", 1);
            named.Add(SymAuxiliaryData, "c1-ad", 3);
            // The built map is made before its fragment is added, so there is no fragment to leave
            // out and null is passed. On the straight path an empty value holds the place in the
            // list.
            Value map = straight ? Value() : BuildContainerEntityMap(c.ContainerID, c.Fragments, deps, nullptr, placed).Value;
            EXPECT_TRUE(c.Fragments.Add(NewRootFragment(SymContEntityMap, std::move(map))));
            const Fragment* mapFragment = c.Fragments.All().back().get();
            if (straight) {
                // The deferred writer is stored under the fragment's address, so the fragment must
                // be in the list first. By then the list contains the map itself, which is why its
                // pointer is passed on to be left out.
                c.Deferred.emplace(mapFragment,
                                   container::Container::DeferredValue{
                                       nullptr, 0, nullptr,
                                       [&](ion::Writer& w, const container::Container::ValueWriter& values) {
                                           return WriteContainerEntityMap(w, c.ContainerID, c.Fragments, deps,
                                                                          mapFragment, placed, values.SymbolID,
                                                                          values.Write);
                                       }});
            }
            auto file = c.WriteContainer();
            EXPECT_TRUE(file.has_value()) << file.error().Message();
            // A failure turns into an empty string, so the check below that the expected bytes are
            // not empty keeps two failed writes from passing as equal.
            return file.value_or("");
        };
        const std::string want = write(false);
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(write(true) == want);
    }
}

// The reading orders written straight, in the metadata and in the document data, give
// the container the bytes their values give it; a section name the table lacks fails.
TEST(KFXDocumentFragments, ReadingOrdersWrittenAsTheirValues) {
    struct Case {
        std::vector<std::string> sections;
        std::string font;
    };
    const Case cases[] = {{{}, ""}, {{"c0"}, ""}, {{"c0", "c10", "c1", "c2-x"}, "Georgia"}, {{}, "Georgia"}};
    for (const auto& [sections, font] : cases) {
        SCOPED_TRACE(sections.size());
        SCOPED_TRACE(font);
        // The fragments always come from the outer section list, while the reading orders use the
        // names passed in. Keeping the two apart lets the last part of the test list a section
        // that has no fragment.
        auto write = [&](bool straight, const std::vector<std::string>& listed) -> common::Result<std::string> {
            container::Container c = container::NewContainer();
            c.ContainerID = "CR!A";
            for (const auto& name : sections)
                EXPECT_TRUE(c.Fragments.Add(NewNamedFragment(SymSection, name, StructValue())));
            EXPECT_TRUE(c.Fragments.Add(straight ? NewRootFragment(SymMetadata, Value()) : BuildMetadata(listed)));
            const Fragment* metadata = c.Fragments.All().back().get();
            EXPECT_TRUE(c.Fragments.Add(straight ? NewRootFragment(SymDocumentData, Value())
                                                 : BuildDocumentData(listed, 42, font)));
            const Fragment* data = c.Fragments.All().back().get();
            if (straight) {
                // The size bound is computed from the listed names; the one for the document data
                // also adds the length of the font name, which is written into that value.
                c.Deferred.emplace(metadata, container::Container::DeferredValue{
                                                 nullptr, ReadingOrderSizeBound(listed), nullptr,
                                                 [&](ion::Writer& w, const container::Container::ValueWriter& values) {
                                                     return WriteMetadata(w, listed, values.SymbolID);
                                                 }});
                c.Deferred.emplace(data, container::Container::DeferredValue{
                                             nullptr, ReadingOrderSizeBound(listed) + 256 + font.size(), nullptr,
                                             [&](ion::Writer& w, const container::Container::ValueWriter& values) {
                                                 return WriteDocumentData(w, listed, 42, font, values.SymbolID,
                                                                          values.KeyID, values.Write);
                                             }});
            }
            return c.WriteContainer();
        };
        const auto want = write(false, sections);
        // Both results must be checked before they are dereferenced for the comparison.
        ASSERT_TRUE(want.has_value()) << want.error().Message();
        const auto got = write(true, sections);
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_TRUE(*got == *want);
        // No fragment is called c99, so its name never gets a symbol and the lookup fails while
        // the container is being written. The error has to come out of WriteContainer with the
        // name in it, also when c99 is the only section listed.
        std::vector<std::string> unknown = sections;
        unknown.push_back("c99");
        const auto failed = write(true, unknown);
        ASSERT_FALSE(failed.has_value());
        EXPECT_NE(failed.error().Message().find("local symbol not found: c99"), std::string::npos)
            << failed.error().Message();
    }
}

TEST(KFXIDs, HashedAndRandomTexts) {
    const std::string a = hashToAlphanumeric("0190a0a0-0000-7000-8000-000000000001", 40);
    EXPECT_EQ(a, hashToAlphanumeric("0190a0a0-0000-7000-8000-000000000001", 40));
    ASSERT_EQ(a.size(), 40u);
    // Each digest byte gives one character, so from the 33rd character on the text starts over:
    // characters 32 to 39 equal characters 0 to 7.
    EXPECT_EQ(a.substr(0, 8), a.substr(32, 8)) << "the digest's 32 bytes repeat";
    EXPECT_NE(a, hashToAlphanumeric("0190a0a0-0000-7000-8000-000000000002", 40));
    // A length of zero or less gives an empty text, whatever the input is.
    EXPECT_EQ(hashToAlphanumeric("", 0), "");
    EXPECT_EQ(hashToAlphanumeric("x", -1), "");
    // An empty input is not hashed to a fixed text: every call gives a fresh random one, so two
    // calls have to differ.
    const std::string r1 = hashToAlphanumeric("", 28), r2 = hashToAlphanumeric("", 28);
    EXPECT_EQ(r1.size(), 28u);
    EXPECT_NE(r1, r2);
    for (const std::string& s : {a, r1, r2})
        EXPECT_EQ(s.find_first_not_of(kIDAlphabet), std::string::npos) << s;
    const std::string cid = ContainerIDFor("book");
    // Three characters of "CR!" and 28 of hash make 31.
    EXPECT_EQ(cid.size(), 31u);
    EXPECT_EQ(cid.substr(0, 3), "CR!");
}
