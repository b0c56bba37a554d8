/*
 * Builds EPUB packages as ZIP archives, laying out the ZIP records itself, and copies files and
 * whole archives. Added entries wait in a queue, are compressed in batches on several threads and
 * are written in the order of the calls; text made piece by piece is deflated straight into the
 * file or into a PackedText added later. Output passes through one buffer while offset_ counts the
 * bytes, and the central directory collects in central_, moving to a spool file when it grows
 * large. Close writes the queue and the directory, or empties the file on failure; CloseFile comes
 * after it.
 */
#include "convert/epub/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>
#include <vector>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include "common/files.h"
#include "common/heap.h"
#include "common/paths.h"
#include "common/parallel.h"
#include "common/strings.h"
#include "utils/deflate/compressor.h"
#include "xml/write.h"

namespace zevo::convert::epub {

using common::Error;
using common::Fail;
using common::Ok;
using common::Result;
using common::Status;

namespace {

constexpr std::string_view kMimetype = "application/epub+zip";
constexpr std::uint16_t kExtTimestampID = 0x5455;

Error ZipError(zip_error_t* err) { return Error(zip_error_strerror(err)); }


// The descriptor is set to -1 before the result is looked at, so a second call returns Ok and
// cannot close a number the system has since given to another file. EINTR counts as closed: Linux
// has released the descriptor by then, and a retry could hit somebody else's.
Status CloseFd(int& fd, const std::string& path) {
    if (fd < 0) return Ok();
    int rc = close(fd);
    fd = -1;
    if (rc != 0 && errno != EINTR) return Fail(common::ErrnoError("close", path, errno));
    return Ok();
}

// Combines the error so far with a close error: none, one of them, or both joined.
std::optional<Error> Combine(std::optional<Error> err, std::optional<Error> closeErr) {
    if (!err) return closeErr;
    if (!closeErr) return err;
    return Error::Join({*err, *closeErr});
}

std::optional<Error> ErrOf(const Status& s) {
    if (s) return std::nullopt;
    return s.error();
}

Status ToStatus(const std::optional<Error>& err) {
    if (err) return Fail(*err);
    return Ok();
}

// Cleans a slash-separated path like a URL path: empty and "." elements dropped, ".."
// taking back the element before it (never above the start).
std::string CleanPath(std::string_view p) {
    // The parts are views into p, so nothing is copied until the join. For "a/./b//../c" the list
    // grows to a, b, loses b at the "..", gains c, and the result is "a/c". Leading and trailing
    // slashes vanish as empty elements.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // At i == p.size() there is one more, empty element, as after a trailing slash or for an empty
    // path; i then becomes p.size() + 1, which ends the loop.
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}

}  // namespace

namespace {

// The default level: about half the time of the slowest for archives about one per
// cent larger.
constexpr int kDeflateLevel = 6;

// Pictures arrive compressed already. JPEG and PNG files gain next to nothing from
// deflate (under one per cent on real books, and our PNGs nothing at all), so they
// are stored as they are; GIF and WebP gain a few per cent at the fastest level, which
// keeps a large picture from costing more than the whole text.
constexpr int kCompressedMediaLevel = 1;
// Not a compressor level: Queue and PackEntries test for it and leave the entry's bytes
// uncompressed.
constexpr int kStored = 0;

// Entries are compressed on up to this many threads.
constexpr unsigned kMaxPackThreads = 4;

// Bytes gathered before they are handed to the file.
constexpr std::size_t kWriteBuffer = 256 << 10;

constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUTF8 = 1 << 11;
constexpr std::uint16_t kZip64ID = 0x0001;
// In a ZIP header this value means that the real number stands in the ZIP64 field. A size or
// offset of exactly 0xFFFFFFFF must therefore go there too, which is why the comparisons use >=
// and not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// Made by: Unix, version 6.3; read as a regular file, mode 0666.
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;
constexpr std::uint32_t kExternalAttrs = 0100666u << 16;
constexpr std::uint16_t kZip64Version = 45;

// Judges by the text after the last dot, in either case: "cover.JPG" gives 0, "anim.gif" gives 1,
// "chapter.xhtml" gives 6. A name without a dot gets the default level.
int DeflateLevelFor(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kDeflateLevel;
    std::string_view ext = name.substr(dot + 1);
    for (std::string_view stored : {"jpg", "jpeg", "png"})
        if (common::EqualFoldAscii(ext, stored)) return kStored;
    for (std::string_view media : {"gif", "webp"})
        if (common::EqualFoldAscii(ext, media)) return kCompressedMediaLevel;
    return kDeflateLevel;
}

// The version a reader needs for an entry of this method.
std::uint16_t VersionNeeded(std::uint16_t method) {
    // Versions are written as ten times their number, so 20 stands for 2.0. The writer itself
    // makes only stored and deflated entries; the other methods arrive through AddRawCopy, which
    // keeps the source's method. Fields uses 45 instead when an entry needs ZIP64.
    switch (method) {
    case kMethodStore:
        return 10;
    case kMethodDeflate:
        return 20;
    case 12:  // bzip2
        return 46;
    case 14:  // LZMA
    case 93:  // zstd
    case 95:  // xz
        return 63;
    default:
        return 20;
    }
}

// Names that are UTF-8 beyond ASCII are flagged as such; ASCII names and names in
// another encoding are not.
bool FlagUTF8(std::string_view name) {
    // An "é" in UTF-8 is C3 A9: C3 announces two bytes, A9 is a continuation byte, and the name is
    // flagged. The same letter in Latin-1 is a lone E9, which announces three bytes; at the end of
    // a name these do not fit, so the name goes unflagged.
    bool wide = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        wide = true;
        std::size_t len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        if (len == 0 || i + len > name.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return wide;
}

// DOS date and time in local time, as ZIP tools read them; times before 1980 become
// its first day.
std::pair<std::uint16_t, std::uint16_t> DosTime(std::time_t t) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        // With the month left at 0 the date comes out as (0 << 9) | (1 << 5) | 1 = 33, the first
        // valid DOS date, and the time as 0.
        tm = {};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    }
    // Only five bits are left for the seconds, so they are halved and odd ones lost: 14:07:31
    // gives (14 << 11) | (7 << 5) | 15 = 28911, which reads back as 14:07:30.
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
    const auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Shifts give the low byte first whatever the byte order of the machine: 0x04034b50 comes out as
// 50 4B 03 04.
void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Little-endian fields written into a record of known size, which is then appended in
// one piece (a package of very many entries writes two records each).
char* At16(char* p, std::uint16_t v) {
    // The return value is the place of the next field, so calls can be chained through p; the
    // caller's array must have room, as nothing is checked here.
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
    return p + 2;
}

char* At32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return p + 4;
}

// One extra field: id, length, data.
void PutExtra(std::string& out, std::uint16_t id, std::string_view data) {
    Put16(out, id);
    // The length field has 16 bits. The data passed here fits: 5 bytes for a timestamp, at most 24
    // for ZIP64 numbers, and copied fields whose length was 16 bits to begin with.
    Put16(out, static_cast<std::uint16_t>(data.size()));
    out.append(data);
}

// The extended timestamp (flags 1: modification time present, Unix seconds).
std::string TimestampExtra(std::time_t t) {
    // The field takes 9 bytes in all: 4 for id and length, 1 for the flags and 4 for the seconds,
    // of which the low 32 bits are kept.
    std::string out;
    std::string data(1, '\x01');
    Put32(data, static_cast<std::uint32_t>(t));
    PutExtra(out, kExtTimestampID, data);
    return out;
}

}  // namespace

