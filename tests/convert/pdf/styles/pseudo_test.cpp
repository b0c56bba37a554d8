// Pseudo-element content: which rules give texts, the warnings about the rest of
// such a rule, the lookup by class list, and the insertion into runs, blocks and
// printed footnotes.
#include "convert/pdf/styles/pseudo.h"

#include <gtest/gtest.h>

#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/testing.h"

namespace zevo::convert::pdf::styles {
namespace {

using model::pdfInlineRun;
using model::pdfTextBlock;
using testing::ResolverFor;
namespace ulog = utils::log;
using Content = std::map<std::string, pdfPseudoElementContent, std::less<>>;

// Builds a run with just the fields that pseudo-content grouping depends on, plus Bold, which lets
// a test split one link into runs that look different.
pdfInlineRun Styled(std::string text, std::string classes, std::string href = {}, std::string footnote = {},
                 bool bold = false) {
    pdfInlineRun r;
    r.Text = std::move(text);
    r.StyleClasses = std::move(classes);
    r.LinkHref = std::move(href);
    r.FootnoteID = std::move(footnote);
    r.Bold = bold;
    return r;
}

std::vector<std::string> Texts(const std::vector<pdfInlineRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.Text.str());
    return out;
}

// Returns the warning texts in the order in which the sink lists them, so tests can check order as
// well as wording. The field lookup is dereferenced without a check, so each entry found must
// carry a string field "warning".
std::vector<std::string> Warnings(const std::shared_ptr<ulog::MemorySink>& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink->Find("CSS conversion warning")) {
        out.push_back(std::get<std::string>(*ulog::FindField(e, "warning")));
    }
    return out;
}

constexpr const char* kBrackets = ".note::before { content: \"[\" } .note::after { content: \"]\" }";

TEST(PDFPseudoContentTest, WhatRegisters) {
    // The wanted map goes from style name to a pair of before and after texts, where a side
    // without text is empty. One rule can fill several names, as h1::after does for three heading
    // styles, and a rule that yields no text leaves no entry at all.
    struct Case {
        const char* css;
        Content want;
    };
    const Case cases[] = {
        {kBrackets, {{"note", {"[", "]"}}}},
        {".a::before { content: none } .b::after { content: normal } .c::before { content: \"\" }", {}},
        {".a::before { content: open-quote } .b::before { content: counter(n) } .c::after { content: attr(x) }", {}},
        {".a::before { content: \"x' }", {}},  // quotes that do not pair
        {".q::before { content: '\u00ab' } .q::after { content: \"\u00bb\" }", {{"q", {"\u00ab", "\u00bb"}}}},
        {".e::before { content: \"\\201C\" }", {{"e", {"\\201C", ""}}}},  // escapes stay as written
        {".s::before { content: '  x  ' }", {{"s", {"  x  ", ""}}}},       // spaces inside the quotes stay
        {"p::before { content: \"-\" }", {{"p", {"-", ""}}}},
        {"h1::after { content: \".\" }",
         {{"body-title-header", {"", "."}}, {"chapter-title-header", {"", "."}}, {"toc-title", {"", "."}}}},
        {".cite .note::before { content: \"~\" }", {{"cite--note", {"~", ""}}}},
        {"div::before { content: \"x\" } span::after { content: \"y\" }", {}},  // no style name
        {".n::before { content: \"1\" } .n::before { content: \"2\" } .n::after { content: \"3\" }",
         {{"n", {"2", "3"}}}},  // a later rule replaces the text of its side only
        {"@media amzn-kf8 { .m::before { content: \"*\" } } @media not screen { .k::before { content: \"*\" } }",
         {{"m", {"*", ""}}}},
        {".plain { content: \"x\" }", {}},  // no pseudo-element
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolverFor({c.css})->pseudoContent, c.want) << c.css;
    }
}

