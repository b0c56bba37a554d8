/*
 * Turns one CSS rule into one KFX style definition and a list of warnings. ConvertRule names the
 * style from the selector, passes the declarations through normalizeCSSProperties and hands each
 * survivor to convertProperty, which picks a conversion from the property's table row, or goes by
 * name to the shorthand and special-property methods. Values converted here are written through
 * store, which applies the merge rules to the property set being built. After the last
 * declaration, resolveMarginAuto replaces the auto margins still in that set. The converter itself
 * holds just a logger and a borrowed tracer, so converting a rule changes nothing in it.
 */
#include "convert/kfx/style/css_converter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/strings.h"
#include "common/strmap.h"
#include "convert/kfx/model/css.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/style/css_values.h"
#include "convert/kfx/style/merge.h"
#include "convert/kfx/style/selectors.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
namespace m = model;

namespace {

using C = cssConversion;

// Symbols given by number for the table below. A wrong number would compile and file the value
// under another property without any message.
constexpr KFXSymbol kFloat = KFXSymbol(140), kDropcapLines = KFXSymbol(125), kDropcapChars = KFXSymbol(126),
                    kBorderStyle = KFXSymbol(88), kBorderWeight = KFXSymbol(93), kBorderColor = KFXSymbol(83),
                    kTableBorderCollapse = KFXSymbol(150), kBorderSpacingVertical = KFXSymbol(456),
                    kBorderSpacingHorizontal = KFXSymbol(457), kSpecial = m::SymbolSpecialHandling;

// Prefixed and plain spellings share a symbol, so both declarations of a pair end up merging on
// one KFX property. The array size is part of the type: a new row needs the count raised, and a
// count above the number of rows would leave rows with empty names. Row order has no effect on
// conversion, which follows the order of the rule's declarations.
constexpr std::array<cssPropertyRow, 67> kProperties = {{
    {"font-size", m::SymFontSize, C::FontSize},
    {"font-weight", m::SymFontWeight, C::FontWeight},
    {"font-style", m::SymFontStyle, C::FontStyle},
    {"font-family", m::SymFontFamily, C::FontFamily},
    {"line-height", m::SymLineHeight, C::LineHeight},
    {"letter-spacing", m::SymLetterspacing, C::Generic},
    {"color", m::SymTextColor, C::Color},
    {"background-color", m::SymFillColor, C::Color},
    {"text-indent", m::SymTextIndent, C::TextIndent},
    {"text-align", m::SymTextAlignment, C::TextAlign},
    {"hyphens", KFXSymbol(127), C::Hyphens},
    {"-webkit-hyphens", KFXSymbol(127), C::Hyphens},
    {"margin-top", m::SymMarginTop, C::Length},
    {"margin-bottom", m::SymMarginBottom, C::Length},
    {"margin-left", m::SymMarginLeft, C::Length},
    {"margin-right", m::SymMarginRight, C::Length},
    {"padding-top", m::SymPaddingTop, C::Length},
    {"padding-left", m::SymPaddingLeft, C::Length},
    {"padding-bottom", m::SymPaddingBottom, C::Length},
    {"padding-right", m::SymPaddingRight, C::Length},
    {"space-before", m::SymSpaceBefore, C::Generic},
    {"space-after", m::SymSpaceAfter, C::Generic},
    {"width", m::SymWidth, C::Generic},
    {"height", m::SymHeight, C::Generic},
    {"min-width", m::SymMinWidth, C::Generic},
    {"max-height", m::SymMaxHeight, C::Generic},
    {"max-width", m::SymMaxWidth, C::Generic},
    {"border-style", kBorderStyle, C::Generic},
    {"border-width", kBorderWeight, C::Generic},
    {"border-color", kBorderColor, C::Color},
    {"writing-mode", m::SymWritingMode, C::WritingMode},
    {"-webkit-writing-mode", m::SymWritingMode, C::WritingMode},
    {"text-orientation", m::SymTextOrientation, C::TextOrientation},
    {"text-combine", m::SymTextCombine, C::TextCombine},
    {"text-combine-upright", m::SymTextCombine, C::TextCombine},
    {"text-emphasis-style", m::SymTextEmphasisStyle, C::EmphasisStyle},
    {"-webkit-text-emphasis-style", m::SymTextEmphasisStyle, C::EmphasisStyle},
    {"text-emphasis-color", m::SymTextEmphasisColor, C::Color},
    {"-webkit-text-emphasis-color", m::SymTextEmphasisColor, C::Color},
    {"text-decoration", kSpecial, C::Special},
    {"vertical-align", kSpecial, C::Special},
    {"text-emphasis-position", kSpecial, C::Special},
    {"-webkit-text-emphasis-position", kSpecial, C::Special},
    {"white-space", kSpecial, C::Special},
    {"float", kFloat, C::Float},
    {"clear", m::SymFloatClear, C::Clear},
    {"page-break-before", kSpecial, C::Special},
    {"page-break-after", kSpecial, C::Special},
    {"page-break-inside", kSpecial, C::Special},
    {"break-before", kSpecial, C::Special},
    {"break-after", kSpecial, C::Special},
    {"break-inside", kSpecial, C::Special},
    {"yj-break-before", m::SymYjBreakBefore, C::YjBreak},
    {"yj-break-after", m::SymYjBreakAfter, C::YjBreak},
    {"dropcap-lines", kDropcapLines, C::Generic},
    {"dropcap-chars", kDropcapChars, C::Generic},
    {"border-collapse", kTableBorderCollapse, C::Generic},
    {"table-border-collapse", kTableBorderCollapse, C::BorderCollapse},
    {"border-spacing-vertical", kBorderSpacingVertical, C::Length},
    {"border-spacing-horizontal", kBorderSpacingHorizontal, C::Length},
    {"underline", m::SymUnderline, C::DecorationFlag},
    {"overline", m::SymOverline, C::DecorationFlag},
    {"strikethrough", m::SymStrikethrough, C::DecorationFlag},
    {"baseline-style", m::SymBaselineStyle, C::BaselineStyle},
    {"margin", kSpecial, C::Shorthand},
    {"padding", kSpecial, C::Shorthand},
    {"border", kSpecial, C::Shorthand},
}};

// Built on first use and then shared. The rows it points to live in the static table, so the
// pointers handed out stay valid for the whole run.
const common::StringMap<const cssPropertyRow*>& PropertyIndex() {
    static const auto* index = [] {
        // The map is never freed, so a lookup made while static objects are being destroyed still
        // works.
        auto* rows = new common::StringMap<const cssPropertyRow*>();
        for (const auto& row : kProperties) rows->emplace(std::string(row.css), &row);
        return rows;
    }();
    return *index;
}

// Longhand names only: a zero in the margin or padding shorthand is not dropped and reaches
// expandShorthand, and zeros of other properties, such as text-indent, are kept too.
constexpr std::array<std::string_view, 9> kZeroValueProps = {
    "font-size",   "margin-top",     "margin-bottom", "margin-left", "margin-right",
    "padding-top", "padding-bottom", "padding-left",  "padding-right"};
// Tags for which text-decoration: none is kept as a declaration with an effect. The names are
// lower case because the lookup is an exact match.
constexpr std::array<std::string_view, 7> kTextDecorationControlTags = {"u", "a", "ins", "del", "s", "strike", "br"};

// Exact, case-sensitive scan; callers must fold the case first where it can vary.
template <std::size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view s) {
    for (auto x : set)
        if (x == s) return true;
    return false;
}