// An entry waiting to be written, with what its headers need. Deflated entries are
// compressed by PackEntries, several at a time; the others are written as they are.
struct ZipWriter::Entry {
    std::string name;
    std::string owned;      // the entry's text, when the writer keeps it
    // When this points into owned, the Entry must stay where it is, since a short string keeps its
    // characters inside the object. The queue holds entries by pointer for that reason.
    std::string_view data;  // the bytes to write: owned or the caller's
    int level = kDeflateLevel;
    bool noTime = false;
    std::time_t mtime = 0;
    std::string localExtra, centralExtra;
    std::unique_ptr<unsigned char[]> bytes;  // compressed
    std::size_t size = 0;                    // of bytes
    std::uint32_t crc = 0;
    // Has to be set before Pack, which empties data; Queue does so.
    std::uint64_t rawSize = 0;  // of data
    std::uint16_t method = kMethodDeflate;

    // What the local header and the central record both say of the entry, once its
    // sizes and the place of its local header are known.
    struct HeaderFields {
        // bigSizes is set when either size needs ZIP64, bigOffset when the place of the local
        // header does; each raises the version to 45.
        bool bigSizes, bigOffset;
        std::uint16_t method, version, flags, dosTime, dosDate;

        // The run of fields both headers hold, from the version needed to the CRC.
        char* Put(char* p, std::uint32_t crc) const {
            p = At16(p, version);
            p = At16(p, flags);
            p = At16(p, method);
            p = At16(p, dosTime);
            p = At16(p, dosDate);
            return At32(p, crc);
        }
    };
    // WriteHeader and AddCentralRecord both call this with the same arguments, so the two headers
    // of an entry agree on version, flags, method and time.
    HeaderFields Fields(std::uint64_t compressed, std::uint64_t raw, std::uint64_t at) const {
        HeaderFields f{};
        f.bigSizes = compressed >= kMax32 || raw >= kMax32;
        f.bigOffset = at >= kMax32;
        f.method = method;
        f.version = f.bigSizes || f.bigOffset ? kZip64Version : VersionNeeded(method);
        f.flags = FlagUTF8(name) ? kFlagUTF8 : 0;
        // Without a time both DOS fields keep the zeros of f{}.
        if (!noTime) std::tie(f.dosTime, f.dosDate) = DosTime(mtime);
        return f;
    }

    // Compresses data with c (a compressor of this entry's level) into a buffer of the
    // compressed size.
    bool Pack(libdeflate_compressor* c) {
        // The checksum covers the uncompressed bytes, so it is taken before data is dropped below.
        // An empty view gives 0, the CRC-32 of nothing.
        crc = libdeflate_crc32(0, data.data(), data.size());
        // Small entries go through a buffer of the thread's, so that each keeps no more
        // than its compressed bytes; large ones get their bound at once.
        constexpr std::size_t kScratch = 256 << 10;
        thread_local std::unique_ptr<unsigned char[]> scratch;
        // The bound is the worst case for this size, so the output cannot run out of room, and a
        // result of 0 below is treated as a failure.
        const std::size_t bound = libdeflate_deflate_compress_bound(c, data.size());
        unsigned char* out = nullptr;
        if (bound <= kScratch) {
            if (!scratch) scratch.reset(new (std::nothrow) unsigned char[kScratch]);
            out = scratch.get();
        } else {
            bytes.reset(new (std::nothrow) unsigned char[bound]);
            out = bytes.get();
        }
        if (out == nullptr) return false;
        size = libdeflate_deflate_compress(c, data.data(), data.size(), out, bound);
        if (size == 0) return false;
        // The result lies in the thread's scratch buffer, which the next entry will overwrite, so
        // it is copied into a block of its exact size. A large entry keeps its block of bound
        // bytes as it is.
        if (out != bytes.get()) {
            std::unique_ptr<unsigned char[]> exact(new (std::nothrow) unsigned char[size]);
            if (!exact) return false;
            std::memcpy(exact.get(), out, size);
            bytes = std::move(exact);
        }
        // Swapping with an empty string gives the memory back, which clear() need not do. The raw
        // text of each entry thus goes as soon as it is packed, before the rest of the batch is
        // done.
        std::string().swap(owned);
        data = {};
        return true;
    }
};

// An existing file at path is emptied as soon as it is opened. spoolCentralAbove is the size in
// bytes at which the central directory held in memory moves to the spool file.
Result<std::unique_ptr<ZipWriter>> ZipWriter::Create(const std::string& path, std::size_t spoolCentralAbove) {
    std::unique_ptr<ZipWriter> zw(new ZipWriter());
    zw->path_ = path;
    zw->spoolAbove_ = spoolCentralAbove;
    zw->fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (zw->fd_ < 0) return Fail(common::ErrnoError("open", path, errno));
    zw->open_ = true;
    zw->out_.reserve(kWriteBuffer);
    return zw;
}

// Finishes an archive that is still open, including its queued entries, so bytes given to AddView
// must outlive the writer unless Close was called before. Errors are dropped here; a caller who
// needs them calls Close and CloseFile itself. Close comes first because CloseFile refuses an open
// archive.
ZipWriter::~ZipWriter() {
    (void)Close();
    (void)CloseFile();
    CloseSpool();
}

