// Punkt sentence-boundary detection (Kiss & Strunk 2006) over trained parameters,
// with the decisions of NLTK's PunktSentenceTokenizer in its default settings:
// a first pass marks sentence ends, abbreviations and ellipses per token; a second
// pass revises them from the next token through collocations, the orthographic
// context, frequent sentence starters, and the rules for initials and numbers.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/strmap.h"

namespace zevo::content::text {

// Flags of the orthographic context: in which case and sentence position a word
// was seen while training.
enum OrthoFlag : int {
    kOrthoBegUC = 1 << 1,  // upper case, sentence-initial
    kOrthoMidUC = 1 << 2,  // upper case, sentence-internal
    kOrthoUnkUC = 1 << 3,  // upper case, position unknown
    kOrthoBegLC = 1 << 4,
    kOrthoMidLC = 1 << 5,
    kOrthoUnkLC = 1 << 6,
    kOrthoUC = kOrthoBegUC | kOrthoMidUC | kOrthoUnkUC,
    kOrthoLC = kOrthoBegLC | kOrthoMidLC | kOrthoUnkLC,
};

// Trained parameters of one language.
struct PunktModel {
    common::StringSet abbrev_types;   // abbreviations, lower case, without the final period
    common::StringSet collocations;   // "word1,word2": pairs that span a period without a break
    common::StringSet sent_starters;  // words that often begin a sentence
    common::StringMap<int> ortho_context;

    // Reads the JSON form: one object with the maps "AbbrevTypes", "Collocations",
    // "SentStarters" (words to 1) and "OrthoContext" (words to their flags). A
    // missing map is empty; other keys are ignored; every value must be an integer.
    static common::Result<PunktModel> FromJSON(std::string_view json);
};

class PunktTokenizer {
public:
    explicit PunktTokenizer(PunktModel model) : m_(std::move(model)) {}

    // Cuts text into consecutive sentences and returns the end offset of each (the
    // last is text.size()); the white space between two sentences begins the second.
    // An empty text has no sentence; a text of white space only is one.
    std::vector<std::size_t> SentenceEnds(std::string_view text) const;

    // Whether the text holds a sentence break that is followed by another token.
    bool ContainsSentenceBreak(std::string_view context) const;

    const PunktModel& Model() const { return m_; }

private:
    PunktModel m_;
};

}  // namespace zevo::content::text
