#include "content/resource_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/quote.h"

namespace zevo::content {
namespace {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Quote;

common::Status CheckCleanRelative(std::string_view ref) {
    if (ref.empty()) return Fail(Error("empty resource path"));
    if (ref.find('\0') != std::string_view::npos) return Fail(Errorf("resource path {} holds a NUL byte", Quote(ref)));
    if (ref.front() == '/') return Fail(Errorf("absolute resource path {} refused", Quote(ref)));
    if (ref.back() == '/') return Fail(Errorf("resource path {} names a directory", Quote(ref)));
    std::size_t start = 0;
    while (start <= ref.size()) {
        std::size_t end = ref.find('/', start);
        if (end == std::string_view::npos) end = ref.size();
        const std::string_view elem = ref.substr(start, end - start);
        if (elem == "..") return Fail(Errorf("resource path {} leaves its directory", Quote(ref)));
        if (elem.empty() || elem == ".") return Fail(Errorf("resource path {} is not a clean relative path", Quote(ref)));
        start = end + 1;
    }
    return common::Ok();
}

common::Result<std::string> RealPath(const std::string& path, std::string_view op) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return Fail(common::ErrnoError(op, path, errno));
    std::string out(real);
    std::free(real);
    return out;
}

// True when path lies strictly inside dir (both real, absolute paths).
bool Inside(std::string_view path, std::string_view dir) {
    if (dir == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

class FD {
public:
    explicit FD(int fd) : fd_(fd) {}
    ~FD() {
        if (fd_ >= 0) ::close(fd_);
    }
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

common::Result<std::string> ReadFileBelow(std::string_view base_dir, std::string_view ref) {
    if (auto st = CheckCleanRelative(ref); !st) return Fail(st.error());
    const std::string base(base_dir.empty() ? "." : base_dir);
    auto real_base = RealPath(base, "realpath");
    if (!real_base) return Fail(real_base.error());
    std::string joined = base;
    if (joined.back() != '/') joined += '/';
    joined.append(ref);
    auto real = RealPath(joined, "open");
    if (!real) return Fail(real.error());
    if (!Inside(*real, *real_base))
        return Fail(Errorf("resource path {} resolves outside {}", Quote(ref), Quote(base)));

    // The resolved path holds no links any more; O_NOFOLLOW refuses one swapped in since,
    // and O_NONBLOCK keeps a special file from stalling the open before it is refused.
    FD fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return Fail(common::ErrnoError("open", joined, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Fail(common::ErrnoError("stat", joined, errno));
    if (!S_ISREG(st.st_mode)) return Fail(Errorf("{} is not a regular file", joined));

    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) data.resize(data.size() + 4096);
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(common::ErrnoError("read", joined, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

}  // namespace zevo::content
