// The convert command's action: turns the command's options into run settings and
// converts every book that SOURCE names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace zevo::convert {

// The parsed convert command line.
struct Options {
    // The positional arguments as given: SOURCE, then DESTINATION; any further ones
    // are extra (warned about and ignored).
    std::vector<std::string> args;
    // --to: the output format name, unparsed ("epub2" when not given).
    std::string to = "epub2";
    bool ebook = false;                  // --ebook/--eb
    std::string asin;                    // --asin, unnormalised
    std::optional<std::string> kfx_compression;  // --kfx-compression, when given
    bool no_cover = false;               // --no-cover
    std::string output_file;             // --output-file/-o
    bool nodirs = false;                 // --nodirs/--nd
    bool overwrite = false;              // --overwrite/--ow
    std::optional<std::string> force_zip_cp;     // --force-zip-cp, when given
    // The global --config/-c path ("" without a configuration file).
    std::string config_file;
};

// Runs the conversion; its error is the command's result. The environment in ctx
// holds the loaded configuration, the debug report and the root logger.
common::Status Run(const common::Context& ctx, const Options& opts);

}  // namespace zevo::convert
