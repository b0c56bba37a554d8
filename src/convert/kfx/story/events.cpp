/*
 * Turns a tree of inline segments into normalised text plus a flat list of style events, then
 * tidies that list. The walk is recursive: a segment notes its start offset, writes its text,
 * descends into its children and only then pushes its own event, so inner events precede outer
 * ones. Text offsets come from the shared writer plus BaseOffset, and enclosing styles and links
 * travel down in runCtx. Events should be trimmed to the written length before duplicates are
 * merged, since trimming can make two ranges equal.
 */
#include "convert/kfx/story/events.h"

#include <algorithm>

#include "common/enums.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::convert::kfx::story {

// A footnote link changes the writer state here, so the walk calls this once per segment and
// reuses the result. A kind not matched below leaves segStyle empty: its text is still written,
// but it gets no event.
SegmentStyleInfo SegmentStyle(const fb2::InlineSegment& seg, content::WriterState* state,
                              style::StyleRegistry* styles) {
    SegmentStyleInfo out;
    const std::string_view kind = seg.Kind;
    if (kind == fb2::kInlineStrong || kind == fb2::kInlineEmphasis || kind == fb2::kInlineStrikethrough ||
        kind == fb2::kInlineSub || kind == fb2::kInlineSup || kind == fb2::kInlineCode) {
        out.segStyle = std::string(kind);
    } else if (kind == fb2::kInlineStyle) {
        out.segStyle = seg.Style();
    } else if (kind == fb2::kInlineLink) {
        out.isLink = true;
        const std::string_view href = seg.Href();
        if (href.starts_with('#')) {
            // The target is looked up and stored without its "#": "#n1" becomes "n1".
            const std::string_view target = href.substr(1);
            out.linkTo = std::string(target);
            const content::Content* book = state != nullptr ? &state->Book() : nullptr;
            if (book != nullptr && book->FootnotesIndex.find(target) != book->FootnotesIndex.end()) {
                out.segStyle = "link-footnote";
                out.isFootnoteLink = common::IsFloat(book->FootnotesMode);
                out.backlinkRefID = state->AddFootnoteBackLinkRef(target).RefID;
            } else {
                out.segStyle = "link-internal";
            }
        } else {
            out.segStyle = "link-external";
            if (styles != nullptr) out.linkTo = styles->RegisterExternalLink(href);
        }
    }
    return out;
}

namespace {

const style::PseudoElementContent* Pseudo(std::string_view segStyle, const style::StyleRegistry* styles) {
    if (segStyle.empty() || styles == nullptr) return nullptr;
    return styles->FindPseudoContent(segStyle);
}

bool HasVisible(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t size = 1;
        if (!common::IsSpace(common::utf8::Decode(s, i, size))) return true;
        i += size;
    }
    return false;
}

}  // namespace

bool InjectPseudoBefore(std::string_view segStyle, const style::StyleRegistry* styles, normalizingWriter& nw) {
    const auto* p = Pseudo(segStyle, styles);
    if (p == nullptr || p->Before.empty()) return false;
    nw.WriteString(p->Before);
    return true;
}

bool InjectPseudoAfter(std::string_view segStyle, const style::StyleRegistry* styles, normalizingWriter& nw) {
    const auto* p = Pseudo(segStyle, styles);
    if (p == nullptr || p->After.empty()) return false;
    nw.WriteString(p->After);
    return true;
}

// Depth first, in reading order. Text of white space alone is passed over, but the text returned
// keeps its own leading spaces.
std::string_view findFirstText(const fb2::InlineSegment& seg) {
    if (HasVisible(seg.Text)) return seg.Text;
    for (const auto& child : seg.Children)
        if (auto t = findFirstText(child); !t.empty()) return t;
    return {};
}

std::string_view GetPseudoStartText(const fb2::InlineSegment& seg, std::string_view segStyle,
                                    const style::StyleRegistry* styles) {
    if (const auto* p = Pseudo(segStyle, styles); p != nullptr && !p->Before.empty()) return p->Before;
    // The segment's own text is returned even when it is only white space; the children are
    // searched only when it is empty.
    if (!seg.Text.empty() || seg.Children.empty()) return seg.Text;
    return findFirstText(seg);
}

