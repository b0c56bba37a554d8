/*
 * Writes the intermediate results of one PDF conversion as ten JSON files in the document's work
 * directory, when debugging is on. writePDFDebugDumps runs the sequence: for each dump it hands an
 * encoder to writeDump, and writeJSONDebugDump opens the file, lets the encoder fill a
 * pdfDebugJSON and streams the bytes out. The encoders read the document, pages and fonts without
 * changing them, and each leaves the JSON writer with what it opened closed again. Encoding the
 * text blocks also feeds the style tracer, so the tracer is flushed after that dump. The
 * printed-footnote record is built beforehand by pdfDebugPrintedFootnotesFromReserved, and the
 * justification names are worked out again here from the line's measurements.
 */
#include "convert/pdf/debug_dumps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/files.h"
#include "common/strings.h"
#include "convert/pdf/docwriter/flate.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/layout/page_layout.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/selectors.h"
#include "convert/pdf/styles/trace.h"

namespace zevo::convert::pdf {

namespace m = model;

namespace {

using JSON = pdfDebugJSON;

// ---- structure plan ----

void encodeTOCEntry(JSON& j, const m::pdfDebugStructureTOCEntry& e) {
    // Calls itself for the children, so the JSON nests exactly as the plan's table of contents
    // does and the stack depth follows the depth of that tree. The children key is absent on a
    // leaf, while include_in_toc is written for entries that are left out of the contents too.
    j.beginObject();
    j.strOmit("id", e.ID);
    j.strOmit("title", e.Title);
    j.boolean("include_in_toc", e.IncludeInTOC);
    if (!e.Children.empty()) {
        j.key("children").beginArray();
        for (const auto& c : e.Children) encodeTOCEntry(j, c);
        j.endArray();
    }
    j.endObject();
}

// Writes the plan as one object with units, toc, landmarks and generated. The units array is there
// even when empty, but toc appears only when it has entries, so a reader must accept its absence.
void encodeStructurePlan(JSON& j, const m::pdfDebugStructurePlan& plan) {
    j.beginObject();
    j.key("units").beginArray();
    for (const m::pdfDebugStructureUnit& u : plan.Units) {
        j.beginObject();
        j.integer("index", u.Index);
        j.str("kind", u.Kind);
        j.strOmit("id", u.ID);
        j.strOmit("title", u.Title);
        j.integerOmit("depth", u.Depth);
        j.integerOmit("title_depth", u.TitleDepth);
        j.booleanOmit("force_new_page", u.ForceNewPage);
        j.strOmit("body_name", u.BodyName);
        j.strOmit("section_id", u.SectionID);
        j.booleanOmit("is_top_level", u.IsTopLevel);
        j.endObject();
    }
    j.endArray();
    if (!plan.TOC.empty()) {
        j.key("toc").beginArray();
        for (const auto& e : plan.TOC) encodeTOCEntry(j, e);
        j.endArray();
    }
    // The four landmark keys keep the spelling of the C++ fields, unlike the snake_case used
    // elsewhere in the dump, and are written even when their values are empty. Tools that read the
    // dump depend on these exact names.
    j.key("landmarks").beginObject();
    j.str("CoverID", plan.Landmarks.CoverID);
    j.str("StartID", plan.Landmarks.StartID);
    j.str("TOCID", plan.Landmarks.TOCID);
    j.str("TOCLabel", plan.Landmarks.TOCLabel);
    j.endObject();
    j.key("generated").beginObject();
    j.boolean("annotation_page", plan.Generated.AnnotationPage);
    j.boolean("annotation_in_toc", plan.Generated.AnnotationInTOC);
    j.strOmit("toc_page_placement", plan.Generated.TOCPagePlacement);
    j.booleanOmit("toc_include_chapters_without_title", plan.Generated.TOCIncludeChaptersWithoutTitle);
    j.strOmit("toc_type", plan.Generated.TOCType);
    j.endObject();
    j.endObject();
}

// ---- resolved styles ----

void encodeResolvedStyles(JSON& j, const std::vector<m::pdfDebugResolvedStyle>& styles) {
    j.beginArray();
    for (const m::pdfDebugResolvedStyle& s : styles) {
        j.beginObject();
        // Name, font size, line height and alignment are written for each style, whatever their
        // value. The other properties go through the Omit calls, which keeps a style that sets
        // little down to a short record.
        j.str("name", s.Name);
        j.strOmit("font_family", s.FontFamily);
        j.strOmit("font_weight", s.FontWeight);
        j.strOmit("font_style", s.FontStyle);
        j.num("font_size", s.FontSize);
        j.num("line_height", s.LineHeight);
        j.numOmit("letter_spacing", s.LetterSpacing);
        j.numOmit("first_line_indent", s.FirstLineIndent);
        j.str("text_align", s.TextAlign);
        j.strOmit("vertical_align", s.VerticalAlign);
        j.strOmit("color", s.Color);
        j.booleanOmit("underline", s.Underline);
        j.booleanOmit("strikethrough", s.Strikethrough);
        j.booleanOmit("preserve_space", s.PreserveSpace);
        j.booleanOmit("no_wrap", s.NoWrap);
        j.numOmit("space_before", s.SpaceBefore);
        j.numOmit("space_after", s.SpaceAfter);
        j.numOmit("margin_left", s.MarginLeft);
        j.numOmit("margin_right", s.MarginRight);
        j.numOmit("padding_top", s.PaddingTop);
        j.numOmit("padding_right", s.PaddingRight);
        j.numOmit("padding_bottom", s.PaddingBottom);
        j.numOmit("padding_left", s.PaddingLeft);
        j.strOmit("width", s.Width);
        j.strOmit("min_width", s.MinWidth);
        j.strOmit("max_width", s.MaxWidth);
        j.strOmit("background_color", s.BackgroundColor);
        j.numOmit("border_width", s.BorderWidth);
        j.strOmit("border_color", s.BorderColor);
        j.strOmit("hyphenation", s.Hyphenation);
        j.booleanOmit("keep_together", s.KeepTogether);
        j.integerOmit("keep_with_next_lines", s.KeepWithNextLines);
        j.booleanOmit("page_break_before", s.PageBreakBefore);
        j.booleanOmit("page_break_after", s.PageBreakAfter);
        j.booleanOmit("hidden", s.Hidden);
        j.integerOmit("orphans", s.Orphans);
        j.integerOmit("widows", s.Widows);
        j.endObject();
    }
    j.endArray();
}

// ---- text blocks ----

// One record per block; with a tracer every block's style is traced under the name
// the record shows.
void encodeTextBlocks(JSON& j, const m::pdfDocumentSpec& doc) {
    // The tracer belongs to the resolver, so a non-null tracer implies a non-null resolver; the
    // styleForBlock call in the loop relies on that. A disabled tracer is turned into null here so
    // that the loop needs one test and does not resolve styles whose trace would be dropped.
    const styles::pdfStyleResolver* resolver = doc.Styles.get();
    styles::pdfStyleTracer* tracer = resolver != nullptr ? resolver->tracer.get() : nullptr;
    if (tracer != nullptr && !tracer->isEnabled()) tracer = nullptr;
    j.beginArray();
    std::int64_t index = 0;
    for (const m::pdfTextBlock& b : doc.Blocks) {
        const std::string styleName = styles::pdfStyleNameForBlock(b);
        if (tracer != nullptr) tracer->traceAssign(b, styleName, resolver->styleForBlock(b));
        j.beginObject();
        // The index is the block's position in doc.Blocks, counted from 0, unlike the page and
        // line numbers in the page dumps, which count from 1.
        j.integer("index", index++);
        j.str("kind", m::String(b.Kind));
        j.strOmit("id", b.ID);
        j.integerOmit("depth", b.Depth);
        j.strOmit("style_name", styleName);
        j.strOmit("style_classes", common::TrimSpace(b.StyleClasses));
        j.strOmit("image_id", b.ImageID());
        j.strOmit("text", b.Text);
        j.endObject();
    }
    j.endArray();
}

// ---- printed footnotes ----

void encodeFootnoteCase(JSON& j, const m::pdfDebugPrintedFootnoteCase& c) {
    j.beginObject();
    j.str("kind", c.Kind);
    j.str("reason", c.Reason);
    j.integerOmit("page_index", c.PageIndex);
    j.integerOmit("queue_page_index", c.QueuePageIndex);
    j.numOmit("value", c.Value);
    j.numOmit("limit", c.Limit);
    j.endObject();
}

// Copies the counts from the record's own fields instead of measuring the lists, so they are right
// only if syncCounts ran after the last change to the lists. The lists follow as optional arrays,
// each absent when empty.
void encodePrintedFootnotes(JSON& j, const m::pdfDebugPrintedFootnotes& f) {
    j.beginObject();
    j.boolean("enabled", f.Enabled);
    j.integer("source_page_count", f.SourcePageCount);
    j.integer("final_page_count", f.FinalPageCount);
    j.numOmit("footnote_text_height", f.FootnoteTextHeight);
    j.integer("plan_count", f.PlanCount);
    j.integer("reserve_count", f.ReserveCount);
    j.integer("continuation_page_count", f.ContinuationPageCount);
    j.integerOmit("pages_without_printed_refs", f.PagesWithoutPrintedRefs);
    j.integer("skipped_count", f.SkippedCount);
    j.integer("overflow_count", f.OverflowCount);
    if (!f.Plans.empty()) {
        j.key("plans").beginArray();
        for (const m::pdfDebugPrintedFootnotePlan& p : f.Plans) {
            j.beginObject();
            j.integer("page_index", p.PageIndex);
            j.key("refs").beginArray();
            for (const auto& r : p.Refs) {
                j.beginObject();
                j.str("id", r.ID);
                j.str("label", r.Label);
                j.endObject();
            }
            j.endArray();
            j.key("queue").beginArray();
            for (const auto& q : p.Queue) {
                j.beginObject();
                j.str("id", q.ID);
                j.str("page_label", q.PageLabel);
                j.booleanOmit("nested", q.Nested);
                j.endObject();
            }
            j.endArray();
            j.integer("queue_page_count", p.QueuePageCount);
            j.integer("continuation_pages", p.ContinuationPages);
            if (!p.QueuePages.empty()) {
                j.key("queue_pages").beginArray();
                for (const auto& q : p.QueuePages) {
                    j.beginObject();
                    j.integer("index", q.Index);
                    j.integer("line_count", q.LineCount);
                    // Bounds is unset for a queue page on which pageYBounds found nothing drawn.
                    // Leaving the key out keeps such a page distinct from one whose content really
                    // lies at height 0.
                    if (q.Bounds) {
                        j.key("bounds").beginObject();
                        j.num("top", q.Bounds->Top);
                        j.num("bottom", q.Bounds->Bottom);
                        j.num("height", q.Bounds->Height);
                        j.endObject();
                    }
                    j.endObject();
                }
                j.endArray();
            }
            j.numOmit("reserve", p.Reserve);
            j.endObject();
        }
        j.endArray();
    }
    if (!f.Reserves.empty()) {
        j.key("reserves").beginArray();
        for (const auto& r : f.Reserves) {
            j.beginObject();
            j.integer("page_index", r.PageIndex);
            j.num("reserve", r.Reserve);
            j.endObject();
        }
        j.endArray();
    }
    if (!f.PackedContinuationChunks.empty()) {
        j.key("packed_continuation_chunks").beginArray();
        for (const auto& c : f.PackedContinuationChunks) {
            j.beginObject();
            j.integer("source_page_index", c.SourcePageIndex);
            j.integer("queue_page_index", c.QueuePageIndex);
            j.integer("continuation_page_index", c.ContinuationPageIndex);
            j.num("chunk_top", c.ChunkTop);
            j.num("chunk_bottom", c.ChunkBottom);
            j.num("chunk_height", c.ChunkHeight);
            j.num("shift_y", c.ShiftY);
            j.num("placed_top", c.PlacedTop);
            j.num("placed_bottom", c.PlacedBottom);
            j.endObject();
        }
        j.endArray();
    }
    // Skipped and overflow cases have the same record shape, so one loop writes both. It goes
    // through pointers to avoid copying the lists, and the braced list compiles only while both
    // fields have the same type.
    for (const auto& [name, list] : {std::pair{"skipped", &f.Skipped}, std::pair{"overflow", &f.Overflow}}) {
        if (list->empty()) continue;
        j.key(name).beginArray();
        for (const auto& c : *list) encodeFootnoteCase(j, c);
        j.endArray();
    }
    j.endObject();
}

// ---- layout pages ----

// The break statistics, left out where the line had no width to break against or a
// value is not finite.
void encodeLineBreak(JSON& j, const m::paragraphLineBreakStats& s) {
    // The test is written as !(width > 0) so that NaN is rejected along with zero and negative
    // widths. Infinities have to be caught as well, since JSON has no number for them. Returning
    // before the key is written leaves the caller's open object valid.
    if (!(s.AvailableWidth > 0) || !std::isfinite(s.AvailableWidth) || !std::isfinite(s.AdjustmentRatio) ||
        !std::isfinite(s.Badness) || !std::isfinite(s.Demerits))
        return;
    j.key("line_break").beginObject();
    j.num("available_width", s.AvailableWidth);
    j.num("adjustment_ratio", s.AdjustmentRatio);
    j.num("badness", s.Badness);
    j.num("demerits", s.Demerits);
    j.str("fitness", m::String(s.Fitness));
    j.booleanOmit("hyphenated", s.Hyphenated);
    j.booleanOmit("emergency", s.Emergency);
    j.booleanOmit("single_word", s.SingleWord);
    j.endObject();
}

// Tells justified lines by the spacing layout left on them. Either sign counts, so a line squeezed
// to fit is justified as much as a stretched one; a line that happened to fit exactly, with both
// extras at 0, is not.
bool lineIsJustified(const m::pdfPageLine& l) { return l.ExtraWordSpacing != 0 || l.ExtraCharSpacing != 0; }

// Writes one line with both its stored fields and widths measured again through the line-metrics
// functions. The natural advance and the drawn width stand side by side so that the effect of the
// extra spacing can be read off, and right_edge is X plus the drawn width.
void encodeLine(JSON& j, const m::pdfPageLine& l) {
    const double drawn = m::pdfPageLineDrawnWidth(l);
    const m::pdfInkBounds ink = m::pdfPageLineVisualBounds(l);
    j.beginObject();
    j.str("text", pdfPageLineText(l));
    j.num("x", l.X);
    j.num("y", l.Y);
    j.num("font_size", l.FontSize);
    j.numOmit("letter_spacing", l.LetterSpacing);
    j.strOmit("font_resource", l.FontName);
    j.strOmit("font_family", l.FontKey.Family);
    j.str("font_weight", styles::pdfCSSFontWeightString(l.FontKey.Bold));
    j.str("font_style", styles::pdfCSSFontStyleString(l.FontKey.Italic));
    j.str("color", l.Color.String());
    j.booleanOmit("underline", l.Underline);
    j.booleanOmit("strikethrough", l.Strikethrough);
    // The same drawn width goes out under width and again under drawn_width. Both keys must come
    // from the same value, or the two would disagree for a reader comparing them.
    j.num("width", drawn);
    j.num("advance_width", m::pdfPageLineAdvanceWidth(l));
    j.num("drawn_width", drawn);
    j.numOmit("available_width", m::pdfPageLineAvailableWidth(l));
    j.num("right_edge", l.X + drawn);
    // Where the ink bounds could not be determined, ink.OK is false and Left and Right must not be
    // used; 0 is passed to numOmit in their place.
    j.numOmit("visual_left", ink.OK ? ink.Left : 0);
    j.numOmit("visual_right", ink.OK ? ink.Right : 0);
    j.numOmit("overflow", m::pdfPageLineOverflow(l));
    j.numOmit("visual_overflow", m::pdfPageLineVisualOverflow(l));
    j.booleanOmit("justified", lineIsJustified(l));
    j.numOmit("extra_word_spacing", l.ExtraWordSpacing);
    j.numOmit("extra_char_spacing", l.ExtraCharSpacing);
    encodeLineBreak(j, l.BreakStats);
    j.endObject();
}

// Shared by the page dump and the flat image list, so an image has the same record in both. The
// page number is passed in because the image itself does not carry it, and it counts from 1.
void encodeImage(JSON& j, std::int64_t page, const m::pdfPageImage& im) {
    j.beginObject();
    j.integerOmit("page", page);
    j.str("image_id", im.ImageID);
    j.strOmit("resource_name", im.Name);
    j.num("x", im.X);
    j.num("y", im.Y);
    j.num("width", im.Width);
    j.num("height", im.Height);
    j.endObject();
}

// A link and its number (0 where the links are not numbered).
void encodeLink(JSON& j, std::int64_t page, std::int64_t objectID, const m::pdfLinkAnnotation& a) {
    j.beginObject();
    j.integerOmit("page", page);
    j.integerOmit("object_id", objectID);
    j.str("href", a.Href);
    // A link counts as internal by its first character alone: "#ch2" is internal, while
    // "book.html#ch2" is not. Whether the target exists is not checked.
    j.boolean("internal", a.Href.starts_with('#'));
    j.key("rect").beginObject();
    j.num("x1", a.Rect.X1);
    j.num("y1", a.Rect.Y1);
    j.num("x2", a.Rect.X2);
    j.num("y2", a.Rect.Y2);
    j.endObject();
    j.endObject();
}

// The number of the next link, counting from the first; 0 while the links are not numbered.
std::int64_t takeLinkID(std::int64_t& next) { return next > 0 ? next++ : 0; }

// Writes the pages with what is drawn on them, numbering pages from 1. The lines array is present
// on an empty page as well; anchors, images, backgrounds, borders, strokes and links are left out
// when there are none.
void encodePages(JSON& j, const std::vector<m::pdfPage>& pages, std::int64_t firstLinkID) {
    j.beginArray();
    std::int64_t number = 0;
    // Runs on across pages and is not reset, so links are numbered through the whole book. With a
    // first number of 12, a page with two links takes 12 and 13 and the next link found gets 14.
    // With 0, takeLinkID keeps returning 0.
    std::int64_t nextLink = firstLinkID;
    for (const m::pdfPage& p : pages) {
        ++number;
        j.beginObject();
        j.integer("number", number);
        j.integerOmit("object_id", p.ObjectID);
        j.integerOmit("content_id", p.ContentID);
        if (!p.Anchors.empty()) {
            j.key("anchors").beginArray();
            for (std::string_view a : p.Anchors) j.str(a);
            j.endArray();
        }
        j.key("lines").beginArray();
        for (const m::pdfPageLine& l : p.Lines) encodeLine(j, l);
        j.endArray();
        if (!p.Images.empty()) {
            j.key("images").beginArray();
            for (const m::pdfPageImage& im : p.Images) encodeImage(j, number, im);
            j.endArray();
        }
        if (!p.Backgrounds.empty()) {
            j.key("backgrounds").beginArray();
            for (const m::pdfPageRect& r : p.Backgrounds) {
                j.beginObject();
                j.num("x", r.X);
                j.num("y", r.Y);
                j.num("width", r.Width);
                j.num("height", r.Height);
                j.str("color", r.Color.String());
                j.endObject();
            }
            j.endArray();
        }
        if (!p.Borders.empty()) {
            j.key("borders").beginArray();
            for (const m::pdfPageBorder& b : p.Borders) {
                j.beginObject();
                j.num("x", b.X);
                j.num("y", b.Y);
                j.num("width", b.Width);
                j.num("height", b.Height);
                j.num("line_width", b.LineWidth);
                j.str("color", b.Color.String());
                j.endObject();
            }
            j.endArray();
        }
        if (!p.Strokes.empty()) {
            j.key("strokes").beginArray();
            for (const m::pdfPageStroke& s : p.Strokes) {
                j.beginObject();
                j.num("x1", s.X1);
                j.num("y1", s.Y1);
                j.num("x2", s.X2);
                j.num("y2", s.Y2);
                j.num("line_width", s.LineWidth);
                j.str("color", s.Color.String());
                j.endObject();
            }
            j.endArray();
        }
        if (!p.Annotations.empty()) {
            j.key("links").beginArray();
            for (const m::pdfLinkAnnotation& a : p.Annotations) encodeLink(j, number, takeLinkID(nextLink), a);
            j.endArray();
        }
        j.endObject();
    }
    j.endArray();
}

// Lists the images of the whole book in one flat array, in page order, so that they can be
// searched without walking the page dump. An image drawn on several pages appears once for each
// placement.
void encodeBookImages(JSON& j, const std::vector<m::pdfPage>& pages) {
    j.beginArray();
    for (std::size_t i = 0; i < pages.size(); ++i)
        for (const m::pdfPageImage& im : pages[i].Images) encodeImage(j, static_cast<std::int64_t>(i + 1), im);
    j.endArray();
}

// Must visit pages and annotations in the same order as encodePages and start from the same first
// number. Then a link has the same object_id in both dumps, and the two can be matched by it.
void encodeBookLinks(JSON& j, const std::vector<m::pdfPage>& pages, std::int64_t firstLinkID) {
    j.beginArray();
    std::int64_t nextLink = firstLinkID;
    for (std::size_t i = 0; i < pages.size(); ++i)
        for (const m::pdfLinkAnnotation& a : pages[i].Annotations)
            encodeLink(j, static_cast<std::int64_t>(i + 1), takeLinkID(nextLink), a);
    j.endArray();
}

// ---- line glyphs ----

std::string_view missingGlyphText(m::pdfMissingGlyphKind k) {
    // The kind for no missing glyph becomes empty text instead of its printed name, which leaves
    // strOmit nothing to report for ordinary glyphs.
    return k == m::pdfMissingGlyphNone ? std::string_view{} : m::String(k);
}

// The glyphs of one run from pen x on its baseline: where each is drawn and how far
// it moves the pen.
void encodeGlyphs(JSON& j, const m::shapedText& text, std::int64_t fragment, double pen, double baseline,
                  double size, double letterSpacing, double wordSpacing) {
    // The pen is a local copy, so a caller with several runs has to advance its own. Widths and
    // offsets are in thousandths of the font size: an advance of 500 at size 12 moves the pen 500
    // * 12 / 1000 = 6. The offsets shift where the glyph is drawn but not the pen.
    const std::size_t n = text.Glyphs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const m::shapedGlyph& g = text.Glyphs[i];
        const double advance = m::shapedGlyphAdvanceWidth(g) * size / 1000;
        const double dx = g.XOffset * size / 1000;
        const double dy = g.YOffset * size / 1000;
        j.beginObject();
        j.integer("index", static_cast<std::int64_t>(i));
        j.integerOmit("fragment", fragment);
        j.integerOmit("pdf_cid", g.GlyphID);
        j.strOmit("source", fonts::glyphUnicodeText(g));
        // A rune of 0 means the glyph has no single character to name, so the key is left out. The
        // cast gives the formatter a plain integer, printed with at least four hex digits: the
        // letter A comes out as U+0041.
        if (g.Rune != 0) j.str("rune", fmt::format("U+{:04X}", static_cast<std::uint32_t>(g.Rune)));
        j.num("x", pen + dx);
        j.num("y", baseline + dy);
        j.num("advance", advance);
        j.numOmit("x_offset", dx);
        j.numOmit("y_offset", dy);
        j.strOmit("missing_glyph", missingGlyphText(g.Missing));
        j.endObject();
        pen += advance;
        // Letter spacing goes between glyphs and not after the last, while word spacing follows a
        // space even at the end of the run. From pen 100 with two advances of 6 and letter spacing
        // 0.5, the second glyph starts at 106.5.
        if (i + 1 < n) pen += letterSpacing;
        if (g.Rune == U' ') pen += wordSpacing;
    }
}

// A line keeps its glyphs either in its fragments or, when it has none, in its own Text. As soon
// as there are fragments, Text is ignored, the same choice pdfPageLineText and encodeLineGlyphs
// make; the three must stay in step or counts, text and glyph lists would describe different
// glyphs.
std::size_t lineGlyphCount(const m::pdfPageLine& l) {
    if (l.Fragments.empty()) return l.Text.Glyphs.size();
    std::size_t n = 0;
    for (const m::pdfPageLineFragment& f : l.Fragments) n += f.Text.Glyphs.size();
    return n;
}

void encodeLineGlyphs(JSON& j, const std::vector<m::pdfPage>& pages) {
    j.beginArray();
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::vector<m::pdfPageLine>& lines = pages[p].Lines;
        for (std::size_t li = 0; li < lines.size(); ++li) {
            const m::pdfPageLine& l = lines[li];
            // Lines without glyphs are skipped but still counted, so the line number written below
            // remains the line's 1-based position in the page's lines and can be looked up in the
            // page dump.
            if (lineGlyphCount(l) == 0) continue;
            j.beginObject();
            j.integer("page", static_cast<std::int64_t>(p + 1));
            j.integer("line", static_cast<std::int64_t>(li + 1));
            j.str("text", pdfPageLineText(l));
            j.num("x", l.X);
            j.num("y", l.Y);
            j.num("font_size", l.FontSize);
            j.strOmit("font_resource", l.FontName);
            j.key("glyphs").beginArray();
            if (l.Fragments.empty()) {
                // A line without fragments is written as fragment 0; real fragments are numbered
                // from 1, so the two cases cannot be confused.
                encodeGlyphs(j, l.Text, 0, l.X, l.Y, l.FontSize, l.LetterSpacing + l.ExtraCharSpacing,
                             l.ExtraWordSpacing);
            } else {
                // Fragments are laid end to end from the line's X. Since encodeGlyphs adds no
                // letter spacing after a run's last glyph, the distance to the next fragment is
                // taken from pdfPageFragmentAdvance, which is told whether another fragment
                // follows.
                double pen = l.X;
                for (std::size_t k = 0; k < l.Fragments.size(); ++k) {
                    const m::pdfPageLineFragment& f = l.Fragments[k];
                    const bool last = k + 1 == l.Fragments.size();
                    // The baseline shift is added for this fragment alone, so a raised fragment
                    // does not lift the ones after it. The font size and letter spacing are the
                    // fragment's own, but the extra justification spacing comes from the line and
                    // is shared by its fragments.
                    encodeGlyphs(j, f.Text, static_cast<std::int64_t>(k + 1), pen, l.Y + f.BaselineShift, f.FontSize,
                                 f.LetterSpacing + l.ExtraCharSpacing, l.ExtraWordSpacing);
                    pen += m::pdfPageFragmentAdvance(l, f, !last);
                }
            }
            j.endArray();
            j.endObject();
        }
    }
    j.endArray();
}

