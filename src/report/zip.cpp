/*
 * Builds a ZIP archive with libzip over a descriptor the caller has already opened. WriteZip wraps
 * the descriptor in a callback source, opens an archive on it and passes the items one by one to
 * AddItem, which attaches a content source, compression and a time. Adding only registers an item:
 * libzip reads the contents and sends the archive bytes through FdCallback during zip_close. The
 * files and memory buffers behind the items must therefore stay in place until that call returns.
 * The callbacks share one FdTarget on WriteZip's stack, which has to outlive the archive handle.
 */
#include "report/zip.h"

#include <cctype>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

namespace zevo::report {
namespace {

// A libzip source over an open file descriptor that supports writing in place, so
// the archive lands in the very file that was created at start (libzip's own file
// sources write to a temporary file and rename it, which needs the path and a
// writable folder).
struct FdTarget {
    // Borrowed: no command closes it, so it is still open for the caller after the archive is
    // finished.
    int fd;
    zip_error_t error;
    // Reading and writing keep separate positions, and neither uses the descriptor's own offset,
    // because all transfers go through pread and pwrite.
    zip_uint64_t read_pos = 0;
    zip_uint64_t write_pos = 0;
};

// Keeps the error in the target, where a later ZIP_SOURCE_ERROR picks it up, and returns the -1 by
// which libzip recognises a failed command.
zip_int64_t Fail(FdTarget* t, int zip_code, int sys) {
    zip_error_set(&t->error, zip_code, sys);
    return -1;
}

bool FileSize(FdTarget* t, zip_uint64_t& size) {
    struct stat st {};
    if (::fstat(t->fd, &st) != 0) return false;
    size = static_cast<zip_uint64_t>(st.st_size);
    return true;
}

zip_int64_t FdCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* t = static_cast<FdTarget*>(ud);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t->error);
            if (st == nullptr) return -1;
            zip_uint64_t size = 0;
            if (!FileSize(t, size)) return Fail(t, ZIP_ER_READ, errno);
            zip_stat_init(st);
            st->size = size;
            // libzip trusts only the fields flagged in valid, so the size would be ignored without
            // this bit.
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            t->read_pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            ssize_t n;
            // A read interrupted by a signal is repeated at the same offset, as read_pos moves
            // only after success. A result of 0 passes through and tells libzip that the end is
            // reached.
            do n = ::pread(t->fd, data, len, static_cast<off_t>(t->read_pos));
            while (n < 0 && errno == EINTR);
            if (n < 0) return Fail(t, ZIP_ER_READ, errno);
            t->read_pos += static_cast<zip_uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_COMMIT_WRITE:
            // Nothing to release or commit: the target belongs to WriteZip, the descriptor to its
            // caller, and written bytes are already in the file.
            return 0;
        case ZIP_SOURCE_SEEK: {
            zip_uint64_t size = 0;
            if (!FileSize(t, size)) return Fail(t, ZIP_ER_SEEK, errno);
            // Turns the offset and whence in data into an absolute position and refuses one
            // outside 0 to size. With size 100, an offset of -22 from the end gives 78. On refusal
            // it has filled t->error itself, hence the plain -1.
            zip_int64_t pos = zip_source_seek_compute_offset(t->read_pos, size, data, len, &t->error);
            if (pos < 0) return -1;
            t->read_pos = static_cast<zip_uint64_t>(pos);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(t->read_pos);
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            // Only the descriptor is known here, not a path, so removing the archive also means
            // emptying the file.
            if (::ftruncate(t->fd, 0) != 0) return Fail(t, ZIP_ER_WRITE, errno);
            t->write_pos = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const char* p = static_cast<const char*>(data);
            zip_uint64_t left = len;
            // pwrite may accept fewer bytes than asked. With 10 bytes left and 4 written, the loop
            // goes on with the remaining 6 at a position 4 further on, so len is returned only
            // once everything is written.
            while (left > 0) {
                ssize_t n = ::pwrite(t->fd, p, left, static_cast<off_t>(t->write_pos));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return Fail(t, ZIP_ER_WRITE, errno);
                }
                p += n;
                left -= static_cast<zip_uint64_t>(n);
                t->write_pos += static_cast<zip_uint64_t>(n);
            }
            return static_cast<zip_int64_t>(len);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_uint64_t size = 0;
            if (!FileSize(t, size)) return Fail(t, ZIP_ER_SEEK, errno);
            // Bounded by the bytes written so far. libzip uses this to go back and complete an
            // entry's header once its compressed size is known.
            zip_int64_t pos = zip_source_seek_compute_offset(t->write_pos, size, data, len, &t->error);
            if (pos < 0) return -1;
            t->write_pos = static_cast<zip_uint64_t>(pos);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(t->write_pos);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&t->error, data, len);
        default:
            return Fail(t, ZIP_ER_OPNOTSUPP, 0);
    }
}

