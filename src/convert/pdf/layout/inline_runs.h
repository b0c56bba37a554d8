// Inline runs: a paragraph's tree of inline segments as styled runs for the mixed-style
// layout, and as plain text with white space collapsed and links over rune ranges. The
// runs register one footnote back-link per footnote reference while back-links are
// registered (the default footnote mode), in reading order; the plain text never does.
// Also the classification of paragraphs (image-only, code block), the drop-cap mark of
// collection, and the footnote-reference helpers every footnote mode needs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/model/blocks.h"
#include "fb2/model.h"

namespace zevo::convert::pdf::layout {

using pdfInlineRuns = std::vector<model::pdfInlineRun>;
using pdfTextLinks = std::vector<model::pdfTextLink>;

// The book a writer state was made over; none without a state.
inline const content::Content* contentOf(const content::WriterState* st) { return st == nullptr ? nullptr : &st->Book(); }

// ---- footnote modes ----

// The content is present, written as pdf, in the default footnote mode.
bool pdfDefaultFootnoteBacklinksEnabled(const content::Content* c);
// Back-links are registered for blocks of these classes: default back-links are on and
// neither list holds "footnote-title".
bool pdfRegisterDefaultFootnoteBacklinks(const content::Content* c, std::string_view styleClasses,
                                         std::string_view contextClasses);
// The footnote id an href ("#" + id, trimmed) names, when the footnote index holds it.
std::optional<std::string> pdfFootnoteTargetIDFromHref(const content::Content* c, std::string_view href);
// With printed footnotes on, runs that link to a footnote keep only its id (no link,
// no anchor; the runs are trimmed again when one changed) and links to footnotes are
// dropped; in other modes both lists come back unchanged.
std::pair<pdfInlineRuns, pdfTextLinks> pdfDisablePrintedFootnoteLinks(const content::Content* c, pdfInlineRuns runs,
                                                                      pdfTextLinks links);

// ---- runs ----

// The runs of a paragraph, trimmed at its ends unless it is a code block.
pdfInlineRuns paragraphInlineRuns(const fb2::Paragraph* p, content::WriterState* st, bool registerBacklinks);
// The runs of a list of segments (a table cell's content), trimmed like a paragraph's.
pdfInlineRuns segmentsInlineRuns(const fb2::List<fb2::InlineSegment>& segments, content::WriterState* st,
                                 bool registerBacklinks);
// Every field but Text is equal.
bool sameInlineStyle(const model::pdfInlineRun& a, const model::pdfInlineRun& b);
// Runs blank after removing ASCII white space dropped from both ends, the outer runs
// trimmed of it.
pdfInlineRuns trimInlineRuns(pdfInlineRuns runs);
// "link-footnote", "link-internal", "link-external" or "" for a link segment.
std::string pdfLinkStyleClass(const fb2::InlineSegment& seg, const content::Content* c);
// Some run has text or an image.
bool inlineRunsRenderable(std::span<const model::pdfInlineRun> runs);
bool inlineRunsRenderable(const model::pdfRunList& runs);
inline bool inlineRunsRenderable(const pdfInlineRuns& runs) { return inlineRunsRenderable(std::span(runs)); }

// ---- plain text and links ----

struct pdfTextAndLinks {
    std::string Text;
    pdfTextLinks Links;
};
pdfTextAndLinks inlineSegmentsTextAndLinks(const fb2::List<fb2::InlineSegment>& segments);
// The runs' texts joined, breakable white space collapsed to one space and dropped at
// both ends: a paragraph's plain text, as its runs give it.
std::string collapsedInlineRunText(std::span<const model::pdfInlineRun> runs);
std::string collapsedInlineRunText(const model::pdfRunList& runs);
inline std::string collapsedInlineRunText(const pdfInlineRuns& runs) { return collapsedInlineRunText(std::span(runs)); }
// A block's plain text: its own, or the one its runs give when it keeps none.
std::string pdfBlockText(const model::pdfTextBlock& b);
// Sets the plain text of a block whose runs are set: none is kept where the runs give
// the same (the debug dumps show every block's own text, so a debug run keeps it).
void setPDFBlockText(model::pdfTextBlock& b, std::string text, const content::Content* c);
// Unicode white space other than U+00A0.
bool isBreakableSpace(char32_t r);

// ---- paragraph kinds ----

struct pdfImageOnly {
    std::string ImageID;
    std::string Alt;
};
// The one image of a paragraph made of nothing else.
std::optional<pdfImageOnly> paragraphImageOnly(const fb2::Paragraph* p);
// Every non-blank text of the paragraph lies in code segments, and there is one.
bool paragraphIsCodeBlock(const fb2::Paragraph* p);
// The href trimmed, one leading "#" removed.
std::string imageRefID(std::string_view href);

// ---- drop caps and back-links ----

// The bytes of the drop-cap letter at the start of a text: its first character and
// the combining marks that follow it.
std::size_t pdfDropcapTextSize(std::string_view text);
// The first text run split after its first character and that character's combining
// marks, which take the class "dropcap" (runs already marked come back unchanged).
pdfInlineRuns addPDFDropcapInlineRun(pdfInlineRuns runs);
// The back-link texts of the references, separated by U+00A0, each a "link-backlink"
// run to its reference.
std::pair<std::string, pdfInlineRuns> pdfBacklinkBlockContent(const content::WriterState* st,
                                                              const std::vector<std::string>& refIDs);

}  // namespace zevo::convert::pdf::layout
