#include "setloom/process.h"

#include "setloom/paths.h"
#include "utils/yaml/yaml.h"

namespace zevo::setloom {

ProcessingOption WithDoNotExpandField(std::string name) {
    return [name = std::move(name)](ProcessingOptions& o) { o.do_not_expand.insert(name); };
}

common::Result<ProcessingOptions> ApplyOptions(const std::vector<ProcessingOption>& options) {
    ProcessingOptions opts;
    for (const auto& o : options) o(opts);
    if (opts.root_dir.empty()) {
        auto wd = AbsPath("");
        if (!wd) return common::Fail(common::Error::Wrap(wd.error(), "unable to get current working directory"));
        opts.root_dir = std::move(*wd);
    }
    return opts;
}

common::Result<std::string> Process(std::string_view source, const std::vector<ProcessingOption>& options) {
    auto opts = ApplyOptions(options);
    if (!opts) return common::Fail(opts.error());
    auto doc = utils::yaml::Parse(source);
    if (!doc) return common::Fail(doc.error());
    // Template expansion belongs here: walk the tree, and for every string value directly
    // under a mapping key that may hold a template (a "{{" and a later "}}" on one line)
    // and whose key is not in opts->do_not_expand, expand it and splice the result into
    // the text in place of the value's span (its start and end marks). Until then every
    // value is kept, so the text comes back as it was given.
    return std::string(source);
}

}  // namespace zevo::setloom
