// Fuzz target for the envelope checker: any bytes are checked without a crash, a hang or
// a read past the input; an envelope that passes describes pages that tile its decoded
// size, with blobs inside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/context.h"
#include "convert/kfx/envelope/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zevo::convert::kfx::envelope;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto env = Inspect(zevo::common::Context{}, bytes);
    if (!env) return 0;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < env->Blobs.size(); ++i) {
        const auto& page = env->Info.Pages[i];
        if (page.DecodedOffset != offset) __builtin_trap();
        offset += page.DecodedSize;
        const auto blob = env->Blobs[i];
        if (blob.data() < bytes.data() || blob.data() + blob.size() > bytes.data() + bytes.size()) __builtin_trap();
    }
    if (offset != env->Info.DecodedSize || env->Info.EncodedSize != size) __builtin_trap();
    (void)env->Info.String();
    return 0;
}
