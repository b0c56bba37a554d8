// BMP decoding through stb_image (uncompressed 1 to 32 bits a pixel; 32-bit files
// whose alpha is all zero count as opaque, as stb_image reads them). stb_image reads
// bytes past the end of the data as zeros, so a file must hold all its pixel rows
// before it is decoded: a cut file would otherwise come out as an image filled with
// black, and a few bytes of header could make it fill millions of pixels.
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "utils/images/decoders.h"

// Included through the system path so that the library's own warnings stay quiet.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace zevo::utils::images::detail {

namespace {

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

common::Error StbError() {
    const char* why = stbi_failure_reason();
    return common::Errorf("bmp: {}", why ? why : "decoding failed");
}

std::uint32_t LE(std::string_view d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])) << (8 * i);
    return v;
}

// The rows of an uncompressed bitmap start at the offset the file header gives; each
// is padded to four bytes, which the last one may leave out. stb_image refuses the
// compressed kinds itself, but reads a compression code past 2^31 (negative to it)
// as uncompressed; such a code is refused here.
common::Status CheckPixelData(std::string_view data, int w, int h) {
    if (data.size() < 34) return common::Fail(common::Error("bmp: truncated header"));
    const bool core = LE(data, 14, 4) == 12;
    if (const std::uint32_t compression = core ? 0 : LE(data, 30, 4); compression != 0 && compression != 3) {
        if (compression > 0x7FFFFFFF) return common::Failf("bmp: unsupported compression {:#x}", compression);
        return common::Ok();
    }
    const std::uint64_t offset = LE(data, 10, 4);
    const std::uint64_t bpp = core ? LE(data, 24, 2) : LE(data, 28, 2);
    const std::uint64_t row_bits = static_cast<std::uint64_t>(w) * bpp;
    const std::uint64_t need = offset + (row_bits + 31) / 32 * 4 * static_cast<std::uint64_t>(h - 1) + (row_bits + 7) / 8;
    if (data.size() < need)
        return common::Failf("bmp: truncated pixel data ({} of {} bytes)", data.size(), need);
    return common::Ok();
}

}  // namespace

common::Result<Image> DecodeBmp(std::string_view data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return common::Fail(common::Error("bmp: file too large"));
    const auto* p = reinterpret_cast<const stbi_uc*>(data.data());
    const int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(p, len, &w, &h, &comp)) return common::Fail(StbError());
    if (auto ok = CheckDimensions("bmp", static_cast<std::uint64_t>(w < 0 ? 0 : w), static_cast<std::uint64_t>(h < 0 ? 0 : h));
        !ok)
        return common::Fail(std::move(ok.error()));
    if (auto ok = CheckPixelData(data, w, h); !ok) return common::Fail(std::move(ok.error()));
    std::unique_ptr<unsigned char, StbFree> px(stbi_load_from_memory(p, len, &w, &h, &comp, 0));
    if (!px) return common::Fail(StbError());
    if (comp < 1 || comp > 4) return common::Fail(common::Error("bmp: unsupported pixel layout"));
    Image out(w, h, static_cast<PixelFormat>(comp));
    std::memcpy(out.Data(), px.get(), static_cast<std::size_t>(w) * h * comp);
    return out;
}

}  // namespace zevo::utils::images::detail
