// The whole output of one small book (footnotes, a poem, a table, a code block, an
// image) pinned per format, image mode and footnote mode. Set ZEVO_UPDATE_GOLDEN=1 to
// rewrite the expected files after a deliberate change, then review the diff.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/formats.h"
#include "convert/text/generate.h"
#include "convert/text/testing.h"
#include "support/scratch.h"

namespace zevo::convert::text {
namespace {

namespace fs = std::filesystem;
using testing::HandContent;

// Renders the fixture book once per table row and compares the bytes with a stored file. Each row
// names its expected file and picks the format, image mode and footnote mode; the other settings
// are the same for all. Render is called directly, with no staging, so in external mode the images
// land at once in the folder beside the output path, and the test checks that folder as well.
const fs::path kGolden = fs::path(ZEVO_TEST_FIXTURES) / "text";

// The golden name is used twice: as the file under kGolden and, with its dots replaced, as the
// name of the test.
struct Case {
    const char* golden;
    common::OutputFmt format;
    common::MarkdownImageMode images;
    common::FootnotesMode notes;
};

class GoldenTest : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenTest, MatchesPinnedOutput) {
    const Case& tc = GetParam();
    auto c = HandContent(fb2::testing::Fixture("text-writer.fb2"), tc.format, tc.notes);
    // Only this mode gets labels set by hand; letters cannot be confused with the note ids n1 and
    // n2 in the pinned text.
    if (tc.notes == common::FootnotesModeFloatRenumbered) {
        c->FootnotesIndex["n1"].DisplayText = "a";
        c->FootnotesIndex["n2"].DisplayText = "b";
    }
    config::DocumentConfig cfg = testing::BuiltinConfig().Document;
    cfg.Images.Markdown = tc.images;
    cfg.TOCPage.Placement = common::TOCPagePlacementBefore;
    cfg.Annotation.Enable = true;

    // A new folder per row, so an image folder found below can only come from this render.
    zevo::testing::ScratchDir dir;
    const std::string out = dir / ("book" + std::string(common::Ext(tc.format)));
    auto bytes = Render(c.get(), &cfg, out);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();

    const fs::path golden = kGolden / tc.golden;
    // Only the presence of the variable counts, so even 0 turns rewriting on. The temporary stream
    // closes at the end of this statement, before the next line reads the file back.
    if (std::getenv("ZEVO_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << *bytes;
    EXPECT_EQ(*bytes, zevo::testing::ReadFileBytes(golden)) << "golden " << golden;

    // The image files of the external mode: one per image, named like the prepared image.
    const fs::path images = fs::path(dir.Path()) / "images-0191d5c8-5f3a-7c00-8000-000000000001";
    if (tc.images == common::MarkdownImageModeExternal && tc.format == common::OutputFmtMd) {
        ASSERT_TRUE(fs::exists(images / "img00001.png"));
        EXPECT_EQ(zevo::testing::ReadFileBytes(images / "img00001.png"), c->ImagesIndex.at("pic.png")->Data);
        // A default-constructed directory_iterator is the end, so the distance is the number of
        // entries.
        EXPECT_EQ(std::distance(fs::directory_iterator(images), fs::directory_iterator()), 1);
    } else {
        EXPECT_FALSE(fs::exists(images));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GoldenTest,
    ::testing::Values(
        Case{"book.txt", common::OutputFmtTxt, common::MarkdownImageModePlaceholder, common::FootnotesModeDefault},
        Case{"book.float.txt", common::OutputFmtTxt, common::MarkdownImageModePlaceholder, common::FootnotesModeFloat},
        Case{"book.placeholder.md", common::OutputFmtMd, common::MarkdownImageModePlaceholder,
             common::FootnotesModeDefault},
        Case{"book.external.md", common::OutputFmtMd, common::MarkdownImageModeExternal, common::FootnotesModeDefault},
        Case{"book.embedded.md", common::OutputFmtMd, common::MarkdownImageModeEmbedded, common::FootnotesModeDefault},
        Case{"book.renumbered.md", common::OutputFmtMd, common::MarkdownImageModePlaceholder,
             common::FootnotesModeFloatRenumbered}),
    [](const auto& info) {
        // gtest allows no dots in parameter names: book.float.txt becomes book_float_txt. Names
        // must also be unique, so two rows cannot share a golden file.
        std::string name = info.param.golden;
        for (char& ch : name) {
            if (ch == '.') ch = '_';
        }
        return name;
    });

}  // namespace
}  // namespace zevo::convert::text
