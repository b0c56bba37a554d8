// Inline content: text runs with soft hyphens, page markers and Kobo sentence spans,
// styled segments, links (footnote references register their back-link), inline
// images and drop caps.
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/epub/render.h"

namespace zevo::convert::epub {

namespace {

bool OnlySpace(std::string_view s) {
    for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
        if (!common::IsSpace(common::utf8::Decode(s, i, n))) return false;
    }
    return true;
}

std::string_view TagFor(std::string_view kind) {
    if (kind == fb2::kInlineStrong) return "strong";
    if (kind == fb2::kInlineEmphasis) return "em";
    if (kind == fb2::kInlineStrikethrough) return "del";
    if (kind == fb2::kInlineSub) return "sub";
    if (kind == fb2::kInlineSup) return "sup";
    if (kind == fb2::kInlineCode) return "code";
    return {};
}

}  // namespace

void Renderer::AppendParagraphInline(xml::Element* parent, const fb2::Paragraph& para) {
    const bool hyphenate = !para.Special && static_cast<bool>(c_.Hyphen);
    std::size_t cap = para.Text.size();
    if (HasStyle("has-dropcap", para.Style)) {
        for (std::size_t i = 0; i < para.Text.size(); ++i) {
            if (para.Text[i].Kind == fb2::kInlineText && !para.Text[i].Text.empty()) {
                cap = i;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < para.Text.size(); ++i) {
        const fb2::InlineSegment& seg = para.Text[i];
        if (i != cap) {
            AppendInlineSegment(parent, seg, hyphenate);
            continue;
        }
        xml::Element* span = Elem(parent, "span");
        Attr(span, "class", "dropcap");
        xml::Element* holder = kobo_ ? KoboSpan(span) : span;
        std::size_t n = 0;
        common::utf8::Decode(seg.Text, 0, n);
        std::string_view letter = std::string_view(seg.Text).substr(0, n);
        bool pageEnds = false;
        for (const content::PageChunk& chunk : c_.SplitTextByPage(letter)) pageEnds = pageEnds || chunk.NewPageAfter;
        Text(holder, letter);
        if (pageEnds) AppendPageMarker(span);
        std::string_view rest = std::string_view(seg.Text).substr(n);
        if (!rest.empty()) AppendInlineText(parent, rest, hyphenate);
        for (const fb2::InlineSegment& child : seg.Children) AppendInlineSegment(parent, child, hyphenate);
    }
}

void Renderer::AppendInlineSegment(xml::Element* parent, const fb2::InlineSegment& seg, bool hyphenate) {
    const std::string_view kind = seg.Kind;
    xml::Element* into = nullptr;
    if (kind == fb2::kInlineText) {
        into = parent;
    } else if (kind == fb2::kInlineLink) {
        AppendAnchor(parent, seg, hyphenate);
        return;
    } else if (kind == fb2::kInlineImage) {
        if (seg.Image) AppendImg(parent, seg.Image->Href, seg.Image->Alt, "image-inline", nullptr, {});
        return;
    } else if (kind == fb2::kInlineStyle) {
        into = Elem(parent, "span");
        if (!seg.Style.empty()) Attr(into, "class", seg.Style);
    } else if (std::string_view tag = TagFor(kind); !tag.empty()) {
        into = Elem(parent, tag);
    } else {
        return;
    }
    if (!seg.Text.empty()) AppendInlineText(into, seg.Text, hyphenate);
    for (const fb2::InlineSegment& child : seg.Children) AppendInlineSegment(into, child, hyphenate);
}

void Renderer::AppendAnchor(xml::Element* parent, const fb2::InlineSegment& seg, bool hyphenate) {
    xml::Element* into = parent;
    // A link inside a link is not valid markup: the inner one keeps only its content.
    if (inLink_ == 0) {
        xml::Element* a = Elem(parent, "a");
        into = a;
        std::string_view href = seg.Href;
        if (href.starts_with('#') && href.size() > 1) {
            std::string_view target = href.substr(1);
            Attr(a, "href", "#" + ids_.Book(target));
            if (c_.FootnotesIndex.find(target) != c_.FootnotesIndex.end()) {
                content::BackLinkRef ref = c_.AddFootnoteBackLinkRef(target);
                Attr(a, "id", ids_.Generated(ref.RefID));
                if (common::IsFloat(c_.FootnotesMode) && epub3_) {
                    Attr(a, "epub:type", "noteref");
                    Attr(a, "role", "doc-noteref");
                }
                Attr(a, "class", "link-footnote");
            } else {
                Attr(a, "class", "link-internal");
            }
        } else if (!href.empty() && href != "#") {
            // A reference relative to the book's own file (another file beside it)
            // leads nowhere inside the package: the link keeps its text only.
            if (HasURLScheme(href))
                Attr(a, "href", EncodeURLReference(href));
            else
                log_.Debug("Relative link has no target in the package, link dropped",
                           {utils::log::String("href", href)});
            Attr(a, "class", "link-external");
        }
    }
    ++inLink_;
    if (!seg.Text.empty()) AppendInlineText(into, seg.Text, hyphenate);
    for (const fb2::InlineSegment& child : seg.Children) AppendInlineSegment(into, child, hyphenate);
    --inLink_;
}

void Renderer::AppendInlineText(xml::Element* parent, std::string_view text, bool hyphenate) {
    if (text.empty()) return;
    std::string hyphenated;
    if (hyphenate && c_.Hyphen) {
        hyphenated = c_.Hyphen.Hyphenate(text);
        text = hyphenated;
    }
    std::vector<content::PageChunk> chunks = c_.SplitTextByPage(text);
    const bool spans = kobo_ && !OnlySpace(text);
    for (const content::PageChunk& chunk : chunks) {
        if (spans) {
            std::vector<std::string_view> sentences = c_.Splitter.Sentences(chunk.Text);
            if (sentences.empty()) sentences.push_back(chunk.Text);
            for (std::string_view sentence : sentences) Text(KoboSpan(parent), sentence);
        } else {
            Text(parent, chunk.Text);
        }
        if (chunk.NewPageAfter) AppendPageMarker(parent);
    }
}

void Renderer::AppendPlainText(xml::Element* parent, std::string_view text) {
    if (text.empty()) return;
    for (const content::PageChunk& chunk : c_.SplitTextByPage(text)) {
        Text(parent, chunk.Text);
        if (chunk.NewPageAfter) AppendPageMarker(parent);
    }
}

void Renderer::AppendPageMarker(xml::Element* parent) {
    std::string id = c_.AddPageMapEntry();
    xml::Element* span = doc_->NewElement("span");
    Attr(span, "id", id);
    Attr(span, "class", "page-marker");
    if (!parent->HasChildren()) {
        if (xml::Element* block = FindBlockLevelParent(parent)) {
            block->InsertBefore(span, block->FirstChild());
            return;
        }
    }
    parent->AppendChild(span);
}

}  // namespace zevo::convert::epub
