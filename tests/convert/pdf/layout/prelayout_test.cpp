// Text blocks broken ahead on worker threads: a document laid out with workers gives
// the pages, used glyphs and log of the one laid out without, whatever the number of
// workers; the lines the workers hand over are the page loop's own.
#include "convert/pdf/layout/prelayout.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/layout/testing.h"
#include "convert/pdf/styles/boxes.h"
#include "convert/pdf/styles/resolver.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::pdf;
using namespace zevo::convert::pdf::layout;

namespace {

model::pdfInlineRun Run(std::string text, bool bold = false, bool italic = false) {
    model::pdfInlineRun r;
    r.Text = std::move(text);
    r.Bold = bold;
    r.Italic = italic;
    return r;
}

// A book of many blocks that meets every path of the page loop: plain and mixed-style
// paragraphs, headings kept with what follows, preformatted text, blocks without the
// root margins, a drop cap, a hidden block, page breaks, characters no face has (each
// warned about once, in the block that first has it) and a family that falls back to
// a built-in one (warned about once).
struct Book {
    std::shared_ptr<styles::pdfStyleResolver> resolver = styles::newPDFBaseStyleResolver(nullptr, {});
    std::vector<model::pdfTextBlock> blocks;

    Book() {
        auto& s = resolver->styles;
        s["georgia"] = s.at("p");
        s["georgia"].Paragraph.FontFamily = "Georgia";
        s["pre"] = s.at("p");
        s["pre"].Paragraph.PreserveSpace = true;
        s["pre"].Paragraph.HasPreserveSpace = true;
        s["kept"] = s.at("p");
        s["kept"].KeepWithNextLines = 3;
        s["hidden"] = s.at("p");
        s["hidden"].Hidden = true;
        // Root margins, so that blocks laid out without them are wider.
        if (!s.contains("__body__")) s["__body__"] = resolver->defaultStyle("__body__");
        s["__body__"].MarginLeft += 20;

        const std::string words[] = {"the", "quick", "brownish", "foxes", "jumped", "over", "extraordinarily",
                                     "lazy", "dogs", "while", "everybody", "watched", "carefully"};
        const char* cjk[] = {"漢", "字", "仮", "名"};
        for (int i = 0; i < 160; ++i) {
            std::string text;
            for (int w = 0; w < 20 + (i * 7) % 40; ++w) text += (w ? " " : "") + words[(i + w * 5) % 13];
            // Characters no face has, first met in different blocks.
            if (i % 23 == 5) text += std::string(" ") + cjk[(i / 23) % 4] + cjk[(i / 23 + 1) % 4];
            model::pdfTextBlock b;
            b.Kind = model::pdfBlockParagraph;
            b.StyleName = "p";
            b.Text = text;
            if (i % 11 == 3) {
                // Mixed styles: a bold and an italic run, one with a missing character.
                const std::size_t cut = text.find(' ', text.size() / 2);
                b.Runs = {Run(text.substr(0, cut), true), Run(text.substr(cut) + (i % 2 ? " 名" : ""), false, true)};
                b.Text.clear();
                for (const auto& r : b.Runs) b.Text += r.Text;
            } else {
                b.Runs = {Run(text)};
            }
            if (i % 17 == 0) b.Kind = model::pdfBlockHeading, b.StyleName = "kept";
            if (i % 19 == 4) {
                b.StyleName = "pre";
                std::vector<model::pdfInlineRun> runs = b.Runs;
                runs[0].Text = "line one\n  line two " + text;
                b.Text = runs[0].Text;
                b.Runs = std::move(runs);
            }
            if (i % 13 == 6) b.StripRootHorizontalMargins = true;
            if (i == 40) b.StyleName = "georgia";
            if (i == 60) b.StyleClasses = "has-dropcap";
            if (i == 70) b.StyleName = "hidden";
            blocks.push_back(std::move(b));
            if (i % 50 == 49) {
                model::pdfTextBlock brk;
                brk.Kind = model::pdfBlockPageBreak;
                blocks.push_back(std::move(brk));
            }
        }
    }

