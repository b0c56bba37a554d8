// Destinations of the log file, the panic log and the debug report.
#include "config/artifacts.h"

#include <unistd.h>

#include <climits>
#include <ctime>

#include "common/strings.h"
#include "common/paths.h"
#include "tmpl/template.h"

namespace zevo::config {

using common::Error;
using common::Fail;
using common::Ok;
using common::Result;
using common::Status;

namespace {

constexpr std::string_view kAppName = "zevo";
constexpr std::string_view kDefaultPanicTemplate = "{{ .AppName }}-panic.log";
// These dotted names are visible to users: ExpandArtifactTemplate uses each as the parsed
// template's name, as .Context inside it and in its error texts.
constexpr std::string_view kLogField = "logging.file.destination_template";
constexpr std::string_view kPanicField = "logging.file.panic_destination_template";
constexpr std::string_view kReportField = "reporting.destination_template";

// An argument split at its first "=".
struct Arg {
    std::string_view name;
    std::string_view value;
    bool has_value = false;
};

// Cuts at the first "=" only, so "--to=a=b" gives the name "--to" and the value "a=b". "--to="
// sets has_value with an empty value, while "--to" leaves it false; callers look at the next
// argument only in the second case. The views point into the argument, which must outlive the Arg.
Arg Split(std::string_view a) {
    auto eq = a.find('=');
    if (eq == std::string_view::npos) return Arg{a, {}, false};
    return Arg{a.substr(0, eq), a.substr(eq + 1), true};
}

std::string HostName() {
    // The buffer starts zeroed and gethostname is told of one byte less, so a final NUL remains
    // even when a long name is cut off without one.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string UniqueStamp(std::chrono::system_clock::time_point t, std::int64_t pid) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 202612.
    return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, pid);
}

}  // namespace

ArtifactTemplateValues ArtifactTemplateValues::WithDefaults() const {
    ArtifactTemplateValues v = *this;
    // The clock's epoch serves as the mark for "not set", so a real start time must differ from
    // it.
    if (v.Started == std::chrono::system_clock::time_point{}) v.Started = std::chrono::system_clock::now();
    if (v.Command.empty()) v.Command = "unknown";
    if (v.OutputDir.empty()) v.OutputDir = ".";
    return v;
}

ArtifactTemplateContext ArtifactTemplateContext::For(std::string_view field, const ArtifactTemplateValues& values) {
    ArtifactTemplateValues v = values.WithDefaults();
    ArtifactTemplateContext c;
    c.Context = std::string(field);
    c.AppName = std::string(kAppName);
    c.PID = static_cast<std::int64_t>(::getpid());
    c.Hostname = HostName();
    c.Started = v.Started;
    c.Unique = UniqueStamp(v.Started, c.PID);
    c.Command = v.Command;
    // Format holds OutputFmtEpub2 for other commands too, so it is passed on only for convert;
    // elsewhere a template sees an empty text.
    if (v.Command == "convert") c.Format = common::String(v.Format);
    // The qualifier is needed: inside this member function a bare SourceFile would name the data
    // member and hide the free function.
    c.SourceFile = config::SourceFile(v.Source);
    auto abs = common::AbsPath(v.OutputDir);
    // This function has no way to report an error, so a folder that cannot be resolved is kept as
    // given. ResolveArtifactTemplates resolves it beforehand and does report the failure.
    c.OutputDir = abs ? std::move(*abs) : v.OutputDir;
    return c;
}

// The quoted names are what templates write after the dot, so renaming one breaks configured
// templates that use it. Started is handed over in local time, matching the digits in Unique.
tmpl::Value ArtifactTemplateContext::AsTemplateData() const {
    return tmpl::Record("config.ArtifactTemplateContext")
        .Field("Context", Context)
        .Field("AppName", AppName)
        .Field("PID", PID)
        .Field("Hostname", Hostname)
        .Field("Started", tmpl::Time::Local(Started))
        .Field("Unique", Unique)
        .Field("Command", Command)
        .Field("Format", Format)
        .Field("SourceFile", SourceFile)
        .Field("OutputDir", OutputDir);
}

