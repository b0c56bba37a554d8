/*
 * Flattens the nested inline segments of a paragraph into a list of styled runs, and also into
 * plain text with link ranges. For runs, a segment's style is laid over the one inherited from its
 * parent, handed down to its children, and a builder joins neighbours of equal style before the
 * ends are trimmed. Text and links take a separate path that collapses white space and maps link
 * offsets onto the result. Footnote links are recognised through the content's footnote index, and
 * converting with back-link registration on adds references to the writer state, so that
 * conversion is not free of side effects. The remaining helpers work on finished runs or
 * paragraphs: block text, image-only and code-block tests, drop caps and back-link blocks.
 */
#include "convert/pdf/layout/inline_runs.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "common/formats.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/model/footnotes.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::pdfInlineRun;

// Held apart from the breakable spaces, so it survives collapsing and the trimming of link ranges.
constexpr char32_t kNoBreakSpace = 0x00A0;

bool isBlank(std::string_view s) { return common::TrimSpace(s).empty(); }

// Returns a view into the argument, not a copy. Only the four characters of kSet go, so a no-break
// space stays. With front alone, " a b " becomes "a b "; blank input gives an empty view.
std::string_view trimASCIISpace(std::string_view s, bool front, bool back) {
    constexpr std::string_view kSet = " \t\n\r";
    if (front) {
        const std::size_t a = s.find_first_not_of(kSet);
        s = a == std::string_view::npos ? std::string_view() : s.substr(a);
    }
    if (back) {
        const std::size_t b = s.find_last_not_of(kSet);
        s = b == std::string_view::npos ? std::string_view() : s.substr(0, b + 1);
    }
    return s;
}

bool isLinkTypeNote(std::string_view linkType) { return common::EqualFoldAscii(linkType, "note"); }

// The back-link reference a footnote link registers, or "".
std::string pdfFootnoteBacklinkAnchorID(const fb2::InlineSegment& seg, content::WriterState* st) {
    if (!pdfDefaultFootnoteBacklinksEnabled(contentOf(st))) return "";
    const std::string_view href = common::TrimSpace(seg.Href());
    // A lone "#" names no target.
    if (href.size() <= 1 || href[0] != '#') return "";
    auto id = pdfFootnoteTargetIDFromHref(contentOf(st), href);
    if (!id) return "";
    // The one step that changes the writer state, hence after all the checks: a link that leads to
    // no known footnote registers nothing.
    return std::string(st->AddFootnoteBackLinkRef(*id).RefID);
}

// Works on a copy of the parent's style, so flags add up on the way down: emphasis inside strong
// is both bold and italic. A kind not listed here leaves the style as inherited.
pdfInlineRun applyInlineSegmentStyle(pdfInlineRun style, const fb2::InlineSegment& seg, content::WriterState* st,
                                     bool registerBacklinks) {
    const std::string_view kind = seg.Kind;
    if (kind == fb2::kInlineStrong) {
        style.Bold = true;
    } else if (kind == fb2::kInlineEmphasis) {
        style.Italic = true;
    } else if (kind == fb2::kInlineStrikethrough) {
        style.Strikethrough = true;
    } else if (kind == fb2::kInlineSub) {
        // Sub and super exclude each other and the innermost wins: a sub inside a sup ends as
        // Subscript only.
        style.Subscript = true;
        style.Superscript = false;
    } else if (kind == fb2::kInlineSup) {
        style.Superscript = true;
        style.Subscript = false;
    } else if (kind == fb2::kInlineCode) {
        style.Code = true;
        style.StyleClasses = fb2::CompactString::Shared(joinStyleClasses({style.StyleClasses, "code"}));
    } else if (kind == fb2::kInlineStyle) {
        style.StyleClasses = fb2::CompactString::Shared(joinStyleClasses({style.StyleClasses, seg.Style()}));
    } else if (kind == fb2::kInlineLink) {
        style.StyleClasses =
            fb2::CompactString::Shared(joinStyleClasses({style.StyleClasses, pdfLinkStyleClass(seg, contentOf(st))}));
        style.LinkHref = std::string(common::TrimSpace(seg.Href()));
        if (auto id = pdfFootnoteTargetIDFromHref(contentOf(st), style.LinkHref)) style.FootnoteID = std::move(*id);
        // Runs once per link segment; the children inherit the resulting AnchorID and do not
        // register again.
        if (registerBacklinks) style.AnchorID = pdfFootnoteBacklinkAnchorID(seg, st);
    } else if (kind == fb2::kInlineImage) {
        if (seg.Image()) style.ImageID = imageRefID(seg.Image()->Href);
    }
    return style;
}

