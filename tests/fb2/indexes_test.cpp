// The id, footnote and reverse link indexes over small books.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fb2/indexes.h"
#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::ParseText;
using ::testing::ElementsAre;
using ::testing::Pair;
using utils::log::Level;

namespace {

// The kinds of a path's records, "Body/Section/FlowItem/Paragraph".
std::string Kinds(const RefPath& path) {
    // The position in this list must equal the position of the type in the RefPathEntry variant,
    // since index() picks the name: an entry with index 5 reads "Body".
    static const char* const names[] = {"Description", "TitleInfo", "DocumentInfo", "Author", "BinaryObject",
                                        "Body", "Title", "TitleItem", "Paragraph", "Epigraph", "Flow",
                                        "FlowItem", "Section", "Image", "InlineImage", "Cite", "Poem",
                                        "Stanza", "Table", "TableRow", "TableCell", "InlineSegment"};
    // This catches an alternative added or removed, but not two that swap places: that would
    // compile and give wrong names.
    static_assert(std::size(names) == std::variant_size_v<RefPathEntry>);
    std::string out;
    for (const auto& e : path) {
        if (!out.empty()) out += '/';
        out += names[e.index()];
    }
    return out;
}

// The fragments go in unescaped, so they must be well-formed XML. The root binds the prefix l,
// which lets them write l:href without declaring it.
std::string Doc(const std::string& description, const std::string& bodies, const std::string& binaries = "") {
    return "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description>" + description + "</description>" +
           bodies + binaries + "</FictionBook>";
}

}  // namespace

