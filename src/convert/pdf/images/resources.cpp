/*
 * Turns the images that pages draw into PDF stream objects, changing their bytes as little as
 * possible. preparePDFImageResources gathers the used ids, makes most images on a few threads,
 * then walks the ids in order to give out names and object numbers. For one image,
 * makePDFImageResource goes from the cheapest way to the dearest: vector form, JPEG bytes as
 * stored, PNG data as stored, and last a full decode with new compression. The steps that embed
 * stored bytes answer with nullopt rather than an error, which sends the image on to the next way.
 * writePDFImageObjects comes last, since it relies on the numbers given out before.
 */
#include "convert/pdf/images/resources.h"

#include <algorithm>
#include <climits>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <libdeflate.h>

#include "common/parallel.h"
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

// The most threads a book's images are made on.
constexpr unsigned kMaxImageThreads = 4;

// The pixels of the images made at once stay within this many (decoded, composited and
// compressed, about 8 bytes a pixel), so that a book of large images does not hold
// several of them at once; a larger image, or one of unknown size, is made on its own.
constexpr std::uint64_t kPixelBudget = 4'000'000;

// Negative values become 0 and values past INT_MAX become INT_MAX, so that the narrowing cast
// keeps its value.
int clampToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX)); }

// Fixed at 8 bits a component, which holds for the JPEG and Flate RGB streams; the PNG path builds
// its own dictionary because its depth varies.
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
    // Multiplying by 0x101 widens 8 bits to 16, so 0xFF becomes 0xFFFF. Black at alpha 128 gives a
    // = 32896 and c = 0, hence 255 - 128 = 127; white at the same alpha gives c = a, hence 255.
    const std::uint32_t a = a8 * 0x101;
    // The product stays below 2^24, and c cannot exceed a because c8 is at most 0xFF, so the
    // unsigned subtraction below does not wrap.
    const std::uint32_t c = c8 * 0x101 * a8 / 0xFF;
    return static_cast<char>(255 - ((a - c) >> 8));
}