// The runs of a paragraph as they are made: the last run's text grows in a buffer of
// its own while its neighbours merge into it, so that a paragraph of many like pieces
// is joined in one pass.
class runBuilder {
public:
    // Appends a run of the style with the text, merged into the last run when their
    // styles are equal; blank footnote references and empty runs without an image are
    // dropped.
    void add(const pdfInlineRun& style, std::string_view text) {
        // Trimmed before the checks below, so a sub or super piece of white space alone becomes
        // empty and is dropped.
        if (style.Subscript || style.Superscript) text = common::TrimSpace(text);
        if (!style.FootnoteID.empty() && isBlank(text) && style.ImageID.empty()) return;
        if (text.empty() && style.ImageID.empty()) return;
        if (!runs_.empty() && sameInlineStyle(runs_.back(), style)) {
            tail_ += text;
            return;
        }
        // The previous run's text is still in tail_ and must be written back while that run is the
        // last one.
        close();
        runs_.push_back(style);
        // The text lives in tail_ until close(); whatever text the style argument carried is
        // discarded.
        runs_.back().Text.clear();
        tail_.assign(text);
    }
    pdfInlineRuns take() {
        // Without this the last run would be handed out with empty text.
        close();
        return std::move(runs_);
    }

private:
    void close() {
        if (!runs_.empty()) runs_.back().Text = tail_;
        tail_.clear();
    }

    pdfInlineRuns runs_;
    // The text of runs_.back(), whose own Text stays empty until close().
    std::string tail_;
};

// Walks depth first, a segment's own text before its children, which gives the runs in reading
// order. Strong "a" with an emphasis child "b" yields a bold "a" and then a bold italic "b".
void appendInlineSegmentRun(runBuilder& runs, const fb2::InlineSegment& seg, const pdfInlineRun& inherited,
                            content::WriterState* st, bool registerBacklinks) {
    pdfInlineRun base = inherited;
    base.Text.clear();
    pdfInlineRun style = applyInlineSegmentStyle(std::move(base), seg, st, registerBacklinks);
    if (seg.Kind == fb2::kInlineImage) {
        if (seg.Image()) runs.add(style, {});
        // Text and children of an image segment never become runs.
        return;
    }
    if (!seg.Text.empty()) runs.add(style, seg.Text);
    for (const fb2::InlineSegment& child : seg.Children) appendInlineSegmentRun(runs, child, style, st, registerBacklinks);
}

// ---- plain text ----

struct rawLink {
    // Offsets count code points of the raw text before collapsing; End is one past the last.
    std::size_t Start = 0;
    std::size_t End = 0;
    std::string Href;
};

// One element per code point, so link ranges can be plain indexes whatever the UTF-8 length of the
// characters.
void appendRunes(std::u32string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t size = 1;
        out.push_back(common::utf8::Decode(s, i, size));
        i += size;
    }
}

// The link is recorded after the children are appended, so its range covers all nested text, and
// an inner link comes before the one around it. Images add no text, so a link around nothing but
// an image leaves no range.
void appendInlineSegmentText(std::u32string& raw, std::vector<rawLink>& links, const fb2::InlineSegment& seg) {
    if (seg.Kind == fb2::kInlineImage) return;
    const std::size_t start = raw.size();
    appendRunes(raw, seg.Text);
    for (const fb2::InlineSegment& child : seg.Children) appendInlineSegmentText(raw, links, child);
    if (seg.Kind == fb2::kInlineLink && !seg.Href().empty() && raw.size() > start) {
        links.push_back({start, raw.size(), std::string(seg.Href())});
    }
}

