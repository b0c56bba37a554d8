#include "common/error.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace zevo::common {

Error Error::Sentinel(std::string message) {
    Error e(std::move(message));
    // Each sentinel gets a distinct identity that survives copying.
    static std::atomic<std::uint64_t> next{1};
    e.id_ = next.fetch_add(1);
    return e;
}

Error Error::Wrap(const Error& cause, std::string_view context) {
    Error e(fmt::format("{}: {}", context, cause.msg_));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

Error Error::WrapWith(const Error& cause, std::string message) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

Error Error::Join(std::vector<Error> errors) {
    Error e;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) e.msg_ += '\n';
        e.msg_ += errors[i].msg_;
    }
    e.joined_ = std::move(errors);
    return e;
}

bool Error::Is(const Error& target) const {
    if (target.id_ == 0) return false;
    if (id_ == target.id_) return true;
    if (cause_ && cause_->Is(target)) return true;
    for (const auto& j : joined_)
        if (j.Is(target)) return true;
    return false;
}

const Error& ErrCanceled() {
    static const Error e = Error::Sentinel("context canceled");
    return e;
}

const Error& ErrNotExist() {
    static const Error e = Error::Sentinel("file does not exist");
    return e;
}

Error ErrnoError(std::string_view op, std::string_view path, int err) {
    std::string text = fmt::format("{} {}: {}", op, path, std::strerror(err));
    // Go's messages are lower-case ("no such file or directory").
    if (auto pos = text.rfind(": "); pos != std::string::npos && pos + 2 < text.size())
        text[pos + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos + 2])));
    if (err == ENOENT) return Error::WrapWith(ErrNotExist(), std::move(text));
    return Error(std::move(text));
}

}  // namespace zevo::common
