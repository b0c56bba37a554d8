// Runs independent work items on a few threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace zevo::common {

// A bound on the work in progress: the weights of the items running at one time add
// up to at most Limit, except that an item starts alone whatever its weight. Weights
// has one entry an item.
struct WeightBudget {
    std::uint64_t Limit = 0;
    std::span<const std::uint64_t> Weights;
};

namespace detail {
using ItemFn = void (*)(void* fn, std::size_t i);
void ParallelFor(std::size_t n, unsigned maxThreads, const WeightBudget* budget, void* fn, ItemFn call);
}  // namespace detail

// Runs fn(i) for every i in [0, n) on up to maxThreads threads, the calling one
// included; the items start in index order, each thread taking the next one in turn,
// and the call returns when all are done. When the system refuses a thread, the
// threads already running share the work. An exception thrown by fn stops further
// items from starting and is thrown again by the call once every started item has
// ended; where several threw, the one of the lowest index is thrown, whatever the
// timing. With a budget, an item waits to start until the weight running allows it.
template <typename Fn>
void ParallelFor(std::size_t n, unsigned maxThreads, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    detail::ParallelFor(n, maxThreads, nullptr, const_cast<void*>(static_cast<const void*>(&fn)),
                        [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); });
}

template <typename Fn>
void ParallelFor(std::size_t n, unsigned maxThreads, const WeightBudget& budget, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    detail::ParallelFor(n, maxThreads, &budget, const_cast<void*>(static_cast<const void*>(&fn)),
                        [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); });
}

}  // namespace zevo::common
