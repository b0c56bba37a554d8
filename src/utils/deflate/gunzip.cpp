#include "utils/deflate/gunzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <memory>

namespace zevo::utils::deflate {

using common::Result;

namespace {

// Upper bound for the size hint read from the gzip trailer; a larger hint is
// ignored (the output still grows as needed).
constexpr std::size_t kMaxReserve = 64u << 20;

// The uncompressed size the gzip trailer gives (modulo 2^32), or 0.
std::size_t trailerSize(std::string_view in) {
    if (in.size() < 18) return 0;
    const auto* t = reinterpret_cast<const unsigned char*>(in.data()) + in.size() - 4;
    return std::size_t(t[0]) | std::size_t(t[1]) << 8 | std::size_t(t[2]) << 16 | std::size_t(t[3]) << 24;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

Result<std::string> Gunzip(std::string_view in) {
    // One member of the size its trailer gives inflates with libdeflate in one call,
    // several times faster than zlib; anything else (several members, a size that
    // does not match, damage) goes through zlib, which also words the errors.
    std::size_t hint = trailerSize(in);
    if (hint > 0 && hint <= kMaxReserve) {
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
        if (d) {
            std::string out;
            std::size_t used = 0, made = 0;
            libdeflate_result r = LIBDEFLATE_BAD_DATA;
            out.resize_and_overwrite(hint, [&](char* buf, std::size_t n) {
                r = libdeflate_gzip_decompress_ex(d.get(), in.data(), in.size(), buf, n, &used, &made);
                return r == LIBDEFLATE_SUCCESS ? made : 0;
            });
            if (r == LIBDEFLATE_SUCCESS && used == in.size() && made == hint) return out;
        }
    }
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return common::Failf("gzip: cannot initialise inflater");
    std::string out;
    if (hint <= kMaxReserve) out.reserve(hint);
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
