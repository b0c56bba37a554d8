// The style trace: its records, the value texts, and the file Flush writes.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/tracer.h"
#include "support/scratch.h"
#include "convert/kfx/style/testing.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;
using namespace zevo::convert::kfx::style::testing;

namespace {

// Set with the margin first, while the expected texts name the font size first, so the tests also
// show that the order of setting does not matter.
const StructValue kProps = StructValue().Set(SymMarginTop, Lh(1.5)).Set(SymFontSize, DimensionValue(1, SymUnitRem));

}  // namespace

TEST(StyleTrace, ValueTexts) {
    struct Case {
        Value v;
        const char* text;
    };
    // A plain number can be printed as a symbol: 16 and 47.0 come out as font_size and margin_top,
    // while 5, 900 and -3 stay numbers. Floats have six significant digits, so 123456 is written
    // out but a million becomes 1e+06. Whole decimals keep their point, as in "2.". A struct
    // counts as a measure with a suffix only if its unit is a symbol; with the text "em" just the
    // number remains.
    const Case cases[] = {
        {Value(16), "symbol(font_size)"},
        {Value(5), "int(5)"},
        {Value(900), "int(900)"},
        {Value(-3), "int(-3)"},
        {Value(47.0), "symbol(margin_top)"},
        {Value(0.5), "float(0.5)"},
        {Value(1e6), "float(1e+06)"},
        {Value(123456.0), "float(123456)"},
        {Value(1e-5), "float(1e-05)"},
        {Value(Decimal{15, -1}), "decimal(1.5)"},
        {Value(SymBold), "symbol(bold)"},
        {Value(KFXSymbol(900)), "symbol($900)"},
        {Value(ReadSymbolValue{"c0"}), "symbol(c0)"},
        {Lh(1.5), "decimal(1.5)lh"},
        {DimensionValue(2, SymUnitCm), "decimal(2.)($315)"},
        {DimensionValue(50, SymUnitPercent), "decimal(50.)%"},
        {StructValue().Set(SymValue, 2).Set(SymUnit, "em"), "int(2)"},
        {ListValue{SymTreatAsTitle, 3}, "[symbol(treat_as_title), int(3)]"},
        {Value("text"), "text"},
        {Value(true), "true"},
        {StructValue().Set(SymTextColor, 7), "{text_color: int(7)}"},
    };
    for (const auto& c : cases) EXPECT_EQ(traceFormatValue(c.v), c.text);
    // Units without a short suffix are shown by their symbol number in brackets.
    for (auto [unit, suffix] : std::initializer_list<std::pair<KFXSymbol, const char*>>{
             {SymUnitEm, "em"}, {SymUnitLh, "lh"}, {SymUnitPercent, "%"}, {SymUnitPt, "pt"}, {SymUnitPx, "px"},
             {SymUnitRem, "rem"}, {SymUnitMm, "($316)"}, {SymUnitIn, "($317)"}})
        EXPECT_EQ(unitSuffix(unit), suffix);
    // The argument is a text here and not a unit symbol, so there is no suffix, which explains the
    // bare "int(2)" above.
    EXPECT_EQ(unitSuffix("em"), "");

    EXPECT_EQ(traceFormatProperties(StructValue()), "(no properties)");
    EXPECT_EQ(traceFormatProperties(kProps), "font_size: decimal(1.)rem, margin_top: decimal(1.5)lh");
    // A key without a name is written by its number.
    EXPECT_EQ(traceFormatProperties(StructValue().Set(KFXSymbol(900), 1)), "$900: int(1)");
    // Empty CSS and empty properties have different texts, and the NORMALIZE record below can show
    // either.
    EXPECT_EQ(traceFormatCSS({}), "(none)");
    EXPECT_EQ(traceFormatCSS({{"margin", "0"}, {"color", "red"}}), "color: red, margin: 0");
}

