// The navigation documents: the contents entries (split files, untitled sections,
// shapes), the NCX with its page list, the Adobe page map and the EPUB 3 nav with its
// landmarks and page list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/epub/package_docs.h"
#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::MakeBook;
using convert::epub::testing::TitleInfo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The text goes into the markup unescaped, so an argument with special characters must already be
// written as XML.
std::string T(std::string_view text) { return "<title><p>" + std::string(text) + "</p></title>"; }

// Nested sections split at depth 2, an untitled sub-section after a titled one and an
// untitled chapter with a titled sub-section.
const std::string kNested =
    "<body>" + T("Book") + "<section id=\"c1\">" + T("Chapter 1") + "<section id=\"a\">" + T("A") +
    "<p>a</p><section id=\"a1\">" + T("A1") + "<p>x</p></section></section><section id=\"u\"><p>u</p>" +
    "<section id=\"u1\">" + T("U1") + "<p>y</p></section></section></section>" +
    "<section id=\"c2\"><p>untitled</p><section id=\"b\">" + T("B") + "<p>b</p></section></section></body>";

// Sets up the book without rendering it, so each test still picks its own options. The caller owns
// the result and must keep it alive while it uses the content, the rendered chapters' ID map or
// the ID index.
std::unique_ptr<convert::epub::testing::TestBook> Nested(common::OutputFmt fmt) {
    auto tb = MakeBook(TitleInfo("<book-title>Nested</book-title><lang>en</lang>"), kNested, fmt);
    // Must be set before rendering, since it decides which file a section lands in. With breaks at
    // depth 2, section a opens index00003.xhtml and u opens index00004.xhtml, while a1 and u1 at
    // depth 3 stay in their parents' files.
    tb->c->Book->SetSectionPageBreaks({{2, true}});
    return tb;
}

// Joins level, title, href and id with spaces, giving for example "2 A index00003.xhtml#a
// navpoint-a", so one string comparison covers all four fields and a mismatch prints in readable
// form.
std::vector<std::string> Flat(const std::vector<convert::tocnav::Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(std::to_string(i.level) + " " + i.title + " " + i.href + " " + i.id);
    return out;
}

}  // namespace

// Entries for whole files carry a plain href and the file's base name as id, while sections are
// addressed by fragment and get "navpoint-" before their own id. No entry points at
// index00005.xhtml, because the second chapter has no title.
TEST(NavItems, SplitFilesAndUntitledSections) {
    auto tb = Nested(common::OutputFmtEpub3);
    auto out = convert::epub::testing::Render(*tb);
    // Holds a pointer into the content of tb, so it must not outlive that book.
    convert::epub::IDMap ids(&tb->c->IDsIndex);
    EXPECT_THAT(Flat(convert::epub::CollectNCXNavItems(*tb->c, out.chapters, out.ids, ids)),
                ElementsAre("1 Book index00001.xhtml index00001", "1 Chapter 1 index00002.xhtml index00002",
                            // A was split into a file of its own; its child lives there too.
                            "2 A index00003.xhtml#a navpoint-a", "3 A1 index00003.xhtml#a1 navpoint-a1",
                            // The untitled u gives no entry: its titled child joins A.
                            "3 U1 index00004.xhtml#u1 navpoint-u1",
                            // The untitled chapter's titled sub-section stands at the top.
                            "1 B index00006.xhtml#b navpoint-b"));

    // Nothing listed: the start of the text stands in.
    auto bare = MakeBook(TitleInfo("<book-title>Bare</book-title><lang>en</lang>"),
                         "<body><section id=\"s\"><p>x</p></section></body>", common::OutputFmtEpub2);
    auto out2 = convert::epub::testing::Render(*bare);
    convert::epub::IDMap ids2(&bare->c->IDsIndex);
    // The only section has no title, so the single entry takes its label from the book title and
    // points at the first text file, without a fragment.
    EXPECT_THAT(Flat(convert::epub::CollectNCXNavItems(*bare->c, out2.chapters, out2.ids, ids2)),
                ElementsAre("1 Bare index00001.xhtml index00001"));
}