// Appends central_ to the spool file and empties it. The whole directory is at any time the first
// spooled_ bytes of that file followed by central_, an order WriteCentralDirectory relies on.
Status ZipWriter::SpoolCentral() {
    if (spool_ < 0) {
        spool_ = common::OpenUnlinkedFile(common::DirName(path_));
        if (spool_ < 0) {
            // Without a spool file the archive can still be written: the directory stays in
            // memory, and the flag keeps AddCentralRecord from trying again at each entry.
            noSpool_ = true;
            return Ok();
        }
    }
    if (auto s = common::WriteAll(spool_, central_, path_ + " (central directory)"); !s) return s;
    spooled_ += central_.size();
    central_.clear();
    return Ok();
}

void ZipWriter::CloseSpool() {
    if (spool_ >= 0) close(spool_);
    spool_ = -1;
    spooled_ = 0;
}

// offset_ counts buffered bytes as well, so it is the place in the finished file and can be ahead
// of what is on disk. With 200 KiB waiting, a piece of 100 KiB would pass 256 KiB: the 200 are
// flushed and the 100 take their place in the buffer.
Status ZipWriter::Write(const void* p, std::size_t n) {
    offset_ += n;
    if (out_.size() + n > kWriteBuffer) {
        if (auto s = Flush(); !s) return s;
        // The buffer was just flushed, so a large piece can go straight to the file without
        // overtaking earlier bytes.
        if (n >= kWriteBuffer) return common::WriteAll(fd_, std::string_view(static_cast<const char*>(p), n), path_);
    }
    out_.append(static_cast<const char*>(p), n);
    return Ok();
}

Status ZipWriter::Flush() {
    if (out_.empty()) return Ok();
    auto s = common::WriteAll(fd_, std::string_view(out_.data(), out_.size()), path_);
    // Emptied even when the write failed, so that no later call writes the same bytes twice.
    out_.clear();
    return s;
}

// Writes the local header with the CRC and sizes already filled in, so no data descriptor has to
// follow the data. The caller must have set e.crc, and must write exactly compressed bytes right
// after this returns.
Status ZipWriter::WriteHeader(const Entry& e, std::uint64_t compressed, std::uint64_t raw) {
    const std::uint64_t at = offset_;
    const Entry::HeaderFields f = e.Fields(compressed, raw, at);
    if (e.name.size() > kMax16) return Fail(Error(fmt::format("entry name too long: {}", e.name)));

    std::string local;
    std::string zip64Local;
    // A local ZIP64 field holds both sizes, the raw one first, even if just one is too large; both
    // 32-bit fields are then set to 0xFFFFFFFF. The central record differs, listing only the
    // numbers that do not fit.
    if (f.bigSizes) {
        std::string data;
        Put64(data, raw);
        Put64(data, compressed);
        PutExtra(zip64Local, kZip64ID, data);
    }
    const std::size_t localExtra = zip64Local.size() + e.localExtra.size();
    if (localExtra > kMax16) return Fail(Error(fmt::format("extra fields too long: {}", e.name)));
    local.reserve(30 + e.name.size() + localExtra);
    char head[30];
    char* p = At32(head, 0x04034b50);
    p = f.Put(p, e.crc);
    p = At32(p, f.bigSizes ? kMax32 : static_cast<std::uint32_t>(compressed));
    p = At32(p, f.bigSizes ? kMax32 : static_cast<std::uint32_t>(raw));
    p = At16(p, static_cast<std::uint16_t>(e.name.size()));
    At16(p, static_cast<std::uint16_t>(localExtra));
    local.append(head, sizeof head);
    local.append(e.name);
    local.append(zip64Local);
    local.append(e.localExtra);
    // The record is made first, so its length check can still fail before any byte of this entry
    // is written. It gets at explicitly, the value of offset_ before the header.
    if (auto s = AddCentralRecord(e, compressed, raw, at); !s) return s;
    return Write(local.data(), local.size());
}

// Adds the entry's record to central_ and counts it in entries_. The position comes from the
// caller because EndStream calls this long after the header went out.
Status ZipWriter::AddCentralRecord(const Entry& e, std::uint64_t compressed, std::uint64_t raw, std::uint64_t at) {
    const Entry::HeaderFields f = e.Fields(compressed, raw, at);
    std::string zip64Central;
    if (f.bigSizes || f.bigOffset) {
        std::string data;
        // Only numbers replaced by 0xFFFFFFFF below are listed, in the fixed order raw,
        // compressed, offset. For 6 GiB packed to 3 GiB near the start of the file, the field
        // holds just the 6 GiB, and 3 GiB stays in its 32-bit place.
        if (raw >= kMax32) Put64(data, raw);
        if (compressed >= kMax32) Put64(data, compressed);
        if (f.bigOffset) Put64(data, at);
        PutExtra(zip64Central, kZip64ID, data);
    }
    const std::size_t centralExtra = zip64Central.size() + e.centralExtra.size();
    if (centralExtra > kMax16) return Fail(Error(fmt::format("extra fields too long: {}", e.name)));
    std::string& cd = central_;
    char head[46];
    char* p = At32(head, 0x02014b50);
    p = At16(p, kMadeBy);
    p = f.Put(p, e.crc);
    p = At32(p, compressed >= kMax32 ? kMax32 : static_cast<std::uint32_t>(compressed));
    p = At32(p, raw >= kMax32 ? kMax32 : static_cast<std::uint32_t>(raw));
    p = At16(p, static_cast<std::uint16_t>(e.name.size()));
    p = At16(p, static_cast<std::uint16_t>(centralExtra));
    p = At16(p, 0);  // comment
    p = At16(p, 0);  // disk
    p = At16(p, 0);  // internal attributes
    p = At32(p, kExternalAttrs);
    At32(p, f.bigOffset ? kMax32 : static_cast<std::uint32_t>(at));
    cd.append(head, sizeof head);
    cd.append(e.name);
    cd.append(zip64Central);
    cd.append(e.centralExtra);
    ++entries_;
    // Checked after a whole record was appended, so the spool file receives complete records only.
    if (cd.size() >= spoolAbove_ && !noSpool_) return SpoolCentral();
    return Ok();
}

// The entry being streamed: its headers' fields, the zlib stream and the place of its
// local header.
struct ZipWriter::Stream {
    Entry entry;
    z_stream z{};
    bool started = false;
    std::uint64_t headerAt = 0;
    std::uint64_t compressed = 0;
    std::unique_ptr<unsigned char[]> buffer;
    static constexpr std::size_t kBuffer = 64 << 10;

