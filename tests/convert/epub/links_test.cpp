// Chapters kept in written form: their links are fixed in the text exactly as they are
// in the trees, so a package comes out the same either way.
#include <map>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/epub/package_docs.h"
#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::Make;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sections in files of their own linking into each other, to a missing target, to
// outside the book and to notes; ids repeated within a section; notes with
// back-links.
const std::string kLinkedBook =
    "<body><section id=\"s1\"><title><p>One</p></title><p id=\"a\">first <a l:href=\"#b\">to b</a> "
    "<a l:href=\"#missing\">lost</a> <a l:href=\"http://example.com/x#y\">out</a> "
    "<a l:href=\"#n1\" type=\"note\">1</a></p><p id=\"a\">again</p>"
    "<p><a l:href=\"#a\">here</a> <a l:href=\"#\">empty</a></p></section>"
    "<section id=\"s2\"><title><p>Two</p></title><p id=\"b\">second <a l:href=\"#a\">to a</a> "
    "<a l:href=\"#n1\" type=\"note\">1</a> <a l:href=\"#n2\" type=\"note\">2</a></p>"
    "<section id=\"s2x\"><title><p>Two x</p></title><p>inner <a l:href=\"#s1\">up</a></p></section></section>"
    "<section id=\"s3\"><title><p>Three</p></title><p>plain text, no links.</p></section></body>"
    "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>note one</p></section>"
    "<section id=\"n2\"><title><p>2</p></title><p>note two <a l:href=\"#s3\">see three</a></p></section></body>";

struct Package {
    std::vector<std::pair<std::string, std::string>> files;  // file name, text
    std::vector<std::pair<std::string, std::string>> ids;
    std::vector<bool> notes;
    int frozen = 0;
    int packed = 0;  // documents with a packed head
    int packedPieces = 0, plainPieces = 0;  // the pieces of the written texts, compressed or not
};

// How the written form is made and fixed: packed from packAbove bytes on (0: the
// writer's size), and fixed into a sink in pieces as the writer streams it.
struct Written {
    std::size_t packAbove = 0;
    bool sink = false;
    std::size_t piece = 0;  // the size of the text's pieces (0: the writer's)
};

Package Build(std::string_view bodies, common::OutputFmt fmt, common::FootnotesMode mode, bool freeze,
              int pageSize = 0, Written how = {}) {
    auto tb = Make(bodies, fmt, mode);
    tb->c->PageSize = pageSize;
    convert::epub::Renderer r(*tb->c, *tb->st, tb->env->Cfg.Document, tb->log);
    r.FreezeFinishedDocuments(freeze);
    if (how.packAbove != 0) r.PackNotesAbove(how.packAbove);
    if (how.piece != 0) r.TextPiecesOf(how.piece);
    auto res = r.ConvertToXHTML(tb->ctx);
    EXPECT_TRUE(res.has_value());
    Package out;
    if (!res) return out;
    auto& chapters = res->first;
    const auto& ids = res->second;
    for (const auto& ch : chapters) {
        out.packed += ch.Frozen && ch.Frozen->Packed ? 1 : 0;
        if (ch.Frozen)
            for (const auto& piece : ch.Frozen->Pieces) (piece.Packed ? out.packedPieces : out.plainPieces)++;
    }
    if (!how.sink) convert::epub::FixInternalLinks(chapters, ids, tb->log);
    const convert::epub::LinkFixer fixer(chapters, ids, tb->log);
    for (auto& ch : chapters) {
        if (!ch.Doc && !ch.Frozen) continue;
        out.frozen += ch.Frozen ? 1 : 0;
        std::string text;
        if (how.sink && ch.Frozen) {
            // The packed head as it is, then the rest fixed in pieces behind it.
            if (ch.Frozen->Packed) text = *ch.Frozen->Packed->Unpacked();
            EXPECT_TRUE(fixer.WriteFixed(ch, [&text](std::string_view piece) {
                EXPECT_FALSE(piece.empty());
                text.append(piece);
                return common::Ok();
            }));
            EXPECT_TRUE(ch.Frozen->Text.empty());
        } else {
            if (how.sink) fixer.Fix(ch);
            text = convert::epub::ChapterText(ch);
        }
        out.files.emplace_back(std::string(ch.Filename()), std::move(text));
        out.notes.push_back(ch.FootnoteBodies || (ch.Doc && convert::epub::HoldsFootnoteBodies(*ch.Doc)));
    }
    for (const auto& [id, file] : ids) out.ids.emplace_back(id, file);
    std::sort(out.ids.begin(), out.ids.end());
    return out;
}