// The same six entries are written in three shapes. Nesting changes with the shape but playOrder
// does not: Book 1, Chapter 1 2, A 3, A1 4, U1 5, B 6.
TEST(NCX, DepthAndPlayOrderPerShape) {
    struct Case {
        common::TOCType type;
        std::string depth;
        std::string want;  // a piece of the navigation map
    };
    // Each piece is cut where the shapes differ. In the normal one A1 starts while A is still
    // open; for old Kindles A closes first and A1 becomes its sibling, which brings the depth from
    // 3 to 2; in the flat one A1 closes before U1 starts and the depth is 1.
    const std::vector<Case> cases = {
        {common::TOCTypeNormal, "3",
         R"(<navPoint id="navpoint-a" playOrder="3"><navLabel><text>A</text></navLabel><content )"
         R"(src="index00003.xhtml#a"/><navPoint id="navpoint-a1" playOrder="4">)"},
        {common::TOCTypeOldKindle, "2",
         R"(<content src="index00003.xhtml#a"/></navPoint><navPoint id="navpoint-a1" playOrder="4">)"},
        {common::TOCTypeFlat, "1",
         R"(</navPoint><navPoint id="navpoint-a1" playOrder="4"><navLabel><text>A1</text></navLabel><content )"
         R"(src="index00003.xhtml#a1"/></navPoint><navPoint id="navpoint-u1" playOrder="5">)"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(common::String(tc.type));
        // A newly rendered book and a new ID map for every shape, so no ids taken in one pass can
        // affect the next.
        auto tb = Nested(common::OutputFmtEpub2);
        auto out = convert::epub::testing::Render(*tb);
        config::DocumentConfig cfg;
        cfg.TOCType = tc.type;
        convert::epub::IDMap ids(&tb->c->IDsIndex);
        std::string ncx = convert::epub::BuildNCX(*tb->c, *tb->st, out.chapters, cfg, out.ids, ids);
        // One unbroken match from the XML declaration to the start of the map, with the expected
        // depth spliced in. It also shows that no page count follows the depth when the book has
        // no page size.
        EXPECT_THAT(ncx, HasSubstr(R"(<?xml version="1.0" encoding="UTF-8"?><ncx )"
                                   R"(xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head><meta )"
                                   R"(name="dtb:uid" content="0190a0a0-0000-7000-8000-000000000001"/><meta )"
                                   R"(name="dtb:depth" content=")" +
                                   tc.depth + R"("/></head><docTitle><text>Nested</text></docTitle><navMap>)"));
        EXPECT_THAT(ncx, HasSubstr(tc.want));
        // B is the last entry, so its number would shift if a shape dropped or repeated an earlier
        // one.
        EXPECT_THAT(ncx, HasSubstr(R"(<navPoint id="navpoint-b" playOrder="6">)"));
        EXPECT_THAT(ncx, Not(HasSubstr("pageList")));
    }
}

namespace {

// A run with a page map: a long paragraph over small pages.
std::unique_ptr<convert::epub::testing::Run> PagedRun(common::OutputFmt fmt, bool adobe, const config::DocumentConfig& cfg) {
    std::string text;
    // 60 times five characters makes 300, which at 100 a page gives the text four pages: one at
    // the file start and three at markers.
    for (int i = 0; i < 60; ++i) text += "word ";
    auto tb = MakeBook(TitleInfo("<book-title>Paged</book-title><annotation><p>A.</p></annotation><lang>en</lang>"),
                       "<body><section id=\"s\">" + T("One") + "<p>" + text + "</p></section></body>", fmt);
    // The page size and the Adobe flag have to be in place before Generate, which does the
    // rendering and packing.
    tb->c->PageSize = 100;
    tb->c->AdobeDE = adobe;
    convert::epub::testing::AddImage(*tb->c, "cov", "images/img00001.png");
    // Must name the image added just above; the cover made from it takes page 1 and moves the text
    // to page 2.
    tb->c->CoverID = "cov";
    // Ownership of the book passes to the run, so tb is empty from here on.
    return convert::epub::testing::Generate(std::move(tb), cfg);
}

}  // namespace

// The pages are listed in one place only: in the NCX normally, or in a separate page map when the
// Adobe flag is set. The total of 5 is the cover plus four text pages.
TEST(NCX, PageListOrAdobePageMap) {
    config::DocumentConfig cfg;
    // The NCX is expected to carry the plain title "Paged" all the same, so this template must not
    // reach docTitle.
    cfg.Metainformation.TitleTemplate = "{{ .Title }} (templated)";
    auto run = PagedRun(common::OutputFmtEpub2, false, cfg);
    std::string ncx = run->Entry("toc.ncx");
    // Cover page 1, then the text: its first page at the file start, later ones at markers.
    EXPECT_THAT(ncx, HasSubstr(R"(<meta name="dtb:totalPageCount" content="5"/><meta name="dtb:maxPageNumber" )"
                               R"(content="5"/></head><docTitle><text>Paged</text></docTitle>)"));
    EXPECT_THAT(ncx, HasSubstr(R"(<pageList><pageTarget id="page-1" type="normal" value="1"><navLabel><text>1)"
                               R"(</text></navLabel><content src="cover.xhtml"/></pageTarget><pageTarget id="page-2" )"
                               R"(type="normal" value="2"><navLabel><text>2</text></navLabel><content )"
                               R"(src="index00001.xhtml"/></pageTarget><pageTarget id="page-3" type="normal" )"
                               R"(value="3"><navLabel><text>3</text></navLabel><content )"
                               R"(src="index00001.xhtml#page3"/></pageTarget>)"));
    EXPECT_EQ(run->Entry("page-map.xml"), "<missing>");
    EXPECT_THAT(run->Entry("content.opf"), Not(HasSubstr("page-map")));

    // With the Adobe flag the NCX keeps its page totals but loses the list, and the page map takes
    // over the same targets.
    auto adobe = PagedRun(common::OutputFmtKepub, true, {});
    EXPECT_THAT(adobe->Entry("toc.ncx"), HasSubstr(R"(<meta name="dtb:totalPageCount" content="5"/>)"));
    EXPECT_THAT(adobe->Entry("toc.ncx"), Not(HasSubstr("pageList")));
    EXPECT_THAT(adobe->Entry("page-map.xml"),
                HasSubstr(R"(<page-map xmlns="http://www.idpf.org/2007/opf"><page name="1" href="cover.xhtml"/>)"
                          R"(<page name="2" href="index00001.xhtml"/><page name="3" href="index00001.xhtml#page3"/>)"));
    std::string opf = adobe->Entry("content.opf");
    // The spine's page-map attribute refers to this manifest id, so the two have to agree.
    EXPECT_THAT(opf, HasSubstr(R"(<item id="page-map" href="page-map.xml" )"
                               R"(media-type="application/oebps-page-map+xml"/>)"));
    EXPECT_THAT(opf, HasSubstr(R"(<spine toc="ncx" page-map="page-map">)"));
}

TEST(Nav, ContentsLandmarksAndPageList) {
    config::DocumentConfig cfg;
    cfg.TOCPage.Placement = common::TOCPagePlacementAfter;
    cfg.Annotation.Enable = true;
    cfg.Annotation.Title = "About";
    cfg.Annotation.InTOC = true;
    // The Adobe flag is on deliberately: without it, the check below that no page map is written
    // would prove nothing.
    auto run = PagedRun(common::OutputFmtEpub3, true, cfg);
    std::string nav = run->Entry("nav.xhtml");
    // The annotation page takes page 2, so the text starts at 3 here and not at 2 as in the NCX
    // test. The cover and the contents page appear among the landmarks but not in the contents
    // list.
    EXPECT_THAT(nav, HasSubstr(
                         R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html )"
                         R"(xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head>)"
                         R"(<meta charset="utf-8"/><title>Table of Contents</title><link rel="stylesheet" )"
                         R"(type="text/css" href="stylesheet.css"/></head><body><nav epub:type="toc" id="toc" )"
                         R"(role="doc-toc"><h2>Table of Contents</h2><ol><li><a )"
                         R"(href="annotation-page.xhtml">About</a></li><li><a href="index00001.xhtml">One</a></li>)"
                         R"(</ol></nav><nav epub:type="landmarks" id="landmarks" hidden="" style="display: none; )"
                         R"(visibility: hidden;"><h2>Landmarks</h2><ol><li><a epub:type="cover" )"
                         R"(href="cover.xhtml">Cover</a></li><li><a epub:type="toc" href="toc-page.xhtml">Table )"
                         R"(of Contents</a></li><li><a epub:type="bodymatter" href="index00001.xhtml">Start</a>)"
                         R"(</li></ol></nav><nav epub:type="page-list" id="page-list" hidden="" style="display: )"
                         R"(none; visibility: hidden;"><h2>Pages</h2><ol><li><a href="cover.xhtml">1</a></li><li>)"
                         R"(<a href="annotation-page.xhtml">2</a></li><li><a href="index00001.xhtml">3</a></li>)"));
    // The contents page placed after the text takes the last page; EPUB 3 has no
    // Adobe page map.
    EXPECT_THAT(nav, HasSubstr(R"(<li><a href="toc-page.xhtml">7</a></li></ol></nav></body></html>)"));
    EXPECT_EQ(run->Entry("page-map.xml"), "<missing>");

    // Left out of the contents, the annotation is still read.
    cfg.Annotation.InTOC = false;
    // Only InTOC differs in the settings that matter here: the link must vanish from the
    // navigation while the spine still refers to the page.
    auto quiet = PagedRun(common::OutputFmtEpub3, false, cfg);
    EXPECT_THAT(quiet->Entry("nav.xhtml"), Not(HasSubstr(">About</a>")));
    EXPECT_THAT(quiet->Entry("content.opf"), HasSubstr(R"(<itemref idref="annotation-page"/>)"));
}