    ~Stream() {
        // deflateEnd may only follow a deflateInit2 that succeeded, which started records.
        if (started) deflateEnd(&z);
    }
};

// Opens an entry whose text comes through WriteStream and ends with EndStream. Until then the
// other ways of adding an entry are refused, since their bytes would land in the middle of this
// one's data.
Status ZipWriter::BeginStream(std::string_view name) {
    if (!open_) return Fail(Error("archive is closed"));
    if (stream_) return Fail(Error("an entry is being streamed"));
    if (name.size() > kMax16) return Fail(Error(fmt::format("entry name too long: {}", name)));
    // What was queued goes first, so that the entries keep the order of the calls.
    if (auto s = PackEntries({}); !s) return s;
    // Kept on the heap because zlib's state points back to its z_stream, which must not change
    // address after deflateInit2. Moving the pointer into stream_ leaves it in place.
    auto st = std::make_unique<Stream>();
    Entry& e = st->entry;
    e.name = std::string(name);
    e.level = kDeflateLevel;
    e.method = kMethodDeflate;
    e.mtime = std::time(nullptr);
    e.localExtra = e.centralExtra = TimestampExtra(e.mtime);
    // Negative window bits ask for raw deflate data, without the zlib header and checksum, as ZIP
    // entries require.
    if (deflateInit2(&st->z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Fail(Error("deflate: out of memory"));
    st->started = true;
    st->buffer.reset(new (std::nothrow) unsigned char[Stream::kBuffer]);
    if (!st->buffer) return Fail(Error("deflate: out of memory"));
    // The header as it will be but for the CRC-32 and the sizes, written once known.
    st->headerAt = offset_;
    const std::uint16_t flags = FlagUTF8(e.name) ? kFlagUTF8 : 0;
    auto [dosTime, dosDate] = DosTime(e.mtime);
    std::string local;
    Put32(local, 0x04034b50);
    Put16(local, VersionNeeded(kMethodDeflate));
    Put16(local, flags);
    Put16(local, kMethodDeflate);
    Put16(local, dosTime);
    Put16(local, dosDate);
    // Three zeros hold the places of the CRC-32, the compressed size and the raw size, which
    // EndStream writes over in that order.
    Put32(local, 0);
    Put32(local, 0);
    Put32(local, 0);
    Put16(local, static_cast<std::uint16_t>(e.name.size()));
    Put16(local, static_cast<std::uint16_t>(e.localExtra.size()));
    local.append(e.name);
    local.append(e.localExtra);
    if (auto s = Write(local.data(), local.size()); !s) return s;
    // Set only once the header was accepted, so a failure above leaves no stream open.
    stream_ = std::move(st);
    return Ok();
}

// Feeds one piece to zlib and passes on whatever comes out, which may be nothing, as zlib holds
// data back until it has enough. finish drains it. Callers check that stream_ is set and keep
// pieces within zlib's 32-bit count.
Status ZipWriter::Deflate(std::string_view piece, bool finish) {
    Stream& st = *stream_;
    // (libdeflate takes a null buffer for a request of the initial value.)
    if (!piece.empty()) st.entry.crc = libdeflate_crc32(st.entry.crc, piece.data(), piece.size());
    st.entry.rawSize += piece.size();
    st.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    st.z.avail_in = static_cast<uInt>(piece.size());
    for (;;) {
        st.z.next_out = st.buffer.get();
        st.z.avail_out = static_cast<uInt>(Stream::kBuffer);
        const int rc = deflate(&st.z, finish ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is no failure: it comes when the round before took all the input and exactly
        // filled the buffer, and the untouched output room then ends the loop.
        if (rc == Z_STREAM_ERROR) return Fail(Error("deflate: stream error"));
        const std::size_t made = Stream::kBuffer - st.z.avail_out;
        st.compressed += made;
        if (made > 0) {
            if (auto s = Write(st.buffer.get(), made); !s) return s;
        }
        // Without finish, room left in the buffer shows that all the input was taken. With finish
        // only Z_STREAM_END will do, as output may still be waiting.
        if (finish ? rc == Z_STREAM_END : st.z.avail_out != 0) break;
    }
    // The local header is already out and has no ZIP64 field, so both sizes must fit in 32 bits.
    // The check runs after each piece, which stops an oversized entry while it is still growing.
    if (st.entry.rawSize >= kMax32 || st.compressed >= kMax32)
        return Fail(Error(fmt::format("entry too large to stream: {}", st.entry.name)));
    return Ok();
}

Status ZipWriter::WriteStream(std::string_view piece) {
    if (!stream_) return Fail(Error("no entry is being streamed"));
    // Pieces past what zlib counts in one call go in parts.
    constexpr std::size_t kPart = 1u << 30;
    // A piece of 2.5 GiB goes through as 1, 1 and 0.5 GiB; an empty piece does nothing.
    while (!piece.empty()) {
        const std::string_view part = piece.substr(0, kPart);
        if (auto s = Deflate(part, false); !s) return s;
        piece.remove_prefix(part.size());
    }
    return Ok();
}

// Drains zlib, then goes back to fill in the three numbers the header lacked, and only then adds
// the central record, which needs them too.
Status ZipWriter::EndStream() {
    if (!stream_) return Fail(Error("no entry is being streamed"));
    if (auto s = Deflate({}, true); !s) return s;
    std::unique_ptr<Stream> st = std::move(stream_);
    // The local header may still be in the buffer, as with a short entry. It must reach the file
    // first, or the later flush would write its zeros over the numbers patched in below.
    if (auto s = Flush(); !s) return s;
    std::string sizes;
    Put32(sizes, st->entry.crc);
    Put32(sizes, static_cast<std::uint32_t>(st->compressed));
    Put32(sizes, static_cast<std::uint32_t>(st->entry.rawSize));
    // The CRC-32 lies 14 bytes into the header: 4 for the signature and 2 each for version, flags,
    // method, time and date.
    const auto at = static_cast<off_t>(st->headerAt + 14);
    for (std::size_t done = 0; done < sizes.size();) {
        // pwrite leaves the file position alone, so the next flush goes on at the end of the file.
        // A short write is continued from where it stopped.
        const ssize_t w = pwrite(fd_, sizes.data() + done, sizes.size() - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Fail(common::ErrnoError("write", path_, errno));
        done += static_cast<std::size_t>(w);
    }
    return AddCentralRecord(st->entry, st->compressed, st->entry.rawSize, st->headerAt);
}

// The zlib stream of a packed entry and what it made so far.
struct PackedText::State {
    z_stream z{};
    bool started = false, finished = false;
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t raw = 0;
    std::optional<Error> err;

    ~State() {
        if (started) deflateEnd(&z);
    }

    // Records the error for good: from then on Deflate, Unpacked and AddPacked give it back
    // instead of using a half-made entry.
    Status Fail(std::string message) {
        err = Error(std::move(message));
        return common::Fail(*err);
    }

    // Compresses piece onto the end of bytes. zlib is set up at the first call, so a text that is
    // never written to costs no stream; finishing one still yields a valid empty deflate stream.
    Status Deflate(std::string_view piece, bool finish) {
        if (err) return common::Fail(*err);
        // (Misuse, which leaves the finished entry as it is.)
        if (finished) return common::Fail(Error("packed entry is finished"));
        if (!started) {
            if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return Fail("deflate: out of memory");
            started = true;
        }
        // An empty piece may carry a null pointer, for which libdeflate gives back the initial
        // value, and the checksum so far would be lost.
        if (!piece.empty()) crc = libdeflate_crc32(crc, piece.data(), piece.size());
        raw += piece.size();
        // Pieces past what zlib counts in one call go in parts.
        constexpr std::size_t kPart = 1u << 30;
        constexpr std::size_t kRoom = 64 << 10;
        // Runs at least once, so that an empty piece with finish still reaches zlib. Z_FINISH is
        // given with the last part only.
        do {
            const std::string_view part = piece.substr(0, kPart);
            piece.remove_prefix(part.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
            z.avail_in = static_cast<uInt>(part.size());
            const bool last = finish && piece.empty();
            for (;;) {
                const std::size_t have = bytes.size();
                // Grows bytes by 64 KiB for each round and afterwards cuts it back to what zlib
                // really made. z.next_out is set anew each time because resize may move the
                // string.
                bytes.resize(have + kRoom);
                z.next_out = reinterpret_cast<Bytef*>(bytes.data() + have);
                z.avail_out = static_cast<uInt>(kRoom);
                const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                bytes.resize(have + kRoom - z.avail_out);
                if (rc == Z_STREAM_ERROR) return Fail("deflate: stream error");
                if (last ? rc == Z_STREAM_END : z.avail_out != 0) break;
            }
        } while (!piece.empty());
        // Both sizes stay below 0xFFFFFFFF, so the entry needs no ZIP64 sizes and Unpacked can
        // give the raw length to zlib in a single call.
        if (raw >= kMax32 || bytes.size() >= kMax32) return Fail("entry too large to pack");
        if (finish) {
            finished = true;
            bytes.shrink_to_fit();
        }
        return Ok();
    }
};

PackedText::PackedText() : st_(std::make_unique<State>()) {}
PackedText::~PackedText() = default;
// A move hands over the State by pointer, so its z_stream keeps its address as zlib requires. The
// object moved from has no State left and must not be written to or read.
PackedText::PackedText(PackedText&&) noexcept = default;
PackedText& PackedText::operator=(PackedText&&) noexcept = default;

Status PackedText::Write(std::string_view piece) {
    // An empty piece starts nothing and is accepted even after Finish, but an earlier error is
    // still reported.
    if (piece.empty() && !st_->err) return Ok();
    return st_->Deflate(piece, false);
}

Status PackedText::Finish() { return st_->Deflate({}, true); }

std::uint64_t PackedText::RawSize() const { return st_->raw; }
std::size_t PackedText::PackedSize() const { return st_->bytes.size(); }

// Gives back the text written so far, also before Finish, and leaves the entry ready for more.
// Each call copies the packed bytes and inflates them all, so its cost grows with the text.
Result<std::string> PackedText::Unpacked() const {
    const State& st = *st_;
    if (st.err) return Fail(*st.err);
    // What zlib still holds comes out of a copy of the stream, finished.
    std::string bytes = st.bytes;
    if (st.started && !st.finished) {
        z_stream copy{};
        // deflateCopy duplicates zlib's whole inner state. Finishing the copy ends its stream in
        // the local bytes, while the original can still take further pieces.
        if (deflateCopy(&copy, const_cast<z_stream*>(&st.z)) != Z_OK) return Fail(Error("deflate: out of memory"));
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            const std::size_t have = bytes.size();
            bytes.resize(have + (64 << 10));
            copy.next_in = nullptr;
            copy.avail_in = 0;
            copy.next_out = reinterpret_cast<Bytef*>(bytes.data() + have);
            copy.avail_out = 64 << 10;
            rc = deflate(&copy, Z_FINISH);
            bytes.resize(have + (64 << 10) - copy.avail_out);
            if (rc == Z_STREAM_ERROR) break;
        }
        deflateEnd(&copy);
        if (rc != Z_STREAM_END) return Fail(Error("deflate: stream error"));
    }
    std::string text;
    // Empty only when nothing was ever compressed, since even an empty finished stream has a few
    // bytes.
    if (bytes.empty()) return text;
    text.resize(static_cast<std::size_t>(st.raw));
    z_stream in{};
    if (inflateInit2(&in, -MAX_WBITS) != Z_OK) return Fail(Error("inflate: out of memory"));
    in.next_in = reinterpret_cast<Bytef*>(bytes.data());
    in.avail_in = static_cast<uInt>(bytes.size());
    in.next_out = reinterpret_cast<Bytef*>(text.data());
    in.avail_out = static_cast<uInt>(text.size());
    const int rc = inflate(&in, Z_FINISH);
    // The text was sized from raw beforehand, so success means both that the stream ended and that
    // it filled the text exactly.
    const bool whole = rc == Z_STREAM_END && in.avail_out == 0;
    inflateEnd(&in);
    if (!whole) return Fail(Error("inflate: packed entry is damaged"));
    return text;
}

// Writes a finished PackedText as an entry without compressing it again: its bytes, CRC-32 and
// sizes are used as they are. The text is taken by value, so the caller moves it in.
Status ZipWriter::AddPacked(std::string_view name, PackedText packed) {
    if (!open_) return Fail(Error("archive is closed"));
    if (stream_) return Fail(Error("an entry is being streamed"));
    if (name.size() > kMax16) return Fail(Error(fmt::format("entry name too long: {}", name)));
    PackedText::State& st = *packed.st_;
    if (st.err) return Fail(*st.err);
    if (!st.finished) return Fail(Error(fmt::format("packed entry is not finished: {}", name)));
    // What was queued goes first, so that the entries keep the order of the calls.
    if (auto s = PackEntries({}); !s) return s;
    Entry e;
    e.name = std::string(name);
    e.level = kDeflateLevel;
    e.method = kMethodDeflate;
    e.mtime = std::time(nullptr);
    e.localExtra = e.centralExtra = TimestampExtra(e.mtime);
    e.crc = st.crc;
    if (auto s = WriteHeader(e, st.bytes.size(), st.raw); !s) return s;
    return Write(st.bytes.data(), st.bytes.size());
}

// Nothing is compressed or written here; such errors show up in whichever later call runs
// PackEntries. The length check matters because the headers hold the name's length in 16 bits.
Status ZipWriter::Queue(std::unique_ptr<Entry> e) {
    if (!open_) return Fail(Error("archive is closed"));
    if (stream_) return Fail(Error("an entry is being streamed"));
    if (e->name.size() > kMax16) return Fail(Error(fmt::format("entry name too long: {}", e->name)));
    e->rawSize = e->data.size();
    e->method = e->level == kStored ? kMethodStore : kMethodDeflate;
    // pending_ counts only bytes still to be compressed, so stored entries do not bring a batch
    // forward.
    if (e->level != kStored) pending_ += e->data.size();
    queue_.push_back(std::move(e));
    return Ok();
}

Status ZipWriter::AddStoredNoTime(std::string_view name, std::string data) {
    if (!open_) return Fail(Error("archive is closed"));
    // Queued entries count as well as written ones, since they will be in the file before this
    // one.
    if (entries_ != 0 || !queue_.empty()) return Fail(Error("an entry without a time must come first"));
    auto e = std::make_unique<Entry>();
    e->name = std::string(name);
    e->owned = std::move(data);
    // The view is taken after the move, from the string's final home. The Entry is on the heap and
    // only its pointer moves from here on, so the view stays good.
    e->data = e->owned;
    e->level = kStored;
    e->noTime = true;
    return Queue(std::move(e));
}

// Copies the name but not the data: the caller's bytes must stay valid and unchanged until the
// queue is packed, which PackPending, BeginStream, AddPacked, AddRawCopy or Close may do.
Status ZipWriter::AddView(std::string_view name, std::string_view data) {
    auto e = std::make_unique<Entry>();
    e->name = std::string(name);
    e->data = data;
    e->level = DeflateLevelFor(name);
    e->mtime = std::time(nullptr);
    e->localExtra = e->centralExtra = TimestampExtra(e->mtime);
    return Queue(std::move(e));
}

Status ZipWriter::Add(std::string_view name, std::string data) {
    auto e = std::make_unique<Entry>();
    e->name = std::string(name);
    e->owned = std::move(data);
    e->data = e->owned;
    e->level = DeflateLevelFor(name);
    e->mtime = std::time(nullptr);
    e->localExtra = e->centralExtra = TimestampExtra(e->mtime);
    return Queue(std::move(e));
}

// Compresses the queued entries in parallel, then writes them one after another on the calling
// thread, so that offset_, out_ and central_ need no lock.
Status ZipWriter::PackEntries(const common::Context& ctx) {
    // The queue is taken over before any work, so after a failure or a cancel its entries are gone
    // and cannot be packed by a later call.
    std::vector<std::unique_ptr<Entry>> batch = std::move(queue_);
    queue_.clear();
    pending_ = 0;
    if (batch.empty()) return Ok();
    std::vector<Entry*> todo;
    todo.reserve(batch.size());
    // Only these pointers are sorted. With sizes 5, 900 and 40 the work is handed out as 900, 40,
    // 5, while batch keeps the order 5, 900, 40 for writing. Stored entries count as 0, having
    // only a checksum to compute.
    for (auto& e : batch) todo.push_back(e.get());
    // Largest first, so that the last to finish is a small one.
    std::stable_sort(todo.begin(), todo.end(), [](const Entry* a, const Entry* b) {
        return (a->level == kStored ? 0 : a->data.size()) > (b->level == kStored ? 0 : b->data.size());
    });
    std::atomic<bool> failed{false}, canceled{false};
    // Each task touches its own Entry and the two flags, nothing else of the writer. After a
    // cancel the remaining tasks return at once.
    common::ParallelFor(todo.size(), kMaxPackThreads, [&](std::size_t i) {
        if (canceled.load(std::memory_order_relaxed) || !ctx.Check("zip.entry")) {
            canceled = true;
            return;
        }
        Entry& e = *todo[i];
        if (e.level == kStored) {
            e.crc = libdeflate_crc32(0, e.data.data(), e.data.size());
            return;
        }
        libdeflate_compressor* c = utils::deflate::CompressorFor(e.level);
        if (c == nullptr || !e.Pack(c)) failed = true;
    });
    // Checked before anything of the batch is written; a cancel wins over a compression failure
    // when both happened.
    if (canceled) return Fail(common::ErrCanceled());
    if (failed) return Fail(Error("deflate: out of memory"));
    for (auto& e : batch) {
        const bool stored = e->level == kStored;
        // A stored entry has the same size twice. For a deflated one data is empty by now, and
        // only bytes, size and rawSize still describe it.
        if (auto s = WriteHeader(*e, stored ? e->rawSize : e->size, e->rawSize); !s) return s;
        if (auto s = stored ? Write(e->data.data(), e->data.size()) : Write(e->bytes.get(), e->size); !s) return s;
        // Each entry is freed once it is written, so memory falls during the loop instead of at
        // its end.
        e.reset();
    }
    common::TrimHeap();
    return Ok();
}

// Meant to be called between additions: it does nothing until the queue holds at least kPackBatch
// bytes to compress, which bounds the text waiting in memory without starting threads for a few
// small entries.
Status ZipWriter::PackPending(const common::Context& ctx) {
    if (pending_ < kPackBatch) return Ok();
    return PackEntries(ctx);
}

// Copies one entry of an open libzip archive with its data still compressed. The headers are built
// anew, sizes and CRC-32 included, so an entry that had a data descriptor in the source has none
// here. The copy is complete on return.
Status ZipWriter::AddRawCopy(struct zip* from, std::uint64_t index, bool noTime) {
    if (!open_) return Fail(Error("archive is closed"));
    if (stream_) return Fail(Error("an entry is being streamed"));
    if (noTime && (entries_ != 0 || !queue_.empty())) return Fail(Error("an entry without a time must come first"));
    // What was queued goes first, so that the entries keep the order of the calls.
    if (auto s = PackEntries({}); !s) return s;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(from, index, ZIP_FL_ENC_RAW, &st) != 0) return Fail(Error(zip_strerror(from)));
    const char* name = zip_get_name(from, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return Fail(Error(zip_strerror(from)));
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    // The header is written before the data and never patched on this path, so all four values
    // have to be known now.
    if ((st.valid & kNeeded) != kNeeded) return Fail(Error(fmt::format("incomplete entry: {}", name)));
    Entry e;
    e.name = name;
    e.noTime = noTime;
    e.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : std::time(nullptr);
    e.crc = st.crc;
    e.method = static_cast<std::uint16_t>(st.comp_method);
    if (e.name.size() > kMax16) return Fail(Error(fmt::format("entry name too long: {}", e.name)));
    // The local and central extra fields of an entry may differ, so each set is read and kept
    // separately.
    for (auto [where, extra] : {std::pair{zip_flags_t(ZIP_FL_LOCAL), &e.localExtra},
                                std::pair{zip_flags_t(ZIP_FL_CENTRAL), &e.centralExtra}}) {
        zip_int16_t n = zip_file_extra_fields_count(from, index, where);
        for (zip_int16_t i = 0; i < n; ++i) {
            zip_uint16_t id = 0, len = 0;
            const zip_uint8_t* data =
                zip_file_extra_field_get(from, index, static_cast<zip_uint16_t>(i), &id, &len, where);
            if (data == nullptr) return Fail(Error(zip_strerror(from)));
            PutExtra(*extra, id, std::string_view(reinterpret_cast<const char*>(data), len));
        }
    }
    // Opened before the header is written, so that an entry that cannot be read leaves no record
    // behind. closeEntry closes it on every return below.
    zip_file_t* f = zip_fopen_index(from, index, ZIP_FL_COMPRESSED);
    if (f == nullptr) return Fail(Error(zip_strerror(from)));
    struct CloseEntry {
        zip_file_t* f;
        ~CloseEntry() { zip_fclose(f); }
    } closeEntry{f};
    if (auto s = WriteHeader(e, st.comp_size, st.size); !s) return s;
    std::vector<char> buf(1 << 16);
    std::uint64_t copied = 0;
    while (copied < st.comp_size) {
        const zip_int64_t n = zip_fread(f, buf.data(), std::min<std::uint64_t>(buf.size(), st.comp_size - copied));
        if (n < 0) return Fail(Error(zip_error_strerror(zip_file_get_error(f))));
        // The header has already promised comp_size bytes, so a source that ends before that is an
        // error and not the end of the loop.
        if (n == 0) return Fail(Error(fmt::format("entry ends early: {}", e.name)));
        if (auto s = Write(buf.data(), static_cast<std::size_t>(n)); !s) return s;
        copied += static_cast<std::uint64_t>(n);
    }
    return Ok();
}

// Writes the directory, spooled part first, and then the end records by which readers find it.
// Called from Close once every entry is in place.
Status ZipWriter::WriteCentralDirectory() {
    const std::uint64_t cdOffset = offset_;
    // Taken now because CloseSpool sets spooled_ to 0 and central_ is emptied below, before the
    // end records need the size.
    const std::uint64_t cdSize = spooled_ + central_.size();
    if (spooled_ > 0) {
        // The head of the directory comes back from the spool file, a piece at a time.
        std::vector<char> buf(64 << 10);
        // pread reads from a given place, so the spool file, whose position is at its end after
        // the appends, needs no rewinding. Short reads simply advance at by less.
        for (std::uint64_t at = 0; at < spooled_;) {
            const ssize_t n = pread(spool_, buf.data(), std::min<std::uint64_t>(buf.size(), spooled_ - at),
                                    static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Fail(common::ErrnoError("read", path_ + " (central directory)", errno));
            if (n == 0) return Fail(Error(fmt::format("central directory of {} ends early", path_)));
            if (auto s = Write(buf.data(), static_cast<std::size_t>(n)); !s) return s;
            at += static_cast<std::uint64_t>(n);
        }
        CloseSpool();
    }
    if (auto s = Write(central_.data(), central_.size()); !s) return s;
    std::string().swap(central_);
    std::string end;
    // The ordinary end record has 16 bits for the count and 32 for size and offset. If one of them
    // does not fit, a ZIP64 record and its locator go before it.
    if (entries_ >= kMax16 || cdOffset >= kMax32 || cdSize >= kMax32) {
        // The directory has been written by now, so this is where the ZIP64 record will start; the
        // locator points readers to it.
        const std::uint64_t record = offset_;
        Put32(end, 0x06064b50);
        // That is two 16-bit versions, two 32-bit disk numbers and four 64-bit values: 4 + 8 + 32.
        Put64(end, 44);  // the record's size after this field
        Put16(end, kZip64Version);
        Put16(end, kZip64Version);
        Put32(end, 0);  // this disk
        Put32(end, 0);  // the central directory's disk
        Put64(end, entries_);
        Put64(end, entries_);
        Put64(end, cdSize);
        Put64(end, cdOffset);
        Put32(end, 0x07064b50);  // locator
        Put32(end, 0);
        Put64(end, record);
        Put32(end, 1);  // disks
    }
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    // Values that do not fit are held at the maximum, which sends readers to the ZIP64 record:
    // 70000 entries are written as 65535 here and in full above.
    const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(entries_, kMax16));
    Put16(end, count);
    Put16(end, count);
    Put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cdSize, kMax32)));
    Put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cdOffset, kMax32)));
    Put16(end, 0);  // comment
    if (auto s = Write(end.data(), end.size()); !s) return s;
    return Flush();
}

