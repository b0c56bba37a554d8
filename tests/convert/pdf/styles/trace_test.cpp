// The style trace: what the resolver records while it is built, the detail formats,
// the trace file, and the resolved-style records.
#include "convert/pdf/styles/trace.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/testing.h"
#include "support/scratch.h"

namespace zevo::convert::pdf::styles {
namespace {

using model::pdfBlockResolvedStyle;
using model::pdfTextBlock;
namespace fs = std::filesystem;

// These tests feed the style tracer in two ways: by building a resolver from CSS text, so that the
// resolver reports its own decisions, and by calling the trace methods directly. Either way a call
// appends to the tracer's public entries and raises a counter in its sections, and flush later
// turns both into one text file and empties them. The formatting functions are also tested without
// a tracer, by comparing whole strings, so a change in wording, field order or number format fails
// here. The tracer is shared with the resolver through a shared_ptr, so a test can read it after
// the build.
std::shared_ptr<pdfStyleResolver> TracedResolver(std::initializer_list<std::string_view> sheets,
                                                 std::shared_ptr<pdfStyleTracer> tracer) {
    std::vector<model::pdfParsedStylesheet> parsed;
    for (std::string_view css : sheets) parsed.push_back({nullptr, css::NewParser().Parse(css)});
    return newPDFStyleResolverFromParsed(parsed, std::move(tracer), {});
}

// The entries after the DEFAULT ones.
std::vector<pdfStyleTraceEntry> AfterDefaults(const pdfStyleTracer& t) {
    std::vector<pdfStyleTraceEntry> out;
    for (const auto& e : t.entries) {
        // Entries are picked by their operation and not by position, so a DEFAULT entry standing
        // among the later ones would be dropped here as well. The order of the rest is kept.
        if (e.Operation != "DEFAULT") out.push_back(e);
    }
    return out;
}

TEST(PDFStyleTraceTest, DisabledTracerRecordsNothing) {
    zevo::testing::ScratchDir dir;
    const auto t = newPDFStyleTracer("");
    EXPECT_FALSE(t->isEnabled());
    // The resolver is thrown away, as only its reports matter, and t stays valid because the test
    // holds its own pointer. The sheet has a rule that maps to a style, one that does not and a
    // media block, so several reporting paths run before the direct calls below.
    TracedResolver({"p { color: red } div { color: red } @media screen { .x { color: red } }"}, t);
    t->traceAssign(pdfTextBlock{}, "p", pdfBlockResolvedStyle{});
    t->traceMarginCollapse(0, 1, pdfTextBlock{}, pdfTextBlock{}, 1, 2, 2);
    EXPECT_TRUE(t->entries.empty());
    EXPECT_TRUE(t->sections.empty());
    EXPECT_EQ(t->flush(), "");

    // Being enabled and having something to write are separate conditions. This tracer would
    // record, but neither creating it nor flushing it with no entries may leave a file behind.
    const auto on = newPDFStyleTracer(dir.Path());
    EXPECT_TRUE(on->isEnabled());
    EXPECT_EQ(on->flush(), "");  // nothing recorded: no file
    EXPECT_FALSE(fs::exists(dir / std::string(pdfStyleTraceFileName)));
}

TEST(PDFStyleTraceTest, ResolverRecordsEveryDecision) {
    // The test never calls flush, so nothing is written under this directory and it need not
    // exist.
    const auto t = newPDFStyleTracer("/work");
    // The order of the rules decides the entries expected below. The second p rule spells red as
    // #ff0000, the value the first one has already set, so it must be reported as a rule without
    // an effective change.
    const auto r = TracedResolver({"p { color: red }\n"
                                   "p { color: #ff0000 }\n"
                                   "div { color: blue }\n"
                                   ".x::before { content: \"a\" }\n"
                                   "@media amzn-kf8 { .m { width: 50% } }\n"
                                   "@media not screen { .k { color: red } .j { color: red } }\n"
                                   ".has-dropcap .dropcap { font-size: 4.5em }"},
                                  t);

    // the trace begins with one DEFAULT entry per built-in style, in name order
    const auto defaults = defaultPDFStyles();
    // The loop below indexes entries once for each built-in style, so this has to stop the test
    // when there are too few. It asks for strictly more because the sheet's own entries must
    // follow the defaults.
    ASSERT_GT(t->entries.size(), defaults.size());
    std::size_t i = 0;
    for (const auto& [name, style] : defaults) {
        EXPECT_EQ(t->entries[i].Operation, "DEFAULT");
        EXPECT_EQ(t->entries[i].StyleName, name);
        EXPECT_EQ(t->entries[i].Details, pdfTraceFormatResolvedStyle(style));
        ++i;
    }

    // The drop cap entry stands first although its rule is last in the sheet, so drop caps are
    // reported ahead of the ordinary rules. A skipped media block gives one entry with its rule
    // count, and its rules .k and .j leave no entries of their own. A mapped rule gives its CSS
    // entry first and then an UPDATE with the old and new values.
    const std::vector<pdfStyleTraceEntry> want = {
        {"DROPCAP CSS", ".has-dropcap .dropcap", "parent=has-dropcap, font-size=4.5em, chars=1, lines=5"},
        {"CSS", "p", "maps to: p\n  properties: color: red"},
        {"UPDATE", "p", "color: #000000 -> #ff0000"},
        {"CSS", "p", "maps to: p\n  properties: color: #ff0000"},
        {"UPDATE", "p", "no effective change"},
        {"IGNORE", "div", "no PDF style mapping\n  properties: color: blue"},
        {"IGNORE", ".x::before", "no PDF style mapping\n  properties: content: \"a\""},
        {"MEDIA", "amzn-kf8", "matched, rules=1"},
        {"CSS", ".m", "maps to: m\n  properties: width: 50%"},
        {"UPDATE", "m", "width: auto -> 50%"},
        {"MEDIA", "not screen", "skipped, rules=2"},
        {"CSS", ".has-dropcap .dropcap", "maps to: has-dropcap--dropcap\n  properties: font-size: 4.5em"},
    };
    auto got = AfterDefaults(*t);
    // Entries past the wanted ones are cut off and not compared. The size check has to come before
    // the resize, which would otherwise pad a short list with blank entries.
    ASSERT_GE(got.size(), want.size());
    got.resize(want.size());
    EXPECT_EQ(got, want);

    // The counters cover the whole run, including entries that the resize cut off. The four CSS
    // rules are the two for p, the .m inside the matching media block and the drop cap rule; the
    // two ignored ones are div and .x::before, while .k and .j are counted nowhere.
    EXPECT_EQ(t->sections.at("default"), static_cast<std::int64_t>(defaults.size()));
    EXPECT_EQ(t->sections.at("css_rule"), 4);
    EXPECT_EQ(t->sections.at("ignored_rule"), 2);
    EXPECT_EQ(t->sections.at("media_matched"), 1);
    EXPECT_EQ(t->sections.at("media_skipped"), 1);
    EXPECT_EQ(t->sections.at("dropcap_css"), 1);
}

TEST(PDFStyleTraceTest, ResolvedStyleLine) {
    pdfBlockResolvedStyle s;
    // A family of nothing but spaces counts as unset and prints as serif.
    s.Paragraph.FontFamily = "  ";
    // A value this small shows the number format of the trace, which turns to an exponent and
    // prints 1e-05pt.
    s.Paragraph.LetterSpacing = 0.00001;
    s.Paragraph.FontSize = 8.4;
    s.Paragraph.LineHeight = 14.28;
    // The flag in a length marks a percentage: {50, true} prints as 50%, while {120, false} in the
    // second style prints as 120pt. The length counts only together with its own has-flag.
    s.Width = {50, true};
    s.HasWidth = true;
    // A border of zero width prints as "0pt none" even though HasBorder and a colour are set, so
    // the red below must not show up in the line.
    s.BorderWidth = 0;
    s.HasBorder = true;
    s.BorderColor = {1, 0, 0};
    // The eight spacings are all different, so a swapped side would be seen. The line prints them
    // as top, right, bottom, left: 1/2/3/4 for the margins and 5/6/7/8 for the padding.
    s.SpaceBefore = 1;
    s.MarginRight = 2;
    s.SpaceAfter = 3;
    s.MarginLeft = 4;
    s.PaddingTop = 5;
    s.PaddingRight = 6;
    s.PaddingBottom = 7;
    s.PaddingLeft = 8;
    EXPECT_EQ(pdfTraceFormatResolvedStyle(s),
              "font-family=serif, font-weight=normal, font-style=normal, color=#000000, background=none, "
              "border=0pt none, underline=false, strikethrough=false, font-size=8.4pt, line-height=14.28pt, "
              "letter-spacing=1e-05pt, text-indent=0pt, align=left, vertical-align=baseline, hyphens=auto, "
              "margins=1/2/3/4, padding=5/6/7/8, width=50%, min-width=auto, max-width=auto, keep-together=false, "
              "keep-next=0, page-break-before=false, page-break-after=false, hidden=false, orphans=0, widows=0");

    // The second style differs from the first in nearly every printed field, which makes it the
    // other side of the full diff below. Strikethrough, text indent and minimum width are the same
    // in both, and so they are missing from that diff.
    pdfBlockResolvedStyle t;
    t.Paragraph.FontFamily = "Georgia";
    t.Paragraph.Bold = t.Paragraph.Italic = t.Paragraph.Underline = true;
    t.Paragraph.Align = model::textAlignJustify;
    t.Paragraph.VerticalAlign = model::textVerticalAlignSuper;
    t.Paragraph.Color = {0, 0, 1};
    t.Paragraph.Hyphenation = model::paragraphHyphenationManual;
    t.HasBackground = true;
    t.BackgroundColor = {1, 1, 1};
    t.HasBorder = true;
    t.BorderWidth = 1.5;
    t.BorderColor = {1, 0, 0};
    t.MaxWidth = {120, false};
    t.HasMaxWidth = true;
    t.KeepTogether = t.PageBreakBefore = t.PageBreakAfter = t.Hidden = true;
    t.KeepWithNextLines = 2;
    t.Orphans = 3;
    t.Widows = 4;
    EXPECT_EQ(pdfTraceFormatResolvedStyle(t),
              "font-family=Georgia, font-weight=bold, font-style=italic, color=#0000ff, background=#ffffff, "
              "border=1.5pt #ff0000, underline=true, strikethrough=false, font-size=0pt, line-height=0pt, "
              "letter-spacing=0pt, text-indent=0pt, align=justify, vertical-align=super, hyphens=manual, "
              "margins=0/0/0/0, padding=0/0/0/0, width=auto, min-width=auto, max-width=120pt, keep-together=true, "
              "keep-next=2, page-break-before=true, page-break-after=true, hidden=true, orphans=3, widows=4");

    // every difference, in the fixed order of the fields
    EXPECT_EQ(pdfTraceStyleDiff(s, t),
              "font-family: serif -> Georgia\n  font-weight: normal -> bold\n  font-style: normal -> italic\n"
              "  text-align: left -> justify\n  vertical-align: baseline -> super\n  color: #000000 -> #0000ff\n"
              "  underline: false -> true\n  hyphens: auto -> manual\n  font-size: 8.4 -> 0\n"
              "  line-height: 14.28 -> 0\n  letter-spacing: 1e-05 -> 0\n  margin-top: 1 -> 0\n"
              "  margin-bottom: 3 -> 0\n  margin-left: 4 -> 0\n  margin-right: 2 -> 0\n  padding-top: 5 -> 0\n"
              "  padding-right: 6 -> 0\n  padding-bottom: 7 -> 0\n  padding-left: 8 -> 0\n  width: 50% -> auto\n"
              "  max-width: auto -> 120pt\n  background-color: none -> #ffffff\n  border: 0pt none -> 1.5pt #ff0000\n"
              "  keep-together: false -> true\n  keep-next: 0 -> 2\n  page-break-before: false -> true\n"
              "  page-break-after: false -> true\n  hidden: false -> true\n  orphans: 0 -> 3\n  widows: 0 -> 4");
    EXPECT_EQ(pdfTraceStyleDiff(s, s), "");
    // has-flags, specs and break modes are not compared
    pdfBlockResolvedStyle u = s;
    u.Paragraph.HasBold = true;
    u.SpaceBeforeSpec.Set = true;
    u.PageBreakAfterMode = model::pdfPageBreakAvoid;
    EXPECT_EQ(pdfTraceStyleDiff(s, u), "");
}

TEST(PDFStyleTraceTest, CSSPropertiesAndExcerpts) {
    EXPECT_EQ(pdfTraceFormatCSSProperties({}), "(none)");
    // The properties are given out of name order and must print sorted by name, which keeps the
    // trace stable. A keyword prints as it is, a number is joined to its unit, as in 1e-05em, and
    // the 2 of z-index has no unit to add.
    EXPECT_EQ(pdfTraceFormatCSSProperties({{"z-index", css::Value{"", 2, "", ""}},
                                           {"color", css::Value{"", 0, "", "red"}},
                                           {"margin", css::Value{"", 0.00001, "em", ""}},
                                           {"font-size", css::Value{"1.2em", 1.2, "em", ""}}}),
              "color: red; font-size: 1.2em; margin: 1e-05em; z-index: 2");

    // An excerpt holds at most 120 characters, so this string just fits and one letter more brings
    // the ellipsis.
    const std::string a120(120, 'a');
    // This letter takes two bytes in UTF-8, so the string has 121 characters in 242 bytes. The cut
    // must come after 120 characters, which is byte 240; a limit counted in bytes would keep only
    // 60 letters.
    const std::string y121 = [] {
        std::string s;
        for (int i = 0; i < 121; ++i) s += "\u0439";
        return s;
    }();
    // Runs of white space, the no-break and em spaces included, fold to one space and are trimmed
    // at the ends before the length is measured. That is why 120 letters with two trailing spaces
    // get no ellipsis, while 120 letters, a space and a b do.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\u00a0", ""},
        {"  one \n\t two\u2003three  ", "one two three"},
        {a120, a120},
        {a120 + "b", a120 + "\u2026"},
        {a120 + "  ", a120},
        {a120 + " b", a120 + "\u2026"},
        {y121, y121.substr(0, 240) + "\u2026"},  // counted in characters, not bytes
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pdfTraceExcerpt(in), want) << in;

