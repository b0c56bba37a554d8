// Link repairs: broken, empty and unrecognised links, missing images, the not-found
// placeholder and the vignette binaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/testing.h"
#include "content/normalize.h"
#include "fb2/read.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::ReadBodies;
using content::testing::Segments;
using ::testing::ElementsAre;
using utils::log::Level;

namespace {

// Runs NormalizeLinks on one-section books and checks the rewritten tree, the binaries it appends,
// the two returned indexes and the log. Broken text links dissolve into plain text with a marker,
// while images with a missing internal target are pointed at one shared placeholder binary. Ids
// for the placeholder and the vignettes are generated so as not to clash with ids in the book. In
// this helper the position counts block images as well as paragraphs and must name a paragraph,
// since the pointer is not checked.
const fb2::List<fb2::InlineSegment>& Para(fb2::FictionBook& b, std::size_t i) {
    return b.Bodies[0].Sections[0].Content[i].Paragraph()->Text;
}

std::vector<std::string> BinaryIDs(const fb2::FictionBook& b) {
    std::vector<std::string> out;
    for (const fb2::BinaryObject& bin : b.Binaries) out.push_back(bin.ID);
    return out;
}

// Gives "#pic" a real target, so references to it count as good.
const std::string kBinary = "<binary id=\"pic\" content-type=\"image/png\">AAAA</binary>";

}  // namespace

TEST(NormalizeLinks, RepairsBrokenEmptyAndUnrecognisedReferences) {
    // The trailing numbers are item positions in the section, the same ones passed to Para below.
    auto b = ReadBodies(
        "<body><section id=\"ch\">"
        "<p><a l:href=\"#missing\">see <emphasis>below</emphasis></a></p>"               // 0
        "<p><image l:href=\"#gone\"/><image l:href=\"#gone\"/></p>"                      // 1
        "<image l:href=\"#gone2\"/>"                                                     // 2
        "<p><a l:href=\"#\"/><a l:href=\"\">x</a><image l:href=\"\"/></p>"               // 3
        "<p><image l:href=\"pic.png\"/><a l:href=\"notes.html\">n</a></p>"               // 4
        "<image l:href=\"pic.png\"/>"                                                    // 5
        "<p><a l:href=\"http://x.org/\">ext</a><a l:href=\"#ch\">ok</a><image l:href=\"#pic\"/></p>"  // 6
        "</section></body>" + kBinary,
        "<title-info><coverpage><image l:href=\"#nocover\"/></coverpage></title-info>");
    LinkIndexes idx = NormalizeLinks(*b, {}, b.log);
    fb2::FictionBook& book = *b;

    EXPECT_EQ(book.NotFoundImageID, "not-found-0");
    // The link's content is flattened to plain text, losing the emphasis, and the marker names the
    // original href.
    EXPECT_EQ(Segments(Para(book, 0)), "text:see below [broken link: #missing]");
    EXPECT_EQ(Para(book, 1)[0].Image()->Href, "#not-found-0");
    EXPECT_EQ(Para(book, 1)[1].Image()->Href, "#not-found-0");
    EXPECT_EQ(book.Bodies[0].Sections[0].Content[2].Image()->Href, "#not-found-0");
    EXPECT_EQ(book.Description.TitleInfo.Coverpage[0].Href, "#not-found-0");
    // The marker is set off by a space only when there is text before it. An inline image with an
    // empty href turns into text as well instead of going to the placeholder.
    EXPECT_EQ(Segments(Para(book, 3)), "text:[empty link]|text:x [empty link]|text:[empty link]");
    // An inline image with an unrecognised href becomes marker text, unlike the block image
    // checked next.
    EXPECT_EQ(Segments(Para(book, 4)), "text:[broken external link: pic.png]|text:n [broken external link: notes.html]");
    EXPECT_EQ(book.Bodies[0].Sections[0].Content[5].Image()->Href, "pic.png");  // a block image is left as it is
    EXPECT_EQ(Segments(Para(book, 6)), "link:(text:ext)|link:(text:ok)|image:");
    EXPECT_EQ(Para(book, 6)[2].Image()->Href, "#pic");

    // One placeholder however many references were redirected.
    EXPECT_THAT(BinaryIDs(book), ElementsAre("pic", "not-found-0"));
    EXPECT_EQ(book.Binaries[1].ContentType, "image/svg+xml");
    EXPECT_EQ(book.Binaries[1].Data, fb2::NotFoundImage());

    // The returned id index is the one built before the repairs; the link index the
    // one built after them.
    EXPECT_FALSE(idx.IDs.contains("not-found-0"));
    EXPECT_TRUE(idx.IDs.contains("pic"));
    EXPECT_FALSE(idx.Links.contains("missing"));
    // Two inline images, one block image and the cover.
    EXPECT_EQ(idx.Links.at("not-found-0").size(), 4u);

    auto broken = b.sink->Find("Broken internal link detected");
    std::vector<std::string> targets;
    for (const auto& e : broken) targets.push_back(utils::log::FieldText(e, "target"));
    // The warnings come sorted by target, not in document order: paragraph 0 is the source of
    // "missing", which stands fifth. The empty target comes from the href "#", which is taken as
    // an internal link to nothing.
    EXPECT_THAT(targets, ElementsAre("", "gone", "gone", "gone2", "missing", "nocover"));
    EXPECT_EQ(broken[0].level, Level::Warn);
    EXPECT_TRUE(utils::log::FieldText(broken[4], "location").starts_with("[Body{")) << utils::log::FieldText(broken[4], "location");
    // These are the link and the image with href "" in item 3; "#" is not counted here.
    EXPECT_EQ(b.sink->Find("Link with empty href detected").size(), 2u);
    // Two from item 4 and one from the block image in item 5, which is reported although it is not
    // changed.
    EXPECT_EQ(b.sink->Find("Broken external link detected").size(), 3u);
    // The block image with an unrecognised href survives, so the rebuilt index warns again.
    EXPECT_EQ(b.sink->Find("Link with unrecognized scheme").size(), 4u);
    auto redirected = b.sink->Find("Broken inline image link redirected to not found image");
    ASSERT_EQ(redirected.size(), 2u);
    EXPECT_EQ(redirected[0].level, Level::Debug);
    // The log holds the target without its leading "#".
    EXPECT_EQ(utils::log::FieldText(redirected[0], "original"), "gone");
    EXPECT_EQ(b.sink->Find("Broken block image link redirected to not found image").size(), 1u);
    EXPECT_EQ(b.sink->Find("Broken coverpage image link redirected to not found image").size(), 1u);
}

