#include "convert/pdf/layout/classes.h"

#include <algorithm>

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::convert::pdf::layout {

namespace {

// Calls f(name) for every name of s.
template <class F>
void forEachName(std::string_view s, F&& f) {
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t size = 1;
        const char32_t r = static_cast<unsigned char>(s[i]) < 0x80 ? static_cast<char32_t>(s[i])
                                                                   : common::utf8::Decode(s, i, size);
        if (common::IsSpace(r)) {
            if (start != std::string_view::npos) f(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += size;
    }
    if (start != std::string_view::npos) f(s.substr(start));
}

template <class Values>
std::string join(const Values& values) {
    std::vector<std::string_view> seen;
    std::string out;
    for (std::string_view v : values) {
        forEachName(v, [&](std::string_view name) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
            seen.push_back(name);
            if (!out.empty()) out += ' ';
            out += name;
        });
    }
    return out;
}

void shareText(fb2::CompactString& s) {
    if (s.size() < sizeof(fb2::CompactString) || s.shared()) return;  // short texts stay in the word
    // Past the bound of shared texts a text keeps the copy it has.
    if (fb2::CompactString t = fb2::CompactString::Shared(s.view()); t.shared()) s = std::move(t);
}

void shareRunNames(std::span<model::pdfInlineRun> runs) {
    for (model::pdfInlineRun& r : runs) {
        shareText(r.StyleClasses);
        shareText(r.ContextClasses);
    }
}

}  // namespace

void sharePDFBlockNames(std::span<model::pdfTextBlock> blocks) {
    for (model::pdfTextBlock& b : blocks) {
        shareText(b.StyleName);
        shareText(b.StyleClasses);
        shareText(b.ContextClasses);
        b.Runs.forEachClasses(shareText);
        if (model::pdfTableCellRunMap* cells = b.MutableTableCellRuns())
            for (auto& cell : *cells) shareRunNames(cell.second);
    }
}

std::string joinStyleClasses(std::initializer_list<std::string_view> values) { return join(values); }
std::string joinStyleClasses(const std::vector<std::string_view>& values) { return join(values); }

bool hasPDFStyleClass(std::string_view classes, std::string_view className) {
    bool found = false;
    forEachName(classes, [&](std::string_view name) { found = found || name == className; });
    return found;
}

bool blockHasStyleClass(const model::pdfTextBlock& block, std::string_view className) {
    return hasPDFStyleClass(block.StyleClasses, className);
}

std::vector<std::string_view> splitStyleClasses(std::string_view classes) {
    std::vector<std::string_view> out;
    forEachName(classes, [&](std::string_view name) { out.push_back(name); });
    return out;
}

std::string trimmedText(std::string_view s) { return std::string(common::TrimSpace(s)); }

}  // namespace zevo::convert::pdf::layout
