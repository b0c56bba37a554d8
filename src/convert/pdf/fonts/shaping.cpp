#include "convert/pdf/fonts/shaping.h"

namespace zevo::convert::pdf::fonts {

std::shared_ptr<pdfTextShaperCache> newPDFTextShaperCache() { return std::make_shared<pdfTextShaperCache>(); }

}  // namespace zevo::convert::pdf::fonts
