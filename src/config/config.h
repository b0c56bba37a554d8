// Loading, reading and writing the configuration, and the built-in configuration text
// and stylesheet.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/model.h"
#include "setloom/process.h"

namespace zevo::config {

// The built-in configuration text: commented YAML holding every key with its default.
std::string_view ConfigTmpl();
// The built-in stylesheet, used unless document.stylesheet_path names another.
std::string_view DefaultStylesheet();

// The processing options every load uses: the eight keys whose values are templates
// expanded later (output_name_template, title_template, creator_name_template,
// authors_template, backlink_template, label_template, destination_template,
// panic_destination_template) are kept verbatim.
const std::vector<setloom::ProcessingOption>& RequiredOptions();

// Builds the run's configuration: the built-in text, processed and decoded; then the file
// at path (when not empty) decoded over it; then sanitised, validated and its page frame
// checked. options follow RequiredOptions(). Errors are wrapped as
// "failed to process configuration template: ...", "failed to read config file: ..." or
// "failed to process configuration file: ...", over "failed to decode configuration
// data: ...", "failed to sanitize configuration: ..." or "failed to validate
// configuration: ...".
common::Result<Config> LoadConfiguration(std::string_view path,
                                         const std::vector<setloom::ProcessingOption>& options = {});

// Strict decoding of one YAML document over cfg: only what the text names changes, a
// list replaces the whole list, null keeps settings and sections but empties a list.
// Unknown keys and values of the wrong type are reported together, a line each; a
// repeated key or an enumeration name that does not parse stops at once. Errors are
// wrapped as "failed to decode configuration data: ...".
common::Status Decode(std::string_view text, Config& cfg);

// The whole configuration as YAML (four spaces per level, keys in field order).
// Errors: "failed to marshal config to yaml: ...".
common::Result<std::string> Dump(const Config& cfg);

// Removes every NUL, "/" and ":", every control character (C0, DEL, C1) and bidirectional
// override or isolate, and then all leading "."; an empty result gives "_bad_file_name_".
std::string CleanFileName(std::string_view name);

// True when the stream's file descriptor is a terminal.
bool EnableColorOutput(std::FILE* stream);

}  // namespace zevo::config
