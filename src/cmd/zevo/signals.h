// Cancellation by signal: the first SIGINT or SIGTERM requests a stop of the run's
// context, which the run notices at its next check point and ends without publishing
// anything more; a second one ends the process at once, killed by that signal.
#pragma once

#include <signal.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace zevo::cmd {

class SignalWatcher {
public:
    SignalWatcher() = default;
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    ~SignalWatcher() { Stop(); }

    // Blocks SIGINT and SIGTERM in the calling thread (threads started later inherit
    // the mask, so none of them is killed by these signals) and watches for them on a
    // thread of its own. Call before any other thread is started. Returns the token
    // that the first signal cancels; the second kills the process (an empty panic log
    // this run made is removed first).
    std::stop_token Start();

    // Ends the watch: signals that arrived meanwhile are dropped and the previous mask
    // is restored. Calling it again does nothing.
    void Stop();

    // How many signals the watcher has received.
    int Received() const { return received_.load(); }

private:
    void Watch();

    std::stop_source source_;
    std::thread thread_;
    sigset_t old_mask_{};
    int signal_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<int> received_{0};
};

}  // namespace zevo::cmd
