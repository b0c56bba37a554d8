// Blocks from flow content: paragraphs, subtitles, empty lines, images, tables, poems,
// citations, epigraphs and nested sections inside their container context.
#include <fmt/format.h>

#include "common/strings.h"
#include "convert/pdf/layout/blocks.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/layout/table_grid.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::pdfTextBlock;

// Epigraph flow is given a pointer to this empty set, so a section nested in an epigraph is not
// left out as split. It lives at namespace scope, so the pointer stays valid however long a build
// context keeps it.
const pdfSectionIDSet kNoSplitSections;

// Kinds without a case fall back to "p". The subtitle result is a starting value:
// appendParagraphBlock replaces it with what subtitleStyleName finds in the classes.
std::string_view pdfStyleNameForKind(model::pdfBlockKind kind) {
    switch (kind) {
        case model::pdfBlockSubtitle: return "section-subtitle";
        case model::pdfBlockPoem: return "verse";
        case model::pdfBlockTextAuthor: return "text-author";
        default: return "p";
    }
}

// A null set means the same as an empty one: nothing is split.
bool inSplitSections(const pdfSectionIDSet* split, std::string_view id) {
    return split != nullptr && split->contains(id);
}

// The block holds its table: layout reads the cells after the book's bodies are let go.
void appendTableBlock(pdfBlocks& blocks, fb2::Ptr<const fb2::Table> held, const pdfBlockBuildContext& ctx) {
    // The reference names the table and not the handle, so it can still be read below after held
    // has been moved into the block, which then keeps the table alive.
    const fb2::Table& table = *held;
    pdfTextBlock b;
    b.Kind = model::pdfBlockTable;
    b.StyleName = "table";
    b.ID = table.ID.view();
    b.Depth = ctx.Depth;
    b.StyleClasses = joinStyleClasses({ctx.StyleClasses, table.Style});
    b.ContextClasses = trimmedText(ctx.ContextClasses);
    b.StripRootHorizontalMargins = ctx.StripRootHorizontalMargins;
    b.SetTable(std::move(held));
    // The cell runs are made here, with registration on, when the container's classes call for
    // footnote back-links. Otherwise the block carries the table without prepared runs.
    if (pdfRegisterDefaultFootnoteBacklinks(contentOf(ctx.State), ctx.StyleClasses, ctx.ContextClasses)) {
        b.SetTableCellRuns(pdfTableCellInlineRuns(table, ctx.State, true));
    }
    blocks.push_back(std::move(b));
}

void appendEmptyLineBlock(pdfBlocks& blocks, std::string_view styleClasses, std::string_view contextClasses,
                          bool strip) {
    pdfTextBlock b;
    b.Kind = model::pdfBlockEmptyLine;
    b.StyleName = "emptyline";
    b.StyleClasses = trimmedText(styleClasses);
    b.ContextClasses = trimmedText(contextClasses);
    b.StripRootHorizontalMargins = strip;
    blocks.push_back(std::move(b));
}

// Authors get no style classes of their own container. They are told apart by the text-author
// style name, and the container reaches them through contextClasses alone.
void appendTextAuthors(pdfBlocks& blocks, content::WriterState* st, const fb2::List<fb2::Paragraph>& authors, int depth,
                       const std::string& contextClasses, bool strip) {
    for (const fb2::Paragraph& p : authors) {
        appendParagraphBlock(blocks, {st, model::pdfBlockTextAuthor, &p, depth, "", contextClasses, strip});
    }
}

}  // namespace

void appendFlowBlocks(pdfBlocks& blocks, const fb2::List<fb2::FlowItem>& items, const pdfBlockBuildContext& ctx) {
    for (const fb2::FlowItem& item : items) {
        // Marks where this item's blocks begin, so that names are shared over those blocks and not
        // over the whole list again. The blocks of a nested section pass through here once for
        // each level of flow around them.
        const std::size_t from = blocks.size();
        appendFlowItem(blocks, item, ctx);
        // As soon as they are made: the copies let go are taken again by the next item.
        sharePDFBlockNames(std::span(blocks).subspan(from));
    }
}