// The package made with every document in written form equals the one made from trees.
void ExpectSameAsTrees(const Package& frozen, const Package& tree) {
    EXPECT_EQ(frozen.frozen, static_cast<int>(frozen.files.size()));
    ASSERT_EQ(frozen.files.size(), tree.files.size());
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
        EXPECT_EQ(frozen.files[i].first, tree.files[i].first);
        EXPECT_TRUE(frozen.files[i].second == tree.files[i].second) << tree.files[i].first;
    }
    EXPECT_EQ(frozen.ids, tree.ids);
    EXPECT_EQ(frozen.notes, tree.notes);
}

}  // namespace

namespace {

// A section whose flow is long enough to be made in pieces: links back and forward and
// to notes (and outside, written escaped), an id repeated pieces apart, nested sections
// (one long itself), a poem and a cite among the paragraphs, and an image that is not
// there; a short section after it.
std::string LongSectionBook() {
    std::string text = "<body><section id=\"long\"><title><p>Long</p></title><epigraph><p id=\"ep\">said</p></epigraph>";
    for (int i = 0; i < 700; ++i) {
        if (i == 10 || i == 500) text += "<p id=\"twice\">repeated id</p>";
        if (i % 97 == 5) text += fmt::format("<section id=\"in{0}\"><title><p>In {0}</p></title><p>inner</p></section>", i);
        if (i == 300) {
            text += "<section id=\"deep\"><title><p>Deep</p></title>";
            for (int k = 0; k < 600; ++k) text += fmt::format("<p>deep {}</p>", k);
            text += "</section><poem><stanza><v>line <a l:href=\"#n1\" type=\"note\">1</a></v></stanza></poem>"
                    "<cite><p>quoted</p></cite><image l:href=\"#gone\"/>";
        }
        text += fmt::format("<p id=\"p{0}\">para {0} <a l:href=\"#p{1}\">to {1}</a> <a l:href=\"#b\">to b</a>", i,
                            (i * 37) % 700);
        if (i % 50 == 0) text += fmt::format(" <a l:href=\"#n{}\" type=\"note\">n</a>", i % 100 == 0 ? 1 : 2);
        if (i % 200 == 7) text += " <a l:href=\"http://example.com/?a&amp;b#c\">escaped</a>";
        text += "</p>";
    }
    text += "<empty-line/></section><section id=\"s2\"><title><p>Two</p></title><p id=\"b\">b <a l:href=\"#p3\">back</a>"
            "</p></section></body>";
    return text +
           "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>note one</p></section>"
           "<section id=\"n2\"><title><p>2</p></title><p>note two <a l:href=\"#p7\">see</a></p></section></body>";
}

}  // namespace

