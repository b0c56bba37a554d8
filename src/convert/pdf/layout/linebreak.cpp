#include "convert/pdf/layout/linebreak.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/model/line_metrics.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::paragraphFitnessDecent;
using model::paragraphFitnessLoose;
using model::paragraphFitnessTight;
using model::paragraphFitnessVeryLoose;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char32_t kNoBreakSpace = 0x00A0;
constexpr std::string_view kSoftHyphen = "\u00AD";

bool isBreakingSpace(char32_t r) { return r != kNoBreakSpace && common::IsSpace(r); }

bool isPunctuationBreak(char32_t r) {
    return r == U'-' || r == U'/' || r == 0x2010 || r == 0x2012 || r == 0x2013 || r == 0x2014 || r == 0x2044;
}
bool isHyphenatingBreak(char32_t r) { return r != U'/' && r != 0x2044; }

std::string eraseSoftHyphens(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find(kSoftHyphen, i);
        if (j == std::string_view::npos) j = s.size();
        out.append(s.substr(i, j - i));
        i = j == s.size() ? j : j + kSoftHyphen.size();
    }
    return out;
}

// The code points of a text.
std::u32string runesOf(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0, n = 0; i < s.size(); i += n) out += common::utf8::Decode(s, i, n);
    return out;
}

int runeCount(std::string_view s) {
    int count = 0;
    for (std::size_t i = 0, n = 0; i < s.size(); i += n, ++count) common::utf8::Decode(s, i, n);
    return count;
}

double measuredWidth(const shapedText& t, double fontSize, double letterSpacing) {
    return model::shapedWidthPoints(t.Glyphs, fontSize, letterSpacing);
}

}  // namespace

// ---- words and parts ----

std::vector<std::string_view> breakableWords(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t wordStart = std::string_view::npos;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        const char32_t r = common::utf8::Decode(text, i, n);
        if (isBreakingSpace(r)) {
            if (wordStart != std::string_view::npos) out.push_back(text.substr(wordStart, i - wordStart));
            wordStart = std::string_view::npos;
        } else if (wordStart == std::string_view::npos) {
            wordStart = i;
        }
    }
    if (wordStart != std::string_view::npos) out.push_back(text.substr(wordStart));
    return out;
}

std::vector<std::string> paragraphWords(std::string_view text, bool noWrap) {
    std::vector<std::string_view> words = breakableWords(text);
    std::vector<std::string> out;
    if (words.empty()) return out;
    if (noWrap) {
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) joined += ' ';
            joined.append(words[i]);
        }
        out.push_back(std::move(joined));
        return out;
    }
    out.reserve(words.size());
    for (std::string_view w : words) out.emplace_back(w);
    return out;
}

std::vector<paragraphWordPart> punctuationWordParts(std::string_view word) {
    std::vector<paragraphWordPart> out;
    std::size_t partStart = 0;
    for (std::size_t i = 0, n = 0; i < word.size(); i += n) {
        const char32_t r = common::utf8::Decode(word, i, n);
        if (!isPunctuationBreak(r)) continue;
        paragraphWordPart part;
        part.Text = std::string(word.substr(partStart, i + n - partStart));
        part.BreakAfter = true;
        part.Hyphenated = isHyphenatingBreak(r);
        out.push_back(std::move(part));
        partStart = i + n;
    }
    if (partStart < word.size()) out.push_back(paragraphWordPart{std::string(word.substr(partStart)), false, false, ""});
    return out;
}

void takeWordPart(paragraphUnit& u, paragraphWordPart& part, std::size_t word, std::size_t j, std::size_t count) {
    u.Text = std::move(part.Text);
    u.WordIndex = static_cast<int>(word);
    u.EndWord = j + 1 == count;
    u.BreakAfter = part.BreakAfter;
    u.Hyphenated = part.Hyphenated;
    u.HyphenText = std::move(part.HyphenText);
}

std::vector<paragraphWordPart> hyphenatedWordParts(std::string_view word, const model::paragraphHyphenator* hyphenator,
                                                   model::paragraphHyphenation mode) {
    if (word.empty()) return {};
    if (mode == model::paragraphHyphenationNone) return punctuationWordParts(eraseSoftHyphens(word));
    const std::string text = mode != model::paragraphHyphenationManual && hyphenator != nullptr
                                 ? hyphenator->Hyphenate(word)
                                 : std::string(word);
    std::vector<paragraphWordPart> out;
    std::string_view rest = text;
    while (true) {
        const std::size_t cut = rest.find(kSoftHyphen);
        const bool lastSegment = cut == std::string_view::npos;
        const std::string_view segment = lastSegment ? rest : rest.substr(0, cut);
        if (!segment.empty()) {
            std::vector<paragraphWordPart> parts = punctuationWordParts(segment);
            if (!lastSegment && !parts.empty()) {
                paragraphWordPart& p = parts.back();
                p.BreakAfter = true;
                p.Hyphenated = true;
                p.HyphenText.assign(1, '-');
            }
            for (paragraphWordPart& p : parts) out.push_back(std::move(p));
        }
        if (lastSegment) break;
        rest = rest.substr(cut + kSoftHyphen.size());
    }
    return out;
}