namespace {

// Every flow item but a nested section, kept out of the frame that sections recurse
// through.
[[gnu::noinline]] void appendLeafFlowItem(pdfBlocks& blocks, const fb2::FlowItem& item,
                                          const pdfBlockBuildContext& ctx) {
    // A kind that matches no branch adds nothing to the list.
    const std::string_view kind = item.Kind;
    const bool strip = ctx.StripRootHorizontalMargins;
    if (kind == fb2::kFlowParagraph) {
        appendParagraphBlock(blocks, {ctx.State, model::pdfBlockParagraph, item.Paragraph().get(), ctx.Depth,
                                      ctx.StyleClasses, ctx.ContextClasses, strip});
    } else if (kind == fb2::kFlowSubtitle) {
        // The container's classes are rewritten first, so a subtitle inside a cite carries
        // "cite-subtitle" where a plain paragraph beside it carries "cite".
        appendParagraphBlock(blocks, {ctx.State, model::pdfBlockSubtitle, item.Subtitle().get(), ctx.Depth,
                                      subtitleStyleClasses(ctx.StyleClasses), ctx.ContextClasses, strip});
    } else if (kind == fb2::kFlowEmptyLine) {
        appendEmptyLineBlock(blocks, ctx.StyleClasses, ctx.ContextClasses, strip);
    } else if (kind == fb2::kFlowImage) {
        appendImageBlock(blocks, {item.Image().get(), "", ctx.StyleClasses, ctx.ContextClasses, strip});
    } else if (kind == fb2::kFlowTable) {
        // A missing table or one without rows leaves no block. The handle itself is passed on,
        // since the block has to share in holding the table.
        if (item.Table() && !item.Table()->Rows.empty()) appendTableBlock(blocks, item.Table(), ctx);
    } else if (kind == fb2::kFlowPoem) {
        // A poem receives the context classes but not ctx.StyleClasses; its parts get class names
        // of their own in appendPoemBlocks.
        appendPoemBlocks(blocks, ctx.State, item.Poem().get(), ctx.Depth, ctx.ContextClasses, strip);
    } else if (kind == fb2::kFlowCite) {
        appendCiteBlocks(blocks, ctx.State, item.Cite().get(), ctx.Depth, ctx.SplitSections, ctx.ContextClasses, strip);
    }
}

}  // namespace

// The recursive step for nested sections: this function calls appendSectionBlocks, which comes
// back through appendFlowBlocks. Local variables added here cost stack at every level of nesting,
// which is why the other kinds are handled in a separate function.
void appendFlowItem(pdfBlocks& blocks, const fb2::FlowItem& item, const pdfBlockBuildContext& ctx) {
    if (item.Kind != fb2::kFlowSection) {
        appendLeafFlowItem(blocks, item, ctx);
        return;
    }
    // A section in the split set is skipped whole, with its title and everything nested in it.
    if (!item.Section() || inSplitSections(ctx.SplitSections, item.Section()->ID)) return;
    // The nested section starts with empty context classes, so those of the container do not reach
    // its blocks this way. Footnote building relies on a later pass to put "footnote" back on
    // them.
    appendSectionBlocks(blocks, {ctx.State, item.Section().get(), ctx.Depth + 1, ctx.SplitSections, "",
                                 ctx.StripRootHorizontalMargins, ctx.EndVignettes});
}

