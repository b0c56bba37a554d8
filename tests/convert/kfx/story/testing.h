// Helpers of the storyline tests: FB2 inline segments and paragraphs built by hand, and
// compact texts of entries and events for expectations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/story/builder.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story::testing {

inline fb2::InlineSegment Seg(std::string_view kind, std::string text = {},
                              std::vector<fb2::InlineSegment> children = {}) {
    fb2::InlineSegment s;
    s.Kind = std::string(kind);
    s.Text = std::move(text);
    for (auto& c : children) s.Children.push_back(std::move(c));
    return s;
}

inline fb2::InlineSegment Text(std::string text) { return Seg(fb2::kInlineText, std::move(text)); }

inline fb2::InlineSegment Span(std::string style, std::string text) {
    fb2::InlineSegment s = Seg(fb2::kInlineStyle, std::move(text));
    s.Style = std::move(style);
    return s;
}

inline fb2::InlineSegment Link(std::string href, std::vector<fb2::InlineSegment> children) {
    fb2::InlineSegment s = Seg(fb2::kInlineLink, {}, std::move(children));
    s.Href = std::move(href);
    return s;
}

// An inline picture showing href ("#id"), with an alternative text.
inline fb2::InlineSegment Picture(std::string href, std::string alt = {}) {
    fb2::InlineSegment s = Seg(fb2::kInlineImage);
    s.Image = std::make_shared<fb2::InlineImage>();
    s.Image->Href = std::move(href);
    s.Image->Alt = std::move(alt);
    return s;
}

inline fb2::Paragraph Para(std::vector<fb2::InlineSegment> segs, std::string id = {}) {
    fb2::Paragraph p;
    p.ID = std::move(id);
    for (auto& s : segs) p.Text.push_back(std::move(s));
    return p;
}

// "{offset,length,style}" per event, the style given by label(style) ("" leaves it out),
// a link as ",->target", a note as ",note".
template <typename Label>
std::string DescribeEvents(const std::vector<StyleEventRef>& events, Label label) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        out += "{" + std::to_string(e.Offset) + "," + std::to_string(e.Length);
        if (std::string l = label(e.Style); !l.empty()) out += "," + l;
        if (!e.LinkTo.empty()) out += ",->" + e.LinkTo;
        if (e.IsFootnoteLink) out += ",note";
        out += "}";
    }
    return out;
}

inline std::string DescribeEvents(const std::vector<StyleEventRef>& events) {
    return DescribeEvents(events, [](const std::string& s) { return s.empty() ? std::string() : "S"; });
}

}  // namespace zevo::convert::kfx::story::testing