TEST(PDFPseudoContentTest, OtherPropertiesWarnInNameOrderAndAreNotApplied) {
    auto sink = std::make_shared<ulog::MemorySink>();
    // Two sheets: .x has one usable text and two other properties, .y has a property but no usable
    // text, and .z has a text only. The declarations of .x are written out of name order on
    // purpose, so the sorted warnings below prove the sorting.
    const auto r = ResolverFor({".x::after { font-weight: bold; content: \"]\"; color: red }",
                                ".y::before { content: none; color: blue } .z::before { content: \"<\" }"},
                               sink);
    // Just the two warnings for .x are expected. The color beside "content: none" in .y gives
    // none, because that rule registers no text.
    EXPECT_EQ(Warnings(sink),
              (std::vector<std::string>{
                  "pseudo-element \".x::after\" has property \"color\" which will be ignored (only 'content' is "
                  "supported)",
                  "pseudo-element \".x::after\" has property \"font-weight\" which will be ignored (only 'content' "
                  "is supported)",
              }));
    EXPECT_EQ(r->pseudoContent, (Content{{"x", {"", "]"}}, {"z", {"<", ""}}}));
    EXPECT_FALSE(r->styles.contains("x"));  // the colour and the weight land nowhere
    EXPECT_FALSE(r->styles.contains("y"));

    const auto loaded = sink->Find("CSS styles loaded");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(loaded[0], "warnings")), 2);
    // Counts style names with content, here x and z, not rules or declarations.
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(loaded[0], "pseudo_content")), 2);
    const auto processed = sink->Find("CSS stylesheets processed");
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*ulog::FindField(processed[0], "warnings")), 2);
}

TEST(PDFPseudoContentTest, RegisteringIgnoresBlankNamesEmptyTextsAndOtherPseudoElements) {
    // Calls the registration directly on an empty resolver, which reaches inputs that a parsed
    // rule may not produce, such as a blank name or no pseudo-element.
    pdfStyleResolver r;
    r.registerPseudoContent(" \t", css::PseudoBefore, "x");
    r.registerPseudoContent("a", css::PseudoBefore, "");
    r.registerPseudoContent("a", css::PseudoNone, "x");
    EXPECT_TRUE(r.pseudoContent.empty());
    // The after text comes first and the before text second: the second call must fill in its own
    // side of the existing entry and keep the other.
    r.registerPseudoContent("a", css::PseudoAfter, ")");
    r.registerPseudoContent("a", css::PseudoBefore, "(");
    EXPECT_EQ(r.pseudoContent, (Content{{"a", {"(", ")"}}}));
}

TEST(PDFPseudoContentTest, FirstClassWithTextWins) {
    // The resolvers are held in locals because the table below stores raw pointers to them.
    const auto onlyB = ResolverFor({".b::before { content: \"<\" } .b::after { content: \">\" }"});
    const auto split = ResolverFor({".x::after { content: \")\" } .y::before { content: \"(\" }"});
    // When nothing is found, the class and both texts are expected to be empty, so a caller can
    // use them without testing Found first.
    struct Case {
        const pdfStyleResolver* r;
        const char* classes;
        bool found;
        const char *cls, *before, *after;
    };
    const Case cases[] = {
        {onlyB.get(), "a b", true, "b", "<", ">"},
        {onlyB.get(), "a\u00a0b", true, "b", "<", ">"},  // split at Unicode white space
        {onlyB.get(), "ab", false, "", "", ""},
        {onlyB.get(), "", false, "", "", ""},
        {split.get(), "x y", true, "x", "", ")"},  // y's before text is not consulted
        {split.get(), "y x", true, "y", "(", ""},
    };
    for (const auto& c : cases) {
        const auto m = c.r->pseudoContentForClasses(c.classes);
        EXPECT_EQ(m.Found, c.found) << c.classes;
        EXPECT_EQ(m.Class, c.cls) << c.classes;
        EXPECT_EQ(m.Before, c.before) << c.classes;
        EXPECT_EQ(m.After, c.after) << c.classes;
    }
    // A resolver without any pseudo content also answers with not found.
    EXPECT_FALSE(ResolverFor({})->pseudoContentForClasses("b").Found);
}

