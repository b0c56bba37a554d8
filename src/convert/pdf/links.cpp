#include "convert/pdf/links.h"

namespace zevo::convert::pdf {

bool resolvePDFBacklinkPagesAndText(model::pdfDocumentSpec&, const std::vector<model::pdfPage>&) { return false; }

pdfOutlines buildOutlines(const model::pdfTOC&, const std::vector<model::pdfPage>&, std::int64_t&) { return {}; }

common::Status writeOutlineObjects(docwriter::Writer&, const pdfOutlines&) { return common::Ok(); }

common::Status writeAnnotationObjects(docwriter::Writer&, const std::vector<model::pdfPage>&) { return common::Ok(); }

std::optional<docwriter::Dict> namedDestinations(const std::vector<model::pdfPage>&) { return std::nullopt; }

}  // namespace zevo::convert::pdf
