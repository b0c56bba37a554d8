// The normalising writer, run styles of segments, the inline run walk with its variants,
// and the preparation of event lists (one event per range, gap filling, trimming to the
// written text).
#include <gtest/gtest.h>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/events.h"
#include "convert/kfx/story/writer.h"
#include "convert/kfx/style/context.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using zevo::convert::kfx::style::NewStyleContext;
using zevo::convert::kfx::style::StyleContext;
using zevo::convert::kfx::style::StyleDef;
using zevo::convert::kfx::style::StyleRegistry;

namespace {

fb2::InlineSegment Seg(std::string_view kind, std::string text = {}, std::vector<fb2::InlineSegment> children = {}) {
    fb2::InlineSegment s;
    s.Kind = std::string(kind);
    s.Text = std::move(text);
    for (auto& c : children) s.Children.push_back(std::move(c));
    return s;
}

fb2::InlineSegment Span(std::string style, std::string text) {
    fb2::InlineSegment s = Seg(fb2::kInlineStyle, std::move(text));
    s.SetStyle(style);
    return s;
}

fb2::InlineSegment Link(std::string href, std::vector<fb2::InlineSegment> children) {
    fb2::InlineSegment s = Seg(fb2::kInlineLink, {}, std::move(children));
    s.SetHref(href);
    return s;
}

std::string Events(const std::vector<StyleEventRef>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        out += "{" + std::to_string(e.Offset) + "," + std::to_string(e.Length);
        if (!e.Style.empty()) out += "," + e.Style;
        if (!e.LinkTo.empty()) out += ",->" + e.LinkTo;
        if (e.IsFootnoteLink) out += ",note";
        out += "}";
    }
    return out;
}

// A registry where every run style differs from the paragraph.
struct Fixture {
    StyleRegistry reg;
    StyleContext para;
    content::Content c;
    content::WriterState state{c};

    Fixture() {
        for (const char* n : {"strong", "emphasis", "code", "sup", "link-footnote", "link-internal", "link-external"})
            reg.Register(StyleDef{n, {}, StructValue().Set(SymTextBackgroundColor, std::int64_t(n[0] + n[1])), false, false});
        reg.Register(StyleDef{"plain", {}, {}, false, false});
        para = NewStyleContext(&reg).Push("p", "");
        c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    }

    struct Result {
        std::string text;
        std::string events;
        std::vector<BacklinkRefWithOffset> backlinks;
    };
    Result Walk(const std::vector<fb2::InlineSegment>& segs, RunVariant variant = RunVariant::Paragraph,
                bool named = false, bool trim = true) {
        normalizingWriter nw;
        std::vector<StyleEventRef> events;
        Result r;
        InlineRunWalk w{variant, &state, &reg, &para, &nw, &events, &r.backlinks};
        for (const auto& s : segs) w.Walk(s);
        if (trim) TrimStyleEventsToLength(events, nw.RuneCount());
        if (named)
            for (auto& e : events) e.Style = e.Style.empty() ? "" : "S";
        r.text = nw.String();
        r.events = Events(SegmentNestedStyleEvents(events));
        return r;
    }
};

}  // namespace

