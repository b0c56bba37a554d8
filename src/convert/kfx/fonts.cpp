/*
 * Connects the font faces of a parsed stylesheet with the font data loaded for it and turns them
 * into KFX fragments. BuildFontInfo matches faces to resources by URL, groups the files under
 * lower-case family names and looks for an embedded body font. BuildFontFragments then walks the
 * families in a fixed order and emits a raw data fragment and a describing fragment for each
 * distinct URL, tied together by a shared location.
 */
#include "convert/kfx/fonts.h"

#include <charconv>
#include <set>
#include <unordered_map>

#include "common/strings.h"
#include "convert/kfx/images.h"
#include "convert/kfx/model/css.h"

namespace zevo::convert::kfx {

using namespace model;
namespace ulog = utils::log;

namespace {

// Strips any run of either quote character from both ends without requiring a pair, and returns a
// view into s.
std::string_view TrimQuotes(std::string_view s) {
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return s;
}

bool IsFontMIME(std::string_view t) {
    return t.starts_with("font/") || t.starts_with("application/font-") || t.starts_with("application/x-font-") ||
           t == "application/vnd.ms-fontobject";
}

}  // namespace

// Families come in the order they were first declared, followed by any AllFonts key not yet
// listed. Names in FontOrder that are unknown or repeated are dropped, so the result holds each
// key of AllFonts exactly once.
std::vector<std::string> FontInfo::orderedFontFamilies() const {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& family : FontOrder) {
        auto it = AllFonts.find(family);
        if (it == AllFonts.end() || it->second.empty() || !seen.insert(family).second) continue;
        out.push_back(family);
    }
    for (const auto& [family, files] : AllFonts)
        if (!seen.contains(family)) out.push_back(family);
    return out;
}

std::string FontInfo::GetKFXFontFamily() const { return HasBodyFont() ? ToKFXFontFamily(BodyFontFamily) : ""; }

// Searches a lower-case copy but cuts from the original, so "URL(" is found and the case of the
// address is kept. This relies on ToLower leaving byte positions unchanged. Only the first url()
// counts; without a closing parenthesis the result is empty.
std::string extractURLFromSrc(std::string_view src) {
    const std::string lower = common::ToLower(src);
    const auto start = lower.find("url(");
    if (start == std::string::npos) return "";
    const auto end = lower.find(')', start + 4);
    if (end == std::string::npos) return "";
    return std::string(TrimQuotes(common::TrimSpace(src.substr(start + 4, end - start - 4))));
}

// Keeps the first name of a font list: "PT Serif", serif gives PT Serif.
std::string extractFontFamilyName(const css::Value& v) {
    std::string_view k = v.Keyword;
    if (k.empty()) return "";
    if (auto comma = k.find(','); comma != std::string_view::npos && comma > 0) k = k.substr(0, comma);
    return std::string(TrimQuotes(common::TrimSpace(k)));
}

// Tries the text as a keyword first and then as a number, with SymNormal as the fallback, so a
// weight that cannot be understood never drops the font.
KFXSymbol normalizeWeightToSymbol(std::string_view weight) {
    const std::string_view text = common::TrimSpace(weight);
    css::Value keyword;
    keyword.Raw = std::string(text);
    keyword.Keyword = std::string(text);
    if (auto s = ConvertFontWeight(keyword)) return *s;
    std::int64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must take up the whole text: 700 passes, while 600px stops at the p and falls
    // through to SymNormal.
    if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        css::Value number;
        number.Raw = std::string(text);
        number.Value = static_cast<double>(n);
        if (auto s = ConvertFontWeight(number)) return *s;
    }
    return SymNormal;
}

// Oblique is folded into italic; any other text, the empty one included, counts as normal.
KFXSymbol normalizeStyleToSymbol(std::string_view style) {
    const std::string s = common::ToLower(common::TrimSpace(style));
    return s == "italic" || s == "oblique" ? SymItalic : SymNormal;
}

