// Chapter documents: split points and names, skeletons, titles and nested sections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::Inner;
using convert::epub::testing::Make;
using convert::epub::testing::Render;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One book, the depths at which it breaks and the files expected from it. The entries of files and
// holds match by position, so a file with nothing to check still needs an empty entry in holds.
struct SplitCase {
    std::string name;
    std::string bodies;
    // Section depth, with 1 for a section directly in the body, to whether sections there start a
    // new file. Sections at depth 1 get their own files even when the map is empty.
    std::map<int, bool> breaks;
    std::vector<std::string> files;
    // Per file, texts its content must hold.
    std::vector<std::vector<std::string>> holds;
};

// The text goes in as markup without escaping, so it must not hold characters such as < or &.
std::string T(std::string_view text) { return "<title><p>" + std::string(text) + "</p></title>"; }

}  // namespace

TEST(ConvertToXHTML, SplitPointsAndNames) {
    // Names count up in reading order, but a name whose id occurs in the book is passed over. In
    // the last case index00003 and index00003-1 are both ids of the book, so the third file
    // becomes index00003-2.xhtml, while its main div keeps the section's own id index00003.
    // Heading styles follow the number of titled levels rather than plain depth: B inside an
    // untitled section is written as a chapter with h1, but inside the titled Top it gets h2.
    const std::vector<SplitCase> cases = {
        {"intro and untitled sections",
         "<body>" + T("Book") + "<section id=\"s1\"><p>a</p></section><section id=\"s2\"><p>b</p></section></body>",
         {},
         {"index00001.xhtml", "index00002.xhtml", "index00003.xhtml"},
         {{"<div class=\"main-body\" id=\"index00001\"><div class=\"body-title\"><h1 class=\"body-title-header\">"},
          {"<div class=\"main-body\" id=\"s1\"><p>a</p></div>"},
          {"<div class=\"main-body\" id=\"s2\"><p>b</p></div>"}}},
        {"nested sections split at depth 2",
         "<body><section id=\"top\">" + T("Top") + "<section id=\"B\">" + T("B") +
             "<p>b</p></section><section id=\"C\">" + T("C") + "<p>c</p></section></section></body>",
         {{2, true}},
         {"index00001.xhtml", "index00002.xhtml", "index00003.xhtml"},
         {{"<div class=\"main-body\" id=\"top\"><div class=\"chapter-title\">"},
          {"<div class=\"main-body\" id=\"B\"><div class=\"section-title section-title-h2\"><h2", "<p>b</p>"},
          {"<div class=\"main-body\" id=\"C\">", "<p>c</p>"}}},
        {"nested sections in place without a rule",
         "<body><section id=\"top\">" + T("Top") + "<section id=\"B\">" + T("B") +
             "<p>b</p></section><section id=\"C\"><p>c</p></section></section></body>",
         {},
         {"index00001.xhtml"},
         {{"<div class=\"section\" id=\"B\"><div class=\"section-title section-title-h2\"><h2 "
           "class=\"section-title-header\">",
           "<div class=\"section\" id=\"C\"><p>c</p></div>"}}},
        {"untitled parent styles children as chapters",
         "<body><section id=\"top\"><section id=\"B\">" + T("B") + "<p>b</p></section></section></body>",
         {},
         {"index00001.xhtml"},
         {{"<div class=\"section\" id=\"B\"><div class=\"chapter-title\"><h1 class=\"chapter-title-header\">"}}},
        {"deep split inside a non-breaking section carries the sibling along",
         "<body><section id=\"top\">" + T("Top") + "<section id=\"A\">" + T("A") + "<section id=\"X\">" + T("X") +
             "<p>x</p></section><p>a-tail</p></section><section id=\"D\">" + T("D") +
             "<p>d</p></section></section></body>",
         {{3, true}},
         {"index00001.xhtml", "index00002.xhtml", "index00003.xhtml"},
         {{"<div class=\"section\" id=\"A\">"},
          // What followed X inside A stays in reading order, at the end of X's file.
          {"<div class=\"main-body\" id=\"X\"><div class=\"section-title section-title-h3\"><h3",
           "<p>x</p><p>a-tail</p></div>"},
          // D travels with the split and keeps its depth and titled depth.
          {"<div class=\"main-body\" id=\"D\"><div class=\"section-title section-title-h3\"><h3"}}},
        {"content mixed with breaking sections is kept in reading order",
         "<body><section id=\"top\">" + T("Top") + "<section id=\"B\">" + T("B") +
             "<p>b</p></section><p>tail</p><section id=\"C\">" + T("C") +
             "<p>c</p></section><p>end</p></section></body>",
         {{2, true}},
         {"index00001.xhtml", "index00002.xhtml", "index00003.xhtml"},
         {{}, {"<p>b</p><p>tail</p></div>"}, {"<p>c</p><p>end</p></div>"}}},
        {"book ids are never taken",
         "<body><section id=\"a\"><p>1</p></section><section id=\"b\"><p>2</p></section>"
         "<section id=\"index00003\"><p id=\"index00003-1\">3</p></section></body>",
         {},
         {"index00001.xhtml", "index00002.xhtml", "index00003-2.xhtml"},
         {{}, {}, {"<div class=\"main-body\" id=\"index00003\">"}}},
    };
    for (const SplitCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto tb = Make(tc.bodies, common::OutputFmtEpub2);
        // Has to be set before Render, because the book is cut into files while it is rendered.
        tb->c->Book->SetSectionPageBreaks(tc.breaks);
        auto out = Render(*tb);
        // Stops the test when the list differs, since the loop below looks documents up by these
        // names.
        ASSERT_THAT(out.Files(), ElementsAreArray(tc.files));
        // Walks files and holds side by side; an empty entry in holds checks nothing beyond the
        // name of the file.
        for (std::size_t i = 0; i < tc.files.size(); ++i)
            for (const std::string& want : tc.holds[i]) EXPECT_THAT(Inner(out.Doc(tc.files[i])), HasSubstr(want));
    }
}

