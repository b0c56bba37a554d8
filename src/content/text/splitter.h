// Sentence splitting by the Punkt model of a language.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/language.h"
#include "utils/log/log.h"

namespace zevo::content::text {

class PunktTokenizer;

// Cuts a text into sentences, each with the white space that follows it, so that
// the pieces put together give the text again. A default-constructed Splitter is
// absent (no model fits the language): it tests false and yields the whole text as
// one piece. Copies share one read-only model; calls keep no state.
class Splitter {
public:
    Splitter() = default;

    explicit operator bool() const { return tok_ != nullptr; }
    // The model in use ("english"); empty when absent.
    std::string_view Model() const { return model_; }

    // The sentences of text, in order, as views into it. An empty text has none
    // (an absent splitter gives the text once, even when empty).
    std::vector<std::string_view> Sentences(std::string_view text) const;

    // Calls yield(sentence) for each sentence in order; a yield that returns false
    // stops the walk.
    template <class F>
    void Sentences(std::string_view text, F&& yield) const {
        for (std::string_view s : Sentences(text)) {
            if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view>, void>) {
                yield(s);
            } else if (!yield(s)) {
                return;
            }
        }
    }

private:
    friend Splitter NewSplitter(const common::LanguageTag&, const utils::log::Logger&);
    Splitter(std::shared_ptr<const PunktTokenizer> tok, std::string model)
        : tok_(std::move(tok)), model_(std::move(model)) {}
    std::shared_ptr<const PunktTokenizer> tok_;
    std::string model_;
};

// The splitter for a language: the model named by the tag's English name in lower
// case ("russian"), else the one named by its base language. Never fails: when no
// model fits, or the model cannot be read, it logs a warning and returns an absent
// splitter. A model is decompressed and parsed once per process and shared.
Splitter NewSplitter(const common::LanguageTag& lang, const utils::log::Logger& log);

}  // namespace zevo::content::text
