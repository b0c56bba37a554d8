// Image preparation: the per-format pipeline for raster and SVG binaries, the
// failure path with its placeholder, and the numbering of the prepared files.
#include "content/images.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/embed.h"
#include "common/formats.h"
#include "common/parallel.h"
#include "common/quote.h"
#include "common/strings.h"
#include "fb2/read.h"
#include "utils/images/jpeg_quality.h"
#include "utils/images/decode.h"
#include "utils/images/encode.h"
#include "utils/images/jpeg_helpers.h"
#include "utils/images/png.h"
#include "utils/images/resample.h"
#include "utils/images/svg_raster.h"
#include "utils/mime/mime.h"

namespace zevo::embed {
std::span<const EmbeddedFile> content_ready();
}

namespace zevo::content {

namespace img = utils::images;
namespace log = utils::log;
using common::Error;
using common::OutputFmt;
using common::Result;
using config::ImagesConfig;
using fb2::BinaryObject;
using fb2::BrokenImage;
using fb2::FictionBook;
using fb2::NotFoundImage;

namespace {

constexpr std::string_view kSVGType = "image/svg+xml";
constexpr std::string_view kPNGType = "image/png";
constexpr std::string_view kJPEGType = "image/jpeg";

// The flags every image derives from the output format and the settings.
struct Policy {
    bool require_jpeg = false;      // the format takes JPEG rasters only
    bool normalize_to_jpeg = false;  // every raster is written as JPEG
    bool rasterize_broken = false;   // a failed image's placeholder is delivered as JPEG
    // The writer puts image bytes into its output. Plain text and placeholder Markdown
    // show only the images' file names, so for them a raster image gets the type (and
    // so the name) the whole pipeline would give it, but keeps its bytes: nothing is
    // resized, flattened or encoded.
    bool pixels = true;

    Policy(common::RasterPolicy rasters, bool cover, const ImagesConfig& cfg) {
        using common::RasterPolicy;
        const bool markdown = rasters == RasterPolicy::Markdown;
        pixels = !(rasters == RasterPolicy::NamesOnly ||
                   (markdown && cfg.Markdown == common::MarkdownImageModePlaceholder));
        const bool kindle = rasters == RasterPolicy::JPEG;
        require_jpeg = kindle || (markdown && cfg.Markdown == common::MarkdownImageModeEmbedded);
        normalize_to_jpeg = require_jpeg || cfg.RasterFormat == common::RasterFormatJpeg;
        rasterize_broken = require_jpeg && (!kindle || cover || cfg.RasterizeSVG || cfg.RemoveTransparency);
    }
};

int ClampInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

bool IsPlaceholder(std::string_view data) { return data == BrokenImage() || data == NotFoundImage(); }

// The one place the density segment's insertion is told, so that a ready-made raster
// tells it as the encoder does.
void LogJFIFInserted(const log::Logger& log, std::string_view id) {
    log.Debug("Inserting jpeg JFIF APP0 marker segment", {log::String("id", id)});
}

// A placeholder drawn at its own size on white and written as JPEG is the same picture
// on every run: with the built-in settings (quality 95, grey detection on, 300 dpi) it
// is built in, drawn and encoded beforehand, so that a Kindle book naming a missing or
// broken image with an alternative text does not load the rasteriser for it. Nothing
// for other settings or other data.
const embed::EmbeddedFile* ReadyPlaceholderJPEG(std::string_view svg, const ImagesConfig& cfg) {
    if (cfg.JPEGQuality != 95 || !cfg.Optimize || cfg.Screen.DPI != 300) return nullptr;
    const std::string_view name = svg == BrokenImage()     ? "broken.jpg"
                                  : svg == NotFoundImage() ? "not-found.jpg"
                                                           : std::string_view();
    return name.empty() ? nullptr : embed::Find(embed::content_ready(), name);
}

// A scale factor that changes sizes: above 0 and other than 1.
bool Scales(double factor) { return factor > 0 && factor != 1; }

// The scaled height, truncated; nothing when it does not fit an int.
std::optional<std::int64_t> ScaledHeight(std::int64_t height, double factor) {
    const double h = std::trunc(static_cast<double>(height) * factor);
    if (!(h < static_cast<double>(std::numeric_limits<int>::max()))) return std::nullopt;
    return static_cast<std::int64_t>(h);
}

std::uint32_t BE(std::string_view d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
    return v;
}

// The width and height a raster file's header declares (PNG, GIF, JPEG), if it can be
// read and both fit an int.
std::optional<std::pair<int, int>> DeclaredSize(std::string_view d) {
    std::uint64_t w = 0, h = 0;
    const auto format = img::DetectFormat(d);
    if (format == img::ImageFormat::Png && d.size() >= 24) {
        w = BE(d, 16, 4);
        h = BE(d, 20, 4);
    } else if (format == img::ImageFormat::Gif && d.size() >= 10) {
        const auto le16 = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(d[at])) |
                   static_cast<unsigned>(static_cast<unsigned char>(d[at + 1])) << 8;
        };
        w = le16(6);
        h = le16(8);
    } else if (format == img::ImageFormat::Jpeg) {
        for (std::size_t i = 2; i + 9 <= d.size();) {
            if (static_cast<unsigned char>(d[i]) != 0xFF) return std::nullopt;
            const unsigned m = static_cast<unsigned char>(d[i + 1]);
            if (m == 0xFF) {
                ++i;
                continue;
            }
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                h = BE(d, i + 5, 2);
                w = BE(d, i + 7, 2);
                break;
            }
            if (m == 0xDA || m == 0xD9) return std::nullopt;
            i += 2 + BE(d, i + 2, 2);
        }
    }
    if (w == 0 || h == 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return std::nullopt;
    return std::pair(static_cast<int>(w), static_cast<int>(h));
}

