#include "convert/pdf/styles/trace.h"

namespace zevo::convert::pdf::styles {

std::shared_ptr<pdfStyleTracer> newPDFStyleTracer(std::string_view workDir) {
    auto t = std::make_shared<pdfStyleTracer>();
    t->enabled = !workDir.empty();
    t->workDir = std::string(workDir);
    return t;
}

}  // namespace zevo::convert::pdf::styles
