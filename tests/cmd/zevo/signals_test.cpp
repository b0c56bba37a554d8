#include "cmd/zevo/signals.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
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

TEST(SignalWatcher, FirstSignalCancelsLaterOnesAreSwallowed) {
    struct Case {
        int first;
        int second;
    };
    for (Case c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGINT}}) {
        SCOPED_TRACE(c.first);
        SignalWatcher w;
        std::stop_token token = w.Start();
        EXPECT_FALSE(token.stop_requested());
        EXPECT_TRUE(Blocked(SIGINT) && Blocked(SIGTERM));

        ASSERT_EQ(::kill(::getpid(), c.first), 0);
        ASSERT_TRUE(WaitFor([&] { return token.stop_requested(); }));
        // The process is still alive after a second signal: it was taken by the watcher.
        ASSERT_EQ(::kill(::getpid(), c.second), 0);
        ASSERT_TRUE(WaitFor([&] { return w.Received() == 2; }));
        EXPECT_TRUE(token.stop_requested());

        w.Stop();
        EXPECT_FALSE(Blocked(SIGINT) || Blocked(SIGTERM));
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
