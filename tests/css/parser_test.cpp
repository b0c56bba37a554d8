/*
 * Parses small sheets and checks what ends up in the Stylesheet: which items are kept, in what
 * order, with which warnings and contents. The Selectors suite flattens a rule's selector and its
 * chain of ancestors into one string, while the other tests look into the items directly. Which
 * optional member of an item is set tells its kind, so the item list or that member is checked
 * before it is dereferenced. The tests also fix how far each kind of broken input reaches, from
 * one selector or block to the rest of the sheet.
 */
#include "css/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevo::css {
namespace {

namespace log = utils::log;
using testing::ElementsAre;
using testing::IsEmpty;

// "raw" "el.cl" with "::before"/"::after", then " < ancestor" for each ancestor, nearest first.
std::string Describe(const Selector& s) {
    // The dot is written even when a side is empty, so "h1" reads "h1 = h1." and ".x" reads ".x =
    // .x".
    std::string out = s.Raw + " = " + s.Element + "." + s.Class;
    if (s.Pseudo == PseudoBefore) out += "::before";
    if (s.Pseudo == PseudoAfter) out += "::after";
    for (const Selector* a = s.Ancestor.get(); a != nullptr; a = a->Ancestor.get()) {
        out += " < " + a->Raw + " = " + a->Element + "." + a->Class;
        // A pseudo-element on an ancestor is printed as a number. No expected string here has one,
        // so a chain that carried it would fail its case.
        if (a->Pseudo != PseudoNone) out += "::" + std::to_string(a->Pseudo);
    }
    return out;
}

// Covers rules at the top level of the sheet. Imports, font faces and media blocks, with the rules
// inside them, are passed over.
std::vector<std::string> Rules(const Stylesheet& sheet) {
    std::vector<std::string> out;
    for (const auto& item : sheet.Items) {
        if (item.Rule) out.push_back(Describe(item.Rule->Selector));
    }
    return out;
}

struct SelectorCase {
    std::string selector;
    std::vector<std::string> rules;
    std::vector<std::string> warnings;
};

void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.selector; }

class Selectors : public testing::TestWithParam<SelectorCase> {};

// The block is the same for each case, so a difference can only come from the selector. Both lists
// are compared whole: a selector dropped silently and one dropped with a warning are different
// results.
TEST_P(Selectors, KeptOrDropped) {
    const Stylesheet sheet = Parser().Parse(GetParam().selector + " { color: red }");
    EXPECT_EQ(Rules(sheet), GetParam().rules);
    EXPECT_EQ(sheet.Warnings, GetParam().warnings);
}

// An id is not split off but stays in the element: "p#x.y" has the element "p#x" and the class
// "y". Case is kept in names, while "::AFTER" is recognised in any case, and ":before" with one
// colon counts as the pseudo-element.
INSTANTIATE_TEST_SUITE_P(
    Simple, Selectors,
    testing::Values(SelectorCase{"h1, h2.title", {"h1 = h1.", "h2.title = h2.title"}, {}},
                    SelectorCase{"p.a.b", {"p.a.b = p.a.b"}, {}},
                    SelectorCase{"*", {"* = *."}, {}},
                    SelectorCase{"#note1", {"#note1 = #note1."}, {}},
                    SelectorCase{"p#x.y", {"p#x.y = p#x.y"}, {}},
                    SelectorCase{"P.Cls", {"P.Cls = P.Cls"}, {}},
                    SelectorCase{"p:before", {"p:before = p.::before"}, {}},
                    SelectorCase{".x::AFTER", {".x::AFTER = .x::after"}, {}},
                    SelectorCase{"::before, :after", {}, {}},  // nothing named: dropped without a warning
                    SelectorCase{"a:hover", {}, {"unsupported pseudo-class: a:hover"}},
                    SelectorCase{"*:hover", {}, {"unsupported pseudo-class: *:hover"}},
                    SelectorCase{"p::first-line", {}, {"unsupported pseudo-element: p::first-line"}},
                    // Commas cut the list wherever they stand, also inside parentheses.
                    SelectorCase{"a:not(.x, .y), b", {".y) = .y)", "b = b."}, {"unsupported pseudo-class: a:not(.x"}}));

