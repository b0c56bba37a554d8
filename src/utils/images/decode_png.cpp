// PNG decoding through libpng: every colour type and bit depth comes out at 8 bits a
// sample (16-bit samples are scaled with rounding, 1/2/4-bit grey expanded); palette
// images become RGB, or RGBA when they carry transparency (tRNS), as do grey and RGB
// images with a transparent colour. Gamma chunks are not applied.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/images/decoders.h"

namespace zevo::utils::images::detail {

namespace {

struct DecodeState {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    char message[256] = {};
    Image out;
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
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * channels)
        png_error(png, "unsupported pixel layout");
    st.out = Image(static_cast<int>(width), static_cast<int>(height), static_cast<PixelFormat>(channels));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, st.out.Row(static_cast<int>(y)), nullptr);
    // The chunks after the image data are not needed: a file cut short after its last
    // image row still decodes.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

common::Result<Image> DecodePng(std::string_view data) {
    auto st = std::make_unique<DecodeState>();
    st->data = reinterpret_cast<const unsigned char*>(data.data());
    st->size = data.size();
    if (!Run(*st)) {
        if (!st->size_check) return common::Fail(std::move(st->size_check.error()));
        return common::Failf("png: {}", st->message);
    }
    return std::move(st->out);
}

}  // namespace zevo::utils::images::detail
