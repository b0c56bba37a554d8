// The program as a user meets it: help, version, the start and stop of a run, the
// console and file logs, the debug report and dumpconfig.
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/strings.h"
#include "support/run_zevo.h"
#include "support/zip_builder.h"

using zevo::testing::Lines;
using zevo::testing::ReadFileBytes;
using zevo::testing::RunResult;
using zevo::testing::ZevoSandbox;
using zevo::testing::ZipNames;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Plain destinations, so that the files are easy to find.
constexpr std::string_view kConfig =
    "version: 1\n"
    "logging:\n"
    "    file:\n"
    "        level: debug\n"
    "        destination_template: run.log\n"
    "        panic_destination_template: run-panic.log\n"
    "reporting:\n"
    "    destination_template: report.zip\n";

// Matches a timestamp with milliseconds that ends in Z or in an offset without a colon, such as
// +0200. Callers wrap it in std::string because a string_view cannot be joined with +. The
// bracketed sets and counts need a googletest built with a full regex engine, not its simple one.
constexpr std::string_view kTime = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{4})";

// Read from the source tree when the test runs, while the program prints the copy built into it.
// After an edit to the YAML the binary must be rebuilt, or the byte-for-byte comparisons with it
// fail.
std::string BuiltinConfig() { return ReadFileBytes(ZEVO_SOURCE_DIR "/src/config/builtin/config.yaml"); }

// Returns the bytes of one archive entry. An archive that does not open and an entry that is not
// there both give "", the same as an empty entry, so a caller has to compare the result with text
// that is not empty.
std::string ZipEntry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) return "";
    std::string data;
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
        char buf[4096];
        // zip_fread returns the number of bytes read, 0 at the end and -1 on an error, so n has to
        // be signed and either of the last two ends the loop.
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(z);
    return data;
}

// The third case names a configuration that does not exist. Loading it would end the run with
// status 1, as FailureBeforeTheLoggerGoesToStandardError shows, so status 0 here means that help
// is printed before any configuration is read. The -d in the second case likewise must leave no
// report.
TEST(ProgramStart, WithoutACommandWordPrintsHelpAndMakesNothing) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-d"}, {"--debug", "-c", "missing.yaml"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // A new sandbox for each case, so that a file found afterwards can come from this one run
        // alone.
        ZevoSandbox box;
        RunResult r = box.Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, StartsWith("NAME:\n   zevo - conversion engine for fiction book (FB2) files\n"));
        EXPECT_THAT(r.out, HasSubstr("COMMANDS:\n   convert "));
        EXPECT_THAT(r.err, IsEmpty());
        EXPECT_THAT(ZevoSandbox::Listing(box.Work()), IsEmpty());
        EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
    }
}

