// Plain-text views of the model: display titles, contents texts, image alt texts and
// the footnote visible-element count. Every output format shows these texts, so the
// joining rules here are shared by all writers.
#include <initializer_list>

#include "common/strings.h"
#include "fb2/model.h"

namespace zevo::fb2 {

namespace {

// Joins parts by one space, skipping empty ones, then trims.
class Joiner {
public:
    // A part of white space alone is not empty here and is still joined; only the ends of the
    // whole are trimmed, in Take. "a", "" and "b" give "a b".
    void Add(std::string_view part) {
        if (part.empty()) return;
        if (!out_.empty()) out_.push_back(' ');
        out_.append(part);
    }
    // Returns a trimmed copy and leaves out_ as it was, so a later Add continues the same text.
    std::string Take() { return std::string(common::TrimSpace(out_)); }

private:
    std::string out_;
};

template <typename L>
void AddAll(Joiner& j, const L& list) {
    for (const auto& x : list) j.Add(x.AsPlainText());
}

// A link is dropped with its whole subtree, so "Chapter" followed by a link "[1]" gives "Chapter".
// Nothing is put between segments, because markup may split a word: "w", a strong "or" and "d"
// must read "word".
void AppendText(const InlineSegment& seg, std::string& out) {
    if (seg.Kind == kInlineLink) return;
    out.append(seg.Text);
    for (const InlineSegment& c : seg.Children) AppendText(c, out);
}

std::string SegmentsPlainText(const List<InlineSegment>& segs) {
    std::string out;
    for (const InlineSegment& s : segs) AppendText(s, out);
    return std::string(common::TrimSpace(out));
}

// Declared ahead because CountItems and CountItem call each other: a cite holds a list of items
// again.
int CountItem(const FlowItem& item);

int CountItems(const List<FlowItem>& items) {
    int n = 0;
    for (const FlowItem& it : items) n += CountItem(it);
    return n;
}

// Counts only the paragraphs of the title; its empty lines add nothing.
int CountTitleLines(const Title* t) {
    if (t == nullptr) return 0;
    int n = 0;
    for (const TitleItem& it : t->Items) n += it.Paragraph ? 1 : 0;
    return n;
}

int CountEpigraphs(const List<Epigraph>& eps) {
    int n = 0;
    for (const Epigraph& ep : eps) n += CountItems(ep.Flow.Items) + static_cast<int>(ep.TextAuthors.size());
    return n;
}

// A kind whose record is not set counts 0. A table is one element whatever its rows, while cites
// and poems count as the sum of their parts. Empty lines and nested sections reach the final
// return and count 0.
int CountItem(const FlowItem& item) {
    const FlowItemKind k = item.Kind;
    if (k == kFlowParagraph) return item.Paragraph() ? 1 : 0;
    if (k == kFlowSubtitle) return item.Subtitle() ? 1 : 0;
    if (k == kFlowImage) return item.Image() ? 1 : 0;
    if (k == kFlowTable) return item.Table() ? 1 : 0;
    if (k == kFlowCite) {
        if (!item.Cite()) return 0;
        return CountItems(item.Cite()->Items) + static_cast<int>(item.Cite()->TextAuthors.size());
    }
    if (k == kFlowPoem) {
        if (!item.Poem()) return 0;
        const Poem& p = *item.Poem();
        // A poem with a two-paragraph title, one untitled stanza of four verses and a date counts
        // 2 + 4 + 1 = 7.
        int n = CountTitleLines(p.Title.get()) + CountEpigraphs(p.Epigraphs) + static_cast<int>(p.Subtitles.size());
        for (const Stanza& st : p.Stanzas)
            n += CountTitleLines(st.Title.get()) + (st.Subtitle ? 1 : 0) + static_cast<int>(st.Verses.size());
        return n + (p.Date ? 1 : 0) + static_cast<int>(p.TextAuthors.size());
    }
    return 0;
}

}  // namespace

// Not trimmed, unlike the paragraph texts. Called on a link it returns an empty string, since
// AppendText tests the kind of the starting segment too.
std::string InlineSegment::AsText() const {
    std::string out;
    AppendText(*this, out);
    return out;
}

// An image with alt text ends the descent; other segments join what their children give. Links are
// not skipped here, so an image inside a link still supplies its alt text.
std::string InlineSegment::AsImageAlt() const {
    if (Kind == kInlineImage && Image() && !Image()->Alt.empty()) return Image()->Alt;
    Joiner j;
    for (const InlineSegment& c : Children) j.Add(c.AsImageAlt());
    return j.Take();
}

std::string Paragraph::AsPlainText() const { return SegmentsPlainText(Text); }

std::string Paragraph::AsImageAlt() const {
    Joiner j;
    for (const InlineSegment& s : Text) j.Add(s.AsImageAlt());
    return j.Take();
}

// The fallback is reached when a paragraph holds, say, only a link and no image with alt text.
std::string Paragraph::AsTOCText(std::string_view fallback) const {
    if (std::string t = AsPlainText(); !t.empty()) return t;
    if (std::string alt = AsImageAlt(); !alt.empty()) return alt;
    return std::string(fallback);
}

std::string TableCell::AsPlainText() const { return SegmentsPlainText(Content); }

std::string TableRow::AsPlainText() const {
    Joiner j;
    AddAll(j, Cells);
    return j.Take();
}

std::string Table::AsPlainText() const {
    Joiner j;
    AddAll(j, Rows);
    return j.Take();
}

// Images and empty lines give an empty string, which the Joiner of the caller skips without
// doubling the space.
std::string FlowItem::AsPlainText() const {
    if (Kind == kFlowParagraph) return Paragraph() ? Paragraph()->AsPlainText() : std::string();
    if (Kind == kFlowSubtitle) return Subtitle() ? Subtitle()->AsPlainText() : std::string();
    if (Kind == kFlowPoem) return Poem() ? Poem()->AsPlainText() : std::string();
    if (Kind == kFlowCite) return Cite() ? Cite()->AsPlainText() : std::string();
    if (Kind == kFlowTable) return Table() ? Table()->AsPlainText() : std::string();
    if (Kind == kFlowSection) return Section() ? Section()->AsPlainText() : std::string();
    return {};
}

std::string Flow::AsPlainText() const {
    Joiner j;
    AddAll(j, Items);
    return j.Take();
}

std::string Epigraph::AsPlainText() const {
    Joiner j;
    j.Add(Flow.AsPlainText());
    AddAll(j, TextAuthors);
    return j.Take();
}

std::string Section::AsPlainText() const {
    Joiner j;
    // The empty fallback makes a title without text add nothing, rather than a placeholder.
    if (Title) j.Add(Title->AsTOCText(""));
    AddAll(j, Epigraphs);
    if (Annotation) j.Add(Annotation->AsPlainText());
    AddAll(j, Content);
    return j.Take();
}

// The parts are joined by kind, not in document order, and the date is left out.
std::string Poem::AsPlainText() const {
    Joiner j;
    if (Title) j.Add(Title->AsTOCText(""));
    AddAll(j, Epigraphs);
    AddAll(j, Subtitles);
    AddAll(j, Stanzas);
    AddAll(j, TextAuthors);
    return j.Take();
}

std::string Stanza::AsPlainText() const {
    Joiner j;
    if (Title) j.Add(Title->AsTOCText(""));
    if (Subtitle) j.Add(Subtitle->AsPlainText());
    AddAll(j, Verses);
    return j.Take();
}

std::string Cite::AsPlainText() const {
    Joiner j;
    AddAll(j, Items);
    AddAll(j, TextAuthors);
    return j.Take();
}

// Lines are joined as sentences: "Part One" and "The Road" give "Part One. The Road", and "Part
// 1." gets no second period.
std::string Title::AsTOCText(std::string_view fallback) const {
    std::string text;
    Joiner alt;
    bool any = false;
    for (const TitleItem& it : Items) {
        if (!it.Paragraph) continue;
        std::string line = it.Paragraph->AsPlainText();
        if (!line.empty()) {
            if (!text.empty()) {
                if (!text.ends_with('.')) text.push_back('.');
                text.push_back(' ');
            }
            text.append(line);
            any = true;
        }
        // Gathered from every paragraph, but used only when no line of the title has text.
        alt.Add(it.Paragraph->AsImageAlt());
    }
    if (any) return std::string(common::TrimSpace(text));
    if (std::string a = alt.Take(); !a.empty()) return a;
    return std::string(fallback);
}

// "ch1" gives "~ ch1 ~". An empty id stays empty, so that AsTitleText can go on to its own
// fallback.
std::string FormatIDToTOC(std::string_view id) {
    if (id.empty()) return {};
    return "~ " + std::string(id) + " ~";
}

// The ID stands in only for a title that exists but yields neither text nor alt text; a section
// with no title goes straight to the fallback. The result is never empty.
std::string Section::AsTitleText(std::string_view fallback) const {
    if (Title) {
        if (std::string t = Title->AsTOCText(FormatIDToTOC(ID)); !t.empty()) return t;
    }
    if (!fallback.empty()) return std::string(fallback);
    return "[No Title]";
}

// Asks with an empty fallback, so the ID placeholder of AsTitleText does not pass for a title.
bool Section::HasTitle() const { return Title && !Title->AsTOCText("").empty(); }

// Takes the first line that has text and stops, where a section joins all its lines; image alt
// texts are not consulted.
std::string Body::AsTitleText(std::string_view fallback) const {
    if (Title) {
        for (const TitleItem& it : Title->Items) {
            if (!it.Paragraph) continue;
            if (std::string t = it.Paragraph->AsPlainText(); !t.empty()) return t;
        }
    }
    if (!fallback.empty()) return std::string(fallback);
    return "[No Title]";
}

// The section's own title is not counted, and its image counts as one.
int CountFootnoteVisibleElements(const Section* section) {
    if (section == nullptr) return 0;
    int n = CountEpigraphs(section->Epigraphs);
    if (section->Image) ++n;
    if (section->Annotation) n += CountItems(section->Annotation->Items);
    return n + CountItems(section->Content);
}

}  // namespace zevo::fb2
