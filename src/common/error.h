// Errors as values: a message, an optional identity (for sentinel errors such as
// cancellation), an optional wrapped cause and, for batches, a joined list.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zevo::common {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : msg_(std::move(message)) {}

    // A sentinel is a named error that callers test for with Is(); every copy of
    // it, and every error that wraps it, answers Is() for it.
    static Error Sentinel(std::string message);

    // The whole message, causes included (as the wrapping texts read).
    const std::string& Message() const { return msg_; }
    const std::string& what() const { return msg_; }

    // Wraps cause under a context: "context: cause".
    static Error Wrap(const Error& cause, std::string_view context);
    // Wraps cause with a message of the caller's making (the cause's text is
    // expected to be part of it, as in "%s is %w").
    static Error WrapWith(const Error& cause, std::string message);

    // Joins independent failures: the messages one per line, Is() searching all.
    // An empty list gives an empty error (test with IsEmpty before use).
    static Error Join(std::vector<Error> errors);

    bool Is(const Error& target) const;
    const Error* Cause() const { return cause_.get(); }
    const std::vector<Error>& Joined() const { return joined_; }
    bool IsJoined() const { return !joined_.empty(); }

private:
    std::string msg_;
    std::uint64_t id_ = 0;
    std::shared_ptr<const Error> cause_;
    std::vector<Error> joined_;
};

// Formats a new error printf-style through {fmt}.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps cause with a formatted context: Wrapf(cause, "zip entry {}", name) reads
// "zip entry name: cause".
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
    return Error::Wrap(cause, fmt::format(f, std::forward<Args>(args)...));
}

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected<Error>(Errorf(f, std::forward<Args>(args)...));
}
inline Status Ok() { return {}; }

// Sentinels of general use.
const Error& ErrCanceled();   // "context canceled"
const Error& ErrNotExist();   // "file does not exist"

// An error from errno for an operation on a path, reading like
// "open /x/y: no such file or directory"; ENOENT also answers Is(ErrNotExist()).
Error ErrnoError(std::string_view op, std::string_view path, int err);

}  // namespace zevo::common

template <>
struct fmt::formatter<zevo::common::Error> : fmt::formatter<std::string_view> {
    auto format(const zevo::common::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.Message(), ctx);
    }
};
