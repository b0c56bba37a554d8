// Expansion of template values in a YAML text.
//
// The text is read into a node tree; every string value directly under a mapping key that
// may hold a template ("{{" and a later "}}" on one line) and whose key is not excluded is
// run as a template over the processor's Values, its output is read as YAML, and the
// resulting node is written into the text in place of the old value. Only the replaced
// values change: comments, quoting and layout of everything else stay byte for byte.
#include "setloom/process.h"

#include <optional>

#include "common/quote.h"
#include "common/paths.h"
#include "setloom/splice.h"
#include "tmpl/template.h"
#include "utils/yaml/yaml.h"

namespace zevo::setloom {

using common::Error;
using common::Fail;
using common::Ok;
using common::Result;
using common::Status;
using utils::yaml::Node;
using utils::yaml::NodeKind;
using utils::yaml::Style;

ProcessingOption WithDoNotExpandField(std::string name) {
    return [name = std::move(name)](ProcessingOptions& o) { o.do_not_expand.insert(name); };
}

common::Result<ProcessingOptions> ApplyOptions(const std::vector<ProcessingOption>& options) {
    ProcessingOptions opts;
    for (const auto& o : options) o(opts);
    if (opts.root_dir.empty()) {
        auto wd = common::AbsPath("");
        if (!wd) return common::Fail(common::Error::Wrap(wd.error(), "unable to get current working directory"));
        opts.root_dir = std::move(*wd);
    }
    return opts;
}

Values NewValues(const ProcessingOptions& options) {
    Values v(options.lookups);
    v.ProjectDir = options.root_dir;
    v.Arguments = options.args;
    v.Containerized = IsContainerized();
    v.Testing = false;
    v.CPUs = ProcessorCount();
    v.ARCH = std::string(BuildArch());
    v.OS = std::string(BuildOS());
    return v;
}

bool PossiblyTemplate(std::string_view text) {
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t nl = text.find('\n', line);
        std::string_view l = text.substr(line, nl == std::string_view::npos ? std::string_view::npos : nl - line);
        if (auto open = l.find("{{"); open != std::string_view::npos && l.find("}}", open + 2) != std::string_view::npos)
            return true;
        if (nl == std::string_view::npos) break;
        line = nl + 1;
    }
    return false;
}

namespace {

bool IsPlainData(std::string_view tag) {
    return tag == "!!bool" || tag == "!!null" || tag == "!!int" || tag == "!!float";
}

class Expander {
public:
    Expander(std::string_view text, const ProcessingOptions& opts, Values values)
        : text_(text), opts_(opts), values_(std::move(values)) {}

    // Children first, then the node itself, as a key or as a value of its mapping.
    Status Walk(const Node& n, const Node* parent, bool odd) {
        for (std::size_t i = 0; i < n.children.size(); ++i)
            if (auto s = Walk(*n.children[i], &n, i % 2 == 1); !s) return s;
        if (parent == nullptr || parent->kind != NodeKind::Mapping) return Ok();
        if (!odd) {
            key_ = &n;
            return Ok();
        }
        if (n.kind != NodeKind::Scalar || key_ == nullptr || utils::yaml::ShortTag(n) != "!!str" ||
            !PossiblyTemplate(n.value) || opts_.do_not_expand.contains(key_->value))
            return Ok();
        return Expand(n, *key_, *parent);
    }

    Result<std::string> Finish() {
        if (empty_) return Fail(*empty_);
        return detail::ApplyEdits(text_, edits_);
    }

    // Whether the walk changed nothing.
    bool Unchanged() const { return edits_.empty() && !empty_; }

private:
    Status Expand(const Node& value, const Node& key, const Node& parent) {
        const std::string& name = key.value;
        auto t = tmpl::Parse(name, value.value, ProcessorFuncs());
        if (!t) return Fail(t.error());
        values_.Name = name;
        auto out = t->Execute(values_.AsTemplateData());
        if (!out) return Fail(out.error());

        auto doc = utils::yaml::Parse(*out);
        if (!doc) {
            if (!doc.error().Is(utils::yaml::ErrEndOfInput())) return Fail(doc.error());
        }
        const Node* produced = doc ? doc->Content() : nullptr;
        if (produced == nullptr) {
            // Nothing to put in the value's place: the text cannot be written. The walk goes
            // on, so that a failing template further on is still the error reported.
            if (!empty_)
                empty_ = common::Errorf("yaml: line {}: the template of {} produced no value to write", value.start.line,
                                        common::Quote(name));
            return Ok();
        }

        Node repl = *produced;
        const bool own_style = !repl.tag.empty() || (repl.kind == NodeKind::Scalar && repl.style != Style::Plain) ||
                               (repl.kind != NodeKind::Scalar && repl.style == Style::Flow);
        if (!own_style && repl.kind == NodeKind::Scalar) {
            // Data (numbers, booleans, null) is written plain even where the template was
            // quoted, so that it is read back with its type; text keeps the old quoting.
            if (!IsPlainData(utils::yaml::ShortTag(repl))) repl.style = value.style;
        }
        // An alias elsewhere may name the old value's anchor: keep it unless the new
        // value brings its own.
        if (repl.anchor.empty()) repl.anchor = value.anchor;
        return detail::SpliceValue(text_, parent, key, value, repl, edits_);
    }

    std::string_view text_;
    const ProcessingOptions& opts_;
    Values values_;
    const Node* key_ = nullptr;
    std::vector<detail::Edit> edits_;
    std::optional<Error> empty_;
};

}  // namespace

common::Result<Processed> ProcessKeepingTree(std::string_view source, const std::vector<ProcessingOption>& options) {
    auto opts = ApplyOptions(options);
    if (!opts) return common::Fail(opts.error());
    auto doc = utils::yaml::Parse(source);
    if (!doc) return common::Fail(doc.error());
    Expander ex(source, *opts, NewValues(*opts));
    if (auto s = ex.Walk(doc->Root(), nullptr, false); !s) return Fail(s.error());
    const bool unchanged = ex.Unchanged();
    auto text = ex.Finish();
    if (!text) return Fail(text.error());
    Processed out{std::move(*text), std::nullopt};
    if (unchanged) out.tree = std::move(*doc);
    return out;
}

common::Result<std::string> Process(std::string_view source, const std::vector<ProcessingOption>& options) {
    auto processed = ProcessKeepingTree(source, options);
    if (!processed) return Fail(processed.error());
    return std::move(processed->text);
}

}  // namespace zevo::setloom
