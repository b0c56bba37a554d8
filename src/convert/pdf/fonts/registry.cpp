/*
 * Collects the fonts a book declares with @font-face and picks a face for each font key that text
 * asks for. Registration matches each rule to a resource of its stylesheet, parses it and files
 * the face under lower-cased family and bold/italic variant. Resolution tries those faces first,
 * then the built-in ones, and returns a copy that carries the requested key. families_ has no
 * lock, so registration has to be finished before keys are resolved from other threads or the
 * registry is copied. Warnings about fallbacks pass through a locked record, so that repeated
 * lookups stay quiet.
 */
#include "convert/pdf/fonts/registry.h"

#include <charconv>

#include "common/strings.h"

namespace zevo::convert::pdf::fonts {

using common::Fail;
using common::Result;
namespace log = utils::log;

namespace {

// Strips from both ends any run of characters found in chars; quotes need not pair up. The result
// is a view into the caller's buffer and must not outlive it.
std::string_view trimChars(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

std::string lowerTrimmed(std::string_view s) { return common::ToLower(common::TrimSpace(s)); }

}  // namespace

std::string pdfFontFaceURL(std::string_view src) {
    // ASCII lowering changes no byte count, so an offset found in lower also fits src. The URL is
    // cut from src because its case must survive for the resource lookup.
    std::string lower = common::AsciiLower(src);
    auto at = lower.find("url(");
    if (at == std::string::npos) return "";
    // The search starts past the four characters of "url(". For local(X), url( "a.ttf" ) the match
    // is at 10, the cut gives the quoted name with its spaces, and trimming leaves a.ttf.
    auto end = src.find(')', at + 4);
    if (end == std::string_view::npos) return "";
    return std::string(trimChars(common::TrimSpace(src.substr(at + 4, end - at - 4)), "\"'"));
}

bool pdfFontResourceMIMEType(std::string_view mimeType) {
    std::string m = lowerTrimmed(mimeType);
    // The generic octet-stream type says nothing about the content, so a resource carrying it is
    // let through here and loadRawFont decides whether it is a font.
    return m.starts_with("font/") || m.starts_with("application/font-") || m.starts_with("application/x-font-") ||
           m == "application/vnd.ms-fontobject" || m == "application/octet-stream";
}

bool pdfFontFaceBold(std::string_view weight) {
    std::string w = lowerTrimmed(weight);
    if (w == "bold" || w == "bolder") return true;
    if (w.empty() || w == "normal" || w == "lighter" || w == "regular") return false;
    std::string_view digits = w;
    // from_chars accepts a minus sign but no leading plus, so the plus has to go first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    long long v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The number must fill the whole string and fit a long long: "600" is bold, "599" is not, and
    // "700px" or an overflowing value counts as regular.
    return ec == std::errc() && p == digits.data() + digits.size() && v >= 600;
}

bool pdfFontFaceItalic(std::string_view style) {
    std::string s = lowerTrimmed(style);
    return s == "italic" || s == "oblique";
}

// Decides only whether a substitution is worth a warning, not which face is used. The last two
// tests match anywhere in the name, so "Noto Sans Display" passes as well.
bool pdfFontFamilyIsBuiltinAlias(std::string_view family) {
    std::string f = lowerTrimmed(family);
    return f.empty() || f == "serif" || f == "sans-serif" || f == "sans" || f == "monospace" || f == "mono" ||
           f == "courier" || f == "noto sans math" || f == "noto sans symbols" || f == "noto sans symbols 2" ||
           f.find("noto serif") != std::string::npos || f.find("noto sans") != std::string::npos;
}

// The comparison is case-sensitive, unlike the alias test above. A key spelled exactly so bypasses
// the book's faces in fontForKey, even when the book declares a family of that name.
bool pdfFontKeyIsBuiltinSymbolFallback(const pdfFontKey& key) {
    return key.Family == "Noto Sans Math" || key.Family == "Noto Sans Symbols" || key.Family == "Noto Sans Symbols 2";
}

std::string normalizedPDFFontFamily(std::string_view family) {
    auto f = common::TrimSpace(family);
    return f.empty() ? "serif" : std::string(f);
}

// For TrueType outlines this repeats the permission test that fontResourceObjects makes before
// subsetting, so the two must stay in step. logPDFStylesheetFontSupport compares the result with
// "compact_truetype", so that string can't be renamed here alone.
std::string_view pdfFontSubsettingStatus(const builtinFontFace& face, const pdfFontProgramInfo& info) {
    if (info.TrueTypeOutlines) return allowPDFTrueTypeSubsetting(face) ? "compact_truetype" : "disabled_by_font_fs_type";
    if (info.OutlineKind == "opentype_cff" || info.OutlineKind == "opentype_cff2") return "not_supported_for_cff";
    return "not_supported";
}

pdfFontRegistry::pdfFontRegistry(const log::Logger& log) {
    // With neither Info nor Warn enabled log_ stays empty, which makes the log methods return at
    // once and leaves face copies without a missing-glyph logger.
    if (log.Enabled(log::Level::Info) || log.Enabled(log::Level::Warn)) log_ = log.Named("pdf-fonts");
}

std::shared_ptr<pdfFontRegistry> pdfFontRegistry::copyLoggingTo(const log::Logger& log) const {
    // The mutex makes the class uncopyable, so a fresh registry is built and the map copied into
    // it. The faces themselves are shared through their pointers, while both records of what was
    // logged are new.
    auto r = std::make_shared<pdfFontRegistry>();
    r->families_ = families_;
    if (log_) r->log_ = log.Named("pdf-fonts");
    return r;
}

std::shared_ptr<pdfFontRegistry> newPDFFontRegistryFromParsed(const std::vector<model::pdfParsedStylesheet>& sheets,
                                                              const log::Logger& log) {
    auto r = std::make_shared<pdfFontRegistry>(log);
    // Order matters: the first face that loads for a family and variant wins, so earlier sheets
    // take precedence over later ones.
    for (const auto& s : sheets) r->addStylesheetFonts(s.stylesheet, &s.parsed);
    return r;
}

void pdfFontRegistry::addStylesheetFonts(const fb2::Stylesheet* stylesheet, const css::Stylesheet* parsed) {
    if (!stylesheet || !parsed) return;
    // The map refers to stylesheet->Resources without copying, so those must not change during the
    // call. When two resources share a URL, the later one replaces the earlier.
    std::map<std::string_view, const fb2::StylesheetResource*> resources;
    for (const auto& r : stylesheet->Resources) resources[r.OriginalURL] = &r;

    for (const auto& item : parsed->Items) {
        if (!item.FontFace) continue;
        const css::FontFace& ff = *item.FontFace;
        std::string family(trimChars(common::TrimSpace(ff.Family), "\"'"));
        if (family.empty()) continue;
        std::string url = pdfFontFaceURL(ff.Src);
        if (url.empty()) continue;
        auto res = resources.find(url);
        // A rule whose resource is absent, empty or of another type is passed over without a log
        // entry. Warnings are kept for resources that look like fonts and then fail to load.
        if (res == resources.end() || res->second->Data.empty() || !pdfFontResourceMIMEType(res->second->MimeType))
            continue;
        pdfFontVariant variant{pdfFontFaceBold(ff.Weight), pdfFontFaceItalic(ff.Style)};
        std::string key = common::ToLower(family);
        // Checking before the load avoids parsing a font that would be dropped. Using find rather
        // than operator[] leaves no empty family behind, and a face that failed to load leaves its
        // slot open to a later rule.
        if (auto fam = families_.find(key); fam != families_.end() && fam->second.faces.contains(variant)) continue;

        // The face gets its own copy of the bytes, so it does not depend on the stylesheet's
        // lifetime.
        auto face = loadRawFont(family + "-embedded", std::make_shared<const std::string>(res->second->Data), false,
                                variant.Italic);
        if (!face) {
            logSkippingUnsupportedPDFStylesheetFontResource(family, url, nullptr, "font_parse_failed", face.error());
            continue;
        }
        // Classifying the outlines now costs just this rule when it fails. The same failure in
        // fontResourceObjects would fail the preparation of the font resources as a whole.
        auto info = pdfFontProgram(*face->Data);
        if (!info) {
            logSkippingUnsupportedPDFStylesheetFontResource(family, url, &face->PostScriptName,
                                                            "unsupported_outline_tables", info.error());
            continue;
        }
        logPDFStylesheetFontSupport(family, url, variant, *face, *info);
        logPDFFontEmbeddingRestrictions(family, url, *face);
        // The face is moved from here, so the logging that reads it has to come first.
        families_[key].faces.emplace(variant, std::make_shared<const builtinFontFace>(std::move(*face)));
    }
}

std::optional<std::pair<std::shared_ptr<const builtinFontFace>, pdfFontVariant>> pdfFontRegistry::embeddedFont(
    const pdfFontKey& key) const {
    if (families_.empty()) return std::nullopt;
    auto fam = families_.find(lowerTrimmed(key.Family));
    if (fam == families_.end() || fam->second.faces.empty()) return std::nullopt;
    // Bold is kept in preference to italic: a bold italic request tries bold italic, bold, italic,
    // then regular. For a regular request all four candidates are the same, so a family with just
    // a bold face gives nothing and the key goes on to the built-in faces.
    for (pdfFontVariant v : {pdfFontVariant{key.Bold, key.Italic}, pdfFontVariant{key.Bold, false},
                             pdfFontVariant{false, key.Italic}, pdfFontVariant{false, false}}) {
        auto it = fam->second.faces.find(v);
        if (it != fam->second.faces.end()) return std::pair{it->second, v};
    }
    return std::nullopt;
}

// Registered and built-in faces are shared and const, so the key and logger go on a copy. The copy
// carries the key that was asked for, not the variant that was found. All copies made by one
// registry share missingGlyphLogSeen_.
builtinFontFace pdfFontRegistry::fontFaceWithLogger(const builtinFontFace& face, const pdfFontKey& key) const {
    builtinFontFace copy = face;
    copy.Key = key;
    copy.MissingGlyphLog.reset();
    if (log_) copy.MissingGlyphLog = std::make_shared<const pdfMissingGlyphLogger>(*log_, key, missingGlyphLogSeen_);
    return copy;
}

// Symbol keys go straight to the built-in faces. For the others a book face, even of another
// variant, is preferred to a built-in one, and each path reports its own kind of substitution.
Result<builtinFontFace> pdfFontRegistry::fontForKey(const pdfFontKey& key) const {
    if (!pdfFontKeyIsBuiltinSymbolFallback(key)) {
        if (auto found = embeddedFont(key)) {
            logPDFEmbeddedFontVariantFallback(key, found->second, *found->first);
            return fontFaceWithLogger(*found->first, key);
        }
    }
    auto face = builtinFont(key.Family, key.Bold, key.Italic);
    if (!face) return Fail(face.error());
    if (!pdfFontKeyIsBuiltinSymbolFallback(key)) logPDFBuiltinFontFamilyFallback(key, **face);
    return fontFaceWithLogger(**face, key);
}

Result<builtinFontFace> resolvePDFFontFace(const pdfFontRegistry* registry, const pdfFontKey& key) {
    if (registry) return registry->fontForKey(key);
    auto face = builtinFont(key.Family, key.Bold, key.Italic);
    if (!face) return Fail(face.error());
    builtinFontFace copy = **face;
    copy.Key = key;
    return copy;
}

bool pdfFontRegistry::pdfFontFallbackAlreadyLogged(const pdfFontFallbackLogKey& key) const {
    std::lock_guard lock(fontFallbackLogSeenLock_);
    // Insertion tests and marks in one step under the lock, so of several threads with an equal
    // key just one gets false and logs.
    return !fontFallbackLogSeen_.insert(key).second;
}

void pdfFontRegistry::logSkippingUnsupportedPDFStylesheetFontResource(std::string_view family, std::string_view url,
                                                                      const std::string* font, std::string_view reason,
                                                                      const common::Error& err) const {
    if (!log_) return;
    std::vector<log::Field> fields = {log::String("family", family), log::String("url", url)};
    // font is null when parsing failed, as no PostScript name is known then.
    if (font) fields.push_back(log::String("font", *font));
    fields.push_back(log::String("reason", reason));
    fields.push_back(log::Err(err));
    log_->Log(log::Level::Warn, "Skipping unsupported PDF @font-face resource", std::move(fields));
}

void pdfFontRegistry::logPDFStylesheetFontSupport(std::string_view family, std::string_view url,
                                                  pdfFontVariant variant, const builtinFontFace& face,
                                                  const pdfFontProgramInfo& info) const {
    if (!log_) return;
    std::string_view status = pdfFontSubsettingStatus(face, info);
    std::vector<std::string> limitations;
    // Each entry here matches a case in which fontResourceObjects embeds the whole program instead
    // of a subset.
    if (info.TrueTypeOutlines && !allowPDFTrueTypeSubsetting(face))
        limitations.emplace_back("font_disallows_subsetting_full_font_will_be_embedded");
    if (info.OutlineKind == "opentype_cff")
        limitations.emplace_back("cff_subsetting_not_implemented_full_font_will_be_embedded");
    if (info.OutlineKind == "opentype_cff2") {
        limitations.emplace_back("cff2_subsetting_not_implemented_full_font_will_be_embedded");
        limitations.emplace_back("cff2_pdf_viewer_compatibility_not_fully_validated");
    }
    std::vector<log::Field> fields = {
        log::String("family", family),
        log::String("url", url),
        log::Bool("bold", variant.Bold),
        log::Bool("italic", variant.Italic),
        log::String("font", face.PostScriptName),
        log::String("outline_kind", info.OutlineKind),
        log::String("pdf_cid_font_subtype", info.CIDFontSubtype),
        log::String("pdf_embedded_font_file", info.FontFileKey),
        log::Bool("opentype_shaping_supported", face.TextFace != nullptr),
        log::Bool("pdf_embedding_supported", true),
        log::Bool("pdf_subsetting_supported", status == "compact_truetype"),
        log::String("pdf_subsetting_status", status),
    };
    // Any limitation raises the message from Info to Warn. Just one branch runs, so moving fields
    // in both is fine.
    if (limitations.empty()) {
        log_->Log(log::Level::Info, "Loaded PDF @font-face resource", std::move(fields));
    } else {
        fields.push_back(log::Strings("limitations", std::move(limitations)));
        log_->Log(log::Level::Warn, "Loaded PDF @font-face resource with limitations", std::move(fields));
    }
}

void pdfFontRegistry::logPDFFontEmbeddingRestrictions(std::string_view family, std::string_view url,
                                                      const builtinFontFace& face) const {
    // The flags are reported and nothing more; the face is still registered. A value of 0x0104
    // sets preview_and_print_embedding and no_subsetting.
    if (!log_ || face.EmbeddingFSType == 0) return;
    const auto fs = face.EmbeddingFSType;
    log_->Warn("PDF font has embedding restrictions",
               {log::String("family", family), log::String("url", url), log::String("font", face.PostScriptName),
                log::String("fs_type", fmt::format("0x{:04X}", fs)),
                log::Bool("restricted_license_embedding", fs & 0x0002),
                log::Bool("preview_and_print_embedding", fs & 0x0004), log::Bool("editable_embedding", fs & 0x0008),
                log::Bool("no_subsetting", fs & 0x0100), log::Bool("bitmap_embedding_only", fs & 0x0200)});
}

void pdfFontRegistry::logPDFEmbeddedFontVariantFallback(const pdfFontKey& key, pdfFontVariant selected,
                                                        const builtinFontFace& face) const {
    // log_ is tested before the fallback is recorded, so a registry without a logger marks nothing
    // as seen.
    if (!log_ || (selected.Bold == key.Bold && selected.Italic == key.Italic)) return;
    std::string family = normalizedPDFFontFamily(key.Family);
    if (pdfFontFallbackAlreadyLogged({"variant", family, key.Bold, key.Italic, selected.Bold, selected.Italic})) return;
    log_->Warn("Using fallback PDF font face for missing variant",
               {log::String("font_family", family), log::Bool("requested_bold", key.Bold),
                log::Bool("requested_italic", key.Italic), log::Bool("selected_bold", selected.Bold),
                log::Bool("selected_italic", selected.Italic), log::String("font", face.PostScriptName)});
}

void pdfFontRegistry::logPDFBuiltinFontFamilyFallback(const pdfFontKey& key, const builtinFontFace& face) const {
    if (!log_ || pdfFontFamilyIsBuiltinAlias(key.Family)) return;
    std::string family = normalizedPDFFontFamily(key.Family);
    // No variant was selected from a book family, so the last two fields are fixed at false.
    // Requested bold and italic are part of the record, so one missing family can warn up to four
    // times, once for each combination.
    if (pdfFontFallbackAlreadyLogged({"family", family, key.Bold, key.Italic, false, false})) return;
    log_->Warn("Using fallback PDF font family for missing family",
               {log::String("font_family", family), log::Bool("requested_bold", key.Bold),
                log::Bool("requested_italic", key.Italic), log::String("font", face.PostScriptName)});
}

}  // namespace zevo::convert::pdf::fonts
