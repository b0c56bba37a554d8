#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf::styles {

std::vector<model::pdfParsedStylesheet> parsePDFStylesheets(const fb2::FictionBook*, const utils::log::Logger&) {
    return {};
}

std::shared_ptr<pdfStyleResolver> newPDFStyleResolverFromParsed(const std::vector<model::pdfParsedStylesheet>&,
                                                                std::shared_ptr<pdfStyleTracer>,
                                                                const utils::log::Logger&) {
    return std::make_shared<pdfStyleResolver>();
}

}  // namespace zevo::convert::pdf::styles
