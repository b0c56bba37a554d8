#include "convert/pdf/layout/dropcaps.h"

#include <algorithm>
#include <cmath>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/layout/inline_layout.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/merge.h"

namespace zevo::convert::pdf::layout {

namespace {

constexpr std::string_view kDropcapClass = "dropcap";
constexpr int kActiveDropcapMaxLines = 20;

int runeCount(std::string_view s) {
    int count = 0;
    for (std::size_t i = 0, n = 0; i < s.size(); i += n, ++count) common::utf8::Decode(s, i, n);
    return count;
}

double positiveOr(double v, double fallback) { return v > 0 ? v : fallback; }

}  // namespace

pdfDropcapRuns splitPDFDropcapRuns(std::span<const model::pdfInlineRun> runs) {
    pdfDropcapRuns out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const model::pdfInlineRun& r = runs[i];
        if (r.Text.empty()) continue;
        if (!inlineRunHasStyleClass(kDropcapClass, r)) break;
        const std::size_t size = pdfDropcapTextSize(r.Text);
        out.Run = r;
        out.Run.Text = r.Text.substr(0, size);
        out.Body.assign(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(i));
        if (size < r.Text.size()) {
            model::pdfInlineRun rest = r;
            rest.Text = r.Text.substr(size);
            rest.StyleClasses = removeInlineRunStyleClass(r.StyleClasses, kDropcapClass);
            out.Body.push_back(std::move(rest));
        }
        out.Body.insert(out.Body.end(), runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, runs.end());
        out.OK = true;
        return out;
    }
    out.Body.assign(runs.begin(), runs.end());
    return out;
}

int clampPDFDropcapLines(int lines) {
    return std::clamp(lines, static_cast<int>(styles::pdfDropcapMinLines), static_cast<int>(styles::pdfDropcapMaxLines));
}

int pdfDropcapLineCount(const styles::pdfStyleResolver* resolver, const model::pdfTextBlock& block,
                        const model::paragraphStyle& style) {
    if (style.FontSizeSpec.Set && style.FontSizeSpec.Value > 0) {
        const double rounded = std::floor(style.FontSizeSpec.Value + 0.5);
        return clampPDFDropcapLines(static_cast<int>(std::min(rounded, 1000.0)));
    }
    if (resolver != nullptr) {
        for (std::string_view c : splitStyleClasses(block.StyleClasses)) {
            auto it = resolver->dropcaps.find(c);
            if (it != resolver->dropcaps.end() && it->second.Lines > 0)
                return clampPDFDropcapLines(static_cast<int>(std::min<std::int64_t>(it->second.Lines, 1000)));
        }
    }
    return static_cast<int>(styles::pdfDropcapDefaultLines);
}

double pdfDropcapPaddingRight(const styles::pdfStyleResolver* resolver, const model::pdfInlineRun& run,
                              double fontSize) {
    if (resolver == nullptr) return 0;
    std::vector<std::string> names;
    for (std::string_view c : splitStyleClasses(run.StyleClasses)) names.emplace_back(c);
    for (std::string& n : inlineRunContextDescendantStyleNames(resolver, run)) names.push_back(std::move(n));
    const double p = resolver->namedStyle("p").PaddingRight;
    const double f = positiveOr(fontSize, model::pdfRootFontSize);
    double pad = 0;
    for (const std::string& name : names) {
        auto it = resolver->styles.find(name);
        if (it == resolver->styles.end()) continue;
        const model::pdfBlockResolvedStyle& st = it->second;
        if (st.PaddingRightSpec.Set) {
            pad = styles::pdfResolveCSSLengthSpec(st.PaddingRightSpec, f);
        } else if (st.PaddingRight != p) {
            pad = st.PaddingRight;
        }
    }
    return pad;
}

double pdfDropcapRenderFontSize(double reservedHeight) {
    if (reservedHeight <= 0) return model::pdfRootFontSize;
    return 0.9 * reservedHeight / 0.76;
}

std::string pdfDropcapBodyText(std::span<const model::pdfInlineRun> bodyRuns) {
    std::string text = plainInlineRunText(bodyRuns);
    if (common::TrimSpace(text).empty()) return "";
    return text;
}