// A discarded archive leaves the file empty.
Status ZipWriter::Discard() {
    queue_.clear();
    // Buffered bytes are dropped as well, or a later Flush would put them into the emptied file.
    out_.clear();
    std::string().swap(central_);
    CloseSpool();
    if (ftruncate(fd_, 0) != 0) return Fail(common::ErrnoError("truncate", path_, errno));
    return Ok();
}

// Runs its steps only as long as the one before succeeded. The descriptor stays open either way
// and is left to CloseFile.
Status ZipWriter::Close(const common::Context& ctx) {
    if (!open_) return Ok();
    // Cleared first, so a repeated call returns Ok and does nothing, also after a failure: the
    // error is reported once, by the call that met it.
    open_ = false;
    // An entry left streaming leaves the archive unfinished.
    Status written = stream_ ? Status(Fail(Error("an entry is still being streamed"))) : Ok();
    stream_.reset();
    if (written) written = PackEntries(ctx);
    // The last chance to cancel; once the directory is being written, it is carried through.
    if (written) written = ctx.Check("zip.close");
    if (written) written = WriteCentralDirectory();
    // The error that stopped the archive goes back to the caller, and one from Discard is dropped
    // so as not to hide it.
    if (!written) {
        (void)Discard();
        return written;
    }
    return Ok();
}

