// The entry of the PDF writer. Generate derives the page geometry from the screen
// settings, has the blocks collected, builds the style resolver, the metadata, the
// hyphenator and the font registry, builds the whole file in memory and writes it to
// the temporary output path; nothing is written unless the build succeeded.
#pragma once

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/pdf/steps.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::styles {
class pdfStyleResolver;
}

namespace zevo::convert::pdf {

// Writes the book c as a PDF file to tempPath (created or truncated, 0644). finalPath,
// where the driver will publish it, serves only the log. Errors, in the order of the
// steps: the context's error; the page size and page frame errors; "collect pdf
// content: %w"; "build pdf: %w"; "write pdf: %w".
common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& tempPath,
                        const std::string& finalPath, const config::DocumentConfig& cfg,
                        const utils::log::Logger& log);

// Generate over the given steps instead of the writer's own (tests drive the build with
// stand-ins).
common::Status GenerateWith(const pdfWriterSteps& steps, const common::Context& ctx, const content::Content& c,
                            const std::string& tempPath, const std::string& finalPath,
                            const config::DocumentConfig& cfg, const utils::log::Logger& log);

struct pdfPageSize {
    double Width = 0;   // points
    double Height = 0;  // points
};

// 72 x width / dpi by 72 x height / dpi points. Errors, tested in this order: "invalid
// pdf screen width: %d", "invalid pdf screen height: %d", "invalid pdf screen dpi: %d".
common::Result<pdfPageSize> pageSizePoints(const config::ScreenConfig& screen);

// With a debug report and a work directory, the resolver's parsed stylesheet written to
// "book.stylesheet.css" there; a failure only warns ("Failed to write parsed
// stylesheet for debug").
void writePDFParsedStylesheetDebug(const content::Content* c, const styles::pdfStyleResolver* styles,
                                   const utils::log::Logger& log);

}  // namespace zevo::convert::pdf
