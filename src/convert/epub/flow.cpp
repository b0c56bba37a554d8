// Block content of the chapter documents: paragraphs, subtitles, empty lines, images,
// vignettes, poems, cites, tables and nested sections.
#include <chrono>

#include <fmt/format.h>

#include "convert/epub/render.h"

namespace zevo::convert::epub {

namespace {

// The book's own display text wins; with neither that nor a value the result is an empty string.
// Otherwise the stored UTC time is shifted by its offset before the day is taken, since the offset
// can change the date: 2020-01-01 23:30 UTC with an offset of 3600 seconds gives 2020-01-02.
std::string DateText(const fb2::Date& date) {
    if (!date.Display.empty() || date.Value.IsZero()) return date.Display;
    auto local = date.Value.UTC + std::chrono::seconds(date.Value.OffsetSeconds);
    // Flooring rounds towards the past, which matters before 1970: noon on 1969-12-31 stays on
    // that day, where plain truncation would give 1970-01-01.
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(local)};
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Turns a local reference into the key used by the image index: "#pic" becomes "pic", and an id
// without the mark passes unchanged. Only one leading mark is removed. The result is a view into
// the caller's string, so it must not outlive it.
std::string_view ImageID(std::string_view href) {
    if (href.starts_with('#')) href.remove_prefix(1);
    return href;
}

}  // namespace

// Writes the items in order under parent until the end, an interruption or a section that has to
// start a new document. In the last case the list returned is not empty: it names that section and
// collects the items after it, which have not been written and are left to the caller.
SplitResults Renderer::AppendFlowItems(xml::Element* parent, const fb2::List<fb2::FlowItem>& items, int depth,
                                       int titleDepth, std::string_view context) {
    SplitResults splits;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An interrupted run returns the same empty list as a finished one, so the result alone
        // does not tell the two apart.
        if (Interrupted()) return splits;
        const fb2::FlowItem& item = items[i];
        if (item.Kind != fb2::kFlowSection) {
            AppendBlock(parent, item, depth, context);
            FlowItemDone(parent);
            continue;
        }
        if (!item.Section()) continue;
        const int childDepth = depth + 1;
        // A split needs three things: no enclosing in-place block, a section below the first
        // level, and a book that asks for a break at that depth. Called with depth 0, the children
        // are at depth 1 and stay in this document.
        if (noSplit_ == 0 && childDepth > 1 && c_.Book->SectionNeedsBreak(childDepth)) {
            SplitResult split{item.Section(), childDepth, titleDepth, {}};
            for (std::size_t j = i + 1; j < items.size(); ++j) split.remaining.push_back(items.Shared(j));
            splits.push_back(std::move(split));
            return splits;
        }
        RenderNestedSection(parent, *item.Section(), childDepth, titleDepth, splits);
        // The split happened somewhere inside the nested section, so the siblings after that
        // section must wait too. They go behind what the inner level has already put in the list,
        // which keeps reading order: for items A, S, B, where S holds X, T, Y and T breaks, the
        // list is Y and then B.
        if (!splits.empty()) {
            for (std::size_t j = i + 1; j < items.size(); ++j) splits.back().remaining.push_back(items.Shared(j));
            return splits;
        }
        FlowItemDone(parent);
    }
    return splits;
}

