// Footnote bodies as flat lists of notes, and renumbered note labels.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "common/strings.h"
#include "content/normalize.h"
#include "fb2/templates.h"

namespace zevo::content {

namespace {

namespace log = utils::log;
using fb2::FlowItem;
using fb2::InlineSegment;
using fb2::List;
using fb2::Section;

// A title of one paragraph holding one text segment.
fb2::Ptr<fb2::Title> TextTitle(const std::string& lang, std::string text) {
    // The paragraph and title are made anew on each call, so two notes never end up sharing one
    // title object that a later relabelling would change for both.
    auto para = fb2::MakePtr<fb2::Paragraph>();
    InlineSegment seg;
    seg.Kind = fb2::kInlineText;
    seg.Text = std::move(text);
    para->Text.push_back(std::move(seg));
    auto title = fb2::MakePtr<fb2::Title>();
    title->Lang = lang;
    title->Items.push_back(fb2::TitleItem{std::move(para), false});
    return title;
}

// A null title, a title without items and a title holding only empty lines or paragraphs without
// plain text all count as empty. One paragraph with text is enough to keep the title.
bool IsTitleEmpty(const fb2::Title* t) {
    if (t == nullptr) return true;
    for (const fb2::TitleItem& it : t->Items)
        if (it.Paragraph && !it.Paragraph->AsPlainText().empty()) return false;
    return true;
}

// A nested section replaced by its parts: title lines as subtitles, image, epigraphs
// as cites, annotation items, then its own content, flattened the same way.
void FlattenInto(const List<FlowItem>& items, List<FlowItem>& out) {
    // The input list is only read and the result goes to a second list, so the caller must pass
    // two different lists. Items that are not sections are handed over as they are and keep their
    // order around the expanded sections.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const FlowItem& it = items[i];
        if (it.Kind != fb2::kFlowSection || !it.Section()) {
            out.Append(items.Shared(i));
            continue;
        }
        const Section& s = *it.Section();
        if (s.Title) {
            // A title item without a paragraph stands for a blank line, so a title of two
            // paragraphs with a gap between them becomes subtitle, empty line, subtitle. The
            // nested section's own id is not carried over to any of these items.
            for (const fb2::TitleItem& ti : s.Title->Items) {
                FlowItem line;
                if (ti.Paragraph) {
                    line.Kind = fb2::kFlowSubtitle;
                    line.SetSubtitle(ti.Paragraph);
                } else {
                    line.Kind = fb2::kFlowEmptyLine;
                }
                out.push_back(std::move(line));
            }
        }
        if (s.Image) {
            FlowItem img;
            img.Kind = fb2::kFlowImage;
            img.SetImage(s.Image);
            out.push_back(std::move(img));
        }
        for (const fb2::Epigraph& ep : s.Epigraphs) {
            // Flow items have no epigraph counterpart here, so a cite takes over the epigraph's
            // id, language, items and authors. Keeping the id lets a link to the epigraph still
            // find a target.
            auto cite = fb2::MakePtr<fb2::Cite>();
            cite->ID = ep.Flow.ID;
            cite->Lang = ep.Flow.Lang;
            cite->Items = ep.Flow.Items;
            cite->TextAuthors = ep.TextAuthors;
            FlowItem c;
            c.Kind = fb2::kFlowCite;
            c.SetCite(std::move(cite));
            out.push_back(std::move(c));
        }
        if (s.Annotation)
            for (std::size_t j = 0; j < s.Annotation->Items.size(); ++j) out.Append(s.Annotation->Items.Shared(j));
        // Recursion handles sections at any depth. Because the content comes after the section's
        // own title, image, epigraphs and annotation, the output follows reading order.
        FlattenInto(s.Content, out);
    }
}

// Rebuilds the section list of one footnote body at a time. Sections with an id go straight to
// Note, the others are searched by Extract, which hands what it finds to the same Note, so both
// routes share the duplicate check and the document order.
class BodyNormalizer {
public:
    explicit BodyNormalizer(const log::Logger& log) : log_(log) {}