TEST(StyleTrace, RecordKinds) {
    struct Case {
        // A function and not a ready record, so that the same call can be made on an enabled and
        // on a disabled tracer.
        std::function<void(StyleTracer&)> record;
        const char* operation;
        const char* subject;
        const char* details;
        const char* counter;
    };
    // The counter may depend on the arguments: a collapse is counted under its kind and a margin
    // under its action, and a variant counts as reused when both style names are equal and as
    // created otherwise. Absent parts leave their text out, as with a null existing value, an
    // empty container or "(no containers)", but an absent margin is written as "nil". Margins have
    // five decimals, and quotes inside an id are escaped.
    const Case cases[] = {
        {[](StyleTracer& t) { t.TraceRegister("p", kProps); }, "REGISTER", "p",
         "font_size: decimal(1.)rem, margin_top: decimal(1.5)lh", "registered"},
        {[](StyleTracer& t) { t.TraceInheritance("a", "b", {}); }, "INHERIT", "a",
         "inherits from b\n(no properties)", "inherited"},
        {[](StyleTracer& t) { t.TraceInheritance("a", "", {}); }, "INHERIT", "a", "(no parent)\n(no properties)",
         "inherited"},
        {[](StyleTracer& t) { t.TraceAutoCreate("x-first", "x"); }, "AUTOCREATE", "x-first", "inferred parent: x",
         "auto_created"},
        {[](StyleTracer& t) { t.TraceAutoCreate("x", ""); }, "AUTOCREATE", "x", "(no parent)", "auto_created"},
        {[](StyleTracer& t) { t.TraceAssign("text", "a\"b", "s1J", "storyline l1", ""); }, "ASSIGN", "s1J",
         "to text \"a\\\"b\" at storyline l1", "assigned"},
        {[](StyleTracer& t) { t.TraceAssign("image", "i", "s1K", "here", "p.note"); }, "ASSIGN", "s1K",
         "to image \"i\" at here\n  from spec: p.note", "assigned"},
        {[](StyleTracer& t) { t.TracePostProcess("h1", "KFX enhancements applied", {}); }, "POSTPROC", "h1",
         "KFX enhancements applied\n(no properties)", "postprocessed"},
        {[](StyleTracer& t) { t.TraceCSSConvert("p.x", {}); }, "CSS->KFX", "p.x", "(no properties)", "css_converted"},
        {[](StyleTracer& t) { t.TraceNormalize("p", {{"b", "1"}, {"a", "2"}}, {}); }, "NORMALIZE", "p",
         "original: a: 2, b: 1\nnormalized: (none)", "normalized"},
        {[](StyleTracer& t) { t.TraceMap("font-weight", "", {}); }, "MAP", "font-weight", "(no properties)",
         "mapped"},
        {[](StyleTracer& t) { t.TraceMap("img", "UserAgent", {}); }, "MAP", "img via UserAgent", "(no properties)",
         "mapped"},
        {[](StyleTracer& t) { t.TraceMerge("margin_top", "override", Lh(1), Lh(2), Lh(2)); }, "MERGE",
         "margin_top", "rule=override existing=decimal(1.)lh incoming=decimal(2.)lh result=decimal(2.)lh",
         "merged"},
        {[](StyleTracer& t) { t.TraceMarginCollapse("sibling", "n3", 1.5, std::nullopt, 0.25, 0, "poem"); },
         "COLLAPSE", "sibling @ n3", "before: mt=1.50000lh mb=nil\n  after: mt=0.25000lh mb=0.00000lh\n  container: poem",
         "collapse_sibling"},
        {[](StyleTracer& t) { t.TraceMarginCollapse("first", "n1", {}, {}, {}, {}, ""); }, "COLLAPSE", "first @ n1",
         "before: mt=nil mb=nil\n  after: mt=nil mb=nil", "collapse_first"},
        {[](StyleTracer& t) { t.TraceStyleVariant("s1J", "s1J", 1, {}); }, "VARIANT", "s1J",
         "(reused existing style)\n  margins: mt=1.00000lh mb=nil", "style_reused"},
        {[](StyleTracer& t) { t.TraceStyleVariant("s1J", "s1K", {}, 2.125); }, "VARIANT", "s1K",
         "original: s1J\n  margins: mt=nil mb=2.12500lh", "style_created"},
        {[](StyleTracer& t) { t.TraceMarginAccumulate("left", "p", "set", Value(), Lh(1), Lh(1), "(no containers)"); },
         "MARGIN", "left via p", "action: set, incoming: decimal(1.)lh, result: decimal(1.)lh", "margin_set"},
        {[](StyleTracer& t) { t.TraceMarginAccumulate("left", "p", "accumulate", Lh(1), Lh(1), Lh(2), "poem > stanza"); },
         "MARGIN", "left via p",
         "action: accumulate, existing: decimal(1.)lh, incoming: decimal(1.)lh, result: decimal(2.)lh\n"
         "  containers: poem > stanza",
         "margin_accumulate"},
    };
    for (const auto& c : cases) {
        // A fresh tracer for each case, so one entry and one counter are all it may hold. The
        // directory need not exist, because recording stays in memory until Flush.
        StyleTracer t("/nonexistent");
        c.record(t);
        ASSERT_EQ(t.Entries().size(), 1u) << c.operation;
        const auto& e = t.Entries()[0];
        EXPECT_EQ(e.operation, c.operation);
        EXPECT_EQ(e.styleName, c.subject);
        EXPECT_EQ(e.details, c.details);
        // Together with the next check this shows that the record raised its own counter and no
        // other.
        EXPECT_EQ(t.Sections().size(), 1u);
        EXPECT_EQ(t.Sections().count(c.counter), 1u) << c.operation;

        // A disabled tracer takes nothing.
        StyleTracer off("");
        // An empty directory is what disables a tracer.
        EXPECT_FALSE(off.IsEnabled());
        c.record(off);
        EXPECT_TRUE(off.Entries().empty());
        EXPECT_TRUE(off.Sections().empty());
    }
    // Callers may ask with a null tracer and get false, so they need no null check of their own.
    EXPECT_FALSE(TraceEnabled(nullptr));
}