// Everything one image's pipeline needs to know about its binary and the run.
class Preparer {
public:
    // draw: placeholders are drawn even where a ready-made raster of them is built in.
    Preparer(const BinaryObject& bin, OutputFmt format, bool cover, const ImagesConfig& cfg, const log::Logger& log,
             bool draw = false)
        : bin_(bin), traits_(common::Traits(format)), cover_(cover), cfg_(cfg), log_(log),
          policy_(traits_.Rasters, cover, cfg), draw_(draw) {}

    BookImage Image();
    BookImage Rasterize();

private:
    BookImage Vector(BookImage rec);
    BookImage Raster(BookImage rec);
    // The cover resized by `cover.resize` against the screen; nothing when the resize
    // failed. Sets changed when the image was resized.
    std::optional<img::Image> ResizeCover(img::Image image, bool& changed) const;
    // Whether ResizeCover would resize an image of this height.
    bool CoverResizes(std::int64_t height) const;
    // The image scaled by `scale_factor` (linear filter); nothing when that failed.
    std::optional<img::Image> Scale(img::Image image) const;
    BookImage Recompress(BookImage rec, img::Image image, std::optional<img::PNGPicture> stored);
    // The quality estimate of the binary's JPEG bytes, made once.
    const Result<int>& Quality();
    bool QualityAboveRequested();
    BookImage Fail(BookImage rec, std::string_view op, const Error* cause, bool deliver_as_jpeg) const;
    void DeliverPlaceholder(BookImage& rec, bool as_jpeg, bool white) const;
    // Takes the built-in raster of a placeholder drawn at its own size as JPEG on white,
    // when there is one for these settings.
    bool TakeReadyPlaceholder(BookImage& rec, std::string_view svg) const;

    // Vector SVG outside covers (Kindle).
    bool KeepsVector() const { return traits_.Rasters == common::RasterPolicy::JPEG; }
    // Laid out on pages (PDF).
    bool Layout() const { return traits_.Rasters == common::RasterPolicy::Layout; }

    const BinaryObject& bin_;
    const common::FormatTraits& traits_;
    bool cover_;
    const ImagesConfig& cfg_;
    const log::Logger& log_;
    Policy policy_;
    bool draw_;
    // The type, layout type and size of the original bytes once they decoded: what a
    // failed image kept by `use_broken` is described by.
    struct Original {
        std::string mime, layout_mime;
        ImageDim dim;
    };
    std::optional<Original> original_;
    std::optional<Result<int>> quality_;
};

BookImage Preparer::Image() {
    BookImage rec;
    rec.MimeType = bin_.ContentType;
    rec.BuiltinVignette = bin_.BuiltinVignette;
    if (bin_.Prepared) {
        rec.Data = bin_.Data;
        if (auto size = DeclaredSize(bin_.Data)) rec.Dim = {size->first, size->second};
        return rec;
    }
    if (common::AsciiLower(bin_.ContentType).ends_with("svg+xml")) {
        rec.MimeType = kSVGType;
        const bool kindle = KeepsVector();
        if (kindle && !cover_ && !cfg_.RasterizeSVG && !cfg_.RemoveTransparency) return Vector(std::move(rec));
        if (policy_.require_jpeg || cfg_.RasterizeSVG) {
            if (cfg_.RasterizeSVG || (kindle && cfg_.RemoveTransparency))
                log_.Debug("Rasterizing SVG as requested by configuration",
                           {log::String("id", bin_.ID), log::Bool("rasterize_svg", cfg_.RasterizeSVG),
                            log::Bool("remove_transparency", cfg_.RemoveTransparency)});
            return Rasterize();
        }
        rec.Data = bin_.Data;
        return rec;
    }
    return Raster(std::move(rec));
}

