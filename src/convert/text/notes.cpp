// Notes: footnote bodies in the default footnote mode, numbered endnotes in the float
// modes, and the Markdown back-link lines under each note.
#include <charconv>
#include <optional>
#include <utility>

#include "common/strings.h"
#include "convert/text/renderer.h"

namespace zevo::convert::text {

namespace {

struct RenderedEndnote {
    std::string id;
    std::string label;
    std::size_t first = 0, last = 0;  // its blocks in the list of all the notes' blocks
    std::int64_t number = 0;
};

bool IsBracketed(std::string_view s) { return s.size() >= 2 && s.front() == '[' && s.back() == ']'; }

// The reference of this render that an anchor of a block was written for, if any. A
// reference's anchor is its ref id, "ref-<footnote id>-<number>", attribute-escaped;
// the refs of a footnote sit in their list in number order, so the id itself says
// where to look. id receives the unescaped anchor.
std::optional<content::BackLinkRef> AnchorRef(const content::WriterState& st, std::string_view anchor, std::string& id) {
    constexpr std::string_view kPrefix = "ref-";
    if (!anchor.starts_with(kPrefix)) return std::nullopt;
    id.clear();
    for (std::size_t i = 0; i < anchor.size();) {
        const char c = anchor[i];
        if (c == '<' || c == '>' || c == '"') return std::nullopt;  // never left bare by the escaping
        if (c != '&') {
            id.push_back(c);
            ++i;
            continue;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
        bool known = false;
        for (const auto& [entity, ch] : kEntities) {
            if (anchor.substr(i).starts_with(entity)) {
                id.push_back(ch);
                i += entity.size();
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    const std::size_t dash = id.rfind('-');
    if (dash == std::string::npos || dash <= kPrefix.size()) return std::nullopt;
    std::size_t number = 0;
    const std::string_view digits = std::string_view(id).substr(dash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || number == 0) return std::nullopt;
    auto it = st.BackLinkIndex.find(std::string_view(id).substr(kPrefix.size(), dash - kPrefix.size()));
    if (it == st.BackLinkIndex.end() || number > it->second.size()) return std::nullopt;
    content::BackLinkRef ref = it->second[number - 1];
    if (ref.RefID != id) return std::nullopt;
    return ref;
}

}  // namespace

void Renderer::renderEndnotes() {
    if (s_.endnotes.Size() == 0) return;
    headingWithAnchor("Notes", 2, {});
    const fb2::FictionBook& book = *s_.c.Book;
    std::vector<RenderedEndnote> kept;
    TextBlocks blocks;  // of every note kept, in turn
    // Rendering a note may queue further notes: the length is read again every step.
    for (std::size_t i = 0; i < s_.endnotes.Size(); ++i) {
        if (interrupted()) return;
        const std::string id = s_.endnotes.At(i);
        auto it = s_.c.FootnotesIndex.find(id);
        if (it == s_.c.FootnotesIndex.end()) continue;
        const fb2::FootnoteRef& ref = it->second;
        if (ref.BodyIdx < 0 || static_cast<std::size_t>(ref.BodyIdx) >= book.Bodies.size()) continue;
        const fb2::Body& body = book.Bodies[static_cast<std::size_t>(ref.BodyIdx)];
        if (ref.SectionIdx < 0 || static_cast<std::size_t>(ref.SectionIdx) >= body.Sections.size()) continue;
        const fb2::Section& note = body.Sections[static_cast<std::size_t>(ref.SectionIdx)];

        RenderedEndnote n;
        n.id = id;
        n.number = static_cast<std::int64_t>(i) + 1;
        n.label = std::string(common::TrimSpace(ref.DisplayText));
        if (n.label.empty() && note.Title) n.label = note.Title->AsTOCText("");
        if (n.label.empty()) n.label = std::to_string(n.number);
        n.first = blocks.size();
        renderFootnoteBlocks(&note, blocks);
        n.last = blocks.size();
        if (n.last > n.first || md()) kept.push_back(std::move(n));
    }
    for (RenderedEndnote& n : kept) {
        if (md()) {
            headingWithAnchor(plainInline(std::to_string(n.number) + ". " + n.label), 3,
                              markdownAnchor(n.id).empty() ? std::string() : "note-" + markdownAnchor(n.id));
        } else {
            add(IsBracketed(n.label) ? n.label : "[" + n.label + "]");
        }
        for (std::size_t i = n.first; i < n.last; ++i) {
            if (!blocks[i].empty()) add(blocks[i]);
        }
        renderFootnoteBacklinks(n.id);
        spill();
    }
}

void Renderer::renderFootnoteBlocks(const fb2::Section* note, TextBlocks& out) {
    if (note == nullptr) return;
    std::string title(common::TrimSpace(note->AsTitleText("")));
    std::string& slot = s_.st.CurrentSectionTitle;
    std::string saved = title.empty() ? slot : std::exchange(slot, title);

    Renderer r = sub();
    for (const fb2::Epigraph& e : note->Epigraphs) r.renderEpigraph(e);
    if (note->Image) r.image(note->Image.get());
    if (note->Annotation) r.renderFlow(note->Annotation->Items, 1, BlockStyle::Normal);
    r.renderFlow(note->Content, 1, BlockStyle::Normal);
    for (std::size_t i = 0; i < r.blocks_.size(); ++i) {
        if (!isBlank(r.blocks_[i])) out.Add(r.blocks_[i]);
    }

    slot = std::move(saved);
}

void Renderer::renderFootnoteBody(const fb2::Body& body, std::string_view anchor) {
    if (body.Title) {
        titleWithAnchor(body.Title.get(), 2, anchor);
    } else {
        headingWithAnchor("Notes", 2, anchor);
    }
    // Every note first, so that references between notes are registered before the
    // first back-link line is made: one after the other into one list, each note's
    // blocks ending where the next one's begin.
    Renderer r = sub();
    std::vector<std::size_t> ends;
    ends.reserve(body.Sections.size());
    for (const fb2::Section& s : body.Sections) {
        r.renderSection(&s, 3);
        ends.push_back(r.blocks_.size());
    }
    std::size_t i = 0, b = 0;
    for (const fb2::Section& s : body.Sections) {
        for (; b < ends[i]; ++b) {
            if (!r.blocks_[b].empty()) add(r.blocks_[b]);
        }
        ++i;
        renderFootnoteBacklinks(s.ID);
        spill();
    }
}

void Renderer::renderFootnoteBacklinks(std::string_view id) {
    if (!md()) return;
    if (std::string line = markdownFootnoteBacklinks(id); !line.empty()) add(std::move(line));
}

std::string Renderer::markdownFootnoteBacklinks(std::string_view id) {
    id = common::TrimSpace(id);
    if (id.empty()) return {};
    updateMarkdownBacklinkLocations();
    auto it = s_.st.BackLinkIndex.find(id);
    if (it == s_.st.BackLinkIndex.end()) return {};
    std::string line;
    for (const content::BackLinkRef& ref : it->second) {
        std::string text(common::TrimSpace(s_.st.BacklinkText(ref)));
        std::string target(common::TrimSpace(ref.Href()));
        if (target.empty()) {
            if (std::string a = markdownAnchor(ref.RefID); !a.empty()) target = "#" + a;
        }
        if (text.empty() || target.empty()) continue;
        if (!line.empty()) line += "\u00A0";
        line += "[" + common::ReplaceAll(escapeMDInline(text), "|", "\\|") + "](" + escapeMDURL(target) + ")";
    }
    return line;
}

// The location of a reference is the position (from 1) of the block of the main list
// that holds its anchor; a later block holding the same anchor wins. Blocks are only
// ever appended, so each call searches only the blocks added since the last one, and
// the blocks are searched before they are written out.
void Renderer::updateMarkdownBacklinkLocations() {
    if (!md() || blocks_.empty()) return;
    std::string id;
    for (std::size_t i = anchorsScanned_; i < blocks_.size(); ++i) {
        if (blocks_[i].find("<a id=\"") == std::string_view::npos) continue;
        for (const std::string& anchor : markdownBlockAnchors(blocks_[i])) {
            if (const std::optional<content::BackLinkRef> ref = AnchorRef(s_.st, anchor, id)) {
                s_.st.SetBackLinkRefLocation(ref->RefID, static_cast<std::int64_t>(i) + 1);
            }
        }
    }
    anchorsScanned_ = blocks_.size();
}

}  // namespace zevo::convert::text
