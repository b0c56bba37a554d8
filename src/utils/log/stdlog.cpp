/*
 * Sends plain messages to a Logger while a redirection is in place, and otherwise prints them to
 * standard error with a local timestamp. Both functions share g_target, which is read and swapped
 * under g_mu.
 */
#include "utils/log/stdlog.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace zevo::utils::log {
namespace {

std::mutex g_mu;
std::shared_ptr<const Logger> g_target;

}  // namespace

void StdLog(std::string_view message, std::source_location where) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::shared_ptr<const Logger> target;
    {
        // The copied pointer keeps the logger alive after the lock is released, so logging runs
        // without holding g_mu.
        std::lock_guard lock(g_mu);
        target = g_target;
    }
    if (target) {
        if (target->Enabled(Level::Info)) target->Log(Level::Info, message, {}, where);
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::function<void()> RedirectStdLog(const Logger& logger) {
    // A fresh object for each call gives this redirection its own address, which the returned
    // function compares to tell whether it is still current.
    auto target = std::make_shared<const Logger>(logger);
    std::shared_ptr<const Logger> previous;
    {
        std::lock_guard lock(g_mu);
        previous = std::exchange(g_target, target);
    }
    return [target, previous] {
        std::lock_guard lock(g_mu);
        // Only the redirection still in place is undone.
        if (g_target == target) g_target = previous;
    };
}

}  // namespace zevo::utils::log
