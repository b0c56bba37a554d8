// A book laid out again after some of its back-link blocks changed: the later layouts
// start from a point the one before recorded and give the pages and used glyphs of a
// layout of the changed book from its start, with or without workers.
#include "convert/pdf/layout/passes.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/layout/testing.h"
#include "convert/pdf/styles/resolver.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;

namespace {

model::pdfTextBlock Paragraph(std::string text, std::string style = "p") {
    model::pdfTextBlock b;
    b.Kind = model::pdfBlockParagraph;
    b.StyleName = std::move(style);
    b.Text = text;
    model::pdfInlineRun r;
    r.Text = std::move(text);
    b.Runs = {std::move(r)};
    return b;
}

// Paragraphs and headings kept with what follows, a page break, a drop cap and
// characters no face has, with a back-link block after every fifth paragraph (some
// right after a kept heading, whose keep-with-next measures them; with keptBefore,
// all of them).
struct Book {
    std::shared_ptr<styles::pdfStyleResolver> resolver = styles::newPDFBaseStyleResolver(nullptr, {});
    std::vector<model::pdfTextBlock> blocks;
    std::vector<std::size_t> backlinks;  // the indexes of the back-link blocks
    double height = 400;

    explicit Book(bool keptBefore = false, double pageHeight = 400) : height(pageHeight) {
        auto& s = resolver->styles;
        s["kept"] = s.at("p");
        s["kept"].KeepWithNextLines = 2;
        s["kept"].SpaceAfter = 6;
        s["spaced"] = s.at("p");
        s["spaced"].SpaceBefore = 30;
        const std::string words[] = {"the", "quick", "brownish", "foxes", "jumped", "over", "extraordinarily",
                                     "lazy", "dogs", "while", "everybody", "watched", "carefully"};
        for (int i = 0; i < 90; ++i) {
            std::string text;
            for (int w = 0; w < 12 + (i * 7) % 50; ++w) text += (w ? " " : "") + words[(i + w * 5) % 13];
            if (i % 29 == 7) text += " 漢字";
            model::pdfTextBlock b = Paragraph(text);
            if (i % 9 == 4 || (keptBefore && i % 5 == 4)) b.StyleName = "kept";
            if (i == 33) b.StyleClasses = "has-dropcap";
            blocks.push_back(std::move(b));
            if (i % 5 == 4) {
                model::pdfTextBlock back = Paragraph("^ ?", "spaced");
                back.SetBacklinkRefIDs({fmt::format("r{}", i)});
                backlinks.push_back(blocks.size());
                blocks.push_back(std::move(back));
            }
            if (i == 45) blocks.push_back(model::pdfTextBlock{.Kind = model::pdfBlockPageBreak});
        }
    }

