// Generated pages: the cover page per format and resize mode, and the contents page
// with its heading, nesting rules, unique id and Kobo paragraphs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/epub/package_docs.h"
#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::MakeBook;
using convert::epub::testing::TitleInfo;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The text goes into the markup as it is, so a caller has to escape characters such as & and <
// itself.
std::string T(std::string_view text) { return "<title><p>" + std::string(text) + "</p></title>"; }

// The smallest useful body, one titled section with one paragraph, for the tests whose result does
// not depend on the text.
const std::string kBody = "<body><section id=\"s\">" + T("One") + "<p>x</p></section></body>";

}  // namespace

TEST(CoverPage, FormatsAndResizeModes) {
    struct Case {
        std::string name;
        common::OutputFmt fmt;
        common::ImageResizeMode mode;
        int width, height;  // of the image; 0 when unknown
        // Each string is looked for on its own, so the order between them is not checked. A single
        // long string pins everything it spans: the epub2 case gives the whole document that way,
        // the others only the parts that differ.
        std::vector<std::string> want;
    };
    // The style expected when the image keeps its proportions: full height with automatic width.
    // The stretch case expects a width of 100% instead.
    const std::string kKeep =
        "html, body { margin: 0; padding: 0; width: 100%; height: 100%; } svg { display: block; width: auto; "
        "height: 100%; margin: 0 auto }";
    const std::vector<Case> cases = {
        {"epub2 keeps the aspect ratio",
         common::OutputFmtEpub2,
         common::ImageResizeModeNone,
         10,
         20,
         {R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" )"
          R"("http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"><html xmlns="http://www.w3.org/1999/xhtml"><head>)"
          R"(<style type="text/css">)" +
              kKeep +
              R"(</style><title>Cover Book</title></head><body><svg version="1.1" )"
              R"(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 20" )"
              R"(preserveAspectRatio="xMidYMid meet"><image x="0" y="0" width="10" height="20" )"
              R"(xlink:href="images/img00001.png"/></svg></body></html>)"}},
        {"kepub3 stretches",
         common::OutputFmtKepub3,
         common::ImageResizeModeStretch,
         10,
         20,
         {R"(<!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">)",
          "svg { display: block; width: 100%; height: 100%; }",
          R"(<body epub:type="cover"><svg version="1.1")",
          R"(viewBox="0 0 100 100" preserveAspectRatio="xMidYMid slice"><image x="0" y="0" width="100" )"
          R"(height="100" xlink:href="images/img00001.png"/>)"}},
        {"unknown size takes the screen",
         common::OutputFmtEpub3,
         common::ImageResizeModeKeepAR,
         0,
         0,
         {R"(viewBox="0 0 1264 1680" preserveAspectRatio="xMidYMid meet"><image x="0" y="0" width="1264" )"
          R"(height="1680")"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh book for each case, because the format is fixed when the book is made and the
        // log sink collects per book. The message count at the end of the loop relies on the sink
        // starting empty.
        auto tb = MakeBook(TitleInfo("<book-title>Cover Book</book-title><lang>en</lang>"), kBody, tc.fmt);
        convert::epub::testing::AddImage(*tb->c, "cov", "images/img00001.png");
        // AddImage gives every image 10 by 20, so the size of the case has to be set after it. The
        // entry also has to exist before its Dim can be reached.
        tb->c->ImagesIndex["cov"]->Dim = {tc.width, tc.height};
        // CoverID is the key in ImagesIndex, not a file name. The expected href,
        // images/img00001.png, is the Filename stored under that key.
        tb->c->CoverID = "cov";
        config::DocumentConfig cfg;
        cfg.Images.Cover.Resize = tc.mode;
        // The screen size is set for every case but should show only when the image size is
        // unknown. A 10 by 20 image gives the viewBox 0 0 10 20, stretching gives 0 0 100 100, and
        // only 0 by 0 falls back to 0 0 1264 1680.
        cfg.Images.Screen.Width = 1264;
        cfg.Images.Screen.Height = 1680;
        auto doc = convert::epub::GenerateCoverPageDoc(*tb->c, cfg, tb->log);
        ASSERT_TRUE(doc);
        std::string text = convert::epub::testing::Serialize(*doc);
        for (const std::string& want : tc.want) EXPECT_THAT(text, HasSubstr(want));
        // This holds for the kepub3 case too: the cover page carries no Kobo spans or wrappers.
        EXPECT_THAT(text, Not(HasSubstr("kobo")));
        EXPECT_EQ(tb->sink->Find("Cover image dimensions not available, using config values").size(),
                  tc.width == 0 ? 1u : 0u);
    }

    // Without a book title the page is titled after the file.
    auto untitled = MakeBook(TitleInfo("<lang>en</lang>"), kBody, common::OutputFmtEpub3);
    convert::epub::testing::AddImage(*untitled->c, "cov", "images/img00001.png");
    untitled->c->CoverID = "cov";
    // A default configuration is enough here, since only the title is checked.
    auto doc = convert::epub::GenerateCoverPageDoc(*untitled->c, {}, untitled->log);
    ASSERT_TRUE(doc);
    // MakeBook names the source /books/test-book.fb2; the folder and the extension are dropped to
    // give test-book.
    EXPECT_THAT(convert::epub::testing::Serialize(*doc), HasSubstr("<title>test-book</title>"));
}

