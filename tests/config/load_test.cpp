/*
 * Checks what loading makes of a configuration file. The built-in defaults are pinned value by
 * value, then small user files are laid over them and either the resulting tree or the complete
 * error text is compared. Loading runs in stages, decoding, validating and sanitising, and the
 * message prefix tells which one stopped it. Further tests cover files that cannot or must not be
 * read, templates that do not parse, and the keys whose templates must stay unexpanded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "config/config.h"
#include "common/paths.h"
#include "support/builtin_config.h"
#include "support/hostile_files.h"
#include "support/scratch.h"
#include "utils/yaml/yaml.h"

using namespace zevo;
using namespace zevo::config;

namespace {

using zevo::testing::BuiltinConfig;

// Dereferenced without a check: the tests cannot go on without a working directory anyway.
std::string Abs(std::string_view rel) { return *common::AbsPath(rel); }

}  // namespace

// The tests below start from these values, so a change to the built-in defaults has to be repeated
// here.
TEST(LoadConfiguration, BuiltinDefaults) {
    const Config c = BuiltinConfig();
    const DocumentConfig& d = c.Document;
    EXPECT_EQ(c.Version, 1);
    EXPECT_FALSE(d.FixZip);
    EXPECT_FALSE(d.OpenFromCover);
    EXPECT_EQ(d.TOCType, common::TOCTypeNormal);
    EXPECT_EQ(d.StylesheetPath, "");
    EXPECT_FALSE(d.FileNameTransliterate);
    EXPECT_FALSE(d.InsertSoftHyphen);
    EXPECT_EQ(d.KFX.Compression, "none");
    // A text and not a number, because the setting may also carry a unit in pt or px.
    EXPECT_EQ(d.PDF.PageFrame, "0");
    EXPECT_FALSE(d.Metainformation.Transliterate);
    EXPECT_TRUE(d.PageMap.Enable);
    // Has to be valid although a user may switch the page map off: the size is checked either way.
    EXPECT_EQ(d.PageMap.Size, 2300);
    EXPECT_FALSE(d.PageMap.AdobeDE);

    const ImagesConfig& i = d.Images;
    EXPECT_FALSE(i.UseBroken);
    EXPECT_FALSE(i.RemoveTransparency);
    EXPECT_FALSE(i.RasterizeSVG);
    EXPECT_EQ(i.RasterFormat, common::RasterFormatAuto);
    EXPECT_EQ(i.ScaleFactor, 1.0);
    EXPECT_TRUE(i.Optimize);
    EXPECT_EQ(i.JPEGQuality, 95);
    EXPECT_EQ(i.Markdown, common::MarkdownImageModePlaceholder);
    EXPECT_EQ(i.Screen, (ScreenConfig{1264, 1680, 300}));
    EXPECT_FALSE(i.Cover.Generate);
    EXPECT_EQ(i.Cover.DefaultImagePath, "");
    EXPECT_EQ(i.Cover.Resize, common::ImageResizeModeStretch);

    const FootnotesConfig& f = d.Footnotes;
    EXPECT_EQ(f.Mode, common::FootnotesModeDefault);
    // A user's list replaces this one as a whole, so adding a single name means repeating these
    // four.
    EXPECT_EQ(f.BodyNames, (std::vector<std::string>{"notes", "comments", "примечания", "комментарии"}));
    // Ends in a no-break space, which an editor may show as a plain one; hence the escape.
    EXPECT_EQ(f.MoreParagraphs, "(~)\u00a0");
    EXPECT_FALSE(d.Annotation.Enable);
    // The title is set although the annotation is off. A user file can then turn it on with the
    // enable key alone and still meet the rule that an enabled annotation needs a title.
    EXPECT_EQ(d.Annotation.Title, "Annotation");
    EXPECT_TRUE(d.Annotation.InTOC);
    EXPECT_EQ(d.TOCPage.Placement, common::TOCPagePlacementNone);
    EXPECT_FALSE(d.TOCPage.ChaptersWithoutTitle);
    EXPECT_TRUE(d.Vignettes.Book.IsEmpty());
    EXPECT_TRUE(d.Vignettes.Chapter.IsEmpty());
    EXPECT_TRUE(d.Vignettes.Section.IsEmpty());
    EXPECT_FALSE(d.Dropcaps.Enable);
    // Spelled with escapes because several of these dashes and quotes look alike in an editor.
    EXPECT_EQ(d.Dropcaps.IgnoreSymbols, "'\"-.\u20260123456789\u2012\u2013\u2014\u00ab\u00bb\u201c\u201d<>");

    const std::string dashes = "\u2010\u2011\u2212\u2013\u2014\u2015";
    for (const TextTransform* t : {&d.Transformations.Speech, &d.Transformations.Dashes, &d.Transformations.Dialogue}) {
        EXPECT_FALSE(t->Enable);
        // The three transformations share one set of source characters and differ in their
        // replacement. The set is filled while they are off, so enabling one needs no other key.
        EXPECT_EQ(t->From, dashes);
    }
    EXPECT_EQ(d.Transformations.Speech.To, "\u2014\u2006");
    EXPECT_EQ(d.Transformations.Dashes.To, "\u2014");
    EXPECT_EQ(d.Transformations.Dialogue.To, "\u00a0");

    // The templates are kept verbatim for later expansion.
    for (const std::string* t : {&d.OutputNameTemplate, &f.BacklinkTemplate, &f.LabelTemplate,
                                 &d.TOCPage.AuthorsTemplate, &d.Metainformation.TitleTemplate,
                                 &d.Metainformation.CreatorNameTemplate})
        EXPECT_TRUE(t->starts_with("{{-") && t->ends_with("-}}")) << *t;

    EXPECT_EQ(c.Logging.FileLogger.Level, "debug");
    EXPECT_EQ(c.Logging.FileLogger.Mode, "overwrite");
    // Loading keeps the template as it is. The name is worked out later from the command line,
    // which loading does not know.
    EXPECT_EQ(c.Logging.FileLogger.DestinationTemplate, "{{ .AppName }}.log");
    EXPECT_EQ(c.Logging.FileLogger.PanicDestinationTemplate, "{{ .AppName }}-panic.log");
    EXPECT_EQ(c.Logging.ConsoleLogger.Level, "normal");
    // The console has a level only; destination and mode stay empty and pass validation that way,
    // while a file logger's mode is checked against a list.
    EXPECT_EQ(c.Logging.ConsoleLogger.DestinationTemplate, "");
    EXPECT_EQ(c.Logging.ConsoleLogger.Mode, "");
    EXPECT_EQ(c.Reporting.DestinationTemplate, "{{ .AppName }}-report.zip");
}

// A user file laid over the built-in configuration: what it changes, or how it fails.
TEST(LoadConfiguration, UserFiles) {
    zevo::testing::ScratchDir dir;
    // A real file, since loading checks that a stylesheet path exists.
    const std::string css = dir.Write("style.css", "p {}");
    // The three prefixes name the stages in the order they run. A file failing an early stage does
    // not reach the later ones, so each expected error starts with exactly one of them.
    const std::string decode = "failed to process configuration file: failed to decode configuration data: ";
    const std::string validate = "failed to process configuration file: failed to validate configuration: ";
    const std::string sanitize = "failed to process configuration file: failed to sanitize configuration: ";
    // Builds the text of one failed rule. The path uses the C++ member names and not the YAML
    // keys: jpeg_quality_level set to 101 is reported as Config.Document.Images.JPEGQuality with
    // the rule "max".
    auto key = [](std::string_view path, std::string_view field, std::string_view rule) {
        return fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", path, field, rule);
    };
    // The message gives the absolute path twice, even if the file named a relative one, so the
    // expected text depends on the directory the test runs in.
    auto missing = [](std::string_view rel) {
        std::string abs = Abs(rel);
        return fmt::format("file '{}' does not exist or is not accessible: stat {}: no such file or directory", abs,
                           abs);
    };

    struct Case {
        std::string name, yaml, error;                 // error empty: loads
        // Left null where the file loads but changes nothing, and in the cases that fail.
        std::function<void(DocumentConfig&)> change;   // what the file changes in the built-in tree
    };
    // Sections are merged key by key, but lists are replaced. A key with no value empties a list,
    // yet leaves a scalar or a section as it was. Scalars going into a text keep their spelling,
    // so 12.50 does not become 12.5. Unknown keys and wrong types are gathered into one error with
    // their line numbers, while a repeated key or a bad enum name ends decoding at once, which is
    // why the unknown "foo" is not mentioned beside toc_type. Validation gathers its failures as
    // well, one per line.
    const Case cases[] = {
        {"only toc_type", "version: 1\ndocument:\n  toc_type: flat\n", "",
         [](DocumentConfig& d) { d.TOCType = common::TOCTypeFlat; }},
        {"enum in any case", "document:\n  toc_type: Old_Kindle\n  footnotes:\n    mode: FLOATRENUMBERED\n", "",
         [](DocumentConfig& d) {
             // Enum names are matched without regard to case. The word "builtin" for a vignette is
             // not: "Builtin" is taken for a file name and fails as missing.
             d.TOCType = common::TOCTypeOldKindle;
             // This mode requires a label template. The file gives none, but the built-in one
             // remains in the tree, so validation passes.
             d.Footnotes.Mode = common::FootnotesModeFloatRenumbered;
         }},
        {"list replaced whole", "document:\n  footnotes:\n    bodies: [notes]\n", "",
         [](DocumentConfig& d) { d.Footnotes.BodyNames = {"notes"}; }},
        {"null empties a list", "document:\n  footnotes:\n    bodies:\n", "",
         [](DocumentConfig& d) { d.Footnotes.BodyNames.clear(); }},
        {"empty list", "document:\n  footnotes:\n    bodies: []\n", "",
         [](DocumentConfig& d) { d.Footnotes.BodyNames.clear(); }},
        {"null keeps settings and sections", "document:\n  fix_zip:\n  images:\n  toc_type: ~\n", "", nullptr},
        {"any scalar fills a text", "document:\n  pdf:\n    page_frame: 0\n  annotation:\n    title: 12.50\n", "",
         [](DocumentConfig& d) { d.Annotation.Title = "12.50"; }},
        {"aliases are followed", "document:\n  images:\n    jpeg_quality_level: &q 77\n    screen:\n      dpi: *q\n", "",
         [](DocumentConfig& d) { d.Images.JPEGQuality = d.Images.Screen.DPI = 77; }},
        {"vignette builtin", "document:\n  vignettes:\n    chapter:\n      end: builtin\n", "",
         [](DocumentConfig& d) { d.Vignettes.Chapter.End = "builtin"; }},
        {"existing stylesheet", "document:\n  stylesheet_path: " + css + "\n", "",
         [&](DocumentConfig& d) { d.StylesheetPath = css; }},

        {"misspelt key", "documnet:\n  toc_type: flat\n",
         decode + "yaml: unmarshal errors:\n  line 1: field documnet not found in type Config", nullptr},
        {"unknown and mistyped keys together",
         "document:\n  images:\n    screen:\n      dpi: abc\n      widht: 5\n  fix_zip: maybe\n  kfx: [lzma]\n",
         decode +
             "yaml: unmarshal errors:\n"
             "  line 4: cannot unmarshal !!str `abc` into integer\n"
             "  line 5: field widht not found in type ScreenConfig\n"
             "  line 6: cannot unmarshal !!str `maybe` into bool\n"
             "  line 7: cannot unmarshal !!seq into KFXConfig",
         nullptr},
        {"scalar for a section", "document: 5\n",
         decode + "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into DocumentConfig", nullptr},
        {"repeated key", "document:\n  fix_zip: true\n  fix_zip: false\n",
         decode + "yaml: line 3: mapping key \"fix_zip\" already defined at line 2", nullptr},
        {"enum name that does not parse stops at once", "document:\n  foo: 1\n  toc_type: 1\n",
         decode + "1 is not a valid TOCType, try [normal, old_kindle, flat]", nullptr},
        {"empty file", "", decode + "EOF", nullptr},
        {"comments only", "# nothing here\n\n", decode + "EOF", nullptr},

        {"version 2", "version: 2\n", validate + key("Config.Version", "Version", "eq"), nullptr},
        {"jpeg quality 101", "document:\n  images:\n    jpeg_quality_level: 101\n",
         validate + key("Config.Document.Images.JPEGQuality", "JPEGQuality", "max"), nullptr},
        {"every failing field reported", "version: 2\ndocument:\n  images:\n    screen:\n      dpi: 71\n",
         validate + key("Config.Version", "Version", "eq") + "\n" +
             key("Config.Document.Images.Screen.DPI", "DPI", "min"),
         nullptr},
        {"empty list element", "document:\n  footnotes:\n    bodies: [notes, '']\n",
         validate + key("Config.Document.Footnotes.BodyNames[1]", "BodyNames[1]", "required"), nullptr},
        {"label required with floatRenumbered", "document:\n  footnotes:\n    mode: floatRenumbered\n    label_template: ''\n",
         validate + key("Config.Document.Footnotes.LabelTemplate", "LabelTemplate", "required_if"), nullptr},
        {"page size checked with page map off", "document:\n  page_map:\n    enable: false\n    size: 0\n",
         validate + key("Config.Document.PageMap.Size", "Size", "min"), nullptr},
        {"annotation title required", "document:\n  annotation:\n    enable: true\n    title: ''\n",
         validate + key("Config.Document.Annotation.Title", "Title", "required_unless"), nullptr},
        {"empty compression", "document:\n  kfx:\n    compression: ''\n",
         validate + key("Config.Document.KFX.Compression", "Compression", "oneof"), nullptr},
        {"transformation needs from", "document:\n  text_transformations:\n    dashes:\n      enable: true\n      from: ''\n",
         validate + key("Config.Document.Transformations.Dashes.From", "From", "required_if"), nullptr},
        {"file log mode", "logging:\n  file:\n    mode: rotate\n",
         validate + key("Config.Logging.FileLogger.Mode", "Mode", "oneof"), nullptr},
        {"page frame without unit", "document:\n  pdf:\n    page_frame: 1\n",
         validate + "document.pdf.page_frame: expected 0 or a nonnegative thickness in pt or px, got \"1\"", nullptr},

        {"vignette Builtin in other case", "document:\n  vignettes:\n    book:\n      title_top: Builtin\n",
         sanitize + missing("Builtin"), nullptr},
        {"missing stylesheet", "document:\n  stylesheet_path: no-such-style.css\n",
         sanitize + missing("no-such-style.css"), nullptr},
    };

    // Loaded once and copied for each case, so a change made for one case cannot leak into the
    // next.
    const Config builtin = BuiltinConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases write to the same file name, so each has to be loaded before the next one is
        // written.
        auto got = LoadConfiguration(dir.Write("user.yaml", c.yaml));
        if (!c.error.empty()) {
            // ASSERT leaves the test at the first mismatch of this kind, because reading the error
            // of a successful result would not be valid; later cases are then not run.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().Message(), c.error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        Config want = builtin;
        // An empty std::function throws when called, hence the test before the call.
        if (c.change) c.change(want.Document);
        // Comparing the whole tree also catches a setting that the file did not name but that
        // changed all the same.
        EXPECT_TRUE(*got == want);
    }
}

TEST(LoadConfiguration, EmptyFileIsEndOfInput) {
    zevo::testing::ScratchDir dir;
    auto got = LoadConfiguration(dir.Write("empty.yaml", ""));
    ASSERT_FALSE(got.has_value());
    // The error is still recognised through the layers of text wrapped around it, so a caller can
    // tell an empty file from a broken one without comparing messages.
    EXPECT_TRUE(got.error().Is(utils::yaml::ErrEndOfInput()));
}

TEST(LoadConfiguration, UnreadableFile) {
    zevo::testing::ScratchDir dir;
    const std::string missing = (dir / "none.yaml");
    auto got = LoadConfiguration(missing);
    ASSERT_FALSE(got.has_value());
    // The system's reason is kept at the end, and the next line shows that the kind of error is
    // kept as well as its text.
    EXPECT_EQ(got.error().Message(), "failed to read config file: open " + missing + ": no such file or directory");
    EXPECT_TRUE(got.error().Is(common::ErrNotExist()));

    // Anything but a regular file of reasonable size is refused, and nothing blocks on it.
    const std::string fifo = (dir / "fifo.yaml");
    // Opening a FIFO for reading normally waits until a writer appears, so a loader that simply
    // opened it would hang.
    ASSERT_TRUE(zevo::testing::MakeFifo(fifo));
    const std::string big = (dir / "big.yaml");
    // One byte over the limit: 16 * 1024 * 1024 is the 16777216 of the message. A sparse file has
    // this size without filling the disk.
    ASSERT_TRUE(zevo::testing::MakeSparse(big, 16 * 1024 * 1024 + 1));
    const std::pair<std::string, std::string> refused[] = {
        {dir.Path(), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {fifo, "is not a regular file"},
        {big, "is larger than 16777216 bytes"},
    };
    for (const auto& [path, why] : refused) {
        // The time limit turns a hang into a failure: reading /dev/zero would never reach an end.
        // The result is stored through the reference, and the ASSERT keeps the lines below from
        // reading it if the call has not finished.
        ASSERT_TRUE(zevo::testing::FinishesWithin(std::chrono::seconds(2), [&] { got = LoadConfiguration(path); }, {fifo}))
            << path;
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Message(), "failed to read config file: configuration file \"" + path + "\" " + why);
    }
}

TEST(LoadConfiguration, BookTemplatesAreParsedAtLoad) {
    zevo::testing::ScratchDir dir;
    // Covers an action left open, an unknown function and an end without a beginning. The outer
    // message names the full path of the setting, while the template itself is called by its last
    // part only, so output_name_template appears in both.
    const std::pair<std::string, std::string> cases[] = {
        {"document:\n  output_name_template: '{{ .Title'\n",
         "unable to parse template field document.output_name_template: template: output_name_template:1: unclosed "
         "action"},
        {"document:\n  footnotes:\n    label_template: '{{ nosuch }}'\n",
         "unable to parse template field document.footnotes.label_template: template: label_template:1: function "
         "\"nosuch\" not defined"},
        {"document:\n  metainformation:\n    creator_name_template: '{{ end }}'\n",
         "unable to parse template field document.metainformation.creator_name_template: template: "
         "creator_name_template:1: unexpected {{end}}"},
    };
    // The templates are only run later, for a book, but a syntax error should surface at start; it
    // is reported by the validation stage, as the prefix shows.
    for (const auto& [yaml, cause] : cases) {
        auto got = LoadConfiguration(dir.Write("user.yaml", yaml));
        ASSERT_FALSE(got.has_value()) << yaml;
        EXPECT_EQ(got.error().Message(), "failed to process configuration file: failed to validate configuration: " + cause);
    }
}

TEST(LoadConfiguration, RequiredOptionsKeepTheTemplateKeys) {
    setloom::ProcessingOptions opts;
    // Each option is a function that changes the settings object, so the test applies them all to
    // an empty one and looks at the result.
    for (const auto& o : RequiredOptions()) o(opts);
    // Keys are listed by bare name and not by path, so the one entry destination_template covers
    // both the log file and the report. The sets must match exactly: a template setting with a new
    // key needs an entry here and in the options, or its text would not be protected from early
    // expansion.
    EXPECT_EQ(opts.do_not_expand,
              (std::set<std::string, std::less<>>{"output_name_template", "title_template", "creator_name_template",
                                                  "authors_template", "backlink_template", "label_template",
                                                  "destination_template", "panic_destination_template"}));
}
