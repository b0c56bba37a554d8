// The renderer's block content: units of the plan, body intros, sections, flows,
// poems, citations, epigraphs and headings.
#include <algorithm>
#include <utility>

#include "common/paths.h"
#include "common/strings.h"
#include "convert/text/renderer.h"

namespace zevo::convert::text {

namespace {

// Sets a writer-state text for the life of the scope and puts the earlier value back.
class ScopedText {
public:
    ScopedText(std::string& slot, std::string value) : slot_(slot), saved_(std::exchange(slot, std::move(value))) {}
    // Nested scopes on one slot end in reverse order, so each puts back the value that the scope
    // around it had set.
    ~ScopedText() { slot_ = std::move(saved_); }
    // A copy would restore the slot a second time, when its own life ends.
    ScopedText(const ScopedText&) = delete;
    ScopedText& operator=(const ScopedText&) = delete;

private:
    // Held by reference, so the text must outlive the scope.
    std::string& slot_;
    std::string saved_;
};

}  // namespace

// Text from the book that goes into Markdown directly has to pass through here. Plain output gets
// the same white space handling but no escapes.
std::string Renderer::plainInline(std::string_view text) const {
    std::string s = normalizeInlineWhitespace(text);
    return md() ? escapeMDInline(s) : s;
}

std::string Renderer::outputFilename() const {
    std::string_view p = common::TrimSpace(s_.outputPath);
    if (p.empty()) return {};
    return std::string(common::BaseName(p));
}

// The heading is added even when the book has no annotation. The book itself must be present, as
// it is dereferenced unchecked.
void Renderer::renderAnnotation() {
    const auto& annotation = s_.c.Book->Description.TitleInfo.Annotation;
    headingWithAnchor(plainInline(annotationTitle(s_.cfg)), 2, "annotation-page");
    if (annotation) renderFlow(annotation->Items, 0, BlockStyle::Normal);
}

void Renderer::renderUnit(const structure::Unit& u) {
    std::string title(common::TrimSpace(u.Title));
    // Both titles are replaced even by an empty one, unlike in renderSection, so a unit without a
    // title does not run under an earlier unit's name.
    ScopedText chapter(s_.st.CurrentChapterTitle, title);
    ScopedText section(s_.st.CurrentSectionTitle, title);
    using namespace structure;
    switch (u.Kind) {
        case UnitBodyImage:
            if (u.Body != nullptr && u.Body->Image) image(u.Body->Image.get());
            break;
        case UnitBodyIntro:
            if (u.Body != nullptr) renderBodyIntro(*u.Body, u.ID);
            break;
        case UnitSection:
            // The heading sits one level below the unit's title depth, so depth 1 gives level 2.
            // The lower bound keeps a negative depth from giving a level under 1.
            if (u.Section != nullptr) renderSection(u.Section, std::max(u.TitleDepth + 1, 1));
            break;
        case UnitFootnotesBody:
            if (u.Body != nullptr) renderFootnoteBody(*u.Body, u.ID);
            break;
        default:  // the cover and kinds the plan does not make
            break;
    }
}

void Renderer::renderBodyIntro(const fb2::Body& body, std::string_view anchor) {
    // An image that has a unit of its own in the plan is rendered there, and would appear twice if
    // it were repeated here.
    if (body.Image && !s_.bodiesWithImageUnit.contains(&body)) image(body.Image.get());
    titleWithAnchor(body.Title.get(), 2, anchor);
    for (const fb2::Epigraph& e : body.Epigraphs) renderEpigraph(e);
}

void Renderer::renderSection(const fb2::Section* s, int depth) {
    if (s == nullptr) return;
    std::string title(common::TrimSpace(s->AsTitleText("")));
    std::string& slot = s_.st.CurrentSectionTitle;
    // A section without a title keeps the enclosing section's title as the current one. The old
    // value is saved in both cases, so the restoring line at the end needs no test.
    std::string saved = title.empty() ? slot : std::exchange(slot, title);

    titleWithAnchor(s->Title.get(), depth, s->ID);
    for (const fb2::Epigraph& e : s->Epigraphs) renderEpigraph(e);
    if (s->Image) image(s->Image.get());
    if (s->Annotation) renderFlow(s->Annotation->Items, depth, BlockStyle::Quote);
    renderFlow(s->Content, depth, BlockStyle::Normal);

    // Nested sections are rendered inside the flow above, so the title goes back only after all of
    // them are done.
    slot = std::move(saved);
}

// Adds the items in book order and stops before the next item once the render is interrupted,
// leaving the blocks already made in place.
void Renderer::renderFlow(const fb2::List<fb2::FlowItem>& items, int depth, BlockStyle style) {
    for (const fb2::FlowItem& item : items) {
        if (interrupted()) return;
        const fb2::FlowItemKind k = item.Kind;
        if (k == fb2::kFlowParagraph) {
            // A true result means the paragraph needs no ordinary rendering, so it is passed over
            // here.
            if (!item.Paragraph() || renderCodeParagraph(*item.Paragraph(), style)) continue;
            paragraphStyled(blockText(item.Paragraph().get()), style);
        } else if (k == fb2::kFlowSubtitle) {
            if (item.Subtitle()) paragraphStyled(blockText(item.Subtitle().get()), style);
        } else if (k == fb2::kFlowEmptyLine) {
            // The block holds a space because code that copies blocks drops empty ones.
            // renderFootnoteBlocks drops blank blocks as well, so these gaps do not reach the
            // endnotes.
            add(" ");
        } else if (k == fb2::kFlowPoem) {
            if (item.Poem()) renderPoem(*item.Poem(), depth);
        } else if (k == fb2::kFlowCite) {
            if (item.Cite()) renderCite(*item.Cite(), depth);
        } else if (k == fb2::kFlowImage) {
            if (item.Image()) image(item.Image().get());
        } else if (k == fb2::kFlowTable) {
            if (item.Table()) table(item.Table().get());
        } else if (k == fb2::kFlowSection) {
            // A section that is a unit of the plan is rendered by renderUnit, and going into it
            // here would print it twice. A section without an id cannot be looked up, so it is
            // rendered in place.
            if (item.Section() && !(!item.Section()->ID.empty() && s_.IsUnitSection(item.Section()->ID))) {
                renderSection(item.Section().get(), depth + 1);
            }
        }
        spill();
    }
}

void Renderer::renderTextAuthors(const fb2::List<fb2::Paragraph>& authors, BlockStyle style) {
    // A line starting with "- " would become a list item in Markdown, so the dash is escaped.
    const std::string_view prefix = md() ? "\\- " : "- ";
    for (const fb2::Paragraph& a : authors) {
        paragraphStyled(std::string(prefix) + renderParagraph(&a), style);
    }
}

// Headings step down with the nesting: in a flow of depth 2 the poem's title has level 3 and a
// stanza's title level 4, since renderStanza adds one more to the depth it is given.
void Renderer::renderPoem(const fb2::Poem& p, int depth) {
    titleWithAnchor(p.Title.get(), depth + 1, {});
    for (const fb2::Epigraph& e : p.Epigraphs) renderEpigraph(e);
    for (const fb2::Paragraph& sub : p.Subtitles) paragraphStyled(blockText(&sub), BlockStyle::Normal);
    for (const fb2::Stanza& st : p.Stanzas) renderStanza(st, depth + 1);
    renderTextAuthors(p.TextAuthors, BlockStyle::Normal);
    if (p.Date) {
        std::string date = formatDate(&*p.Date);
        paragraphStyled(md() ? guardMDLineStarts(plainInline(date)) : date, BlockStyle::Normal);
    }
}

void Renderer::renderStanza(const fb2::Stanza& s, int depth) {
    titleWithAnchor(s.Title.get(), depth + 1, {});
    if (s.Subtitle) paragraphStyled(blockText(s.Subtitle.get()), BlockStyle::Normal);
    // Two spaces before the line break make it a hard break in Markdown. Without them the verses
    // would run together into one line.
    const std::string_view sep = md() ? "  \n" : "\n";
    std::string block;
    for (const fb2::Paragraph& v : s.Verses) {
        std::string line = blockText(&v);
        // Empty verses are left out before the separator is added, so a stanza gets no blank line
        // inside it and no separator at its start.
        if (line.empty()) continue;
        if (!block.empty()) block.append(sep);
        block.append(line);
    }
    if (!block.empty()) add(std::move(block));
}

void Renderer::renderCite(const fb2::Cite& c, int depth) {
    // The citation's blocks stay until they are indented.
    const std::size_t first = blocks_.size();
    // A counter and not a flag, because citations can nest: when the inner one ends, the outer
    // one's blocks must still be held.
    ++pinned_;
    renderFlow(c.Items, depth, BlockStyle::Quote);
    renderTextAuthors(c.TextAuthors, BlockStyle::Quote);
    if (!md()) {
        // A nested citation's blocks are indented by its own call and again by the outer one,
        // which makes four spaces. Markdown skips this, since paragraphStyled has already put its
        // quote marker on the text.
        blocks_.ChangeFrom(first, [](std::string_view b) { return prefixLines(b, "  "); });
    }
    // Released only after the indenting, which needs the blocks still in the list.
    --pinned_;
}

void Renderer::renderEpigraph(const fb2::Epigraph& e) {
    renderFlow(e.Flow.Items, 0, BlockStyle::Quote);
    renderTextAuthors(e.TextAuthors, BlockStyle::Quote);
}

std::string Renderer::renderParagraph(const fb2::Paragraph* p) {
    if (p == nullptr) return {};
    return std::string(common::TrimSpace(renderSegments(p->Text)));
}

// For text that opens a block. Headings and author lines use renderParagraph instead, as their own
// prefix stands at the start of the line.
std::string Renderer::blockText(const fb2::Paragraph* p) {
    std::string text = renderParagraph(p);
    // A Markdown line that starts like an ordered list item would become one.
    return md() ? guardMDLineStarts(text) : text;
}

// Blank text adds no block. The quote style changes only Markdown here, and plain citations get
// their indent from renderCite.
void Renderer::paragraphStyled(std::string_view text, BlockStyle style) {
    text = common::TrimSpace(text);
    if (text.empty()) return;
    if (md() && style == BlockStyle::Quote) {
        add(prefixLines(text, "> "));
    } else {
        add(std::string(text));
    }
}

void Renderer::titleWithAnchor(const fb2::Title* title, int depth, std::string_view anchor) {
    if (title == nullptr) return;
    bool anchorUsed = false;
    for (const fb2::TitleItem& item : title->Items) {
        if (item.EmptyLine) {
            add(" ");
        } else if (item.Paragraph) {
            // Each title paragraph becomes a heading of its own, but only the first takes the
            // anchor, so that the same id is not written twice.
            std::string_view a = anchorUsed ? std::string_view() : anchor;
            anchorUsed = true;
            headingWithAnchor(renderParagraph(item.Paragraph.get()), depth, a);
        }
    }
}

// The text must already be escaped for Markdown, as plainInline and renderParagraph leave it. Only
// a trailing run of "#" is dealt with here.
void Renderer::headingWithAnchor(std::string_view text, int depth, std::string_view anchorID) {
    text = common::TrimSpace(text);
    if (text.empty()) return;
    if (md()) {
        // Markdown has six heading levels, so a section nested to depth 9 still gets "######".
        const int level = std::clamp(depth, 1, 6);
        std::string heading(static_cast<std::size_t>(level), '#');
        heading.push_back(' ');
        // A closing run of "#" after a space would be taken for the heading's optional
        // closing sequence and dropped.
        std::size_t run = text.size();
        while (run > 0 && text[run - 1] == '#') --run;
        // "Part #" becomes "Part \#", while "C#" is left alone because its "#" does not follow
        // white space.
        if (run < text.size() && run > 0 && (text[run - 1] == ' ' || text[run - 1] == '\t')) {
            heading.append(text.substr(0, run));
            heading.push_back('\\');
            heading.append(text.substr(run));
        } else {
            heading.append(text);
        }
        std::string anchor = markdownAnchor(anchorID);
        if (anchor.empty()) {
            add(std::move(heading));
        } else {
            // Anchor and heading form one block, so nothing can come between them and the link
            // lands on the heading.
            add("<a id=\"" + anchor + "\"></a>\n" + heading);
        }
        return;
    }
    if (depth <= 1) {
        add(common::ToUpper(text));
        return;
    }
    // In plain text all deeper levels look alike: the text underlined with one dash per character,
    // not per byte, so "Émile" gets five dashes although it takes six bytes in UTF-8.
    std::string block(text);
    block.push_back('\n');
    block.append(runeCount(text), '-');
    add(std::move(block));
}

}  // namespace zevo::convert::text
