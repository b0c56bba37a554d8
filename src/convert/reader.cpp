/*
 * Pulls bytes from files, memory and chained sources through one Read call, where a count of 0 is
 * the end signal that the two draining helpers loop on. Short reads are normal, so code needing a
 * fixed number of bytes goes through ReadFull. Size hints affect only how much buffer is set
 * aside, not how much is read. The file reader owns its descriptor, with -1 marking it as closed
 * or moved away.
 */
#include "convert/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevo::convert {

// A count below buf.size() means the data ended, not that something failed. On an error the count
// is lost, though buf may already hold earlier bytes.
common::Result<std::size_t> ReadFull(Reader& r, std::span<char> buf) {
    std::size_t n = 0;
    while (n < buf.size()) {
        auto got = r.Read(buf.subspan(n));
        if (!got) return common::Fail(got.error());
        if (*got == 0) break;
        n += *got;
    }
    return n;
}

common::Status ReadAll(Reader& r, std::string& out) {
    constexpr std::size_t kChunk = 64 * 1024;
    // Room for the hinted size and the read that finds the end, so that a true hint
    // never doubles the buffer (a book would otherwise be held twice over).
    std::size_t want =
        out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(r.SizeHint(), 1u << 30)) + kChunk / 4 + 1;
    // With no hint and an empty out, the sum above is 16385, so this raises it to a full 65536.
    if (want < out.size() + kChunk) want = out.size() + kChunk;
    std::size_t used = out.size();
    out.resize(want);
    for (;;) {
        // Grows only below 16 KiB of free room. A true hint of 1000000 gives a buffer of 1016385;
        // after the data 16385 bytes are free, so the read that returns 0 needs no growth.
        if (out.size() - used < kChunk / 4) out.resize(std::max(out.size() * 2, used + kChunk));
        auto got = r.Read(std::span<char>(out.data() + used, out.size() - used));
        if (!got) {
            // Cuts off the unused tail, so that after a failure out holds its old content plus the
            // bytes that did arrive.
            out.resize(used);
            return common::Fail(got.error());
        }
        if (*got == 0) break;
        used += *got;
    }
    out.resize(used);
    return common::Ok();
}

common::Result<std::string> ReadAll(Reader& r) {
    std::string out;
    if (auto st = ReadAll(r, out); !st) return common::Fail(st.error());
    return out;
}

// ---- FileReader ----

common::Result<FileReader> FileReader::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::Fail(common::ErrnoError("open", path, errno));
    struct stat st{};
    std::uint64_t size = 0;
    // Only a regular file has a meaningful size; a pipe or a failed fstat leaves 0, the unknown
    // hint, and opening still succeeds.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
    return FileReader(fd, path, size);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
FileReader::FileReader(FileReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), size_(o.size_), read_(o.read_) {}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

common::Result<std::size_t> FileReader::Read(std::span<char> buf) {
    if (fd_ < 0) return common::Fail(common::ErrnoError("read", path_, EBADF));
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) {
            read_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        // A read interrupted by a signal is repeated, as no data was lost.
        if (errno != EINTR) return common::Fail(common::ErrnoError("read", path_, errno));
    }
}

// A file that grew after opening can make read_ exceed size_; the test gives 0 instead of a
// wrapped huge number.
std::uint64_t FileReader::SizeHint() const { return size_ > read_ ? size_ - read_ : 0; }

common::Status FileReader::Close() {
    if (fd_ < 0) return common::Ok();
    // The descriptor is forgotten before the result is known, so neither a second Close nor the
    // destructor closes a number that may since have been reused.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        return common::Fail(common::ErrnoError("close", path_, errno));
    return common::Ok();
}

// ---- MemoryReader, ReplayReader ----

common::Result<std::size_t> MemoryReader::Read(std::span<char> buf) {
    // pos_ never passes the end, so the subtraction cannot wrap; at the end n is 0.
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    if (n) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

// One call never mixes the two sources: with 4 head bytes left and room for 512, it returns 4, and
// the next call goes to src_.
common::Result<std::size_t> ReplayReader::Read(std::span<char> buf) {
    if (pos_ < head_.size()) {
        std::size_t n = std::min(buf.size(), head_.size() - pos_);
        std::memcpy(buf.data(), head_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    return src_.Read(buf);
}

std::uint64_t ReplayReader::SizeHint() const { return (head_.size() - pos_) + src_.SizeHint(); }

}  // namespace zevo::convert
