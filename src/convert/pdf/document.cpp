#include "convert/pdf/document.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "common/heap.h"
#include "common/parallel.h"
#include "content/writer_state.h"
#include "convert/pdf/content_stream.h"
#include "convert/pdf/docwriter/flate.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/layout/passes.h"
#include "convert/pdf/metadata.h"

namespace zevo::convert::pdf {

namespace {

using docwriter::Array;
using docwriter::Dict;
using docwriter::Integer;
using docwriter::Name;
using docwriter::Number;
using docwriter::Ref;

constexpr std::int64_t kCatalogID = 1;
constexpr std::int64_t kPagesID = 2;
constexpr std::int64_t kFirstPageID = 3;
constexpr std::int64_t kFirstContentID = 4;
constexpr std::int64_t kInfoID = 5;
constexpr std::int64_t kMetadataID = 6;
constexpr std::int64_t kFirstFreeID = 7;

// Page streams are made on up to this many threads, this many pages a thread at a time.
constexpr unsigned kMaxStreamThreads = 4;
constexpr std::size_t kStreamPagesPerThread = 16;

// Pages left by layout between two returns of free memory to the system.
constexpr std::size_t kTrimEveryPages = 1024;
// Blocks placed between two hand-backs of the block list's pages (64 KiB of records).
constexpr std::size_t kBlocksReleasedTogether = 1024;

// The near-white colour of the page frame.
constexpr model::pdfColor kFrameColor{0.996, 0.996, 0.996};

Ref RefTo(std::int64_t id) { return Ref{id, 0}; }

// The frame drawn on every page; one without a size (none) when the frame has no width.
model::pdfPageBorder pageFrame(const model::pdfDocumentSpec& doc) {
    const double w = doc.PageFrameWidth;
    if (!(w > 0)) return {};
    return model::pdfPageBorder{w / 2, w / 2, doc.PageWidth - w, doc.PageHeight - w, w, kFrameColor};
}

// Page and content-stream numbers: the first page 3 and 4, every further page the
// next two numbers of the counter.
void numberPages(std::vector<model::pdfPage>& pages, std::int64_t& next) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i == 0) {
            pages[i].ObjectID = kFirstPageID;
            pages[i].ContentID = kFirstContentID;
        } else {
            pages[i].ObjectID = next++;
            pages[i].ContentID = next++;
        }
    }
}

// The Catalog. Its Names (the named destinations) can be as long as the book has
// anchors, so it is written a piece at a time, in its place among the keys.
common::Status writeCatalog(docwriter::Writer& w, const model::pdfDocumentSpec& doc, const pdfOutlines& outlines,
                            const std::vector<model::pdfPage>& pages, const pdfWriterSteps& steps) {
    Dict catalog{{"Type", Name{"Catalog"}}, {"Pages", RefTo(kPagesID)}};
    if (outlines.RootID > 0) catalog.Set("Outlines", RefTo(outlines.RootID));
    if (!doc.XMP.empty()) catalog.Set("Metadata", RefTo(kMetadataID));
    if (auto s = w.Open(kCatalogID); !s) return s;
    std::string piece = "<<";
    bool named = false;
    for (const auto& [key, value] : catalog.Entries) {
        if (!named && key > std::string_view("Names")) {
            if (auto s = w.Append(piece); !s) return s;
            piece.clear();
            if (auto s = steps.writeNamedDestinations(w, pages); !s) return s;
            named = true;
        }
        piece += ' ';
        docwriter::AppendName(piece, key);
        piece += ' ';
        value.writePDF(piece);
    }
    if (!named) {
        if (auto s = w.Append(piece); !s) return s;
        piece.clear();
        if (auto s = steps.writeNamedDestinations(w, pages); !s) return s;
    }
    piece += " >>";
    if (auto s = w.Append(piece); !s) return s;
    return w.Close();
}