// Narrows a half-open range to its visible part: for "a  b " the range 1 to 5 becomes 3 to 4. A
// range of white space alone ends with start equal to end, which the caller skips.
std::pair<std::size_t, std::size_t> trimRawLinkRange(const std::u32string& runes, std::size_t start, std::size_t end) {
    while (start < end && isBreakableSpace(runes[start])) ++start;
    while (end > start && isBreakableSpace(runes[end - 1])) --end;
    return {start, end};
}

// Fails on visible text or on a second image with an id, even the same id again. An image without
// a usable id is passed over, so true can come back with imageID still empty and the caller has to
// check it.
bool inlineSegmentImageOnly(const fb2::InlineSegment& seg, std::string& imageID, std::string& alt) {
    if (!isBlank(seg.Text)) return false;
    if (seg.Kind == fb2::kInlineImage) {
        if (!seg.Image()) return true;
        std::string id = imageRefID(seg.Image()->Href);
        if (id.empty()) return true;
        if (!imageID.empty()) return false;
        imageID = std::move(id);
        alt = std::string(common::TrimSpace(seg.Image()->Alt));
    }
    for (const fb2::InlineSegment& child : seg.Children) {
        if (!inlineSegmentImageOnly(child, imageID, alt)) return false;
    }
    return true;
}

// inCode travels by value and so holds only below a code segment, while seenCode is shared by the
// whole walk. Outside code only blank text is accepted; inside it anything is, images too. A
// blank, code "x" and a blank pass; "a" followed by code fails.
bool inlineSegmentIsCodeBlockContent(const fb2::InlineSegment& seg, bool inCode, bool& seenCode) {
    if (seg.Kind == fb2::kInlineCode) {
        seenCode = true;
        inCode = true;
    }
    if (!inCode && (!isBlank(seg.Text) || seg.Kind == fb2::kInlineImage)) return false;
    for (const fb2::InlineSegment& child : seg.Children) {
        if (!inlineSegmentIsCodeBlockContent(child, inCode, seenCode)) return false;
    }
    return true;
}

}  // namespace

// Null content counts as disabled, so without content no back-link is registered.
bool pdfDefaultFootnoteBacklinksEnabled(const content::Content* c) {
    return c != nullptr && common::Traits(c->OutputFormat).Writer == common::FormatWriter::PDF &&
           c->FootnotesMode == common::FootnotesModeDefault;
}

// Links in a footnote title register no back-links, whether the class is the block's own or comes
// from its context.
bool pdfRegisterDefaultFootnoteBacklinks(const content::Content* c, std::string_view styleClasses,
                                         std::string_view contextClasses) {
    return pdfDefaultFootnoteBacklinksEnabled(c) && !hasPDFStyleClass(styleClasses, "footnote-title") &&
           !hasPDFStyleClass(contextClasses, "footnote-title");
}

// Yields the id without its "#", and only if the footnote index has it: "#n1" gives "n1" when a
// footnote n1 exists. Any other internal target, and null content, gives nullopt.
std::optional<std::string> pdfFootnoteTargetIDFromHref(const content::Content* c, std::string_view href) {
    if (c == nullptr) return std::nullopt;
    href = common::TrimSpace(href);
    if (href.size() <= 1 || href[0] != '#') return std::nullopt;
    const std::string_view id = href.substr(1);
    if (c->FootnotesIndex.find(id) == c->FootnotesIndex.end()) return std::nullopt;
    return std::string(id);
}

// With printed footnotes on, runs that point to a known footnote keep the FootnoteID but lose link
// and anchor, and the matching plain-text links are removed; links to other targets stay. With
// them off both lists pass through unchanged.
std::pair<pdfInlineRuns, pdfTextLinks> pdfDisablePrintedFootnoteLinks(const content::Content* c, pdfInlineRuns runs,
                                                                      pdfTextLinks links) {
    if (!model::pdfPrintedFootnotesEnabled(c)) return {std::move(runs), std::move(links)};
    bool changed = false;
    for (pdfInlineRun& r : runs) {
        auto id = pdfFootnoteTargetIDFromHref(c, r.LinkHref);
        if (!id) continue;
        r.FootnoteID = std::move(*id);
        r.LinkHref.clear();
        r.AnchorID.clear();
        changed = true;
    }
    if (changed) runs = trimInlineRuns(std::move(runs));
    std::erase_if(links, [&](const model::pdfTextLink& l) { return pdfFootnoteTargetIDFromHref(c, l.Href).has_value(); });
    return {std::move(runs), std::move(links)};
}

