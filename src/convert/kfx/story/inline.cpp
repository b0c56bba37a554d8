/*
 * Turns the inline content of a table cell into text, image items and style events, and gathers
 * the picture ids it refers to. Both cell routines leave the tree walk to InlineRunWalk in its
 * TableCell variant and decide, through OnImage, what a picture does to the output. The mixed
 * routine cuts the writer's text into items around pictures and keeps walk.BaseOffset in step,
 * while the text-only routine leaves everything in the caller's writer. Events and backlinks go
 * from the walk straight into the result.
 */
#include "convert/kfx/story/inline.h"

#include "convert/kfx/story/paragraph.h"

namespace zevo::convert::kfx::story {

namespace {

std::string_view ImageID(std::string_view href) {
    if (href.starts_with('#')) href.remove_prefix(1);
    return href;
}

void CollectImages(const fb2::InlineSegment& seg, std::vector<std::string>& out) {
    if (seg.Kind == fb2::kInlineImage && seg.Image() != nullptr) {
        // A picture whose href is empty or just "#" adds nothing, so the list holds no empty ids.
        if (auto id = ImageID(seg.Image()->Href); !id.empty()) out.emplace_back(id);
    }
    for (const auto& c : seg.Children) CollectImages(c, out);
}

// The text a picture without a resource shows in a cell.
std::string_view AltOrPlaceholder(const fb2::InlineSegment& seg) {
    if (seg.Image() != nullptr && !seg.Image()->Alt.empty()) return seg.Image()->Alt;
    return "[image]";
}

}  // namespace

std::vector<std::string> extractCellImages(const InlineSegments& content) {
    std::vector<std::string> out;
    for (const auto& seg : content) CollectImages(seg, out);
    return out;
}

MixedContentResult processMixedInlineSegments(const InlineSegments& segments, style::StyleRegistry* styles,
                                              content::WriterState* c, const style::StyleContext& inlineCtx,
                                              const model::imageResourceInfoByID* imageResources) {
    MixedContentResult out;
    normalizingWriter nw;
    std::int64_t cumulative = 0;  // characters of the text items so far
    std::int64_t pictures = 0;
    InlineRunWalk walk{RunVariant::TableCell, c, styles, &inlineCtx, &nw, &out.Events, &out.BacklinkRefIDs};

    auto flush = [&] {
        // A space the writer still holds back counts in RuneCountAfterPendingSpace but not in
        // RuneCount. It is written out here because the item ends, and a lone one becomes an item
        // of its own.
        const bool pending = nw.RuneCountAfterPendingSpace() > nw.RuneCount();
        if (nw.Len() == 0 && !pending) return;
        InlineContentItem item;
        item.Text = nw.String();
        if (pending) item.Text += ' ';
        cumulative += nw.RuneCountAfterPendingSpace();
        out.Items.push_back(std::move(item));
        nw.Reset();
        // With "Price " flushed and no picture yet the base is 6; the picture that follows raises
        // it to 7, which is where the next text starts.
        walk.BaseOffset = cumulative + pictures;
    };
    walk.OnImage = [&](const fb2::InlineSegment& seg) {
        flush();
        if (seg.Image() == nullptr) return false;
        const model::imageResourceInfo* info = findSegmentImage(seg, imageResources);
        // The earlier text is already flushed, so the alternative text goes into the next text
        // item and counts by its characters, not as a picture.
        if (info == nullptr) {
            nw.WriteString(AltOrPlaceholder(seg));
            return false;
        }
        InlineContentItem item;
        item.IsImage = true;
        item.ResourceName = info->ResourceName;
        item.Style = inlineCtx.ResolveImageWithDimensions(style::ImageInline, info->Width, info->Height, "").first;
        item.AltText = seg.Image()->Alt;
        out.Items.push_back(std::move(item));
        ++pictures;
        walk.BaseOffset = cumulative + pictures;
        nw.SetContinueAfterInline();
        return true;
    };
    for (const auto& seg : segments) walk.Walk(seg);
    flush();
    return out;
}

TextOnlyResult processInlineSegments(content::WriterState* c, const InlineSegments& segments, normalizingWriter& nw,
                                     style::StyleRegistry* styles, const style::StyleContext& inlineCtx) {
    // Without pictures placed, the items of the mixed walk would only be the text cut at
    // each missing picture; writing straight into nw gives the same text and offsets and
    // keeps the white space of code runs as written.
    TextOnlyResult out;
    InlineRunWalk walk{RunVariant::TableCell, c, styles, &inlineCtx, &nw, &out.Events, &out.BacklinkRefIDs};
    walk.OnImage = [&](const fb2::InlineSegment& seg) {
        if (seg.Image() != nullptr) nw.WriteString(AltOrPlaceholder(seg));
        return false;
    };
    for (const auto& seg : segments) walk.Walk(seg);
    return out;
}

}  // namespace zevo::convert::kfx::story