TEST(NormalizeLinks, GeneratedIDsAvoidTheBookAndVignettesAreAdded) {
    // The first choices for two generated ids are already taken, one by a section and the other by
    // a paragraph, so the counter in each has to move on from 0 to 1.
    auto b = ReadBodies("<body><section id=\"not-found-0\"><p id=\"chapter-end-0\">x</p></section></body>" + kBinary);
    VignetteImages vignettes;
    fb2::BinaryObject end;
    end.ContentType = "image/svg+xml";
    end.Data = "<svg/>";
    end.BuiltinVignette = true;
    vignettes[common::VignettePosChapterEnd()] = end;
    vignettes[common::VignettePosBookTitleTop()] = end;
    // An entry with no matching vignette in the call must vanish: the map is rebuilt, not added
    // to.
    b->VignetteIDs[common::VignettePosSectionEnd()] = "stale";
    NormalizeLinks(*b, vignettes, b.log);

    // The id is reserved even when no placeholder binary is needed.
    EXPECT_EQ(b->NotFoundImageID, "not-found-1");
    EXPECT_THAT(b->VignetteIDs, ElementsAre(std::pair(common::VignettePosBookTitleTop(), "book-title-top-0"),
                                            std::pair(common::VignettePosChapterEnd(), "chapter-end-1")));
    // Nothing was broken: no placeholder.
    EXPECT_THAT(BinaryIDs(*b), ElementsAre("pic", "book-title-top-0", "chapter-end-1"));
    const fb2::BinaryObject& added = b->Binaries[2];
    EXPECT_EQ(added.ContentType, "image/svg+xml");
    EXPECT_EQ(added.Data, "<svg/>");
    EXPECT_TRUE(added.BuiltinVignette);
    EXPECT_TRUE(b.sink->Entries().empty());
}

TEST(NormalizeLinks, EachReferenceJudgedByItsOwnKind) {
    // An internal link and a plain href share the key "note1"; a broken link holds a
    // broken image.
    auto b = ReadBodies(
        "<body><section id=\"note1\"><p><a l:href=\"note1\">plain</a><a l:href=\"#note1\">good</a>"
        "<a l:href=\"#a-nowhere\">pic <image l:href=\"#z-gone\"/></a></p></section></body>");
    auto idx = NormalizeLinks(*b, {}, b.log);
    // Of the two links sharing a key just the plain one is rewritten. The double space in the last
    // text is the blank after "pic" followed by the one that precedes the marker; the lost image
    // leaves nothing between them.
    EXPECT_EQ(Segments(Para(*b, 0)),
              "text:plain [broken external link: note1]|link:(text:good)|text:pic  [broken link: #a-nowhere]");
    // The image went with the link that held it: nothing points at a placeholder.
    EXPECT_TRUE(b->Binaries.empty());
    // The id is still generated, but no link in the rebuilt index leads to it.
    EXPECT_FALSE(idx.Links.contains(b->NotFoundImageID));
    EXPECT_TRUE(b.sink->Find("Broken inline image link redirected to not found image").empty());
}