// Warnings quote the selector after white space has been normalised, so "div > p" is reported as
// "div>p". The "~" in "a[href~=x]" makes it a combinator warning, which shows that combinators are
// looked for before attributes; swapping the two checks would change that message.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, Selectors,
    testing::Values(SelectorCase{"div > p", {}, {"unsupported combinator selector: div>p"}},
                    SelectorCase{"h1 + p, h2 ~ p", {}, {"unsupported combinator selector: h1+p",
                                                        "unsupported combinator selector: h2~p"}},
                    SelectorCase{"a[href]", {}, {"unsupported attribute selector: a[href]"}},
                    SelectorCase{"a[href~=x]", {}, {"unsupported combinator selector: a[href~=x]"}}));

// The last part decides whether the rule lives. An unsupported ancestor is only left out of the
// chain, with a warning: "a b:hover c" becomes c below a, which matches more than was written. An
// unsupported last part, as in "div p:hover", drops the rule, and "div ::before" goes without a
// warning since its last part names nothing.
INSTANTIATE_TEST_SUITE_P(
    Descendant, Selectors,
    testing::Values(SelectorCase{"div p span", {"div p span = span. < div p = p. < div = div."}, {}},
                    SelectorCase{"p.has-dropcap\n  .dropcap",
                                 {"p.has-dropcap .dropcap = .dropcap < p.has-dropcap = p.has-dropcap"}, {}},
                    SelectorCase{".note p::before", {".note p::before = p.::before < .note = .note"}, {}},
                    SelectorCase{"div:hover p", {"div:hover p = p."}, {"unsupported pseudo-class: div:hover"}},
                    SelectorCase{"a b:hover c", {"a b:hover c = c. < a = a."}, {"unsupported pseudo-class: b:hover"}},
                    SelectorCase{"div p:hover", {}, {"unsupported pseudo-class: p:hover"}},
                    SelectorCase{"div ::before", {}, {}}));

// The selector has the ancestors d0 to d99 before "last". The nearest one kept is d31 and the
// chain is 32 long, so the cut falls on d32 to d99, next to the target, and not on the outermost
// ones. Raw still holds the full text.
TEST(Parser, LongDescendantChainIsCut) {
    std::string sel;
    for (int i = 0; i < 100; ++i) sel += "d" + std::to_string(i) + " ";
    sel += "last";
    const Stylesheet sheet = Parser().Parse(sel + " {a:b}");
    ASSERT_EQ(sheet.Items.size(), 1u);
    const Selector& s = sheet.Items[0].Rule->Selector;
    EXPECT_EQ(s.Raw, sel);
    EXPECT_EQ(s.Element, "last");
    int depth = 0;
    const Selector* a = s.Ancestor.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Element, "d31");
    for (; a != nullptr; a = a->Ancestor.get()) ++depth;
    EXPECT_EQ(depth, 32);
}

TEST(Parser, EachSelectorOwnsItsDeclarations) {
    Stylesheet sheet = Parser().Parse("h1, h2 { color: red; color: blue; margin: 0 }");
    ASSERT_EQ(sheet.Items.size(), 2u);
    Rule& h1 = *sheet.Items[0].Rule;
    const Rule& h2 = *sheet.Items[1].Rule;
    // Three declarations give two properties, as both values for color go to one entry.
    ASSERT_EQ(h1.Properties.size(), 2u);
    EXPECT_EQ(h1.Properties.Get("color")->Raw, "blue");  // the later declaration wins
    // Only h1 is changed from here on. If the two rules shared storage without a copy on change,
    // h2 would turn green and lose its margin.
    h1.Properties.Set("color", Value{.Raw = "green", .Value = 0, .Unit = "", .Keyword = "green"});
    h1.Properties.Erase("margin");
    EXPECT_EQ(h2.Properties.Get("color")->Raw, "blue");
    EXPECT_TRUE(h2.Properties.contains("margin"));
    EXPECT_EQ(h1.Properties.size(), 1u);
}

