// The configuration processor's entry point: takes a YAML text and gives the processed
// text. Values that hold template actions are to be expanded here (see process.cpp); the
// keys named with WithDoNotExpandField keep their values verbatim.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::setloom {

struct ProcessingOptions {
    std::string root_dir;                     // project directory offered to templates; empty: the working directory
    std::vector<std::string> args;            // arguments offered to templates
    std::set<std::string, std::less<>> do_not_expand;  // key names whose values are never expanded
};

// Options are applied in order to a fresh ProcessingOptions.
using ProcessingOption = std::function<void(ProcessingOptions&)>;

ProcessingOption WithDoNotExpandField(std::string name);

// The options after applying them, with root_dir filled from the working directory when
// empty ("unable to get current working directory: ...").
common::Result<ProcessingOptions> ApplyOptions(const std::vector<ProcessingOption>& options);

// Parses the source (its YAML error is returned as it is) and returns the processed text.
common::Result<std::string> Process(std::string_view source, const std::vector<ProcessingOption>& options = {});

}  // namespace zevo::setloom