TEST(ConvertToXHTML, ChapterRecordsTitlesAndContents) {
    auto tb = Make("<body>" + T("The Book") + "<section id=\"s1\"><p>a</p></section>" + "<section id=\"s2\">" +
                       T("Two") + "<p>b</p></section></body>",
                   common::OutputFmtEpub2);
    auto out = Render(*tb);
    // The titled body takes a record of its own ahead of its two sections, so s1 is at index 1 and
    // s2 at index 2.
    ASSERT_EQ(out.chapters.size(), 3u);
    EXPECT_EQ(out.chapters[0].Title(), "The Book");
    EXPECT_TRUE(out.chapters[0].IncludeInTOC);
    // An untitled section still gets a placeholder title, as its document needs something in the
    // head; it is the contents list that leaves it out.
    EXPECT_EQ(out.chapters[1].Title(), "[No Title]");
    EXPECT_FALSE(out.chapters[1].IncludeInTOC);
    EXPECT_EQ(out.chapters[2].Title(), "Two");
    EXPECT_TRUE(out.chapters[2].IncludeInTOC);
    ASSERT_TRUE(out.chapters[2].Section);
    // The record leads back to the section it was made from, here the second section of the book
    // in the third chapter.
    EXPECT_EQ(out.chapters[2].Section->ID, "s2");
    // The title in the record and the one in the head of the document must agree.
    EXPECT_THAT(out.Doc("index00003.xhtml"), HasSubstr("<title>Two</title>"));

    // Listing untitled chapters is a setting of the run.
    auto listed = Make("<body><section id=\"s1\"><p>a</p></section></body>", common::OutputFmtEpub2);
    // Changed before Render, which sets the flag on the chapter records. The placeholder title
    // stays the same; what changes is that the chapter is listed.
    listed->env->Cfg.Document.TOCPage.ChaptersWithoutTitle = true;
    auto out2 = Render(*listed);
    ASSERT_EQ(out2.chapters.size(), 1u);
    EXPECT_EQ(out2.chapters[0].Title(), "[No Title]");
    EXPECT_TRUE(out2.chapters[0].IncludeInTOC);
}

