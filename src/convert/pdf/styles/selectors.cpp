/*
 * Turns CSS selectors and layout blocks into strings that meet by plain text equality, so both
 * sides have to spell a name the same way. On the selector side pdfSelectorStyleNames is the entry
 * point: it hands descendant selectors to pdfDescendantSelectorStyleNames, which calls back into
 * it for the ancestor. On the block side pdfElementTagForBlock picks an element tag from the
 * block's kind, and the tag-based names and candidates are built on that tag. Nothing here keeps
 * state, so calls may come in any order.
 */
#include "convert/pdf/styles/selectors.h"

#include <algorithm>
#include <array>

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::convert::pdf::styles {

namespace {

std::string Lower(std::string_view s) { return common::AsciiLower(s); }

// Looks only at the last name pushed: "a", "a" becomes one entry, while "a", "b", "a" keeps all
// three. The order of the list is never changed.
void PushUnlessRepeat(std::vector<std::string>& out, std::string name) {
    if (out.empty() || out.back() != name) out.push_back(std::move(name));
}

// Expects a name already in lower case. Elements such as div, span, a, html and body are left out,
// so a descendant selector ending in one of them has no target.
bool IsTargetElement(std::string_view lower) {
    static constexpr std::array<std::string_view, 12> names = {"p",  "h1", "h2", "h3", "h4",  "h5",
                                                               "h6", "td", "th", "img", "code", "table"};
    return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace

// The views point into the caller's text, which must outlive the result. An empty or blank list
// gives an empty vector.
std::vector<std::string_view> pdfStyleClassList(std::string_view classes) {
    std::vector<std::string_view> out;
    // start holds the offset of the name being read; npos means the scan is between names, so a
    // run of spaces pushes nothing.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < classes.size()) {
        std::size_t size = 1;
        const char32_t r = common::utf8::Decode(classes, i, size);
        if (common::IsSpace(r)) {
            if (start != std::string_view::npos) out.push_back(classes.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        // Steps by the width of the decoded character, so white space of several bytes is passed
        // as a whole and never splits a name in the middle.
        i += size;
    }
    // A name that runs to the end of the text has no space after it to close it, so it is pushed
    // here.
    if (start != std::string_view::npos) out.push_back(classes.substr(start));
    return out;
}

// The comparison ignores ASCII case, so the class "TD" collides just as "td" does.
bool pdfSelectorClassCollidesWithElement(std::string_view cls) {
    static constexpr std::array<std::string_view, 17> names = {"a",  "p",  "h1",  "h2",   "h3",   "h4",
                                                               "h5", "h6", "td",  "th",   "div",  "img",
                                                               "html", "span", "body", "code", "table"};
    const std::string lower = Lower(cls);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

// The dot keeps a rule for class "p" apart from the style of the element p. The class keeps its
// own case: "P" becomes ".P".
std::string pdfClassSelectorStyleName(std::string_view cls) {
    if (pdfSelectorClassCollidesWithElement(cls)) return "." + std::string(cls);
    return std::string(cls);
}

// Names the rightmost part of a descendant selector: "td.num" gives "td.num", a bare class gives
// itself. An element outside the target list gives nothing even with a class, so "div.note" has no
// target here.
std::vector<std::string> pdfDescendantSelectorTargets(const css::Selector& s) {
    const std::string element = Lower(s.Element);
    if (!element.empty() && !s.Class.empty()) {
        if (IsTargetElement(element)) return {element + "." + s.Class};
        return {};
    }
    if (!element.empty()) {
        if (IsTargetElement(element)) return {element};
        return {};
    }
    if (!s.Class.empty()) return {s.Class};
    return {};
}

// Pairs each ancestor name with each target. "h1 p" gives "body-title-header--p",
// "chapter-title-header--p" and "toc-title--p", as h1 stands for three styles. A longer chain
// recurses through the ancestor: ".a .b p" gives "a--b--p". If either side has no names, the whole
// selector has none.
std::vector<std::string> pdfDescendantSelectorStyleNames(const css::Selector& s) {
    if (!s.Ancestor) return {};
    const auto ancestors = pdfSelectorStyleNames(*s.Ancestor);
    const auto targets = pdfDescendantSelectorTargets(s);
    std::vector<std::string> out;
    if (ancestors.empty() || targets.empty()) return out;
    for (const auto& a : ancestors) {
        for (const auto& t : targets) PushUnlessRepeat(out, a + "--" + t);
    }
    return out;
}

std::vector<std::string> pdfSelectorStyleNames(const css::Selector& s) {
    // Must come first: the branches below look only at the last part and would apply the rule
    // without its ancestor condition.
    if (s.Ancestor) return pdfDescendantSelectorStyleNames(s);
    const std::string element = Lower(s.Element);
    if (!element.empty() && !s.Class.empty()) {
        // For other elements the element is dropped, so "p.note" and "h2.note" both write the
        // style "note". Only img keeps its element in the name.
        if (element == "img") return {"img." + s.Class};
        return {s.Class};
    }
    if (!s.Class.empty()) return {pdfClassSelectorStyleName(s.Class)};
    if (element == "p") return {"p"};
    if (element == "h1") return {"body-title-header", "chapter-title-header", "toc-title"};
    // The size test comes first, so both characters exist when they are read. h2 to h6 share one
    // style name, so rules for them land on the same style.
    if (element.size() == 2 && element[0] == 'h' && element[1] >= '2' && element[1] <= '6') {
        return {"section-title-header"};
    }
    if (element == "img") return {"image"};
    if (element == "code") return {"code"};
    if (element == "html") return {"__html__"};
    if (element == "body") return {"__body__"};
    if (element == "table") return {"table"};
    if (element == "td" || element == "th") return {element};
    return {};
}

std::string_view pdfHeadingStyleName(int depth) {
    return depth <= 1 ? "chapter-title-header" : "section-title-header";
}

// The result for a table cell without a style name is "p", through the default case; its td or th
// tag comes from pdfElementTagForBlock instead.
std::string pdfStyleNameForBlock(const model::pdfTextBlock& b) {
    if (!b.StyleName.empty()) return b.StyleName.str();
    switch (b.Kind) {
        case model::pdfBlockHeading: return std::string(pdfHeadingStyleName(b.Depth));
        case model::pdfBlockSubtitle: return "section-subtitle";
        case model::pdfBlockPoem: return "verse";
        case model::pdfBlockTextAuthor: return "text-author";
        case model::pdfBlockEmptyLine: return "emptyline";
        case model::pdfBlockImage: return "image";
        case model::pdfBlockTOCEntry: return "toc-item";
        case model::pdfBlockTable: return "table";
        default: return "p";
    }
}

std::string pdfElementTagForBlock(const model::pdfTextBlock& b) {
    switch (b.Kind) {
        case model::pdfBlockParagraph:
        case model::pdfBlockSubtitle:
        case model::pdfBlockPoem:
        case model::pdfBlockTextAuthor:
        case model::pdfBlockTOCEntry: return "p";
        // Depth is forced into the range of HTML headings: 0 becomes "h1" and 9 becomes "h6".
        case model::pdfBlockHeading: return "h" + std::to_string(std::clamp(b.Depth, 1, 6));
        // An image block carrying any other style name is treated as a paragraph, so img rules do
        // not reach it through its tag.
        case model::pdfBlockImage: return b.StyleName.empty() || b.StyleName == "image" ? "img" : "p";
        case model::pdfBlockTable: return "table";
        case model::pdfBlockTableCell: return b.StyleName == "th" ? "th" : "td";
        default: return "";
    }
}

// Goes by the tag and ignores the block's own style name, which counts only when there is no tag.
std::string pdfTagStyleNameForBlock(const model::pdfTextBlock& b) {
    const std::string tag = pdfElementTagForBlock(b);
    if (tag.empty()) return pdfStyleNameForBlock(b);
    if (tag == "p") return "p";
    if (tag == "h1") return "chapter-title-header";
    // h1 has already returned, so this takes h2 to h6; any depth above 1 would give the same name.
    if (tag[0] == 'h') return std::string(pdfHeadingStyleName(2));
    if (tag == "img") return "image";
    return tag;  // td, th, table
}

// A p block with classes "p note" gives "p", "p.p", "note", "p.note": the class "p" directly
// follows the equal tag and is dropped.
std::vector<std::string> pdfSelectorCandidatesForBlock(const model::pdfTextBlock& b) {
    const std::string tag = pdfElementTagForBlock(b);
    std::vector<std::string> out;
    if (!tag.empty()) out.push_back(tag);
    for (std::string_view cls : pdfStyleClassList(b.StyleClasses)) {
        PushUnlessRepeat(out, std::string(cls));
        if (!tag.empty()) PushUnlessRepeat(out, tag + "." + std::string(cls));
    }
    return out;
}

std::vector<std::string> pdfElementClassStyleNames(const model::pdfTextBlock& b) {
    const std::string tag = pdfElementTagForBlock(b);
    std::vector<std::string> out;
    if (tag.empty()) return out;
    for (std::string_view cls : pdfStyleClassList(b.StyleClasses)) PushUnlessRepeat(out, tag + "." + std::string(cls));
    return out;
}

bool pdfContainerStyleClass(std::string_view cls) {
    static constexpr std::array<std::string_view, 9> names = {"cite",     "poem",       "stanza",
                                                              "epigraph", "footnote",   "annotation",
                                                              "body-title", "chapter-title", "section-title"};
    return std::find(names.begin(), names.end(), cls) != names.end();
}

// Searches only the context; that cls is among the block's own classes is for the caller to
// ensure. Classes outside the container list return false at once, without splitting the context.
// Both comparisons are case-sensitive.
bool shouldSkipContextInheritedMargins(const model::pdfTextBlock& b, std::string_view cls) {
    if (!pdfContainerStyleClass(cls)) return false;
    const auto context = pdfStyleClassList(b.ContextClasses);
    return std::find(context.begin(), context.end(), cls) != context.end();
}

}  // namespace zevo::convert::pdf::styles
