// Test helpers for block collection: prepared content made from a small book text, and
// blocks written as one line each, so that a list of blocks reads as a table; and a
// hyphenator that makes many break chances for layout tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "fb2/testing.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/styles.h"
#include "fb2/indexes.h"
#include "support/builtin_config.h"

namespace zevo::convert::pdf::layout::testing {

// Soft hyphens after every third letter of words of seven letters or more.
class EveryThirdHyphenator final : public model::paragraphHyphenator {
public:
    std::string Hyphenate(std::string_view word) const override {
        if (word.size() < 7) return std::string(word);
        std::string out;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (i > 0 && i % 3 == 0 && i + 2 < word.size()) out += "\u00AD";
            out += word[i];
        }
        return out;
    }
};

// A book of the given main-body content and, when notes is not empty, a notes body.
inline std::string Book(const std::string& main, const std::string& notes = "", const std::string& description = "") {
    std::string out = "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
                      "<book-title>The Book</book-title>" + description + "</title-info></description><body>" + main +
                      "</body>";
    if (!notes.empty()) out += "<body name=\"notes\">" + notes + "</body>";
    return out + "</FictionBook>";
}

// Content prepared for pdf output from a book text: the model and its footnote index.
inline std::unique_ptr<content::Content> Prepared(const std::string& xml,
                                                  common::FootnotesMode mode = common::FootnotesModeDefault) {
    auto parsed = fb2::testing::ParseText(xml);
    EXPECT_TRUE(parsed.book.has_value()) << (parsed.book ? "" : parsed.book.error().Message());
    auto c = std::make_unique<content::Content>();
    if (!parsed.book) return c;
    c->Book = std::move(*parsed.book);
    c->SrcName = "layout.fb2";
    c->OutputFormat = common::OutputFmtPdf;
    c->FootnotesMode = mode;
    c->BacklinkTemplate = zevo::testing::BuiltinConfig().Document.Footnotes.BacklinkTemplate;
    c->FootnotesIndex = fb2::BuildFootnotesIndex(*c->Book, {});
    return c;
}

// "kind|style name|classes|context classes|depth|id|text", with "+strip" after the kind
// for a block laid out without the root margins and "@image" after the text for an
// image block.
inline std::string Line(const model::pdfTextBlock& b) {
    std::string out = std::string(model::String(b.Kind));
    if (b.StripRootHorizontalMargins) out += "+strip";
    out += fmt::format("|{}|{}|{}|{}|{}|{}", b.StyleName, b.StyleClasses, b.ContextClasses, b.Depth, b.ID,
                       layout::pdfBlockText(b));
    if (!b.ImageID().empty()) out += "@" + b.ImageID();
    return out;
}

inline std::vector<std::string> Lines(const std::vector<model::pdfTextBlock>& blocks) {
    std::vector<std::string> out;
    out.reserve(blocks.size());
    for (const model::pdfTextBlock& b : blocks) out.push_back(Line(b));
    return out;
}

// The runs as "text{classes,flags,href,anchor,footnote,image}" with empty parts left out.
inline std::string Runs(const std::vector<model::pdfInlineRun>& runs) {
    std::string out;
    for (const model::pdfInlineRun& r : runs) {
        std::vector<std::string> parts;
        if (!r.StyleClasses.empty()) parts.push_back("." + r.StyleClasses);
        if (r.Bold) parts.push_back("b");
        if (r.Italic) parts.push_back("i");
        if (r.Strikethrough) parts.push_back("s");
        if (r.Subscript) parts.push_back("sub");
        if (r.Superscript) parts.push_back("sup");
        if (r.Code) parts.push_back("code");
        if (!r.LinkHref.empty()) parts.push_back("->" + r.LinkHref);
        if (!r.AnchorID.empty()) parts.push_back("@" + r.AnchorID);
        if (!r.FootnoteID.empty()) parts.push_back("fn:" + r.FootnoteID);
        if (!r.ImageID.empty()) parts.push_back("img:" + r.ImageID);
        out += "[" + r.Text;
        if (!parts.empty()) out += "{" + fmt::format("{}", fmt::join(parts, " ")) + "}";
        out += "]";
    }
    return out;
}

}  // namespace zevo::convert::pdf::layout::testing
