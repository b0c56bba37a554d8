// A temporary stand-in for image preparation (see standins.h).
#include "content/standins.h"

#include <fmt/format.h>

namespace zevo::content {

fb2::BookImages PrepareImages(const fb2::FictionBook& book, common::OutputFmt, const config::ImagesConfig&,
                              const utils::log::Logger&) {
    fb2::BookImages out;
    int n = 0;
    for (const fb2::BinaryObject& b : book.Binaries) {
        // The first binary with an id wins. One that is skipped, as a duplicate or as not an
        // image, takes no number.
        if (!b.ContentType.starts_with("image/") || out.contains(b.ID)) continue;
        auto img = std::make_shared<fb2::BookImage>();
        img->BuiltinVignette = b.BuiltinVignette;
        img->MimeType = b.ContentType;
        img->Data = b.Data;
        // Numbers start at 1 and are padded to five digits, so the first image is
        // "images/img00001", with no extension.
        img->Filename = fmt::format("images/img{:05}", ++n);
        out.emplace(b.ID, std::move(img));
    }
    return out;
}

}  // namespace zevo::content
