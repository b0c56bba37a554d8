#include "convert/pdf/images/resources.h"

#include <algorithm>
#include <climits>
#include <set>

#include <fmt/format.h>

#include "common/quote.h"
#include "convert/pdf/docwriter/flate.h"
#include "convert/pdf/images/geometry.h"
#include "convert/pdf/images/jpeg_header.h"
#include "convert/pdf/images/svg_form.h"
#include "utils/images/decode.h"
#include "utils/images/jpeg_helpers.h"
#include "utils/images/svg_raster.h"

namespace zevo::convert::pdf::images {

namespace {

using docwriter::Dict;
using docwriter::Integer;
using docwriter::Name;
namespace img = utils::images;

int clampToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX)); }

Dict rasterDict(std::int64_t width, std::int64_t height, std::string_view colorSpace, std::string_view filter) {
    return Dict{{"Type", Name{"XObject"}},
                {"Subtype", Name{"Image"}},
                {"Width", Integer{width}},
                {"Height", Integer{height}},
                {"ColorSpace", Name{std::string(colorSpace)}},
                {"BitsPerComponent", Integer{8}},
                {"Filter", Name{std::string(filter)}}};
}

// The pixel composited over white: 255 - ((A - C) >> 8) with C the colour sample
// premultiplied by alpha, both as 16-bit values.
inline char overWhite(std::uint32_t c8, std::uint32_t a8) {
    const std::uint32_t a = a8 * 0x101;
    const std::uint32_t c = c8 * 0x101 * a8 / 0xFF;
    return static_cast<char>(255 - ((a - c) >> 8));
}

common::Result<pdfImageResource> jpegFromRaster(const img::Image& decoded, const config::ImagesConfig& cfg) {
    img::Image canvas = img::FlattenOnWhite(decoded);
    if (cfg.Optimize && !canvas.IsGrayFormat() && img::IsGrayscale(canvas)) canvas = img::ToGray(std::move(canvas));
    const std::int16_t density = img::JPEGDensityFromDPI(clampToInt(cfg.Screen.DPI));
    const int quality = static_cast<int>(std::clamp<std::int64_t>(cfg.JPEGQuality, INT_MIN, INT_MAX));
    auto encoded = img::EncodeJPEGWithDPI(canvas, quality, img::DpiPxPerInch, density, density);
    if (!encoded) return common::Fail(common::Error::Wrap(encoded.error(), "encode PDF raster as JPEG"));
    content::BookImage asJPEG;
    asJPEG.MimeType = "image/jpeg";
    asJPEG.Data = std::move(*encoded);
    auto direct = makeDirectJPEGImageResource(asJPEG);
    if (!direct) return common::Fail(common::Error("encoded PDF raster is not a supported JPEG"));
    return std::move(*direct);
}

}  // namespace

std::vector<std::string> usedPDFImageIDs(const std::vector<model::pdfPage>& pages) {
    std::set<std::string, std::less<>> ids;
    for (const model::pdfPage& p : pages) {
        for (const model::pdfPageImage& i : p.Images) {
            if (!i.ImageID.empty()) ids.insert(i.ImageID);
        }
    }
    return {ids.begin(), ids.end()};
}

std::optional<pdfImageResource> makeDirectJPEGImageResource(const content::BookImage& image) {
    if (image.Data.empty()) return std::nullopt;
    auto h = readJPEGHeader(image.Data);
    // What DCTDecode reads as it stands: 8-bit samples in one or three components.
    if (!h || h->Width <= 0 || h->Height <= 0 || h->Precision != 8 || h->Lossless) return std::nullopt;
    std::string_view space;
    if (h->Components == 1) {
        space = "DeviceGray";
    } else if (h->Components == 3) {
        space = "DeviceRGB";
    } else {
        return std::nullopt;  // CMYK and YCCK are decoded
    }
    pdfImageResource r;
    r.Dict = rasterDict(h->Width, h->Height, space, "DCTDecode");
    r.Data = image.Data;
    return r;
}

common::Result<img::Image> decodePDFImage(const content::BookImage& image) {
    if (image.Data.empty()) return common::Fail(common::Error("empty image data"));
    if (pdfImageIsSVG(image)) {
        return img::RasterizeSVGToImage(image.Data, clampToInt(image.Dim.Width), clampToInt(image.Dim.Height), 0);
    }
    auto decoded = img::Decode(image.Data);
    if (!decoded) return common::Fail(decoded.error());
    return std::move(decoded->image);
}

