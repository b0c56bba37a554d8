// FB2 tables as one ready-made storyline entry: table, one body, rows, and cells as
// vertical containers holding image entries, one text entry whose text lives in a chunk,
// or one text entry of text and inline pictures. Nothing inside a table takes part in
// margin collapsing; only the table entry's own style may get a margin variant.
#include <algorithm>
#include <array>

#include "convert/kfx/model/numbers.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/inline.h"
#include "convert/kfx/story/paragraph.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

using model::ListValue;
using model::StructValue;
using model::SymbolByNameValue;

namespace {

// "-left", "-right", "-center" or "-justify" for exactly those alignments (images take
// no "-justify").
std::string_view AlignSuffix(std::string_view align, bool image) {
    // The two arrays are read in step, so an alignment and its suffix must keep the same index.
    // "justify" sits at index 3, the one index refused for images. Anything unlisted, including an
    // empty alignment, falls through to an empty suffix.
    static constexpr std::array<std::string_view, 4> kAligns = {"left", "right", "center", "justify"};
    static constexpr std::array<std::string_view, 4> kSuffixes = {"-left", "-right", "-center", "-justify"};
    for (std::size_t i = 0; i < kAligns.size(); ++i)
        if (align == kAligns[i] && !(image && i == 3)) return kSuffixes[i];
    return {};
}

// A header cell with kind "text" and alignment "center" gives "th-text-center"; a data cell with
// kind "image" and alignment "justify" gives plain "td-image".
std::string CellClass(bool header, std::string_view kind, std::string_view align, bool image) {
    std::string out = header ? "th-" : "td-";
    out += kind;
    out += AlignSuffix(align, image);
    return out;
}

// The resolved result is dropped on purpose: the call is made only so that the registry learns how
// the style is used. An absent registry or an empty name makes it a no-op, so callers need no
// checks of their own.
void RecordUsage(style::StyleRegistry* styles, const std::string& name, style::styleUsage usage) {
    if (styles != nullptr && !name.empty()) styles->ResolveStyle(name, usage);
}

// try_emplace keeps the first target stored under an id, so a reference id met again later does
// not move the earlier anchor. The offset counts within the text of the entry eid.
void RecordBacklinks(eidByFB2ID* idToEID, const std::vector<BacklinkRefWithOffset>& refs, std::int64_t eid) {
    if (idToEID == nullptr) return;
    for (const auto& r : refs) idToEID->try_emplace(r.RefID, position::anchorTarget{eid, r.Offset});
}

// The events of one cell text: cut back to the text written, one per range, each
// event's style recorded as a text use.
std::vector<StyleEventRef> CellEvents(std::vector<StyleEventRef> events, std::int64_t textLen,
                                      style::StyleRegistry* styles) {
    // A negative textLen means that no limit applies; the mixed builder passes -1. Trimming has to
    // come before the segmentation, and the use is recorded last, so that only the styles of the
    // events really written are reported.
    if (textLen >= 0) TrimStyleEventsToLength(events, textLen);
    events = SegmentNestedStyleEvents(std::move(events));
    for (const auto& ev : events) RecordUsage(styles, ev.Style, style::styleUsageText);
    return events;
}

// Holds what both kinds of text entry share. The caller completes it with either a reference to a
// chunk (SymContent) or a list of strings and pictures (SymContentList).
StructValue CellTextEntry(std::int64_t eid, const std::string& style) {
    StructValue s = StructValue().SetInt(model::SymUniqueID, eid).SetSymbol(model::SymType, model::SymText);
    if (!style.empty()) s.Set(model::SymStyle, SymbolByNameValue{style});
    return s;
}

}  // namespace

