#include "common/formats.h"

#include <array>

#include "common/panic.h"

namespace zevo::common {

namespace {

using W = FormatWriter;
using R = RasterPolicy;
using P = PageMapKind;

// In OutputFmt order.
constexpr std::array<FormatTraits, 9> kTraits{{
    // format         extension      writer  kindle kobo  epub3  md     ownNotes relabel spans  webp  rasters       pages
    {OutputFmtEpub2,  ".epub",       W::EPUB, false, false, false, false, false,  true,   false, false, R::Package,   P::NCX},
    {OutputFmtEpub3,  ".epub",       W::EPUB, false, false, true,  false, false,  true,   false, false, R::Package,   P::Nav},
    {OutputFmtKepub,  ".kepub.epub", W::EPUB, false, true,  false, false, false,  true,   true,  true,  R::Package,   P::NCX},
    {OutputFmtKepub3, ".kepub.epub", W::EPUB, false, true,  true,  false, false,  true,   true,  true,  R::Package,   P::Nav},
    {OutputFmtKfx,    ".kfx",        W::KFX,  true,  false, false, false, false,  true,   false, false, R::JPEG,      P::Kindle},
    {OutputFmtAzw8,   ".azw8",       W::KFX,  true,  false, false, false, false,  true,   false, false, R::JPEG,      P::Kindle},
    {OutputFmtPdf,    ".pdf",        W::PDF,  false, false, false, false, true,   false,  false, false, R::Layout,    P::None},
    {OutputFmtTxt,    ".txt",        W::Text, false, false, false, false, true,   true,   false, false, R::NamesOnly, P::None},
    {OutputFmtMd,     ".md",         W::Text, false, false, false, true,  true,   true,   false, false, R::Markdown,  P::None},
}};

constexpr bool InOrder() {
    for (std::size_t i = 0; i < kTraits.size(); ++i) {
        if (kTraits[i].Format != static_cast<OutputFmt>(i)) return false;
    }
    return kTraits.size() == EnumSpec<OutputFmt>::kNames.size();
}
static_assert(InOrder(), "one row per format, in format order");

}  // namespace

const FormatTraits& Traits(OutputFmt f) {
    if (!IsValid(f)) ThrowPanic("unsupported format requested");
    return kTraits[static_cast<std::size_t>(f)];
}

}  // namespace zevo::common
