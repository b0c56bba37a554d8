#include "convert/pdf/layout/collect.h"

namespace zevo::convert::pdf::layout {

common::Result<model::pdfContentPlan> collectPDFContent(content::Content*, const config::DocumentConfig*) {
    return model::pdfContentPlan{};
}

}  // namespace zevo::convert::pdf::layout
