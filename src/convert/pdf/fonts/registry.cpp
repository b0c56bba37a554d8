#include "convert/pdf/fonts/registry.h"

namespace zevo::convert::pdf::fonts {

std::shared_ptr<pdfFontRegistry> newPDFFontRegistryFromParsed(const std::vector<model::pdfParsedStylesheet>&,
                                                               const utils::log::Logger&) {
    return std::make_shared<pdfFontRegistry>();
}

}  // namespace zevo::convert::pdf::fonts