    // The document with fresh fonts (and so fresh records of what was logged), shapers
    // and log.
    model::pdfDocumentSpec spec(unsigned workers, const utils::log::Logger& log) const {
        model::pdfDocumentSpec d;
        d.PageWidth = 300;
        d.PageHeight = 400;
        d.ScreenDPI = 72;
        d.Styles = resolver;
        d.Blocks = blocks;
        d.Hyphenator = std::make_shared<layout::testing::EveryThirdHyphenator>();
        d.Fonts = std::make_shared<fonts::pdfFontRegistry>(log);
        d.TextShapers = fonts::newPDFTextShaperCache();
        d.Log = log;
        d.LayoutWorkers = workers;
        return d;
    }
};

std::string FieldValueText(const utils::log::FieldValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return x;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                          std::is_same_v<T, double> || std::is_same_v<T, bool>)
                return fmt::format("{}", x);
            return "?";
        },
        v);
}

std::vector<std::string> LogLines(const utils::log::MemorySink& sink) {
    std::vector<std::string> out;
    for (const utils::log::Entry& e : sink.Entries()) {
        std::string line = e.logger + ": " + e.message;
        for (const utils::log::Field& f : e.fields) line += " " + f.key + "=" + FieldValueText(f.value);
        out.push_back(line);
    }
    return out;
}

struct Laid {
    model::pdfPageLayoutResult result;
    std::vector<std::string> log;
};

// With letGo each block is emptied once placed, as the writer does where the book is
// laid out once, while the workers are on the blocks after it.
Laid LayOut(const Book& book, unsigned workers, bool letGo = false) {
    auto sink = std::make_shared<utils::log::MemorySink>();
    model::pdfDocumentSpec doc = book.spec(workers, utils::log::Logger({sink}));
    if (letGo) {
        doc.BlockPlaced = [&blocks = doc.Blocks](std::size_t i) {
            model::pdfTextBlock placed;
            placed.Kind = blocks[i].Kind;
            std::swap(blocks[i], placed);
        };
    }
    auto laid = layoutPDFPages(doc);
    EXPECT_TRUE(laid.has_value()) << (laid ? "" : laid.error().Message());
    return Laid{laid ? std::move(*laid) : model::pdfPageLayoutResult{}, LogLines(*sink)};
}

}  // namespace

TEST(TextPrelayout, WorkersChangeNothing) {
    const Book book;
    const Laid alone = LayOut(book, 0);
    ASSERT_GT(alone.result.Pages.size(), 10u);
    // The book does log: the fallback family and the missing characters.
    int missing = 0, fallback = 0;
    for (const std::string& l : alone.log) {
        missing += l.find("Using synthetic PDF missing glyph") != std::string::npos;
        fallback += l.find("Using fallback PDF font family") != std::string::npos;
    }
    EXPECT_GE(missing, 4);
    EXPECT_EQ(fallback, 1);

    const std::pair<unsigned, bool> runs[] = {{1, false}, {3, false}, {8, true}, {3, true}};
    for (const auto& [workers, letGo] : runs) {
        SCOPED_TRACE(fmt::format("{} workers{}", workers, letGo ? ", blocks let go" : ""));
        const Laid with = LayOut(book, workers, letGo);
        ASSERT_EQ(with.result.Pages.size(), alone.result.Pages.size());
        for (std::size_t p = 0; p < alone.result.Pages.size(); ++p)
            EXPECT_TRUE(with.result.Pages[p] == alone.result.Pages[p]) << "page " << p;
        EXPECT_TRUE(with.result.UsedGlyphs == alone.result.UsedGlyphs);
        EXPECT_EQ(with.log, alone.log);
    }
}

// A book of more text blocks than a chunk of the workers' slots holds: the chunks the
// page loop has passed go while the workers are on the blocks after them, and the
// pages are still those laid out without workers.
TEST(TextPrelayout, BooksOfManyBlocksLayOutAlike) {
    Book book;
    book.blocks.clear();
    const std::string words[] = {"one", "two words", "three short words", "and a few more words than that"};
    for (int i = 0; i < 10000; ++i) {
        model::pdfTextBlock b;
        b.Kind = i % 7 == 0 ? model::pdfBlockHeading : model::pdfBlockParagraph;
        b.StyleName = "p";
        b.Text = fmt::format("{} {}", words[i % 4], i);
        b.Runs = {::Run(b.Text.str())};
        book.blocks.push_back(std::move(b));
        if (i % 97 == 96) {
            model::pdfTextBlock brk;
            brk.Kind = model::pdfBlockPageBreak;
            book.blocks.push_back(std::move(brk));
        }
    }
    const Laid alone = LayOut(book, 0);
    const Laid with = LayOut(book, 3, true);
    ASSERT_GT(alone.result.Pages.size(), 100u);
    ASSERT_EQ(with.result.Pages.size(), alone.result.Pages.size());
    for (std::size_t p = 0; p < alone.result.Pages.size(); ++p)
        EXPECT_TRUE(with.result.Pages[p] == alone.result.Pages[p]) << "page " << p;
    EXPECT_EQ(with.log, alone.log);
}

