// @media queries: the simplified query read from the prelude, and its evaluation.
#include "common/strings.h"
#include "css/detail.h"
#include "css/grammar.h"

namespace zevo::css {

namespace detail {

// Only identifiers count, lower-cased: an optional leading "not", the media type, then
// "and <name>" or "and not <name>" features; anything else is skipped.
MediaQuery ParseMediaQuery(std::span<const Token> prelude) {
    MediaQuery q;
    q.Raw = common::TrimSpace(Grammar::Text(prelude));
    std::vector<std::string> ids;
    for (const auto& t : prelude) {
        if (t.kind == TokenKind::Ident) ids.push_back(Lower(t.text));
    }
    if (ids.empty()) return q;
    std::size_t i = 0;
    if (ids[0] == "not") {
        q.Negated = true;
        i = 1;
    }
    if (i >= ids.size()) return q;
    q.Type = ids[i++];
    while (i < ids.size()) {
        if (ids[i] != "and") {
            ++i;
            continue;
        }
        if (i + 1 >= ids.size()) break;
        if (ids[i + 1] == "not") {
            if (i + 2 >= ids.size()) break;
            q.Features.push_back(MediaFeature{ids[i + 2], true});
            i += 3;
        } else {
            q.Features.push_back(MediaFeature{ids[i + 1], false});
            i += 2;
        }
    }
    return q;
}

}  // namespace detail

namespace {

bool ConditionHolds(std::string_view name, bool negated, const MediaContext& ctx) {
    const std::string n = common::AsciiLower(name);
    bool holds = false;
    if (n == "all" || n == "screen") {
        holds = true;
    } else if (n == "amzn-kf8") {
        holds = ctx.KF8;
    } else if (n == "amzn-et") {
        holds = ctx.ET;
    } else if (n == "zevo-pdf") {
        holds = ctx.ZEVOPDF;
    }
    return negated ? !holds : holds;
}

}  // namespace

bool MediaQuery::Evaluate(const MediaContext& ctx) const {
    if (!ConditionHolds(Type, Negated, ctx)) return false;
    for (const auto& f : Features) {
        if (!ConditionHolds(f.Name, f.Negated, ctx)) return false;
    }
    return true;
}

}  // namespace zevo::css