// Takes the first argument that is neither an option nor the value of a config option. For {"-c",
// "my.yaml", "convert", "a.fb2"} it skips two arguments and returns "convert" with position 2.
// Another global option with a separate value would have to be listed here, or its value would
// pass for the command word.
InvocationCommand PreparseInvocationCommand(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        Arg a = Split(args[i]);
        // "--config=my.yaml" carries its value, so it fails this test and is skipped below as a
        // single argument.
        if (!a.has_value && (a.name == "--config" || a.name == "-config" || a.name == "--c" || a.name == "-c")) {
            ++i;  // its value
            continue;
        }
        if (a.name.starts_with('-')) continue;
        if (args[i].empty()) return {};
        return InvocationCommand{args[i], static_cast<int>(i)};
    }
    return {};
}

// The list has to follow the convert options that take values: without "asin", the arguments
// {"--asin", "X", "book.fb2"} would yield "X" as the source. "to" is absent because the caller
// handles it earlier.
bool ConvertFlagTakesValue(std::string_view arg) {
    while (arg.starts_with('-')) arg.remove_prefix(1);
    return arg == "c" || arg == "o" || arg == "asin" || arg == "config" || arg == "output-file" ||
           arg == "force-zip-cp" || arg == "kfx-compression";
}

// Sorts the arguments into format, output file and positionals in one pass and lets
// ConvertPositionalValues combine them. It reports no errors: what it cannot use falls back to a
// default or is skipped.
ConvertInvocation PreparseConvertInvocation(std::span<const std::string> args) {
    std::vector<std::string> positionals;
    common::OutputFmt format = common::OutputFmtEpub2;
    std::string output_file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& raw = args[i];
        if (raw == "--") {
            // Everything after "--" is positional, even a name that starts with "-"; the + 1
            // leaves out the "--" itself.
            positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // A lone "-" must be caught before the general test for a leading "-", which would drop it
        // as an option.
        if (raw == "-") {
            positionals.push_back(raw);
            continue;
        }
        Arg a = Split(raw);
        if (a.name == "--to" || a.name == "-to") {
            std::string_view value = a.value;
            bool present = a.has_value;
            if (!present && i + 1 < args.size()) {
                // The next argument is consumed whatever it looks like, and advancing i keeps it
                // out of the positionals.
                value = args[++i];
                present = true;
            }
            // The last "--to" decides. A missing or unparsable value sets OutputFmtEpub2 even when
            // an earlier one had parsed.
            auto parsed = present ? common::ParseOutputFmt(value) : Result<common::OutputFmt>(common::OutputFmtEpub2);
            format = parsed ? *parsed : common::OutputFmtEpub2;
            continue;
        }
        if (a.name == "--output-file" || a.name == "-output-file" || a.name == "-o" || a.name == "--o") {
            if (a.has_value) {
                output_file = std::string(a.value);
            } else if (i + 1 < args.size()) {
                output_file = args[++i];
            } else {
                // As the last argument with no value, the option also cancels an earlier output
                // file, so the folder comes from the positionals again.
                output_file.clear();
            }
            continue;
        }
        if (raw.starts_with('-')) {
            if (!a.has_value && ConvertFlagTakesValue(raw) && i + 1 < args.size()) ++i;
            continue;
        }
        positionals.push_back(raw);
    }
    return ConvertPositionalValues(positionals, format, output_file);
}

ConvertInvocation ConvertPositionalValues(std::span<const std::string> positionals, common::OutputFmt format,
                                          std::string_view output_file) {
    ConvertInvocation c;
    c.format = format;
    // Without positionals the source stays empty, and so does .SourceFile in the templates.
    if (!positionals.empty()) c.source = positionals[0];
    if (!output_file.empty()) {
        c.output_dir = common::DirName(output_file);
    } else if (positionals.size() > 1 && !positionals[1].empty()) {
        c.output_dir = positionals[1];
    } else {
        c.output_dir = ".";
    }
    return c;
}

