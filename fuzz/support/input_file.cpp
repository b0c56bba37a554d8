/*
 * Keeps one anonymous in-memory file open per object and rewrites it from offset zero for every
 * input, so the path stays the same for the object's life.
 */
#include "support/input_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace zevo::fuzz {

InputFile::InputFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

InputFile::~InputFile() { ::close(fd_); }

bool InputFile::Write(const std::uint8_t* data, std::size_t size) {
    // Emptying the file first keeps the tail of a longer earlier input from staying behind a
    // shorter one.
    if (::ftruncate(fd_, 0) != 0) return false;
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zevo::fuzz