// ---- justification ----

struct justificationCaps {
    // The most that one word gap may change by, and the most that the space between two glyphs may
    // change by, both in the units of the font size and as positive amounts for stretching and
    // shrinking alike.
    double WordCap = 0;
    double CharCap = 0;
};

// Stretching allows a gap 0.4 of the font size but at least 3, so the floor applies below size
// 7.5: size 10 gives 4, size 6 gives 3. The limit between glyphs is 0.25 at any size.
justificationCaps stretchCaps(double size) { return {std::max(0.4 * size, 3.0), 0.25}; }
// Shrinking is held tighter. A gap may lose 0.18 of the font size, at least 1, and the space
// between glyphs 0.025 of it, kept between 0.12 and 0.35. Size 10 gives 1.8 and 0.25; above size
// 14 the glyph limit stays at 0.35.
justificationCaps shrinkCaps(double size) {
    return {std::max(0.18 * size, 1.0), std::min(std::max(0.025 * size, 0.12), 0.35)};
}

// The result names for one direction, so that decide can serve both stretching and shrinking. The
// two tables below fill it by position, and as the fields share one type, the compiler would not
// notice if their order were changed here alone.
struct justificationNames {
    std::string_view WordCapped, Word, BothCapped, WordCappedWithTracking, CharCapped, Both;
};