namespace {

// Renders the book first, because the contents page is built from the finished chapters and the
// map of ids already in use. A second renderer over the same content and state then makes the
// page. Every caller also gets the title and the IncludeInTOC flag checked. The result is only
// what lies inside the body, or inside the Kobo wrappers when the book has them.
std::string TOCPage(convert::epub::testing::TestBook& tb, const config::TOCPageConfig& cfg, std::string* id = nullptr) {
    auto out = convert::epub::testing::Render(tb);
    convert::epub::Renderer r(*tb.c, *tb.st, tb.env->Cfg.Document, tb.log);
    auto page = convert::epub::GenerateTOCPage(r, out.chapters, cfg, out.ids);
    EXPECT_FALSE(page.IncludeInTOC);
    EXPECT_EQ(page.Title(), "Table of Contents");
    // Copied into the caller's string, as page ends with this function.
    if (id != nullptr) *id = std::string(page.ID());
    return convert::epub::testing::Inner(convert::epub::testing::Serialize(*page.Doc));
}

}  // namespace

TEST(TOCPage, HeadingNestingAndLinks) {
    // A titled chapter with a titled sub-section, an untitled one after it lending its
    // titled child, and an untitled chapter whose titled sub-section goes to the top.
    auto tb = MakeBook(
        TitleInfo("<author><first-name>Ann</first-name></author><book-title>Book</book-title><lang>en</lang>"),
        "<body><section id=\"c1\">" + T("C1") + "<section id=\"a\">" + T("A") + "<p>a</p></section>" +
            "<section id=\"u\"><section id=\"u1\">" + T("U1") + "<p>b</p></section></section></section>" +
            "<section id=\"c2\"><section id=\"b\">" + T("B") + "<p>c</p></section></section></body>",
        common::OutputFmtEpub3);
    // Sections at depth 2 now start files of their own, which explains the expected links: c1 is
    // file 1, a is file 2, u is file 3 with u1 inside it, and b is file 5. File 4 belongs to c2,
    // which has no title and so gets no entry.
    tb->c->Book->SetSectionPageBreaks({{2, true}});
    config::TOCPageConfig cfg;
    cfg.AuthorsTemplate = "{{ range .Authors }}{{ .FirstName }}{{ end }}";
    // The whole page is compared, so nesting and classes count as well. A chapter links to its
    // file alone, a section adds its id after #. U1 sits below A because its own parent has no
    // title, and B keeps the toc-section class even at the top level.
    EXPECT_EQ(TOCPage(*tb, cfg),
              R"(<div class="toc-body" id="toc-page"><h1 class="toc-title"><span class="toc-title-first">Book</span>)"
              R"(<br class="toc-title-break"/><span class="toc-title-next">Ann</span></h1><ol class="toc-list">)"
              R"(<li class="toc-item"><a class="link-toc" href="index00001.xhtml">C1</a><ol class="toc-list )"
              R"(toc-nested"><li class="toc-item toc-section"><a class="link-toc" href="index00002.xhtml#a">A</a>)"
              R"(<ol class="toc-list toc-nested"><li class="toc-item toc-section"><a class="link-toc" )"
              R"(href="index00003.xhtml#u1">U1</a></li></ol></li></ol></li><li class="toc-item toc-section"><a )"
              R"(class="link-toc" href="index00005.xhtml#b">B</a></li></ol></div>)");
}

