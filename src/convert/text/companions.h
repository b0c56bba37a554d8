// Companion files of a text output: the folder of external Markdown images that must
// sit beside the book. Generate stages them beside the temporary output; the driver
// publishes or discards them together with the book:
//
//   tmp := ReserveTempFile(out)
//   on every way out: remove tmp; DiscardCompanions(tmp)
//   Generate(ctx, c, tmp, out, cfg, log)
//   filepub::Publish(tmp, out, overwrite)
//   PublishCompanions(tmp, out, overwrite)
//
// Both functions do nothing when nothing was staged, so the driver may call them for
// every output format.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::convert::text {

// The staging folder of the output being written at tempPath: tempPath + ".assets".
std::string CompanionStagingDir(std::string_view tempPath);

// Moves every staged entry into the folder of finalPath under its own name, then
// removes the staging folder. Without overwrite an existing entry of that name is
// never replaced: the move fails with the file-exists cause. With overwrite an
// existing entry is replaced whole (the old folder is moved aside first and removed
// once the new one is in place, or put back when the move fails).
// Errors read "rename <from> <to>: <cause>".
common::Status PublishCompanions(std::string_view tempPath, std::string_view finalPath, bool overwrite);

// Removes whatever was staged for tempPath; errors are ignored.
void DiscardCompanions(std::string_view tempPath);

}  // namespace zevo::convert::text