TEST(NormalizingWriter, CollapsesWhiteSpace) {
    struct Case {
        std::vector<std::string> writes;
        const char* text;
        std::int64_t runes;
        std::int64_t afterPending;
    };
    const Case cases[] = {
        {{"  Hello   world  "}, "Hello world", 11, 12},
        {{"a\u00A0\u00A0b"}, "a b", 3, 3},                    // no-break space is a blank
        {{"a\u3000\u2028\u205F", "b"}, "a b", 3, 3},           // across writes, every White_Space
        {{"\t\n ", "x"}, "x", 1, 1},                            // leading white space dropped
        {{"\xFF", "\u00e9\u20ac"}, "\uFFFD\u00e9\u20ac", 3, 3},  // an invalid byte is one character
        {{"\u200B"}, "\u200B", 1, 1},                           // zero-width space is no white space
        // letters past ASCII kept by runs, broken by an invalid byte and white space
        {{"\u043f\u0440\u0438\xFF\u0432\u0435\u0442\u1680\u043c\u0438\u0440\u0085"},
         "\u043f\u0440\u0438\uFFFD\u0432\u0435\u0442 \u043c\u0438\u0440", 11, 12},
        // single spaces between letters, and the characters that end such a stretch
        {{"a b\u00A0c \u00A0d\u0085e \u20ac f "}, "a b c d e \u20ac f", 13, 14},
        {{"\u00e9 \xFF \u00e9\xC3 x\xC3"}, "\u00e9 \uFFFD \u00e9\uFFFD x\uFFFD", 9, 9},
        {{"x", " y"}, "x y", 3, 3},
    };
    for (const auto& c : cases) {
        normalizingWriter nw;
        for (const auto& s : c.writes) nw.WriteString(s);
        EXPECT_EQ(nw.String(), c.text);
        EXPECT_EQ(nw.RuneCount(), c.runes);
        EXPECT_EQ(nw.RuneCountAfterPendingSpace(), c.afterPending);
        EXPECT_EQ(nw.Len(), std::string_view(c.text).size());
    }
    normalizingWriter nw;
    EXPECT_EQ(nw.WriteString("  Hello   world  "), 11);
}

TEST(NormalizingWriter, PreserveRawAndOffsets) {
    normalizingWriter nw;
    nw.WriteString("x ");
    EXPECT_EQ(nw.ContentStartOffset(""), 1);
    EXPECT_EQ(nw.ContentStartOffset("   "), 1);  // white space alone lands nowhere new
    EXPECT_EQ(nw.ContentStartOffset(" y"), 2);   // after the pending space
    nw.SetPreserveWhitespace(true);
    EXPECT_EQ(nw.ContentStartOffset("   "), 2);
    EXPECT_EQ(nw.WriteString("a  b"), 4);  // the pending space first, then the text as it is
    nw.SetPreserveWhitespace(false);
    EXPECT_EQ(nw.String(), "x a  b");
    EXPECT_EQ(nw.RuneCount(), 6);

    // A raw line break drops the space before it and the white space after it.
    normalizingWriter t;
    t.WriteString("Title ");
    t.WriteRaw("\n");
    t.WriteString("  Sub");
    EXPECT_EQ(t.String(), "Title\nSub");
    EXPECT_EQ(t.RuneCount(), 9);

    // After an inline picture white space counts although nothing was written.
    normalizingWriter m;
    m.SetContinueAfterInline();
    m.WriteString(" tail");
    EXPECT_EQ(m.String(), " tail");
    normalizingWriter n;
    n.WriteString(" tail");
    EXPECT_EQ(n.String(), "tail");
}

TEST(InlineRuns, WalkTable) {
    struct Case {
        const char* name;
        std::vector<fb2::InlineSegment> segs;
        const char* text;
        const char* events;
    };
    const Case cases[] = {
        {"bold run owns its space",
         {Seg(fb2::kInlineStrong, "Hello "), Seg(fb2::kInlineText, "world")},
         "Hello world",
         "{0,6,S}"},
        {"code keeps white space",
         {Seg(fb2::kInlineText, "x "), Seg(fb2::kInlineCode, "a  b")},
         "x a  b",
         "{2,4,S}"},
        {"plain text around code collapses",
         {Seg(fb2::kInlineText, "a  b")},
         "a b",
         ""},
        {"link around white space at the start",
         {Link("#sec", {Seg(fb2::kInlineText, "   ")}), Seg(fb2::kInlineText, "text")},
         "text",
         ""},
        {"nested runs, outer first",
         {Seg(fb2::kInlineStrong, "ab ", {Seg(fb2::kInlineEmphasis, "cd")}), Seg(fb2::kInlineText, " e")},
         "ab cd e",
         "{0,5,S} {3,2,S}"},
        {"inner runs take the enclosing link",
         {Link("#sec", {Seg(fb2::kInlineText, "go "), Seg(fb2::kInlineStrong, "here")})},
         "go here",
         "{0,7,S,->sec} {3,4,S,->sec}"},
        {"a span of no class gives no event",
         {Seg(fb2::kInlineStyle, "x"), Seg(fb2::kInlineText, "y")},
         "xy",
         ""},
        {"a span resolving to nothing gives no event in text",
         {Span("plain", "x"), Seg(fb2::kInlineText, "y")},
         "xy",
         ""},
        {"trailing space cut back to the text",
         {Seg(fb2::kInlineText, "say "), Seg(fb2::kInlineStrong, "end  ")},
         "say end",
         "{4,3,S}"},
        {"a run of white space alone at the end",
         {Seg(fb2::kInlineText, "end"), Seg(fb2::kInlineStrong, " ")},
         "end",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto r = f.Walk(c.segs, RunVariant::Paragraph, true);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.events, c.events);
    }
}