bool startsWithCombiningMark(std::string_view text) {
    if (text.empty()) return false;
    std::size_t n = 0;
    const char32_t r = common::utf8::Decode(text, 0, n);
    const std::int8_t t = u_charType(static_cast<UChar32>(r));
    return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

// ---- measuring ----

double shapedTextRightOverhang(const shapedText& text, double fontSize, double letterSpacing) {
    const model::pdfInkBounds b = model::shapedTextVisualBounds(text.Glyphs, fontSize, letterSpacing, 0);
    if (!b.OK) return 0;
    return std::max(b.Right - measuredWidth(text, fontSize, letterSpacing), 0.0);
}

// ---- line geometry ----

double paragraphLineIndent(const paragraphStyle& style, const paragraphLineShape& shape, int lineNumber, int start) {
    double indent = start == 0 ? std::max(style.FirstLineIndent, 0.0) : 0;
    if (lineNumber >= 0 && static_cast<std::size_t>(lineNumber) < shape.InitialInsets.size())
        indent += std::max(shape.InitialInsets[lineNumber], 0.0);
    return indent;
}

double paragraphAvailableWidth(double maxWidth, double indent) {
    return std::max(maxWidth - std::min(indent, maxWidth), 1.0);
}

double paragraphNarrowestLineWidth(double maxWidth, const paragraphStyle& style, const paragraphLineShape& shape) {
    const double firstIndent = std::max(style.FirstLineIndent, 0.0);
    double n = std::min(std::max(maxWidth, 1.0), std::max(maxWidth - firstIndent, 1.0));
    for (std::size_t k = 0; k < shape.InitialInsets.size(); ++k) {
        double inset = shape.InitialInsets[k];
        if (k == 0) inset += style.FirstLineIndent;
        n = std::min(n, std::max(maxWidth - std::max(inset, 0.0), 1.0));
    }
    return n;
}

// ---- formulas ----

paragraphAdjustment paragraphAdjustmentRatio(int gaps, bool last, bool singleWord, double w, double a) {
    if (last) {
        if (w <= a) return {0, false};
        if (singleWord) return {1, true};
        return {kInf, false};
    }
    if (w <= a) {
        if (gaps >= 1) return {(a - w) / std::max(0.2 * a, gaps * std::max(0.02 * a, 0.5)), false};
        // No gaps: one word, or a preformatted line of several pieces, which has nothing
        // to stretch and so cannot be set as a justified line.
        if (singleWord) return {std::min((a - w) / std::max(a, 1.0), 1.5), false};
        return {kInf, false};
    }
    if (gaps == 0 || singleWord) return {1, true};
    const double q = (w - a) / (gaps * std::max(0.006 * a, 0.75));
    if (q > 2) return {kInf, false};
    return {-q, false};
}

double paragraphBadness(double ratio) {
    const double r = std::fabs(ratio);
    if (r > 3) return kInf;
    return 100 * r * r * r;
}

paragraphFitness paragraphRatioFitness(double ratio) {
    if (ratio < -0.5) return paragraphFitnessTight;
    if (ratio <= 0.5) return paragraphFitnessDecent;
    if (ratio <= 1) return paragraphFitnessLoose;
    return paragraphFitnessVeryLoose;
}

namespace {

// The demerits of a line apart from what depends on the line before it, kept so that
// the search can price one line after every previous state with the same additions in
// the same order as lineBreakStats.
struct lineDemerits {
    double Base = 0;  // (b + 10)^2 and the forced-line charges
    double SingleWordTerm = 0;
    bool HasSingleWordTerm = false;
    bool Hyphenated = false;
    bool Last = false;
    paragraphFitness Fitness = paragraphFitnessDecent;
};

double assembleDemerits(const lineDemerits& p, bool previousHyphenated, paragraphFitness previousFitness) {
    double d = p.Base;
    if (p.Hyphenated) {
        d += 350;
        if (previousHyphenated) d += 1800;
    }
    if (!p.Last && std::abs(static_cast<int>(p.Fitness) - static_cast<int>(previousFitness)) > 1) d += 900;
    if (p.HasSingleWordTerm) d += p.SingleWordTerm;
    return d;
}

// The statistics without demerits, and the parts of the demerits; false when the
// line cannot be set (its demerits are +inf whatever came before).
bool lineStatsParts(int gaps, bool firstLine, bool last, bool singleWord, bool hyphenated, double w, double a,
                    paragraphLineBreakStats& s, lineDemerits& parts) {
    s = paragraphLineBreakStats{};
    s.AvailableWidth = a;
    s.Hyphenated = hyphenated;
    s.SingleWord = singleWord;
    const paragraphAdjustment adj = paragraphAdjustmentRatio(gaps, last, singleWord, w, a);
    s.AdjustmentRatio = adj.Ratio;
    if (std::isinf(adj.Ratio)) {
        s.Fitness = paragraphFitnessVeryLoose;
        s.Badness = kInf;
        s.Demerits = kInf;
        return false;
    }
    double b = paragraphBadness(adj.Ratio);
    if (last) {
        b = 0;
        if (!firstLine && a > 0 && w < 0.35 * a) {
            const double short_ = (0.35 * a - w) / a;
            b = 250 * short_ * short_;
        }
    }
    s.Badness = b;
    s.Fitness = paragraphRatioFitness(adj.Ratio);
    s.Emergency = adj.Forced;
    double d = (b + 10) * (b + 10);
    if (adj.Forced) {
        d += paragraphEmergencyDemerits;
        if (firstLine) d += 10'000'000;
    }
    parts.Base = d;
    parts.Hyphenated = hyphenated;
    parts.Last = last;
    parts.Fitness = s.Fitness;
    parts.HasSingleWordTerm = singleWord && !last;
    if (parts.HasSingleWordTerm) {
        const double slack = std::max(a - w, 0.0) / std::max(a, 1.0);
        parts.SingleWordTerm = 5000 + 20000 * slack * slack;
    }
    return !std::isinf(d);
}

}  // namespace

paragraphLineBreakStats lineBreakStats(int gaps, bool firstLine, bool last, bool singleWord, bool hyphenated,
                                       bool previousHyphenated, paragraphFitness previousFitness, double w,
                                       double a) {
    paragraphLineBreakStats s;
    lineDemerits parts;
    if (!lineStatsParts(gaps, firstLine, last, singleWord, hyphenated, w, a, s, parts)) {
        if (!std::isinf(s.AdjustmentRatio)) s.Demerits = kInf;
        return s;
    }
    s.Demerits = assembleDemerits(parts, previousHyphenated, previousFitness);
    return s;
}

std::pair<double, double> paragraphJustificationSpacing(bool last, int gaps, int glyphs, double width,
                                                        double available, const paragraphStyle& style) {
    if (style.Align != model::textAlignJustify || last || gaps < 1 || width == available) return {0, 0};
    const double f = style.FontSize;
    const double s = available - width;
    if (s >= 0) {
        double ws = std::min(s / gaps, std::max(0.4 * f, 3.0));
        const double rest = s - gaps * ws;
        if (rest <= 0 || glyphs < 2) return {ws, 0};
        const double cs = std::min(rest / (glyphs - 1), 0.25);
        const double left = rest - (glyphs - 1) * cs;
        if (left > 0.001) ws += left / gaps;
        return {ws, cs};
    }
    const double need = -s;
    const double ws = std::min(need / gaps, std::max(0.18 * f, 1.0));
    const double rest = need - gaps * ws;
    if (rest <= 0 || glyphs < 2) return {-ws, 0};
    const double cs = std::min(rest / (glyphs - 1), std::min(std::max(0.025 * f, 0.12), 0.35));
    return {-ws, -cs};
}

// ---- breaking ----

namespace {

// A state of the search: the cheapest way found to end a line at one position with one
// fitness, hyphenation and line number. The line end, fitness, hyphenation and line
// number are known from where the state sits, so only the path back is kept.
struct breakState {
    double Cost = kInf;
    std::int32_t Prev = -1;       // start of the last line
    std::int32_t PrevState = -1;  // state index at Prev
    std::uint8_t Flags = 0;       // the last line's break
};
constexpr std::uint8_t kHyphenAfter = 1, kHyphenated = 2, kEmergency = 4;
constexpr int kStatesPerLine = 8;

std::uint8_t breakFlags(const paragraphBreak& b) {
    return static_cast<std::uint8_t>((b.HyphenAfter ? kHyphenAfter : 0) | (b.Hyphenated ? kHyphenated : 0) |
                                     (b.Emergency ? kEmergency : 0));
}

// The state table. Lines numbered below the inset count sit in layers of their own;
// such a layer holds only the positions its lines reached so far, so their memory is
// bounded by how far those first lines get, not by the paragraph.
class breakStateTable {
public:
    breakStateTable(std::size_t positions, std::size_t insets) : insets_(insets), layers_(insets + 1) {
        layers_[insets].resize(positions * kStatesPerLine);
    }
    std::size_t stateCount() const { return (insets_ + 1) * kStatesPerLine; }
    // The state, or nullptr where its layer does not reach.
    breakState* find(std::size_t pos, std::size_t index) {
        std::vector<breakState>& layer = layers_[index / kStatesPerLine];
        const std::size_t at = pos * kStatesPerLine + index % kStatesPerLine;
        return at < layer.size() ? &layer[at] : nullptr;
    }
    breakState& get(std::size_t pos, std::size_t index) {
        std::vector<breakState>& layer = layers_[index / kStatesPerLine];
        const std::size_t at = pos * kStatesPerLine + index % kStatesPerLine;
        if (at >= layer.size()) layer.resize((pos + 1) * kStatesPerLine);
        return layer[at];
    }
    // Whether any layer below the last one reaches pos.
    bool insetLayersReach(std::size_t pos) const {
        for (std::size_t k = 0; k < insets_; ++k)
            if (pos * kStatesPerLine < layers_[k].size()) return true;
        return false;
    }

private:
    std::size_t insets_;
    std::vector<std::vector<breakState>> layers_;
};

// What the search reads of a unit, packed so that the scans along a line stay in a
// few cache lines.
struct searchUnit {
    double Width = 0;
    double HyphenWidth = 0;
    double RightOverhang = 0;
    double HyphenRightOverhang = 0;
    int WordIndex = 0;
    bool EndWord = false;
    bool BreakAfter = false;
    bool Hyphenated = false;
    bool EmergencyBreakAfter = false;
    bool HasHyphenText = false;
};

std::vector<searchUnit> searchUnits(std::span<const paragraphUnit> units) {
    std::vector<searchUnit> out;
    out.reserve(units.size());
    for (const paragraphUnit& u : units)
        out.push_back(searchUnit{u.Width, u.HyphenWidth, u.RightOverhang, u.HyphenRightOverhang, u.WordIndex, u.EndWord,
                                 u.BreakAfter, u.Hyphenated, u.EmergencyBreakAfter, !u.HyphenText.empty()});
    return out;
}

struct candidateContext {
    std::span<const searchUnit> units;
    const paragraphLineShape* shape;
    const paragraphStyle* style;
    double spaceWidth;
    double maxWidth;
};

// A possible line from a start, priced apart from the line before it: whether a line
// is acceptable never depends on that line, only the hyphen and fitness charges do.
struct lineCandidate {
    paragraphBreak Break;
    lineDemerits Parts;
    bool Fallback = false;  // no line was acceptable: the forced one-unit line
    paragraphFitness Fitness = paragraphFitnessDecent;  // the state the line leads to
};

// The candidate's cost after a line of the given hyphenation and fitness.
double candidateCost(const lineCandidate& c, bool previousHyphenated, paragraphFitness previousFitness) {
    if (c.Fallback) return paragraphEmergencyDemerits;
    return assembleDemerits(c.Parts, previousHyphenated, previousFitness) +
           (c.Break.Emergency ? paragraphEmergencyDemerits : 0);
}

// Judges the line of units [start, end] with its word changes (gaps); false when refused.
bool paragraphBreakCandidateFor(const candidateContext& c, int start, int end, bool emergency, double w, double a,
                                int gaps, bool emergencyInside, lineCandidate& out) {
    const searchUnit& u = c.units[end];
    const bool showHyphen = !emergency && u.HasHyphenText;
    if (showHyphen) w += u.HyphenWidth;
    const bool singleWord = c.units[start].WordIndex == u.WordIndex;
    w += showHyphen ? u.HyphenRightOverhang : u.RightOverhang;
    const bool hyphenated = !emergency && u.Hyphenated;
    if (!emergency && singleWord && w > a && emergencyInside) return false;
    const bool first = start == 0;
    const bool last = end == static_cast<int>(c.units.size()) - 1;
    paragraphLineBreakStats s;
    if (!lineStatsParts(gaps, first, last, singleWord, hyphenated, w, a, s, out.Parts)) return false;
    out.Break = paragraphBreak{end + 1, showHyphen, hyphenated, emergency};
    out.Fallback = false;
    out.Fitness = last ? paragraphFitnessDecent : s.Fitness;
    return true;
}

// The candidate lines from start with the given line number, in order of their end
// (after one unit, an emergency end before a normal one); the fallback line when none
// is acceptable.
void paragraphBreakCandidatesInto(std::vector<lineCandidate>& out, const candidateContext& c, int start,
                                  int lineNumber) {
    out.clear();
    const int n = static_cast<int>(c.units.size());
    const double a =
        paragraphAvailableWidth(c.maxWidth, paragraphLineIndent(*c.style, *c.shape, lineNumber, start));
    double w = 0;
    int gaps = 0;
    bool emergencyInside = false;
    lineCandidate cand;
    for (int i = start; i < n; ++i) {
        const searchUnit& u = c.units[i];
        if (i > start && u.WordIndex != c.units[i - 1].WordIndex) {
            w += c.spaceWidth;
            ++gaps;
        }
        w += u.Width;
        if (u.EmergencyBreakAfter && paragraphBreakCandidateFor(c, start, i, true, w, a, gaps, emergencyInside, cand))
            out.push_back(cand);
        if (u.EndWord || u.BreakAfter) {
            if (paragraphBreakCandidateFor(c, start, i, false, w, a, gaps, emergencyInside, cand)) {
                out.push_back(cand);
            } else if (a < w + (u.HasHyphenText ? u.HyphenRightOverhang : u.RightOverhang)) {
                break;
            }
        }
        if (u.EmergencyBreakAfter) emergencyInside = true;
    }
    if (out.empty()) {
        cand = lineCandidate{};
        cand.Break = paragraphBreak{std::min(start + 1, n), false, false, true};
        cand.Fallback = true;
        cand.Fitness = paragraphFitnessVeryLoose;
        out.push_back(cand);
    }
}

}  // namespace

std::vector<paragraphBreak> chooseBreaks(std::span<const paragraphUnit> units, const paragraphLineShape& shape,
                                         double spaceWidth, double maxWidth, const paragraphStyle& style) {
    if (units.empty()) return {};
    const std::size_t n = units.size();
    const std::size_t insets = shape.InitialInsets.size();
    breakStateTable table(n + 1, insets);
    table.get(0, 2).Cost = 0;
    const std::vector<searchUnit> packed = searchUnits(units);
    const candidateContext ctx{packed, &shape, &style, spaceWidth, maxWidth};
    std::vector<lineCandidate> candidates;
    candidates.reserve(32);
    const std::size_t stateCount = table.stateCount();
    for (std::size_t start = 0; start < n; ++start) {
        // Layers of the inset lines that stopped short of this position hold nothing here.
        const std::size_t firstLayer = table.insetLayersReach(start) ? 0 : insets;
        for (std::size_t layer = firstLayer; layer <= insets; ++layer) {
            // The lines from here are the same for every state of the layer; they are
            // made once, when the first reached state needs them.
            bool made = false;
            const std::size_t nextLine = std::min<std::size_t>(layer + 1, insets);
            for (std::size_t index = layer * kStatesPerLine; index < (layer + 1) * kStatesPerLine; ++index) {
                const breakState* st = table.find(start, index);
                if (st == nullptr || std::isinf(st->Cost)) continue;
                const double cost = st->Cost;
                const auto fitness = static_cast<paragraphFitness>((index % kStatesPerLine) / 2);
                const bool hyphenated = (index % 2) == 1;
                if (!made) {
                    paragraphBreakCandidatesInto(candidates, ctx, static_cast<int>(start), static_cast<int>(layer));
                    made = true;
                }
                for (const lineCandidate& cand : candidates) {
                    const std::size_t target = 2 * static_cast<std::size_t>(cand.Fitness) +
                                               (cand.Break.Hyphenated ? 1 : 0) + kStatesPerLine * nextLine;
                    const double sum = cost + candidateCost(cand, hyphenated, fitness);
                    breakState& t = table.get(static_cast<std::size_t>(cand.Break.End), target);
                    if (sum < t.Cost) {
                        t.Cost = sum;
                        t.Prev = static_cast<std::int32_t>(start);
                        t.PrevState = static_cast<std::int32_t>(index);
                        t.Flags = breakFlags(cand.Break);
                    }
                }
            }
        }
    }
    std::size_t best = stateCount;
    double bestCost = kInf;
    for (std::size_t index = 0; index < stateCount; ++index) {
        const breakState* st = table.find(n, index);
        if (st != nullptr && st->Cost < bestCost) {
            bestCost = st->Cost;
            best = index;
        }
    }
    if (best == stateCount) return emergencyParagraphBreaks(units, shape, spaceWidth, maxWidth, style);
    std::vector<paragraphBreak> out;
    std::size_t pos = n, index = best;
    while (true) {
        const breakState& st = *table.find(pos, index);
        if (st.Prev < 0) break;
        out.push_back(paragraphBreak{static_cast<int>(pos), (st.Flags & kHyphenAfter) != 0,
                                     (st.Flags & kHyphenated) != 0, (st.Flags & kEmergency) != 0});
        if (static_cast<std::size_t>(st.Prev) >= pos) break;
        pos = static_cast<std::size_t>(st.Prev);
        index = static_cast<std::size_t>(st.PrevState);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<paragraphBreak> emergencyParagraphBreaks(std::span<const paragraphUnit> units,
                                                     const paragraphLineShape& shape, double spaceWidth,
                                                     double maxWidth, const paragraphStyle& style) {
    std::vector<paragraphBreak> out;
    const int n = static_cast<int>(units.size());
    int start = 0, line = 0;
    while (start < n) {
        paragraphBreak chosen{start + 1, false, false, true};
        const double a = paragraphAvailableWidth(maxWidth, paragraphLineIndent(style, shape, line, start));
        double w = 0;
        for (int i = start; i < n; ++i) {
            const paragraphUnit& u = units[i];
            if (i > start && u.WordIndex != units[i - 1].WordIndex) w += spaceWidth;
            w += u.Width;
            if (!(u.EndWord || u.BreakAfter || u.EmergencyBreakAfter)) continue;
            const bool show = !u.EmergencyBreakAfter && !u.HyphenText.empty();
            const double c = w + (show ? u.HyphenWidth : 0);
            if (c <= a || chosen.End == start + 1) {
                chosen = paragraphBreak{i + 1, show, show && u.Hyphenated, u.EmergencyBreakAfter};
            } else {
                break;
            }
        }
        out.push_back(chosen);
        start = chosen.End;
        ++line;
    }
    return out;
}

paragraphLine paragraphLineFinalizer::finalize(int lineIndex, int start, int end, bool hyphenAfter, bool hyphenated,
                                               bool emergency, std::span<const paragraphUnit> units, shapedText text,
                                               bool last, double width, std::vector<paragraphLineFragment> fragments) {
    paragraphLine line;
    line.Indent = std::min(paragraphLineIndent(style_, shape_, lineIndex, start), maxWidth_);
    const double a = std::max(maxWidth_ - line.Indent, 1.0);
    int gaps = 0;
    for (int i = start + 1; i < end; ++i)
        if (units[i].WordIndex != units[i - 1].WordIndex) ++gaps;
    line.JustificationGaps = gaps;
    const paragraphUnit& lastUnit = units[end - 1];
    const double t = hyphenAfter ? lastUnit.HyphenRightOverhang : lastUnit.RightOverhang;
    const bool singleWord = units[start].WordIndex == lastUnit.WordIndex;
    line.BreakStats = lineBreakStats(gaps, start == 0, last, singleWord, hyphenated, previousHyphenated_,
                                     previousFitness_, width + t, a);
    if (emergency) {
        line.BreakStats.Emergency = true;
        line.BreakStats.Demerits += paragraphEmergencyDemerits;
    }
    const double target = a <= 1 ? a : std::max(a - std::max(t, 0.0), 1.0);
    const auto [ws, cs] = paragraphJustificationSpacing(last, gaps, static_cast<int>(text.Glyphs.size()), width,
                                                        target, style_);
    line.ExtraWordSpacing = ws;
    line.ExtraCharSpacing = cs;
    line.Text = std::move(text);
    line.Width = width;
    line.Fragments = std::move(fragments);
    previousHyphenated_ = hyphenated;
    previousFitness_ = line.BreakStats.Fitness;
    return line;
}

std::string joinUnits(std::span<const paragraphUnit> units, bool hyphenAfter) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0 && units[i].WordIndex != units[i - 1].WordIndex) out += ' ';
        out += units[i].Text;
    }
    if (hyphenAfter && !units.empty()) out += units.back().HyphenText;
    return out;
}

