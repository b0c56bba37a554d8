// Every book of the shared corpus goes through the passes with every option on, and
// the repaired book keeps the promises the writers rely on.
#include <filesystem>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "content/testing.h"
#include "common/utf8.h"
#include "config/config.h"
#include "content/normalize.h"
#include "content/stylesheets.h"
#include "content/transform.h"

using namespace zevo;
using namespace zevo::content;

namespace {

const std::string kCorpus = std::string(ZEVO_SOURCE_DIR) + "/../shared/corpus/public";

// Converts through ICU in one call. The buffer allows three output bytes for each input byte plus
// 16, so 100 bytes get 316. A result that did not fit would be a failure status too, and would
// come back under the same message as an unknown label.
common::Result<std::string> ToUTF8(const std::string& label, std::string_view bytes) {
    // ICU calls return at once when the status already holds a failure, so it has to start at
    // zero.
    UErrorCode st = U_ZERO_ERROR;
    std::string out(bytes.size() * 3 + 16, '\0');
    int32_t n = ucnv_convert("UTF-8", label.c_str(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                             static_cast<int32_t>(bytes.size()), &st);
    if (U_FAILURE(st)) return common::Failf("unsupported charset: {}", label);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The two mark bytes are cut off before the conversion. A failed conversion gives an empty text,
// and data with neither mark is returned untouched.
std::string DecodeBOM(std::string data) {
    if (data.starts_with("\xFF\xFE")) return ToUTF8("UTF-16LE", std::string_view(data).substr(2)).value_or("");
    if (data.starts_with("\xFE\xFF")) return ToUTF8("UTF-16BE", std::string_view(data).substr(2)).value_or("");
    return data;
}

// Descends through nested sections, so a missing ID at any depth is reported. The null check keeps
// a section item without a section from being followed.
void CheckSectionIDs(const fb2::Section& s) {
    EXPECT_FALSE(s.ID.empty());
    for (const fb2::FlowItem& it : s.Content)
        if (it.Kind == fb2::kFlowSection && it.Section()) CheckSectionIDs(*it.Section());
}

}  // namespace

TEST(PassesCorpus, EveryBookRepaired) {
    if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    auto cfg = config::LoadConfiguration("");
    ASSERT_TRUE(cfg) << cfg.error().Message();
    config::DocumentConfig doc = cfg->Document;
    doc.Transformations.Speech.Enable = doc.Transformations.Dashes.Enable = doc.Transformations.Dialogue.Enable = true;
    doc.Dropcaps.Enable = true;
    VignetteImages vignettes;
    // One vignette position is filled, which is why each book must end up with exactly one
    // vignette ID below.
    vignettes[common::VignettePosChapterEnd()] = fb2::BinaryObject{"", "image/svg+xml", "<svg/>", true};

    int books = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".fb2") continue;
        SCOPED_TRACE(entry.path().filename().string());
        xml::ReadOptions opts = fb2::testing::BookReadOptions();
        // Text already decoded from UTF-16 still declares it: keep valid UTF-8 as it is.
        opts.charset = [](std::string_view label, std::string_view input) -> common::Result<std::string> {
            if (common::utf8::Valid(input)) return std::string(input);
            return ToUTF8(std::string(label), input);
        };
        auto xmlDoc = xml::Read(DecodeBOM(zevo::testing::ReadFileBytes(entry.path().string())), opts);
        if (!xmlDoc) continue;  // the reader's own tests cover books that do not read
        auto parsed = fb2::ParseBookXML(&*xmlDoc, doc.Footnotes.BodyNames, {});
        ASSERT_TRUE(parsed) << parsed.error().Message();
        fb2::FictionBook& book = **parsed;
        ++books;

        utils::log::Logger log;
        // The order matters: the label pass takes the note index built here, and the ID pass takes
        // over the ID index that the link pass returns. The checks below use the indexes as they
        // stand after the last pass.
        auto notes = NormalizeFootnoteBodies(book, log);
        notes = NormalizeFootnoteLabels(book, notes, doc.Footnotes.LabelTemplate, common::OutputFmtEpub2, log);
        auto [ids, links] = NormalizeLinks(book, vignettes, log);
        NormalizeStylesheets(book, "", config::DefaultStylesheet(), log);
        ids = NormalizeIDs(book, std::move(ids));
        TransformText(book, doc.Transformations);
        MarkDropcaps(book, doc.Dropcaps);

        for (const auto& [id, ref] : notes) {
            // The bounds are asserted before the subscripts. A negative index turns into a huge
            // unsigned number in the cast and fails here as well.
            ASSERT_LT(static_cast<std::size_t>(ref.BodyIdx), book.Bodies.size());
            const fb2::Body& body = book.Bodies[static_cast<std::size_t>(ref.BodyIdx)];
            ASSERT_LT(static_cast<std::size_t>(ref.SectionIdx), body.Sections.size());
            EXPECT_EQ(body.Sections[static_cast<std::size_t>(ref.SectionIdx)].ID, id);
            EXPECT_FALSE(ref.DisplayText.empty());
        }
        for (const fb2::Body& body : book.Bodies)
            for (const fb2::Section& s : body.Sections) CheckSectionIDs(s);
        // What is left to refer to exists, or is a block or cover image left as written.
        bool placeholderUsed = false;
        for (const auto& [key, refs] : links) {
            for (const fb2::ElementRef& r : refs) {
                if (r.Type == fb2::kRefExternalLink) continue;
                // The last step of the path tells where the reference sits. Broken and empty links
                // may remain on blocks or covers, but none may remain on an inline segment.
                bool inlineSeg = std::holds_alternative<fb2::InlineSegment*>(r.Path.back());
                if (r.Type == fb2::kRefBrokenLink || r.Type == fb2::kRefEmptyHrefLink) {
                    EXPECT_FALSE(inlineSeg) << key;
                    continue;
                }
                placeholderUsed = placeholderUsed || key == book.NotFoundImageID;
                EXPECT_TRUE(ids.contains(key) || key == book.NotFoundImageID) << key;
            }
        }
        int placeholders = 0;
        for (const fb2::BinaryObject& b : book.Binaries) placeholders += b.ID == book.NotFoundImageID ? 1 : 0;
        // The not-found picture must be in the book once if some link uses it, however many links
        // do, and must be absent otherwise.
        EXPECT_EQ(placeholders, placeholderUsed ? 1 : 0);
        EXPECT_EQ(book.VignetteIDs.size(), 1u);
        ASSERT_FALSE(book.Stylesheets.empty());
        EXPECT_EQ(book.Stylesheets[0].Data, config::DefaultStylesheet());
    }
    // Books that do not read are skipped above, so this lower bound keeps the test from passing
    // with next to nothing checked.
    EXPECT_GE(books, 25);
}
