#include "content/resource_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "common/quote.h"

namespace zevo::content {
namespace {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Quote;

// Links followed in one lookup before it counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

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

class FD {
public:
    explicit FD(int fd = -1) : fd_(fd) {}
    ~FD() {
        if (fd_ >= 0) ::close(fd_);
    }
    FD(FD&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FD& operator=(FD&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// What a failed lookup reports: escapes in the words of the path check, the rest as
// the system's cause for the joined path.
struct Lookup {
    std::string_view ref;
    const std::string& base;
    const std::string& joined;

    Error Outside() const { return Errorf("resource path {} resolves outside {}", Quote(ref), Quote(base)); }
    Error Errno(int err) const {
        if (err == EXDEV) return Outside();
        return common::ErrnoError("open", joined, err);
    }
};

void Step(const detail::BelowOptions& options) {
    if (options.between_steps) options.between_steps();
}

// openat2 with RESOLVE_BENEATH: the kernel refuses every step (".." or a link, absolute
// or relative) that would leave dir. ENOSYS where it is missing.
int OpenBeneath(int dir, const char* path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
    } while (fd < 0 && errno == EAGAIN);
    return fd;
}

// The same lookup by hand: one component at a time, none followed by the kernel
// (O_NOFOLLOW on an O_PATH descriptor gives the link itself), links read and their
// relative targets walked in their place, ".." only back down the folders entered.
// Gives an O_PATH descriptor of the final file.
common::Result<FD> WalkBeneath(int base, std::string_view ref, const Lookup& lookup,
                               const detail::BelowOptions& options) {
    std::deque<std::string> todo;
    auto push_front = [&](std::string_view path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            parts.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        todo.insert(todo.begin(), parts.begin(), parts.end());
    };
    push_front(ref);
    std::vector<FD> dirs;  // the folders entered below base
    int links = 0;
    for (;;) {
        const int at = dirs.empty() ? base : dirs.back().get();
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name.empty() || name == ".") {
            if (todo.empty()) return Fail(common::ErrnoError("open", lookup.joined, EISDIR));
            continue;
        }
        if (name == "..") {
            if (dirs.empty()) return Fail(lookup.Outside());
            dirs.pop_back();
            if (todo.empty()) return Fail(common::ErrnoError("open", lookup.joined, EISDIR));
            continue;
        }
        FD fd(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return Fail(lookup.Errno(errno));
        Step(options);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return Fail(common::ErrnoError("stat", lookup.joined, errno));
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return Fail(lookup.Errno(ELOOP));
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());
            if (n < 0) return Fail(common::ErrnoError("readlink", lookup.joined, errno));
            target.resize(static_cast<std::size_t>(n));
            if (target.empty() || target.front() == '/') return Fail(lookup.Outside());
            push_front(target);
            continue;
        }
        if (todo.empty()) return fd;
        if (!S_ISDIR(st.st_mode)) return Fail(lookup.Errno(ENOTDIR));
        dirs.push_back(std::move(fd));
    }
}

}  // namespace

namespace detail {

common::Result<std::string> ReadFileBelowWith(std::string_view base_dir, std::string_view ref,
                                              const BelowOptions& options) {
    if (auto st = CheckCleanRelative(ref); !st) return Fail(st.error());
    const std::string base(base_dir.empty() ? "." : base_dir);
    std::string joined = base;
    if (joined.back() != '/') joined += '/';
    joined.append(ref);
    const Lookup lookup{ref, base, joined};

    FD dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return Fail(common::ErrnoError("open", base, errno));
    Step(options);

    // First a descriptor that opens nothing, to see what the name leads to: a FIFO or a
    // device is refused before it is ever opened.
    const std::string rel(ref);
    FD path;
    bool walk = !options.use_openat2;
    if (!walk) {
        path = FD(OpenBeneath(dir.get(), rel.c_str(), O_PATH));
        if (path.get() < 0) {
            if (errno != ENOSYS && errno != EPERM) return Fail(lookup.Errno(errno));
            walk = true;  // no openat2 here (or a filter forbids it)
        }
    }
    if (walk) {
        auto walked = WalkBeneath(dir.get(), ref, lookup, options);
        if (!walked) return Fail(walked.error());
        path = std::move(*walked);
    }
    struct stat st {};
    if (::fstat(path.get(), &st) != 0) return Fail(common::ErrnoError("stat", joined, errno));
    if (!S_ISREG(st.st_mode)) return Fail(Errorf("{} is not a regular file", joined));
    Step(options);

    // Then the file itself, through the very descriptor found; the magic link of
    // /proc/self/fd reopens it without another lookup. Where /proc is missing the name
    // is looked up once more beneath the folder, and must give the same file.
    FD fd(::open(fmt::format("/proc/self/fd/{}", path.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (walk) {
            fd = FD(::openat(dir.get(), rel.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        } else {
            fd = FD(OpenBeneath(dir.get(), rel.c_str(), O_RDONLY | O_NONBLOCK));
        }
        if (fd.get() < 0) return Fail(lookup.Errno(errno));
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return Fail(common::ErrnoError("stat", joined, errno));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return Fail(Errorf("{} is not a regular file", joined));
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxResourceFileSize)
        return Fail(Errorf("{} is larger than {} bytes", joined, kMaxResourceFileSize));

    // Read to the end, never past the limit, also for a file that grows meanwhile.
    std::string data;
    data.resize(static_cast<std::size_t>(opened.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > kMaxResourceFileSize)
                return Fail(Errorf("{} is larger than {} bytes", joined, kMaxResourceFileSize));
            data.resize(std::min<std::size_t>(data.size() + 65536, kMaxResourceFileSize + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(common::ErrnoError("read", joined, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxResourceFileSize) return Fail(Errorf("{} is larger than {} bytes", joined, kMaxResourceFileSize));
    data.resize(got);
    return data;
}

}  // namespace detail

common::Result<std::string> ReadFileBelow(std::string_view base_dir, std::string_view ref) {
    return detail::ReadFileBelowWith(base_dir, ref, {});
}

}  // namespace zevo::content