// Names how an amount of width, given as a positive number, is shared out: first over the word
// gaps up to their cap, then what is left over the spaces between glyphs. Take 20 over 4 gaps with
// a word cap of 4. Each gap would need 5, so the gaps take 16 and 4 remains. Given a tolerance
// below 4, 41 glyphs need 0.1 each, within a cap of 0.25, which gives WordCappedWithTracking; 11
// glyphs need 0.4, which gives BothCapped.
std::string_view decide(double amount, int gaps, int glyphs, const justificationCaps& caps,
                        const justificationNames& names) {
    // Covers the division by gaps just below, and also an amount that is negative or too small to
    // matter, which counts as no adjustment.
    if (gaps <= 0 || amount <= m::pdfOverflowTolerance) return "justified_no_adjustment";
    const double perGap = amount / gaps;
    const double rest = amount - gaps * std::min(perGap, caps.WordCap);
    // Stops at word spacing when the gaps absorb the amount to within the tolerance. Fewer than
    // two glyphs also end here, because there is no space between glyphs to adjust and the next
    // line divides by glyphs - 1.
    if (rest <= m::pdfOverflowTolerance || glyphs < 2) return perGap > caps.WordCap ? names.WordCapped : names.Word;
    const double perGlyph = rest / (glyphs - 1);
    if (perGap > caps.WordCap) return perGlyph > caps.CharCap ? names.BothCapped : names.WordCappedWithTracking;
    return perGlyph > caps.CharCap ? names.CharCapped : names.Both;
}

