// The debug dump of prepared content.
#include <gtest/gtest.h>

#include "content/content.h"
#include "content/writer_state.h"
#include "fb2/indexes.h"
#include "content/testing.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::BookText;
using content::testing::Description;
using content::testing::ParseBook;

// Fills a content record by hand and compares its dump, and that of a writer state, with the whole
// expected text. Keys sort as text, not by number, so "a10" comes before "a2".
TEST(ContentDump, ModelThenEveryIndexInKeyOrder) {
    Content c;
    c.Book = ParseBook(BookText(Description(),
                                "<body><section id=\"b\"><p>Text<a l:href=\"#n1\">1</a></p><image l:href=\"#img\"/>"
                                "</section><section id=\"a10\"><p>x</p></section><section id=\"a2\"><p>y</p></section>"
                                "</body><body name=\"notes\"><section id=\"n1\"><p>Note</p></section></body>",
                                "<binary id=\"img\" content-type=\"image/png\">AAAA</binary>"));
    ASSERT_TRUE(c.Book);
    c.FootnotesIndex = fb2::BuildFootnotesIndex(*c.Book, {});
    c.IDsIndex = fb2::BuildIDIndex(*c.Book);
    c.LinksRevIndex = fb2::BuildReverseLinkIndex(*c.Book, {});
    auto img = std::make_shared<content::BookImage>();
    img->MimeType = "image/png";
    // The index entry has its own bytes, so the dump shows size[3] for "abc", whatever the binary
    // in the book holds.
    img->Data = "abc";
    img->Dim = {2, 1};
    c.ImagesIndex["img"] = img;
    c.CoverID = "img";
    c.PageSize = 500;
    WriterState st(c);
    // With no backlinks and no pages recorded, the state prints nothing, not even headings.
    EXPECT_EQ(st.String(), "");
    st.CurrentFilename = "index00001.xhtml";
    // This makes page 1, which has no span ID. The next entry is page 2 and returns the span ID
    // "page2". Both land under the current file name, so that name has to be set first.
    st.ForceNewPage("index00001.xhtml");
    st.AddFootnoteBackLinkRef("n1");
    EXPECT_EQ(st.AddPageMapEntry(), "page2");
    // With the name cleared, the second backlink to n1 is recorded with an empty file. Its number
    // still goes on from the first: ref-n1-1, then ref-n1-2.
    st.CurrentFilename = "";
    st.AddFootnoteBackLinkRef("n1");

    // The expected paths are taken from the indexes through the same formatter, so this test fixes
    // the layout of the dump and not the spelling of a path. The IDs asked for must be in the
    // index, because at() throws on a missing key.
    auto path = [&](std::string_view id) { return fb2::FormatRefPath(c.IDsIndex.at(id).Path); };
    // Takes the first link to a target and does not check the lookup, so it may be called only for
    // "img" and "n1", which the book links to.
    auto link = [&](std::string_view to) { return fb2::FormatRefPath(c.LinksRevIndex.find(to)->second[0].Path); };
    const std::string want = c.Book->String() +
                             "\n"
                             "Footnotes index: 1\n"
                             "  Reference[\"n1\"] body[1] section[0]\n"
                             "\n"
                             "Book cover ID: \"img\"\n"
                             "Images index: 1\n"
                             "  Image[\"img\"] mime[\"image/png\"] size[3] dim[2x1]\n"
                             "\n"
                             "IDIndex (5 entries)\n"
                             "  ID=\"a10\" type=\"section\"\n"
                             "    Location Path: " + path("a10") + "\n"
                             "  ID=\"a2\" type=\"section\"\n"
                             "    Location Path: " + path("a2") + "\n"
                             "  ID=\"b\" type=\"section\"\n"
                             "    Location Path: " + path("b") + "\n"
                             "  ID=\"img\" type=\"binary\"\n"
                             "    Location Path: " + path("img") + "\n"
                             "  ID=\"n1\" type=\"section\"\n"
                             "    Location Path: " + path("n1") + "\n"
                             "\n"
                             "ReverseLinkIndex (2 targets, 2 total links)\n"
                             "  Target=\"img\" (1 links)\n"
                             "    Link[0] type=\"block-image\"\n"
                             "      Location Path: " + link("img") + "\n"
                             "  Target=\"n1\" (1 links)\n"
                             "    Link[0] type=\"inline-link\"\n"
                             "      Location Path: " + link("n1") + "\n";
    // Each block begins with an empty line, the first one included, so the text can be put
    // straight after another dump.
    const std::string wantState = "\n"
                             "BackLinkIndex (1 targets, 2 total backlinks)\n"
                             "  Target=\"n1\" (2 backlinks)\n"
                             "    BackLink[0] refID=\"ref-n1-1\" file=\"index00001.xhtml\"\n"
                             "    BackLink[1] refID=\"ref-n1-2\" file=\"\"\n"
                             "\n"
                             "PageMapIndex (1 files, 2 total pages)\n"
                             "  File=\"index00001.xhtml\" (2 pages)\n"
                             "    Page[0] num=1 spanID=\"\"\n"
                             "    Page[1] num=2 spanID=\"page2\"\n";
    EXPECT_EQ(c.String(), want);
    EXPECT_EQ(st.String(), wantState);
    // Since the expected text borrows its paths from the formatter, empty paths would match on
    // both sides. This check rules that out.
    EXPECT_NE(path("b").find("Section"), std::string::npos);  // the paths are real
}

// Without images or indexes the dump is the book alone. A single image brings in the cover line as
// well, even with an empty cover ID. The image has no dimensions set and shows 0x0, and its size 6
// is the length of "<svg/>".
TEST(ContentDump, OnlyNonEmptyBlocks) {
    Content c;
    c.Book = ParseBook(BookText(Description(), "<body><section><p>x</p></section></body>"));
    ASSERT_TRUE(c.Book);
    EXPECT_EQ(c.String(), c.Book->String());

    auto svg = std::make_shared<content::BookImage>();
    svg->MimeType = "image/svg+xml";
    svg->Data = "<svg/>";
    c.ImagesIndex["i"] = svg;
    EXPECT_EQ(c.String(), c.Book->String() +
                              "\nBook cover ID: \"\"\n"
                              "Images index: 1\n"
                              "  Image[\"i\"] mime[\"image/svg+xml\"] size[6] dim[0x0]\n");

    // The free function accepts a null pointer and gives a fixed text for it. For a real record it
    // matches the method.
    EXPECT_EQ(String(nullptr), "<nil Content>");
    EXPECT_EQ(String(&c), c.String());
}
