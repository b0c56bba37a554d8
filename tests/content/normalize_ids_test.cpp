// Generated section ids, referenced-image filtering and omitted covers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/testing.h"
#include "content/normalize.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::ReadBodies;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using utils::log::Level;

namespace {

// Checks three passes over a parsed book: filling in missing section ids, keeping just the
// prepared images the book shows, and dropping cover binaries nothing refers to. Each pass is
// given an index built from the same book beforehand, an id index or a reverse link index, and its
// result must still agree with the tree afterwards. Index paths hold pointers into the book, so
// several checks compare addresses rather than values. This helper keeps book order, so the
// removal test also proves that the remaining binaries are not reordered.
std::vector<std::string> BinaryIDs(const fb2::FictionBook& b) {
    std::vector<std::string> out;
    for (const fb2::BinaryObject& bin : b.Binaries) out.push_back(bin.ID);
    return out;
}

// The id is pasted into the XML unescaped, so it must not contain quotes or markup.
std::string Binary(const std::string& id) {
    return "<binary id=\"" + id + "\" content-type=\"image/png\">AAAA</binary>";
}

}  // namespace

TEST(NormalizeIDs, OneCounterAcrossBodiesSkippingExistingIDs) {
    auto b = ReadBodies(
        "<body><section><p id=\"sect_2\">x</p><section><p>b</p><section id=\"kept\"><section/></section></section>"
        "</section><section/></body><body name=\"notes\"><section/></body>");
    fb2::FictionBook& book = *b;
    // The index built beforehand tells the pass which ids are taken, whatever kind of element
    // holds them.
    fb2::IDIndex ids = NormalizeIDs(book, fb2::BuildIDIndex(book));

    const fb2::Section& a = book.Bodies[0].Sections[0];
    // Item 0 of each outer section is a paragraph, so the nested section is item 1.
    const fb2::Section& nested = *a.Content[1].Section();
    const fb2::Section& deep = *nested.Content[1].Section()->Content[0].Section();
    // Numbers are given depth first: a section, then what it contains, then its next sibling, then
    // the next body. A section that has an id, such as "kept", uses up no number.
    EXPECT_EQ(a.ID, "sect_1");
    EXPECT_EQ(nested.ID, "sect_3");  // sect_2 is a paragraph's id
    EXPECT_EQ(nested.Content[1].Section()->ID, "kept");
    EXPECT_EQ(deep.ID, "sect_4");
    EXPECT_EQ(book.Bodies[0].Sections[1].ID, "sect_5");
    EXPECT_EQ(book.Bodies[1].Sections[0].ID, "sect_6");

    EXPECT_EQ(ids.at("sect_2").Type, "paragraph");
    EXPECT_EQ(ids.at("kept").Type, "section");
    const fb2::IDIndex::Entry gen = ids.at("sect_4");
    EXPECT_EQ(gen.Type, "section-generated");
    ASSERT_EQ(gen.Path.size(), 8u);  // Body, Section, then FlowItem, Section for each of three levels
    // The pointers must lead to the book's own objects, not to copies. After the body and its
    // section, each level adds a FlowItem and the section it holds, so sections stand at the odd
    // positions 1, 3, 5 and 7.
    EXPECT_EQ(std::get<fb2::Body*>(gen.Path[0]), &book.Bodies[0]);
    EXPECT_EQ(std::get<fb2::Section*>(gen.Path[3]), &nested);
    EXPECT_EQ(std::get<fb2::FlowItem*>(gen.Path[6]), &nested.Content[1].Section()->Content[0]);
    EXPECT_EQ(std::get<fb2::Section*>(gen.Path[7]), &deep);
    // Two ids from the document plus five generated ones: sect_1, sect_3, sect_4, sect_5 and
    // sect_6.
    EXPECT_EQ(ids.size(), 7u);
}

