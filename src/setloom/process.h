// setloom is the configuration processor (records, sanitising, validation, templates in YAML).
//
// The configuration processor's entry point: takes a YAML text and gives the processed
// text. String values directly under a mapping key that hold a template action ("{{" and
// a later "}}" on one line) are expanded over Values (values.h) and read back as YAML, so
// a template may give a number, a boolean, a list or a mapping; the keys named with
// WithDoNotExpandField keep their values verbatim. Everything that is not expanded,
// comments included, comes back byte for byte.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "setloom/values.h"
#include "utils/yaml/yaml.h"

namespace zevo::setloom {

struct ProcessingOptions {
    std::string root_dir;                     // project directory offered to templates; empty: the working directory
    std::vector<std::string> args;            // arguments offered to templates
    std::set<std::string, std::less<>> do_not_expand;  // key names whose values are never expanded
    NetLookups lookups = PlatformLookups();            // behind .Hostname and .IPv4 (replaceable in tests)
};

// Options are applied in order to a fresh ProcessingOptions.
using ProcessingOption = std::function<void(ProcessingOptions&)>;

ProcessingOption WithDoNotExpandField(std::string name);

// The options after applying them, with root_dir filled from the working directory when
// empty ("unable to get current working directory: ...").
common::Result<ProcessingOptions> ApplyOptions(const std::vector<ProcessingOption>& options);

// The template data for these options (Name empty): ProjectDir and Arguments from the
// options, the platform facts of the build and the machine.
Values NewValues(const ProcessingOptions& options);

// Whether a text may hold a template: "{{" and a later "}}" on the same line.
bool PossiblyTemplate(std::string_view text);

// Parses the source and returns the processed text. Errors are returned as they come: the
// source's YAML error, "unable to get current working directory: ...", a template's parse
// or execution error (freeLocalPort's included), the YAML error of a template's output,
// and "yaml: line N: the template of "key" produced no value to write" for an output that
// is empty or white space only.
common::Result<std::string> Process(std::string_view source, const std::vector<ProcessingOption>& options = {});

// Process's result together with the tree the source was read into, kept when nothing
// was expanded (the text is then the source byte for byte), so that a reader of the
// result need not parse it again; tree is empty when the text differs from the source.
struct Processed {
    std::string text;
    std::optional<utils::yaml::Document> tree;
};
common::Result<Processed> ProcessKeepingTree(std::string_view source,
                                             const std::vector<ProcessingOption>& options = {});

}  // namespace zevo::setloom
