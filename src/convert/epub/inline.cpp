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
        // The letter and the rest of its text are paged as one text, so that a page
        // does not start between the letter and the rest of its word.
        std::size_t n = 0;
        common::utf8::Decode(seg.Text, 0, n);
        std::string_view letter = std::string_view(seg.Text).substr(0, n);
        std::string rest(std::string_view(seg.Text).substr(n));
        if (hyphenate && c_.Hyphen && !rest.empty()) rest = c_.Hyphen.Hyphenate(rest);
        const std::string text = std::string(letter) + rest;
        const std::vector<content::PageChunk> chunks = st_.SplitTextByPage(text);
        std::size_t at = 0;  // where the next chunk starts in text
        auto chunk = chunks.begin();
        // Pages that start before the letter, then the letter (a page may start after
        // it only when it is a word boundary of its own).
        for (; chunk != chunks.end() && chunk->Text.empty(); ++chunk)
            if (chunk->NewPageAfter) AppendPageMarker(parent, true);
        xml::Element* span = Elem(parent, "span");
        Attr(span, "class", "dropcap");
        Text(kobo_ ? KoboSpan(span) : span, letter);
        std::vector<content::PageChunk> restChunks;
        for (; chunk != chunks.end(); ++chunk) {
            const std::size_t end = at + chunk->Text.size();
            if (end > n) restChunks.push_back({std::string_view(text).substr(std::max(at, n), end - std::max(at, n)),
                                               chunk->NewPageAfter});
            else if (chunk->NewPageAfter) AppendPageMarker(parent, true);
            at = end;
        }
        AppendTextChunks(parent, restChunks, kobo_ && !OnlySpace(rest));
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
        if (seg.Image()) AppendImg(parent, seg.Image()->Href, seg.Image()->Alt, "image-inline", nullptr, {});
        return;
    } else if (kind == fb2::kInlineStyle) {
        into = Elem(parent, "span");
        if (!seg.Style().empty()) Attr(into, "class", seg.Style());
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
        std::string_view href = seg.Href();
        if (href.starts_with('#') && href.size() > 1) {
            std::string_view target = href.substr(1);
            Attr(a, "href", "#" + ids_.Book(target));
            if (c_.FootnotesIndex.find(target) != c_.FootnotesIndex.end()) {
                content::BackLinkRef ref = st_.AddFootnoteBackLinkRef(target);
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
    AppendTextChunks(parent, st_.SplitTextByPage(text), kobo_ && !OnlySpace(text));
}

void Renderer::AppendTextChunks(xml::Element* parent, const std::vector<content::PageChunk>& chunks, bool spans) {
    for (const content::PageChunk& chunk : chunks) {
        // An empty piece is a page starting right where the text does.
        if (chunk.Text.empty()) {
            if (chunk.NewPageAfter) AppendPageMarker(parent, true);
            continue;
        }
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
    AppendTextChunks(parent, st_.SplitTextByPage(text), false);
}

void Renderer::AppendPageMarker(xml::Element* parent, bool beforeText) {
    std::string id = st_.AddPageMapEntry();
    xml::Element* span = doc_->NewElement("span");
    Attr(span, "id", id);
    Attr(span, "class", "page-marker");
    if (!beforeText && !parent->HasChildren()) {
        if (xml::Element* block = FindBlockLevelParent(parent)) {
            block->InsertBefore(span, block->FirstChild());
            return;
        }
    }
    parent->AppendChild(span);
}

}  // namespace zevo::convert::epub
