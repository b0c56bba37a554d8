// A PDF file as tools no one here wrote read it: qpdf's structure check, the fonts
// poppler's pdffonts lists, every embedded font program loaded by fontTools, and the
// text pdftotext recovers, compared in reading order with the book's words (their
// longest common subsequence, found as a diff finds it).
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "e2e/testing.h"

namespace zevo::e2e::testing {

struct PDFToolRun {
    int status = -1;
    std::string output;  // standard output and error
};

inline PDFToolRun RunPDFTool(const std::string& command) {
    PDFToolRun r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

inline bool HavePDFTool(const std::string& path) { return RunPDFTool("test -x " + path).status == 0; }

inline std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What qpdf --check finds wrong: nothing when it reports no error and no warning.
inline std::vector<std::string> QpdfFindings(const std::string& pdf) {
    const PDFToolRun r = RunPDFTool("/usr/bin/qpdf --check " + Quoted(pdf));
    if (r.status == 0 && r.output.find("WARNING") == std::string::npos) return {};
    return {"qpdf --check (status " + std::to_string(r.status) + "): " + r.output};
}

struct PDFFontRow {
    std::string name, type, emb, sub, uni;
};

// The rows pdffonts lists: name, type (which may hold spaces), then the encoding, emb,
// sub, uni and the object number, read from the right.
inline std::vector<PDFFontRow> PDFFonts(const std::string& pdf, std::string* error) {
    const PDFToolRun r = RunPDFTool("/usr/bin/pdffonts " + Quoted(pdf));
    std::vector<PDFFontRow> out;
    if (r.status != 0) {
        *error = "pdffonts: " + r.output;
        return out;
    }
    bool rows = false;
    for (std::string_view line : common::Split(r.output, "\n")) {
        if (line.starts_with("---")) {
            rows = true;
            continue;
        }
        if (!rows || line.empty()) continue;
        std::vector<std::string> f;
        for (std::string_view w : common::Split(line, " "))
            if (!w.empty()) f.emplace_back(w);
        if (f.size() < 8) {
            *error = "pdffonts row not understood: " + std::string(line);
            continue;
        }
        const std::size_t n = f.size();
        PDFFontRow row{f[0], "", f[n - 5], f[n - 4], f[n - 3]};
        for (std::size_t i = 1; i + 6 < n; ++i) row.type += (i > 1 ? " " : "") + f[i];
        out.push_back(std::move(row));
    }
    return out;
}

// Every font program the file embeds, inflated and loaded by fontTools with all its
// tables decompiled: one line "ok <object> <glyphs>", "warning <text>" or "error
// <object> <text>" each.
inline std::string FontToolsOnEmbeddedFonts(const std::string& pdf, const std::string& scratch) {
    static const char* kScript = R"PY(
import io, logging, re, sys, zlib
from fontTools.ttLib import TTFont
class Collect(logging.Handler):
    def emit(self, record):
        print("warning", record.getMessage())
logging.getLogger("fontTools").addHandler(Collect(logging.WARNING))
logging.getLogger("fontTools").setLevel(logging.WARNING)
data = open(sys.argv[1], "rb").read()
starts = {int(m.group(1)): m.end() for m in re.finditer(rb"(?m)^(\d+) 0 obj\n", data)}
for n in sorted({int(x) for x in re.findall(rb"/FontFile[23]? (\d+) 0 R", data)}):
    try:
        at = starts[n]
        head_end = data.index(b">>\nstream\n", at)
        head = data[at:head_end]
        length = int(re.search(rb"/Length (\d+)", head).group(1))
        raw = data[head_end + 10:head_end + 10 + length]
        if b"/FlateDecode" in head:
            raw = zlib.decompress(raw)
        f = TTFont(io.BytesIO(raw), lazy=False)
        for tag in f.keys():
            f[tag]
        print("ok", n, len(f.getGlyphOrder()))
    except Exception as e:
        print("error", n, repr(e))
)PY";
    const std::string script = scratch + "/embedded_fonts.py";
    if (std::FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kScript, f);
        std::fclose(f);
    }
    return RunPDFTool("/usr/bin/python3 " + Quoted(script) + " " + Quoted(pdf)).output;
}

