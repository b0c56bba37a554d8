// Reading an FB2 document's XML tree into the model.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "fb2/model.h"
#include "utils/log/log.h"
#include "xml/tree.h"

namespace zevo::fb2 {

// The element nesting limit the XML reading of a book is given.
inline constexpr int XMLMaxDepth = 1024;

// The cap on one binary's estimated decoded size (three quarters of its text length).
inline constexpr std::int64_t kMaxBinaryDecodedSize = 268435456;

// Matches a CSS url() reference: a quoted text (group 1, without its quotes) or a run
// of characters other than ")" and the double quote (group 2).
inline constexpr std::string_view kURLExtractPattern = R"re(url\s*\(\s*(?:["']([^"']*)["']|([^)"]*))\s*\))re";

// Builds the book from the document's root element "FictionBook" (under any prefix).
// A later body whose "name" equals one of footnoteBodies, ignoring case, is a
// footnote body. Unexpected elements and unreadable values are logged and skipped;
// only malformed binaries, output instructions and table spans fail the book, with
// errors wrapped per element ("description: ", "body: ", "binary: ", ...).
common::Result<std::unique_ptr<FictionBook>> ParseBookXML(const xml::Document* doc,
                                                          std::span<const std::string> footnoteBodies,
                                                          const utils::log::Logger& log);

// The built-in placeholder images (SVG): one for an image that cannot be prepared,
// one that references to missing images are pointed at.
std::string_view BrokenImage();
std::string_view NotFoundImage();

}  // namespace zevo::fb2
