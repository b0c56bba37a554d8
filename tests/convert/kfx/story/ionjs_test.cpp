// A storyline built by hand (paragraphs walked from inline segments, a wrapper block, a
// mixed paragraph, a spacer, a table, deferred styles, margins collapsed) serialised into storyline, section and
// text-chunk fragments, written into a container and read back by ion-js: the text
// references resolve to chunk texts, every style event lies within its text, no entry
// has two events of one range, and the styles close over the content.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "common/utf8.h"
#include "convert/kfx/container/container.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/events.h"
#include "convert/kfx/story/testing.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "support/kfx_ionjs.h"
#include "support/scratch.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::story;
using nlohmann::json;

namespace {

// Runs a storyline through the whole path from inline segments to a container file and checks what
// a separate Ion reader gets back. Book walks segments into text and events, puts the text into
// the accumulator and adds an entry that refers to it by chunk name and index. Build has to come
// before the styles are collected, and Finish before the chunks are read. The decoded JSON is then
// walked entry by entry and compared with what the builder and the accumulator report.
fb2::InlineSegment Seg(std::string_view kind, std::string text = {}, std::vector<fb2::InlineSegment> children = {}) {
    fb2::InlineSegment s;
    s.Kind = std::string(kind);
    s.Text = std::move(text);
    for (auto& c : children) s.Children.push_back(std::move(c));
    return s;
}

fb2::InlineSegment Link(std::string href, std::vector<fb2::InlineSegment> children) {
    fb2::InlineSegment s = Seg(fb2::kInlineLink, {}, std::move(children));
    s.SetHref(href);
    return s;
}

// The member order matters: state is built on c and sb takes the address of reg, so c and reg must
// be declared first. The builder and the state refer to sibling members, so a copied Book would
// still point into the old one.
struct Book {
    style::StyleRegistry reg = style::DefaultStyleRegistry();
    content::Content c;
    content::WriterState state{c};
    ContentAccumulator acc{1};
    StorylineBuilder sb{"l1", "c1", 1000, &reg};

    // One paragraph walked into text and events, added as a text entry.
    void Paragraph(const style::StyleContext& ctx, const std::string& spec,
                   const std::vector<fb2::InlineSegment>& segs) {
        normalizingWriter nw;
        std::vector<StyleEventRef> events;
        const style::StyleContext para = ctx.Push("p", "");
        InlineRunWalk walk{RunVariant::Paragraph, &state, &reg, &para, &nw, &events};
        for (const auto& s : segs) walk.Walk(s);
        // A run that ends the text with white space counts a space that is never written. "tail  "
        // at offset 20 comes out of the walk with length 5, while the text ends after 4, so the
        // event is cut to 20+4.
        TrimStyleEventsToLength(events, nw.RuneCount());
        auto [name, at] = acc.Add(nw.String());
        // Nested runs can cover the same characters, as the link and the superscript around "1"
        // both do (18+1). SegmentNestedStyleEvents leaves one event for that range, with the link
        // target kept. The style spec is passed on unresolved.
        sb.AddContentWithHeadingDeferred(SymText, name, at, spec, SegmentNestedStyleEvents(std::move(events)), 0);
    }
};

// A decoded struct is a list of name and value pairs, so the lookup is a linear search. The result
// is null for a value that is no struct as well as for an absent field, and it points into v,
// which must outlive it.
const json* Field(const json& v, std::string_view key) {
    if (!v.contains("struct")) return nullptr;
    for (const auto& f : v.at("struct"))
        if (f.at(0) == key) return &f.at(1);
    return nullptr;
}

// The decoded JSON carries integers as strings, hence the conversion. A value of another type
// throws instead of reading as 0.
std::int64_t Int(const json& v) { return std::stoll(v.at("int").get<std::string>()); }

}  // namespace

