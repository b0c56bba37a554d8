// Image XObjects: one per image that some page draws, made after the last layout and
// written after the other objects. A JPEG other than CMYK is embedded as it stands, an
// SVG becomes a vector form (rasterised when the vector reader refuses it or the
// settings ask for it), an opaque PNG that PDF reads as stored keeps its image data,
// any other raster is decoded and written as Flate RGB composited on white, or
// re-encoded as JPEG when the settings ask for JPEG.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "content/images.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"
#include "utils/images/image.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::images {

struct pdfImageResource {
    std::int64_t ObjectID = 0;
    std::string Name;      // "Im%d" with the image's position among the sorted used ids
    docwriter::Dict Dict;  // the stream dictionary
    std::string Data;      // the stream data, written as they stand
};

// Image id to its resource, in ascending byte order of the ids.
using pdfImageResources = std::map<std::string, pdfImageResource, std::less<>>;

// Every image id the pages draw, each once, in ascending byte order.
std::vector<std::string> usedPDFImageIDs(const std::vector<model::pdfPage>& pages);

// The resources of the images the pages draw: the k-th used id is named "Im<k>"; an id
// the book does not hold is skipped (keeping its number from the others); every
// resource made takes the next object number. A failing image fails with
// "prepare pdf image %q: %w".
common::Result<pdfImageResources> preparePDFImageResources(const model::pdfDocumentSpec& doc,
                                                           const std::vector<model::pdfPage>& pages,
                                                           std::int64_t& nextObjectID);
// Writes every resource as a stream object, in ascending order of image id; a failure
// is "write pdf image %q: %w".
common::Status writePDFImageObjects(docwriter::Writer& writer, const pdfImageResources& resources);

// ---- the steps of one image, for tests ----

// The resource of one image (name and object number left for the caller).
common::Result<pdfImageResource> makePDFImageResource(const content::BookImage& img, const config::ImagesConfig& cfg,
                                                      const utils::log::Logger& log);
// The image's bytes as a DCTDecode image when they are a JPEG that is not CMYK.
std::optional<pdfImageResource> makeDirectJPEGImageResource(const content::BookImage& img);
// The pixels of the image: an SVG rasterised on white at its prepared size, any other
// image decoded (refused above the decoders' pixel cap). "empty image data" without data.
common::Result<utils::images::Image> decodePDFImage(const content::BookImage& img);
// An opaque PNG whose stored samples PDF reads as they stand (grey, RGB or palette, 8
// bits or fewer, not interlaced, without transparency) as a Flate image with the PNG
// predictors: the file's image data embedded unchanged, the palette as an indexed
// colour space. Not ok for any other PNG, or one whose data would not decode.
std::optional<pdfImageResource> makePNGStreamImageResource(const content::BookImage& img);
// Three bytes a pixel, rows from the top, the image composited over white.
std::string flattenImageToRGB(const utils::images::Image& img);

}  // namespace zevo::convert::pdf::images
