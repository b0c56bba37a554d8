#include "convert/pdf/docwriter/flate.h"

#include <libdeflate.h>

#include "utils/deflate/compressor.h"

namespace zevo::convert::pdf::docwriter {

namespace {
constexpr int kDefaultLevel = 6;
}  // namespace

common::Result<std::string> flateData(std::string_view data, std::string_view compressContext,
                                      std::string_view finishContext) {
    libdeflate_compressor* c = utils::deflate::CompressorFor(kDefaultLevel);
    if (c == nullptr) return common::Fail(common::Error::Wrap(common::Error("out of memory"), compressContext));
    std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
    std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    if (n == 0) {
        return common::Fail(common::Error::Wrap(common::Error("compressed data exceed their bound"), finishContext));
    }
    out.resize(n);
    // The bound is about the size of the input: the result, often kept until the file
    // is written, gives the rest back.
    out.shrink_to_fit();
    return out;
}

common::Result<std::string> flateStream(std::string_view data) {
    return flateData(data, "compress content stream", "finish content stream compression");
}

}  // namespace zevo::convert::pdf::docwriter
