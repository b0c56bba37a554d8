#include "cmd/zevo/signals.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using zevo::cmd::SignalWatcher;

namespace {

bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

bool Blocked(int sig) {
    sigset_t cur;
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    return sigismember(&cur, sig) == 1;
}

TEST(SignalWatcher, FirstSignalCancels) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        SignalWatcher w;
        std::stop_token token = w.Start();
        EXPECT_FALSE(token.stop_requested());
        EXPECT_TRUE(Blocked(SIGINT) && Blocked(SIGTERM));

        ASSERT_EQ(::kill(::getpid(), sig), 0);
        ASSERT_TRUE(WaitFor([&] { return token.stop_requested(); }));
        EXPECT_EQ(w.Received(), 1);

        w.Stop();
        EXPECT_FALSE(Blocked(SIGINT) || Blocked(SIGTERM));
    }
}

// A second signal does not wait for the run to notice the first: the process dies of it
// at once, as a process without a watcher would.
TEST(SignalWatcherDeathTest, SecondSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int first;
        int second;
    };
    for (Case c : {Case{SIGINT, SIGINT}, Case{SIGINT, SIGTERM}, Case{SIGTERM, SIGINT}}) {
        SCOPED_TRACE(c.second);
        EXPECT_EXIT(
            {
                SignalWatcher w;
                std::stop_token token = w.Start();
                ::kill(::getpid(), c.first);
                if (!WaitFor([&] { return token.stop_requested(); })) std::_Exit(2);
                ::kill(::getpid(), c.second);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                std::_Exit(0);  // still alive: the second signal was swallowed
            },
            ::testing::KilledBySignal(c.second), "");
    }
}

TEST(SignalWatcher, StopDropsPendingSignalsAndRestoresTheMask) {
    SignalWatcher w;
    std::stop_token token = w.Start();
    // A signal aimed at this thread stays pending here (the watcher only sees those
    // of the process); unblocking it at Stop would kill the test unless it is dropped.
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGINT), 0);
    w.Stop();
    EXPECT_EQ(w.Received(), 1);
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(Blocked(SIGINT) || Blocked(SIGTERM));
    w.Stop();  // again: nothing happens
}

}  // namespace