// ---- single-style paragraphs ----

namespace {

struct plainShaper {
    fonts::pdfTextShaperCache* cache;
    const fonts::builtinFontFace& face;
    common::Result<shapedText> operator()(std::string_view text) const {
        return fonts::shapeTextWithCache(cache, face, text);
    }
};

// A word part as measured once: everything of its unit but the word index.
struct measuredWordPart {
    std::string Text;
    std::string HyphenText;
    double Width = 0;
    double HyphenWidth = 0;
    double RightOverhang = 0;
    double HyphenRightOverhang = 0;
    int GlyphCount = 0;
    int HyphenGlyphCount = 0;
    bool EndWord = false;
    bool BreakAfter = false;
    bool Hyphenated = false;
};

// What decides how a word splits and measures: the face, the size and letter spacing,
// the hyphen width and the hyphenation. The registry the face came from does not: a
// text whose shaping logged a missing glyph is never kept (see measureText), so what
// is kept measures alike for every registry copy and every layout thread.
struct wordMeasureContext {
    const void* font = nullptr;
    const void* textFace = nullptr;
    model::pdfFontKey key;
    bool builtin = false;
    int unitsPerEm = 0;
    double fontSize = 0;
    double letterSpacing = 0;
    double hyphenWidth = 0;
    const model::paragraphHyphenator* hyphenator = nullptr;
    model::paragraphHyphenation mode = model::paragraphHyphenationNone;