// Adds the figures behind the decision to the caller's open object, computed from the caps above
// and not read from the line. A residual of -10 at size 10 with 4 gaps and 41 glyphs shrinks: the
// gaps give 4 * 1.8 = 7.2, leaving -2.8. Given a tolerance below 2.8, the 40 spaces between glyphs
// then give 0.07 each, leaving 0. A line without gaps gets none of these keys.
void encodeJustificationCaps(JSON& j, double residual, int gaps, int glyphs, double size) {
    if (gaps < 1) return;
    const bool stretch = residual >= 0;
    const justificationCaps caps = stretch ? stretchCaps(size) : shrinkCaps(size);
    // The sharing out is done on a positive amount so that one set of formulas fits both
    // directions; the sign is put back when the residuals are written, negative meaning still too
    // wide.
    const double amount = stretch ? residual : -residual;
    const double perGap = amount / gaps;
    const double rest = amount - gaps * std::min(perGap, caps.WordCap);
    // The character figures have a meaning only if the gaps left something over and there is a
    // space between glyphs to put it in. Otherwise their keys are left out, and the division by
    // glyphs - 1 is not reached.
    const bool withChars = rest > m::pdfOverflowTolerance && glyphs >= 2;
    const double perGlyph = withChars ? rest / (glyphs - 1) : 0;
    const double afterChars = withChars ? rest - (glyphs - 1) * std::min(perGlyph, caps.CharCap) : 0;
    j.numOmit("word_spacing_cap", caps.WordCap);
    if (withChars) j.numOmit("char_spacing_cap", caps.CharCap);
    j.booleanOmit("word_spacing_capped", perGap > caps.WordCap);
    if (withChars) j.booleanOmit("char_spacing_capped", perGlyph > caps.CharCap);
    j.numOmit("residual_after_word_spacing", stretch ? rest : -rest);
    if (withChars) j.numOmit("residual_after_char_spacing", stretch ? afterChars : -afterChars);
}