    void Run(fb2::Body& body) {
        // Ids are compared within one body only: the same id in two footnote bodies is kept in
        // both. Clearing also drops the views that point into the notes of the previous body.
        seen_.clear();
        List<Section> notes;
        notes.reserve(body.Sections.size());
        for (std::size_t i = 0; i < body.Sections.size(); ++i) {
            Section& sec = body.Sections[i];
            if (!sec.ID.empty()) {
                Note(body.Sections.Shared(i), notes);
                continue;
            }
            log_.Debug("Footnote section without ID during normalization, extracting nested sections");
            // The three parts are filled independently, so the title may come from one dissolved
            // section and the image from a later one. The first section that has a part supplies
            // it, since after that the body is no longer without it.
            if (!body.Title) body.Title = sec.Title;
            if (!body.Image) body.Image = sec.Image;
            if (body.Epigraphs.empty()) body.Epigraphs = sec.Epigraphs;
            Extract(sec.Content, notes);
        }
        // The old list is replaced only after the loop, because the loop holds references into it
        // and Extract reads the content of its sections.
        body.Sections = std::move(notes);
    }

private:
    // Looks through sections without an id, however deep, for sections that have one. It stops
    // descending at a section with an id, whose inner sections Note merges instead of making them
    // notes of their own.
    void Extract(const List<FlowItem>& items, List<Section>& notes) {
        for (const FlowItem& it : items) {
            if (it.Kind != fb2::kFlowSection || !it.Section()) continue;
            if (!it.Section()->ID.empty()) {
                Note(it.Section(), notes);
            } else {
                Extract(it.Section()->Content, notes);
            }
        }
    }

    // The section becomes the note itself: it leaves the place it was taken from (the
    // body's old list, or the content of a dissolved section), so nothing else sees it
    // change.
    void Note(const fb2::Ptr<Section>& sec, List<Section>& notes) {
        // The first occurrence wins: with ids n1, n2, n1 the third section is left out and the
        // first keeps its content. The set views the id string inside the section, so the id must
        // not change while the body is being processed.
        if (!seen_.insert(sec->ID).second) {
            log_.Warn("Duplicate footnote ID detected during normalization, skipping", {log::String("id", sec->ID)});
            return;
        }
        // This runs before flattening, so a title found on a nested section is not promoted to the
        // note's title but becomes a subtitle in its content. A note with id n1 and no title gets
        // "~ n1 ~".
        if (IsTitleEmpty(sec->Title.get())) sec->Title = TextTitle(sec->Lang, "~ " + sec->ID + " ~");
        // Notes without nested sections keep their content list untouched; only the others pay for
        // building a new one.
        if (HasSection(sec->Content)) {
            List<FlowItem> flat;
            FlattenInto(sec->Content, flat);
            sec->Content = std::move(flat);
        }
        notes.Append(sec);
    }

    static bool HasSection(const List<FlowItem>& items) {
        for (const FlowItem& it : items)
            if (it.Kind == fb2::kFlowSection && it.Section()) return true;
        return false;
    }

    const log::Logger& log_;
    std::unordered_set<std::string_view> seen_;  // views the ids of the notes kept
};

// ---- link relabelling ----

bool IsStylingKind(std::string_view k) {
    return k == fb2::kInlineSub || k == fb2::kInlineSup || k == fb2::kInlineCode || k == fb2::kInlineStyle ||
           k == fb2::kInlineStrong || k == fb2::kInlineEmphasis || k == fb2::kInlineStrikethrough;
}

// Searches all levels, so an image wrapped in styling segments is found too.
bool HasInlineImage(const List<InlineSegment>& segs) {
    for (const InlineSegment& s : segs) {
        if (s.Kind == fb2::kInlineImage && s.Image()) return true;
        if (HasInlineImage(s.Children)) return true;
    }
    return false;
}

// A segment with no text, no image and no children counts as whitespace. One visible descendant at
// any depth makes the whole segment count as content.
bool WhitespaceOnly(const InlineSegment& s) {
    if (!common::TrimSpace(s.Text).empty() || s.Image()) return false;
    for (const InlineSegment& c : s.Children)
        if (!WhitespaceOnly(c)) return false;
    return true;
}

// The single styling child that should carry the label, or -1.
int StyleChild(const List<InlineSegment>& children) {
    // Blank siblings are ignored, but a second visible child means no single style covers the
    // link. A blank segment followed by a superscript "1" gives 1; a superscript "1" followed by
    // the text "." gives -1, as does a list of blanks only.
    int found = -1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (WhitespaceOnly(children[i])) continue;
        if (found >= 0) return -1;
        found = static_cast<int>(i);
    }
    if (found < 0 || !IsStylingKind(children[static_cast<std::size_t>(found)].Kind)) return -1;
    return found;
}

