#include "convert/pdf/layout/vertical_margins.h"

#include <memory>

namespace zevo::convert::pdf::layout {

std::vector<model::pdfBlockResolvedStyle> collapsedBlockStyles(const styles::pdfStyleResolver* resolver,
                                                               const std::vector<model::pdfTextBlock>& blocks,
                                                               const content::BookImages*) {
    std::shared_ptr<styles::pdfStyleResolver> defaults;
    if (resolver == nullptr) {
        defaults = styles::newPDFStyleResolver(nullptr);
        resolver = defaults.get();
    }
    std::vector<model::pdfBlockResolvedStyle> out;
    out.reserve(blocks.size());
    for (const model::pdfTextBlock& b : blocks) out.push_back(resolver->styleForBlock(b));
    return out;
}

}  // namespace zevo::convert::pdf::layout
