/*
 * Feeds argument lists to the command line parser and checks what comes out, up to the settings of
 * a conversion and the printed help. Parse turns the words into an Invocation whose kind says
 * whether to run, show help, show the version or report an error. For a run, the invocation
 * carries the options and the positional words, and ConvertOptions turns these into the options of
 * the converter. Help and version texts are built straight from the program's specification,
 * without parsing.
 */
#include "cmd/zevo/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/zevo/app.h"

using namespace zevo::cmd;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = Invocation::Kind;

namespace {

// The arguments start after the program name, so the first element may already be a global option
// or the command word.
Invocation P(std::vector<std::string> args) { return Parse(ZevoSpec(), args); }

// Stands in "-" when no command was found, so that a test can compare names without following a
// null pointer.
std::string CommandName(const Invocation& inv) { return inv.command ? inv.command->name : "-"; }

TEST(CliParse, OptionSpellingsPositionsAndGlobals) {
    struct Case {
        std::vector<std::string> args;
        // The full name of the option, even when the row uses a short form: "-nd" is looked up as
        // "nodirs".
        std::string option;
        // The value as text, with switches as "true" or "false". An option that is not in the
        // arguments has its default here.
        std::string value;
        std::vector<std::string> positional;
    };
    // One dash or two make no difference, and a value may follow "=" or be the next word. After
    // "--" the words are positional, so in "a -- --to -nd" the option "to" keeps its default
    // "epub2". A lone "-" is positional as well.
    const Case cases[] = {
        {{"convert", "--to=kfx", "a"}, "to", "kfx", {"a"}},
        {{"convert", "--to", "kfx", "a"}, "to", "kfx", {"a"}},
        {{"convert", "-to", "kfx", "a"}, "to", "kfx", {"a"}},
        {{"convert", "-to=kfx", "a"}, "to", "kfx", {"a"}},
        {{"convert", "a", "b", "--to", "pdf"}, "to", "pdf", {"a", "b"}},         // after positionals
        {{"convert", "--to", "kfx", "--to=pdf", "a"}, "to", "pdf", {"a"}},       // the last one counts
        {{"convert", "-nd", "a"}, "nodirs", "true", {"a"}},
        {{"convert", "--nd", "a"}, "nodirs", "true", {"a"}},
        {{"convert", "-nodirs=false", "a"}, "nodirs", "false", {"a"}},
        {{"convert", "-ow", "a"}, "overwrite", "true", {"a"}},
        {{"convert", "-eb", "a"}, "ebook", "true", {"a"}},
        {{"convert", "-o", "x/y.epub", "a"}, "output-file", "x/y.epub", {"a"}},
        {{"convert", "--o=x/y.epub", "a"}, "output-file", "x/y.epub", {"a"}},
        {{"convert", "--asin", "-dash", "a"}, "asin", "-dash", {"a"}},           // a value may begin with "-"
        {{"convert", "a", "--", "--to", "-nd"}, "to", "epub2", {"a", "--to", "-nd"}},
        {{"convert", "-", "b"}, "to", "epub2", {"-", "b"}},
        {{"-c", "x.yaml", "convert", "a"}, "config", "x.yaml", {"a"}},
        {{"-config=x.yaml", "convert", "a"}, "config", "x.yaml", {"a"}},
        {{"convert", "a", "-c", "x.yaml"}, "config", "x.yaml", {"a"}},           // global after the command word
        {{"convert", "--debug", "a"}, "debug", "true", {"a"}},
        {{"dumpconfig", "-d", "out.yaml", "-default"}, "default", "true", {"out.yaml"}},
        {{"dumpconfig"}, "default", "false", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Invocation inv = P(c.args);
        // The other checks make sense only for a run, so a parse error ends the test here and
        // shows its message.
        ASSERT_EQ(inv.kind, Kind::Run) << inv.error.Message();
        EXPECT_EQ(inv.options.Text(c.option), c.value);
        EXPECT_THAT(inv.args, ElementsAreArray(c.positional));
    }
}

TEST(CliParse, CommandWord) {
    // "x.yaml" is the value of -c and must not be taken for the command word. Having no command
    // word is still a run, not an error.
    Invocation none = P({"-d", "-c", "x.yaml"});
    EXPECT_EQ(none.kind, Kind::Run);
    EXPECT_FALSE(none.has_command_word);
    EXPECT_TRUE(none.options.Switch("debug"));

    // An unknown word ends the parsing: nothing after it is taken for a command or
    // an option.
    Invocation unknown = P({"-d", "foo", "convert", "--bogus"});
    EXPECT_EQ(unknown.kind, Kind::Run);
    // The word itself is kept while command stays null, which is how an unknown command differs
    // from a missing one.
    EXPECT_TRUE(unknown.has_command_word);
    EXPECT_EQ(unknown.command_word, "foo");
    EXPECT_EQ(unknown.command, nullptr);
    // "--bogus" would be an error after a known command, but here it is passed on unparsed.
    EXPECT_THAT(unknown.args, ElementsAre("convert", "--bogus"));

    EXPECT_EQ(P({"help"}).command_word, "help");
    EXPECT_EQ(P({"help"}).kind, Kind::Run);
    // "--" ends the options but not the search for the command: the next word is still the
    // command. The effect lasts beyond that word, so "--to" becomes positional instead of failing
    // for lack of a value.
    EXPECT_EQ(CommandName(P({"--", "convert", "--to"})), "convert");
    EXPECT_THAT(P({"--", "convert", "--to"}).args, ElementsAre("--to"));
}

TEST(CliParse, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::string help_for;  // "-" for the root
    };
    // Help wins as soon as it is met: in "convert -h --bogus" the unknown option is not reported.
    // It applies to the command before it, or to the root when there is none or the word is
    // unknown, as in "foo --help". Help is thus still recognized after an unknown word, unlike
    // other options.
    const Case cases[] = {
        {{"--help"}, Kind::Help, "-"},
        {{"-h"}, Kind::Help, "-"},
        {{"-help"}, Kind::Help, "-"},
        {{"convert", "a", "--help"}, Kind::Help, "convert"},
        {{"convert", "-h", "--bogus"}, Kind::Help, "convert"},
        {{"dumpconfig", "-help"}, Kind::Help, "dumpconfig"},
        {{"foo", "--help"}, Kind::Help, "-"},
        {{"--version"}, Kind::Version, "-"},
        {{"-version"}, Kind::Version, "-"},
        {{"-v"}, Kind::Version, "-"},
        {{"-d", "-v", "convert"}, Kind::Version, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Invocation inv = P(c.args);
        EXPECT_EQ(inv.kind, c.kind);
        // help_for is null for the root and also for a version request, and both are written as
        // "-" in the table.
        EXPECT_EQ(inv.help_for ? inv.help_for->name : "-", c.help_for);
    }
    // "--" makes a help word positional; the version option belongs to the root only.
    EXPECT_EQ(P({"convert", "--", "--help"}).kind, Kind::Run);
    EXPECT_EQ(P({"convert", "--version"}).kind, Kind::Error);
}

TEST(CliParse, OptionErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        // Tells whether the command word had already been read when the error was found.
        bool in_command;
    };
    // Messages repeat the option as it was typed, with its dashes and short form but without the
    // "=value" part: "-bogus=1" is reported as "-bogus". An option is known only where it belongs,
    // so "--to" fails before the command word and also under dumpconfig.
    const Case cases[] = {
        {{"--bogus"}, "unknown option: --bogus", false},
        {{"--to", "kfx", "convert"}, "unknown option: --to", false},  // a command option before the word
        {{"convert", "-bogus=1", "a"}, "unknown option: -bogus", true},
        {{"convert", "a", "--to"}, "option needs a value: --to", true},
        {{"-c"}, "option needs a value: -c", false},
        {{"convert", "--nd=maybe"}, "invalid value \"maybe\" for option --nd: expected true or false", true},
        {{"dumpconfig", "--to", "kfx"}, "unknown option: --to", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Invocation inv = P(c.args);
        ASSERT_EQ(inv.kind, Kind::Error);
        EXPECT_EQ(inv.error.Message(), c.message);
        EXPECT_EQ(inv.error_in_command, c.in_command);
    }
}

TEST(CliParse, ConvertOptionsCarryEverySwitch) {
    RunState run;
    // Options stand before, between and after the two positional words, to show that "src.fb2" and
    // "dst" are still collected in order.
    run.inv = P({"convert", "-c", "my.yaml", "src.fb2", "-to=kfx", "-eb", "--asin", "b000000001", "-no-cover",
                 "-o", "out/x.kfx", "-nd", "-ow", "--force-zip-cp=cp866", "--kfx-compression", "none", "dst"});
    ASSERT_EQ(run.inv.kind, Kind::Run) << run.inv.error.Message();
    zevo::convert::Options o = ConvertOptions(run);
    EXPECT_THAT(o.args, ElementsAre("src.fb2", "dst"));
    EXPECT_EQ(o.to, "kfx");
    EXPECT_TRUE(o.ebook);
    // The value is passed on in lower case, just as it was typed.
    EXPECT_EQ(o.asin, "b000000001");
    EXPECT_EQ(o.kfx_compression, "none");
    EXPECT_TRUE(o.no_cover);
    EXPECT_EQ(o.output_file, "out/x.kfx");
    EXPECT_TRUE(o.nodirs);
    EXPECT_TRUE(o.overwrite);
    EXPECT_EQ(o.force_zip_cp, "cp866");
    // -c is a global option given here after the command word, and it still reaches the conversion
    // options.
    EXPECT_EQ(o.config_file, "my.yaml");

    // Options not given: the defaults, and "not given" where that matters.
    run.inv = P({"convert", "src.fb2"});
    // The new invocation replaces the old one in the same run state, so none of the values above
    // may carry over.
    o = ConvertOptions(run);
    EXPECT_EQ(o.to, "epub2");
    // These two are optionals so that an option left out can be told apart from one set to some
    // value.
    EXPECT_FALSE(o.kfx_compression.has_value());
    EXPECT_FALSE(o.force_zip_cp.has_value());
    EXPECT_FALSE(o.ebook || o.no_cover || o.nodirs || o.overwrite);
    // An option given as empty text still counts as given.
    run.inv = P({"convert", "--kfx-compression=", "src.fb2"});
    // The comparison holds only if the optional has a value, so it proves that the option counts
    // as given and not merely that its text is empty.
    EXPECT_EQ(ConvertOptions(run).kfx_compression, "");
}

TEST(CliHelp, TextsAndPlaceholders) {
    const AppSpec& app = ZevoSpec();
    std::string root = RootHelp(app);
    EXPECT_THAT(root, HasSubstr("zevo - conversion engine for fiction book (FB2) files"));
    EXPECT_THAT(root, HasSubstr("--config FILE, -c FILE  load configuration from FILE (YAML)"));
    EXPECT_THAT(root, HasSubstr("changes program behavior to help troubleshooting, produces report archive"));
    EXPECT_THAT(root, HasSubstr("convert     Converts FB2 file(s) to specified format"));
    EXPECT_THAT(root, HasSubstr("dumpconfig  Dumps either default or actual configuration (YAML)"));
    // No backquote may be left in the printed text, neither here nor in the help of a command.
    EXPECT_THAT(root, Not(HasSubstr("`")));

    // Commands are taken by position, convert first and dumpconfig second, so reordering them in
    // the specification breaks these checks.
    const CommandSpec& convert = app.commands[0];
    std::string help = CommandHelp(app, convert);
    EXPECT_THAT(help, HasSubstr("zevo convert [options] SOURCE [DESTINATION]"));
    // The space at the end makes sure that the label stops there, with no longer placeholder and
    // no alias after it.
    EXPECT_THAT(help, HasSubstr("--to TYPE "));
    EXPECT_THAT(help, HasSubstr("conversion output TYPE (supported types: epub2, epub3, kepub, kepub3, kfx, azw8, "
                                "pdf, txt, md) (default: \"epub2\")"));
    EXPECT_THAT(help, HasSubstr("--output-file FILE, -o FILE "));
    // An option without a placeholder of its own is shown with the word "value", while a switch
    // such as --nodirs shows none.
    EXPECT_THAT(help, HasSubstr("--asin value "));
    EXPECT_THAT(help, HasSubstr("--nodirs, --nd "));
    EXPECT_THAT(help, HasSubstr("--kfx-compression MODE "));
    EXPECT_THAT(help, HasSubstr("--force-zip-cp ENCODING "));
    EXPECT_THAT(help, Not(HasSubstr("`")));
    // The appendix must close the help text unchanged, set off by one blank line.
    EXPECT_THAT(help, EndsWith("\n\n" + convert.help_appendix));
    EXPECT_THAT(convert.help_appendix, HasSubstr("\n\n\tWhen working on archive recursively only fb2 files will be "
                                                 "considered,\n\tprocessing of archives inside archives is not "
                                                 "supported.\n\nDESTINATION:\n"));

    const CommandSpec& dump = app.commands[1];
    std::string dhelp = CommandHelp(app, dump);
    EXPECT_THAT(dhelp, HasSubstr("zevo dumpconfig [options] DESTINATION"));
    EXPECT_THAT(dhelp, HasSubstr("--default   output default embedded configuration"));
    EXPECT_THAT(dhelp, EndsWith("\n\nDESTINATION:\n    file name to write configuration to, if absent - STDOUT\n\n"
                                "Produces file with actual \"active\" configuration values which is composition of\n"
                                "default values and values specified in configuration file. To see default\n"
                                "configuration embedded into the program use --default flag.\n"));

    // The pattern has to match the whole line. The version number is spelled out with escaped
    // dots, so a new program version needs a change here, while the parts in parentheses and after
    // the colon just must not be empty.
    EXPECT_THAT(VersionLine(app), ::testing::MatchesRegex("zevo version 1\\.9\\.5 \\(.+\\) : .+"));
}

}  // namespace
