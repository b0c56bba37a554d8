// Soft hyphenation by Liang's algorithm over the TeX patterns of a language.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/language.h"
#include "utils/log/log.h"

namespace zevo::content::text {

struct Dictionary;

// Inserts soft hyphens into the words of a text. A default-constructed Hyphenator is
// absent (no dictionary fits the language): it tests false and returns every text
// unchanged. Copies share one read-only dictionary; calls keep no state, so one
// hyphenator may serve any number of threads.
class Hyphenator {
public:
    Hyphenator() = default;

    explicit operator bool() const { return dict_ != nullptr; }
    // The dictionary name in use ("en-us", "de-1901"); empty when absent.
    std::string_view Language() const;

    // The text with U+00AD at the break points of its words.
    std::string Hyphenate(std::string_view text) const;
    // The same with any hyphen text.
    std::string HyphString(std::string_view text, std::string_view hyphen) const;
    // Appends the hyphenated text to out (the two calls above build on it).
    void AppendHyphenated(std::string& out, std::string_view text, std::string_view hyphen) const;

private:
    friend Hyphenator NewHyphenator(const common::LanguageTag&, const utils::log::Logger&);
    explicit Hyphenator(std::shared_ptr<const Dictionary> d) : dict_(std::move(d)) {}
    std::shared_ptr<const Dictionary> dict_;
};

// The hyphenator for a language: the dictionary of the tag's own name (lower case),
// else its fallback table entry, else those of its base language. Never fails: when
// no dictionary fits, or one cannot be loaded, it logs a warning and returns an
// absent hyphenator. A dictionary is decompressed and parsed once per process and
// shared by every hyphenator made for it.
Hyphenator NewHyphenator(const common::LanguageTag& lang, const utils::log::Logger& log);

}  // namespace zevo::content::text
