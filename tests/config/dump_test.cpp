/*
 * Shows that a configuration survives being written as YAML and read again. One test compares the
 * dump of the defaults with the built-in text, one sends awkward values through Dump and Decode
 * and compares the whole trees, and one checks that values known only at run time stay out of the
 * text.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/builtin_config.h"

using namespace zevo;
using namespace zevo::config;

namespace {

using zevo::testing::BuiltinConfig;

// Uses Decode alone, with no validation, so values that loading would refuse, such as a DPI of -7,
// can make the trip too.
Config RoundTrip(const Config& cfg) {
    auto text = Dump(cfg);
    if (!text) {
        // ASSERT macros need a function returning void, so the failure is recorded and an empty
        // configuration handed back.
        ADD_FAILURE() << text.error().Message();
        return {};
    }
    // Starts from an empty Config, so a field that Dump left out cannot be hidden by a default
    // from the built-in file.
    Config back;
    if (auto s = Decode(*text, back); !s) ADD_FAILURE() << s.error().Message() << "\n" << *text;
    return back;
}

// The text without its comment lines and blank lines.
std::string WithoutComments(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // The line keeps its newline, so pos moves past it below; a last line without one takes
        // the rest of the text.
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos + 1);
        std::size_t first = line.find_first_not_of(" \n");
        // A "#" line inside a block of literal text would be dropped as well, so the templates in
        // the built-in text must not contain one.
        if (first != std::string_view::npos && line[first] != '#') out += line;
        pos += line.size();
    }
    return out;
}

}  // namespace

// The built-in text is written the way the dump writes it: field order, four spaces,
// the same quoting; only its comments differ. This also shows that the dump of the
// defaults holds no stylesheet_path, default_image_path, vignette positions, and only
// the level for the console.
TEST(Dump, BuiltinTextIsCanonical) {
    auto text = Dump(BuiltinConfig());
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    EXPECT_EQ(*text, WithoutComments(ConfigTmpl()));
}

TEST(Dump, DecodeGivesTheConfigurationBack) {
    const Config builtin = BuiltinConfig();
    EXPECT_TRUE(RoundTrip(builtin) == builtin);

    Config c = builtin;
    DocumentConfig& d = c.Document;
    d.StylesheetPath = "a: b #c.css";
    d.OutputNameTemplate = "  leading blanks\nline two\n\n";
    d.TOCType = common::TOCTypeOldKindle;
    d.Images.ScaleFactor = 0.1;
    d.Images.Screen.DPI = -7;
    d.Images.Cover.DefaultImagePath = "yes";
    d.Images.RasterFormat = common::RasterFormatJpeg;
    // Unquoted, many of these would be read back as a null, a boolean, a number, a list or an
    // alias, so the writer has to quote them.
    d.Footnotes.BodyNames = {"", "true", "- x", "1.5", "null", "~", "'q'", "[a]", "tab\there", "é\u00a0\u2028"};
    d.Footnotes.MoreParagraphs = "plain";
    d.Footnotes.LabelTemplate = "trailing blank \nx";
    d.Footnotes.BacklinkTemplate = "{{ .X }}";
    d.Annotation.Title = "0x1F";
    d.Vignettes.Section.TitleTop = "builtin";
    d.Dropcaps.IgnoreSymbols = "\"\\\r\x01\xef\xbb\xbf";
    d.Transformations.Dialogue.To = " ";
    d.PDF.PageFrame = "";
    c.Logging.ConsoleLogger.Mode = "append";
    c.Reporting.DestinationTemplate = "line\r\nbreak";
    EXPECT_TRUE(RoundTrip(c) == c);

    Config big = builtin;
    big.Document.Images.ScaleFactor = 1e300;
    // The smallest 64-bit integer is written as a difference because 9223372036854775808 does not
    // fit a signed literal.
    big.Document.Images.JPEGQuality = -9223372036854775807 - 1;
    EXPECT_TRUE(RoundTrip(big) == big);
}

TEST(Dump, FieldsOutsideTheFileAreNeverWritten) {
    Config c = BuiltinConfig();
    const std::string plain = *Dump(c);
    c.Document.KFX.CompressionSource = "option";
    c.Logging.FileLogger.SetDestination("/tmp/x.log");
    c.Logging.FileLogger.SetPanicDestination("/tmp/p.log");
    c.Reporting.SetDestination("/tmp/r.zip");
    // Equal texts prove that neither the values nor their keys have slipped in.
    EXPECT_EQ(*Dump(c), plain);
}
