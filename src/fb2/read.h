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
#include "xml/read.h"
#include "xml/tree.h"

namespace zevo::fb2 {

// The element nesting limit the XML reading of a book is given.
inline constexpr int XMLMaxDepth = 1024;

// The cap on one binary's estimated decoded size (three quarters of its text length).
inline constexpr std::int64_t kMaxBinaryDecodedSize = 268435456;

// Matches a CSS url() reference: a quoted text (group 1, without its quotes) or a run
// of characters other than ")" and the double quote (group 2).
inline constexpr std::string_view kURLExtractPattern = R"re(url\s*\(\s*(?:["']([^"']*)["']|([^)"]*))\s*\))re";

// Reads the sections of a book's bodies, and the blocks directly in them, while the XML
// is being read: as each such element ends it becomes model records, and the XML reader
// then releases its subtree, so the element tree holds little more than the open path
// and one empty element for each part read ahead. ParseBookXML given the same object
// takes the records where its walk reaches those elements. Log records made while a
// part is read ahead are held back and logged when the walk reaches it, so the log
// reads as after a walk of the whole tree. A part that fails to read is left whole, and
// nothing after it is read ahead: the walk then fails on it with its own error. Only
// parts whose every ancestor is a section or body of the root "FictionBook" (with few
// attributes each) are read ahead.
class StreamedParse {
public:
    // log: the logger later given to ParseBookXML (its levels decide what is held back).
    explicit StreamedParse(const utils::log::Logger& log);
    ~StreamedParse();
    StreamedParse(const StreamedParse&) = delete;
    StreamedParse& operator=(const StreamedParse&) = delete;

    // Installs the release hook in the XML reading options; it refers to this object.
    void Attach(xml::ReadOptions& opts);

    struct State;

private:
    friend common::Result<std::unique_ptr<FictionBook>> ParseBookXML(const xml::Document*,
                                                                     std::span<const std::string>,
                                                                     const utils::log::Logger&, StreamedParse&);
    std::unique_ptr<State> state_;
};

// Builds the book from the document's root element "FictionBook" (under any prefix).
// A later body whose "name" equals one of footnoteBodies, ignoring case, is a
// footnote body. Unexpected elements and unreadable values are logged and skipped;
// only malformed binaries, output instructions and table spans fail the book, with
// errors wrapped per element ("description: ", "body: ", "binary: ", ...).
common::Result<std::unique_ptr<FictionBook>> ParseBookXML(const xml::Document* doc,
                                                          std::span<const std::string> footnoteBodies,
                                                          const utils::log::Logger& log);
// The same for a document read with streamed attached: the parts it read ahead are taken
// from it (each once; a StreamedParse serves one document).
common::Result<std::unique_ptr<FictionBook>> ParseBookXML(const xml::Document* doc,
                                                          std::span<const std::string> footnoteBodies,
                                                          const utils::log::Logger& log, StreamedParse& streamed);

// The built-in placeholder images (SVG): one for an image that cannot be prepared,
// one that references to missing images are pointed at.
std::string_view BrokenImage();
std::string_view NotFoundImage();

}  // namespace zevo::fb2