void InlineRunWalk::Walk(const fb2::InlineSegment& seg, const std::vector<inlineStyleInfo>& runCtx,
                         std::size_t depth) {
    // An image writes no text and makes no event here; it is counted only when the callback
    // reports a placed picture, which the enclosing links check below.
    if (seg.Kind == fb2::kInlineImage) {
        if (OnImage && OnImage(seg)) ++pictures_;
        return;
    }
    normalizingWriter& nw = *Writer;
    const bool paragraph = Variant == RunVariant::Paragraph || Variant == RunVariant::Mixed;
    const SegmentStyleInfo info = SegmentStyle(seg, State, Styles);
    const bool code = seg.Kind == fb2::kInlineCode;
    if (code) nw.SetPreserveWhitespace(true);
    BacklinkRefWithOffset* backlink = nullptr;
    if (!info.backlinkRefID.empty() && Backlinks != nullptr) {
        Backlinks->push_back({info.backlinkRefID, 0});
        backlink = &Backlinks->back();
    }

    // The start is taken before anything is written, so the event covers the ::before text too.
    // The writer is given the text the run will begin with to work out where that lands.
    const std::int64_t start = nw.ContentStartOffset(GetPseudoStartText(seg, info.segStyle, Styles)) + BaseOffset;
    // This has to be set before the children are walked: a footnote link among them may grow
    // Backlinks and leave this pointer dangling.
    if (backlink != nullptr) backlink->Offset = start;
    InjectPseudoBefore(info.segStyle, Styles, nw);
    if (paragraph && Hyphen != nullptr && *Hyphen && !seg.Text.empty()) {
        hyphenated_ = Hyphen->Hyphenate(seg.Text);
        nw.WriteString(hyphenated_);
    } else {
        nw.WriteString(seg.Text);
    }

    // A run matching the next spanning part gets no event of its own, and only a match moves on to
    // the next part. With parts "strong", "emphasis", an emphasis inside a strong is skipped as
    // well, even with another run between them.
    const bool spanning = paragraph && depth < SpanningParts.size() && info.segStyle == SpanningParts[depth];
    const std::int64_t picturesBefore = pictures_;
    if (!seg.Children.empty()) {
        // The children get a copy, so siblings of this segment do not see its style. A spanning
        // run is added too, and so still counts in the classes of the runs inside it.
        std::vector<inlineStyleInfo> childCtx = runCtx;
        if (!info.segStyle.empty())
            childCtx.push_back({info.segStyle, info.isLink ? info.linkTo : std::string(), info.isLink && info.isFootnoteLink});
        const std::size_t childDepth = spanning ? depth + 1 : depth;
        for (const auto& child : seg.Children) Walk(child, childCtx, childDepth);
    }
    if (code) nw.SetPreserveWhitespace(false);

    std::int64_t end = nw.RuneCountAfterPendingSpace() + BaseOffset;
    // The end is measured again so that the event also covers the ::after text.
    if (InjectPseudoAfter(info.segStyle, Styles, nw)) end = nw.RuneCountAfterPendingSpace() + BaseOffset;

    if (info.segStyle.empty() || spanning) return;
    // In a mixed paragraph a link whose only content is a placed picture may have no text range;
    // its event is kept all the same, or the link would be lost.
    const bool linkWithPicture = Variant == RunVariant::Mixed && info.isLink && pictures_ > picturesBefore;
    if (!(start < end) && !linkWithPicture) return;

    // Classes are listed from the outermost run to this one, such as "strong emphasis code".
    std::string classes;
    for (const auto& r : runCtx) {
        classes += r.Style;
        classes += ' ';
    }
    classes += info.segStyle;
    std::string eventStyle = Ctx != nullptr ? Ctx->ResolveInlineDelta(classes) : std::string();

    StyleEventRef ev{start, end - start, std::move(eventStyle), {}, false};
    if (info.isLink) {
        ev.LinkTo = info.linkTo;
        ev.IsFootnoteLink = info.isFootnoteLink;
    } else {
        // A run that is not a link takes the link of the nearest enclosing one, so a strong run
        // inside a link to "n1" carries "n1" as well.
        for (auto it = runCtx.rbegin(); it != runCtx.rend(); ++it)
            if (!it->LinkTo.empty()) {
                ev.LinkTo = it->LinkTo;
                ev.IsFootnoteLink = it->IsFootnoteLink;
                break;
            }
    }
    // In plain paragraphs an inherited link alone does not keep an event without a style; the
    // other variants push it even so.
    if (Variant == RunVariant::Paragraph && ev.Style.empty() && !info.isLink) return;
    Events->push_back(std::move(ev));
}

