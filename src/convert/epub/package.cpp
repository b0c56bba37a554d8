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
#include <vector>

#include <libdeflate.h>
#include <zip.h>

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

std::uint32_t Get32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

bool PRead(int fd, unsigned char* buf, std::size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = pread(fd, buf, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

bool PWrite(int fd, const unsigned char* buf, std::size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = pwrite(fd, buf, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

Status WriteAll(int fd, const char* p, std::size_t n, const std::string& path) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Fail(common::ErrnoError("write", path, errno));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return Ok();
}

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
    std::vector<std::string_view> parts;
    std::size_t i = 0;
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

// The file libzip writes into: a descriptor we opened ourselves, so that the file is
// created or truncated in place (never replaced by a temporary of libzip's), and
// closed by us as a step of its own. Reading is not supported: archives written here
// always start empty.
struct ZipWriter::Sink {
    int fd = -1;
    zip_error_t err;

    Sink() { zip_error_init(&err); }
    ~Sink() { zip_error_fini(&err); }

    static zip_int64_t Callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<Sink*>(ud)->Handle(data, len, cmd);
    }

    zip_int64_t Fail(int zipErr, int sysErr) {
        zip_error_set(&err, zipErr, sysErr);
        return -1;
    }

    zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // Reported as missing, so that libzip starts a new archive without reading.
            return Fail(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&err, data, len);
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            return 0;
        case ZIP_SOURCE_READ:
            return 0;
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            if (ftruncate(fd, 0) != 0) return Fail(ZIP_ER_WRITE, errno);
            if (lseek(fd, 0, SEEK_SET) < 0) return Fail(ZIP_ER_SEEK, errno);
            return 0;
        case ZIP_SOURCE_WRITE: {
            const char* p = static_cast<const char*>(data);
            zip_uint64_t left = len;
            while (left > 0) {
                ssize_t w = write(fd, p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return Fail(ZIP_ER_WRITE, errno);
                p += w;
                left -= static_cast<zip_uint64_t>(w);
            }
            return static_cast<zip_int64_t>(len);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &err);
            if (args == nullptr) return -1;
            if (lseek(fd, args->offset, args->whence) < 0) return Fail(ZIP_ER_SEEK, errno);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            off_t at = lseek(fd, 0, SEEK_CUR);
            if (at < 0) return Fail(ZIP_ER_TELL, errno);
            return at;
        }
        default:
            return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }
};

Result<std::unique_ptr<ZipWriter>> ZipWriter::Create(const std::string& path) {
    std::unique_ptr<ZipWriter> zw(new ZipWriter());
    zw->path_ = path;
    zw->fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (zw->fd_ < 0) return Fail(common::ErrnoError("open", path, errno));
    zw->sink_ = std::make_unique<Sink>();
    zw->sink_->fd = zw->fd_;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(&Sink::Callback, zw->sink_.get(), &err);
    if (src == nullptr) {
        Error e = ZipError(&err);
        zip_error_fini(&err);
        return Fail(e);
    }
    zw->za_ = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (zw->za_ == nullptr) {
        Error e = ZipError(&err);
        zip_source_free(src);
        zip_error_fini(&err);
        return Fail(e);
    }
    zip_error_fini(&err);
    return zw;
}

ZipWriter::~ZipWriter() {
    (void)Close();
    (void)CloseFile();
}

Error ZipWriter::LibError() const { return Error(zip_strerror(za_)); }

Status ZipWriter::Stamp(std::int64_t index) {
    std::time_t now = std::time(nullptr);
    if (zip_file_set_mtime(za_, static_cast<zip_uint64_t>(index), now, 0) != 0) return Fail(LibError());
    // Extended timestamp: flags 1 (modification time present), Unix seconds.
    std::uint32_t t = static_cast<std::uint32_t>(now);
    const std::array<zip_uint8_t, 5> ut = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                                           static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
    if (zip_file_extra_field_set(za_, static_cast<zip_uint64_t>(index), kExtTimestampID, ZIP_EXTRA_FIELD_NEW, ut.data(),
                                 ut.size(), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0)
        return Fail(LibError());
    return Ok();
}

Result<std::int64_t> ZipWriter::AddStored(std::string_view name, std::string_view data) {
    zip_source_t* src = zip_source_buffer(za_, data.data(), data.size(), 0);
    if (src == nullptr) return Fail(LibError());
    zip_int64_t idx = zip_file_add(za_, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(src);
        return Fail(LibError());
    }
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) != 0) return Fail(LibError());
    return idx;
}

