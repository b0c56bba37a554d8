#include "convert/pdf/fonts/resources.h"

namespace zevo::convert::pdf::fonts {

common::Result<std::vector<pdfFontResource>> preparePDFFontResources(const pdfFontRegistry*, const model::pdfUsedGlyphs&,
                                                                     std::int64_t&) {
    return std::vector<pdfFontResource>{};
}

void assignPDFFontResourceNames(std::vector<model::pdfPage>&, const std::vector<pdfFontResource>&) {}

common::Status writePDFFontObjects(docwriter::Writer&, const std::vector<pdfFontResource>&) { return common::Ok(); }

std::string_view pdfFontResourcesVersion(const std::vector<pdfFontResource>&) { return "1.4"; }

}  // namespace zevo::convert::pdf::fonts
