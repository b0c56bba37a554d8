/*
 * Turns one FB2 paragraph into storyline entries: text with style events, a mixed entry of text
 * and inline pictures, or block images. addParagraphWithImages first settles the classes and the
 * heading level, may wrap the paragraph for a drop cap by calling itself once more, and then
 * either hands over to EmitMixed or takes its own text path. On both paths InlineRunWalk fills a
 * normalizingWriter, an event list and a backlink list, with a flush at pictures and at the end.
 * Ids are recorded after an entry is added, since its eid is not known earlier.
 */
#include "convert/kfx/story/paragraph.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "convert/kfx/story/dropcap.h"
#include "convert/kfx/story/events.h"
#include "convert/kfx/story/writer.h"

namespace zevo::convert::kfx::story {

// ---- queries ----

bool segmentHasInlineImages(const fb2::InlineSegment& seg) {
    // Counts a picture even when it has no resource, so a paragraph of text with a missing picture
    // still takes the mixed path.
    if (seg.Kind == fb2::kInlineImage) return true;
    for (const auto& child : seg.Children)
        if (segmentHasInlineImages(child)) return true;
    return false;
}

bool segmentHasTextContent(const fb2::InlineSegment& seg) {
    // A picture's alternative text is not text content, and white space alone is none either; a
    // paragraph of pictures and blanks therefore counts as having no text.
    if (seg.Kind == fb2::kInlineImage) return false;
    if (!common::TrimSpace(seg.Text).empty()) return true;
    for (const auto& child : seg.Children)
        if (segmentHasTextContent(child)) return true;
    return false;
}

bool paragraphHasTextContent(const fb2::Paragraph& para) {
    for (const auto& seg : para.Text)
        if (segmentHasTextContent(seg)) return true;
    return false;
}

bool paragraphHasInlineImages(const fb2::Paragraph& para) {
    for (const auto& seg : para.Text)
        if (segmentHasInlineImages(seg)) return true;
    return false;
}

bool titleHasInlineImages(const fb2::Title& title) {
    // Title items without a paragraph are passed over.
    for (const auto& item : title.Items)
        if (item.Paragraph && paragraphHasInlineImages(*item.Paragraph)) return true;
    return false;
}

namespace {

std::string JoinWords(const std::vector<std::string_view>& words) {
    std::string out;
    for (auto w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// "a" and "b" joined by one space, or whichever is not empty.
std::string JoinClasses(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out;
    out.reserve(a.size() + 1 + b.size());
    out.append(a).append(1, ' ').append(b);
    return out;
}

// Returns copies, so the words do not depend on the lifetime of s.
std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    for (auto w : style::SplitClassNames(s)) out.emplace_back(w);
    return out;
}

std::string HeadingTag(int level) { return level > 0 ? "h" + std::to_string(level) : std::string("p"); }

// "h1" to "h6": the digit; otherwise 0.
int TagLevel(std::string_view w) {
    if (w.size() == 2 && w[0] == 'h' && w[1] >= '1' && w[1] <= '6') return w[1] - '0';
    return 0;
}

// The stem must end the word or be followed by a dash: "body-title" and "body-title-header" match
// "body-title", while "body-titles" does not.
bool IsNameOrStem(std::string_view w, std::string_view stem) {
    return w == stem || (w.size() > stem.size() && w.starts_with(stem) && w[stem.size()] == '-');
}

}  // namespace

// Finds the formatting that covers the whole paragraph by following the chain of only children
// down from its single segment, and returns the names from the outside in. A strong run whose only
// child is an emphasis run with text gives both names; a second segment beside it, unless it is
// blank text, gives an empty result.
std::string detectSingleSpanningStyle(const fb2::List<fb2::InlineSegment>& segments) {
    const fb2::InlineSegment* only = nullptr;
    for (const auto& seg : segments) {
        if (seg.Kind == fb2::kInlineText && common::TrimSpace(seg.Text).empty()) continue;
        if (only != nullptr) return {};
        only = &seg;
    }
    if (only == nullptr) return {};
    std::vector<std::string_view> names;
    for (const fb2::InlineSegment* seg = only;;) {
        const std::string_view kind = seg->Kind;
        if (kind == fb2::kInlineCode || kind == fb2::kInlineStrong || kind == fb2::kInlineEmphasis ||
            kind == fb2::kInlineStrikethrough) {
            names.push_back(kind);
        } else if (kind == fb2::kInlineStyle) {
            if (!seg->Style().empty()) names.push_back(seg->Style());
        } else if (kind == fb2::kInlineText) {
            // Reached at the end of a chain; for a paragraph of plain text no name was collected,
            // so the result is empty.
            return JoinWords(names);
        } else {
            return {};  // sub, sup, links, pictures and anything else
        }
        if (seg->Children.size() == 1) {
            seg = &seg->Children.front();
            continue;
        }
        if (seg->Children.empty()) return seg->Text.empty() ? std::string() : JoinWords(names);
        // Several children are accepted only when all are plain text, since then the names found
        // so far still cover everything below this point.
        for (const auto& child : seg->Children)
            if (child.Kind != fb2::kInlineText) return {};
        return JoinWords(names);
    }
}

// Derives a heading level from class names. A body or chapter title wins with 1, whatever else is
// present; next comes the smallest level found, so "h3 section-title-h2" gives 2; a section title
// without a depth gives 2, and no match gives 0.
int styleToHeadingLevel(std::string_view styleSpec) {
    bool title = false;
    bool section = false;
    int level = 0;
    for (auto w : style::SplitClassNames(styleSpec)) {
        if (IsNameOrStem(w, "body-title") || IsNameOrStem(w, "chapter-title")) {
            title = true;
            continue;
        }
        int n = TagLevel(w);
        if (n == 0 && IsNameOrStem(w, "section-title")) {
            // section-title-h3, section-title-wrap-h3, section-title-vig-h3: the depth.
            const auto dash = w.rfind('-');
            // The stem itself contains a dash, so rfind always finds one. "section-title-wrap-h3"
            // leaves "h3" and gives 3; plain "section-title" leaves "title", gives 0 and only sets
            // the section flag.
            n = TagLevel(w.substr(dash + 1));
            if (n == 0) section = true;
        }
        if (n > 0 && (level == 0 || n < level)) level = n;
    }
    if (title) return 1;
    if (level > 0) return level;
    return section ? 2 : 0;
}

void recordFB2ID(eidByFB2ID* idToEID, const std::string& id, position::anchorTarget target) {
    if (idToEID == nullptr || id.empty()) return;
    // try_emplace keeps an existing entry, so the first target recorded for an id wins. Callers
    // rely on this when they record the same id for several entries.
    idToEID->try_emplace(id, target);
}

const model::imageResourceInfo* findSegmentImage(const fb2::InlineSegment& seg,
                                                 const model::imageResourceInfoByID* imageResources) {
    if (seg.Image() == nullptr || imageResources == nullptr) return nullptr;
    std::string_view id = seg.Image()->Href;
    if (id.starts_with('#')) id.remove_prefix(1);
    const auto it = imageResources->find(std::string(id));
    return it == imageResources->end() ? nullptr : &it->second;
}

namespace {

void RegisterEventStyles(style::StyleRegistry* styles, const std::vector<StyleEventRef>& events) {
    if (styles == nullptr) return;
    // The returned name is dropped: the call is made for its effect on the registry, with the text
    // usage.
    for (const auto& ev : events)
        if (!ev.Style.empty()) styles->ResolveStyle(ev.Style, style::styleUsageText);
}

// The paragraph's id leads to the start of the entry, each backlink to its own character offset
// within it.
void RecordPositions(eidByFB2ID* idToEID, const std::string& paraID, std::int64_t eid,
                     const std::vector<BacklinkRefWithOffset>& backlinks) {
    if (idToEID == nullptr) return;
    recordFB2ID(idToEID, paraID, {eid, 0});
    for (const auto& b : backlinks) recordFB2ID(idToEID, b.RefID, {eid, b.Offset});
}

// The paragraph's text style from its cascaded properties when the caller already has
// them (the drop-cap check resolves the same element), else as resolveParagraphTextStyle.
std::string ParagraphTextStyle(const style::StyleContext& ctx, std::string_view tag, std::string_view classes,
                               bool wrappedDropcap, const model::StructValue* props) {
    style::StyleRegistry* reg = ctx.Registry();
    if (props == nullptr || reg == nullptr) return resolveParagraphTextStyle(ctx, tag, classes, wrappedDropcap);
    // Margins change only around drop caps; otherwise this is the element's text style,
    // which the cascade remembers (a traced run records each resolution once, as made).
    if (!wrappedDropcap && !style::TraceEnabled(reg->Tracer()) && !hasDropcapProps(*props)) return ctx.Resolve(tag, classes);
    // Works on a copy because the properties may be shared with the style cascade, and the margins
    // must change for this paragraph alone.
    model::StructValue adjusted = *props;
    adjustDropcapParagraphMargins(adjusted, wrappedDropcap);
    return reg->RegisterResolved(std::move(adjusted), style::styleUsageText, true);
}

void EmitMixed(content::WriterState* state, const fb2::Paragraph& para, const style::StyleContext& ctx,
               std::string_view spanningClasses, int headingLevel, StorylineBuilder& sb, style::StyleRegistry* styles,
               const model::imageResourceInfoByID* imageResources, eidByFB2ID* idToEID,
               const model::StructValue* paragraphProps);

// Null means no hyphenation: without a state, for a special paragraph, or when the book has no
// hyphenator. Otherwise the pointer refers into the state's book, which must outlive the walk.
const content::text::Hyphenator* ParagraphHyphenator(const content::WriterState* state, const fb2::Paragraph& para) {
    if (state == nullptr || para.Special) return nullptr;
    const auto& h = state->Book().Hyphen;
    return h ? &h : nullptr;
}

}  // namespace

void addParagraphWithImages(content::WriterState* state, const fb2::Paragraph* para, const style::StyleContext& ctx,
                            std::string_view extraClasses, int headingLevel, StorylineBuilder& sb,
                            style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                            ContentAccumulator& ca, eidByFB2ID* idToEID, bool allowDropcapWrapper,
                            bool wrappedDropcap) {
    // The "more" run of a floating footnote that goes on: a copy of the paragraph starts
    // with it; the book's paragraph is left as it is.
    fb2::Paragraph withMore;
    // The pending mark is consumed first, so it is cleared even when one of the later conditions
    // fails and cannot reach a later paragraph. The nested call for a drop cap finds it cleared
    // too and does not add the run twice.
    if (sb.consumePendingFootnoteMore() && state != nullptr && para != nullptr &&
        !state->Book().MoreParaStr.empty()) {
        withMore = *para;
        fb2::InlineSegment more;
        more.Kind = std::string(fb2::kInlineStyle);
        more.SetStyle("footnote-more");
        more.Text = state->Book().MoreParaStr;
        // The extra segment also ends any single spanning style: a paragraph that was one strong
        // run now has two segments, so detectSingleSpanningStyle returns nothing for it.
        withMore.Text.insert(withMore.Text.begin(), std::move(more));
        para = &withMore;
    }
    if (para == nullptr) return;

    // Formatting that covers the whole paragraph joins the paragraph's own classes. The same names
    // go to the walk as SpanningParts.
    const std::string spanningStyle = detectSingleSpanningStyle(para->Text);
    const std::string spanningClasses = JoinClasses(extraClasses, spanningStyle);
    int level = headingLevel;
    std::string tag = HeadingTag(level);
    std::string styleSpec = ctx.StyleSpec(tag, spanningClasses);
    // A caller that gives no level may still have passed heading classes: "section-title-h3" gives
    // level 3 and tag "h3", and the style spec is then built again with that tag.
    if (level == 0) {
        if (const int found = styleToHeadingLevel(styleSpec); found > 0) {
            level = found;
            tag = HeadingTag(level);
            styleSpec = ctx.StyleSpec(tag, spanningClasses);
        }
    }
    const bool hasText = paragraphHasTextContent(*para);
    const bool hasInlineImages = paragraphHasInlineImages(*para);

    std::shared_ptr<const model::StructValue> paragraphProps;
    if (allowDropcapWrapper && styles != nullptr && hasText) {
        paragraphProps = ctx.SharedProperties(tag, spanningClasses);
        // The wrapper's margin style is resolved from the outer context before the block opens and
        // applied once the block is closed, while the paragraph inside gets a context without the
        // root's horizontal margins.
        if (shouldWrapDropcapParagraphProps(*paragraphProps)) {
            styles->EnsureBaseStyle(kDropcapWrapperStyle);
            const std::string wrapperStyle = resolveDropcapMarginWrapperStyle(ctx, {&*paragraphProps});
            const BlockOptions opts{ContainerSection, 0};
            sb.StartBlock(kDropcapWrapperStyle, styles, &opts);
            // Passes extraClasses and not spanningClasses, because the nested call detects the
            // spanning style again and would name it twice. It passes the level already found, and
            // allowDropcapWrapper as false, which ends the recursion after one step.
            addParagraphWithImages(state, para, ctx.WithoutRootHorizontalMargins(), extraClasses, level, sb, styles,
                                   imageResources, ca, idToEID, false, true);
            sb.EndBlock();
            applyResolvedStyleToLastDropcapWrapper(&sb, wrapperStyle);
            return;
        }
    }

    // Pictures that share the paragraph with text, or stand in a heading, stay inline in one
    // entry. A paragraph of pictures alone goes on below, where each becomes a block image.
    if (hasInlineImages && (hasText || level >= 1)) {
        EmitMixed(state, *para, ctx, spanningClasses, level, sb, styles, imageResources, idToEID,
                  paragraphProps.get());
        return;
    }

    // The text path; it also serves picture-only paragraphs that are no headings.
    const bool imageOnlyBlock = !hasText && hasInlineImages;
    // Empty for a picture-only paragraph, which also keeps it out of the drop-cap step further
    // down.
    std::string resolvedStyle =
        imageOnlyBlock ? std::string()
                       : ParagraphTextStyle(ctx, tag, spanningClasses, wrappedDropcap, paragraphProps.get());
    normalizingWriter nw;
    std::vector<StyleEventRef> events;
    std::vector<BacklinkRefWithOffset> backlinks;
    const style::StyleContext inlineCtx = ctx.Push(tag, spanningClasses);
    int dropcapLineCount = 0;
    if (styles != nullptr && spanningClasses.find(kDropcapClass) != std::string::npos)
        dropcapLineCount = inlineCtx.ResolveDropcapLines(kDropcapLetterStyle).value_or(0);

    // Writes the collected text as one entry and empties the writer, the events and the backlinks
    // for the next. Without text it does nothing, so a trailing pending space is dropped.
    const auto flush = [&] {
        if (nw.Len() == 0) return;
        // Events may reach over a pending space that is not written; they are cut to the text that
        // is.
        TrimStyleEventsToLength(events, nw.RuneCount());
        std::vector<StyleEventRef> reduced = SegmentNestedStyleEvents(std::move(events));
        auto [chunk, at] = ca.Add(nw.String());
        // Has to come before the entry is added, since reduced is moved into the builder there.
        RegisterEventStyles(styles, reduced);
        const std::int64_t eid =
            level <= 0
                ? sb.AddContentAndEvents(model::SymText, std::move(chunk), at, "", resolvedStyle, std::move(reduced))
                : sb.AddContentWithHeading(model::SymText, std::move(chunk), at, "", resolvedStyle, std::move(reduced),
                                           level);
        RecordPositions(idToEID, para->ID, eid, backlinks);
        nw.Reset();
        // SegmentNestedStyleEvents took the list by move, so clear brings it back to a known empty
        // state.
        events.clear();
        backlinks.clear();
    };

    InlineRunWalk walk{RunVariant::Paragraph, state, styles, &inlineCtx, &nw, &events, &backlinks};
    walk.SpanningParts = Words(spanningStyle);
    walk.Hyphen = ParagraphHyphenator(state, *para);
    // Pictures get here only when the paragraph has no text content and is no heading. One without
    // a resource leaves nothing, not even its alternative text, and false is returned in each case
    // because no picture takes a place in the text.
    walk.OnImage = [&](const fb2::InlineSegment& seg) {
        flush();
        if (const model::imageResourceInfo* img = findSegmentImage(seg, imageResources)) {
            auto [imageStyle, isFloat] =
                ctx.ResolveImageWithDimensions(style::ImageBlock, img->Width, img->Height, styleSpec);
            sb.AddImage(img->ResourceName, std::move(imageStyle), seg.Image()->Alt, isFloat);
        }
        return false;
    };
    for (const auto& seg : para->Text) walk.Walk(seg);

    // The drop cap: the line count from the letter's size, the letter's own style on the
    // first character.
    if (styles != nullptr && !resolvedStyle.empty() && nw.RuneCountAfterPendingSpace() > 0) {
        const style::StyleDef* def = styles->Find(resolvedStyle);
        if (def != nullptr && hasDropcapProps(def->Properties)) {
            // Replaces the line count only where the style already has one. The properties are
            // copied before the changed set is registered under a style of its own, so other
            // paragraphs with the old style keep theirs.
            if (dropcapLineCount > 0 && def->Properties.HasKey(model::SymDropcapLines)) {
                model::StructValue props = def->Properties;
                props.SetInt(model::SymDropcapLines, dropcapLineCount);
                resolvedStyle = styles->RegisterResolved(std::move(props), style::styleUsageText, true);
            }
            // The event covers offset 0 with length 1, the first character only; an empty glyph
            // style adds no event.
            if (std::string glyph = inlineCtx.ResolveDropcapGlyphDelta(kDropcapLetterStyle); !glyph.empty())
                events.push_back({0, 1, std::move(glyph), {}, false});
        }
    }
    flush();
}

void addParagraphWithMixedContent(content::WriterState* state, const fb2::Paragraph& para,
                                  const style::StyleContext& ctx, std::string_view spanningClasses, int headingLevel,
                                  StorylineBuilder& sb, style::StyleRegistry* styles,
                                  const model::imageResourceInfoByID* imageResources, eidByFB2ID* idToEID) {
    // No cascaded properties are at hand here, so EmitMixed resolves the paragraph style from the
    // context itself.
    EmitMixed(state, para, ctx, spanningClasses, headingLevel, sb, styles, imageResources, idToEID, nullptr);
}

namespace {

// Builds one entry from text items and inline pictures. Offsets run across the whole entry: text
// counts by characters and each picture as one. In "ab ", picture, "cd" the first item takes 0 to
// 2, the picture 3, and "cd" starts at 4.
void EmitMixed(content::WriterState* state, const fb2::Paragraph& para, const style::StyleContext& ctx,
               std::string_view spanningClasses, int headingLevel, StorylineBuilder& sb, style::StyleRegistry* styles,
               const model::imageResourceInfoByID* imageResources, eidByFB2ID* idToEID,
               const model::StructValue* paragraphProps) {
    const std::string tag = HeadingTag(headingLevel);
    const std::string paragraphStyle = ParagraphTextStyle(ctx, tag, spanningClasses, false, paragraphProps);
    const style::StyleContext inlineCtx = ctx.Push(tag, spanningClasses);
    std::int64_t cumulativeRuneCount = 0;
    std::int64_t inlineImageCount = 0;
    std::vector<InlineContentItem> items;
    std::vector<StyleEventRef> events;
    std::vector<BacklinkRefWithOffset> backlinks;
    normalizingWriter nw;

    InlineRunWalk walk{RunVariant::Mixed, state, styles, &inlineCtx, &nw, &events, &backlinks};
    // A paragraph that is one formatting chain holds no picture, so these are the
    // caller's classes.
    walk.SpanningParts = Words(spanningClasses);
    walk.Hyphen = ParagraphHyphenator(state, para);

    // The pending text becomes a text item; a pending space is written out, since the
    // item ends here. Preserve mode stays as the walk set it (a picture inside a code
    // run does not end the run).
    const auto flushText = [&] {
        // True when the writer holds back a space it has counted but not written; a space alone is
        // enough to make an item.
        const bool space = nw.RuneCountAfterPendingSpace() > nw.RuneCount();
        if (nw.Len() == 0 && !space) return;
        InlineContentItem item;
        item.Text = nw.String();
        if (space) item.Text += ' ';
        cumulativeRuneCount += nw.RuneCount() + (space ? 1 : 0);
        items.push_back(std::move(item));
        nw.Reset();
        // The writer starts empty after Reset, so the base has to carry everything already placed,
        // or later events would point into earlier items.
        walk.BaseOffset = cumulativeRuneCount + inlineImageCount;
    };
    walk.OnImage = [&](const fb2::InlineSegment& seg) {
        flushText();
        const model::imageResourceInfo* img = findSegmentImage(seg, imageResources);
        // The text before a missing picture is already its own item, but the picture adds nothing
        // and the base stays at the end of that text.
        if (img == nullptr) return false;
        // Headings use the fixed inline kind, ordinary paragraphs the plain inline one.
        const style::ImageKind kind = headingLevel < 1 ? style::ImageInline : style::ImageInlineFixed;
        InlineContentItem item;
        item.IsImage = true;
        item.ResourceName = img->ResourceName;
        item.Style = inlineCtx.ResolveImageWithDimensions(kind, img->Width, img->Height, "").first;
        item.AltText = seg.Image()->Alt;
        items.push_back(std::move(item));
        ++inlineImageCount;
        // Tells the writer that the coming text continues a line after a picture and does not open
        // a new paragraph.
        nw.SetContinueAfterInline();
        walk.BaseOffset = cumulativeRuneCount + inlineImageCount;
        return true;
    };
    for (const auto& seg : para.Text) walk.Walk(seg);
    flushText();

    // Reduced once for the whole entry, after the last flush, because the offsets already span all
    // items. No trimming is needed as on the text path, since pending spaces were written out.
    events = SegmentNestedStyleEvents(std::move(events));
    RegisterEventStyles(styles, events);
    const std::int64_t eid = sb.AddMixedContent("", paragraphStyle, items, events, headingLevel);
    RecordPositions(idToEID, para.ID, eid, backlinks);
}

}  // namespace

}  // namespace zevo::convert::kfx::story
