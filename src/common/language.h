// BCP 47 language tags over ICU: parsing with canonicalisation, the base language,
// English display names and each language's own name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::common {

// How sure a base-language inference is.
enum class Confidence { No, Low, High, Exact };

class LanguageTag {
public:
    // The undetermined tag ("und").
    LanguageTag() = default;

    // Parses a BCP 47 tag, replacing deprecated and legacy codes by their preferred
    // forms ("iw" becomes "he"); the language subtag must be a known ISO 639 code
    // (or "und"). Underscores are accepted as separators.
    static Result<LanguageTag> Parse(std::string_view text);
    // The first language whose name written in that language (its autonym) equals
    // text, ignoring case.
    static std::optional<LanguageTag> FromAutonym(std::string_view text);

    // The canonical BCP 47 form ("en-US", "sr-Latn", "und").
    const std::string& String() const { return tag_; }
    bool IsUndetermined() const { return tag_ == "und"; }
    // The language subtag ("en" for "en-US"; "und" when undetermined).
    std::string Language() const;
    // The base language, inferred through likely subtags when the tag has none
    // ("und" gives "en" with low confidence).
    std::pair<LanguageTag, Confidence> Base() const;
    // The English name ("Russian", "American English", "Norwegian Bokmål").
    std::string EnglishName() const;

    bool operator==(const LanguageTag&) const = default;

private:
    explicit LanguageTag(std::string tag) : tag_(std::move(tag)) {}
    std::string tag_ = "und";
};

}  // namespace zevo::common
