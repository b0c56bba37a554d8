#include "utils/log/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <execinfo.h>
#include <unwind.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/panic.h"

namespace zevo::utils::log {
namespace {

// Everything below the "signal-safe" line may run inside a signal handler: only
// write(2), the unwinder (linked in, nothing to load), backtrace_symbols_fd, sigaction
// and raise.
std::atomic<int> g_panic_fd{-1};
std::atomic<bool> g_reporting{false};

std::mutex g_mu;  // guards the fields below (never taken in a handler)
bool g_installed = false;
std::string g_path;
bool g_created = false;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char g_altstack[64 * 1024];

// ---- signal-safe ----

void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Emit(const char* p, std::size_t n) {
    WriteAll(STDERR_FILENO, p, n);
    int fd = g_panic_fd.load();
    if (fd >= 0) WriteAll(fd, p, n);
}

void Emit(const char* s) { Emit(s, std::strlen(s)); }

void EmitHex(std::uintptr_t v) {
    char buf[2 + 2 * sizeof v];
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    *--p = 'x';
    *--p = '0';
    Emit(p, static_cast<std::size_t>(end - p));
}

// The return addresses of the calling stack, its caller's frame first: what backtrace()
// gives, through the unwinder that is linked into the program. backtrace() itself would
// open the shared unwinder library on its first call, which costs every run a library
// load (and must not happen inside a handler).
struct FrameSink {
    void** frames;
    int max;
    int n;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* uc, void* arg) {
    auto* sink = static_cast<FrameSink*>(arg);
    if (sink->n >= sink->max) return _URC_END_OF_STACK;
    void* ip = reinterpret_cast<void*>(_Unwind_GetIP(uc));
    if (ip == nullptr) return _URC_END_OF_STACK;
    sink->frames[sink->n++] = ip;
    return _URC_NO_REASON;
}

[[gnu::always_inline]] inline int CollectBacktrace(void** frames, int max) {
    FrameSink sink{frames, max, 0};
    _Unwind_Backtrace(CollectFrame, &sink);
    return sink.n;
}

void EmitBacktrace() {
    void* frames[64];
    int n = CollectBacktrace(frames, 64);
    Emit("backtrace:\n");
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    int fd = g_panic_fd.load();
    if (fd >= 0) ::backtrace_symbols_fd(frames, n, fd);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (segmentation violation)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (floating-point exception)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
    }
    return "unknown signal";
}

// Restores the default action and lets the signal end the process: a raised signal
// is delivered once the handler returns, a fault repeats and is delivered then.
void ResetAndRaise(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    if (!g_reporting.exchange(true)) {
        Emit("\nzevo: fatal signal ");
        Emit(SignalName(sig));
        if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr) {
            Emit(" at address ");
            EmitHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        }
        Emit("\n");
        EmitBacktrace();
        int fd = g_panic_fd.load();
        if (fd >= 0) ::fsync(fd);
    }
    ResetAndRaise(sig);
}

// ---- end of signal-safe ----

[[noreturn]] void OnTerminate() {
    if (!g_reporting.exchange(true)) {
        std::string head;
        std::string stack;
        if (std::exception_ptr ep = std::current_exception()) {
            try {
                std::rethrow_exception(ep);
            } catch (const common::Panic& p) {
                head = "panic: " + p.Message();
                stack = p.Stack();
            } catch (const std::exception& e) {
                head = std::string("terminate called after an uncaught exception: ") + e.what();
            } catch (...) {
                head = "terminate called after an uncaught exception of unknown type";
            }
        } else {
            head = "terminate called without an active exception";
        }
        Emit("\nzevo: ");
        Emit(head.data(), head.size());
        Emit("\n");
        if (!stack.empty()) {
            Emit("panic stack:\n");
            Emit(stack.data(), stack.size());
        }
        EmitBacktrace();
        int fd = g_panic_fd.load();
        if (fd >= 0) ::fsync(fd);
    }
    // The abort that follows is part of this report, not a second crash.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGABRT, &dfl, nullptr);
    std::abort();
}

void InstallLocked() {
    if (g_installed) return;
    g_installed = true;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t alt{};
        alt.ss_sp = g_altstack;
        alt.ss_size = sizeof g_altstack;
        ::sigaltstack(&alt, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
    std::set_terminate(OnTerminate);
}

}  // namespace

void InstallCrashHandlers() {
    std::lock_guard lock(g_mu);
    InstallLocked();
}

void SetCrashOutput(int fd, std::string path, bool created) {
    std::lock_guard lock(g_mu);
    InstallLocked();
    int dup = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    int old = g_panic_fd.exchange(dup);
    if (old >= 0) ::close(old);
    g_path = dup >= 0 ? std::move(path) : std::string();
    g_created = dup >= 0 && created;
}

std::string PanicLogPath() {
    std::lock_guard lock(g_mu);
    return g_path;
}

common::Status ReleasePanicLog() {
    std::string path;
    bool created;
    struct stat held {};
    bool empty = false;
    {
        std::lock_guard lock(g_mu);
        int old = g_panic_fd.exchange(-1);
        if (old >= 0) {
            empty = ::fstat(old, &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0;
            ::close(old);
        }
        path = std::exchange(g_path, {});
        created = std::exchange(g_created, false);
    }
    if (path.empty() || !created || !empty) return common::Ok();
    // Only the very file this run wrote to goes, never what has taken its name since.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_dev != held.st_dev || st.st_ino != held.st_ino || st.st_size != 0)
        return common::Ok();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        common::Error cause = common::ErrnoError("remove", path, errno);
        return common::Fail(common::Error::WrapWith(
            cause, fmt::format("unable to remove empty panic log file '{}': {}", path, cause.Message())));
    }
    return common::Ok();
}

}  // namespace zevo::utils::log
