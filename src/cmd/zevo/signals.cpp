#include "cmd/zevo/signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "utils/log/crash.h"

namespace zevo::cmd {

namespace {

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Ends the process as the signal's default action would: only this thread unblocks
// it, so it is delivered here.
[[noreturn]] void Die(int sig) {
    (void)utils::log::ReleasePanicLog();
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

std::stop_token SignalWatcher::Start() {
    if (thread_.joinable()) return source_.get_token();
    sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ >= 0 && wake_fd_ >= 0) {
        thread_ = std::thread([this] { Watch(); });
    }
    // Without a watcher thread the signals stay blocked; they would only be lost,
    // never kill the run half-way.
    return source_.get_token();
}

void SignalWatcher::Watch() {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            ssize_t r = ::read(signal_fd_, &info, sizeof info);
            if (r != static_cast<ssize_t>(sizeof info)) continue;
            if (received_.fetch_add(1) == 0)
                source_.request_stop();
            else
                Die(static_cast<int>(info.ssi_signo));
        }
    }
}

void SignalWatcher::Stop() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    if (signal_fd_ < 0 && wake_fd_ < 0) return;
    // Drop what is still pending, so that unblocking does not deliver it.
    sigset_t set = WatchedSignals();
    timespec zero{0, 0};
    while (::sigtimedwait(&set, nullptr, &zero) > 0) received_.fetch_add(1);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    signal_fd_ = wake_fd_ = -1;
}

}  // namespace zevo::cmd
