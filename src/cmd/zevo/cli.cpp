/*
 * Parses an argument list against a tree of options and commands, and writes the help and version
 * texts from that same tree. Parse goes from left to right in one pass and remembers only the
 * current command and whether "--" has been seen. It prints nothing: the Invocation it returns
 * says whether to run, show help, show the version or report an error, and the caller acts on it.
 * Option values are stored as text under the option's main name, whichever alias was typed.
 */
#include "cmd/zevo/cli.h"

#include <algorithm>

#include <fmt/format.h>

namespace zevo::cmd {

using common::Error;

// Look up by main name, not alias. A name that was never stored reads as an empty string, the same
// as an empty value; IsSet tells whether the user gave one.
std::string OptionValues::Text(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

// Compares with "true" alone, which is enough because Parse turns every accepted spelling into
// "true" or "false" first.
bool OptionValues::Switch(std::string_view name) const { return Text(name) == "true"; }

// True only for options passed through Set; a default does not count as given.
bool OptionValues::IsSet(std::string_view name) const { return given_.contains(name); }

// A repeated option overwrites the earlier value, so the last one wins.
void OptionValues::Set(const OptionSpec& spec, std::string value) {
    values_[spec.name] = std::move(value);
    given_.insert(spec.name);
}

// try_emplace leaves an existing value alone. Command defaults are added after global options may
// have been parsed, so they cannot undo a value already given.
void OptionValues::SetDefault(const OptionSpec& spec) {
    values_.try_emplace(spec.name, spec.takes_value ? spec.default_value : "false");
}

namespace {

bool IsHelpName(std::string_view n) { return n == "help" || n == "h"; }
bool IsVersionName(std::string_view n) { return n == "version" || n == "v"; }

// The number of dashes plays no part: "-config" and "--c" both find the option config with alias
// c.
const OptionSpec* FindOption(const std::vector<OptionSpec>& options, std::string_view name) {
    for (const auto& o : options) {
        if (o.name == name) return &o;
        if (std::find(o.aliases.begin(), o.aliases.end(), name) != o.aliases.end()) return &o;
    }
    return nullptr;
}

// An argument that is an option: "-x..." or "--x...", but not "-" or "--".
bool LooksLikeOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-' && arg != "--"; }

// The views point into the argument they were split from and must not outlive it.
struct OptionArg {
    std::string_view written;  // the name with its dashes, as given
    std::string_view name;     // without the dashes
    bool has_value = false;
    std::string_view value;
};

// Splits at the first "=", so a value may contain more of them: "--to=a=b" gives name "to", value
// "a=b" and written "--to" (8 characters less 3 + 1). "--to=" has a value, an empty one.
OptionArg SplitOption(std::string_view arg) {
    OptionArg o;
    std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
    std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
        o.has_value = true;
        o.value = body.substr(eq + 1);
        body = body.substr(0, eq);
    }
    o.name = body;
    o.written = arg.substr(0, arg.size() - (o.has_value ? o.value.size() + 1 : 0));
    return o;
}

// Go's boolean spellings.
int ParseSwitchValue(std::string_view v) {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (auto t : kTrue)
        if (v == t) return 1;
    for (auto f : kFalse)
        if (v == f) return 0;
    // Kept apart from 0 so that Parse can reject a spelling such as "yes" instead of reading it as
    // false.
    return -1;
}

const CommandSpec* FindCommand(const AppSpec& app, std::string_view name) {
    for (const auto& c : app.commands)
        if (c.name == name) return &c;
    return nullptr;
}

// Keeps the options parsed so far. in_command tells RunApp whether the stop hook must run.
Invocation Failed(Invocation inv, Error err, bool in_command) {
    inv.kind = Invocation::Kind::Error;
    inv.error = std::move(err);
    inv.error_in_command = in_command;
    return inv;
}

}  // namespace

// The result points into app (command, help_for), so app must outlive it.
Invocation Parse(const AppSpec& app, std::span<const std::string> args) {
    Invocation inv;
    for (const auto& o : app.global_options) inv.options.SetDefault(o);

    const CommandSpec* cur = nullptr;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_done && arg == "--") {
            // Only the first "--" is dropped; a later one is an ordinary argument. The command
            // word may still follow it, as in "-- convert".
            options_done = true;
            continue;
        }
        if (!options_done && LooksLikeOption(arg)) {
            OptionArg oa = SplitOption(arg);
            // Help ends the parse at once, so mistakes further right go unreported, while an error
            // further left has already been returned.
            if (IsHelpName(oa.name)) {
                inv.kind = Invocation::Kind::Help;
                inv.help_for = cur;
                return inv;
            }
            // Recognized only before the command word. After it, "-v" is looked up like any other
            // option.
            if (cur == nullptr && IsVersionName(oa.name)) {
                inv.kind = Invocation::Kind::Version;
                return inv;
            }
            // The command's own options come first, then the global ones, so "convert -d" still
            // turns on debug. Short options are not bundled: "-dc" is looked up as "dc".
            const OptionSpec* spec = cur != nullptr ? FindOption(cur->options, oa.name) : nullptr;
            if (spec == nullptr) spec = FindOption(app.global_options, oa.name);
            if (spec == nullptr || oa.name.empty())
                return Failed(std::move(inv), common::Errorf("unknown option: {}", oa.written), cur != nullptr);
            if (spec->takes_value) {
                if (oa.has_value) {
                    inv.options.Set(*spec, std::string(oa.value));
                } else if (i + 1 < args.size()) {
                    // Takes the next argument whatever it looks like: "--to --debug" makes
                    // "--debug" the value. The increment keeps it from being parsed again.
                    inv.options.Set(*spec, args[++i]);
                } else {
                    return Failed(std::move(inv), common::Errorf("option needs a value: {}", oa.written),
                                  cur != nullptr);
                }
            } else {
                // A switch takes a value only through "=". In "--debug false" the switch is on and
                // "false" is treated as the next word.
                int v = oa.has_value ? ParseSwitchValue(oa.value) : 1;
                if (v < 0) {
                    return Failed(std::move(inv),
                                  common::Errorf("invalid value \"{}\" for option {}: expected true or false",
                                                 oa.value, oa.written),
                                  cur != nullptr);
                }
                inv.options.Set(*spec, v ? "true" : "false");
            }
            continue;
        }
        if (!inv.has_command_word) {
            inv.has_command_word = true;
            inv.command_word = arg;
            cur = FindCommand(app, arg);
            if (cur == nullptr) {
                // Nothing after an unknown command word is parsed, except that a help
                // option still asks for the root help.
                for (std::size_t j = i + 1; j < args.size(); ++j) {
                    if (!options_done && args[j] == "--") break;
                    if (!options_done && LooksLikeOption(args[j]) && IsHelpName(SplitOption(args[j]).name)) {
                        inv.kind = Invocation::Kind::Help;
                        return inv;
                    }
                }
                // The remaining arguments are kept raw, options and "--" included, and command
                // stays unset, which RunApp reads as an unknown command.
                inv.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
                return inv;
            }
            inv.command = cur;
            for (const auto& o : cur->options) inv.options.SetDefault(o);
            continue;
        }
        // Options and positional arguments may be mixed after the command word, until "--".
        inv.args.push_back(arg);
    }
    return inv;
}

