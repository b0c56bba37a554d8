#include "content/text/patterns.h"

#include <gtest/gtest.h>

#include <map>

#include "common/strings.h"
#include "common/utf8.h"
#include "content/text/builtin.h"

using namespace zevo;
using content::text::PatternTrie;

namespace {

std::vector<char32_t> Runes(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) out.push_back(common::utf8::Decode(s, i, sz));
    return out;
}

std::string Gaps(const PatternTrie& t, std::string_view framed) {
    auto w = Runes(framed);
    std::vector<std::uint8_t> g(w.size());
    t.Apply(w, g);
    std::string out;
    for (auto v : g) out += static_cast<char>('0' + v);
    return out;
}

// Liang's matching done the slow way: every pattern tried at every position.
struct NaivePatterns {
    std::map<std::u32string, std::vector<std::uint8_t>> byLetters;

    void Add(std::string_view line) {
        std::u32string letters;
        std::vector<std::uint8_t> vals;
        for (char32_t r : Runes(line)) {
            if (r >= '0' && r <= '9') {
                if (vals.empty()) vals.push_back(static_cast<std::uint8_t>(r - '0'));
                else vals.back() = static_cast<std::uint8_t>(r - '0');
            } else {
                letters += r;
                vals.push_back(0);
            }
        }
        byLetters[letters] = vals;
    }

    std::string Gaps(std::string_view framed) const {
        auto w = Runes(framed);
        std::vector<std::uint8_t> g(w.size());
        for (std::size_t p = 0; p < w.size(); ++p)
            for (std::size_t l = 1; p + l <= w.size(); ++l) {
                auto it = byLetters.find(std::u32string(w.begin() + p, w.begin() + p + l));
                if (it == byLetters.end()) continue;
                std::ptrdiff_t first = std::ptrdiff_t(p + l) - std::ptrdiff_t(it->second.size());
                for (std::size_t j = 0; j < it->second.size(); ++j)
                    if (first + std::ptrdiff_t(j) >= 0) g[first + j] = std::max(g[first + j], it->second[j]);
            }
        std::string out;
        for (auto v : g) out += static_cast<char>('0' + v);
        return out;
    }
};

}  // namespace

TEST(PatternTrie, GapValuesOfMatchingPatterns) {
    PatternTrie t;
    EXPECT_EQ(Gaps(t, ".abc."), "00000");  // nothing before Freeze
    t.Add("a3b");
    t.Add("a1b");   // an identical pattern replaces the values
    t.Add("2bc");   // a leading digit is the gap before the first letter
    t.Add(".1a");   // "." is the word edge
    t.Add("c5.");
    t.Add("xyz9");  // never matches
    t.Freeze();
    // Gap k follows code point k of the framed word; the highest value wins.
    EXPECT_EQ(Gaps(t, ".abc."), "12050");
    EXPECT_EQ(Gaps(t, ".bab."), "00100");
    EXPECT_EQ(Gaps(t, ".q."), "000");
}

TEST(PatternTrie, MatchesLikeTryingEveryPattern) {
    // The laid-out trie against brute force, over dictionaries with small and large
    // alphabets, using the letters of the patterns themselves (and joined pairs) as
    // words.
    for (const char* name : {"en-us", "ru", "hu", "mul-ethi", "grc", "th"}) {
        auto data = content::text::ReadBuiltin(std::string("dictionaries/hyph-") + name + ".pat.txt.gz");
        ASSERT_TRUE(data.has_value()) << name;
        PatternTrie t;
        NaivePatterns naive;
        std::vector<std::string> words;
        std::size_t n = 0;
        for (std::string_view line : common::Split(*data, "\n")) {
            if (line.empty()) continue;
            t.Add(line);
            naive.Add(line);
            if (n++ % 97 == 0) {
                std::string w;
                for (char c : line)
                    if ((c < '0' || c > '9') && c != '.') w += c;
                words.push_back(w);
            }
        }
        t.Freeze();
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            for (const std::string& w : {words[i], words[i] + words[i + 1]}) {
                std::string framed = "." + w + ".";
                ASSERT_EQ(Gaps(t, framed), naive.Gaps(framed)) << name << " " << w;
            }
        }
    }
}