// An SVG that stays vector: only its size at the screen width is computed.
BookImage Preparer::Vector(BookImage rec) {
    const bool broken = bin_.Data == BrokenImage();
    const int target = broken || bin_.Data == NotFoundImage() ? 0 : ClampInt(cfg_.Screen.Width);
    auto size = img::SVGImageSize(bin_.Data, target, 0);
    if (!size) return Fail(std::move(rec), "parse", &size.error(), policy_.rasterize_broken);
    std::int64_t w = size->width, h = size->height;
    if (!broken && Scales(cfg_.ScaleFactor)) {
        auto scaled = ScaledHeight(h, cfg_.ScaleFactor);
        if (scaled && *scaled < 1) return Preparer(bin_, traits_.Format, false, cfg_, log_).Rasterize();
        // A height beyond int range is kept as large as it can be described.
        const std::int64_t nh = scaled ? *scaled : std::numeric_limits<int>::max();
        w = std::max<std::int64_t>(1, std::llround(static_cast<double>(w) * static_cast<double>(nh) / h));
        h = nh;
    }
    rec.Dim = {w, h};
    rec.Data = bin_.Data;
    return rec;
}

std::optional<img::Image> Preparer::ResizeCover(img::Image image, bool& changed) const {
    const std::int64_t sw = cfg_.Screen.Width, sh = cfg_.Screen.Height;
    Result<img::Image> out = std::move(image);
    switch (cfg_.Cover.Resize) {
        case common::ImageResizeModeKeepAR:
            // Enlarges a cover lower than the screen; never shrinks one.
            if (out->Height() >= sh) return std::move(*out);
            out = img::Resize(*out, 0, ClampInt(sh), img::ResampleFilter::Lanczos);
            break;
        case common::ImageResizeModeStretch:
            out = img::Resize(*out, ClampInt(sw), ClampInt(sh), img::ResampleFilter::Lanczos);
            break;
        case common::ImageResizeModeFit: {
            auto fitted = resizeImageToFitBox(*out, sw, sh);
            if (!fitted) return std::nullopt;
            out = std::move(*fitted);
            break;
        }
        default:
            return std::move(*out);
    }
    if (!out) return std::nullopt;
    changed = true;
    return std::move(*out);
}

bool Preparer::CoverResizes(std::int64_t height) const {
    switch (cfg_.Cover.Resize) {
        case common::ImageResizeModeKeepAR: return height < cfg_.Screen.Height;
        case common::ImageResizeModeStretch:
        case common::ImageResizeModeFit: return true;
        default: return false;
    }
}

std::optional<img::Image> Preparer::Scale(img::Image image) const {
    auto h = ScaledHeight(image.Height(), cfg_.ScaleFactor);
    if (!h) return std::nullopt;
    // A height that truncates to 0 keeps one pixel row rather than losing the image.
    auto out = img::Resize(image, 0, static_cast<int>(std::max<std::int64_t>(1, *h)), img::ResampleFilter::Linear);
    if (!out) return std::nullopt;
    return std::move(*out);
}

// How much of a raster file's content the pipeline reads: the pixels, or for a picture
// that no step will change only what proves it readable and gives its size (the whole
// file is still read through, so a broken one fails as it would otherwise). A PNG that
// is only recompressed is read as stored, which keeps its palette and depth.
enum class Reading { Pixels, Size, Stored };