// For the same text the grammar reports an error and then goes on to div. It is the parser that
// stops at an error outside any block, so everything after the extra brace is lost while the items
// read before it stay.
TEST(Parser, StrayClosingBraceEndsTheParse) {
    const Stylesheet sheet = Parser().Parse("p { color: red } } div { color: blue }");
    EXPECT_THAT(Rules(sheet), ElementsAre("p = p."));
}

// Margin is kept because it was read before the error, and padding is lost although it is well
// formed. The parser still finds the end of the block, so div is read as usual.
TEST(Parser, ErrorInBlockDropsTheRestOfThatBlockOnly) {
    const Stylesheet sheet = Parser().Parse("p { margin: 0; color red; padding: 0 } div { color: blue }");
    ASSERT_THAT(Rules(sheet), ElementsAre("p = p.", "div = div."));
    const Properties& p = sheet.Items[0].Rule->Properties;
    EXPECT_EQ(p.size(), 1u);
    EXPECT_TRUE(p.contains("margin"));
    EXPECT_EQ(sheet.Items[1].Rule->Properties.Get("color")->Keyword, "blue");
}

TEST(Parser, CommentsAndStrings) {
    const Stylesheet sheet =
        Parser().Parse("a { content: '/*' } /* gone */ b/**/c { d: e } */ f { g: h } /* open q { r: s }");
    ASSERT_THAT(Rules(sheet), ElementsAre("a = a.", "bc = bc.", "f = f."));
    // A value made of one string has its quotes taken off in Keyword; the comment opener inside it
    // is plain text.
    EXPECT_EQ(sheet.Items[0].Rule->Properties.Get("content")->Keyword, "/*");
}

// What counts is that the parse returns and adds no warning. The items it may produce are not
// checked.
TEST(Parser, EmptyAndGarbageInputs) {
    for (std::string_view css : {"", "   ", "}", "{{{{", "@", "@media", "p{", "\"", "url(", "\x00\xff{"}) {
        const Stylesheet sheet = Parser().Parse(css);
        EXPECT_THAT(sheet.Warnings, IsEmpty()) << css;
    }
}

// An address may be a string or a url in any case, and the media words after it are not kept. The
// two imports without an address, @charset and @namespace leave no item at all.
TEST(Parser, Imports) {
    const Stylesheet sheet = Parser().Parse(
        "@import 'x.css'; @import url( 'y.css' ) screen; @import URL(z.css); @import url(\"w.css\") print;"
        "@import ; @import foo; @charset 'utf-8'; @namespace svg url(x);");
    std::vector<std::string> imports;
    for (const auto& item : sheet.Items) {
        // An ASSERT leaves the whole test, so an item of another kind never reaches the
        // dereference below.
        ASSERT_TRUE(item.Import.has_value());
        imports.push_back(*item.Import);
    }
    EXPECT_THAT(imports, ElementsAre("x.css", "y.css", "z.css", "w.css"));
}

TEST(Parser, FontFace) {
    const Stylesheet sheet = Parser().Parse(
        "@font-face { font-family: 'My Font'; src: url('a.ttf') format('truetype'), url(b.woff);"
        " font-style: italic; font-weight: 700; unicode-range: U+0-7F }"
        "@font-face { font-family: 'A', serif; font-family: \"B\" }"
        "@font-face {}");
    ASSERT_EQ(sheet.Items.size(), 3u);
    const FontFace& a = *sheet.Items[0].FontFace;
    EXPECT_EQ(a.Family, "My Font");
    // Src is put together again from tokens with blanks between them, which gives "format(
    // 'truetype' ) ,". A url is one token, so it comes out as written, with its own quotes or
    // none.
    EXPECT_EQ(a.Src, "url('a.ttf') format( 'truetype' ) , url(b.woff)");
    EXPECT_EQ(a.Style, "italic");
    EXPECT_EQ(a.Weight, "700");
    // The later family replaces the list "'A', serif" from the same block.
    EXPECT_EQ(sheet.Items[1].FontFace->Family, "B");
    const FontFace& empty = *sheet.Items[2].FontFace;
    EXPECT_TRUE(empty.Family.empty() && empty.Src.empty() && empty.Style.empty() && empty.Weight.empty());
    // The faces that name a family, in sheet order.
    const auto faces = sheet.FontFaces();
    ASSERT_EQ(faces.size(), 2u);
    // The list points at the sheet's own faces and not at copies, so it is good only while the
    // sheet's items stay in place.
    EXPECT_EQ(faces[0], &a);
    EXPECT_EQ(faces[1], &*sheet.Items[1].FontFace);
}