TEST(FilterReferencedImages, KeepsWhatIsShown) {
    auto b = ReadBodies(
        "<body><section><image l:href=\"#pic\"/><p><image l:href=\"#inl\"/><a l:href=\"#linked\">x</a></p>"
        "</section></body>");
    fb2::FictionBook& book = *b;
    // These ids are set by hand because NormalizeLinks, which assigns them, is not run here.
    book.NotFoundImageID = "not-found-0";
    book.VignetteIDs[common::VignettePosChapterEnd()] = "chapter-end-0";
    book.VignetteIDs[common::VignettePosSectionEnd()] = "section-end-0";  // not prepared
    content::BookImages all;
    for (const char* id : {"pic", "inl", "linked", "orphan", "not-found-0", "chapter-end-0"}) {
        auto img = std::make_shared<content::BookImage>();
        // The type is built from the id, so the type field in the log can be matched to one
        // particular image.
        img->MimeType = std::string("image/") + id;
        all.emplace(id, img);
    }
    auto links = fb2::BuildReverseLinkIndex(book, b.log);

    content::BookImages kept = FilterReferencedImages(book, all, links, "cover", b.log);
    std::vector<std::string> ids;
    for (const auto& [id, img] : kept) {
        ids.push_back(id);
        EXPECT_EQ(img, all.at(id)) << "shares the prepared image";
    }
    EXPECT_THAT(ids, UnorderedElementsAre("pic", "inl", "not-found-0", "chapter-end-0"));

    // The cover stays in the referenced set although nothing prepared carries it.
    auto missing = b.sink->Find("Referenced image not found in prepared images");
    // Just the cover is reported. The section-end vignette has no prepared image either, yet it
    // brings no message.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].level, Level::Debug);
    EXPECT_EQ(utils::log::FieldText(missing[0], "id"), "cover");
    auto summary = b.sink->Find("Filtered images index");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*utils::log::FindField(summary[0], "total")), 6);
    // This counts the images kept, so the missing cover is not included: 4 kept and 2 excluded
    // make the total of 6.
    EXPECT_EQ(std::get<std::int64_t>(*utils::log::FindField(summary[0], "referenced")), 4);
    auto excluded = b.sink->Find("Excluding unreferenced image");
    ASSERT_EQ(excluded.size(), 2u);
    EXPECT_EQ(excluded[0].level, Level::Warn);
    EXPECT_EQ(utils::log::FieldText(excluded[0], "id"), "linked");  // a plain link shows no image
    EXPECT_EQ(utils::log::FieldText(excluded[0], "type"), "image/linked");
    EXPECT_EQ(utils::log::FieldText(excluded[1], "id"), "orphan");
}

TEST(RemoveOmittedCovers, DropsUnreferencedCoversAndTheirIDEntries) {
    // "twin" is a binary's id and a section's: the section's entry stays.
    for (bool paths : {true, false}) {
        auto b = ReadBodies("<body><section><image l:href=\"#shown\"/></section><section id=\"twin\"><p>t</p>"
                            "</section></body>" + Binary("cover") + Binary("other") + Binary("twin") + Binary("shown"));
        fb2::FictionBook& book = *b;
        auto ids = fb2::BuildIDIndex(book, paths);
        auto links = fb2::BuildReverseLinkIndex(book, b.log);
        // Being listed is not enough for removal: "shown" is listed but an image refers to it, so
        // it stays. "other" has no reference but is not listed, so it stays too.
        RemoveOmittedCovers(book, {"cover", "shown", "twin"}, links, ids);
        EXPECT_THAT(BinaryIDs(book), ElementsAre("other", "shown"));
        EXPECT_FALSE(ids.contains("cover"));
        ASSERT_TRUE(ids.contains("twin"));
        EXPECT_EQ(ids.at("twin").Type, fb2::kRefSection);
        EXPECT_EQ(ids.at("other").Type, fb2::kRefBinary);
        if (paths) {
            // With "cover" and "twin" gone, "shown" moves from position 3 to 1. Its path must
            // point at the new place, or it would lead to the wrong binary.
            EXPECT_EQ(std::get<fb2::BinaryObject*>(ids.at("shown").Path[0]), &book.Binaries[1]);
        } else {
            EXPECT_TRUE(ids.at("shown").Path.empty());
        }
    }
}