    bool operator==(const wordMeasureContext&) const = default;
};

// A text shaped once in a context: a word part, a hyphen, or a part with its hyphen.
struct textMeasure {
    double Width = 0;
    double RightOverhang = 0;
    int GlyphCount = 0;
};

struct textHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The texts and words measured in one context, shared by the page loop and the layout
// workers of a document. They are split by hash into shards, each behind a lock of its
// own, so that the threads seldom wait for each other; an entry never changes once
// made, and a shard is read only under its lock. A shard carves its entries, their
// keys and their parts from blocks of its own that go only with it, so that the many
// small entries cost no allocation each and leave no gaps. The face stays alive with
// it, so that its address is never taken by another face.
struct measuredWords {
    wordMeasureContext context;
    std::shared_ptr<const fonts::parsedFont> font;
    std::shared_ptr<const fonts::parsedFont> textFace;
    // A part without its text, which is the next TextLength bytes of the parts' texts.
    struct part {
        double Width = 0;
        double RightOverhang = 0;
        double HyphenRightOverhang = 0;
        std::uint16_t GlyphCount = 0;
        std::uint16_t HyphenGlyphCount = 0;
        std::uint16_t TextLength = 0;
        std::uint8_t Flags = 0;
    };
    static constexpr std::uint8_t kBreakAfter = 1, kHyphenated = 2, kHasHyphen = 4;  // its hyphen text is "-"
    // Each word as split and measured, so that a word met again is neither hyphenated
    // nor looked up part by part: its parts, in order, and their texts, which are the
    // word itself unless Joined spells them.
    struct wordParts {
        const part* Parts = nullptr;
        const char* Joined = nullptr;
        std::uint32_t Count = 0;
    };
    struct shard {
        std::mutex mu;
        std::pmr::monotonic_buffer_resource pool;  // declared first: it outlives the maps
        std::pmr::unordered_map<std::string_view, textMeasure, textHash, std::equal_to<>> texts{&pool};
        std::pmr::unordered_map<std::string_view, wordParts, textHash, std::equal_to<>> words{&pool};