pdfInlineRuns paragraphInlineRuns(const fb2::Paragraph* p, content::WriterState* st, bool registerBacklinks) {
    if (p == nullptr) return {};
    // One builder serves the whole paragraph, so like pieces merge across top-level segments too.
    runBuilder built;
    for (const fb2::InlineSegment& seg : p->Text) appendInlineSegmentRun(built, seg, pdfInlineRun{}, st, registerBacklinks);
    pdfInlineRuns runs = built.take();
    // White space at the ends of a code block is content, such as the indent of its first line, so
    // it is not trimmed.
    if (paragraphIsCodeBlock(p)) return runs;
    return trimInlineRuns(std::move(runs));
}

pdfInlineRuns segmentsInlineRuns(const fb2::List<fb2::InlineSegment>& segments, content::WriterState* st,
                                 bool registerBacklinks) {
    // Wrapped in a temporary paragraph so that bare segments get the same code-block test and
    // trimming.
    fb2::Paragraph p;
    p.Text = segments;
    return paragraphInlineRuns(&p, st, registerBacklinks);
}

// Decides what runBuilder merges; Text is left out on purpose of that use. A style field added to
// the run must be compared here as well, or runs that differ only in it would be joined and one
// value lost.
bool sameInlineStyle(const pdfInlineRun& a, const pdfInlineRun& b) {
    return a.StyleClasses == b.StyleClasses && a.ContextClasses == b.ContextClasses && a.LinkHref == b.LinkHref &&
           a.AnchorID == b.AnchorID && a.FootnoteID == b.FootnoteID && a.ImageID == b.ImageID && a.Bold == b.Bold &&
           a.Italic == b.Italic && a.Underline == b.Underline && a.Strikethrough == b.Strikethrough &&
           a.Subscript == b.Subscript && a.Superscript == b.Superscript && a.Code == b.Code;
}

// Drops blank runs from both ends until one with text or an image is met, then trims the outer
// sides of the end runs; white space between runs stays. " ", " a ", "b " becomes "a ", "b". If
// all runs are blank the first loop removes them all, hence the empty checks after it.
pdfInlineRuns trimInlineRuns(pdfInlineRuns runs) {
    std::size_t first = 0;
    while (first < runs.size() && runs[first].ImageID.empty() && trimASCIISpace(runs[first].Text, true, false).empty()) {
        ++first;
    }
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(first));
    if (!runs.empty()) runs.front().Text = trimASCIISpace(runs.front().Text, true, false);
    while (!runs.empty() && runs.back().ImageID.empty() && trimASCIISpace(runs.back().Text, false, true).empty()) {
        runs.pop_back();
    }
    if (!runs.empty()) runs.back().Text = trimASCIISpace(runs.back().Text, false, true);
    return runs;
}

// With content at hand the footnote index decides and the link type is ignored; without it the
// type "note" is the only hint, even for a target that does not start with "#".
std::string pdfLinkStyleClass(const fb2::InlineSegment& seg, const content::Content* c) {
    const std::string_view href = common::TrimSpace(seg.Href());
    if (href.empty()) return "";
    if (href[0] == '#') {
        if (c != nullptr) return pdfFootnoteTargetIDFromHref(c, href) ? "link-footnote" : "link-internal";
        return isLinkTypeNote(seg.LinkType()) ? "link-footnote" : "link-internal";
    }
    if (c != nullptr) return "link-external";
    return isLinkTypeNote(seg.LinkType()) ? "link-footnote" : "link-external";
}

