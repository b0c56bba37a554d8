// The bounds of the execution in progress, for the engine and the functions it calls.
// Going past one throws LimitExceeded, which the engine turns into an execution error.
#pragma once

#include <cstdint>
#include <string>

#include "tmpl/template.h"

namespace zevo::tmpl::detail {

struct LimitExceeded {
    std::string message;
};

// The limits of the execution running on this thread (the defaults outside one).
const Limits& ActiveLimits();

// Makes limits the active ones and counts steps against them until destroyed.
class LimitScope {
public:
    explicit LimitScope(const Limits& limits);
    ~LimitScope();
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;

private:
    const Limits* limits_;
    std::uint64_t steps_ = 0;
    LimitScope* outer_;
    friend void Charge(std::uint64_t steps);
};

// Counts work against the step limit of the running execution (nothing outside one).
void Charge(std::uint64_t steps);
// Throws when a text or value of size bytes, or of depth levels, would pass the limits.
void CheckSize(std::uint64_t bytes);
void CheckDepth(std::uint64_t depth);
// Throws when out has grown past the size limit.
inline void CheckGrowth(const std::string& out) {
    if (out.size() > ActiveLimits().max_size) CheckSize(out.size());
}

std::string SizeMessage();
std::string DepthMessage();
std::string StepsMessage();

}  // namespace zevo::tmpl::detail
