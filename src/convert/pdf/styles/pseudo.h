// CSS ::before and ::after content inserted into the blocks and the printed footnotes,
// once, before the first layout.
//
// Until pseudo-element content is built in, no sheet gives any pseudo-element text
// and blocks and footnotes pass unchanged.
#pragma once

#include <vector>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/footnotes.h"

namespace zevo::convert::pdf::styles {

class pdfStyleResolver;

std::vector<model::pdfTextBlock> applyPDFPseudoContentToBlocks(std::vector<model::pdfTextBlock> blocks,
                                                               const pdfStyleResolver* resolver);
model::pdfPrintedFootnotes applyPDFPseudoContentToPrintedFootnotes(model::pdfPrintedFootnotes footnotes,
                                                                   const pdfStyleResolver* resolver);

}  // namespace zevo::convert::pdf::styles