TEST(FreezeChapter, WrittenFormComesOutAsTheTree) {
    struct Case {
        common::OutputFmt fmt;
        common::FootnotesMode mode;
        int pageSize;
    };
    for (const std::string& book : {kLinkedBook, LongSectionBook()}) {
        for (const Case& tc : {Case{common::OutputFmtEpub2, common::FootnotesModeDefault, 0},
                               Case{common::OutputFmtEpub3, common::FootnotesModeFloat, 0},
                               Case{common::OutputFmtKepub, common::FootnotesModeDefault, 0},
                               Case{common::OutputFmtKepub, common::FootnotesModeFloat, 0},
                               Case{common::OutputFmtEpub2, common::FootnotesModeDefault, 3},
                               Case{common::OutputFmtKepub, common::FootnotesModeFloat, 2}}) {
            SCOPED_TRACE(common::String(tc.fmt) + " " + common::String(tc.mode) + " page " +
                         std::to_string(tc.pageSize) + " book of " + std::to_string(book.size()));
            Package tree = Build(book, tc.fmt, tc.mode, false, tc.pageSize);
            Package frozen = Build(book, tc.fmt, tc.mode, true, tc.pageSize);
            EXPECT_EQ(tree.frozen, 0);
            // Every document goes to written form, the notes and long sections (made in
            // pieces) too.
            ExpectSameAsTrees(frozen, tree);
            // Texts held in small pieces, those of documents with links compressed, are
            // fixed across the pieces' ends, in place or into a sink.
            for (bool sink : {false, true}) {
                Package pieces = Build(book, tc.fmt, tc.mode, true, tc.pageSize, Written{0, sink, 2048});
                ExpectSameAsTrees(pieces, tree);
                if (book != kLinkedBook) EXPECT_GT(pieces.packedPieces, 0);
            }
        }
    }
}

namespace {

// Notes whose back-links a nested link leaves without a written reference: n1 keeps
// two of its three, n3 (a second notes body holding nothing else) keeps none, and a
// cite and a poem hold references the floating EPUB 2 notes write as plain text. More
// notes than one piece of the footnotes document takes follow.
std::string DeadBacklinkBook() {
    std::string text = "<body><section id=\"s1\"><title><p>One</p></title><p>a <a l:href=\"#n1\" type=\"note\">1</a> "
                       "b <a l:href=\"#n2\" type=\"note\">2</a></p>";
    std::string many;
    for (int i = 0; i < 300; ++i) {
        text += fmt::format("<p>p{0} <a l:href=\"#m{0}\" type=\"note\">{0}</a> <a l:href=\"#m{0}\">again</a></p>", i);
        many += fmt::format("<section id=\"m{0}\"><title><p>{0}</p></title><p>note m{0}</p></section>", i);
    }
    text += "</section><section id=\"s2\"><title><p>Two</p></title><p>c <a l:href=\"#n1\" type=\"note\">1</a></p>"
            "</section></body>";
    return text +
           "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>note one</p></section>"
           "<section id=\"n2\"><p>note two <a l:href=\"#s1\">see <a l:href=\"#n1\" type=\"note\">x</a></a> and "
           "<a l:href=\"#s2\">also <a l:href=\"#n3\" type=\"note\">y</a></a></p>"
           "<cite><p>quoted <a l:href=\"#n1\" type=\"note\">z</a></p></cite>"
           "<poem><stanza><v>sung <a l:href=\"#m1\" type=\"note\">w</a></v></stanza></poem></section>" +
           many + "</body><body name=\"comments\"><section id=\"n3\"></section></body>";
}

}  // namespace

