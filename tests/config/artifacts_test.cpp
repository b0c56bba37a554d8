/*
 * Follows the raw command line to the destinations of the log, the panic log and the report. The
 * arguments are first scanned for command, format, source and output folder; a template context is
 * made from these values; one template is expanded with it, which also creates the folder of the
 * resulting path; and the resolver does this for the three templates of a configuration in a fixed
 * order. Tests that expand templates run in a scratch working directory, since relative results
 * are created there.
 */
#include "config/artifacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/scratch.h"
#include "config/config.h"
#include "common/paths.h"

using namespace zevo;
using namespace zevo::config;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Runs the test inside a fresh working directory.
class InScratchDir : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so dir_ exists before old_ reads the
    // current directory, and the body changes directory last. The working directory belongs to the
    // whole process, so these tests must not share a process with others running at the same time.
    InScratchDir() : old_(fs::current_path()) { fs::current_path(dir_.Path()); }
    // The destructor body runs before the members are destroyed, so the process has left the
    // scratch directory by the time dir_ goes.
    ~InScratchDir() override { fs::current_path(old_); }
    bool Exists(const std::string& rel) const { return fs::exists(dir_ / rel); }
    bool Empty() const { return fs::is_empty(dir_.Path()); }
    // AbsPath of an empty path gives the working directory. Asking it, and not using dir_.Path(),
    // yields the same spelling as the code under test.
    std::string Cwd() const { return *common::AbsPath(""); }

    zevo::testing::ScratchDir dir_;
    fs::path old_;
};

ArtifactTemplateValues Values(std::vector<std::string> args) {
    return InvocationArtifactValues(std::chrono::system_clock::now(), "zevo", args);
}

// Starts from a default Config, not from the built-in file, so the three templates are the only
// settings in play.
Config WithTemplates(std::string log, std::string panic, std::string report) {
    Config c;
    c.Logging.FileLogger.DestinationTemplate = std::move(log);
    c.Logging.FileLogger.PanicDestinationTemplate = std::move(panic);
    c.Reporting.DestinationTemplate = std::move(report);
    return c;
}

}  // namespace

TEST(ArtifactValues, PreparseOfTheRawArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string command;
        common::OutputFmt format;
        std::string source, output_dir;
    };
    // The arguments come without the program name. The first one that is neither a flag nor a
    // flag's value is the command, known or not; with none, or with an empty one in its place, the
    // application name stands in. Only convert gets an output folder: that of the -o file if
    // given, else the second positional argument, else ".". So -o /x/y/book.epub gives /x/y
    // although "ignored" follows. An unknown or missing --to value leaves epub2 in place, with no
    // error at this stage. After "--" everything is positional, even "--to".
    const Case cases[] = {
        {{}, "zevo", common::OutputFmtEpub2, "", ""},
        {{"-d", "--config=x.yaml"}, "zevo", common::OutputFmtEpub2, "", ""},
        {{"", "convert"}, "zevo", common::OutputFmtEpub2, "", ""},
        {{"foo", "convert"}, "foo", common::OutputFmtEpub2, "", ""},
        {{"-c", "my.yaml", "dumpconfig", "out.yaml"}, "dumpconfig", common::OutputFmtEpub2, "", ""},
        {{"--config", "convert", "dumpconfig"}, "dumpconfig", common::OutputFmtEpub2, "", ""},
        {{"convert"}, "convert", common::OutputFmtEpub2, "", "."},
        {{"convert", "dir/Book.fb2", "--to", "kfx"}, "convert", common::OutputFmtKfx, "dir/Book.fb2", "."},
        {{"-c", "c.yaml", "convert", "-to=pdf", "b.fb2", "out"}, "convert", common::OutputFmtPdf, "b.fb2", "out"},
        {{"convert", "--to=bogus", "b.fb2"}, "convert", common::OutputFmtEpub2, "b.fb2", "."},
        {{"convert", "b.fb2", "--to"}, "convert", common::OutputFmtEpub2, "b.fb2", "."},
        {{"convert", "-o", "/x/y/book.epub", "b.fb2", "ignored"}, "convert", common::OutputFmtEpub2, "b.fb2", "/x/y"},
        {{"convert", "--output-file=book.epub", "b.fb2"}, "convert", common::OutputFmtEpub2, "b.fb2", "."},
        {{"convert", "--asin", "B000", "--kfx-compression", "lzma", "--force-zip-cp", "cp866", "---o", "o.fb2", "b.fb2",
          "dst"},
         "convert", common::OutputFmtEpub2, "b.fb2", "dst"},
        {{"convert", "--nodirs", "-ow", "b.fb2", "dst"}, "convert", common::OutputFmtEpub2, "b.fb2", "dst"},
        {{"convert", "--asin=B000", "b.fb2", ""}, "convert", common::OutputFmtEpub2, "b.fb2", "."},
        {{"convert", "-", "dst"}, "convert", common::OutputFmtEpub2, "-", "dst"},
        {{"convert", "--", "-odd.fb2", "--to"}, "convert", common::OutputFmtEpub2, "-odd.fb2", "--to"},
    };
    for (const auto& c : cases) {
        ArtifactTemplateValues v = Values(c.args);
        // The argument list is printed with each failure, as the cases have no names.
        std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(v.Command, c.command) << where;
        EXPECT_EQ(v.Format, c.format) << where;
        EXPECT_EQ(v.Source, c.source) << where;
        EXPECT_EQ(v.OutputDir, c.output_dir) << where;
    }
    const std::vector<std::string> args = {"-c", "x", "-d", "convert"};
    // The position is an index into the arguments: -c, its value x and -d take 0 to 2, so convert
    // is at 3. Without a command it is -1.
    EXPECT_EQ(PreparseInvocationCommand(args).position, 3);
    EXPECT_EQ(PreparseInvocationCommand(std::vector<std::string>{"-d"}).position, -1);
}