BookImage Preparer::Raster(BookImage rec) {
    const auto detected = img::DetectFormat(bin_.Data);
    const auto declared = DeclaredSize(bin_.Data);
    Reading reading = Reading::Pixels;
    if (declared && (detected == img::ImageFormat::Jpeg || detected == img::ImageFormat::Png)) {
        const bool png = detected == img::ImageFormat::Png;
        const bool resized = cover_ ? CoverResizes(declared->second) : Scales(cfg_.ScaleFactor);
        const bool reencoded = png ? policy_.normalize_to_jpeg : cfg_.Optimize && QualityAboveRequested();
        // Only the pixels tell whether a PNG is transparent.
        const bool opacity = png && (policy_.normalize_to_jpeg || cfg_.RemoveTransparency);
        if (!opacity && !(policy_.pixels && (resized || reencoded))) reading = png ? Reading::Stored : Reading::Size;
    }

    img::Image image;
    std::optional<img::PNGPicture> stored;
    img::ImageFormat kind = detected.value_or(img::ImageFormat::Png);
    int width = 0, height = 0;
    if (reading == Reading::Size) {
        auto size = img::DecodeSize(bin_.Data);
        if (!size) return Fail(std::move(rec), "decode", &size.error(), policy_.rasterize_broken);
        width = size->width;
        height = size->height;
        // The plan rested on the declared size; a file that decodes to another reads again.
        if (std::pair(width, height) != *declared) reading = Reading::Pixels;
    } else if (reading == Reading::Stored) {
        auto picture = img::DecodePNGPicture(bin_.Data);
        if (!picture) return Fail(std::move(rec), "decode", &picture.error(), policy_.rasterize_broken);
        width = picture->width;
        height = picture->height;
        stored = std::move(*picture);
    }
    if (reading == Reading::Pixels) {
        auto decoded = img::Decode(bin_.Data);
        if (!decoded) return Fail(std::move(rec), "decode", &decoded.error(), policy_.rasterize_broken);
        image = std::move(decoded->image);
        kind = decoded->format;
        width = image.Width();
        height = image.Height();
    }
    // Pixel work happens only on decoded pixels, for a format that embeds them.
    const bool work = policy_.pixels && reading == Reading::Pixels;

    // The type by the extension table from the decoder's format name; the decoder's
    // own type where the table has none.
    rec.MimeType = utils::mime::TypeByExtension(fmt::format(".{}", img::FormatName(kind)));
    if (rec.MimeType.empty()) rec.MimeType = img::FormatMimeType(kind);
    if (Layout() && cfg_.RasterFormat == common::RasterFormatJpeg)
        rec.LayoutMimeType = rec.MimeType;
    rec.Dim = {width, height};
    original_ = Original{rec.MimeType, rec.LayoutMimeType, rec.Dim};
    bool changed = false;

    if (traits_.WebPAsPNG && kind == img::ImageFormat::Webp && !policy_.normalize_to_jpeg) {
        log_.Debug("Converting WebP image to PNG for Kobo output", {log::String("id", bin_.ID)});
        rec.MimeType = kPNGType;
        kind = img::ImageFormat::Png;
        changed = true;
    }

    // A grey picture in a colour layout that is resized ends up grey when it is
    // written (as a PNG, or as a JPEG under `optimize`): it is resized as grey, which
    // gives the same samples for a third of the work.
    const bool written_as_jpeg = policy_.normalize_to_jpeg || kind == img::ImageFormat::Jpeg;
    if (work && image.Format() == img::PixelFormat::RGB && (cfg_.Optimize || !written_as_jpeg) &&
        (cover_ ? CoverResizes(height) : Scales(cfg_.ScaleFactor)) && img::IsGrayscale(image))
        image = img::ToGray(std::move(image));

    if (cover_) {
        if (!work) {
            changed = changed || CoverResizes(height);
        } else {
            auto resized = ResizeCover(std::move(image), changed);
            if (!resized) return Fail(std::move(rec), "resize", nullptr, policy_.rasterize_broken);
            image = std::move(*resized);
        }
    } else if (Scales(cfg_.ScaleFactor)) {
        if (work) {
            auto scaled = Scale(std::move(image));
            if (!scaled) return Fail(std::move(rec), "resize", nullptr, policy_.rasterize_broken);
            image = std::move(*scaled);
        }
        changed = true;
    }
    if (work) rec.Dim = {image.Width(), image.Height()};

    const bool may_be_transparent = kind == img::ImageFormat::Png || kind == img::ImageFormat::Gif ||
                                    kind == img::ImageFormat::Tiff || kind == img::ImageFormat::Webp;
    if ((policy_.normalize_to_jpeg || cfg_.RemoveTransparency) && may_be_transparent && !image.IsOpaque()) {
        log_.Debug("Removing image transparency",
                   {log::String("id", bin_.ID), log::String("type", img::FormatName(kind))});
        if (work) image = img::FlattenOnWhite(std::move(image));
        if (kind != img::ImageFormat::Png) {
            rec.MimeType = kPNGType;
            if (cfg_.RemoveTransparency && !rec.LayoutMimeType.empty()) rec.LayoutMimeType = kPNGType;
        }
        kind = img::ImageFormat::Png;
        changed = true;
    }

    // Whether the optimisation below is all that changes the picture: then its bytes
    // are only recompressed, and kept when that does not make them smaller.
    const bool untouched = !changed;
    if (cfg_.Optimize) {
        if (kind == img::ImageFormat::Png) {
            if (Layout())
                log_.Debug("Skipping non-JPEG source image optimization for output format",
                           {log::String("id", bin_.ID), log::String("type", img::FormatName(kind))});
            else
                changed = true;
        } else if (kind == img::ImageFormat::Jpeg) {
            const Result<int>& quality = Quality();
            if (!quality) {
                log_.Warn("Unable to detect JPEG quality level, skipping...",
                          {log::String("id", bin_.ID), log::Err(quality.error())});
            } else if (*quality > cfg_.JPEGQuality) {
                log_.Debug("JPEG quality level higher than requested, reencoding...",
                           {log::String("id", bin_.ID), log::Int("detected", *quality),
                            log::Int("requested", cfg_.JPEGQuality)});
                changed = true;
            } else {
                log_.Debug("JPEG quality level already lower than requested, skipping...",
                           {log::String("id", bin_.ID), log::Int("detected", *quality),
                            log::Int("requested", cfg_.JPEGQuality)});
            }
        }
    }

    if (policy_.normalize_to_jpeg && kind != img::ImageFormat::Jpeg) {
        log_.Debug("Converting image to jpeg for raster output",
                   {log::String("id", bin_.ID), log::String("type", img::FormatName(kind)),
                    log::String("raster_format", common::String(cfg_.RasterFormat))});
        rec.MimeType = kJPEGType;
        kind = img::ImageFormat::Jpeg;
    } else if (!changed) {
        rec.Data = bin_.Data;  // passes through byte for byte
        return rec;
    }

    // A changed GIF, BMP, TIFF or WebP that no JPEG conversion applies to is written
    // as PNG, the lossless format every output takes.
    if (kind != img::ImageFormat::Jpeg && kind != img::ImageFormat::Png) {
        rec.MimeType = kPNGType;
        kind = img::ImageFormat::Png;
    }
    if (!policy_.pixels) {
        rec.Data = bin_.Data;
        return rec;
    }
    if (untouched && kind == detected) return Recompress(std::move(rec), std::move(image), std::move(stored));
    auto encoded = encodeImage(img::FormatName(kind), image, bin_.ID, cfg_, log_);
    if (!encoded) return Fail(std::move(rec), "encode", &encoded.error(), policy_.rasterize_broken);
    rec.Data = std::move(*encoded);
    return rec;
}

