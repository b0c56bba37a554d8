// The model dump and reference paths.
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::Fixture;
using fb2::testing::ParseText;

// The whole dump of a small book that uses every part of the model. Set
// ZEVO_UPDATE_GOLDEN=1 to rewrite the expected text after an intended change.
TEST(Dump, GoldenBook) {
    // ParseText hands back a holder whose book member is a result, so the assertion has to come
    // before Book() is used: a failed read ends the test here with its message.
    auto p = ParseText(Fixture("golden.fb2"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    std::string got = p.Book().String();
    const std::string path = std::string(ZEVO_TEST_FIXTURES) + "/fb2/golden.dump.txt";
    // Only the presence of the variable counts, so a value of 0 rewrites the file too. The
    // temporary stream is closed at the end of its statement, and GTEST_SKIP returns, so a
    // rewriting run never compares the text with itself.
    if (std::getenv("ZEVO_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << got;
        GTEST_SKIP() << "rewrote " << path;
    }
    // Both sides are raw bytes: the stream above opens in binary mode, so line endings are part of
    // the match.
    EXPECT_EQ(got, zevo::testing::ReadFileBytes(path));
}

// Builds the model by hand, without the reader, and dumps it twice: once empty, then with fields
// filled on the same book. The second dump is checked at its head and tail only, because the lines
// of the empty Description in between are pinned by the first.
TEST(Dump, FieldsSetAfterReading) {
    EXPECT_EQ(fb2::String(nullptr), "<nil FictionBook>");

    FictionBook b;
    // An empty book still writes its Description, TitleInfo and DocumentInfo, while empty groups
    // such as Stylesheets and VignetteIDs leave no line. An unset language shows as "und" and an
    // unset date as the first day of year 1.
    EXPECT_EQ(b.String(),
              "FictionBook\n"
              "  Description\n"
              "    TitleInfo lang=\"und\" srcLang=\"und\"\n"
              "      BookTitle: \n"
              "    DocumentInfo id=\"\" version=\"\"\n"
              "      Date value=\"0001-01-01 00:00:00 +0000 UTC\" display=\"\"\n");

    b.NotFoundImageID = "not-found-0";
    b.VignetteIDs[common::VignettePosChapterEnd()] = "chapter-end-0";
    // push_back gives a reference to the new element. Each such reference is used up before its
    // own container gets another element, an order to keep when adding records here.
    Stylesheet& css = b.Stylesheets.push_back(Stylesheet{});
    css.Type = "text/css";
    css.Data = "p{}";
    // The two resources differ in what the dump derives: "xyz" gives bytes=3 and the true flag
    // adds the "[loaded from file]" mark, while empty data gives bytes=0 and the false flag adds
    // nothing.
    css.Resources.push_back(StylesheetResource{"fonts/a.ttf", "a.ttf", "font/ttf", "xyz", "fonts/a.ttf", true});
    css.Resources.push_back(StylesheetResource{"#f", "f", "font/otf", "", "fonts/f.otf", false});
    Body& body = b.Bodies.push_back(Body{});
    // A number cast straight into the enum; the dump must still write a kind for it, here "other".
    body.Kind = static_cast<BodyKind>(7);
    Section& s = body.Sections.push_back(Section{});
    s.Image = MakePtr<Image>(Image{"#i", "", "", "", ""});
    s.Content.push_back(FlowItem{}).Kind = "foo";
    s.Content.push_back(FlowItem{}).Kind = "paragraph";  // no paragraph: nothing written
    Paragraph para;
    // An image segment with no image set is written as "InlineImage[0] (missing)", unlike a
    // paragraph item with no paragraph, which leaves no line.
    para.Text.push_back(InlineSegment{}).Kind = "image";
    InlineSegment& txt = para.Text.push_back(InlineSegment{});
    txt.Kind = "text";
    txt.Text = "a\u00a0b\u00ad";
    InlineSegment& hidden = txt.Children.push_back(InlineSegment{});  // a text segment's children are not shown
    hidden.Kind = "text";
    hidden.Text = "hidden";
    // This is item 2. The silent item before it still uses up an index, so the dump goes from
    // FlowItem[0] to Paragraph[2].
    FlowItem& pi = s.Content.push_back(FlowItem{});
    pi.Kind = "paragraph";
    // The paragraph is moved, so its segments must all be in place before this line.
    pi.SetParagraph(MakePtr<Paragraph>(std::move(para)));
    FlowItem& empty = s.Content.push_back(FlowItem{});
    empty.Kind = "paragraph";
    // A paragraph that exists but is empty gets its own line, without a Segments heading below it.
    empty.SetParagraph(MakePtr<Paragraph>());

    std::string dump = b.String();
    EXPECT_THAT(dump, ::testing::StartsWith("FictionBook\n"
                                            "  NotFoundImageID=\"not-found-0\"\n"
                                            "  VignetteIDs: 1\n"
                                            "    Vignette[chapter-end]=\"chapter-end-0\"\n"
                                            "  Stylesheets: 1\n"
                                            "    Stylesheet[0] type=\"text/css\" bytes=3\n"
                                            "      Resources: 2\n"
                                            "        Resource[0] url=\"fonts/a.ttf\" id=\"a.ttf\" mime=\"font/ttf\" "
                                            "filename=\"fonts/a.ttf\" bytes=3 [loaded from file]\n"
                                            "        Resource[1] url=\"#f\" id=\"f\" mime=\"font/otf\" "
                                            "filename=\"fonts/f.otf\" bytes=0\n"
                                            "  Description\n"));
    EXPECT_THAT(dump, ::testing::EndsWith("  Body[0] name=\"\" lang=\"\" kind=\"other\"\n"
                                          "    Section[0] id=\"\" lang=\"\"\n"
                                          "      Image href=\"#i\" type=\"\" alt=\"\" title=\"\" id=\"\"\n"
                                          "      FlowItem[0] kind=\"foo\"\n"
                                          "      Paragraph[2] id=\"\" lang=\"\" style=\"\" special=false\n"
                                          "        Segments\n"
                                          "          InlineImage[0] (missing)\n"
                                          "          Text[1]: \"a\\u00a0b\\u00ad\"\n"
                                          "      Paragraph[3] id=\"\" lang=\"\" style=\"\" special=false\n"));
}

// A path holds pointers to these local records, so they must outlive the calls below. Just the
// fields that the expected texts show are filled in.
TEST(Dump, ReferencePaths) {
    Description desc;
    Author author;
    author.FirstName = "Jane";
    author.LastName = "Doe";
    author.ID = "a1";
    Body body;
    body.Name = "notes";
    body.Kind = BodyFootnotes;
    Section section;
    section.ID = "ch1";
    FlowItem item;
    item.Kind = "paragraph";
    Paragraph para;
    para.ID = "p7";
    InlineSegment seg;
    seg.Kind = "link";
    InlineImage inl;
    inl.Href = "#c";
    Image img;
    img.Href = "#i";
    img.ID = "im";
    Title title;
    TableCell cell;
    BinaryObject bin;
    bin.ID = "b";
    Flow flow;
    flow.ID = "f";
    Epigraph ep;
    Poem poem;
    poem.ID = "po";
    Stanza stanza;
    Cite cite;
    cite.ID = "c";
    Table table;
    table.ID = "t";
    TableRow row;
    TitleItem titem;
    TitleInfo ti;
    DocumentInfo di;

    EXPECT_EQ(FormatRefPath({}), "[]");
    EXPECT_EQ(FormatRefPath({&desc}), "[Description]");
    // Ids, names and hrefs are quoted, kinds are bare. The kind text comes from the enum:
    // BodyFootnotes is written as "notes", whatever the body's name is.
    EXPECT_EQ(FormatRefPath({&body, &section, &item, &para}),
              "[Body{name:\"notes\",kind:notes} -> Section{id:\"ch1\"} -> FlowItem{kind:paragraph} -> Paragraph{id:\"p7\"}]");
    // The formatter does not check nesting, so unrelated records can share one path. The author's
    // first and last names are joined by a space, without quotes.
    EXPECT_EQ(FormatRefPath({&desc, &ti, &di, &author, &inl, &img, &seg, &bin, &flow, &ep}),
              "[Description -> TitleInfo -> DocumentInfo -> Author{id:\"a1\",name:Jane Doe} -> InlineImage{href:\"#c\"} -> "
              "Image{id:\"im\",href:\"#i\"} -> InlineSegment{kind:link} -> Binary{id:\"b\"} -> Flow{id:\"f\"} -> Epigraph]");
    // Rows, cells, titles and title items have no form of their own and fall back to "*fb2." and
    // the type name.
    EXPECT_EQ(FormatRefPath({&poem, &stanza, &cite, &table, &row, &cell, &title, &titem}),
              "[Poem{id:\"po\"} -> Stanza -> Cite{id:\"c\"} -> Table{id:\"t\"} -> *fb2.TableRow -> *fb2.TableCell -> "
              "*fb2.Title -> *fb2.TitleItem]");
}