Status ZipWriter::CloseFile() {
    if (open_) return Fail(Error("archive is still open"));
    return CloseFd(fd_, path_);
}


// Must be the first entry added. With a 30-byte header, the 8-byte name and no extra field, the
// media type starts at byte 38 of the file, where EPUB readers look for it uncompressed.
Status WriteMimetype(ZipWriter& zw) { return zw.AddStoredNoTime("mimetype", std::string(kMimetype)); }

// Builds the container document that tells a reader where the package document is.
Status WriteContainer(ZipWriter& zw) {
    xml::Document doc;
    doc.AppendChild(doc.NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    xml::Element* container = doc.NewElement("container");
    doc.AppendChild(container);
    doc.SetAttr(container, "version", "1.0");
    doc.SetAttr(container, "xmlns", "urn:oasis:names:tc:opendocument:xmlns:container");
    xml::Element* rootfiles = doc.NewElement("rootfiles");
    container->AppendChild(rootfiles);
    xml::Element* rootfile = doc.NewElement("rootfile");
    rootfiles->AppendChild(rootfile);
    // The path comes from ContentEntryName, so it matches the entry only if the package document
    // is added under a name made the same way.
    doc.SetAttr(rootfile, "full-path", ContentEntryName("content.opf"));
    doc.SetAttr(rootfile, "media-type", "application/oebps-package+xml");
    return WriteXMLToZip(zw, kContainerEntry, doc);
}

Status WriteXMLToZip(ZipWriter& zw, std::string_view name, const xml::Document& doc) {
    std::string out;
    xml::WriteDocument(out, doc, xml::EscapeMode::Entities);
    return WriteDataToZip(zw, name, std::move(out));
}

Status WriteDataToZip(ZipWriter& zw, std::string_view name, std::string data) { return zw.Add(name, std::move(data)); }

// Joins the content folder and file and cleans the result, so "text/../a.css" names a.css directly
// in that folder. A leading ".." takes back the folder's own last element.
std::string ContentEntryName(std::string_view file) {
    std::string joined(kContentFolder);
    joined.push_back('/');
    joined.append(file);
    return CleanPath(joined);
}

// Copies contents only, not mode or times, and empties an existing dst first. After a failure dst
// keeps what was written up to then.
Status CopyFile(const std::string& src, const std::string& dst) {
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(Error::Wrap(common::ErrnoError("open", src, errno), "failed to open source file"));
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::optional<Error> err;
    if (out < 0) {
        err = Error::Wrap(common::ErrnoError("open", dst, errno), "failed to create destination file");
    } else {
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = Error::Wrap(common::ErrnoError("read", src, errno), "failed to copy file contents");
                break;
            }
            if (n == 0) break;
            if (auto w = common::WriteAll(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), dst); !w) {
                err = Error::Wrap(w.error(), "failed to copy file contents");
                break;
            }
        }
        // The close of the target is checked too, since a file system may report a failed write
        // only there. An error from the copy is kept and joined with it.
        err = Combine(err, CloseWithContext(ErrOf(CloseFd(out, dst)), "failed to close destination file ({})", dst));
    }
    err = Combine(err, CloseWithContext(ErrOf(CloseFd(in, src)), "failed to close source file ({})", src));
    return ToStatus(err);
}