// Together with IsHorizontal this decides the unit in setDimensionProperty. A symbol in neither
// group, such as a border spacing, keeps px and pt as they are.
bool IsVertical(KFXSymbol s) {
    return s == m::SymMarginTop || s == m::SymMarginBottom || s == m::SymPaddingTop || s == m::SymPaddingBottom;
}
bool IsHorizontal(KFXSymbol s) {
    return s == m::SymMarginLeft || s == m::SymMarginRight || s == m::SymPaddingLeft || s == m::SymPaddingRight;
}

// False both when the property is absent and when it holds something other than a symbol, so a
// numeric margin is never taken for auto.
bool HoldsAuto(const m::StructValue& props, KFXSymbol sym) {
    const m::Value* v = props.Find(sym);
    const auto* s = v ? v->As<m::SymbolValue>() : nullptr;
    return s != nullptr && s->id == m::SymAuto;
}

// The colour warning's name: the emphasis colour is one name for both spellings.
std::string_view ColorWarningName(std::string_view property) {
    return property == "-webkit-text-emphasis-color" ? std::string_view("text-emphasis-color") : property;
}

// A bare zero with no raw text, keyword or unit looks the same as an unset value and counts as
// empty; a zero with a unit does not.
bool WhollyEmpty(const css::Value& v) { return v.Raw.empty() && v.Keyword.empty() && v.Unit.empty() && v.Value == 0; }

