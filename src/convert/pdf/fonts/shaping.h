// Text shaping. The shaper cache keeps one shaper per face for every layout pass of a
// document.
#pragma once

#include <memory>

namespace zevo::convert::pdf::fonts {

class pdfTextShaperCache {};

std::shared_ptr<pdfTextShaperCache> newPDFTextShaperCache();

}  // namespace zevo::convert::pdf::fonts