// Rewrites the archive entry by entry without recompressing. The target is created, and so
// emptied, before the source is opened, so the two paths must name different files.
Status CopyZipWithoutDataDescriptors(const std::string& from, const std::string& to) {
    auto zw = ZipWriter::Create(to);
    if (!zw) return Fail(common::Wrapf(zw.error(), "unable to create target file ({})", to));
    int zerr = 0;
    zip_t* src = zip_open(from.c_str(), ZIP_RDONLY, &zerr);
    if (src == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        Error cause = ZipError(&e);
        zip_error_fini(&e);
        // The target is closed (and left empty) before the error goes back.
        (void)(*zw)->Close();
        std::optional<Error> err = common::Wrapf(cause, "unable to read archive file ({})", from);
        err = Combine(err, CloseWithContext(ErrOf((*zw)->CloseFile()), "unable to close target file ({})", to));
        return ToStatus(err);
    }
    std::optional<Error> err;
    zip_int64_t n = zip_get_num_entries(src, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The result needs no check: on failure st.valid stays 0, noTime becomes false, and
        // AddRawCopy asks for the same entry again and reports the error.
        zip_stat_index(src, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st);
        // The stored "mimetype" that opens the package carries no time.
        bool noTime = i == 0 && (st.valid & ZIP_STAT_NAME) && std::string_view(st.name) == "mimetype" &&
                      (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        if (auto s = (*zw)->AddRawCopy(src, static_cast<zip_uint64_t>(i), noTime); !s) {
            err = common::Wrapf(s.error(), "unable to write target file ({})", to);
            break;
        }
    }
    // The writer reads the source entries while it closes, so the source stays open
    // until then.
    err = Combine(err, CloseWithContext(ErrOf((*zw)->Close()), "unable to finalize target archive ({})", to));
    std::optional<Error> srcClose;
    // A failed zip_close leaves the archive allocated, so its message is read first and
    // zip_discard then frees it.
    if (zip_close(src) != 0) {
        srcClose = Error(zip_strerror(src));
        zip_discard(src);
    }
    err = Combine(err, CloseWithContext(srcClose, "unable to close archive file ({})", from));
    err = Combine(err, CloseWithContext(ErrOf((*zw)->CloseFile()), "unable to close target file ({})", to));
    return ToStatus(err);
}

}  // namespace zevo::convert::epub