// Chooses the lines worth a record: those with extra spacing, an emergency or hyphenated break, or
// an overflow in measured or visible width. An ordinary ragged line that fits is left out, which
// keeps the dump of a long book readable.
bool recordsJustification(const m::pdfPageLine& l) {
    return lineIsJustified(l) || l.BreakStats.Emergency || l.BreakStats.Hyphenated ||
           m::pdfPageLineOverflow(l) != 0 || m::pdfPageLineVisualOverflow(l) != 0;
}

// Writes one record per chosen line, with page and line numbers counted from 1 over all lines,
// skipped ones included, so that they agree with the other dumps. The residual is available minus
// natural width: positive where the line had to grow, negative where it had to shrink.
void encodeJustification(JSON& j, const std::vector<m::pdfPage>& pages) {
    j.beginArray();
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::vector<m::pdfPageLine>& lines = pages[p].Lines;
        for (std::size_t li = 0; li < lines.size(); ++li) {
            const m::pdfPageLine& l = lines[li];
            if (!recordsJustification(l)) continue;
            const double natural = m::pdfPageLineAdvanceWidth(l);
            const double available = m::pdfPageLineAvailableWidth(l);
            const int gaps = m::pdfPageLineJustificationSpaceCount(l);
            const int glyphs = static_cast<int>(lineGlyphCount(l));
            j.beginObject();
            j.integer("page", static_cast<std::int64_t>(p + 1));
            j.integer("line", static_cast<std::int64_t>(li + 1));
            j.str("text", pdfPageLineText(l));
            j.str("decision", pdfDebugJustificationDecision(l));
            j.num("natural_width", natural);
            j.num("drawn_width", m::pdfPageLineDrawnWidth(l));
            j.num("available_width", available);
            j.num("residual", available - natural);
            j.integer("justification_gaps", gaps);
            j.integer("glyph_count", glyphs);
            j.numOmit("extra_word_spacing", l.ExtraWordSpacing);
            j.numOmit("extra_char_spacing", l.ExtraCharSpacing);
            encodeJustificationCaps(j, available - natural, gaps, glyphs, l.FontSize);
            // Both this text and the flag below are constants. They tell the reader that the dump
            // shows the chosen break alone, so that the absence of alternatives is not taken to
            // mean that none were considered.
            j.str("break_candidate_summary", "selected_break_recorded; rejected_candidates_not_retained");
            j.boolean("rejected_candidates_recorded", false);
            encodeLineBreak(j, l.BreakStats);
            j.endObject();
        }
    }
    j.endArray();
}

// ---- fonts ----

std::int64_t compressedSize(std::string_view data) {
    // Deflates the data just to learn its length and throws the result away, so the cost grows
    // with the size of the font. A failed compression gives 0 and does not stop the dump.
    auto z = docwriter::flateStream(data);
    return z ? static_cast<std::int64_t>(z->size()) : 0;
}

// With omitEmpty an empty list writes nothing, not even its key; without it the key holds an empty
// array. The values go out in the order given, so a caller that wants them sorted has to sort
// first.
void encodeIntList(JSON& j, std::string_view name, const std::vector<std::uint16_t>& values, bool omitEmpty) {
    if (omitEmpty && values.empty()) return;
    j.key(name).beginArray();
    for (std::uint16_t v : values) j.integer(v);
    j.endArray();
}

