// The PDF styles over the corpus of real books: the built-in stylesheet and every
// book's own load, and every kind of block resolves to the same finite style twice.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.h"
#include "content/prepare.h"
#include "convert/pdf/styles/resolver.h"
#include "state/local_env.h"
#include "support/builtin_config.h"
#include "support/corpus.h"

namespace zevo::convert::pdf {
namespace {

namespace fs = std::filesystem;
namespace ulog = utils::log;

// Each corpus book is prepared as for a PDF conversion, its stylesheets are parsed and a resolver
// is built from them, and then a wide set of blocks is resolved twice. The two results must be
// equal, which shows that resolving a block leaves nothing behind that changes the next answer.
// This function is the check on the numbers: no NaN or infinity, and a font size above zero, while
// the other values may be zero or negative.
bool Finite(const model::pdfBlockResolvedStyle& s) {
    const double values[] = {s.Paragraph.FontSize, s.Paragraph.LineHeight, s.Paragraph.FirstLineIndent,
                             s.Paragraph.LetterSpacing, s.SpaceBefore, s.SpaceAfter, s.MarginLeft, s.MarginRight,
                             s.PaddingTop, s.PaddingBottom, s.BorderWidth};
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return s.Paragraph.FontSize > 0;
}

void ResolveEveryKindTwice(const styles::pdfStyleResolver& r) {
    std::vector<model::pdfTextBlock> blocks;
    // The loop walks the enum by number, so it relies on the paragraph being the first kind and
    // the table cell the last. A kind added outside that range would go untested.
    for (int kind = model::pdfBlockParagraph; kind <= model::pdfBlockTableCell; ++kind) {
        for (int depth = 0; depth <= 3; ++depth) {
            model::pdfTextBlock b;
            b.Kind = static_cast<model::pdfBlockKind>(kind);
            b.Depth = depth;
            blocks.push_back(b);
        }
        // every named style as a block's class, context and name, on the two kinds the
        // cascade treats most differently
        if (kind != model::pdfBlockParagraph && kind != model::pdfBlockHeading) continue;
        for (const auto& [name, _] : r.styles) {
            model::pdfTextBlock b;
            b.Kind = static_cast<model::pdfBlockKind>(kind);
            b.StyleClasses = name;
            b.ContextClasses = "cite " + name;
            blocks.push_back(b);
            // The block is stored a second time with its style name set, so each style is tried
            // both through classes alone and together with the name.
            b.StyleName = name;
            blocks.push_back(b);
        }
    }
    for (const auto& b : blocks) {
        const auto first = r.styleForBlock(b);
        EXPECT_EQ(first, r.styleForBlock(b)) << model::String(b.Kind) << " " << b.StyleClasses.str();
        EXPECT_TRUE(Finite(first)) << model::String(b.Kind) << " " << b.StyleClasses.str();
    }
    const auto page = r.pageStyle();
    EXPECT_EQ(page, r.pageStyle());
}

TEST(PDFStylesCorpusTest, EveryBookLoadsAndResolvesTheSameTwice) {
    const auto books = zevo::testing::CorpusBooks();
    if (books.empty()) GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    auto env = state::LocalEnv::New();
    env->Cfg = zevo::testing::BuiltinConfig();
    env->DefaultStyle = std::string(config::DefaultStylesheet());
    // The context gets a bare pointer to the environment, so env has to outlive ctx and everything
    // prepared with it.
    const common::Context ctx = state::ContextWithEnv({}, env.get());
    int prepared = 0;
    for (const fs::path& p : books) {
        SCOPED_TRACE(p.filename().string());
        auto book = zevo::testing::LoadCorpusBook(p);
        content::BookInput in{std::move(book.data), book.bom, p.filename().string(), p.parent_path().string()};
        auto c = content::Prepare(ctx, std::move(in), common::OutputFmtPdf, {});
        if (!c || !*c) continue;  // books preparation refuses never reach the writer
        ++prepared;
        auto sink = std::make_shared<ulog::MemorySink>(ulog::Level::Warn);
        const ulog::Logger log({sink});
        const auto sheets = styles::parsePDFStylesheets((*c)->Book.get(), log);
        EXPECT_FALSE(sheets.empty());  // the built-in stylesheet goes first
        const auto r = styles::newPDFStyleResolverFromParsed(sheets, nullptr, log);
        EXPECT_TRUE(r->hasParsedStylesheet);
        // The same sink was given to the parser and to the resolver, so a warning from either one
        // fails the book.
        EXPECT_TRUE(sink->Entries().empty());
        ResolveEveryKindTwice(*r);
        std::error_code ec;
        // Prepare leaves a work directory for each book. The error code keeps a failed removal
        // from throwing and ending the run.
        fs::remove_all((*c)->WorkDir, ec);
    }
    // Refused books are skipped quietly, so without this the test would pass even if every book
    // were refused.
    EXPECT_GT(prepared, 0);
}

}  // namespace
}  // namespace zevo::convert::pdf