FontInfo BuildFontInfo(const fb2::List<fb2::Stylesheet>& sheets, const css::Stylesheet* parsed,
                       const ulog::Logger* log) {
    FontInfo info;
    if (parsed == nullptr) return info;
    // Keys and values point into sheets, so the map must not outlive it. If two resources share a
    // URL, the later one wins.
    std::unordered_map<std::string_view, const fb2::StylesheetResource*> byURL;
    for (const auto& sheet : sheets)
        for (const auto& r : sheet.Resources) byURL[r.OriginalURL] = &r;
    for (const css::FontFace* face : parsed->FontFaces()) {
        if (face->Family.empty() || face->Src.empty()) continue;
        std::string url = extractURLFromSrc(face->Src);
        if (url.empty()) continue;
        auto it = byURL.find(url);
        if (it == byURL.end()) continue;
        const fb2::StylesheetResource& r = *it->second;
        if (r.Data.empty() || !IsFontMIME(r.MimeType)) continue;
        // Lower case makes "Serif" and "serif" one family. Lookups in AllFonts must therefore use
        // lower-case names.
        std::string key = common::ToLower(TrimQuotes(face->Family));
        // The entry is created here, so an empty list marks the first file of a family, the moment
        // its place in FontOrder is recorded.
        auto& files = info.AllFonts[key];
        if (files.empty() && std::find(info.FontOrder.begin(), info.FontOrder.end(), key) == info.FontOrder.end())
            info.FontOrder.push_back(key);
        files.push_back(fontResource{Bytes(r.Data), r.MimeType, normalizeStyleToSymbol(face->Style),
                                     normalizeWeightToSymbol(face->Weight), std::move(url)});
    }
    for (const css::Rule* rule : flattenStylesheetForKFX(parsed)) {
        if (rule->Selector.Element != "body" || !rule->Selector.Class.empty()) continue;
        if (const css::Value* v = rule->Properties.Get("font-family")) {
            std::string family = extractFontFamilyName(*v);
            if (!family.empty()) {
                // A body font is recorded only if the book embeds that family. BodyFontFamily
                // keeps the spelling of the rule, unlike the keys of AllFonts.
                auto found = info.AllFonts.find(common::ToLower(family));
                if (found != info.AllFonts.end()) {
                    if (log != nullptr)
                        log->Debug("Detected body font rule",
                                   {ulog::String("selector", "body"), ulog::String("font-family", family),
                                    ulog::Int("variants", std::int64_t(found->second.size()))});
                    info.BodyFontFamily = std::move(family);
                }
            }
        }
        // The first rule on plain body ends the search, whether or not it gave a font.
        break;
    }
    return info;
}

Fragment buildFontFragment(std::string family, KFXSymbol style, KFXSymbol weight, std::string location) {
    return NewRootFragment(SymFont, StructValue()
                                        .SetString(SymFontFamily, std::move(family))
                                        .SetSymbol(SymFontStyle, style)
                                        .SetSymbol(SymFontWeight, weight)
                                        .SetSymbol(SymFontStretch, SymNormal)
                                        .SetString(SymLocation, std::move(location)));
}

FontFragments BuildFontFragments(const FontInfo& info, std::int64_t firstLocation) {
    FontFragments out;
    if (!info.HasFonts()) return out;
    // Shared by all families: a file used by two of them is emitted once, under the family that
    // comes first.
    std::set<std::string, std::less<>> emitted;
    std::int64_t n = firstLocation;
    for (const auto& family : info.orderedFontFamilies()) {
        for (const auto& file : info.AllFonts.at(family)) {
            if (!emitted.insert(file.OrigURL).second) continue;
            // The counter moves only for files that are emitted: from 5, three files with one
            // repeated URL take 5 and 6.
            std::string location = makeResourceLocation(n++);
            out.Raw.push_back(NewNamedFragment(SymRawFont, location, RawValue{file.Data}));
            // location is moved away only here, since the raw fragment before it still needs the
            // name.
            out.Fonts.push_back(buildFontFragment("nav-" + family, file.Style, file.Weight, std::move(location)));
        }
    }
    return out;
}

}  // namespace zevo::convert::kfx