TEST(StyleTrace, FlushWritesOnceAndStartsAfresh) {
    zevo::testing::ScratchDir dir;
    const std::string path = dir.Path() + "/book.style-trace.txt";

    // An empty path means that no file was written. A disabled tracer, an empty one and a failed
    // write all answer this way.
    EXPECT_EQ(StyleTracer("").Flush(), "");
    StyleTracer t(dir.Path());
    EXPECT_EQ(t.Flush(), "");  // nothing recorded: no file
    EXPECT_FALSE(std::filesystem::exists(path));

    t.TraceAutoCreate("a", "");
    t.TraceAutoCreate("b", "a");
    t.TraceRegister("a", {});
    EXPECT_EQ(t.Flush(), path);
    struct stat st {};
    // Fatal, so that the mode is read only after stat has filled the struct.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The summary lists the counters by name with their totals, and the details follow in the
    // order of recording. Numbers are padded to four digits, each line of details is indented by
    // seven blanks, and a blank line closes every record.
    EXPECT_EQ(zevo::testing::ReadFileBytes(path),
              "=== KFX Style Trace ===\n\nSummary:\n  auto_created: 2\n  registered: 1\n\nDetailed Trace:\n" +
                  std::string(80, '-') +
                  "\n[0001] AUTOCREATE: a\n       (no parent)\n\n[0002] AUTOCREATE: b\n       inferred parent: a\n\n"
                  "[0003] REGISTER: a\n       (no properties)\n\n");
    // A successful Flush empties the records, and the next call then writes nothing.
    EXPECT_TRUE(t.Entries().empty());
    EXPECT_EQ(t.Flush(), "");  // flushed: nothing left

    // New records are numbered from 1 again, with fresh counts; details ending in a
    // line feed give a last line of seven blanks.
    t.TraceMap("k", "", {});
    // The empty second argument makes the first line of the details empty, and that line is still
    // indented.
    t.TracePostProcess("x", "", StructValue());
    // The path is the same as before and the file is replaced, not extended: the text expected
    // below has none of the first three records.
    EXPECT_EQ(t.Flush(), path);
    EXPECT_EQ(zevo::testing::ReadFileBytes(path),
              "=== KFX Style Trace ===\n\nSummary:\n  mapped: 1\n  postprocessed: 1\n\nDetailed Trace:\n" +
                  std::string(80, '-') +
                  "\n[0001] MAP: k\n       (no properties)\n\n[0002] POSTPROC: x\n       \n       (no properties)\n\n");

    // A write that fails keeps the records.
    StyleTracer lost(dir.Path() + "/missing/dir");
    // The parent directory does not exist, so the file cannot be created.
    lost.TraceAutoCreate("a", "");
    EXPECT_EQ(lost.Flush(), "");
    // Tells a failed write from an empty trace, since Flush returns "" for both. Entries and
    // counters stay as they were, so nothing is lost.
    EXPECT_EQ(lost.Entries().size(), 1u);
    EXPECT_EQ(lost.Sections().at("auto_created"), 1);
}