// Writes one item that is not a section. An item whose payload is missing, or whose kind matches
// no branch, adds nothing. The context only shapes the subtitle class, and the depth only matters
// to poems and cites, which can hold further structure.
void Renderer::AppendBlock(xml::Element* parent, const fb2::FlowItem& item, int depth, std::string_view context) {
    const std::string_view kind = item.Kind;
    if (kind == fb2::kFlowParagraph) {
        if (!item.Paragraph()) return;
        st_.KoboSpanNextParagraph();
        xml::Element* p = Elem(parent, "p");
        IDAttr(p, item.Paragraph()->ID);
        LangAttr(p, item.Paragraph()->Lang);
        if (!item.Paragraph()->Style.empty()) Attr(p, "class", item.Paragraph()->Style);
        AppendParagraphInline(p, *item.Paragraph());
    } else if (kind == fb2::kFlowSubtitle) {
        if (!item.Subtitle()) return;
        st_.KoboSpanNextParagraph();
        xml::Element* p = Elem(parent, "p");
        IDAttr(p, item.Subtitle()->ID);
        LangAttr(p, item.Subtitle()->Lang);
        // With the context "cite" and a style of "x" the class becomes "cite-subtitle x", so a
        // stylesheet can address subtitles by where they stand as well as by their own style.
        std::string cls = fmt::format("{}-subtitle", context);
        if (!item.Subtitle()->Style.empty()) cls += " " + item.Subtitle()->Style;
        Attr(p, "class", cls);
        AppendParagraphInline(p, *item.Subtitle());
    } else if (kind == fb2::kFlowEmptyLine) {
        Attr(Elem(parent, "div"), "class", "emptyline");
    } else if (kind == fb2::kFlowImage) {
        if (item.Image()) AppendImageElement(parent, *item.Image());
    } else if (kind == fb2::kFlowTable) {
        if (item.Table()) AppendTableElement(parent, *item.Table());
    } else if (kind == fb2::kFlowPoem) {
        if (item.Poem()) AppendPoemElement(parent, *item.Poem(), depth);
    } else if (kind == fb2::kFlowCite) {
        if (item.Cite()) AppendCiteElement(parent, *item.Cite(), depth);
    }
}

// For containers that must stay in one document. The returned splits can be dropped because the
// raised counter stops the loop from making any.
void Renderer::AppendFlowItemsInPlace(xml::Element* parent, const fb2::List<fb2::FlowItem>& items, int depth,
                                      int titleDepth, std::string_view context) {
    // A counter and not a flag, because cites nest: the inner one goes from 1 to 2 and back to 1,
    // so the outer one is still protected when it resumes.
    ++noSplit_;
    AppendFlowItems(parent, items, depth, titleDepth, context);
    --noSplit_;
}

// The previous content of out is replaced, not extended. The caller passes an empty list and stops
// at the first section that fills it, so no earlier split is lost.
void Renderer::RenderNestedSection(xml::Element* parent, const fb2::Section& section, int depth, int titleDepth,
                                   SplitResults& out) {
    xml::Element* div = Elem(parent, "div");
    Attr(div, "class", "section");
    IDAttr(div, section.ID);
    LangAttr(div, section.Lang);
    out = AppendSectionContent(div, section, depth, titleDepth);
}

// Writes an image straight into parent, without a block of its own. The index is consulted before
// any element is made, so a missing image leaves no trace in the markup. A null or empty title and
// an empty id add no attribute.
void Renderer::AppendImg(xml::Element* parent, std::string_view href, std::string_view alt, std::string_view cls,
                         const std::string* title, std::string_view id) {
    std::string_view imageID = ImageID(href);
    // The id is recorded before the lookup; when the archive is written, recorded ids that are not
    // in the index are skipped.
    if (!imageID.empty()) st_.TrackImageUsage(imageID);
    auto it = c_.ImagesIndex.find(std::string(imageID));
    if (it == c_.ImagesIndex.end() || !it->second) {
        // An image the package does not hold would be a reference to a missing file.
        log_.Debug("Image not found in images index, not written", {utils::log::String("id", imageID)});
        return;
    }
    if (kobo_) parent = KoboSpan(parent);
    xml::Element* img = Elem(parent, "img");
    Attr(img, "class", cls);
    if (!id.empty()) IDAttr(img, id);
    Attr(img, "src", EncodeURLReference(it->second->Filename));
    Attr(img, "alt", alt);
    if (title != nullptr && !title->empty()) Attr(img, "title", *title);
}

