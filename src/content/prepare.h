// Content preparation: one FB2 book's bytes in, the prepared Content out.
//
// Prepare reads the XML (declared legacy encodings, HTML named entities, a nesting
// limit of 1024 levels), builds the FB2 model, repairs a document id that is not a
// UUID, creates the book's work directory ("zevo-*" in the system temporary
// directory, registered with the debug report as "zevo-<document id>"), writes the
// debug dumps when a report is on ("book.fb2", "book.pristine.txt",
// "book.prepared.txt"), settles the cover, loads the vignettes, runs the
// normalisation passes and image preparation in their fixed order, and fills the
// Content for the output format.
//
// On failure no Content is returned and a work directory that was made is removed.
// The driver wraps the error as "unable to parse fb2 source (<name>): <error>".
#pragma once

#include <memory>
#include <string>

#include "common/context.h"
#include "common/enums.h"
#include "common/error.h"
#include "content/content.h"
#include "utils/log/log.h"

namespace zevo::content {

// One book as the intake hands it over.
struct BookInput {
    // The book's bytes. When the intake found a byte-order mark it has already decoded
    // the book to UTF-8 (mark removed) and BOMDecoded is true; a declared encoding is
    // then ignored, as the text no longer is in it.
    std::string Data;
    bool BOMDecoded = false;
    // The source name as the driver knows it (file path, or archive path and entry).
    std::string SrcName;
    // The directory of a book read from a plain file, from which its stylesheets may
    // load local font and image files; empty for a book inside an archive.
    std::string BookDir;
};

// Prepares one book for format. The run environment is taken from ctx (a context
// without one panics with "localenv not found in context"); an already cancelled
// context gives its error unwrapped.
common::Result<std::unique_ptr<Content>> Prepare(const common::Context& ctx, BookInput input, common::OutputFmt format,
                                                 const utils::log::Logger& log);

}  // namespace zevo::content
