// TeX hyphenation patterns in a trie keyed by code point, and Liang's matching over
// a framed word.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zevo::content::text {

class PatternTrie {
public:
    PatternTrie();

    // Adds one pattern line ("hy3ph", ".ach4"): stored under its letters (the line
    // without its decimal digits) with one gap value per letter (the gap after it),
    // preceded by the gap before the first letter when the line begins with a digit.
    // A later identical pattern replaces the values.
    void Add(std::string_view line);

    // Lays the trie out for matching (a double array over the patterns' alphabet).
    // Call once after the last Add; Apply matches nothing before it.
    void Freeze();

    // Raises gaps[k] (the gap after code point k of word) to the values of every
    // pattern that matches anywhere in word; gaps has one entry per code point.
    void Apply(std::span<const char32_t> word, std::span<std::uint8_t> gaps) const;

    // Cells of the laid-out trie (0 before Freeze).
    std::size_t Cells() const { return cells_.size(); }

private:
    struct Node {
        std::uint32_t values = 0;  // offset into values_
        std::uint32_t count = 0;   // number of values; 0 unless a pattern ends here
    };
    struct Cell {
        std::int32_t base = 0;    // children of this cell are at base + symbol
        std::int32_t check = -1;  // the parent cell; -1 when free
    };
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr char32_t kDirect = 0x2000;  // symbols of code points below this are in a table

    std::uint32_t BuildChild(std::uint32_t node, char32_t r) const;
    std::uint32_t AddChild(std::uint32_t node, char32_t r);
    void Grow();
    std::uint32_t Symbol(char32_t r) const;

    // Building: nodes with their values, and an open-addressing table of edges,
    // key (parent << 32 | code point) to child.
    std::vector<Node> nodes_;
    std::vector<std::uint8_t> values_;
    std::vector<std::uint8_t> scratch_;  // values of the line being added
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> children_;
    std::size_t edges_ = 0;
    unsigned shift_ = 0;

    // Matching: code points to symbols 1..n (0: not in any pattern), the double
    // array, and each cell's values.
    std::vector<std::uint16_t> direct_;
    std::unordered_map<char32_t, std::uint32_t> other_;
    std::vector<Cell> cells_;
    std::vector<Node> cell_values_;
};

}  // namespace zevo::content::text