std::string flattenImageToRGB(const img::Image& image) {
    const int w = image.Width();
    const int h = image.Height();
    std::string out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, '\0');
    char* o = out.data();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = image.Row(y);
        switch (image.Format()) {
            case img::PixelFormat::Gray:
                for (int x = 0; x < w; ++x, o += 3) o[0] = o[1] = o[2] = static_cast<char>(row[x]);
                break;
            case img::PixelFormat::GrayAlpha:
                for (int x = 0; x < w; ++x, o += 3) o[0] = o[1] = o[2] = overWhite(row[2 * x], row[2 * x + 1]);
                break;
            case img::PixelFormat::RGB:
                std::copy_n(reinterpret_cast<const char*>(row), static_cast<std::size_t>(w) * 3, o);
                o += static_cast<std::size_t>(w) * 3;
                break;
            case img::PixelFormat::RGBA:
                for (int x = 0; x < w; ++x, o += 3) {
                    const std::uint8_t* p = row + 4 * x;
                    o[0] = overWhite(p[0], p[3]);
                    o[1] = overWhite(p[1], p[3]);
                    o[2] = overWhite(p[2], p[3]);
                }
                break;
        }
    }
    return out;
}

common::Result<pdfImageResource> makePDFImageResource(const content::BookImage& image, const config::ImagesConfig& cfg,
                                                      const utils::log::Logger& log) {
    if (pdfImageIsSVG(image) && !cfg.RasterizeSVG && !cfg.RemoveTransparency) {
        auto form = makePDFSVGForm(image.Data);
        if (form) return form;
        log.Debug("Falling back to SVG rasterization for PDF output", {utils::log::Err(form.error())});
    }
    if (auto direct = makeDirectJPEGImageResource(image)) return std::move(*direct);
    auto decoded = decodePDFImage(image);
    if (!decoded) return common::Fail(decoded.error());
    if (cfg.RasterFormat == common::RasterFormatJpeg) return jpegFromRaster(*decoded, cfg);
    const int width = decoded->Width();
    const int height = decoded->Height();
    std::string rgb = flattenImageToRGB(*decoded);
    decoded = img::Image();  // the decoded pixels go before the compressed ones come
    auto data = docwriter::flateData(rgb, "compress image data", "finish image data compression");
    std::string().swap(rgb);
    if (!data) return common::Fail(data.error());
    pdfImageResource r;
    r.Dict = rasterDict(width, height, "DeviceRGB", "FlateDecode");
    r.Data = std::move(*data);
    return r;
}

common::Result<pdfImageResources> preparePDFImageResources(const model::pdfDocumentSpec& doc,
                                                           const std::vector<model::pdfPage>& pages,
                                                           std::int64_t& nextObjectID) {
    pdfImageResources out;
    const std::vector<std::string> ids = usedPDFImageIDs(pages);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string& id = ids[k];
        if (doc.Images == nullptr) break;
        auto it = doc.Images->find(id);
        if (it == doc.Images->end() || it->second == nullptr) continue;
        const content::BookImage& image = *it->second;
        const utils::log::Logger log =
            doc.Log.With({utils::log::String("id", id), utils::log::String("filename", image.Filename)});
        if ((doc.ImageConfig.RasterizeSVG || doc.ImageConfig.RemoveTransparency) && pdfImageIsSVG(image)) {
            log.Debug("Rasterizing SVG as requested by configuration",
                      {utils::log::Bool("rasterize_svg", doc.ImageConfig.RasterizeSVG),
                       utils::log::Bool("remove_transparency", doc.ImageConfig.RemoveTransparency)});
        }
        auto r = makePDFImageResource(image, doc.ImageConfig, log);
        if (!r) return common::Fail(common::Error::Wrap(r.error(), fmt::format("prepare pdf image {}", common::Quote(id))));
        r->ObjectID = nextObjectID++;
        r->Name = fmt::format("Im{}", k + 1);
        out.emplace(id, std::move(*r));
    }
    return out;
}

common::Status writePDFImageObjects(docwriter::Writer& writer, const pdfImageResources& resources) {
    for (const auto& [id, r] : resources) {
        if (auto s = writer.StreamObject(r.ObjectID, r.Dict, r.Data); !s) {
            return common::Fail(common::Error::Wrap(s.error(), fmt::format("write pdf image {}", common::Quote(id))));
        }
    }
    return common::Ok();
}

}  // namespace zevo::convert::pdf::images