TEST(ConvertToXHTML, SkeletonPerFormat) {
    auto epub2 = Make("<body><section id=\"s\"><p>a</p></section></body>", common::OutputFmtEpub2);
    std::string doc2 = Render(*epub2).Doc("index00001.xhtml");
    // A single run of text fixes the order of the parts and the lack of white space between them:
    // declaration, doctype, root with both namespaces, stylesheet link, title, then the body.
    EXPECT_THAT(doc2,
                HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE html PUBLIC "
                          "\"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                          "<head><link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/>"
                          "<title>[No Title]</title></head><body><div class=\"main-body\""));

    // Two sections make two files. With a single file, a span counter that ran on from one
    // document to the next would go unnoticed.
    auto kepub3 = Make("<body><section id=\"s\"><p>a</p></section><section id=\"t\"><p>b</p></section></body>",
                       common::OutputFmtKepub3);
    auto out = Render(*kepub3);
    for (const std::string& file : out.Files()) {
        std::string doc = out.Doc(file);
        EXPECT_THAT(doc, HasSubstr("<!DOCTYPE html><html"));
        // The two Kobo wrappers must stand outside the main div, directly inside the body, in both
        // files.
        EXPECT_THAT(doc, HasSubstr("<body><div id=\"book-columns\"><div id=\"book-inner\"><div class=\"main-body\""));
        // Every document numbers its spans from the first paragraph again.
        EXPECT_THAT(doc, HasSubstr("<span class=\"koboSpan\" id=\"kobo.1.1\">"));
    }
}

TEST(ConvertToXHTML, TitleLinesAndHeadingLevels) {
    std::string deep = "<p>x</p>";
    // Wraps from the inside out, so d6 ends up outermost and d0 innermost. Below the titled
    // section s at depth 1, d6 is at depth 2 and d0 at depth 8, which takes the headings past h6.
    for (int i = 0; i < 7; ++i) deep = "<section id=\"d" + std::to_string(i) + "\">" + T("L") + deep + "</section>";
    auto tb = Make("<body><section id=\"s\"><title><p>One</p><p>Two</p><empty-line/><p>Three</p></title>" + deep +
                       "</section></body>",
                   common::OutputFmtEpub2);
    std::string doc = Inner(Render(*tb).Doc("index00001.xhtml"));
    // The first line has a class of its own and later lines share another. An empty line does not
    // add a second break: between Two and Three there is one br, with the emptyline class in place
    // of the usual one.
    EXPECT_THAT(doc,
                HasSubstr("<h1 class=\"chapter-title-header\"><span class=\"chapter-title-header-first\">One</span>"
                          "<br class=\"chapter-title-header-break\"/>"
                          "<span class=\"chapter-title-header-next\">Two</span>"
                          "<br class=\"chapter-title-header-emptyline\"/>"
                          "<span class=\"chapter-title-header-next\">Three</span></h1>"));
    // Titled depth 8 is written as h6.
    EXPECT_THAT(doc, HasSubstr("<div class=\"section-title section-title-h6\"><h6 class=\"section-title-header\">"));
    // HTML has no heading below h6, so depths 7 and 8 must not give tags of their own.
    EXPECT_THAT(doc, Not(HasSubstr("<h7")));
}

TEST(ConvertToXHTML, SectionsInsideCitesEpigraphsAndAnnotationsAreWrittenInPlace) {
    auto tb = Make("<body><section id=\"s\">" + T("S") + "<epigraph><section id=\"ep\">" + T("E") +
                       "<p>in epigraph</p></section></epigraph>"
                       "<annotation><section id=\"an\"><p>in annotation</p></section></annotation>"
                       "<cite><section id=\"ci\"><p>in cite</p></section></cite>"
                       "<p>after</p></section></body>",
                   common::OutputFmtEpub2);
    // Both depths at which the inner sections could count are set to break. Without these rules a
    // single file would prove nothing, as nested sections stay in place by default.
    tb->c->Book->SetSectionPageBreaks({{2, true}, {3, true}});
    auto out = Render(*tb);
    // One file shows that a section inside an epigraph, annotation or cite starts no document of
    // its own, even at a breaking depth.
    ASSERT_THAT(out.Files(), ElementsAre("index00001.xhtml"));
    std::string doc = Inner(out.Doc("index00001.xhtml"));
    // The text must also survive: not splitting must not mean dropping the inner sections, and the
    // paragraph after them has to stay in the same file.
    for (const char* want : {"in epigraph", "in annotation", "in cite", "<p>after</p>"})
        EXPECT_THAT(doc, HasSubstr(want));
}