// Skipping has to count nested braces. If it stopped at the first "}", inside @supports, the
// @media block would be read as an item, and the brace that closes @supports would then end the
// parse before r.
TEST(Parser, OtherAtRuleBlocksAreSkippedWhole) {
    const Stylesheet sheet =
        Parser().Parse("@page { margin: 0 } @supports (display: grid) { p { a: b } @media x { q { } } } r { c: d }");
    EXPECT_THAT(Rules(sheet), ElementsAre("r = r."));
}

TEST(Parser, MediaBlocks) {
    const Stylesheet sheet = Parser().Parse(
        "@media amzn-kf8 { p { a: b } div > p { c: d } .x, .y { e: f } }"
        "@media screen {}"
        "@media print { p { a: b } @font-face { src: x } q { c: d } }");
    // Three @media blocks are written but four items come out: q, from inside the third block,
    // becomes an item of its own.
    ASSERT_EQ(sheet.Items.size(), 4u);
    const MediaBlock& kf8 = *sheet.Items[0].MediaBlock;
    EXPECT_EQ(kf8.Query.Raw, "amzn-kf8");
    // The three are p, .x and .y: the comma list is split as at the top level, and "div > p" is
    // dropped with its warning kept on the sheet.
    ASSERT_EQ(kf8.Rules.size(), 3u);
    EXPECT_EQ(kf8.Rules[2].Selector.Class, "y");
    EXPECT_THAT(sheet.Warnings, ElementsAre("unsupported combinator selector: div>p"));
    EXPECT_TRUE(sheet.Items[1].MediaBlock->Rules.empty());
    // A nested at-rule block ends the reading of the media block; what follows it is
    // read at the top level.
    EXPECT_EQ(sheet.Items[2].MediaBlock->Rules.size(), 1u);
    ASSERT_TRUE(sheet.Items[3].Rule.has_value());
    EXPECT_EQ(sheet.Items[3].Rule->Selector.Element, "q");
}

TEST(Parser, LogsThroughItsChildLogger) {
    auto sink = std::make_shared<log::MemorySink>();
    const Parser parser(log::Logger({sink}).Named("zevo"));
    // One text that sets off each message looked for below: a media block with one rule, a skipped
    // @page, and an extra brace that gives the one parse error.
    const std::string_view css = "@media x and (y) { p {} } @page {} } q {}";
    parser.Parse(css, "book.css");
    const auto entries = sink->Entries();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) EXPECT_EQ(e.logger, "zevo.css-parser");
    const auto parsing = sink->Find("Parsing CSS");
    ASSERT_EQ(parsing.size(), 1u);
    EXPECT_EQ(log::FieldText(parsing[0], "source"), "book.css");
    // Checked first because the pointer is dereferenced next. std::get throws on any other
    // alternative, so the integer type of the field is tested as well.
    ASSERT_NE(log::FindField(parsing[0], "bytes"), nullptr);
    EXPECT_EQ(std::get<std::int64_t>(*log::FindField(parsing[0], "bytes")), static_cast<std::int64_t>(css.size()));
    const auto media = sink->Find("Parsed @media block");
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(log::FieldText(media[0], "query"), "x and (y)");
    EXPECT_EQ(std::get<std::int64_t>(*log::FindField(media[0], "rules")), 1);
    const auto skipped = sink->Find("Skipping @-rule");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(log::FieldText(skipped[0], "rule"), "@page");
    EXPECT_EQ(sink->Find("CSS parse error").size(), 1u);

    // The sink still holds the entries of the first parse, and its "Parsing CSS" entry would make
    // the check below fail.
    sink->Clear();
    parser.Parse("p {}");
    EXPECT_TRUE(sink->Find("Parsing CSS").empty());  // only named sources are announced
}

}  // namespace
}  // namespace zevo::css
