// Bodies and everything inside them: sections, flows of blocks, titles, epigraphs,
// poems, citations, tables, paragraphs, inline markup, and the repair of blocks that
// stand where they do not belong.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/strings.h"
#include "fb2/read_internal.h"

namespace zevo::fb2::detail {

using common::Error;
using common::Fail;

namespace {

// The elements a paragraph may contain without being split.
constexpr std::array<std::string_view, 9> kInlineTags = {"strong", "emphasis", "style", "a",    "strikethrough",
                                                         "sub",    "sup",      "code",  "image"};
// Elements that, where a block is expected, are kept as a marked paragraph.
constexpr std::array<std::string_view, 6> kKnownTextTags = {"text-author", "date",     "v",
                                                            "stanza",      "epigraph", "annotation"};

template <std::size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view name) {
    for (std::string_view s : set)
        if (s == name) return true;
    return false;
}

bool IsInline(std::string_view name) { return In(kInlineTags, name); }

// The blocks the flow dispatch reads as items of their own kind.
constexpr std::array<std::string_view, 8> kBlockTags = {"p",     "subtitle", "empty-line", "image",
                                                        "table", "poem",     "cite",       "section"};

// Elements that split a paragraph holding them: real blocks and misplaced text
// elements. Other, unknown markup stays inline so its text is kept; only an empty
// unknown element (a "<br/>" in HTML-minded books), having nothing to keep, splits
// the paragraph too, which reads as the line break it meant.
bool SplitsParagraph(const xml::Element& c) {
    std::string_view name = c.Local();
    return In(kBlockTags, name) || In(kKnownTextTags, name) || (!IsInline(name) && !c.HasChildren());
}

// Children of a body that stand where a section's content belongs: gathered into an
// untitled section instead of being dropped. (A body reads its own image and
// epigraphs.)
bool IsBodyFlowItem(std::string_view name) {
    return name == "p" || name == "subtitle" || name == "empty-line" || name == "poem" || name == "cite" ||
           name == "table" || (name != "epigraph" && In(kKnownTextTags, name));
}

using Items = List<FlowItem>;

Result<Items> ParseFlowItem(const xml::Element& e, std::string_view parentTag, const log::Logger& log);
bool HoldsContent(const xml::Element& e);
common::Status RecoverUnknown(const xml::Element& e, Items& items, const log::Logger& log);
void ReadInlineSegments(List<InlineSegment>& out, const xml::Element& e, std::string_view container,
                        const log::Logger& log);

// Fills seg (made in place in its list) from an inline element.
void ReadInlineElement(InlineSegment& seg, const xml::Element& e, std::string_view container, const log::Logger& log) {
    std::string_view name = e.Local();
    if (name == "a") seg.Kind = kInlineLink;
    else if (IsInline(name)) seg.Kind = name;
    else seg.Kind = kInlineText;
    seg.SetLang(XMLLang(e));
    seg.SetName(PlainAttr(e, "name"));
    seg.SetStyle(PlainAttr(e, "style"));
    seg.SetHref(LinkAttr(e, "href"));
    seg.SetLinkType(PlainAttr(e, "type"));
    if (seg.Kind == kInlineImage) {
        seg.SetImage(MakePtr<InlineImage>(ParseInlineImage(e)));
        return;
    }
    ReadInlineSegments(seg.Children, e, container, log);
}

void AddText(List<InlineSegment>& out, std::string_view text) {
    InlineSegment& seg = out.emplace_back();
    seg.Kind = kInlineText;
    seg.Text = text;
}

void ReadInlineSegments(List<InlineSegment>& out, const xml::Element& e, std::string_view container,
                        const log::Logger& log) {
    for (const xml::Node& n : e.Children()) {
        if (n.IsCharData()) {
            if (!n.Data().empty()) AddText(out, n.Data());
        } else if (const xml::Element* c = n.AsElement()) {
            if (!IsInline(c->Local()))
                log.Warn("Invalid inline structure, recovering content",
                         {log::String("container", container), log::String("parent", e.Local()),
                          log::String("tag", c->Local())});
            ReadInlineElement(out.emplace_back(), *c, container, log);
        }
    }
}

FlowItem Item(std::string_view kind) {
    FlowItem it;
    it.Kind = std::string(kind);
    return it;
}

FlowItem ParagraphItem(Paragraph p) {
    FlowItem it = Item(kFlowParagraph);
    it.SetParagraph(MakePtr<Paragraph>(std::move(p)));
    return it;
}

// A paragraph read straight into its shared record.
Ptr<Paragraph> SharedParagraph(const xml::Element& e, bool special, const log::Logger& log) {
    auto p = MakePtr<Paragraph>();
    ReadParagraph(*p, e, special, log);
    return p;
}

bool IsBlankRun(const List<InlineSegment>& run);

// The inline elements that may stand beside text directly in a container. An image
// there is a block of its own.
bool IsRunInline(std::string_view name) { return name != "image" && IsInline(name); }

// At most 64 bytes of text, cut at a character boundary, for a log record.
std::string_view LogExcerpt(std::string_view text) {
    if (text.size() <= 64) return text;
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// Text standing directly in a container, and the inline elements beside it, gathered
// into runs; each run that holds text becomes one paragraph in its place. White space
// between the container's elements starts no run.
class LooseText {
public:
    // container names the element in the log records; a quiet reader (the content of
    // an unknown element being recovered, already announced) logs nothing.
    LooseText(const xml::Element& container, bool special, bool quiet, const log::Logger& log)
        : container_(container), special_(special), quiet_(quiet), log_(log) {}

    // Takes n into the run when it is character data or an inline element, and skips
    // comments and processing instructions; false for any other element, before which
    // the caller flushes the run.
    bool Take(const xml::Node& n) {
        if (n.IsCharData()) {
            if (!run_.empty() || !common::TrimSpace(n.Data()).empty()) AddText(run_, n.Data());
            return true;
        }
        const xml::Element* c = n.AsElement();
        if (c == nullptr) return true;
        if (!IsRunInline(c->Local())) return false;
        ReadInlineElement(run_.emplace_back(), *c, container_.Local(), log_);
        elements_.push_back(c);
        return true;
    }

    // The run so far as a paragraph, or none when it holds no text (its elements are
    // then dropped as the container's unexpected tags, through skipped).
    template <typename Skipped>
    std::optional<Paragraph> Flush(Skipped&& skipped) {
        std::optional<Paragraph> out;
        if (!run_.empty() && !IsBlankRun(run_)) {
            Paragraph p;
            p.Special = special_;
            p.Text = std::move(run_);
            TrimRunEnds(p.Text);
            if (!quiet_) {
                std::string text;
                for (const InlineSegment& seg : p.Text) text += seg.AsText();
                log_.Warn(fmt::format("Unexpected text in {}, wrapping in paragraph", container_.Local()),
                          {log::String("text", LogExcerpt(common::TrimSpace(text)))});
            }
            out = std::move(p);
        } else if (!quiet_) {
            for (const xml::Element* c : elements_) skipped(*c);
        }
        run_ = {};
        elements_.clear();
        return out;
    }

private:
    // White space at the start of the first text segment and the end of the last one
    // is the indentation of the markup, not text.
    static constexpr const char* kMarkupSpace = " \t\n\r";
    static void TrimRunEnds(List<InlineSegment>& run) {
        if (InlineSegment& first = run[0]; first.Kind == kInlineText && first.Children.empty()) {
            first.Text.erase(0, std::min(first.Text.find_first_not_of(kMarkupSpace), first.Text.size()));
        }
        if (InlineSegment& last = run[run.size() - 1]; last.Kind == kInlineText && last.Children.empty()) {
            last.Text.erase(last.Text.find_last_not_of(kMarkupSpace) + 1);
        }
    }

    const xml::Element& container_;
    bool special_;
    bool quiet_;
    const log::Logger& log_;
    List<InlineSegment> run_;
    std::vector<const xml::Element*> elements_;
};

Paragraph ParseUnexpectedAsParagraph(const xml::Element& e) {
    Paragraph p;
    p.ID = std::string(PlainAttr(e, "id"));
    p.Lang = std::string(XMLLang(e));
    p.Style = "unexpected " + std::string(e.Local());
    if (std::string_view style = PlainAttr(e, "style"); !style.empty()) p.Style.append(" ").append(style);
    std::string text = ExtractAllText(e);
    if (!text.empty()) AddText(p.Text, text);
    return p;
}

bool IsWhiteSpaceText(const InlineSegment& seg) {
    return seg.Kind == kInlineText && common::TrimSpace(seg.Text).empty();
}

// No segment of the run, at any depth, holds text other than white space.
bool IsBlankRun(const List<InlineSegment>& run) {
    for (const InlineSegment& seg : run)
        if (!common::TrimSpace(seg.Text).empty() || !IsBlankRun(seg.Children)) return false;
    return true;
}

// A paragraph holding blocks: split into paragraphs around the blocks it holds. Unknown
// elements stay in the paragraph as text segments holding their content.
Result<Items> FlattenMalformedParagraph(const xml::Element& p, std::string_view parentTag, const log::Logger& log) {
    Items items;
    List<InlineSegment> run;
    bool first = true;
    auto flush = [&] {
        bool content = false;
        for (const InlineSegment& seg : run) content = content || !IsWhiteSpaceText(seg);
        if (content) {
            Paragraph para;
            if (first) {
                para.ID = std::string(PlainAttr(p, "id"));
                para.Style = std::string(PlainAttr(p, "style"));
                para.Lang = std::string(XMLLang(p));
                first = false;
            }
            para.Text = std::move(run);
            items.push_back(ParagraphItem(std::move(para)));
        }
        run = {};
    };
    for (const xml::Node& n : p.Children()) {
        if (n.IsCharData()) {
            if (!n.Data().empty()) AddText(run, n.Data());
            continue;
        }
        const xml::Element* c = n.AsElement();
        if (c == nullptr) continue;
        if (IsInline(c->Local())) {
            ReadInlineElement(run.emplace_back(), *c, "p", log);
            continue;
        }
        if (!SplitsParagraph(*c)) {
            log.Warn("Invalid inline structure, recovering content",
                     {log::String("container", "p"), log::String("parent", "p"), log::String("tag", c->Local())});
            ReadInlineElement(run.emplace_back(), *c, "p", log);
            continue;
        }
        flush();
        log.Warn("Malformed paragraph structure, recovering content",
                 {log::String("container", parentTag), log::String("parent", "p"), log::String("tag", c->Local())});
        auto sub = ParseFlowItem(*c, "p", log);
        if (!sub) return Fail(sub.error());
        for (std::size_t i = 0; i < sub->size(); ++i) items.Append(sub->Shared(i));
    }
    flush();
    if (items.empty()) items.push_back(ParagraphItem(ParseParagraph(p, false, log)));
    return items;
}

// Reads the children of a flow container in order: text standing directly in it (with
// the inline elements beside it) becomes paragraph items through add, and every other
// element goes to element, whose failure ends the reading.
template <typename Add, typename OnElement>
common::Status ReadFlowChildren(const xml::Element& e, bool quiet, const log::Logger& log, Add&& add,
                                OnElement&& element) {
    LooseText loose(e, false, quiet, log);
    auto skipped = [&](const xml::Element& c) {
        log.Warn(fmt::format("Unexpected tag in {}, ignoring", e.Local()), {log::String("tag", c.Local())});
    };
    auto flush = [&] {
        if (auto p = loose.Flush(skipped)) add(ParagraphItem(std::move(*p)));
    };
    for (const xml::Node& n : e.Children()) {
        if (loose.Take(n)) continue;
        flush();
        if (common::Status st = element(*n.AsElement()); !st) return st;
    }
    flush();
    return common::Ok();
}

// Appends the items of one block element of a flow.
common::Status AppendFlowItem(Items& to, const xml::Element& c, std::string_view parentTag, const log::Logger& log) {
    auto items = ParseFlowItem(c, parentTag, log);
    if (!items) return Fail(items.error());
    for (std::size_t i = 0; i < items->size(); ++i) to.Append(items->Shared(i));
    return common::Ok();
}

Ptr<Title> ParseTitle(const xml::Element& e, const log::Logger& log) {
    auto t = MakePtr<Title>();
    t->Lang = std::string(XMLLang(e));
    LooseText loose(e, true, false, log);
    auto skipped = [&](const xml::Element& c) { WarnSkipped(log, "Unexpected tag in title, ignoring", e, c); };
    auto flush = [&] {
        if (auto p = loose.Flush(skipped)) {
            TitleItem item;
            item.Paragraph = MakePtr<Paragraph>(std::move(*p));
            t->Items.push_back(std::move(item));
        }
    };
    for (const xml::Node& n : e.Children()) {
        if (loose.Take(n)) continue;
        flush();
        const xml::Element& c = *n.AsElement();
        if (c.Local() == "p") {
            TitleItem item;
            item.Paragraph = SharedParagraph(c, true, log);
            t->Items.push_back(std::move(item));
        } else if (c.Local() == "empty-line") {
            TitleItem item;
            item.EmptyLine = true;
            t->Items.push_back(std::move(item));
        } else {
            skipped(c);
        }
    }
    flush();
    if (t->Items.empty()) return nullptr;
    return t;
}

Result<Epigraph> ParseEpigraph(const xml::Element& e, const log::Logger& log) {
    Epigraph ep;
    ep.Flow.ID = std::string(PlainAttr(e, "id"));
    ep.Flow.Lang = std::string(XMLLang(e));
    auto st = ReadFlowChildren(
        e, false, log, [&](FlowItem it) { ep.Flow.Items.push_back(std::move(it)); },
        [&](const xml::Element& c) -> common::Status {
            if (c.Local() != "text-author") return AppendFlowItem(ep.Flow.Items, c, "epigraph", log);
            ep.TextAuthors.push_back(ParseParagraph(c, true, log));
            return common::Ok();
        });
    if (!st) return Fail(st.error());
    return ep;
}

Result<Ptr<Section>> ParseSection(const xml::Element& e, const log::Logger& log);

Result<Ptr<Section>> ParseSection(const xml::Element& e, const log::Logger& log) {
    if (auto early = TakeEarlySection(e, log)) return std::move(*early);
    auto shared = MakePtr<Section>();
    Section& s = *shared;
    s.ID = std::string(PlainAttr(e, "id"));
    s.Lang = std::string(XMLLang(e));
    auto st = ReadFlowChildren(
        e, false, log, [&](FlowItem it) { s.Content.push_back(std::move(it)); },
        [&](const xml::Element& c) -> common::Status {
            std::string_view name = c.Local();
            if (name == "title") {
                s.Title = ParseTitle(c, log);
            } else if (name == "epigraph") {
                auto ep = ParseEpigraph(c, log);
                if (!ep) return Fail(ep.error());
                s.Epigraphs.push_back(std::move(*ep));
            } else if (name == "annotation") {
                auto flow = ParseFlow(c, log);
                if (!flow) return Fail(flow.error());
                s.Annotation = MakePtr<Flow>(std::move(*flow));
            } else if (name == "section") {
                auto sub = ParseSection(c, log);
                if (!sub) return Fail(sub.error());
                FlowItem& it = s.Content.emplace_back();
                it.Kind = kFlowSection;
                it.SetSection(std::move(*sub));
            } else {
                return AppendFlowItem(s.Content, c, "section", log);
            }
            return common::Ok();
        });
    if (!st) return Fail(st.error());
    return shared;
}

Stanza ParseStanza(const xml::Element& e, const log::Logger& log) {
    Stanza st;
    st.Lang = std::string(XMLLang(e));
    // Text standing in the stanza is a verse of its own.
    LooseText loose(e, false, false, log);
    auto skipped = [&](const xml::Element& c) { WarnSkipped(log, "Unexpected tag in stanza, ignoring", e, c); };
    auto flush = [&] {
        if (auto p = loose.Flush(skipped)) st.Verses.push_back(std::move(*p));
    };
    for (const xml::Node& n : e.Children()) {
        if (loose.Take(n)) continue;
        flush();
        const xml::Element& c = *n.AsElement();
        std::string_view name = c.Local();
        if (name == "title") st.Title = ParseTitle(c, log);
        else if (name == "subtitle") st.Subtitle = SharedParagraph(c, false, log);
        else if (name == "v") ReadParagraph(st.Verses.emplace_back(), c, false, log);
        else skipped(c);
    }
    flush();
    return st;
}

Result<Poem> ParsePoem(const xml::Element& e, const log::Logger& log) {
    Poem p;
    p.ID = std::string(PlainAttr(e, "id"));
    p.Lang = std::string(XMLLang(e));
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (name == "title") {
            p.Title = ParseTitle(c, log);
        } else if (name == "epigraph") {
            auto ep = ParseEpigraph(c, log);
            if (!ep) return Fail(ep.error());
            p.Epigraphs.push_back(std::move(*ep));
        } else if (name == "subtitle") {
            p.Subtitles.push_back(ParseParagraph(c, false, log));
        } else if (name == "stanza") {
            p.Stanzas.push_back(ParseStanza(c, log));
        } else if (name == "text-author") {
            p.TextAuthors.push_back(ParseParagraph(c, true, log));
        } else if (name == "date") {
            p.Date = ParseDate(c, log);
        } else {
            WarnSkipped(log, "Unexpected tag in poem, ignoring", e, c);
        }
    }
    return p;
}

Result<Cite> ParseCite(const xml::Element& e, const log::Logger& log) {
    Cite ct;
    ct.ID = std::string(PlainAttr(e, "id"));
    ct.Lang = std::string(XMLLang(e));
    auto st = ReadFlowChildren(
        e, false, log, [&](FlowItem it) { ct.Items.push_back(std::move(it)); },
        [&](const xml::Element& c) -> common::Status {
            if (c.Local() != "text-author") return AppendFlowItem(ct.Items, c, "cite", log);
            ct.TextAuthors.push_back(ParseParagraph(c, true, log));
            return common::Ok();
        });
    if (!st) return Fail(st.error());
    return ct;
}

// A span attribute: 0 when not given, at least 1 otherwise.
Result<std::int64_t> ParseSpan(const xml::Element& e, std::string_view attr) {
    std::string_view raw = PlainAttr(e, attr);
    if (raw.empty()) return 0;
    auto v = ParseInt(raw);
    if (!v) return Fail(v.error());
    return *v <= 0 ? 1 : *v;
}

Result<TableCell> ParseTableCell(const xml::Element& e, const log::Logger& log) {
    TableCell cell;
    cell.Header = e.Local() == "th";
    cell.ID = std::string(PlainAttr(e, "id"));
    cell.Style = std::string(PlainAttr(e, "style"));
    cell.Align = std::string(PlainAttr(e, "align"));
    cell.VAlign = std::string(PlainAttr(e, "valign"));
    auto colspan = ParseSpan(e, "colspan");
    if (!colspan) return Fail(Error::Wrap(colspan.error(), "table cell colspan"));
    cell.ColSpan = *colspan;
    auto rowspan = ParseSpan(e, "rowspan");
    if (!rowspan) return Fail(Error::Wrap(rowspan.error(), "table cell rowspan"));
    cell.RowSpan = *rowspan;
    ReadInlineSegments(cell.Content, e, e.Local(), log);
    return cell;
}

Result<Table> ParseTable(const xml::Element& e, const log::Logger& log) {
    Table t;
    t.ID = std::string(PlainAttr(e, "id"));
    t.Style = std::string(PlainAttr(e, "style"));
    for (const xml::Element& tr : e.ChildElements()) {
        if (tr.Local() != "tr") continue;
        TableRow row;
        row.Style = std::string(PlainAttr(tr, "style"));
        row.Align = std::string(PlainAttr(tr, "align"));
        for (const xml::Element& td : tr.ChildElements()) {
            auto cell = ParseTableCell(td, log);
            if (!cell) return Fail(cell.error());
            row.Cells.push_back(std::move(*cell));
        }
        t.Rows.push_back(std::move(row));
    }
    return t;
}

Result<Items> ParseFlowItem(const xml::Element& e, std::string_view parentTag, const log::Logger& log) {
    if (auto early = TakeEarlyItems(e, log)) return std::move(*early);
    Items items;
    std::string_view name = e.Local();
    if (name == "p") {
        for (const xml::Element& c : e.ChildElements())
            if (SplitsParagraph(c)) return FlattenMalformedParagraph(e, parentTag, log);
        FlowItem& it = items.emplace_back();
        it.Kind = kFlowParagraph;
        it.SetParagraph(SharedParagraph(e, false, log));
    } else if (name == "subtitle") {
        FlowItem& it = items.emplace_back();
        it.Kind = kFlowSubtitle;
        it.SetSubtitle(SharedParagraph(e, true, log));
    } else if (name == "empty-line") {
        items.push_back(Item(kFlowEmptyLine));
    } else if (name == "image") {
        FlowItem it = Item(kFlowImage);
        it.SetImage(MakePtr<Image>(ParseImage(e)));
        items.push_back(std::move(it));
    } else if (name == "table") {
        auto t = ParseTable(e, log);
        if (!t) return Fail(t.error());
        FlowItem it = Item(kFlowTable);
        it.SetTable(MakePtr<Table>(std::move(*t)));
        items.push_back(std::move(it));
    } else if (name == "poem") {
        auto p = ParsePoem(e, log);
        if (!p) return Fail(p.error());
        FlowItem it = Item(kFlowPoem);
        it.SetPoem(MakePtr<Poem>(std::move(*p)));
        items.push_back(std::move(it));
    } else if (name == "cite") {
        auto c = ParseCite(e, log);
        if (!c) return Fail(c.error());
        FlowItem it = Item(kFlowCite);
        it.SetCite(MakePtr<Cite>(std::move(*c)));
        items.push_back(std::move(it));
    } else if (name == "section") {
        auto s = ParseSection(e, log);
        if (!s) return Fail(s.error());
        FlowItem& it = items.emplace_back();
        it.Kind = kFlowSection;
        it.SetSection(std::move(*s));
    } else if (In(kKnownTextTags, name)) {
        log.Warn(fmt::format("Unexpected tag in {}, converting to paragraph", parentTag), {log::String("tag", name)});
        items.push_back(ParagraphItem(ParseUnexpectedAsParagraph(e)));
    } else if (HoldsContent(e)) {
        log.Warn(fmt::format("Unexpected tag in {}, recovering content", parentTag), {log::String("tag", name)});
        if (auto st = RecoverUnknown(e, items, log); !st) return Fail(st.error());
    } else {
        log.Warn(fmt::format("Unexpected tag in {}, ignoring", parentTag), {log::String("tag", name)});
    }
    return items;
}

bool HoldsContent(const xml::Element& e) {
    for (const xml::Node& n : e.Children()) {
        if (n.IsCharData() && !common::TrimSpace(n.Data()).empty()) return true;
        if (const xml::Element* c = n.AsElement(); c != nullptr && (c->Local() == "image" || HoldsContent(*c)))
            return true;
    }
    return false;
}

bool IsFlowTag(std::string_view name) { return In(kBlockTags, name) || In(kKnownTextTags, name); }

// An unknown element whose content is laid out in elements of its own (a list of
// items, say) rather than written as text: no text stands directly in it, but an
// element does.
bool IsUnknownContainer(const xml::Element& e) {
    bool elements = false;
    for (const xml::Node& n : e.Children()) {
        if (n.IsCharData() && !common::TrimSpace(n.Data()).empty()) return false;
        elements = elements || n.IsElement();
    }
    return elements;
}

// An unknown element that reads as one paragraph: text stands directly in it, and no
// block or container of blocks does.
bool IsParagraphLike(const xml::Element& e) {
    bool text = false;
    for (const xml::Node& n : e.Children()) {
        if (n.IsCharData()) {
            text = text || !common::TrimSpace(n.Data()).empty();
        } else if (const xml::Element* c = n.AsElement()) {
            if (IsFlowTag(c->Local()) || (!IsInline(c->Local()) && IsUnknownContainer(*c))) return false;
        }
    }
    return text;
}

// The content of an unknown element (markup of another vocabulary, such as HTML or
// list markup) kept as paragraphs, without the meaning of that markup: an element
// written as text becomes one paragraph, a container gives the paragraphs of its
// children in order (text directly inside it one paragraph per run, FB2 blocks as
// they are, unknown elements holding content recovered the same way).
common::Status RecoverUnknown(const xml::Element& e, Items& items, const log::Logger& log) {
    if (IsParagraphLike(e)) {
        Paragraph p = ParseParagraph(e, false, log);
        p.Style.clear();
        items.push_back(ParagraphItem(std::move(p)));
        return common::Ok();
    }
    return ReadFlowChildren(
        e, true, log, [&](FlowItem it) { items.push_back(std::move(it)); },
        [&](const xml::Element& c) -> common::Status {
            if (IsFlowTag(c.Local())) return AppendFlowItem(items, c, e.Local(), log);
            if (HoldsContent(c)) return RecoverUnknown(c, items, log);
            return common::Ok();
        });
}

}  // namespace