TEST(InlineRuns, TrailingSpaceWithoutTrim) {
    // As computed, a run ending the text with white space reaches one past the end;
    // trimming brings it back, while a space inside the text still belongs to the run.
    Fixture f;
    const auto raw = f.Walk({Seg(fb2::kInlineStrong, "end ")}, RunVariant::Paragraph, true, false);
    EXPECT_EQ(raw.events, "{0,4,S}");
    const auto trimmed = f.Walk({Seg(fb2::kInlineStrong, "end ")}, RunVariant::Paragraph, true, true);
    EXPECT_EQ(trimmed.text, "end");
    EXPECT_EQ(trimmed.events, "{0,3,S}");
}

TEST(InlineRuns, LinksAndFootnotes) {
    for (auto mode : {common::FootnotesModeDefault, common::FootnotesModeFloat}) {
        Fixture f;
        f.c.FootnotesMode = mode;
        const auto r = f.Walk({Seg(fb2::kInlineText, "See "), Link("#n1", {Seg(fb2::kInlineText, "1")}),
                               Seg(fb2::kInlineText, " and "), Link("#other", {Seg(fb2::kInlineText, "x")}),
                               Seg(fb2::kInlineText, " "), Link("http://a.example/", {Seg(fb2::kInlineText, "web")}),
                               Link("http://a.example/", {Seg(fb2::kInlineText, "again")})},
                              RunVariant::Paragraph, true);
        EXPECT_EQ(r.text, "See 1 and x webagain");
        const std::string note = mode == common::FootnotesModeFloat ? ",note" : "";
        EXPECT_EQ(r.events, "{4,1,S,->n1" + note + "} {10,1,S,->other} {12,3,S,->aEXT0} {15,5,S,->aEXT0}");
        // The reference registered one back-link occurrence, at the reference's offset.
        ASSERT_EQ(r.backlinks.size(), 1u);
        EXPECT_EQ(r.backlinks[0].Offset, 4);
        EXPECT_EQ(f.state.BackLinkIndex.at("n1").size(), 1u);
        EXPECT_EQ(f.state.BackLinkIndex.at("n1")[0].RefID, r.backlinks[0].RefID);
    }
    // Without a writer state every "#" link is internal; without a registry an external link
    // has no target.
    fb2::InlineSegment ext = Link("http://b.example/", {});
    EXPECT_EQ(SegmentStyle(Link("#n1", {}), nullptr, nullptr).segStyle, "link-internal");
    const auto e = SegmentStyle(ext, nullptr, nullptr);
    EXPECT_EQ(e.segStyle, "link-external");
    EXPECT_EQ(e.linkTo, "");
    EXPECT_EQ(SegmentStyle(Link("", {}), nullptr, nullptr).linkTo, "");
}

TEST(InlineRuns, PseudoElementTexts) {
    Fixture f;
    f.reg.PseudoContent().emplace();
    f.reg.PseudoContent()->emplace("sup", style::PseudoElementContent{"[", "]"});
    f.reg.PseudoContent()->emplace("emphasis", style::PseudoElementContent{"", " (i)"});
    const auto r = f.Walk({Seg(fb2::kInlineText, "a "), Seg(fb2::kInlineSup, "1"), Seg(fb2::kInlineEmphasis, "b")},
                          RunVariant::Paragraph, true);
    EXPECT_EQ(r.text, "a [1]b (i)");
    // The sup run starts at its before-text and ends after its after-text.
    EXPECT_EQ(r.events, "{2,3,S} {5,5,S}");
}

