/*
 * A tag goes through ICU once, in Parse, and is kept as its canonical text; the later queries
 * either cut that text or build a locale from it again. Failures inside ICU show up as error
 * results in Parse and as "und", an empty name or low certainty elsewhere. The tables of language
 * codes, autonyms and display names are function-local statics, built on first use and shared by
 * later calls.
 */
#include "common/language.h"

#include <mutex>
#include <set>
#include <vector>

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include "common/quote.h"
#include "common/strings.h"

namespace zevo::common {

namespace {

const std::set<std::string, std::less<>>& IsoLanguages() {
    static const std::set<std::string, std::less<>> langs = [] {
        std::set<std::string, std::less<>> s;
        for (const char* const* p = uloc_getISOLanguages(); *p; ++p) s.insert(*p);
        return s;
    }();
    return langs;
}

std::string ToBCP47(const icu::Locale& loc) {
    UErrorCode st = U_ZERO_ERROR;
    std::string out = loc.toLanguageTag<std::string>(st);
    // A locale that cannot be written as a tag becomes the undetermined one, so a stored tag made
    // here is never empty.
    if (U_FAILURE(st) || out.empty()) return "und";
    return out;
}

std::string Utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

Result<LanguageTag> LanguageTag::Parse(std::string_view text) {
    std::string in(text);
    for (char& c : in)
        if (c == '_') c = '-';
    if (in.empty()) return Failf("language: tag is not well-formed");
    UErrorCode st = U_ZERO_ERROR;
    char buf[ULOC_FULLNAME_CAPACITY];
    int32_t parsed = 0;
    uloc_forLanguageTag(in.c_str(), buf, sizeof buf, &parsed, &st);
    // ICU can stop at the first malformed subtag and still report success, so the length it
    // consumed is compared with the whole input. This also turns away a text with a zero byte
    // inside, since c_str() ends there.
    if (U_FAILURE(st) || parsed != static_cast<int32_t>(in.size()))
        return Failf("language: tag is not well-formed: {}", in);
    icu::Locale loc(buf);
    if (loc.isBogus()) return Failf("language: tag is not well-formed: {}", in);
    // Full CLDR canonicalisation (deprecated and legacy codes).
    st = U_ZERO_ERROR;
    loc.canonicalize(st);
    if (U_FAILURE(st)) return Failf("language: tag is not well-formed: {}", in);
    std::string lang = loc.getLanguage();
    // ICU gives an empty language for "und", so both spellings pass without a lookup.
    if (!lang.empty() && lang != "und" && !IsoLanguages().contains(lang))
        return Failf("language: subtag {} is not a known language", Quote(lang));
    return LanguageTag(ToBCP47(loc));
}

std::optional<LanguageTag> LanguageTag::FromAutonym(std::string_view text) {
    static std::once_flag once;
    static std::vector<std::pair<std::string, std::string>> names;  // lower-cased autonym, tag
    // Concurrent first callers wait here until the list is complete; after that it is only read,
    // so the search below takes no lock.
    std::call_once(once, [] {
        int32_t count = 0;
        const icu::Locale* all = icu::Locale::getAvailableLocales(count);
        std::set<std::string> seen;
        for (int32_t i = 0; i < count; ++i) {
            std::string lang = all[i].getLanguage();
            // ICU lists a language once for each region or script too; only the first entry
            // counts, and the bare language locale is built from it.
            if (lang.empty() || !seen.insert(lang).second) continue;
            icu::Locale l(lang.c_str());
            icu::UnicodeString own;
            l.getDisplayLanguage(l, own);
            std::string name = Utf8(own);
            // When ICU has no name for a language it hands back the code itself, which is not an
            // autonym.
            if (name.empty() || name == lang) continue;
            names.emplace_back(ToLower(name), ToBCP47(l));
        }
    });
    std::string want = ToLower(text);
    for (const auto& [name, tag] : names)
        if (name == want) return LanguageTag(tag);
    return std::nullopt;
}

std::string LanguageTag::Language() const {
    // For "sr-Latn" this gives "sr"; a tag without a hyphen is already the language.
    auto pos = tag_.find('-');
    return pos == std::string::npos ? tag_ : tag_.substr(0, pos);
}

std::pair<LanguageTag, Confidence> LanguageTag::Base() const {
    std::string lang = Language();
    if (lang != "und") return {LanguageTag(lang), Confidence::Exact};
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::forLanguageTag(tag_, st);
    if (U_FAILURE(st)) return {LanguageTag(), Confidence::No};
    // Script and region steer the guess: "und-Cyrl" can become Russian, whereas plain "und"
    // becomes English. An inferred language is reported as Low, never as Exact.
    loc.addLikelySubtags(st);
    std::string inferred = loc.getLanguage();
    if (U_FAILURE(st) || inferred.empty() || inferred == "und") return {LanguageTag(), Confidence::No};
    return {LanguageTag(inferred), Confidence::Low};
}

std::string LanguageTag::EnglishName() const {
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::forLanguageTag(tag_, st);
    if (U_FAILURE(st)) return {};
    // Dialect names make "en-US" read "American English" rather than "English (United States)".
    static std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(icu::Locale::getEnglish(), ULDN_DIALECT_NAMES));
    icu::UnicodeString out;
    names->localeDisplayName(loc, out);
    return Utf8(out);
}

}  // namespace zevo::common