// Takes its list by value so that a caller can move it in. The sort has to come first, because
// unique removes only neighbouring duplicates: 5, 2, 5 becomes 2, 5.
std::vector<std::uint16_t> sortedUnique(std::vector<std::uint16_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Describes the fonts prepared for the document, comparing the original font file with the data to
// be embedded and the glyph ids on both sides. Resources whose face has no data are skipped, as
// the sizes below are read through that pointer.
void encodeFonts(JSON& j, const std::vector<fonts::pdfFontResource>& resources) {
    j.beginArray();
    for (const fonts::pdfFontResource& r : resources) {
        const fonts::builtinFontFace& face = r.Face;
        if (face.Data == nullptr) continue;
        fonts::pdfFontProgramInfo info;
        // If the font program cannot be read, info keeps its initial values and the font is still
        // listed with the details known from its face and resource.
        if (auto got = fonts::pdfFontProgram(*face.Data)) info = std::move(*got);
        std::string baseFont;
        if (const docwriter::Object* o = r.Objects.Type0Font.Find("BaseFont"))
            if (const docwriter::Name* n = o->AsName()) baseFont = n->Value;
        const std::string& embedded = r.Objects.FontFileData;
        // A subset is recognised by size alone: there is embedded data and it is smaller than the
        // original file. Data of the same size or larger is reported as not being a subset.
        const bool subset = !embedded.empty() && embedded.size() < face.Data->size();
        // The CIDs are reported as subset glyph ids only for a subset with TrueType outlines. For
        // other outlines the mapping is still written, but without claiming that a CID is a glyph
        // index in the embedded file.
        const bool subsetIDs = subset && info.TrueTypeOutlines;

        std::vector<std::uint16_t> used;
        used.reserve(r.Used.size());
        for (const auto& [id, g] : r.Used) used.push_back(id);  // ascending
        // Two lists with different reach: cids holds those of the glyphs used, allCIDs those of
        // the whole map. With the map 3 to 1, 7 to 2, 9 to 4 and glyph 7 used, cids is 2 while
        // allCIDs is 1, 2, 4. A used glyph without a map entry shows up among the used ids but
        // adds no CID.
        std::vector<std::uint16_t> cids;
        std::vector<std::uint16_t> allCIDs;
        for (std::uint16_t id : used)
            if (auto it = r.CIDMap.find(id); it != r.CIDMap.end()) cids.push_back(it->second);
        for (const auto& [id, cid] : r.CIDMap) allCIDs.push_back(cid);

        j.beginObject();
        j.str("resource_name", r.Name);
        j.str("family", r.Key.Family);
        j.booleanOmit("bold", r.Key.Bold);
        j.booleanOmit("italic", r.Key.Italic);
        j.str("post_script_name", face.PostScriptName);
        j.strOmit("pdf_base_font", baseFont);
        j.strOmit("outline_kind", info.OutlineKind);
        j.strOmit("pdf_cid_font_subtype", info.CIDFontSubtype);
        j.strOmit("pdf_embedded_font_file", info.FontFileKey);
        j.integer("units_per_em", face.UnitsPerEm);
        j.integer("ascent", face.Ascent);
        j.integer("descent", face.Descent);
        j.integer("cap_height", face.CapHeight);
        j.key("bbox").beginArray();
        for (int v : face.BBox) j.integer(v);
        j.endArray();
        j.integer("flags", face.Flags);
        j.integer("italic_angle", face.ItalicAngle);
        j.integer("original_font_file_size", static_cast<std::int64_t>(face.Data->size()));
        j.integer("embedded_font_file_size", static_cast<std::int64_t>(embedded.size()));
        j.integerOmit("embedded_font_file_stream_size", compressedSize(embedded));
        j.integerOmit("to_unicode_stream_size", compressedSize(r.Objects.ToUnicode));
        j.booleanOmit("subset", subset);
        j.integer("used_glyph_count", static_cast<std::int64_t>(used.size()));
        encodeIntList(j, "used_glyph_ids", used, false);
        encodeIntList(j, "original_glyph_ids", used, true);
        // Going through the original ids in order does not promise ordered CIDs, and several ids
        // may share one, hence the sorting. The list is moved from and must not be read after this
        // line.
        encodeIntList(j, "pdf_cids", sortedUnique(std::move(cids)), true);
        if (subsetIDs) encodeIntList(j, "subset_glyph_ids", sortedUnique(std::move(allCIDs)), true);
        if (!r.CIDMap.empty()) {
            j.key("glyph_id_map").beginArray();
            for (const auto& [id, cid] : r.CIDMap) {
                j.beginObject();
                j.integer("original_glyph_id", id);
                j.integer("pdf_cid", cid);
                j.integerOmit("subset_glyph_id", subsetIDs ? cid : 0);
                j.booleanOmit("used", r.Used.Contains(id));
                j.endObject();
            }
            j.endArray();
        }
        j.endObject();
    }
    j.endArray();
}

// ---- printed-footnote summary ----

// The vertical extent of everything drawn on a page.
std::optional<m::pdfDebugYBounds> pageYBounds(const m::pdfPage& page) {
    double top = 0, bottom = 0;
    bool found = false;
    // Widens the extent by one element, accepting its two edges in either order, so a negative
    // height does no harm. The first element sets both edges outright; starting from 0 instead
    // would stretch the extent down to the page origin. The y axis points up, so top is the larger
    // number.
    auto add = [&](double a, double b) {
        const double lo = std::min(a, b), hi = std::max(a, b);
        if (!found) {
            top = hi;
            bottom = lo;
            found = true;
            return;
        }
        top = std::max(top, hi);
        bottom = std::min(bottom, lo);
    };
    for (const auto& r : page.Backgrounds) add(r.Y, r.Y + r.Height);
    for (const auto& b : page.Borders) add(b.Y, b.Y + b.Height);
    for (const auto& s : page.Strokes) {
        // A stroke reaches half its line width to either side of its ends, and a negative width
        // counts as none. This is applied to slanted and vertical strokes alike, as a simple
        // estimate.
        const double h = std::max(s.LineWidth / 2, 0.0);
        add(std::min(s.Y1, s.Y2) - h, std::max(s.Y1, s.Y2) + h);
    }
    // A line's height is estimated from its baseline and font size, not from the font's real
    // ascent and descent: at Y 100 and size 10 it runs from 98 to 110. Fragments with their own
    // size or baseline shift are not looked at.
    for (const auto& l : page.Lines) add(l.Y - 0.2 * l.FontSize, l.Y + l.FontSize);
    for (const auto& im : page.Images) add(im.Y, im.Y + im.Height);
    for (const auto& a : page.Annotations) add(a.Rect.Y1, a.Rect.Y2);
    // A page without elements has no extent, which is not the same as one of height 0;
    // encodePrintedFootnotes leaves the bounds out in that case.
    if (!found) return std::nullopt;
    return m::pdfDebugYBounds{top, bottom, std::max(top - bottom, 0.0)};
}

// Derives the four counts from their lists. Call it after the last change to Plans, Reserves,
// Skipped or Overflow, because the dump prints the stored counts and not the list sizes.
void syncCounts(m::pdfDebugPrintedFootnotes& out) {
    out.PlanCount = static_cast<std::int64_t>(out.Plans.size());
    out.ReserveCount = static_cast<std::int64_t>(out.Reserves.size());
    out.SkippedCount = static_cast<std::int64_t>(out.Skipped.size());
    out.OverflowCount = static_cast<std::int64_t>(out.Overflow.size());
}

// One dump in the work directory.
common::Status writeDump(const std::string& dir, std::string_view name, const std::function<void(JSON&)>& fill) {
    return writeJSONDebugDump(dir + "/" + std::string(name), fill);
}

}  // namespace