// A keyword, when present, decides alone; the raw text is consulted only without one.
bool IsTextDecorationNone(const css::Value& v) {
    if (!v.Keyword.empty()) return common::EqualFoldAscii(common::TrimSpace(v.Keyword), "none");
    return common::EqualFoldAscii(common::TrimSpace(v.Raw), "none");
}

// The shortest text of v as Go's %g writes it: positional for exponents -4 to 5, else
// the digits with an exponent of at least two digits ("1e+06", "1.5e-07").
std::string FormatG(double v) {
    // The scientific form is made first because its exponent decides the layout: 100000 gives
    // exponent 5 and stays positional, 1000000 gives 6 and becomes "1e+06".
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string_view sci(buf, std::size_t(end - buf));
    const auto e = sci.find('e');
    if (e == std::string_view::npos) return std::string(sci);  // inf, nan
    // The copy into a string supplies the terminating null that atoi needs and to_chars does not
    // write.
    const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    if (exp >= -4 && exp < 6) {
        // This overwrites the buffer that sci views, so sci must not be read after this point.
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
        return std::string(buf, std::size_t(end - buf));
    }
    std::string out(sci.substr(0, e));
    out += exp < 0 ? "e-" : "e+";
    const int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
}

}  // namespace

// The span views static storage and may be kept by the caller.
std::span<const cssPropertyRow> cssToKFXPropertyTable() { return kProperties; }

