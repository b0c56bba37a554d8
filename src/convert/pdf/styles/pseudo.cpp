/*
 * Takes quoted texts from ::before and ::after rules and puts them around inline runs. While the
 * resolver is built, each sheet's texts are stored in pseudoContent under the style names of their
 * selectors. Later the runs' classes are looked up in that map, and a text goes in only at the
 * edge of a run group. Blocks and footnotes pass through the same run function, while reference
 * labels take the texts directly. Nothing marks a run as decorated, so a second pass over the same
 * runs would insert the texts again.
 */
#include "convert/pdf/styles/pseudo.h"

#include <fmt/format.h>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/selectors.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

namespace {

// Calls fn with every class of a white-space separated list, in order, until it
// returns true; true when it did.
template <typename Fn>
bool AnyClass(std::string_view classes, Fn&& fn) {
    // start is npos between classes and the offset of the current class inside one. Stepping by
    // the decoded size keeps i on character boundaries, so white space of several bytes also
    // separates classes.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < classes.size()) {
        std::size_t size = 1;
        const char32_t r = common::utf8::Decode(classes, i, size);
        if (common::IsSpace(r)) {
            if (start != std::string_view::npos && fn(classes.substr(start, i - start))) return true;
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += size;
    }
    // A class that runs to the end of the list has no white space after it to trigger the call in
    // the loop. An empty list, or one that ends in white space, leaves start at npos and gives
    // false.
    return start != std::string_view::npos && fn(classes.substr(start));
}

// Compares whole classes, so "note" is not found in a list that holds only "notes".
bool HasClass(std::string_view classes, std::string_view cls) {
    return AnyClass(classes, [cls](std::string_view c) { return c == cls; });
}

bool HasPseudoContent(const pdfStyleResolver* r) { return r != nullptr && !r->pseudoContent.empty(); }

}  // namespace

// White space outside the quotes is dropped but kept inside them: a raw value of "* " in quotes
// gives an asterisk and a space. The size check also turns away a lone quote character, which
// would otherwise pass as its own closing quote. Callers take an empty result as no content.
std::string pdfParseCSSContent(const css::Value& value) {
    const std::string_view t = common::TrimSpace(value.Raw);
    if (t.size() < 2 || t == "none" || t == "normal") return {};
    const char q = t.front();
    if ((q != '"' && q != '\'') || t.back() != q) return {};
    return std::string(t.substr(1, t.size() - 2));
}

std::vector<std::string> pdfStyleResolver::extractPseudoContent(const css::Stylesheet& sheet) {
    std::vector<std::string> warnings;
    for (const css::Rule* rule : pdfStylesheetRules(sheet)) {
        const css::Selector& sel = rule->Selector;
        if (sel.Pseudo == css::PseudoNone) continue;
        const css::Value* content = rule->Properties.Get("content");
        // A pseudo-element rule without a usable content text is passed over whole, so its other
        // properties raise no warning either.
        if (content == nullptr) continue;
        std::string text = pdfParseCSSContent(*content);
        if (text.empty()) continue;
        // The declarations iterate in ascending order of their names, so the warnings
        // come in the same order on every run.
        for (const auto& [name, value] : rule->Properties) {
            if (name == "content") continue;
            warnings.push_back(
                fmt::format("pseudo-element {} has property {} which will be ignored (only 'content' is supported)",
                            common::Quote(sel.Raw), common::Quote(name)));
        }
        // A selector can map to several style names, and each gets its own copy of the text.
        for (const std::string& styleName : pdfSelectorStyleNames(sel)) registerPseudoContent(styleName, sel.Pseudo, text);
    }
    return warnings;
}

// The two sides are stored independently, so one rule can give a name its before text and another
// its after text. For the same side the later call replaces the earlier text, which lets later
// rules win.
void pdfStyleResolver::registerPseudoContent(std::string_view styleName, css::PseudoElement pseudo,
                                             std::string content) {
    if (common::TrimSpace(styleName).empty() || content.empty()) return;
    if (pseudo != css::PseudoBefore && pseudo != css::PseudoAfter) return;
    auto it = pseudoContent.find(styleName);
    if (it == pseudoContent.end()) it = pseudoContent.emplace(std::string(styleName), pdfPseudoElementContent{}).first;
    (pseudo == css::PseudoBefore ? it->second.Before : it->second.After) = std::move(content);
}

// The result holds views into classes and into the pseudoContent map, so both must outlive it and
// the matching entry must not change meanwhile. With "a b" where only b has a text, Class is "b";
// once a class matches, the ones after it are not consulted, even if they would supply a missing
// side.
pdfPseudoContentMatch pdfStyleResolver::pseudoContentForClasses(std::string_view classes) const {
    pdfPseudoContentMatch out;
    if (pseudoContent.empty()) return out;
    AnyClass(classes, [&](std::string_view cls) {
        auto it = pseudoContent.find(cls);
        if (it == pseudoContent.end() || (it->second.Before.empty() && it->second.After.empty())) return false;
        out = pdfPseudoContentMatch{cls, it->second.Before, it->second.After, true};
        return true;
    });
    return out;
}