// The block form of an image. Its div, with the id, is made before the lookup and stays when the
// image is missing, so links to that id still have a target.
void Renderer::AppendImageElement(xml::Element* parent, const fb2::Image& image) {
    xml::Element* div = Elem(parent, "div");
    Attr(div, "class", "image");
    IDAttr(div, image.ID);
    st_.KoboSpanNextParagraph();
    std::string_view imageID = ImageID(image.Href);
    if (!imageID.empty()) st_.TrackImageUsage(imageID);
    auto it = c_.ImagesIndex.find(std::string(imageID));
    if (it == c_.ImagesIndex.end() || !it->second) {
        log_.Debug("Image not found in images index, not written", {utils::log::String("id", imageID)});
        return;
    }
    xml::Element* holder = kobo_ ? KoboSpan(div) : div;
    xml::Element* img = Elem(holder, "img");
    Attr(img, "class", "image-block");
    Attr(img, "src", EncodeURLReference(it->second->Filename));
    Attr(img, "alt", image.Alt);
    if (!image.Title.empty()) Attr(img, "title", image.Title);
}

void Renderer::AppendVignetteImage(xml::Element* parent, const common::VignettePos& pos) {
    auto v = c_.Book->VignetteIDs.find(pos);
    // Most positions need not have a vignette; the div is made only after both lookups succeed, so
    // none is left empty.
    if (v == c_.Book->VignetteIDs.end() || v->second.empty()) return;
    st_.TrackImageUsage(v->second);
    auto it = c_.ImagesIndex.find(v->second);
    if (it == c_.ImagesIndex.end() || !it->second) return;
    xml::Element* div = Elem(parent, "div");
    Attr(div, "class", "vignette vignette-" + pos.String());
    st_.KoboSpanNextParagraph();
    xml::Element* holder = kobo_ ? KoboSpan(div) : div;
    xml::Element* img = Elem(holder, "img");
    Attr(img, "class", "image-vignette");
    Attr(img, "src", EncodeURLReference(it->second->Filename));
    // An empty alt marks the picture as decoration, which screen readers pass over.
    Attr(img, "alt", "");
}

// Writes the poem's parts in a fixed order: title, epigraphs, subtitles, stanzas, authors, date.
// The subtitles are held apart from the stanzas, so they all come before the first one.
void Renderer::AppendPoemElement(xml::Element* parent, const fb2::Poem& poem, int depth) {
    xml::Element* div = Elem(parent, "div");
    Attr(div, "class", "poem");
    IDAttr(div, poem.ID);
    LangAttr(div, poem.Lang);
    if (poem.Title) AppendTitleAsDiv(div, *poem.Title, "poem-title");
    AppendEpigraphs(div, poem.Epigraphs, depth);
    for (const fb2::Paragraph& sub : poem.Subtitles) {
        st_.KoboSpanNextParagraph();
        xml::Element* p = Elem(div, "p");
        Attr(p, "class", "poem-subtitle");
        IDAttr(p, sub.ID);
        AppendParagraphInline(p, sub);
    }
    for (const fb2::Stanza& stanza : poem.Stanzas) {
        xml::Element* st = Elem(div, "div");
        Attr(st, "class", "stanza");
        LangAttr(st, stanza.Lang);
        if (stanza.Title) AppendTitleAsDiv(st, *stanza.Title, "stanza-title");
        if (stanza.Subtitle) {
            st_.KoboSpanNextParagraph();
            xml::Element* p = Elem(st, "p");
            Attr(p, "class", "stanza-subtitle");
            IDAttr(p, stanza.Subtitle->ID);
            AppendParagraphInline(p, *stanza.Subtitle);
        }
        for (const fb2::Paragraph& verse : stanza.Verses) {
            st_.KoboSpanNextParagraph();
            xml::Element* p = Elem(st, "p");
            Attr(p, "class", "verse");
            AppendParagraphInline(p, verse);
        }
    }
    for (const fb2::Paragraph& author : poem.TextAuthors) {
        st_.KoboSpanNextParagraph();
        xml::Element* p = Elem(div, "p");
        Attr(p, "class", "text-author");
        AppendParagraphInline(p, author);
    }
    if (poem.Date) {
        st_.KoboSpanNextParagraph();
        xml::Element* p = Elem(div, "p");
        Attr(p, "class", "date");
        AppendInlineText(p, DateText(*poem.Date), false);
    }
}

