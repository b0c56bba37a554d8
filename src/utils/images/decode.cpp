/*
 * Recognises an image by its first bytes and passes the whole data to the decoder of that format.
 * Decode and DecodeSize both rest on DetectFormat, so a wrong file name does no harm. DecodeSize
 * takes a shortcut for JPEG and decodes other formats in full to learn their size.
 */
#include "utils/images/decode.h"

#include <climits>

#include "utils/images/decoders.h"

namespace zevo::utils::images {

namespace detail {

// Accepts sides from 1 to INT_MAX with a product of at most kMaxImagePixels; a product equal to
// the limit passes.
common::Status CheckDimensions(std::string_view codec, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return common::Failf("{}: invalid image size {}x{}", codec, width, height);
    // Each side fits an int, so the product cannot overflow 64 bits.
    if (width > INT_MAX || height > INT_MAX || width * height > kMaxImagePixels)
        return common::Failf("{}: image too large: {}x{} pixels exceeds {} megapixels", codec, width, height,
                             kMaxImagePixels / 1'000'000);
    return common::Ok();
}

}  // namespace detail

// The TIFF signatures carry explicit lengths because they contain a zero byte, at which a plain
// literal would end.
std::optional<ImageFormat> DetectFormat(std::string_view d) {
    if (d.starts_with("\xFF\xD8")) return ImageFormat::Jpeg;
    if (d.starts_with("\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
    if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return ImageFormat::Gif;
    if (d.starts_with("BM")) return ImageFormat::Bmp;
    // Classic TIFF and BigTIFF, either byte order.
    if (d.starts_with(std::string_view("II*\0", 4)) || d.starts_with(std::string_view("MM\0*", 4)) ||
        d.starts_with(std::string_view("II+\0", 4)) || d.starts_with(std::string_view("MM\0+", 4)))
        return ImageFormat::Tiff;
    // Bytes 4 to 7 hold the RIFF size and are skipped. The match stops before the last character
    // of the chunk name, so "VP8 ", "VP8L" and "VP8X" all pass.
    if (d.size() >= 16 && d.starts_with("RIFF") && d.substr(8, 7) == "WEBPVP8") return ImageFormat::Webp;
    return std::nullopt;
}

common::Result<DecodedImage> Decode(std::string_view data) {
    const auto format = DetectFormat(data);
    if (!format) return common::Fail(common::Error("image: unknown format"));
    common::Result<Image> img;
    switch (*format) {
        case ImageFormat::Jpeg: img = detail::DecodeJpeg(data); break;
        case ImageFormat::Png: img = detail::DecodePng(data); break;
        case ImageFormat::Gif: img = detail::DecodeGif(data); break;
        case ImageFormat::Bmp: img = detail::DecodeBmp(data); break;
        case ImageFormat::Tiff: img = detail::DecodeTiff(data); break;
        case ImageFormat::Webp: img = detail::DecodeWebp(data); break;
    }
    if (!img) return common::Fail(std::move(img.error()));
    return DecodedImage{std::move(*img), *format};
}

common::Result<DecodedSize> DecodeSize(std::string_view data) {
    // An empty result compares unequal to Jpeg, so unknown data falls through to Decode, which
    // words the error.
    if (DetectFormat(data) == ImageFormat::Jpeg) {
        auto size = detail::DecodeJpegSize(data);
        if (!size) return common::Fail(std::move(size.error()));
        return DecodedSize{size->first, size->second, ImageFormat::Jpeg};
    }
    auto d = Decode(data);
    if (!d) return common::Fail(std::move(d.error()));
    return DecodedSize{d->image.Width(), d->image.Height(), d->format};
}

}  // namespace zevo::utils::images