// A PNG or JPEG that only the optimisation touches: recompressed, a PNG as it is stored
// (same colour type, depth, palette and transparency), and kept as the book has it
// unless that comes out smaller.
BookImage Preparer::Recompress(BookImage rec, img::Image image, std::optional<img::PNGPicture> stored) {
    Result<std::string> encoded;
    if (img::DetectFormat(bin_.Data) == img::ImageFormat::Png) {
        if (!stored) {
            auto picture = img::DecodePNGPicture(bin_.Data);
            if (!picture) return Fail(std::move(rec), "decode", &picture.error(), policy_.rasterize_broken);
            stored = std::move(*picture);
        }
        if (stored->animated) {
            log_.Debug("Keeping animated PNG image as it is", {log::String("id", bin_.ID)});
            rec.Data = bin_.Data;
            return rec;
        }
        encoded = img::RecompressPNG(*stored, bin_.Data);
        if (!encoded)
            encoded = common::Fail(common::Wrapf(encoded.error(), "unable to encode processed PNG, ID - {}", bin_.ID));
    } else {
        encoded = encodeImage("jpeg", image, bin_.ID, cfg_, log_);
    }
    if (!encoded) return Fail(std::move(rec), "encode", &encoded.error(), policy_.rasterize_broken);
    if (encoded->size() >= bin_.Data.size()) {
        log_.Debug("Recompressed image is not smaller, keeping the original",
                   {log::String("id", bin_.ID), log::Int("original", static_cast<std::int64_t>(bin_.Data.size())),
                    log::Int("recompressed", static_cast<std::int64_t>(encoded->size()))});
        rec.Data = bin_.Data;
        return rec;
    }
    rec.Data = std::move(*encoded);
    return rec;
}

const Result<int>& Preparer::Quality() {
    if (!quality_) {
        auto reader = img::jpegquality::Reader::NewFromBytes(bin_.Data);
        quality_.emplace(reader ? Result<int>(reader->Quality()) : Result<int>(common::Fail(std::move(reader.error()))));
    }
    return *quality_;
}

bool Preparer::QualityAboveRequested() {
    const Result<int>& q = Quality();
    return q && *q > cfg_.JPEGQuality;
}

BookImage Preparer::Rasterize() {
    BookImage rec;
    rec.MimeType = kSVGType;
    rec.BuiltinVignette = bin_.BuiltinVignette;
    const bool pdf = Layout();
    const bool broken = bin_.Data == BrokenImage();
    const int target = pdf || IsPlaceholder(bin_.Data) ? 0 : ClampInt(cfg_.Screen.Width);
    const double stroke = bin_.BuiltinVignette && policy_.require_jpeg ? 4 : 0;
    const bool jpeg = policy_.normalize_to_jpeg;

    // A placeholder is drawn at its own size; the not-found one is scaled after that.
    if (jpeg && !pdf && !cover_ && stroke == 0 && (broken || !Scales(cfg_.ScaleFactor)) &&
        TakeReadyPlaceholder(rec, bin_.Data))
        return rec;
    auto raster = img::rasterizeSVG(bin_.Data, target, 0, jpeg || cfg_.RemoveTransparency, stroke);
    if (!raster) return Fail(std::move(rec), "rasterize", &raster.error(), jpeg);
    img::Image image = std::move(*raster);
    if (cover_ && !pdf) {
        bool changed = false;
        auto resized = ResizeCover(std::move(image), changed);
        if (!resized) return Fail(std::move(rec), "resize", nullptr, jpeg);
        image = std::move(*resized);
    } else if (!cover_ && !pdf && !broken && Scales(cfg_.ScaleFactor)) {
        auto scaled = Scale(std::move(image));
        if (!scaled) return Fail(std::move(rec), "resize", nullptr, jpeg);
        image = std::move(*scaled);
    }
    const std::string_view name = jpeg ? "jpeg" : "png";
    auto encoded = encodeImage(name, image, bin_.ID, cfg_, log_);
    if (!encoded) return Fail(std::move(rec), "encode", &encoded.error(), jpeg);
    rec.Dim = {image.Width(), image.Height()};
    rec.Data = std::move(*encoded);
    rec.MimeType = fmt::format("image/{}", name);
    return rec;
}