Status ZipWriter::AddStoredNoTime(std::string_view name, std::string data) {
    if (za_ == nullptr) return Fail(Error("archive is closed"));
    if (zip_get_num_entries(za_, 0) != 0) return Fail(Error("an entry without a time must come first"));
    const std::string& kept = keep_.emplace_back(std::move(data));
    if (auto idx = AddStored(name, kept); !idx) return Fail(std::move(idx.error()));
    firstNoTime_ = true;
    return Ok();
}

namespace {

// The default level: about half the time of the slowest for archives about one per
// cent larger.
constexpr int kDeflateLevel = 6;

// Pictures arrive compressed already. JPEG and PNG files gain next to nothing from
// deflate (under one per cent on real books, and our PNGs nothing at all), so they
// are stored as they are; GIF and WebP gain a few per cent at the fastest level, which
// keeps a large picture from costing more than the whole text.
constexpr int kCompressedMediaLevel = 1;
constexpr int kStored = 0;

// Entries are compressed on up to this many threads.
constexpr unsigned kMaxPackThreads = 4;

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

}  // namespace

// A deflated entry whose bytes are compressed by PackEntries before libzip writes the
// archive, then handed to libzip as already compressed data: it reports the method,
// sizes and CRC-32, so libzip copies the bytes as they are. All entries compress in
// parallel instead of one after another inside zip_close.
struct ZipWriter::Packed {
    std::string owned;      // the entry's text, when the writer keeps it (freed once packed)
    std::string_view data;  // the bytes to compress: owned or the caller's
    std::size_t raw_size = 0;
    int level = kDeflateLevel;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;  // of bytes
    std::uint32_t crc = 0;
    bool ready = false;
    std::size_t at = 0;  // read position
    zip_error_t err;

    Packed(std::string_view d, int l) : data(d), raw_size(d.size()), level(l) { zip_error_init(&err); }
    Packed(std::string text, int l) : owned(std::move(text)), data(owned), raw_size(owned.size()), level(l) {
        zip_error_init(&err);
    }
    ~Packed() { zip_error_fini(&err); }
    Packed(const Packed&) = delete;
    Packed& operator=(const Packed&) = delete;

    static zip_int64_t Callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<Packed*>(ud)->Handle(data, len, cmd);
    }

    zip_int64_t Handle(void* out, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_OPEN) | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_READ) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_CLOSE) | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_STAT) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ERROR) | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_FREE);
        case ZIP_SOURCE_STAT: {
            if (!ready) return Fail(ZIP_ER_INTERNAL);
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, out, len, &err);
            if (st == nullptr) return -1;
            st->size = raw_size;
            st->comp_size = size;
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = crc;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            if (!ready) return Fail(ZIP_ER_INTERNAL);
            at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), size - at);
            std::memcpy(out, bytes.get() + at, n);
            at += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&err, out, len);
        default:
            return Fail(ZIP_ER_OPNOTSUPP);
        }
    }

    zip_int64_t Fail(int zipErr) {
        zip_error_set(&err, zipErr, 0);
        return -1;
    }

    // Compresses data with c (a compressor of this entry's level) into a buffer of the
    // compressed size, and frees the text the writer kept for it.
    bool Pack(libdeflate_compressor* c) {
        // Small entries go through a buffer of the thread's, so that each keeps no more
        // than its compressed bytes; large ones get their bound at once.
        constexpr std::size_t kScratch = 1 << 20;
        thread_local std::unique_ptr<unsigned char[]> scratch;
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
        if (out != bytes.get() || size + kScratch < bound) {
            std::unique_ptr<unsigned char[]> exact(new (std::nothrow) unsigned char[size]);
            if (!exact) return false;
            std::memcpy(exact.get(), out, size);
            bytes = std::move(exact);
        }
        crc = libdeflate_crc32(0, data.data(), data.size());
        ready = true;
        data = {};
        std::string().swap(owned);
        return true;
    }
};