namespace {

// Text of white space alone counts as renderable.
template <typename Runs>
bool anyRenderable(const Runs& runs) {
    for (const auto& r : runs) {
        if (!r.Text.empty() || !r.ImageID.empty()) return true;
    }
    return false;
}

// The pending space is carried over run borders, so "a " and " b" give "a b". It is written only
// before a following visible character, which leaves no space at either end.
template <typename Runs>
std::string collapsedText(const Runs& runs) {
    std::string out;
    bool pending = false;
    for (const auto& run : runs) {
        const std::string_view s = run.Text;
        for (std::size_t i = 0; i < s.size();) {
            std::size_t size = 1;
            const char32_t r = common::utf8::Decode(s, i, size);
            if (isBreakableSpace(r)) {
                pending = !out.empty();
            } else {
                if (pending) out += ' ';
                pending = false;
                common::utf8::Append(out, r);
            }
            i += size;
        }
    }
    return out;
}

}  // namespace

bool inlineRunsRenderable(std::span<const model::pdfInlineRun> runs) { return anyRenderable(runs); }
bool inlineRunsRenderable(const model::pdfRunList& runs) { return anyRenderable(runs); }

bool isBreakableSpace(char32_t r) { return r != kNoBreakSpace && common::IsSpace(r); }

// Link offsets in the result count code points, not bytes. For raw "a  b c" with a link on "b" at
// 3 to 4, the text becomes "a b c" and the link 2 to 3.
pdfTextAndLinks inlineSegmentsTextAndLinks(const fb2::List<fb2::InlineSegment>& segments) {
    std::u32string raw;
    std::vector<rawLink> links;
    for (const fb2::InlineSegment& seg : segments) appendInlineSegmentText(raw, links, seg);

    // Collapse breakable white space; position[i] is where raw rune i lands.
    pdfTextAndLinks out;
    out.Text.reserve(raw.size());
    // One slot more than there are runes, so that a link ending with the text has an end position.
    std::vector<int> position(raw.size() + 1, 0);
    int count = 0;
    bool pending = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char32_t r = raw[i];
        if (isBreakableSpace(r)) {
            pending = count > 0;
            // A space maps to the place before the separator that may still follow, so a link that
            // ends just ahead of it does not take the separator in.
            position[i] = count;
            continue;
        }
        if (pending) {
            out.Text += ' ';
            ++count;
            pending = false;
        }
        position[i] = count;
        common::utf8::Append(out.Text, r);
        ++count;
    }
    position[raw.size()] = count;

    for (const rawLink& l : links) {
        const std::size_t start = std::min(l.Start, raw.size());
        const std::size_t end = std::clamp(l.End, start, raw.size());
        // Trimming has to come before the mapping: a start on a space would map to before the
        // collapsed space and pull it into the link.
        const auto [s, e] = trimRawLinkRange(raw, start, end);
        if (s >= e || isBlank(l.Href)) continue;
        const int ms = position[s];
        const int me = position[e];
        if (ms < me) out.Links.push_back({ms, me, l.Href});
    }
    return out;
}

std::string collapsedInlineRunText(std::span<const pdfInlineRun> runs) { return collapsedText(runs); }
std::string collapsedInlineRunText(const model::pdfRunList& runs) { return collapsedText(runs); }

// The reading side of setPDFBlockText: an empty Text on a block with runs means the text is
// derived from them.
std::string pdfBlockText(const model::pdfTextBlock& b) {
    if (!b.Text.empty() || b.Runs.empty()) return b.Text.str();
    return collapsedInlineRunText(b.Runs);
}

// Drops a text that the runs reproduce exactly and stores it otherwise, or whenever Debug is on.
// The runs must be in place before the call, and changing them later also changes the text of a
// block whose Text was dropped.
void setPDFBlockText(model::pdfTextBlock& b, std::string text, const content::Content* c) {
    if (text.empty() || (c != nullptr && c->Debug) || b.Runs.empty() || collapsedInlineRunText(b.Runs) != text) {
        b.Text = text;
    } else {
        b.Text.clear();
    }
}

std::optional<pdfImageOnly> paragraphImageOnly(const fb2::Paragraph* p) {
    if (p == nullptr || p->Text.empty()) return std::nullopt;
    pdfImageOnly out;
    for (const fb2::InlineSegment& seg : p->Text) {
        if (!inlineSegmentImageOnly(seg, out.ImageID, out.Alt)) return std::nullopt;
    }
    // Blank segments and images without an id pass the loop as well, so the id is what proves
    // there is an image.
    if (out.ImageID.empty()) return std::nullopt;
    return out;
}

