// Pre-registration of the footnote references inside footnote bodies: before a
// writer writes the notes (each of which lists the back-links to it), every reference
// that stands inside a note is registered, so that a note written before the note that
// refers to it already lists that reference. The refs added are replayed to the writer
// when it meets the references for real (UseFootnoteBackLinkReplay).
#include <utility>

#include "common/strings.h"
#include "content/writer_state.h"

namespace zevo::content {

namespace {

class PreRegisterWalk {
public:
    explicit PreRegisterWalk(WriterState& st) : st_(st) {}

    void Body(const fb2::Body& b) {
        if (b.Title) Title(*b.Title);
        for (const fb2::Epigraph& e : b.Epigraphs) Epigraph(e);
        for (const fb2::Section& s : b.Sections) Section(s);
    }

private:
    void Section(const fb2::Section& s) {
        std::string saved = st_.CurrentSectionTitle;
        std::string title(common::TrimSpace(s.AsTitleText("")));
        if (!title.empty()) st_.CurrentSectionTitle = std::move(title);
        if (s.Title) Title(*s.Title);
        for (const fb2::Epigraph& e : s.Epigraphs) Epigraph(e);
        if (s.Annotation) Items(s.Annotation->Items);
        Items(s.Content);
        st_.CurrentSectionTitle = std::move(saved);
    }

    void Title(const fb2::Title& t) {
        for (const fb2::TitleItem& item : t.Items) {
            if (item.Paragraph) Inline(item.Paragraph->Text);
        }
    }

    void Epigraph(const fb2::Epigraph& e) {
        Items(e.Flow.Items);
        for (const fb2::Paragraph& p : e.TextAuthors) Inline(p.Text);
    }

    void Items(const fb2::List<fb2::FlowItem>& items) {
        for (const fb2::FlowItem& item : items) {
            if (item.Kind == fb2::kFlowParagraph) {
                if (item.Paragraph()) Inline(item.Paragraph()->Text);
            } else if (item.Kind == fb2::kFlowSubtitle) {
                if (item.Subtitle()) Inline(item.Subtitle()->Text);
            } else if (item.Kind == fb2::kFlowSection) {
                if (item.Section()) Section(*item.Section());
            } else if (item.Kind == fb2::kFlowPoem) {
                if (item.Poem()) Poem(*item.Poem());
            } else if (item.Kind == fb2::kFlowCite) {
                if (item.Cite()) Cite(*item.Cite());
            } else if (item.Kind == fb2::kFlowTable) {
                if (item.Table()) Table(*item.Table());
            }
            // Images and empty lines hold no text.
        }
    }

    void Poem(const fb2::Poem& p) {
        if (p.Title) Title(*p.Title);
        for (const fb2::Epigraph& e : p.Epigraphs) Epigraph(e);
        for (const fb2::Paragraph& s : p.Subtitles) Inline(s.Text);
        for (const fb2::Stanza& st : p.Stanzas) {
            if (st.Title) Title(*st.Title);
            if (st.Subtitle) Inline(st.Subtitle->Text);
            for (const fb2::Paragraph& v : st.Verses) Inline(v.Text);
        }
        for (const fb2::Paragraph& a : p.TextAuthors) Inline(a.Text);
    }

    void Cite(const fb2::Cite& c) {
        Items(c.Items);
        for (const fb2::Paragraph& a : c.TextAuthors) Inline(a.Text);
    }

    void Table(const fb2::Table& t) {
        for (const fb2::TableRow& row : t.Rows) {
            for (const fb2::TableCell& cell : row.Cells) Inline(cell.Content);
        }
    }

    void Inline(const fb2::List<fb2::InlineSegment>& segments) {
        for (const fb2::InlineSegment& seg : segments) {
            if (seg.Kind == fb2::kInlineLink) {
                std::string_view href = common::TrimSpace(seg.Href());
                if (href.size() > 1 && href.front() == '#') {
                    std::string_view id = href.substr(1);
                    if (st_.Book().FootnotesIndex.contains(id)) st_.AddFootnoteBackLinkRef(id);
                }
            }
            Inline(seg.Children);
        }
    }

    WriterState& st_;
};

}  // namespace

std::optional<BackLinkRefs> WriterState::PreRegisterFootnoteBackLinksInBodies(std::span<const fb2::Body* const> bodies) {
    if (bodies.empty() || c_.FootnotesIndex.empty()) return std::nullopt;

    // The walk notes the target of every ref it registers; the refs it added to a
    // target are that many at the end of the target's list.
    std::vector<std::string_view> registered;
    std::vector<std::string_view>* outer = std::exchange(registered_, &registered);
    PreRegisterWalk walk(*this);
    for (const fb2::Body* body : bodies) {
        if (body != nullptr) walk.Body(*body);
    }
    registered_ = outer;
    if (outer != nullptr) outer->insert(outer->end(), registered.begin(), registered.end());
    if (registered.empty()) return std::nullopt;

    std::map<std::string_view, std::size_t, std::less<>> counts;
    for (std::string_view id : registered) ++counts[id];
    BackLinkRefs added;
    for (const auto& [id, count] : counts) {
        const BackLinkRefList& refs = BackLinkIndex.find(id)->second;
        added.emplace(id, BackLinkRefList(refs.end() - static_cast<std::ptrdiff_t>(count), refs.end()));
    }
    return added;
}

}  // namespace zevo::content
