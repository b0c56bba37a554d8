// Paragraphs and titles emitted from hand-built FB2 content (headings, drop caps in
// their margin wrapper, mixed entries, footnote references, pictures in a title),
// written into a container twice: the bytes are the same both times, and ion-js reads
// them back with every text reference resolving, every event within its text and the
// styles closing over the content.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/utf8.h"
#include "convert/kfx/container/container.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/testing.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "support/kfx_ionjs.h"
#include "support/scratch.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using namespace zevo::convert::kfx::story::testing;
using nlohmann::json;

namespace {

// The emphasised word and the line's end meet in "One ", so the title shows that the space before
// the line break is dropped: the two paragraphs come out as the single entry text "Part One\nThe
// Beginning". The first paragraph also carries the id "t1".
fb2::Title TwoLineTitle() {
    fb2::Title t;
    fb2::TitleItem a, b;
    a.Paragraph = fb2::MakePtr<fb2::Paragraph>(Para({Text("Part "), Seg(fb2::kInlineStrong, "One ")}, "t1"));
    b.Paragraph = fb2::MakePtr<fb2::Paragraph>(Para({Text("The "), Seg(fb2::kInlineEmphasis, "Beginning")}));
    t.Items.push_back(a);
    t.Items.push_back(b);
    return t;
}

// A picture line followed by a text line cannot share one text entry. The title code gives two
// entries for it, a mixed one holding the picture and a plain "After", and the heading level goes
// on both.
fb2::Title PictureTitle() {
    fb2::Title t;
    fb2::TitleItem a, b;
    a.Paragraph = fb2::MakePtr<fb2::Paragraph>(Para({Picture("#pic", "ornament")}));
    b.Paragraph = fb2::MakePtr<fb2::Paragraph>(Para({Text("After")}));
    t.Items.push_back(a);
    t.Items.push_back(b);
    return t;
}

// The container bytes of one storyline built from scratch.
std::string BuildBook() {
    style::StyleRegistry reg = style::DefaultStyleRegistry();
    // The negative left margin beside the drop-cap property makes the paragraph code put the
    // paragraph in a margin wrapper, so the decoded storyline holds a nested entry that the
    // visitor below has to descend into.
    reg.Register(style::StyleDef{"has-dropcap", {},
                                 StructValue()
                                     .SetInt(SymDropcapLines, 3)
                                     .Set(SymMarginLeft, DimensionValue(-1, SymUnitEm)),
                                 false, false});
    // The letter's style is found by adding "--dropcap" to the paragraph's class, so the two names
    // must stay in step.
    reg.Register(style::StyleDef{"has-dropcap--dropcap", {},
                                 StructValue().Set(SymFontSize, DimensionValue(3.6, SymUnitEm)), false, false});
    content::Content c;
    // The link to "#n1" is treated as a footnote reference because its target is in this index;
    // the entry itself can be empty.
    c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    c.FootnotesMode = common::FootnotesModeFloat;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    StorylineBuilder sb{"l1", "c1", 1000, &reg};
    imageResourceInfoByID images{{"pic", {"e1", 32, 16, {}}}, {"wide", {"e2", 800, 600, {}}}};
    eidByFB2ID ids;
    const style::StyleContext root = style::NewStyleContext(&reg);

    const auto add = [&](const fb2::Paragraph& p, std::string_view classes) {
        addParagraphWithImages(&state, &p, root, classes, 0, sb, &reg, &images, acc, &ids, true, false);
    };
    sb.StartBlock("chapter-title", &reg, nullptr);
    const fb2::Title title = TwoLineTitle();
    // Marked ahead of the title, in the order the title code is used elsewhere, with the wrapper's
    // class first and the base of the line classes second.
    markTitleStylesUsed("chapter-title", "chapter-title-header", &reg);
    addTitleAsHeading(&state, &title, root.PushBlock("div", "chapter-title"), "chapter-title-header", 1, sb, &reg,
                      &images, acc, &ids);
    sb.EndBlock();
    // This paragraph joins two sources of events, the drop-cap letter at the start and the
    // superscript footnote link further on, inside a wrapper.
    add(Para({Text("Once upon a time, "), Link("#n1", {Seg(fb2::kInlineSup, "1")}), Text(" there was a word.")}),
        "has-dropcap");
    // One emphasis covers the whole paragraph, so it becomes part of the entry's style and should
    // leave no event behind.
    add(Para({Seg(fb2::kInlineEmphasis, {}, {Text("All of it in italics.")})}), "");
    // Text on both sides of the picture forces a mixed entry, whose event offsets count the
    // picture as one character. The web link also gives the registry an external link to write
    // out.
    add(Para({Text("word "), Picture("#pic", "icon"), Text(" "), Seg(fb2::kInlineStrong, "bold"),
              Link("http://example.com/", {Text(" site")})}),
        "");
    add(Para({Picture("#wide", "wide")}), "");
    // The two spaces inside the code run must survive, while "graph1" must not be taken for a
    // heading class because it ends in "h1".
    add(Para({Text("graph "), Seg(fb2::kInlineCode, "a  b")}), "graph1");
    const fb2::Title pictureTitle = PictureTitle();
    addTitleAsHeading(&state, &pictureTitle, root, "section-title-header", 2, sb, &reg, &images, acc, &ids);
    auto [storyline, section] = sb.Build();
    // Called before the chunks are read for the container below, once no more text will be added.
    acc.Finish();

    container::Container ct = container::NewContainer();
    ct.ContainerID = "CR!PARAGRAPHS";
    // Use marks set while emitting are cleared and set again from the built storyline alone. The
    // style fragments then match what the content refers to, which the closure script checks
    // later.
    reg.ResetUsed();
    reg.scanValueForStyles(storyline.Value);
    for (const auto& f : reg.BuildFragments()) EXPECT_TRUE(ct.Fragments.Add(f).has_value());
    for (const auto& f : reg.ExternalLinks().BuildFragments()) EXPECT_TRUE(ct.Fragments.Add(f).has_value());
    EXPECT_TRUE(ct.Fragments.Add(storyline).has_value());
    EXPECT_TRUE(ct.Fragments.Add(section).has_value());
    for (const auto& chunk : acc.Chunks())
        EXPECT_TRUE(ct.Fragments.Add(NewContentChunkFragment(chunk.name, chunk.texts)).has_value());
    // A failed write is recorded as a test failure and gives an empty string, which the caller's
    // first assertion stops on.
    auto bytes = ct.WriteContainer();
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::string();
}

// The decoded form keeps a struct as a list of name and value pairs, hence the linear search. Null
// covers both a value that is no struct and a field that is absent, so callers can use it as a
// presence test.
const json* Field(const json& v, std::string_view key) {
    if (!v.contains("struct")) return nullptr;
    for (const auto& f : v.at("struct"))
        if (f.at(0) == key) return &f.at(1);
    return nullptr;
}

// Integers arrive as decimal strings under "int", not as JSON numbers.
std::int64_t Int(const json& v) { return std::stoll(v.at("int").get<std::string>()); }

}  // namespace