// Flattens first, since JPEG has no alpha, then passes the encoded bytes through
// makeDirectJPEGImageResource, so that the size and colour space in the dictionary come from the
// header of the very file embedded.
common::Result<pdfImageResource> jpegFromRaster(const img::Image& decoded, const config::ImagesConfig& cfg) {
    img::Image canvas = img::FlattenOnWhite(decoded);
    // A colour canvas holding only grey pixels is reduced to one channel, but only when optimising
    // is on.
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

// Reads four bytes, most significant first; the caller makes sure that at + 4 is within d. The
// casts through unsigned char keep bytes of 0x80 and above from being sign-extended.
std::uint32_t be32(std::string_view d, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(d[at])) << 24 | std::uint32_t(static_cast<unsigned char>(d[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(d[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(d[at + 3]));
}

}  // namespace

// The set drops repeats and sorts in one go. The order matters beyond tidiness: the position in
// this list becomes the number in the resource name.
std::vector<std::string> usedPDFImageIDs(const std::vector<model::pdfPage>& pages) {
    std::set<std::string, std::less<>> ids;
    for (const model::pdfPage& p : pages) {
        for (const model::pdfPageImage& i : p.Images) {
            if (!i.ImageID.empty()) ids.insert(i.ImageID);
        }
    }
    return {ids.begin(), ids.end()};
}

// Decides from the frame header alone, without decoding. Name and ObjectID keep their defaults,
// and the bytes are copied, so the resource does not depend on the book's image.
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

// Checks the whole file before reusing its compressed data: chunk structure, header, palette, then
// a trial inflation. Each doubt returns nullopt, and the caller then decodes the image instead.
std::optional<pdfImageResource> makePNGStreamImageResource(const content::BookImage& image) {
    const std::string_view d(image.Data);
    if (d.size() < 8 || d.substr(0, 8) != std::string_view("\x89PNG\r\n\x1A\n", 8)) return std::nullopt;
    // The chunks up to IEND, each whole and with its CRC right; the header first, the
    // image data in one run.
    std::string_view header, palette;
    std::string stream;
    bool inData = false, dataDone = false, ended = false;
    // Twelve bytes is the smallest chunk: length, type and CRC around an empty body. A file cut
    // short leaves the loop with ended still false and is refused below.
    for (std::size_t at = 8; at + 12 <= d.size();) {
        const std::uint32_t n = be32(d, at);
        // The loop condition keeps this subtraction from wrapping; the check keeps the body and
        // its CRC inside the data.
        if (n > d.size() - at - 12) return std::nullopt;
        const std::string_view type = d.substr(at + 4, 4), body = d.substr(at + 8, n);
        // The CRC covers the type and the body but not the length field, hence n + 4 bytes
        // starting at the type.
        const auto crc = libdeflate_crc32(0, d.data() + at + 4, std::size_t{n} + 4);
        if (crc != be32(d, at + 8 + n)) return std::nullopt;
        at += std::size_t{n} + 12;
        // header stays empty until IHDR is accepted, so this forces IHDR to be the first chunk and
        // guarantees that header is set once IEND has been reached.
        if (header.empty() && type != "IHDR") return std::nullopt;
        if (type == "IDAT") {
            if (dataDone) return std::nullopt;
            inData = true;
            stream.append(body);
            continue;
        }
        // The first other chunk after image data closes the run; a later IDAT is then refused.
        if (inData) dataDone = true;
        if (type == "IHDR") {
            // The length of exactly 13 is what makes the reads of header[0] to header[12] below
            // valid.
            if (!header.empty() || n != 13) return std::nullopt;
            header = body;
        } else if (type == "PLTE") {
            palette = body;
        } else if (type == "tRNS") {
            return std::nullopt;  // transparency is composited on white by decoding
        } else if (type == "IEND") {
            ended = true;
            break;
        }
    }
    if (!ended || stream.empty()) return std::nullopt;
    const std::uint32_t width = be32(header, 0), height = be32(header, 4);
    const int depth = static_cast<unsigned char>(header[8]), colour = static_cast<unsigned char>(header[9]);
    // With both sides limited to INT_MAX the 64-bit product cannot overflow. The pixel cap also
    // bounds the buffer allocated for the rows.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX ||
        std::uint64_t{width} * height > img::kMaxImagePixels)
        return std::nullopt;
    if (header[10] != 0 || header[11] != 0 || header[12] != 0) return std::nullopt;  // interlaced or unknown methods
    // The colour types whose samples PDF reads as they stand: grey, RGB and palette
    // without alpha, at the depths the decoder keeps (no 16-bit samples).
    int colours = 1;
    docwriter::Object space;
    if (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) {
        space = Name{"DeviceGray"};
    } else if (colour == 2 && depth == 8) {
        colours = 3;
        space = Name{"DeviceRGB"};
    } else if (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) {
        if (palette.empty() || palette.size() % 3 != 0) return std::nullopt;
        // Every index the depth can hold has a colour: those past the palette are
        // black, as the decoder gives them.
        std::string table(std::size_t{3} << depth, '\0');
        // At depth 2 the table has 3 << 2 = 12 bytes for four colours; a palette of three fills 9
        // and the last entry stays black. The minimum cuts off a palette longer than the depth can
        // index.
        std::copy_n(palette.data(), std::min(palette.size(), table.size()), table.data());
        // The third element is the highest index, not the number of colours: 3 at depth 2, 255 at
        // depth 8.
        space = docwriter::Array{Name{"Indexed"}, Name{"DeviceRGB"}, Integer{(std::int64_t{1} << depth) - 1},
                                 docwriter::HexString{std::move(table)}};
    } else {
        return std::nullopt;
    }

    // The data must inflate to exactly the filtered rows, each with a known filter:
    // what the decoder would refuse is left to it, so that it fails as it always has.
    const std::size_t rowBytes = (std::size_t{width} * colours * depth + 7) / 8;
    // One extra byte in each row holds its filter type.
    std::string rows((rowBytes + 1) * height, '\0');
    libdeflate_decompressor* z = libdeflate_alloc_decompressor();
    if (z == nullptr) return std::nullopt;
    std::size_t in = 0, out = 0;
    // Passing &out makes a short output count as success, so the comparison with rows.size() is
    // what catches missing rows. Comparing in with stream.size() catches bytes left after the end
    // of the zlib data.
    const libdeflate_result res =
        libdeflate_zlib_decompress_ex(z, stream.data(), stream.size(), rows.data(), rows.size(), &in, &out);
    // Freed before the results are checked, so that no return below leaks it.
    libdeflate_free_decompressor(z);
    if (res != LIBDEFLATE_SUCCESS || in != stream.size() || out != rows.size()) return std::nullopt;
    // The step is a whole row with its filter byte, so at lands on filter bytes only; PNG defines
    // the types 0 to 4.
    for (std::size_t at = 0; at < rows.size(); at += rowBytes + 1) {
        if (static_cast<unsigned char>(rows[at]) > 4) return std::nullopt;
    }
    // The inflated rows served only as a check. Swapping with an empty string gives the memory
    // back, which clear() need not do.
    std::string().swap(rows);

    pdfImageResource r;
    // Predictor 15 tells the reader that rows carry PNG filter bytes. Colors, BitsPerComponent and
    // Columns must describe the same row length as rowBytes, or the rows would be split in the
    // wrong places.
    r.Dict = Dict{{"Type", Name{"XObject"}},
                  {"Subtype", Name{"Image"}},
                  {"Width", Integer{std::int64_t{width}}},
                  {"Height", Integer{std::int64_t{height}}},
                  {"ColorSpace", std::move(space)},
                  {"BitsPerComponent", Integer{depth}},
                  {"Filter", Name{"FlateDecode"}},
                  {"DecodeParms", Dict{{"Predictor", Integer{15}},
                                       {"Colors", Integer{colours}},
                                       {"BitsPerComponent", Integer{depth}},
                                       {"Columns", Integer{width}}}}};
    // Appending chunk by chunk can leave spare capacity, and the resource is held until the
    // document is written.
    stream.shrink_to_fit();
    r.Data = std::move(stream);
    return r;
}

// The SVG test comes before the raster decoder. A width or height that is negative reaches the
// rasteriser as 0.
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
    // Widened before multiplying, since the product of two ints could overflow.
    std::string out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, '\0');
    char* o = out.data();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = image.Row(y);
        // Formats without alpha are copied and those with alpha go through overWhite. Each case
        // must move o on by exactly 3 * w bytes, because o is not reset at the next row.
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
    // Both settings must be off for the vector form to be tried. A refused form is logged and the
    // image goes on to be rasterised, so only this branch can write to the log.
    if (pdfImageIsSVG(image) && !cfg.RasterizeSVG && !cfg.RemoveTransparency) {
        auto form = makePDFSVGForm(image.Data);
        if (form) return form;
        log.Debug("Falling back to SVG rasterization for PDF output", {utils::log::Err(form.error())});
    }
    // Comes before the raster format is looked at, so a usable JPEG is not encoded a second time
    // even when JPEG output is asked for.
    if (auto direct = makeDirectJPEGImageResource(image)) return std::move(*direct);
    if (cfg.RasterFormat != common::RasterFormatJpeg) {
        if (auto stream = makePNGStreamImageResource(image)) return std::move(*stream);
    }
    auto decoded = decodePDFImage(image);
    if (!decoded) return common::Fail(decoded.error());
    if (cfg.RasterFormat == common::RasterFormatJpeg) return jpegFromRaster(*decoded, cfg);
    // The size is taken now because decoded is emptied before the dictionary is built.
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

// Works in two passes: a parallel one that only fills slots, and one in id order that logs,
// reports errors and numbers. With ids a, b, c, where b is not in the book, and nextObjectID 10, a
// becomes Im1 as object 10, c becomes Im3 as object 11, and nextObjectID ends at 12.
common::Result<pdfImageResources> preparePDFImageResources(const model::pdfDocumentSpec& doc,
                                                           const std::vector<model::pdfPage>& pages,
                                                           std::int64_t& nextObjectID) {
    pdfImageResources out;
    if (doc.Images == nullptr) return out;
    const std::vector<std::string> ids = usedPDFImageIDs(pages);
    std::vector<const content::BookImage*> found(ids.size(), nullptr);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto it = doc.Images->find(ids[k]);
        // Borrowed pointers into doc.Images; a null entry is skipped just like a missing id.
        if (it != doc.Images->end()) found[k] = it->second.get();
    }

    // The images that log nothing on their way (all but the SVGs tried as vector
    // forms) are made first, on a few threads, the largest first; the rest are made
    // below in id order, so the log reads as if every image were made in turn.
    const bool vectorTried = !doc.ImageConfig.RasterizeSVG && !doc.ImageConfig.RemoveTransparency;
    // One slot for each id, sized before the threads start, so that each task writes only its own.
    // A slot left empty marks an image still to be made in the second pass.
    std::vector<std::optional<common::Result<pdfImageResource>>> made(ids.size());
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (found[k] != nullptr && !(vectorTried && pdfImageIsSVG(*found[k]))) order.push_back(k);
    }
    std::vector<std::uint64_t> pixels(ids.size());
    for (std::size_t k : order) {
        const content::ImageDim d = found[k]->Dim;
        // An unknown size counts as the whole budget.
        pixels[k] = d.Width > 0 && d.Height > 0 ? std::uint64_t(d.Width) * std::uint64_t(d.Height) : kPixelBudget;
    }
    // Equal sizes keep their id order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pixels[a] > pixels[b]; });
    std::vector<std::uint64_t> weights(order.size());
    // Capped so that no weight exceeds the budget: 6000 x 4000 pixels count as 4,000,000 and fill
    // it, while four images of 1000 x 1000 fit together.
    for (std::size_t j = 0; j < order.size(); ++j) weights[j] = std::min(pixels[order[j]], kPixelBudget);
    // hardware_concurrency() may return 0, which the inner maximum turns into 1. An empty order
    // gives 0 here, raised to 1 in the call below.
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), kMaxImageThreads, order.size()}));
    // weights is indexed by position in order, not by id; the task translates j to k before it
    // touches found or made.
    common::ParallelFor(order.size(), std::max(1u, threads), common::WeightBudget{kPixelBudget, weights},
                        [&](std::size_t j) {
                            const std::size_t k = order[j];
                            // A failure is stored rather than reported, so the error returned is
                            // that of the first failing id, whichever thread finished first.
                            made[k].emplace(makePDFImageResource(*found[k], doc.ImageConfig, utils::log::Logger()));
                        });

    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string& id = ids[k];
        if (found[k] == nullptr) continue;
        const content::BookImage& image = *found[k];
        const utils::log::Logger log =
            doc.Log.With({utils::log::String("id", id), utils::log::String("filename", image.Filename)});
        if ((doc.ImageConfig.RasterizeSVG || doc.ImageConfig.RemoveTransparency) && pdfImageIsSVG(image)) {
            log.Debug("Rasterizing SVG as requested by configuration",
                      {utils::log::Bool("rasterize_svg", doc.ImageConfig.RasterizeSVG),
                       utils::log::Bool("remove_transparency", doc.ImageConfig.RemoveTransparency)});
        }
        // Only SVGs tried as vector forms are still unmade here; they need the real logger for the
        // fallback message.
        if (!made[k]) made[k].emplace(makePDFImageResource(image, doc.ImageConfig, log));
        common::Result<pdfImageResource>& r = *made[k];
        if (!r) return common::Fail(common::Error::Wrap(r.error(), fmt::format("prepare pdf image {}", common::Quote(id))));
        // Numbered here and not in the tasks, so the numbers do not depend on thread timing.
        r->ObjectID = nextObjectID++;
        r->Name = fmt::format("Im{}", k + 1);
        // Moved, so that the stream data is not held twice.
        out.emplace(id, std::move(*r));
    }
    return out;
}

// Ids and object numbers rise together, because preparation numbered in the same order. The first
// failure stops the loop, with the earlier objects already handed to the writer.
common::Status writePDFImageObjects(docwriter::Writer& writer, const pdfImageResources& resources) {
    for (const auto& [id, r] : resources) {
        if (auto s = writer.StreamObject(r.ObjectID, r.Dict, r.Data); !s) {
            return common::Fail(common::Error::Wrap(s.error(), fmt::format("write pdf image {}", common::Quote(id))));
        }
    }
    return common::Ok();
}

}  // namespace zevo::convert::pdf::images
