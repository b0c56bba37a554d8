// The command-line parser: a root command with global options and named commands
// with their own options and positional arguments. Every option may be written with
// one or two dashes ("-config", "--config", "-nd"), a value after "=" or as the next
// argument, options anywhere among the positional arguments, global options also
// after the command word, and "--" ending the options. Help ("help"/"h") is an option
// of every command; "version"/"v" is one of the root.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zevo::cmd {

struct OptionSpec {
    std::string name;
    std::vector<std::string> aliases;
    bool takes_value = false;  // a text option; otherwise a switch
    std::string default_value;
    // A word between backticks is the placeholder shown after the option name in
    // help ("load configuration from `FILE`" shows "--config FILE"); the backticks
    // are not printed.
    std::string usage;
};

struct CommandSpec {
    std::string name;
    std::string usage;
    std::string args_usage;    // e.g. "SOURCE [DESTINATION]"
    std::vector<OptionSpec> options;
    std::string help_appendix; // printed after the standard help, as it is
};

struct AppSpec {
    std::string name;
    std::string usage;
    std::string version;
    std::vector<OptionSpec> global_options;
    std::vector<CommandSpec> commands;
};

// The option values of one invocation, by option name (global and command options
// share one table; their names never collide).
class OptionValues {
public:
    // The value given, else the option's default ("" for an unknown name).
    std::string Text(std::string_view name) const;
    bool Switch(std::string_view name) const;
    // True when the option appeared on the command line.
    bool IsSet(std::string_view name) const;

    void Set(const OptionSpec& spec, std::string value);
    void SetDefault(const OptionSpec& spec);

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::set<std::string, std::less<>> given_;
};

struct Invocation {
    enum class Kind {
        Run,      // run the command (or the root when there is no command word)
        Help,     // print the help of help_for (nullptr: the root)
        Version,  // print the version
        Error,    // an option error
    };
    Kind kind = Kind::Run;
    OptionValues options;
    // The first positional argument of the root, when there is one.
    bool has_command_word = false;
    std::string command_word;
    // The command the word names; nullptr for no word or an unknown word.
    const CommandSpec* command = nullptr;
    // The positional arguments after the command word (for an unknown word, every
    // argument after it, unparsed).
    std::vector<std::string> args;
    const CommandSpec* help_for = nullptr;
    common::Error error;
    // The option error arose after the command word (while parsing its options).
    bool error_in_command = false;
};

// Parses the arguments after the program name.
Invocation Parse(const AppSpec& app, std::span<const std::string> args);

// The help texts.
std::string RootHelp(const AppSpec& app);
std::string CommandHelp(const AppSpec& app, const CommandSpec& cmd);
// "<name> version <version>"
std::string VersionLine(const AppSpec& app);

}  // namespace zevo::cmd