// A null result does not prove a name is unhandled: "display" and "background" have no row, yet
// convertProperty takes them by name.
const cssPropertyRow* cssToKFXProperty(std::string_view name) {
    const auto& index = PropertyIndex();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Raw text wins over the parsed fields, so code that changes Value or Unit must also rewrite a
// non-empty Raw, as normalizeCSSProperties does for ex lengths.
std::string formatCSSValue(const css::Value& val) {
    if (!val.Raw.empty()) return val.Raw;
    if (!val.Keyword.empty()) return val.Keyword;
    if (val.Value == 0 && val.Unit.empty()) return {};
    return FormatG(val.Value) + val.Unit;
}

// A numeric zero without a keyword is dropped whatever its unit.
bool shouldDropZeroValue(std::string_view name, const css::Value& val) {
    if (!In(kZeroValueProps, name) || !val.IsNumeric()) return false;
    if (val.Value == 0 && val.Keyword.empty()) return true;
    // The text comparison catches values that carry a keyword beside a raw zero. Only these five
    // spellings match, after trimming and with case respected.
    const std::string_view raw = common::TrimSpace(val.Raw);
    return raw == "0" || raw == "0px" || raw == "0%" || raw == "0em" || raw == "0rem";
}

// Used for the before and after pictures given to the tracer.
std::map<std::string, std::string> cssValuesToStrings(const css::Properties::Map& src) {
    std::map<std::string, std::string> out;
    for (const auto& [name, v] : src)
        if (auto text = formatCSSValue(v); !text.empty()) out.emplace(name, std::move(text));
    return out;
}

css::Properties::Map normalizeCSSProperties(const css::Properties& props, std::string_view element,
                                            StyleTracer* tracer, std::string_view context) {
    css::Properties::Map out;
    if (props.empty()) return out;
    const std::string lowerElement = common::AsciiLower(element);
    // With no element in the selector, as in a class-only rule, the target tag is unknown, so
    // text-decoration: none is kept.
    const bool dropsNone = !element.empty() && !In(kTextDecorationControlTags, lowerElement);
    bool changed = false;
    for (const auto& [name, v] : props) {
        // The drop tests come before the unit change, so a margin of 0ex is removed rather than
        // turned into 0em.
        if (shouldDropZeroValue(name, v) || WhollyEmpty(v) ||
            (dropsNone && name == "text-decoration" && IsTextDecorationNone(v))) {
            changed = true;
            continue;
        }
        // For example 2ex becomes 0.88em, in the raw text as well when there is any; otherwise
        // formatCSSValue would still report the old length.
        if (v.Unit == "ex") {
            css::Value em = v;
            em.Value = v.Value * 0.44;
            em.Unit = "em";
            if (!em.Raw.empty()) em.Raw = FormatG(em.Value) + "em";
            out.emplace_hint(out.end(), name, std::move(em));
            changed = true;
            continue;
        }
        // Names arrive in ascending order, so the end of the map is the right hint for each
        // insertion.
        out.emplace_hint(out.end(), name, v);
    }
    // The two string maps are built only when a tracer is active, something changed and there is a
    // selector text to file it under.
    if (changed && !context.empty() && TraceEnabled(tracer))
        tracer->TraceNormalize(context, cssValuesToStrings(props.map()), cssValuesToStrings(out));
    return out;
}

// One-sided on purpose of its result: a key found only in before is not reported, so a removed
// property leaves no entry. Equality compares the whole stored value.
m::StructValue diffProps(const m::StructValue& before, const m::StructValue& after) {
    m::StructValue out;
    for (const auto& f : after) {
        const m::Value* old = before.Find(f.key);
        if (old == nullptr || !(*old == f.value)) out.Set(f.key, f.value);
    }
    return out;
}

// Must run after all declarations of the rule, since the alignment depends on both side margins.
// It writes with Set and Delete directly, so the merge rules play no part.
void resolveMarginAuto(m::StructValue& props) {
    for (KFXSymbol side : {m::SymMarginTop, m::SymMarginBottom})
        if (HoldsAuto(props, side)) props.Set(side, m::DimensionValue(0, m::SymUnitEm));
    // Both sides are read before anything is deleted, because the choice of alignment needs the
    // pair.
    const bool left = HoldsAuto(props, m::SymMarginLeft), right = HoldsAuto(props, m::SymMarginRight);
    if (!left && !right) return;
    // An auto left margin takes up the free space and pushes the box right, hence the crossed
    // symbols. An alignment already present is kept.
    if (!props.HasKey(m::SymBoxAlign)) {
        props.Set(m::SymBoxAlign, m::SymbolValue{left && right ? m::SymCenter : left ? m::SymRight : m::SymLeft});
    }
    // The auto margins go even when the alignment was set beforehand, so no auto side margin
    // remains.
    if (left) props.Delete(m::SymMarginLeft);
    if (right) props.Delete(m::SymMarginRight);
}

Converter::Converter(const utils::log::Logger& log) : log_(log.Named("css-converter")) {}

// The single path by which this code's conversions write a property. Calling Set instead would
// skip the merge of two declarations that share a symbol.
void Converter::store(m::StructValue& props, KFXSymbol sym, m::Value v) const {
    mergePropertyWithRules(props, sym, std::move(v), mergeContextInline, tracer_);
}

void Converter::logUnsupportedValue(std::string_view property, const css::Value& value) const {
    const std::string text = formatCSSValue(value);
    // Besides missing values, this also silences a plain unitless zero without raw text, which
    // formats as an empty string.
    if (text.empty()) return;
    log_.Debug("Unsupported CSS value ignored", {utils::log::String("property", property),
                                                 utils::log::String("value", text)});
}

ConversionResult Converter::ConvertRule(const css::Rule& rule) const {
    ConversionResult out;
    out.Style.Name = selectorStyleName(rule.Selector);
    // The map is sorted by name, so "margin" is converted before "margin-left", and
    // "-webkit-hyphens" before "hyphens", whatever their order in the stylesheet.
    const css::Properties::Map props =
        normalizeCSSProperties(rule.Properties, rule.Selector.Element, tracer_, rule.Selector.Raw);
    m::StructValue& kfx = out.Style.Properties;
    const bool tracing = TraceEnabled(tracer_);
    for (const auto& [name, value] : props) {
        if (!tracing) {
            convertProperty(name, value, kfx, out.Warnings);
            continue;
        }
        // The whole property set is copied for each declaration, which is why this path is taken
        // only while tracing.
        const m::StructValue before = kfx;
        convertProperty(name, value, kfx, out.Warnings);
        if (auto diff = diffProps(before, kfx); !diff.Empty()) tracer_->TraceMap(name, "", diff);
    }
    // Runs outside the traced loop, so the alignment and the removed margins do not appear in the
    // TraceMap entries.
    resolveMarginAuto(kfx);
    // The parent comes from the rule's own selector, not its ancestor: the class first, then the
    // element, then the raw text. For "div p.note" that is "note".
    if (rule.Selector.Ancestor) {
        const css::Selector& s = rule.Selector;
        const std::string& base = !s.Class.empty() ? s.Class : !s.Element.empty() ? s.Element : s.Raw;
        // A style must not name itself as its parent, so an equal name leaves Parent unset.
        if (!base.empty() && base != out.Style.Name) out.Style.Parent = base;
    }
    return out;
}

void Converter::convertProperty(std::string_view name, const css::Value& value, m::StructValue& props,
                                std::vector<std::string>& warnings) const {
    // These names are settled before the table lookup; "background" has no row and would otherwise
    // be logged as unknown.
    if (name == "border" || name == "margin" || name == "padding" || name == "background") {
        expandShorthand(name, value, props, warnings);
        return;
    }
    if (name == "display" || name == "break-after" || name == "break-before" || name == "break-inside" ||
        name == "white-space" || name == "vertical-align" || name == "text-decoration" ||
        name == "page-break-after" || name == "page-break-before" || name == "page-break-inside" ||
        name == "text-emphasis-position" || name == "-webkit-text-emphasis-position") {
        convertSpecialProperty(name, value, props);
        return;
    }
    const cssPropertyRow* row = cssToKFXProperty(name);
    // An unknown property costs a debug line only; it adds no entry to the warnings returned to
    // the caller.
    if (row == nullptr) {
        log_.Debug("Unknown CSS property", {utils::log::String("property", name)});
        return;
    }
    const KFXSymbol sym = row->kfx;
    // On failure props stays untouched and the reason goes to the warnings, unlike storeKeyword,
    // which reports only to the debug log.
    const auto storeMeasure = [&](const css::Value& v) {
        if (auto measure = MakeDimensionValue(v)) {
            store(props, sym, std::move(*measure));
        } else {
            warnings.push_back(fmt::format("unable to convert {}: {}", name, measure.error().Message()));
        }
    };
    const auto storeKeyword = [&](std::optional<KFXSymbol> s) {
        if (s) store(props, sym, *s);
        else logUnsupportedValue(name, value);
    };
    // Lower-cased once for the cases that compare words themselves; the Convert functions get the
    // original value.
    const std::string keyword = common::AsciiLower(value.Keyword);
    switch (row->conversion) {
        case C::FontWeight: storeKeyword(ConvertFontWeight(value)); break;
        case C::TextAlign: storeKeyword(ConvertTextAlign(value)); break;
        case C::WritingMode: storeKeyword(ConvertWritingMode(value)); break;
        case C::TextOrientation: storeKeyword(ConvertTextOrientation(value)); break;
        case C::TextCombine: storeKeyword(ConvertTextCombine(value)); break;
        case C::EmphasisStyle: storeKeyword(ConvertTextEmphasisStyle(value)); break;
        case C::Float: storeKeyword(ConvertFloat(value)); break;
        case C::Clear: storeKeyword(ConvertClear(value)); break;
        case C::YjBreak: storeKeyword(convertYjBreak(value)); break;
        case C::BaselineStyle: storeKeyword(ConvertBaselineStyle(value)); break;
        case C::Color:
            if (auto c = ParseColor(value)) {
                store(props, sym, ColorARGB(*c));
            } else {
                warnings.push_back(fmt::format("unable to parse {}: {}", ColorWarningName(name), value.Raw));
            }
            break;
        case C::FontSize:
            // The two factors are inverses, 1.2 and 1/1.2, so one step up and one step down cancel
            // out. Any other non-numeric size is ignored without a message.
            if (keyword == "larger") {
                store(props, sym, m::DimensionValue(1.2, m::SymUnitEm));
            } else if (keyword == "smaller") {
                store(props, sym, m::DimensionValue(0.8333333333333334, m::SymUnitEm));
            } else if (value.IsNumeric()) {
                if (value.Unit == "%") store(props, sym, m::DimensionValue(PercentToRem(value.Value), m::SymUnitRem));
                else if (value.Unit == "em") store(props, sym, m::DimensionValue(value.Value, m::SymUnitEm));
                else storeMeasure(value);
            }
            break;
        case C::FontStyle:
            if (keyword == "italic" || keyword == "oblique") store(props, sym, m::SymItalic);
            else if (keyword == "normal") store(props, sym, m::SymNormal);
            else logUnsupportedValue(name, value);
            break;
        case C::FontFamily:
            // Works from the raw text, and a list that yields no family name stores nothing.
            if (auto family = m::ToKFXFontFamilyFromCSS(value.Raw); !family.empty()) store(props, sym, family);
            break;
        case C::LineHeight:
            if (!value.IsNumeric()) break;
            if (value.Unit.empty() || value.Unit == "lh") store(props, sym, m::DimensionValue(value.Value, m::SymUnitLh));
            else if (value.Unit == "em") store(props, sym, m::DimensionValue(value.Value / 1.2, m::SymUnitLh));
            else storeMeasure(value);
            break;
        case C::TextIndent:
            if (!value.IsNumeric()) break;
            // A number without a unit is stored as a percentage, so a numeric plain 0 becomes 0
            // percent.
            if (value.Unit == "em") store(props, sym, m::DimensionValue(value.Value, m::SymUnitEm));
            else if (value.Unit.empty() || value.Unit == "%")
                store(props, sym, m::DimensionValue(value.Value, m::SymUnitPercent));
            else storeMeasure(value);
            break;
        case C::Hyphens:
            if (keyword == "auto") store(props, sym, m::SymAuto);
            else if (keyword == "none") store(props, sym, m::SymNone);
            else if (keyword == "manual") store(props, sym, m::SymManual);
            else logUnsupportedValue(name, value);
            break;
        case C::DecorationFlag:
            // Anything but "none" switches the line on, including an empty or unknown value.
            store(props, sym,
                  common::EqualFoldAscii(value.Keyword, "none") || common::EqualFoldAscii(value.Raw, "none")
                      ? m::SymNone
                      : m::SymSolid);
            break;
        case C::BorderCollapse: {
            const std::string text = common::AsciiLower(value.Keyword.empty() ? value.Raw : value.Keyword);
            // Stored as a boolean; any other word, such as "separate", gives false.
            store(props, sym, text == "true" || text == "collapse");
            break;
        }
        case C::Length: setDimensionProperty(sym, value, props, warnings); break;
        case C::Generic:
            // A unit or a non-zero number is enough to count as a measure, even when IsNumeric
            // says no. Of the keywords only auto is stored, and inherit is passed over without a
            // log line.
            if (value.IsNumeric() || !value.Unit.empty() || value.Value != 0) {
                storeMeasure(value);
            } else if (!value.Keyword.empty()) {
                if (keyword == "auto") store(props, sym, m::SymAuto);
                else if (keyword != "inherit")
                    log_.Debug("Unhandled keyword value", {utils::log::String("property", name),
                                                           utils::log::String("value", value.Keyword)});
            }
            break;
        case C::Special: convertSpecialProperty(name, value, props); break;
        case C::Shorthand: expandShorthand(name, value, props, warnings); break;
    }
}

void Converter::setDimensionProperty(KFXSymbol sym, const css::Value& value, m::StructValue& props,
                                     std::vector<std::string>& warnings) const {
    // Keywords must be handled before the zero test, since a keyword with a Value of 0 would
    // otherwise be stored as a zero length. Words other than auto are dropped silently.
    if (!value.Keyword.empty() && value.Unit.empty()) {
        if (common::EqualFoldAscii(value.Keyword, "auto")) store(props, sym, m::SymAuto);
        return;
    }
    const bool vertical = IsVertical(sym), horizontal = IsHorizontal(sym);
    // The unit no longer matters for zero, so it is replaced by the usual one for the side and
    // CSSValueToKFX is not called.
    if (value.Value == 0) {
        store(props, sym, m::DimensionValue(0, vertical ? m::SymUnitLh : m::SymUnitEm));
        return;
    }
    const double v = value.Value;
    if (value.Unit == "em") {
        store(props, sym, vertical ? m::DimensionValue(v / 1.2, m::SymUnitLh) : m::DimensionValue(v, m::SymUnitEm));
        return;
    }
    if (value.Unit == "pt") {
        // Points go to pixels (4/3) and then to em at 16 pixels each: 12pt is 16px, or 1em, which
        // a vertical side stores as about 0.833 lh.
        const double em = v * 1.3333333333333333 * 0.0625;
        store(props, sym,
              vertical     ? m::DimensionValue(em / 1.2, m::SymUnitLh)
              : horizontal ? m::DimensionValue(em, m::SymUnitEm)
                           : m::DimensionValue(v, m::SymUnitPt));
        return;
    }
    if (value.Unit == "px") {
        // For example 24px is 1.5em, stored as 1.25 lh on a vertical side, 1.5 em on a horizontal
        // one, and 24 px elsewhere.
        const double em = v * 0.0625;
        store(props, sym,
              vertical     ? m::DimensionValue(em / 1.2, m::SymUnitLh)
              : horizontal ? m::DimensionValue(em, m::SymUnitEm)
                           : m::DimensionValue(v, m::SymUnitPx));
        return;
    }
    // Remaining units take only the unit symbol from the result; the number is stored as written,
    // and vertical sides get no division by 1.2 here.
    auto n = CSSValueToKFX(value);
    if (!n) {
        const std::string_view kind = vertical     ? "unable to convert vertical spacing: "
                                      : horizontal ? "unable to convert horizontal spacing: "
                                                   : "unable to convert dimension: ";
        warnings.push_back(std::string(kind) + n.error().Message());
        return;
    }
    store(props, sym, m::DimensionValue(v, n->unit));
}

}  // namespace zevo::convert::kfx::style
