#include "convert/pdf/debug_dumps.h"

#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/selectors.h"
#include "convert/pdf/styles/trace.h"

namespace zevo::convert::pdf {

namespace {

// The style given to every block, recorded in the style trace under the block's style
// name, then the trace file. The trace's own outcome never fails the build.
void flushPDFStyleTrace(const model::pdfDocumentSpec& doc) {
    const styles::pdfStyleResolver* resolver = doc.Styles.get();
    styles::pdfStyleTracer* tracer = resolver != nullptr ? resolver->tracer.get() : nullptr;
    if (tracer == nullptr || !tracer->isEnabled()) return;
    for (const model::pdfTextBlock& b : doc.Blocks) {
        tracer->traceAssign(b, styles::pdfStyleNameForBlock(b), resolver->styleForBlock(b));
    }
    tracer->flush();
}

}  // namespace

common::Status writePDFDebugDumps(const model::pdfDocumentSpec& doc, const std::vector<model::pdfPage>&,
                                  const std::vector<fonts::pdfFontResource>&, const model::pdfDebugPrintedFootnotes&) {
    if (!doc.Debug || doc.WorkDir.empty()) return common::Ok();
    flushPDFStyleTrace(doc);
    return common::Ok();
}

model::pdfDebugPrintedFootnotes pdfDebugPrintedFootnotesFromReserved(
    const model::pdfDocumentSpec&, const model::pdfPrintedFootnoteReservedLayout& reserved) {
    model::pdfDebugPrintedFootnotes out;
    out.SourcePageCount = static_cast<std::int64_t>(reserved.Pages.size());
    return out;
}

}  // namespace zevo::convert::pdf
