// Test helpers for files that are not what they seem: FIFOs, sparse files of a given
// size, and a deadline for calls that could block on them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zevo::testing {

// Makes a FIFO at path.
inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// Makes a file of size bytes that takes no room on disk.
inline bool MakeSparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// Runs f on a thread of its own and tells whether it returned within the deadline. A call
// still blocked then on one of the FIFOs named is released by opening them at the other
// end, so that the test goes on to fail instead of hanging.
template <class F>
bool FinishesWithin(std::chrono::milliseconds deadline, F f, const std::vector<std::string>& fifos = {}) {
    std::packaged_task<void()> task(std::move(f));
    auto done = task.get_future();
    std::thread worker(std::move(task));
    const bool in_time = done.wait_for(deadline) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const std::string& p : fifos) {
            const int rd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int wr = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (wr >= 0) ::close(wr);
            if (rd >= 0) ::close(rd);
        }
    }
    worker.join();
    return in_time;
}

}  // namespace zevo::testing