common::Result<std::optional<pdfDropcapLayout>> buildPDFDropcapLayout(const model::pdfDocumentSpec& doc,
                                                                      const styles::pdfStyleResolver* resolver,
                                                                      const model::pdfTextBlock& block,
                                                                      const model::paragraphStyle& base,
                                                                      std::span<const model::pdfInlineRun> runs,
                                                                      double firstBaselineY) {
    pdfDropcapRuns split = splitPDFDropcapRuns(runs);
    if (!split.OK || common::TrimSpace(split.Run.Text).empty()) return std::optional<pdfDropcapLayout>{};
    pdfDropcapLayout d;
    d.BodyText = pdfDropcapBodyText(split.Body);
    const model::paragraphStyle runStyle = inlineRunParagraphStyle(resolver, base, split.Run);
    d.Lines = pdfDropcapLineCount(resolver, block, runStyle);
    const double lineHeight = positiveOr(base.LineHeight, model::pdfRootLineHeight);
    const double fontSize = positiveOr(base.FontSize, model::pdfRootFontSize);
    d.ReservedHeight = std::max(lineHeight, fontSize) * d.Lines;
    d.PaddingRight = pdfDropcapPaddingRight(resolver, split.Run, runStyle.FontSize);
    d.Style = runStyle;
    d.Style.FontSize = pdfDropcapRenderFontSize(d.ReservedHeight);
    d.Style.FontSizeSpec = {};
    d.Style.LineHeight = d.ReservedHeight;
    d.Style.LineHeightSpec = {};
    d.Style.LineHeightExplicit = true;
    auto font = fonts::fontForStyle(doc.Fonts.get(), d.Style);
    if (!font) return common::Fail(font.error());
    auto shaped = fonts::shapeTextWithCache(doc.TextShapers.get(), font->first, split.Run.Text);
    if (!shaped) return common::Fail(shaped.error());
    const double width = model::shapedWidthPoints(shaped->Glyphs, d.Style.FontSize, d.Style.LetterSpacing);
    d.TopY = firstBaselineY + 0.76 * base.FontSize;
    d.BaselineY = d.TopY - 0.76 * d.Style.FontSize;
    d.BottomY = d.TopY - 0.9 * d.ReservedHeight;
    d.Fragment.Text = std::move(*shaped);
    d.Fragment.Width = width;
    d.Fragment.FontSize = d.Style.FontSize;
    d.Fragment.LetterSpacing = d.Style.LetterSpacing;
    d.Fragment.FontKey = font->second;
    d.Fragment.Color = d.Style.Color;
    d.Fragment.Underline = d.Style.Underline;
    d.Fragment.Strikethrough = d.Style.Strikethrough;
    d.Fragment.LinkHref = split.Run.LinkHref;
    d.Fragment.AnchorID = split.Run.AnchorID;
    d.ExclusionWidth = d.PaddingRight + width;
    d.BodySearchOffset = runeCount(split.Run.Text);
    d.Run = std::move(split.Run);
    d.BodyRuns = std::move(split.Body);
    return std::optional<pdfDropcapLayout>(std::move(d));
}

bool pdfLineOverlapsDropcap(double lineY, double lineHeight, double fontSize, const pdfActiveDropcap& active) {
    return active.BottomY < lineY + fontSize && active.TopY > lineY - std::max(lineHeight - fontSize, 0.0);
}

model::paragraphLineShape pdfActiveDropcapShape(const pdfActiveDropcap* active, int page,
                                                const model::pdfTextBlock& block, double firstBaselineY,
                                                const model::paragraphStyle& style) {
    model::paragraphLineShape shape;
    if (active == nullptr || active->Page != page || block.Kind != model::pdfBlockParagraph ||
        active->ExclusionWidth <= 0)
        return shape;
    const double f = positiveOr(style.FontSize, model::pdfRootFontSize);
    const double h = std::max(positiveOr(style.LineHeight, model::pdfRootLineHeight), f);
    if (h <= 0) return shape;
    for (int i = 0; i < kActiveDropcapMaxLines; ++i) {
        const double lineY = firstBaselineY - h * i;
        if (pdfLineOverlapsDropcap(lineY, h, f, *active)) {
            shape.InitialInsets.push_back(active->ExclusionWidth);
        } else if (lineY + style.FontSize < active->BottomY) {
            break;
        } else {
            shape.InitialInsets.push_back(0);
        }
    }
    while (!shape.InitialInsets.empty() && shape.InitialInsets.back() == 0) shape.InitialInsets.pop_back();
    return shape;
}

}  // namespace zevo::convert::pdf::layout