List<InlineSegment> LabelChildren(const List<InlineSegment>& children, std::string_view label) {
    // Children with an image are returned unchanged, since replacing them by a label would lose
    // the picture.
    if (HasInlineImage(children)) return children;
    List<InlineSegment> out;
    if (int i = StyleChild(children); i >= 0) {
        // Copying the child keeps its kind and other attributes, so a superscript "3" with the
        // label "1.2" becomes a superscript "1.2". Its children are cleared, otherwise the old
        // number nested in them would show beside the label.
        InlineSegment styled = children[static_cast<std::size_t>(i)];
        styled.Text = label;
        styled.Children.clear();
        out.push_back(std::move(styled));
    } else {
        InlineSegment text;
        text.Kind = fb2::kInlineText;
        text.Text = label;
        out.push_back(std::move(text));
    }
    return out;
}

// Walks the book and rewrites the text of links whose target is in the note index. WalkSection and
// Items call each other to follow nesting, and the text they reach ends in Segments. The index is
// held by reference and must outlive the object.
class LinkRelabeller {
public:
    explicit LinkRelabeller(const fb2::FootnoteRefs& notes) : notes_(notes) {}

    void Book(fb2::FictionBook& b) {
        if (b.Description.TitleInfo.Annotation) Items(b.Description.TitleInfo.Annotation->Items);
        // Footnote bodies are walked like the others, so links from one note to another are
        // relabelled too.
        for (fb2::Body& body : b.Bodies) {
            Epigraphs(body.Epigraphs);
            for (Section& s : body.Sections) WalkSection(s);
        }
    }

private:
    void Segments(List<InlineSegment>& segs) {
        for (InlineSegment& s : segs) {
            // The length test excludes a bare "#", which names no target. For "#n1" the lookup key
            // is "n1"; links that do not start with "#" are left alone.
            if (s.Kind == fb2::kInlineLink && s.Href().size() > 1 && s.Href()[0] == '#') {
                auto it = notes_.find(std::string_view(s.Href()).substr(1));
                if (it != notes_.end() && !it->second.DisplayText.empty()) {
                    // The label goes into the children, so the link's own text has to be emptied
                    // or the old number would appear as well.
                    s.Text.clear();
                    s.Children = LabelChildren(s.Children, it->second.DisplayText);
                }
            }
            // Links may sit inside styling segments, so the children are visited whatever the kind
            // of the segment.
            Segments(s.Children);
        }
    }

    void Paragraphs(List<fb2::Paragraph>& ps) {
        for (fb2::Paragraph& p : ps) Segments(p.Text);
    }

    void WalkTitle(fb2::Title* t) {
        if (t == nullptr) return;
        for (fb2::TitleItem& ti : t->Items)
            if (ti.Paragraph) Segments(ti.Paragraph->Text);
    }

    void Epigraphs(List<fb2::Epigraph>& eps) {
        for (fb2::Epigraph& ep : eps) {
            Items(ep.Flow.Items);
            Paragraphs(ep.TextAuthors);
        }
    }

    void WalkSection(Section& s) {
        WalkTitle(s.Title.get());
        Epigraphs(s.Epigraphs);
        if (s.Annotation) Items(s.Annotation->Items);
        Items(s.Content);
    }