// The page tree: one node over every page, its kids written a piece at a time.
common::Status writePages(docwriter::Writer& w, const std::vector<model::pdfPage>& pages) {
    constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
    if (auto s = w.Open(kPagesID); !s) return s;
    std::string piece = fmt::format("<< /Count {} /Kids [", pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) piece += ' ';
        fmt::format_to(std::back_inserter(piece), "{} 0 R", pages[i].ObjectID);
        if (piece.size() >= kPieceBytes) {
            if (auto s = w.Append(piece); !s) return s;
            piece.clear();
        }
    }
    piece += "] /Type /Pages >>";
    if (auto s = w.Append(piece); !s) return s;
    return w.Close();
}

// The page's dictionary; its link annotations take their numbers from nextAnnotationID on.
Dict pageDictionary(const model::pdfDocumentSpec& doc, const model::pdfPage& page, const docwriter::Object& fonts,
                    const images::pdfImageResources& images, std::int64_t& nextAnnotationID) {
    Dict resources{{"Font", fonts}};
    Dict xobjects;
    for (const model::pdfPageImage& img : page.Images) {
        auto it = images.find(img.ImageID);
        if (it == images.end() || it->second.Name.empty()) continue;
        xobjects.Set(it->second.Name, RefTo(it->second.ObjectID));
    }
    if (!xobjects.Entries.empty()) resources.Set("XObject", std::move(xobjects));
    Dict d{{"Type", Name{"Page"}},
           {"Parent", RefTo(kPagesID)},
           {"MediaBox", Array{Integer{0}, Integer{0}, Number{doc.PageWidth}, Number{doc.PageHeight}}},
           {"Contents", RefTo(page.ContentID)},
           {"Resources", std::move(resources)}};
    if (!page.Annotations.empty()) {
        Array annots;
        annots.Items.reserve(page.Annotations.size());
        for (std::size_t k = 0; k < page.Annotations.size(); ++k) annots.Items.emplace_back(RefTo(nextAnnotationID++));
        d.Set("Annots", std::move(annots));
    }
    return d;
}

// Whether resolving back-link pages after a layout may change anything, so that the
// book is laid out again: only where references have back-links.
bool pdfBacklinksMayChange(const model::pdfDocumentSpec& doc) {
    if (doc.Content == nullptr || doc.State == nullptr) return false;
    if (!doc.State->BackLinkIndex.empty()) return true;
    return std::any_of(doc.Blocks.begin(), doc.Blocks.end(),
                       [](const model::pdfTextBlock& b) { return b.HasBacklinkRefIDs(); });
}

// Room for the whole file: the page streams come to less than the packed page
// texts, plus the images as they stand and a margin for the fonts and the rest. Room
// never written is not held in memory.
std::size_t pdfFileSizeBound(const std::vector<model::pdfPage>& pages, const images::pdfImageResources& images) {
    constexpr std::size_t kPerPage = 1024;
    constexpr std::size_t kMargin = std::size_t{1} << 20;
    std::size_t n = kMargin;
    for (const model::pdfPage& p : pages) n += p.PackedText.Deflated.size() + p.PackedText.SpooledSize + kPerPage;
    for (const auto& [id, img] : images) n += img.Data.size() + kPerPage;
    return n;
}

}  // namespace