TEST(TOCPage, EdgeCases) {
    // The book uses the plain id; the authors template expands to nothing.
    auto tb = MakeBook(TitleInfo("<book-title>Book</book-title><lang>en</lang>"),
                       "<body><section id=\"toc-page\"><p>x</p></section></body>", common::OutputFmtEpub2);
    config::TOCPageConfig cfg;
    // A valid template with an empty result, unlike the broken one further down: the line break
    // and an empty second span stay in the heading.
    cfg.AuthorsTemplate = "{{ if false }}x{{ end }}";
    std::string id;
    std::string page = TOCPage(*tb, cfg, &id);
    // The section already has the id toc-page, so the page takes the first numbered form after it.
    EXPECT_EQ(id, "toc-page-1");
    EXPECT_THAT(page, HasSubstr(R"(<br class="toc-title-break"/><span class="toc-title-next"/></h1>)"));
    // Nothing listed: the start of the text stands in, so the list is never empty.
    EXPECT_THAT(page, HasSubstr(R"(<ol class="toc-list"><li class="toc-item"><a class="link-toc" )"
                                R"(href="index00001.xhtml">Book</a></li></ol>)"));

    // A failing template leaves the heading with the title alone.
    auto bad = MakeBook(TitleInfo("<book-title>Book</book-title><lang>en</lang>"), kBody, common::OutputFmtEpub2);
    // The action is never closed, so the template cannot be expanded. The heading then ends right
    // after the title, with neither break nor second span.
    cfg.AuthorsTemplate = "{{ .Nope";
    EXPECT_THAT(TOCPage(*bad, cfg), HasSubstr(R"(<span class="toc-title-first">Book</span></h1>)"));
    // A separate book keeps this count to the one failure above.
    EXPECT_EQ(bad->sink->Find("Unable to prepare list of authors for TOC").size(), 1u);
}

TEST(TOCPage, KoboParagraphs) {
    auto tb = MakeBook(TitleInfo("<book-title>Book</book-title><lang>en</lang>"),
                       "<body><section id=\"c1\">" + T("C1") + "<section id=\"a\">" + T("A") +
                           "<p>a</p></section></section><section id=\"c2\">" + T("C2") + "<p>b</p></section></body>",
                       common::OutputFmtKepub);
    // Without page breaks at depth 2, section a stays in the file of c1, so its link is
    // index00001.xhtml#a and c2 gets index00002.xhtml.
    std::string page = TOCPage(*tb, {});
    // Heading 1, list 2, C1's nested list 3; C2 has no nested list and uses no number.
    EXPECT_THAT(page, HasSubstr(R"(<span class="toc-title-first"><span class="koboSpan" id="kobo.1.1">Book)"));
    EXPECT_THAT(page, HasSubstr(R"(href="index00001.xhtml"><span class="koboSpan" id="kobo.2.1">C1)"));
    EXPECT_THAT(page, HasSubstr(R"(href="index00001.xhtml#a"><span class="koboSpan" id="kobo.3.1">A)"));
    // The first number rises when a list opens and does not go back when a nested one closes.
    // After A at 3.1 the outer list therefore continues with C2 at 3.2, not 2.2, which keeps every
    // id on the page different.
    EXPECT_THAT(page, HasSubstr(R"(href="index00002.xhtml"><span class="koboSpan" id="kobo.3.2">C2)"));
}
