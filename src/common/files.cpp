#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/quote.h"

namespace zevo::common {

Result<std::string> ReadFile(const std::string& path, std::uint64_t max_size, std::string_view what) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(ErrnoError("open", path, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return Failf("{} {} is not a regular file", what, Quote(path));
    auto too_large = [&] { return Failf("{} {} is larger than {} bytes", what, Quote(path), max_size); };
    if (static_cast<std::uint64_t>(st.st_size) > max_size) return too_large();

    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // The file grew since it was looked at.
            if (got > max_size) return too_large();
            data.resize(std::min<std::uint64_t>(data.size() * 2 + 4096, max_size + 1));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(ErrnoError("read", path, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_size) return too_large();
    data.resize(got);
    return data;
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return Fail(ErrnoError("open", path, errno));
    if (auto s = WriteAll(fd, data, path); !s) {
        ::close(fd);
        return s;
    }
    if (::close(fd) != 0) return Fail(ErrnoError("close", path, errno));
    return Ok();
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(ErrnoError("write", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
}

int OpenUnlinkedFile(const std::string& dir) {
#ifdef O_TMPFILE
    if (const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return fd;
#endif
    std::string name = dir + "/.spool-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace zevo::common
