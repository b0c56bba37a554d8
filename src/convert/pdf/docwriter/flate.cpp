#include "convert/pdf/docwriter/flate.h"

#include <libdeflate.h>

#include "utils/deflate/compressor.h"

namespace zevo::convert::pdf::docwriter {

namespace {
constexpr int kDefaultLevel = 6;
}  // namespace

common::Result<std::string> flateStream(std::string_view data) {
    libdeflate_compressor* c = utils::deflate::CompressorFor(kDefaultLevel);
    if (c == nullptr) return common::Fail(common::Error::Wrap(common::Error("out of memory"), "compress content stream"));
    std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
    std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    if (n == 0) {
        return common::Fail(common::Error::Wrap(common::Error("compressed data exceed their bound"),
                                                "finish content stream compression"));
    }
    out.resize(n);
    return out;
}

}  // namespace zevo::convert::pdf::docwriter
