// The fonts of one book's PDF: the book's @font-face families over the built-in
// families, with fallback. Built once per book before layout, then only read.
//
// Until the fonts are built in, the registry holds nothing.
#pragma once

#include <memory>
#include <vector>

#include "convert/pdf/model/styles.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::fonts {

class pdfFontRegistry {};

// The registry of the parsed stylesheets' top-level @font-face rules.
std::shared_ptr<pdfFontRegistry> newPDFFontRegistryFromParsed(const std::vector<model::pdfParsedStylesheet>& stylesheets,
                                                               const utils::log::Logger& log);

}  // namespace zevo::convert::pdf::fonts
