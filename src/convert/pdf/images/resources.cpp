#include "convert/pdf/images/resources.h"

namespace zevo::convert::pdf::images {

common::Result<pdfImageResources> preparePDFImageResources(const model::pdfDocumentSpec&,
                                                           const std::vector<model::pdfPage>&, std::int64_t&) {
    return pdfImageResources{};
}

common::Status writePDFImageObjects(docwriter::Writer&, const pdfImageResources&) { return common::Ok(); }

}  // namespace zevo::convert::pdf::images