ArtifactTemplateValues InvocationArtifactValues(std::chrono::system_clock::time_point started,
                                                std::string_view root_command, std::span<const std::string> args) {
    ArtifactTemplateValues v;
    v.Started = started;
    v.Command = std::string(root_command);
    v.Format = common::OutputFmtEpub2;
    InvocationCommand cmd = PreparseInvocationCommand(args);
    // With no command word, root_command stays as the command and the source and folder stay
    // empty; WithDefaults later turns the folder into ".".
    if (cmd.position < 0) return v;
    v.Command = cmd.word;
    if (cmd.word == "convert") {
        // The + 1 steps over the command word. When "convert" is the last argument the offset
        // equals the size, which subspan allows, and the result is an empty span.
        ConvertInvocation c = PreparseConvertInvocation(args.subspan(static_cast<std::size_t>(cmd.position) + 1));
        v.Source = std::move(c.source);
        v.Format = c.format;
        v.OutputDir = std::move(c.output_dir);
    }
    return v;
}

// "books/my.story.fb2" gives "my.story", since only the last extension goes. "books/a.b/" gives
// "a.b": the extension search stops at the trailing slash and finds none. ".fb2" is all extension
// and gives an empty name.
std::string SourceFile(std::string_view source) {
    if (source.empty()) return {};
    // The last element (trailing slashes dropped), and the extension of the whole path.
    std::string_view base = source;
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    // A path of slashes alone has been reduced to "/" and stays so; cutting after its last slash
    // would leave nothing.
    if (base != "/") {
        if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    }
    std::string_view ext;
    for (std::size_t i = source.size(); i > 0 && source[i - 1] != '/'; --i) {
        if (source[i - 1] == '.') {
            ext = source.substr(i - 1);
            break;
        }
    }
    if (!ext.empty() && base.ends_with(ext)) base.remove_suffix(ext.size());
    return std::string(base);
}

Result<std::string> ExpandArtifactTemplate(std::string_view field, std::string_view text,
                                           const ArtifactTemplateValues& values) {
    // No template at all: no such file (an empty template would not execute).
    if (text.empty()) return std::string();
    auto t = tmpl::Parse(std::string(field), text, tmpl::GenericFuncs());
    if (!t) return Fail(common::Wrapf(t.error(), "unable to parse template field {}", field));
    auto out = t->Execute(ArtifactTemplateContext::For(field, values).AsTemplateData());
    if (!out) return Fail(common::Wrapf(out.error(), "unable to execute template field {}", field));
    // A template can switch its file off by producing only blanks, because the trimmed text is
    // tested before any folder is made.
    std::string_view path = common::TrimSpace(*out);
    if (path.empty()) return std::string();
    std::string cleaned = common::CleanPath(path);
    // Only the folder is created here, not the file itself.
    if (auto s = common::MkdirAll(common::DirName(cleaned), 0755); !s)
        return Fail(common::Wrapf(s.error(), "unable to create directory for template field {}", field));
    return cleaned;
}

Status ResolveArtifactTemplates(Config& cfg, const ArtifactTemplateValues& values) {
    // Filling the defaults once gives the three templates the same Started and therefore the same
    // Unique. ArtifactTemplateContext::For applies them again but finds the time already set.
    ArtifactTemplateValues v = values.WithDefaults();
    auto abs = common::AbsPath(v.OutputDir);
    if (!abs) return Fail(Error::Wrap(abs.error(), "unable to resolve artifact output directory"));
    v.OutputDir = std::move(*abs);

    LoggerConfig& file = cfg.Logging.FileLogger;
    // The default is written into cfg itself and expands to "zevo-panic.log". With both templates
    // empty nothing is filled in, and both paths come out empty.
    if (file.PanicDestinationTemplate.empty() && !file.DestinationTemplate.empty())
        file.PanicDestinationTemplate = std::string(kDefaultPanicTemplate);

    auto log = ExpandArtifactTemplate(kLogField, file.DestinationTemplate, v);
    if (!log) return Fail(log.error());
    file.SetDestination(std::move(*log));

    // A failure from here on returns with the log destination already stored in cfg and its folder
    // already created.
    auto panic = ExpandArtifactTemplate(kPanicField, file.PanicDestinationTemplate, v);
    if (!panic) return Fail(panic.error());
    file.SetPanicDestination(std::move(*panic));

    auto report = ExpandArtifactTemplate(kReportField, cfg.Reporting.DestinationTemplate, v);
    if (!report) return Fail(report.error());
    cfg.Reporting.SetDestination(std::move(*report));
    return Ok();
}

}  // namespace zevo::config
