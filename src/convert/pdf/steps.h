// The calls Generate and buildPDFDocument make into the other parts of the PDF writer,
// gathered in one table so that the document build can be driven with stand-ins
// (tests give it a layout of n pages, or a back-link resolution that keeps changing).
// defaultPDFWriterSteps() holds the writer's own functions; each entry names the
// package that provides it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/fonts/resources.h"
#include "convert/pdf/images/resources.h"
#include "convert/pdf/links.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/footnotes.h"
#include "convert/pdf/model/pages.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::styles {
class pdfStyleTracer;
class pdfStyleResolver;
}
namespace zevo::convert::pdf::fonts {
class pdfFontRegistry;
class pdfTextShaperCache;
}

namespace zevo::convert::pdf {

struct pdfWriterSteps {
    using Logger = utils::log::Logger;
    using Pages = std::vector<model::pdfPage>;
    using Sheets = std::vector<model::pdfParsedStylesheet>;

    // ---- Generate ----
    // layout: the blocks of the book
    std::function<common::Result<model::pdfContentPlan>(content::WriterState*, const config::DocumentConfig*)>
        collectPDFContent;
    // styles: the style trace, the parsed stylesheets and the resolver
    std::function<std::shared_ptr<styles::pdfStyleTracer>(std::string_view workDir)> newPDFStyleTracer;
    std::function<Sheets(const fb2::FictionBook*, const Logger&)> parsePDFStylesheets;
    std::function<std::shared_ptr<styles::pdfStyleResolver>(const Sheets&, std::shared_ptr<styles::pdfStyleTracer>,
                                                            const Logger&)>
        newPDFStyleResolverFromParsed;
    // fonts: the registry
    std::function<std::shared_ptr<fonts::pdfFontRegistry>(const Sheets&, const Logger&)> newPDFFontRegistryFromParsed;

    // ---- buildPDFDocument ----
    // fonts: the shaper cache every layout pass shares
    std::function<std::shared_ptr<fonts::pdfTextShaperCache>()> newPDFTextShaperCache;
    // styles: pseudo-element content, once before the first layout
    std::function<std::vector<model::pdfTextBlock>(std::vector<model::pdfTextBlock>, const styles::pdfStyleResolver*)>
        applyPDFPseudoContentToBlocks;
    std::function<model::pdfPrintedFootnotes(model::pdfPrintedFootnotes, const styles::pdfStyleResolver*)>
        applyPDFPseudoContentToPrintedFootnotes;
    // layout: one pass, plain or under printed-footnote reserves
    std::function<common::Result<model::pdfPageLayoutResult>(const model::pdfDocumentSpec&)> layoutPDFPages;
    std::function<common::Result<model::pdfPrintedFootnoteReservedLayout>(const model::pdfDocumentSpec&)>
        layoutPDFPagesWithPrintedFootnoteReserves;
    std::function<Pages(const model::pdfDocumentSpec&, Pages, const std::vector<model::pdfPrintedFootnotePagePlan>&,
                        double, model::pdfUsedGlyphs&, model::pdfDebugPrintedFootnotes*)>
        appendPDFPrintedFootnotePagePlans;
    // debug dumps: the printed-footnote summary and the dumps
    std::function<model::pdfDebugPrintedFootnotes(const model::pdfDocumentSpec&,
                                                  const model::pdfPrintedFootnoteReservedLayout&)>
        pdfDebugPrintedFootnotesFromReserved;
    std::function<common::Status(const model::pdfDocumentSpec&, const Pages&, const std::vector<fonts::pdfFontResource>&,
                                 const model::pdfDebugPrintedFootnotes&)>
        writePDFDebugDumps;
    // links: back-link pages, outline, destinations, annotations
    std::function<bool(model::pdfDocumentSpec&, const Pages&)> resolvePDFBacklinkPagesAndText;
    std::function<pdfOutlines(const model::pdfTOC&, const Pages&, std::int64_t&)> buildOutlines;
    std::function<common::Status(docwriter::Writer&, const Pages&)> writeNamedDestinations;
    std::function<common::Status(docwriter::Writer&, const pdfOutlines&)> writeOutlineObjects;
    std::function<common::Status(docwriter::Writer&, const Pages&, std::int64_t)> writeAnnotationObjects;
    // images
    std::function<common::Result<images::pdfImageResources>(const model::pdfDocumentSpec&, const Pages&,
                                                            std::int64_t&)>
        preparePDFImageResources;
    std::function<common::Status(docwriter::Writer&, const images::pdfImageResources&)> writePDFImageObjects;
    // fonts: the font resources
    std::function<common::Result<std::vector<fonts::pdfFontResource>>(const fonts::pdfFontRegistry*,
                                                                      const model::pdfUsedGlyphs&, std::int64_t&)>
        preparePDFFontResources;
    std::function<void(Pages&, const std::vector<fonts::pdfFontResource>&)> assignPDFFontResourceNames;
    std::function<std::string_view(const std::vector<fonts::pdfFontResource>&)> pdfFontResourcesVersion;
    std::function<common::Status(docwriter::Writer&, const std::vector<fonts::pdfFontResource>&)> writePDFFontObjects;
};

// The writer's own functions.
const pdfWriterSteps& defaultPDFWriterSteps();

}  // namespace zevo::convert::pdf
