// The style resolver: the book's named PDF styles over the built-in defaults, built
// once per book from the parsed stylesheets and read-only afterwards. Rules apply in
// the order of the sheets and of the rules within them (no specificity); each maps
// its selector onto fixed style names. Layout asks it for the style of every block
// (the cascade) and for the page margins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/debug.h"
#include "convert/pdf/model/styles.h"
#include "convert/pdf/styles/defaults.h"
#include "convert/pdf/styles/pseudo.h"
#include "css/model.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::styles {

class pdfStyleTracer;

// Drop-cap settings of one parent style.
inline constexpr std::int64_t pdfDropcapDefaultChars = 1;
inline constexpr std::int64_t pdfDropcapDefaultLines = 3;
inline constexpr std::int64_t pdfDropcapMinLines = 2;
inline constexpr std::int64_t pdfDropcapMaxLines = 10;

struct pdfDropcapCSSConfig {
    std::int64_t Chars = pdfDropcapDefaultChars;
    std::int64_t Lines = pdfDropcapDefaultLines;

    bool operator==(const pdfDropcapCSSConfig&) const = default;
};

// The ::before and ::after texts of one style name.
struct pdfPseudoElementContent {
    std::string Before;
    std::string After;

    bool operator==(const pdfPseudoElementContent&) const = default;
};

// What applying one sheet took: every top-level rule and every rule of a matching
// media block, and the style names they wrote.
struct pdfStylesheetStats {
    std::int64_t Rules = 0;
    std::int64_t Styles = 0;
};

class pdfStyleResolver {
public:
    pdfStyleMap styles;    // the named styles: the defaults, changed by the book's rules
    pdfStyleMap defaults;  // the built-in defaults, never changed
    std::map<std::string, pdfDropcapCSSConfig, std::less<>> dropcaps;  // by parent style name
    std::map<std::string, pdfPseudoElementContent, std::less<>> pseudoContent;  // by style name
    // The book's CSS as re-serialised, sheet after sheet separated by one newline (the
    // debug file "book.stylesheet.css").
    std::string parsedStylesheetCSS;
    // At least one parsed stylesheet was applied.
    bool hasParsedStylesheet = false;
    utils::log::Logger log;
    std::shared_ptr<pdfStyleTracer> tracer;  // may be absent or disabled

    // ---- building ----

    // Applies a sheet's rules (and those of its matching media blocks) in order, after
    // collecting its drop-cap rules.
    pdfStylesheetStats applyStylesheet(const css::Stylesheet& sheet);
    void detectDropcapPatterns(const css::Stylesheet& sheet);
    // Applies one rule to every style name its selector maps to; the number of names.
    std::int64_t applyRule(const css::Rule& rule);
    // Collects the ::before and ::after texts of the sheet's rules (those of matching
    // media blocks included) that have a quoted content; the warnings, one for every
    // other property of such a rule in ascending order of its name.
    std::vector<std::string> extractPseudoContent(const css::Stylesheet& sheet);
    // Sets the before (PseudoBefore) or after (PseudoAfter) text of a style name; a
    // blank name or an empty text changes nothing.
    void registerPseudoContent(std::string_view styleName, css::PseudoElement pseudo, std::string content);
    // The fixes made once after every sheet is applied.
    void applyPDFStyleAdjustments();
    // Records every named style as a default, in ascending order of the names, when
    // the resolver has a tracer.
    void traceDefaults() const;

    // ---- debugging ----

    // One flat record per named style, in ascending order of the names.
    std::vector<model::pdfDebugResolvedStyle> debugStyles() const;

    // ---- the cascade ----