        // The texts and words met here once the context was a quarter full, by a tag
        // of their hash in a slot of it (a later one takes the slot); made then.
        std::unique_ptr<std::uint32_t[]> met;

        // A copy of s in the pool.
        std::string_view keep(std::string_view s) {
            if (s.empty()) return {};
            char* p = static_cast<char*>(pool.allocate(s.size(), 1));
            std::memcpy(p, s.data(), s.size());
            return {p, s.size()};
        }
        // Whether what hashes to h was met here before, noting that it was; under the lock.
        bool metBefore(std::size_t h) {
            if (!met) met = std::make_unique<std::uint32_t[]>(kMetSlots);
            const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32) | 1;
            std::uint32_t& slot = met[(h / kShards) % kMetSlots];
            if (slot == tag) return true;
            slot = tag;
            return false;
        }
    };
    static constexpr std::size_t kShards = 32;
    static constexpr std::size_t kMetSlots = 2048;  // per shard
    // Words are noted apart from the texts of the same bytes.
    static constexpr std::size_t kWordSalt = 0x9e3779b97f4a7c15;
    static_assert(sizeof(std::size_t) == 8, "the tags and the salt take a 64-bit hash");
    std::array<shard, kShards> shards;
    // What the shards hold together, against the room of the document's cache (a
    // thread may overshoot it by the entry it is making).
    std::atomic<std::size_t> textCount{0};
    std::atomic<std::size_t> wordCount{0};

    shard& shardOf(std::string_view s) { return shards[textHash{}(s) % kShards]; }

    // Whether an entry of hash h, not in shard s, is kept there now (under its lock):
    // while the context holds less than a quarter of its room, each one; past that,
    // only one met a second time. A book of many numbered notes or sections meets most
    // of its numbers once, and they would fill the room with entries never looked up
    // again; the words a book repeats are met again soon. Which entries are kept never
    // changes what is measured.
    static bool keeps(shard& s, std::size_t h, const std::atomic<std::size_t>& count, std::size_t room) {
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n >= room) return false;
        return n < room / 4 || s.metBefore(h);
    }
};

// The measured words of a document: every context, with the room of each.
struct measuredWordStore {
    explicit measuredWordStore(std::size_t room) : room(room) {}
    const std::size_t room;
    std::mutex mu;  // guards contexts
    std::vector<std::unique_ptr<measuredWords>> contexts;
};

// The hyphen and space widths of a face at one size and letter spacing, each shaped
// the first time a paragraph needs it. The face stays alive with it, as above. Each
// thread keeps its own: they are few, and shaping them may log.
struct faceSpacing {
    const void* font = nullptr;
    const void* textFace = nullptr;
    const void* missingLog = nullptr;
    model::pdfFontKey key;
    bool builtin = false;
    int unitsPerEm = 0;
    double fontSize = 0;
    double letterSpacing = 0;
    std::shared_ptr<const fonts::parsedFont> keepFont;
    std::shared_ptr<const fonts::parsedFont> keepTextFace;
    std::shared_ptr<const fonts::pdfMissingGlyphLogSet> keepMissingLog;
    std::optional<double> hyphenWidth;  // measured "-" plus positive letter spacing
    std::optional<double> spaceWidth;   // measured " "

