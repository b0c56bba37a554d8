// Paragraphs as storyline entries: whole-paragraph formatting lifted into classes,
// heading detection, text, picture and mixed entries with their offsets, the "more" run
// of floating footnotes, hyphenation, drop caps and their margin wrapper, the positions
// recorded for FB2 ids, and reproducible output.
#include <gtest/gtest.h>

#include "common/language.h"
#include "content/text/hyphenator.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/dropcap.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/testing.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "convert/kfx/style/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using namespace zevo::convert::kfx::story::testing;
using zevo::convert::kfx::style::StyleContext;
using zevo::convert::kfx::style::StyleDef;
using zevo::convert::kfx::style::StyleRegistry;
using zevo::convert::kfx::style::testing::Em;

namespace {

// Everything one paragraph call needs, kept together so that each test can change the book or the
// styles before adding. The builder and the root context take the address of the registry, and
// tests edit the content after the state was built from it. The registry and content must
// therefore come first in the member order, and the whole should not be copied or moved.
struct Book {
    StyleRegistry reg = style::DefaultStyleRegistry();
    content::Content c;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    StorylineBuilder sb{"l1", "c1", 1000, &reg};
    // The small picture suits a line of text and the wide one a page. The keys are the ids that
    // links such as "#pic" refer to without the hash sign.
    imageResourceInfoByID images{{"pic", {"e1", 32, 16, {}}}, {"wide", {"e2", 800, 600, {}}}};
    eidByFB2ID ids;
    StyleContext root = style::NewStyleContext(&reg);

    // Without a context the paragraph is placed at the root, outside any block. A level of zero
    // leaves heading detection to the classes; a level above zero is taken as given.
    void Add(const fb2::Paragraph& p, std::string_view classes = "", int level = 0, const StyleContext* ctx = nullptr) {
        addParagraphWithImages(&state, &p, ctx != nullptr ? *ctx : root, classes, level, sb, &reg, &images, acc, &ids,
                               true, false);
    }

    // Entries hold only a chunk name and an index, so the words are looked up in a snapshot, which
    // can be taken while the accumulator is still in use. An unknown chunk reads as "?", which
    // then shows in the failed comparison.
    std::string TextOf(const ContentRef& e) const {
        const auto snap = acc.Snapshot();
        auto it = snap.find(e.ContentName);
        return it == snap.end() ? "?" : it->second.at(static_cast<std::size_t>(e.ContentOffset));
    }
    std::string Props(const std::string& style) const {
        const StyleDef* def = reg.Find(style);
        return def == nullptr ? "<none>" : style::testing::Describe(def->Properties);
    }

    // One line per entry: "text 'words' h2", "image e1 'alt'", "mixed ['a ' img:e1] h2",
    // "wrapper(...)".
    std::string Describe(const ContentRef& e) const {
        // Mixed entries are tested first because their content and heading level sit in the raw
        // struct and not in the fields read further down.
        if (e.RawEntry) {
            std::string out = "mixed [";
            bool first = true;
            for (const auto& v : *e.RawEntry->GetList(SymContentList)) {
                out += first ? "" : " ";
                first = false;
                if (const auto* s = v.As<std::string>())
                    out += "'" + *s + "'";
                else if (const auto* img = v.As<StructValue>())
                    out += "img:" + img->Find(SymResourceName)->As<SymbolByNameValue>()->name;
            }
            out += "]";
            if (auto h = e.RawEntry->GetInt(SymYjHeadingLevel)) out += " h" + std::to_string(*h);
            return out;
        }
        if (e.Type == SymImage) return "image " + e.ResourceName() + (e.AltText().empty() ? "" : " '" + e.AltText() + "'");
        // A wrapper has children in place of text, so it must be handled before the text lookup.
        // Children are described by recursion, which makes nested wrappers visible as
        // "wrapper(wrapper(...))".
        if (!e.childRefs.empty()) {
            std::string out = "wrapper(";
            for (const auto& c : e.childRefs) out += Describe(c);
            return out + ")";
        }
        std::string out = "text '" + TextOf(e) + "'";
        if (e.HeadingLevel > 0) out += " h" + std::to_string(e.HeadingLevel);
        return out;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const auto& e : sb.Entries()) out.push_back(Describe(e));
        return out;
    }
};