// Version and help win over the rest of the command line: book.fb2 and missing.yaml do not exist
// in the sandbox, yet the status is 0. The cases also mix the spellings, with one dash before a
// long name (-help) and two before a short one (--h).
TEST(ProgramStart, VersionAndHelpRunNoHook) {
    struct Case {
        std::vector<std::string> args;
        std::string expect_end;  // regex for version, suffix for help
        bool version;
    };
    const Case cases[] = {
        {{"--version"}, "zevo version 1\\.9\\.5 \\([^)]+\\) : [0-9a-z]+\n", true},
        {{"-v"}, "zevo version 1\\.9\\.5 \\([^)]+\\) : [0-9a-z]+\n", true},
        {{"convert", "book.fb2", "-help"},
         "OUTPUT FILE:\n    --output-file/-o writes a single SOURCE book to exact output FILE. It cannot be used "
         "with DESTINATION\n    or recursive directory/archive conversion.\n",
         false},
        {{"-c", "missing.yaml", "dumpconfig", "--h"}, "configuration embedded into the program use --default flag.\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ZevoSandbox box;
        RunResult r = box.Run(c.args);
        EXPECT_EQ(r.status, 0);
        // MatchesRegex must match the whole output, so the version line is all that is printed.
        // For help just the closing lines are compared, which leaves the text above them free to
        // change.
        if (c.version)
            EXPECT_THAT(r.out, MatchesRegex(c.expect_end));
        else
            EXPECT_THAT(r.out, EndsWith(c.expect_end));
        EXPECT_THAT(r.err, IsEmpty());
        EXPECT_THAT(ZevoSandbox::Listing(box.Work()), IsEmpty());
    }
    // Tabs and blank lines are part of this comparison, so indenting the help text anew breaks it.
    ZevoSandbox box;
    EXPECT_THAT(box.Run({"convert", "--help"}).out,
                HasSubstr("\n\n\tWhen working on archive recursively only fb2 files will be considered,\n"
                          "\tprocessing of archives inside archives is not supported.\n\nDESTINATION:\n"));
}

// The word "help" is no command here and is treated like "foo". The --to option that follows does
// not turn the run into a failure either.
TEST(ProgramStart, UnknownCommandWarnsAndSucceeds) {
    for (std::string word : {"help", "foo"}) {
        ZevoSandbox box;
        box.Write("cfg.yaml", kConfig);
        RunResult r = box.Run({"-c", "cfg.yaml", word, "--to", "x"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The expression is anchored at both ends, so this one record is the whole of standard
        // output. The word goes into the expression unescaped, which works as long as the words
        // tried are plain letters.
        EXPECT_THAT(r.out, ContainsRegex(std::string("^") + std::string(kTime) +
                                         "\tWARN\tzevo\tUnknown command, nothing to do\t\\{\"command\": \"" + word +
                                         "\"\\}\n$"));
        EXPECT_THAT(r.err, IsEmpty());
        // The run was set up and ended as any other.
        std::string log = box.Read("run.log");
        EXPECT_THAT(log, HasSubstr("\tProgram started\t"));
        EXPECT_THAT(log, HasSubstr("\tProgram ended\t"));
    }
}

// Two early failures, one while loading the configuration and one while reading the options. Both
// are compared in full as a bare line without time or level, unlike the ERROR record that a run
// with a working logger writes.
TEST(ProgramStart, FailureBeforeTheLoggerGoesToStandardError) {
    ZevoSandbox box;
    RunResult r = box.Run({"-c", "missing.yaml", "convert", "book.fb2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Program ended with error: unable to prepare configuration: failed to read config file: open "
              "missing.yaml: no such file or directory\n");
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Work()), IsEmpty());

    // An option error has no logger either.
    r = box.Run({"convert", "--bogus", "book.fb2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Program ended with error: unknown option: --bogus\n");
    EXPECT_THAT(ZevoSandbox::Listing(box.Work()), IsEmpty());
}

// No configuration is given, so the default names apply: zevo.log in both runs, and
// zevo-report.zip once -d is added.
TEST(ArtifactDestinations, BuiltInNamesInTheWorkingDirectory) {
    ZevoSandbox box;
    RunResult r = box.Run({"dumpconfig", "out.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The empty panic log is gone again.
    EXPECT_THAT(ZevoSandbox::Listing(box.Work()), ElementsAre("out.yaml", "zevo.log"));

    // The second run shares the sandbox and writes out.yaml over the first one. Its report has no
    // config/ entry, since no configuration file was named; compare the DebugReport test, where
    // one is.
    r = box.Run({"-d", "dumpconfig", "out.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tCreating debug report\t{\"location\": \"" + box.WorkFile("zevo-report.zip") +
                                 "\"}\n"));
    EXPECT_THAT(r.out, HasSubstr("\tINFO\tzevo\tUsing defaults (no configuration file)\n"));
    EXPECT_THAT(ZipNames(box.WorkFile("zevo-report.zip")), ElementsAre("MANIFEST", "final.log", "panic.log"));
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
}

// Here .Command gives "convert", so the log becomes logs/convert.log and its directory is created
// on the way. From dir/Book.fb2 .SourceFile gives "Book", without directory or extension, and with
// .Format "kfx" the report is Book-kfx.zip. An empty panic template means no panic log.
TEST(ArtifactDestinations, TemplatesSeeTheInvocation) {
    ZevoSandbox box;
    box.Write("cfg.yaml",
              "version: 1\n"
              "logging:\n"
              "    file:\n"
              "        destination_template: 'logs/{{ .Command }}.log'\n"
              "        panic_destination_template: ''\n"
              "reporting:\n"
              "    destination_template: '{{ .SourceFile }}-{{ .Format }}.zip'\n");
    // The conversion itself fails here; the files around it are made all the same.
    RunResult r = box.Run({"-d", "convert", "-c", "cfg.yaml", "dir/Book.fb2", "--to", "kfx", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(box.Exists("logs/convert.log"));
    EXPECT_TRUE(box.Exists("Book-kfx.zip"));
    EXPECT_FALSE(box.Exists("logs/zevo-panic.log") || box.Exists("zevo-panic.log"));

    // The value is sound YAML but its template action is left open, so loading succeeds and the
    // failure comes when the paths are prepared. The message names the field by its full path, and
    // being earlier than the logger it goes to standard error as plain text.
    box.Write("bad.yaml", "version: 1\nlogging:\n    file:\n        destination_template: '{{ .Nope'\n");
    r = box.Run({"-c", "bad.yaml", "dumpconfig"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Program ended with error: unable to prepare artifact paths: unable to parse "
                                  "template field logging.file.destination_template: "));
    EXPECT_THAT(r.out, IsEmpty());
}

// dumpconfig takes one destination: a.yaml is written, b.yaml is reported and ignored. With the
// YAML going to a file, standard output is free for the Info and Warn records.
TEST(Logging, ConsoleSplitsByLevelAndTheFileHasSourcePositions) {
    ZevoSandbox box;
    box.Write("cfg.yaml", kConfig);
    // Info and Warn go to standard output.
    RunResult r = box.Run({"-c", "cfg.yaml", "dumpconfig", "a.yaml", "b.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Lines(r.out),
                ElementsAre(MatchesRegex(std::string(kTime) +
                                         "\tWARN\tzevo\tMalformed command line, too many destinations\t"
                                         "\\{\"ignoring\": \\[\"b.yaml\"\\]\\}"),
                            MatchesRegex(std::string(kTime) +
                                         "\tINFO\tzevo\tOutputting configuration\t"
                                         "\\{\"state\": \"actual\", \"file\": \"a.yaml\"\\}")));
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_TRUE(box.Exists("a.yaml"));
    EXPECT_FALSE(box.Exists("b.yaml"));

    std::vector<std::string> log = Lines(box.Read("run.log"));
    // The start, the warning, the info and the end make four records at the least. Stopping here
    // also keeps front() and back() below from being called on an empty list.
    ASSERT_GE(log.size(), 4u);
    for (const auto& line : log)
        EXPECT_THAT(line, MatchesRegex(std::string(kTime) +
                                       "\t(DEBUG|INFO|WARN|ERROR)\tzevo\tzevo/[a-z_]+\\.cpp:[0-9]+\t[^\t]+"
                                       "(\t\\{.*\\})?"));
    // The first record holds the arguments as typed, with the binary's path and the options. The
    // last one holds what is left after the options are taken out: the command and its
    // destinations.
    EXPECT_THAT(log.front(), HasSubstr("\tProgram started\t{\"args\": [\"" ZEVO_BINARY_PATH
                                       "\", \"-c\", \"cfg.yaml\", \"dumpconfig\", \"a.yaml\", \"b.yaml\"], "
                                       "\"ver\": \"1.9.5\", \"runtime\": \""));
    EXPECT_THAT(log.back(), MatchesRegex(".*\tDEBUG\tzevo\t.*\tProgram ended\t\\{\"elapsed\": \"[0-9.]+[^\"]+\", "
                                         "\"parsed args\": \\[\"dumpconfig\", \"a.yaml\", \"b.yaml\"\\]\\}"));

    // Errors go to standard error only, and main does not repeat a logged error.
    r = box.Run({"-c", "cfg.yaml", "dumpconfig", "missing/x.yaml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, Not(HasSubstr("ERROR")));
    EXPECT_THAT(Lines(r.err),
                ElementsAre(MatchesRegex(std::string(kTime) +
                                         "\tERROR\tzevo\tProgram ended with error\t\\{\"error\": \"unable to create "
                                         "destination file 'missing/x.yaml': open missing/x.yaml: no such file or "
                                         "directory\"\\}")));
    EXPECT_THAT(box.Read("run.log"), HasSubstr("\tERROR\tzevo\tzevo/"));
}

// The panic log is empty at the end of both passes. What differs is who created it, so its
// presence afterwards must equal existed.
TEST(Logging, EmptyPanicLogIsRemovedOnlyWhenThisRunMadeIt) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        ZevoSandbox box;
        box.Write("cfg.yaml", kConfig);
        if (existed) box.Write("run-panic.log", "");
        RunResult r = box.Run({"-c", "cfg.yaml", "dumpconfig", "out.yaml"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(box.Exists("run-panic.log"), existed);
        EXPECT_TRUE(box.Exists("run.log"));
    }
}

TEST(DebugReport, ManifestFirstThenEntriesInNameOrder) {
    ZevoSandbox box;
    box.Write("cfg.yaml", kConfig);
    RunResult r = box.Run({"-d", "-c", "cfg.yaml", "dumpconfig", "out.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tINFO\tzevo\tCreating debug report\t{\"location\": \"" + box.WorkFile("report.zip") +
                                 "\"}\n"));
    std::vector<std::string> names = ZipNames(box.WorkFile("report.zip"));
    // Both names.front() and names.begin() + 1 below need at least one entry.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "MANIFEST");
    std::vector<std::string> rest(names.begin() + 1, names.end());
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    EXPECT_THAT(rest, ::testing::IsSupersetOf({"config/cfg.yaml", "final.log"}));
    // The stored configuration is the effective one.
    EXPECT_EQ(ZipEntry(box.WorkFile("report.zip"), "config/cfg.yaml"), box.Read("out.yaml"));
    EXPECT_THAT(ZipEntry(box.WorkFile("report.zip"), "final.log"), HasSubstr("\tProgram started\t"));
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
}

// Dumps a configuration, loads the dump and dumps again. The two texts must be equal, so nothing
// may be lost or rewritten on the way, and fix_zip: false has to survive. This works because the
// log record stays out of standard output, which is saved as the next configuration.
TEST(Dumpconfig, EffectiveConfigurationLoadsBack) {
    ZevoSandbox box;
    box.Write("cfg.yaml", std::string(kConfig) + "document:\n    fix_zip: false\n");
    // To standard output: the YAML alone, the log record on standard error.
    RunResult first = box.Run({"-config", "cfg.yaml", "dumpconfig"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.out, StartsWith("version: 1\n"));
    EXPECT_THAT(first.out, HasSubstr("    fix_zip: false\n"));
    EXPECT_THAT(first.err, HasSubstr("\tINFO\tzevo\tOutputting configuration\t{\"state\": \"actual\", "
                                     "\"file\": \"STDOUT\"}\n"));
    box.Write("effective.yaml", first.out);
    RunResult second = box.Run({"dumpconfig", "--c=effective.yaml", "again.yaml"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(box.Read("again.yaml"), first.out);
}

// With --default the text comes from the program even though -c names another configuration. The
// check for a comment line also guards the equality above it, which two empty strings would pass.
TEST(Dumpconfig, DefaultIsTheBuiltInTextWithItsComments) {
    ZevoSandbox box;
    box.Write("cfg.yaml", kConfig);
    RunResult r = box.Run({"dumpconfig", "-default", "-c", "cfg.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BuiltinConfig());
    EXPECT_THAT(r.out, HasSubstr("\n# "));
    // A destination that exists is truncated.
    box.Write("out.yaml", std::string(200000, 'x'));
    r = box.Run({"-c", "cfg.yaml", "dumpconfig", "--default=true", "out.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.Read("out.yaml"), BuiltinConfig());
}

}  // namespace