// The words of pdftotext's text, a word broken at a line end with a hyphen joined
// again: in the order its layout analysis reads the pages, or with raw in the order
// the pages draw the text.
inline std::vector<std::string> PDFTextWords(const std::string& pdf, bool raw, std::string* error) {
    const PDFToolRun r =
        RunPDFTool(std::string("/usr/bin/pdftotext ") + (raw ? "-raw " : "") + "-enc UTF-8 " + Quoted(pdf) + " -");
    if (r.status != 0) *error = "pdftotext: " + r.output;
    std::string text;
    text.reserve(r.output.size());
    const std::string& s = r.output;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "-" or U+00AD, then the line end: the word goes on on the next line.
        const bool hyphen = s[i] == '-' && i + 1 < s.size() && s[i + 1] == '\n';
        const bool soft = s.compare(i, 3, "\u00ad\n") == 0;
        if ((hyphen || soft) && !text.empty() && text.back() != ' ' && text.back() != '\n') {
            i += hyphen ? 1 : 2;
            continue;
        }
        text += s[i];
    }
    std::vector<std::string> out;
    ForEachWord(text, [&](std::string w) { out.push_back(std::move(w)); });
    return out;
}

// One word of a page as pdftotext -bbox places it: its text and its vertical extent
// (y grows downwards).
struct PDFPlacedWord {
    std::string text;
    double yMin = 0, yMax = 0;
};

