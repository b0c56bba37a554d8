#include "utils/filepub/publish.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zevo::utils::filepub {
namespace {

using detail::ExclusiveRenameFn;

// "op old new: cause", the cause lower-cased at its start like the system's texts.
common::Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
    std::string cause = std::strerror(err);
    if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return common::Errorf("{} {} {}: {}", op, from, to, cause);
}

int RenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int RenameExchange(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

bool Unsupported(int err) { return err == ENOSYS || err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP; }

bool Replaceable(mode_t mode) { return S_ISREG(mode) || S_ISLNK(mode); }

common::Error NotRegular(std::string_view path) {
    return common::Errorf("output path exists and is not a regular file: {}", path);
}

// Flushes the file's bytes to disk, so that a published name never leads to a file
// that a crash could leave empty or torn.
common::Status Sync(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return common::Fail(common::ErrnoError("open", path, errno));
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return common::Fail(common::ErrnoError("fsync", path, err));
    return common::Ok();
}

// Puts from in the place of to, which may exist as a regular file (whose permission bits
// the new one takes) or a symbolic link (which is replaced, not followed). Anything else
// there is refused, without a moment in which it is gone: the two names are exchanged in
// one step, and exchanged back when what came out is not a file.
common::Status Replace(const std::string& from, const std::string& to, ExclusiveRenameFn exclusive_rename) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st {};
        if (::lstat(to.c_str(), &st) != 0) {
            if (errno != ENOENT) return common::Fail(common::ErrnoError("lstat", to, errno));
            if (exclusive_rename(from.c_str(), to.c_str()) == 0) return common::Ok();
            const int err = errno;
            if (err == EEXIST) continue;  // created meanwhile: look again
            if (!Unsupported(err)) return common::Fail(LinkError("rename", from, to, err));
            if (::rename(from.c_str(), to.c_str()) != 0) return common::Fail(LinkError("rename", from, to, errno));
            return common::Ok();
        }
        if (!Replaceable(st.st_mode)) return common::Fail(NotRegular(to));
        if (S_ISREG(st.st_mode) && ::chmod(from.c_str(), st.st_mode & 07777) != 0)
            return common::Fail(common::ErrnoError("chmod", from, errno));
        if (RenameExchange(from.c_str(), to.c_str()) != 0) {
            const int err = errno;
            if (err == ENOENT) continue;  // gone meanwhile: look again
            if (!Unsupported(err)) return common::Fail(LinkError("rename", from, to, err));
            // No exchange on this file system: the look above has to do.
            if (::rename(from.c_str(), to.c_str()) != 0) return common::Fail(LinkError("rename", from, to, errno));
            return common::Ok();
        }
        // from now names what was at to.
        struct stat old {};
        if (::lstat(from.c_str(), &old) == 0 && !Replaceable(old.st_mode)) {
            if (RenameExchange(from.c_str(), to.c_str()) != 0)
                return common::Fail(LinkError("rename", from, to, errno));
            return common::Fail(NotRegular(to));
        }
        if (::unlink(from.c_str()) != 0 && errno != ENOENT)
            return common::Fail(common::ErrnoError("remove", from, errno));
        return common::Ok();
    }
    return common::Fail(common::Errorf("rename {} {}: the output path keeps changing", from, to));
}

std::uint32_t RandomNumber() {
    std::uint32_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        // getrandom cannot fail for four bytes once the pool is ready; fall back to
        // something that still differs between calls.
        static std::uint32_t counter = 0;
        v = static_cast<std::uint32_t>(::getpid()) * 2654435761u + ++counter;
    }
    return v;
}

std::string_view DirOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

namespace detail {

common::Status PublishWith(std::string_view temp_path, std::string_view final_path, bool overwrite,
                           ExclusiveRenameFn exclusive_rename) {
    const std::string from(temp_path);
    const std::string to(final_path);
    if (auto synced = Sync(from); !synced) return synced;
    if (overwrite) return Replace(from, to, exclusive_rename);
    if (exclusive_rename(from.c_str(), to.c_str()) == 0) return common::Ok();
    int err = errno;
    if (!Unsupported(err)) return common::Fail(LinkError("rename", from, to, err));
    // No exclusive rename here: a hard link is exclusive too.
    int rc;
    do {
        rc = ::link(from.c_str(), to.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return common::Fail(LinkError("link", from, to, errno));
    return common::Ok();
}

}  // namespace detail

common::Status Publish(std::string_view temp_path, std::string_view final_path, bool overwrite) {
    return detail::PublishWith(temp_path, final_path, overwrite, RenameNoReplace);
}

common::Result<std::string> ReserveTempFile(std::string_view output_path) {
    const std::string_view dir = DirOf(output_path);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string name = fmt::format("{}/{}{}{}", dir == "/" ? "" : dir, kTempPrefix, RandomNumber(), kTempSuffix);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return common::Fail(common::ErrnoError("open", name, errno));
        }
        if (::close(fd) != 0) {
            int err = errno;
            ::unlink(name.c_str());
            return common::Fail(common::ErrnoError("close", name, err));
        }
        return name;
    }
    return common::Failf("open {}/{}*{}: too many existing temporary files", dir, kTempPrefix, kTempSuffix);
}

}  // namespace zevo::utils::filepub
