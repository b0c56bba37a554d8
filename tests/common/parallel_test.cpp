#include "common/parallel.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/panic.h"

using namespace zevo;

namespace {

TEST(ParallelFor, RunsEveryItemOnce) {
    struct Case {
        std::size_t n;
        unsigned threads;
    } cases[] = {{0, 4}, {1, 4}, {7, 1}, {100, 4}, {3, 16}, {50, 0}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> runs(c.n);
        common::ParallelFor(c.n, c.threads, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i].load(), 1) << "n=" << c.n << " item " << i;
    }
}

// A worker's exception reaches the caller instead of ending the process; where several
// items fail, the one of the lowest index is the one thrown, however the threads ran.
TEST(ParallelFor, ExceptionOfAWorkerReachesTheCaller) {
    for (int round = 0; round < 20; ++round) {
        try {
            common::ParallelFor(64, 8, [&](std::size_t i) {
                if (i == 40) throw std::runtime_error("item 40");
                if (i == 9) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
                    throw std::runtime_error("item 9");
                }
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 9");
        }
    }
    EXPECT_THROW(common::ParallelFor(16, 4, [](std::size_t i) {
                     if (i == 3) common::ThrowPanic("broken state");
                 }),
                 common::Panic);
    // After a failure no further item starts: with one thread the run stops at once.
    std::vector<std::size_t> ran;
    EXPECT_THROW(common::ParallelFor(10, 1, [&](std::size_t i) {
                     ran.push_back(i);
                     if (i == 2) throw std::runtime_error("stop");
                 }),
                 std::runtime_error);
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
}

// The items running at one time never weigh more than the budget, except an item too
// heavy for it, which runs alone; every item runs.
TEST(ParallelFor, WeightBudgetBoundsTheWorkInProgress) {
    const std::vector<std::uint64_t> weights = {5, 3, 3, 12, 1, 1, 1, 4, 6, 2, 2, 2, 9, 1};
    std::atomic<std::uint64_t> running{0};
    std::atomic<int> overweight{0}, aloneViolations{0}, done{0};
    common::ParallelFor(weights.size(), 8, common::WeightBudget{10, weights}, [&](std::size_t i) {
        const std::uint64_t now = running += weights[i];
        if (weights[i] > 10 ? now != weights[i] : now > 10) ++(weights[i] > 10 ? aloneViolations : overweight);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        running -= weights[i];
        ++done;
    });
    EXPECT_EQ(overweight.load(), 0);
    EXPECT_EQ(aloneViolations.load(), 0);
    EXPECT_EQ(done.load(), static_cast<int>(weights.size()));
}

}  // namespace