// The footnotes document made in written form, a few hundred notes at a time, comes out
// as its tree does after the links are fixed: dead back-links taken out with their
// separators and page markers kept, emptied paragraphs gone and the elements they
// leave empty written as empty-element tags.
TEST(FreezeChapter, NotesInPiecesComeOutAsTheTree) {
    struct Case {
        common::OutputFmt fmt;
        common::FootnotesMode mode;
        int pageSize;
    };
    const std::vector<Case> cases = {
        {common::OutputFmtEpub2, common::FootnotesModeDefault, 0},
        {common::OutputFmtEpub2, common::FootnotesModeFloat, 0},
        {common::OutputFmtEpub3, common::FootnotesModeFloat, 0},
        {common::OutputFmtKepub, common::FootnotesModeDefault, 0},
        {common::OutputFmtKepub, common::FootnotesModeFloat, 0},
        // Page markers everywhere, inside back-links too.
        {common::OutputFmtEpub2, common::FootnotesModeDefault, 1},
        {common::OutputFmtEpub2, common::FootnotesModeFloat, 2},
        {common::OutputFmtKepub, common::FootnotesModeDefault, 3},
        {common::OutputFmtEpub3, common::FootnotesModeFloat, 1},
    };
    const std::string book = DeadBacklinkBook();
    for (const Case& tc : cases) {
        SCOPED_TRACE(common::String(tc.fmt) + " " + common::String(tc.mode) + " page " + std::to_string(tc.pageSize));
        Package tree = Build(book, tc.fmt, tc.mode, false, tc.pageSize);
        Package frozen = Build(book, tc.fmt, tc.mode, true, tc.pageSize);
        ExpectSameAsTrees(frozen, tree);
        if (::testing::Test::HasFatalFailure()) continue;
        const std::string& notes = tree.files.back().second;
        // The cases hold what they are meant to: live back-links kept, dead ones taken
        // out (the nested link writes no reference, so the cite's takes the third ref
        // of n1 and the fourth has none).
        EXPECT_THAT(notes, HasSubstr("#ref-n1-2\""));
        EXPECT_THAT(notes, Not(HasSubstr("#ref-n1-4\"")));
        EXPECT_THAT(notes, Not(HasSubstr("#ref-n3-1\"")));
        if (tc.pageSize == 0 && tc.mode == common::FootnotesModeDefault)
            EXPECT_THAT(notes, HasSubstr("<div class=\"footnote\" id=\"n3\"/>"));
        if (tc.pageSize == 0 && tc.fmt == common::OutputFmtEpub2 && tc.mode == common::FootnotesModeFloat)
            EXPECT_THAT(notes, HasSubstr("id=\"comments00001\"/>"));
    }
}

namespace {

// More notes than a piece of the footnotes document takes, each referred to from the
// text; m450 refers to m300 (whose back-link waits for m450 to be written), and m400
// holds a reference inside a link, which is not written, so m550 gets a dead back-link.
std::string PackedNotesBook() {
    std::string text = "<body><section id=\"s1\"><title><p>One</p></title>";
    std::string notes;
    for (int i = 0; i < 600; ++i) {
        text += fmt::format("<p>p{0} <a l:href=\"#m{0}\" type=\"note\">{0}</a> <a l:href=\"#s1\">top</a></p>", i);
        std::string body = fmt::format("note m{}", i);
        if (i == 400) body += " <a l:href=\"#s1\">see <a l:href=\"#m550\" type=\"note\">x</a></a>";
        if (i == 450) body += " <a l:href=\"#m300\" type=\"note\">back</a> <a l:href=\"#s1\">up</a>";
        notes += fmt::format("<section id=\"m{0}\"><title><p>{0}</p></title><p>{1}</p></section>", i, body);
    }
    return text + "</section></body><body name=\"notes\">" + notes + "</body>";
}

}  // namespace

// A footnotes document packed as it is made (its head compressed while nothing in it
// waits for fixing), and documents fixed into a sink piece by piece as the writer
// streams them, come out as the trees do.
TEST(FreezeChapter, PackedAndStreamedDocumentsComeOutAsTheTree) {
    struct Case {
        common::OutputFmt fmt;
        common::FootnotesMode mode;
        int pageSize;
    };
    const std::vector<Case> cases = {
        {common::OutputFmtEpub2, common::FootnotesModeDefault, 0},
        {common::OutputFmtEpub2, common::FootnotesModeFloat, 0},
        {common::OutputFmtEpub3, common::FootnotesModeFloat, 2},
        {common::OutputFmtKepub, common::FootnotesModeDefault, 3},
    };
    struct Book {
        std::string text;
        bool packs;  // its footnotes document starts with a head that can be packed
    };
    for (const Book& book : {Book{PackedNotesBook(), true}, Book{DeadBacklinkBook(), false}, Book{kLinkedBook, false}}) {
        for (const Case& tc : cases) {
            SCOPED_TRACE(common::String(tc.fmt) + " " + common::String(tc.mode) + " page " +
                         std::to_string(tc.pageSize) + " book of " + std::to_string(book.text.size()));
            Package tree = Build(book.text, tc.fmt, tc.mode, false, tc.pageSize);
            for (Written how : {Written{1, false}, Written{1, true}, Written{0, true}, Written{1, true, 1024},
                                Written{0, false, 1024}}) {
                Package frozen = Build(book.text, tc.fmt, tc.mode, true, tc.pageSize, how);
                EXPECT_EQ(frozen.packed, how.packAbove != 0 && book.packs ? 1 : 0);
                ASSERT_EQ(frozen.files.size(), tree.files.size());
                for (std::size_t i = 0; i < tree.files.size(); ++i) {
                    EXPECT_EQ(frozen.files[i].first, tree.files[i].first);
                    EXPECT_TRUE(frozen.files[i].second == tree.files[i].second) << tree.files[i].first;
                }
                EXPECT_EQ(frozen.ids, tree.ids);
            }
            if (book.packs) {
                const std::string& notes = tree.files.back().second;
                EXPECT_THAT(notes, HasSubstr("#ref-m300-2\""));
                EXPECT_THAT(notes, Not(HasSubstr("#ref-m550-2\"")));
            }
        }
    }
}

