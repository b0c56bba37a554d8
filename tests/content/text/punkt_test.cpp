#include "content/text/punkt.h"

#include <gtest/gtest.h>

using namespace zevo;
using content::text::PunktModel;
using content::text::PunktTokenizer;

namespace {

// A small model of our own: abbreviations, one collocation after a number, one
// frequent sentence starter and the orthographic context of a few words.
constexpr std::string_view kModel = R"({
  "AbbrevTypes": {"dr": 1, "etc": 1, "vs": 1},
  "Collocations": {"##number##,jahrhundert": 1},
  "SentStarters": {"however": 1},
  "OrthoContext": {"the": 34, "bach": 4, "however": 2},
  "Comment": ["ignored", {"nested": [1, 2.5, null]}]
})";

const PunktTokenizer& Tokenizer() {
    static const PunktTokenizer tok = [] {
        auto m = PunktModel::FromJSON(kModel);
        EXPECT_TRUE(m.has_value()) << m.error().Message();
        return PunktTokenizer(std::move(*m));
    }();
    return tok;
}

// The sentences of text joined by "|".
std::string Split(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t end : Tokenizer().SentenceEnds(text)) {
        if (!out.empty() || start > 0) out += '|';
        out.append(text.substr(start, end - start));
        start = end;
    }
    EXPECT_EQ(start, text.size()) << text;
    return out;
}

}  // namespace

TEST(Punkt, ModelReadsTheFourMaps) {
    const auto& m = Tokenizer().Model();
    EXPECT_EQ(m.abbrev_types.size(), 3u);
    EXPECT_TRUE(m.abbrev_types.contains("etc"));
    EXPECT_TRUE(m.collocations.contains("##number##,jahrhundert"));
    EXPECT_TRUE(m.sent_starters.contains("however"));
    EXPECT_EQ(m.ortho_context.at("the"), 34);

    auto empty = PunktModel::FromJSON("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->abbrev_types.empty() && empty->ortho_context.empty());

    for (const char* bad : {"", "{", "[]", "5", R"({"AbbrevTypes": []})", R"({"AbbrevTypes": 1})",
                            R"({"OrthoContext": {"a": "x"}})", R"({"AbbrevTypes": {"a": 1.5}})",
                            R"({"SentStarters": {"a": {}}})", R"({"Collocations": {"a,b": true}})",
                            R"({"AbbrevTypes": {}} trailing)"}) {
        EXPECT_FALSE(PunktModel::FromJSON(bad).has_value()) << bad;
    }
}

TEST(Punkt, SentenceBoundaries) {
    struct Case {
        std::string in, want;  // want: the sentences joined by "|"
    };
    const Case cases[] = {
        {"Hello world. This is it.", "Hello world.| This is it."},
        {"Really? Yes! Good.", "Really?| Yes!| Good."},
        // A period after an ordinary word ends the sentence whatever follows.
        {"He stopped. then went on.", "He stopped.| then went on."},
        // Abbreviations do not, unless the next word's orthography says it starts a
        // sentence, or it is a capitalised frequent sentence starter.
        {"Ask Dr. Who now.", "Ask Dr. Who now."},
        {"Meet ex-Dr. Who now.", "Meet ex-Dr. Who now."},
        {"Apples, pears etc. The end.", "Apples, pears etc.| The end."},
        {"We won vs. However they did too.", "We won vs.| However they did too."},
        {"We won vs. however they did.", "We won vs. however they did."},
        // Numbers: a known collocation, or a lower-case next word, keeps the sentence.
        {"Im 19. Jahrhundert lebte er.", "Im 19. Jahrhundert lebte er."},
        {"Am 19. Mai kam er.", "Am 19.| Mai kam er."},
        {"Am 5. mai kam er.", "Am 5. mai kam er."},
        // Initials: kept before a name never seen in lower case, not before a word
        // that starts sentences.
        {"J. Bach wrote it.", "J. Bach wrote it."},
        {"Plan B. The end.", "Plan B.| The end."},
        // Ellipsis: a break only on orthographic evidence.
        {"Wait... what now?", "Wait... what now?"},
        {"Wait... The end.", "Wait...| The end."},
        // Closing quotes and brackets go with the sentence they close.
        {"He said \"Stop.\" Then he left.", "He said \"Stop.\"| Then he left."},
        {"(See above.) Next one.", "(See above.)| Next one."},
        {"\"Why?\" he asked.", "\"Why?\"| he asked."},
        // No white space after the period: no boundary.
        {"See a.b.c and x.y now.", "See a.b.c and x.y now."},
        // White space: before the first sentence and after the last stays there;
        // between two sentences it begins the second.
        {"  One. Two.  ", "  One.| Two.  "},
        {"One.\n\nTwo.", "One.|\n\nTwo."},
        {"One.\u00A0Two.", "One.|\u00A0Two."},
        {"   ", "   "},
        {"No end", "No end"},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.in), c.want) << c.in;
    EXPECT_TRUE(Tokenizer().SentenceEnds("").empty());
}