// Rebuilds the line's text from its glyphs, so it shows what was shaped, in glyph order, and not
// the source text. Fragments are joined without a separator, as any space between them is a glyph
// of its own.
std::string pdfPageLineText(const m::pdfPageLine& line) {
    std::string out;
    auto append = [&](const m::shapedText& t) {
        for (const m::shapedGlyph& g : t.Glyphs) out += fonts::glyphUnicodeText(g);
    };
    if (line.Fragments.empty()) {
        append(line.Text);
    } else {
        for (const m::pdfPageLineFragment& f : line.Fragments) append(f.Text);
    }
    return out;
}

// Expects the width still to be filled as a positive number. A value at or below the tolerance,
// negative ones included, comes back as justified_no_adjustment.
std::string_view pdfDebugJustificationStretchDecision(double residual, int gaps, int glyphs, double fontSize) {
    static constexpr justificationNames names{"stretch_word_spacing_capped",
                                              "stretch_word_spacing",
                                              "stretch_word_and_char_spacing_capped",
                                              "stretch_word_spacing_capped_with_tracking",
                                              "stretch_char_spacing_capped",
                                              "stretch_word_and_char_spacing"};
    return decide(residual, gaps, glyphs, stretchCaps(fontSize), names);
}

// Expects the excess width as a positive number, natural minus available, the opposite sign to the
// residual in the justification dump. It differs from stretching in its tighter caps and its
// names.
std::string_view pdfDebugJustificationShrinkDecision(double overflow, int gaps, int glyphs, double fontSize) {
    static constexpr justificationNames names{"shrink_word_spacing_capped",
                                              "shrink_word_spacing",
                                              "shrink_word_and_char_spacing_capped",
                                              "shrink_word_spacing_capped_with_tracking",
                                              "shrink_char_spacing_capped",
                                              "shrink_word_and_char_spacing"};
    return decide(overflow, gaps, glyphs, shrinkCaps(fontSize), names);
}

// Sums a line up in one name. Extra spacing is tested first, so a hyphenated line that was also
// justified is named after its stretching or shrinking. Among the lines left, an emergency break
// outranks a hyphenated one, and overflow is reported only if neither explains the line.
std::string_view pdfDebugJustificationDecision(const m::pdfPageLine& line) {
    if (lineIsJustified(line)) {
        const double natural = m::pdfPageLineAdvanceWidth(line);
        const double available = m::pdfPageLineAvailableWidth(line);
        const int gaps = m::pdfPageLineJustificationSpaceCount(line);
        const int glyphs = static_cast<int>(lineGlyphCount(line));
        // Shrinking needs an excess beyond the tolerance. A line wider by less than that goes to
        // the stretch side with a slightly negative residual and ends as justified_no_adjustment.
        if (natural > available + m::pdfOverflowTolerance)
            return pdfDebugJustificationShrinkDecision(natural - available, gaps, glyphs, line.FontSize);
        return pdfDebugJustificationStretchDecision(available - natural, gaps, glyphs, line.FontSize);
    }
    if (line.BreakStats.Emergency) return "emergency_break_unjustified";
    if (line.BreakStats.Hyphenated) return "hyphenated_break_unjustified";
    if (m::pdfPageLineOverflow(line) > 0 || m::pdfPageLineVisualOverflow(line) > 0) return "overflow_unjustified";
    return "not_justified";
}