BookImage Preparer::Fail(BookImage rec, std::string_view op, const Error* cause, bool deliver_as_jpeg) const {
    if (log_.Enabled(log::Level::Warn)) {
        std::vector<log::Field> fields{log::String("id", bin_.ID), log::String("content-type", bin_.ContentType)};
        if (cause) fields.push_back(log::Err(*cause));
        log_.Log(log::Level::Warn, fmt::format("Unable to {} image", op), std::move(fields));
    }

    if (cfg_.UseBroken) {
        // The original bytes stay, described as what they are rather than as what the
        // failed conversion would have made of them.
        rec.Data = bin_.Data;
        if (original_) {
            rec.MimeType = original_->mime;
            rec.LayoutMimeType = original_->layout_mime;
            rec.Dim = original_->dim;
        }
        return rec;
    }

    log_.Debug("Substituting image with broken placeholder", {log::String("id", bin_.ID)});
    rec.Data = BrokenImage();
    rec.MimeType = kSVGType;
    rec.BuiltinVignette = false;
    rec.LayoutMimeType.clear();
    rec.Dim = {};
    if (deliver_as_jpeg) {
        DeliverPlaceholder(rec, true, true);
    } else if (cfg_.RasterizeSVG) {
        const bool jpeg = cfg_.RasterFormat == common::RasterFormatJpeg;
        DeliverPlaceholder(rec, jpeg, jpeg || cfg_.RemoveTransparency);
    } else if (auto size = img::SVGImageSize(rec.Data, 0, 0)) {
        rec.Dim = {size->width, size->height};
    } else {
        log_.Warn("Unable to determine broken placeholder SVG size", {log::Err(size.error())});
    }
    return rec;
}

// Renders the placeholder at its natural size; on failure the record keeps the SVG.
void Preparer::DeliverPlaceholder(BookImage& rec, bool as_jpeg, bool white) const {
    if (as_jpeg && white && TakeReadyPlaceholder(rec, rec.Data)) return;
    auto raster = img::rasterizeSVG(rec.Data, 0, 0, white, 0);
    if (!raster) {
        log_.Warn("Unable to rasterize broken placeholder SVG", {log::String("id", bin_.ID), log::Err(raster.error())});
        return;
    }
    const std::string_view name = as_jpeg ? "jpeg" : "png";
    auto encoded = encodeImage(name, *raster, bin_.ID, cfg_, log_);
    if (!encoded) {
        log_.Warn("Unable to encode rasterized broken placeholder",
                  {log::String("id", bin_.ID), log::Err(encoded.error())});
        return;
    }
    rec.Data = std::move(*encoded);
    rec.MimeType = as_jpeg ? kJPEGType : kPNGType;
    rec.Dim = {raster->Width(), raster->Height()};
}

bool Preparer::TakeReadyPlaceholder(BookImage& rec, std::string_view svg) const {
    if (draw_) return false;
    const embed::EmbeddedFile* ready = ReadyPlaceholderJPEG(svg, cfg_);
    if (ready == nullptr) return false;
    const auto size = DeclaredSize(ready->data);
    if (!size) return false;
    LogJFIFInserted(log_, bin_.ID);
    rec.Data = std::string(ready->data);
    rec.MimeType = kJPEGType;
    rec.Dim = {size->first, size->second};
    return true;
}

}  // namespace

BookImage PrepareImage(const BinaryObject& bin, OutputFmt format, bool cover, const ImagesConfig& cfg,
                       const log::Logger& log) {
    return Preparer(bin, format, cover, cfg, log).Image();
}

BookImage RasterizeSVG(const BinaryObject& bin, OutputFmt format, bool cover, const ImagesConfig& cfg,
                       const log::Logger& log) {
    return Preparer(bin, format, cover, cfg, log).Rasterize();
}

BookImage DrawSVG(const BinaryObject& bin, OutputFmt format, bool cover, const ImagesConfig& cfg,
                  const log::Logger& log) {
    return Preparer(bin, format, cover, cfg, log, true).Rasterize();
}