TEST(ArtifactValues, TemplateContext) {
    ArtifactTemplateValues v;
    // With nothing filled in, the context supplies its own defaults: "unknown" as the command, the
    // working directory as output folder, the present time as start, and no format.
    auto c = ArtifactTemplateContext::For("reporting.destination_template", v);
    EXPECT_EQ(c.Context, "reporting.destination_template");
    EXPECT_EQ(c.AppName, "zevo");
    EXPECT_EQ(c.PID, ::getpid());
    EXPECT_EQ(c.Command, "unknown");
    EXPECT_EQ(c.OutputDir, *common::AbsPath(""));
    EXPECT_LT(std::chrono::system_clock::now() - c.Started, std::chrono::minutes(1));
    EXPECT_EQ(c.Format, "");

    v.Command = "convert";
    v.Format = common::OutputFmtKepub;
    v.OutputDir = "out";
    v.Source = "books/The.Book.fb2";
    // 2026-12-17 01:55:00 local time.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. The -1 lets
    // mktime work out whether daylight saving time applies.
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 17, tm.tm_hour = 1, tm.tm_min = 55, tm.tm_isdst = -1;
    v.Started = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    c = ArtifactTemplateContext::For("x", v);
    // The format shows once the command is convert. For dumpconfig it stays empty, which is why a
    // case of the next test expands to "-.zip".
    EXPECT_EQ(c.Format, "kepub");
    EXPECT_EQ(c.OutputDir, *common::AbsPath("out"));
    EXPECT_EQ(c.SourceFile, "The.Book");
    // Local start time to the second, a dot and the process id, so two processes started in the
    // same second still get different names.
    EXPECT_EQ(c.Unique, "20261217T015500." + std::to_string(::getpid()));

    const std::pair<std::string, std::string> sources[] = {
        {"", ""}, {"dir/Book.fb2", "Book"}, {"noext", "noext"}, {"dir.d/file", "file"}, {"a.zip/x/b.fb2", "b"},
        {".hidden", ""}, {"dir/", "dir"},
    };
    // Takes the last path element and cuts it at its last dot. In ".hidden" that dot is the first
    // character, so nothing is left; a trailing slash is ignored, and dots in folder names do not
    // count.
    for (const auto& [in, want] : sources) EXPECT_EQ(SourceFile(in), want) << in;
}

TEST_F(InScratchDir, ExpansionOfOneTemplate) {
    struct Case {
        std::vector<std::string> args;
        std::string text, want;
    };
    // The outcome is trimmed of white space and then cleaned as a path, so "./a//b/../c.log"
    // becomes "a/c.log". An empty result stays empty and does not turn into ".".
    const Case cases[] = {
        {{"convert", "dir/Book.fb2", "--to", "kfx"}, "{{ .SourceFile }}-{{ .Format }}.zip", "Book-kfx.zip"},
        {{"dumpconfig"}, "{{ .SourceFile }}-{{ .Format }}.zip", "-.zip"},
        {{"convert", "--to", "nope", "b.fb2"}, "{{ .Format }}", "epub2"},
        {{"convert"}, "{{ .SourceFile }}.log", ".log"},
        {{"foo"}, "{{ .Command }}.log", "foo.log"},
        {{"convert", "b.fb2", "out"}, " \t{{ .Context }}.{{ upper .AppName }}\n ", "f.ZEVO"},
        {{"convert", "b.fb2", "out"}, "{{ if false }}x{{ end }} \n", ""},
        {{"convert"}, "", ""},
        {{"convert"}, "./a//b/../c.log", "a/c.log"},
    };
    for (const auto& c : cases) {
        auto got = ExpandArtifactTemplate("f", c.text, Values(c.args));
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
    // Left behind by the last case: expansion creates the folder of the cleaned path, but not the
    // file.
    EXPECT_TRUE(fs::is_directory("a"));

    // The output folder is absolute; an absolute result keeps its folders.
    auto out = ExpandArtifactTemplate("f", "{{ .OutputDir }}/logs/x.log", Values({"convert", "b.fb2", "out"}));
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    // The output folder was given as the relative "out"; the context made it absolute before the
    // template saw it.
    EXPECT_EQ(*out, Cwd() + "/out/logs/x.log");
    // Neither out nor logs existed before, so missing parents are created as well.
    EXPECT_TRUE(fs::is_directory("out/logs"));
}

TEST_F(InScratchDir, ExpansionErrors) {
    auto got = ExpandArtifactTemplate("logging.file.destination_template", "{{ if }}", Values({"convert"}));
    ASSERT_FALSE(got.has_value());
    // The field name appears twice, once in the outer message and once as the name of the template
    // itself. Only the start is compared, which leaves the wording of the parser's complaint free.
    EXPECT_THAT(got.error().Message(), StartsWith("unable to parse template field logging.file.destination_template: "
                                                  "template: logging.file.destination_template:1: "));

    got = ExpandArtifactTemplate("reporting.destination_template", "{{ .Missing }}", Values({"convert"}));
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Message(), StartsWith("unable to execute template field reporting.destination_template: "
                                                  "template: reporting.destination_template:1:3: "));

    // A regular file where a folder is needed makes mkdir fail for any user, which a permission
    // test would not do for root.
    std::ofstream("plain-file") << "x";
    got = ExpandArtifactTemplate("f", "plain-file/sub/x.log", Values({"convert"}));
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Message(), StartsWith("unable to create directory for template field f: mkdir plain-file"));
    EXPECT_THAT(got.error().Message(), HasSubstr("not a directory"));
}