void Renderer::AppendCiteElement(xml::Element* parent, const fb2::Cite& cite, int depth) {
    xml::Element* bq = Elem(parent, "blockquote");
    IDAttr(bq, cite.ID);
    LangAttr(bq, cite.Lang);
    Attr(bq, "class", "cite");
    // The items have to be complete before the authors are added below; a section split off here
    // would leave the authors ahead of the text they sign.
    AppendFlowItemsInPlace(bq, cite.Items, depth, depth, "cite");
    for (const fb2::Paragraph& author : cite.TextAuthors) {
        st_.KoboSpanNextParagraph();
        xml::Element* p = Elem(bq, "p");
        Attr(p, "class", "text-author");
        AppendParagraphInline(p, author);
    }
}

void Renderer::AppendTableElement(xml::Element* parent, const fb2::Table& table) {
    // Called once for the table as a whole, not per row or cell, and also when the table turns out
    // to have nothing to write.
    st_.KoboSpanNextParagraph();
    // A row without cells, or a table without rows, is not valid markup: such rows
    // are left out, and a table left without rows is not written at all.
    bool anyRow = false;
    for (const fb2::TableRow& row : table.Rows) anyRow = anyRow || !row.Cells.empty();
    if (!anyRow) return;
    xml::Element* t = Elem(parent, "table");
    IDAttr(t, table.ID);
    if (!table.Style.empty()) Attr(t, "class", table.Style);
    for (const fb2::TableRow& row : table.Rows) {
        if (row.Cells.empty()) continue;
        xml::Element* tr = Elem(t, "tr");
        if (!row.Style.empty() || !row.Align.empty()) Attr(tr, "style", BuildStyleAttr(row.Style, row.Align, ""));
        for (const fb2::TableCell& cell : row.Cells) {
            xml::Element* td = Elem(tr, cell.Header ? "th" : "td");
            IDAttr(td, cell.ID);
            // A span of 1 is the HTML default and is left out, as are zero and negative values.
            if (cell.ColSpan > 1) Attr(td, "colspan", std::to_string(cell.ColSpan));
            if (cell.RowSpan > 1) Attr(td, "rowspan", std::to_string(cell.RowSpan));
            if (!cell.Style.empty() || !cell.Align.empty() || !cell.VAlign.empty())
                Attr(td, "style", BuildStyleAttr(cell.Style, cell.Align, cell.VAlign));
            for (const fb2::InlineSegment& seg : cell.Content) AppendInlineSegment(td, seg, false);
        }
    }
}

// Joins a free style text with the two alignments into one attribute value; empty parts add
// nothing. For "color:red" and "center" the result is "color:red; text-align: center;". The
// alignments come last, so by the CSS order rule they win over an equal property of the same
// importance in the style text.
std::string BuildStyleAttr(std::string_view style, std::string_view align, std::string_view valign) {
    std::string out(style);
    auto add = [&out](std::string_view property, std::string_view value) {
        if (value.empty()) return;
        // Closes a declaration that came without its semicolon; otherwise the next property would
        // be read as part of its value.
        if (!out.empty() && !out.ends_with(';')) out.push_back(';');
        if (!out.empty()) out.push_back(' ');
        out.append(property).append(": ").append(value).push_back(';');
    };
    add("text-align", align);
    add("vertical-align", valign);
    return out;
}

}  // namespace zevo::convert::epub