// Turns one paragraph into at most one block: an image block when it holds just an image,
// otherwise a text block. It may also add nothing, so a caller that must know, such as
// appendTitleParagraphBlocks, compares the list's size before and after.
void appendParagraphBlock(pdfBlocks& blocks, const pdfParagraphBlockOptions& opts) {
    const fb2::Paragraph* p = opts.Paragraph;
    // Callers count on this check: a stanza without a subtitle hands over a null pointer.
    if (p == nullptr) return;
    std::string styleName(pdfStyleNameForKind(opts.Kind));
    // The paragraph's own classes are put before the container's, and subtitleStyleName takes the
    // first known name it meets. With no own style and the container class "poem-subtitle" the
    // result is "poem-subtitle"; with no known name it is "section-subtitle".
    if (opts.Kind == model::pdfBlockSubtitle) styleName = subtitleStyleName(joinStyleClasses({p->Style, opts.StyleClasses}));
    const std::string ownStyle = trimmedText(p->Style);

    if (auto image = paragraphImageOnly(p)) {
        // The paragraph's id becomes the image block's anchor, so the id is kept although no text
        // block is made. The two empty strings are the style name and classes, which the switch
        // below fills in for every kind.
        pdfStyledImageBlockOptions img{image->ImageID, p->ID, image->Alt, "", "", opts.ContextClasses,
                                       opts.StripRootHorizontalMargins};
        switch (opts.Kind) {
            case model::pdfBlockSubtitle:
                img.StyleName = styleName;
                img.StyleClasses = joinStyleClasses({styleName, ownStyle, opts.StyleClasses});
                break;
            case model::pdfBlockPoem:
            // Verses and text authors keep just their own style here; the container's classes are
            // dropped, unlike in the two other branches.
            case model::pdfBlockTextAuthor:
                img.StyleName = "image";
                img.StyleClasses = ownStyle;
                break;
            default:
                // The style name stays "p", so the image is styled as the paragraph it stands in,
                // although the block's kind is image.
                img.StyleName = "p";
                img.StyleClasses = joinStyleClasses({ownStyle, opts.StyleClasses});
                break;
        }
        appendStyledImageBlock(blocks, img);
        return;
    }

    pdfTextAndLinks text = inlineSegmentsTextAndLinks(p->Text);
    const bool registerBacklinks =
        pdfRegisterDefaultFootnoteBacklinks(contentOf(opts.State), opts.StyleClasses, opts.ContextClasses);
    // Runs come after the image check, so a paragraph that became an image block makes none. When
    // registerBacklinks is set, building the runs also records the references that the back-link
    // blocks of the notes are made from later.
    pdfInlineRuns runs = paragraphInlineRuns(p, opts.State, registerBacklinks);
    const bool code = paragraphIsCodeBlock(p);
    const std::string classes =
        joinStyleClasses({p->Style, code ? joinStyleClasses({opts.StyleClasses, "code"}) : opts.StyleClasses});
    // The runs and links are moved in and handed back together. From here on use finalRuns and
    // links, since runs and text.Links have been given away.
    auto [finalRuns, links] =
        pdfDisablePrintedFootnoteLinks(contentOf(opts.State), std::move(runs), std::move(text.Links));
    // A drop cap needs a plain paragraph: subtitles, verses, authors and code paragraphs are left
    // as they are even when they carry the class.
    if (opts.Kind == model::pdfBlockParagraph && hasPDFStyleClass(classes, "has-dropcap") && !code) {
        finalRuns = addPDFDropcapInlineRun(std::move(finalRuns));
    }
    // Either text or a renderable run is enough to keep the paragraph. Without both, the list
    // stays untouched.
    if (text.Text.empty() && !inlineRunsRenderable(finalRuns)) return;
    pdfTextBlock b;
    b.Kind = opts.Kind;
    b.ID = p->ID.view();
    b.Runs = std::move(finalRuns);
    setPDFBlockText(b, std::move(text.Text), contentOf(opts.State));
    b.Depth = opts.Depth;
    b.StyleName = std::move(styleName);
    b.StyleClasses = classes;
    b.ContextClasses = trimmedText(opts.ContextClasses);
    b.StripRootHorizontalMargins = opts.StripRootHorizontalMargins;
    b.SetLinks(std::move(links));
    blocks.push_back(std::move(b));
}

// Maps container names to their subtitle forms one by one, keeping the order and passing other
// names through: "cite wide" becomes "cite-subtitle wide".
std::string subtitleStyleClasses(std::string_view containerClasses) {
    std::string out;
    for (std::string_view name : splitStyleClasses(containerClasses)) {
        if (!out.empty()) out += ' ';
        if (name == "cite") {
            out += "cite-subtitle";
        } else if (name == "poem") {
            out += "poem-subtitle";
        } else if (name == "epigraph") {
            out += "epigraph-subtitle";
        } else if (name == "annotation") {
            out += "annotation-subtitle";
        } else {
            out += name;
        }
    }
    return out;
}