// Gives one image entry per picture id, in the order of imageIDs. The list comes back empty when
// there are no resources at all or when none of the ids has one; the cell container is still
// written around it.
ListValue StorylineBuilder::buildImageOnlyCellContent(const fb2::TableCell& cell,
                                                      const std::vector<std::string>& imageIDs,
                                                      const model::imageResourceInfoByID* imageResources,
                                                      style::StyleRegistry* styles,
                                                      const style::StyleContext& cellCtx) {
    ListValue list;
    if (imageResources == nullptr) return list;
    for (const auto& id : imageIDs) {
        auto it = imageResources->find(id);
        if (it == imageResources->end()) continue;
        // Taken only after the lookup has succeeded, so a skipped picture uses up no entry id.
        const std::int64_t eid = takeEID();
        const std::string imageStyle = cellCtx.ResolveImage(CellClass(cell.Header, "image", cell.Align, true));
        RecordUsage(styles, imageStyle, style::styleUsageImage);
        // imageIDs carries ids only, so the alternative text is looked up again among the cell's
        // top-level segments, with the leading '#' of the reference removed: "#pic1" matches the
        // id "pic1". The first match wins, and without one the text stays empty.
        std::string alt;
        for (const auto& seg : cell.Content) {
            if (seg.Kind != fb2::kInlineImage || seg.Image() == nullptr) continue;
            std::string_view href = seg.Image()->Href;
            if (href.starts_with('#')) href.remove_prefix(1);
            if (href == id) {
                alt = seg.Image()->Alt;
                break;
            }
        }
        StructValue img = StructValue().SetInt(model::SymUniqueID, eid).SetSymbol(model::SymType, model::SymImage);
        if (!imageStyle.empty()) img.Set(model::SymStyle, SymbolByNameValue{imageStyle});
        img.Set(model::SymResourceName, SymbolByNameValue{it->second.ResourceName})
            .SetString(model::SymAltText, std::move(alt));
        list.Add(std::move(img));
    }
    return list;
}

// Writes the cell's runs through one normalizing writer, stores the resulting string in the
// accumulator and returns a single text entry that points to it. A cell without any content also
// comes here and still gets its text entry.
ListValue StorylineBuilder::buildTextOnlyCellContent(content::WriterState* c, const fb2::TableCell& cell,
                                                     ContentAccumulator& ca, style::StyleRegistry* styles,
                                                     std::string_view ancestorTag, const std::string& textStyle,
                                                     eidByFB2ID* idToEID) {
    const style::StyleContext inlineCtx = style::newBareStyleContext(styles).Push(ancestorTag, "");
    normalizingWriter nw;
    TextOnlyResult r = processInlineSegments(c, cell.Content, nw, styles, inlineCtx);
    // The length is counted in runes of the text actually kept, and it is the limit for the
    // events. If a run claimed 3 runes but the writer kept 2, its event is cut to 2.
    const std::int64_t len = nw.RuneCount();
    auto [chunk, index] = ca.Add(nw.String());
    RecordUsage(styles, textStyle, style::styleUsageText);
    const std::vector<StyleEventRef> events = CellEvents(std::move(r.Events), len, styles);
    // The backlinks need this id as their target, so it must be taken before they are recorded.
    const std::int64_t eid = takeEID();
    RecordBacklinks(idToEID, r.BacklinkRefIDs, eid);

    StructValue text = CellTextEntry(eid, textStyle);
    // The entry holds no text itself: "name" gives the chunk and "$403" the index within it, both
    // as returned by the accumulator.
    text.Set(model::SymContent,
             model::StringStruct().Set("name", SymbolByNameValue{std::move(chunk)}).Set("$403", model::Value(index)));
    if (!events.empty()) text.SetList(model::SymStyleEvents, styleEventsValue(events));
    return ListValue(model::Value(std::move(text)));
}

