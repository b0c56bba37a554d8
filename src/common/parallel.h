// A small parallel loop for independent work items.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zevo::common {

// Runs fn(i) for every i in [0, n) on up to maxThreads threads, the calling one
// included, each thread taking the next index in turn; returns when all are done.
// When the system refuses a thread, the threads already running share the work.
template <typename Fn>
void ParallelFor(std::size_t n, unsigned maxThreads, Fn&& fn) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({hw, maxThreads, n});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < n; i = next++) fn(i);
    };
    std::vector<std::jthread> pool;
    if (threads > 1) {
        pool.reserve(threads - 1);
        try {
            for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        } catch (const std::system_error&) {
        }
    }
    work();
}

}  // namespace zevo::common
