// What each output format asks of the passes that prepare and write a book, one row
// per format. Preparation, the driver and the writers ask the row of their format
// rather than compare formats; the rows are the one place that says which format
// does what.
#pragma once

#include <string_view>

#include "common/enums.h"

namespace zevo::common {

// The writer package that makes a format.
enum class FormatWriter { EPUB, KFX, PDF, Text };

// How image preparation treats the pictures of a format.
enum class RasterPolicy {
    Package,    // stored in a package as prepared: changed rasters as PNG unless JPEG is asked for
    JPEG,       // rasters as JPEG only; SVG stays vector outside the cover unless configured (Kindle)
    Layout,     // laid out on pages: SVG at its natural size, covers as they are, PNG bytes kept,
                // the layout type kept when rasters become JPEG, the default cover as SVG
    NamesOnly,  // only file names reach the output: types settled, no pixel work
    Markdown,   // by `images.markdown`: names only for placeholders, JPEG for embedded data
};

// Where a format's page map goes.
enum class PageMapKind {
    None,    // no page map
    NCX,     // the NCX page list, or Adobe's page-map file with `page_map.adobe_de`
    Nav,     // the navigation document's page list
    Kindle,  // the Kindle page map
};

struct FormatTraits {
    OutputFmt Format;
    std::string_view Extension;  // of the output file, dot included
    FormatWriter Writer;
    bool Kindle;          // a Kindle format: a cover is required; the ASIN, ebook and compression switches apply
    bool Kobo;            // a Kobo format
    bool EPUB3;           // an EPUB 3 package
    bool Markdown;        // Markdown text
    bool PrintsOwnNotes;  // in the float modes the writer prints the notes itself: no note units
    bool RelabelsNotes;   // floatRenumbered relabels the notes while the book is prepared
    bool SentenceSpans;   // sentences are wrapped in spans: the sentence splitter is needed
    bool WebPAsPNG;       // WebP rasters are rewritten as PNG (the readers do not show WebP)
    RasterPolicy Rasters;
    PageMapKind PageMap;
};

// The row of f. Panics with "unsupported format requested" for a value that names no
// format.
const FormatTraits& Traits(OutputFmt f);

}  // namespace zevo::common
