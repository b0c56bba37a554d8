// Panics: states a correct program never reaches. They throw Panic, which carries a
// backtrace; the per-book driver catches it and turns it into that book's error.
#pragma once

#include <exception>
#include <string>

namespace zevo::common {

class Panic : public std::exception {
public:
    explicit Panic(std::string message);
    const char* what() const noexcept override { return msg_.c_str(); }
    const std::string& Message() const { return msg_; }
    // The call stack at the point of the panic, one frame a line.
    const std::string& Stack() const { return stack_; }

private:
    std::string msg_;
    std::string stack_;
};

[[noreturn]] void ThrowPanic(std::string message);

// The current call stack as text, one frame a line (glibc backtrace).
std::string CaptureStack(int skip = 1);

}  // namespace zevo::common