    model::pdfDocumentSpec spec(std::vector<model::pdfTextBlock> with, unsigned workers) const {
        model::pdfDocumentSpec d;
        d.PageWidth = 300;
        d.PageHeight = height;
        d.ScreenDPI = 72;
        d.Styles = resolver;
        d.Blocks = std::move(with);
        d.Hyphenator = std::make_shared<layout::testing::EveryThirdHyphenator>();
        d.Fonts = std::make_shared<fonts::pdfFontRegistry>(utils::log::Logger{});
        d.TextShapers = fonts::newPDFTextShaperCache();
        d.LayoutWorkers = workers;
        return d;
    }
};

// One change of the book between two layouts: the back-link blocks given by their
// ordinal get the text; with emptied, the block becomes an empty line instead, which
// changes the margins of the blocks around it.
struct Change {
    std::vector<std::size_t> backlinks;
    std::string text;
    bool emptied = false;
};

void Apply(const Book& book, std::vector<model::pdfTextBlock>& blocks, pdfLayoutPasses& passes, const Change& c) {
    for (std::size_t k : c.backlinks) {
        model::pdfTextBlock& b = blocks.at(book.backlinks.at(k));
        passes.changed(book.backlinks.at(k));
        if (c.emptied) {
            b.Kind = model::pdfBlockEmptyLine;
            b.Text.clear();
            b.Runs.clear();
            continue;
        }
        b.Text = c.text;
        std::vector<model::pdfInlineRun> runs = b.Runs;
        runs.at(0).Text = c.text;
        b.Runs = std::move(runs);
    }
}

// Lays the book out, then again after each round of changes, each time from the
// layout before: every later layout starts after the first block and not after the
// first change, and gives the pages and used glyphs of the changed book laid out from
// its start. With few points kept, the points are thinned out as the book goes on.
void Check(const Book& book, const std::vector<Change>& rounds, unsigned workers,
           std::size_t maxPoints = pdfLayoutPasses::kMaxPoints) {
    model::pdfDocumentSpec doc = book.spec(book.blocks, workers);
    pdfLayoutPasses passes(doc.Blocks, maxPoints);
    doc.Passes = &passes;
    std::size_t firstPlaced = 0;
    bool placed = false;
    doc.BlockPlaced = [&](std::size_t i) {
        if (!placed) firstPlaced = i;
        placed = true;
    };
    auto laid = layoutPDFPages(doc);
    ASSERT_TRUE(laid.has_value()) << laid.error().Message();
    for (const Change& round : rounds) {
        Apply(book, doc.Blocks, passes, round);
        passes.keepPages(std::move(laid->Pages));
        placed = false;
        laid = layoutPDFPages(doc);
        ASSERT_TRUE(laid.has_value()) << laid.error().Message();
        std::size_t first = doc.Blocks.size();
        for (std::size_t k : round.backlinks) first = std::min(first, book.backlinks.at(k));
        EXPECT_GT(firstPlaced, 0u) << "the layout starts after the first block";
        EXPECT_LE(firstPlaced, first) << "and not after the first change";

        const model::pdfDocumentSpec fresh = book.spec(doc.Blocks, workers);
        auto whole = layoutPDFPages(fresh);
        ASSERT_TRUE(whole.has_value()) << whole.error().Message();
        ASSERT_EQ(laid->Pages.size(), whole->Pages.size());
        for (std::size_t p = 0; p < whole->Pages.size(); ++p)
            EXPECT_TRUE(laid->Pages[p] == whole->Pages[p]) << "page " << p;
        EXPECT_TRUE(laid->UsedGlyphs == whole->UsedGlyphs);
    }
}

}  // namespace

TEST(LayoutPasses, LaterLayoutsStartLateAndGiveTheWholeLayout) {
    const Book book;
    const std::string longText =
        "^ 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36";
    const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    struct Case {
        std::string name;
        std::vector<Change> rounds;
    };
    const Case cases[] = {
        {"every back-link learns its page", {{all, "^ 3"}}},
        {"one late block changes", {{{15}, "^ 41"}}},
        {"a block kept with its heading changes", {{{9}, "^ 5"}}},  // the block after heading 49
        {"a change moves every page after it", {{{2}, longText}}},
        {"the block before the change is restyled", {{{6}, "", true}}},
        {"three rounds, the last changing nothing", {{{0, 4, 8, 12, 16}, "^ 2"}, {{9, 10}, longText}, {{}, ""}}},
    };
    for (const Case& c : cases) {
        for (unsigned workers : {0u, 3u}) {
            SCOPED_TRACE(fmt::format("{}, {} workers", c.name, workers));
            Check(book, c.rounds, workers);
        }
        for (std::size_t maxPoints : {2u, 3u}) {
            SCOPED_TRACE(fmt::format("{}, at most {} points", c.name, maxPoints));
            Check(book, c.rounds, 0, maxPoints);
        }
    }
    // A back-link block that grows from one line to several after a heading kept with
    // two lines of it moves the heading where it stands at the foot of a page, as some
    // heading does at one of these page heights.
    for (double height = 330; height <= 420; height += 6) {
        SCOPED_TRACE(fmt::format("kept headings, page height {}", height));
        Check(Book(true, height), {{all, longText}}, 0);
    }
}
