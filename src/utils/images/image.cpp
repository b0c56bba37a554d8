/*
 * Creates, copies, fills and reads 8-bit rasters, turns them grey or flattens them on white, and
 * maps file formats to names and MIME types. The constructors fix the geometry that later pixel
 * access relies on: a row starts at y times the stride, and a pixel x times the channel count
 * further on. The conversions build a new packed image when they have work to do, so row padding
 * is not carried over, whereas Clone keeps the stride.
 */
#include "utils/images/image.h"

#include <cstring>
#include <utility>

#include "common/panic.h"

namespace zevo::utils::images {

// A negative width counts as 0 here because the cast to size_t would turn it into a huge number;
// the constructor below still receives the real width and rejects it.
Image::Image(int width, int height, PixelFormat format)
    : Image(width, height, format, static_cast<std::size_t>(width < 0 ? 0 : width) * images::Channels(format)) {}

Image::Image(int width, int height, PixelFormat format, std::size_t stride)
    : width_(width), height_(height), format_(format), stride_(stride) {
    if (width < 0 || height < 0 || stride < static_cast<std::size_t>(width) * images::Channels(format))
        common::ThrowPanic("image: invalid geometry");
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    // An image with no bytes keeps a null buffer, which is why Clone tests pixels_ before copying.
    // Otherwise the bytes start uninitialised and must be written before they are read.
    if (bytes > 0) pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
}

Image Image::Clone() const {
    Image out(width_, height_, format_, stride_);
    if (pixels_) std::memcpy(out.pixels_.get(), pixels_.get(), stride_ * static_cast<std::size_t>(height_));
    return out;
}

RGBA8 Image::At(int x, int y) const {
    // x and y must lie inside the image; neither is checked here.
    const std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * Channels();
    switch (format_) {
        case PixelFormat::Gray: return {p[0], p[0], p[0], 255};
        case PixelFormat::GrayAlpha: return {p[0], p[0], p[0], p[1]};
        case PixelFormat::RGB: return {p[0], p[1], p[2], 255};
        case PixelFormat::RGBA: return {p[0], p[1], p[2], p[3]};
    }
    return {};
}

void Image::Fill(RGBA8 c) {
    const std::uint8_t px[4] = {c.r, c.g, c.b, c.a};
    std::uint8_t sample[4];
    const int ch = Channels();
    switch (format_) {
        case PixelFormat::Gray: sample[0] = c.r; break;
        case PixelFormat::GrayAlpha: sample[0] = c.r; sample[1] = c.a; break;
        // Four bytes are copied for RGB too, but the loop below writes just the first ch of them,
        // so alpha is dropped.
        default: std::memcpy(sample, px, 4); break;
    }
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = Row(y);
        if (ch == 1) {
            std::memset(row, sample[0], static_cast<std::size_t>(width_));
            continue;
        }
        for (int x = 0; x < width_; ++x) std::memcpy(row + static_cast<std::size_t>(x) * ch, sample, ch);
    }
}

bool Image::IsOpaque() const {
    if (!HasAlpha()) return true;
    const int ch = Channels();
    for (int y = 0; y < height_; ++y) {
        // Alpha is the last sample in both layouts that have it. ANDing a row's values leaves 255
        // only if each one is 255: 255 & 254 gives 254. An image with no pixels counts as opaque.
        const std::uint8_t* a = Row(y) + (ch - 1);
        std::uint8_t all = 255;
        for (int x = 0; x < width_; ++x) all &= a[static_cast<std::size_t>(x) * ch];
        if (all != 255) return false;
    }
    return true;
}

namespace {

// c over white with coverage a: c*a/255 + 255*(255-a)/255, rounded.
inline std::uint8_t OverWhite(std::uint8_t c, std::uint8_t a) {
    // Adding 127 makes the division round to nearest: c = 10, a = 100 gives 1000 + 39525 + 127 =
    // 40652, and 40652 / 255 is 159, for an exact 158.9.
    const unsigned v = static_cast<unsigned>(c) * a + 255u * (255u - a) + 127u;
    return static_cast<std::uint8_t>(v / 255u);
}

}  // namespace

Image FlattenOnWhite(Image&& img) {
    if (!img.HasAlpha()) return std::move(img);
    return FlattenOnWhite(static_cast<const Image&>(img));
}

Image FlattenOnWhite(const Image& img) {
    if (!img.HasAlpha()) return img.Clone();
    const bool gray = img.Format() == PixelFormat::GrayAlpha;
    Image out(img.Width(), img.Height(), gray ? PixelFormat::Gray : PixelFormat::RGB);
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* s = img.Row(y);
        std::uint8_t* d = out.Row(y);
        if (gray) {
            for (int x = 0; x < img.Width(); ++x, s += 2) d[x] = OverWhite(s[0], s[1]);
        } else {
            for (int x = 0; x < img.Width(); ++x, s += 4, d += 3) {
                d[0] = OverWhite(s[0], s[3]);
                d[1] = OverWhite(s[1], s[3]);
                d[2] = OverWhite(s[2], s[3]);
            }
        }
    }
    return out;
}

Image ToGray(Image&& img) {
    if (img.IsGrayFormat()) return std::move(img);
    return ToGray(static_cast<const Image&>(img));
}

Image ToGray(const Image& img) {
    if (img.IsGrayFormat()) return img.Clone();
    const bool alpha = img.HasAlpha();
    const int ch = img.Channels();
    Image out(img.Width(), img.Height(), alpha ? PixelFormat::GrayAlpha : PixelFormat::Gray);
    for (int y = 0; y < img.Height(); ++y) {
        const std::uint8_t* s = img.Row(y);
        std::uint8_t* d = out.Row(y);
        // The 32768 below is half of 65536, so the shift rounds to nearest: pure red gives 19595 *
        // 255 + 32768 = 5029493, which shifts down to 76.
        for (int x = 0; x < img.Width(); ++x, s += ch) {
            // 16-bit fixed-point weights that add up to 65536, so equal samples stay equal.
            const std::uint32_t l = 19595u * s[0] + 38470u * s[1] + 7471u * s[2] + 32768u;
            *d++ = static_cast<std::uint8_t>(l >> 16);
            if (alpha) *d++ = s[3];
        }
    }
    return out;
}

std::string_view FormatName(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return "jpeg";
        case ImageFormat::Png: return "png";
        case ImageFormat::Gif: return "gif";
        case ImageFormat::Bmp: return "bmp";
        case ImageFormat::Tiff: return "tiff";
        case ImageFormat::Webp: return "webp";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string_view FormatMimeType(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return "image/jpeg";
        case ImageFormat::Png: return "image/png";
        case ImageFormat::Gif: return "image/gif";
        case ImageFormat::Bmp: return "image/bmp";
        case ImageFormat::Tiff: return "image/tiff";
        case ImageFormat::Webp: return "image/webp";
    }
    return "";
}

}  // namespace zevo::utils::images