// Gives the first picture of a mixed entry, or null when the entry is not mixed or holds strings
// only. The pointer is into the entry and lasts no longer than it does.
const StructValue* MixedImage(const ContentRef& e) {
    if (!e.RawEntry) return nullptr;
    for (const auto& v : *e.RawEntry->GetList(SymContentList))
        if (const auto* s = v.As<StructValue>()) return s;
    return nullptr;
}

}  // namespace

TEST(Paragraphs, SpanningStyles) {
    struct Case {
        const char* name;
        std::vector<fb2::InlineSegment> segs;
        const char* want;
    };
    // The search follows a chain of single children from the paragraph inwards and collects a
    // class at each step. Blank text around the chain is ignored, and a chain ending in several
    // texts still counts. Visible text beside a run, or a superscript or link inside or in place
    // of it, gives no class at all: strong holding only a superscript yields an empty result, not
    // "strong".
    const Case cases[] = {
        {"one emphasis", {Seg(fb2::kInlineEmphasis, {}, {Text("all of it")})}, "emphasis"},
        {"strong holding emphasis",
         {Seg(fb2::kInlineStrong, {}, {Seg(fb2::kInlineEmphasis, {}, {Text("x")})})},
         "strong emphasis"},
        {"white space around the chain", {Text("  "), Seg(fb2::kInlineStrong, "x"), Text("\n")}, "strong"},
        {"a span by its classes", {Span("big red", "x")}, "big red"},
        {"a span without class", {Seg(fb2::kInlineStyle, {}, {Seg(fb2::kInlineCode, "x")})}, "code"},
        {"several text children", {Seg(fb2::kInlineStrong, {}, {Text("a"), Text("b")})}, "strong"},
        {"mixed children", {Seg(fb2::kInlineStrong, {}, {Text("a"), Seg(fb2::kInlineEmphasis, "b")})}, ""},
        {"an empty run", {Seg(fb2::kInlineStrong)}, ""},
        {"plain text with one bold word", {Text("a "), Seg(fb2::kInlineStrong, "b"), Text(" c")}, ""},
        {"two runs side by side", {Seg(fb2::kInlineStrong, "a"), Seg(fb2::kInlineEmphasis, "b")}, ""},
        {"a superscript ends the search", {Seg(fb2::kInlineStrong, {}, {Seg(fb2::kInlineSup, "1")})}, ""},
        {"a link", {Link("#x", {Text("a")})}, ""},
        {"plain text", {Text("a")}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(detectSingleSpanningStyle(Para(c.segs).Text), c.want) << c.name;

    // The spanning run becomes a class of the paragraph and gives no event; runs side
    // by side give events and no class.
    Book b;
    b.Add(Para({Seg(fb2::kInlineEmphasis, {}, {Text("Whole")})}));
    // The blank between the two runs is real text here, so neither run spans the paragraph. The
    // text is "a b", which puts the events at 0 and 2, each one character long.
    b.Add(Para({Seg(fb2::kInlineStrong, "a"), Text(" "), Seg(fb2::kInlineEmphasis, "b")}));
    b.Add(Para({Seg(fb2::kInlineStrong, {}, {Seg(fb2::kInlineEmphasis, {}, {Text("Both")})})}));
    const auto& e = b.sb.Entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_NE(b.Props(e[0].Style).find("font_style=italic"), std::string::npos) << b.Props(e[0].Style);
    EXPECT_TRUE(e[0].StyleEvents.empty());
    EXPECT_EQ(b.Props(e[1].Style).find("font_style"), std::string::npos);
    EXPECT_EQ(DescribeEvents(e[1].StyleEvents), "{0,1,S} {2,1,S}");
    // Both levels of the nested chain must reach the style, the outer bold and the inner italic.
    EXPECT_NE(b.Props(e[2].Style).find("font_weight=bold"), std::string::npos);
    EXPECT_NE(b.Props(e[2].Style).find("font_style=italic"), std::string::npos);
    EXPECT_TRUE(e[2].StyleEvents.empty());
}

TEST(Paragraphs, HeadingDetection) {
    struct Case {
        const char* spec;
        int want;
    };
    // An explicit h4 beats the default of 2 for "section-title", yet "chapter-title" stays at 1
    // beside the same h4. Names are matched as whole words or by the known suffixes, so
    // "section-title-h3" gives 3 while "touch3" gives 0, and "h7" is outside the range of levels.
    const Case cases[] = {
        {"p", 0},
        {"p body-title", 1},
        {"p chapter-title", 1},
        {"p section-title", 2},
        {"p h3", 3},
        {"p h5 h2", 2},
        {"p section-title h4", 4},
        {"p chapter-title h4", 1},
        // The program's own names keep their levels.
        {"p body-title-header body-title-header-first", 1},
        {"p chapter-title-header", 1},
        {"p section-title-header", 2},
        {"p section-title section-title-h3 section-title-wrap-h3 section-title-vig-h4", 3},
        // Book classes that merely contain those names do not.
        {"p graph1", 0},
        {"p touch3", 0},
        {"p subsection-title", 0},
        {"p h7 h", 0},
        {"p poem-title stanza-title footnote-title subtitle", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(styleToHeadingLevel(c.spec), c.want) << c.spec;

    // In a paragraph: the classes and the enclosing blocks' classes count.
    Book b;
    // The third paragraph has no class itself and gets level 2 from this enclosing block.
    const StyleContext section = b.root.PushBlock("div", "section-title");
    b.Add(Para({Text("Graph")}), "graph1");
    b.Add(Para({Text("Chapter")}), "chapter-title");
    b.Add(Para({Text("Section")}), "", 0, &section);
    // The level passed in decides even though the class names no heading.
    b.Add(Para({Text("Given")}), "graph1", 3);
    EXPECT_EQ(b.Entries(), (std::vector<std::string>{"text 'Graph'", "text 'Chapter' h1", "text 'Section' h2",
                                                     "text 'Given' h3"}));
}

TEST(Paragraphs, PicturesAndMixedEntries) {
    struct Case {
        const char* name;
        std::vector<fb2::InlineSegment> segs;
        int level;
        std::vector<std::string> want;
    };
    // A lone picture becomes a block image in body text but stays a mixed entry in a heading,
    // since there the entry has to carry the heading level. For the lost picture between "a " and
    // " b", the second text loses its leading space because the first already ends in one, and the
    // two strings stay separate items.
    const Case cases[] = {
        {"a picture alone is a block image", {Text("  "), Picture("#pic", "a cat"), Text(" ")}, 0,
         {"image e1 'a cat'"}},
        {"a picture alone in a heading is a mixed entry", {Text(" "), Picture("#pic")}, 2, {"mixed [img:e1] h2"}},
        {"two pictures alone are two images", {Picture("#pic"), Picture("#wide")}, 0, {"image e1", "image e2"}},
        {"word, picture, word", {Text("word "), Picture("#pic"), Text(" word")}, 0,
         {"mixed ['word ' img:e1 ' word']"}},
        {"a missing picture among text is left out", {Text("a "), Picture("#gone", "lost"), Text(" b")}, 0,
         {"mixed ['a ' 'b']"}},
        {"a missing picture alone gives nothing", {Picture("#gone", "lost")}, 0, {}},
        {"a picture without an image record gives nothing", {Seg(fb2::kInlineImage)}, 0, {}},
        {"text only", {Text(" plain  text ")}, 0, {"text 'plain text'"}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps the entries and chunks of one out of the next.
        Book b;
        b.Add(Para(c.segs), "", c.level);
        EXPECT_EQ(b.Entries(), c.want) << c.name;
    }

    // Inline pictures are sized in em in text and in rem in headings; a block picture
    // by the screen.
    Book b;
    // The same picture is added three times, in text, in a heading and alone, so that only its
    // place can explain a difference in the style.
    b.Add(Para({Text("a"), Picture("#pic")}));
    b.Add(Para({Picture("#pic")}), "", 2);
    b.Add(Para({Picture("#pic")}));
    const auto& e = b.sb.Entries();
    ASSERT_EQ(e.size(), 3u);
    // The picture's style hangs on the item inside the content list, not on the entry, so it is
    // read from there. An entry without a picture gives an empty string and the checks below fail
    // with it.
    const auto inlineStyle = [&](const ContentRef& r) {
        const StructValue* img = MixedImage(r);
        return img == nullptr ? std::string() : b.Props(img->Find(SymStyle)->As<SymbolByNameValue>()->name);
    };
    // The picture is 32 wide and comes out as 2em, so 16 of its units make one em. The heading
    // below gives the same number in rem, which does not grow with the heading's own font size.
    EXPECT_NE(inlineStyle(e[0]).find("width=2em"), std::string::npos) << inlineStyle(e[0]);
    EXPECT_NE(inlineStyle(e[1]).find("width=2rem"), std::string::npos) << inlineStyle(e[1]);
    EXPECT_EQ(e[2].Type, SymImage);
    EXPECT_NE(b.Props(e[2].Style).find("width="), std::string::npos) << b.Props(e[2].Style);
}

TEST(Paragraphs, MixedEntryOffsets) {
    // Offsets count the characters of the earlier text items and one per picture.
    Book b;
    b.Add(Para({Text("word "), Picture("#pic"), Text(" "), Seg(fb2::kInlineStrong, "bold"), Text(" and "),
                Picture("#wide"), Seg(fb2::kInlineEmphasis, "end")}));
    ASSERT_EQ(b.sb.Entries().size(), 1u);
    const ContentRef& e = b.sb.Entries()[0];
    // Neighbouring runs of text are joined into one string up to the next picture, whatever their
    // formatting; the bold word survives only as an event.
    EXPECT_EQ(b.Describe(e), "mixed ['word ' img:e1 ' bold and ' img:e2 'end']");
    const ListValue* events = e.RawEntry->GetList(SymStyleEvents);
    ASSERT_NE(events, nullptr);
    std::vector<std::string> got;
    for (const auto& v : *events) {
        const auto& s = *v.As<StructValue>();
        got.push_back(std::to_string(*s.GetInt(SymOffset)) + "+" + std::to_string(*s.GetInt(SymLength)));
    }
    // "word " (5), the picture (1), " bold and " (10), the picture (1), "end".
    EXPECT_EQ(got, (std::vector<std::string>{"7+4", "17+3"}));
}

TEST(Paragraphs, MoreRunOnTheFirstParagraphOnly) {
    Book b;
    // The run put in front takes its look from this class, which is why it shows up as an event of
    // its own.
    b.reg.Register(
        StyleDef{"footnote-more", {}, StructValue().Set(SymFontStyle, SymbolValue{SymItalic}), false, false});
    b.c.MoreParaStr = "(continued) ";
    const fb2::Paragraph first = Para({Text("First")});
    // The flag sits on the builder and is used up by the next paragraph added, so it must be set
    // just before the first paragraph of the note.
    b.sb.SetPendingFootnoteMore();
    b.Add(first);
    b.Add(Para({Text("Second")}));
    EXPECT_EQ(b.Entries(), (std::vector<std::string>{"text '(continued) First'", "text 'Second'"}));
    // Twelve characters, including the blank that ends the "more" text.
    EXPECT_EQ(DescribeEvents(b.sb.Entries()[0].StyleEvents), "{0,12,S}");
    EXPECT_TRUE(b.sb.Entries()[1].StyleEvents.empty());
    EXPECT_EQ(first.Text.size(), 1u);  // the book's paragraph is left as it is
    EXPECT_FALSE(b.sb.HasPendingFootnoteMore());

    // Without a "more" text the flag is still taken.
    Book n;
    // If the flag were kept when there is no text to add, it would linger and act on some later
    // paragraph.
    n.sb.SetPendingFootnoteMore();
    n.Add(first);
    EXPECT_EQ(n.Entries(), std::vector<std::string>{"text 'First'"});
    EXPECT_FALSE(n.sb.HasPendingFootnoteMore());
}

TEST(Paragraphs, HyphenationSkipsSpecialParagraphs) {
    Book b;
    b.c.Hyphen = content::text::NewHyphenator(*common::LanguageTag::Parse("en"), {});
    ASSERT_TRUE(b.c.Hyphen);
    // A special paragraph goes through the same call with the same hyphenator, so its unbroken
    // word shows that the mark alone turns hyphenation off.
    fb2::Paragraph special = Para({Text("hyphenation")});
    special.Special = true;
    b.Add(Para({Text("hyphenation "), Seg(fb2::kInlineStrong, "hyphenation")}));
    b.Add(special);
    // Two soft hyphens turn the 11 letters of each word into 13 characters. The bold word
    // therefore starts at 13 + 1 = 14 and is 13 long.
    EXPECT_EQ(b.Entries(), (std::vector<std::string>{"text 'hy\u00ADphen\u00ADation hy\u00ADphen\u00ADation'",
                                                     "text 'hyphenation'"}));
    // Soft hyphens count as characters of the events.
    EXPECT_EQ(DescribeEvents(b.sb.Entries()[0].StyleEvents), "{14,13,S}");
}

TEST(Dropcaps, LineCountAndLetter) {
    struct Case {
        double letterEm;
        int lines;
    };
    // The number of lines follows the size of the letter and not the 3 lines the class declares. A
    // letter of 3.6em takes 4 lines, 12em is held at 10 and 1em is raised to 2.
    for (const Case c : {Case{3.6, 4}, Case{12, 10}, Case{1, 2}}) {
        Book b;
        b.reg.Register(StyleDef{"has-dropcap", {},
                                StructValue().SetInt(SymDropcapLines, 3).SetInt(SymDropcapChars, 1), false, false});
        b.reg.Register(StyleDef{"has-dropcap--dropcap", {},
                                StructValue().Set(SymFontSize, Em(c.letterEm)).Set(SymFontWeight, SymbolValue{SymBold}),
                                false, false});
        b.Add(Para({Text("Once upon a time")}), "has-dropcap");
        b.Add(Para({Text("  ")}), "has-dropcap");  // no text: no entry, no letter
        ASSERT_EQ(b.sb.Entries().size(), 1u);
        const ContentRef& e = b.sb.Entries()[0];
        EXPECT_NE(b.Props(e.Style).find("dropcap_lines=" + std::to_string(c.lines)), std::string::npos)
            << c.letterEm << ": " << b.Props(e.Style);
        ASSERT_EQ(e.StyleEvents.size(), 1u);
        // The event covers just the first letter, and its style is checked for bold to prove that
        // it came from the "--dropcap" class.
        EXPECT_EQ(DescribeEvents(e.StyleEvents), "{0,1,S}");
        EXPECT_NE(b.Props(e.StyleEvents[0].Style).find("font_weight=bold"), std::string::npos);
        EXPECT_TRUE(b.sb.Entries()[0].childRefs.empty());  // no negative margin, no wrapper
    }

    // Without a drop-cap style nothing changes.
    Book plain;
    // Only the letter's class is registered, so the paragraph has no drop-cap property and the
    // letter style alone must have no effect.
    plain.reg.Register(StyleDef{"has-dropcap--dropcap", {}, StructValue().Set(SymFontSize, Em(3)), false, false});
    plain.Add(Para({Text("Once")}), "has-dropcap");
    EXPECT_TRUE(plain.sb.Entries().at(0).StyleEvents.empty());
    EXPECT_EQ(plain.Props(plain.sb.Entries()[0].Style).find("dropcap"), std::string::npos);
}

TEST(Dropcaps, NegativeMarginsMoveToTheWrapper) {
    Book b;
    // Drop-cap property and negative side margins together are what call for a wrapper; the
    // earlier test has the first without the second and gets none.
    b.reg.Register(StyleDef{"has-dropcap", {},
                            StructValue()
                                .SetInt(SymDropcapLines, 3)
                                .Set(SymMarginLeft, Em(-1))
                                .Set(SymMarginRight, Em(-0.5)),
                            false, false});
    b.reg.Register(StyleDef{"has-dropcap--dropcap", {}, StructValue().Set(SymFontSize, Em(3)), false, false});
    // An open block around the paragraph shows that the margin wrapper nests inside it: the outer
    // wrapper in the description is this block and the inner one holds the margins.
    b.sb.StartBlock("section", &b.reg, nullptr);
    b.Add(Para({Text("Once upon a time")}, "p1"), "has-dropcap");
    b.sb.EndBlock();
    ASSERT_EQ(b.sb.Entries().size(), 1u);
    ASSERT_EQ(b.sb.Entries()[0].childRefs.size(), 1u);
    const ContentRef& wrapper = b.sb.Entries()[0].childRefs[0];
    EXPECT_EQ(b.Describe(b.sb.Entries()[0]), "wrapper(wrapper(text 'Once upon a time'))");
    // The wrapper carries a finished style and no list of classes from which a style could be
    // worked out again. The check is repeated after the build for the same reason.
    EXPECT_TRUE(wrapper.StyleSpec.empty());
    const std::string wrapperProps = b.Props(wrapper.Style);
    EXPECT_NE(wrapperProps.find("margin_left=-1em"), std::string::npos) << wrapperProps;
    EXPECT_NE(wrapperProps.find("margin_right=-0.5em"), std::string::npos) << wrapperProps;
    EXPECT_EQ(wrapperProps.find("dropcap"), std::string::npos) << wrapperProps;
    const ContentRef& para = wrapper.childRefs.at(0);
    const std::string paraProps = b.Props(para.Style);
    // The paragraph gets explicit zeros, not missing margins; otherwise the negative values would
    // apply twice, once on the wrapper and once on the text.
    EXPECT_NE(paraProps.find("margin_left=0em"), std::string::npos) << paraProps;
    EXPECT_NE(paraProps.find("margin_right=0em"), std::string::npos) << paraProps;
    EXPECT_NE(paraProps.find("dropcap_lines=3"), std::string::npos) << paraProps;
    // The id must lead to the entry holding the text, not to the wrapper around it.
    EXPECT_EQ(b.ids.at("p1").EID, para.EID);

    // The wrapper's own container is a section container inside the outer block's.
    ASSERT_EQ(b.sb.ContainerCount(), 2u);
    // Containers are numbered from 1 in the order they are opened, so 1 is the outer block and 2
    // the wrapper.
    EXPECT_EQ(b.sb.Container(2)->kind, ContainerSection);
    EXPECT_EQ(b.sb.Container(2)->parentID, 1);

    // The wrapper keeps its side margins through the build.
    b.sb.Build();
    const ContentRef& built = b.sb.Entries().at(0).childRefs.at(0);
    EXPECT_TRUE(built.StyleSpec.empty());
    EXPECT_NE(b.Props(built.Style).find("margin_left=-1em"), std::string::npos) << b.Props(built.Style);
}

TEST(Dropcaps, MarginRoutines) {
    EXPECT_TRUE(hasNegativeHorizontalMargin(StructValue().Set(SymMarginRight, Em(-0.1))));
    // Zero is not negative, and a negative top margin does not count because only the left and
    // right sides matter.
    EXPECT_FALSE(hasNegativeHorizontalMargin(StructValue().Set(SymMarginLeft, Em(0)).Set(SymMarginTop, Em(-1))));
    // A negative margin without any drop-cap property needs no wrapper. The next check adds only
    // the character count, which is enough to make it a drop cap.
    EXPECT_FALSE(shouldWrapDropcapParagraphProps(StructValue().Set(SymMarginLeft, Em(-1))));
    EXPECT_TRUE(
        shouldWrapDropcapParagraphProps(StructValue().SetInt(SymDropcapChars, 1).Set(SymMarginLeft, Em(-1))));

    // The struct is changed in place, and only when the flag says that a wrapper has taken over
    // the margins. The same struct is used for both calls to show the difference.
    StructValue plain = StructValue().Set(SymMarginLeft, Em(-1));
    adjustDropcapParagraphMargins(plain, false);
    EXPECT_EQ(style::testing::Describe(plain), "margin_left=-1em");
    adjustDropcapParagraphMargins(plain, true);
    EXPECT_EQ(style::testing::Describe(plain), "margin_left=0em");

    // Only a wrapper entry just closed takes the style.
    StorylineBuilder sb("l1", "c1", 1000, nullptr);
    // The last entry is plain text, so the call must leave both its class list and its empty style
    // alone.
    sb.AddContent(SymText, "content_1", 0, "p", "");
    applyResolvedStyleToLastDropcapWrapper(&sb, "s9");
    EXPECT_EQ(sb.Entries()[0].StyleSpec, "p");
    EXPECT_EQ(sb.Entries()[0].Style, "");
    // A null builder is accepted and the call does nothing.
    applyResolvedStyleToLastDropcapWrapper(nullptr, "s9");
}

TEST(Paragraphs, PositionsFirstWins) {
    Book b;
    b.c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    // Recorded before any paragraph is added, this stands for an id that already has a place. The
    // third paragraph uses the same id and must not move it.
    b.ids["pre"] = {42, 0};
    b.Add(Para({Text("One")}, "same"));
    b.Add(Para({Text("Two")}, "same"));
    b.Add(Para({Text("See "), Link("#n1", {Seg(fb2::kInlineSup, "1")}), Text(" and "), Link("#n1", {Text("again")})},
               "pre"));
    b.Add(Para({Text("x "), Picture("#pic"), Text(" note "), Link("#n1", {Text("3")})}, "mixed"));
    const auto& e = b.sb.Entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(b.ids.at("same"), (position::anchorTarget{e[0].EID, 0}));
    EXPECT_EQ(b.ids.at("pre"), (position::anchorTarget{42, 0}));
    // "See " puts the first reference at 4. With the one-character mark and " and " after it, the
    // second starts at 4 + 1 + 5 = 10. Each gets its own id by a running number for the note.
    EXPECT_EQ(b.ids.at("ref-n1-1"), (position::anchorTarget{e[2].EID, 4}));
    EXPECT_EQ(b.ids.at("ref-n1-2"), (position::anchorTarget{e[2].EID, 10}));
    // In a mixed entry the offset counts the picture: "x " (2), the picture, " note ".
    EXPECT_EQ(b.ids.at("mixed"), (position::anchorTarget{e[3].EID, 0}));
    // The number goes on from the earlier paragraph, so this third reference to the note is 3. Its
    // offset is 2 + 1 + 6 = 9.
    EXPECT_EQ(b.ids.at("ref-n1-3"), (position::anchorTarget{e[3].EID, 9}));

    // Without an id map nothing is recorded; without a paragraph nothing is emitted.
    const fb2::Paragraph loose = Para({Text("Loose")}, "loose");
    addParagraphWithImages(&b.state, &loose, b.root, "", 0, b.sb, &b.reg, &b.images, b.acc, nullptr, true, false);
    addParagraphWithImages(&b.state, nullptr, b.root, "", 0, b.sb, &b.reg, &b.images, b.acc, &b.ids, true, false);
    // Four entries from before and the loose paragraph: a missing id map stops only the recording,
    // not the output, while the null paragraph adds nothing.
    EXPECT_EQ(b.sb.Entries().size(), 5u);
    EXPECT_EQ(b.ids.count("loose"), 0u);
}
