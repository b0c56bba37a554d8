/*
 * Each worker, the calling thread among them, takes the next index from a shared counter, waits
 * for room in the budget if there is one, and runs the item. A failure is stored under the mutex
 * and stops workers from taking more indexes, and the stored exception is thrown again after the
 * pool has been joined.
 */
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zevo::common::detail {

void ParallelFor(std::size_t n, unsigned maxThreads, const WeightBudget* budget, void* fn, ItemFn call) {
    if (n == 0) return;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({hw, std::max(1u, maxThreads), n});
    // A limit of 0 means no bound, and the weights are then not read.
    if (budget != nullptr && budget->Limit == 0) budget = nullptr;

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu;  // guards in_flight, first_failure and failure
    std::condition_variable cv;
    std::uint64_t in_flight = 0;
    std::size_t first_failure = n;
    std::exception_ptr failure;

    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            const std::uint64_t w = budget != nullptr ? budget->Weights[i] : 0;
            if (budget != nullptr) {
                std::unique_lock lock(mu);
                // With a limit of 10 and 6 in flight, an item of 4 starts and one of 5 waits. The
                // test for 0 lets an item heavier than the limit run alone instead of waiting
                // forever.
                cv.wait(lock, [&] { return in_flight == 0 || in_flight + w <= budget->Limit; });
                in_flight += w;
            }
            try {
                call(fn, i);
            } catch (...) {
                std::lock_guard lock(mu);
                // Indexes are handed out in order and a taken item is run even after a failure, so
                // all items below a failed one get their turn to replace it.
                if (i < first_failure) {
                    first_failure = i;
                    failure = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
            if (budget != nullptr) {
                {
                    std::lock_guard lock(mu);
                    in_flight -= w;
                }
                // Waiting items differ in weight, so all are woken to test whether they fit.
                cv.notify_all();
            }
        }
    };

    {
        // The closing brace joins the threads, which is why failure can be read below without the
        // mutex.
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
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zevo::common::detail