    // The whole style of a block: it reads the block's kind, depth, style name, classes
    // and context classes, and nothing else of it (the page layout resolves each such
    // combination once).
    model::pdfBlockResolvedStyle styleForBlock(const model::pdfTextBlock& block) const;
    // The named style, else the named "p", else the built-in "p".
    model::pdfBlockResolvedStyle namedStyle(std::string_view name) const;
    // The built-in style, else the built-in "p".
    model::pdfBlockResolvedStyle defaultStyle(std::string_view name) const;
    // What "html" and "body" pass down to every block.
    model::paragraphStyle rootParagraphStyle() const;
    model::pdfBlockResolvedStyle applyRootInheritedParagraphDefaults(model::pdfBlockResolvedStyle style) const;
    // The font size the block's containers give it.
    double inheritedFontSizeForBlock(const model::pdfTextBlock& block) const;
    // The style the block would have from its element alone.
    model::pdfBlockResolvedStyle tagStyleForBlock(const model::pdfTextBlock& block) const;
    // The tag style with the paragraph fields and the summed side margins of every
    // container around the block.
    model::pdfBlockResolvedStyle contextInheritedBlockStyle(const model::pdfBlockResolvedStyle& tagStyle,
                                                            const model::pdfTextBlock& block) const;
    // The container's values for every field the block's own style left as its tag's.
    model::pdfBlockResolvedStyle applyContextInheritedBlockDefaults(model::pdfBlockResolvedStyle style,
                                                                    const model::pdfBlockResolvedStyle& tagStyle,
                                                                    const model::pdfTextBlock& block) const;
    // The ancestor "--" candidate names of the block that exist among the named styles.
    std::vector<std::string> contextDescendantStyleNames(const model::pdfTextBlock& block) const;

    // ---- pseudo-element content ----

    // The texts of the first class of the list that has any.
    pdfPseudoContentMatch pseudoContentForClasses(std::string_view classes) const;

    // ---- the page ----

    // The page's content margins: left and right in MarginLeft and MarginRight, top and
    // bottom in SpaceBefore and SpaceAfter, each on top of the page engine's own.
    model::pdfBlockResolvedStyle pageStyle() const;
    // The part of the page's side margins that the root styles give (left, right).
    std::pair<double, double> rootHorizontalMargins() const;

private:
    model::pdfBlockResolvedStyle tagStyleForBlock(const model::pdfTextBlock& block, double inheritedFontSize,
                                                  const model::paragraphStyle& root) const;
    model::pdfBlockResolvedStyle applyRootInheritedParagraphDefaults(model::pdfBlockResolvedStyle style,
                                                                     const model::paragraphStyle& root) const;
    model::pdfBlockResolvedStyle contextInheritedBlockStyle(const model::pdfBlockResolvedStyle& tagStyle,
                                                            const model::pdfTextBlock& block,
                                                            double inheritedFontSize) const;
    double inheritedFontSizeForBlock(const model::pdfTextBlock& block, double rootSize) const;
    const model::pdfBlockResolvedStyle* find(std::string_view name) const;
};

// debugStyles of the resolver; none without one.
std::vector<model::pdfDebugResolvedStyle> pdfDebugStyles(const pdfStyleResolver* resolver);

// The rules of a sheet with the rules of every media block whose query holds in
// place, in order.
std::vector<const css::Rule*> pdfStylesheetRules(const css::Stylesheet& sheet);

// The seed of a style name no rule has written yet: the style's values without any
// explicit flag or relative form.
model::pdfBlockResolvedStyle pdfStyleSeedWithoutExplicitFlags(model::pdfBlockResolvedStyle style);

// The base of a "-first", "-next" or "-break" variant name, or "".
std::string_view pdfVariantBaseStyleName(std::string_view name);

// The book's stylesheets, each parsed once (none without a book). Sheets of another
// type than CSS and blank sheets are skipped.
std::vector<model::pdfParsedStylesheet> parsePDFStylesheets(const fb2::FictionBook* book, const utils::log::Logger& log);

// The resolver of a book's parsed stylesheets; tracer may be absent or disabled.
std::shared_ptr<pdfStyleResolver> newPDFStyleResolverFromParsed(const std::vector<model::pdfParsedStylesheet>& sheets,
                                                                std::shared_ptr<pdfStyleTracer> tracer,
                                                                const utils::log::Logger& log);

// The built-in defaults alone (no adjustments).
std::shared_ptr<pdfStyleResolver> newPDFBaseStyleResolver(std::shared_ptr<pdfStyleTracer> tracer,
                                                          const utils::log::Logger& log);

// The resolver of a book's stylesheets, or of the defaults alone without a book.
std::shared_ptr<pdfStyleResolver> newPDFStyleResolver(const fb2::FictionBook* book,
                                                      std::shared_ptr<pdfStyleTracer> tracer = nullptr,
                                                      const utils::log::Logger& log = {});

}  // namespace zevo::convert::pdf::styles