EarlyRead EarlyReadOf(std::string_view parent, std::string_view child) {
    if (parent == "section") {
        if (child == "section") return EarlyRead::Section;
        if (child == "title" || child == "epigraph" || child == "annotation" || IsRunInline(child))
            return EarlyRead::None;
        return EarlyRead::SectionItems;
    }
    if (parent == "body") {
        if (child == "section") return EarlyRead::Section;
        if (IsBodyFlowItem(child)) return EarlyRead::BodyItems;
    }
    return EarlyRead::None;
}

Result<Ptr<Section>> ReadSection(const xml::Element& e, const log::Logger& log) { return ParseSection(e, log); }

Result<List<FlowItem>> ReadFlowItem(const xml::Element& e, std::string_view parentTag, const log::Logger& log) {
    return ParseFlowItem(e, parentTag, log);
}

InlineImage ParseInlineImage(const xml::Element& e) {
    return InlineImage{std::string(LinkAttr(e, "href")), std::string(LinkAttr(e, "type")),
                       std::string(PlainAttr(e, "alt"))};
}

Image ParseImage(const xml::Element& e) {
    return Image{std::string(LinkAttr(e, "href")), std::string(LinkAttr(e, "type")), std::string(PlainAttr(e, "alt")),
                 std::string(PlainAttr(e, "title")), std::string(PlainAttr(e, "id"))};
}