// The first known name in order wins. "stanza-subtitle" is listed here although
// subtitleStyleClasses does not produce it, because appendPoemBlocks passes it in directly.
std::string subtitleStyleName(std::string_view classes) {
    for (std::string_view name : splitStyleClasses(classes)) {
        if (name == "cite-subtitle" || name == "poem-subtitle" || name == "stanza-subtitle" ||
            name == "epigraph-subtitle" || name == "annotation-subtitle") {
            return std::string(name);
        }
    }
    return "section-subtitle";
}

void appendImageBlock(pdfBlocks& blocks, const pdfImageBlockOptions& opts) {
    if (opts.Image == nullptr) return;
    // The href is reduced to an image id; when that leaves nothing, no block is made.
    std::string id = imageRefID(opts.Image->Href);
    if (id.empty()) return;
    // The image's own id is the anchor when it has one. Otherwise the caller's fallback is used,
    // which for sections and notes is the section's id.
    appendStyledImageBlock(blocks, {std::move(id), opts.Image->ID.empty() ? opts.FallbackID : opts.Image->ID,
                                    trimmedText(opts.Image->Alt), "image",
                                    joinStyleClasses({"image-block", trimmedText(opts.StyleClasses)}),
                                    opts.ContextClasses, opts.StripRootHorizontalMargins});
}

// Standalone images, image-only paragraphs, title images and vignettes all end here, so a rule for
// every image block belongs in this function. A blank image id adds nothing.
void appendStyledImageBlock(pdfBlocks& blocks, const pdfStyledImageBlockOptions& opts) {
    if (common::TrimSpace(opts.ImageID).empty()) return;
    pdfTextBlock b;
    b.Kind = model::pdfBlockImage;
    b.ID = opts.AnchorID;
    // An image block has no text of its own, so its text field carries the alternative text.
    b.Text = trimmedText(opts.Alt);
    b.StyleName = common::TrimSpace(opts.StyleName).empty() ? "image" : opts.StyleName;
    b.StyleClasses = trimmedText(opts.StyleClasses);
    b.ContextClasses = trimmedText(opts.ContextClasses);
    b.StripRootHorizontalMargins = opts.StripRootHorizontalMargins;
    b.SetImageID(opts.ImageID);
    blocks.push_back(std::move(b));
}