bool pdfPseudoContentSameGroup(std::string_view cls, const m::pdfInlineRun& left, const m::pdfInlineRun& right) {
    return left.LinkHref == right.LinkHref && left.FootnoteID == right.FootnoteID &&
           HasClass(left.StyleClasses, cls) && HasClass(right.StyleClasses, cls);
}

bool pdfStartsPseudoContentGroup(const std::vector<m::pdfInlineRun>& runs, std::size_t index, std::string_view cls) {
    return index == 0 || !pdfPseudoContentSameGroup(cls, runs[index - 1], runs[index]);
}

bool pdfEndsPseudoContentGroup(const std::vector<m::pdfInlineRun>& runs, std::size_t index, std::string_view cls) {
    // Comparing index + 1 with the size also holds for an empty list, where size minus one would
    // wrap around.
    return index + 1 >= runs.size() || !pdfPseudoContentSameGroup(cls, runs[index], runs[index + 1]);
}

// Takes the runs by value and hands them back, so callers can move them through. With before "["
// and after "]", two linked runs "1" and "2" of one group become "[1" and "2]", while a run that
// stands alone gets both texts.
std::pair<std::vector<m::pdfInlineRun>, bool> applyPDFPseudoContentToInlineRuns(std::vector<m::pdfInlineRun> runs,
                                                                                 const pdfStyleResolver* resolver) {
    if (!HasPseudoContent(resolver) || runs.empty()) return {std::move(runs), false};
    // Only texts change, and groups are decided by links, footnotes and classes, so
    // the runs can be decorated where they stand.
    bool changed = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const pdfPseudoContentMatch p = resolver->pseudoContentForClasses(runs[i].StyleClasses);
        if (!p.Found) continue;
        // p.Class points into the run's classes, which stay as they are.
        if (!p.Before.empty() && pdfStartsPseudoContentGroup(runs, i, p.Class)) {
            runs[i].Text = p.Before + runs[i].Text;
            changed = true;
        }
        if (!p.After.empty() && pdfEndsPseudoContentGroup(runs, i, p.Class)) {
            runs[i].Text += p.After;
            changed = true;
        }
    }
    return {std::move(runs), changed};
}

std::vector<m::pdfTextBlock> applyPDFPseudoContentToBlocks(std::vector<m::pdfTextBlock> blocks,
                                                           const pdfStyleResolver* resolver) {
    if (!HasPseudoContent(resolver)) return blocks;
    for (m::pdfTextBlock& b : blocks) {
        if (b.Runs.empty()) continue;
        auto [runs, changed] = applyPDFPseudoContentToInlineRuns(std::move(b.Runs), resolver);
        // The runs were moved out of the block, so they must go back before the changed test, or
        // an untouched block would lose them.
        b.Runs = std::move(runs);
        if (!changed) continue;
        std::string text;
        for (const auto& r : b.Runs) text += r.Text;
        // Only the block's Text is trimmed; the runs keep their outer white space, so the two can
        // differ there.
        b.Text = std::string(common::TrimSpace(text));
    }
    return blocks;
}

m::pdfPrintedFootnotes applyPDFPseudoContentToPrintedFootnotes(m::pdfPrintedFootnotes footnotes,
                                                               const pdfStyleResolver* resolver) {
    if (!HasPseudoContent(resolver) || footnotes.empty()) return footnotes;
    for (auto& [id, note] : footnotes) {
        note.TitleBlocks = applyPDFPseudoContentToBlocks(std::move(note.TitleBlocks), resolver);
        note.BodyBlocks = applyPDFPseudoContentToBlocks(std::move(note.BodyBlocks), resolver);
    }
    return footnotes;
}

// No group test applies here, since the label is treated as one whole: "12" with before "[" and
// after "]" gives "[12]". An absent resolver or a class list without texts gives a plain copy.
std::string pdfDecoratedFootnoteReferenceLabel(const pdfStyleResolver* resolver, std::string_view classes,
                                               std::string_view label) {
    if (!HasPseudoContent(resolver)) return std::string(label);
    const pdfPseudoContentMatch p = resolver->pseudoContentForClasses(classes);
    if (!p.Found) return std::string(label);
    std::string out;
    out.reserve(p.Before.size() + label.size() + p.After.size());
    out.append(p.Before).append(label).append(p.After);
    return out;
}

}  // namespace zevo::convert::pdf::styles