// What take, peek and keep give does not depend on timing: the page loop's own lines
// or nothing, once; nothing for another width, for a block that is no candidate, or
// for one the loop has passed.
TEST(TextPrelayout, HandsOverThePageLoopsLines) {
    const Book book;
    const model::pdfDocumentSpec doc = book.spec(2, {});
    pdfPageLayout l(doc);
    l.initTextLayout();
    const auto width = [&](std::size_t i) {
        const double available = doc.Blocks[i].StripRootHorizontalMargins ? l.rootlessContentWidth : l.contentWidth;
        return styles::blockContentWidth(available, l.blockStyles[i]);
    };
    const auto own = [&](std::size_t i) {
        model::paragraphStyle p = l.blockStyles[i].Paragraph;
        p.Hyphenator = doc.Hyphenator.get();
        auto font = fonts::fontForStyle(doc.Fonts.get(), p);
        EXPECT_TRUE(font.has_value());
        auto lines = layoutInline(doc.Fonts.get(), l.resolver.get(), font->first, doc.Blocks[i].Text,
                                  contextInlineRuns(doc.Blocks[i].Runs, inlineRunContextClassesForBlock(doc.Blocks[i])),
                                  {}, width(i), doc, p);
        EXPECT_TRUE(lines.has_value());
        return lines ? *lines : std::vector<model::paragraphLine>{};
    };

    pdfTextPrelayout ahead(l, 2);
    for (std::size_t i : {1u, 2u, 8u, 9u, 13u}) {
        SCOPED_TRACE(i);
        const auto* peeked = ahead.peek(i, width(i));
        if (peeked != nullptr) {
            EXPECT_EQ(*peeked, own(i));
        }
        auto taken = ahead.take(i, width(i));
        if (taken) {
            EXPECT_EQ(*taken, own(i));
        } else {
            // Left to the caller: what it keeps is handed back once, for its width.
            ahead.keep(i, width(i), own(i));
            EXPECT_FALSE(ahead.take(i, width(i) + 1).has_value());
            taken = ahead.take(i, width(i));
            ASSERT_TRUE(taken.has_value());
            EXPECT_EQ(*taken, own(i));
        }
        EXPECT_FALSE(ahead.take(i, width(i)).has_value());
    }
    // The drop-cap block and the hidden one are never laid out ahead.
    const std::size_t dropcap = 60 + 60 / 50, hidden = 70 + 70 / 50;
    ASSERT_EQ(doc.Blocks[dropcap].StyleClasses, "has-dropcap");
    ASSERT_EQ(doc.Blocks[hidden].StyleName, "hidden");
    EXPECT_FALSE(ahead.take(dropcap, width(dropcap)).has_value());
    EXPECT_EQ(ahead.peek(hidden, width(hidden)), nullptr);
    // Blocks the loop has passed are let go, and nothing is kept for them.
    ahead.reach(30);
    EXPECT_FALSE(ahead.take(20, width(20)).has_value());
    ahead.keep(20, width(20), own(20));
    EXPECT_FALSE(ahead.take(20, width(20)).has_value());
}

// A small document is laid out without threads.
TEST(TextPrelayout, SmallDocumentsStartNoWorkers) {
    Book book;
    book.blocks.resize(5);
    const model::pdfDocumentSpec doc = book.spec(3, {});
    pdfPageLayout l(doc);
    l.initTextLayout();
    pdfTextPrelayout ahead(l, 3);
    const double available = l.contentWidth;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ahead.peek(i, styles::blockContentWidth(available, l.blockStyles[i])), nullptr);
    }
}
