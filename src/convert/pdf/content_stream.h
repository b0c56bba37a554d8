// Page content streams: one laid-out page turned into the operators that draw it, in
// this order: the page frame, backgrounds, borders, strokes, images, then one text
// object with every line (boxes in place of glyphs no font has), then those boxes and
// the underline and strike-through lines. Layout has decided every position, font,
// size, colour and spacing; this only draws. The result is uncompressed.
#pragma once

#include <string>

#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf {

// The content stream of page. Never fails: elements without size or line width,
// zero-length strokes, images without a name and runs without glyphs or font name are
// skipped.
std::string pageContent(const model::pdfPage& page);

}  // namespace zevo::convert::pdf