std::string LowerFirst(std::string s) {
    // Lets the text follow "what: " inside a sentence. The cast matters because tolower is
    // undefined for negative char values.
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

common::Error ZipError(std::string_view what, zip_error_t* err) {
    return common::Errorf("{}: {}", what, LowerFirst(zip_error_strerror(err)));
}

common::Error ArchiveError(std::string_view what, zip_t* za) { return ZipError(what, zip_get_error(za)); }

// Deflates entry idx and stamps it with t (DOS time and extended timestamp).
common::Status SetEntryMeta(zip_t* za, zip_int64_t idx, std::time_t t) {
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0) return common::Fail(ArchiveError("set compression", za));
    if (zip_file_set_mtime(za, i, t, 0) != 0) return common::Fail(ArchiveError("set modification time", za));
    // The field holds a flag byte, 1 for "modification time present", then the seconds as four
    // bytes, lowest first. A time of 0x01020304 gives 1, 4, 3, 2, 1.
    auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(t));
    const zip_uint8_t ut[5] = {1, static_cast<zip_uint8_t>(u), static_cast<zip_uint8_t>(u >> 8),
                               static_cast<zip_uint8_t>(u >> 16), static_cast<zip_uint8_t>(u >> 24)};
    if (zip_file_extra_field_set(za, i, 0x5455, ZIP_EXTRA_FIELD_NEW, ut, sizeof ut, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0)
        return common::Fail(ArchiveError("set extended timestamp", za));
    return common::Ok();
}

common::Status AddItem(zip_t* za, const ArchiveItem& item) {
    zip_source_t* src = nullptr;
    std::time_t stamp;
    if (item.from_file) {
        struct stat st {};
        if (::stat(item.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return common::Ok();  // vanished or not a file
        // libzip would open the file only in zip_close, where a failure spoils the whole archive.
        // Probing now confines an unreadable file to its own error, and the items added earlier
        // can still be written.
        int probe = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0) return common::Fail(common::ErrnoError("open", item.path, errno));
        ::close(probe);
        src = zip_source_file(za, item.path.c_str(), 0, -1);
        stamp = st.st_mtim.tv_sec;
    } else {
        // The final 0 leaves ownership of the bytes with the caller; libzip keeps just the pointer
        // until zip_close.
        src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
        stamp = std::chrono::system_clock::to_time_t(item.time);
    }
    if (src == nullptr) return common::Fail(ArchiveError("add " + item.name, za));
    // On success the archive takes over src, so it is freed by hand only in the failure branch. A
    // name already in the archive is such a failure, since no overwrite flag is given.
    zip_int64_t idx = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
        zip_source_free(src);
        return common::Fail(ArchiveError("add " + item.name, za));
    }
    return SetEntryMeta(za, idx, stamp);
}

}  // namespace

common::Status WriteZip(int fd, const std::vector<ArchiveItem>& items) {
    FdTarget target{fd, {}, 0, 0};
    zip_error_init(&target.error);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(FdCallback, &target, &err);
    if (src == nullptr) {
        common::Error e = ZipError("create archive", &err);
        zip_error_fini(&err);
        zip_error_fini(&target.error);
        return common::Fail(e);
    }
    // Success hands src to the archive; on failure it still belongs to this function and must be
    // freed here.
    zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (za == nullptr) {
        common::Error e = ZipError("create archive", &err);
        zip_source_free(src);
        zip_error_fini(&err);
        zip_error_fini(&target.error);
        return common::Fail(e);
    }
    zip_error_fini(&err);

    std::vector<common::Error> errors;
    for (const auto& item : items) {
        if (auto s = AddItem(za, item); !s) {
            errors.push_back(s.error());
            break;
        }
    }
    // Runs even after an item failed, to write those added before it. A failed zip_close leaves
    // the handle open, so its message is read first and zip_discard then releases it.
    if (zip_close(za) != 0) {
        errors.push_back(ArchiveError("close archive", za));
        zip_discard(za);
    }
    // Has to wait until the archive is gone, since its source reports errors through this object.
    zip_error_fini(&target.error);
    if (errors.empty()) return common::Ok();
    if (errors.size() == 1) return common::Fail(errors.front());
    return common::Fail(common::Error::Join(std::move(errors)));
}

}  // namespace zevo::report
