#include "utils/deflate/gunzip.h"

#include <zlib.h>

#include <cstddef>

namespace zevo::utils::deflate {

using common::Result;

namespace {

// Upper bound for the size hint read from the gzip trailer; a larger hint is
// ignored (the output still grows as needed).
constexpr std::size_t kMaxReserve = 64u << 20;

}  // namespace

Result<std::string> Gunzip(std::string_view in) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return common::Failf("gzip: cannot initialise inflater");
    std::string out;
    if (in.size() >= 18) {
        const auto* t = reinterpret_cast<const unsigned char*>(in.data()) + in.size() - 4;
        std::size_t hint = std::size_t(t[0]) | std::size_t(t[1]) << 8 | std::size_t(t[2]) << 16 |
                           std::size_t(t[3]) << 24;
        if (hint <= kMaxReserve) out.reserve(hint);
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buf[64 * 1024];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "corrupt data");
            inflateEnd(&zs);
            return common::Failf("gzip: {}", why);
        }
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return out;
}

}  // namespace zevo::utils::deflate
