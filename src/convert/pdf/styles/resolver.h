// The style resolver: the book's named PDF styles over the built-in defaults, built
// once per book from the parsed stylesheets and read-only afterwards.
//
// Until the styles are built in, the resolver holds no styles and no parsed CSS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "convert/pdf/model/styles.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::styles {

class pdfStyleTracer;

class pdfStyleResolver {
public:
    // The book's CSS as re-serialised, sheet after sheet separated by one newline (the
    // debug file "book.stylesheet.css").
    std::string parsedStylesheetCSS;
    // At least one parsed stylesheet was applied.
    bool hasParsedStylesheet = false;
};

// The book's stylesheets, each parsed once (none without a book).
std::vector<model::pdfParsedStylesheet> parsePDFStylesheets(const fb2::FictionBook* book, const utils::log::Logger& log);

// The resolver of a book's parsed stylesheets; tracer may be absent or disabled.
std::shared_ptr<pdfStyleResolver> newPDFStyleResolverFromParsed(const std::vector<model::pdfParsedStylesheet>& sheets,
                                                                std::shared_ptr<pdfStyleTracer> tracer,
                                                                const utils::log::Logger& log);

}  // namespace zevo::convert::pdf::styles