std::vector<StyleEventRef> SegmentNestedStyleEvents(std::vector<StyleEventRef> events) {
    if (events.size() <= 1) return events;
    std::vector<StyleEventRef> kept;
    kept.reserve(events.size());
    for (auto& ev : events) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const StyleEventRef& k) {
            return k.Offset == ev.Offset && k.Length == ev.Length;
        });
        if (same == kept.end()) {
            kept.push_back(std::move(ev));
            continue;
        }
        const bool linkWins = !ev.LinkTo.empty() && same->LinkTo.empty();
        // Between equal ranges with the same link the longer style name wins, and on a tie the
        // earlier event stays. An event without a link never replaces a linked one, nor does one
        // link replace a different one.
        const bool longerWins = ev.LinkTo == same->LinkTo && ev.Style.size() > same->Style.size();
        if (linkWins || longerWins) *same = std::move(ev);
    }
    // No two kept events share both offset and length, so this order is complete and the unstable
    // sort gives a fixed result.
    std::sort(kept.begin(), kept.end(), [](const StyleEventRef& a, const StyleEventRef& b) {
        if (a.Offset != b.Offset) return a.Offset < b.Offset;
        return a.Length > b.Length;
    });
    return kept;
}

// Expects events ordered by offset and already trimmed to totalLen, as they are copied without
// clipping. A dropped event leaves its range to be filled like any other gap.
std::vector<StyleEventRef> FillStyleEventGaps(const std::vector<StyleEventRef>& events, std::int64_t totalLen,
                                              std::string_view baseStyle) {
    std::vector<StyleEventRef> out;
    if (totalLen <= 0) return out;
    std::vector<const StyleEventRef*> rest;
    for (const auto& ev : events)
        if (!ev.Style.empty() || !ev.LinkTo.empty()) rest.push_back(&ev);
    if (rest.empty()) {
        if (!baseStyle.empty()) out.push_back({0, totalLen, std::string(baseStyle), {}, false});
        return out;
    }
    if (baseStyle.empty()) {
        for (const auto* ev : rest) out.push_back(*ev);
        return out;
    }
    std::int64_t covered = 0;
    for (const auto* ev : rest) {
        if (ev->Offset > covered) out.push_back({covered, ev->Offset - covered, std::string(baseStyle), {}, false});
        out.push_back(*ev);
        // The maximum matters for nested events. With length 10 and events at 2 (length 4) and 3
        // (length 1), covered stays 6, so the base style fills 0 to 2 and 6 to 10, not the rest of
        // the outer run.
        covered = std::max(covered, ev->Offset + ev->Length);
    }
    if (covered < totalLen) out.push_back({covered, totalLen - covered, std::string(baseStyle), {}, false});
    return out;
}

void TrimStyleEventsToLength(std::vector<StyleEventRef>& events, std::int64_t totalLen) {
    std::erase_if(events, [&](StyleEventRef& ev) {
        // With totalLen 10, an event at 7 of length 4 is cut to 3 and one at 10 of length 1 is
        // dropped. An empty event within the text passes here untouched, which keeps picture
        // links.
        if (ev.Offset + ev.Length <= totalLen) return false;
        ev.Length = totalLen - ev.Offset;
        return ev.Length <= 0;
    });
}

}  // namespace zevo::convert::kfx::story
