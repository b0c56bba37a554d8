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

#include "common/error.h"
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

// The deflated packed texts of left pages held in an unlinked file, from when they
// are packed until their streams are written, so that a long book does not hold them
// all in memory. Where no file can be made or written, a text stays where it is.
class pdfPackedTextSpool {
public:
    // The file goes into dir, opened on first use; an empty dir keeps every text in memory.
    explicit pdfPackedTextSpool(std::string dir) : dir_(std::move(dir)) {}
    ~pdfPackedTextSpool();
    pdfPackedTextSpool(const pdfPackedTextSpool&) = delete;
    pdfPackedTextSpool& operator=(const pdfPackedTextSpool&) = delete;

    // Moves the page's deflated text out (into the buffer, written out in pieces).
    void put(model::pdfPackedPageText& text);
    // Writes out what the buffer holds; a text the file could not take stays in it.
    void finish();
    // The page's spooled text back in its Deflated. Safe on several threads at once
    // once put is done.
    common::Status restore(model::pdfPackedPageText& text) const;
    // Bytes in the file.
    std::uint64_t spooled() const { return flushed_; }

private:
    void flush();

    std::string dir_;
    int fd_ = -1;
    bool failed_ = false;       // no file could be made or written: nothing more is put
    std::uint64_t flushed_ = 0;  // bytes in the file; the buffer's start from there on
    std::string buffer_;        // texts put after those
};

// Moves the page's lines into its packed text and frees them. The page's stream is
// the same whether its lines were packed or not.
void packPDFPageText(model::pdfPage& page, pdfPackedFonts& fonts);

// The content stream of page, framed by frame (drawn only when it has a size). Never
// fails: elements without size or line width, zero-length strokes, images without a
// name and runs without glyphs or font name are skipped. Packed text needs the
// resources of its fonts; without them it is not drawn.
std::string pageContent(const model::pdfPage& page, const pdfPackedFontResources* packed = nullptr,
                        const model::pdfPageBorder& frame = {});

}  // namespace zevo::convert::pdf