    bool matches(const fonts::builtinFontFace& face, double size, double spacing) const {
        return font == face.Font.get() && textFace == face.TextFace.get() &&
               missingLog == (face.MissingGlyphLog ? face.MissingGlyphLog->Seen.get() : nullptr) &&
               key == face.Key && builtin == face.Builtin && unitsPerEm == face.UnitsPerEm && fontSize == size &&
               letterSpacing == spacing;
    }
};

// What one shaper cache (one thread) holds of the line breaker's: the document's
// measured words, the contexts it met in them (found again without the store's lock),
// and its own spacings. Few of either, so they are found by a scan.
struct paragraphWordCache {
    std::shared_ptr<measuredWordStore> store;
    std::vector<measuredWords*> met;
    std::vector<std::unique_ptr<faceSpacing>> spacings;

    faceSpacing& SpacingFor(const fonts::builtinFontFace& face, double size, double spacing) {
        for (auto& f : spacings)
            if (f->matches(face, size, spacing)) return *f;
        auto f = std::make_unique<faceSpacing>();
        f->font = face.Font.get();
        f->textFace = face.TextFace.get();
        f->missingLog = face.MissingGlyphLog ? face.MissingGlyphLog->Seen.get() : nullptr;
        f->key = face.Key;
        f->builtin = face.Builtin;
        f->unitsPerEm = face.UnitsPerEm;
        f->fontSize = size;
        f->letterSpacing = spacing;
        f->keepFont = face.Font;
        f->keepTextFace = face.TextFace;
        if (face.MissingGlyphLog) f->keepMissingLog = face.MissingGlyphLog->Seen;
        spacings.push_back(std::move(f));
        return *spacings.back();
    }

    measuredWords& For(const fonts::builtinFontFace& face, const wordMeasureContext& c) {
        for (measuredWords* m : met)
            if (m->context == c) return *m;
        std::lock_guard lock(store->mu);
        measuredWords* found = nullptr;
        for (auto& m : store->contexts) {
            if (m->context == c) {
                found = m.get();
                break;
            }
        }
        if (found == nullptr) {
            auto m = std::make_unique<measuredWords>();
            m->context = c;
            m->font = face.Font;
            m->textFace = face.TextFace;
            found = m.get();
            store->contexts.push_back(std::move(m));
        }
        met.push_back(found);
        return *found;
    }
};

paragraphWordCache& wordCacheOf(fonts::pdfTextShaperCache& shapers) {
    auto& slot = shapers.MeasuredWords;
    if (!slot) {
        auto c = std::make_shared<paragraphWordCache>();
        c->store = std::make_shared<measuredWordStore>(shapers.MeasuredWordBudget);
        slot = std::move(c);
    }
    return *std::static_pointer_cast<paragraphWordCache>(slot);
}

bool hasMissingGlyph(const shapedText& t) {
    return std::any_of(t.Glyphs.begin(), t.Glyphs.end(),
                       [](const model::shapedGlyph& g) { return g.Missing != model::pdfMissingGlyphNone; });
}