// Unlike the text-only case, the text here does not go to the accumulator. Strings and pictures
// stand side by side in the entry's own content list, in reading order, and the style events apply
// to that one entry.
ListValue StorylineBuilder::buildMixedCellContent(content::WriterState* c, const fb2::TableCell& cell,
                                                  const model::imageResourceInfoByID* imageResources,
                                                  style::StyleRegistry* styles, std::string_view ancestorTag,
                                                  const std::string& textStyle, eidByFB2ID* idToEID) {
    const style::StyleContext inlineCtx = style::newBareStyleContext(styles).Push(ancestorTag, "");
    MixedContentResult r = processMixedInlineSegments(cell.Content, styles, c, inlineCtx, imageResources);
    RecordUsage(styles, textStyle, style::styleUsageText);
    // The last text item keeps a trailing space, so no event reaches past the items.
    const std::vector<StyleEventRef> events = CellEvents(std::move(r.Events), -1, styles);
    // The surrounding text entry takes its id before the pictures inside it. Backlinks point to
    // this id and not to that of a picture.
    const std::int64_t eid = takeEID();
    RecordBacklinks(idToEID, r.BacklinkRefIDs, eid);

    ListValue items;
    items.Reserve(r.Items.size());
    for (auto& item : r.Items) {
        if (!item.IsImage) {
            items.AddString(std::move(item.Text));
            continue;
        }
        const std::int64_t imageEID = takeEID();
        // An item without a style gets neither a usage record nor a style property. The trace
        // needs the picture's id, which is why that id is taken above even though the struct is
        // built further down.
        if (!item.Style.empty() && styles != nullptr) {
            if (style::StyleTracer* t = styles->Tracer(); style::TraceEnabled(t))
                t->TraceAssign(model::Name(model::SymImage) + " (inline/table)", std::to_string(imageEID), item.Style,
                               location(), "");
            styles->ResolveStyle(item.Style, style::styleUsageImage);
        }
        // SymRender with SymInline makes the picture part of the line of text. The entries of an
        // image-only cell lack this property, since each of them stands in the cell container as
        // an item of its own.
        StructValue img = StructValue()
                              .SetInt(model::SymUniqueID, imageEID)
                              .SetSymbol(model::SymType, model::SymImage)
                              .Set(model::SymResourceName, SymbolByNameValue{item.ResourceName})
                              .SetSymbol(model::SymRender, model::SymInline);
        if (!item.Style.empty()) img.Set(model::SymStyle, SymbolByNameValue{item.Style});
        img.SetString(model::SymAltText, std::move(item.AltText));
        items.Add(std::move(img));
    }
    StructValue text = CellTextEntry(eid, textStyle);
    text.SetList(model::SymContentList, std::move(items));
    if (!events.empty()) text.SetList(model::SymStyleEvents, styleEventsValue(events));
    return ListValue(model::Value(std::move(text)));
}

