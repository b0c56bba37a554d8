#include "convert/pdf/styles/pseudo.h"

#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::styles {

std::vector<std::string> pdfStyleResolver::extractPseudoContent(const css::Stylesheet&) { return {}; }

std::vector<model::pdfTextBlock> applyPDFPseudoContentToBlocks(std::vector<model::pdfTextBlock> blocks,
                                                               const pdfStyleResolver*) {
    return blocks;
}

model::pdfPrintedFootnotes applyPDFPseudoContentToPrintedFootnotes(model::pdfPrintedFootnotes footnotes,
                                                                   const pdfStyleResolver*) {
    return footnotes;
}

}  // namespace zevo::convert::pdf::styles
