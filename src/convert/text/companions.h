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

#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/strmap.h"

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

// The image folders the books of one run have taken, so that no two of them share
// one: a second book of the same id beside the same folder gets "<name>-2", a third
// "<name>-3", and so on. One registry serves one run; it is safe to use from several
// threads.
class ImageFolderClaims {
public:
    // Takes the first name of name, name-2, name-3, ... that no book of the run has
    // taken in the folder dir, and returns it. When the suffix would make a name that
    // fits a file name (255 bytes) too long, the end of name gives way to it.
    std::string Claim(std::string_view dir, std::string_view name);

private:
    std::mutex mu_;
    common::StringSet taken_;  // dir + "/" + name
};

}  // namespace zevo::convert::text
