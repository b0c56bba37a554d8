/*
 * Wraps a container, held in memory or read from a file, in a ProtectedData envelope whose pages
 * are stored plain or LZMA-compressed. Encode and EncodeFile differ only in the reader they hand
 * to EncodeFrom, which picks a page size, codes the pages and builds the parts as separate Ion
 * datagrams. The output is the magic, the doctype prefix, the frame with the pages, an end marker,
 * the index and a trailer giving the index position. The sizes of the earlier parts feed the index
 * and trailer, so they are measured before assembly. The finished bytes are then run through
 * Inspect, which also supplies the returned Info.
 */
#include <lzma.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "common/parallel.h"
#include "common/quote.h"
#include "convert/kfx/envelope/envelope.h"
#include "convert/kfx/ion/symbol_table.h"

namespace zevo::convert::kfx::envelope {

namespace {

// The order is part of the format, because Ion numbers imported symbols by position. After the
// nine system symbols the first entry is id 10, "size" is 12 and the last is 73; inserting or
// moving an entry would renumber those after it.
constexpr std::string_view kProtectedDataSymbols[] = {
    "com.amazon.drm.Envelope@1.0",
    "com.amazon.drm.EnvelopeMetadata@1.0",
    "size",
    "page_size",
    "encryption_key",
    "encryption_transformation",
    "encryption_voucher",
    "signing_key",
    "signing_algorithm",
    "signing_voucher",
    "com.amazon.drm.EncryptedPage@1.0",
    "cipher_text",
    "cipher_iv",
    "com.amazon.drm.Signature@1.0",
    "data",
    "com.amazon.drm.EnvelopeIndexTable@1.0",
    "length",
    "offset",
    "algorithm",
    "encoded",
    "encryption_algorithm",
    "hashing_algorithm",
    "expires",
    "format",
    "id",
    "lock_parameters",
    "strategy",
    "com.amazon.drm.Key@1.0",
    "com.amazon.drm.KeySet@1.0",
    "com.amazon.drm.PIDv3@1.0",
    "com.amazon.drm.PlainTextPage@1.0",
    "com.amazon.drm.PlainText@1.0",
    "com.amazon.drm.PrivateKey@1.0",
    "com.amazon.drm.PublicKey@1.0",
    "com.amazon.drm.SecretKey@1.0",
    "com.amazon.drm.Voucher@1.0",
    "public_key",
    "private_key",
    "com.amazon.drm.KeyPair@1.0",
    "com.amazon.drm.ProtectedData@1.0",
    "doctype",
    "com.amazon.drm.EnvelopeIndexTableOffset@1.0",
    "enddoc",
    "license_type",
    "license",
    "watermark",
    "key",
    "value",
    "com.amazon.drm.License@1.0",
    "category",
    "metadata",
    "categorized_metadata",
    "com.amazon.drm.CategorizedMetadata@1.0",
    "com.amazon.drm.VoucherEnvelope@1.0",
    "mac",
    "voucher",
    "com.amazon.drm.ProtectedData@2.0",
    "com.amazon.drm.Envelope@2.0",
    "com.amazon.drm.EnvelopeMetadata@2.0",
    "com.amazon.drm.EncryptedPage@2.0",
    "com.amazon.drm.PlainText@2.0",
    "compression_algorithm",
    "com.amazon.drm.Compressed@1.0",
    "page_index_table",
};
// Has to agree with the 64 that beginDatagram declares for the import, since that count fixes
// which ids the import covers.
static_assert(std::size(kProtectedDataSymbols) == 64);

// Must stay ascending: EncodeFrom takes the first size that fits.
constexpr std::uint64_t kPageSizes[] = {4096, 16384, 32768, 65536};

// Writes the n low bytes of v, least significant first, and drops the higher ones: 65536 in four
// bytes is 00 00 01 00.
void PutLE(char* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

std::string LZMAError(std::string_view op, lzma_ret r) {
    switch (r) {
        case LZMA_MEM_ERROR: return fmt::format("lzma {}: cannot allocate memory", op);
        case LZMA_OPTIONS_ERROR: return fmt::format("lzma {}: unsupported options", op);
        case LZMA_PROG_ERROR: return fmt::format("lzma {}: invalid arguments", op);
        default: return fmt::format("lzma {}: error {}", op, int(r));
    }
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid; C++ makes
// this first initialization run once even with several threads.
const ion::SharedSymbolTable& symbolTable() {
    static const ion::SharedSymbolTable table = [] {
        ion::SharedSymbolTable t;
        t.Name = "ProtectedData";
        t.Version = 1;
        for (auto s : kProtectedDataSymbols) t.Symbols.emplace_back(s);
        return t;
    }();
    return table;
}

// Has to come before the values of a datagram, as their symbol ids have a meaning only under this
// import.
void beginDatagram(ion::Writer& w) {
    ion::LocalSymbolTable table;
    table.Imports.push_back(ion::SymbolTableImport{"ProtectedData", 1, 64});
    ion::WriteLocalSymbolTable(w, table);
}

// The writer takes a signed number, so n must stay below 2^63; EncodeFrom checks the container
// size against MaxDecodedSize before it gets here.
void writeUintField(ion::Writer& w, std::int64_t name, std::uint64_t n) {
    w.WriteSymbolField(name);
    w.WriteInt(std::int64_t(n));
}

// Codes one page as a 14-byte header followed by a raw LZMA1 stream. liblzma writes no header for
// a raw stream, so the properties, dictionary size and uncompressed length a decoder needs are put
// in by hand.
common::Result<std::string> encodePage(std::string_view piece) {
    lzma_options_lzma opt;
    // This call returns true on failure, unlike the lzma_ret functions below.
    if (lzma_lzma_preset(&opt, LZMA_PRESET_DEFAULT)) return common::Failf("lzma encoder: preset unavailable");
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // A dictionary larger than the page gains nothing, and 4096 is the smallest liblzma accepts.
    // The header names dictionarySize instead, which must not be smaller than this value or a
    // decoder could lack the history a match refers to.
    opt.dict_size = std::uint32_t(std::max<std::size_t>(4096, piece.size()));
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::string out(14 + piece.size() + piece.size() / 8 + 64, '\0');
    out[0] = 0;
    // The properties byte packs the three options as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9
    // + 3 = 93 = 0x5D. Changing lc, lp or pb above means changing this byte too.
    out[1] = char(0x5D);
    PutLE(out.data() + 2, dictionarySize, 4);
    PutLE(out.data() + 6, piece.size(), 8);

    lzma_stream s = LZMA_STREAM_INIT;
    std::vector<common::Error> errors;
    if (lzma_ret r = lzma_raw_encoder(&s, filters); r != LZMA_OK) {
        lzma_end(&s);
        return common::Fail(common::Error(LZMAError("encoder", r)));
    }
    s.next_in = reinterpret_cast<const std::uint8_t*>(piece.data());
    s.avail_in = piece.size();
    std::size_t written = 14;
    for (;;) {
        // Growing can move the buffer, so next_out is worked out again from written on each turn.
        // A page of 4096 bytes starts with 14 + 4096 + 512 + 64 = 4686 bytes of room.
        if (written == out.size()) out.resize(out.size() * 2);
        s.next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        s.avail_out = out.size() - written;
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        written = out.size() - s.avail_out;
        if (r == LZMA_STREAM_END) break;
        // LZMA_OK only means that the output space ran out before the end, so the loop goes on. An
        // error leaves by break, so that lzma_end below still frees the coder.
        if (r != LZMA_OK) {
            errors.emplace_back(LZMAError("write", r));
            break;
        }
    }
    lzma_end(&s);
    if (!errors.empty()) return common::Fail(common::Error::Join(std::move(errors)));
    out.resize(written);
    out.shrink_to_fit();  // the room for an incompressible page, held for every page else
    return out;
}

namespace {

// Puts size bytes of the container from at into out.
using PieceReader = std::function<common::Status(std::uint64_t at, std::size_t size, std::string& out)>;

// The pages coded at once: a few megabytes of the container read at a time.
constexpr std::size_t kPagesAtOnce = 128;

common::Result<Encoded> EncodeFrom(const common::Context& ctx, std::uint64_t n, const PieceReader& read,
                                   std::string_view mode);

}  // namespace

// The reader copies pieces out of the caller's view, which must stay valid until the call returns.
common::Result<Encoded> Encode(const common::Context& ctx, std::string_view container, std::string_view mode) {
    return EncodeFrom(
        ctx, container.size(),
        [container](std::uint64_t at, std::size_t size, std::string& out) {
            out.assign(container.substr(std::size_t(at), size));
            return common::Ok();
        },
        mode);
}

// The size is taken once from fstat, and the descriptor stays open until EncodeFrom returns
// because the reader uses it throughout.
common::Result<Encoded> EncodeFile(const common::Context& ctx, const std::string& path, std::string_view mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::Fail(common::ErrnoError("open", path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, as close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return common::Fail(common::ErrnoError("stat", path, err));
    }
    auto enc = EncodeFrom(
        ctx, std::uint64_t(st.st_size),
        [fd, &path](std::uint64_t at, std::size_t size, std::string& out) -> common::Status {
            out.resize(size);
            for (std::size_t done = 0; done < size;) {
                // pread may return less than asked, so the loop continues from done. A result of 0
                // before size is reached means the file is now shorter than fstat reported, and is
                // an error instead of a page padded with zeros.
                const ssize_t got = ::pread(fd, out.data() + done, size - done, off_t(at + done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return common::Fail(common::ErrnoError("read", path, errno));
                if (got == 0) return common::Failf("read {}: the file ends early", path);
                done += std::size_t(got);
            }
            return common::Ok();
        },
        mode);
    ::close(fd);
    return enc;
}

namespace {

// Needs a reader that fills out with exactly size bytes or fails. Offsets passed to it stay within
// n.
common::Result<Encoded> EncodeFrom(const common::Context& ctx, std::uint64_t n, const PieceReader& read,
                                   std::string_view mode) {
    if (auto s = ctx.Check("kfx.envelope"); !s) return common::Fail(s.error());
    if (n == 0 || n > MaxDecodedSize) return common::Failf("decoded stream must contain 1 byte to 1 GiB");
    if (mode != kModePlaintext && mode != kModeLZMA)
        return common::Failf("unsupported envelope mode {}", common::Quote(mode));
    const bool lzma = mode == kModeLZMA;

    // Takes the smallest listed page size that keeps the count within targetPageCount; when none
    // does, MaxPageSize stands and the count may exceed it.
    std::uint64_t page_size = MaxPageSize;
    for (auto s : kPageSizes)
        if (s * targetPageCount >= n) {
            page_size = s;
            break;
        }
    // Rounds up, so the last page may be short: 10000 bytes in pages of 4096 make (10000 + 4095) /
    // 4096 = 3 pages, the last of 10000 - 8192 = 1808 bytes.
    const std::size_t pages = std::size_t((n + page_size - 1) / page_size);
    auto pieceSize = [&](std::size_t i) { return std::size_t(std::min<std::uint64_t>(page_size, n - i * page_size)); };
    std::string pieces;  // of the pages being coded or written

    auto prefix = datagram([](ion::Writer& w) {
        w.WriteAnnotation(sym::Doctype);
        w.WriteSymbolID(sym::ProtectedData);
        return common::Ok();
    });
    if (!prefix) return common::Fail(prefix.error());

    // The pages are coded independently, so they are coded side by side, a batch read
    // at a time; the results are taken in page order, and so is the first failure.
    std::vector<std::optional<common::Result<std::string>>> coded;
    if (lzma) {
        coded.resize(pages);
        for (std::size_t first = 0; first < pages; first += kPagesAtOnce) {
            // 300 pages are read as batches of 128, 128 and 44.
            const std::size_t count = std::min(kPagesAtOnce, pages - first);
            const std::uint64_t at = first * page_size;
            const std::size_t size = std::size_t(std::min<std::uint64_t>(count * page_size, n - at));
            // Later batches stay unset after a failure. The frame loop returns at or before the
            // first page of this batch, so it does not reach an empty entry.
            if (auto s = read(at, size, pieces); !s) {
                // The pages after it are never reached: the first failure decides.
                for (std::size_t i = first; i < first + count; ++i) coded[i] = common::Fail(s.error());
                break;
            }
            // The tasks share pieces for reading and each sets only its own entry of coded, so no
            // lock is needed; pieces must not change until the whole batch is done.
            common::ParallelFor(count, 8, [&](std::size_t k) {
                const std::size_t i = first + k;
                if (auto s = ctx.Check("kfx.envelope.encode"); !s) {
                    coded[i] = common::Fail(s.error());
                    return;
                }
                // The offset counts within the batch but the length goes by the book-wide page
                // number: page 130 is k = 2 of the second batch and starts at 2 * page_size.
                auto blob = encodePage(std::string_view(pieces).substr(k * page_size, pieceSize(i)));
                if (!blob) blob = common::Fail(common::Wrapf(blob.error(), "encode page {}", i));
                coded[i] = std::move(blob);
            });
        }
        // Swapping with an empty string gives the batch memory back before the frame is built.
        std::string().swap(pieces);
    }
    // One list holds the metadata struct and then a struct per page. Coding errors surface here,
    // in page order whatever order the tasks finished in.
    auto frame = datagram([&](ion::Writer& w) -> common::Status {
        w.WriteAnnotation(sym::Envelope);
        w.BeginList();
        w.WriteAnnotation(sym::EnvelopeMetadata);
        w.BeginStruct();
        writeUintField(w, sym::Size, n);
        writeUintField(w, sym::PageSizeField, page_size);
        if (lzma) w.WriteStringField(sym::CompressionAlgorithm, "LZMA");
        w.EndStruct();
        for (std::size_t i = 0; i < pages; ++i) {
            if (auto s = ctx.Check("kfx.envelope.page"); !s) return s;
            w.WriteAnnotation(sym::PlainText);
            w.BeginStruct();
            w.WriteSymbolField(sym::Data);
            if (lzma) {
                auto& blob = *coded[i];
                if (!blob) return common::Fail(blob.error());
                w.WriteAnnotation(sym::Compressed);
                w.WriteBlob(*blob);
                // Frees the page once it is written, so the coded pages shrink as the frame grows.
                blob->clear();
                blob->shrink_to_fit();
            } else {
                // Plain pages are read only when their turn comes, so just one is held outside the
                // frame.
                if (auto s = read(i * page_size, pieceSize(i), pieces); !s) return s;
                w.WriteBlob(pieces);
            }
            w.EndStruct();
        }
        w.EndList();
        return common::Ok();
    });
    coded.clear();
    if (!frame) return common::Fail(common::Error::Wrap(frame.error(), "encode envelope frame"));

    // A datagram without values is the bare prolog. Cutting it off the enddoc datagram leaves only
    // the marker's value, which can follow the frame under the symbol import already in force
    // there.
    auto empty = datagram([](ion::Writer&) { return common::Ok(); });
    if (!empty) return common::Fail(empty.error());
    auto enddoc = datagram([](ion::Writer& w) {
        w.WriteAnnotation(sym::Enddoc);
        w.WriteSymbolID(sym::ProtectedData);
        return common::Ok();
    });
    if (!enddoc) return common::Fail(enddoc.error());
    if (!enddoc->starts_with(*empty)) return common::Failf("inconsistent ProtectedData prolog");
    // A view into enddoc, which has to live until the marker is appended.
    const std::string_view end_marker = std::string_view(*enddoc).substr(empty->size());

    // Taken now because frame is emptied during assembly. p leaves out the magic, so positions
    // count from the byte after it.
    const std::uint64_t p = prefix->size(), f = frame->size();
    auto index = datagram([&](ion::Writer& w) {
        w.WriteAnnotation(sym::EnvelopeIndexTable);
        w.BeginList();
        w.BeginList();
        w.WriteInt(std::int64_t(p));
        w.WriteInt(std::int64_t(f));
        w.WriteInt(0);
        w.WriteInt(std::int64_t(n));
        w.EndList();
        w.EndList();
        return common::Ok();
    });
    if (!index) return common::Fail(index.error());

    // The position of the index, also counted after the magic: a prefix of 100, a frame of 5000
    // and a marker of 6 bytes give 5106.
    const std::uint64_t x = p + f + end_marker.size();
    Encoded out;
    // The extra 9 bytes are the trailer: one type byte and eight bytes of x.
    out.Bytes.reserve(kMagic.size() + x + index->size() + 9);
    out.Bytes += kMagic;
    out.Bytes += *prefix;
    out.Bytes += *frame;
    frame->clear();
    frame->shrink_to_fit();
    out.Bytes += end_marker;
    out.Bytes += *index;
    // In binary Ion 0x28 starts a positive integer of eight bytes, most significant first, the
    // reverse of PutLE. The fixed width keeps the trailer at 9 bytes whatever x is; 5106 ends in
    // 13 F2.
    out.Bytes += char(0x28);
    for (int i = 7; i >= 0; --i) out.Bytes += char((x >> (8 * i)) & 0xFF);

    // Reads the result back, so an envelope that Inspect rejects is returned as an error and Info
    // describes the bytes as written.
    auto checked = Inspect(ctx, out.Bytes);
    if (!checked) return common::Fail(common::Error::Wrap(checked.error(), "inspect encoded envelope"));
    out.Info = std::move(checked->Info);
    return out;
}

}  // namespace

}  // namespace zevo::convert::kfx::envelope