    // The last argument says whether the length is set at all. Unlike the trace format, this one
    // writes small numbers out in full, as 0.00001pt and not 1e-05pt.
    EXPECT_EQ(pdfBlockLengthString({50, true}, true), "50%");
    EXPECT_EQ(pdfBlockLengthString({0.00001, false}, true), "0.00001pt");
    EXPECT_EQ(pdfBlockLengthString({50, true}, false), "");
    // The trace form has a word for a length that is not set, so its value of 50% is ignored and
    // auto is printed.
    EXPECT_EQ(pdfTraceBlockLength({50, true}, false), "auto");
}

TEST(PDFStyleTraceTest, LayoutAndAssignmentDetails) {
    const auto t = newPDFStyleTracer("/work");
    pdfTextBlock prev;
    prev.Kind = model::pdfBlockHeading;
    pdfTextBlock cur;
    // The quote inside the id shows that quoted values are escaped: it must appear in the details
    // with a backslash before it. The kind is left at its default, which prints as paragraph.
    cur.ID = "sec\"1";
    cur.Depth = 2;
    cur.StyleClasses = "  has-dropcap first ";
    cur.SetImageID("i.png");
    cur.Text = "  Once \n upon\u00a0a time ";
    // The three numbers are the bottom margin of the previous block, the top margin of the current
    // one and the collapsed result, and the details list them in that order.
    t->traceMarginCollapse(3, 4, prev, cur, 12.5, 0.00001, 12.5);

    // The type is local to the test and carries just the members that the drop cap details are
    // printed from. The trace method has to accept it as it stands, reading the members by name,
    // so renaming one here or there breaks the build.
    struct {
        model::pdfInlineRun Run;
        int Lines = 3;
        model::paragraphStyle Style;
        double PaddingRight = 1.25;
        model::paragraphLineFragment Fragment;
        double ExclusionWidth = 20.5;
        double ReservedHeight = 42.84;
    } layout;
    layout.Run.Text = "O";
    layout.Run.StyleClasses = "dropcap";
    layout.Run.ContextClasses = "section";
    layout.Style.FontFamily = "serif";
    layout.Style.FontSize = 50.73;
    layout.Style.LineHeight = 50.73;
    layout.Style.Bold = true;
    // A colour channel is scaled to 255 and rounded: 0.5 gives 127.5, which becomes 128, or 80 in
    // hexadecimal, hence #800000.
    layout.Style.Color = {0.5, 0, 0};
    layout.Fragment.Width = 19.25;
    model::paragraphStyle base;
    // The spaces around the name are printed as given, so the base line reads "font-family=
    // Georgia ,". Only the class list and the text excerpt are trimmed in these details.
    base.FontFamily = " Georgia ";
    base.FontSize = 16;  // above the line height: the effective line height is 16
    base.LineHeight = 14.28;
    t->traceDropcapResolved(4, cur, layout, base);

    pdfBlockResolvedStyle style;
    t->traceAssign(cur, "p", style);
    // A block with nothing set shows which parts are optional: id, depth, classes and image id are
    // left out, while the text line stays even when the text folds to nothing.
    pdfTextBlock blank;
    blank.Text = " \n ";
    t->traceAssign(blank, "p", style);

    const std::string resolved = pdfTraceFormatResolvedStyle(style);
    const std::vector<pdfStyleTraceEntry> want = {
        {"COLLAPSE", "#3 -> #4",
         "previous #3 heading margin-bottom=12.5\n  current #4 paragraph margin-top=1e-05\n"
         "  collapsed margin-top=12.5"},
        {"DROPCAP", "#4",
         "block #4 paragraph, id=\"sec\\\"1\"\n"
         "  char=\"O\", classes=\"dropcap\", context=\"section\", chars=1, lines=3\n"
         "  base: font-family= Georgia , font-size=16pt, line-height=16pt\n"
         "  dropcap: font-family=serif, font-size=50.73pt, line-height=50.73pt, bold=true, italic=false, "
         "color=#800000\n"
         "  geometry: padding-right=1.25pt, glyph-width=19.25pt, exclusion-width=20.5pt, reserved-height=42.84pt"},
        {"ASSIGN", "p",
         "block kind=paragraph, id=\"sec\\\"1\", depth=2, classes=\"has-dropcap first\", image_id=\"i.png\"\n"
         "  text: \"Once upon a time\"\n  resolved: " + resolved},
        {"ASSIGN", "p", "block kind=paragraph\n  text: \"\"\n  resolved: " + resolved},
    };
    EXPECT_EQ(t->entries, want);
    EXPECT_EQ(t->sections, (std::map<std::string, std::int64_t, std::less<>>{
                               {"assigned", 2}, {"dropcap_resolved", 1}, {"margin_collapsed", 1}}));
}

TEST(PDFStyleTraceTest, FlushWritesTheFileAndClears) {
    zevo::testing::ScratchDir dir;
    const auto t = newPDFStyleTracer(dir.Path());
    t->traceMedia("screen", true, 2);
    // Only the raw text of the selector is filled in, and that is what the entry prints as its
    // name.
    css::Selector div;
    div.Raw = "div";
    t->traceIgnoredRule(div, css::Properties{});
    t->traceMedia("print", false, 0);
    const std::string path = t->flush();
    EXPECT_EQ(path, dir / "book.pdf-style-trace.txt");
    // The summary is sorted by counter name, while the entries keep the order in which they were
    // recorded and are numbered from 1. Each line of the details is indented by seven spaces, so
    // the properties line, which already has two of its own, ends up with nine.
    EXPECT_EQ(zevo::testing::ReadFileBytes(path),
              "=== PDF Style Trace ===\n\nSummary:\n  ignored_rule: 1\n  media_matched: 1\n  media_skipped: 1\n"
              "\nDetailed Trace:\n" +
                  std::string(80, '-') +
                  "\n"
                  "[0001] MEDIA: screen\n       matched, rules=2\n\n"
                  "[0002] IGNORE: div\n       no PDF style mapping\n         properties: (none)\n\n"
                  "[0003] MEDIA: print\n       skipped, rules=0\n\n");
    // The permission bits must match exactly: the owner reads and writes, everyone else only
    // reads.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(t->entries.empty());
    EXPECT_TRUE(t->sections.empty());
    EXPECT_EQ(t->flush(), "");  // emptied: nothing more to write

    // Four digits are a minimum width, so the entry after 9999 takes five. Numbering starts again
    // after a flush: the entry with rules=11 is the twelfth of this run and prints as 0012, with
    // the three earlier entries not counted.
    for (int i = 0; i < 10000; ++i) t->traceMedia("q", true, i);
    ASSERT_EQ(t->flush(), path);
    const std::string text = zevo::testing::ReadFileBytes(path);
    EXPECT_NE(text.find("\n  media_matched: 10000\n"), std::string::npos);
    EXPECT_NE(text.find("\n[0012] MEDIA: q\n       matched, rules=11\n\n"), std::string::npos);
    EXPECT_NE(text.find("\n[9999] MEDIA: q\n"), std::string::npos);
    EXPECT_NE(text.find("\n[10000] MEDIA: q\n       matched, rules=9999\n\n"), std::string::npos);
}

TEST(PDFStyleTraceTest, FailedFlushKeepsTheEntries) {
    zevo::testing::ScratchDir dir;
    zevo::testing::WriteFileBytes(dir / "file", "x");
    const auto t = newPDFStyleTracer(dir / "file");  // a file, not a directory
    t->traceMedia("screen", true, 1);
    EXPECT_EQ(t->flush(), "");
    // Unlike a successful flush, a failed one must leave the entries and counters as they were, or
    // the trace would be lost with the file.
    EXPECT_EQ(t->entries.size(), 1u);
    EXPECT_EQ(t->sections.at("media_matched"), 1);
}

TEST(PDFStyleTraceTest, ResolvedStyleRecords) {
    // No tracer is passed here, so the records come from the resolver's styles alone and do not
    // depend on tracing.
    const auto r = testing::ResolverFor({".w { width: 50%; border-color: red; border-width: 0; letter-spacing: 2pt }"
                                         " .b { border: 1pt solid #102030; background-color: #ffee00 }"});
    const auto records = r->debugStyles();
    ASSERT_EQ(records.size(), r->styles.size());
    // Strictly rising names prove both that the records are sorted and that no name occurs twice.
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LT(records[i - 1].Name, records[i].Name);
    // The record is returned by value. A missing name fails the test but yields a blank record, so
    // the checks after it still run.
    const auto find = [&](std::string_view name) {
        for (const auto& rec : records) {
            if (rec.Name == name) return rec;
        }
        ADD_FAILURE() << name;
        return model::pdfDebugResolvedStyle{};
    };
    const auto w = find("w");
    EXPECT_EQ(w.Width, "50%");
    EXPECT_EQ(w.MinWidth, "");
    // The sheet gives this style a red border colour but a width of 0, so the record must carry no
    // border colour.
    EXPECT_EQ(w.BorderWidth, 0);
    EXPECT_EQ(w.BorderColor, "");
    EXPECT_EQ(w.BackgroundColor, "");
    EXPECT_EQ(w.LetterSpacing, 2);
    EXPECT_EQ(w.FontFamily, "serif");
    EXPECT_EQ(w.TextAlign, "left");
    EXPECT_EQ(w.Hyphenation, "auto");
    const auto b = find("b");
    EXPECT_EQ(b.BorderWidth, 1);
    EXPECT_EQ(b.BorderColor, "#102030");
    EXPECT_EQ(b.BackgroundColor, "#ffee00");
    EXPECT_EQ(b.Width, "");
    // The sheet has no rule for p, so these values come from the built-in style.
    const auto p = find("p");
    EXPECT_EQ(p.FontWeight, "normal");
    EXPECT_EQ(p.FontStyle, "normal");
    EXPECT_EQ(p.Color, "#000000");
    EXPECT_EQ(p.Orphans, 2);
    // A null resolver is accepted and gives no records.
    EXPECT_TRUE(pdfDebugStyles(nullptr).empty());
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
