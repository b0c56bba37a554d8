// Untrusted image bytes: every decoder behind the signature check, the JPEG quality
// estimate, and a small resize of whatever decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/images/jpeg_quality.h"
#include "utils/images/decode.h"
#include "utils/images/resample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)zevo::utils::images::jpegquality::Reader::NewFromBytes(bytes);
    auto img = zevo::utils::images::Decode(bytes);
    if (img && img->image.Width() <= 512 && img->image.Height() <= 512)
        (void)zevo::utils::images::Resize(img->image, 5, 0, zevo::utils::images::ResampleFilter::Lanczos);
    return 0;
}