TEST(StyleTrace, ManyEntriesNumbering) {
    zevo::testing::ScratchDir dir;
    StyleTracer t(dir.Path());
    // Just enough records to pass the largest four-digit number.
    for (int i = 0; i < 10000; ++i) t.TraceAutoCreate("a", "");
    const std::string text = zevo::testing::ReadFileBytes(t.Flush());
    EXPECT_NE(text.find("\n[9999] AUTOCREATE: a\n"), std::string::npos);
    // Four digits are a minimum width and not a limit: the number grows to five digits and is
    // neither cut nor wrapped.
    EXPECT_NE(text.find("\n[10000] AUTOCREATE: a\n"), std::string::npos);
    EXPECT_NE(text.find("  auto_created: 10000\n"), std::string::npos);
}

// A registry at work with a tracer: registration, merging, inheritance, styles made on
// demand, merges and generated names. Set ZEVO_UPDATE_GOLDEN=1 to rewrite the expected
// text after an intended change.
TEST(StyleTrace, Golden) {
    zevo::testing::ScratchDir dir;
    // Declared before the registry, which is given its address, so it is destroyed after it.
    StyleTracer tracer(dir.Path());
    StyleRegistry reg = DefaultStyleRegistry();
    // Set only after the default styles are in place, so the trace starts with the calls below and
    // does not list the registration of the defaults.
    reg.SetTracer(&tracer);
    reg.Register(StyleDef{"p", "", StructValue().Set(SymMarginTop, Lh(1)).Set(SymTextIndent, DimensionValue(1.5, SymUnitEm)), false, false});
    reg.Register(StyleDef{"note", "p", StructValue().Set(SymFontSize, DimensionValue(80, SymUnitPercent)), false, false});
    // Three ways to a style: a name registered above with a parent, that name with a "-first"
    // suffix, and another name this test does not register.
    reg.ResolveStyle("note", styleUsageText);
    reg.ResolveStyle("note-first", styleUsageText);
    reg.ResolveStyle("epigraph-subtitle", styleUsageText);
    // Properties without a style name, so the registry has to generate one.
    reg.RegisterResolved(StructValue().Set(SymFontWeight, SymBold), styleUsageInline, true);
    reg.ResolveCoverImageStyle();
    // The last records are made directly on the tracer with fixed arguments, which brings the
    // assign, collapse, variant and margin records into the expected text as well.
    tracer.TraceAssign("text", "para-1", "s1J", "storyline l1", "p.note");
    tracer.TraceMarginCollapse("sibling", "n3", 0.5, 0.833333, 0, 0.833333, "section");
    tracer.TraceStyleVariant("s1J", "s1N", 0, 0.833333);
    tracer.TraceMarginAccumulate("margin-left", "cite", "accumulate", DimensionValue(1, SymUnitEm),
                                 DimensionValue(2, SymUnitEm), DimensionValue(3, SymUnitEm), "cite");
    const std::string got = zevo::testing::ReadFileBytes(tracer.Flush());

    const std::string golden = std::string(ZEVO_TEST_FIXTURES) + "/kfx/style-trace.txt";
    // Only the presence of the variable counts, so setting it to 0 or to an empty text rewrites
    // the file too.
    if (std::getenv("ZEVO_UPDATE_GOLDEN")) {
        zevo::testing::WriteFileBytes(golden, got);
        // Leaves the test as skipped, so a run that has just written the expected text is not
        // reported as a passed comparison.
        GTEST_SKIP() << "rewrote " << golden;
    }
    // Compares the whole file, so a change in the order of records, the numbering or the generated
    // names fails here.
    EXPECT_EQ(got, zevo::testing::ReadFileBytes(golden));
}
