// Destinations of the files a run makes besides its books: the log file, the panic log
// and the debug report. Their templates are expanded once at start, over values taken
// from a pre-parse of the raw command line (the invocation is known before the command
// line is parsed).
//
// The start hook, after LoadConfiguration:
//   auto values = config::InvocationArtifactValues(env.Started(), "zevo", raw_args_after_program_name);
//   if (auto s = config::ResolveArtifactTemplates(cfg, values); !s)
//       return Fail(Error::Wrap(s.error(), "unable to prepare artifact paths"));
// then cfg.Logging.FileLogger.Destination(), .PanicDestination() and
// cfg.Reporting.Destination() hold the paths (empty: no such file).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/enums.h"
#include "common/error.h"
#include "config/model.h"
#include "tmpl/value.h"

namespace zevo::config {

// The invocation, as far as the destination templates see it.
struct ArtifactTemplateValues {
    std::chrono::system_clock::time_point Started{};  // the program's start time
    std::string Command;                              // the command word
    common::OutputFmt Format = common::OutputFmtEpub2;  // convert's output format
    std::string Source;                               // convert's SOURCE, or empty
    std::string OutputDir;                            // convert's destination folder

    // A zero Started becomes now, an empty Command "unknown", an empty OutputDir ".".
    ArtifactTemplateValues WithDefaults() const;
};

// The data a destination template sees (.AppName and so on).
struct ArtifactTemplateContext {
    std::string Context;  // dotted name of the field being expanded
    std::string AppName;  // "zevo"
    std::int64_t PID = 0;
    std::string Hostname;  // empty when it cannot be had
    std::chrono::system_clock::time_point Started{};
    std::string Unique;  // local start time and process id: 20261217T015500.4711
    std::string Command;
    std::string Format;      // the format's name with convert, else empty
    std::string SourceFile;  // base name of Source without its last extension
    std::string OutputDir;   // absolute form of OutputDir

    // The context for one field (values completed with WithDefaults first).
    static ArtifactTemplateContext For(std::string_view field, const ArtifactTemplateValues& values);
    // The record templates see, typed "config.ArtifactTemplateContext".
    tmpl::Value AsTemplateData() const;
};

// Pre-parse of the raw arguments (after the program name).

// The command word and its position among args, or empty and -1. Global options are
// skipped, "-c"/"--c"/"-config"/"--config" with their value when it is a separate
// argument; an empty argument where the word should be counts as none.
struct InvocationCommand {
    std::string word;
    int position = -1;
};
InvocationCommand PreparseInvocationCommand(std::span<const std::string> args);

struct ConvertInvocation {
    std::string source;
    common::OutputFmt format = common::OutputFmtEpub2;
    std::string output_dir;
};
// Source, format and destination folder from the arguments after "convert".
ConvertInvocation PreparseConvertInvocation(std::span<const std::string> args);
// Source is the first positional; the folder is that of the output file when one is
// given, else the second positional when not empty, else ".".
ConvertInvocation ConvertPositionalValues(std::span<const std::string> positionals, common::OutputFmt format,
                                          std::string_view output_file);
// Whether a convert option written without "=" takes the next argument as its value.
bool ConvertFlagTakesValue(std::string_view arg);

// The invocation values for a start hook running for the root command root_command.
ArtifactTemplateValues InvocationArtifactValues(std::chrono::system_clock::time_point started,
                                                std::string_view root_command, std::span<const std::string> args);

// Expansion.

// Base name of source without its last extension ("" for an empty source).
std::string SourceFile(std::string_view source);

// Expands one destination template: parse (error "unable to parse template field F: ..."),
// execute over the context (error "unable to execute template field F: ..."), trim. An
// empty result is the empty path: no error, nothing created. Otherwise the path is
// cleaned and its folder created with 0755 ("unable to create directory for template
// field F: ..."). An empty template gives the empty path.
common::Result<std::string> ExpandArtifactTemplate(std::string_view field, std::string_view text,
                                                   const ArtifactTemplateValues& values);

// Makes OutputDir absolute ("unable to resolve artifact output directory: ..."), gives
// the panic-log template its default "{{ .AppName }}-panic.log" when it is empty while
// the log-file template is not, then expands the log-file, panic-log and report templates
// in this order into the configuration's resolved destinations; the first failure stops.
common::Status ResolveArtifactTemplates(Config& cfg, const ArtifactTemplateValues& values);

}  // namespace zevo::config