// The text written in the book wins over the parsed value. An empty result tells appendPoemBlocks
// to leave the date line out.
std::string poemDateText(const fb2::Date& date) {
    if (!date.Display.empty()) return date.Display;
    if (date.Value.IsZero()) return "";
    // Rounding down, not toward zero, keeps times before 1970 on their own day: 1969-12-31 23:00
    // gives "1969-12-31", where cutting off the hours would give 1970-01-01.
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(date.Value.UTC)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

void appendPoemBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Poem* poem, int depth,
                      std::string_view contextClasses, bool strip) {
    if (poem == nullptr) return;
    // Context grows inward: the poem's parts see the outer context plus "poem", and the stanzas'
    // parts add "stanza" to that.
    const std::string poemContext = joinStyleClasses({contextClasses, "poem"});
    appendTitleParagraphBlocks(blocks, st, poem->Title.get(), "", "poem-title", poemContext, strip);
    for (const fb2::Epigraph& e : poem->Epigraphs) appendEpigraphBlocks(blocks, st, &e, poemContext, strip);
    for (const fb2::Paragraph& s : poem->Subtitles) {
        appendParagraphBlock(blocks, {st, model::pdfBlockSubtitle, &s, depth, "poem-subtitle", poemContext, strip});
    }
    const std::string stanzaContext = joinStyleClasses({poemContext, "stanza"});
    for (std::size_t i = 0; i < poem->Stanzas.size(); ++i) {
        const fb2::Stanza& stanza = poem->Stanzas[i];
        // Remembers where the stanza begins, so that the loop after the verses can reach its
        // title, subtitle and verses. An index is used because growing the list may move the
        // blocks.
        const std::size_t first = blocks.size();
        appendTitleParagraphBlocks(blocks, st, stanza.Title.get(), "", "stanza-title", stanzaContext, strip);
        appendParagraphBlock(blocks, {st, model::pdfBlockSubtitle, stanza.Subtitle.get(), depth, "stanza-subtitle",
                                      stanzaContext, strip});
        for (const fb2::Paragraph& v : stanza.Verses) {
            appendParagraphBlock(blocks, {st, model::pdfBlockPoem, &v, depth, "poem", stanzaContext, strip});
        }
        // The stanza class is added afterwards, when all of the stanza's blocks exist. It has to
        // run before the spacer is appended, which carries "stanza" in its context and not in its
        // style classes.
        for (std::size_t k = first; k < blocks.size(); ++k) {
            blocks[k].StyleClasses = joinStyleClasses({blocks[k].StyleClasses, "stanza"});
        }
        // Spacers go between stanzas and not after the last: three stanzas get two.
        if (i + 1 < poem->Stanzas.size()) appendEmptyLineBlock(blocks, "", stanzaContext, strip);
    }
    appendTextAuthors(blocks, st, poem->TextAuthors, depth, poemContext, strip);
    if (poem->Date) {
        const std::string date = poemDateText(*poem->Date);
        if (!date.empty()) {
            // The date is wrapped in a paragraph with a single text segment, so it passes through
            // the same steps as the book's own paragraphs and is told apart by the class "date".
            fb2::Paragraph p;
            fb2::InlineSegment seg;
            seg.Kind = std::string(fb2::kInlineText);
            seg.Text = date;
            p.Text.push_back(std::move(seg));
            appendParagraphBlock(blocks, {st, model::pdfBlockParagraph, &p, depth, "date", poemContext, strip});
        }
    }
}

void appendCiteBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Cite* cite, int depth,
                      const pdfSectionIDSet* splitSections, std::string_view contextClasses, bool strip) {
    if (cite == nullptr) return;
    const std::string citeContext = joinStyleClasses({contextClasses, "cite"});
    // "cite" goes to the items both as a style class and within the context, while the authors
    // below get it through the context alone. The null at the end means that sections nested in a
    // citation take no part in moving end vignettes.
    appendFlowBlocks(blocks, cite->Items, {st, depth, splitSections, "cite", citeContext, strip, nullptr});
    appendTextAuthors(blocks, st, cite->TextAuthors, depth, citeContext, strip);
}

void appendEpigraphBlocks(pdfBlocks& blocks, content::WriterState* st, const fb2::Epigraph* epigraph,
                          std::string_view contextClasses, bool strip) {
    if (epigraph == nullptr) return;
    const std::string context = joinStyleClasses({contextClasses, "epigraph"});
    // Depth is fixed at 1 wherever the epigraph stands, and the empty set keeps its nested
    // sections in place.
    appendFlowBlocks(blocks, epigraph->Flow.Items, {st, 1, &kNoSplitSections, "epigraph", context, strip, nullptr});
    appendTextAuthors(blocks, st, epigraph->TextAuthors, 1, context, strip);
}

// Keys are the row and column that pdfPlacedTableCellsOf gives each cell, so a reader of the map
// has to look cells up by the same placement.
std::map<model::pdfTableCellKey, std::vector<model::pdfInlineRun>> pdfTableCellInlineRuns(const fb2::Table& table,
                                                                                          content::WriterState* st,
                                                                                          bool registerBacklinks) {
    std::map<model::pdfTableCellKey, std::vector<model::pdfInlineRun>> out;
    const pdfPlacedTableCells placed = pdfPlacedTableCellsOf(table);
    for (const pdfPlacedTableCell& cell : placed.Cells) {
        out[{cell.Row, cell.Column}] = segmentsInlineRuns(cell.Cell->Content, st, registerBacklinks);
    }
    return out;
}

}  // namespace zevo::convert::pdf::layout