Status ZipWriter::AddView(std::string_view name, std::string_view data) {
    if (za_ == nullptr) return Fail(Error("archive is closed"));
    const int level = DeflateLevelFor(name);
    if (level == kStored) {
        auto idx = AddStored(name, data);
        if (!idx) return Fail(std::move(idx.error()));
        return Stamp(*idx);
    }
    return AddPacked(name, std::make_unique<Packed>(data, level));
}

Status ZipWriter::AddPacked(std::string_view name, std::unique_ptr<Packed> packed) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(&Packed::Callback, packed.get(), &err);
    if (src == nullptr) {
        Error e(zip_error_strerror(&err));
        zip_error_fini(&err);
        return Fail(e);
    }
    zip_error_fini(&err);
    zip_int64_t idx = zip_file_add(za_, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
        zip_source_free(src);
        return Fail(LibError());
    }
    pending_ += packed->raw_size;
    packed_.push_back(std::move(packed));
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
        return Fail(LibError());
    return Stamp(idx);
}

Status ZipWriter::PackEntries(const common::Context& ctx) {
    std::vector<Packed*> todo;
    for (std::size_t i = first_unpacked_; i < packed_.size(); ++i)
        if (!packed_[i]->ready) todo.push_back(packed_[i].get());
    first_unpacked_ = packed_.size();
    pending_ = 0;
    if (todo.empty()) return Ok();
    // Largest first, so that the last to finish is a small one.
    std::stable_sort(todo.begin(), todo.end(),
                     [](const Packed* a, const Packed* b) { return a->data.size() > b->data.size(); });
    std::atomic<bool> failed{false}, canceled{false};
    common::ParallelFor(todo.size(), kMaxPackThreads, [&](std::size_t i) {
        if (canceled.load(std::memory_order_relaxed) || !ctx.Check("zip.entry")) {
            canceled = true;
            return;
        }
        Packed& p = *todo[i];
        libdeflate_compressor* c = utils::deflate::CompressorFor(p.level);
        if (c == nullptr || !p.Pack(c)) failed = true;
    });
    if (canceled) return Fail(common::ErrCanceled());
    if (failed) return Fail(Error("deflate: out of memory"));
    return Ok();
}

Status ZipWriter::Add(std::string_view name, std::string data) {
    if (za_ == nullptr) return Fail(Error("archive is closed"));
    const int level = DeflateLevelFor(name);
    if (level == kStored) {
        const std::string& kept = keep_.emplace_back(std::move(data));
        return AddView(name, kept);
    }
    return AddPacked(name, std::make_unique<Packed>(std::move(data), level));
}

Status ZipWriter::PackPending(const common::Context& ctx) {
    if (pending_ < kPackBatch) return Ok();
    return PackEntries(ctx);
}

Status ZipWriter::AddRawCopy(struct zip* from, std::uint64_t index, bool noTime) {
    if (za_ == nullptr) return Fail(Error("archive is closed"));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(from, index, ZIP_FL_ENC_RAW, &st) != 0) return Fail(Error(zip_strerror(from)));
    const char* name = zip_get_name(from, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return Fail(Error(zip_strerror(from)));
    zip_source_t* src = zip_source_zip(za_, from, index, ZIP_FL_COMPRESSED, 0, -1);
    if (src == nullptr) return Fail(LibError());
    zip_int64_t idx = zip_file_add(za_, name, src, ZIP_FL_ENC_RAW);
    if (idx < 0) {
        zip_source_free(src);
        return Fail(LibError());
    }
    auto out = static_cast<zip_uint64_t>(idx);
    if (noTime) {
        if (idx != 0) return Fail(Error("an entry without a time must come first"));
        firstNoTime_ = true;
    } else if ((st.valid & ZIP_STAT_MTIME) && zip_file_set_mtime(za_, out, st.mtime, 0) != 0) {
        return Fail(LibError());
    }
    for (zip_flags_t where : {zip_flags_t(ZIP_FL_LOCAL), zip_flags_t(ZIP_FL_CENTRAL)}) {
        zip_int16_t n = zip_file_extra_fields_count(from, index, where);
        for (zip_int16_t i = 0; i < n; ++i) {
            zip_uint16_t id = 0, len = 0;
            const zip_uint8_t* data =
                zip_file_extra_field_get(from, index, static_cast<zip_uint16_t>(i), &id, &len, where);
            if (data == nullptr) return Fail(Error(zip_strerror(from)));
            if (zip_file_extra_field_set(za_, out, id, ZIP_EXTRA_FIELD_NEW, data, len, where) != 0)
                return Fail(LibError());
        }
    }
    return Ok();
}