TEST(StorylineIonJS, HandBuiltStorylineDecodes) {
    ZEVO_REQUIRE_IONJS();
    Book b;
    // Being in this index is what makes "#n1" a footnote reference and not a plain internal link.
    // The float mode set next makes its event carry the note mark.
    b.c.FootnotesIndex.emplace("n1", fb2::FootnoteRef{});
    b.c.FootnotesMode = common::FootnotesModeFloat;
    const style::StyleContext root = style::NewStyleContext(&b.reg);

    b.Paragraph(root, "p", {Seg(fb2::kInlineText, "  The  "), Seg(fb2::kInlineStrong, "bold "),
                            Seg(fb2::kInlineText, "word\u00A0and "), Link("#n1", {Seg(fb2::kInlineSup, "1")}),
                            Seg(fb2::kInlineText, " "), Seg(fb2::kInlineEmphasis, "tail  ")});
    b.sb.StartBlock("epigraph", &b.reg, nullptr);
    b.Paragraph(root, "p epigraph", {Seg(fb2::kInlineText, "Quoted "),
                                     Link("http://example.com/", {Seg(fb2::kInlineText, "site")}),
                                     Seg(fb2::kInlineCode, " a  b ")});
    b.sb.AddImageDeferred("e1", "img image", "a picture");
    b.sb.EndBlock();
    // The text counts 7 + 1 + 6 = 14 characters with the picture as one, and the event covers
    // "before" without its space. Its target aEXT0 is the name given to the first external link,
    // the one walked in the epigraph above.
    b.sb.AddMixedContent("p", "", {{"before ", false, "", "", ""}, {"", true, "e2", "", "icon"}, {" after", false, "", "", ""}},
                         {{0, 6, "", "aEXT0", false}}, 0);
    b.sb.AddEmptyLineSpacer(1.5, &b.reg);
    // A table: a header row, a text cell with a footnote reference, a mixed cell and an
    // image-only cell.
    {
        fb2::Table t;
        fb2::TableRow& head = t.Rows.emplace_back();
        fb2::TableCell& h = head.Cells.emplace_back();
        h.Header = true;
        // Spans the three cells of the row below.
        h.ColSpan = 3;
        h.Content.push_back(Seg(fb2::kInlineText, "Head"));
        fb2::TableRow& row = t.Rows.emplace_back();
        fb2::TableCell& text = row.Cells.emplace_back();
        text.Align = "right";
        text.Content.push_back(Seg(fb2::kInlineEmphasis, "cell "));
        text.Content.push_back(Link("#n1", {Seg(fb2::kInlineText, "2")}));
        fb2::TableCell& mixed = row.Cells.emplace_back();
        mixed.Content.push_back(Seg(fb2::kInlineStrong, "icon "));
        mixed.Content.push_back(story::testing::Picture("#p1", "i"));
        // "#gone" has no entry in images, so the cell also covers a picture that can't be
        // resolved.
        mixed.Content.push_back(story::testing::Picture("#gone", ""));
        fb2::TableCell& pic = row.Cells.emplace_back();
        pic.Content.push_back(story::testing::Picture("#p1", "alone"));
        const imageResourceInfoByID images = {{"p1", {"e3", 20, 20, nullptr}}};
        eidByFB2ID ids;
        // Cell texts go into the same accumulator as the paragraphs, so their references must
        // resolve in the same chunks.
        b.sb.AddTable(&b.state, t, &b.reg, b.acc, &images, &ids);
    }
    for (int i = 0; i < 3; ++i)
        b.Paragraph(root, "p", {Seg(fb2::kInlineText, std::string(3000, 'x')), Seg(fb2::kInlineStrong, " end ")});
    auto [storyline, section] = b.sb.Build();
    b.acc.Finish();

    container::Container c = container::NewContainer();
    c.ContainerID = "CR!STORYLINE";
    // The used styles are collected afresh from the built storyline. This has to follow Build,
    // which settles the deferred styles, and precede BuildFragments, so that the styles written
    // match those the content names.
    b.reg.ResetUsed();
    b.reg.scanValueForStyles(storyline.Value);
    for (const auto& f : b.reg.BuildFragments()) ASSERT_TRUE(c.Fragments.Add(f).has_value());
    for (const auto& f : b.reg.ExternalLinks().BuildFragments()) ASSERT_TRUE(c.Fragments.Add(f).has_value());
    ASSERT_TRUE(c.Fragments.Add(storyline).has_value());
    ASSERT_TRUE(c.Fragments.Add(section).has_value());
    ASSERT_EQ(b.acc.Chunks().size(), 2u);  // 9000 bytes of text do not fit one chunk
    for (const auto& chunk : b.acc.Chunks())
        ASSERT_TRUE(c.Fragments.Add(NewContentChunkFragment(chunk.name, chunk.texts)).has_value());

    zevo::testing::ScratchDir dir;
    auto bytes = c.WriteContainer();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
    zevo::testing::WriteFileBytes(dir / "book.kfx", *bytes);
    const auto decoded = zevo::testing::DecodeKFXWithIonJS(dir / "book.kfx");
    ASSERT_TRUE(decoded.ok) << decoded.error;
    zevo::testing::WriteFileBytes(dir / "book.json", decoded.json.dump());
    const auto closure = zevo::testing::RunKFXScript("style_closure.js", dir / "book.json");
    EXPECT_TRUE(closure.ok) << closure.output;

    // The chunks as ion-js reads them.
    std::map<std::string, std::vector<std::string>> chunks;
    // These point into decoded.json, which must stay alive and unchanged while they are used.
    const json* story = nullptr;
    const json* sect = nullptr;
    for (const auto& e : decoded.json.at("entities")) {
        const json& p = e.at("payload");
        if (e.at("type") == 145) {
            const json* name = Field(p, "name");
            const json* texts = Field(p, "$146");
            ASSERT_TRUE(name && texts);
            auto& out = chunks[name->at("symbol").get<std::string>()];
            for (const auto& t : texts->at("list")) out.push_back(t.at("string").get<std::string>());
        }
        if (e.at("type") == 259) story = &p;
        if (e.at("type") == 260) sect = &p;
    }
    ASSERT_TRUE(story && sect);
    // Compares chunk names, texts and the order of texts, since entries refer to a text by its
    // index.
    EXPECT_EQ(chunks, b.acc.Snapshot());
    const json* templates = Field(*sect, "$141");
    ASSERT_TRUE(templates);
    EXPECT_EQ(Int(*Field(templates->at("list").at(0), "$155")), 1000);

    // Every entry: a text reference that resolves, events within its text and unique.
    std::vector<std::int64_t> eids;
    std::size_t withEvents = 0;
    // A std::function, because the visitor calls itself for nested entries. A failed ASSERT inside
    // returns from that one call only, and the walk goes on with the next entry.
    std::function<void(const json&)> visit = [&](const json& entry) {
        // The id is noted before any children are visited. The order matters, as the list is later
        // compared element by element with AllEIDs.
        eids.push_back(Int(*Field(entry, "$155")));
        // -1 stands for an entry without text of its own; such an entry must have no events.
        std::int64_t textLen = -1;
        if (const json* ref = Field(entry, "$145")) {
            const auto& texts = chunks.at(Field(*ref, "name")->at("symbol").get<std::string>());
            const std::int64_t at = Int(*Field(*ref, "$403"));
            ASSERT_LT(at, static_cast<std::int64_t>(texts.size()));
            // Event offsets count characters, not bytes, so a no-break space or an accented letter
            // must count as one.
            textLen = static_cast<std::int64_t>(common::utf8::RuneCount(texts[at]));
        }
        if (const json* list = Field(entry, "$146")) {
            std::int64_t mixedLen = 0;
            for (const auto& item : list->at("list")) {
                if (item.contains("string"))
                    mixedLen += static_cast<std::int64_t>(common::utf8::RuneCount(item.at("string").get<std::string>()));
                else if (Field(item, "$601") != nullptr) {  // an inline picture counts as one
                    mixedLen += 1;
                    // Inline pictures aren't passed to visit, so their ids are noted here or they
                    // would be missing from the comparison.
                    eids.push_back(Int(*Field(item, "$155")));
                } else
                    visit(item);
            }
            // A wrapper with only nested entries adds up to 0 and keeps -1.
            if (mixedLen > 0) textLen = mixedLen;
        }
        if (const json* events = Field(entry, "$142")) {
            ++withEvents;
            ASSERT_GE(textLen, 0) << entry.dump();
            std::set<std::pair<std::int64_t, std::int64_t>> ranges;
            for (const auto& ev : events->at("list")) {
                const std::int64_t off = Int(*Field(ev, "$143"));
                const std::int64_t len = Int(*Field(ev, "$144"));
                EXPECT_GE(off, 0);
                EXPECT_GT(len, 0);
                EXPECT_LE(off + len, textLen) << entry.dump();
                // The set is new for each entry: the same range may occur in different entries but
                // only once within one.
                EXPECT_TRUE(ranges.insert({off, len}).second) << "two events of one range: " << entry.dump();
            }
        }
    };
    for (const auto& entry : Field(*story, "$146")->at("list")) visit(entry);
    // The first paragraph, the epigraph paragraph, the mixed paragraph, two table cells (the
    // emphasised text and the one with the icon) and the three long paragraphs: 1 + 1 + 1 + 2 + 3.
    // The header cell is plain text and has none.
    EXPECT_EQ(withEvents, 8u);
    std::vector<std::int64_t> all = b.sb.AllEIDs();
    all.erase(all.begin());  // the page template
    EXPECT_EQ(eids, all);

    // The table's fixed fields.
    const json* table = nullptr;
    // Only top-level entries are searched, which is enough because the table was added after the
    // epigraph block was closed.
    for (const auto& entry : Field(*story, "$146")->at("list"))
        if (Field(entry, "$159")->at("symbol") == "$278") table = &entry;
    ASSERT_TRUE(table);
    std::vector<std::string> features;
    for (const auto& f : Field(*table, "$629")->at("list")) features.push_back(f.at("symbol").get<std::string>());
    EXPECT_EQ(features, (std::vector<std::string>{"$581", "$326"}));
    EXPECT_EQ(Field(*table, "$630")->at("symbol"), "$632");

    // The first paragraph as written: white space collapsed, the bold run owning its space,
    // the footnote reference a note.
    EXPECT_EQ(chunks.at("content_1").at(0), "The bold word and 1 tail");
    const json& first = Field(*story, "$146")->at("list").at(0);
    std::vector<std::string> events;
    for (const auto& ev : Field(first, "$142")->at("list")) {
        std::string s = std::to_string(Int(*Field(ev, "$143"))) + "+" + std::to_string(Int(*Field(ev, "$144")));
        if (Field(ev, "$179")) s += ">" + Field(ev, "$179")->at("symbol").get<std::string>();
        if (Field(ev, "$616")) s += " note";
        events.push_back(s);
    }
    // "The " puts the bold run at 4, and "bold " with its space is 5 long. "The bold word and " is
    // 18 characters, so the reference is 18+1, and after one more space "tail" is 20+4.
    EXPECT_EQ(events, (std::vector<std::string>{"4+5", "18+1>n1 note", "20+4"}));
}