common::Result<pdfDocumentLayout> layoutPDFDocumentPages(const model::pdfDocumentSpec& doc,
                                                         const pdfWriterSteps& steps) {
    if (!doc.TextShapers) {
        model::pdfDocumentSpec withCache = doc;
        withCache.TextShapers = steps.newPDFTextShaperCache();
        return layoutPDFDocumentPages(withCache, steps);
    }
    pdfDocumentLayout out;
    if (model::pdfPrintedFootnotesEnabled(doc.Content) && !doc.PrintedFootnotes.empty()) {
        auto reserved = steps.layoutPDFPagesWithPrintedFootnoteReserves(doc);
        if (!reserved) return common::Fail(reserved.error());
        out.PrintedFootnotes = steps.pdfDebugPrintedFootnotesFromReserved(doc, *reserved);
        out.Pages = steps.appendPDFPrintedFootnotePagePlans(doc, std::move(reserved->Pages), reserved->Plans,
                                                            reserved->FootnoteTextHeight, reserved->UsedGlyphs,
                                                            &out.PrintedFootnotes);
        out.UsedGlyphs = std::move(reserved->UsedGlyphs);
        model::pdfDebugPrintedFootnotes& s = out.PrintedFootnotes;
        s.FinalPageCount = static_cast<std::int64_t>(out.Pages.size());
        s.PlanCount = static_cast<std::int64_t>(s.Plans.size());
        s.ReserveCount = static_cast<std::int64_t>(s.Reserves.size());
        s.SkippedCount = static_cast<std::int64_t>(s.Skipped.size());
        s.OverflowCount = static_cast<std::int64_t>(s.Overflow.size());
        return out;
    }
    auto laid = steps.layoutPDFPages(doc);
    if (!laid) return common::Fail(laid.error());
    out.Pages = std::move(laid->Pages);
    out.UsedGlyphs = std::move(laid->UsedGlyphs);
    out.PrintedFootnotes.SourcePageCount = static_cast<std::int64_t>(out.Pages.size());
    out.PrintedFootnotes.FinalPageCount = out.PrintedFootnotes.SourcePageCount;
    return out;
}

