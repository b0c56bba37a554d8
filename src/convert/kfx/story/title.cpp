/*
 * Turns an FB2 title into storyline entries in one of two forms. A title of text alone becomes one
 * heading entry: its paragraphs are written into a single string, separated by line feeds, while
 * style events and backlinks collect offsets into that string. The string then goes to the
 * accumulator and the events, once made free of overlaps and gaps, go to the builder, whose entry
 * id finally serves as the target for the ids. A title with inline pictures is handed over and
 * emitted paragraph by paragraph instead. A separate helper makes sure that the base styles of a
 * title exist in the registry.
 */
#include "convert/kfx/story/title.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/strings.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/events.h"
#include "convert/kfx/story/writer.h"

namespace zevo::convert::kfx::story {

// Registers a style with nothing but a line height of 100/99, about 1.0101 lh, and returns its
// name. The heading code uses it to fill the stretches that no other event covers.
std::string registerTitleBaseLineHeightStyle(style::StyleRegistry& styles) {
    model::StructValue props;
    props.Set(model::SymLineHeight, model::DimensionValue(100.0 / 99.0, model::SymUnitLh));
    return styles.RegisterResolved(std::move(props), style::styleUsageText, true);
}

void addTitleAsHeading(content::WriterState* state, const fb2::Title* title, const style::StyleContext& ctx,
                       std::string_view headerStyleBase, int headingLevel, StorylineBuilder& sb,
                       style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                       ContentAccumulator& ca, eidByFB2ID* idToEID) {
    if (title == nullptr || title->Items.empty()) return;
    const std::string tag = "h" + std::to_string(headingLevel);
    // Decided before anything is written or stored, so the paragraph form starts with no leftovers
    // from this one.
    if (titleHasInlineImages(*title)) {
        addTitleAsParagraphs(state, title, ctx, headerStyleBase, headingLevel, sb, styles, imageResources, ca,
                             idToEID);
        return;
    }
    const style::StyleContext inlineCtx = ctx.Push(tag, headerStyleBase);
    const std::string base(headerStyleBase);
    normalizingWriter nw;
    std::vector<StyleEventRef> events;
    std::vector<BacklinkRefWithOffset> backlinks;

    // Empty lines do not count here. Only a title of two or more paragraphs gets "-first" and
    // "-next" events; a single paragraph relies on the style of the heading entry.
    const auto paragraphs = std::count_if(title->Items.begin(), title->Items.end(),
                                          [](const fb2::TitleItem& it) { return it.Paragraph != nullptr; });
    const bool lineStyles = paragraphs >= 2;
    // The offset is read before the feed is written, so the event of length 1 covers exactly the
    // feed.
    const auto lineFeed = [&](const std::string& styleName) {
        const std::int64_t at = nw.RuneCount();
        nw.WriteRaw("\n");
        events.push_back({at, 1, inlineCtx.ResolveInlineDelta(styleName), {}, false});
    };

    bool firstParagraph = true;
    bool prevWasEmptyLine = false;
    std::string firstID;
    InlineRunWalk walk{RunVariant::Title, state, styles, &inlineCtx, &nw, &events, &backlinks};
    for (const auto& item : title->Items) {
        if (item.Paragraph == nullptr) {
            if (!item.EmptyLine) continue;
            // An empty line writes its own feed and suppresses the "-break" feed of the next
            // paragraph. Paragraph, empty line, paragraph therefore gives one feed in total, and
            // two empty lines between them give two.
            lineFeed(base + "-emptyline");
            prevWasEmptyLine = true;
            continue;
        }
        const fb2::Paragraph& para = *item.Paragraph;
        if (!firstParagraph && !prevWasEmptyLine) lineFeed(base + "-break");
        std::string lineStyle = base + (firstParagraph ? "-first" : "-next");
        if (firstParagraph) firstID = para.ID;
        const std::int64_t paraStart = nw.RuneCount();
        // The line style is passed in as the outermost style of the runs, so that a styled run
        // inside the line builds on it.
        const std::vector<inlineStyleInfo> runCtx =
            lineStyles ? std::vector<inlineStyleInfo>{{lineStyle, {}, false}} : std::vector<inlineStyleInfo>{};
        for (const auto& seg : para.Text) walk.Walk(seg, runCtx, 0);
        // A run that ends the line with white space owns a space that the line feed (or
        // the end of the title) drops: cut it back to the line.
        TrimStyleEventsToLength(events, nw.RuneCount());
        if (lineStyles) {
            const std::int64_t paraEnd = nw.RuneCount();
            // Adds an event for the whole line unless a run already produced one with the same
            // range. A line from rune 6 to rune 11 gets {6, 5}; an empty line of text gets none.
            const bool covered = std::any_of(events.begin(), events.end(), [&](const StyleEventRef& ev) {
                return ev.Offset == paraStart && ev.Length == paraEnd - paraStart;
            });
            if (paraStart < paraEnd && !covered)
                events.push_back({paraStart, paraEnd - paraStart, inlineCtx.ResolveInlineDelta(lineStyle), {}, false});
        }
        firstParagraph = false;
        prevWasEmptyLine = false;
    }
    if (nw.Len() == 0) return;

    std::string styleSpec = tag;
    styleSpec.append(1, ' ').append(headerStyleBase);
    auto [chunk, at] = ca.Add(nw.String());
    const std::int64_t totalLen = nw.RuneCount();
    // The gap filling works on the segmented events. With a total of 11 runes and events over 0 to
    // 6, the base style takes 6 to 11. A title without events skips this and is passed on with
    // none.
    events = SegmentNestedStyleEvents(std::move(events));
    if (!events.empty()) {
        const std::string baseStyle =
            styles != nullptr && totalLen > 0 ? registerTitleBaseLineHeightStyle(*styles) : std::string();
        events = FillStyleEventGaps(events, totalLen, baseStyle);
    }
    // Runs after the filling, so that the base style is recorded as used as well.
    if (styles != nullptr)
        for (const auto& ev : events)
            if (!ev.Style.empty()) styles->ResolveStyle(ev.Style, style::styleUsageText);
    const std::int64_t eid = sb.AddContentWithHeadingDeferred(model::SymText, std::move(chunk), at,
                                                              std::move(styleSpec), std::move(events), headingLevel);
    if (idToEID == nullptr) return;
    recordFB2ID(idToEID, firstID, {eid, 0});
    for (const auto& b : backlinks) recordFB2ID(idToEID, b.RefID, {eid, b.Offset});
}

// Emits each paragraph as its own entry and drops the empty lines. With the base "t", the first
// paragraph gets the classes "t t-first" and the later ones "t t-next".
void addTitleAsParagraphs(content::WriterState* state, const fb2::Title* title, const style::StyleContext& ctx,
                          std::string_view styleBase, int headingLevel, StorylineBuilder& sb,
                          style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                          ContentAccumulator& ca, eidByFB2ID* idToEID) {
    if (title == nullptr || title->Items.empty()) return;
    const std::string base(styleBase);
    bool first = true;
    bool prevPictureOnly = false;
    for (const auto& item : title->Items) {
        if (item.Paragraph == nullptr) continue;
        const fb2::Paragraph& para = *item.Paragraph;
        std::string classes = base + " " + base + (first ? "-first" : "-next");
        const bool hasImages = paragraphHasInlineImages(para);
        const bool hasText = paragraphHasTextContent(para);
        // Text directly after a picture-only paragraph gets this extra class. The flag is renewed
        // for each paragraph and stays off at heading level 0, so only the immediate successor is
        // affected.
        if (prevPictureOnly && hasText) classes = std::string(common::TrimSpace(classes + " title-after-image"));
        prevPictureOnly = headingLevel > 0 && hasImages && !hasText;
        // Both calls differ only in the context: a paragraph with pictures drops the root's
        // horizontal margins, one of text alone keeps them.
        if (hasImages)
            addParagraphWithImages(state, &para, ctx.WithoutRootHorizontalMargins(), classes, headingLevel, sb, styles,
                                   imageResources, ca, idToEID, true, false);
        else
            addParagraphWithImages(state, &para, ctx, classes, headingLevel, sb, styles, imageResources, ca, idToEID,
                                   true, false);
        first = false;
    }
}

void markTitleStylesUsed(std::string_view wrapperClass, std::string_view headerBase, style::StyleRegistry* styles) {
    if (styles == nullptr) return;
    const std::string base(headerBase);
    // The empty suffix stands for the base class itself. All five are ensured, even if the title
    // at hand has only one line.
    for (const char* suffix : {"", "-first", "-next", "-break", "-emptyline"}) styles->EnsureBaseStyle(base + suffix);
    for (auto w : style::SplitClassNames(wrapperClass)) styles->EnsureBaseStyle(w);
}

}  // namespace zevo::convert::kfx::story
