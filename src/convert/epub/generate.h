// The EPUB writer: EPUB 2, EPUB 3 and Kobo's KEPUB and KEPUB 3 packages.
#pragma once

#include <string>

#include "common/context.h"
#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "utils/log/log.h"

namespace zevo::convert::epub {

// Writes the prepared book c as an EPUB package (c.OutputFormat: epub2, epub3, kepub
// or kepub3) into outputPath, the temporary output file (created or truncated; its
// folder is created when missing). finalOutputPath, where the driver publishes the
// file, only names the output in the log. The archive is built as "book.epub.tmp" in
// c.WorkDir and then copied, or with cfg.FixZip re-packed entry by entry, to
// outputPath. Only reads c: the writer state it advances in document order is its
// own (content::WriterState), made here and dropped at the end. The archive is one
// file that the driver publishes, so overwrite (the run's overwrite switch) changes
// nothing here. A context cancelled at entry gives its error unchanged; every other
// failure reads "unable to ...: " followed by its cause.
common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& outputPath,
                        const std::string& finalOutputPath, const config::DocumentConfig& cfg, bool overwrite,
                        const utils::log::Logger& log);

}  // namespace zevo::convert::epub