TEST(ConvertToXHTML, EpigraphsPoemsAndCites) {
    auto tb = Make(
        "<body><section id=\"s\"><epigraph><p>ep</p><text-author>Auth</text-author></epigraph>"
        "<poem id=\"po\"><title><p>Poem</p></title><stanza><v>line</v></stanza>"
        "<text-author>Poet</text-author><date>spring 1901</date></poem>"
        "<cite id=\"ci\"><p>quoted</p><subtitle>sub</subtitle><text-author>Who</text-author></cite>"
        "<subtitle>Sub</subtitle><empty-line/></section></body>",
        common::OutputFmtEpub2);
    std::string doc = Inner(Render(*tb).Doc("index00001.xhtml"));
    EXPECT_THAT(doc, HasSubstr("<div class=\"epigraph\"><p>ep</p><p class=\"text-author\">Auth</p></div>"));
    // The poem's title lines are paragraphs, not headings, so a poem does not enter the heading
    // levels. Its date is free text and must come out word for word, as "spring 1901" names no
    // exact day.
    EXPECT_THAT(doc, HasSubstr("<div class=\"poem\" id=\"po\"><div class=\"poem-title\"><p class=\"poem-title-first\">"
                               "Poem</p></div><div class=\"stanza\"><p class=\"verse\">line</p></div>"
                               "<p class=\"text-author\">Poet</p><p class=\"date\">spring 1901</p></div>"));
    // A subtitle takes its class from where it stands: cite-subtitle inside the cite here,
    // section-subtitle directly in the section below.
    EXPECT_THAT(doc, HasSubstr("<blockquote id=\"ci\" class=\"cite\"><p>quoted</p><p class=\"cite-subtitle\">sub</p>"
                               "<p class=\"text-author\">Who</p></blockquote>"));
    EXPECT_THAT(doc, HasSubstr("<p class=\"section-subtitle\">Sub</p><div class=\"emptyline\"/>"));
}

TEST(ConvertToXHTML, CancelledContext) {
    auto tb = Make("<body><section id=\"s\"><p>a</p></section></body>", common::OutputFmtEpub2);
    std::stop_source stop;
    // Requested before the renderer starts, so the outcome does not hang on timing: the token is
    // already stopped when ConvertToXHTML first looks at it.
    stop.request_stop();
    tb->ctx.stop = stop.get_token();
    // The renderer is driven directly because the test needs the result itself, with its error,
    // rather than finished output.
    convert::epub::Renderer r(*tb->c, *tb->st, tb->env->Cfg.Document, tb->log);
    auto res = r.ConvertToXHTML(tb->ctx);
    ASSERT_FALSE(res.has_value());
    // Cancelling has an error of its own, so that a caller can tell it from a rendering that
    // failed.
    EXPECT_TRUE(res.error().Is(common::ErrCanceled()));
}

// Finished chapters without links go to the writer while the book renders, in reading
// order: once one has a link to fix, it and every later chapter wait for the end.
TEST(ConvertToXHTML, FinishedChaptersAreWrittenInOrderUntilOneHasLinks) {
    // The link in the third section points back to a, whose chapter has been written by then. Its
    // target can be resolved only if the id outlives the content of that chapter.
    const std::string bodies =
        "<body><section id=\"a\">" + T("A") + "<p>one</p></section>"
        "<section>" + T("B") + "<p>two</p></section>"
        "<section>" + T("C") + "<p>see <a l:href=\"#a\">one</a></p></section>"
        "<section>" + T("D") + "<p>four</p></section></body>";
    auto tb = Make(bodies, common::OutputFmtEpub2);
    convert::epub::Renderer r(*tb->c, *tb->st, tb->env->Cfg.Document, tb->log);
    // The callback below reads the written form of a chapter from Frozen, so freezing is switched
    // on along with it.
    r.FreezeFinishedDocuments(true);
    std::vector<std::string> written;
    // Runs during ConvertToXHTML, once for each chapter that is ready. The text has to be taken
    // here, since Frozen is gone from a written chapter afterwards; returning Ok lets the
    // rendering go on.
    r.WriteFinishedDocuments([&](convert::epub::ChapterData& ch) -> common::Status {
        EXPECT_THAT(ch.Frozen->Text, HasSubstr("<title>" + std::string(ch.Title()) + "</title>"));
        written.emplace_back(ch.Filename());
        return common::Ok();
    });
    auto res = r.ConvertToXHTML(tb->ctx);
    ASSERT_TRUE(res.has_value());
    // C has the link and is held back, and D waits behind it although it has none, because writing
    // D first would break the reading order.
    EXPECT_THAT(written, ElementsAre("index00001.xhtml", "index00002.xhtml"));
    // The result is a pair: the chapters, and the map from id to the file that holds it.
    const auto& chapters = res->first;
    ASSERT_EQ(chapters.size(), 4u);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        SCOPED_TRACE(chapters[i].Filename());
        // Written tells the caller which chapters are done, so that it writes just the remaining
        // two, at index 2 and 3.
        EXPECT_EQ(chapters[i].Written, i < 2);
        // A written chapter is let go whole; the others wait in written form.
        EXPECT_EQ(chapters[i].Frozen == nullptr, i < 2);
        if (i >= 2) {
            EXPECT_THAT(chapters[i].Frozen->Text, HasSubstr("<title>"));
        }
    }
    // The written chapters still answer for their ids.
    EXPECT_EQ(res->second.at("a"), "index00001.xhtml");

    // A failed write ends the rendering with its error.
    auto tb2 = Make(bodies, common::OutputFmtEpub2);
    convert::epub::Renderer r2(*tb2->c, *tb2->st, tb2->env->Cfg.Document, tb2->log);
    r2.FreezeFinishedDocuments(true);
    r2.WriteFinishedDocuments(
        [](convert::epub::ChapterData&) -> common::Status { return common::Fail(common::Error("disk full")); });
    // The first chapter has no links, so the callback is reached and fails while the book is still
    // rendering. Its error must come back as it is, not be replaced by one of the renderer.
    auto failed = r2.ConvertToXHTML(tb2->ctx);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().Message(), "disk full");
}

