/*
 * Encodes each entry into a buffer that the sink reuses, then writes it out. The sink's lock is
 * held throughout, which protects the buffer and keeps lines from different threads apart.
 */
#include "utils/log/sinks.h"

#include <cerrno>
#include <unistd.h>

namespace zevo::utils::log {

bool IsTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

void StreamSink::Write(const Entry& e) {
    std::lock_guard lock(mu_);
    buf_.clear();
    AppendLine(buf_, e, format_);
    std::fwrite(buf_.data(), 1, buf_.size(), stream_);
    std::fflush(stream_);
}

void StreamSink::Flush() {
    std::lock_guard lock(mu_);
    std::fflush(stream_);
}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

void FileSink::Write(const Entry& e) {
    std::lock_guard lock(mu_);
    buf_.clear();
    AppendLine(buf_, e, format_);
    const char* p = buf_.data();
    std::size_t left = buf_.size();
    // One write may take only part of the line: if 80 of 120 bytes go out, the next pass sends the
    // remaining 40.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a log that cannot be written must not stop the program
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void FileSink::Flush() {
    std::lock_guard lock(mu_);
    ::fdatasync(fd_);
}

}  // namespace zevo::utils::log