TEST_F(InScratchDir, BuiltinTemplatesGiveFilesInTheWorkingDirectory) {
    auto cfg = LoadConfiguration("");
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
    // The flag before the command is skipped. The output folder "somewhere/else" is part of the
    // values, but the built-in templates do not use it.
    auto s = ResolveArtifactTemplates(*cfg, Values({"-d", "convert", "b.fb2", "somewhere/else"}));
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(cfg->Logging.FileLogger.Destination(), "zevo.log");
    EXPECT_EQ(cfg->Logging.FileLogger.PanicDestination(), "zevo-panic.log");
    EXPECT_EQ(cfg->Reporting.Destination(), "zevo-report.zip");
    // Resolving opens no files, and since the results have no folder part, nothing at all is
    // created.
    EXPECT_TRUE(Empty());
}

TEST_F(InScratchDir, ResolutionOrderAndFirstFailure) {
    // The templates are resolved as log, panic log, report. The middle one fails here, so the
    // effects of the first remain and the third is not reached.
    Config c = WithTemplates("logs/{{ .Command }}.log", "{{ .Nope }}", "reports/r.zip");
    auto s = ResolveArtifactTemplates(c, Values({"convert"}));
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), StartsWith("unable to execute template field logging.file.panic_destination_template: "));
    // A failure does not undo earlier steps: the log destination stays set and its folder stays on
    // disk.
    EXPECT_EQ(c.Logging.FileLogger.Destination(), "logs/convert.log");
    EXPECT_TRUE(Exists("logs"));
    EXPECT_FALSE(Exists("reports"));
    EXPECT_EQ(c.Reporting.Destination(), "reports/r.zip");  // still the template: never resolved

    c = WithTemplates("{{ .Nope }}", "p/{{ .PID }}.log", "reports/r.zip");
    s = ResolveArtifactTemplates(c, Values({"convert"}));
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), StartsWith("unable to execute template field logging.file.destination_template: "));
    // With the log template failing first, the valid panic template is not expanded and its folder
    // is not made.
    EXPECT_FALSE(Exists("p"));
}

TEST_F(InScratchDir, EmptyExpansionsMeanNoFile) {
    // A log template that expands to white space: no log file; the empty panic template
    // takes its default because the log template is set.
    Config c = WithTemplates("  {{ if false }}x{{ end }}\n", "", "\t r/{{ .Unique }}.zip \n");
    auto s = ResolveArtifactTemplates(c, Values({"convert"}));
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    // An empty destination that was set differs from one never set, which would return the
    // template.
    EXPECT_EQ(c.Logging.FileLogger.Destination(), "");
    // The default is written into the configuration itself, not just used for the result.
    EXPECT_EQ(c.Logging.FileLogger.PanicDestinationTemplate, "{{ .AppName }}-panic.log");
    EXPECT_EQ(c.Logging.FileLogger.PanicDestination(), "zevo-panic.log");
    // The blanks around the template are gone, and the unique part is eight digits, T, six digits,
    // a dot and the process id.
    EXPECT_THAT(c.Reporting.Destination(), ::testing::MatchesRegex("r/[0-9]{8}T[0-9]{6}\\.[0-9]+\\.zip"));
    EXPECT_TRUE(fs::is_directory("r"));

    // No log template at all: neither file, and the panic template stays empty.
    c = WithTemplates("", "", "{{ \"\" }}");
    s = ResolveArtifactTemplates(c, Values({"dumpconfig"}));
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(c.Logging.FileLogger.Destination(), "");
    EXPECT_EQ(c.Logging.FileLogger.PanicDestination(), "");
    EXPECT_EQ(c.Logging.FileLogger.PanicDestinationTemplate, "");
    // A template that is present but yields nothing turns the report off, just as an empty one
    // would.
    EXPECT_EQ(c.Reporting.Destination(), "");
}