bool paragraphIsCodeBlock(const fb2::Paragraph* p) {
    if (p == nullptr || p->Text.empty()) return false;
    bool seenCode = false;
    for (const fb2::InlineSegment& seg : p->Text) {
        if (!inlineSegmentIsCodeBlockContent(seg, false, seenCode)) return false;
    }
    // A paragraph of blank segments passes the loop too, but without any code it is no code block.
    return seenCode;
}

// Removes a single leading "#": "#cover" gives "cover", and "cover" stays as it is.
std::string imageRefID(std::string_view href) {
    href = common::TrimSpace(href);
    if (!href.empty() && href[0] == '#') href.remove_prefix(1);
    return std::string(href);
}

// The length in bytes of the first character with the combining marks that follow it, so that
// cutting there never parts a letter from its accent. For "e", U+0301, "x" it is 3: one byte for
// the letter and two for the mark.
std::size_t pdfDropcapTextSize(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t size = 0;
    common::utf8::Decode(text, 0, size);
    while (size < text.size()) {
        std::size_t n = 0;
        const char32_t r = common::utf8::Decode(text, size, n);
        const std::int8_t t = u_charType(static_cast<UChar32>(r));
        if (t != U_NON_SPACING_MARK && t != U_COMBINING_SPACING_MARK && t != U_ENCLOSING_MARK) break;
        size += n;
    }
    return size;
}

// Only the first run with text matters; image runs before it are skipped. "Once" becomes "O" with
// the dropcap class and "nce" without, both with the run's other styling and link. If that run
// already has the class nothing changes, so a second call has no effect.
pdfInlineRuns addPDFDropcapInlineRun(pdfInlineRuns runs) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].Text.empty()) continue;
        if (hasPDFStyleClass(runs[i].StyleClasses, "dropcap")) return runs;
        const std::size_t size = pdfDropcapTextSize(runs[i].Text);
        pdfInlineRun cap = runs[i];
        cap.Text = runs[i].Text.substr(0, size);
        cap.StyleClasses = joinStyleClasses({cap.StyleClasses, "dropcap"});
        // The run is nothing but the initial, so it is replaced in place rather than leaving an
        // empty run behind.
        if (size >= runs[i].Text.size()) {
            runs[i] = std::move(cap);
        } else {
            // Shortened before the insert, which shifts the remainder to i + 1 and puts the
            // initial at i.
            runs[i].Text.erase(0, size);
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i), std::move(cap));
        }
        return runs;
    }
    return runs;
}

// Text and runs are built in step, so the text equals the run texts joined. References that are
// unknown or have no text are skipped. Two references reading "1" and "2" give three runs: link,
// separator, link.
std::pair<std::string, pdfInlineRuns> pdfBacklinkBlockContent(const content::WriterState* st,
                                                              const std::vector<std::string>& refIDs) {
    std::pair<std::string, pdfInlineRuns> out;
    if (st == nullptr || refIDs.empty()) return out;
    auto& [text, runs] = out;
    for (std::size_t i = 0; i < refIDs.size(); ++i) {
        auto ref = st->BackLinkRefByID(refIDs[i]);
        if (!ref) continue;
        std::string t = st->BacklinkText(*ref);
        if (t.empty()) continue;
        // Only after something has been written, so skipped references at the start leave no
        // leading separator.
        if (!text.empty() && i > 0) {
            pdfInlineRun sep;
            // A no-break space is not collapsed by collapsedText, and this run has no LinkHref, so
            // the gap belongs to neither link.
            sep.Text = "\u00A0";
            runs.push_back(std::move(sep));
            text += "\u00A0";
        }
        pdfInlineRun r;
        r.Text = t;
        r.StyleClasses = fb2::CompactString::Shared("link-backlink");
        r.LinkHref = "#" + refIDs[i];
        runs.push_back(std::move(r));
        text += t;
    }
    return out;
}

}  // namespace zevo::convert::pdf::layout