namespace {

// Collects one image's log entries while it is prepared on a worker thread, so that
// they can be written afterwards in book order through the real logger (which adds
// its own name and fields, as it does for a direct call). Levels are admitted as the
// real logger admits them, decided once on the calling thread.
class DeferredLog final : public log::Sink {
public:
    explicit DeferredLog(std::array<bool, 7> enabled) : enabled_(enabled) {}
    bool Admits(log::Level l) const override {
        const auto i = static_cast<std::size_t>(l);
        return i < enabled_.size() && enabled_[i];
    }
    void Write(const log::Entry& e) override { entries_.push_back(e); }
    void Replay(const log::Logger& to) {
        for (log::Entry& e : entries_) to.Log(e.level, e.message, std::move(e.fields), e.where);
        entries_.clear();
    }

private:
    std::array<bool, 7> enabled_;
    std::vector<log::Entry> entries_;
};

// The most threads one book's images are prepared on (besides the resizer's own).
constexpr unsigned kMaxImageThreads = 4;

// The pixels of the images being prepared at once stay within this many (about 32 MB
// decoded, with their resized copies a few times that), so that preparing in parallel
// keeps a book's peak memory near what one image at a time takes; a larger image, or
// one of unknown size, runs on its own.
constexpr std::uint64_t kPixelBudget = 8'000'000;

// The pixel count a raster file's header declares (PNG, GIF, JPEG), if it can be read.
std::optional<std::uint64_t> DeclaredPixels(std::string_view d) {
    auto size = DeclaredSize(d);
    if (!size) return std::nullopt;
    return std::uint64_t(size->first) * std::uint64_t(size->second);
}

}  // namespace

BookImages PrepareImages(const FictionBook& book, OutputFmt format, const ImagesConfig& cfg, const log::Logger& log) {
    return *PrepareImages(common::Context{}, book, format, cfg, log);
}

Result<BookImages> PrepareImages(const common::Context& ctx, const FictionBook& book, OutputFmt format,
                                 const ImagesConfig& cfg, const log::Logger& log) {
    BookImages out;
    const auto& coverpage = book.Description.TitleInfo.Coverpage;
    // The cover is the binary whose id is the first coverpage reference without its
    // "#"; a binary whose id merely ends that reference is an ordinary image.
    std::string_view cover_id;
    if (!coverpage.empty()) {
        cover_id = coverpage.front().Href;
        if (cover_id.starts_with('#')) cover_id.remove_prefix(1);
    }

    // First the binaries to prepare, in book order; a skipped binary keeps its place
    // (for its log entry) but gets no task.
    struct Step {
        const BinaryObject* bin;
        bool skip_type = false, skip_duplicate = false, cover = false;
    };
    std::vector<Step> steps;
    steps.reserve(book.Binaries.size());
    std::unordered_set<std::string_view> seen;
    std::vector<std::size_t> tasks;  // indices into steps
    for (const BinaryObject& bin : book.Binaries) {
        Step st{&bin};
        if (!bin.ContentType.starts_with("image/")) {
            st.skip_type = true;
        } else if (!seen.insert(bin.ID).second) {
            st.skip_duplicate = true;
        } else {
            st.cover = !coverpage.empty() && bin.ID == cover_id;
            tasks.push_back(steps.size());
        }
        steps.push_back(st);
    }

    // Then the images, on a few threads when there are several; each result, and the
    // entries its preparation logged, land in its own slot.
    std::vector<std::optional<BookImage>> results(steps.size());
    std::vector<std::exception_ptr> failures(steps.size());
    std::vector<std::shared_ptr<DeferredLog>> logs(steps.size());
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), kMaxImageThreads, tasks.size()}));
    if (threads > 1) {
        std::array<bool, 7> enabled{};
        for (std::size_t l = 0; l < enabled.size(); ++l) enabled[l] = log.Enabled(static_cast<log::Level>(l));
        std::vector<std::uint64_t> weight(steps.size()), work_pixels(steps.size());
        const auto screen = static_cast<std::uint64_t>(std::clamp<std::int64_t>(cfg.Screen.Width, 1, 1 << 16)) *
                            static_cast<std::uint64_t>(std::clamp<std::int64_t>(cfg.Screen.Height, 1, 1 << 16));
        for (std::size_t i : tasks) {
            const std::string_view data = steps[i].bin->Data;
            const auto pixels = common::AsciiLower(steps[i].bin->ContentType).ends_with("svg+xml")
                                    ? std::optional<std::uint64_t>(screen)
                                    : DeclaredPixels(data);
            weight[i] = std::min(pixels.value_or(kPixelBudget), kPixelBudget);
            // A cover resized to the screen is written at the screen's size.
            work_pixels[i] = pixels.value_or(data.size());
            if (steps[i].cover && cfg.Cover.Resize != common::ImageResizeModeNone)
                work_pixels[i] = std::max(work_pixels[i], screen);
        }
        // The images with the most pixels to produce start first, so that no long one is
        // left for last.
        std::vector<std::size_t> order = tasks;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return work_pixels[a] > work_pixels[b]; });
        std::vector<std::uint64_t> order_weight(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) order_weight[k] = weight[order[k]];
        // A failure is kept with its image and thrown in book order below, after the
        // entries of the images before it.
        common::ParallelFor(order.size(), threads, common::WeightBudget{kPixelBudget, order_weight}, [&](std::size_t k) {
            // After an interrupt the images still waiting are left undone.
            if (!ctx.Check("prepare.image")) return;
            const std::size_t i = order[k];
            logs[i] = std::make_shared<DeferredLog>(enabled);
            try {
                results[i].emplace(PrepareImage(*steps[i].bin, format, steps[i].cover, cfg, log::Logger({logs[i]})));
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }

    // Last, in book order: the log entries, the numbering and the names.
    int number = 1;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const BinaryObject& bin = *steps[i].bin;
        if (steps[i].skip_type) {
            log.Debug("Skipping non-image binary",
                      {log::String("id", bin.ID), log::String("content-type", bin.ContentType)});
            continue;
        }
        if (steps[i].skip_duplicate) {
            log.Debug("Duplicate binary ID found, skipping", {log::String("id", bin.ID)});
            continue;
        }
        if (logs[i]) logs[i]->Replay(log);
        if (failures[i]) std::rethrow_exception(failures[i]);
        if (!results[i]) {
            if (auto s = ctx.Check("prepare.image"); !s) return common::Fail(s.error());
        }
        auto prepared = std::make_shared<BookImage>(results[i] ? std::move(*results[i])
                                                               : PrepareImage(bin, format, steps[i].cover, cfg, log));
        prepared->Filename = fmt::format("images/img{:05d}.{}", number++, mimeToExt(prepared->MimeType));
        out.emplace(bin.ID, std::move(prepared));
    }
    return out;
}