TEST(FreezeChapter, LinksAreFixedInTheText) {
    Package p = Build(kLinkedBook, common::OutputFmtEpub2, common::FootnotesModeDefault, true);
    ASSERT_GE(p.files.size(), 3u);
    const std::string& one = p.files[0].second;
    // Pointed at the other file; a missing target loses its href; outside links and
    // empty fragments stay.
    EXPECT_THAT(one, HasSubstr("<a class=\"link-internal\" href=\"index00002.xhtml#b\">to b</a>"));
    EXPECT_THAT(one, HasSubstr("<a class=\"link-internal\">lost</a>"));
    EXPECT_THAT(one, HasSubstr("href=\"http://example.com/x#y\""));
    EXPECT_THAT(one, HasSubstr("<a href=\"#a\" class=\"link-internal\">here</a>"));
    // A re-pointed href goes behind the other attributes, as setting it anew does.
    EXPECT_THAT(one, HasSubstr("<a id=\"ref-n1-1\" class=\"link-footnote\" href=\"footnotes.xhtml#n1\">1</a>"));
    // The repeated id is gone from the second paragraph.
    EXPECT_THAT(one, HasSubstr("<p>again</p>"));
    const std::string& two = p.files[1].second;
    EXPECT_THAT(two, HasSubstr("href=\"index00001.xhtml#a\""));
}

TEST(FreezeChapter, DocumentsWithBackLinksKeepTheirTrees) {
    auto tb = Make(kLinkedBook, common::OutputFmtEpub2);
    convert::epub::Renderer r(*tb->c, *tb->st, tb->env->Cfg.Document, tb->log);
    auto res = r.ConvertToXHTML(tb->ctx);
    ASSERT_TRUE(res.has_value());
    int kept = 0;
    for (auto& ch : res->first) {
        if (!ch.Doc) continue;
        bool notes = convert::epub::HoldsFootnoteBodies(*ch.Doc);
        bool frozen = convert::epub::FreezeChapter(ch, tb->log);
        EXPECT_NE(frozen, notes) << ch.Filename();
        EXPECT_EQ(ch.Doc == nullptr, frozen);
        kept += frozen ? 0 : 1;
    }
    EXPECT_EQ(kept, 1);
}