common::Result<std::string> buildPDFDocument(model::pdfDocumentSpec doc, const pdfWriterSteps& steps,
                                             docwriter::Writer::Sink sink) {
    if (!doc.TextShapers) doc.TextShapers = steps.newPDFTextShaperCache();
    doc.Blocks = steps.applyPDFPseudoContentToBlocks(std::move(doc.Blocks), doc.Styles.get());
    // The blocks are read by every layout: held without spare room.
    doc.Blocks.shrink_to_fit();
    doc.PrintedFootnotes = steps.applyPDFPseudoContentToPrintedFootnotes(std::move(doc.PrintedFootnotes),
                                                                         doc.Styles.get());
    docwriter::Writer w = docwriter::NewWriter("1.4");

    // The lines of every page but the last are packed as soon as layout leaves the
    // page, so that a long book never holds all its shaped lines at once; what printed
    // footnotes read of them is kept beside (see the page layout). The packed texts wait
    // in a file beside the output until their streams are written. Debug dumps read the
    // lines of laid-out pages, so they keep them.
    pdfPackedFonts packedFonts;
    pdfPackedTextSpool spool(doc.Debug ? std::string() : doc.SpoolDir);
    if (model::pdfPrintedFootnotesEnabled(doc.Content) && !doc.PrintedFootnotes.empty()) {
        doc.DynamicPrintedFootnoteReserves = true;
    }
    if (!doc.Debug) {
        doc.PageLeft = [&packedFonts, &spool, left = std::size_t{0}](model::pdfPage& page) mutable {
            packPDFPageText(page, packedFonts);
            spool.put(page.PackedText);
            // Nothing is added to a page once it is left: its links and anchors are held
            // without the spare room their lists grew with.
            if (!page.Annotations.empty()) {
                std::vector<model::pdfLinkAnnotation> fitted(std::make_move_iterator(page.Annotations.begin()),
                                                             std::make_move_iterator(page.Annotations.end()));
                page.Annotations = std::move(fitted);
            }
            page.Anchors.shrink_to_fit();
            // What placed blocks and packed lines let go lies in small pieces between
            // the pages kept: every so many pages the pieces' memory goes back to the
            // system rather than stay resident for the rest of the layout.
            if (++left % kTrimEveryPages == 0) common::TrimHeap();
        };
    }
    // A book with no back-links is laid out once, and nothing reads its blocks after
    // that layout: each one's texts and runs are let go as soon as it is placed.
    // Every so many blocks, the list's own pages behind the block placed go back to the
    // system too: the blocks passed without being placed (page breaks, hidden ones) are
    // emptied first, and an empty block is all zeros.
    // A block is its kind (a paragraph is 0), a flag, a depth, one-word texts and the
    // pointers of its runs and extras, all empty as zeros; a field that is not would
    // be read from the pages handed back below.
    static_assert(sizeof(model::pdfTextBlock) == 64, "a field of a block must read as empty when all zeros");
    if (!doc.Debug && !pdfBacklinksMayChange(doc)) {
        doc.BlockPlaced = [&blocks = doc.Blocks, emptied = std::size_t{0}](std::size_t i) mutable {
            model::pdfTextBlock placed;
            placed.Kind = blocks[i].Kind;
            std::swap(blocks[i], placed);
            if (i + 1 - emptied < kBlocksReleasedTogether) return;
            for (std::size_t k = emptied; k < i; ++k) blocks[k] = model::pdfTextBlock{};
            common::ReleasePages(blocks.data(), blocks.data() + i + 1);
            emptied = i + 1;
        };
    }

    // Lay out, then again while back-link pages change: at most three resolutions and
    // four layouts; the fourth layout is written without a further resolution. Each
    // layout after the first starts where the back-link blocks it changed can first
    // make a difference, from the pages of the one before; the rest of those is let go
    // before the book is laid out again.
    std::optional<layout::pdfLayoutPasses> passes;
    if (!doc.Debug && pdfBacklinksMayChange(doc) && !doc.DynamicPrintedFootnoteReserves) {
        passes.emplace(doc.Blocks);
        doc.Passes = &*passes;
    }
    auto laid = layoutPDFDocumentPages(doc, steps);
    if (!laid) return common::Fail(laid.error());
    for (int pass = 0; pass < 3; ++pass) {
        if (!steps.resolvePDFBacklinkPagesAndText(doc, laid->Pages)) break;
        if (passes) passes->keepPages(std::move(laid->Pages));
        *laid = pdfDocumentLayout{};
        laid = layoutPDFDocumentPages(doc, steps);
        if (!laid) return common::Fail(laid.error());
    }
    doc.Passes = nullptr;
    passes.reset();
    std::vector<model::pdfPage>& pages = laid->Pages;
    if (pages.empty()) return common::Fail(common::Error("pdf document must contain at least one page"));
    // What only layout reads is let go before the file is made: the blocks, the printed
    // notes and the shaper caches. The debug dumps read them, so they keep them.
    if (!doc.Debug) {
        std::vector<model::pdfTextBlock>().swap(doc.Blocks);
        model::pdfPrintedFootnotes().swap(doc.PrintedFootnotes);
        doc.TextShapers.reset();
        // They lie in small pieces all over the heap: their pages go back to the
        // system rather than stay resident beside the file being made.
        common::TrimHeap();
    }

    std::int64_t next = kFirstFreeID;
    numberPages(pages, next);
    auto images = steps.preparePDFImageResources(doc, pages, next);
    if (!images) return common::Fail(images.error());
    for (model::pdfPage& p : pages) {
        for (model::pdfPageImage& img : p.Images) {
            auto it = images->find(img.ImageID);
            if (it != images->end()) img.Name = it->second.Name;
        }
    }
    const pdfOutlines outlines = steps.buildOutlines(doc.TOC, pages, next);
    // The outline holds what it writes of the contents.
    doc.TOC = model::pdfTOC{};
    dropPDFDeadLinkAnnotations(pages);
    // The annotations take the next numbers, one after another in page order.
    doc.FirstAnnotationID = next;
    for (const model::pdfPage& p : pages) next += static_cast<std::int64_t>(p.Annotations.size());
    auto fonts = steps.preparePDFFontResources(doc.Fonts.get(), laid->UsedGlyphs, next);
    if (!fonts) return common::Fail(fonts.error());
    steps.assignPDFFontResourceNames(pages, *fonts);
    w.SetVersion(steps.pdfFontResourcesVersion(*fonts));
    if (sink) w.StreamTo(std::move(sink));

    if (auto s = steps.writePDFDebugDumps(doc, pages, *fonts, laid->PrintedFootnotes); !s) return common::Fail(s.error());

    if (auto s = writeCatalog(w, doc, outlines, pages, steps); !s) return common::Fail(s.error());
    if (auto s = writePages(w, pages); !s) return common::Fail(s.error());
    Dict fontDict;
    for (const fonts::pdfFontResource& f : *fonts) {
        if (!f.Name.empty()) fontDict.Set(f.Name, RefTo(f.IDs.Type0Font));
    }
    const docwriter::Object fontResources(std::move(fontDict));
    std::int64_t nextAnnotationID = doc.FirstAnnotationID;
    for (const model::pdfPage& p : pages) {
        if (auto s = w.Object(p.ObjectID, pageDictionary(doc, p, fontResources, *images, nextAnnotationID)); !s) {
            return common::Fail(s.error());
        }
    }
    // Each page's text is let go once its stream is written; the spooled ones are read
    // back from the file one at a time.
    spool.finish();
    const model::pdfPageBorder frame = pageFrame(doc);
    const pdfPackedFontResources packedResources = resolvePDFPackedFonts(packedFonts, *fonts);
    const Dict contentDict{{"Filter", Name{"FlateDecode"}}};
    w.Reserve(pdfFileSizeBound(pages, *images));
    // The streams of a batch of pages are drawn and compressed on a few threads, each
    // page's on its own, and written in page order: the file does not depend on the
    // threads, and only a batch's compressed streams wait at a time.
    const unsigned streamThreads = std::max(1u, std::min(std::thread::hardware_concurrency(), kMaxStreamThreads));
    const std::size_t batch = std::size_t(streamThreads) * kStreamPagesPerThread;
    std::vector<std::optional<common::Result<std::string>>> streams;
    for (std::size_t first = 0; first < pages.size(); first += batch) {
        const std::size_t count = std::min(batch, pages.size() - first);
        streams.clear();
        streams.resize(count);
        common::ParallelFor(count, std::min<std::size_t>(streamThreads, count), [&](std::size_t k) {
            model::pdfPage& p = pages[first + k];
            if (auto s = spool.restore(p.PackedText); !s) {
                streams[k].emplace(common::Fail(s.error()));
                return;
            }
            streams[k].emplace(docwriter::flateStream(pageContent(p, &packedResources, frame)));
            std::vector<model::pdfPageLine>().swap(p.Lines);
            // Moved out rather than assigned over: an empty text assigned to it would
            // leave the read-back buffer with the page until the file is finished.
            { const model::pdfPackedPageText done = std::move(p.PackedText); }
            p.PackedText = model::pdfPackedPageText{};
        });
        for (std::size_t k = 0; k < count; ++k) {
            common::Result<std::string>& compressed = *streams[k];
            if (!compressed) return common::Fail(compressed.error());
            if (auto s = w.StreamObject(pages[first + k].ContentID, contentDict, *compressed); !s) {
                return common::Fail(s.error());
            }
            std::string().swap(*compressed);
        }
    }
    if (auto s = w.Object(kInfoID, infoDictionary(doc)); !s) return common::Fail(s.error());
    if (!doc.XMP.empty()) {
        const Dict metadata{{"Type", Name{"Metadata"}}, {"Subtype", Name{"XML"}}};
        if (auto s = w.StreamObject(kMetadataID, metadata, doc.XMP); !s) return common::Fail(s.error());
    }
    if (auto s = steps.writePDFFontObjects(w, *fonts); !s) return common::Fail(s.error());
    if (auto s = steps.writeOutlineObjects(w, outlines); !s) return common::Fail(s.error());
    if (auto s = steps.writeAnnotationObjects(w, pages, doc.FirstAnnotationID); !s) return common::Fail(s.error());
    if (auto s = steps.writePDFImageObjects(w, *images); !s) return common::Fail(s.error());
    return w.Finish(RefTo(kCatalogID), RefTo(kInfoID));
}

}  // namespace zevo::convert::pdf
