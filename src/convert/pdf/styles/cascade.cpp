// The block cascade: every block's style from the built-in default of its name, the
// root styles, its named style, its containers, its own classes, its element-and-class
// styles and its descendant styles.
#include <algorithm>

#include "convert/pdf/styles/merge.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/selectors.h"

namespace zevo::convert::pdf::styles {

namespace m = model;

namespace {

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// It is the last resort of namedStyle and defaultStyle when even "p" has no entry.
const m::pdfBlockResolvedStyle& BuiltinParagraph() {
    static const m::pdfBlockResolvedStyle p = intrinsicParagraphPDFStyle();
    return p;
}

}  // namespace

// Looks up the exact name and returns null on a miss, with no fallback to "p", so callers can tell
// a style that exists from one that does not. The pointer leads into the styles map and holds only
// while that entry stays there.
const m::pdfBlockResolvedStyle* pdfStyleResolver::find(std::string_view name) const {
    const auto it = styles.find(name);
    return it == styles.end() ? nullptr : &it->second;
}

// Unlike find, this yields a style for an unknown name too: first "p" from styles, then the
// built-in paragraph.
m::pdfBlockResolvedStyle pdfStyleResolver::namedStyle(std::string_view name) const {
    if (const auto* s = find(name)) return *s;
    if (const auto* s = find("p")) return *s;
    return BuiltinParagraph();
}

// Takes the same fallback path as namedStyle, but through the defaults map. The result serves as
// the baseline that tells a changed value from an untouched one.
m::pdfBlockResolvedStyle pdfStyleResolver::defaultStyle(std::string_view name) const {
    if (auto it = defaults.find(name); it != defaults.end()) return it->second;
    if (auto it = defaults.find("p"); it != defaults.end()) return it->second;
    return BuiltinParagraph();
}

// Starts from the html default and lays the html style and then the body style over it, each
// passed with its own default as the baseline. Body goes second so that it can override html. The
// rhythm step needs the merged result and so comes last.
m::paragraphStyle pdfStyleResolver::rootParagraphStyle() const {
    const m::paragraphStyle htmlDefault = defaultStyle("__html__").Paragraph;
    const m::paragraphStyle bodyDefault = defaultStyle("__body__").Paragraph;
    m::paragraphStyle base = htmlDefault;
    base = mergePDFInheritedParagraphStyle(std::move(base), namedStyle("__html__").Paragraph, htmlDefault);
    base = mergePDFInheritedParagraphStyle(std::move(base), namedStyle("__body__").Paragraph, bodyDefault);
    return normalizePDFDefaultCSSRootRhythm(std::move(base));
}

m::pdfBlockResolvedStyle pdfStyleResolver::applyRootInheritedParagraphDefaults(m::pdfBlockResolvedStyle style) const {
    return applyRootInheritedParagraphDefaults(std::move(style), rootParagraphStyle());
}

// Treats a value equal to the body default as untouched and replaces it with the root value. With
// a body default of 12 and a root size of 14, a block at 12 becomes 14, while a heading at 24
// keeps its 24. The caller passes root in so that one computed root can serve several calls.
m::pdfBlockResolvedStyle pdfStyleResolver::applyRootInheritedParagraphDefaults(m::pdfBlockResolvedStyle style,
                                                                               const m::paragraphStyle& root) const {
    const m::paragraphStyle rd = defaultStyle("__body__").Paragraph;
    auto& p = style.Paragraph;
    if (p.FontFamily == rd.FontFamily) p.FontFamily = root.FontFamily;
    // The Has flag protects a value that was set on purpose but happens to equal the default. Flag
    // and value are copied together so that later steps see where the value stands.
    if (p.Bold == rd.Bold && !p.HasBold) p.Bold = root.Bold, p.HasBold = root.HasBold;
    if (p.Italic == rd.Italic && !p.HasItalic) p.Italic = root.Italic, p.HasItalic = root.HasItalic;
    // Size has no flag here, so equality alone decides. The spec moves along with the size;
    // otherwise a relative spec from one source would describe a size from another.
    if (p.FontSize == rd.FontSize) p.FontSize = root.FontSize, p.FontSizeSpec = root.FontSizeSpec;
    if (p.LineHeight == rd.LineHeight && !p.LineHeightExplicit) {
        p.LineHeight = root.LineHeight;
        p.LineHeightSpec = root.LineHeightSpec;
        p.LineHeightExplicit = root.LineHeightExplicit;
    }
    if (p.LetterSpacing == rd.LetterSpacing) p.LetterSpacing = root.LetterSpacing, p.LetterSpacingSpec = root.LetterSpacingSpec;
    if (p.FirstLineIndent == rd.FirstLineIndent && !p.HasFirstLineIndent) {
        p.FirstLineIndent = root.FirstLineIndent;
        p.FirstLineIndentSpec = root.FirstLineIndentSpec;
        p.HasFirstLineIndent = root.HasFirstLineIndent;
    }
    if (p.Align == rd.Align && !p.HasAlign) p.Align = root.Align, p.HasAlign = root.HasAlign;
    if (p.Color == rd.Color) p.Color = root.Color;
    if (p.PreserveSpace == rd.PreserveSpace && !p.HasPreserveSpace) {
        p.PreserveSpace = root.PreserveSpace, p.HasPreserveSpace = root.HasPreserveSpace;
    }
    if (p.NoWrap == rd.NoWrap && !p.HasNoWrap) p.NoWrap = root.NoWrap, p.HasNoWrap = root.HasNoWrap;
    if (p.Hyphenation == rd.Hyphenation && !p.HasHyphenation) {
        p.Hyphenation = root.Hyphenation, p.HasHyphenation = root.HasHyphenation;
    }
    return style;
}

double pdfStyleResolver::inheritedFontSizeForBlock(const m::pdfTextBlock& block) const {
    return inheritedFontSizeForBlock(block, rootParagraphStyle().FontSize);
}

// Walks the container classes in list order, carrying a running size. From a root of 10, a class
// with a fixed 14 moves it to 14, a class still at the "p" default leaves it there, and a class
// with a relative spec is then resolved against 14. Classes without a style are passed over.
double pdfStyleResolver::inheritedFontSizeForBlock(const m::pdfTextBlock& block, double rootSize) const {
    double size = rootSize;
    const double fallback = defaultStyle("p").Paragraph.FontSize;
    const std::string name = pdfStyleNameForBlock(block);
    for (std::string_view cls : pdfStyleClassList(block.ContextClasses)) {
        // The block's own style is merged separately in styleForBlock, so counting it here as a
        // container would apply its size twice.
        if (cls == name) continue;
        const auto* entry = find(cls);
        if (entry == nullptr) continue;
        // The relative spec is tested first, because the stored points were worked out against
        // another font size and do not fit this nesting.
        if (entry->Paragraph.FontSizeSpec.Set) {
            size = pdfResolveCSSFontSizeSpec(entry->Paragraph.FontSizeSpec, size);
        } else if (entry->Paragraph.FontSize != fallback) {
            size = entry->Paragraph.FontSize;
        }
    }
    // A zero or negative result would collapse every length based on it, so the root font size
    // takes its place.
    return size > 0 ? size : m::pdfRootFontSize;
}

m::pdfBlockResolvedStyle pdfStyleResolver::tagStyleForBlock(const m::pdfTextBlock& block) const {
    const m::paragraphStyle root = rootParagraphStyle();
    return tagStyleForBlock(block, inheritedFontSizeForBlock(block, root.FontSize), root);
}

// Builds the style the block's tag alone would give. The named style is compared with def as it
// was before the root values went in, so that inherited root values are not mistaken for
// differences made by the named style.
m::pdfBlockResolvedStyle pdfStyleResolver::tagStyleForBlock(const m::pdfTextBlock& block, double inheritedFontSize,
                                                            const m::paragraphStyle& root) const {
    const std::string tagName = pdfTagStyleNameForBlock(block);
    const m::pdfBlockResolvedStyle def = defaultStyle(tagName);
    return mergePDFStyleOverridesWithFont(applyRootInheritedParagraphDefaults(def, root), namedStyle(tagName), def,
                                          inheritedFontSize);
}

m::pdfBlockResolvedStyle pdfStyleResolver::contextInheritedBlockStyle(const m::pdfBlockResolvedStyle& tagStyle,
                                                                      const m::pdfTextBlock& block) const {
    return contextInheritedBlockStyle(tagStyle, block, inheritedFontSizeForBlock(block));
}

// Folds the containers' inherited text values into the tag style and adds up their side margins.
// Containers with left margins of 20 and 10 give a MarginLeft of 30, which replaces the tag's own
// margin and is not added to it. With no container classes the tag style comes back unchanged.
m::pdfBlockResolvedStyle pdfStyleResolver::contextInheritedBlockStyle(const m::pdfBlockResolvedStyle& tagStyle,
                                                                      const m::pdfTextBlock& block,
                                                                      double inheritedFontSize) const {
    m::pdfBlockResolvedStyle style = tagStyle;
    double left = 0, right = 0;
    bool hasLeft = false, hasRight = false;
    const std::string name = pdfStyleNameForBlock(block);
    const auto classes = pdfStyleClassList(block.ContextClasses);
    if (classes.empty()) return style;
    const m::pdfBlockResolvedStyle fallback = namedStyle("p");
    for (std::string_view cls : classes) {
        if (cls == name) continue;
        const auto* ctx = find(cls);
        if (ctx == nullptr) continue;
        style.Paragraph = mergePDFInheritedParagraphStyle(std::move(style.Paragraph), ctx->Paragraph, fallback.Paragraph);
        // Relative margins need a font size to resolve against, and this one is worked out for
        // each container from its own style and the inherited size.
        const double fs = pdfContextRelativeLengthFontSize(*ctx, fallback, inheritedFontSize);
        if (ctx->MarginLeftSpec.Set) {
            left += pdfResolveCSSLengthSpec(ctx->MarginLeftSpec, fs);
            hasLeft = true;
        } else if (ctx->MarginLeft != fallback.MarginLeft) {
            // The whole margin is added, not its difference from "p"; the comparison only decides
            // whether the container set one.
            left += ctx->MarginLeft;
            hasLeft = true;
        }
        if (ctx->MarginRightSpec.Set) {
            right += pdfResolveCSSLengthSpec(ctx->MarginRightSpec, fs);
            hasRight = true;
        } else if (ctx->MarginRight != fallback.MarginRight) {
            right += ctx->MarginRight;
            hasRight = true;
        }
    }
    // The flags keep a sum of zero, such as 10 and -10, apart from the case where no container set
    // a margin.
    if (hasLeft) style.MarginLeft = left;
    if (hasRight) style.MarginRight = right;
    return style;
}

// Compares the style with the tag style field by field. An equal field was not changed by the
// block's own named style, so it takes the container value; a different one stays. With a tag size
// of 12 and a container size of 14, a block at 12 becomes 14 and one at 16 keeps 16. It must run
// before the class merges in styleForBlock, so that classes can still override inherited values.
m::pdfBlockResolvedStyle pdfStyleResolver::applyContextInheritedBlockDefaults(m::pdfBlockResolvedStyle style,
                                                                              const m::pdfBlockResolvedStyle& tagStyle,
                                                                              const m::pdfTextBlock& block) const {
    const m::pdfBlockResolvedStyle ctx = contextInheritedBlockStyle(tagStyle, block);
    auto& p = style.Paragraph;
    const auto& t = tagStyle.Paragraph;
    const auto& c = ctx.Paragraph;
    if (p.FontFamily == t.FontFamily) p.FontFamily = c.FontFamily;
    if (p.FontSize == t.FontSize) p.FontSize = c.FontSize;
    if (p.LetterSpacing == t.LetterSpacing) p.LetterSpacing = c.LetterSpacing;
    if (p.Color == t.Color) p.Color = c.Color;
    if (p.Bold == t.Bold) p.Bold = c.Bold, p.HasBold = c.HasBold;
    if (p.Italic == t.Italic) p.Italic = c.Italic, p.HasItalic = c.HasItalic;
    if (p.LineHeight == t.LineHeight && !p.LineHeightExplicit) {
        p.LineHeight = c.LineHeight;
        p.LineHeightExplicit = c.LineHeightExplicit;
    }
    if (p.FirstLineIndent == t.FirstLineIndent) p.FirstLineIndent = c.FirstLineIndent, p.HasFirstLineIndent = c.HasFirstLineIndent;
    if (p.Align == t.Align) p.Align = c.Align, p.HasAlign = c.HasAlign;
    if (p.PreserveSpace == t.PreserveSpace) p.PreserveSpace = c.PreserveSpace, p.HasPreserveSpace = c.HasPreserveSpace;
    if (p.NoWrap == t.NoWrap) p.NoWrap = c.NoWrap, p.HasNoWrap = c.HasNoWrap;
    if (p.Hyphenation == t.Hyphenation) p.Hyphenation = c.Hyphenation, p.HasHyphenation = c.HasHyphenation;

    // Margins nest and so add up instead of one replacing the other. With a tag margin of 0 and
    // containers totalling 30, a block margin of 0 becomes 30 and one of 10 becomes 40.
    if (style.MarginLeft == tagStyle.MarginLeft) {
        style.MarginLeft = ctx.MarginLeft;
    } else if (ctx.MarginLeft != tagStyle.MarginLeft) {
        style.MarginLeft += ctx.MarginLeft;
    }
    if (style.MarginRight == tagStyle.MarginRight) {
        style.MarginRight = ctx.MarginRight;
    } else if (ctx.MarginRight != tagStyle.MarginRight) {
        style.MarginRight += ctx.MarginRight;
    }
    return style;
}

// Pairs each ancestor with each selector candidate as "ancestor--candidate", for example
// "__body__--p", and keeps the names that have a style. The order matters, because styleForBlock
// merges the results one after another and later ones override earlier ones.
std::vector<std::string> pdfStyleResolver::contextDescendantStyleNames(const m::pdfTextBlock& block) const {
    // The two root names head the list, so a block without containers can still match html and
    // body descendant styles.
    std::vector<std::string_view> ancestors = {"__html__", "__body__"};
    for (std::string_view cls : pdfStyleClassList(block.ContextClasses)) {
        if (ancestors.back() != cls) ancestors.push_back(cls);
    }
    const auto candidates = pdfSelectorCandidatesForBlock(block);
    std::vector<std::string> out;
    std::string name;
    for (std::string_view a : ancestors) {
        for (const auto& c : candidates) {
            name.assign(a).append("--").append(c);
            if (find(name) == nullptr) continue;
            // Only a repeat right after its twin is dropped; the same name further on stays, as
            // its position affects the merge order.
            if (out.empty() || out.back() != name) out.push_back(name);
        }
    }
    return out;
}

// Computes the final style in layers, from the weakest to the strongest: default with root values,
// named style, containers, own classes, element-and-class styles, descendant styles. Moving a
// layer changes which declaration wins. Root and inherited size are computed once here and passed
// down.
m::pdfBlockResolvedStyle pdfStyleResolver::styleForBlock(const m::pdfTextBlock& block) const {
    const std::string name = pdfStyleNameForBlock(block);
    const m::pdfBlockResolvedStyle def = defaultStyle(name);
    const m::paragraphStyle root = rootParagraphStyle();
    const double inheritedFontSize = inheritedFontSizeForBlock(block, root.FontSize);
    const m::pdfBlockResolvedStyle tagStyle = tagStyleForBlock(block, inheritedFontSize, root);

    m::pdfBlockResolvedStyle style = applyRootInheritedParagraphDefaults(def, root);
    style = mergePDFStyleOverridesWithFont(std::move(style), namedStyle(name), def, inheritedFontSize);
    style = applyContextInheritedBlockDefaults(std::move(style), tagStyle, block);

    // Class styles are compared with the "p" style, not with the block's own default, so a value a
    // class shares with "p" counts as not set by it.
    const m::pdfBlockResolvedStyle classFallback = namedStyle("p");
    for (std::string_view cls : pdfStyleClassList(block.StyleClasses)) {
        const auto* classStyle = find(cls);
        if (classStyle == nullptr) continue;
        // The order of the tests matters: a class that meets both this one and the container test
        // gets the context merge.
        if (shouldSkipContextInheritedMargins(block, cls)) {
            style = mergePDFContextStyleOverrides(std::move(style), *classStyle, classFallback, inheritedFontSize);
        } else if (pdfContainerStyleClass(cls)) {
            style = mergePDFContainerStyleOverrides(std::move(style), *classStyle, classFallback, inheritedFontSize);
        } else {
            style = mergePDFStyleOverridesWithFont(std::move(style), *classStyle, classFallback, inheritedFontSize);
        }
    }
    for (const auto& n : pdfElementClassStyleNames(block)) {
        if (const auto* s = find(n)) style = mergePDFStyleOverridesWithFont(std::move(style), *s, classFallback, inheritedFontSize);
    }
    for (const auto& n : contextDescendantStyleNames(block)) {
        if (const auto* s = find(n)) style = mergePDFStyleOverridesWithFont(std::move(style), *s, classFallback, inheritedFontSize);
    }
    // Runs after the merges, so depth decides the indent of a contents entry whatever its styles
    // say. Depth 1 gives 0 and depth 3 gives twice the root font size; the max turns a negative
    // product into 0.
    if (block.Kind == m::pdfBlockTOCEntry) {
        style.Paragraph.FirstLineIndent = std::max(m::pdfRootFontSize * (block.Depth - 1), 0.0);
    }
    // The implicit line height comes last because by now no further merge can change the font
    // size.
    return injectPDFImplicitLineHeight(std::move(style), def);
}

}  // namespace zevo::convert::pdf::styles
