/*
 * Ties a template's text to its parse tree and runs that tree over data, leaving the parsing and
 * the execution proper to the two functions declared in detail. Parse fills a Tree and hands it to
 * a Template, which from then on only reads it. Parse and execution failures are told apart by two
 * sentinel errors, looked for by IsParseError and IsExecError.
 */
#include "tmpl/template.h"

#include "tmpl/node.h"

namespace zevo::tmpl {

namespace detail {
Result<std::unique_ptr<ListNode>> ParseTree(Tree& tree, const FuncMap& funcs);
Status ExecuteTree(const Tree& tree, std::string& out, const Value& data, const Limits& limits);
}  // namespace detail

const Error& ErrParseSentinel() {
    static const Error e = Error::Sentinel("template parse error");
    return e;
}

const Error& ErrExecSentinel() {
    static const Error e = Error::Sentinel("template execution error");
    return e;
}

bool IsParseError(const Error& err) { return err.Is(ErrParseSentinel()); }
bool IsExecError(const Error& err) { return err.Is(ErrExecSentinel()); }

const std::string& Template::Name() const {
    static const std::string kNone;
    return tree_ ? tree_->name : kNone;
}

Result<std::string> Template::Execute(const Value& data, const Limits& limits) const {
    if (!tree_) return common::Fail(Error::WrapWith(ErrExecSentinel(), "template: no template was parsed"));
    std::string out;
    // Only a starting capacity; the output may grow past it.
    out.reserve(tree_->text.size() + 16);
    if (auto st = detail::ExecuteTree(*tree_, out, data, limits); !st) return common::Fail(st.error());
    return out;
}

Status Template::ExecuteTo(std::string& out, const Value& data, const Limits& limits) const {
    if (!tree_) return common::Fail(Error::WrapWith(ErrExecSentinel(), "template: no template was parsed"));
    return detail::ExecuteTree(*tree_, out, data, limits);
}

Result<Template> Parse(std::string name, std::string_view text, const FuncMap& funcs) {
    auto tree = std::make_shared<detail::Tree>();
    tree->name = std::move(name);
    // The tree keeps its own copy, so the caller's view need not outlive this call.
    tree->text.assign(text);
    auto root = detail::ParseTree(*tree, funcs);
    if (!root) return common::Fail(root.error());
    tree->root = std::move(*root);
    Template t;
    t.tree_ = std::move(tree);
    return t;
}

}  // namespace zevo::tmpl
