// The pieces of Prepare that stand on their own: the declared-encoding hook of the
// XML reader, the vignette images, the generated cover and the work directory.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/enums.h"
#include "common/error.h"
#include "config/model.h"
#include "content/normalize.h"
#include "fb2/model.h"
#include "utils/log/log.h"
#include "xml/read.h"

namespace zevo::content {

// How many bytes after the XML declaration decide whether a declared encoding is
// believed.
inline constexpr std::size_t kCharsetWindow = 2048;

// The hook the XML reader calls when the declaration names an encoding other than
// UTF-8. The text is taken as UTF-8 as it is, with the warning "XML declares
// non-UTF-8 encoding but content is valid UTF-8, ignoring declared encoding"
// (field declared), when the kCharsetWindow bytes after the declaration (an incomplete
// last character disregarded) are valid UTF-8 holding a non-ASCII byte; else it is
// decoded from the encoding the label names in the web's registry ("unsupported
// charset: %q" for an unknown label). With bomDecoded the text already is UTF-8 and
// the label is ignored.
xml::CharsetHook MakeCharsetHook(const utils::log::Logger& log, bool bomDecoded);

// The MIME type of a default cover or vignette file: content sniffing, where a text
// type that holds "<svg" anywhere is "image/svg+xml".
std::string SniffImageType(std::string_view data);

// The vignette images of the eight positions: none for an empty setting, the built-in
// image for exactly "builtin" (none when there is no built-in one), else the file at
// that path, which must sniff as an image. The first failure ends the load.
common::Result<VignetteImages> PrepareVignettes(const config::VignettesConfig& cfg,
                                                const std::map<common::VignettePos, std::string_view>& builtins);

// Appends the default cover as a binary "cover_N" (the first N from 0 that no binary
// has), makes it the only coverpage image and returns its id; logs "Adding default
// cover image".
std::string AddDefaultCover(fb2::FictionBook& book, std::string_view coverData, bool prepared,
                            const utils::log::Logger& log);

// A new directory "zevo-XXXXXX" in the system temporary directory.
common::Result<std::string> MakeWorkDir();

// The tree as written back for the "book.fb2" debug copy; the XML declaration names
// UTF-8, the encoding the tree is in.
std::string DebugCopyOfTree(const xml::Document& doc);

}  // namespace zevo::content
