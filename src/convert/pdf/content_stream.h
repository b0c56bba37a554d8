// Page content streams: one laid-out page turned into the operators that draw it, in
// this order: the page frame, backgrounds, borders, strokes, images, then one text
// object with every line (boxes in place of glyphs no font has), then those boxes and
// the underline and strike-through lines. Layout has decided every position, font,
// size, colour and spacing; this only draws. The result is uncompressed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "convert/pdf/fonts/resources.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf {

// The fonts of packed runs, numbered in the order they were first packed.
class pdfPackedFonts {
public:
    std::uint32_t index(const model::pdfFontKey& key);
    const std::vector<model::pdfFontKey>& keys() const { return keys_; }

private:
    std::map<model::pdfFontKey, std::uint32_t> indexes_;
    std::vector<model::pdfFontKey> keys_;
};

// What packed runs are drawn with, by font index: the resource name (empty: the run is
// not drawn, like a line whose font has no resource) and the subset's glyph ids.
struct pdfPackedFontResources {
    std::vector<std::string> Names;
    std::vector<const fonts::pdfCIDMap*> CIDMaps;
};

pdfPackedFontResources resolvePDFPackedFonts(const pdfPackedFonts& packed,
                                             const std::vector<fonts::pdfFontResource>& resources);

// Moves the page's lines into its packed text and frees them. The page's stream is
// the same whether its lines were packed or not.
void packPDFPageText(model::pdfPage& page, pdfPackedFonts& fonts);

// The content stream of page. Never fails: elements without size or line width,
// zero-length strokes, images without a name and runs without glyphs or font name are
// skipped. Packed text needs the resources of its fonts; without them it is not drawn.
std::string pageContent(const model::pdfPage& page, const pdfPackedFontResources* packed = nullptr);

}  // namespace zevo::convert::pdf