// The words of every page, in the order pdftotext reads them.
inline std::vector<std::vector<PDFPlacedWord>> PDFPageWords(const std::string& pdf, std::string* error) {
    const PDFToolRun r = RunPDFTool("/usr/bin/pdftotext -bbox -enc UTF-8 " + Quoted(pdf) + " -");
    std::vector<std::vector<PDFPlacedWord>> out;
    if (r.status != 0) {
        *error = "pdftotext -bbox: " + r.output;
        return out;
    }
    auto attr = [](std::string_view tag, std::string_view name) {
        const std::size_t at = tag.find(std::string(name) + "=\"");
        if (at == std::string_view::npos) return 0.0;
        return std::strtod(std::string(tag.substr(at + name.size() + 2)).c_str(), nullptr);
    };
    const std::string& s = r.output;
    for (std::size_t at = 0; (at = s.find('<', at)) != std::string::npos;) {
        const std::size_t end = s.find('>', at);
        if (end == std::string::npos) break;
        const std::string_view tag(s.data() + at, end - at);
        if (tag.starts_with("<page ")) {
            out.emplace_back();
        } else if (tag.starts_with("<word ") && !out.empty()) {
            const std::size_t close = s.find("</word>", end);
            if (close == std::string::npos) break;
            std::string text = s.substr(end + 1, close - end - 1);
            for (const auto& [entity, ch] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                                             {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
                for (std::size_t e = 0; (e = text.find(entity, e)) != std::string::npos; e += ch.size())
                    text.replace(e, entity.size(), ch);
            }
            out.back().push_back({std::move(text), attr(tag, "yMin"), attr(tag, "yMax")});
            at = close;
            continue;
        }
        at = end;
    }
    return out;
}

// A drop cap is drawn apart from the rest of its word: a one-letter word followed by a
// word that together make a word of want become that word again.
inline std::vector<std::string> JoinDropcapLetters(std::vector<std::string> got, const std::vector<std::string>& want) {
    std::unordered_map<std::string_view, bool> known;
    for (const std::string& w : want) known[w] = true;
    std::vector<std::string> out;
    out.reserve(got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::size_t size = 0;
        common::utf8::Decode(got[i], 0, size);
        if (i + 1 < got.size() && size == got[i].size() && !known.contains(got[i + 1]) &&
            known.contains(got[i] + got[i + 1])) {
            out.push_back(got[i] + got[i + 1]);
            ++i;
            continue;
        }
        out.push_back(std::move(got[i]));
    }
    return out;
}

namespace detail {

using WordSpan = std::span<const std::string>;

// The longest common subsequence of two short word lists, by the classic table.
inline std::size_t TableLCS(WordSpan a, WordSpan b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j)
            cur[j + 1] = a[i] == b[j] ? prev[j] + 1 : std::max(prev[j + 1], cur[j]);
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// The longest common subsequence, patience style: the common prefix and suffix, then
// the words found exactly once in each list as anchors (their longest increasing run),
// and the same again between neighbouring anchors; short stretches by the table.
inline std::size_t PatienceLCS(WordSpan a, WordSpan b) {
    std::size_t n = 0;
    while (!a.empty() && !b.empty() && a.front() == b.front()) {
        a = a.subspan(1), b = b.subspan(1);
        ++n;
    }
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a = a.first(a.size() - 1), b = b.first(b.size() - 1);
        ++n;
    }
    if (a.empty() || b.empty()) return n;
    if (a.size() * b.size() <= 4'000'000) return n + TableLCS(a, b);
    struct seen {
        int inA = 0, inB = 0;
        std::size_t atA = 0, atB = 0;
    };
    std::unordered_map<std::string_view, seen> words;
    for (std::size_t i = 0; i < a.size(); ++i) {
        seen& s = words[a[i]];
        ++s.inA;
        s.atA = i;
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        const auto it = words.find(b[j]);
        if (it == words.end()) continue;
        ++it->second.inB;
        it->second.atB = j;
    }
    std::vector<std::pair<std::size_t, std::size_t>> unique;  // (in a, in b), a order
    for (std::size_t i = 0; i < a.size(); ++i) {
        const seen& s = words[a[i]];
        if (s.inA == 1 && s.inB == 1) unique.emplace_back(i, s.atB);
    }
    if (unique.empty()) {
        // Nothing to anchor on: the table over a window at the start of each.
        const std::size_t w = 2000;
        return n + TableLCS(a.first(std::min(a.size(), w)), b.first(std::min(b.size(), w)));
    }
    // Longest run of anchors increasing in b.
    std::vector<std::size_t> tails, tailAt, parent(unique.size());
    for (std::size_t k = 0; k < unique.size(); ++k) {
        const auto pos = std::lower_bound(tails.begin(), tails.end(), unique[k].second) - tails.begin();
        parent[k] = pos > 0 ? tailAt[static_cast<std::size_t>(pos) - 1] : SIZE_MAX;
        if (static_cast<std::size_t>(pos) == tails.size()) {
            tails.push_back(unique[k].second);
            tailAt.push_back(k);
        } else {
            tails[static_cast<std::size_t>(pos)] = unique[k].second;
            tailAt[static_cast<std::size_t>(pos)] = k;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> chain;
    for (std::size_t k = tailAt.back(); k != SIZE_MAX; k = parent[k]) chain.push_back(unique[k]);
    std::reverse(chain.begin(), chain.end());
    std::size_t fromA = 0, fromB = 0;
    for (const auto& [i, j] : chain) {
        n += PatienceLCS(a.subspan(fromA, i - fromA), b.subspan(fromB, j - fromB)) + 1;
        fromA = i + 1;
        fromB = j + 1;
    }
    return n + PatienceLCS(a.subspan(fromA), b.subspan(fromB));
}

}  // namespace detail

// How many words of want got holds in the same order (their longest common
// subsequence, found the way a diff finds it).
inline std::size_t InOrderMatches(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    return detail::PatienceLCS(want, got);
}

// The words of want that got does not hold at all, the first limit of them.
inline std::vector<std::string> AbsentWords(const std::vector<std::string>& want, const std::vector<std::string>& got,
                                            std::size_t limit = 20) {
    std::unordered_map<std::string_view, std::int64_t> have;
    for (const std::string& w : got) ++have[w];
    std::vector<std::string> out;
    for (const std::string& w : want) {
        if (--have[w] >= 0) continue;
        out.push_back(w);
        if (out.size() == limit) break;
    }
    return out;
}

}  // namespace zevo::e2e::testing
