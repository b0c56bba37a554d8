// Image preparation: every image binary of a book becomes a BookImage holding the
// bytes, MIME type and pixel size that the output format wants, under a generated
// file name. What happens to an image depends on the output format and on the
// `document.images` settings; a failing image is logged and replaced by the broken
// placeholder (or, with `use_broken`, keeps its original bytes), never dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/context.h"
#include "common/enums.h"
#include "common/error.h"
#include "config/model.h"
#include "fb2/model.h"
#include "utils/images/image.h"
#include "utils/log/log.h"

namespace zevo::content {

struct ImageDim {
    std::int64_t Width = 0;
    std::int64_t Height = 0;
};

// One image as prepared for the output format.
struct BookImage {
    bool BuiltinVignette = false;
    std::string MimeType;
    std::string LayoutMimeType;
    fb2::Bytes Data;
    std::string Filename;
    ImageDim Dim;
};

// Binary id to prepared image.
using BookImages = std::unordered_map<std::string, std::shared_ptr<BookImage>>;

// Prepares every distinct image binary of the book, in binary order: binaries whose
// content type does not start with "image/" and repeated ids are skipped; the others
// are numbered from 1 and named "images/img%05d.<ext>" (skipped binaries take no
// number). A binary is the cover when the first coverpage image's href ends with its
// id. Problems are logged and handled per image; the only failure is the context's
// cancellation, looked at before every image.
common::Result<BookImages> PrepareImages(const common::Context& ctx, const fb2::FictionBook& book,
                                         common::OutputFmt format, const config::ImagesConfig& cfg,
                                         const utils::log::Logger& log);
// The same without cancellation: never fails.
BookImages PrepareImages(const fb2::FictionBook& book, common::OutputFmt format, const config::ImagesConfig& cfg,
                         const utils::log::Logger& log);

// The per-image pipeline: SVG stays vector, gets a size or is rasterised; raster
// images are decoded by content and, as the format and settings ask, converted for
// Kobo, resized (cover) or scaled, flattened onto white, re-encoded to optimise, or
// converted to JPEG. An image that nothing changed keeps its original bytes exactly.
// For txt and placeholder Markdown, which show image names only, a raster image gets
// the type the pipeline would give it but keeps its bytes and decoded size: no pixel
// work is done. Filename is left empty.
BookImage PrepareImage(const fb2::BinaryObject& bin, common::OutputFmt format, bool cover,
                       const config::ImagesConfig& cfg, const utils::log::Logger& log);

// Renders an SVG binary to PNG, or to JPEG when the format needs JPEG rasters
// (kfx, azw8, embedded Markdown) or `raster_format` is jpeg; the cover is resized by
// `cover.resize`, other images follow `scale_factor` (neither for pdf). Also used by
// the Kindle writer for artwork it cannot keep as vector. Filename is left empty.
// The broken and not-found placeholders, which JPEG formats with the built-in image
// settings (quality 95, optimize, 300 dpi) show at their own size, are not drawn: their
// rasters are built in, made beforehand by DrawSVG.
BookImage RasterizeSVG(const fb2::BinaryObject& bin, common::OutputFmt format, bool cover,
                       const config::ImagesConfig& cfg, const utils::log::Logger& log);
// RasterizeSVG that always draws.
BookImage DrawSVG(const fb2::BinaryObject& bin, common::OutputFmt format, bool cover,
                  const config::ImagesConfig& cfg, const utils::log::Logger& log);

// Writes an image as "png" (best compression) or "jpeg" (quality `jpeg_quality_level`,
// one grey component for grey images under `optimize`, then the JFIF density segment
// for `screen.dpi`). Any other format name is an error; errors name the binary id.
common::Result<std::string> encodeImage(std::string_view format_name, const utils::images::Image& img,
                                        std::string_view id, const config::ImagesConfig& cfg,
                                        const utils::log::Logger& log);

// Scales the image, up or down, until it touches the box (Lanczos), keeping its
// aspect ratio. Nothing for an empty image, a box side not above 0, or a result that
// cannot be made (a side above the raster limit).
std::optional<utils::images::Image> resizeImageToFitBox(const utils::images::Image& img, std::int64_t box_width,
                                                        std::int64_t box_height);

// The file extension (without dot) for a MIME type: "jpg", "png", "gif", "bmp", "tiff",
// "webp", "svg" for the image types, else the first extension the platform table
// lists, else "img".
std::string mimeToExt(std::string_view mime_type);

}  // namespace zevo::content