// A text measured, or found measured. One whose shaping met a missing glyph (and so
// logged, the first time in its registry) is not kept and clears keep: it is shaped
// whenever it is met, so every registry logs it where it would without the store.
common::Result<textMeasure> measureText(const plainShaper& shape, measuredWords& known, std::size_t room,
                                        std::string_view text, const paragraphStyle& style, const char* what,
                                        bool& keep) {
    measuredWords::shard& s = known.shardOf(text);
    {
        std::lock_guard lock(s.mu);
        auto it = s.texts.find(text);
        if (it != s.texts.end()) return it->second;
    }
    auto shaped = shape(text);
    if (!shaped) return common::Fail(common::Error::WrapWith(
                         shaped.error(), fmt::format("shape {} {}: {}", what, common::Quote(text),
                                                     shaped.error().Message())));
    const textMeasure m{measuredWidth(*shaped, style.FontSize, style.LetterSpacing),
                        shapedTextRightOverhang(*shaped, style.FontSize, style.LetterSpacing),
                        static_cast<int>(shaped->Glyphs.size())};
    if (hasMissingGlyph(*shaped)) {
        keep = false;
    } else if (known.textCount.load(std::memory_order_relaxed) < room) {
        std::lock_guard lock(s.mu);
        if (s.texts.find(text) == s.texts.end() &&
            measuredWords::keeps(s, textHash{}(text), known.textCount, room)) {
            s.texts.emplace(s.keep(text), m);
            known.textCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return m;
}

// A word split into its parts and measured; the parts' syllables recur across words,
// so each distinct text is shaped once. keep is cleared when a part must not be kept.
common::Result<std::vector<measuredWordPart>> measureWord(const plainShaper& shape, measuredWords& known,
                                                          std::size_t room, const std::string& word,
                                                          const paragraphStyle& style,
                                                          model::paragraphHyphenation mode, double hyphenWidth,
                                                          bool& keep) {
    std::vector<paragraphWordPart> parts = hyphenatedWordParts(word, style.Hyphenator, mode);
    std::vector<measuredWordPart> out;
    out.reserve(parts.size());
    std::string withHyphen;
    for (std::size_t j = 0; j < parts.size(); ++j) {
        paragraphWordPart& part = parts[j];
        auto m = measureText(shape, known, room, part.Text, style, "word segment", keep);
        if (!m) return common::Fail(m.error());
        measuredWordPart u;
        u.Width = m->Width;
        u.GlyphCount = m->GlyphCount;
        u.RightOverhang = m->RightOverhang;
        if (!part.HyphenText.empty()) {
            auto hyphen = measureText(shape, known, room, part.HyphenText, style, "hyphen", keep);
            if (!hyphen) return common::Fail(hyphen.error());
            u.HyphenGlyphCount = hyphen->GlyphCount;
            withHyphen.assign(part.Text).append(part.HyphenText);
            auto both = measureText(shape, known, room, withHyphen, style, "hyphenated word segment", keep);
            if (!both) return common::Fail(both.error());
            u.HyphenRightOverhang = both->RightOverhang;
            u.HyphenWidth = hyphenWidth;
        }
        u.Text = std::move(part.Text);
        u.HyphenText = std::move(part.HyphenText);
        u.EndWord = j + 1 == parts.size();
        u.BreakAfter = part.BreakAfter;
        u.Hyphenated = part.Hyphenated;
        out.push_back(std::move(u));
    }
    return out;
}

// Files a measured word in its shard, unless another thread filed it first, a part is
// too long to be filed or the context does not keep it (see measuredWords::keeps).
void keepMeasuredWord(measuredWords::shard& s, const std::string& word, const std::vector<measuredWordPart>& parts,
                      std::atomic<std::size_t>& count, std::size_t room) {
    constexpr int kMost = std::numeric_limits<std::uint16_t>::max();
    for (const measuredWordPart& p : parts)
        if (p.Text.size() > static_cast<std::size_t>(kMost) || p.GlyphCount > kMost || p.HyphenGlyphCount > kMost ||
            p.GlyphCount < 0 || p.HyphenGlyphCount < 0)
            return;
    std::lock_guard lock(s.mu);
    if (s.words.find(std::string_view(word)) != s.words.end()) return;
    if (!measuredWords::keeps(s, textHash{}(word) ^ measuredWords::kWordSalt, count, room)) return;
    auto* kept = static_cast<measuredWords::part*>(
        s.pool.allocate(parts.size() * sizeof(measuredWords::part), alignof(measuredWords::part)));
    std::string spelled;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const measuredWordPart& p = parts[k];
        spelled += p.Text;
        const std::uint8_t flags = (p.BreakAfter ? measuredWords::kBreakAfter : 0) |
                                   (p.Hyphenated ? measuredWords::kHyphenated : 0) |
                                   (!p.HyphenText.empty() ? measuredWords::kHasHyphen : 0);
        new (kept + k) measuredWords::part{p.Width,
                                           p.RightOverhang,
                                           p.HyphenRightOverhang,
                                           static_cast<std::uint16_t>(p.GlyphCount),
                                           static_cast<std::uint16_t>(p.HyphenGlyphCount),
                                           static_cast<std::uint16_t>(p.Text.size()),
                                           flags};
    }
    const char* joined = spelled == word ? nullptr : s.keep(spelled).data();
    s.words.emplace(s.keep(word), measuredWords::wordParts{kept, joined, static_cast<std::uint32_t>(parts.size())});
    count.fetch_add(1, std::memory_order_relaxed);
}

// The units of the words, each distinct text of them shaped once per document and
// context (shaping is the costly part of breaking).
common::Result<std::vector<paragraphUnit>> paragraphUnits(const plainShaper& shape,
                                                          const std::vector<std::string>& words,
                                                          const paragraphStyle& style, double hyphenWidth) {
    const model::paragraphHyphenation mode = style.NoWrap ? model::paragraphHyphenationNone : style.Hyphenation;
    paragraphWordCache& cache = wordCacheOf(*shape.cache);
    const std::size_t room = cache.store->room;
    const fonts::builtinFontFace& face = shape.face;
    measuredWords& known =
        cache.For(face, wordMeasureContext{face.Font.get(), face.TextFace.get(), face.Key, face.Builtin,
                                           face.UnitsPerEm, style.FontSize, style.LetterSpacing, hyphenWidth,
                                           style.Hyphenator, mode});
    std::vector<paragraphUnit> units;
    units.reserve(words.size() + words.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        measuredWords::shard& s = known.shardOf(word);
        {
            std::lock_guard lock(s.mu);
            auto it = s.words.find(std::string_view(word));
            if (it != s.words.end()) {
                const measuredWords::wordParts& entry = it->second;
                const char* texts = entry.Joined == nullptr ? word.data() : entry.Joined;
                for (std::uint32_t k = 0; k < entry.Count; ++k) {
                    const measuredWords::part& p = entry.Parts[k];
                    paragraphUnit& u = units.emplace_back();
                    u.Text.assign(texts, p.TextLength);
                    texts += p.TextLength;
                    u.Width = p.Width;
                    u.WordIndex = static_cast<int>(i);
                    u.EndWord = k + 1 == entry.Count;
                    u.BreakAfter = (p.Flags & measuredWords::kBreakAfter) != 0;
                    u.Hyphenated = (p.Flags & measuredWords::kHyphenated) != 0;
                    if ((p.Flags & measuredWords::kHasHyphen) != 0) {
                        u.HyphenText.assign(1, '-');
                        u.HyphenWidth = hyphenWidth;
                    }
                    u.GlyphCount = p.GlyphCount;
                    u.HyphenGlyphCount = p.HyphenGlyphCount;
                    u.RightOverhang = p.RightOverhang;
                    u.HyphenRightOverhang = p.HyphenRightOverhang;
                }
                continue;
            }
        }
        // A word met once the context is full is kept only while its units are made.
        bool keep = true;
        auto measured = measureWord(shape, known, room, word, style, mode, hyphenWidth, keep);
        if (!measured) return common::Fail(measured.error());
        if (keep && known.wordCount.load(std::memory_order_relaxed) < room)
            keepMeasuredWord(s, word, *measured, known.wordCount, room);
        for (measuredWordPart& p : *measured) {
            paragraphUnit& u = units.emplace_back();
            u.Text = std::move(p.Text);
            u.Width = p.Width;
            u.WordIndex = static_cast<int>(i);
            u.EndWord = p.EndWord;
            u.BreakAfter = p.BreakAfter;
            u.Hyphenated = p.Hyphenated;
            u.HyphenText = std::move(p.HyphenText);
            u.HyphenWidth = p.HyphenWidth;
            u.GlyphCount = p.GlyphCount;
            u.HyphenGlyphCount = p.HyphenGlyphCount;
            u.RightOverhang = p.RightOverhang;
            u.HyphenRightOverhang = p.HyphenRightOverhang;
        }
    }
    return units;
}

struct emergencyCluster {
    std::string Text;
    shapedText Shape;
};

std::vector<emergencyCluster> shapedTextEmergencyClusters(const shapedText& shaped, std::string_view text) {
    const std::u32string runes = runesOf(text);
    const int n = static_cast<int>(runes.size());
    std::vector<emergencyCluster> clusters;
    int firstStart = -1, firstEnd = -1;
    for (const model::shapedGlyph& g : shaped.Glyphs) {
        int s = std::clamp(g.ClusterStart, 0, n);
        int e = std::clamp(g.ClusterEnd, s, n);
        if (!clusters.empty() && g.ClusterStart == firstStart && g.ClusterEnd == firstEnd) {
            clusters.back().Shape.Glyphs.push_back(g);
            if (g.GlyphID != 0) clusters.back().Shape.Used.Put(g);
            continue;
        }
        if (s == e && s < n) e = s + 1;
        emergencyCluster c;
        for (int k = s; k < e; ++k) common::utf8::Append(c.Text, runes[k]);
        c.Shape.Glyphs.push_back(g);
        if (g.GlyphID != 0) c.Shape.Used.Put(g);
        firstStart = g.ClusterStart;
        firstEnd = g.ClusterEnd;
        clusters.push_back(std::move(c));
    }
    // mergeLeadingCombiningEmergencyClusters: no piece starts with a combining mark.
    std::vector<emergencyCluster> merged;
    merged.reserve(clusters.size());
    for (emergencyCluster& c : clusters) {
        if (!merged.empty() && startsWithCombiningMark(c.Text)) {
            emergencyCluster& prev = merged.back();
            prev.Text += c.Text;
            for (const model::shapedGlyph& g : c.Shape.Glyphs) {
                prev.Shape.Glyphs.push_back(g);
                if (g.GlyphID != 0) prev.Shape.Used.Put(g);
            }
            continue;
        }
        merged.push_back(std::move(c));
    }
    return merged;
}

common::Status splitPlainEmergencyParagraphUnits(const plainShaper& shape, std::vector<paragraphUnit>& units,
                                                 const paragraphLineShape& lineShape, double maxWidth,
                                                 const paragraphStyle& style) {
    if (style.NoWrap) return common::Ok();
    const double narrowest = paragraphNarrowestLineWidth(maxWidth, style, lineShape);
    bool any = false;
    for (const paragraphUnit& u : units)
        if (narrowest + 0.001 < u.Width + u.HyphenWidth && runeCount(u.Text) >= 2) any = true;
    if (!any) return common::Ok();
    std::vector<paragraphUnit> out;
    out.reserve(units.size() + 16);
    for (paragraphUnit& u : units) {
        if (!(narrowest + 0.001 < u.Width + u.HyphenWidth) || runeCount(u.Text) < 2) {
            out.push_back(std::move(u));
            continue;
        }
        auto shaped = shape(u.Text);
        if (!shaped) return common::Fail(common::Error::WrapWith(
                             shaped.error(), fmt::format("shape emergency word segment {}: {}", common::Quote(u.Text),
                                                         shaped.error().Message())));
        std::vector<emergencyCluster> clusters = shapedTextEmergencyClusters(*shaped, u.Text);
        if (clusters.size() < 2) {
            out.push_back(std::move(u));
            continue;
        }
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            paragraphUnit piece;
            piece.Text = std::move(clusters[k].Text);
            piece.Width = measuredWidth(clusters[k].Shape, style.FontSize, style.LetterSpacing);
            piece.WordIndex = u.WordIndex;
            piece.GlyphCount = static_cast<int>(clusters[k].Shape.Glyphs.size());
            piece.RightOverhang = shapedTextRightOverhang(clusters[k].Shape, style.FontSize, style.LetterSpacing);
            if (k + 1 < clusters.size()) {
                piece.EmergencyBreakAfter = true;
            } else {
                piece.EndWord = u.EndWord;
                piece.BreakAfter = u.BreakAfter;
                piece.Hyphenated = u.Hyphenated;
                piece.HyphenText = u.HyphenText;
                piece.HyphenWidth = u.HyphenWidth;
                piece.HyphenGlyphCount = u.HyphenGlyphCount;
                piece.HyphenRightOverhang = u.HyphenRightOverhang;
            }
            out.push_back(std::move(piece));
        }
    }
    units = std::move(out);
    return common::Ok();
}

}  // namespace

