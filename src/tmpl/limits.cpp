/*
 * Keeps one stack of limit scopes per thread and throws LimitExceeded when work passes the bounds
 * of the innermost one. A scope pushes itself on construction and restores the outer one on
 * destruction, so scopes must end in reverse order on the thread that opened them. Without a
 * scope, steps go uncounted while the size and depth checks use the defaults.
 */
#include "tmpl/limits.h"

#include <fmt/format.h>

namespace zevo::tmpl::detail {

namespace {
thread_local LimitScope* t_scope = nullptr;
thread_local const Limits* t_limits = nullptr;
const Limits kDefaults;
}  // namespace

const Limits& ActiveLimits() { return t_limits != nullptr ? *t_limits : kDefaults; }

LimitScope::LimitScope(const Limits& limits) : limits_(&limits), outer_(t_scope) {
    t_scope = this;
    t_limits = limits_;
}

LimitScope::~LimitScope() {
    t_scope = outer_;
    t_limits = outer_ != nullptr ? outer_->limits_ : nullptr;
}

void Charge(std::uint64_t steps) {
    LimitScope* s = t_scope;
    if (s == nullptr) return;
    // Saturates at the maximum, since a wrapped sum would look small and pass the check below.
    s->steps_ = steps > UINT64_MAX - s->steps_ ? UINT64_MAX : s->steps_ + steps;
    if (s->steps_ > s->limits_->max_steps) throw LimitExceeded{StepsMessage()};
}

void CheckSize(std::uint64_t bytes) {
    if (bytes > ActiveLimits().max_size) throw LimitExceeded{SizeMessage()};
}

void CheckDepth(std::uint64_t depth) {
    if (depth > ActiveLimits().max_depth) throw LimitExceeded{DepthMessage()};
}

std::string SizeMessage() {
    return fmt::format("produced text or value exceeds the limit of {} bytes", ActiveLimits().max_size);
}
std::string DepthMessage() {
    return fmt::format("value nesting exceeds the limit of {} levels", ActiveLimits().max_depth);
}
std::string StepsMessage() {
    return fmt::format("execution exceeds the limit of {} steps", ActiveLimits().max_steps);
}

}  // namespace zevo::tmpl::detail