TEST(ParagraphIonJS, ReproducibleAndDecodes) {
    const auto first = BuildBook();
    ASSERT_FALSE(first.empty());
    // A complete second build is compared byte for byte, ahead of the ion-js requirement, so
    // reproducibility is checked before any decoding.
    EXPECT_EQ(BuildBook(), first);  // same fragments, same style names

    ZEVO_REQUIRE_IONJS();
    zevo::testing::ScratchDir dir;
    zevo::testing::WriteFileBytes(dir / "book.kfx", first);
    const auto decoded = zevo::testing::DecodeKFXWithIonJS(dir / "book.kfx");
    ASSERT_TRUE(decoded.ok) << decoded.error;
    zevo::testing::WriteFileBytes(dir / "book.json", decoded.json.dump());
    const auto closure = zevo::testing::RunKFXScript("style_closure.js", dir / "book.json");
    EXPECT_TRUE(closure.ok) << closure.output;

    // Texts are gathered by chunk name over all entities first. The storyline is walked only
    // afterwards, so the order of entities in the container does not matter.
    std::map<std::string, std::vector<std::string>> chunks;
    const json* story = nullptr;
    for (const auto& e : decoded.json.at("entities")) {
        const json& p = e.at("payload");
        if (e.at("type") == 145) {
            auto& out = chunks[Field(p, "name")->at("symbol").get<std::string>()];
            for (const auto& t : Field(p, "$146")->at("list")) out.push_back(t.at("string").get<std::string>());
        }
        if (e.at("type") == 259) story = &p;
    }
    ASSERT_NE(story, nullptr);

    std::vector<std::string> texts;  // every entry's text, mixed items joined
    std::vector<std::int64_t> headings;
    std::size_t withEvents = 0;
    std::function<void(const json&)> visit = [&](const json& entry) {
        // Minus one marks an entry without text of its own. Events on such an entry then fail the
        // assertion below instead of being measured against zero.
        std::int64_t textLen = -1;
        if (const json* ref = Field(entry, "$145")) {
            // Both lookups use at(), so a reference to an unknown chunk or to an index past its
            // end throws and fails the test.
            const auto& chunk = chunks.at(Field(*ref, "name")->at("symbol").get<std::string>());
            const auto& t = chunk.at(static_cast<std::size_t>(Int(*Field(*ref, "$403"))));
            texts.push_back(t);
            textLen = static_cast<std::int64_t>(common::utf8::RuneCount(t));
        }
        if (const json* h = Field(entry, "$790")) headings.push_back(Int(*h));
        if (const json* list = Field(entry, "$146")) {
            std::string mixed;
            std::int64_t mixedLen = 0;
            // The same list field holds either the items of a mixed entry or the children of a
            // container. Strings and pictures add to the length, and whatever else is found is
            // visited as an entry of its own.
            for (const auto& item : list->at("list")) {
                if (item.contains("string")) {
                    const std::string s = item.at("string").get<std::string>();
                    mixed += s;
                    mixedLen += static_cast<std::int64_t>(common::utf8::RuneCount(s));
                } else if (Field(item, "$601") != nullptr) {
                    mixed += "[img]";
                    mixedLen += 1;
                } else {
                    visit(item);
                }
            }
            // A container with only child entries adds nothing here, so its length stays at minus
            // one and no text is recorded for it.
            if (mixedLen > 0) {
                texts.push_back(mixed);
                textLen = mixedLen;
            }
        }
        if (Field(entry, "$175") != nullptr && Field(entry, "$145") == nullptr) texts.push_back("[image]");
        if (const json* events = Field(entry, "$142")) {
            ++withEvents;
            ASSERT_GE(textLen, 0) << entry.dump();
            for (const auto& ev : events->at("list")) {
                const std::int64_t off = Int(*Field(ev, "$143"));
                const std::int64_t len = Int(*Field(ev, "$144"));
                EXPECT_GE(off, 0);
                EXPECT_GT(len, 0);
                EXPECT_LE(off + len, textLen) << entry.dump();
            }
        }
    };
    for (const auto& entry : Field(*story, "$146")->at("list")) visit(entry);
    // The order is that of the walk, depth first. Drop-cap text shows up without its wrapper, and
    // the picture title gives the last two items.
    EXPECT_EQ(texts, (std::vector<std::string>{"Part One\nThe Beginning", "Once upon a time, 1 there was a word.",
                                               "All of it in italics.", "word [img] bold site", "[image]",
                                               "graph a  b", "[img]", "After"}));
    // One level for the two-line title, which is a single entry, and two for the picture title,
    // which is split in two.
    EXPECT_EQ(headings, (std::vector<std::int64_t>{1, 2, 2}));
    // The two-line title, the drop-cap paragraph, the mixed one and the one with code each hold a
    // run that differs from its surroundings.
    EXPECT_GE(withEvents, 4u);
}