// Puts a different id on each kind of place, so a wrong path can be traced to one element. Only
// "x" is used twice, on a binary and on a section, to show which one the index keeps.
TEST(IDIndex, KindsPathsAndLastWins) {
    auto p = ParseText(Doc(
        "<title-info><author><nickname>n</nickname><id>au</id></author>"
        "<annotation id=\"ann\"><p id=\"annp\">a</p></annotation></title-info>"
        "<document-info><author><nickname>d</nickname><id>da</id></author><history id=\"hist\"><p>h</p></history>"
        "</document-info>",
        "<body><image l:href=\"#i\" id=\"bimg\"/><epigraph id=\"bep\"><p>e</p></epigraph>"
        "<section id=\"x\"><title><p id=\"titlep\">T</p></title><epigraph id=\"sep\"><p>e</p></epigraph>"
        "<annotation id=\"sann\"><p>a</p></annotation>"
        "<p id=\"para\">p</p><subtitle id=\"sub\">s</subtitle><image l:href=\"#i\" id=\"img\"/>"
        "<cite id=\"cite\"><p id=\"citep\">c</p><text-author id=\"ta\">t</text-author></cite>"
        "<poem id=\"poem\"><epigraph id=\"pep\"><p>e</p></epigraph><stanza><v id=\"verse\">v</v></stanza></poem>"
        "<table id=\"tab\"><tr><td id=\"cell\">c</td></tr></table>"
        "<section id=\"inner\"><p>i</p></section></section></body>",
        "<binary id=\"x\" content-type=\"image/png\">AAAA</binary><binary id=\"bin\" content-type=\"image/png\">"
        "AAAA</binary>"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    FictionBook& book = **p.book;
    // The index points into the book instead of copying records, so the book must stay alive and
    // its containers unchanged while the paths are in use.
    IDIndex ids = BuildIDIndex(book);

    struct Want {
        std::string id, type, kinds;
    };
    // The type and the last record of a path need not share a name: a subtitle is a Paragraph
    // record, and the ids of epigraphs, annotations and the history belong to a Flow. For "pep"
    // the path goes through the poem and its Epigraph down to that Flow.
    const Want want[] = {
        {"bin", "binary", "BinaryObject"},
        {"x", "section", "Body/Section"},  // the section is met after the binary
        {"au", "author", "Description/TitleInfo/Author"},
        {"da", "author", "Description/DocumentInfo/Author"},
        {"ann", "flow", "Description/TitleInfo/Flow"},
        {"annp", "paragraph", "Description/TitleInfo/Flow/FlowItem/Paragraph"},
        {"hist", "flow", "Description/DocumentInfo/Flow"},
        {"bimg", "image", "Body/Image"},
        {"bep", "flow", "Body/Epigraph/Flow"},
        {"sep", "flow", "Body/Section/Epigraph/Flow"},
        {"sann", "flow", "Body/Section/Flow"},
        {"para", "paragraph", "Body/Section/FlowItem/Paragraph"},
        {"sub", "subtitle", "Body/Section/FlowItem/Paragraph"},
        {"img", "image", "Body/Section/FlowItem/Image"},
        {"cite", "cite", "Body/Section/FlowItem/Cite"},
        {"citep", "paragraph", "Body/Section/FlowItem/Cite/FlowItem/Paragraph"},
        {"poem", "poem", "Body/Section/FlowItem/Poem"},
        {"pep", "flow", "Body/Section/FlowItem/Poem/Epigraph/Flow"},
        {"tab", "table", "Body/Section/FlowItem/Table"},
        {"cell", "table-cell", "Body/Section/FlowItem/Table/TableRow/TableCell"},
        {"inner", "section", "Body/Section/FlowItem/Section"},
    };
    for (const auto& w : want) {
        auto e = ids.Find(w.id);
        ASSERT_TRUE(e) << w.id;
        EXPECT_EQ(e->Type, w.type) << w.id;
        EXPECT_EQ(Kinds(e->Path), w.kinds) << w.id;
    }
    // Title paragraphs, text authors and verses carry ids that are not indexed.
    for (const char* id : {"titlep", "ta", "verse"}) EXPECT_FALSE(ids.contains(id)) << id;
    // As each wanted id was found above, an equal size proves that nothing else was indexed; "x"
    // counts once although two elements carry it.
    EXPECT_EQ(ids.size(), std::size(want));

    // Paths lead to the live records.
    const RefPath& x = ids.at("x").Path;
    // Comparing addresses shows that a path holds the book's own records, not equal copies.
    // std::get throws if the entry is of another kind.
    EXPECT_EQ(std::get<Body*>(x[0]), &book.Bodies[0]);
    EXPECT_EQ(std::get<Section*>(x[1]), &book.Bodies[0].Sections[0]);
    // A nested section is not in a Sections list: it is the last flow item of the outer section's
    // Content and is reached through that item's pointer.
    EXPECT_EQ(std::get<Section*>(ids.at("inner").Path.back()), book.Bodies[0].Sections[0].Content.back().Section().get());
    EXPECT_EQ(std::get<BinaryObject*>(ids.at("bin").Path[0]), &book.Binaries[1]);
}

// The main body has index 0, "notes" 1 and "comments" 2, and the expected pairs count bodies and
// sections from zero in that way.
TEST(FootnotesIndex, NotesOfFootnoteBodies) {
    auto p = ParseText(Doc("", "<body><section id=\"main\"><p>m</p></section></body>"
                               "<body name=\"notes\"><section><p>no id</p></section><section id=\"n1\"><p>1</p>"
                               "<section id=\"nested\"><p>x</p></section></section><section id=\"n2\"/></body>"
                               "<body name=\"comments\"><section id=\"n1\"><p>again</p></section>"
                               "<section id=\"c1\"/></body>"));
    ASSERT_TRUE(p.book);
    // The reader logged to this same sink, so it is cleared to leave just the messages of the
    // index build.
    p.sink->Clear();
    FootnoteRefs notes = BuildFootnotesIndex(p.Book(), utils::log::Logger({p.sink}));
    auto at = [&](const std::string& id) {
        const FootnoteRef& r = notes.at(id);
        return std::pair(r.BodyIdx, r.SectionIdx);
    };
    // The three are n1, n2 and c1. "main" sits in an ordinary body and "nested" lies below the top
    // level of its body, so neither is a note.
    EXPECT_EQ(notes.size(), 3u);
    // The section without an id is skipped but still counted, which puts n1 at section 1, not 0.
    EXPECT_EQ(at("n1"), std::pair(1, 1));  // the earlier body wins
    EXPECT_EQ(at("n2"), std::pair(1, 2));
    EXPECT_EQ(at("c1"), std::pair(2, 1));
    // Building the index sets the two positions only; the other fields stay zero and empty.
    EXPECT_EQ(notes.at("n1"), (FootnoteRef{1, 1, 0, 0, ""}));
    EXPECT_THAT(p.Messages(Level::Debug), ElementsAre("Footnote section without ID during index building, skipping",
                                                      "Duplicate footnote ID detected during index building, skipping"));
    // Entry 1 is the duplicate, because the section without an id comes earlier in the book and is
    // logged first.
    EXPECT_EQ(utils::log::FieldText(p.sink->Entries()[1], "id"), "n1");
}

// Gives nearly every link its own target, so each key shows where one link was found. The shared
// targets, cover.jpg and note1, show the order of entries under one key.
TEST(ReverseLinkIndex, KeysKindsAndOrder) {
    auto p = ParseText(Doc(
        "<title-info><coverpage><image l:href=\"#cover.jpg\"/></coverpage>"
        "<annotation><p><a l:href=\"#ann\">a</a></p></annotation></title-info>",
        "<body><title><p><a l:href=\"#btitle\">t</a></p></title><image l:href=\"#cover.jpg\"/>"
        "<section><title><p><a l:href=\"#stitle\">t</a></p></title>"
        "<p><a l:href=\"#note1\">1</a> <a l:href=\"note1\">plain</a> <a l:href=\"#\">e</a> <a l:href=\"\">e</a>"
        "<a l:href=\"HTTPS://example.com/x\">w</a><a l:href=\"mailto:\">m</a>"
        "<strong><a l:href=\"#deep\"><image l:href=\"#inl\"/></a></strong></p>"
        "<poem><title><p><a l:href=\"#ptitle\">x</a></p></title><subtitle><a l:href=\"#psub\">x</a></subtitle>"
        "<stanza><subtitle><a l:href=\"#ssub\">x</a></subtitle><v><a l:href=\"#verse\">x</a></v></stanza></poem>"
        "<table><tr><td><a l:href=\"#cell\">x</a></td></tr></table>"
        "<cite><p><a l:href=\"#citep\">x</a></p><text-author><a l:href=\"#ta\">x</a></text-author></cite>"
        "</section></body>"));
    ASSERT_TRUE(p.book);
    p.sink->Clear();
    ReverseLinkIndex links = BuildReverseLinkIndex(**p.book, utils::log::Logger({p.sink}));
    // An unknown key gives an empty list, so a missing entry shows up as a failed match instead of
    // a read through the end iterator.
    auto types = [&](const std::string& key) {
        std::vector<std::pair<std::string, std::string>> out;
        auto it = links.find(key);
        if (it == links.end()) return out;
        for (const ElementRef& r : it->second) out.emplace_back(r.Type, Kinds(r.Path));
        return out;
    };
    using P = std::pair<std::string, std::string>;
    // The description is searched before the bodies, so the cover comes first. Its record is an
    // InlineImage, yet the type names its role, "coverpage".
    EXPECT_THAT(types("cover.jpg"), ElementsAre(P{"coverpage", "Description/TitleInfo/InlineImage"},
                                                P{"block-image", "Body/Image"}));
    EXPECT_THAT(types("ann"), ElementsAre(P{"inline-link", "Description/TitleInfo/Flow/FlowItem/Paragraph/InlineSegment"}));
    EXPECT_THAT(types("btitle"), ElementsAre(P{"inline-link", "Body/Title/TitleItem/Paragraph/InlineSegment"}));
    EXPECT_THAT(types("stitle"), ElementsAre(P{"inline-link", "Body/Section/Title/TitleItem/Paragraph/InlineSegment"}));
    // Two hrefs meet under one key: "#note1" loses its "#", while the plain "note1" has no known
    // scheme and is filed whole as a broken link.
    EXPECT_THAT(types("note1"), ElementsAre(P{"inline-link", "Body/Section/FlowItem/Paragraph/InlineSegment"},
                                            P{"broken-link", "Body/Section/FlowItem/Paragraph/InlineSegment"}));
    // "#" alone is still an internal link, and with the sign removed its key is the empty string.
    // An href that is empty from the start goes under the separate key "links/empty_href".
    EXPECT_THAT(types(""), ElementsAre(P{"inline-link", "Body/Section/FlowItem/Paragraph/InlineSegment"}));
    EXPECT_THAT(types("links/empty_href"),
                ElementsAre(P{"empty-href-link", "Body/Section/FlowItem/Paragraph/InlineSegment"}));
    // The key keeps the href exactly as written, though the scheme is recognized in capitals too.
    EXPECT_THAT(types("HTTPS://example.com/x"),
                ElementsAre(P{"external-link", "Body/Section/FlowItem/Paragraph/InlineSegment"}));
    // A scheme with nothing after it does not make an external link, so this one counts as broken.
    EXPECT_THAT(types("mailto:"), ElementsAre(P{"broken-link", "Body/Section/FlowItem/Paragraph/InlineSegment"}));
    // The strong element is a segment that holds the link, hence two InlineSegment records. The
    // image inside the link adds a third, and it too is recorded as a segment, not as an
    // InlineImage.
    EXPECT_THAT(types("deep"),
                ElementsAre(P{"inline-link", "Body/Section/FlowItem/Paragraph/InlineSegment/InlineSegment"}));
    EXPECT_THAT(types("inl"), ElementsAre(P{"inline-image",
                                            "Body/Section/FlowItem/Paragraph/InlineSegment/InlineSegment/InlineSegment"}));
    // A poem's subtitle and a stanza's verse are paragraphs held directly, with no FlowItem
    // between.
    EXPECT_THAT(types("psub"), ElementsAre(P{"inline-link", "Body/Section/FlowItem/Poem/Paragraph/InlineSegment"}));
    EXPECT_THAT(types("verse"),
                ElementsAre(P{"inline-link", "Body/Section/FlowItem/Poem/Stanza/Paragraph/InlineSegment"}));
    EXPECT_THAT(types("cell"),
                ElementsAre(P{"inline-link", "Body/Section/FlowItem/Table/TableRow/TableCell/InlineSegment"}));
    EXPECT_THAT(types("citep"),
                ElementsAre(P{"inline-link", "Body/Section/FlowItem/Cite/FlowItem/Paragraph/InlineSegment"}));
    // A cite's text author hangs directly on the Cite, while its ordinary paragraph above is
    // reached through a FlowItem.
    EXPECT_THAT(types("ta"), ElementsAre(P{"inline-link", "Body/Section/FlowItem/Cite/Paragraph/InlineSegment"}));
    // Poem titles and stanza subtitles are not searched for links.
    EXPECT_FALSE(links.contains("ptitle"));
    EXPECT_FALSE(links.contains("ssub"));

    // The two warnings match the two broken links, in book order. Empty hrefs are not among them.
    auto warns = p.sink->Find("Link with unrecognized scheme");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(utils::log::FieldText(warns[0], "href"), "note1");
    EXPECT_EQ(utils::log::FieldText(warns[1], "href"), "mailto:");
}

TEST(ReverseLinkIndex, ExternalSchemes) {
    const std::pair<const char*, bool> cases[] = {
        {"http://a", true},   {"HTTPS://a", true}, {"ftp://a", true},  {"FtPs://a", true},
        {"mailto:x@y", true}, {"mailto:", false},  {"http://", false}, {"notes.html", false},
        {"#x", false},        {"", false},         {"https:/a", false}, {"file:///etc/passwd", false},
    };
    for (const auto& [href, want] : cases) EXPECT_EQ(HasExternalScheme(href), want) << href;
}

TEST(IDTable, LookupsRepeatsAndOrder) {
    IDTable<int> t;
    EXPECT_TRUE(t.empty());
    EXPECT_FALSE(t.contains("a"));  // nothing allocated yet
    EXPECT_EQ(t.find("a"), t.end());

    EXPECT_TRUE(t.emplace("b", 1).second);
    EXPECT_TRUE(t.emplace("a", 2).second);
    EXPECT_TRUE(t.emplace("", 3).second);  // the empty id is an id like any other
    EXPECT_FALSE(t.emplace("b", 9).second) << "a repeat keeps the first value";
    EXPECT_EQ(t.at("b"), 1);
    // The false here means that no entry was added. The value changes in place, so "b" keeps its
    // first position in the order checked below.
    EXPECT_FALSE(t.insert_or_assign("b", 4).second);
    EXPECT_EQ(t.at("b"), 4) << "insert_or_assign replaces";
    // Indexing with an absent id adds a zero value first, so adding 5 gives 5.
    t["c"] += 5;
    EXPECT_EQ(t.at("c"), 5);
    EXPECT_EQ(t.at(""), 3);
    EXPECT_THROW((void)t.at("x"), std::out_of_range);
    // Near misses of the ids present: a lookup must match the whole id, including its length,
    // spaces and letter case.
    for (const char* absent : {"x", "ab", "b ", "B"}) EXPECT_FALSE(t.contains(absent)) << absent;

    // Iteration follows the order in which ids were first added, not their sorting or hashing.
    std::vector<std::pair<std::string, int>> order;
    for (const auto& [id, v] : t) order.emplace_back(id, v);
    EXPECT_THAT(order, ElementsAre(Pair("b", 4), Pair("a", 2), Pair("", 3), Pair("c", 5)));

    // The odd values 3 and 5 go, so two removals are reported. The entries left keep their order,
    // and the lookups afterwards show that the index still agrees with them.
    EXPECT_EQ(t.erase_if([](const auto& e) { return e.second % 2 == 1; }), 2u);
    order.clear();
    for (const auto& [id, v] : t) order.emplace_back(id, v);
    EXPECT_THAT(order, ElementsAre(Pair("b", 4), Pair("a", 2)));
    EXPECT_FALSE(t.contains("c"));
    EXPECT_TRUE(t.contains("a"));
}

TEST(IDTable, GrowthCopiesAndMoves) {
    // Enough ids to grow the index and the text blocks many times over.
    IDTable<std::size_t> t;
    constexpr std::size_t kCount = 50000;
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_TRUE(t.emplace("id" + std::to_string(i), i).second);
    // A view of the table's own text, not a copy. Its address is the reference for the checks
    // below that texts stay where they are.
    const std::string_view first = t.begin()->first;
    // The value 0 would show in the samples below if a repeat replaced the value stored first.
    for (std::size_t i = 0; i < kCount; ++i) t.emplace("id" + std::to_string(i), 0);  // all repeats
    ASSERT_EQ(t.size(), kCount);
    // A step of 997 samples 51 ids, from id0 to id49850, spread over the whole table.
    for (std::size_t i = 0; i < kCount; i += 997) {
        auto it = t.find("id" + std::to_string(i));
        ASSERT_NE(it, t.end()) << i;
        EXPECT_EQ(it->second, i);
        EXPECT_EQ(it->first, "id" + std::to_string(i));
    }
    // The ids end at id49999, so the one named after the count itself must be absent.
    EXPECT_FALSE(t.contains("id" + std::to_string(kCount)));
    EXPECT_EQ(first.data(), t.begin()->first.data()) << "ids never move";
    // Giving back spare room must not lose entries; the last id added is looked up to show it.
    t.shrink_to_fit();
    EXPECT_TRUE(t.contains("id49999"));

    // The copy is changed and the source examined, so any sharing between them would show: the
    // copy holds 70 for id7 while the source still holds 7.
    IDTable<std::size_t> copy = t;
    copy.insert_or_assign("id7", 70);
    copy.emplace("extra", 1);
    EXPECT_EQ(t.at("id7"), 7u) << "a copy has entries of its own";
    EXPECT_FALSE(t.contains("extra"));
    EXPECT_NE(copy.begin()->first.data(), t.begin()->first.data()) << "and texts of its own";
    EXPECT_FALSE(copy == t);
    // Undoes both differences, the value of id7 and the extra id, after which the tables must
    // compare equal again.
    copy.insert_or_assign("id7", 7);
    copy.erase_if([](const auto& e) { return e.first == "extra"; });
    EXPECT_TRUE(copy == t);

    // The view taken before the shrink and the copy still matches here, so the texts changed owner
    // without changing address.
    IDTable<std::size_t> moved = std::move(t);
    EXPECT_EQ(moved.begin()->first.data(), first.data()) << "a move keeps the texts";
    EXPECT_TRUE(t.empty());  // NOLINT: the moved-from table is empty and usable
    // Adding to the emptied table must work and leave the entries of the new owner alone.
    t.emplace("again", 1);
    EXPECT_EQ(t.at("again"), 1u);
    EXPECT_EQ(moved.at("id123"), 123u);
}