TEST(CollectRenderedIDs, FirstFileWinsAndDuplicatesAreLogged) {
    auto tb = Make(
        "<body><section id=\"s1\"><p id=\"dup\">a</p></section><section id=\"s2\"><p id=\"dup\">b</p>"
        "<p><a l:href=\"#dup\">to dup</a></p></section></body>",
        common::OutputFmtEpub2);
    auto out = Render(*tb);
    // Both files hold dup; the one earlier in reading order keeps the entry, and the later one
    // must not overwrite it.
    EXPECT_EQ(out.ids.at("dup"), "index00001.xhtml");
    // Drops what Render has logged, so that the count below covers the single direct call.
    tb->sink->Clear();
    convert::epub::CollectRenderedIDs(out.chapters, tb->log);
    auto logged = tb->sink->Find("Duplicate XHTML id rendered in multiple files");
    ASSERT_EQ(logged.size(), 1u);
    // The record names both files, the one that kept the id and the one that lost it, so the clash
    // can be found in the book.
    EXPECT_EQ(utils::log::FieldText(logged[0], "first_file"), "index00001.xhtml");
    EXPECT_EQ(utils::log::FieldText(logged[0], "duplicate_file"), "index00002.xhtml");
    // The second file has a dup of its own, yet its link leads to the first file: links follow the
    // map, not the nearest element.
    EXPECT_THAT(out.Doc("index00002.xhtml"),
                HasSubstr("<a class=\"link-internal\" href=\"index00001.xhtml#dup\">to dup</a>"));
}

TEST(CollectRenderedIDs, KoboSpansStayOutOfTheMap) {
    // Two files that both start their spans at kobo.1.1, and a book id of the span form
    // (written under a mapped name) that a link names.
    auto tb = Make(
        "<body><section><p id=\"kobo.1.1\">a</p></section>"
        "<section><p>b</p><p><a l:href=\"#kobo.1.1\">to it</a></p></section></body>",
        common::OutputFmtKepub);
    auto out = Render(*tb);
    // Find gives nullopt for a missing id. Span ids start over in each file, so an entry for one
    // could not say which file is meant.
    EXPECT_EQ(out.ids.Find("kobo.1.1"), std::nullopt);
    EXPECT_EQ(out.ids.Find("kobo.2.1"), std::nullopt);
    // The book's own kobo.1.1 would clash with a span id, so it is written and mapped under a
    // prefixed name. The link to it is changed in the same way, or it would land on a span.
    EXPECT_EQ(out.ids.at("zv-kobo.1.1"), "index00001.xhtml");
    EXPECT_THAT(out.Doc("index00002.xhtml"), HasSubstr("href=\"index00001.xhtml#zv-kobo.1.1\""));
    tb->sink->Clear();
    const auto again = convert::epub::CollectRenderedIDs(out.chapters, tb->log);
    // Collecting again from the finished chapters must find the same number of ids, so the spans
    // are left out on this pass too.
    EXPECT_EQ(again.size(), out.ids.size());
    // (The Kobo wrappers repeat in every file; the spans are not met at all.)
    for (const auto& rec : tb->sink->Find("Duplicate XHTML id rendered in multiple files"))
        EXPECT_FALSE(utils::log::FieldText(rec, "id").starts_with("kobo.")) << utils::log::FieldText(rec, "id");
}