TEST(InlineRuns, VariantRules) {
    // A run whose style resolves to nothing: no event in paragraph text, an event with only
    // offset and length in mixed paragraphs and table cells.
    for (auto [variant, want] : {std::pair{RunVariant::Paragraph, ""}, std::pair{RunVariant::Mixed, "{1,1}"},
                                 std::pair{RunVariant::TableCell, "{1,1}"}}) {
        Fixture f;
        const auto r = f.Walk({Seg(fb2::kInlineText, "x"), Span("plain", "y"), Seg(fb2::kInlineText, "z")},
                              variant);
        EXPECT_EQ(r.events, want);
    }
    // Spanning parts: the run that spans the paragraph gives no event, its children walk
    // one level down.
    Fixture f;
    normalizingWriter nw;
    std::vector<StyleEventRef> events;
    InlineRunWalk w{RunVariant::Paragraph, &f.state, &f.reg, &f.para, &nw, &events};
    w.SpanningParts = {"strong"};
    w.Walk(Seg(fb2::kInlineStrong, "", {Seg(fb2::kInlineText, "a "), Seg(fb2::kInlineStrong, "b")}));
    EXPECT_EQ(Events(events).substr(0, 6), "{2,1,s");

    // Images go to the variant: a link around a picture covers the picture's character.
    normalizingWriter mw;
    std::vector<StyleEventRef> mixed;
    InlineRunWalk m{RunVariant::Mixed, &f.state, &f.reg, &f.para, &mw, &mixed};
    m.OnImage = [&](const fb2::InlineSegment&) {
        m.BaseOffset += mw.RuneCount() + 1;  // the text item flushed, the picture counted
        mw.Reset();
        mw.SetContinueAfterInline();
        return true;
    };
    m.Walk(Seg(fb2::kInlineText, "a "));
    m.Walk(Link("#sec", {Seg(fb2::kInlineImage)}));
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].LinkTo, "sec");
    EXPECT_EQ(mixed[0].Offset, 1);
    EXPECT_EQ(mixed[0].Length, 1);
}

TEST(StyleEvents, OnePerRange) {
    const auto E = [](std::int64_t o, std::int64_t l, std::string s, std::string link = {}) {
        return StyleEventRef{o, l, std::move(s), std::move(link), false};
    };
    struct Case {
        std::vector<StyleEventRef> in;
        const char* out;
    };
    const Case cases[] = {
        {{}, ""},
        {{E(5, 1, "x")}, "{5,1,x}"},
        {{E(0, 3, "abc"), E(0, 3, "", "t")}, "{0,3,->t}"},
        {{E(0, 3, "", "t"), E(0, 3, "abc")}, "{0,3,->t}"},
        {{E(0, 3, "abc"), E(0, 3, "abcd")}, "{0,3,abcd}"},
        {{E(0, 3, "abcd"), E(0, 3, "abc")}, "{0,3,abcd}"},
        {{E(0, 3, "abc"), E(0, 3, "xyz")}, "{0,3,abc}"},
        {{E(2, 3, "a"), E(0, 10, "b"), E(2, 5, "c")}, "{0,10,b} {2,5,c} {2,3,a}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Events(SegmentNestedStyleEvents(c.in)), c.out);
}

TEST(StyleEvents, GapFillingAndTrim) {
    const std::vector<StyleEventRef> two = {{2, 3, "A", {}, false}, {4, 4, "B", {}, false}};
    EXPECT_EQ(Events(FillStyleEventGaps(two, 10, "X")), "{0,2,X} {2,3,A} {4,4,B} {8,2,X}");
    EXPECT_EQ(Events(FillStyleEventGaps(two, 10, "")), "{2,3,A} {4,4,B}");
    EXPECT_EQ(Events(FillStyleEventGaps({{0, 3, "", {}, false}}, 5, "X")), "{0,5,X}");
    EXPECT_EQ(Events(FillStyleEventGaps({{0, 3, "", {}, false}}, 5, "")), "");
    EXPECT_EQ(Events(FillStyleEventGaps(two, 0, "X")), "");

    std::vector<StyleEventRef> ev = {{0, 6, "A", {}, false}, {5, 1, "B", {}, false}, {1, 2, "C", {}, false}};
    TrimStyleEventsToLength(ev, 5);
    EXPECT_EQ(Events(ev), "{0,5,A} {1,2,C}");
}
