/*
 * Binds every step of the document build to the function that performs it, drawn from the layout,
 * styles, fonts and images namespaces and from this one. The table is filled once, on the first
 * request, and all callers then share that one constant object. Code that wants another function
 * for a step copies the table and replaces the entry in its copy.
 */
#include "convert/pdf/steps.h"

#include "convert/pdf/debug_dumps.h"
#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/collect.h"
#include "convert/pdf/layout/footnote_reserve.h"
#include "convert/pdf/layout/pages.h"
#include "convert/pdf/styles/pseudo.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/trace.h"

namespace zevo::convert::pdf {

namespace {

// A new member of pdfWriterSteps needs a line here too: an unassigned std::function still
// compiles, but calling it throws std::bad_function_call.
pdfWriterSteps MakeDefaults() {
    pdfWriterSteps s;
    s.collectPDFContent = layout::collectPDFContent;
    s.newPDFStyleTracer = styles::newPDFStyleTracer;
    s.parsePDFStylesheets = styles::parsePDFStylesheets;
    s.newPDFStyleResolverFromParsed = styles::newPDFStyleResolverFromParsed;
    s.newPDFFontRegistryFromParsed = fonts::newPDFFontRegistryFromParsed;
    s.newPDFTextShaperCache = fonts::newPDFTextShaperCache;
    s.applyPDFPseudoContentToBlocks = styles::applyPDFPseudoContentToBlocks;
    s.applyPDFPseudoContentToPrintedFootnotes = styles::applyPDFPseudoContentToPrintedFootnotes;
    s.layoutPDFPages = layout::layoutPDFPages;
    s.layoutPDFPagesWithPrintedFootnoteReserves = layout::layoutPDFPagesWithPrintedFootnoteReserves;
    s.appendPDFPrintedFootnotePagePlans = layout::appendPDFPrintedFootnotePagePlans;
    s.pdfDebugPrintedFootnotesFromReserved = pdfDebugPrintedFootnotesFromReserved;
    s.writePDFDebugDumps = writePDFDebugDumps;
    s.resolvePDFBacklinkPagesAndText = resolvePDFBacklinkPagesAndText;
    s.buildOutlines = buildOutlines;
    s.writeNamedDestinations = writeNamedDestinations;
    s.writeOutlineObjects = writeOutlineObjects;
    s.writeAnnotationObjects = writeAnnotationObjects;
    s.preparePDFImageResources = images::preparePDFImageResources;
    s.writePDFImageObjects = images::writePDFImageObjects;
    s.preparePDFFontResources = fonts::preparePDFFontResources;
    s.assignPDFFontResourceNames = fonts::assignPDFFontResourceNames;
    s.pdfFontResourcesVersion = fonts::pdfFontResourcesVersion;
    s.writePDFFontObjects = fonts::writePDFFontObjects;
    return s;
}

}  // namespace

// The local static is built on the first call, even when several threads arrive together, and the
// reference stays good until static objects are destroyed at exit.
const pdfWriterSteps& defaultPDFWriterSteps() {
    static const pdfWriterSteps steps = MakeDefaults();
    return steps;
}

}  // namespace zevo::convert::pdf