TEST(ChapterData, PlaceGivesFileFragmentIDAndTitle) {
    // The first three fields are put into the chapter and id is what it must answer. The id is the
    // anchor where there is one, otherwise the file name without its extension: footnotes.xhtml
    // with notes00000 gives notes00000, index00001.xhtml alone gives index00001.
    struct Case {
        std::string file, anchor, title;
        std::string_view id;
    };
    // Has to outlive cases, because the id of the third case is a view into this string rather
    // than a copy.
    const std::string longFile = std::string(40, 'f') + ".xhtml";
    const std::vector<Case> cases = {
        {"index00001.xhtml", "", "Chapter 12345", "index00001"},  // all of it in place
        {"footnotes.xhtml", "notes00000", "Notes", "notes00000"},  // past the room in place
        {longFile, "", "", std::string_view(longFile).substr(0, 40)},
        {"index00002.xhtml", "", "A title of a chapter far too long to be kept in place", "index00002"},
        {"", "", "Untitled", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + "#" + c.anchor + " " + c.title);
        convert::epub::ChapterData ch;
        // Old values come first, with a long file name, so that the real ones have to replace them
        // fully; leftovers would show in the short and empty cases.
        ch.SetTitle("A stale title");
        ch.SetPlace("stale-name-long-enough-for-the-heap.xhtml", "x");
        ch.SetTitle(c.title);
        ch.SetPlace(c.file, c.anchor);  // the title stays
        EXPECT_EQ(ch.Filename(), c.file);
        EXPECT_EQ(ch.AnchorID(), c.anchor);
        EXPECT_EQ(ch.ID(), c.id);
        // The # is written just when there is an anchor, so an empty place gives an empty link.
        EXPECT_EQ(ch.Href(), c.anchor.empty() ? c.file : c.file + "#" + c.anchor);
        EXPECT_EQ(ch.Title(), c.title);
        // The argument is a view into the title that is being replaced, so the old text must not
        // be freed or overwritten before it is copied. "Chapter 12345" has 13 characters and is
        // cut at 6, which leaves "r 12345".
        ch.SetTitle(ch.Title().substr(ch.Title().size() / 2));  // a part of itself
        EXPECT_EQ(ch.Title(), std::string_view(c.title).substr(c.title.size() / 2));
        // A title of a new length must not disturb the file and anchor kept beside it.
        EXPECT_EQ(ch.Href(), c.anchor.empty() ? c.file : c.file + "#" + c.anchor);
        // The copy is made before the move, and ch is not read after it; both results are compared
        // with each other instead.
        convert::epub::ChapterData copy = ch;
        convert::epub::ChapterData moved = std::move(ch);
        EXPECT_EQ(copy.Href(), moved.Href());
        EXPECT_EQ(copy.Title(), moved.Title());
        // Assigns over a chapter that already has contents, which is a different path from
        // building a new copy.
        copy = moved;
        EXPECT_EQ(copy.Href(), moved.Href());
        EXPECT_EQ(copy.Title(), moved.Title());
    }
}

TEST(InlineText, TakesAPartOfItself) {
    // In place and on the heap, a part of the text given back to it.
    for (const std::size_t size : {std::size_t(10), std::size_t(31), std::size_t(32), std::size_t(200)}) {
        std::string text;
        // The letters run from a to z and start over, so text moved by a few places differs from
        // what is expected.
        for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
        convert::epub::InlineText t(text);
        EXPECT_EQ(t.View(), text);
        // Source and target overlap here, with the source three characters further on: for size
        // 10, "abcdefghij" must become "defghij".
        t.Assign(t.View().substr(3));
        EXPECT_EQ(t.View(), std::string_view(text).substr(3));
        // Shrinks to "de". For the longest size the two characters are taken out of a much longer
        // text, which must stay readable until they are copied.
        t.Assign(t.View().substr(0, 2));
        EXPECT_EQ(t.View(), std::string_view(text).substr(3, 2));
    }
}
