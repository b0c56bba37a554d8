/*
 * Writes the parts of a body that precede its sections, and the vignettes that close chapters and
 * sections, into the StorylineBuilder. The intro goes out in reading order: the image, the title
 * block, then each epigraph with its text authors. Every part starts from a fresh style context,
 * so no classes leak from the title into the epigraphs. An image without a resource is left out
 * without an error, and FB2 ids are passed to recordFB2ID together with the entry they should lead
 * to.
 */
#include "convert/kfx/story/intro.h"

#include <string_view>

#include "convert/kfx/story/paragraph.h"
#include "convert/kfx/story/section.h"
#include "convert/kfx/story/title.h"
#include "convert/kfx/style/context.h"

namespace zevo::convert::kfx::story {

namespace {

const model::imageResourceInfo* findImage(const model::imageResourceInfoByID& imageResources,
                                          std::string_view href) {
    if (href.starts_with('#')) href.remove_prefix(1);
    auto it = imageResources.find(std::string(href));
    return it != imageResources.end() ? &it->second : nullptr;
}

// Two lookups in a row: pos gives an image id in the book, and the id gives the resource; a gap at
// either step yields null. Unlike findImage, it uses the id as stored and removes no "#".
const model::imageResourceInfo* findVignette(const fb2::FictionBook* book,
                                             const model::imageResourceInfoByID* imageResources,
                                             const common::VignettePos& pos) {
    if (book == nullptr || imageResources == nullptr) return nullptr;
    auto id = book->VignetteIDs.find(pos);
    if (id == book->VignetteIDs.end() || id->second.empty()) return nullptr;
    auto it = imageResources->find(id->second);
    return it != imageResources->end() ? &it->second : nullptr;
}

}  // namespace

void processBodyImageOnly(const fb2::Body& body, StorylineBuilder& sb, style::StyleRegistry* styles,
                          const model::imageResourceInfoByID& imageResources, eidByFB2ID& idToEID) {
    if (body.Image == nullptr) return;
    const model::imageResourceInfo* info = findImage(imageResources, body.Image->Href);
    if (info == nullptr) return;
    auto [style, isFloat] = style::NewStyleContext(styles).ResolveImageWithDimensions(style::ImageBlock, info->Width,
                                                                                      info->Height, "image");
    // The eid is known only once the image is added, so the id is recorded afterwards, at offset
    // 0.
    const std::int64_t eid = sb.AddImage(info->ResourceName, std::move(style), body.Image->Alt, isFloat);
    recordFB2ID(&idToEID, body.Image->ID, {eid, 0});
}

void processBodyIntroContent(content::WriterState* c, const fb2::Body& body, StorylineBuilder& sb,
                             style::StyleRegistry* styles, const model::imageResourceInfoByID& imageResources,
                             ContentAccumulator& ca, eidByFB2ID& idToEID, bool skipImage) {
    if (!skipImage) processBodyImageOnly(body, sb, styles, imageResources, idToEID);
    // Null without a writer state; the title and the epigraphs are still processed then.
    const fb2::FictionBook* book = c != nullptr ? c->Book().Book.get() : nullptr;
    if (body.Title != nullptr) {
        sb.StartBlock("body-title", styles, nullptr);
        if (body.Main()) addVignetteImage(book, sb, &imageResources, common::VignettePosBookTitleTop());
        const style::StyleContext ctx = style::NewStyleContext(styles).Push("div", "body-title");
        markTitleStylesUsed("body-title", "body-title-header", styles);
        addTitleAsHeading(c, body.Title.get(), ctx, "body-title-header", 1, sb, styles, &imageResources, ca, &idToEID);
        // Comes before EndBlock so that the bottom vignette lies inside the title block, like the
        // top one.
        if (body.Main()) addVignetteImage(book, sb, &imageResources, common::VignettePosBookTitleBottom());
        sb.EndBlock();
    }
    for (const auto& epigraph : body.Epigraphs) {
        // Taken before any item of the epigraph is added, so the id leads to the epigraph's start
        // and not to what follows it.
        recordFB2ID(&idToEID, epigraph.Flow.ID, {sb.NextEID(), 0});
        const style::StyleContext ctx = style::NewStyleContext(styles).PushBlock("div", "epigraph");
        const auto& items = epigraph.Flow.Items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Each item is handed over with its successor, or null for the last one.
            const fb2::FlowItem* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
            processFlowItem(c, &items[i], next, ctx, "epigraph", sb, styles, &imageResources, ca, &idToEID);
        }
        // Text authors follow the flow items in the same context, at heading level 0; the two
        // flags allow a drop-cap wrapper and say that none is open yet.
        for (const auto& author : epigraph.TextAuthors)
            addParagraphWithImages(c, &author, ctx, "text-author", 0, sb, styles, &imageResources, ca, &idToEID, true,
                                   false);
    }
}

void addEndVignette(const fb2::FictionBook* book, StorylineBuilder& sb, style::StyleRegistry* styles,
                    const model::imageResourceInfoByID* imageResources, const common::VignettePos& pos) {
    const model::imageResourceInfo* info = findVignette(book, imageResources, pos);
    if (info == nullptr) return;
    std::string style = styles != nullptr ? styles->ResolveStyle("image-vignette-end", style::styleUsageText) : "";
    sb.AddImage(info->ResourceName, std::move(style), "", false);
}

}  // namespace zevo::convert::kfx::story