void ReadParagraph(Paragraph& p, const xml::Element& e, bool special, const log::Logger& log) {
    p.ID = PlainAttr(e, "id");
    p.Style = PlainAttr(e, "style");
    p.Lang = XMLLang(e);
    p.Special = special;
    ReadInlineSegments(p.Text, e, e.Local(), log);
}

Paragraph ParseParagraph(const xml::Element& e, bool special, const log::Logger& log) {
    Paragraph p;
    ReadParagraph(p, e, special, log);
    return p;
}

Result<Flow> ParseFlow(const xml::Element& e, const log::Logger& log) {
    Flow f;
    f.ID = std::string(PlainAttr(e, "id"));
    f.Lang = std::string(XMLLang(e));
    auto st = ReadFlowChildren(
        e, false, log, [&](FlowItem it) { f.Items.push_back(std::move(it)); },
        [&](const xml::Element& c) { return AppendFlowItem(f.Items, c, e.Local(), log); });
    if (!st) return Fail(st.error());
    return f;
}

Result<Body> ParseBody(const xml::Element& e, const log::Logger& log) {
    Body b;
    b.Name = std::string(PlainAttr(e, "name"));
    b.Lang = std::string(XMLLang(e));
    // The untitled section gathering the current run of loose flow items; a section
    // of the body ends the run, so the book's order is kept.
    Section* loose = nullptr;
    for (const xml::Element& c : e.ChildElements()) {
        std::string_view name = c.Local();
        if (IsBodyFlowItem(name)) {
            if (loose == nullptr) {
                WarnSkipped(log, "Unexpected content in body, wrapping in section", e, c);
                loose = &b.Sections.Append(MakePtr<Section>());
            }
            auto items = ParseFlowItem(c, "body", log);
            if (!items) return Fail(items.error());
            for (std::size_t i = 0; i < items->size(); ++i) loose->Content.Append(items->Shared(i));
        } else if (name == "image") {
            b.Image = MakePtr<Image>(ParseImage(c));
        } else if (name == "title") {
            b.Title = ParseTitle(c, log);
        } else if (name == "epigraph") {
            auto ep = ParseEpigraph(c, log);
            if (!ep) return Fail(ep.error());
            b.Epigraphs.push_back(std::move(*ep));
        } else if (name == "section") {
            auto s = ParseSection(c, log);
            if (!s) return Fail(s.error());
            b.Sections.Append(std::move(*s));
            loose = nullptr;
        } else {
            WarnSkipped(log, "Unexpected tag in body, ignoring", e, c);
        }
    }
    return b;
}

}  // namespace zevo::fb2::detail