// Creates or replaces the file at path, lets fill write one JSON value and ends it with a newline.
// Output is streamed, so a long book's dump need not be held as one string, and errors met on the
// way are kept until fill returns. The descriptor is closed on each way out after the open
// succeeds.
common::Status writeJSONDebugDump(const std::string& path, const std::function<void(pdfDebugJSON&)>& fill) {
    const std::string base = std::filesystem::path(path).filename().string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return common::Fail(common::Error::Wrap(common::ErrnoError("open", path, errno), "write " + base));
    int writeErr = 0;
    // Passes data to the file, carrying on after short writes and repeating a call interrupted by
    // a signal. The first real error is kept in writeErr, after which later data is dropped
    // without a write: fill has no way to stop early, and the first cause is the one to report.
    auto sink = [&](std::string_view data) {
        while (writeErr == 0 && !data.empty()) {
            const ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0) {
                if (errno != EINTR) writeErr = errno;
                continue;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    pdfDebugJSON j(sink);
    fill(j);
    // The writer has to hand over what it still holds before the newline goes straight to the
    // sink; the other way round, the newline would land inside the JSON.
    j.flush();
    sink("\n");
    // An encoding error is tested before a write error, so when both happened the encoding one is
    // reported. The file is then removed, since it would hold JSON that breaks off or is
    // malformed.
    if (!j.error().empty()) {
        ::close(fd);
        ::unlink(path.c_str());
        return common::Failf("marshal {}: {}", base, j.error());
    }
    if (writeErr != 0) {
        ::close(fd);
        return common::Fail(common::Error::Wrap(common::ErrnoError("write", path, writeErr), "write " + base));
    }
    // A close can still report a write that failed late, so its result decides whether the dump
    // counts as written.
    if (::close(fd) != 0) {
        return common::Fail(common::Error::Wrap(common::ErrnoError("close", path, errno), "write " + base));
    }
    return common::Ok();
}

// Writes the dumps in a fixed order and stops at the first failure, leaving those already written
// in place. Without the debug flag or a work directory it does nothing and reports success.
common::Status writePDFDebugDumps(const m::pdfDocumentSpec& doc, const std::vector<m::pdfPage>& pages,
                                  const std::vector<fonts::pdfFontResource>& fontResources,
                                  const m::pdfDebugPrintedFootnotes& printedFootnotes) {
    if (!doc.Debug || doc.WorkDir.empty()) return common::Ok();
    const std::string& dir = doc.WorkDir;
    // The names are picked by position: 0 to 3 for the first four dumps and 4 to 9 for the list
    // further down. Adding or moving a dump means changing the name list in the same way, or
    // contents end up under the wrong file name.
    const auto& names = pdfDebugDumpFileNames;

    if (auto s = writeDump(dir, names[0], [&](JSON& j) { encodeStructurePlan(j, doc.DebugPlan); }); !s) return s;
    if (auto s = writeDump(dir, names[1],
                           [&](JSON& j) {
                               // A document without a resolver still gets a styles dump, taken
                               // from a resolver made just for this call with no argument to build
                               // on, so the set of files stays the same.
                               if (doc.Styles != nullptr) {
                                   encodeResolvedStyles(j, doc.Styles->debugStyles());
                               } else {
                                   encodeResolvedStyles(j, styles::newPDFStyleResolver(nullptr)->debugStyles());
                               }
                           });
        !s)
        return s;
    if (auto s = writeDump(dir, names[2], [&](JSON& j) { encodeTextBlocks(j, doc); }); !s) return s;
    if (auto s = writeDump(dir, names[3], [&](JSON& j) { encodePrintedFootnotes(j, printedFootnotes); }); !s)
        return s;
    // Comes after the text blocks, whose encoding adds the style assignments to the trace. An
    // earlier flush would leave those out, and a dump that fails before this point returns without
    // flushing.
    if (doc.Styles != nullptr && doc.Styles->tracer != nullptr) doc.Styles->tracer->flush();

    // These encoders capture the function's arguments by reference, which is sound because they
    // run in the loop below, before the function returns.
    const std::function<void(JSON&)> rest[] = {
        [&](JSON& j) { encodePages(j, pages, doc.FirstAnnotationID); },
        [&](JSON& j) { encodeLineGlyphs(j, pages); },
        [&](JSON& j) { encodeJustification(j, pages); },
        [&](JSON& j) { encodeBookImages(j, pages); },
        [&](JSON& j) { encodeBookLinks(j, pages, doc.FirstAnnotationID); },
        [&](JSON& j) { encodeFonts(j, fontResources); },
    };
    for (std::size_t i = 0; i < std::size(rest); ++i) {
        if (auto s = writeDump(dir, names[4 + i], rest[i]); !s) return s;
    }
    return common::Ok();
}

// Adds an overflow case for each plan that wanted more room at the foot of its page than it was
// given because the reserve hit its cap. It appends to the list but leaves OverflowCount alone, so
// syncCounts has to follow.
void pdfDebugPrintedFootnotesReserveOverflow(m::pdfDebugPrintedFootnotes& out,
                                             const m::pdfPrintedFootnoteReservedLayout& reserved,
                                             const std::vector<double>& planReserves, double cap) {
    // The comparisons are written so that NaN is turned away together with zero and negative
    // values. Without a text height or a cap there is nothing to measure the demand against.
    if (reserved.Plans.empty() || !(reserved.FootnoteTextHeight > 0) || !(cap > 0)) return;
    const std::vector<double>& recorded = reserved.PageBottomReserves;
    // planReserves runs parallel to Plans, one demand per plan, while the recorded reserves are
    // indexed by page. The loop ends with the shorter of the two lists, and plans pointing outside
    // the recorded pages are passed over.
    for (std::size_t i = 0; i < reserved.Plans.size() && i < planReserves.size(); ++i) {
        const m::pdfPrintedFootnotePagePlan& plan = reserved.Plans[i];
        if (plan.PageIndex < 0 || plan.PageIndex >= static_cast<std::int64_t>(recorded.size())) continue;
        if (plan.QueuePages.empty()) continue;
        const double have = recorded[static_cast<std::size_t>(plan.PageIndex)];
        // The exact comparison with cap picks out reserves that were set to the cap itself. With a
        // cap of 300, a demand of 340 and 300 recorded, the case is reported with value 340 and
        // limit 300; with 280 recorded it is not, since the cap was not what held it down.
        if (planReserves[i] > have && have == cap) {
            out.Overflow.push_back(
                {"reserve", "clamped_to_main_text_minimum", plan.PageIndex, 0, planReserves[i], have});
        }
    }
}

// Builds the footnote record from the reserved layout: plans with their references and queues,
// reserves per page, and overflows. FinalPageCount, Skipped and PackedContinuationChunks are not
// set here. When printed footnotes are off or the document has none, the record stops at the page
// count and text height, with its lists empty.
m::pdfDebugPrintedFootnotes pdfDebugPrintedFootnotesFromReserved(const m::pdfDocumentSpec& doc,
                                                                 const m::pdfPrintedFootnoteReservedLayout& reserved) {
    m::pdfDebugPrintedFootnotes out;
    out.Enabled = m::pdfPrintedFootnotesEnabled(doc.Content) && !doc.PrintedFootnotes.empty();
    out.SourcePageCount = static_cast<std::int64_t>(reserved.Pages.size());
    out.FootnoteTextHeight = reserved.FootnoteTextHeight;
    if (!out.Enabled) return out;

    const std::vector<double>& recorded = reserved.PageBottomReserves;
    // A set, because several plans may name the same source page, which must be counted once.
    std::set<std::int64_t> planPages;
    for (const m::pdfPrintedFootnotePagePlan& plan : reserved.Plans) {
        m::pdfDebugPrintedFootnotePlan p;
        p.PageIndex = plan.PageIndex;
        for (const auto& r : plan.Refs) p.Refs.push_back({r.ID, r.Label});
        for (const auto& q : plan.Queue) p.Queue.push_back({q.ID, q.PageLabel, q.Nested});
        p.QueuePageCount = static_cast<std::int64_t>(plan.QueuePages.size());
        p.ContinuationPages = plan.ContinuationPages;
        for (std::size_t i = 0; i < plan.QueuePages.size(); ++i) {
            p.QueuePages.push_back({static_cast<std::int64_t>(i),
                                    static_cast<std::int64_t>(plan.QueuePages[i].Lines.size()),
                                    pageYBounds(plan.QueuePages[i])});
        }
        if (plan.PageIndex >= 0 && plan.PageIndex < static_cast<std::int64_t>(recorded.size()))
            p.Reserve = recorded[static_cast<std::size_t>(plan.PageIndex)];
        // Pages outside the source range are kept out of the set, so the subtraction below cannot
        // go under what the source pages allow. With 10 source pages and plans on pages 2, 2 and
        // 5, the set holds two pages and 8 are reported as having no printed references.
        if (plan.PageIndex >= 0 && plan.PageIndex < out.SourcePageCount) planPages.insert(plan.PageIndex);
        out.ContinuationPageCount += plan.ContinuationPages;
        out.Plans.push_back(std::move(p));
    }
    out.PagesWithoutPrintedRefs = std::max<std::int64_t>(out.SourcePageCount - static_cast<std::int64_t>(planPages.size()), 0);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        // Reserves are listed for pages that have one, with the 0-based page index kept beside the
        // value, because leaving pages out breaks the link between list position and page.
        if (recorded[i] > 0) out.Reserves.push_back({static_cast<std::int64_t>(i), recorded[i]});
    }
    // The demands are worked out from the plans again, as the layout carries only the reserves it
    // settled on; comparing the two is what reveals an overflow.
    if (!reserved.Plans.empty() && reserved.FootnoteTextHeight > 0) {
        const layout::pdfPrintedFootnotePlanReserveDemand demand =
            layout::pdfPrintedFootnotePlanReserveDemands(doc, reserved.Plans, reserved.FootnoteTextHeight);
        pdfDebugPrintedFootnotesReserveOverflow(out, reserved, demand.PlanReserves, demand.Cap);
    }
    // Has to stay after the overflow check, which may have added cases that the count must
    // include.
    syncCounts(out);
    return out;
}

}  // namespace zevo::convert::pdf
