#include "utils/filepub/publish.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zevo::utils::filepub {
namespace {

// "op old new: cause", the cause lower-cased at its start like the system's texts.
common::Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
    std::string cause = std::strerror(err);
    if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return common::Errorf("{} {} {}: {}", op, from, to, cause);
}

int RenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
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
    if (overwrite) {
        if (::rename(from.c_str(), to.c_str()) != 0) return common::Fail(LinkError("rename", from, to, errno));
        return common::Ok();
    }
    if (exclusive_rename(from.c_str(), to.c_str()) == 0) return common::Ok();
    int err = errno;
    if (err != ENOSYS && err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP)
        return common::Fail(LinkError("rename", from, to, err));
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