TEST(AddRenderedIDsAround, GivesTheMapOfAllChapters) {
    // Chapters by their file names and ids, in written form.
    auto chapter = [](std::string file, std::vector<std::string> ids) {
        convert::epub::ChapterData ch;
        ch.SetPlace(file);
        ch.Frozen = std::make_shared<convert::epub::FrozenDocument>();
        for (const std::string& id : ids) ch.Frozen->IDs.Insert(id);
        return ch;
    };
    std::vector<convert::epub::ChapterData> chapters;
    chapters.push_back(chapter("front1.xhtml", {"a", "f", "f"}));
    chapters.push_back(chapter("front2.xhtml", {"f", "b", "g"}));
    chapters.push_back(chapter("one.xhtml", {"a", "b", "c"}));
    chapters.push_back(chapter("two.xhtml", {"c", "d"}));
    chapters.push_back(chapter("back.xhtml", {"d", "e", "a"}));
    utils::log::Logger log;
    std::vector<convert::epub::ChapterData> rendered;
    rendered.push_back(chapter("one.xhtml", {"a", "b", "c"}));
    rendered.push_back(chapter("two.xhtml", {"c", "d"}));
    auto ids = convert::epub::CollectRenderedIDs(rendered, log);
    convert::epub::AddRenderedIDsAround(ids, chapters, 2, 4, log);
    auto whole = convert::epub::CollectRenderedIDs(chapters, log);
    auto flat = [](const convert::epub::IDToFileMap& m) {
        std::map<std::string, std::string> out;
        for (const auto& [id, file] : m) out.emplace(id, file);
        return out;
    };
    EXPECT_EQ(flat(ids), flat(whole));
    EXPECT_EQ(ids.at("b"), "front2.xhtml");
    EXPECT_EQ(ids.at("d"), "two.xhtml");
    EXPECT_EQ(ids.at("e"), "back.xhtml");
}

TEST(IDList, KeepsEachIDOnceInTheOrderFirstAdded) {
    convert::epub::IDList list;
    std::vector<std::string> added;
    // Enough ids for the index to grow several times, each added twice, and ids that
    // are prefixes of one another.
    for (int i = 0; i < 3000; ++i) {
        std::string id = "kobo." + std::to_string(i % 1000) + "." + std::to_string(i / 1000);
        auto [pos, fresh] = list.Insert(id);
        EXPECT_TRUE(fresh) << id;
        EXPECT_EQ(pos, added.size());
        added.push_back(id);
        EXPECT_FALSE(list.Insert(id).second);
    }
    EXPECT_EQ(list.Insert("").second, true);
    added.push_back("");
    EXPECT_FALSE(list.Insert("").second);
    ASSERT_EQ(list.size(), added.size());
    std::size_t k = 0;
    for (std::string_view id : list) {
        EXPECT_EQ(id, added[k]);
        EXPECT_EQ(list.Find(id), k);
        ++k;
    }
    EXPECT_EQ(list.Find("kobo.1"), convert::epub::IDList::kNone);
    EXPECT_FALSE(list.Contains("kobo.999.3"));
    list.Release();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.Find("kobo.0.0"), convert::epub::IDList::kNone);
}

TEST(IDToFileMap, FirstFileWinsUnlessClaimed) {
    convert::epub::IDToFileMap m;
    EXPECT_TRUE(m.Add("a", "one.xhtml").second);
    EXPECT_TRUE(m.Add("b", "one.xhtml").second);
    auto [file, fresh] = m.Add("a", "two.xhtml");
    EXPECT_FALSE(fresh);
    EXPECT_EQ(file, "one.xhtml");
    EXPECT_TRUE(m.Add("c", "two.xhtml").second);
    EXPECT_EQ(m.Claim("c", "front.xhtml"), std::optional<std::string>("two.xhtml"));
    EXPECT_EQ(m.Claim("d", "front.xhtml"), std::nullopt);
    // A name met again after another keeps working.
    EXPECT_TRUE(m.Add("e", "one.xhtml").second);
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& [id, f] : m) all.emplace_back(id, f);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a", "one.xhtml"}, {"b", "one.xhtml"}, {"c", "front.xhtml"}, {"d", "front.xhtml"}, {"e", "one.xhtml"}};
    EXPECT_EQ(all, want);
    EXPECT_EQ(m.Find("x"), std::nullopt);
    EXPECT_THROW((void)m.at("x"), std::out_of_range);
    convert::epub::IDToFileMap moved = std::move(m);
    ASSERT_TRUE(moved.Find("e").has_value());
    EXPECT_EQ(*moved.Find("e"), "one.xhtml");
}
