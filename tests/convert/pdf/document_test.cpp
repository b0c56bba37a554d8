// The document build driven with stand-ins for the other parts of the writer: how
// often the book is laid out, how objects are numbered and in which order they are
// written, and what the file holds.
#include "convert/pdf/document.h"

#include <string>

#include <gtest/gtest.h>

#include "convert/pdf/testing.h"

namespace zevo::convert::pdf {
namespace {

using namespace model;
using pdf::testing::Inflate;
using pdf::testing::ObjectDict;
using pdf::testing::ObjectOrder;
using pdf::testing::ObjectText;
using pdf::testing::StreamData;

// The default page: 1264 x 1680 pixels at 300 dpi.
pdfDocumentSpec Spec() {
    pdfDocumentSpec d;
    // Pixels become points as px * 72 / 300, so 1264 gives 303.36 and 1680 gives 403.2. The
    // MediaBox strings and the frame rectangle expected below rest on these two numbers.
    d.PageWidth = 303.36;
    d.PageHeight = 403.2;
    d.Title = "T";
    return d;
}

// Steps whose layout gives n empty pages.
pdfWriterSteps Pages(std::size_t n) {
    pdfWriterSteps s = defaultPDFWriterSteps();
    // The count is captured by value because the step runs long after Pages has returned. The
    // pages come back without object numbers, since the build assigns those after layout.
    s.layoutPDFPages = [n](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
        pdfPageLayoutResult r;
        r.Pages.resize(n);
        return r;
    };
    return s;
}

// The spec is taken by value, so a test can build the same doc again after changing one field. A
// failed build is recorded as a non-fatal failure and gives an empty string, so the caller's own
// checks still run.
std::string Build(pdfDocumentSpec doc, const pdfWriterSteps& steps) {
    auto out = buildPDFDocument(std::move(doc), steps);
    EXPECT_TRUE(out.has_value()) << out.error().Message();
    return out.value_or("");
}

TEST(BuildPDFDocument, NumbersAndWritesObjectsInTheFixedOrder) {
    // Three pages, two images, one outline item, one link annotation, one font.
    pdfWriterSteps s = defaultPDFWriterSteps();
    s.layoutPDFPages = [](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
        pdfPageLayoutResult r;
        r.Pages.resize(3);
        // Page 1 lists b before a, while the resources below number a first. That keeps drawing
        // order and resource order apart: the content stream must draw Im2 before Im1.
        r.Pages[0].Images = {{"b", "", 0, 0, 10, 10}, {"a", "", 0, 20, 10, 10}};
        // This id gets no entry in the resource map below, so page 2 tests an image that is placed
        // but cannot be drawn.
        r.Pages[1].Images = {{"gone", "", 0, 0, 10, 10}};
        r.Pages[1].Annotations = {{{1, 2, 3, 4}, "https://example.org/x"}};
        shapedGlyph g;
        g.GlyphID = 36;
        // One glyph under one face key is enough to make the used-glyph map hold a single entry,
        // which the font step checks.
        r.UsedGlyphs[{"serif", false, false}].Put(g);
        return r;
    };
    s.preparePDFImageResources = [](const pdfDocumentSpec&, const std::vector<pdfPage>&,
                                    std::int64_t& next) -> common::Result<images::pdfImageResources> {
        images::pdfImageResources r;
        // The counter stands at 11 here, after three pages with their contents and the fixed
        // numbers 1 to 6. So a becomes object 11 and b object 12.
        r["a"] = {next++, "Im1", docwriter::Dict{{"Subtype", docwriter::Name{"Image"}}}, "A"};
        r["b"] = {next++, "Im2", docwriter::Dict{{"Subtype", docwriter::Name{"Image"}}}, "B"};
        return r;
    };
    s.writePDFImageObjects = [](docwriter::Writer& w, const images::pdfImageResources& r) -> common::Status {
        for (const auto& [id, res] : r) {
            if (auto st = w.StreamObject(res.ObjectID, res.Dict, res.Data); !st) return st;
        }
        return common::Ok();
    };
    s.buildOutlines = [](const pdfTOC&, const std::vector<pdfPage>& pages, std::int64_t& next) {
        pdfOutlines o;
        o.RootID = next++;
        pdfOutlineItem& item = o.Items.emplace_back();
        item.ObjectID = next++;
        // The destination is copied from the page's object number, so pages must be numbered
        // before the outlines are built.
        item.PageID = pages[0].ObjectID;
        return o;
    };
    s.writeOutlineObjects = [](docwriter::Writer& w, const pdfOutlines& o) -> common::Status {
        if (auto st = w.Object(o.RootID, docwriter::Dict{{"Type", docwriter::Name{"Outlines"}}}); !st) return st;
        return w.Object(o.Items[0].ObjectID, docwriter::Dict{{"Dest", docwriter::Ref{o.Items[0].PageID, 0}}});
    };
    // The first annotation number arrives by value and is counted up page by page, in the order of
    // each page's list. The writer must walk them in the same order as the build did when it
    // filled /Annots, or the references would point at the wrong objects. Here the only one is 15.
    s.writeAnnotationObjects = [](docwriter::Writer& w, const std::vector<pdfPage>& pages,
                                  std::int64_t id) -> common::Status {
        for (const pdfPage& p : pages) {
            for (std::size_t k = 0; k < p.Annotations.size(); ++k) {
                if (auto st = w.Object(id++, docwriter::Dict{{"Type", docwriter::Name{"Annot"}}}); !st) return st;
            }
        }
        return common::Ok();
    };
    s.preparePDFFontResources = [](const fonts::pdfFontRegistry*, const pdfUsedGlyphs& used,
                                   std::int64_t& next) -> common::Result<std::vector<fonts::pdfFontResource>> {
        EXPECT_EQ(used.size(), 1u);
        fonts::pdfFontResource f;
        f.Key = {"serif", false, false};
        f.Name = "F1";
        // One font takes five consecutive numbers, 16 to 20. The counter must move past all five,
        // or a later object would be given a number already in use.
        f.IDs = {next, next + 1, next + 2, next + 3, next + 4};
        next += 5;
        return std::vector<fonts::pdfFontResource>{f};
    };
    s.writePDFFontObjects = [](docwriter::Writer& w, const std::vector<fonts::pdfFontResource>& fonts) {
        // The loop relies on Type0Font being the first and ToUnicode the last of the five
        // consecutive numbers. Each object's value is just its own number, as the test looks only
        // at order.
        for (std::int64_t id = fonts[0].IDs.Type0Font; id <= fonts[0].IDs.ToUnicode; ++id) {
            if (auto st = w.Object(id, docwriter::Integer{id}); !st) return st;
        }
        return common::Ok();
    };
    pdfDocumentSpec doc = Spec();
    // Setting XMP is what brings in object 6 and the catalog's /Metadata entry. Its four bytes
    // give the /Length 4 checked below.
    doc.XMP = "<x/>";
    const std::string pdf = Build(doc, s);

    // The page objects 3, 7 and 9 are written together, then their contents 4, 8 and 10. Page 1
    // has the fixed pair 3 and 4, and later pages continue from 7 because 5 is the info dictionary
    // and 6 the metadata.
    EXPECT_EQ(ObjectOrder(pdf),
              (std::vector<long long>{1, 2, 3, 7, 9, 4, 8, 10, 5, 6, 16, 17, 18, 19, 20, 13, 14, 15, 11, 12}));
    // /Size is the highest object number plus one: 20 + 1.
    EXPECT_NE(pdf.find("trailer\n<< /Info 5 0 R /Root 1 0 R /Size 21 >>\n"), std::string::npos);
    EXPECT_EQ(ObjectText(pdf, 1), "<< /Metadata 6 0 R /Outlines 13 0 R /Pages 2 0 R /Type /Catalog >>");
    EXPECT_EQ(ObjectText(pdf, 2), "<< /Count 3 /Kids [3 0 R 7 0 R 9 0 R] /Type /Pages >>");
    EXPECT_EQ(ObjectText(pdf, 3),
              "<< /Contents 4 0 R /MediaBox [0 0 303.36 403.2] /Parent 2 0 R /Resources << /Font << /F1 16 0 R >> "
              "/XObject << /Im1 11 0 R /Im2 12 0 R >> >> /Type /Page >>");
    // An image without a resource gets no name and no XObject entry; every page lists
    // every font.
    EXPECT_EQ(ObjectText(pdf, 7),
              "<< /Annots [15 0 R] /Contents 8 0 R /MediaBox [0 0 303.36 403.2] /Parent 2 0 R /Resources << /Font "
              "<< /F1 16 0 R >> >> /Type /Page >>");
    EXPECT_EQ(ObjectText(pdf, 6), "<< /Length 4 /Subtype /XML /Type /Metadata >>\nstream\n<x/>\nendstream");
    // The compressed size depends on zlib, so the expected /Length is taken from the bytes found
    // in the stream, not from a constant.
    EXPECT_EQ(ObjectDict(pdf, 4), "<< /Filter /FlateDecode /Length " + std::to_string(StreamData(pdf, 4).size()) + " >>");
    // Page 1 draws its images by name; page 2 draws nothing for its missing image.
    EXPECT_EQ(Inflate(StreamData(pdf, 4)),
              "q\n10 0 0 10 0 0 cm\n/Im2 Do\nQ\nq\n10 0 0 10 0 20 cm\n/Im1 Do\nQ\nq\nBT\nET\nQ\n");
    EXPECT_EQ(Inflate(StreamData(pdf, 8)), "q\nBT\nET\nQ\n");
}

TEST(BuildPDFDocument, OnePageWithoutMetadataKeepsObjectSixFree) {
    const std::string pdf = Build(Spec(), Pages(1));
    // Number 6 is the highest one reserved but not written, so it falls off the end of the table,
    // which holds rows 0 to 5 only.
    EXPECT_EQ(ObjectOrder(pdf), (std::vector<long long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ObjectText(pdf, 1), "<< /Pages 2 0 R /Type /Catalog >>");
    EXPECT_NE(pdf.find("xref\n0 6\n"), std::string::npos);

    const std::string two = Build(Spec(), Pages(2));
    // With a second page, 7 and 8 are in use and 6 becomes a gap in the middle. The table then
    // needs nine rows, and row 6 must be marked free.
    EXPECT_EQ(ObjectOrder(two), (std::vector<long long>{1, 2, 3, 7, 4, 8, 5}));
    EXPECT_NE(two.find("xref\n0 9\n"), std::string::npos);
    // The heading "xref\n0 9\n" is 9 characters long and each row is 20 bytes, so row n starts at
    // n * 20.
    const std::string rows = two.substr(two.find("xref\n0 9\n") + 9, 9 * 20);
    EXPECT_EQ(rows.substr(6 * 20, 20), "0000000000 65535 f \n");
}

// Changing a back link's text can move later content to other pages, so layout and resolution
// alternate until a resolution reports no change or the limit is reached.
TEST(BuildPDFDocument, LaysOutAgainWhileBackLinksChange) {
    struct Case {
        int changes;  // how many resolutions report a change
        int layouts;
        int resolutions;
    };
    // One change means a second layout and a second resolution that finds nothing to do. From
    // three changes on the limit applies: three resolutions, each followed by a new layout, and
    // the fourth layout is accepted without asking again. Ten changes therefore give the same
    // counts as three.
    for (const Case& c : {Case{0, 1, 1}, Case{1, 2, 2}, Case{2, 3, 3}, Case{3, 4, 3}, Case{10, 4, 3}}) {
        int layouts = 0;
        int resolutions = 0;
        int pseudo = 0;
        std::vector<std::string> seen;
        pdfWriterSteps s = defaultPDFWriterSteps();
        s.applyPDFPseudoContentToBlocks = [&](std::vector<pdfTextBlock> blocks, const styles::pdfStyleResolver*) {
            ++pseudo;
            // The brackets show how often this step ran: a second run would turn "[b]" into
            // "[[b]]".
            for (pdfTextBlock& b : blocks) b.Text = "[" + b.Text + "]";
            return blocks;
        };
        s.layoutPDFPages = [&](const pdfDocumentSpec& doc) -> common::Result<pdfPageLayoutResult> {
            ++layouts;
            seen.push_back(doc.Blocks.at(0).Text.str());
            EXPECT_NE(doc.TextShapers, nullptr);
            pdfPageLayoutResult r;
            // Each layout returns as many pages as there have been layouts, so the page count in
            // the file tells which one was written.
            r.Pages.resize(static_cast<std::size_t>(layouts));
            return r;
        };
        s.resolvePDFBacklinkPagesAndText = [&](pdfDocumentSpec& doc, const std::vector<pdfPage>& pages) {
            EXPECT_EQ(pages.size(), static_cast<std::size_t>(layouts)) << "the latest pages are resolved";
            ++resolutions;
            if (resolutions > c.changes) return false;
            // Every reported change adds a plus sign, so the text seen by a layout shows how many
            // resolutions came before it. With four layouts the last one sees "[b]+++".
            doc.Blocks.at(0).Text += "+";
            return true;
        };
        pdfDocumentSpec doc = Spec();
        doc.Blocks.emplace_back().Text = "b";
        const std::string pdf = Build(doc, s);
        EXPECT_EQ(layouts, c.layouts) << c.changes;
        EXPECT_EQ(resolutions, c.resolutions) << c.changes;
        EXPECT_EQ(pseudo, 1) << c.changes;
        // A fatal check, because front and back on an empty vector would be undefined.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.layouts));
        EXPECT_EQ(seen.front(), "[b]");
        EXPECT_EQ(seen.back(), "[b]" + std::string(static_cast<std::size_t>(c.layouts - 1), '+'));
        // The last layout is the one written.
        EXPECT_NE(ObjectText(pdf, 2).find("/Count " + std::to_string(c.layouts) + " "), std::string::npos);
    }
}

TEST(BuildPDFDocument, FramesEveryPageWithoutChangingTheLayout) {
    std::vector<pdfPage> dumped;
    pdfWriterSteps s = Pages(2);
    s.writePDFDebugDumps = [&](const pdfDocumentSpec&, const std::vector<pdfPage>& pages,
                               const std::vector<fonts::pdfFontResource>&, const pdfDebugPrintedFootnotes&) {
        // The pages are copied because the reference ends with the build. The dump step gets them
        // after numbering, which the ids 7 and 8 below confirm.
        dumped = pages;
        return common::Ok();
    };
    pdfDocumentSpec doc = Spec();
    // 1 * 72 / 300 = 0.24 points.
    doc.PageFrameWidth = 0.24;  // "1px" at 300 dpi
    const std::string pdf = Build(doc, s);
    ASSERT_EQ(dumped.size(), 2u);
    EXPECT_EQ(dumped[1].ObjectID, 7);
    EXPECT_EQ(dumped[1].ContentID, 8);
    for (const int stream : {4, 8}) {
        // A stroke is centred on its path, so the rectangle is inset by half the line width, 0.12,
        // to keep the line inside the page. Its size is the page less one full width: 303.36 -
        // 0.24 = 303.12 and 403.2 - 0.24 = 402.96. The frame has its own q and Q, so colour and
        // line width do not leak into the page's content.
        EXPECT_EQ(Inflate(StreamData(pdf, stream)),
                  "q\n0.996 0.996 0.996 RG\n0.24 w\n0.12 0.12 303.12 402.96 re S\nQ\nq\nBT\nET\nQ\n")
            << stream;
    }

    // Zero width means no frame at all, not a zero-width stroke, which PDF would draw as the
    // thinnest possible line.
    doc.PageFrameWidth = 0;
    EXPECT_EQ(Inflate(StreamData(Build(doc, s), 4)), "q\nBT\nET\nQ\n");
}

TEST(BuildPDFDocument, PrintedFootnotesTakeTheReservedLayout) {
    content::Content c;
    c.OutputFormat = common::OutputFmtPdf;
    c.FootnotesMode = common::FootnotesModeFloat;
    pdfDebugPrintedFootnotes summary;
    int plain = 0;
    pdfWriterSteps s = Pages(1);
    // This counts calls to the ordinary layout. It must stay at zero while the reserved layout is
    // in use, and its empty result would fail the build anyway.
    s.layoutPDFPages = [&](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
        ++plain;
        return pdfPageLayoutResult{};
    };
    s.layoutPDFPagesWithPrintedFootnoteReserves =
        [](const pdfDocumentSpec&) -> common::Result<pdfPrintedFootnoteReservedLayout> {
        pdfPrintedFootnoteReservedLayout r;
        r.Pages.resize(2);
        r.Plans.resize(2);
        // An arbitrary height that has to reach the append step below unchanged.
        r.FootnoteTextHeight = 100;
        return r;
    };
    s.pdfDebugPrintedFootnotesFromReserved = [](const pdfDocumentSpec&, const pdfPrintedFootnoteReservedLayout& r) {
        pdfDebugPrintedFootnotes d;
        d.Enabled = true;
        // The source count is taken here, before continuation pages are appended, and so stays at
        // 2 while the final count is 3.
        d.SourcePageCount = static_cast<std::int64_t>(r.Pages.size());
        d.Plans.resize(r.Plans.size());
        return d;
    };
    s.appendPDFPrintedFootnotePagePlans = [](const pdfDocumentSpec&, std::vector<pdfPage> pages,
                                             const std::vector<pdfPrintedFootnotePagePlan>&, double height,
                                             pdfUsedGlyphs&, pdfDebugPrintedFootnotes* debug) {
        EXPECT_EQ(height, 100);
        pages.emplace_back();  // a continuation page
        // The append step reports through this pointer, filling lists but no counts. The build has
        // to derive ReserveCount 3 and SkippedCount 1 from the list sizes afterwards.
        debug->Skipped.resize(1);
        debug->Reserves.resize(3);
        return pages;
    };
    s.writePDFDebugDumps = [&](const pdfDocumentSpec&, const std::vector<pdfPage>&,
                               const std::vector<fonts::pdfFontResource>&, const pdfDebugPrintedFootnotes& d) {
        summary = d;
        return common::Ok();
    };
    pdfDocumentSpec doc = Spec();
    // The spec keeps only the address, so c has to outlive every build in this test.
    doc.Content = &c;
    doc.PrintedFootnotes["n1"].ID = "n1";
    const std::string pdf = Build(doc, s);
    EXPECT_EQ(plain, 0);
    EXPECT_NE(ObjectText(pdf, 2).find("/Count 3 "), std::string::npos);
    EXPECT_TRUE(summary.Enabled);
    EXPECT_EQ(summary.SourcePageCount, 2);
    EXPECT_EQ(summary.FinalPageCount, 3);
    EXPECT_EQ(summary.PlanCount, 2);
    EXPECT_EQ(summary.ReserveCount, 3);
    EXPECT_EQ(summary.SkippedCount, 1);
    EXPECT_EQ(summary.OverflowCount, 0);

    // Without printed footnotes the summary holds the page counts alone.
    doc.PrintedFootnotes.clear();
    // The step is copied out of a temporary, which works because its lambda holds the page count
    // by value. It replaces the counting layout, whose empty result could not be built.
    s.layoutPDFPages = Pages(2).layoutPDFPages;
    Build(doc, s);
    EXPECT_FALSE(summary.Enabled);
    EXPECT_EQ(summary.SourcePageCount, 2);
    EXPECT_EQ(summary.FinalPageCount, 2);
    EXPECT_EQ(summary.PlanCount, 0);
}

TEST(BuildPDFDocument, ErrorsComeBackUnchanged) {
    const common::Error boom("boom");
    struct Case {
        const char* name;
        // Takes the steps by reference, so a case may replace one step or, like the first, the
        // whole set.
        std::function<void(pdfWriterSteps&)> breakIt;
        std::string want;
    };
    const Case cases[] = {
        {"no pages", [](pdfWriterSteps& s) { s = Pages(0); }, "pdf document must contain at least one page"},
        {"layout",
         [&](pdfWriterSteps& s) {
             s.layoutPDFPages = [&](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
                 return common::Fail(boom);
             };
         },
         "boom"},
        {"images",
         [&](pdfWriterSteps& s) {
             s.preparePDFImageResources = [&](const pdfDocumentSpec&, const std::vector<pdfPage>&,
                                              std::int64_t&) -> common::Result<images::pdfImageResources> {
                 return common::Fail(boom);
             };
         },
         "boom"},
        {"fonts",
         [&](pdfWriterSteps& s) {
             s.preparePDFFontResources = [&](const fonts::pdfFontRegistry*, const pdfUsedGlyphs&,
                                             std::int64_t&) -> common::Result<std::vector<fonts::pdfFontResource>> {
                 return common::Fail(boom);
             };
         },
         "boom"},
        {"dumps",
         [&](pdfWriterSteps& s) {
             // A dump that cannot be written fails the whole build; its error is not swallowed.
             s.writePDFDebugDumps = [&](const pdfDocumentSpec&, const std::vector<pdfPage>&,
                                        const std::vector<fonts::pdfFontResource>&,
                                        const pdfDebugPrintedFootnotes&) -> common::Status { return common::Fail(boom); };
         },
         "boom"},
        {"object writer",
         [](pdfWriterSteps& s) {
             s.writePDFImageObjects = [](docwriter::Writer& w, const images::pdfImageResources&) {
                 // The catalog already holds number 1 when the image step runs, so the writer
                 // refuses the duplicate. The message must pass through the step and the build
                 // unchanged.
                 return w.Object(1, docwriter::Integer{1});
             };
         },
         "duplicate object number: 1"},
    };
    for (const Case& c : cases) {
        // A fresh set for each case, so that one broken step does not carry over into the next.
        pdfWriterSteps s = Pages(1);
        c.breakIt(s);
        auto out = buildPDFDocument(Spec(), s);
        // Fatal, because error() may be read only when the result holds no value.
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error().Message(), c.want) << c.name;
    }
}

}  // namespace
}  // namespace zevo::convert::pdf
