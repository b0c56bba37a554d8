// Inline content: segments, emphasis markers, links and footnote references.
#include <unicode/uchar.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/text/renderer.h"

namespace zevo::convert::text {

namespace {

// A bare "|" would end the cell when the text stands in a Markdown table.
std::string EscapePipes(std::string_view s) { return common::ReplaceAll(s, "|", "\\|"); }

// The length test keeps a lone "[" or "]" from being read at both ends.
bool IsBracketed(std::string_view s) { return s.size() >= 2 && s.front() == '[' && s.back() == ']'; }

// A label that already has its brackets keeps them as they are, so "1" and "[1]" both give "[1]".
std::string Bracketed(std::string_view label) {
    if (IsBracketed(label)) return std::string(label);
    return "[" + std::string(label) + "]";
}

// A Markdown footnote label: the label in brackets, the brackets escaped.
std::string FootnoteLabel(std::string_view label) { return escapeMDInline(Bracketed(label)); }

// The rendered form is already Markdown and must not be escaped again. It is used only on request,
// which footnoteLink's caller makes when the reference holds an inline image, since a plain label
// would lose it.
std::string MarkdownFootnoteLabel(std::string_view label, const std::string& rendered, bool useRendered) {
    if (useRendered && !isBlank(rendered)) return rendered;
    return FootnoteLabel(label);
}

bool IsPunctuation(char32_t r) {
    // Setting bit 0x20 folds upper case onto lower case, so 'A' (0x41) is tested as 'a' (0x61).
    // What remains between space and DEL, such as "$" or "+", counts as punctuation.
    if (r < 0x80) return r > 0x20 && r < 0x7F && !(r >= '0' && r <= '9') && !((r | 0x20) >= 'a' && (r | 0x20) <= 'z');
    switch (u_charType(static_cast<UChar32>(r))) {
        case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
        case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION: case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
            return true;
        default:
            return false;
    }
}

// Whether the first or the last character of s is punctuation or a symbol.
bool EndsInPunctuation(std::string_view s) {
    if (s.empty()) return false;
    std::size_t size = 0;
    if (IsPunctuation(common::utf8::Decode(s, 0, size))) return true;
    // Steps back over continuation bytes to the start of the last character. In "a»", bytes 61 C2
    // BB, it begins at BB and stops at C2.
    std::size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    return IsPunctuation(common::utf8::Decode(s, last, size));
}

}  // namespace

// The white space stays outside the element, so " x " with the tag "em" becomes " <em>x</em> ".
std::string Renderer::htmlInline(const WhitespaceSplit& w, std::string_view tag) const {
    std::string out(w.lead);
    out.append("<").append(tag).append(">").append(w.core).append("</").append(tag).append(">").append(w.trail);
    return out;
}

// Numbers run from 1 in the order of first reference, and a repeated id gets its first number
// back: a, b, a gives 1, 2, 1. Number n always belongs to position n - 1 of ids_, which
// renderEndnotes relies on when it numbers the notes by position. An empty id is not queued and
// gives 0.
std::int64_t EndnoteQueue::Add(std::string_view id) {
    if (id.empty()) return 0;
    auto [it, added] = numbers_.try_emplace(std::string(id), static_cast<std::int64_t>(ids_.size()) + 1);
    if (added) ids_.emplace_back(id);
    return it->second;
}

std::string Renderer::renderSegments(const fb2::List<fb2::InlineSegment>& segs) {
    std::string out;
    for (const fb2::InlineSegment& seg : segs) out += renderSegment(seg);
    return out;
}

// The segment's own text comes before its children. Children are rendered first and wrapped
// afterwards, so nested styles come out as nested markers.
std::string Renderer::renderSegment(const fb2::InlineSegment& seg) {
    std::string inner = plainInline(seg.Text);
    inner += renderSegments(seg.Children);
    const fb2::InlineSegmentKind k = seg.Kind;
    if (k == fb2::kInlineStrong) return wrapInline(inner, "**", "strong");
    if (k == fb2::kInlineEmphasis) return wrapInline(inner, "*", "em");
    if (k == fb2::kInlineStrikethrough) return wrapInline(inner, "~~", "del");
    // The kind itself is passed on as the name of the HTML element.
    if (k == fb2::kInlineSub || k == fb2::kInlineSup) return subSupInline(inner, k);
    if (k == fb2::kInlineCode) {
        // Starts again from the raw text instead of using inner, because backslash escapes are
        // shown literally inside a code span.
        std::string code = normalizeInlineWhitespace(seg.Text + rawSegmentsText(seg.Children));
        return md() ? codeSpan(code) : code;
    }
    if (k == fb2::kInlineLink) return link(seg, inner);
    if (k == fb2::kInlineImage) return inlineImage(seg.Image().get());
    return inner;
}

std::string Renderer::wrapInline(const std::string& text, std::string_view marker, std::string_view tag) const {
    // Markers around nothing but white space would show up as literal asterisks or tildes, so
    // blank text is returned unmarked.
    if (!md() || isBlank(text)) return text;
    WhitespaceSplit w = splitSurroundingWhitespace(text);
    // A marker next to punctuation only opens or closes beside white space or more
    // punctuation, which depends on the neighbouring text; the HTML element always
    // works, so it stands in where the text begins or ends with punctuation.
    if (EndsInPunctuation(w.core)) return htmlInline(w, tag);
    std::string out;
    out.reserve(text.size() + 2 * marker.size());
    // An opening marker must touch the text after it and a closing one the text before it, so "
    // bold " becomes " **bold** ".
    out.append(w.lead).append(marker).append(w.core).append(marker).append(w.trail);
    return out;
}

// Markdown has no standard marker for these, so the HTML element is used whatever the text begins
// or ends with.
std::string Renderer::subSupInline(const std::string& text, std::string_view tag) const {
    if (!md() || isBlank(text)) return text;
    return htmlInline(splitSurroundingWhitespace(text), tag);
}

std::string Renderer::link(const fb2::InlineSegment& seg, const std::string& inner) {
    std::string shown;
    if (!isBlank(inner)) {
        shown = inner;
    } else {
        // The address stands in for the text; in Markdown it is book text like any other.
        std::string_view href = common::TrimSpace(seg.Href());
        shown = md() ? escapeMDInline(href) : std::string(href);
    }
    const bool internal = seg.Href().starts_with('#');
    if (internal) {
        std::string target = seg.Href().substr(1);
        // A target known as a footnote becomes a note reference. It gets both the raw label and
        // the rendered text, and footnoteLink chooses between them.
        if (s_.c.FootnotesIndex.contains(target)) {
            return footnoteLink(target, normalizeInlineWhitespace(seg.Text + rawSegmentsText(seg.Children)),
                                std::string(common::TrimSpace(shown)), hasInlineImageSegment(seg.Children));
        }
        if (md() && !shown.empty()) return "[" + EscapePipes(shown) + "](" + escapeMDURL(seg.Href()) + ")";
        return shown;
    }
    if (md()) {
        if (!seg.Href().empty()) return "[" + EscapePipes(shown) + "](" + escapeMDURL(seg.Href()) + ")";
        return shown;
    }
    // A link whose text is already its address does not get the address a second time in
    // parentheses.
    if (!seg.Href().empty() && seg.Href() != shown) return shown + " (" + seg.Href() + ")";
    return shown;
}

// Registers the reference for back-links, queues the note in the float modes, and returns the
// visible marker. An id without an index entry is accepted and merely has no display text.
std::string Renderer::footnoteLink(const std::string& linkID, const std::string& text,
                                   const std::string& renderedText, bool useRenderedText) {
    const fb2::FootnoteRef* ref = nullptr;
    if (auto it = s_.c.FootnotesIndex.find(linkID); it != s_.c.FootnotesIndex.end()) ref = &it->second;
    const std::string displayText(ref != nullptr ? common::TrimSpace(ref->DisplayText) : std::string_view());

    const std::string label(common::TrimSpace(text));
    const bool present = !label.empty() || (useRenderedText && !isBlank(renderedText));
    const common::FootnotesMode mode = s_.c.FootnotesMode;
    const bool floating = common::IsFloat(mode);

    std::string refAnchor;
    if (md() || floating) {
        // Each call registers one more reference, so a paragraph must be rendered only once or its
        // note would get a back-link too many.
        content::BackLinkRef r = s_.st.AddFootnoteBackLinkRef(linkID);
        if (md()) {
            if (std::string a = markdownAnchor(r.RefID); !a.empty()) refAnchor = "<a id=\"" + a + "\"></a>";
        }
    }

    if (floating) {
        const std::int64_t number = s_.endnotes.Add(linkID);
        // Renumbered mode prefers the note's display text, the other float modes the label in the
        // book. If both are empty the queue number stands in, so the third note queued shows as
        // "[3]".
        std::string shownLabel = mode == common::FootnotesModeFloatRenumbered ? displayText : label;
        if (shownLabel.empty()) shownLabel = displayText;
        if (shownLabel.empty()) shownLabel = std::to_string(number);
        if (!md()) return Bracketed(shownLabel);
        std::string anchor = markdownAnchor(linkID);
        // The "note-" prefix must match the anchors that renderEndnotes gives its headings.
        std::string target = anchor.empty() ? std::string() : escapeMDURL("note-" + anchor);
        return refAnchor + "[" + EscapePipes(MarkdownFootnoteLabel(shownLabel, renderedText, useRenderedText)) +
               "](#" + target + ")";
    }

    // Outside the float modes plain output keeps the reference text just as the book has it,
    // without added brackets.
    if (!md() || !present) return text;
    // No "note-" prefix here: in this mode the notes are rendered as sections, whose headings
    // carry the section id as their anchor.
    return refAnchor + "[" + EscapePipes(MarkdownFootnoteLabel(label, renderedText, useRenderedText)) + "](#" +
           escapeMDURL(markdownAnchor(linkID)) + ")";
}

}  // namespace zevo::convert::text