    void Items(List<FlowItem>& items) {
        for (FlowItem& it : items) {
            // The kind and the payload are both tested, so an item whose payload is missing is
            // passed over rather than dereferenced.
            const fb2::FlowItemKind k = it.Kind;
            if (k == fb2::kFlowCite && it.Cite()) {
                Items(it.Cite()->Items);
                Paragraphs(it.Cite()->TextAuthors);
            } else if (k == fb2::kFlowPoem && it.Poem()) {
                fb2::Poem& p = *it.Poem();
                WalkTitle(p.Title.get());
                Epigraphs(p.Epigraphs);
                Paragraphs(p.Subtitles);
                for (fb2::Stanza& st : p.Stanzas) {
                    WalkTitle(st.Title.get());
                    if (st.Subtitle) Segments(st.Subtitle->Text);
                    Paragraphs(st.Verses);
                }
                Paragraphs(p.TextAuthors);
            } else if (k == fb2::kFlowTable && it.Table()) {
                for (fb2::TableRow& row : it.Table()->Rows)
                    for (fb2::TableCell& cell : row.Cells) Segments(cell.Content);
            } else if (k == fb2::kFlowSection && it.Section()) {
                WalkSection(*it.Section());
            } else if (k == fb2::kFlowSubtitle && it.Subtitle()) {
                Segments(it.Subtitle()->Text);
            } else if (k == fb2::kFlowParagraph && it.Paragraph()) {
                Segments(it.Paragraph()->Text);
            }
        }
    }

    const fb2::FootnoteRefs& notes_;
};

}  // namespace

fb2::FootnoteRefs NormalizeFootnoteBodies(fb2::FictionBook& book, const utils::log::Logger& log) {
    BodyNormalizer normalizer(log);
    for (fb2::Body& body : book.Bodies)
        if (body.Footnotes()) normalizer.Run(body);
    // The index is built after all bodies are rebuilt, since dissolving and dropping sections
    // changes the positions of the notes.
    return fb2::BuildFootnotesIndex(book, log);
}

fb2::FootnoteRefs NormalizeFootnoteLabels(fb2::FictionBook& book, const fb2::FootnoteRefs& index,
                                          std::string_view labelTemplate, common::OutputFmt format,
                                          const utils::log::Logger& log) {
    // The count is needed before numbering starts, because the template's body number depends on
    // whether there is more than one footnote body.
    int footnoteBodies = 0;
    for (const fb2::Body& body : book.Bodies) footnoteBodies += body.Footnotes() ? 1 : 0;

    // One parse serves every note; a template that does not parse fails each note alike.
    auto compiled = fb2::CompileMetaTemplate("label_template", labelTemplate);
    fb2::FootnoteRefs out;
    out.reserve(index.size());
    int bodyNum = 0;
    for (std::size_t b = 0; b < book.Bodies.size(); ++b) {
        fb2::Body& body = book.Bodies[b];
        if (!body.Footnotes()) continue;
        ++bodyNum;
        // A sole footnote body is passed to the template as 0, while two bodies are passed as 1
        // and 2. The index entry below stores the plain count instead, which is 1 for a sole body.
        int templateBody = footnoteBodies == 1 ? 0 : bodyNum;
        for (std::size_t j = 0; j < body.Sections.size(); ++j) {
            Section& note = body.Sections[j];
            if (note.ID.empty()) continue;
            // Numbers follow the position in the body and start again at 1 in each one. A section
            // skipped for lack of an id still uses up its number.
            int noteNum = static_cast<int>(j) + 1;
            auto label = compiled ? fb2::ExpandTemplateFootnoteLabel(book, *compiled, format, templateBody, noteNum,
                                                                     &body, &note)
                                  : common::Result<std::string>(common::Fail(compiled.error()));
            if (!label) {
                log.Warn("Failed to expand footnote label template, using default formatter",
                         {utils::log::Int("body", templateBody), utils::log::Int("note", noteNum),
                          utils::log::Err(label.error())});
                // Assigning a value here makes the label usable below whichever way it was
                // obtained. The third note of the second of two footnote bodies gets "2.3".
                label = fmt::format("{}.{}", templateBody, noteNum);
            }
            // The first two numbers are positions from 0, the next two are the numbers from 1. The
            // label is copied here and moved only by the title line below, so the two statements
            // cannot change places.
            out.insert_or_assign(note.ID, fb2::FootnoteRef{static_cast<int>(b), static_cast<int>(j), bodyNum,
                                                           noteNum, *label});
            note.Title = TextTitle(note.Lang, std::move(*label));
        }
    }
    // Relabelling waits until every note has its label, as a link may come before its note or
    // point to a later body.
    LinkRelabeller(out).Book(book);
    return out;
}

}  // namespace zevo::content