void sharePDFMeasuredWords(fonts::pdfTextShaperCache& document, fonts::pdfTextShaperCache& worker) {
    auto c = std::make_shared<paragraphWordCache>();
    c->store = wordCacheOf(document).store;
    worker.MeasuredWords = std::move(c);
}

common::Result<std::vector<paragraphLine>> layoutParagraph(const fonts::builtinFontFace& face, std::string_view text,
                                                           const paragraphLineShape& shape, double maxWidth,
                                                           const paragraphStyle& style) {
    if (style.FontSize <= 0) return common::Failf("paragraph font size must be positive: {}", style.FontSize);
    if (maxWidth <= 0) return common::Failf("paragraph width must be positive: {}", maxWidth);
    const std::vector<std::string> words = paragraphWords(text, style.NoWrap);
    if (words.empty()) return std::vector<paragraphLine>{};
    // Without the document's cache one is kept for this paragraph, so that every word
    // does not build a shaper of its own.
    std::unique_ptr<fonts::pdfTextShaperCache> own;
    fonts::pdfTextShaperCache* cache = shape.TextShapers;
    if (cache == nullptr) {
        own = std::make_unique<fonts::pdfTextShaperCache>();
        cache = own.get();
    }
    const plainShaper shaper{cache, face};
    faceSpacing& spacing = wordCacheOf(*cache).SpacingFor(face, style.FontSize, style.LetterSpacing);
    if (!spacing.hyphenWidth) {
        auto hyphen = shaper("-");
        if (!hyphen) return common::Fail(common::Error::Wrap(hyphen.error(), "shape hyphen"));
        spacing.hyphenWidth =
            measuredWidth(*hyphen, style.FontSize, style.LetterSpacing) + std::max(style.LetterSpacing, 0.0);
    }
    const double hyphenWidth = *spacing.hyphenWidth;
    auto units = paragraphUnits(shaper, words, style, hyphenWidth);
    if (!units) return common::Fail(units.error());
    if (auto st = splitPlainEmergencyParagraphUnits(shaper, *units, shape, maxWidth, style); !st)
        return common::Fail(st.error());

    // assembleParagraphLines
    if (!spacing.spaceWidth) {
        auto space = shaper(" ");
        if (!space) return common::Fail(common::Error::Wrap(space.error(), "shape space"));
        spacing.spaceWidth = measuredWidth(*space, style.FontSize, style.LetterSpacing);
    }
    const double spaceWidth = *spacing.spaceWidth;
    const std::vector<paragraphBreak> breaks = chooseBreaks(*units, shape, spaceWidth, maxWidth, style);
    paragraphLineFinalizer finalizer(style, maxWidth, shape);
    std::vector<paragraphLine> lines;
    lines.reserve(breaks.size());
    int start = 0;
    const std::span<const paragraphUnit> all(*units);
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        const paragraphBreak& b = breaks[i];
        const std::string lineText = joinUnits(all.subspan(start, b.End - start), b.HyphenAfter);
        auto shaped = fonts::shapeTextByWords(cache, face, lineText);
        if (!shaped) return common::Fail(common::Error::Wrap(shaped.error(), "shape line"));
        const double width = measuredWidth(*shaped, style.FontSize, style.LetterSpacing);
        lines.push_back(finalizer.finalize(static_cast<int>(i), start, b.End, b.HyphenAfter, b.Hyphenated,
                                           b.Emergency, all, std::move(*shaped), i + 1 == breaks.size(), width, {}));
        start = b.End;
    }
    return lines;
}

}  // namespace zevo::convert::pdf::layout
