// The fonts of one book's PDF: the families the book declares with top-level
// @font-face rules over the built-in families, and the resolution of a font key to a
// face with variant and family fallback, each kind of substitution logged once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "convert/pdf/fonts/face.h"
#include "convert/pdf/model/styles.h"
#include "css/model.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::pdf::fonts {

struct pdfFontVariant {
    bool Bold = false;
    bool Italic = false;
    auto operator<=>(const pdfFontVariant&) const = default;
};

struct pdfEmbeddedFontFamily {
    std::map<pdfFontVariant, std::shared_ptr<const builtinFontFace>> faces;
};

struct pdfFontFallbackLogKey {
    std::string Kind;    // "variant" or "family"
    std::string Family;  // normalised family
    bool RequestedBold = false;
    bool RequestedItalic = false;
    bool SelectedBold = false;  // false for "family"
    bool SelectedItalic = false;
    auto operator<=>(const pdfFontFallbackLogKey&) const = default;
};

class pdfFontRegistry {
public:
    // A registry without book faces. With a logger that writes somewhere it logs
    // through its child "pdf-fonts" and its face copies warn about missing glyphs; a
    // default logger counts as none.
    explicit pdfFontRegistry(const utils::log::Logger& log = {});

    // Registers the top-level @font-face faces of one stylesheet; nothing when either
    // is absent.
    void addStylesheetFonts(const fb2::Stylesheet* stylesheet, const css::Stylesheet* parsed);

    // The face copy for a key (see resolvePDFFontFace for an absent registry). Fails
    // only when the built-in faces cannot load.
    common::Result<builtinFontFace> fontForKey(const pdfFontKey& key) const;

    // The book face for the key's family, with variant fallback (dropping bold, italic
    // or both, never adding them).
    std::optional<std::pair<std::shared_ptr<const builtinFontFace>, pdfFontVariant>> embeddedFont(
        const pdfFontKey& key) const;

    // A registry with the same faces whose records of what was logged start empty and
    // which logs to log instead, where this one logs at all (text laid out away from
    // the page loop resolves its fonts through one, so that what it would log is seen).
    std::shared_ptr<pdfFontRegistry> copyLoggingTo(const utils::log::Logger& log) const;

    // True when the fallback was logged before; otherwise marks it and gives false.
    bool pdfFontFallbackAlreadyLogged(const pdfFontFallbackLogKey& key) const;

    const std::map<std::string, pdfEmbeddedFontFamily>& families() const { return families_; }

private:
    builtinFontFace fontFaceWithLogger(const builtinFontFace& face, const pdfFontKey& key) const;
    void logSkippingUnsupportedPDFStylesheetFontResource(std::string_view family, std::string_view url,
                                                         const std::string* font, std::string_view reason,
                                                         const common::Error& err) const;
    void logPDFStylesheetFontSupport(std::string_view family, std::string_view url, pdfFontVariant variant,
                                     const builtinFontFace& face, const pdfFontProgramInfo& info) const;
    void logPDFFontEmbeddingRestrictions(std::string_view family, std::string_view url,
                                         const builtinFontFace& face) const;
    void logPDFEmbeddedFontVariantFallback(const pdfFontKey& key, pdfFontVariant selected,
                                           const builtinFontFace& face) const;
    void logPDFBuiltinFontFamilyFallback(const pdfFontKey& key, const builtinFontFace& face) const;

    std::map<std::string, pdfEmbeddedFontFamily> families_;  // by lower-cased family
    std::optional<utils::log::Logger> log_;
    std::shared_ptr<pdfMissingGlyphLogSet> missingGlyphLogSeen_ = std::make_shared<pdfMissingGlyphLogSet>();
    mutable std::mutex fontFallbackLogSeenLock_;
    mutable std::set<pdfFontFallbackLogKey> fontFallbackLogSeen_;
};

// The registry of a book over its parsed stylesheets, in order.
std::shared_ptr<pdfFontRegistry> newPDFFontRegistryFromParsed(const std::vector<model::pdfParsedStylesheet>& sheets,
                                                              const utils::log::Logger& log);

// A registry's face for the key; without a registry, a copy of the built-in face with
// the key set and no missing-glyph logger.
common::Result<builtinFontFace> resolvePDFFontFace(const pdfFontRegistry* registry, const pdfFontKey& key);

// The first url() of a src list, trimmed and unquoted; "" when there is none.
std::string pdfFontFaceURL(std::string_view src);
// The MIME types a font resource may carry.
bool pdfFontResourceMIMEType(std::string_view mimeType);
bool pdfFontFaceBold(std::string_view weight);
bool pdfFontFaceItalic(std::string_view style);
// Families a built-in family stands in for without a warning.
bool pdfFontFamilyIsBuiltinAlias(std::string_view family);
// The key's family is exactly "Noto Sans Math", "Noto Sans Symbols" or
// "Noto Sans Symbols 2".
bool pdfFontKeyIsBuiltinSymbolFallback(const pdfFontKey& key);
// Trimmed, "serif" when empty.
std::string normalizedPDFFontFamily(std::string_view family);
// "compact_truetype", "disabled_by_font_fs_type", "not_supported_for_cff", "not_supported".
std::string_view pdfFontSubsettingStatus(const builtinFontFace& face, const pdfFontProgramInfo& info);

}  // namespace zevo::convert::pdf::fonts
