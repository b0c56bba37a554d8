// Helpers of the storyline tests: FB2 inline segments, paragraphs, titles, flow items and
// sections built by hand, and compact texts of entries and events for expectations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/story/builder.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story::testing {

// Builds small FB2 trees by hand, from the inside out, and turns style events back into short
// strings. Seg is the base of the inline helpers; the segments go into paragraphs, and paragraphs
// into titles or flow items. An item helper sets the Kind together with the payload that belongs
// to it, if the kind has one, and Sec and FlowOf gather finished items into a section or a flow.
// Arguments are taken by value and moved on, so calls can be nested in one expression.
// DescribeEvents works the other way, from converter output to text that a test can compare.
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
    s.SetStyle(style);
    return s;
}

// The link's own Text stays empty, so its visible words must come as children, as in Link("#n1",
// {Seg(fb2::kInlineSup, "1")}).
inline fb2::InlineSegment Link(std::string href, std::vector<fb2::InlineSegment> children) {
    fb2::InlineSegment s = Seg(fb2::kInlineLink, {}, std::move(children));
    s.SetHref(href);
    return s;
}

// An inline picture showing href ("#id"), with an alternative text.
inline fb2::InlineSegment Picture(std::string href, std::string alt = {}) {
    fb2::InlineSegment s = Seg(fb2::kInlineImage);
    // The image object has to be attached first, because the next two lines write through Image().
    s.SetImage(fb2::MakePtr<fb2::InlineImage>());
    s.Image()->Href = std::move(href);
    s.Image()->Alt = std::move(alt);
    return s;
}

inline fb2::Paragraph Para(std::vector<fb2::InlineSegment> segs, std::string id = {}) {
    fb2::Paragraph p;
    p.ID = std::move(id);
    for (auto& s : segs) p.Text.push_back(std::move(s));
    return p;
}

// The braced list holds a segment, which selects the overload above, so this one does not call
// itself.
inline fb2::Paragraph Para(std::string text, std::string id = {}) { return Para({Text(std::move(text))}, std::move(id)); }

// A title of one paragraph per line.
inline fb2::Ptr<fb2::Title> TitleOf(std::vector<std::string> lines) {
    auto t = fb2::MakePtr<fb2::Title>();
    for (auto& l : lines) {
        fb2::TitleItem it;
        // Every string becomes a paragraph, even an empty one; EmptyLine is not set here, so this
        // helper cannot make an empty title line.
        it.Paragraph = fb2::MakePtr<fb2::Paragraph>(Para(std::move(l)));
        t->Items.push_back(std::move(it));
    }
    return t;
}

// ---- flow items ----

inline fb2::FlowItem ParaItem(fb2::Paragraph p) {
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowParagraph);
    it.SetParagraph(fb2::MakePtr<fb2::Paragraph>(std::move(p)));
    return it;
}
inline fb2::FlowItem ParaItem(std::string text, std::string style = {}, std::string id = {}) {
    fb2::Paragraph p = Para(std::move(text), std::move(id));
    // The style belongs to the paragraph, not to the flow item, so it is set before the paragraph
    // is wrapped.
    p.Style = std::move(style);
    return ParaItem(std::move(p));
}
inline fb2::FlowItem SubtitleItem(std::string text, std::string style = {}) {
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowSubtitle);
    it.SetSubtitle(fb2::MakePtr<fb2::Paragraph>(Para(std::move(text))));
    it.Subtitle()->Style = std::move(style);
    return it;
}
inline fb2::FlowItem EmptyLineItem() {
    fb2::FlowItem it;
    // The kind alone marks an empty line; there is no payload to set.
    it.Kind = std::string(fb2::kFlowEmptyLine);
    return it;
}
// A block image showing href ("#id").
inline fb2::FlowItem ImageItem(std::string href, std::string id = {}, std::string alt = {}) {
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowImage);
    it.SetImage(fb2::MakePtr<fb2::Image>());
    it.Image()->Href = std::move(href);
    it.Image()->ID = std::move(id);
    it.Image()->Alt = std::move(alt);
    return it;
}
// Makes the smallest table with content, one row with one cell holding one text segment. The id
// goes to the table, not to the flow item.
inline fb2::FlowItem TableItem(std::string cellText, std::string id = {}) {
    auto t = fb2::MakePtr<fb2::Table>();
    t->ID = std::move(id);
    fb2::TableRow row;
    fb2::TableCell cell;
    cell.Content.push_back(Text(std::move(cellText)));
    row.Cells.push_back(std::move(cell));
    t->Rows.push_back(std::move(row));
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowTable);
    it.SetTable(std::move(t));
    return it;
}
inline fb2::FlowItem PoemItem(fb2::Poem p) {
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowPoem);
    it.SetPoem(fb2::MakePtr<fb2::Poem>(std::move(p)));
    return it;
}
inline fb2::FlowItem CiteItem(fb2::Cite c) {
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowCite);
    it.SetCite(fb2::MakePtr<fb2::Cite>(std::move(c)));
    return it;
}

// A section with an optional title (no title for an empty list) and content.
inline fb2::Section Sec(std::string id, std::vector<std::string> title, std::vector<fb2::FlowItem> content) {
    fb2::Section s;
    s.ID = std::move(id);
    if (!title.empty()) s.Title = TitleOf(std::move(title));
    for (auto& it : content) s.Content.push_back(std::move(it));
    return s;
}
inline fb2::FlowItem SectionItem(fb2::Section s) {
    fb2::FlowItem it;
    it.Kind = std::string(fb2::kFlowSection);
    it.SetSection(fb2::MakePtr<fb2::Section>(std::move(s)));
    return it;
}
inline fb2::Flow FlowOf(std::vector<fb2::FlowItem> items, std::string id = {}) {
    fb2::Flow f;
    f.ID = std::move(id);
    for (auto& it : items) f.Items.push_back(std::move(it));
    return f;
}

// "{offset,length,style}" per event, the style given by label(style) ("" leaves it out),
// a link as ",->target", a note as ",note".
template <typename Label>
std::string DescribeEvents(const std::vector<StyleEventRef>& events, Label label) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        // Offset and length come first, then style, link and note in a fixed order, so equal
        // events give equal text. An event at 0 of length 3 with the label "L" becomes "{0,3,L}".
        out += "{" + std::to_string(e.Offset) + "," + std::to_string(e.Length);
        // An empty label drops its comma too, leaving "{0,3}".
        if (std::string l = label(e.Style); !l.empty()) out += "," + l;
        if (!e.LinkTo.empty()) out += ",->" + e.LinkTo;
        if (e.IsFootnoteLink) out += ",note";
        out += "}";
    }
    return out;
}

// Prints any non-empty style as "S", so expectations do not depend on generated style names; an
// event without a style shows just its range and link.
inline std::string DescribeEvents(const std::vector<StyleEventRef>& events) {
    return DescribeEvents(events, [](const std::string& s) { return s.empty() ? std::string() : "S"; });
}

}  // namespace zevo::convert::kfx::story::testing
