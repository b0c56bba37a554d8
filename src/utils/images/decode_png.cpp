// PNG decoding through libpng, in two forms. As an Image: every colour type and bit
// depth comes out at 8 bits a sample (16-bit samples are scaled with rounding,
// 1/2/4-bit grey expanded); palette images become RGB, or RGBA when they carry
// transparency (tRNS), as do grey and RGB images with a transparent colour. As a
// PNGPicture: the samples as stored, only the interlacing undone. Gamma chunks are not
// applied in either.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/images/decoders.h"
#include "utils/images/png.h"

namespace zevo::utils::images::detail {

namespace {

struct DecodeState {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    char message[256] = {};
    bool stored = false;  // read the samples as stored, into picture
    Image out;
    PNGPicture picture;
    common::Status size_check;
};

void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* st = static_cast<DecodeState*>(png_get_io_ptr(png));
    if (n > st->size - st->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, st->data + st->pos, n);
    st->pos += n;
}

void ErrorFn(png_structp png, png_const_charp msg) {
    auto* st = static_cast<DecodeState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) {}

// Only plain data and the state object live in this frame, so the error jump skips
// no destructor.
bool Run(DecodeState& st) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, ErrorFn, WarningFn);
    if (!png) {
        std::snprintf(st.message, sizeof st.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(st.message, sizeof st.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &st, ReadFn);
    // Our own size check replaces libpng's default limit of a million pixels a side.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    st.size_check = CheckDimensions("png", width, height);
    if (!st.size_check) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int color_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (!st.stored) {
        if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        if (depth == 16) png_set_scale_16(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const png_size_t row_bytes = png_get_rowbytes(png, info);
    if (st.stored) {
        if (row_bytes == 0) png_error(png, "unsupported pixel layout");
        PNGPicture& p = st.picture;
        p.width = static_cast<int>(width);
        p.height = static_cast<int>(height);
        p.colour = static_cast<PNGColour>(color_type);
        p.bit_depth = depth;
        p.row_bytes = row_bytes;
        p.rows.resize(row_bytes * height);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, p.rows.data() + row_bytes * y, nullptr);
    } else {
        if (channels < 1 || channels > 4 || row_bytes != static_cast<png_size_t>(width) * channels)
            png_error(png, "unsupported pixel layout");
        st.out = Image(static_cast<int>(width), static_cast<int>(height), static_cast<PixelFormat>(channels));
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, st.out.Row(static_cast<int>(y)), nullptr);
    }
    // The chunks after the image data are not needed: a file cut short after its last
    // image row still decodes.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::uint32_t BE32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunks before the first image data that PNGPicture keeps, whole and with a
// correct CRC, and whether an animation control chunk is among them.
void KeptChunks(std::string_view data, PNGPicture& p) {
    static constexpr std::string_view kKept[] = {"PLTE", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP"};
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 8; at + 12 <= data.size();) {
        const std::size_t n = BE32(d + at);
        if (n > data.size() - at - 12) break;
        const std::string_view type = data.substr(at + 4, 4);
        if (type == "IDAT") break;
        if (type == "acTL") p.animated = true;
        for (std::string_view k : kKept) {
            if (type != k) continue;
            const auto crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), d + at + 4, n + 4));
            if (crc == BE32(d + at + 8 + n)) p.chunks.append(data.substr(at, n + 12));
        }
        at += n + 12;
    }
}

common::Status RunOrFail(DecodeState& st) {
    if (Run(st)) return common::Ok();
    if (!st.size_check) return common::Fail(std::move(st.size_check.error()));
    return common::Failf("png: {}", st.message);
}

}  // namespace

common::Result<Image> DecodePng(std::string_view data) {
    auto st = std::make_unique<DecodeState>();
    st->data = reinterpret_cast<const unsigned char*>(data.data());
    st->size = data.size();
    if (auto done = RunOrFail(*st); !done) return common::Fail(std::move(done.error()));
    return std::move(st->out);
}

}  // namespace zevo::utils::images::detail

namespace zevo::utils::images {

common::Result<PNGPicture> DecodePNGPicture(std::string_view data) {
    if (!data.starts_with("\x89PNG\r\n\x1A\n")) return common::Fail(common::Error("image: unknown format"));
    auto st = std::make_unique<detail::DecodeState>();
    st->data = reinterpret_cast<const unsigned char*>(data.data());
    st->size = data.size();
    st->stored = true;
    if (auto done = detail::RunOrFail(*st); !done) return common::Fail(std::move(done.error()));
    detail::KeptChunks(data, st->picture);
    return std::move(st->picture);
}

}  // namespace zevo::utils::images