namespace {

// The usage text without backticks, and the word that stood between them.
std::pair<std::string, std::string> SplitUsage(std::string_view usage) {
    std::string text;
    std::string placeholder;
    std::size_t open = usage.find('`');
    // A missing or single backtick leaves close at npos, and the usage is then returned unchanged.
    std::size_t close = open == std::string_view::npos ? open : usage.find('`', open + 1);
    if (close == std::string_view::npos) return {std::string(usage), ""};
    placeholder = std::string(usage.substr(open + 1, close - open - 1));
    text.append(usage.substr(0, open)).append(placeholder).append(usage.substr(close + 1));
    return {text, placeholder};
}

// Only one-letter names get a single dash, so the alias "eb" is shown as "--eb".
std::string DashedName(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

struct HelpRow {
    std::string label;
    std::string text;
};

// Repeats the placeholder after every name: config with alias c and `FILE` in its usage becomes
// "--config FILE, -c FILE". Without a placeholder the word is "value".
HelpRow OptionRow(const OptionSpec& o) {
    auto [text, placeholder] = SplitUsage(o.usage);
    if (o.takes_value && placeholder.empty()) placeholder = "value";
    std::string label;
    auto add = [&](std::string_view name) {
        if (!label.empty()) label += ", ";
        label += DashedName(name);
        if (o.takes_value) label += " " + placeholder;
    };
    add(o.name);
    for (const auto& a : o.aliases) add(a);
    if (o.takes_value && !o.default_value.empty()) text += fmt::format(" (default: \"{}\")", o.default_value);
    return {label, text};
}

// Aligns the texts within one call, two spaces after the widest label. With "convert" (7) and
// "dumpconfig" (10), convert is followed by 10 - 7 + 2 = 5 spaces.
void AppendRows(std::string& out, const std::vector<HelpRow>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.label.size());
    for (const auto& r : rows) {
        out += "   ";
        out += r.label;
        out.append(width - r.label.size() + 2, ' ');
        out += r.text;
        out += '\n';
    }
}

std::vector<HelpRow> OptionRows(const std::vector<OptionSpec>& options) {
    std::vector<HelpRow> rows;
    rows.reserve(options.size() + 2);
    for (const auto& o : options) rows.push_back(OptionRow(o));
    // Parse handles help by name, outside the option tables, so its row is added by hand, as
    // RootHelp does for the version.
    rows.push_back({"--help, -h", "show help"});
    return rows;
}

}  // namespace

std::string RootHelp(const AppSpec& app) {
    std::string out;
    out += fmt::format("NAME:\n   {} - {}\n\n", app.name, app.usage);
    out += fmt::format("USAGE:\n   {} [global options] [command [command options]]\n\n", app.name);
    out += fmt::format("VERSION:\n   {}\n\n", app.version);
    out += "COMMANDS:\n";
    std::vector<HelpRow> commands;
    for (const auto& c : app.commands) commands.push_back({c.name, c.usage});
    AppendRows(out, commands);
    out += "\nGLOBAL OPTIONS:\n";
    auto rows = OptionRows(app.global_options);
    rows.push_back({"--version, -v", "print the version"});
    AppendRows(out, rows);
    return out;
}

std::string CommandHelp(const AppSpec& app, const CommandSpec& cmd) {
    std::string out;
    out += fmt::format("NAME:\n   {} {} - {}\n\n", app.name, cmd.name, cmd.usage);
    out += fmt::format("USAGE:\n   {} {} [options]", app.name, cmd.name);
    if (!cmd.args_usage.empty()) out += " " + cmd.args_usage;
    out += "\n\nOPTIONS:\n";
    // Only the command's own options are listed, although the global ones are accepted here too.
    AppendRows(out, OptionRows(cmd.options));
    if (!cmd.help_appendix.empty()) {
        out += '\n';
        out += cmd.help_appendix;
    }
    return out;
}

// Has no line end; the caller adds it.
std::string VersionLine(const AppSpec& app) { return app.name + " version " + app.version; }

}  // namespace zevo::cmd
