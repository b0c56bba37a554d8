// The stylesheet pass of content preparation: puts the default stylesheet in front of
// the book's own, resolves the url() references of every CSS stylesheet to resources a
// writer can package (binaries of the book, or font and image files beside the book),
// and reads the page-break rules that the writers query through
// FictionBook::SectionNeedsBreak and BodyTitleNeedsBreak.
#pragma once

#include <string_view>

#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::content {

// Settles the book's stylesheets in place; never fails (every problem is logged and
// leaves the reference unresolved).
//
// book_dir is the directory of a book read from a plain file (as a path on disk,
// relative ones taken from the working directory). Local references of the book's
// stylesheets are read only from below that directory, after symbolic links are
// resolved, and only when they are fonts or images. An empty book_dir means the book did
// not come from a plain file (an archive entry): then only "#id" references to the
// book's binaries resolve.
//
// default_css is the default stylesheet (built-in or configured; may be empty). When
// given it becomes the first stylesheet and its local references are read from below
// the working directory.
void NormalizeStylesheets(fb2::FictionBook& book, std::string_view book_dir, std::string_view default_css,
                          const utils::log::Logger& log);

}  // namespace zevo::content