// Neighbouring runs that share the class, the link and the footnote form one group. The before
// text goes on the first run of a group and the after text on its last, so a link split by
// formatting is still bracketed once.
TEST(PDFPseudoContentTest, RunsGetTheirTextsOncePerGroup) {
    const auto r = ResolverFor({kBrackets});
    struct Case {
        const char* name;
        std::vector<pdfInlineRun> runs;
        std::vector<std::string> want;
    };
    // Each case isolates one thing that joins or splits a group. In the first, "no" and "te"
    // differ in Bold only and become "[no" and "te]"; in the third, the run "b" has the same link
    // but lacks the class, so it parts its neighbours into two groups of one run each.
    const Case cases[] = {
        {"a link split into a bold and a plain run",
         {Styled("see ", ""), Styled("no", "note", "#n1", "n1", true), Styled("te", "note", "#n1", "n1"), Styled(".", "")},
         {"see ", "[no", "te]", "."}},
        {"two adjacent notes with their own links",
         {Styled("1", "note", "#n1", "n1"), Styled("2", "note", "#n2", "n2")},
         {"[1]", "[2]"}},
        {"same link, one run without the class",
         {Styled("a", "note", "#n1"), Styled("b", "", "#n1"), Styled("c", "note", "#n1")},
         {"[a]", "b", "[c]"}},
        {"the class as a whole word only",
         {Styled("a", "note"), Styled("b", "notes note-x")},
         {"[a]", "b"}},
        {"classes beside the pseudo class",
         {Styled("a", "link-footnote note", "#n"), Styled("b", "note emphasis", "#n")},
         {"[a", "b]"}},
    };
    for (const auto& c : cases) {
        auto [runs, changed] = applyPDFPseudoContentToInlineRuns(c.runs, r.get());
        EXPECT_TRUE(changed) << c.name;
        EXPECT_EQ(Texts(runs), c.want) << c.name;
        // only the texts change
        ASSERT_EQ(runs.size(), c.runs.size());
        // Puts the original text back and compares whole runs, which catches a change to any other
        // compared field without naming them one by one.
        for (std::size_t i = 0; i < runs.size(); ++i) {
            runs[i].Text = c.runs[i].Text;
            EXPECT_EQ(runs[i], c.runs[i]) << c.name << " #" << i;
        }
    }

    const std::vector<pdfInlineRun> plain = {Styled("a", "other"), Styled("b", "")};
    const auto without = ResolverFor({});
    // Three ways to have nothing to do: a resolver whose class does not match, one without pseudo
    // content, and none at all. The vector type is spelled out because a bare braced list mixing
    // pointers and nullptr has no single type to deduce.
    for (const pdfStyleResolver* res : std::vector<const pdfStyleResolver*>{r.get(), without.get(), nullptr}) {
        auto [runs, changed] = applyPDFPseudoContentToInlineRuns(plain, res);
        EXPECT_FALSE(changed);
        EXPECT_EQ(runs, plain);
    }
    auto [none, changed] = applyPDFPseudoContentToInlineRuns({}, r.get());
    EXPECT_FALSE(changed);
    EXPECT_TRUE(none.empty());
}

TEST(PDFPseudoContentTest, GroupEdges) {
    // The runs a and b share a link and form one group. The runs c and d share "#2" but differ in
    // footnote ID, so each stands alone and is both a start and an end.
    const std::vector<pdfInlineRun> runs = {Styled("a", "note", "#1"), Styled("b", "note", "#1"), Styled("c", "note", "#2"),
                                            Styled("d", "note", "#2", "f")};
    const bool starts[] = {true, false, true, true};
    const bool ends[] = {false, true, true, true};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(pdfStartsPseudoContentGroup(runs, i, "note"), starts[i]) << i;
        EXPECT_EQ(pdfEndsPseudoContentGroup(runs, i, "note"), ends[i]) << i;
    }
    // These two runs have the same link, yet they are no group for "x" because neither carries
    // that class.
    EXPECT_FALSE(pdfPseudoContentSameGroup("x", runs[0], runs[1]));
}