// libzip keeps entry times as Unix times and cannot write a DOS date of 0, so the
// first entry's time fields are cleared in the finished file: in its local header
// (offset 0) and in its central-directory record.
Status ZipWriter::ClearFirstEntryTime() {
    struct stat sb;
    if (fstat(fd_, &sb) != 0) return Fail(common::ErrnoError("stat", path_, errno));
    constexpr off_t kEOCD = 22;
    if (sb.st_size < kEOCD) return Fail(Error("archive too short"));
    std::array<unsigned char, kEOCD> eocd{};
    if (!PRead(fd_, eocd.data(), eocd.size(), sb.st_size - kEOCD) || Get32(eocd.data()) != 0x06054b50)
        return Fail(Error("end of central directory not found"));
    std::uint32_t cd = Get32(eocd.data() + 16);
    if (cd == 0xFFFFFFFF) return Ok();  // ZIP64 archive: left as libzip wrote it
    std::array<unsigned char, 46> rec{};
    if (!PRead(fd_, rec.data(), rec.size(), cd) || Get32(rec.data()) != 0x02014b50)
        return Fail(Error("central directory not found"));
    std::uint32_t local = Get32(rec.data() + 42);
    const std::array<unsigned char, 4> zero{};
    if (!PWrite(fd_, zero.data(), zero.size(), static_cast<off_t>(cd) + 12) ||
        !PWrite(fd_, zero.data(), zero.size(), static_cast<off_t>(local) + 10))
        return Fail(common::ErrnoError("write", path_, errno));
    return Ok();
}

Status ZipWriter::Close(const common::Context& ctx) {
    if (za_ == nullptr) return Ok();
    zip_t* za = za_;
    za_ = nullptr;
    auto packed = PackEntries(ctx);
    if (packed) packed = ctx.Check("zip.close");
    if (!packed) {
        zip_discard(za);
        packed_.clear();
        keep_.clear();
        return packed;
    }
    if (zip_close(za) != 0) {
        Error e(zip_strerror(za));
        zip_discard(za);
        packed_.clear();
        keep_.clear();
        return Fail(e);
    }
    packed_.clear();
    keep_.clear();
    if (firstNoTime_) return ClearFirstEntryTime();
    return Ok();
}

Status ZipWriter::CloseFile() {
    if (za_ != nullptr) return Fail(Error("archive is still open"));
    return CloseFd(fd_, path_);
}

Status WriteMimetype(ZipWriter& zw) { return zw.AddStoredNoTime("mimetype", std::string(kMimetype)); }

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

std::string ContentEntryName(std::string_view file) {
    std::string joined(kContentFolder);
    joined.push_back('/');
    joined.append(file);
    return CleanPath(joined);
}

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
            if (auto w = WriteAll(out, buf.data(), static_cast<std::size_t>(n), dst); !w) {
                err = Error::Wrap(w.error(), "failed to copy file contents");
                break;
            }
        }
        err = Combine(err, CloseWithContext(ErrOf(CloseFd(out, dst)), "failed to close destination file ({})", dst));
    }
    err = Combine(err, CloseWithContext(ErrOf(CloseFd(in, src)), "failed to close source file ({})", src));
    return ToStatus(err);
}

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
    if (zip_close(src) != 0) {
        srcClose = Error(zip_strerror(src));
        zip_discard(src);
    }
    err = Combine(err, CloseWithContext(srcClose, "unable to close archive file ({})", from));
    err = Combine(err, CloseWithContext(ErrOf((*zw)->CloseFile()), "unable to close target file ({})", to));
    return ToStatus(err);
}

}  // namespace zevo::convert::epub
