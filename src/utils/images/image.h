// The raster pixel model shared by the codecs, the resamplers and the writers: 8-bit
// samples, non-premultiplied, in one of four layouts, rows `Stride()` bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zevo::utils::images {

// Sample layout of a pixel; the value is the number of channels.
enum class PixelFormat : std::uint8_t {
    Gray = 1,       // Y
    GrayAlpha = 2,  // Y A
    RGB = 3,        // R G B
    RGBA = 4,       // R G B A (alpha not premultiplied)
};

constexpr int Channels(PixelFormat f) { return static_cast<int>(f); }
constexpr bool HasAlpha(PixelFormat f) { return f == PixelFormat::GrayAlpha || f == PixelFormat::RGBA; }
constexpr bool IsGrayFormat(PixelFormat f) { return f == PixelFormat::Gray || f == PixelFormat::GrayAlpha; }

// One pixel as non-premultiplied 8-bit RGBA.
struct RGBA8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA8&, const RGBA8&) = default;
};

// The most pixels a decoded or created raster may hold, and the largest side a resize
// may ask for: they bound the memory and time one crafted image can cost.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;
inline constexpr int maxRasterDim = 8192;

// An owned raster. Move-only (pixels are large); Clone() copies on purpose.
// A default-constructed image is empty (0 x 0, no pixels).
class Image {
public:
    Image() = default;
    // Allocates width x height pixels, uninitialised, rows packed (stride = width x channels).
    Image(int width, int height, PixelFormat format);
    // Same with an explicit row stride of at least width x channels bytes.
    Image(int width, int height, PixelFormat format, std::size_t stride);

    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image Clone() const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    int Channels() const { return images::Channels(format_); }
    std::size_t Stride() const { return stride_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    bool HasAlpha() const { return images::HasAlpha(format_); }
    // The layout is grey (Gray or GrayAlpha); IsGrayscale tests the colours instead.
    bool IsGrayFormat() const { return images::IsGrayFormat(format_); }

    std::uint8_t* Row(int y) { return pixels_.get() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* Row(int y) const { return pixels_.get() + static_cast<std::size_t>(y) * stride_; }
    std::uint8_t* Data() { return pixels_.get(); }
    const std::uint8_t* Data() const { return pixels_.get(); }

    // The pixel at (x, y) as RGBA (grey expanded, alpha 255 for opaque layouts).
    RGBA8 At(int x, int y) const;
    // Sets every pixel to one colour (converted to the layout: grey takes the red sample).
    void Fill(RGBA8 c);

    // True when every pixel has full alpha; layouts without alpha are always opaque.
    bool IsOpaque() const;

private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::RGBA;
    std::size_t stride_ = 0;
    std::unique_ptr<std::uint8_t[]> pixels_;
};

// The image drawn over an opaque white canvas of the same size: RGBA becomes RGB and
// GrayAlpha becomes Gray; an image without alpha is returned as it is (moved, or
// copied from a const source).
Image FlattenOnWhite(const Image& img);
Image FlattenOnWhite(Image&& img);

// Grey by luma (0.299 R + 0.587 G + 0.114 B, exact for R = G = B): RGB becomes Gray,
// RGBA becomes GrayAlpha; grey layouts are returned as they are.
Image ToGray(const Image& img);
Image ToGray(Image&& img);

// File formats the decoder recognises by signature.
enum class ImageFormat : std::uint8_t { Jpeg, Png, Gif, Bmp, Tiff, Webp };

// "jpeg", "png", "gif", "bmp", "tiff", "webp".
std::string_view FormatName(ImageFormat f);
// "image/jpeg", "image/png", "image/gif", "image/bmp", "image/tiff", "image/webp".
std::string_view FormatMimeType(ImageFormat f);

}  // namespace zevo::utils::images