// Builds the whole tree from the inside out and adds it to the storyline as one entry, whose id is
// returned. Ids are taken on the way down, except for the body: a table with a single text cell
// takes them in the order table, row, cell, text, body.
std::int64_t StorylineBuilder::AddTable(content::WriterState* c, const fb2::Table& table,
                                        style::StyleRegistry* styles, ContentAccumulator& ca,
                                        const model::imageResourceInfoByID* imageResources, eidByFB2ID* idToEID) {
    const std::int64_t tableEID = takeEID();
    // One fresh context serves all cells. The method receives no cascade position, so the place
    // where the table stands does not influence the cell styles.
    const style::StyleContext cellCtx = style::newBareStyleContext(styles);

    ListValue rows;
    rows.Reserve(table.Rows.size());
    for (const auto& row : table.Rows) {
        const std::int64_t rowEID = takeEID();
        ListValue cells;
        cells.Reserve(row.Cells.size());
        for (const auto& cell : row.Cells) {
            const std::int64_t cellEID = takeEID();
            // Text and picture ids together choose the builder: pictures without text, pictures
            // with text, or everything else, which includes the empty cell. The choice looks at
            // the ids found in the cell and not at whether their resources exist.
            const bool hasText = std::any_of(cell.Content.begin(), cell.Content.end(),
                                             [](const fb2::InlineSegment& s) { return segmentHasTextContent(s); });
            const std::vector<std::string> imageIDs = extractCellImages(cell.Content);
            // The container style depends only on header or data cell. The alignment goes into the
            // class of the text or image inside, for example "td-container" around
            // "td-text-right".
            const std::string containerStyle = cellCtx.Resolve("", cell.Header ? "th-container" : "td-container");
            RecordUsage(styles, containerStyle, style::styleUsageWrapper);
            const std::string_view tag = cell.Header ? "th" : "td";
            // Resolved for every cell, but its use is recorded inside the text and mixed builders,
            // so an image-only cell does not report a text style that it never writes.
            const std::string textStyle = cellCtx.Resolve("", CellClass(cell.Header, "text", cell.Align, false));

            ListValue content;
            if (!imageIDs.empty() && !hasText)
                content = buildImageOnlyCellContent(cell, imageIDs, imageResources, styles, cellCtx);
            else if (!imageIDs.empty())
                content = buildMixedCellContent(c, cell, imageResources, styles, tag, textStyle, idToEID);
            else
                content = buildTextOnlyCellContent(c, cell, ca, styles, tag, textStyle, idToEID);

            StructValue s = StructValue()
                                .SetInt(model::SymUniqueID, cellEID)
                                .SetSymbol(model::SymType, model::SymContainer)
                                .SetSymbol(model::SymLayout, model::SymVertical);
            if (!containerStyle.empty()) s.Set(model::SymStyle, SymbolByNameValue{containerStyle});
            s.SetList(model::SymContentList, std::move(content));
            // Spans are written only above 1; a value of 1, 0 or less leaves the property out.
            if (cell.ColSpan > 1) s.SetInt(model::SymTableColSpan, cell.ColSpan);
            if (cell.RowSpan > 1) s.SetInt(model::SymTableRowSpan, cell.RowSpan);
            cells.Add(std::move(s));
        }
        rows.Add(StructValue()
                     .SetInt(model::SymUniqueID, rowEID)
                     .SetSymbol(model::SymType, model::SymTableRow)
                     .SetList(model::SymContentList, std::move(cells)));
    }
    // All rows go into this one body, header cells included: what sets a header cell apart is its
    // styles, not a separate table section.
    const std::int64_t bodyEID = takeEID();
    StructValue body = StructValue()
                           .SetInt(model::SymUniqueID, bodyEID)
                           .SetSymbol(model::SymType, model::SymTableBody)
                           .SetList(model::SymContentList, std::move(rows));

    // The table's own style comes from NewStyleContext, while the cells use the bare context.
    const std::string tableStyle = style::NewStyleContext(styles).Resolve("", "table");
    if (styles != nullptr) {
        if (style::StyleTracer* t = styles->Tracer(); style::TraceEnabled(t))
            t->TraceAssign(model::Name(model::SymTable), std::to_string(tableEID), tableStyle, location(), "table");
    }
    RecordUsage(styles, tableStyle, style::styleUsageWrapper);

    // Collapse and spacing come from the registry and not from this table's markup. Without a
    // registry, both spacings are 0.9 pt and the collapse flag keeps its default.
    style::TableElementProps border;
    if (styles != nullptr) {
        border = styles->GetTableElementProps();
    } else {
        border.BorderSpacingH = model::DimensionValue(0.9, model::SymUnitPt);
        border.BorderSpacingV = model::DimensionValue(0.9, model::SymUnitPt);
    }
    StructValue raw = StructValue()
                          .SetInt(model::SymUniqueID, tableEID)
                          .SetSymbol(model::SymType, model::SymTable)
                          .SetBool(model::SymTableBorderCollapse, border.BorderCollapse)
                          .Set(model::SymBorderSpacingVertical, border.BorderSpacingV)
                          .Set(model::SymBorderSpacingHorizontal, border.BorderSpacingH)
                          .SetList(model::SymYjTableFeatures,
                                   ListValue()
                                       .AddSymbol(model::SymPanZoom)
                                       .AddSymbol(model::SymScaleFit))
                          .SetSymbol(model::SymYjTableSelectionMode, model::SymYjRegional)
                          .SetList(model::SymContentList, ListValue(model::Value(std::move(body))));
    if (!tableStyle.empty()) raw.Set(model::SymStyle, SymbolByNameValue{tableStyle});

    // The entry carries the finished struct, so rows and cells never become builder entries of
    // their own. Id, type and style are repeated beside it and must agree with the values inside
    // raw.
    ContentRef ref;
    ref.EID = tableEID;
    ref.Type = model::SymTable;
    ref.Style = intern(tableStyle);
    ref.RawEntry = std::move(raw);
    addEntry(std::move(ref));
    return tableEID;
}

}  // namespace zevo::convert::kfx::story
