// BMP decoding through stb_image (uncompressed 1 to 32 bits a pixel; 32-bit files
// whose alpha is all zero count as opaque, as stb_image reads them).
#include <climits>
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
    std::unique_ptr<unsigned char, StbFree> px(stbi_load_from_memory(p, len, &w, &h, &comp, 0));
    if (!px) return common::Fail(StbError());
    if (comp < 1 || comp > 4) return common::Fail(common::Error("bmp: unsupported pixel layout"));
    Image out(w, h, static_cast<PixelFormat>(comp));
    std::memcpy(out.Data(), px.get(), static_cast<std::size_t>(w) * h * comp);
    return out;
}

}  // namespace zevo::utils::images::detail