// Block text and run texts are stored separately, so once a run gains a text the block text has to
// be put together again from the runs. The four blocks cover a rebuild, a rebuild with trimming,
// no match, and a block without runs.
TEST(PDFPseudoContentTest, BlockTextIsRebuiltOnlyWhenRunsChange) {
    const auto r = ResolverFor({".author::before { content: \"\u2014 \" } .note::after { content: \" \" }"});
    pdfTextBlock changed;
    changed.Text = "Name";
    changed.Runs = {Styled("Name", "author")};
    pdfTextBlock trailing;
    // The runs become "x " and "1 ". Joined they give "x 1 ", and the trimmed block text is "x 1"
    // again, while the run keeps its trailing space.
    trailing.Text = "x 1";
    trailing.Runs = {Styled("x ", ""), Styled("1", "note", "#1")};
    pdfTextBlock untouched;
    // The spacing differs from that of the run on purpose: a needless rebuild from the runs would
    // show up as a changed text.
    untouched.Text = "  kept   as  is ";
    untouched.Runs = {Styled("kept as is", "other")};
    pdfTextBlock image;
    image.Kind = model::pdfBlockImage;
    image.Text = "alt";
    // The class does have a before text, but without runs there is nothing to insert it into, so
    // the image and its alternative text must stay as they are.
    image.StyleClasses = "author";

    const auto out = applyPDFPseudoContentToBlocks({changed, trailing, untouched, image}, r.get());
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Text, "\u2014 Name");
    EXPECT_EQ(Texts(out[0].Runs), std::vector<std::string>{"\u2014 Name"});
    EXPECT_EQ(out[1].Text, "x 1");  // rebuilt and trimmed
    EXPECT_EQ(Texts(out[1].Runs), (std::vector<std::string>{"x ", "1 "}));
    EXPECT_EQ(out[2], untouched);
    EXPECT_EQ(out[3], image);

    // without pseudo content nothing changes at all
    EXPECT_EQ(applyPDFPseudoContentToBlocks({changed}, ResolverFor({}).get()), std::vector<pdfTextBlock>{changed});
    EXPECT_EQ(applyPDFPseudoContentToBlocks({changed}, nullptr), std::vector<pdfTextBlock>{changed});
}

// Titles and bodies of all notes must be processed, while the other fields of a note pass through
// unchanged.
TEST(PDFPseudoContentTest, EveryBlockListOfEveryPrintedFootnote) {
    const auto r = ResolverFor({kBrackets});
    pdfTextBlock b;
    b.Text = "1";
    b.Runs = {Styled("1", "note", "#n2")};
    model::pdfPrintedFootnote note;
    note.ID = "n1";
    note.LabelText = "label";
    note.TitleBlocks = note.BodyBlocks = {b};
    // The same note is stored under two keys, so its ID stays "n1" even under "n2". This shows
    // that the ID is carried over and not taken from the key.
    model::pdfPrintedFootnotes notes{{"n1", note}, {"n2", note}};

    const auto out = applyPDFPseudoContentToPrintedFootnotes(notes, r.get());
    ASSERT_EQ(out.size(), 2u);
    for (const auto& [id, n] : out) {
        EXPECT_EQ(n.ID, "n1");
        EXPECT_EQ(n.LabelText, "label");
        // Walks the title and body lists through pointers, which avoids copying them.
        for (const auto* list : {&n.TitleBlocks, &n.BodyBlocks}) {
            ASSERT_EQ(list->size(), 1u) << id;
            EXPECT_EQ((*list)[0].Text, "[1]") << id;
        }
    }
    EXPECT_EQ(applyPDFPseudoContentToPrintedFootnotes(notes, ResolverFor({}).get()), notes);
}

// A label is decorated like a run text: the first class in the list that has any text decides both
// sides, and the label comes back bare when no class matches or there is no resolver.
TEST(PDFPseudoContentTest, DecoratedFootnoteLabels) {
    const auto r = ResolverFor({".link-footnote::before { content: \"[\" } .link-footnote::after { content: \"]\" }"
                                " .sup::after { content: \")\" }"});
    EXPECT_EQ(pdfDecoratedFootnoteReferenceLabel(r.get(), "link-footnote", "3"), "[3]");
    // The class x has no text, so sup decides. It has no before text, and the bracket of
    // link-footnote is not borrowed to fill that side, hence "3)" and not "[3)".
    EXPECT_EQ(pdfDecoratedFootnoteReferenceLabel(r.get(), "x sup link-footnote", "3"), "3)");
    EXPECT_EQ(pdfDecoratedFootnoteReferenceLabel(r.get(), "x", "3"), "3");
    EXPECT_EQ(pdfDecoratedFootnoteReferenceLabel(nullptr, "link-footnote", "3"), "3");
}

}  // namespace
}  // namespace zevo::convert::pdf::styles
