// Embedded fonts of a KFX book: the @font-face files that travel with the book grouped
// by family, the body font family when it is embedded, and one font declaration ($262)
// with its raw font ($418) per distinct file. KFX names a CSS family "nav-" plus the
// name (see ToKFXFontFamily in model/css.h).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/symbols.h"
#include "css/model.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx {

struct fontResource {
    model::Bytes Data;
    std::string MimeType;
    model::KFXSymbol Style = model::SymNormal;   // $382 italic or $350 normal
    model::KFXSymbol Weight = model::SymNormal;
    std::string OrigURL;  // the @font-face source; each file is written once
};

struct FontInfo {
    std::string BodyFontFamily;                               // as the body rule writes it; "" when not embedded
    std::map<std::string, std::vector<fontResource>> AllFonts;  // lower-case family to its files
    std::vector<std::string> FontOrder;                       // families by their first face

    bool HasBodyFont() const { return !BodyFontFamily.empty(); }
    bool HasFonts() const { return !AllFonts.empty(); }
    // FontOrder's families that have fonts, each once, then the others in byte order.
    std::vector<std::string> orderedFontFamilies() const;
    // The KFX name of the body family, or "".
    std::string GetKFXFontFamily() const;
};

// The fonts of the book's stylesheet resources that the parsed sheet's @font-face rules
// name (font MIME types only), and the embedded family of the first plain body rule.
FontInfo BuildFontInfo(const fb2::List<fb2::Stylesheet>& sheets, const css::Stylesheet* parsed,
                       const utils::log::Logger* log);

// The first url(...) of a src descriptor, unquoted; "" when none.
std::string extractURLFromSrc(std::string_view src);
// The first family of a font-family value, unquoted; "" when none.
std::string extractFontFamilyName(const css::Value& v);
model::KFXSymbol normalizeWeightToSymbol(std::string_view weight);
model::KFXSymbol normalizeStyleToSymbol(std::string_view style);

struct FontFragments {
    std::vector<model::Fragment> Fonts;  // $262
    std::vector<model::Fragment> Raw;    // $418, in the same order
};

// One $262/$418 pair per distinct file, located from "resource/rsrc" + base36(first) on.
FontFragments BuildFontFragments(const FontInfo& info, std::int64_t firstLocation);

model::Fragment buildFontFragment(std::string family, model::KFXSymbol style, model::KFXSymbol weight,
                                  std::string location);

}  // namespace zevo::convert::kfx