Result<std::string> encodeImage(std::string_view format_name, const img::Image& image, std::string_view id,
                                const ImagesConfig& cfg, const log::Logger& log) {
    if (format_name == "png") {
        auto png = img::EncodePNG(image);
        if (!png) return common::Fail(common::Wrapf(png.error(), "unable to encode processed PNG, ID - {}", id));
        return std::move(*png);
    }
    if (format_name == "jpeg") {
        // A grey picture in a colour layout is written with one component.
        std::optional<img::Image> gray;
        if (cfg.Optimize && image.Format() != img::PixelFormat::Gray && img::IsGrayscale(image))
            gray = img::ToGray(image);
        const int quality = ClampInt(cfg.JPEGQuality);
        auto jpeg = img::EncodeJPEG(gray ? *gray : image, quality);
        if (!jpeg) return common::Fail(common::Wrapf(jpeg.error(), "unable to encode processed JPEG, ID - {}", id));
        const std::int16_t density = img::JPEGDensityFromDPI(ClampInt(cfg.Screen.DPI));
        auto inserted = img::EnsureJFIFAPP0(*jpeg, img::DpiPxPerInch, density, density);
        if (!inserted)
            return common::Fail(
                common::Wrapf(inserted.error(), "unable to insert jpeg JFIF APP0 marker segment, ID - {}", id));
        if (*inserted) LogJFIFInserted(log, id);
        return std::move(*jpeg);
    }
    return common::Fail(common::Errorf("unsupported image format {}, ID - {}", common::Quote(format_name), id));
}

std::optional<img::Image> resizeImageToFitBox(const img::Image& image, std::int64_t box_width,
                                              std::int64_t box_height) {
    if (image.Empty() || box_width <= 0 || box_height <= 0) return std::nullopt;
    const double box_ratio = static_cast<double>(box_width) / static_cast<double>(box_height);
    const double image_ratio = static_cast<double>(image.Width()) / image.Height();
    auto out = box_ratio < image_ratio
                   ? img::Resize(image, ClampInt(box_width), 0, img::ResampleFilter::Lanczos)
                   : img::Resize(image, 0, ClampInt(box_height), img::ResampleFilter::Lanczos);
    if (!out) return std::nullopt;
    return std::move(*out);
}

std::string mimeToExt(std::string_view mime_type) {
    const std::string lower = common::AsciiLower(mime_type);
    struct Known {
        std::string_view type, ext;
    };
    static constexpr Known kKnown[] = {
        {"image/bmp", "bmp"},   {"image/gif", "gif"},   {"image/png", "png"},          {"image/jpeg", "jpg"},
        {"image/tiff", "tiff"}, {"image/webp", "webp"}, {"image/svg+xml", "svg"},
    };
    for (const Known& k : kKnown)
        if (lower == k.type) return std::string(k.ext);
    auto exts = utils::mime::ExtensionsByType(mime_type);
    if (!exts || exts->empty()) return "img";
    std::string_view ext = exts->front();
    if (ext.starts_with('.')) ext.remove_prefix(1);
    return ext.empty() ? "img" : std::string(ext);
}

}  // namespace zevo::content
