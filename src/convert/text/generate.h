// The plain-text and Markdown writer: one prepared book rendered in the reading order
// of the structure plan into one UTF-8 file, blocks separated by one blank line, no
// line wrapping, one final line feed.
//
// Markdown images in the external mode are files in a folder "images-<book id>"
// beside the published book (or "images-<book id>-<n>" where another book of the
// run has taken that name, see ImageFolderClaims). They must not appear before the
// book does, so Generate writes them into a staging folder beside the temporary
// output, and the driver moves them into place right after publishing the book
// (companions.h).
#pragma once

#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "convert/text/companions.h"
#include "utils/log/log.h"

namespace zevo::convert::text {

// Writes the book c (format txt or md) to outputName, the temporary output path,
// creating or truncating it with permissions 0644. finalOutputName is where the driver
// will publish it (may be empty): link targets and the Markdown image folder name that
// file. Logs "Text generation starting" and, on success, "Text generation completed".
//
// External Markdown images are written below CompanionStagingDir(outputName). When the
// image folder already exists beside finalOutputName and overwrite (the run's
// overwrite switch) is off, the book fails with "image folder already exists: <path>".
// On any failure the staging folder is removed. With claims (the run's registry) the
// folder is claimed there first, so no two books of the run share one.
//
// Errors: the context's error when it is already cancelled, "content is required" (no
// book), "unsupported text output format: <format>", "build text structure: ...",
// "unable to create output directory: ...", "unable to write output file: ...".
common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& outputName,
                        const std::string& finalOutputName, const config::DocumentConfig& cfg, bool overwrite,
                        const utils::log::Logger& log, ImageFolderClaims* claims = nullptr);

// Renders the book without writing it: the file's bytes. outputPath names the output
// (its base name appears in back-link targets). External Markdown images are written
// into "images-<book id>" below imageRoot, or beside outputPath when imageRoot is
// empty; with claims the folder's name is claimed there beside outputPath. Only reads
// c: the writer state (back-link registry, current file and titles) is the call's own.
// Errors: "content is required" (no content or no book), "document config is
// required", "unsupported text output format: <format>", "build text structure: ...",
// and the context's error when ctx (if given) is cancelled, which is looked at for every
// unit and every few thousand blocks.
common::Result<std::string> Render(const content::Content* c, const config::DocumentConfig* cfg,
                                   std::string_view outputPath, std::string_view imageRoot = {},
                                   const common::Context* ctx = nullptr, ImageFolderClaims* claims = nullptr);

}  // namespace zevo::convert::text
