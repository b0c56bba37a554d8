/*
 * Builds the table of named styles that the rest of the resolver reads. It starts as a copy of the
 * built-in defaults, and each parsed sheet then adds its pseudo-element texts, its drop-cap
 * patterns and its rules, in that order. Since a rule changes what earlier ones left, the sequence
 * of sheets and rules decides the outcome. The final adjustments run once, after the last sheet.
 * Without a book the process stops at the bare defaults.
 */
#include "convert/pdf/styles/resolver.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/strings.h"
#include "convert/pdf/styles/declarations.h"
#include "convert/pdf/styles/selectors.h"
#include "convert/pdf/styles/trace.h"
#include "css/parser.h"

namespace zevo::convert::pdf::styles {

namespace m = model;
namespace ulog = utils::log;

namespace {

// Every media name holds for PDF output, the Kindle ones included.
constexpr css::MediaContext kPDFMedia{true, true, true};

// Rounds to the nearest whole number and holds it within the limits: 3.2 gives 3, 0.4 gives 2 and
// 25 gives 10. Clamping comes before the cast, so a huge value cannot overflow the integer.
std::int64_t clampPDFDropcapLines(double fontSize) {
    const double lines = std::trunc(fontSize + 0.5);
    return static_cast<std::int64_t>(
        std::clamp(lines, static_cast<double>(pdfDropcapMinLines), static_cast<double>(pdfDropcapMaxLines)));
}

// The class decides when there is one, then the element, and the raw text only when both are
// empty. Class and raw text must match exactly, while the element matches in either case.
bool NamesDropcap(const css::Selector& s) {
    if (!s.Class.empty()) return s.Class == "dropcap";
    if (!s.Element.empty()) return common::AsciiLower(s.Element) == "dropcap";
    return s.Raw == "dropcap";
}

}  // namespace

// The pointers lead into the sheet, which must outlive the list and stay unchanged while it is
// used.
std::vector<const css::Rule*> pdfStylesheetRules(const css::Stylesheet& sheet) {
    std::vector<const css::Rule*> out;
    for (const auto& item : sheet.Items) {
        if (item.Rule) {
            out.push_back(&*item.Rule);
        } else if (item.MediaBlock && item.MediaBlock->Query.Evaluate(kPDFMedia)) {
            for (const auto& r : item.MediaBlock->Rules) out.push_back(&r);
        }
    }
    return out;
}

// A style seeded from "p" takes over its values, but they must not look as if the book had set
// them on the new name. Left in place, a flag would make a merge treat a copied value as an
// explicit override.
m::pdfBlockResolvedStyle pdfStyleSeedWithoutExplicitFlags(m::pdfBlockResolvedStyle s) {
    auto& p = s.Paragraph;
    p.FontSizeSpec = p.LineHeightSpec = p.LetterSpacingSpec = p.FirstLineIndentSpec = {};
    s.SpaceBeforeSpec = s.SpaceAfterSpec = s.MarginLeftSpec = s.MarginRightSpec = {};
    s.PaddingTopSpec = s.PaddingRightSpec = s.PaddingBottomSpec = s.PaddingLeftSpec = {};
    p.HasBold = p.HasItalic = p.HasFirstLineIndent = p.HasAlign = p.HasVerticalAlign = false;
    p.HasUnderline = p.HasStrikethrough = p.HasPreserveSpace = p.HasNoWrap = p.HasHyphenation = false;
    s.HasSpaceBefore = s.HasSpaceAfter = s.HasKeepTogether = false;
    s.HasPageBreakBefore = s.HasPageBreakAfter = s.HasHidden = false;
    return s;
}

void pdfStyleResolver::traceDefaults() const {
    if (!tracer) return;
    for (const auto& [name, style] : styles) tracer->traceDefault(name, style);
}

void pdfStyleResolver::detectDropcapPatterns(const css::Stylesheet& sheet) {
    for (const css::Rule* rule : pdfStylesheetRules(sheet)) {
        const css::Selector& sel = rule->Selector;
        // Only a drop-cap selector with an ancestor tells which parent style gets the drop cap.
        if (!sel.Ancestor || !NamesDropcap(sel)) continue;
        const auto parents = pdfSelectorStyleNames(*sel.Ancestor);
        if (parents.empty()) continue;
        const css::Value* size = rule->Properties.Get("font-size");
        const css::Value none;
        const css::Value& fontSize = size != nullptr ? *size : none;
        // A missing, zero or negative font size gives the default of three lines.
        const std::int64_t lines = fontSize.Value > 0 ? clampPDFDropcapLines(fontSize.Value) : pdfDropcapDefaultLines;
        for (const auto& parent : parents) {
            // A later rule for the same parent replaces the earlier setting.
            dropcaps[parent] = pdfDropcapCSSConfig{pdfDropcapDefaultChars, lines};
            log.Debug("Detected drop cap pattern", {ulog::String("parent", parent), ulog::Float("font-size", fontSize.Value),
                                                    ulog::String("unit", fontSize.Unit), ulog::Int("lines", lines)});
            if (tracer) tracer->traceDropcapPattern(sel.Raw, parent, fontSize, pdfDropcapDefaultChars, lines);
        }
    }
}

std::int64_t pdfStyleResolver::applyRule(const css::Rule& rule) {
    // The content text of such a rule is collected by extractPseudoContent. Applying its
    // properties here would style the element itself.
    if (rule.Selector.Pseudo != css::PseudoNone) {
        if (tracer) tracer->traceIgnoredRule(rule.Selector, rule.Properties);
        return 0;
    }
    const auto names = pdfSelectorStyleNames(rule.Selector);
    if (names.empty()) {
        if (tracer) tracer->traceIgnoredRule(rule.Selector, rule.Properties);
        return 0;
    }
    if (tracer) tracer->traceRule(rule.Selector, rule.Properties, names);
    for (const auto& name : names) {
        auto it = styles.find(name);
        // A name not yet in the table starts from "p" as it stands at this moment, so a "p" rule
        // further down does not change the seed afterwards. A name already there keeps what
        // earlier rules gave it.
        m::pdfBlockResolvedStyle before =
            it != styles.end() ? it->second : pdfStyleSeedWithoutExplicitFlags(namedStyle("p"));
        m::pdfBlockResolvedStyle after = applyPDFStyleProperties(before, rule.Properties);
        if (tracer) tracer->traceStyleUpdate(name, before, after);
        if (it != styles.end()) {
            it->second = std::move(after);
        } else {
            styles.emplace(name, std::move(after));
        }
    }
    // Counts writes rather than distinct names: two rules for one name add two to the statistics.
    return static_cast<std::int64_t>(names.size());
}

pdfStylesheetStats pdfStyleResolver::applyStylesheet(const css::Stylesheet& sheet) {
    pdfStylesheetStats stats;
    // Walks the whole sheet before any rule is applied; it fills only the drop-cap table and
    // leaves the styles alone.
    detectDropcapPatterns(sheet);
    for (const auto& item : sheet.Items) {
        if (item.Rule) {
            ++stats.Rules;
            stats.Styles += applyRule(*item.Rule);
        } else if (item.MediaBlock) {
            const auto& block = *item.MediaBlock;
            const bool matched = block.Query.Evaluate(kPDFMedia);
            if (tracer) tracer->traceMedia(block.Query.Raw, matched, static_cast<std::int64_t>(block.Rules.size()));
            // The block is traced before this test, so a skipped one still appears in the trace,
            // but its rules are not counted.
            if (!matched) continue;
            for (const auto& rule : block.Rules) {
                ++stats.Rules;
                stats.Styles += applyRule(rule);
            }
        }
    }
    return stats;
}

std::vector<m::pdfParsedStylesheet> parsePDFStylesheets(const fb2::FictionBook* book, const ulog::Logger& log) {
    std::vector<m::pdfParsedStylesheet> out;
    if (book == nullptr) return out;
    const css::Parser parser = css::NewParser(log);
    for (const fb2::Stylesheet& sheet : book->Stylesheets) {
        // A sheet without a type is taken as CSS; a stated type is compared without regard to
        // case.
        if (!sheet.Type.empty() && !common::EqualFoldAscii(sheet.Type, "text/css")) continue;
        if (common::TrimSpace(sheet.Data).empty()) continue;
        // The entry keeps the address of the book's sheet, so the book must outlive the result.
        out.push_back(m::pdfParsedStylesheet{&sheet, parser.Parse(sheet.Data, "pdf stylesheet")});
    }
    return out;
}

std::shared_ptr<pdfStyleResolver> newPDFBaseStyleResolver(std::shared_ptr<pdfStyleTracer> tracer,
                                                          const ulog::Logger& log) {
    auto r = std::make_shared<pdfStyleResolver>();
    r->log = log;
    r->tracer = std::move(tracer);
    r->defaults = defaultPDFStyles();
    // The table is a copy, so rules can change it while defaults keeps the values that merges
    // compare against.
    r->styles = r->defaults;
    r->traceDefaults();
    return r;
}

std::shared_ptr<pdfStyleResolver> newPDFStyleResolverFromParsed(const std::vector<m::pdfParsedStylesheet>& sheets,
                                                                std::shared_ptr<pdfStyleTracer> tracer,
                                                                const ulog::Logger& log) {
    auto r = newPDFBaseStyleResolver(std::move(tracer), log);
    std::string collected;
    std::int64_t warnings = 0, rules = 0, written = 0;
    for (const auto& sheet : sheets) {
        // The separator is added only when something is already collected, so the text never
        // starts with it.
        if (!collected.empty()) collected += '\n';
        std::ostringstream text;
        sheet.parsed.WriteTo(text);
        collected += text.str();
        r->hasParsedStylesheet = true;

        const auto pseudoWarnings = r->extractPseudoContent(sheet.parsed);
        const auto stats = r->applyStylesheet(sheet.parsed);
        for (const auto& w : sheet.parsed.Warnings) log.Debug("CSS conversion warning", {ulog::String("warning", w)});
        for (const auto& w : pseudoWarnings) log.Debug("CSS conversion warning", {ulog::String("warning", w)});
        warnings += static_cast<std::int64_t>(sheet.parsed.Warnings.size() + pseudoWarnings.size());
        rules += stats.Rules;
        written += stats.Styles;
    }
    if (r->hasParsedStylesheet) {
        r->parsedStylesheetCSS = std::move(collected);
        log.Debug("CSS styles loaded",
                  {ulog::Int("rules", rules), ulog::Int("styles", written), ulog::Int("warnings", warnings),
                   ulog::Int("pseudo_content", static_cast<std::int64_t>(r->pseudoContent.size()))});
    }
    log.Info("CSS stylesheets processed",
             {ulog::Int("stylesheets", static_cast<std::int64_t>(sheets.size())), ulog::Int("warnings", warnings)});
    // Waits for the last sheet because the adjustments need the final values. It runs for an empty
    // list too, so a book without CSS still gets adjusted styles, unlike the base resolver.
    r->applyPDFStyleAdjustments();
    return r;
}

std::shared_ptr<pdfStyleResolver> newPDFStyleResolver(const fb2::FictionBook* book,
                                                      std::shared_ptr<pdfStyleTracer> tracer,
                                                      const ulog::Logger& log) {
    if (book != nullptr) return newPDFStyleResolverFromParsed(parsePDFStylesheets(book, log), std::move(tracer), log);
    return newPDFBaseStyleResolver(std::move(tracer), log);
}

}  // namespace zevo::convert::pdf::styles
